#include "base/FileStream.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/Exceptions.h"

namespace quarvel {

namespace {

constexpr size_t kStreamBuffer = 65536;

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
  file_ = std::fopen(path.c_str(), mode == Mode::OpenRead ? "rb" : "wb");
  if (!file_) {
    const int err = errno ? errno : ENOENT;
    if (mode == Mode::OpenRead) throw EFOpenError(path, err);
    throw EFCreateError(path, err);
  }
  std::setvbuf(file_, nullptr, _IOFBF, kStreamBuffer);
  if (mode == Mode::OpenRead) {
    StatBuf st{};
    if (Fstat64(FileNo(file_), &st) != 0) {
      const int err = errno;
      std::fclose(file_);
      throw EFOpenError(path, err);
    }
    if ((st.st_mode & S_IFMT) == S_IFDIR) {
      std::fclose(file_);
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

void TFileStream::WriteBuffer(const void* buffer, size_t n) {
  if (n == 0) return;
  errno = 0;
  const size_t put = std::fwrite(buffer, 1, n, file_);
  position_ += static_cast<int64_t>(put);
  if (put != n) throw EWriteError(path_, errno ? errno : EIO);
}

void TFileStream::Close() {
  if (!file_) return;
  std::FILE* f = file_;
  file_ = nullptr;
  errno = 0;
  if (std::fclose(f) != 0 && mode_ == Mode::Create) throw EWriteError(path_, errno ? errno : EIO);
}

}  // namespace quarvel
