// The files of one run (the mesh and its preview, the scan's three files),
// checked against the run's inputs and each other before anything is
// touched, and put in place together at the end: all of them or none.
//
//   outputset outs;                                  // before the files it holds
//   outs.add_input("in.inp", "the input file");
//   outs.add_output("out.stl", "the output");
//   outs.add_output("pic.png", "the preview");
//   if (outs.check() < 0) ... outs.conflict() ...;  // nothing touched yet
//   writer.open("out.stl"); ... writer.finish();      // complete, not yet in place
//   png_write_rgb(previewfile, ...);                  // the last one: both go in place
//
// An outputfile opened for exactly a path listed here (the same spelling)
// joins the set while the set lives: its commit() completes the temporary
// file and leaves the rename to the set. When every listed output has a
// complete member, the commit() of the last one puts them all in place and
// returns how that went, so writers and the ranks' shared file need not
// know about sets. A member that is abandoned (a failed write, a signal, a
// writer dropped unfinished) abandons the whole set: every temporary file
// goes and every target stays as it was; so does destroying the set early.
// After a commit or an abandon the set takes new members for the same paths
// (the scan writes its files again after every run).
//
// commit() puts the files in place in the order they were added. An
// existing target is exchanged with its temporary file (renameat2
// RENAME_EXCHANGE), so until the last file is in place every earlier one
// can be put back; a failed rename puts back those before it, and only
// then are the old files dropped. The cleanup signals wait while this
// runs. Where the file system cannot exchange, the file is renamed over its
// target and that one cannot be put back. A file written in place (a
// device, a FIFO) is out when it is written and cannot be taken back.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "vyncufracls_outputfile.hpp"

namespace vyncuda {
namespace fractallevelset {

class outputset {
 public:
  outputset();
  ~outputset();
  outputset(const outputset&) = delete;
  outputset& operator=(const outputset&) = delete;

  // A file the run reads, which no output may be; label names it in the
  // conflict's text ("the input file").
  void add_input(const std::string& path, const std::string& label);
  // A file the run writes ("the output", "the preview").
  void add_output(const std::string& path, const std::string& label);

  // Whether every output is a file of its own: none is an input or another
  // output, through links, hard links or another spelling of its path (two
  // outputs on the null device are fine). mt_status_success, or
  // mt_status_usage with conflict() saying which two meet.
  int check();
  // "the preview in.inp is the input file in.inp": the later entry first.
  const std::string& conflict() const { return conflict_; }

  // Puts every member in place now (see above; normally the last member's
  // commit() does this). mt_status_success, or
  // mt_status_writefailed with errno set and failed() naming the target that
  // could not be put in place (or that was not complete); then no target
  // has changed, except those that could not be put back (put_back_failed()
  // lists them; an exchanged one keeps its previous file under the
  // temporary name, which the entry names). A member still open has not finished: that fails too.
  int commit();
  // Removes the temporary file of every member; the targets stay as they were.
  void abandon();

  const std::string& failed() const { return failed_; }
  const std::vector<std::string>& put_back_failed() const { return put_back_failed_; }
  // The members opened since the last commit or abandon: still being
  // written, and complete.
  long open_members() const { return static_cast<long>(open_.size()); }
  long complete_members() const { return static_cast<long>(done_.size()); }

  // Whether a path of this set is exactly path; used by outputfile::open.
  bool lists(const std::string& path) const;

 private:
  friend class outputfile;
  void join(outputfile* f);
  // A member abandoned on its own: the others go too.
  void drop(outputfile* f);
  // A member's commit: its file handed over; commits the set once every
  // listed output has a complete file.
  int complete(outputfile* f, const outputfile_pending& p);

  struct entry {
    std::string path;
    std::string label;
    bool input = false;
  };
  std::vector<entry> entries_;
  std::vector<outputfile*> open_;
  std::vector<outputfile_pending> done_;
  std::string conflict_;
  std::string failed_;
  std::vector<std::string> put_back_failed_;
};

// The set listing path among its outputs, or null (the live sets are kept in
// a table behind a lock).
outputset* mt_outputset_for(const std::string& path);

}  // namespace fractallevelset
}  // namespace vyncuda
