// SPDX-License-Identifier: MIT
#pragma once
// The one place that decides whether a name taken from a book may be used as
// a path below an output directory.

#include <string>
#include <string_view>

namespace quarvel {

// The platform's path separator.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// True when `relative`, split into components at "/" and "\", names a file
// strictly below the directory it is joined to: not empty, not absolute (no
// leading separator, no drive prefix on Windows), no ".." component, and a
// last component that is neither empty nor ".".
bool IsSafeRelativeName(std::string_view relative);

// True when `name` may be the name of a file written straight into an
// output directory: a safe relative name of one component (no separator),
// and not of the shape of our temporary files (base/AtomicFile), which a
// later run would take for its own leftovers.
bool IsSafeFileName(std::string_view name);

// `dir`, the platform separator and `relative` (no separator is doubled when
// `dir` ends in one). Raises EUnsafePathError when `dir` is empty or when
// IsSafeRelativeName(relative) is false; nothing is touched on disk.
std::string JoinInside(const std::string& dir, const std::string& relative);

}  // namespace quarvel
