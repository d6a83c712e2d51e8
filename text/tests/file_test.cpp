#include "text/file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace text {
namespace {

class ReadFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("text-read-file-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path write(const std::string& name, const std::string& content) const {
    const std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::filesystem::path dir_;
};

// Every byte comes back as written: NUL, CR, no final line feed, and a file longer than one read.
TEST_F(ReadFileTest, ReadsEveryByte) {
  std::string long_text;
  for (int i = 0; i < 100'000; ++i)
    long_text.push_back(static_cast<char>(i * 7));
  for (const std::string& content : {std::string(), std::string("a\0b\r\nc", 6), long_text}) {
    const auto read = read_file(write("file", content));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, content);
  }
}

// /proc files report a size of 0 and still have content.
TEST_F(ReadFileTest, ReadsFilesOfUnknownSize) {
  const auto read = read_file("/proc/self/stat");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_THAT(*read, testing::StartsWith(std::to_string(::getpid()) + " ("));
}

TEST_F(ReadFileTest, GivesTheSystemsReason) {
  const auto missing = read_file(dir_ / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  const auto directory = read_file(dir_);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), std::errc::is_a_directory);
}

}  // namespace
}  // namespace text
