#include "vyncufracls_outputfile.hpp"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "vyncufracls_outputpaths.hpp"
#include "vyncufracls_outputset.hpp"
#include "vyncufracls_status.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {

// ------------------------------------------------------------ signal table
//
// A handler may run on any thread at any moment, so it reads only this fixed
// table: a slot's path is written first and published by setting its state
// to live; the handler unlinks live paths. Nothing here allocates.

constexpr int kFree = 0, kClaimed = 1, kLive = 2;

struct live_slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};

live_slot g_slots[outputfile_max_live];
static_assert(std::atomic<int>::is_always_lock_free, "the signal table needs lock-free flags");

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

void cleanup_handler(int sig) {
  const int saved = errno;
  for (live_slot& s : g_slots)
    if (s.state.load(std::memory_order_acquire) == kLive) unlink(s.path);
  errno = saved;
  // End the way the signal would have ended the process: its default action,
  // delivered as soon as the handler's own block of it is lifted.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

// A slot for path, or -1 when the table is full or the path too long.
int claim_slot(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < outputfile_max_live; i++) {
    int expected = kFree;
    if (g_slots[i].state.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel)) {
      std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
      g_slots[i].state.store(kLive, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

void release_slot(int slot) {
  if (slot >= 0) g_slots[slot].state.store(kFree, std::memory_order_release);
}

// ------------------------------------------------------------ paths


// Makes the folder's entry for the rename durable too.
void sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}


// Whether the process may write a regular file in place: permission as the
// kernel sees it, and, since root passes every permission check, at least
// one write bit set.
bool regular_file_writable(const std::string& path, const struct stat& st) {
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  return access(path.c_str(), W_OK) == 0;
}

}  // namespace

// ------------------------------------------------------------ shared with the output set

std::string mt_folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool mt_follow_links(const std::string& path, std::string* out) {
  std::string p = path;
  for (int hop = 0; hop < 40; hop++) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *out = p;
      return true;
    }
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = readlink(p.c_str(), buf.data(), PATH_MAX);
    if (n < 0) return false;
    const std::string link(buf.data(), static_cast<size_t>(n));
    if (!link.empty() && link[0] == '/')
      p = link;
    else
      p = mt_folder_of(p) + "/" + link;
  }
  errno = ELOOP;
  return false;
}

mt_cleanup_signals_blocked::mt_cleanup_signals_blocked() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kCleanupSignals) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, &old_);
}
mt_cleanup_signals_blocked::~mt_cleanup_signals_blocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }


mt_error mt_output_refusal(const char* path, int err) {
  const std::string p = path != nullptr ? path : "";
  struct stat st;
  if (stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return mt_error(mt_status_writefailed, p + " is a directory; nothing was written", EISDIR);
    if (S_ISREG(st.st_mode) && !regular_file_writable(p, st))
      return mt_error(mt_status_writefailed, p + " is read-only; it is left as it is", EACCES);
  }
  return mt_error(mt_status_writefailed, p + ": " + std::strerror(err), err);
}

mt_error mt_write_failure(const outputfile& out, int err) {
  if (err == 0) return mt_ok();
  return mt_error(mt_status_writefailed,
                  out.target() + ": " + std::strerror(err) + "; whatever was there is left as it was", err);
}

mt_error mt_output_precheck(const char* path) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) return mt_ok();
  if (S_ISDIR(st.st_mode)) return mt_output_refusal(path, EISDIR);
  if (S_ISREG(st.st_mode) && !regular_file_writable(path, st)) return mt_output_refusal(path, EACCES);
  return mt_ok();
}

void outputfile_install_signal_cleanup() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int s : kCleanupSignals) {
      struct sigaction old;
      if (sigaction(s, nullptr, &old) != 0) continue;
      // A signal the caller chose to ignore (nohup) stays ignored, and one
      // someone else handles is left to them.
      if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO) != 0) continue;
      struct sigaction sa;
      std::memset(&sa, 0, sizeof sa);
      sa.sa_handler = cleanup_handler;
      sigemptyset(&sa.sa_mask);
      for (int t : kCleanupSignals) sigaddset(&sa.sa_mask, t);
      sigaction(s, &sa, nullptr);
    }
    // Past the file-size limit a write fails with EFBIG, which the writers
    // report as any failed write; by default SIGXFSZ would end the process
    // without a word and leave its temporary file behind.
    struct sigaction old;
    if (sigaction(SIGXFSZ, nullptr, &old) == 0 && old.sa_handler == SIG_DFL && (old.sa_flags & SA_SIGINFO) == 0)
      signal(SIGXFSZ, SIG_IGN);
  });
}

