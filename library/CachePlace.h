// SPDX-License-Identifier: MIT
#pragma once
// Where Quarvel keeps what it can make again: the user's cache folder.

#include <memory>
#include <string>

namespace quarvel {
class Directory;
}

namespace quarvel::library {

// $XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache. Raises
// EInOutError(ENOENT) when neither is set to an absolute path.
std::string CacheHome();

// CacheHome()/quarvel, made when missing (only the owner may enter it) and
// held open. Raises EUnsafePathError when a symbolic link or anything but a
// directory stands there, or when the folder belongs to another user (who
// could put links into it); EInOutError when it cannot be made or opened.
std::unique_ptr<Directory> OpenCacheFolder();

}  // namespace quarvel::library
