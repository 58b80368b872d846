// SPDX-License-Identifier: MIT
#pragma once
// File operations that must never replace what is already there, and where
// the running program lies.

#include <string>

namespace quarvel {

// Renames `from` to `to` without ever replacing an existing `to`. Returns 0
// when the file now carries the new name, else the system's error code
// (EEXIST when `to` exists); nothing else is changed. On Linux the kernel's
// no-replace rename does it in one step; where a file system does not offer
// that, a hard link to the new name and the removal of the old one; and where
// hard links are not supported either, a check for the target followed by a
// plain rename (the one way that leaves a short window for a racing writer).
// On Windows the C library's rename never replaces a file.
int RenameNoReplace(const std::string& from, const std::string& to);

#ifndef _WIN32
// The same with both names taken relative to the directory handle `dirFd`
// (AT_FDCWD: the current directory, as above).
int RenameNoReplaceAt(int dirFd, const std::string& from, const std::string& to);
#endif

// The directory of the running program's file, from the system (never from
// argv[0], the current directory or the environment); empty where the system
// does not say.
std::string ProgramDirectory();

}  // namespace quarvel
