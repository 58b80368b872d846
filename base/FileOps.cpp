#include "base/FileOps.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <fcntl.h>
#include <stdio.h>
#endif

#include <cerrno>
#include <cstdio>

namespace quarvel {

int RenameNoReplace(const std::string& from, const std::string& to) {
  errno = 0;
#ifdef _WIN32
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : (errno ? errno : EEXIST);
#else
#ifdef __linux__
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
#endif
  if (link(from.c_str(), to.c_str()) == 0) {
    if (unlink(from.c_str()) == 0) return 0;
    const int err = errno;
    unlink(to.c_str());  // leave things as they were
    return err;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS) return errno;
  struct stat st {};
  if (lstat(to.c_str(), &st) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
#endif
}

}  // namespace quarvel
