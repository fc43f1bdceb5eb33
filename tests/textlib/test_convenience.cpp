// Splitting, stripping, path, selection and joining functions in their
// pointer, value and member forms; the text-file functions; the bounded
// character-array functions.
#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vynstring4_convenience1.hpp"
#include "vynstring4_portability.hpp"

using vyn::vynarray;
using vyn::vynstring;
using Parts = std::vector<std::string>;

namespace {

// Copies by length rather than up to the first NUL, so a wrong length or a NUL inside an element
// shows up in the comparison.
Parts contents(const vynarray<vynstring>& a) {
  Parts r;
  for (long i = 0; i < a.size(); ++i) r.emplace_back(a[i].cstring, static_cast<std::size_t>(a[i].length));
  return r;
}

// The one old element tells apart a function that empties its output array first from one that
// appends to it.
vynarray<vynstring> prefilled() {
  vynarray<vynstring> a;
  a.append(vynstring("stale"));
  return a;
}

}  // namespace

// ---------------------------------------------------------------- splitting

struct SplitCase {
  const char* text;
  Parts expected;
};
// Test names show the text split, escaped, not the case's bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.text)); }

class SplitLines : public ::testing::TestWithParam<SplitCase> {};
TEST_P(SplitLines, AllForms) {
  const vynstring s(GetParam().text);
  EXPECT_EQ(contents(s.splitlines()), GetParam().expected);
  vynarray<vynstring> out = prefilled();
  vyn::splitlines(&s, &out);  // emptied first
  EXPECT_EQ(contents(out), GetParam().expected);
}
// Lines end at \n, and a single \r before it goes too, but in "a\r\r\nb" both \r stay. A lone \r
// does not end a line. A line end at the very end leaves an empty last line, and empty text gives
// one empty line.
INSTANTIATE_TEST_SUITE_P(Cases, SplitLines,
                         ::testing::Values(SplitCase{"a\nb", {"a", "b"}}, SplitCase{"a\r\nb\r\n", {"a", "b", ""}},
                                           SplitCase{"", {""}}, SplitCase{"\n", {"", ""}},
                                           SplitCase{"a\rb", {"a\rb"}},
                                           SplitCase{"a string\nwith multiple\nlines\n\r",
                                                     {"a string", "with multiple", "lines", "\r"}},
                                           SplitCase{"a\r\r\nb", {"a\r\r", "b"}}));

class SplitByChar : public ::testing::TestWithParam<SplitCase> {};
TEST_P(SplitByChar, Comma) {
  const vynstring s(GetParam().text);
  EXPECT_EQ(contents(s.split(',')), GetParam().expected);
  vynarray<vynstring> out = prefilled();
  vyn::split(&s, ',', &out);
  EXPECT_EQ(contents(out), GetParam().expected);
}
// An empty piece after the last comma is dropped: "a," gives one part, and "variables,," gives
// "variables" and a single "". Empty pieces at the start or in the middle are kept, and blanks are
// not trimmed. Empty text gives no parts, unlike splitlines.
INSTANTIATE_TEST_SUITE_P(Cases, SplitByChar,
                         ::testing::Values(SplitCase{" some, comma, separated,variables,,",
                                                     {" some", " comma", " separated", "variables", ""}},
                                           SplitCase{",a", {"", "a"}}, SplitCase{"a,", {"a"}}, SplitCase{"", {}},
                                           SplitCase{"a,,b", {"a", "", "b"}}));

