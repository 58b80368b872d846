// SPDX-License-Identifier: MIT
#include "base/AtomicFile.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <process.h>
#endif

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>
#include <tuple>

#include "base/Directory.h"
#include "base/Exceptions.h"
#include "base/FileOps.h"
#include "base/FileStream.h"

namespace quarvel {

namespace {

constexpr std::string_view kTemporaryPrefix = ".quarvel-";
constexpr std::string_view kTemporarySuffix = ".tmp";
// Names taken by someone else (a process of the same id before a reboot)
// are passed over; this many in a row means something else is wrong.
constexpr int kMaxNameAttempts = 100;
// A leftover is removed only once nothing has written it for this long: a
// process on another machine sharing the directory may still be at work.
constexpr int64_t kStaleSeconds = 60;

#ifndef _WIN32
// Asked of the system once per process: every file's temporary name carries
// it. A child made by fork() asks again.
std::atomic<int> gProcessId{0};
#endif

int ProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  int pid = gProcessId.load(std::memory_order_relaxed);
  if (pid == 0) {
    static const bool forgottenInChildren =
        ::pthread_atfork(nullptr, nullptr, [] { gProcessId.store(0, std::memory_order_relaxed); }) == 0;
    pid = static_cast<int>(::getpid());
    // Without the fork handler the id cannot be trusted after a fork: asked every time.
    if (forgottenInChildren) gProcessId.store(pid, std::memory_order_relaxed);
  }
  return pid;
#endif
}

// Shared by all threads, so two files created at once in one process get different names.
std::atomic<unsigned> gCounter{0};

std::string Shown(const Directory& dir, const std::string& name) {
  const std::string& d = dir.Path();
  if (d.empty()) return name;
  if (d.back() == '/' || d.back() == '\\') return d + name;
  return d + "/" + name;
}

// --- The temporaries a signal removes ------------------------------------
// A fixed table, so that the handler only reads memory and calls unlinkat,
// both safe in a signal handler. A file that finds no free slot is still
// removed on every other path; only a signal can then leave it behind.

constexpr int kSlots = 256;
// The longest name is 9 + 10 + 1 + 10 + 4 = 34 characters with 32-bit numbers, which leaves room
// for the closing NUL.
constexpr size_t kSlotNameSize = 48;
// A slot goes from kFree through kFilling to kLive and back the same way. The handler acts on
// kLive alone, so it never reads a half-written name.
enum SlotState : int { kFree = 0, kFilling = 1, kLive = 2 };

struct Slot {
  std::atomic<int> state{kFree};
  // Borrowed from the TDirectory, which must stay open while the slot is live.
  int dirFd = -1;
  char name[kSlotNameSize] = {};
};
Slot gSlots[kSlots];
// A lock inside the atomic could deadlock the handler if the signal interrupted its holder.
static_assert(std::atomic<int>::is_always_lock_free);

int Register([[maybe_unused]] const Directory& dir, const std::string& name) {
#ifndef _WIN32
  if (name.size() >= kSlotNameSize) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!gSlots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    gSlots[i].dirFd = dir.Handle();
    std::memcpy(gSlots[i].name, name.c_str(), name.size() + 1);
    gSlots[i].state.store(kLive);
    return i;
  }
#endif
  return -1;
}

void Unregister(int slot) {
  if (slot < 0) return;
  gSlots[slot].state.store(kFilling);
  gSlots[slot].state.store(kFree);
}

