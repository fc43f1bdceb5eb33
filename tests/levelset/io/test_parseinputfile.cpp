// The parameter-file reader: one table of file contents against the record
// they produce and the lines they print, the pair list itself, and bad input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vyncufracls_parseinputfile.hpp"

using vyncuda::cuvec3f;
using vyncuda::fractallevelset::inputpairs;
using vyncuda::fractallevelset::inputpars;
using vyncuda::fractallevelset::load_inputfile;
using vyncuda::fractallevelset::parse_as_cuvec3f;
using vyncuda::fractallevelset::parse_input;

namespace {

// A parameter file that exists as long as the object does. Copying one would be wrong: both copies
// hold the same path, and the first to go removes the file under the other.
class InputFile {
 public:
  explicit InputFile(const std::string& bytes, const std::string& tag = "in") {
    // Tells apart the files made within one process, where the pid is the same.
    static int counter = 0;
    // Tests run as parallel processes: the pid keeps their files apart.
    path_ = ::testing::TempDir() + "vyn_parse_" + std::to_string(::getpid()) + "_" + tag + "_" +
            std::to_string(counter++) + ".inp";
    // Binary mode keeps CR, NUL and other bytes just as the tests give them.
    FILE* f = std::fopen(path_.c_str(), "wb");
    // gtest's ASSERT macros return from the function and cannot be used in a constructor, hence an
    // EXPECT and the separate null check.
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
  ~InputFile() { std::remove(path_.c_str()); }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// NaN counts as equal to NaN, since several cases expect it; otherwise ==, for which 0 and -0 are
// the same.
bool same_float(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

bool same_vec(const cuvec3f& a, const cuvec3f& b) {
  return same_float(a.x, b.x) && same_float(a.y, b.y) && same_float(a.z, b.z);
}

std::string show(const cuvec3f& v) {
  // std::to_string gives six decimals, so two vectors that differ by less can look alike in a
  // failure message.
  return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}

// Compares field by field with EXPECT, so one run reports each field that differs. A field added
// to inputpars goes unchecked until it gets a line here.
void expect_same(const inputpars& got, const inputpars& want) {
  EXPECT_TRUE(same_vec(got.xyz_min, want.xyz_min)) << show(got.xyz_min);
  EXPECT_TRUE(same_vec(got.xyz_max, want.xyz_max)) << show(got.xyz_max);
  EXPECT_EQ(got.Nx, want.Nx);
  EXPECT_EQ(got.Ny, want.Ny);
  EXPECT_EQ(got.Nz, want.Nz);
  EXPECT_EQ(got.nblockdiv, want.nblockdiv);
  EXPECT_EQ(got.nthreads, want.nthreads);
  EXPECT_EQ(got.isjulia, want.isjulia);
  EXPECT_TRUE(same_vec(got.juliac, want.juliac)) << show(got.juliac);
  EXPECT_TRUE(same_float(got.exponent, want.exponent)) << got.exponent;
  EXPECT_EQ(got.fractaliter, want.fractaliter);
  EXPECT_TRUE(same_float(got.threshold, want.threshold)) << got.threshold;
  EXPECT_TRUE(same_float(got.freezethresh, want.freezethresh)) << got.freezethresh;
  EXPECT_TRUE(same_float(got.scale, want.scale)) << got.scale;
  EXPECT_EQ(got.operatingmode, want.operatingmode);
  EXPECT_EQ(got.verbosity, want.verbosity);
}

struct ParseCase {
  const char* name;
  std::string file;
  std::function<void(inputpars&)> expect;  // applied to a default record
  std::string printed;                     // on standard error
  int result = 1;
};
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// The result when an int value could not be used. It does not stop the reading: in
// OutOfIntRangeIsAnIntError the valid Nx between the bad lines is still stored.
const int kBad = vyncuda::fractallevelset::parse_input_badvalue;

// For rows where the record must keep its defaults.
void nothing(inputpars&) {}

const std::vector<ParseCase>& parse_cases() {
  static const std::vector<ParseCase> cases = {
      {"HashComment", "Nx = 64 # finer grid\n", [](inputpars& p) { p.Nx = 64; }, ""},
      {"SlashComment", "Nx=64 // finer grid\n", [](inputpars& p) { p.Nx = 64; }, ""},
      {"CommentedOut", "# Nx = 64\n// Ny = 5\n", nothing, ""},
      {"KeysAreCaseSensitive", "nx = 64\nNX = 3\n", nothing,
       "parse_input warning: line 1: unknown key 'nx' is ignored (the closest known key is 'Nx')\n"
       "parse_input warning: line 2: unknown key 'NX' is ignored (the closest known key is 'Nx')\n"},
      {"LastOccurrenceWins", "Nx = 16\nNy = 4\nNx = 48\n",
       [](inputpars& p) {
         p.Nx = 48;
         p.Ny = 4;
       },
       ""},
      {"IntTruncatesTowardZero", "Nx = 6.9\nNy = -6.9\nNz = 1e2\n",
       [](inputpars& p) {
         p.Nx = 6;
         p.Ny = -6;
         p.Nz = 100;
       },
       // The value stays the truncation; that the fraction is dropped is said.
       "parse_input warning: line 1: Nx = '6.9' is not a whole number; Nx is 6\n"
       "parse_input warning: line 2: Ny = '-6.9' is not a whole number; Ny is -6\n"},
      {"MissingVectorComponentIsZero", "xyz_min = -2 -2\n", [](inputpars& p) { p.xyz_min = cuvec3f(-2, -2, 0); },
       ""},
      {"VectorInBracketsAndExtraTokens", "xyz_max = (1.5, 1.5, 1.5)\njuliac = 1e-3 2 3 4\n",
       [](inputpars& p) {
         p.xyz_max = cuvec3f(1.5f, 1.5f, 1.5f);
         p.juliac = cuvec3f(1e-3f, 2, 3);
       },
       ""},
      {"BoolZeroIsFalse", "isjulia = 1\nisjulia = 0\n", nothing, ""},
      {"BoolAnythingElseIsTrue", "isjulia = false\n", [](inputpars& p) { p.isjulia = true; },
       "parse_input warning: line 1: isjulia = 'false' is not a number (only a number equal to 0 is false); isjulia "
       "is true\n"},
      {"BoolNoIsTrue", "isjulia = no\n", [](inputpars& p) { p.isjulia = true; },
       "parse_input warning: line 1: isjulia = 'no' is not a number (only a number equal to 0 is false); isjulia is "
       "true\n"},
      {"BoolOneIsTrue", "isjulia = 1\n", [](inputpars& p) { p.isjulia = true; }, ""},
      {"EmptyValueSkipped", "Nx =\n", nothing, ""},
      {"BlankValueIsAnIntError", "Nx =  \n", nothing,
       "parse_input error: line 1: Nx = '' is not a number; Nx needs a whole number from -2147483648 to 2147483647\n",
       kBad},
      {"EmptyKeySkipped", "= 5\n  = 6\n", nothing, "parse_input warning: line 2: a value without a key is ignored\n"},
      {"FurtherEqualsStayInValue", "threshold = 2.5 = 7\n", [](inputpars& p) { p.threshold = 2.5f; },
       "parse_input warning: line 1: threshold = '2.5 = 7' holds a second '=' ('= 7'): one key a line, the rest is "
       "ignored; threshold is 2.5\n"},
      {"NoFinalLineEnd", "Ny = 7", [](inputpars& p) { p.Ny = 7; }, ""},
      {"CrLfLineEnds", "Nx = 5\r\nNy = 6\r\n\tNz\t=\t7\t\r\n",
       [](inputpars& p) {
         p.Nx = 5;
         p.Ny = 6;
         p.Nz = 7;
       },
       ""},
      {"EmptyFile", "", nothing, ""},
      {"CommentsOnly", "# a comment\n// another\n\n   \n# Nx = 3\n", nothing, ""},
      {"UnknownKeysIgnoredWithTheClosestKnownOne", "resolution = 5\n\nNxx = 9\nfreezthresh = 3\nNY=1\n", nothing,
       "parse_input warning: line 1: unknown key 'resolution' is ignored (the closest known key is 'isjulia')\n"
       "parse_input warning: line 3: unknown key 'Nxx' is ignored (the closest known key is 'Nx')\n"
       "parse_input warning: line 4: unknown key 'freezthresh' is ignored (the closest known key is 'freezethresh')\n"
       "parse_input warning: line 5: unknown key 'NY' is ignored (the closest known key is 'Ny')\n"},
      {"NoNumberIsAnIntError", "Nx = abc\nfractaliter = ten\n", nothing,
       "parse_input error: line 1: Nx = 'abc' is not a number; Nx needs a whole number from -2147483648 to "
       "2147483647\n"
       "parse_input error: line 2: fractaliter = 'ten' is not a number; fractaliter needs a whole number from "
       "-2147483648 to 2147483647\n",
       kBad},
      {"OutOfIntRangeIsAnIntError", "Ny = 3000000000\nNz = -1e300\nNx = 2147483647.5\nNy = 1e40\n",
       [](inputpars& p) { p.Nx = INT_MAX; },
       "parse_input error: line 1: Ny = '3000000000' is outside the int range; Ny needs a whole number from "
       "-2147483648 to 2147483647\n"
       "parse_input error: line 2: Nz = '-1e300' is outside the int range; Nz needs a whole number from "
       "-2147483648 to 2147483647\n"
       "parse_input warning: line 3: Nx = '2147483647.5' is not a whole number; Nx is 2147483647\n"
       "parse_input error: line 4: Ny = '1e40' is outside the int range; Ny needs a whole number from "
       "-2147483648 to 2147483647\n",
       kBad},
      {"BadIntIsAnErrorEvenWhenAGoodOneFollows", "Nx = x\nNx = 12\n", [](inputpars& p) { p.Nx = 12; },
       "parse_input error: line 1: Nx = 'x' is not a number; Nx needs a whole number from -2147483648 to "
       "2147483647\n",
       kBad},
      {"FloatNotANumberIsNanWithWarning", "threshold = abc\n", [](inputpars& p) { p.threshold = NAN; },
       "parse_input warning: line 1: threshold = 'abc' is not a number; threshold is NaN\n"
       "parse_input warning: threshold is nan: the field is then nowhere zero, and the run meshes nothing\n"},
      {"StoredOnlyFloatNotANumberWarnsOnce", "scale = x\n", [](inputpars& p) { p.scale = NAN; },
       "parse_input warning: line 1: scale = 'x' is not a number; scale is NaN\n"},
      // A box corner that is not a finite number is an error of its line: no
      // grid point of the box would be a number. The value is stored all the same.
      {"BoxCornerNotANumberIsAnError", "xyz_min = -1, -, 1\n", [](inputpars& p) { p.xyz_min = cuvec3f(-1, NAN, 1); },
       "parse_input error: line 1: xyz_min = '-1, -, 1' has a component that is not a finite number; xyz_min is (-1, "
       "nan, 1), and a box needs finite corners\n",
       kBad},
      {"InfiniteBoxCornerIsAnError", "xyz_max = 1 1e39 1\n", [](inputpars& p) { p.xyz_max = cuvec3f(1, INFINITY, 1); },
       "parse_input error: line 1: xyz_max = '1 1e39 1' has a component that is not a finite number; xyz_max is (1, "
       "inf, 1), and a box needs finite corners\n",
       kBad},
      {"OverflowingBoxCornerIsAnError", "xyz_max = 1e400 1.2 1.2\nxyz_min = -inf 0 0\n",
       [](inputpars& p) {
         p.xyz_max = cuvec3f(INFINITY, 1.2f, 1.2f);
         p.xyz_min = cuvec3f(NAN, 0, 0);  // "-" is a token of its own, "inf" no number
       },
       "parse_input error: line 1: xyz_max = '1e400 1.2 1.2' has a component that is not a finite number; xyz_max is "
       "(inf, 1.2, 1.2), and a box needs finite corners\n"
       "parse_input error: line 2: xyz_min = '-inf 0 0' has a component that is not a finite number; xyz_min is (nan, "
       "0, 0), and a box needs finite corners\n",
       kBad},
      {"JuliaConstantNotANumberStaysAWarning", "juliac = 1 - 1\n", [](inputpars& p) { p.juliac = cuvec3f(1, NAN, 1); },
       "parse_input warning: line 1: juliac = '1 - 1' has a component that is not a number; juliac is (1, nan, 1)\n"},
      // What the value's number leaves unsaid, each with the line and the value kept.
      {"FractionOfAnIntIsSaid", "Nx = 3.7\n", [](inputpars& p) { p.Nx = 3; },
       "parse_input warning: line 1: Nx = '3.7' is not a whole number; Nx is 3\n"},
      {"TextAfterTheNumberIsSaid", "Ny = 12abc\nNz = 1,2\nthreshold = 2.5x\n",
       [](inputpars& p) {
         p.Ny = 12;
         p.Nz = 1;
         p.threshold = 2.5f;
       },
       "parse_input warning: line 1: Ny = '12abc' has text after its number ('abc'), which is ignored; Ny is 12\n"
       "parse_input warning: line 2: Nz = '1,2' has text after its number (',2'), which is ignored; Nz is 1\n"
       "parse_input warning: line 3: threshold = '2.5x' has text after its number ('x'), which is ignored; threshold "
       "is 2.5\n"},
      {"HexadecimalIsSaid", "Nx = 0x10\n", [](inputpars& p) { p.Nx = 16; },
       "parse_input warning: line 1: Nx = '0x10' is read as a hexadecimal number; Nx is 16\n"},
      {"TwoKeysOnOneLine", "Nx = 8 Ny = 9\n", [](inputpars& p) { p.Nx = 8; },
       "parse_input warning: line 1: Nx = '8 Ny = 9' holds a second '=' ('Ny = 9'): one key a line, the rest is "
       "ignored; Nx is 8\n"},
      {"LineWithoutEqualsIsSaid", "Nx 16\n\n   \nNy = 4\n", [](inputpars& p) { p.Ny = 4; },
       "parse_input warning: line 1: 'Nx 16' has no '=' and is ignored\n"},
      {"NulByteIsSaid", std::string("Nx = 1\0" "6\nNy = 5\n", 16),
       [](inputpars& p) {
         p.Nx = 1;
         p.Ny = 5;
       },
       "parse_input warning: line 1: a NUL byte: the rest of the line after it is dropped\n"},
      {"CrOnlyLineEndsAreSaid", "Nx = 8\rNy = 8\rNz = 8\r", [](inputpars& p) { p.Nx = 8; },
       "parse_input warning: line 1: a carriage return that ends no line (lines end at LF or CR LF): the text after "
       "it is read as part of this line\n"
       "parse_input warning: line 1: Nx = '8?Ny = 8?Nz = 8' holds a second '=' ('Ny = 8?Nz = 8'): one key a line, "
       "the rest is ignored; Nx is 8\n"},
      {"Utf16IsSaidOnce", std::string("\xff\xfeN\0x\0 \0=\0 \0" "8\0\n\0N\0y\0=\0" "4\0\n\0", 26), nothing,
       "parse_input warning: the file looks like UTF-16 text, which the reader does not read (it takes ASCII or "
       "UTF-8): none of its keys is recognised\n"},
      {"VectorWithAWordIsSaid", "xyz_max = 1 nan 1\n", [](inputpars& p) { p.xyz_max = cuvec3f(1, 1, 0); },
       "parse_input warning: line 1: xyz_max = '1 nan 1' holds text that is not a number ('nan'), which is skipped; "
       "xyz_max is (1, 1, 0)\n"},
      {"LargeFiniteBoxIsNoWarning", "xyz_min = -3e38 -3e38 -3e38\nxyz_max = 3e38 3e38 3e38\n",
       [](inputpars& p) {
         p.xyz_min = cuvec3f(-3e38f, -3e38f, -3e38f);
         p.xyz_max = cuvec3f(3e38f, 3e38f, 3e38f);
       },
       ""},
      {"InfiniteThresholdWarns", "threshold = -inf\n", [](inputpars& p) { p.threshold = -INFINITY; },
       "parse_input warning: threshold is -inf: the field is then nowhere zero, and the run meshes nothing\n"},
      {"InfiniteEscapeRadiusSaysWhatIsLost", "freezethresh = inf\n", [](inputpars& p) { p.freezethresh = INFINITY; },
       "parse_input warning: freezethresh is inf: no orbit stops early, escaped orbits overflow to inf or NaN, and "
       "the cubes they reach give no triangles: the surface comes out with parts missing\n"},
      {"NegativeInfiniteEscapeRadiusMeshesASphere", "freezethresh = -1e50\n",
       [](inputpars& p) { p.freezethresh = -INFINITY; },
       "parse_input warning: freezethresh is -inf: every orbit stops at once, so the run meshes the sphere of radius "
       "threshold, not the fractal\n"},
      {"NegativeAndZeroCountsAreStored", "Nx = -4\nNy = 0\n",
       [](inputpars& p) {
         p.Nx = -4;
         p.Ny = 0;
       },
       ""},
      {"EveryKey",
       "xyz_min = -1 -2 -3\nxyz_max = 1 2 3\nNx = 10\nNy = 11\nNz = 12\nnblockdiv = 4\nnthreads = 128\n"
       "operatingmode = 2\nverbosity = 3\nisjulia = 1\njuliac = 0.1 0.2 0.3\nexponent = 4\nfractaliter = 20\n"
       "threshold = 1.5\nfreezethresh = 8\nscale = 0.5\n",
       [](inputpars& p) {
         p.xyz_min = cuvec3f(-1, -2, -3);
         p.xyz_max = cuvec3f(1, 2, 3);
         p.Nx = 10;
         p.Ny = 11;
         p.Nz = 12;
         p.nblockdiv = 4;
         p.nthreads = 128;
         p.operatingmode = 2;
         p.verbosity = 3;
         p.isjulia = true;
         p.juliac = cuvec3f(0.1f, 0.2f, 0.3f);
         p.exponent = 4;
         p.fractaliter = 20;
         p.threshold = 1.5f;
         p.freezethresh = 8;
         p.scale = 0.5f;
       },
       ""},
  };
  return cases;
}

}  // namespace

// Has no state of its own; the row comes from GetParam().
class ParseInputTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseInputTable, RecordAndPrintedLines) {
  const ParseCase& c = GetParam();
  // Made before the capture starts, so a failure to create the file is still shown.
  InputFile file(c.file, c.name);
  inputpars got;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int r = parse_input(file.path(), &got);
  const std::string printed = testing::internal::GetCapturedStderr();
  // Messages about the contents go to standard error, so standard output must stay empty here; the
  // unreadable-file tests below find theirs on standard output.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(r, c.result);
  // Starts from the same defaults as got, so a row only states what its file changes.
  inputpars want;
  c.expect(want);
  expect_same(got, want);
  EXPECT_EQ(printed, c.printed);
}

// The row names become test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(EdgeCases, ParseInputTable, ::testing::ValuesIn(parse_cases()),
                         [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

namespace {

// Copies the list into standard types, which gtest can compare and print. An entry must hold
// exactly two strings, key then value.
std::vector<std::pair<std::string, std::string>> as_pairs(const inputpairs& list) {
  std::vector<std::pair<std::string, std::string>> r;
  for (long i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].size(), 2);
    r.emplace_back(list[i][0].cstring, list[i][1].cstring);
  }
  return r;
}

// A list that already holds a pair, to show that load_inputfile empties what it is given rather
// than appending to it.
inputpairs stale_list() {
  vyn::vynarray<vyn::vynstring> pair;
  pair.append(vyn::vynstring("stale"));
  pair.append(vyn::vynstring("pair"));
  inputpairs list;
  list.append(pair);
  return list;
}

}  // namespace

TEST(LoadInputFile, PairsAreStrippedAndInFileOrder) {
  // The first "=" splits a line, so "a = b = c" gives the value "b = c". "Nx =" followed by blanks
  // stays as a pair with an empty value, while "Nx =" alone, "= 5", "=" and a line without "="
  // give none. "//" starts a comment even without a space before it, and the last line counts
  // without a line end.
  InputFile file("  a = b = c  \nNx =  \nNx =\n= 5\nno equals sign\nkey\t=\tvalue # note\nx=1//y=2\n\n=\n#=\nk = v");
  inputpairs pairs = stale_list();
  ASSERT_EQ(load_inputfile(file.path(), &pairs), 1);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"a", "b = c"}, {"Nx", ""}, {"key", "value"}, {"x", "1"}, {"k", "v"}};
  EXPECT_EQ(as_pairs(pairs), want);
}