class SplitByString : public ::testing::TestWithParam<SplitCase> {};
TEST_P(SplitByString, DoubleColon) {
  const vynstring s(GetParam().text);
  EXPECT_EQ(contents(s.split("::")), GetParam().expected);
  vynarray<vynstring> out = prefilled();
  vyn::split(&s, "::", &out);
  EXPECT_EQ(contents(out), GetParam().expected);
  // out still holds the parts of the call before, so the same expected result also shows that this
  // form empties its output.
  vynstring delim("::");
  vyn::split(&s, &delim, &out);
  EXPECT_EQ(contents(out), GetParam().expected);
}
// Matches are taken from the left and do not overlap: in "a:::b" the first two colons are the
// delimiter and the third starts the next part. "a::::b" holds two delimiters with an empty part
// between them.
INSTANTIATE_TEST_SUITE_P(Cases, SplitByString,
                         ::testing::Values(SplitCase{" some:: oddly:: separated:variables::",
                                                     {" some", " oddly", " separated:variables"}},
                                           SplitCase{"::a", {"", "a"}}, SplitCase{"a::::b", {"a", "", "b"}},
                                           SplitCase{"a:b", {"a:b"}}, SplitCase{"a:::b", {"a", ":b"}},
                                           SplitCase{"", {}}));

TEST(SplitByString, NullAndEmptyDelimiters) {
  const vynstring s("a:b");
  // A null delimiter gives no parts, while an empty one gives the whole text as a single part.
  EXPECT_EQ(contents(vyn::split(s, static_cast<const char*>(nullptr))), Parts{});
  EXPECT_EQ(contents(vyn::split(s, "")), Parts{"a:b"});
  vynarray<vynstring> out = prefilled();
  // With a null delimiter the output array is left as it was, not even emptied.
  vyn::split(&s, static_cast<const char*>(nullptr), &out);
  EXPECT_EQ(contents(out), Parts{"stale"});
  vyn::split(&s, "", &out);  // appends without emptying
  EXPECT_EQ(contents(out), (Parts{"stale", "a:b"}));
  // The cast picks the overload, since a bare nullptr would fit both the const char* and the
  // vynstring* delimiter.
  vyn::split(&s, static_cast<vynstring*>(nullptr), &out);
  vyn::split(&s, "::", static_cast<vynarray<vynstring>*>(nullptr));
  // Neither the null delimiter nor the null output changed out, which keeps "stale" and "a:b".
  EXPECT_EQ(out.size(), 2);
}

struct FirstCase {
  const char* text;
  const char* delim;  // one character means the character form
  Parts expected;
};
void PrintTo(const FirstCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.text)) << " at " << ::testing::PrintToString(std::string(c.delim)); }

class SplitFirst : public ::testing::TestWithParam<FirstCase> {};
TEST_P(SplitFirst, Table) {
  const FirstCase& c = GetParam();
  const vynstring s(c.text);
  // The delimiter's length selects the overload, so the "." "=" and "#" rows test the character
  // form and the "::" rows the string form.
  const vynarray<vynstring> r = std::strlen(c.delim) == 1 ? s.splitfirst(c.delim[0]) : s.splitfirst(c.delim);
  EXPECT_EQ(contents(r), c.expected);
}
// There are two parts in every row. Only the first delimiter cuts, so "a = b = c" gives "a " and "
// b = c" with its blanks and second "=" intact. Without a delimiter the whole text comes first and
// the second part is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitFirst,
    ::testing::Values(FirstCase{"astring.with.separatorchars", ".", {"astring", "with.separatorchars"}},
                      FirstCase{"astring::with::separator:strs", "::", {"astring", "with::separator:strs"}},
                      FirstCase{"nothing here", ".", {"nothing here", ""}},
                      FirstCase{"nothing:here", "::", {"nothing:here", ""}}, FirstCase{"x.", ".", {"x", ""}},
                      FirstCase{"a = b = c", "=", {"a ", " b = c"}}, FirstCase{"", "#", {"", ""}}));

