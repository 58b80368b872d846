// SPDX-License-Identifier: MIT
#include "epub/Output.h"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "base/Exceptions.h"
#include "base/FileOps.h"

namespace quarvel::epub {

namespace {

constexpr int kMaxTemporaryNames = 100;

int ProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

int SyncFile(std::FILE* f) {
#ifdef _WIN32
  return _commit(_fileno(f));
#else
  return fsync(fileno(f));
#endif
}

// Removes the temporary file unless it was put in place.
struct Temporary {
  std::string path;
  std::FILE* file = nullptr;
  bool placed = false;
  ~Temporary() {
    if (file) std::fclose(file);
    if (!placed) std::remove(path.c_str());
  }
};

}  // namespace

std::string OutputExistsMessage(const std::string& path) {
  return "\"" + path + "\" already exists (--force replaces it)";
}

void WriteFileAtomically(const std::string& path, std::string_view bytes, bool replace) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  std::error_code ec;
  if (!replace && fs::exists(fs::symlink_status(target, ec)))
    throw EConvertError(EConvertError::Code::OutputExists, OutputExistsMessage(path));

  static std::atomic<unsigned> counter{0};
  const fs::path dir = target.parent_path();
  Temporary temp;
  for (int attempt = 0; attempt < kMaxTemporaryNames && !temp.file; ++attempt) {
    const std::string name =
        "." + target.filename().string() + ".part-" + std::to_string(ProcessId()) + "-" + std::to_string(counter++);
    const std::string candidate = (dir / name).string();
    errno = 0;
    temp.file = std::fopen(candidate.c_str(), "wbx");  // never an existing file
    if (temp.file) {
      temp.path = candidate;
    } else if (errno != EEXIST) {
      throw EFCreateError(path, errno ? errno : EIO);  // the output is what the caller knows
    }
  }
  if (!temp.file) throw EFCreateError(path, EEXIST);

  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), temp.file) != bytes.size() || std::fflush(temp.file) != 0 ||
      SyncFile(temp.file) != 0)
    throw EWriteError(temp.path, errno ? errno : EIO);
  std::FILE* f = temp.file;
  temp.file = nullptr;
  if (std::fclose(f) != 0) throw EWriteError(temp.path, errno ? errno : EIO);

  if (replace) {
    fs::rename(temp.path, target, ec);
    if (ec) throw EWriteError(path, ec.value());
  } else if (const int err = RenameNoReplace(temp.path, path)) {
    if (err == EEXIST) throw EConvertError(EConvertError::Code::OutputExists, OutputExistsMessage(path));
    throw EWriteError(path, err);
  }
  temp.placed = true;
}

}  // namespace quarvel::epub
