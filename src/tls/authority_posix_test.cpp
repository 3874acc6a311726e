// The authority's files on POSIX: a 0700 folder, a 0600 key, a key another user could read or
// change refused, and processes racing to make it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "tls/authority.hpp"
#include "tls/texts.hpp"
#include "tls/tls_test_support.hpp"

namespace tollamo::tls {
namespace {

using test::TempFolder;

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(AuthorityPosix, KeepsItsKeyPrivateInAPrivateFolder) {
  TempFolder home;
  const std::filesystem::path folder = home.path() / "config" / "tls";
  ::umask(0);  // the widest umask: the modes must not come from it
  const auto made = Authority::load_or_create(folder);
  ::umask(022);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "ca.key"), 0600u);
  EXPECT_EQ(mode_of(folder / "ca.lock"), 0600u);

  // A folder opened up by hand is closed again at the next load.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_TRUE(Authority::load_or_create(folder).ok());
  EXPECT_EQ(mode_of(folder), 0700u);
}

TEST(AuthorityPosix, RefusesAKeyOthersCouldReadOrChange) {
  for (const mode_t mode : {0644, 0640, 0604, 0620, 0602, 0666}) {
    SCOPED_TRACE(mode);
    TempFolder home;
    const std::filesystem::path folder = home.path() / "tls";
    ASSERT_TRUE(Authority::load_or_create(folder).ok());
    const std::string key = test::read_all(folder / "ca.key");
    ASSERT_EQ(::chmod((folder / "ca.key").c_str(), mode), 0);
    const auto refused = Authority::load_or_create(folder);
    // No authority comes back, so nothing can be signed with the key.
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), texts::kKeyOpenToOthers + config::path_to_utf8(folder / "ca.key"));
    EXPECT_EQ(test::read_all(folder / "ca.key"), key);
    EXPECT_EQ(mode_of(folder / "ca.key"), mode);
  }
}

TEST(AuthorityPosix, RefusesAKeyThatIsNotTheUsers) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "handing the file to another user needs root";
  }
  TempFolder home;
  const std::filesystem::path folder = home.path() / "tls";
  ASSERT_TRUE(Authority::load_or_create(folder).ok());
  ASSERT_EQ(::chown((folder / "ca.key").c_str(), 65534, 65534), 0);
  const auto refused = Authority::load_or_create(folder);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), texts::kKeyNotOwned + config::path_to_utf8(folder / "ca.key"));
}

TEST(AuthorityPosix, RefusesAKeyFileThatIsALink) {
  TempFolder home;
  const std::filesystem::path folder = home.path() / "tls";
  ASSERT_TRUE(Authority::load_or_create(folder).ok());
  std::filesystem::rename(folder / "ca.key", home.path() / "elsewhere.key");
  std::filesystem::create_symlink(home.path() / "elsewhere.key", folder / "ca.key");
  const auto refused = Authority::load_or_create(folder);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with(texts::kReadFailed)) << refused.error();
}

TEST(AuthorityPosix, ProcessesRacingToMakeItEndWithOne) {
  TempFolder home;
  const std::filesystem::path folder = home.path() / "tls";
  constexpr int kProcesses = 4;
  std::vector<int> reads;
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_ends[0]);
      const auto result = Authority::load_or_create(folder);
      const std::string answer =
          result.ok() ? (*result)->fingerprint() : "error: " + result.error();
      const bool written = ::write(pipe_ends[1], answer.data(), answer.size()) ==
                           static_cast<ssize_t>(answer.size());
      ::_exit(written ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    reads.push_back(pipe_ends[0]);
    children.push_back(child);
  }
  std::vector<std::string> answers;
  for (int i = 0; i < kProcesses; ++i) {
    std::string answer;
    char chunk[256];
    ssize_t n;
    while ((n = ::read(reads[i], chunk, sizeof chunk)) > 0) {
      answer.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(reads[i]);
    int status = 0;
    ASSERT_EQ(::waitpid(children[i], &status, 0), children[i]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    answers.push_back(answer);
  }
  const auto later = Authority::load_or_create(folder);
  ASSERT_TRUE(later.ok()) << later.error();
  for (const std::string& answer : answers) {
    EXPECT_EQ(answer, (*later)->fingerprint());
  }
}

}  // namespace
}  // namespace tollamo::tls