class SplitWhitespace : public ::testing::TestWithParam<SplitCase> {};
TEST_P(SplitWhitespace, AllForms) {
  const vynstring s(GetParam().text);
  EXPECT_EQ(contents(s.splitwhitespace()), GetParam().expected);
  vynarray<vynstring> out = prefilled();
  vyn::splitwhitespace(&s, &out);
  EXPECT_EQ(contents(out), GetParam().expected);
}
// A run of whitespace is one separator, and whitespace at either end gives no empty part, so blank
// text has no parts at all. \r, \n, \v and \f count as whitespace like the blank and the tab.
INSTANTIATE_TEST_SUITE_P(Cases, SplitWhitespace,
                         ::testing::Values(SplitCase{"  a string  with lots\tof\t\twhitespace ",
                                                     {"a", "string", "with", "lots", "of", "whitespace"}},
                                           SplitCase{"a b", {"a", "b"}}, SplitCase{"   ", {}}, SplitCase{"", {}},
                                           SplitCase{"\r\nx\v\fy", {"x", "y"}}));

class SplitAlphanum : public ::testing::TestWithParam<SplitCase> {};
TEST_P(SplitAlphanum, Table) { EXPECT_EQ(contents(vynstring(GetParam().text).splitalphanum()), GetParam().expected); }
// A part may begin with a digit or a minus sign and goes on through letters and dots, so "1e2e3"
// stays whole. Letters before the first digit are dropped: "a7" gives "7" and "x" gives nothing. A
// plus sign separates, so "1e+5" falls into "1e" and "5".
INSTANTIATE_TEST_SUITE_P(Cases, SplitAlphanum,
                         ::testing::Values(SplitCase{"1e2e3,45, 6.7E8,-9.13E24 ", {"1e2e3", "45", "6.7E8", "-9.13E24"}},
                                           SplitCase{"-2 -2", {"-2", "-2"}},
                                           SplitCase{"(1.5, 1.5, 1.5)", {"1.5", "1.5", "1.5"}},
                                           SplitCase{"7", {"7"}}, SplitCase{"x", {}}, SplitCase{"", {}},
                                           SplitCase{"1e+5", {"1e", "5"}}, SplitCase{"a7", {"7"}}));

// ---------------------------------------------------------------- stripping

TEST(Strip, Whitespace) {
  // The returned temporary lives until the end of the full expression, so its cstring can still be
  // read by the comparison.
  EXPECT_STREQ(vynstring(" x ").stripwhitespace().cstring, "x");
  EXPECT_STREQ(vynstring("   ").stripwhitespace().cstring, "");
  EXPECT_STREQ(vynstring("").stripwhitespace().cstring, "");
  EXPECT_STREQ(vynstring("\t a b\r\n").stripwhitespace().cstring, "a b");
  vynstring s("  in place ");
  vyn::stripwhitespace(&s);
  EXPECT_STREQ(s.cstring, "in place");
  // EXPECT_STREQ looks only at the characters up to the NUL. The size is checked as well because
  // stripping in place has to shorten the stored length too.
  EXPECT_EQ(s.size(), 8);
  // There is nothing to compare here: the test is that the call returns.
  vyn::stripwhitespace(static_cast<vynstring*>(nullptr));
}

TEST(Strip, AllWhitespace) {
  EXPECT_STREQ(vynstring("  a string  with lots\tof\t\twhitespace ").stripallwhitespace().cstring,
               "astringwithlotsofwhitespace");
  vynstring s(" a b ");
  vyn::stripallwhitespace(&s);
  EXPECT_STREQ(s.cstring, "ab");
  EXPECT_EQ(s.size(), 2);
}

TEST(Strip, Newlines) {
  EXPECT_STREQ(vynstring("a\n\r\n").stripnewlines().cstring, "a");
  // Only line ends at the end of the text are removed, not those inside it.
  EXPECT_STREQ(vynstring("a\nb").stripnewlines().cstring, "a\nb");
  EXPECT_STREQ(vynstring("\n\n").stripnewlines().cstring, "\n\n");  // kept as it is
  EXPECT_STREQ(vynstring("").stripnewlines().cstring, "");
  vynarray<vynstring> a;
  for (const char* t : {"x\r\n", "y", "\r"}) a.append(vynstring(t));
  vyn::stripnewlines(&a);
  // The array form strips each element by the same rule, so the element that is nothing but "\r"
  // stays, as "\n\n" does above.
  EXPECT_EQ(contents(a), (Parts{"x", "y", "\r"}));
}

