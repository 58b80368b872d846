// SPDX-License-Identifier: MIT
#include "base/FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#ifdef _WIN32
#include <io.h>

#include <mutex>
#endif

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

// The open file of read streams, shared by a stream and those made from it;
// closed with the last of them.
struct FileStream::OpenFile {
  int fd = -1;
#ifdef _WIN32
  mutable std::mutex seekAndRead;  // no positioned reads: a seek and a read as one
#endif
  ~OpenFile() {
#ifndef _WIN32
    if (fd >= 0) ::close(fd);
#else
    if (fd >= 0) ::_close(fd);
#endif
  }
};

namespace {

#ifndef _WIN32
// Opening never waits: a FIFO without a writer would hold the open itself.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
#endif

}  // namespace

FileStream::FileStream(const std::string& path, Mode mode) : path_(path), mode_(mode) {
  errno = 0;
  if (mode == Mode::OpenRead) {
#ifndef _WIN32
    const int fd = ::open(path.c_str(), kReadFlags);
#else
    const int fd = ::_open(path.c_str(), _O_RDONLY | _O_BINARY);
#endif
    AdoptForReading(fd, path, errno);
    return;
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  Open(file, path, errno);
}

FileStream::FileStream(const Directory& dir, const std::string& name, Mode mode) : path_(name), mode_(mode) {
  errno = 0;
#ifndef _WIN32
  if (mode == Mode::OpenRead) {
    const int fd = ::openat(dir.Handle(), name.c_str(), kReadFlags | O_NOFOLLOW);
    AdoptForReading(fd, name, errno);
    return;
  }
  const int fd = ::openat(dir.Handle(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  std::FILE* file = nullptr;
  if (fd >= 0) {
    file = ::fdopen(fd, "wb");
    if (!file) {
      const int err = errno;
      ::close(fd);
      errno = err;
    }
  }
#else
  if (mode == Mode::OpenRead) {
    const int fd = ::_open(dir.Join(name).c_str(), _O_RDONLY | _O_BINARY);
    AdoptForReading(fd, name, errno);
    return;
  }
  std::FILE* file = std::fopen(dir.Join(name).c_str(), "wb");
#endif
  Open(file, name, errno);
}

FileStream::FileStream(std::shared_ptr<const OpenFile> file, const std::string& path, int64_t size, int64_t modified)
    : path_(path), mode_(Mode::OpenRead), read_(std::move(file)), size_(size), modified_(modified) {
  buffer_.Reserve(kReadBuffer);
}

std::unique_ptr<FileStream> FileStream::Another() const {
  return std::unique_ptr<FileStream>(new FileStream(read_, path_, size_, modified_));
}

void FileStream::AdoptForReading(int fd, const std::string& path, int openError) {
  if (fd < 0) throw EFOpenError(path, openError ? openError : ENOENT);
  std::shared_ptr<OpenFile> file;
  try {
    file = std::make_shared<OpenFile>();
  } catch (...) {
#ifndef _WIN32
    ::close(fd);
#else
    ::_close(fd);
#endif
    throw;
  }
  file->fd = fd;
  StatBuf st{};
  if (Fstat64(fd, &st) != 0) throw EFOpenError(path, errno);
  if ((st.st_mode & S_IFMT) == S_IFDIR) throw EFOpenError(path, EISDIR);
  if ((st.st_mode & S_IFMT) != S_IFREG) throw EFOpenError(path, kNotRegularFile);
#ifndef _WIN32
  // Reads of a regular file do not care, but whoever reads the descriptor
  // after us should find it as open() without the flag would have left it.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
#endif
  buffer_.Reserve(kReadBuffer);
  read_ = std::move(file);
  size_ = static_cast<int64_t>(st.st_size);
  modified_ = static_cast<int64_t>(st.st_mtime);
}

FileStream::FileStream(int fd, const std::string& path, Mode mode) : path_(path), mode_(mode) {
  errno = 0;
  if (mode == Mode::OpenRead) {
    AdoptForReading(fd, path, EBADF);
    return;
  }
#ifndef _WIN32
  std::FILE* file = ::fdopen(fd, "wb");
#else
  std::FILE* file = ::_fdopen(fd, "wb");
#endif
  const int err = errno;
  if (!file) ::close(fd);
  Open(file, path, err);
}

void FileStream::Open(std::FILE* file, const std::string& path, int openError) {
  file_ = file;
  if (!file_) throw EFCreateError(path, openError ? openError : ENOENT);
  buffer_.Reserve(kWriteBuffer);
  std::setvbuf(file_, reinterpret_cast<char*>(buffer_.data()), _IOFBF, kWriteBuffer);
}

FileStream::~FileStream() {
  if (file_) std::fclose(file_);
}

int FileStream::Descriptor() const { return read_ ? read_->fd : file_ ? FileNo(file_) : -1; }

void FileStream::SeekRaw(int64_t pos) {
  if (mode_ == Mode::Create && Fseek64(file_, pos) != 0) throw EReadError::SeekBeyondEnd();
  position_ = pos;
}

void FileStream::Seek(int64_t pos) {
  if (pos < 0 || pos > Size()) throw EReadError::SeekBeyondEnd();
  if (pos != position_) SeekRaw(pos);
}

size_t FileStream::Read(void* buffer, size_t n) {
  if (n == 0 || !read_) return 0;
  auto* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < n) {
    // What the buffer holds from the position on.
    if (position_ >= bufferAt_ && position_ < bufferAt_ + static_cast<int64_t>(buffered_)) {
      const auto from = static_cast<size_t>(position_ - bufferAt_);
      const size_t take = std::min(n - done, buffered_ - from);
      std::memcpy(out + done, buffer_.data() + from, take);
      done += take;
      position_ += static_cast<int64_t>(take);
      continue;
    }
    const size_t want = n - done;
    if (want >= buffer_.capacity()) {  // large reads pass the buffer by
      const size_t got = ReadAtShared(position_, out + done, want);
      done += got;
      position_ += static_cast<int64_t>(got);
      break;
    }
    bufferAt_ = position_;
    buffered_ = ReadAtShared(position_, buffer_.data(), buffer_.capacity());
    if (buffered_ == 0) break;
  }
  return done;
}

void FileStream::ReadBuffer(void* buffer, size_t n) {
  if (Read(buffer, n) != n) throw EReadError::ReadBeyondEnd();
}

size_t FileStream::ReadAt(int64_t pos, void* buffer, size_t n) {
  if (pos < 0 || pos >= Size()) return 0;
  if (pos != position_) SeekRaw(pos);
  return Read(buffer, n);
}

size_t FileStream::ReadAtShared(int64_t pos, void* buffer, size_t n) const {
  if (!read_ || pos < 0) return 0;
  const int fd = read_->fd;
  size_t done = 0;
#ifndef _WIN32
  while (done < n) {
    const ssize_t got =
        ::pread(fd, static_cast<char*>(buffer) + done, n - done, static_cast<off_t>(pos) + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
#else
  const std::lock_guard guard(read_->seekAndRead);
  if (_lseeki64(fd, pos, SEEK_SET) < 0) return 0;
  while (done < n) {
    const int got =
        ::_read(fd, static_cast<char*>(buffer) + done, static_cast<unsigned>(std::min<size_t>(n - done, 1 << 30)));
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
#endif
  return done;
}

void FileStream::WriteBuffer(const void* buffer, size_t n) {
  if (n == 0) return;
  errno = 0;
  const size_t put = std::fwrite(buffer, 1, n, file_);
  position_ += static_cast<int64_t>(put);
  if (put != n) throw EWriteError(path_, errno ? errno : EIO);
}

void FileStream::WriteThrough(const void* buffer, size_t n) {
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

size_t FileStream::CopyFrom(FileStream& source, size_t n) {
  size_t done = 0;
#ifdef __linux__
  if (!kernelCopyRefused_ && n > 0) {
    // Buffered bytes go first, and the streams learn their new positions
    // afterwards: the kernel works on the descriptors.
    errno = 0;
    if (std::fflush(file_) != 0) throw EWriteError(path_, errno ? errno : EIO);
    const int in = source.Descriptor(), out = FileNo(file_);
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

size_t FileStream::CopyThroughBuffer(FileStream& source, size_t n) {
  ScratchBuffer buffer(std::min(n, kCopyBuffer));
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

void FileStream::Sync() {
  errno = 0;
  if (std::fflush(file_) != 0) throw EWriteError(path_, errno ? errno : EIO);
#ifndef _WIN32
  if (::fsync(FileNo(file_)) != 0) throw EWriteError(path_, errno ? errno : EIO);
#else
  if (::_commit(FileNo(file_)) != 0) throw EWriteError(path_, errno ? errno : EIO);
#endif
}

void FileStream::Close() {
  read_.reset();
  if (!file_) return;
  std::FILE* f = file_;
  file_ = nullptr;
  errno = 0;
  if (std::fclose(f) != 0) throw EWriteError(path_, errno ? errno : EIO);
}

}  // namespace quarvel