outputfile::~outputfile() { abandon(); }

int outputfile::open(const char* path) {
  abandon();
  refusal_ = outputfile_other;
  target_ = path != nullptr ? path : "";
  resolved_ = target_;

  // What the path leads to, asked of the kernel, which also follows links
  // that name no path (/dev/stdout on a pipe).
  struct stat st;
  bool exists = stat(target_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    refusal_ = outputfile_isdirectory;
    errno = EISDIR;
    return mt_status_writefailed;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a FIFO: written in place, never replaced or removed.
    const int fd = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return mt_status_writefailed;
    fp_ = fdopen(fd, "w");
    if (fp_ == nullptr) {
      const int e = errno;
      close(fd);
      errno = e;
      return mt_status_writefailed;
    }
    refusal_ = outputfile_ok;
    if (outputset* set = mt_outputset_for(target_)) set->join(this);
    return mt_status_success;
  }
  // A regular file, or nothing yet: the file to replace is where the links
  // end, and the temporary file goes beside it.
  if (!mt_follow_links(target_, &resolved_)) return mt_status_writefailed;
  exists = stat(resolved_.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    errno = EEXIST;
    return mt_status_writefailed;
  }
  if (exists && !regular_file_writable(resolved_, st)) {
    refusal_ = outputfile_readonly;
    errno = EACCES;
    return mt_status_writefailed;
  }

  outputfile_install_signal_cleanup();
  mt_cleanup_signals_blocked blocked;
  std::string name = resolved_ + ".part-XXXXXX";
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  int fd = mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0 && errno == ENAMETOOLONG) {
    // A target name near the length limit: a short name in the same folder.
    name = mt_folder_of(resolved_) + "/.part-XXXXXX";
    buf.assign(name.begin(), name.end());
    buf.push_back('\0');
    fd = mkostemp(buf.data(), O_CLOEXEC);
  }
  if (fd < 0) return mt_status_writefailed;
  temp_ = buf.data();
  slot_ = claim_slot(temp_);
  struct stat own;
  if (fstat(fd, &own) == 0) {
    temp_dev_ = own.st_dev;
    temp_ino_ = own.st_ino;
  }
  // A replaced file keeps its permission bits; a new one gets those a plainly
  // created file would get. The new file belongs to whoever runs the tool:
  // when that is not the old file's owner (or group), a setuid (or setgid)
  // bit would hand the old owner's rights to this one's file, so it is
  // dropped.
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
    struct stat mine;
    if (fstat(fd, &mine) != 0) {
      mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    } else {
      if (mine.st_uid != st.st_uid) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
      if (mine.st_gid != st.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
    }
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(fd, mode);
  fp_ = fdopen(fd, "w");
  if (fp_ == nullptr) {
    const int e = errno;
    close(fd);
    unlink(temp_.c_str());
    release_slot(slot_);
    slot_ = -1;
    temp_.clear();
    errno = e;
    return mt_status_writefailed;
  }
  refusal_ = outputfile_ok;
  if (outputset* set = mt_outputset_for(target_)) set->join(this);
  return mt_status_success;
}