TEST(LoadInputFile, NullListIsReported) {
  InputFile file("Nx = 1\n");
  testing::internal::CaptureStdout();
  // A null list is refused with -1 although the file itself is readable.
  EXPECT_EQ(load_inputfile(file.path(), nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "parse_input error: stringpars is NULL\n");
}

TEST(LoadInputFile, UnreadableFileEmptiesListAndReportsTwice) {
  inputpairs pairs = stale_list();
  const std::string missing = ::testing::TempDir() + "vyn_no_such_file.inp";
  testing::internal::CaptureStdout();
  // The old pair must be gone after a failure as well, so that a caller cannot mistake it for the
  // file's contents. Both the text reader and the parameter reader print a line, in that order.
  EXPECT_EQ(load_inputfile(missing.c_str(), &pairs), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "readtextfile: could not open " + missing +
                                                        " for reading.\nparse_input error: could not open " + missing +
                                                        " for reading.\n");
  EXPECT_EQ(pairs.size(), 0);
}

TEST(ParseInput, UnreadableFileOrDirectoryLeavesRecordUnchanged) {
  const std::string dir = ::testing::TempDir();
  // On Linux fopen can open a directory for reading and only the read fails, so the directory
  // needs handling of its own to give the same message as a missing file.
  for (const std::string& path : {::testing::TempDir() + "vyn_no_such_file.inp", dir}) {
    inputpars got;
    got.Nx = 7;  // not a default, to see that nothing resets it
    testing::internal::CaptureStdout();
    EXPECT_EQ(parse_input(path.c_str(), &got), -1);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "readtextfile: could not open " + path + " for reading.\nparse_input error: could not open " +
                           path + " for reading.\n");
    inputpars want;
    want.Nx = 7;
    expect_same(got, want);
  }
}

