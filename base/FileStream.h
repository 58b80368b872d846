#pragma once
// A buffered file stream, read-only or freshly created. Reads that may run
// past the end come in two kinds: Read/ReadAt report how much they got (the
// probing of a header tolerates short files), ReadBuffer raises.

#include <cstdint>
#include <cstdio>
#include <string>

namespace quarvel {

class TFileStream {
 public:
  enum class Mode { OpenRead, Create };

  // Opens `path` for reading, or creates it (replacing its contents) for
  // writing. Raises EFOpenError or EFCreateError naming the file; a directory
  // is refused with EFOpenError.
  TFileStream(const std::string& path, Mode mode);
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

  // Writes all `n` bytes or raises EWriteError.
  void WriteBuffer(const void* buffer, size_t n);
  // Flushes and closes; raises EWriteError when buffered bytes cannot be
  // written. The destructor closes too, but swallows that error.
  void Close();

 private:
  void SeekRaw(int64_t pos);

  std::string path_;
  Mode mode_;
  std::FILE* file_ = nullptr;
  int64_t size_ = 0;
  int64_t position_ = 0;
};

}  // namespace quarvel
