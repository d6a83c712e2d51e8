#include "quillon/dotenv.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "fake_environment.hpp"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using test_support::Env;
using ::testing::IsEmpty;

Env apply(std::string_view text, Env env = {}) {
  apply_dotenv(text, test_support::set_if_unset_in(env));
  return env;
}

TEST(DotenvTest, ReadsTheUsualForms) {
  const struct {
    std::string_view text;
    Env expected;
  } cases[] = {
      {"KEY=value", {{"KEY", "value"}}},
      {"A=1\nB=2\n", {{"A", "1"}, {"B", "2"}}},
      {"\n  \n# comment\n   # indented comment\nA=1\n\n", {{"A", "1"}}},
      {"export A=1\nexport\tB=2", {{"A", "1"}, {"B", "2"}}},
      {"exportA=1", {{"exportA", "1"}}},
      {"  A  =  spaced value  ", {{"A", "spaced value"}}},
      {"A=value # comment\nB=value\t# tab comment", {{"A", "value"}, {"B", "value"}}},
      {"A=pa#ss\nB=#not-a-comment\nC= #comment",
       {{"A", "pa#ss"}, {"B", "#not-a-comment"}, {"C", ""}}},
      {"A=\nB=", {{"A", ""}, {"B", ""}}},
      {"A=x=y", {{"A", "x=y"}}},
      {"A='lit\\n #\"$x' # c", {{"A", "lit\\n #\"$x"}}},
      {"A=''", {{"A", ""}}},
      {R"(A="l1\nl2 \"q\" \\ \t # x" # c)", {{"A", "l1\nl2 \"q\" \\ \\t # x"}}},
      {"A=\"\"", {{"A", ""}}},
      {"A='x'  ", {{"A", "x"}}},
      {"A=1\r\nB='2'\r\nC=\"3\"\r\n", {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
      {"_A_1=x", {{"_A_1", "x"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(apply(c.text), c.expected) << c.text;
}

TEST(DotenvTest, StopsAtTheFirstMalformedLineKeepingEarlierEntries) {
  const struct {
    std::string_view bad_line;
  } cases[] = {
      {"no equals sign"},  {"=value"},           {"1KEY=x"},
      {"MY-KEY=x"},        {"MY KEY=x"},         {"export KEY"},
      {"Q='unterminated"}, {"Q=\"unterminated"}, {"Q=\"escaped close\\\""},
      {"Q='x' trailing"},  {"Q=\"x\"trailing"},  {"Q=\"multi\nline\""},
  };
  for (const auto& c : cases) {
    const std::string text = "BEFORE=1\n" + std::string(c.bad_line) + "\nAFTER=2\n";
    EXPECT_EQ(apply(text), (Env{{"BEFORE", "1"}})) << c.bad_line;
  }
  EXPECT_EQ(apply(std::string_view("A=1\nB=x\0y\nC=3", 13)), (Env{{"A", "1"}}));
}

TEST(DotenvTest, NeverOverridesAVariableAlreadySet) {
  EXPECT_EQ(
      apply("QUILLON_RPC_URL=from-file\nQUILLON_LOG=info\nQUILLON_LOG=debug\n",
            {{"QUILLON_RPC_URL", "from-environment"}, {"NO_COLOR", ""}}),
      (Env{{"QUILLON_RPC_URL", "from-environment"}, {"QUILLON_LOG", "info"}, {"NO_COLOR", ""}}));
  EXPECT_EQ(apply("NO_COLOR=1", {{"NO_COLOR", ""}}), (Env{{"NO_COLOR", ""}}));
}

// A directory tree of its own under the system's temporary directory.
class DotenvFileTest : public ::testing::Test {
 protected:
  DotenvFileTest()
      : root_(fs::temp_directory_path() /
              ("quillon-dotenv-" + std::to_string(std::random_device{}()))),
        leaf_(root_ / "project" / "service") {
    fs::create_directories(leaf_);
  }
  ~DotenvFileTest() override { fs::remove_all(root_); }

  static void write(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  Env load_from(const fs::path& start, Env env = {}) {
    load_dotenv(start, test_support::set_if_unset_in(env));
    return env;
  }

  const fs::path root_;
  const fs::path leaf_;
};

TEST_F(DotenvFileTest, UsesTheFileInTheStartDirectory) {
  write(leaf_ / ".env", "QUILLON_RPC_URL=http://node\n");
  EXPECT_EQ(load_from(leaf_), (Env{{"QUILLON_RPC_URL", "http://node"}}));
}

TEST_F(DotenvFileTest, UsesTheNearestFileInAParentDirectory) {
  write(root_ / ".env", "FROM=root\n");
  EXPECT_EQ(load_from(leaf_), (Env{{"FROM", "root"}}));
  write(root_ / "project" / ".env", "FROM=project\n");
  EXPECT_EQ(load_from(leaf_), (Env{{"FROM", "project"}}));
}

TEST_F(DotenvFileTest, EnvironmentWinsOverTheFile) {
  write(leaf_ / ".env", "QUILLON_RPC_URL=from-file\nQUILLON_LOG=info\n");
  EXPECT_EQ(load_from(leaf_, {{"QUILLON_RPC_URL", "from-environment"}}),
            (Env{{"QUILLON_RPC_URL", "from-environment"}, {"QUILLON_LOG", "info"}}));
}

TEST_F(DotenvFileTest, SkipsADirectoryNamedDotenv) {
  fs::create_directory(leaf_ / ".env");
  write(root_ / "project" / ".env", "FROM=project\n");
  EXPECT_EQ(load_from(leaf_), (Env{{"FROM", "project"}}));
}

TEST_F(DotenvFileTest, AFileThatCannotBeReadEndsTheSearch) {
  write(root_ / ".env", "FROM=root\n");
  ASSERT_EQ(::mkfifo((leaf_ / ".env").c_str(), 0600), 0);
  EXPECT_THAT(load_from(leaf_), IsEmpty());  // returns instead of waiting for a writer

  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  fs::remove(leaf_ / ".env");
  write(leaf_ / ".env", "FROM=leaf\n");
  fs::permissions(leaf_ / ".env", fs::perms::none);
  EXPECT_THAT(load_from(leaf_), IsEmpty());
}

TEST_F(DotenvFileTest, NoFileLoadsNothing) {
  for (fs::path dir = root_; dir != dir.parent_path(); dir = dir.parent_path()) {
    if (fs::exists(dir.parent_path() / ".env")) GTEST_SKIP() << "a .env above " << root_;
  }
  EXPECT_THAT(load_from(leaf_), IsEmpty());
}

// The process form: working directory and setenv without overwriting.
TEST_F(DotenvFileTest, LoadsIntoTheProcessEnvironmentFromTheWorkingDirectory) {
  write(root_ / ".env", "QUILLON_DOTENV_TEST_NEW=from-file\nQUILLON_DOTENV_TEST_SET=from-file\n");
  ASSERT_EQ(::setenv("QUILLON_DOTENV_TEST_SET", "from-environment", 1), 0);
  const fs::path previous = fs::current_path();
  fs::current_path(leaf_);
  load_dotenv();
  fs::current_path(previous);
  EXPECT_STREQ(std::getenv("QUILLON_DOTENV_TEST_NEW"), "from-file");
  EXPECT_STREQ(std::getenv("QUILLON_DOTENV_TEST_SET"), "from-environment");
  ::unsetenv("QUILLON_DOTENV_TEST_NEW");
  ::unsetenv("QUILLON_DOTENV_TEST_SET");
}

}  // namespace
}  // namespace quillon
