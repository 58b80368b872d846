// SPDX-License-Identifier: MIT
#pragma once
// A directory held open, so that files can be opened, created and renamed
// by names relative to it without changing the process's current directory
// (which belongs to the whole program, and to every thread in it). Names are
// taken as they are: a caller checks a name from outside input first
// (reader/PathSafety).

#include <string>

namespace quarvel {

class TDirectory {
 public:
  // Opens `path` (absolute, or relative to the current directory) as a
  // directory that can be searched, as entering it would require. Raises
  // EInOutError("cannot open directory \"path\"", errno) when it does not
  // exist, is no directory or may not be searched.
  explicit TDirectory(const std::string& path);
  ~TDirectory();
  TDirectory(const TDirectory&) = delete;
  TDirectory& operator=(const TDirectory&) = delete;

  const std::string& Path() const { return path_; }
#ifndef _WIN32
  // The open directory's descriptor, for the *at() calls.
  int Handle() const { return fd_; }
#else
  // `name` below the directory.
  std::string Join(const std::string& name) const;
#endif

  // Gives file `from` the name `to`, both relative to this directory, never
  // replacing an existing `to`. Returns whether the file now carries the new
  // name; a failure (no such file, the target exists) changes nothing.
  bool RenameNoReplace(const std::string& from, const std::string& to) const;
  // The same, replacing a file already named `to` (a directory there is
  // not replaced: the rename then fails and changes nothing).
  bool RenameReplacing(const std::string& from, const std::string& to) const;

 private:
  std::string path_;
#ifndef _WIN32
  int fd_ = -1;
#endif
};

}  // namespace quarvel