TEST(ParseInput, OverlaysOntoTheCurrentValues) {
  InputFile file("Ny = 9\n");
  inputpars got;
  // Nx is not in the file and must keep this value: parse_input does not reset the record to
  // defaults first, so files can be applied one after another.
  got.Nx = 5;
  ASSERT_EQ(parse_input(file.path(), &got), 1);
  EXPECT_EQ(got.Nx, 5);
  EXPECT_EQ(got.Ny, 9);
}

TEST(ParseAsCuvec3f, Tokens) {
  // Missing components are 0, and numbers beyond the third are dropped. A plus sign separates like
  // a comma: "1e+5 2" falls into 1e, 5 and 2 and gives (1, 5, 2), while "3e1" is read whole as 30.
  // "x = y" gives zeros, like the empty text, and not NaN.
  struct Case {
    const char* text;
    cuvec3f want;
  } cases[] = {{"1 2 3", cuvec3f(1, 2, 3)},         {"(1.5,-2.5,3e1)", cuvec3f(1.5f, -2.5f, 30)},
               {"7", cuvec3f(7, 0, 0)},             {"", cuvec3f(0, 0, 0)},
               {"x = y", cuvec3f(0, 0, 0)},         {"1 2 3 4 5", cuvec3f(1, 2, 3)},
               {"1e+5 2", cuvec3f(1, 5, 2)}};
  for (const Case& c : cases) EXPECT_TRUE(same_vec(parse_as_cuvec3f(c.text), c.want)) << c.text;
}

