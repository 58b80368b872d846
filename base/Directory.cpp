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

namespace quarvel {

#ifndef _WIN32

namespace {

#ifdef O_PATH
// Only a handle: reading the directory's list is not needed, nor allowed.
constexpr int kDirectoryOpenFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirectoryOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

}  // namespace

TDirectory::TDirectory(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), kDirectoryOpenFlags);
  int err = fd_ < 0 ? errno : 0;
  // The handle works only where names may be looked up in the directory.
  if (fd_ >= 0 && ::faccessat(fd_, ".", X_OK, AT_EACCESS) != 0) {
    err = errno;
    ::close(fd_);
    fd_ = -1;
  }
  if (fd_ < 0) throw EInOutError("cannot open directory \"" + path + "\"", err);
}

TDirectory::~TDirectory() {
  if (fd_ >= 0) ::close(fd_);
}

// On Linux the kernel's no-replace rename does it in one step; where a file
// system does not offer that, a hard link to the new name and the removal of
// the old one; and where hard links are not supported either, a check for the
// target followed by a plain rename (the one way that leaves a short window
// for a racing writer).
bool TDirectory::RenameNoReplace(const std::string& from, const std::string& to) const {
#ifdef __linux__
  if (::renameat2(fd_, from.c_str(), fd_, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
#endif
  if (::linkat(fd_, from.c_str(), fd_, to.c_str(), 0) == 0) {
    if (::unlinkat(fd_, from.c_str(), 0) == 0) return true;
    ::unlinkat(fd_, to.c_str(), 0);  // leave things as they were
    return false;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS) return false;
  struct stat st {};
  if (::fstatat(fd_, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return false;
  return ::renameat(fd_, from.c_str(), fd_, to.c_str()) == 0;
}

#else  // _WIN32: no directory handles to name files by; joined paths instead.

TDirectory::TDirectory(const std::string& path) : path_(path) {
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec))
    throw EInOutError("cannot open directory \"" + path + "\"", ec ? ec.value() : ENOTDIR);
}

TDirectory::~TDirectory() = default;

std::string TDirectory::Join(const std::string& name) const {
  if (path_.empty() || path_.back() == '\\' || path_.back() == '/') return path_ + name;
  return path_ + '\\' + name;
}

// The C library's rename never replaces a file here.
bool TDirectory::RenameNoReplace(const std::string& from, const std::string& to) const {
  return std::rename(Join(from).c_str(), Join(to).c_str()) == 0;
}

#endif

}  // namespace quarvel