// ---------------------------------------------------------------- paths, selection, joining

class PathSplitext : public ::testing::TestWithParam<SplitCase> {};
TEST_P(PathSplitext, Table) { EXPECT_EQ(contents(vynstring(GetParam().text).path_splitext()), GetParam().expected); }
// The cut is at the last dot, and the dot stays with the second part, so joining the two parts
// gives the input back. Directory separators play no role: "dir.d/file" is cut inside the
// directory name. Without a dot the second part is empty.
INSTANTIATE_TEST_SUITE_P(Cases, PathSplitext,
                         ::testing::Values(SplitCase{"somefilewithoutextension", {"somefilewithoutextension", ""}},
                                           SplitCase{"somefilewithalittleext.", {"somefilewithalittleext", "."}},
                                           SplitCase{"somefilewith.many.extensions",
                                                     {"somefilewith.many", ".extensions"}},
                                           SplitCase{"dir.d/file", {"dir", ".d/file"}}));

class PathSplit : public ::testing::TestWithParam<SplitCase> {};
TEST_P(PathSplit, Table) { EXPECT_EQ(contents(vynstring(GetParam().text).path_split()), GetParam().expected); }
// The cut is at the last "/", and a backslash counts only when the text has no "/": "a/b\\c" gives
// "a" and "b\\c". The separator itself is dropped, except that a leading "/" stays as the root
// directory. A leading backslash leaves an empty first part instead.
INSTANTIATE_TEST_SUITE_P(Cases, PathSplit,
                         ::testing::Values(SplitCase{"somepathnoseparators", {"", "somepathnoseparators"}},
                                           SplitCase{"/someotherpath", {"/", "someotherpath"}},
                                           SplitCase{"\\someotherpath", {"", "someotherpath"}},
                                           SplitCase{"C:\\some\\other\\path", {"C:\\some\\other", "path"}},
                                           SplitCase{"/some/other/path", {"/some/other", "path"}},
                                           SplitCase{"dir/", {"dir", ""}}, SplitCase{"a/b\\c", {"a", "b\\c"}},
                                           SplitCase{"a\\b/c", {"a\\b", "c"}}));

struct SelectCase {
  const char* text;
  const char* a;
  const char* b;
  const char* expected;
};
void PrintTo(const SelectCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(std::string(c.text)) << " between " << ::testing::PrintToString(std::string(c.a)) << " and " << ::testing::PrintToString(std::string(c.b));
}

class SelectBetween : public ::testing::TestWithParam<SelectCase> {};
TEST_P(SelectBetween, StringAndCharacterMarkers) {
  const SelectCase& c = GetParam();
  const vynstring s(c.text);
  EXPECT_STREQ(s.select_between(c.a, c.b).cstring, c.expected);
  // The character form takes exactly one character for each marker, so rows with empty or longer
  // markers test the string form alone.
  if (std::strlen(c.a) == 1 && std::strlen(c.b) == 1) {
    EXPECT_STREQ(vyn::select_between(s, c.a[0], c.b[0]).cstring, c.expected);
  }
}
// A start marker that is empty or not found selects from the beginning, and such an end marker
// selects to the end, so text with neither comes back whole. When the end marker stands before the
// start marker, as in "arandomtuple) = (", the result is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectBetween,
    ::testing::Values(SelectCase{"arandomtuple = (apples,1.2,pi);", "(", ")", "apples,1.2,pi"},
                      SelectCase{"arandomtuple = {apples,1.2,pi);", "(", ")", "arandomtuple = {apples,1.2,pi"},
                      SelectCase{"arandomtuple = (apples,1.2,pi};", "(", ")", "apples,1.2,pi};"},
                      SelectCase{"arandomtuple) = (apples,1.2,pi};", "(", ")", ""},
                      SelectCase{"kernellaunch<<<nblocks,nthreads>>>(apples,1.2,pi);", "<<<", ">>>",
                                 "nblocks,nthreads"},
                      SelectCase{"kernellaunch<<<nblocks,nthreads>>>(x);", "<<<", "", "nblocks,nthreads>>>(x);"},
                      SelectCase{"kernellaunch<<<nblocks,nthreads>>>(x);", "", ">>>", "kernellaunch<<<nblocks,nthreads"},
                      SelectCase{"no markers", "[[", "]]", "no markers"}));