// ---------------------------------------------------------------- bad input

TEST(ParseInputBadInput, BinaryFileOfEveryByteKeepsDefaults) {
  std::string bytes;
  // The 256 values in order, eight times. Between two line feeds "#" (35) comes before "=" (61),
  // so each "=" lies in a comment and no pair arises.
  for (int rep = 0; rep < 8; ++rep)
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  InputFile file(bytes);
  inputpars got;
  testing::internal::CaptureStdout();
  EXPECT_EQ(parse_input(file.path(), &got), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  expect_same(got, inputpars());
}

TEST(ParseInputBadInput, PseudoRandomBinaryDoesNotCrash) {
  std::string bytes;
  // A fixed seed and wrapping unsigned arithmetic give the same bytes on each run, so a failure
  // can be repeated.
  unsigned x = 12345u;
  for (int i = 0; i < 65536; ++i) {
    x = x * 1664525u + 1013904223u;
    // Takes the top bits, because the low bits of such a generator repeat after short periods.
    bytes.push_back(static_cast<char>(x >> 24));
  }
  // A few lines a reader could mistake for keys, between the noise.
  bytes.insert(1000, "\nNx = \x01\xff\n");
  // Unlike the Nx line, a float without a number gives a warning and not an error.
  bytes.insert(30000, "\nthreshold = \x80\x81\n");
  InputFile file(bytes);
  inputpars got;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(parse_input(file.path(), &got), kBad);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // 32 is the default: the bad Nx line is reported but must not change the field.
  EXPECT_EQ(got.Nx, 32);
  // Every line printed is a message that shows the text without raw bytes.
  std::size_t start = 0;
  while (start < printed.size()) {
    const std::size_t end = printed.find('\n', start);
    // Also ends the test when the last message lacks its line end, where the loop would otherwise
    // go on from a meaningless position.
    ASSERT_NE(end, std::string::npos);
    const std::string line = printed.substr(start, end - start);
    EXPECT_EQ(line.rfind("parse_input ", 0), 0u) << line;
    // Where char is signed, bytes from 128 up are negative and fail the first comparison; where it
    // is unsigned, they fail the second.
    for (char c : line) EXPECT_TRUE(c >= 32 && c < 127) << line;
    start = end + 1;
  }
  // The two bytes of the value are shown as one question mark each. The literal is split because
  // two question marks followed by an apostrophe form a trigraph, which older C++ standards
  // replace with a caret.
  EXPECT_NE(printed.find("Nx = '?" "?' is not a number; Nx needs a whole number"),
            std::string::npos);
}

TEST(ParseInputBadInput, NulBytesCutTheirLine) {
  // The length is passed because the text contains NUL bytes, at which a plain C string would end.
  // "Ny = 9" follows a NUL on the first line and is lost, but reading resumes at the next line
  // with Nz.
  InputFile file(std::string("Nx = 5\0Ny = 9\nNz = 7\n\0\0\0\nfractaliter = 3\0junk", 44));
  inputpars got;
  ASSERT_EQ(parse_input(file.path(), &got), 1);
  inputpars want;
  want.Nx = 5;
  want.Nz = 7;
  want.fractaliter = 3;
  expect_same(got, want);
}

TEST(ParseInputBadInput, LinesLongerThanTheReadBuffer) {
  // The pads are long so that a line cannot be taken in one buffer. If its pieces were treated as
  // lines, the "Ny = 3" at the end of the comment would set Ny.
  const std::string pad(9000, ' ');
  const std::string filler(12000, 'x');
  // A long comment whose tail looks like a key, a value padded past the
  // buffer, and a long line without "=".
  InputFile file("# " + filler + " Ny = 3\nNx = 12" + pad + "# note\n" + filler + "\nNz = 5\nscale = 2" + pad);
  inputpars got;
  testing::internal::CaptureStdout();
  ASSERT_EQ(parse_input(file.path(), &got), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Ny is left out on purpose: it must keep its default.
  inputpars want;
  want.Nx = 12;
  want.Nz = 5;
  want.scale = 2.0f;
  expect_same(got, want);
}

TEST(ParseInputBadInput, LongValueIsShortenedInTheMessage) {
  InputFile file("Nx = " + std::string(9000, 'q') + "\n");
  inputpars got;
  testing::internal::CaptureStderr();
  ASSERT_EQ(parse_input(file.path(), &got), kBad);
  // The message quotes the first 60 characters and then dots, so a value of 9000 characters cannot
  // flood the output.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "parse_input error: line 1: Nx = '" + std::string(60, 'q') +
                "...' is not a number; Nx needs a whole number from -2147483648 to 2147483647\n");
  EXPECT_EQ(got.Nx, 32);
}

TEST(ParseInputBadInput, ManyBadLinesGiveAFewMessagesAndACount) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "nx = 1\n";
  InputFile file(text);
  inputpars got;
  testing::internal::CaptureStderr();
  // Unknown keys are only warnings, so the result stays 1 however many there are.
  ASSERT_EQ(parse_input(file.path(), &got), 1);
  const std::string printed = testing::internal::GetCapturedStderr();
  // 20 messages and one line with the count, 500 - 20 = 480.
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 21);
  EXPECT_NE(printed.find("line 20: unknown key 'nx'"), std::string::npos);
  EXPECT_EQ(printed.find("line 21: unknown key 'nx'"), std::string::npos);
  EXPECT_NE(printed.find("parse_input warning: 480 more like this not shown\n"), std::string::npos);
}

