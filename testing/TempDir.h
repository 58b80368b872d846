// SPDX-License-Identifier: MIT
#pragma once
// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away; and small file helpers.

#include <filesystem>
#include <string>

namespace quarvel::testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / name, as a string.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace quarvel::testsupport
