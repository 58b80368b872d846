// SPDX-License-Identifier: MIT
#pragma once
// Whether a picture of a book can go into an EPUB: it must decode whole with
// the format's own library (libpng, libjpeg, giflib), as reading systems and
// validators decode it, and its size must be one a reader can hold. A damaged
// picture in the container makes the publication invalid; one that claims
// billions of pixels is a decompression bomb for every reader that opens it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel::book {

// The most pixels a picture may have (one frame of it): far above any page
// picture, and what one frame of 4 bytes a pixel decodes into stays below
// 100 MiB.
inline constexpr int64_t kMaxPicturePixels = 24'000'000;

enum class PictureKind { Png, Gif, Jpeg };

struct PictureSize {
  int width = 0;
  int height = 0;
};

// What the first bytes of a picture say it is: one of the three formats
// every reading system and the devices show, whatever its name.
struct PictureType {
  PictureKind kind;
  const char* mediaType;  // image/png, image/gif, image/jpeg
  const char* extension;  // .png, .gif, .jpg
};
// The type `bytes` begin like; nullopt for anything else (a BMP, a TIFF,
// an SVG, text). Inline: the picture module, which links nothing of ours,
// decides by it too.
inline std::optional<PictureType> SniffPicture(std::string_view bytes) {
  struct Magic {
    std::string_view bytes;
    PictureType type;
  };
  static constexpr Magic kMagics[] = {
      {"\x89PNG\r\n\x1A\n", {PictureKind::Png, "image/png", ".png"}},
      {"GIF87a", {PictureKind::Gif, "image/gif", ".gif"}},
      {"GIF89a", {PictureKind::Gif, "image/gif", ".gif"}},
      {"\xFF\xD8\xFF", {PictureKind::Jpeg, "image/jpeg", ".jpg"}},
  };
  for (const Magic& m : kMagics)
    if (bytes.substr(0, m.bytes.size()) == m.bytes) return m.type;
  return std::nullopt;
}

// A picture large enough to stand for a book, and no strip or rule: at least
// kMinCoverSide pixels a side, the longer side at most kMaxCoverAspect times
// the shorter.
inline constexpr int kMinCoverSide = 100;
inline constexpr int kMaxCoverAspect = 3;
bool IsCoverSized(PictureSize size);

// The picture's size when `bytes`, a picture of `kind`, decodes whole with no
// damage found and each frame has at most kMaxPicturePixels; otherwise
// nullopt with `why` set to what is wrong ("is damaged: ...").
// The size is checked from the header before anything is decoded. Touches
// no process-wide state and prints nothing; safe on any thread.
std::optional<PictureSize> CheckPicture(std::string_view bytes, PictureKind kind, std::string& why);
// The same from the header alone, for a writer that decodes the picture
// itself: its size when the header is sound and within kMaxPicturePixels.
std::optional<PictureSize> PictureHeaderSize(std::string_view bytes, PictureKind kind, std::string& why);

}  // namespace quarvel::book
