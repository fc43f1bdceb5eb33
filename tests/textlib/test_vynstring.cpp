// vynstring: lengths with NUL bytes inside, bounds-tolerant access, editing
// that cuts at the first NUL, the search quirks, ordering, numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "vynstring4_class.hpp"

using vyn::vynstring;

namespace {

// Uses length instead of stopping at a NUL, so counted NUL bytes take part in comparisons;
// EXPECT_STREQ would not see them.
std::string bytes(const vynstring& s) { return std::string(s.cstring, static_cast<std::size_t>(s.length)); }

// "ab" grown to length 5: 'a', 'b' and three NUL bytes that length counts.
vynstring grown_ab() {
  vynstring s("ab");
  EXPECT_EQ(s.resize(5), vyn::vynstring_success);
  return s;
}

}  // namespace

TEST(VynString, DefaultIsEmptyWithTerminator) {
  vynstring s;
  EXPECT_EQ(s.size(), 0);
  ASSERT_NE(s.cstring, nullptr);
  EXPECT_STREQ(s.cstring, "");
  // A null character pointer is accepted as empty text and still yields a terminated buffer. The
  // cast selects the character pointer constructor.
  vynstring n(static_cast<const char*>(nullptr));
  EXPECT_EQ(n.size(), 0);
  EXPECT_STREQ(n.cstring, "");
}

TEST(VynString, ElementAccessOutOfRangeReadsZeroAndAbsorbsWrites) {
  vynstring s("abc");
  EXPECT_EQ(s[3], 0);  // the terminator
  EXPECT_EQ(s[-1], 0);
  EXPECT_EQ(s.at(4), 0);
  // An out-of-range write lands in a spare cell outside the text, so neither character reaches the
  // buffer. Callers get no error, only a lost write.
  s[-1] = 'x';
  s[4] = 'y';
  EXPECT_EQ(bytes(s), "abc");
  EXPECT_EQ(s[-1], 0);  // the non-const form resets the cell
  const vynstring& c = s;
  EXPECT_EQ(c[1], 'b');
  EXPECT_EQ(c[100], 0);
}

TEST(VynString, GrowingKeepsNulBytesThatLengthCounts) {
  vynstring s = grown_ab();
  EXPECT_EQ(s.size(), 5);
  // The explicit count 5 is needed: built from the literal alone, the expected string would end at
  // the first NUL.
  EXPECT_EQ(bytes(s), std::string("ab\0\0\0", 5));
  EXPECT_TRUE(s == "ab");  // equality stops at the first NUL
  EXPECT_TRUE(s == vynstring("ab"));
  // Ordering compares all counted bytes, and "ab" is a proper prefix of the 5-byte text, hence
  // smaller. Equality and greater-than can therefore both hold for the same pair; code must not
  // treat them as exclusive.
  EXPECT_TRUE(s > vynstring("ab"));  // ordering does not
  EXPECT_FALSE(s < vynstring("ab"));
  // Recounts the length up to the first NUL, which drops the three trailing bytes: 5 becomes 2.
  s.shrinktofit();
  EXPECT_EQ(s.size(), 2);
  EXPECT_EQ(bytes(s), "ab");

  vynstring shrunk("abcdef");
  shrunk.resize(3);
  EXPECT_EQ(bytes(shrunk), "abc");
  EXPECT_EQ(shrunk[3], 0);
  // A negative size acts as 0 and leaves a terminated empty string.
  shrunk.resize(-3);
  EXPECT_EQ(shrunk.size(), 0);
  EXPECT_STREQ(shrunk.cstring, "");
}

TEST(VynString, CopyKeepsNulBytesAssignmentFromCharsDoesNot) {
  vynstring g = grown_ab();
  vynstring copy(g);
  EXPECT_EQ(copy.size(), 5);
  EXPECT_EQ(bytes(copy), bytes(g));
  EXPECT_NE(copy.cstring, g.cstring);
  vynstring assigned;
  assigned = g;
  EXPECT_EQ(assigned.size(), 5);
  // A bare pointer carries no length, so the text ends at the first NUL and 2 characters arrive.
  // Copying from the vynstring itself goes by length and keeps all 5.
  assigned = g.cstring;  // as a NUL-terminated array
  EXPECT_EQ(assigned.size(), 2);
}

