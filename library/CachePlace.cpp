// SPDX-License-Identifier: MIT
#include "library/CachePlace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/Directory.h"
#include "base/Exceptions.h"

namespace quarvel::library {

namespace {

constexpr char kFolderName[] = "quarvel";

bool Absolute(const char* path) { return path != nullptr && path[0] == '/'; }

}  // namespace

std::string CacheHome() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); Absolute(xdg)) return xdg;
  if (const char* home = std::getenv("HOME"); Absolute(home)) return std::string(home) + "/.cache";
  throw EInOutError("no cache folder: neither XDG_CACHE_HOME nor HOME is an absolute path", ENOENT);
}

std::unique_ptr<Directory> OpenCacheFolder() {
  const std::string home = CacheHome();
  const std::string path = home + "/" + kFolderName;
  std::error_code ec;
  // Folders the user has not made yet are made private, as they would be for
  // anything else kept in the cache.
  if (!std::filesystem::is_directory(home, ec)) {
    std::filesystem::create_directories(home, ec);
    if (ec) throw EInOutError("cannot create the cache folder \"" + home + "\"", ec.value());
    ::chmod(home.c_str(), 0700);
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    throw EInOutError("cannot create the cache folder \"" + path + "\"", errno);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throw EInOutError("cannot open the cache folder \"" + path + "\"", errno);
  if (S_ISLNK(st.st_mode)) throw EUnsafePathError("the cache folder \"" + path + "\" is a symbolic link");
  if (!S_ISDIR(st.st_mode)) throw EUnsafePathError("the cache folder \"" + path + "\" is not a directory");
  auto folder = std::make_unique<Directory>(path, Directory::Link::Refuse);
  // What was looked at above may have been swapped since: the folder held
  // open is the one that counts.
  if (::fstat(folder->Handle(), &st) != 0) throw EInOutError("cannot open the cache folder \"" + path + "\"", errno);
  if (st.st_uid != ::geteuid()) throw EUnsafePathError("the cache folder \"" + path + "\" belongs to another user");
  return folder;
}

}  // namespace quarvel::library
