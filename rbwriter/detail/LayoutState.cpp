// SPDX-License-Identifier: MIT
#include "rbwriter/detail/LayoutState.h"

#include <openssl/sha.h>

namespace quarvel::rbwriter::detail {

// Makes names and keys out of what the source supplies, and keeps converted pictures by content.
// Paths, anchor ids and wanted entry names are cut down to the characters their places allow, and
// a registry then settles clashes between entry names. For a picture, the digest comes first, then
// Converted, and Take last, since Take needs an entry that Converted has filled.
std::string StemOfPath(const std::string& path) {
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  // A dot at the very start is no extension: ".cover" stays whole, while "a/b.tar.gz" gives
  // "b.tar".
  if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

std::string AnchorKey(size_t chapter, const std::string& name) { return std::to_string(chapter) + "#" + name; }

std::string AnchorName(std::string_view id) {
  std::string out;
  for (char c : id) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u > 0x20 && u < 0x7F && c != '"' && c != '<' && c != '>' && c != '&')
      out += c;
    else if (u >= 0x80 || c == ' ')
      out += '_';
  }
  return out.substr(0, kMaxAnchorName);
}

std::string NameRegistry::Unique(std::string_view wanted, std::string_view fallback) {
  std::string stem;
  for (char c : wanted) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (ok)
      stem += c;
    else if (c == ' ' || c == '.')
      stem += '_';
  }
  while (!stem.empty() && (stem.front() == '_' || stem.front() == '-')) stem.erase(stem.begin());
  if (stem.empty()) stem = fallback;
  return names_.Take(stem);
}

std::string PictureCache::Digest(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

const std::optional<std::string>& PictureCache::Converted(const std::string& digest, std::string_view bytes,
                                                          const WriteOptions& options, std::string& why) {
  // A failed conversion is remembered too: a second call finds the entry, tries nothing again and
  // hands back the stored reason.
  auto [it, added] = entries_.try_emplace(digest);
  if (added) {
    if (!options.pictures)
      it->second.why = "pictures cannot be converted in this build";
    else
      it->second.png = options.pictures(bytes, options.blackAndWhite, it->second.why);
  }
  why = it->second.why;
  return it->second.png;
}

// Throws for a digest Converted never saw or could not convert. The emptied entry stays, so
// Converted would afterwards return nothing for it: take a picture when no more layouts need it.
std::string PictureCache::Take(const std::string& digest) {
  std::optional<std::string>& png = entries_.at(digest).png;
  std::string out = std::move(png.value());
  png.reset();
  return out;
}

}  // namespace quarvel::rbwriter::detail
