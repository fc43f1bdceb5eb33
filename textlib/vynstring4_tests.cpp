// The text library's self-tests: fixed inputs, results printed for inspection.
#include <cstdio>

#include "vynstring4_convenience1.hpp"

namespace vyn {

namespace {

// Prints index, length and text of each part; the length makes empty parts and trailing blanks
// noticeable.
void print_parts(const vynarray<vynstring>& a) {
  for (long i = 0; i < a.size(); ++i) printf("%d:%d: %s\n", static_cast<int>(i), a[i].size(), a[i].cstring);
}

// fmt must take exactly three strings, the source and then the two parts, and parts must hold at
// least two elements.
void print_two(const char* fmt, const vynstring& s, const vynarray<vynstring>& parts) {
  printf(fmt, s.cstring, parts[0].cstring, parts[1].cstring);
}

}  // namespace

void vynstring4_test_findright() {
  const vynstring base = "sdkfjskdfksd";
  // The base has 12 characters, so the loops run i from -1 to 13 and also try insert positions
  // just outside both ends.
  const int last = base.size() + 1;

  for (int i = -1; i <= last; ++i) {
    vynstring t = base;
    t.insert(i, ".");
    printf("s = '%s'\n", t.cstring);
    printf("Found . at (%d,%d,%d,%d)\n", t.find('.'), t.find("."), t.findright('.'), t.findright("."));
  }
  puts("\n");

  for (int i = -1; i <= last; ++i) {
    vynstring t = base;
    t.insert(i, ".");
    // This position counts in the text already lengthened by the first dot; two dots let the left
    // and right searches give different answers.
    t.insert(i + 3, ".");
    printf("s = '%s'\n", t.cstring);
    printf("Found . at (%d,%d,%d,%d)\n", t.find('.'), t.find("."), t.findright('.'), t.findright("."));
  }
  puts("\n");

  for (int i = -1; i <= last; ++i) {
    vynstring t = base;
    t.insert(i, "FND");
    printf("s = '%s'\n", t.cstring);
    printf("Found . at (%d,%d)\n", t.find("FND"), t.findright("FND"));
  }
  puts("\n");

  for (int i = -1; i <= last; ++i) {
    vynstring t = base;
    t.insert(i, "FND");
    t.insert(i + 5, "FND");
    printf("s = '%s'\n", t.cstring);
    // "FNF" differs from the inserted marker only in its last byte, so these searches meet a match
    // that fails late.
    printf("Found . at (%d,%d,%d,%d)\n", t.find("FND"), t.findright("FND"), t.find("FNF"), t.findright("FNF"));
  }
}

void vynstring4_test_convenience1a() {
  // The text ends in LF CR, the reverse of the usual pair.
  print_parts(vynstring("a string\nwith multiple\nlines\n\r").splitlines());
  puts("\n");
  print_parts(vynstring(" some, comma, separated,variables,,").split(','));
  puts("\n");
  // The single colon in "separated:variables" is half a delimiter and tests a partial match.
  print_parts(vynstring(" some:: oddly:: separated:variables::").split("::"));
  puts("\n");

  const vynstring ws = "  a string  with lots\tof\t\twhitespace ";
  print_parts(ws.splitwhitespace());
  printf("s1 = '%s'\ns2='%s'\n", ws.cstring, ws.stripwhitespace().cstring);
  printf("s3 = '%s'\n", ws.stripallwhitespace().cstring);

  const char* splitfmt = "'%s' split: '%s' '%s'\n";
  // The second text has no delimiter and takes the branch that returns the whole text and an empty
  // part.
  for (const char* text : {"astring.with.separatorchars", "astring_without_separatorchars"}) {
    const vynstring s = text;
    print_two(splitfmt, s, s.splitfirst('.'));
  }
  for (const char* text : {"astring::with::separator:strs", "astring_without_separatorstrs"}) {
    const vynstring s = text;
    print_two(splitfmt, s, s.splitfirst("::"));
  }

  // Covers no dot, a final dot (the extension is then "."), one dot, and several, where only
  // ".extensions" is split off.
  for (const char* text : {"somefilewithoutextension", "somefilewithalittleext.", "somefilewith.anextension",
                           "somefilewith.many.extensions"}) {
    const vynstring s = text;
    print_two("path_splitext('%s') = ['%s','%s']\n", s, s.path_splitext());
  }

  // The leading separators differ: "/someotherpath" has the directory "/", while "\\someotherpath"
  // has an empty one.
  for (const char* text : {"somepathnoseparators", "\\someotherpath", "/someotherpath", "C:\\someotherpath",
                           "C:\\some\\other\\path", "/some/other/path"}) {
    const vynstring s = text;
    print_two("path_split('%s') = ['%s','%s']\n", s, s.path_split());
  }
}

void vynstring4_test_convenience1b() {
  // The space after the second comma and the one at the end lie outside the runs, so no token
  // carries a blank.
  const vynarray<vynstring> nums = vynstring("1e2e3,45, 6.7E8,-9.13E24 ").splitalphanum();
  for (long i = 0; i < nums.size(); ++i) printf("s[%d] = '%s'\n", static_cast<int>(i), nums[i].cstring);

  const char* selfmt = "s1='%s'\ns2='%s'\n";
  vynstring s = "arandomtuple = (apples,1.2,pi);";
  printf(selfmt, s.cstring, s.select_between("(", ")").cstring);
  // Without "(" the selection starts at the first byte: "arandomtuple = {apples,1.2,pi".
  s = "arandomtuple = {apples,1.2,pi);";
  printf(selfmt, s.cstring, select_between(s, "(", ")").cstring);
  s = "arandomtuple = (apples,1.2,pi};";
  printf(selfmt, s.cstring, select_between(s, "(", ")").cstring);
  // Here the only ")" is at 12 and "(" at 16, so the closing marker precedes the opening one.
  s = "arandomtuple) = (apples,1.2,pi};";
  printf(selfmt, s.cstring, select_between(s, "(", ")").cstring);
  printf(selfmt, s.cstring, select_between(s, '(', ')').cstring);
  s = "kernellaunch<<<nblocks,nthreads>>>(apples,1.2,pi);";
  printf(selfmt, s.cstring, select_between(s, "<<<", ">>>").cstring);
  // The empty closing marker selects up to the end, and the empty opening one below selects from
  // the start.
  printf(selfmt, s.cstring, select_between(s, "<<<", "").cstring);
  printf(selfmt, s.cstring, s.select_between("", ">>>").cstring);

  vynarray<vynstring> sa;
  sa.resize(0);
  for (const char* part : {"this", " is", "a ", "series\n", "of\r\n", "strings."}) sa.append(vynstring(part));
  printf("\nconcatenate(sa) = '%s'\n---\n", concatenate(sa).cstring);
  printf("\nconcat_lines(sa) = '%s'\n----\n", concat_lines(sa).cstring);
  // Works on the elements of sa in place, so the second report shows the same join without the
  // parts' own line ends.
  stripnewlines(&sa);
  printf("\nconcat_lines(sa) = '%s'\n----\n", concat_lines(sa).cstring);
}

}  // namespace vyn