// The largest file read and the first byte too many, as a regular file and
// through a pipe (which has no size to look at beforehand).
TEST(ParseInputBadInput, FilesBeyondOneMebibyteAreRefusedUnchanged) {
  const std::string last = "Nx = 7\n";
  // Exactly the limit: newlines fill all but the last 7 bytes. With the key at the very end, Nx is
  // 7 only if the file was read to its last byte.
  const std::string fits = std::string(vyncuda::fractallevelset::parse_input_maxbytes - last.size(), '\n') + last;
  {
    InputFile file(fits);
    inputpars got;
    EXPECT_EQ(parse_input(file.path(), &got), 1);
    EXPECT_EQ(got.Nx, 7);
  }
  // One byte over the limit. The Nx line still lies within it, yet the record must stay at its
  // defaults, so the size is settled before any value is stored.
  InputFile file(fits + "\n");
  inputpars got;
  testing::internal::CaptureStderr();
  EXPECT_EQ(parse_input(file.path(), &got), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("parse_input error: ") + file.path() +
                " holds more than 1048576 bytes (1 MiB), more than a parameter file may\n");
  expect_same(got, inputpars());
}

TEST(ParseInputBadInput, EndlessDevicesEndAtTheLimit) {
  // Neither device ever ends, and stat gives no useful size for them, so the reader has to count
  // the bytes as they arrive. Without the limit this test would not finish.
  for (const char* dev : {"/dev/zero", "/dev/urandom"}) {
    inputpars got;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_input(dev, &got), -1) << dev;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("parse_input error: ") + dev +
                                                          " holds more than 1048576 bytes (1 MiB), more than a "
                                                          "parameter file may\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    expect_same(got, inputpars());
  }
}

// Blank lines, CR LF pairs and lone CRs up to the size limit: the pairs and
// their line numbers as a line-by-line reading gives them.
TEST(LoadInputFile, LongRunsOfBlankLinesKeepLineNumbers) {
  std::string text = "Nx = 3\r\n";
  text += std::string(400000, '\n');
  text += "Ny = 4\r\r\n";
  for (int i = 0; i < 200000; ++i) text += "\r\n";
  text += "Nz\r= 5";
  InputFile file(text);
  inputpairs pairs;
  // Filled in step with pairs: lines[i] is the line, counted from 1, on which pairs[i] stood. The
  // earlier tests leave this argument out.
  vyn::vynarray<long> lines;
  ASSERT_EQ(load_inputfile(file.path(), &pairs, &lines), 1);
  const std::vector<std::pair<std::string, std::string>> want = {{"Nx", "3"}, {"Ny", "4"}, {"Nz", "5"}};
  EXPECT_EQ(as_pairs(pairs), want);
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], 1);
  EXPECT_EQ(lines[1], 400002);
  EXPECT_EQ(lines[2], 600003);
}

