// outputfile on its own: what it creates, what it replaces, what it refuses,
// and what it never removes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "vyncufracls_outputfile.hpp"
#include "vyncufracls_status.hpp"

using vyncuda::fractallevelset::mt_status_success;
using vyncuda::fractallevelset::outputfile;
using vyntest::slurp;

namespace {

// gtest builds a new fixture for each test, so each works in its own folder and names() sees only
// what that test put there.
class OutputFileTest : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return dir_.path() + "/" + name; }
  void write(const std::string& name, const std::string& text) {
    // The unnamed stream closes at the end of the statement, so the text is on file before the
    // test goes on.
    std::ofstream(at(name), std::ios::binary) << text;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> r;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) r.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets the tests compare with a fixed list.
    std::sort(r.begin(), r.end());
    return r;
  }
  vyntest::temp_dir dir_{"vyn_outputfile_"};
};

TEST_F(OutputFileTest, TargetIsUntouchedUntilCommit) {
  write("mesh.stl", "old\n");
  outputfile out;
  ASSERT_EQ(out.open(at("mesh.stl").c_str()), mt_status_success);
  std::fputs("new\n", out.stream());
  // Without the flush the text might still sit in the stream's buffer, and the unchanged target
  // would prove nothing.
  std::fflush(out.stream());
  EXPECT_EQ(slurp(at("mesh.stl")), "old\n");
  ASSERT_EQ(names().size(), 2u);
  // rfind from position 0 is a starts-with test: the temporary lies beside the target and is named
  // after it.
  EXPECT_EQ(out.temporary().rfind(at("mesh.stl.part-"), 0), 0u);
  ASSERT_EQ(out.commit(), mt_status_success);
  EXPECT_EQ(slurp(at("mesh.stl")), "new\n");
  EXPECT_EQ(names(), std::vector<std::string>{"mesh.stl"});
}

TEST_F(OutputFileTest, AbandonAndDestructionLeaveTheTargetAsItWas) {
  write("mesh.stl", "old\n");
  {
    // The scope ends with neither commit nor abandon, so the destructor alone has to drop the
    // temporary file.
    outputfile out;
    ASSERT_EQ(out.open(at("mesh.stl").c_str()), mt_status_success);
    std::fputs("partial", out.stream());
  }
  EXPECT_EQ(slurp(at("mesh.stl")), "old\n");
  EXPECT_EQ(names(), std::vector<std::string>{"mesh.stl"});
}

// Something else put under the temporary file's name is not ours to remove.
TEST_F(OutputFileTest, AFileThatReplacedTheTemporaryIsNotRemoved) {
  outputfile out;
  ASSERT_EQ(out.open(at("mesh.stl").c_str()), mt_status_success);
  const std::string temp = out.temporary();
  ASSERT_EQ(std::remove(temp.c_str()), 0);
  // While out keeps the removed file open its inode stays in use, so the new file has another one
  // although the name is the same.
  std::ofstream(temp) << "someone else's\n";
  // abandon has to notice that the name now leads to a different file; removing by name alone
  // would delete it.
  out.abandon();
  EXPECT_EQ(slurp(temp), "someone else's\n");
}

TEST_F(OutputFileTest, RefusesDirectoriesAndReadOnlyFiles) {
  ASSERT_EQ(mkdir(at("folder").c_str(), 0755), 0);
  write("locked", "old\n");
  // Renaming over a read-only file needs write permission on the folder only and would succeed, so
  // the refusal takes a check of the file itself.
  ASSERT_EQ(chmod(at("locked").c_str(), 0444), 0);
  outputfile out;
  EXPECT_LT(out.open(at("folder").c_str()), 0);
  EXPECT_EQ(out.refusal(), vyncuda::fractallevelset::outputfile_isdirectory);
  // The object is used again after a refused open, and refusal() must then give the new reason.
  EXPECT_LT(out.open(at("locked").c_str()), 0);
  EXPECT_EQ(out.refusal(), vyncuda::fractallevelset::outputfile_readonly);
  EXPECT_EQ(slurp(at("locked")), "old\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"folder", "locked"}));
}

TEST_F(OutputFileTest, DevicesAreWrittenInPlaceAndTheirErrorsReported) {
  outputfile out;
  ASSERT_EQ(out.open("/dev/null"), mt_status_success);
  // A temporary file renamed over a device would replace the device node with a regular file.
  EXPECT_TRUE(out.in_place());
  std::fputs("x", out.stream());
  EXPECT_EQ(out.commit(), mt_status_success);
  // Writes to /dev/full fail with ENOSPC. The one character fits the stream's buffer, so fputs can
  // succeed and the error appear only when commit flushes.
  ASSERT_EQ(out.open("/dev/full"), mt_status_success);
  std::fputs("x", out.stream());
  EXPECT_LT(out.commit(), 0);
  // errno must still hold the write's error after whatever commit does on failure.
  EXPECT_EQ(errno, ENOSPC);
  struct stat st;
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// In a child: a signal that ends the process first removes the temporary
// file, and the process still ends by that signal.
TEST_F(OutputFileTest, TerminatingSignalRemovesTheTemporaryFile) {
  write("mesh.stl", "old\n");
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    const pid_t pid = fork();
    if (pid == 0) {
      // An ignored signal stays ignored across fork, and the child would then survive raise. Set
      // before open, so a handler installed there is not overwritten.
      for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
      outputfile out;
      // _exit skips exit handlers and the stdio buffers inherited from the parent. Codes 3 and 4
      // both count as normal exits and so fail the WIFSIGNALED check.
      if (out.open(at("mesh.stl").c_str()) != mt_status_success) _exit(3);
      std::fputs("partial", out.stream());
      std::fflush(out.stream());
      raise(sig);
      _exit(4);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    // True only for a process ended by a signal: a handler that cleaned up and then called exit
    // would fail here.
    ASSERT_TRUE(WIFSIGNALED(st)) << sig;
    EXPECT_EQ(WTERMSIG(st), sig);
    EXPECT_EQ(slurp(at("mesh.stl")), "old\n");
    EXPECT_EQ(names(), std::vector<std::string>{"mesh.stl"}) << sig;
  }
}

}  // namespace