TEST(Join, ConcatenateAndConcatLines) {
  vynarray<vynstring> a;
  a.append(vynstring("this"));
  a.append(vynstring(" is"));
  EXPECT_STREQ(vyn::concatenate(a).cstring, "this is");
  vynarray<vynstring> ab;
  ab.append(vynstring("a"));
  ab.append(vynstring("b"));
  // concat_lines ends every line with \n, the last one included, whereas fwritelines below puts it
  // only between lines.
  EXPECT_STREQ(vyn::concat_lines(ab).cstring, "a\nb\n");
  const vynarray<vynstring> none;
  EXPECT_STREQ(vyn::concatenate(none).cstring, "");
  EXPECT_STREQ(vyn::concat_lines(none).cstring, "");
}

// ---------------------------------------------------------------- text files

class TextFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time in separate
    // processes from sharing a file.
    path_ = ::testing::TempDir() + "vyn_textfile_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
  }
  // Runs after a failed assertion too. A test that wrote no file makes remove fail, which is
  // ignored.
  void TearDown() override { std::remove(path_.c_str()); }

  void write(const std::string& bytes) {
    FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::string readback() {
    vynstring text;
    EXPECT_EQ(vyn::readtextfile(vynstring(path_.c_str()), &text).status, 1);
    return std::string(text.cstring, static_cast<std::size_t>(text.length));
  }
  std::string path_;
};

TEST_F(TextFiles, ReadTextFileTurnsLineEndsIntoLf) {
  // \r\n becomes \n and a lone \r stays. The end of the file is kept as it is: "a\r\nb" gains no
  // final line end, and "a\nb\n" does not lose its own.
  const std::pair<std::string, std::string> cases[] = {
      {"a\r\nb", "a\nb"}, {"a\nb\n", "a\nb\n"}, {"", ""}, {"\n\n", "\n\n"}, {"x\r\n\r\n", "x\n\n"}, {"a\rb", "a\rb"}};
  for (const auto& c : cases) {
    write(c.first);
    EXPECT_EQ(readback(), c.second) << "file bytes: " << c.first;
  }
}

TEST_F(TextFiles, ReadTextFileAppendsToText) {
  write("b");
  vynstring text("a");
  ASSERT_EQ(vyn::readtextfile(vynstring(path_.c_str()), &text).status, 1);
  EXPECT_STREQ(text.cstring, "ab");
}

TEST_F(TextFiles, LongLinesComeBackWhole) {
  const std::string longline(20000, 'x');
  write("k = 1\n" + longline + "= tail\nlast");
  // The long line is read in pieces, so this holds only if they are joined again without line ends
  // between them.
  EXPECT_EQ(readback(), "k = 1\n" + longline + "= tail\nlast");
  // The line reader itself hands such a line out in pieces of 7999 bytes.
  FILE* f = std::fopen(path_.c_str(), "r");
  ASSERT_NE(f, nullptr);
  vynarray<vynstring> lines;
  vyn::freadlines(f, &lines);
  std::fclose(f);
  // The long line has 20000 + 6 characters, which makes pieces of 7999, 7999 and 4008. With "k =
  // 1" before and "last" after there are five elements.
  ASSERT_EQ(lines.size(), 5);
  EXPECT_EQ(lines[1].size(), 7999);
  EXPECT_EQ(lines[2].size(), 7999);
  EXPECT_STREQ(lines[4].cstring, "last");
}

