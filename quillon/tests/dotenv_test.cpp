#include "quillon/config/dotenv.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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

  // Readable and writable by this user only, whatever the umask: only such a file is read.
  static void write(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  }

  Env load_from(const fs::path& start, Env env = {}) {
    const auto loaded = load_dotenv(start, test_support::set_if_unset_in(env));
    EXPECT_TRUE(loaded) << loaded.error();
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

// A .env that another user wrote, or may write, is refused whole, naming the file: it could
// point the daemon at other peers and set what libcurl obeys. Root's files are trusted.
TEST_F(DotenvFileTest, RefusesAFileAnotherUserOwnsOrMayWrite) {
  const fs::path file = leaf_ / ".env";
  const std::string path = file.string();
  const uid_t other_user = 65534;
  const struct {
    std::string name;
    mode_t mode;
    std::optional<uid_t> owner;  // none: this user
    std::string refusal;         // empty: loaded
  } cases[] = {
      {"owner only", 0600, {}, ""},
      {"others may read", 0644, {}, ""},
      {"owner may write and run", 0744, {}, ""},
      {"read-only", 0400, {}, ""},
      {"group may write", 0664, {}, "its group or other users may write it (mode 0664)"},
      {"others may write", 0646, {}, "its group or other users may write it (mode 0646)"},
      {"everyone may write", 0666, {}, "its group or other users may write it (mode 0666)"},
      {"sticky and group-writable", 01620, {}, "its group or other users may write it (mode 1620)"},
      {"root's own", 0644, 0, ""},
      {"root's, group-writable", 0664, 0, "its group or other users may write it (mode 0664)"},
      {"another user's", 0644, other_user,
       "it belongs to another user (uid 65534); it must belong to this user or to root"},
      {"another user's, owner only", 0600, other_user,
       "it belongs to another user (uid 65534); it must belong to this user or to root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(file, "FROM=leaf\n");
    write(root_ / ".env", "FROM=root\n");  // never reached: the nearest file decides
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    if (c.owner) {
      if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
      ASSERT_EQ(::chown(file.c_str(), *c.owner, static_cast<gid_t>(-1)), 0);
    }
    Env env;
    const auto loaded = load_dotenv(leaf_, test_support::set_if_unset_in(env));
    if (c.refusal.empty()) {
      EXPECT_TRUE(loaded) << loaded.error();
      EXPECT_EQ(env, (Env{{"FROM", "leaf"}}));
    } else {
      EXPECT_EQ(loaded, std::unexpected("refusing to read " + path + ": " + c.refusal +
                                        (c.refusal.starts_with("its group")
                                             ? "; remove their write permission (chmod go-w)"
                                             : "")));
      EXPECT_THAT(env, IsEmpty());
    }
    fs::remove(file);
  }
}

// The process form: working directory and setenv without overwriting.
TEST_F(DotenvFileTest, LoadsIntoTheProcessEnvironmentFromTheWorkingDirectory) {
  write(root_ / ".env", "QUILLON_DOTENV_TEST_NEW=from-file\nQUILLON_DOTENV_TEST_SET=from-file\n");
  ASSERT_EQ(::setenv("QUILLON_DOTENV_TEST_SET", "from-environment", 1), 0);
  const fs::path previous = fs::current_path();
  fs::current_path(leaf_);
  const auto loaded = load_dotenv();
  fs::current_path(previous);
  EXPECT_TRUE(loaded);
  EXPECT_STREQ(std::getenv("QUILLON_DOTENV_TEST_NEW"), "from-file");
  EXPECT_STREQ(std::getenv("QUILLON_DOTENV_TEST_SET"), "from-environment");
  ::unsetenv("QUILLON_DOTENV_TEST_NEW");
  ::unsetenv("QUILLON_DOTENV_TEST_SET");
}

}  // namespace
}  // namespace quillon
