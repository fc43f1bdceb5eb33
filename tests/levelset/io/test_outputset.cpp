// outputset: which outputs it refuses as one file, and that it puts every
// file of a run in place together or none of them, also when a rename fails
// half way. And outputfile's handling of a replaced file's setuid bit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "vyncufracls_outputfile.hpp"
#include "vyncufracls_outputset.hpp"
#include "vyncufracls_status.hpp"

using vyncuda::fractallevelset::mt_status_success;
using vyncuda::fractallevelset::mt_status_usage;
using vyncuda::fractallevelset::mt_status_writefailed;
using vyncuda::fractallevelset::outputfile;
using vyncuda::fractallevelset::outputset;
using vyntest::exists;
using vyntest::slurp;

namespace {

class OutputSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override { (void)chdir("/"); }
  static void write(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
  }
  // Every name under the folder, sorted, folders with a trailing '/'.
  std::vector<std::string> names() const {
    std::vector<std::string> r;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
      std::string n = std::filesystem::relative(e.path(), dir_.path()).string();
      if (e.is_directory()) n += "/";
      r.push_back(n);
    }
    std::sort(r.begin(), r.end());
    return r;
  }
  vyntest::temp_dir dir_{"vyn_outputset_"};
};

// ---------------------------------------------------------------- check

struct ConflictCase {
  const char* name;
  std::function<void()> setup;  // run in the test's folder
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  const char* conflict;  // empty: no conflict
};

void PrintTo(const ConflictCase& c, std::ostream* os) { *os << c.name; }

class OutputSetCheckTest : public OutputSetTest, public ::testing::WithParamInterface<ConflictCase> {};

TEST_P(OutputSetCheckTest, RefusesTwoNamesOfOneFileAndNothingElse) {
  const ConflictCase& c = GetParam();
  write("in.inp", "Nx = 8\n");
  write("old.stl", "old\n");
  ASSERT_EQ(mkdir("sub", 0755), 0);
  c.setup();
  const std::vector<std::string> before = names();
  outputset set;
  for (const std::string& p : c.inputs) set.add_input(p, "the input file");
  const char* labels[] = {"the output", "the preview", "the third"};
  for (size_t k = 0; k < c.outputs.size(); k++) set.add_output(c.outputs[k], labels[k]);
  const int status = set.check();
  if (std::string(c.conflict).empty()) {
    EXPECT_EQ(status, mt_status_success) << set.conflict();
  } else {
    EXPECT_EQ(status, mt_status_usage);
    EXPECT_EQ(set.conflict(), c.conflict);
  }
  EXPECT_EQ(names(), before);  // a check touches nothing
  EXPECT_EQ(slurp("in.inp"), "Nx = 8\n");
}

const auto kNothing = [] {};

