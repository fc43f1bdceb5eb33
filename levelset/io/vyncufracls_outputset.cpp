#include "vyncufracls_outputset.hpp"

#include "vyncufracls_outputpaths.hpp"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "vyncufracls_status.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {

// The sets alive now, which outputfile::open consults.
std::mutex g_sets_lock;
std::vector<outputset*> g_sets;

std::string base_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where a write to path lands, as one spelling: symbolic links followed to
// the end of the chain (a dangling link gives the name it would create), the
// folder made absolute without links. Empty when it cannot be told.
std::string landing_name(const std::string& path) {
  std::string p;
  if (!mt_follow_links(path, &p)) return std::string();
  std::string base = base_of(p);
  if (base.empty() || base == "." || base == "..") return std::string();  // a folder, refused when opened
  char* folder = realpath(mt_folder_of(p).c_str(), nullptr);
  if (folder == nullptr) return std::string();
  std::string r = folder;
  free(folder);
  if (r.empty() || r.back() != '/') r += '/';
  return r + base;
}

struct identity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  bool null_device = false;
  std::string name;
};

identity identify(const std::string& path) {
  identity id;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    struct stat null;
    id.null_device = S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
                     null.st_rdev == st.st_rdev;
  }
  id.name = landing_name(path);
  return id;
}

bool same(const identity& a, const identity& b) {
  if (a.exists && b.exists && a.dev == b.dev && a.ino == b.ino) return !(a.null_device && b.null_device);
  return !a.name.empty() && a.name == b.name && !(a.null_device && b.null_device);
}

}  // namespace

outputset* mt_outputset_for(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_sets_lock);
  for (outputset* s : g_sets)
    if (s->lists(path)) return s;
  return nullptr;
}

outputset::outputset() {
  std::lock_guard<std::mutex> lock(g_sets_lock);
  g_sets.push_back(this);
}

outputset::~outputset() {
  abandon();
  std::lock_guard<std::mutex> lock(g_sets_lock);
  g_sets.erase(std::remove(g_sets.begin(), g_sets.end(), this), g_sets.end());
}

void outputset::add_input(const std::string& path, const std::string& label) {
  std::lock_guard<std::mutex> lock(g_sets_lock);
  entries_.push_back(entry{path, label, true});
}

void outputset::add_output(const std::string& path, const std::string& label) {
  std::lock_guard<std::mutex> lock(g_sets_lock);
  entries_.push_back(entry{path, label, false});
}

bool outputset::lists(const std::string& path) const {
  for (const entry& e : entries_)
    if (!e.input && e.path == path) return true;
  return false;
}

int outputset::check() {
  conflict_.clear();
  std::vector<identity> ids;
  for (const entry& e : entries_) ids.push_back(identify(e.path));
  for (size_t i = 0; i < entries_.size(); i++) {
    if (entries_[i].input) continue;
    for (size_t j = 0; j < entries_.size(); j++) {
      if (j == i || (j > i && !entries_[j].input)) continue;  // each pair of outputs once, the later named first
      if (!same(ids[i], ids[j])) continue;
      conflict_ = entries_[i].label + " " + entries_[i].path + " is " + entries_[j].label + " " + entries_[j].path;
      return mt_status_usage;
    }
  }
  return mt_status_success;
}

void outputset::join(outputfile* f) {
  std::lock_guard<std::mutex> lock(g_sets_lock);
  f->set_ = this;
  if (std::find(open_.begin(), open_.end(), f) == open_.end()) open_.push_back(f);
}

void outputset::drop(outputfile* f) {
  std::vector<outputfile*> rest;
  std::vector<outputfile_pending> done;
  {
    std::lock_guard<std::mutex> lock(g_sets_lock);
    for (outputfile* g : open_)
      if (g != f) rest.push_back(g);
    open_.clear();
    done.swap(done_);
  }
  for (outputfile* g : rest) {
    g->set_ = nullptr;
    g->abandon();
  }
  for (outputfile_pending& p : done) outputfile_discard(p);
}

void outputset::abandon() { drop(nullptr); }

int outputset::complete(outputfile* f, const outputfile_pending& p) {
  {
    std::lock_guard<std::mutex> lock(g_sets_lock);
    open_.erase(std::remove(open_.begin(), open_.end(), f), open_.end());
    done_.push_back(p);
    for (const entry& e : entries_) {
      if (e.input) continue;
      bool done = false;
      for (const outputfile_pending& q : done_) done = done || q.target == e.path;
      if (!done) return mt_status_success;  // more to come
    }
  }
  return commit();
}

int outputset::commit() {
  failed_.clear();
  put_back_failed_.clear();
  std::vector<outputfile_pending> files;
  bool unfinished = false;
  {
    std::lock_guard<std::mutex> lock(g_sets_lock);
    unfinished = !open_.empty();
    if (unfinished) failed_ = open_.front()->target();
    // In the order the paths were listed, whatever order the files came in.
    for (const entry& e : entries_)
      for (const outputfile_pending& q : done_)
        if (!e.input && q.target == e.path) files.push_back(q);
    for (const outputfile_pending& q : done_) {
      bool listed = false;
      for (const outputfile_pending& r : files) listed = listed || r.temp == q.temp;
      if (!listed) files.push_back(q);
    }
    done_.clear();
  }
  if (unfinished) {
    for (outputfile_pending& q : files) outputfile_discard(q);
    abandon();
    errno = EIO;
    return mt_status_writefailed;
  }
  mt_cleanup_signals_blocked held;
  for (size_t i = 0; i < files.size(); i++) {
    if (outputfile_publish(files[i]) == mt_status_success) continue;
    const int e = errno;
    failed_ = files[i].target;
    for (size_t j = i; j-- > 0;) {
      outputfile_unpublish(files[j]);
      if (files[j].state == 1) {
        // Exchanged and not back: the new file stays at the target, and the
        // old one under the temporary name, where discard leaves it (it is
        // not the file this process made), so nothing is lost.
        put_back_failed_.push_back(files[j].target + " (the previous file is kept as " + files[j].temp + ")");
      } else if (files[j].state != 0) {
        put_back_failed_.push_back(files[j].target);
        outputfile_settle(files[j]);  // it stays in place
      }
    }
    for (outputfile_pending& q : files) outputfile_discard(q);
    errno = e;
    return mt_status_writefailed;
  }
  for (outputfile_pending& q : files) outputfile_settle(q);
  return mt_status_success;
}

}  // namespace fractallevelset
}  // namespace vyncuda
