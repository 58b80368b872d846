// SPDX-License-Identifier: MIT
#pragma once
// Files that appear whole or not at all. Each is written under a temporary
// name in its own directory and renamed to its name when complete, or, when
// asked (Naming::Unnamed) and the file system makes such files, without a
// name (O_TMPFILE) and linked at its name; so a run stopped by a signal, a
// full disk or a fault leaves no file cut short under a real name, and two
// runs writing the same name leave one whole file (the last to finish).
// Creating never follows a link and never opens an existing file; putting in
// place replaces what stands at the name -- a link there is replaced itself,
// never followed.
//
// Temporary names are short and fixed in shape, ".quarvel-PID-N.tmp", so any
// final name the file system takes works, and a later run can tell the
// leftovers of a run that is gone from the files of one still writing. An
// unnamed file takes one only to replace a file already at its name.
//
// A file replaced keeps its mode, and its owner and group where the system
// lets this process give them; a hard link to it is split, the other names
// keeping the old file.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/Directory.h"

namespace quarvel {

class FileStream;

// True for a name of our temporaries' shape; `pid` (when given) receives the
// process id it carries.
bool IsTemporaryName(std::string_view name, int* pid = nullptr);

// A name of our temporaries' shape not given out before in this process,
// carrying its id.
std::string NewTemporaryName();

class AtomicFile {
 public:
  enum class Place {
    Replace,    // whatever stands at the name but a directory is replaced
    NoReplace,  // nothing may stand there: EFileExistsError instead
  };

  // Whether the file's identity (Id()) is wanted: looking it up costs a
  // call into the system for every file.
  enum class Identity { Wanted, Unwanted };

  // How the file is written until it is put in place.
  enum class Naming {
    Temporary,  // under TemporaryName(), where the writer may open it again
    // Without a name where the file system makes such files: nothing anyone
    // can meet in the directory, nothing left when the run is killed, and
    // one link to put it in place, where a create and a rename each take
    // the directory's lock. Else as Temporary.
    Unnamed,
  };

  // Creates a new temporary file in `dir`, which must outlast this object;
  // `name` is the name it is to carry. Raises EFCreateError naming
  // dir/name when the directory takes no new file.
  AtomicFile(const Directory& dir, std::string name, Identity identity = Identity::Wanted,
             Naming naming = Naming::Temporary);
  // Removes the temporary file unless it was put in place.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  FileStream& Stream() { return *stream_; }
  const std::string& Name() const { return name_; }
  // The temporary name it is written under; empty for a file written
  // without a name (Naming::Unnamed).
  const std::string& TemporaryName() const { return temporary_; }
  // The file's identity, the same under either name; empty (all zero) for
  // a file made with Identity::Unwanted.
  const FileId& Id() const { return id_; }

  // Closes the stream (with `sync`, after the data reached the disk) and
  // gives the file its name: one link, or one rename, into the directory; a
  // regular file it replaces gives it its mode, owner and group first (those
  // the system lets this process give: a set-user-ID or set-group-ID bit
  // only with the owner or group it goes with). Raises EWriteError naming
  // dir/name when the data cannot be written, EFCreateError when the name
  // cannot be given (a directory stands there), EFileExistsError for
  // Place::NoReplace when something is there; the temporary file is then
  // removed by the destructor.
  void Commit(Place place, bool sync = false);

 private:
  void LinkInPlace(Place place);
  // Gives the file the mode and owner of the regular file at its name, if any.
  void TakeOwnerAndModeOfFileThere();

  const Directory& dir_;
  std::string name_;
  std::string temporary_;
  std::unique_ptr<FileStream> stream_;
  int fd_ = -1;  // the stream's, while it is open: for the link and the mode and owner
  FileId id_;
  int slot_ = -1;  // in the list of temporaries a signal removes
  bool placed_ = false;
};

// How long a LockedFile waits for another run that holds the file.
inline constexpr std::chrono::milliseconds kLockWait{60'000};

// A file to be replaced by a changed copy of itself, held open and locked
// from when it is read until the copy is in place: two runs that change one
// file this way take turns, so neither loses the other's change, and a copy
// is never put in place of a file other than the one it was made from.
class LockedFile {
 public:
  // Opens the regular file at `path` (a link in its directory part is
  // followed: the caller chose that path; one at the name itself is not)
  // and locks it, waiting up to `wait` for a run that holds it. When the
  // name stands for another file once the lock is held (the run before put
  // its copy in place), that file is opened and locked instead. Raises
  // EUnsafePathError ("... is not a regular file; it is left alone") for a
  // link, a device, a pipe or a directory at `path`, EFOpenError for a file
  // that cannot be opened, EInOutError for a directory that cannot be, and
  // EConflictError when the wait ends with the file still held.
  explicit LockedFile(const std::string& path, std::chrono::milliseconds wait = kLockWait);
  ~LockedFile();
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  const std::string& Path() const { return path_; }
  const Directory& Dir() const { return *dir_; }
  const std::string& Name() const { return name_; }
  // The file as it was locked, to read.
  const std::shared_ptr<const FileStream>& Stream() const { return stream_; }

  // Puts `copy`, an AtomicFile in Dir() named Name() and written whole, in
  // place of the file (with its mode and owner, as Commit gives them),
  // synced to the disk. Raises EConflictError and changes nothing when the
  // name no longer stands for the file locked (something else replaced it
  // meanwhile), and what Commit raises.
  void Replace(AtomicFile& copy);

 private:
  std::string path_;
  std::string name_;
  std::unique_ptr<Directory> dir_;
  std::shared_ptr<const FileStream> stream_;
  int fd_ = -1;  // holds the lock
  FileId id_;
};

// Writes `bytes` as the file at `path`, through an AtomicFile in the
// directory that holds it (a link in `path`'s directory part is followed:
// the caller chose that path), synced to the disk. Only a regular file, or
// nothing, may stand at `path` itself: a link, a device, a pipe or a
// directory there is refused with EUnsafePathError ("... is not a regular
// file") and left alone. An existing file is replaced only with `replace`,
// else EFileExistsError. Raises EFCreateError/EWriteError naming `path` for
// what the file system refuses. After a failure nothing new is at `path` and
// no temporary file is left. With `removeLeftovers`, the temporaries that
// ended runs left in that directory go first (RemoveStaleTemporaries).
void WriteFileAtomically(const std::string& path, std::string_view bytes, bool replace, bool removeLeftovers = false);

// Removes from `dir` the temporary files that runs which have ended left
// behind (killed before they could clean up): regular files of our
// temporaries' shape whose process is gone and that nothing has written for a
// while. Returns how many were removed. Raises nothing.
int RemoveStaleTemporaries(const Directory& dir);

// For programs (the library never calls it): on SIGINT, SIGTERM and SIGHUP,
// the temporary files being written are removed before the process ends as
// the signal would have ended it.
void RemoveTemporariesOnSignal();

}  // namespace quarvel
