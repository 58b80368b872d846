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

bool TDirectory::RenameNoReplace(const std::string& from, const std::string& to) const {
  return RenameNoReplaceAt(fd_, from, to) == 0;
}

bool TDirectory::RenameReplacing(const std::string& from, const std::string& to) const {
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

bool TDirectory::RenameNoReplace(const std::string& from, const std::string& to) const {
  return quarvel::RenameNoReplace(Join(from), Join(to)) == 0;
}

bool TDirectory::RenameReplacing(const std::string& from, const std::string& to) const {
  std::error_code ec;
  if (std::filesystem::is_directory(Join(to), ec)) return false;
  std::filesystem::rename(Join(from), Join(to), ec);
  return !ec;
}

#endif

}  // namespace quarvel