int outputfile::commit() {
  if (fp_ == nullptr) return mt_status_writefailed;
  int e = 0;
  bool ok = std::ferror(fp_) == 0;
  if (!ok) e = errno != 0 ? errno : EIO;
  if (ok && std::fflush(fp_) != 0) {
    ok = false;
    e = errno;
  }
  // A device may not sync (EINVAL): only the temporary file must.
  if (ok && !temp_.empty() && fsync(fileno(fp_)) != 0) {
    ok = false;
    e = errno;
  }
  if (std::fclose(fp_) != 0 && ok) {
    ok = false;
    e = errno;
  }
  fp_ = nullptr;
  if (temp_.empty()) {
    if (!ok) {
      abandon();
      errno = e;
      return mt_status_writefailed;
    }
    if (set_ == nullptr) return mt_status_success;
  }
  if (ok && set_ != nullptr) {
    // Complete: handed to the set, which puts it in place with the others.
    outputfile_pending p;
    p.target = target_;
    p.resolved = resolved_;
    p.temp = temp_;
    p.slot = slot_;
    p.dev = temp_dev_;
    p.ino = temp_ino_;
    outputset* set = set_;
    set_ = nullptr;
    slot_ = -1;
    temp_.clear();
    return set->complete(this, p);
  }
  if (ok && std::rename(temp_.c_str(), resolved_.c_str()) != 0) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    abandon();
    errno = e;
    return mt_status_writefailed;
  }
  release_slot(slot_);
  slot_ = -1;
  temp_.clear();
  sync_folder(mt_folder_of(resolved_));
  return mt_status_success;
}

void outputfile::abandon() {
  const int saved = errno;
  leave_set();
  if (fp_ != nullptr) {
    std::fclose(fp_);
    fp_ = nullptr;
  }
  if (!temp_.empty()) {
    mt_cleanup_signals_blocked blocked;
    // Only the file this object made: if something else now stands under its
    // name, it stays.
    struct stat st;
    if (lstat(temp_.c_str(), &st) == 0 && st.st_dev == temp_dev_ && st.st_ino == temp_ino_) unlink(temp_.c_str());
    release_slot(slot_);
    slot_ = -1;
    temp_.clear();
  }
  errno = saved;
}

void outputfile::leave_set() {
  outputset* set = set_;
  set_ = nullptr;
  if (set != nullptr) set->drop(this);
}

int outputfile_publish(outputfile_pending& p) {
  p.state = 0;
  if (p.temp.empty()) return mt_status_success;  // written in place
  struct stat st;
  const char* from = p.temp.c_str();
  const char* to = p.resolved.c_str();
  if (lstat(to, &st) == 0) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0) {
      p.state = 1;
      return mt_status_success;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return mt_status_writefailed;
    // No exchange on this file system: replaced, and past undoing.
    if (std::rename(from, to) != 0) return mt_status_writefailed;
    p.state = 3;
    return mt_status_success;
  }
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return mt_status_writefailed;
    if (std::rename(from, to) != 0) return mt_status_writefailed;
  }
  p.state = 2;
  return mt_status_success;
}

void outputfile_unpublish(outputfile_pending& p) {
  if (p.state == 1) {
    // Back again: the old file at the target, the new one under the
    // temporary name, which discard then removes.
    if (renameat2(AT_FDCWD, p.temp.c_str(), AT_FDCWD, p.resolved.c_str(), RENAME_EXCHANGE) == 0) p.state = 0;
  } else if (p.state == 2) {
    struct stat st;
    if (lstat(p.resolved.c_str(), &st) == 0 && st.st_dev == p.dev && st.st_ino == p.ino &&
        unlink(p.resolved.c_str()) == 0)
      p.state = 0;
  }
}

void outputfile_settle(outputfile_pending& p) {
  // The temporary name now holds the file that was replaced.
  if (p.state == 1) unlink(p.temp.c_str());
  release_slot(p.slot);
  p.slot = -1;
  if (!p.temp.empty()) sync_folder(mt_folder_of(p.resolved));
  p.temp.clear();
  p.state = 0;
}

void outputfile_discard(outputfile_pending& p) {
  if (!p.temp.empty()) {
    // Only the file this process made: if something else now stands under
    // its name, it stays.
    struct stat st;
    if (p.state == 0 && lstat(p.temp.c_str(), &st) == 0 && st.st_dev == p.dev && st.st_ino == p.ino)
      unlink(p.temp.c_str());
  }
  release_slot(p.slot);
  p.slot = -1;
  p.temp.clear();
}

void mt_start_writeback(int fd, long from, long to) {
#if defined(__linux__)
  if (fd < 0 || to <= from) return;
  const int saved = errno;
  sync_file_range(fd, from, to - from, SYNC_FILE_RANGE_WRITE);
  errno = saved;
#else
  (void)fd;
  (void)from;
  (void)to;
#endif
}

}  // namespace fractallevelset
}  // namespace vyncuda
