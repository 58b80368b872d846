// SPDX-License-Identifier: MIT
#include "base/FileOps.h"

#ifndef _WIN32
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>

namespace quarvel {

#ifndef _WIN32

// Renames without replacing by trying several ways in turn, and finds the running program's
// directory. A stage gives way to the next only on codes that can mean this way is not available
// here; any other, such as EEXIST, is returned at once.
int RenameNoReplaceAt(int dirFd, const std::string& from, const std::string& to) {
  errno = 0;
#ifdef __linux__
  if (renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
#endif
  if (linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) == 0) {
    if (unlinkat(dirFd, from.c_str(), 0) == 0) return 0;
    const int err = errno;
    unlinkat(dirFd, to.c_str(), 0);  // leave things as they were
    return err;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS) return errno;
  struct stat st {};
  if (fstatat(dirFd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return renameat(dirFd, from.c_str(), dirFd, to.c_str()) == 0 ? 0 : errno;
}

int RenameNoReplace(const std::string& from, const std::string& to) { return RenameNoReplaceAt(AT_FDCWD, from, to); }

#else

int RenameNoReplace(const std::string& from, const std::string& to) {
  errno = 0;
  // A failure that left errno at 0 becomes EEXIST, since returning 0 would mean success.
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : (errno ? errno : EEXIST);
}

#endif

std::string ProgramDirectory() {
#ifdef __linux__
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  // readlink cuts a long path without an error, so a result that fills the buffer counts as
  // unknown.
  if (length <= 0 || static_cast<size_t>(length) >= path.size()) return {};
  path.resize(static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  // "/usr/bin/app" gives "/usr/bin"; "/app" keeps its slash and gives "/", as an empty result
  // means unknown.
  return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
#else
  return {};
#endif
}

}  // namespace quarvel
