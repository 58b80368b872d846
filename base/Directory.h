// SPDX-License-Identifier: MIT
#pragma once
// A directory held open, so that files can be opened, created and renamed
// by names relative to it without changing the process's current directory
// (which belongs to the whole program, and to every thread in it), and
// without a name being looked up again along a path someone may change
// meanwhile. Names are single components taken as they are: a caller checks
// a name from outside input first (reader/PathSafety). Nothing here follows
// a symbolic link found at a name below the directory.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quarvel {

// Which file a name stood for: two names with the same identity are the
// same file.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// What stands at a name in a directory, the name itself looked at (a link
// is a link, not what it points to).
struct DirEntry {
  enum class Kind { Regular, Directory, Link, Other };
  Kind kind = Kind::Other;
  FileId id;
};

class Directory {
 public:
  // Whether the directory's own path may end in a symbolic link.
  enum class Link { Follow, Refuse };

  // Opens `path` (absolute, or relative to the current directory) as a
  // directory that can be searched, as entering it would require. Raises
  // EInOutError("cannot open directory \"path\"", errno) when it does not
  // exist, is no directory or may not be searched. With Link::Refuse a
  // symbolic link as the path's last component is refused the same way
  // (errno ELOOP); links in the components before it are followed.
  explicit Directory(const std::string& path, Link link = Link::Follow);
  ~Directory();
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // Makes the directory `path` where it is missing (its parents too) and
  // opens it. With Link::Refuse, `path` must be a directory itself: when a
  // symbolic link (even one to a directory) or anything but a directory
  // stands there, EUnsafePathError says so ("the output directory "path" is
  // a symbolic link" / "... is not a directory") and nothing is made. Raises
  // EInOutError("cannot create the output directory "path"", errno) when it
  // cannot be made or opened.
  static std::unique_ptr<Directory> MakeOutput(const std::string& path, Link link);

  // The directory `name` (one component) in this one, opened without
  // following a link at that name. Raises EInOutError("cannot open
  // directory "PATH/name"", errno; ELOOP for a link) when there is none or
  // it cannot be searched.
  std::unique_ptr<Directory> Sub(const std::string& name) const;

  const std::string& Path() const { return path_; }
#ifndef _WIN32
  // The open directory's descriptor, for the *at() calls.
  int Handle() const { return fd_; }
#else
  // `name` below the directory.
  std::string Join(const std::string& name) const;
#endif

  // What stands at `name`, without following a link there; nothing when the
  // name is free (or cannot be looked at).
  std::optional<DirEntry> Look(const std::string& name) const;

  // Gives file `from` the name `to`, both relative to this directory, never
  // replacing an existing `to`. Returns whether the file now carries the new
  // name; a failure (no such file, the target exists) changes nothing.
  bool RenameNoReplace(const std::string& from, const std::string& to) const;
  // The same, replacing what is already named `to` -- a link there is
  // replaced, never followed; a directory there is not replaced (the rename
  // then fails and changes nothing).
  bool RenameReplacing(const std::string& from, const std::string& to) const;
  // Removes the file (not a directory) `name`; a link is removed itself.
  // Returns whether it is gone.
  bool Remove(const std::string& name) const;

 private:
  Directory() = default;

  std::string path_;
#ifndef _WIN32
  int fd_ = -1;
#endif
};

}  // namespace quarvel