TEST(VynString, MoveLeavesSourceWithoutBufferButUsable) {
  vynstring a("hello");
  char* buf = a.cstring;
  vynstring b(std::move(a));
  EXPECT_EQ(b.cstring, buf);
  // A moved-from string holds a null buffer, unlike a default-constructed one, which has a
  // terminator. Comparison, search, append and assignment must each cope with that null, and the
  // checks below exercise them.
  EXPECT_EQ(a.cstring, nullptr);
  EXPECT_EQ(a.length, 0);
  EXPECT_TRUE(a == "");
  EXPECT_TRUE(a == vynstring());
  EXPECT_EQ(a.find("x"), -1);
  a.append("again");
  EXPECT_STREQ(a.cstring, "again");

  vynstring c("x");
  c = std::move(b);
  EXPECT_EQ(c.cstring, buf);
  EXPECT_EQ(b.cstring, nullptr);
  b = "reused";
  EXPECT_STREQ(b.cstring, "reused");
}

TEST(VynString, SelfAssignmentAndAssignmentFromOwnBuffer) {
  vynstring s("abcdef");
  vynstring& alias = s;
  s = alias;
  EXPECT_STREQ(s.cstring, "abcdef");
  // The source pointer lies inside the buffer being replaced. The characters must be copied out
  // before that buffer is released or overwritten.
  s = s.cstring + 2;  // text inside the string's own buffer
  EXPECT_STREQ(s.cstring, "cdef");
  EXPECT_EQ(s.size(), 4);
}

TEST(VynString, SetAllAndClear) {
  vynstring s("abc");
  s.setall('z', 4);
  EXPECT_EQ(bytes(s), "zzzz");
  s.setall('z', -2);
  EXPECT_EQ(s.size(), 0);
  s = "abc";
  s.clear();
  EXPECT_EQ(s.size(), 0);
}

struct InsertCase {
  const char* base;
  int pos;
  const char* text;
  const char* result;
};
// Test names show the case, escaped, not its bytes.
void PrintTo(const InsertCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(std::string(c.text)) << " at " << c.pos << " of " << ::testing::PrintToString(std::string(c.base));
}

class VynStringInsert : public ::testing::TestWithParam<InsertCase> {};

TEST_P(VynStringInsert, Table) {
  const InsertCase& c = GetParam();
  vynstring s(c.base);
  s.insert(c.pos, c.text);
  EXPECT_EQ(bytes(s), c.result);
}

INSTANTIATE_TEST_SUITE_P(Cases, VynStringInsert,
                         ::testing::Values(InsertCase{"abc", 3, "x", "abcx"}, InsertCase{"abc", 0, "x", "xabc"},
                                           InsertCase{"abc", 1, "xy", "axybc"}, InsertCase{"abc", 4, "x", "abc"},
                                           InsertCase{"abc", -1, "x", "abc"}, InsertCase{"", 0, "x", "x"},
                                           InsertCase{"abc", 1, "", "abc"}));

TEST(VynString, InsertAndAppendCutAtFirstNul) {
  vynstring s("ab");
  // The result is cut at its first NUL, so the appended byte is not counted and the length stays
  // 2.
  s.append('\0');
  EXPECT_EQ(s.size(), 2);

  vynstring q;
  // The bytes x, NUL, y are written through element access, because a literal would stop at the
  // NUL. These writes leave the length at 3.
  q.setall('x', 3);
  q[1] = 0;
  q[2] = 'y';
  ASSERT_EQ(q.size(), 3);
  vynstring t("ab");
  // Joining gives a, x, NUL, y, b, and the cut at the NUL leaves "ax". The target's own tail is
  // lost along with the y.
  t.insert(1, q);
  EXPECT_EQ(bytes(t), "ax");

  vynstring g = grown_ab();
  // The c would land behind the three counted NUL bytes, so the cut removes it and the length
  // falls from 5 to 2.
  g.append("c");
  EXPECT_EQ(bytes(g), "ab");
}

