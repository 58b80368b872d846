// SPDX-License-Identifier: MIT
#include "base/FileStream.h"

#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>

#include "base/Directory.h"
#include "base/Exceptions.h"

namespace quarvel {

namespace {

// Reads are small (headers, tables) or large enough to pass the buffer by
// (page data, copies): a small buffer spares reading what is not wanted.
constexpr size_t kReadBuffer = 4 * 1024;
// Writes go out in large blocks: fewer calls into the system per file.
constexpr size_t kWriteBuffer = 256 * 1024;
// Bytes copied per step where the kernel does not copy between the files.
constexpr size_t kCopyBuffer = 256 * 1024;

#ifdef _WIN32
int Fseek64(std::FILE* f, int64_t pos) { return _fseeki64(f, pos, SEEK_SET); }
int FileNo(std::FILE* f) { return _fileno(f); }
using StatBuf = struct _stat64;
int Fstat64(int fd, StatBuf* st) { return _fstat64(fd, st); }
#else
int Fseek64(std::FILE* f, int64_t pos) { return fseeko(f, static_cast<off_t>(pos), SEEK_SET); }
int FileNo(std::FILE* f) { return fileno(f); }
using StatBuf = struct stat;
int Fstat64(int fd, StatBuf* st) { return fstat(fd, st); }
#endif

}  // namespace

TFileStream::TFileStream(const std::string& path, Mode mode) : path_(path), mode_(mode) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), mode == Mode::OpenRead ? "rb" : "wb");
  Open(file, path, errno);
}

TFileStream::TFileStream(const TDirectory& dir, const std::string& name, Mode mode) : path_(name), mode_(mode) {
  errno = 0;
#ifndef _WIN32
  const int flags = (mode == Mode::OpenRead ? O_RDONLY : O_WRONLY | O_CREAT | O_EXCL) | O_NOFOLLOW | O_CLOEXEC;
  const int fd = ::openat(dir.Handle(), name.c_str(), flags, 0666);
  std::FILE* file = nullptr;
  if (fd >= 0) {
    file = ::fdopen(fd, mode == Mode::OpenRead ? "rb" : "wb");
    if (!file) {
      const int err = errno;
      ::close(fd);
      errno = err;
    }
  }
#else
  std::FILE* file = std::fopen(dir.Join(name).c_str(), mode == Mode::OpenRead ? "rb" : "wb");
#endif
  Open(file, name, errno);
}

TFileStream::TFileStream(int fd, const std::string& path, Mode mode) : path_(path), mode_(mode) {
  errno = 0;
#ifndef _WIN32
  std::FILE* file = ::fdopen(fd, mode == Mode::OpenRead ? "rb" : "wb");
#else
  std::FILE* file = ::_fdopen(fd, mode == Mode::OpenRead ? "rb" : "wb");
#endif
  const int err = errno;
  if (!file) ::close(fd);
  Open(file, path, err);
}

void TFileStream::Open(std::FILE* file, const std::string& path, int openError) {
  file_ = file;
  if (!file_) {
    const int err = openError ? openError : ENOENT;
    if (mode_ == Mode::OpenRead) throw EFOpenError(path, err);
    throw EFCreateError(path, err);
  }
  const size_t bufferSize = mode_ == Mode::OpenRead ? kReadBuffer : kWriteBuffer;
  buffer_.Reserve(bufferSize);
  std::setvbuf(file_, reinterpret_cast<char*>(buffer_.data()), _IOFBF, bufferSize);
  fd_ = FileNo(file_);
  if (mode_ == Mode::OpenRead) {
    StatBuf st{};
    if (Fstat64(FileNo(file_), &st) != 0) {
      const int err = errno;
      std::fclose(file_);
      file_ = nullptr;
      throw EFOpenError(path, err);
    }
    if ((st.st_mode & S_IFMT) == S_IFDIR) {
      std::fclose(file_);
      file_ = nullptr;
      throw EFOpenError(path, EISDIR);
    }
    size_ = static_cast<int64_t>(st.st_size);
  }
}

TFileStream::~TFileStream() {
  if (file_) std::fclose(file_);
}

void TFileStream::SeekRaw(int64_t pos) {
  if (Fseek64(file_, pos) != 0) throw EReadError("seek beyond end of file");
  position_ = pos;
}

void TFileStream::Seek(int64_t pos) {
  if (pos < 0 || pos > Size()) throw EReadError("seek beyond end of file");
  if (pos != position_) SeekRaw(pos);
}