#ifndef _WIN32
// Gives the open file `fd` the owner, group and mode of `like`, as far as
// the system lets this process: the owner first (changing it clears the
// set-ID bits), then the mode, a set-ID bit only with the owner or group it
// goes with.
void TakeOwnerAndMode(int fd, const struct stat& like) {
  struct stat own {};
  if (::fstat(fd, &own) != 0) return;
  if (own.st_uid != like.st_uid || own.st_gid != like.st_gid) {
    // Not the owner (only the superuser gives files away): the group, when
    // this process is one of its members.
    if (::fchown(fd, like.st_uid, like.st_gid) != 0) (void)!::fchown(fd, static_cast<uid_t>(-1), like.st_gid);
    if (::fstat(fd, &own) != 0) return;
  }
  mode_t mode = like.st_mode & 07777;
  if (own.st_uid != like.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
  if (own.st_gid != like.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
  ::fchmod(fd, mode);
}

extern "C" void RemoveTemporariesAndEnd(int signal) {
  for (Slot& s : gSlots)
    if (s.state.load() == kLive) ::unlinkat(s.dirFd, s.name, 0);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}
#endif

#if !defined(_WIN32) && defined(O_TMPFILE)
// A file made without a name (O_TMPFILE) is named by linking the open file
// through /proc: where that is missing, files are written under temporary
// names instead.
bool CanNameUnnamedFiles() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

// What openat() says when the file system or the kernel makes no unnamed
// files (an old kernel takes O_TMPFILE for O_DIRECTORY alone).
bool NoUnnamedFiles(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }
#endif

}  // namespace

std::string NewTemporaryName() {
  return std::string(kTemporaryPrefix) + std::to_string(ProcessId()) + "-" + std::to_string(gCounter++) +
         std::string(kTemporarySuffix);
}

// For ".quarvel-812-3.tmp" the middle is "812-3" and `pid` receives 812. On a false return `pid`
// is left untouched.
bool IsTemporaryName(std::string_view name, int* pid) {
  if (name.size() <= kTemporaryPrefix.size() + kTemporarySuffix.size() || !name.starts_with(kTemporaryPrefix) ||
      !name.ends_with(kTemporarySuffix))
    return false;
  const std::string_view middle =
      name.substr(kTemporaryPrefix.size(), name.size() - kTemporaryPrefix.size() - kTemporarySuffix.size());
  const size_t dash = middle.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == middle.size()) return false;
  int id = 0;
  unsigned counter = 0;
  const char* end = middle.data() + dash;
  // Parsing must stop exactly at the dash, so "12x-3" fails. An id too large for int leaves `id`
  // at 0 and fails too. Zero must not pass, since kill would take it for a process group.
  if (std::from_chars(middle.data(), end, id).ptr != end || id <= 0) return false;
  const char* last = middle.data() + middle.size();
  if (std::from_chars(end + 1, last, counter).ptr != last) return false;
  if (pid) *pid = id;
  return true;
}