INSTANTIATE_TEST_SUITE_P(
    Paths, OutputSetCheckTest,
    ::testing::Values(
        ConflictCase{"PreviewIsTheInput", kNothing, {"in.inp"}, {"o.stl", "in.inp"},
                     "the preview in.inp is the input file in.inp"},
        ConflictCase{"PreviewIsTheMesh", kNothing, {"in.inp"}, {"o.stl", "o.stl"}, "the preview o.stl is the output o.stl"},
        ConflictCase{"OtherSpellingOfANewFile", kNothing, {"in.inp"}, {"o.stl", "./sub/../o.stl"},
                     "the preview ./sub/../o.stl is the output o.stl"},
        ConflictCase{"OtherSpellingOfTheInput", kNothing, {"in.inp"}, {"sub/../in.inp"},
                     "the output sub/../in.inp is the input file in.inp"},
        ConflictCase{"SymlinkToTheInput", [] { ASSERT_EQ(symlink("in.inp", "q.json"), 0); }, {"in.inp"},
                     {"q.json"}, "the output q.json is the input file in.inp"},
        ConflictCase{"HardLinkToTheInput", [] { ASSERT_EQ(link("in.inp", "sub/h.png"), 0); }, {"in.inp"},
                     {"o.stl", "sub/h.png"}, "the preview sub/h.png is the input file in.inp"},
        ConflictCase{"DanglingLinkToTheOtherOutput", [] { ASSERT_EQ(symlink("../n.stl", "sub/l.png"), 0); },
                     {"in.inp"}, {"n.stl", "sub/l.png"}, "the preview sub/l.png is the output n.stl"},
        ConflictCase{"HardLinksOfAnOldMesh", [] { ASSERT_EQ(link("old.stl", "old2.png"), 0); }, {"in.inp"},
                     {"old.stl", "old2.png"}, "the preview old2.png is the output old.stl"},
        ConflictCase{"DistinctFiles", kNothing, {"in.inp"}, {"old.stl", "sub/old.stl", "new.png"}, ""},
        ConflictCase{"TheNullDeviceTwice", kNothing, {"in.inp"}, {"/dev/null", "/dev/null"}, ""},
        ConflictCase{"ThirdOutputIsTheFirst", kNothing, {}, {"a.csv", "b.json", "./a.csv"},
                     "the third ./a.csv is the output a.csv"}),
    [](const ::testing::TestParamInfo<ConflictCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- commit

// Writes text into an outputfile opened for path and commits it.
int write_file(outputfile& f, const std::string& path, const std::string& text) {
  if (f.open(path.c_str()) != mt_status_success) return mt_status_writefailed;
  std::fputs(text.c_str(), f.stream());
  return f.commit();
}

TEST_F(OutputSetTest, NothingIsInPlaceUntilTheLastFileIsComplete) {
  write("a.stl", "old a\n");
  outputset set;
  set.add_output("a.stl", "the output");
  set.add_output("b.png", "the preview");
  ASSERT_EQ(set.check(), mt_status_success);
  {
    outputfile a;  // gone before the set commits: its complete file is the set's
    ASSERT_EQ(write_file(a, "a.stl", "new a\n"), mt_status_success);
  }
  EXPECT_EQ(slurp("a.stl"), "old a\n");
  EXPECT_EQ(set.complete_members(), 1);
  outputfile b;
  ASSERT_EQ(write_file(b, "b.png", "new b\n"), mt_status_success);
  EXPECT_EQ(slurp("a.stl"), "new a\n");
  EXPECT_EQ(slurp("b.png"), "new b\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"a.stl", "b.png"}));
}

// A failed member (or one dropped unfinished) takes every other with it.
TEST_F(OutputSetTest, AFailedFileLeavesEveryTargetAsItWas) {
  for (const bool finish_first : {true, false}) {
    write("a.stl", "old a\n");
    write("b.png", "old b\n");
    {
      outputset set;
      set.add_output("a.stl", "the output");
      set.add_output("b.png", "the preview");
      outputfile a, b;
      ASSERT_EQ(a.open("a.stl"), mt_status_success);
      ASSERT_EQ(b.open("b.png"), mt_status_success);
      std::fputs("new a\n", a.stream());
      if (finish_first) {
        ASSERT_EQ(a.commit(), mt_status_success);
      }
      std::fputs("new b\n", b.stream());
      b.abandon();  // a failed write: the preview is dropped
      if (!finish_first) {
        EXPECT_EQ(a.commit(), mt_status_writefailed);  // the set is gone
      }
    }
    EXPECT_EQ(slurp("a.stl"), "old a\n");
    EXPECT_EQ(slurp("b.png"), "old b\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.stl", "b.png"}));
  }
}

// The last rename fails (its temporary file has gone): the files put in
// place before it are put back, the new one is removed again.
TEST_F(OutputSetTest, AFailedLastRenamePutsTheEarlierOnesBack) {
  write("a.stl", "old a\n");
  outputset set;
  set.add_output("a.stl", "the output");
  set.add_output("c.json", "the new one");
  set.add_output("sub/b.png", "the preview");
  ASSERT_EQ(mkdir("sub", 0755), 0);
  outputfile a, c, b;
  ASSERT_EQ(write_file(a, "a.stl", "new a\n"), mt_status_success);
  ASSERT_EQ(write_file(c, "c.json", "new c\n"), mt_status_success);
  ASSERT_EQ(b.open("sub/b.png"), mt_status_success);
  std::fputs("new b\n", b.stream());
  ASSERT_EQ(unlink(b.temporary().c_str()), 0);
  EXPECT_EQ(b.commit(), mt_status_writefailed);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(set.failed(), "sub/b.png");
  EXPECT_TRUE(set.put_back_failed().empty());
  EXPECT_EQ(slurp("a.stl"), "old a\n");
  EXPECT_FALSE(exists("c.json"));
  EXPECT_EQ(names(), (std::vector<std::string>{"a.stl", "sub/"}));
}

// Written in place (a device) and to a file: the file waits for the device.
TEST_F(OutputSetTest, AFailedDeviceLeavesTheFileAsItWas) {
  write("a.stl", "old a\n");
  outputset set;
  set.add_output("a.stl", "the output");
  set.add_output("/dev/full", "the preview");
  outputfile a, full;
  ASSERT_EQ(write_file(a, "a.stl", "new a\n"), mt_status_success);
  EXPECT_EQ(write_file(full, "/dev/full", std::string(100000, 'x')), mt_status_writefailed);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(slurp("a.stl"), "old a\n");
  EXPECT_EQ(names(), std::vector<std::string>{"a.stl"});
}

// After a commit the set takes the same paths again (the scan after every run).
TEST_F(OutputSetTest, TheSetServesOneRoundAfterAnother) {
  outputset set;
  set.add_output("a.csv", "the scan's file");
  set.add_output("a.json", "the scan's file");
  for (int round = 1; round <= 3; round++) {
    const std::string text = std::to_string(round) + "\n";
    outputfile x, y;
    ASSERT_EQ(write_file(x, "a.csv", text), mt_status_success);
    EXPECT_EQ(slurp("a.csv"), round == 1 ? "" : std::to_string(round - 1) + "\n");
    ASSERT_EQ(write_file(y, "a.json", text), mt_status_success);
    EXPECT_EQ(slurp("a.csv"), text);
    EXPECT_EQ(slurp("a.json"), text);
  }
  // A round that is only probed and dropped leaves the last one's files.
  {
    outputfile x;
    ASSERT_EQ(x.open("a.csv"), mt_status_success);
  }
  set.abandon();
  EXPECT_EQ(slurp("a.csv"), "3\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"a.csv", "a.json"}));
}

// Paths the set does not list are written on their own, as before.
TEST_F(OutputSetTest, OtherPathsAreNotMembers) {
  outputset set;
  set.add_output("a.stl", "the output");
  outputfile other;
  ASSERT_EQ(write_file(other, "./a.stl", "other\n"), mt_status_success);  // another spelling is no member
  EXPECT_EQ(slurp("a.stl"), "other\n");
  EXPECT_EQ(set.open_members() + set.complete_members(), 0);
}

// ---------------------------------------------------------------- setuid

struct ModeCase {
  const char* name;
  mode_t mode;
  bool other_owner;
  bool other_group;
  mode_t want;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class ReplacedModeTest : public OutputSetTest, public ::testing::WithParamInterface<ModeCase> {};

// The new file belongs to whoever runs the tool: a setuid or setgid bit of
// another owner's (or group's) file is not handed to it.
TEST_P(ReplacedModeTest, SetIdBitsOnlyWhereTheOwnerStays) {
  const ModeCase& c = GetParam();
  if ((c.other_owner || c.other_group) && geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  write("f.stl", "old\n");
  ASSERT_EQ(chown("f.stl", c.other_owner ? 65534 : geteuid(), c.other_group ? 65534 : getegid()), 0);
  ASSERT_EQ(chmod("f.stl", c.mode), 0);
  outputfile f;
  ASSERT_EQ(write_file(f, "f.stl", "new\n"), mt_status_success);
  struct stat st;
  ASSERT_EQ(stat("f.stl", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, c.want);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(slurp("f.stl"), "new\n");
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ReplacedModeTest,
    ::testing::Values(ModeCase{"OwnSetuidFileKeepsIt", 04751, false, false, 04751},
                      ModeCase{"OwnSetgidFileKeepsIt", 02751, false, false, 02751},
                      ModeCase{"OtherOwnersSetuidIsDropped", 04751, true, false, 0751},
                      ModeCase{"OtherOwnersSetgidIsDropped", 06751, true, true, 0751},
                      ModeCase{"OtherGroupsSetgidIsDropped", 02751, false, true, 0751},
                      ModeCase{"OtherGroupKeepsASetuidOfTheSameOwner", 04751, false, true, 04751},
                      ModeCase{"PlainModeOfAnotherOwnerIsKept", 0640, true, false, 0640}),
    [](const ::testing::TestParamInfo<ModeCase>& i) { return std::string(i.param.name); });

}  // namespace
