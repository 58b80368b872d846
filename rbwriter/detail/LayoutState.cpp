// SPDX-License-Identifier: MIT
#include "rbwriter/detail/LayoutState.h"

#include <openssl/sha.h>

#include "base/WorkerPool.h"

namespace quarvel::rbwriter::detail {

std::string StemOfPath(const std::string& path) {
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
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

PictureCache::~PictureCache() {
  std::unique_lock lock(mutex_);
  converted_.wait(lock, [&] { return working_ == 0; });
}

void PictureCache::ConvertAhead(book::PictureId id, std::string bytes, const WriteOptions& options,
                                const std::shared_ptr<WorkerPool>& pool) {
  if (!pool || !options.pictures) return;
  std::string digest = Digest(bytes);
  {
    const std::lock_guard lock(mutex_);
    digests_.emplace(id, digest);
    if (!entries_.try_emplace(digest).second) return;
    ++working_;
  }
  const auto convert = [this, digest, bytes = std::move(bytes), converter = options.pictures,
                        blackAndWhite = options.blackAndWhite] {
    std::string why;
    std::optional<std::string> png;
    try {
      png = converter(bytes, blackAndWhite, why);
    } catch (...) {
      why = "it cannot be converted";
    }
    const std::lock_guard lock(mutex_);
    Entry& entry = entries_.at(digest);
    entry.png = std::move(png);
    entry.why = std::move(why);
    entry.ready = true;
    --working_;
    converted_.notify_all();
  };
  // Where no worker is idle, here and now: the pictures converted ahead are
  // always the first ones the layout meets, never more than it converts.
  if (!pool->TrySubmit(convert)) convert();
}

size_t PictureCache::Count() {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

std::optional<std::string> PictureCache::DigestOf(book::PictureId id) {
  const std::lock_guard lock(mutex_);
  const auto it = digests_.find(id);
  if (it == digests_.end()) return std::nullopt;
  return it->second;
}

const std::optional<std::string>& PictureCache::Converted(const std::string& digest,
                                                          const std::function<const std::string&()>& bytes,
                                                          const WriteOptions& options, std::string& why) {
  std::unique_lock lock(mutex_);
  if (const auto it = entries_.find(digest); it != entries_.end()) {
    converted_.wait(lock, [&] { return it->second.ready; });
    why = it->second.why;
    return it->second.png;
  }
  lock.unlock();
  Entry entry;
  if (!options.pictures)
    entry.why = "pictures cannot be converted in this build";
  else
    entry.png = options.pictures(bytes(), options.blackAndWhite, entry.why);
  entry.ready = true;
  lock.lock();
  const auto it = entries_.emplace(digest, std::move(entry)).first;
  why = it->second.why;
  return it->second.png;
}

std::string PictureCache::Take(const std::string& digest) {
  const std::lock_guard lock(mutex_);
  std::optional<std::string>& png = entries_.at(digest).png;
  std::string out = std::move(png.value());
  png.reset();
  return out;
}

}  // namespace quarvel::rbwriter::detail
