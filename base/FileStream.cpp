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
#include <utility>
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

#ifdef _WIN32
// The new offset is dropped and success folded to 0, so a caller only tests for nonzero; the
// reason for a failure stays in errno.
int Seek64(int fd, int64_t pos) { return _lseeki64(fd, pos, SEEK_SET) < 0 ? -1 : 0; }
using StatBuf = struct _stat64;
int Fstat64(int fd, StatBuf* st) { return _fstat64(fd, st); }
int CloseFd(int fd) { return ::_close(fd); }
#else
int Seek64(int fd, int64_t pos) { return ::lseek(fd, static_cast<off_t>(pos), SEEK_SET) < 0 ? -1 : 0; }
using StatBuf = struct stat;
int Fstat64(int fd, StatBuf* st) { return fstat(fd, st); }
int CloseFd(int fd) { return ::close(fd); }
#endif

// Writes all of data[0 .. n) at the descriptor's position; returns 0 or the
// system's error.
int WriteAll(int fd, const unsigned char* data, size_t n) {
  size_t done = 0;
  while (done < n) {
#ifndef _WIN32
    const ssize_t put = ::write(fd, data + done, n - done);
    // A signal that interrupts the call before a byte went out is no failure: done has not moved,
    // so the same range is tried again.
    if (put < 0 && errno == EINTR) continue;
#else
    // _write takes an unsigned int count, which a larger size_t would not fit. With a cap of 1 GiB
    // per call, a 3 GiB block takes at least three rounds of the loop.
    const int put = ::_write(fd, data + done, static_cast<unsigned>(std::min<size_t>(n - done, 1 << 30)));
#endif
    // A result of 0 sets no errno and would keep the loop spinning without progress, so it is
    // reported as EIO.
    if (put <= 0) return put < 0 ? errno : EIO;
    done += static_cast<size_t>(put);
  }
  return 0;
}

}  // namespace

// The open file of read streams, shared by a stream and those made from it;
// closed with the last of them.
struct FileStream::OpenFile {
  int fd = -1;
#ifdef _WIN32
  // Mutable because the streams hold the file as const and still have to lock it.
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
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
#else
constexpr int kCreateFlags = _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY;
#endif

}  // namespace

FileStream::FileStream(const std::string& path, Mode mode) : path_(path), mode_(mode) {
  // Cleared so that an old error number cannot be taken for the reason this open failed; if the
  // open sets none, the adopting method falls back to ENOENT.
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
#ifndef _WIN32
  const int fd = ::open(path.c_str(), kCreateFlags, 0666);
#else
  const int fd = ::_open(path.c_str(), kCreateFlags, _S_IREAD | _S_IWRITE);
#endif
  AdoptForWriting(fd, path, errno);
}