AtomicFile::AtomicFile(const Directory& dir, std::string name, Identity identity, [[maybe_unused]] Naming naming)
    : dir_(dir), name_(std::move(name)) {
#ifndef _WIN32
  int fd = -1;
#ifdef O_TMPFILE
  if (naming == Naming::Unnamed && CanNameUnnamedFiles()) {
    fd = ::openat(dir.Handle(), ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
    if (fd < 0 && !NoUnnamedFiles(errno)) throw EFCreateError(Shown(dir, name_), errno);
  }
#endif
  for (int attempt = 0; attempt < kMaxNameAttempts && fd < 0; ++attempt) {
    temporary_ = NewTemporaryName();
    fd = ::openat(dir.Handle(), temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) throw EFCreateError(Shown(dir, name_), errno);
  }
  if (fd < 0) throw EFCreateError(Shown(dir, name_), EEXIST);
  fd_ = fd;
  if (!temporary_.empty()) slot_ = Register(dir, temporary_);
  struct stat st {};
  if (identity == Identity::Wanted && ::fstat(fd, &st) == 0)
    id_ = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  try {
    stream_ = std::make_unique<FileStream>(fd, Shown(dir, name_), FileStream::Mode::Create);
  } catch (...) {
    if (!temporary_.empty()) dir.Remove(temporary_);
    Unregister(slot_);
    throw;
  }
#else
  for (int attempt = 0; attempt < kMaxNameAttempts && !stream_; ++attempt) {
    temporary_ = NewTemporaryName();
    if (dir.Look(temporary_)) continue;
    stream_ = std::make_unique<FileStream>(dir.Join(temporary_), FileStream::Mode::Create);
  }
  if (!stream_) throw EFCreateError(Shown(dir, name_), EEXIST);
  if (identity == Identity::Wanted)
    if (const auto there = dir.Look(temporary_)) id_ = there->id;
#endif
}

AtomicFile::~AtomicFile() {
  if (!placed_) {
    stream_.reset();  // closed before it is removed; a failure to flush no longer matters
    if (!temporary_.empty()) dir_.Remove(temporary_);
  }
  Unregister(slot_);
}

#ifndef _WIN32
void AtomicFile::TakeOwnerAndModeOfFileThere() {
  struct stat there {};
  if (::fstatat(dir_.Handle(), name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(there.st_mode))
    TakeOwnerAndMode(fd_, there);
}

// An unnamed file is linked at its name; only where something stands there
// already does it go there under a temporary name first and replace it in
// one rename.
void AtomicFile::LinkInPlace(Place place) {
  const std::string shown = Shown(dir_, name_);
  const std::string open = "/proc/self/fd/" + std::to_string(fd_);
  if (::linkat(AT_FDCWD, open.c_str(), dir_.Handle(), name_.c_str(), AT_SYMLINK_FOLLOW) == 0) return;
  if (errno != EEXIST) throw EFCreateError(shown, errno);
  if (place == Place::NoReplace) throw EFileExistsError(shown);
  TakeOwnerAndModeOfFileThere();
  for (int attempt = 0; attempt < kMaxNameAttempts && temporary_.empty(); ++attempt) {
    std::string temporary = NewTemporaryName();
    if (::linkat(AT_FDCWD, open.c_str(), dir_.Handle(), temporary.c_str(), AT_SYMLINK_FOLLOW) == 0)
      temporary_ = std::move(temporary);
    else if (errno != EEXIST)
      throw EFCreateError(shown, errno);
  }
  if (temporary_.empty()) throw EFCreateError(shown, EEXIST);
  slot_ = Register(dir_, temporary_);
  errno = 0;
  if (!dir_.RenameReplacing(temporary_, name_)) throw EFCreateError(shown, errno ? errno : EIO);
}
#endif

void AtomicFile::Commit(Place place, bool sync) {
  if (sync) stream_->Sync();
#ifndef _WIN32
  if (temporary_.empty()) {
    stream_->Flush();
    LinkInPlace(place);
    placed_ = true;
    stream_->Close();
    return;
  }
#endif
#ifndef _WIN32
  if (place == Place::Replace) TakeOwnerAndModeOfFileThere();
#endif
  stream_->Close();
  const std::string shown = Shown(dir_, name_);
  if (place == Place::NoReplace) {
#ifndef _WIN32
    const int err = RenameNoReplaceAt(dir_.Handle(), temporary_, name_);
#else
    const int err = RenameNoReplace(dir_.Join(temporary_), dir_.Join(name_));
#endif
    if (err == EEXIST) throw EFileExistsError(shown);
    if (err != 0) throw EFCreateError(shown, err);
  } else {
    errno = 0;
    if (!dir_.RenameReplacing(temporary_, name_)) throw EFCreateError(shown, errno ? errno : EIO);
  }
  placed_ = true;
}

void WriteFileAtomically(const std::string& path, std::string_view bytes, bool replace, bool removeLeftovers) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") throw EFCreateError(path, EISDIR);
  const std::string parent = target.parent_path().string();
  std::unique_ptr<Directory> dir;
  try {
    dir = std::make_unique<Directory>(parent.empty() ? std::string(".") : parent);
  } catch (const EInOutError& e) {
    throw EFCreateError(path, e.ErrorCode());  // the output is what the caller knows
  }
  if (removeLeftovers) RemoveStaleTemporaries(*dir);
  if (const auto there = dir->Look(name)) {
    if (there->kind != DirEntry::Kind::Regular)
      throw EUnsafePathError("\"" + path + "\" is not a regular file; it is left alone");
    if (!replace) throw EFileExistsError(path);
  }
  try {
    AtomicFile file(*dir, name);
    file.Stream().WriteBuffer(bytes.data(), bytes.size());
    file.Commit(replace ? AtomicFile::Place::Replace : AtomicFile::Place::NoReplace, /*sync=*/true);
  } catch (const EFileExistsError&) {
    throw EFileExistsError(path);
  } catch (const EFCreateError& e) {
    throw EFCreateError(path, e.ErrorCode());
  } catch (const EWriteError& e) {
    throw EWriteError(path, e.ErrorCode());
  }
}

namespace {

std::pair<std::string, std::string> SplitPath(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") throw EFOpenError(path, EISDIR);
  const std::string parent = target.parent_path().string();
  return {parent.empty() ? std::string(".") : parent, name};
}

}  // namespace

LockedFile::LockedFile(const std::string& path, std::chrono::milliseconds wait) : path_(path) {
  std::string parent;
  std::tie(parent, name_) = SplitPath(path);
  dir_ = std::make_unique<Directory>(parent);
  const auto notRegular = [&] { return EUnsafePathError("\"" + path + "\" is not a regular file; it is left alone"); };
#ifndef _WIN32
  const auto until = std::chrono::steady_clock::now() + wait;
  // Each time round, the file the name stands for: the run that held the
  // lock may have put another there.
  for (;;) {
    const auto there = dir_->Look(name_);
    if (there && there->kind != DirEntry::Kind::Regular) throw notRegular();
    const int fd = ::openat(dir_->Handle(), name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ELOOP) throw notRegular();
      throw EFOpenError(path, errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      throw notRegular();
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= until) {
        ::close(fd);
        throw EConflictError("\"" + path + "\" is being changed by another run; it is left as that run leaves it");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const FileId locked{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    const auto now = dir_->Look(name_);
    if (now && now->id == locked) {
      fd_ = fd;
      id_ = locked;
      break;
    }
    ::close(fd);
  }
  const int reader = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (reader < 0) {
    const int error = errno;
    ::close(fd_);
    throw EFOpenError(path, error);
  }
  try {
    stream_ = std::make_shared<const FileStream>(reader, path, FileStream::Mode::OpenRead);
  } catch (...) {
    ::close(fd_);
    throw;
  }
#else
  (void)wait;
  const auto there = dir_->Look(name_);
  if (!there || there->kind != DirEntry::Kind::Regular) throw notRegular();
  id_ = there->id;
  stream_ = std::make_shared<const FileStream>(path, FileStream::Mode::OpenRead);
#endif
}

LockedFile::~LockedFile() {
#ifndef _WIN32
  if (fd_ >= 0) ::close(fd_);  // and with it the lock
#endif
}

void LockedFile::Replace(AtomicFile& copy) {
  const auto there = dir_->Look(name_);
  if (!there || there->id != id_)
    throw EConflictError("\"" + path_ + "\" was replaced while it was being changed; it is left as it is now");
  copy.Commit(AtomicFile::Place::Replace, /*sync=*/true);
}

int RemoveStaleTemporaries([[maybe_unused]] const Directory& dir) {
  int removed = 0;
#ifndef _WIN32
  const int listFd = ::openat(dir.Handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return 0;
  DIR* list = ::fdopendir(listFd);
  if (!list) {
    ::close(listFd);
    return 0;
  }
  const int self = ProcessId();
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  while (const dirent* e = ::readdir(list)) {
    int pid = 0;
    if (!IsTemporaryName(e->d_name, &pid) || pid == self) continue;
    // Alive, or someone else's that we may not signal: not ours to remove.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (::fstatat(dir.Handle(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - static_cast<int64_t>(st.st_mtime) < kStaleSeconds) continue;
    if (::unlinkat(dir.Handle(), e->d_name, 0) == 0) ++removed;
  }
  ::closedir(list);
#endif
  return removed;
}

// Replaces handlers installed earlier for these signals, and one installed later takes the cleanup
// away.
void RemoveTemporariesOnSignal() {
#ifndef _WIN32
  struct sigaction action {};
  action.sa_handler = RemoveTemporariesAndEnd;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    // A signal the caller's parent ignores (nohup) stays ignored.
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
#endif
}

}  // namespace quarvel
