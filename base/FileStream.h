// SPDX-License-Identifier: MIT
#pragma once
// A buffered file stream, read-only or freshly created. Reads that may run
// past the end come in two kinds: Read/ReadAt report how much they got (the
// probing of a header tolerates short files), ReadBuffer raises.
//
// Only a regular file is opened for reading: a FIFO, a device or a socket
// named where a book or a page is expected could block a reader forever or
// never end. A read stream reads with positioned reads only, so streams made
// from it (Another) share its open file, each with a position of its own:
// whatever a path names later, they all read the file that was opened.
//
// One stream belongs to one thread at a time, except ReadAtShared and
// Another, which any number of threads may call while the owner goes on
// using the stream.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "base/ScratchBuffer.h"

namespace quarvel {

class Directory;

class FileStream {
 public:
  enum class Mode { OpenRead, Create };

  // Opens `path` for reading, or creates it (replacing its contents) for
  // writing. Raises EFOpenError or EFCreateError naming the file; for
  // reading, a directory is refused with EFOpenError (EISDIR) and anything
  // else that is no regular file with EFOpenError (kNotRegularFile), without
  // waiting for a writer at a FIFO.
  FileStream(const std::string& path, Mode mode);
  // The file `name` in `dir`, never through a link at that name: OpenRead
  // refuses a link (EFOpenError, ELOOP) and, as above, anything but a
  // regular file; Create makes a new file and refuses any name already taken
  // (EFCreateError, EEXIST). Errors name the file by `name`.
  FileStream(const Directory& dir, const std::string& name, Mode mode);
  // Takes over the open descriptor `fd` (read or write as `mode` says);
  // `path` names the file in errors. For reading, refused as above when it
  // is no regular file (and then closed).
  FileStream(int fd, const std::string& path, Mode mode);
  ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Another read stream on the file this read stream opened, at position 0,
  // with a buffer of its own; raises nothing but std::bad_alloc.
  std::unique_ptr<FileStream> Another() const;

  const std::string& Path() const { return path_; }
  // The file's size when it was opened (read streams), or the bytes written.
  int64_t Size() const { return mode_ == Mode::OpenRead ? size_ : position_; }
  int64_t Position() const { return position_; }
  // The file's last modification, in seconds since 1970, when it was opened
  // (read streams).
  int64_t ModifiedTime() const { return modified_; }

  // Moves to `pos`. Raises EReadError("seek beyond end of file") when `pos`
  // is negative or beyond Size().
  void Seek(int64_t pos);
  // Reads up to `n` bytes; returns how many were read, fewer only at the end.
  size_t Read(void* buffer, size_t n);
  // Reads exactly `n` bytes or raises EReadError("read beyond end of file");
  // what could be read is in `buffer` all the same.
  void ReadBuffer(void* buffer, size_t n);
  // Reads up to `n` bytes at `pos` (0 when `pos` lies outside the file).
  // Never raises for a position; leaves the stream at the end of what it read.
  size_t ReadAt(int64_t pos, void* buffer, size_t n);
  // Reads up to `n` bytes at `pos` straight from the file, without moving
  // the stream or touching its buffer; safe to call from several threads at
  // once. Returns how many bytes were read: fewer at the end of the file, on
  // a failed read, for a negative `pos`, and where the system offers no
  // positioned reads (a caller then reads through the stream).
  size_t ReadAtShared(int64_t pos, void* buffer, size_t n) const;

  // Writes all `n` bytes or raises EWriteError.
  void WriteBuffer(const void* buffer, size_t n);
  // The same straight to the file, after what the stream's buffer holds: for
  // large blocks, which the buffer would only copy.
  void WriteThrough(const void* buffer, size_t n);
  // Writes all `n` bytes at `pos` straight to the file, without moving the
  // stream or touching its buffer (the bytes of a file written this way go
  // this way only); safe to call from several threads at once for bytes that
  // do not overlap. Raises EWriteError; some of the bytes may then be
  // written.
  void WriteAt(int64_t pos, const void* buffer, size_t n) const;
  // Cuts the file to `size` bytes (or makes it that long). Raises
  // EWriteError.
  void Resize(int64_t size) const;
  // Writes out what is buffered; raises EWriteError.
  void Flush();
  // Writes what is buffered and waits until the file's data is on the disk;
  // raises EWriteError.
  void Sync();
  // Flushes and closes; raises EWriteError when buffered bytes cannot be
  // written. The destructor closes too, but swallows that error.
  void Close();

 private:
  struct OpenFile;
  FileStream(std::shared_ptr<const OpenFile> file, const std::string& path, int64_t size, int64_t modified);
  // Takes `fd` (or the open error in `openError` when it is negative) as
  // the read stream of `path`: checks that it is a regular file.
  void AdoptForReading(int fd, const std::string& path, int openError);
  // Takes `fd` (or the open error in `openError` when it is negative) as
  // the write stream of `path`.
  void AdoptForWriting(int fd, const std::string& path, int openError);
  void SeekRaw(int64_t pos);
  int Descriptor() const;

  std::string path_;
  Mode mode_;
  ScratchBuffer buffer_;  // the stream's buffer; the C library's own would be one block small
  // Reading: the open file, shared with the streams made from this one, and
  // what of it the buffer holds.
  std::shared_ptr<const OpenFile> read_;
  int64_t bufferAt_ = 0;
  size_t buffered_ = 0;
  // Writing: the open file, and how much of the buffer waits to be written.
  int write_ = -1;
  size_t pending_ = 0;
  int64_t size_ = 0;
  int64_t modified_ = 0;
  int64_t position_ = 0;
};

}  // namespace quarvel
