// SPDX-License-Identifier: MIT
#include "testing/TempDir.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace quarvel::testsupport {

// Gives a test its own uniquely named directory and deletes it in the destructor, with two helpers
// that move whole files to and from strings. The constructor draws random names until one can be
// created, and gives up after 100 tries. The destructor restores access rights before deleting.
TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    name << "quarvel-test-" << std::hex << rd() << rd();
    auto candidate = std::filesystem::temp_directory_path() / name.str();
    // A false result means that the name is taken, so another is drawn. Other failures throw from
    // this call.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  // Errors land in ec because a destructor must not throw.
  std::error_code ec;
  // Tests may leave read-only directories behind; give write access back first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  // The iterator visits only what lies below path_, so the directory itself needs its own call.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace quarvel::testsupport