TEST_F(TextFiles, NulBytesCutTheirLine) {
  // The length 9 is given because a plain literal would end at the NUL and write only "ab". On
  // reading, "cd" is lost but the line end after it is kept.
  write(std::string("ab\0cd\nef\n", 9));
  EXPECT_EQ(readback(), "ab\nef\n");
}

// A file that cannot be read is reported to the caller, with the line it
// says and the errno; the library itself prints nothing on either stream.
TEST_F(TextFiles, MissingFileAndDirectoryAreReportedNotPrinted) {
  struct unreadable {
    std::string path;
    int sys_errno;
  };
  const std::string dir = ::testing::TempDir();
  for (const unreadable& c : {unreadable{"/nonexistent/dir/file.inp", ENOENT}, unreadable{dir, EISDIR}}) {
    SCOPED_TRACE(c.path);
    vynstring text("unchanged");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const vyn::textfile_result r = vyn::readtextfile(vynstring(c.path.c_str()), &text);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.sys_errno, c.sys_errno);
    EXPECT_EQ(r.line, "readtextfile: could not open " + c.path + " for reading.");
    EXPECT_STREQ(text.cstring, "unchanged");
  }
}

TEST_F(TextFiles, AStreamPastTheLimitIsRefusedWithoutALine) {
  write("twelve bytes");
  vynstring text("unchanged");
  const vyn::textfile_result r = vyn::readtextfile(vynstring(path_.c_str()), &text, 4);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.line, "");
  EXPECT_STREQ(text.cstring, "unchanged");
}

TEST_F(TextFiles, ReadLinesFinalLineEndGivesEmptyElement) {
  const std::pair<std::string, Parts> cases[] = {
      {"a\r\nb\n", {"a", "b", ""}}, {"a\nb", {"a", "b"}}, {"", {""}}};
  for (const auto& c : cases) {
    write(c.first);
    FILE* f = std::fopen(path_.c_str(), "r");
    ASSERT_NE(f, nullptr);
    // The old element has to stay in front, which is why expected starts with "stale" below.
    vynarray<vynstring> lines = prefilled();  // not emptied
    vyn::freadlines(f, &lines);
    std::fclose(f);
    Parts expected{"stale"};
    expected.insert(expected.end(), c.second.begin(), c.second.end());
    EXPECT_EQ(contents(lines), expected) << c.first;
  }
}

TEST_F(TextFiles, WriteLinesPutsLfBetweenOnly) {
  FILE* f = std::fopen(path_.c_str(), "w");
  ASSERT_NE(f, nullptr);
  vynarray<vynstring> lines;
  lines.append(vynstring("a"));
  lines.append(vynstring("b"));
  vyn::fwritelines(f, &lines);
  vynstring tail(" c");
  // No line end was written after "b", so this text continues the same line and the file reads
  // "a\nb c".
  vyn::fwritelines(f, &tail);
  std::fclose(f);
  EXPECT_EQ(readback(), "a\nb c");
}

// Each call gets a null stream and a real target or source. The two checks at the end show that
// the readers neither changed the string nor added to the array.
TEST(TextFilesNull, NullStreamsAndTargetsAreIgnored) {
  vynstring s("x");
  vynarray<vynstring> a;
  vyn::freadline(nullptr, &s);
  vyn::freadlines(nullptr, &a);
  vyn::freadtxtfile(nullptr, &s);
  vyn::fwritelines(nullptr, &s);
  vyn::fwritelines(nullptr, &a);
  EXPECT_STREQ(s.cstring, "x");
  EXPECT_EQ(a.size(), 0);
}

// ---------------------------------------------------------------- bounded functions

struct CopyCase {
  const char* src;
  // Room in the destination, terminator included. It has to stay below the 16 bytes of the test's
  // buffer, because the byte at index N is read as well.
  int N;
  const char* expected;
  // Not the number of characters copied: "abc" fits whole into 4 bytes and yet gives 2.
  int result;
};
void PrintTo(const CopyCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.src)) << " into " << c.N; }

