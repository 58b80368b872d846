// SPDX-License-Identifier: MIT
#include "testing/EpubFile.h"

#include <zip.h>

#include <stdexcept>

#include "testing/TempDir.h"

namespace quarvel::testsupport {

// Loads a whole ZIP archive into memory and answers lookups from that copy. The constructor makes
// two passes: libzip supplies each member's name, bytes and storage method, then a walk over the
// raw file takes the extra field lengths from the local headers. The second pass needs the
// compressed sizes gathered by the first, and the members in the order their headers lie. Lookups
// by name take the first match, and Body works on what Data returns.
EpubFile::EpubFile(const std::string& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!archive) throw std::runtime_error("not a ZIP file: " + path);
  const std::string raw = ReadFile(path);
  std::vector<zip_uint64_t> compressedSizes;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    EpubMember m;
    m.name = st.name;
    compressedSizes.push_back(st.comp_size);
    m.compressed = st.comp_method != ZIP_CM_STORE;
    zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    m.data.resize(st.size);
    if (!f || zip_fread(f, m.data.data(), st.size) != static_cast<zip_int64_t>(st.size)) {
      zip_close(archive);
      throw std::runtime_error("cannot read " + m.name + " in " + path);
    }
    zip_fclose(f);
    members_.push_back(std::move(m));
  }
  zip_close(archive);
  // The local headers lie back to back from the start: the 30-byte header
  // (name length at 26, extra field length at 28), name, extra field, data,
  // and a 16-byte data descriptor when flag bit 3 says so.
  const auto u16 = [&](size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(raw[at]) | (static_cast<unsigned char>(raw[at + 1]) << 8));
  };
  size_t at = 0;
  for (size_t i = 0; i < members_.size(); ++i) {
    if (at + 30 > raw.size() || raw.compare(at, 4, std::string("PK\x03\x04", 4)) != 0)
      throw std::runtime_error("local header " + std::to_string(i) + " not where expected in " + path);
    members_[i].extraFieldBytes = u16(at + 28);
    // A stored "mimetype" with no extra field, 20 data bytes and bit 3 clear moves the position by
    // 30 + 8 + 0 + 20 = 58.
    at += 30 + u16(at + 26) + u16(at + 28) + compressedSizes[i] + ((u16(at + 6) & 8) ? 16 : 0);
  }
}

std::vector<std::string> EpubFile::Names() const {
  std::vector<std::string> names;
  for (const EpubMember& m : members_) names.push_back(m.name);
  return names;
}

bool EpubFile::Has(const std::string& name) const {
  for (const EpubMember& m : members_)
    if (m.name == name) return true;
  return false;
}

const std::string& EpubFile::Data(const std::string& name) const {
  for (const EpubMember& m : members_)
    if (m.name == name) return m.data;
  throw std::runtime_error("no member " + name);
}

std::string EpubFile::Body(const std::string& name) const {
  const std::string& d = Data(name);
  const size_t open = d.find("<body");
  const size_t start = d.find('>', open);
  const size_t end = d.rfind("</body>");
  // A missing '>' makes start npos, which exceeds a found end, so the last test covers it. For
  // <body class="x">Hi</body>, start is 15 and end 18, which gives the 2 bytes from 16.
  if (open == std::string::npos || end == std::string::npos || start > end) return "(no body)";
  return d.substr(start + 1, end - start - 1);
}

}  // namespace quarvel::testsupport