FileStream::FileStream(const Directory& dir, const std::string& name, Mode mode) : path_(name), mode_(mode) {
  errno = 0;
#ifndef _WIN32
  if (mode == Mode::OpenRead) {
    const int fd = ::openat(dir.Handle(), name.c_str(), kReadFlags | O_NOFOLLOW);
    AdoptForReading(fd, name, errno);
    return;
  }
  // O_EXCL in place of O_TRUNC: nothing already at the name is emptied, and a link there fails the
  // open even when its target does not exist.
  const int fd = ::openat(dir.Handle(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
#else
  if (mode == Mode::OpenRead) {
    const int fd = ::_open(dir.Join(name).c_str(), _O_RDONLY | _O_BINARY);
    AdoptForReading(fd, name, errno);
    return;
  }
  const int fd = ::_open(dir.Join(name).c_str(), kCreateFlags, _S_IREAD | _S_IWRITE);
#endif
  AdoptForWriting(fd, name, errno);
}

// Repeats none of the checks on the file, since the stream that hands it over passed them when it
// was opened. Size and time are copied too, so both streams agree on where the file ends even if
// it has grown since.
FileStream::FileStream(std::shared_ptr<const OpenFile> file, const std::string& path, int64_t size, int64_t modified)
    : path_(path), mode_(Mode::OpenRead), read_(std::move(file)), size_(size), modified_(modified) {
  // Read compares the bytes wanted with this capacity; without the reservation it would send even
  // the smallest read straight to the system.
  buffer_.Reserve(kReadBuffer);
}

std::unique_ptr<FileStream> FileStream::Another() const {
  return std::unique_ptr<FileStream>(new FileStream(read_, path_, size_, modified_));
}

void FileStream::AdoptForReading(int fd, const std::string& path, int openError) {
  if (fd < 0) throw EFOpenError(path, openError ? openError : ENOENT);
  std::shared_ptr<OpenFile> file;
  try {
    // Until the OpenFile holds the descriptor nothing would close it, so a failed allocation has
    // to do so by hand. Once fd is stored, each throw further down closes it through the
    // destructor of OpenFile.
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
  // The checks ask the descriptor and not the path, so they judge the very file that will be read,
  // even if the path names another by now.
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
  // Set only after the checks have passed: read_ is what marks the stream as readable.
  read_ = std::move(file);
  size_ = static_cast<int64_t>(st.st_size);
  modified_ = static_cast<int64_t>(st.st_mtime);
}

FileStream::FileStream(int fd, const std::string& path, Mode mode) : path_(path), mode_(mode) {
  errno = 0;
  if (mode == Mode::OpenRead) {
    // No open call was made here, so errno would say nothing about a negative descriptor; EBADF
    // does.
    AdoptForReading(fd, path, EBADF);
    return;
  }
  AdoptForWriting(fd, path, EBADF);
}

// The buffer is taken on the first buffered write: a file written with
// positioned writes alone never needs one.
void FileStream::AdoptForWriting(int fd, const std::string& path, int openError) {
  if (fd < 0) throw EFCreateError(path, openError ? openError : ENOENT);
  write_ = fd;
}

FileStream::~FileStream() {
  // Read streams and closed write streams have nothing to do here; the file of a read stream goes
  // with its last shared owner.
  if (write_ < 0) return;
  if (pending_ > 0) WriteAll(write_, buffer_.data(), pending_);
  CloseFd(write_);
}

int FileStream::Descriptor() const { return read_ ? read_->fd : write_; }

void FileStream::Flush() {
  if (pending_ == 0) return;
  // The count is cleared before the write, so that after a failure neither Close nor the
  // destructor sends the same bytes a second time.
  const size_t n = std::exchange(pending_, 0);
  if (const int err = WriteAll(write_, buffer_.data(), n)) throw EWriteError(path_, err);
}

void FileStream::SeekRaw(int64_t pos) {
  if (mode_ == Mode::Create) {
    // The buffered bytes belong at the old offset and must be out before it moves. A read stream
    // needs neither step: its reads name their position, and its buffer stays usable if the new
    // position falls inside it.
    Flush();
    if (Seek64(write_, pos) != 0) throw EReadError::SeekBeyondEnd();
  }
  position_ = pos;
}

void FileStream::Seek(int64_t pos) {
  // The position right at the end is accepted; a read from there returns 0 bytes.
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
      // With 4096 bytes buffered from offset 8192 and the position at 8200, from is 8 and up to
      // 4088 bytes can be copied before a refill.
      const auto from = static_cast<size_t>(position_ - bufferAt_);
      const size_t take = std::min(n - done, buffered_ - from);
      std::memcpy(out + done, buffer_.data() + from, take);
      done += take;
      position_ += static_cast<int64_t>(take);
      continue;
    }
    const size_t want = n - done;
    // With a capacity of 4096 and 96 bytes left in the buffer, a read of 10000 first copies those
    // 96, then fetches the other 9904 directly into the caller's memory. ReadAtShared itself
    // repeats until it has all or can get no more, so there is no further round.
    if (want >= buffer_.capacity()) {  // large reads pass the buffer by
      const size_t got = ReadAtShared(position_, out + done, want);
      done += got;
      position_ += static_cast<int64_t>(got);
      break;
    }
    bufferAt_ = position_;
    // Fills the whole buffer, not just what is wanted, so that the next small reads need no system
    // call. Near the end of the file fewer bytes arrive, and 0 ends the loop with a short count.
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
  // The streams sharing this descriptor also share its one file offset, so another thread's seek
  // must not come between this seek and its reads.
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
  if (n >= kWriteBuffer) {
    WriteThrough(buffer, n);
    return;
  }
  if (buffer_.capacity() < kWriteBuffer) buffer_.Reserve(kWriteBuffer);
  // With a capacity of 262144 and 262000 bytes pending, another 200 would not fit, so the buffer
  // is emptied and they start at its front. After a flush the bytes fit in any case, as n is below
  // kWriteBuffer here.
  if (pending_ + n > buffer_.capacity()) Flush();
  std::memcpy(buffer_.data() + pending_, buffer, n);
  pending_ += n;
  // Counts bytes that may still be in the buffer, so Size() can run ahead of the file on disk.
  position_ += static_cast<int64_t>(n);
}

void FileStream::WriteThrough(const void* buffer, size_t n) {
  if (n == 0) return;
  // Earlier buffered bytes go first, or the large block would land in front of them.
  Flush();
  const int err = WriteAll(write_, static_cast<const unsigned char*>(buffer), n);
  if (err) throw EWriteError(path_, err);
  position_ += static_cast<int64_t>(n);
}

void FileStream::WriteAt(int64_t pos, const void* buffer, size_t n) const {
  if (n == 0) return;
  const int fd = Descriptor();
  const auto* from = static_cast<const char*>(buffer);
  size_t done = 0;
#ifndef _WIN32
  while (done < n) {
    // pwrite leaves the descriptor's own offset alone, which is why threads can write separate
    // ranges without a lock.
    const ssize_t put = ::pwrite(fd, from + done, n - done, static_cast<off_t>(pos) + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw EWriteError(path_, put < 0 ? errno : EIO);
    done += static_cast<size_t>(put);
  }
#else
  // No positioned writes: a seek and a write as one, for every stream.
  static std::mutex seekAndWrite;
  const std::lock_guard guard(seekAndWrite);
  if (_lseeki64(fd, pos, SEEK_SET) < 0) throw EWriteError(path_, errno);
  while (done < n) {
    const int put = ::_write(fd, from + done, static_cast<unsigned>(std::min<size_t>(n - done, 1 << 30)));
    if (put <= 0) throw EWriteError(path_, put < 0 ? errno : EIO);
    done += static_cast<size_t>(put);
  }
#endif
}

void FileStream::Resize(int64_t size) const {
#ifndef _WIN32
  // Acts on the descriptor alone: bytes still in the buffer are not written first, and the
  // stream's position stays as it was.
  if (::ftruncate(Descriptor(), static_cast<off_t>(size)) != 0) throw EWriteError(path_, errno);
#else
  if (::_chsize_s(Descriptor(), size) != 0) throw EWriteError(path_, errno);
#endif
}

void FileStream::Sync() {
  // fsync covers only what the system has been given, so the buffer has to be handed over first.
  Flush();
#ifndef _WIN32
  if (::fsync(write_) != 0) throw EWriteError(path_, errno ? errno : EIO);
#else
  if (::_commit(write_) != 0) throw EWriteError(path_, errno ? errno : EIO);
#endif
}

void FileStream::Close() {
  // Gives up this stream's share only; streams made by Another keep the file open and go on
  // reading.
  read_.reset();
  if (write_ < 0) return;
  // The descriptor is forgotten before anything can raise, so a second Close or the destructor
  // cannot close a number the system may have given to another file.
  const int fd = std::exchange(write_, -1);
  int err = 0;
  if (pending_ > 0) err = WriteAll(fd, buffer_.data(), std::exchange(pending_, 0));
  // The descriptor is closed even after a failed write, and the first error is the one reported. A
  // failing close counts too, since some file systems report a lost write only then.
  if (CloseFd(fd) != 0 && err == 0) err = errno ? errno : EIO;
  if (err) throw EWriteError(path_, err);
}

}  // namespace quarvel
