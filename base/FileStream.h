// SPDX-License-Identifier: MIT
#pragma once
// A buffered file stream, read-only or freshly created. Reads that may run
// past the end come in two kinds: Read/ReadAt report how much they got (the
// probing of a header tolerates short files), ReadBuffer raises.
//
// One stream belongs to one thread at a time, except ReadAtShared, which
// any number of threads may call while the owner goes on using the stream.

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/ScratchBuffer.h"

namespace quarvel {

class TDirectory;

class TFileStream {
 public:
  enum class Mode { OpenRead, Create };

  // Opens `path` for reading, or creates it (replacing its contents) for
  // writing. Raises EFOpenError or EFCreateError naming the file; a directory
  // is refused with EFOpenError.
  TFileStream(const std::string& path, Mode mode);
  // The file `name` in `dir`, never through a link at that name: OpenRead
  // refuses a link (EFOpenError, ELOOP), Create makes a new file and refuses
  // any name already taken (EFCreateError, EEXIST). Errors name the file by
  // `name`.
  TFileStream(const TDirectory& dir, const std::string& name, Mode mode);
  // Takes over the open descriptor `fd` (read or write as `mode` says);
  // `path` names the file in errors.
  TFileStream(int fd, const std::string& path, Mode mode);
  ~TFileStream();
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  const std::string& Path() const { return path_; }
  // The file's size when it was opened (read streams), or the bytes written.
  int64_t Size() const { return mode_ == Mode::OpenRead ? size_ : position_; }
  int64_t Position() const { return position_; }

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
  // Appends up to `n` bytes of `source`, read from its position on, which
  // moves on by as many. Returns how many were copied: fewer only when
  // `source` ends (or cannot be read further). The kernel copies between the
  // files where it can, without the bytes passing through this process.
  // Raises EWriteError when the bytes cannot be written.
  size_t CopyFrom(TFileStream& source, size_t n);
  // Writes what is buffered and waits until the file's data is on the disk;
  // raises EWriteError.
  void Sync();
  // Flushes and closes; raises EWriteError when buffered bytes cannot be
  // written. The destructor closes too, but swallows that error.
  void Close();

 private:
  void Open(std::FILE* file, const std::string& path, int openError);
  void SeekRaw(int64_t pos);
  size_t CopyThroughBuffer(TFileStream& source, size_t n);

  std::string path_;
  Mode mode_;
  TScratchBuffer buffer_;  // the stream's buffer; the C library's own would be one block small
  std::FILE* file_ = nullptr;
  int64_t size_ = 0;
  int64_t position_ = 0;
  int fd_ = -1;                     // the file's descriptor, read without touching the stream
  bool kernelCopyRefused_ = false;  // the file systems do not copy between these files
};

}  // namespace quarvel