class StrcpyS : public ::testing::TestWithParam<CopyCase> {};
TEST_P(StrcpyS, NeverWritesPastN) {
  const CopyCase& c = GetParam();
  char buf[16];
  // The filler makes every byte written visible, in particular one past the limit.
  std::memset(buf, '#', sizeof(buf));
  EXPECT_EQ(vyn::vynstrcpy_s(buf, c.N, c.src), c.result);
  EXPECT_STREQ(buf, c.expected);
  // The rest of the N bytes must be zero, not just the terminator: for "ab" with N = 4, buf[2] and
  // buf[3] are 0 and buf[4] is still '#'.
  for (int k = std::strlen(c.expected); k < c.N; ++k) EXPECT_EQ(buf[k], 0) << k;
  EXPECT_EQ(buf[c.N], '#');
}
INSTANTIATE_TEST_SUITE_P(Cases, StrcpyS,
                         ::testing::Values(CopyCase{"ab", 4, "ab", 2}, CopyCase{"abc", 4, "abc", 2},
                                           CopyCase{"abcdef", 4, "abc", 2}, CopyCase{"abcdef", 1, "", 0},
                                           CopyCase{"", 4, "", 0}, CopyCase{"a", 2, "a", 0}));

TEST(StrcpyS, NullsAndNonPositiveSize) {
  char buf[4] = {'#', '#', '#', '#'};
  // Here -2 stands for a null destination and -1 for a null source. vynsprintf_s below numbers
  // them the other way round: -1 for the buffer, -2 for the format.
  EXPECT_EQ(vyn::vynstrcpy_s(nullptr, 4, "a"), -2);
  EXPECT_EQ(vyn::vynstrcpy_s(buf, 4, nullptr), -1);
  EXPECT_EQ(vyn::vynstrcpy_s(buf, 0, "a"), 0);
  // With size 0 there is no room even for a terminator, so the buffer must stay untouched.
  EXPECT_EQ(buf[0], '#');
}

TEST(SprintfS, TruncatesAndReportsFullLength) {
  char buf[8];
  std::memset(buf, '#', sizeof(buf));
  // The result is the length of the whole text, as with snprintf: "123456" has 6 characters, but
  // only "123" and the terminator fit into 4 bytes. A result of N or more therefore means that the
  // text was cut.
  EXPECT_EQ(vyn::vynsprintf_s(buf, 4, "%d", 123456), 6);
  EXPECT_STREQ(buf, "123");
  EXPECT_EQ(buf[4], '#');
  EXPECT_EQ(vyn::vynsprintf_s(nullptr, 4, "x"), -1);
  EXPECT_EQ(vyn::vynsprintf_s(buf, 4, nullptr), -2);
  // The buffer held "123" before, so the empty string shows that a null format still clears it.
  EXPECT_STREQ(buf, "");
}

TEST(StrToNum, Table) {
  EXPECT_DOUBLE_EQ(vyn::vynstrtonum("2.5e3"), 2500.0);
  // Leading blanks are skipped, and text after the number is ignored rather than reported.
  EXPECT_DOUBLE_EQ(vyn::vynstrtonum("  -7xyz"), -7.0);
  // A hexadecimal float: 1 times 2 to the power 4.
  EXPECT_DOUBLE_EQ(vyn::vynstrtonum("0x1p4"), 16.0);
  EXPECT_TRUE(std::isinf(vyn::vynstrtonum("inf")));
  // Text without a number gives NaN, not 0, so a failure cannot be mistaken for a real zero. The
  // word "nan" gives the same result as a failure. isnan is needed because NaN does not compare
  // equal even to itself.
  for (const char* s : {"abc", "", "  ", "nan"}) EXPECT_TRUE(std::isnan(vyn::vynstrtonum(s))) << s;
  EXPECT_TRUE(std::isnan(vyn::vynstrtonum(nullptr)));
}