TEST(VynString, AppendFormsAndSelfAppend) {
  vynstring s("ab");
  // Source and target are the same object, so its text must be read before the buffer is replaced.
  s.append(s);
  EXPECT_EQ(bytes(s), "abab");
  s.append("cd");
  s.append('e');
  s.append(vynstring("f"));
  EXPECT_EQ(bytes(s), "ababcdef");
  EXPECT_EQ(bytes(vynstring("x") + vynstring("y") + "z" + '!'), "xyz!");
}

struct RemoveCase {
  int a, b;
  const char* result;
};
void PrintTo(const RemoveCase& c, std::ostream* os) { *os << "remove " << c.a << ".." << c.b; }

class VynStringRemove : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(VynStringRemove, OnAbcde) {
  vynstring s("abcde");
  s.remove(GetParam().a, GetParam().b);
  EXPECT_EQ(bytes(s), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Cases, VynStringRemove,
                         ::testing::Values(RemoveCase{1, 3, "ade"}, RemoveCase{0, 5, "abcde"},
                                           RemoveCase{4, 2, "abcde"}, RemoveCase{-3, 2, "cde"},
                                           RemoveCase{3, 100, "abc"}, RemoveCase{5, 9, "abcde"},
                                           RemoveCase{0, 4, "e"}));

TEST(VynString, RemoveSingleCharacter) {
  vynstring s("abc");
  s.remove(1);
  EXPECT_EQ(bytes(s), "ac");
  s.remove(2);  // out of range
  s.remove(-1);
  EXPECT_EQ(bytes(s), "ac");
  vynstring one("a");
  one.remove(0);  // would remove everything: left as it is
  EXPECT_EQ(bytes(one), "a");
}

TEST(VynString, SubstringClampsAndMayTargetItself) {
  const vynstring s("abcde");
  EXPECT_EQ(bytes(s.substring(-5, 2)), "ab");
  EXPECT_EQ(bytes(s.substring(3, 100)), "de");
  EXPECT_EQ(bytes(s.substring(3, 1)), "");
  EXPECT_EQ(bytes(s.substring(10, 12)), "");
  vynstring t("abcde");
  // The result is written into the string being read, so the piece has to be extracted before the
  // target changes. The end index is exclusive: 1 to 4 gives "bcd".
  t.substring(1, 4, &t);
  EXPECT_EQ(bytes(t), "bcd");
}

struct FindCase {
  const char* text;
  const char* needle;
  int start;
  bool right;
  bool casesensitive;
  int expected;
};
void PrintTo(const FindCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(std::string(c.needle)) << " in " << ::testing::PrintToString(std::string(c.text)) << " from " << c.start << (c.right ? " right" : " left")
      << (c.casesensitive ? "" : " any case");
}

class VynStringFind : public ::testing::TestWithParam<FindCase> {};

TEST_P(VynStringFind, StringNeedle) {
  const FindCase& c = GetParam();
  const vynstring s(c.text);
  const int got = c.right ? s.findright(c.needle, c.start, c.casesensitive) : s.find(c.needle, c.start, c.casesensitive);
  EXPECT_EQ(got, c.expected);
  // The vynstring needle form agrees with the char array form.
  const int viastring = c.right ? s.findright(vynstring(c.needle), c.start, c.casesensitive)
                                : s.find(vynstring(c.needle), c.start, c.casesensitive);
  EXPECT_EQ(viastring, c.expected);
}

// Tracing "aab" in "aaab": two bytes match, index 2 breaks the match and is tried again as a new
// beginning, then index 3 is b where a is needed, giving -1. Backward, "ab" in "abb" matches the
// last b, breaks at index 1 and moves on to index 0, so that is -1 as well. Callers must not
// expect an ordinary substring search.
INSTANTIATE_TEST_SUITE_P(
    Cases, VynStringFind,
    ::testing::Values(FindCase{"a.b.c", ".", 2, false, true, 3}, FindCase{"a.b.c", ".", 0, true, true, 3},
                      FindCase{"a.b.c", ".", 2, true, true, 1}, FindCase{"a.b.c", ".", -4, false, true, 1},
                      FindCase{"a.b.c", ".", -4, true, true, 3},
                      // a failed partial match resumes at the failing byte
                      FindCase{"aaab", "aab", 0, false, true, -1}, FindCase{"xaab", "aab", 0, false, true, 1},
                      // backward, the breaking byte is skipped
                      FindCase{"abb", "ab", 0, true, true, -1}, FindCase{"aab", "ab", 0, true, true, 1},
                      FindCase{"Hello World", "WORLD", 0, false, false, 6},
                      FindCase{"Hello World", "WORLD", 0, false, true, -1},
                      FindCase{"Hello World", "hello", 0, true, false, 0},
                      // occurrences must end before the skipped bytes
                      FindCase{"abcabc", "abc", 1, true, true, 0}, FindCase{"abcabc", "abc", 0, true, true, 3},
                      FindCase{"abc", "abcd", 0, false, true, -1}, FindCase{"abc", "", 0, false, true, -1},
                      FindCase{"", "a", 0, true, true, -1}));

TEST(VynString, FindCharacter) {
  const vynstring s("Hello");
  EXPECT_EQ(s.find('L', 0, false), 2);
  EXPECT_EQ(s.find('L', 0, true), -1);
  EXPECT_EQ(s.find('l', 3), 3);
  EXPECT_EQ(s.find('l', -7), 2);
  EXPECT_EQ(s.findright('l'), 3);
  // Skipping 2 bytes of "Hello" leaves "Hel", whose last l is at 2. Skipping 1 byte hides the o,
  // so the search for it further down gives -1.
  EXPECT_EQ(s.findright('l', 2), 2);
  EXPECT_EQ(s.findright('H', -3), 0);
  EXPECT_EQ(s.findright('o', 1), -1);
  EXPECT_EQ(s.findright('x'), -1);
  EXPECT_EQ(vynstring("a.b.c").findright('.'), 3);
}

TEST(VynString, OrderingIsBytewiseUnsigned) {
  EXPECT_TRUE(vynstring("abc") < vynstring("abd"));
  EXPECT_TRUE(vynstring("ab") < vynstring("abc"));
  EXPECT_TRUE(vynstring("b") > vynstring("abc"));
  EXPECT_FALSE(vynstring("abc") < vynstring("abc"));
  EXPECT_FALSE(vynstring("abc") > vynstring("abc"));
  // Where plain char is signed, 0xE9 is negative and would sort below 'a'. Comparing as unsigned
  // gives the same order on every platform.
  EXPECT_TRUE(vynstring("a") < "\xe9");  // 0xE9 above 'a' as unsigned
  EXPECT_TRUE(vynstring("\xe9") > "z");
}

TEST(VynString, EqualityAgainstCharsAndNull) {
  const vynstring s("abc");
  EXPECT_TRUE(s == "abc");
  EXPECT_TRUE(s != "abd");
  EXPECT_TRUE(s != "ab");
  EXPECT_TRUE(vynstring() == static_cast<const char*>(nullptr));
  EXPECT_TRUE(s == s);
}

TEST(VynString, CaseMapping) {
  EXPECT_EQ(bytes(vynstring("AbC-Z").lower()), "abc-z");
  EXPECT_EQ(bytes(vynstring("AbC-z").upper()), "ABC-Z");
  // Besides two bytes above 127, this holds the direct neighbours of the letter ranges: @ and [
  // around A to Z, the backquote and { around a to z. An off-by-one bound in either mapping would
  // change one of them.
  vynstring high("\xc4\xe4@[`{");
  EXPECT_EQ(bytes(high.lower()), "\xc4\xe4@[`{");
  EXPECT_EQ(bytes(high.upper()), "\xc4\xe4@[`{");
  EXPECT_EQ(vyn::tolower('Q'), 'q');
  EXPECT_EQ(vyn::toupper('q'), 'Q');
}

TEST(VynString, SprintfKeepsAtMostNMinusOneCharacters) {
  vynstring s("old");
  // The size includes the terminator, so 4 leaves room for three digits. The call returns 0 even
  // though the output was cut, so that value does not reveal truncation; a size of 0 gives an
  // empty string.
  EXPECT_EQ(s.sprintf(4, "%d", 123456), 0);
  EXPECT_EQ(bytes(s), "123");
  s.sprintf(64, "%s=%1.3f", "x", 0.5);
  EXPECT_EQ(bytes(s), "x=0.500");
  s.sprintf(0, "%d", 7);
  EXPECT_EQ(bytes(s), "");
}

struct NumberCase {
  const char* text;
  bool valid;
  double value;  // NaN when there is no number
};
void PrintTo(const NumberCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.text)); }

class VynStringNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(VynStringNumber, ValidityAndValue) {
  const NumberCase& c = GetParam();
  const vynstring s(c.text);
  EXPECT_EQ(s.isvalidnumber(), c.valid);
  const double v = s.strtonum();
  // NaN compares unequal to everything, itself included, so EXPECT_DOUBLE_EQ could not pass for
  // those rows.
  if (std::isnan(c.value))
    EXPECT_TRUE(std::isnan(v)) << v;
  else
    EXPECT_DOUBLE_EQ(v, c.value);
}

// Leading blanks are skipped and text after the number is ignored, so " 3x" is valid and gives 3.
// Text that starts with another character, such as "x3", is invalid and gives NaN.
INSTANTIATE_TEST_SUITE_P(Cases, VynStringNumber,
                         ::testing::Values(NumberCase{"", true, NAN}, NumberCase{" ", true, NAN},
                                           NumberCase{"3", true, 3.0}, NumberCase{" 3x", true, 3.0},
                                           NumberCase{"-1e5", true, -100000.0}, NumberCase{"x3", false, NAN},
                                           NumberCase{"0x10", true, 16.0}));

TEST(VynString, CharacterClasses) {
  for (char c : {'\t', '\n', '\v', '\f', '\r', ' '}) EXPECT_TRUE(vyn::vynstring_isspace(c)) << int(c);
  // 0x85 and 0xA0 are space characters in Latin-1 but must not count here; only the six ASCII ones
  // do.
  for (char c : {'\0', 'a', '\x85', '\xa0'}) EXPECT_FALSE(vyn::vynstring_isspace(c)) << int(c);
  for (char c : {'0', '9', '.', '-', 'e', 'E'}) EXPECT_TRUE(vyn::vynstring_ischarnumeric(c)) << c;
  // The plus sign is not in the numeric class although e and E are, so "1e+5" contains a character
  // outside it.
  for (char c : {'+', 'x', ',', ' ', '\0'}) EXPECT_FALSE(vyn::vynstring_ischarnumeric(c)) << c;
  EXPECT_EQ(vyn::vynstring_strlen(nullptr), 0);
  EXPECT_EQ(vyn::vynstring_strlen("abc"), 3);
  EXPECT_TRUE(vyn::vynstrneq("ABc", "abC", false));
  EXPECT_FALSE(vyn::vynstrneq("ABc", "abC", true));
  EXPECT_FALSE(vyn::vynstrneq("ab", "abc", false));
  // Null and empty text compare equal, matching the length of 0 reported for null above.
  EXPECT_TRUE(vyn::vynstrneq(nullptr, "", true));
}