size_t TFileStream::Read(void* buffer, size_t n) {
  if (n == 0) return 0;
  const size_t got = std::fread(buffer, 1, n, file_);
  position_ += static_cast<int64_t>(got);
  return got;
}

void TFileStream::ReadBuffer(void* buffer, size_t n) {
  if (Read(buffer, n) != n) throw EReadError("read beyond end of file");
}

size_t TFileStream::ReadAt(int64_t pos, void* buffer, size_t n) {
  if (pos < 0 || pos >= Size()) return 0;
  if (pos != position_) SeekRaw(pos);
  return Read(buffer, n);
}

size_t TFileStream::ReadAtShared(int64_t pos, void* buffer, size_t n) const {
#ifndef _WIN32
  if (pos < 0) return 0;
  const int fd = fd_;
  size_t done = 0;
  while (done < n) {
    const ssize_t got =
        ::pread(fd, static_cast<char*>(buffer) + done, n - done, static_cast<off_t>(pos) + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
#else
  (void)pos, (void)buffer, (void)n;
  return 0;
#endif
}

void TFileStream::WriteBuffer(const void* buffer, size_t n) {
  if (n == 0) return;
  errno = 0;
  const size_t put = std::fwrite(buffer, 1, n, file_);
  position_ += static_cast<int64_t>(put);
  if (put != n) throw EWriteError(path_, errno ? errno : EIO);
}

void TFileStream::WriteThrough(const void* buffer, size_t n) {
#ifndef _WIN32
  if (n == 0) return;
  errno = 0;
  if (std::fflush(file_) != 0) throw EWriteError(path_, errno ? errno : EIO);
  const int fd = FileNo(file_);
  size_t done = 0;
  while (done < n) {
    const ssize_t put = ::write(fd, static_cast<const char*>(buffer) + done, n - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      position_ += static_cast<int64_t>(done);
      throw EWriteError(path_, put < 0 ? errno : EIO);
    }
    done += static_cast<size_t>(put);
  }
  position_ += static_cast<int64_t>(n);
#else
  WriteBuffer(buffer, n);
#endif
}

size_t TFileStream::CopyFrom(TFileStream& source, size_t n) {
  size_t done = 0;
#ifdef __linux__
  if (!kernelCopyRefused_ && n > 0) {
    // Buffered bytes go first, and the streams learn their new positions
    // afterwards: the kernel works on the descriptors.
    errno = 0;
    if (std::fflush(file_) != 0) throw EWriteError(path_, errno ? errno : EIO);
    const int in = FileNo(source.file_), out = FileNo(file_);
    loff_t from = source.position_;
    while (done < n) {
      const ssize_t got = ::copy_file_range(in, &from, out, nullptr, n - done, 0);
      if (got > 0) {
        done += static_cast<size_t>(got);
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      // The end of the source (0), or a refusal: between file systems, on
      // special files, on a full disk. The buffered copy goes on from here
      // and raises what a write meets.
      if (got < 0) kernelCopyRefused_ = true;
      break;
    }
    source.SeekRaw(source.position_ + static_cast<int64_t>(done));
    SeekRaw(position_ + static_cast<int64_t>(done));
    if (done == n || !kernelCopyRefused_) return done;
  }
#endif
  return done + CopyThroughBuffer(source, n - done);
}

size_t TFileStream::CopyThroughBuffer(TFileStream& source, size_t n) {
  TScratchBuffer buffer(std::min(n, kCopyBuffer));
  size_t done = 0;
  while (done < n) {
    const size_t want = std::min(n - done, buffer.capacity());
    const size_t got = source.Read(buffer.data(), want);
    WriteBuffer(buffer.data(), got);
    done += got;
    if (got < want) break;
  }
  return done;
}

void TFileStream::Sync() {
  errno = 0;
  if (std::fflush(file_) != 0) throw EWriteError(path_, errno ? errno : EIO);
#ifndef _WIN32
  if (::fsync(fd_) != 0) throw EWriteError(path_, errno ? errno : EIO);
#else
  if (::_commit(fd_) != 0) throw EWriteError(path_, errno ? errno : EIO);
#endif
}

void TFileStream::Close() {
  if (!file_) return;
  std::FILE* f = file_;
  file_ = nullptr;
  errno = 0;
  if (std::fclose(f) != 0 && mode_ == Mode::Create) throw EWriteError(path_, errno ? errno : EIO);
}

}  // namespace quarvel
