// SPDX-License-Identifier: MIT
#include "base/Directory.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/Exceptions.h"
#include "base/FileOps.h"

namespace quarvel {

namespace {

// Opens directories and looks up, renames and removes names inside them, in two implementations.
// On POSIX systems an open descriptor stands for the directory and the calls take names relative
// to it, so a later change to the path does not redirect them; on Windows the path is kept and
// joined with each name. MakeOutput, shared by both, checks and creates the path before opening it
// through the constructor. Opening failures are thrown, while lookups, renames and removals report
// theirs through the return value.
std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

#ifndef _WIN32

namespace {

#ifdef O_PATH
// Only a handle: reading the directory's list is not needed, nor allowed.
constexpr int kDirectoryOpenFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirectoryOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Expects a mode read without following links, as Look does; otherwise Link could not come up.
// Devices, pipes and sockets become Other.
DirEntry::Kind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return DirEntry::Kind::Regular;
  if (S_ISDIR(mode)) return DirEntry::Kind::Directory;
  if (S_ISLNK(mode)) return DirEntry::Kind::Link;
  return DirEntry::Kind::Other;
}

}  // namespace

Directory::Directory(const std::string& path, Link link) : path_(path) {
  // With O_PATH the open itself needs no permission on the directory, so the right to search it is
  // tested separately below. AT_EACCESS makes that test use the effective user and group, which
  // later file calls are judged by too, instead of the real ones.
  fd_ = ::open(path.c_str(), kDirectoryOpenFlags | (link == Link::Refuse ? O_NOFOLLOW : 0));
  int err = fd_ < 0 ? errno : 0;
  // The handle works only where names may be looked up in the directory.
  if (fd_ >= 0 && ::faccessat(fd_, ".", X_OK, AT_EACCESS) != 0) {
    // Saved before close, which may change errno. The descriptor has to be closed here because the
    // destructor does not run for an object whose constructor throws.
    err = errno;
    ::close(fd_);
    fd_ = -1;
  }
  if (fd_ < 0) throw EInOutError("cannot open directory " + Quoted(path), err);
}

Directory::~Directory() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<Directory> Directory::Sub(const std::string& name) const {
  // The default constructor is private, which std::make_unique could not reach.
  std::unique_ptr<Directory> sub(new Directory());
  sub->path_ = path_ + "/" + name;
  sub->fd_ = ::openat(fd_, name.c_str(), kDirectoryOpenFlags | O_NOFOLLOW);
  int err = sub->fd_ < 0 ? errno : 0;
  // Unlike in the constructor, no close is needed on failure: the object is already complete, so
  // when the throw below destroys `sub`, its destructor closes the descriptor.
  if (sub->fd_ >= 0 && ::faccessat(sub->fd_, ".", X_OK, AT_EACCESS) != 0) err = errno;
  if (err != 0) throw EInOutError("cannot open directory " + Quoted(sub->path_), err);
  return sub;
}

std::optional<DirEntry> Directory::Look(const std::string& name) const {
  struct stat st {};
  // Any failure, not just a missing name, gives nullopt, so an empty result does not prove that
  // the name is free.
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return DirEntry{KindOf(st.st_mode), {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}};
}

bool Directory::RenameNoReplace(const std::string& from, const std::string& to) const {
  return RenameNoReplaceAt(fd_, from, to) == 0;
}

bool Directory::RenameReplacing(const std::string& from, const std::string& to) const {
  return ::renameat(fd_, from.c_str(), fd_, to.c_str()) == 0;
}

// With flags 0, unlinkat does not remove directories; that would take AT_REMOVEDIR.
bool Directory::Remove(const std::string& name) const { return ::unlinkat(fd_, name.c_str(), 0) == 0; }

#else  // _WIN32: no directory handles to name files by; joined paths instead.

Directory::Directory(const std::string& path, Link link) : path_(path) {
  std::error_code ec;
  const auto status =
      link == Link::Refuse ? std::filesystem::symlink_status(path, ec) : std::filesystem::status(path, ec);
  // When the status call fails, the status is not a directory either, so this one test covers both
  // cases; ENOTDIR is reported only when the system gave no error of its own.
  if (!std::filesystem::is_directory(status))
    throw EInOutError("cannot open directory " + Quoted(path), ec ? ec.value() : ENOTDIR);
}

Directory::~Directory() = default;

std::unique_ptr<Directory> Directory::Sub(const std::string& name) const {
  return std::make_unique<Directory>(Join(name), Link::Refuse);
}

std::string Directory::Join(const std::string& name) const {
  // Adds no second separator: "C:\" and "a" give "C:\a", and an empty path leaves the name
  // relative to the current directory.
  if (path_.empty() || path_.back() == '\\' || path_.back() == '/') return path_ + name;
  return path_ + '\\' + name;
}

std::optional<DirEntry> Directory::Look(const std::string& name) const {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(Join(name), ec);
  if (ec || !std::filesystem::exists(status)) return std::nullopt;
  DirEntry e;
  e.kind = std::filesystem::is_symlink(status)        ? DirEntry::Kind::Link
           : std::filesystem::is_directory(status)    ? DirEntry::Kind::Directory
           : std::filesystem::is_regular_file(status) ? DirEntry::Kind::Regular
                                                      : DirEntry::Kind::Other;
  return e;
}

bool Directory::RenameNoReplace(const std::string& from, const std::string& to) const {
  return quarvel::RenameNoReplace(Join(from), Join(to)) == 0;
}

bool Directory::RenameReplacing(const std::string& from, const std::string& to) const {
  std::error_code ec;
  if (std::filesystem::is_directory(Join(to), ec)) return false;
  std::filesystem::rename(Join(from), Join(to), ec);
  return !ec;
}

bool Directory::Remove(const std::string& name) const { return std::remove(Join(name).c_str()) == 0; }

#endif

std::unique_ptr<Directory> Directory::MakeOutput(const std::string& path, Link link) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (link == Link::Refuse) {
    // Looked at before anything is made, because create_directories accepts a link that leads to
    // an existing directory. A path that does not exist passes both tests.
    const fs::file_status status = fs::symlink_status(path, ec);
    if (fs::is_symlink(status)) throw EUnsafePathError("the output directory " + Quoted(path) + " is a symbolic link");
    if (fs::exists(status) && !fs::is_directory(status))
      throw EUnsafePathError("the output directory " + Quoted(path) + " is not a directory");
  }
  ec.clear();
  // A failure is only remembered in `ec`: whether the directory can be opened decides the outcome,
  // and this error, when there is one, is preferred in the message as the earlier cause.
  fs::create_directories(path, ec);
  try {
    return std::make_unique<Directory>(path, link);
  } catch (const EInOutError& e) {
    // A link put there since it was looked at.
    if (link == Link::Refuse && e.ErrorCode() == ELOOP)
      throw EUnsafePathError("the output directory " + Quoted(path) + " is a symbolic link");
    throw EInOutError("cannot create the output directory " + Quoted(path), ec ? ec.value() : e.ErrorCode());
  }
}

}  // namespace quarvel
