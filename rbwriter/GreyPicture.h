// SPDX-License-Identifier: MIT
#pragma once
// Pictures for the devices' screens, decoded and drawn by Qt's image
// readers: grey or black and white, no larger than the screen.

#include <optional>
#include <string>
#include <string_view>

namespace quarvel::rbwriter {

// Pictures claiming more pixels than this are refused before they are
// decoded (a small file can claim a huge picture).
inline constexpr long long kMaxPicturePixels = 40'000'000;
// Grey levels of a picture written in grey.
inline constexpr int kGreyLevels = 16;

// `bytes` (JPEG, PNG, GIF, SVG where Qt has its plugin, ...) as a PNG for
// the devices: scaled down to fit 320 x 480 (never up), turned grey with 16
// levels, or with `blackAndWhite` dithered to one bit. Nothing, with `why`
// set, for bytes that are no picture Qt decodes or that claim too many
// pixels, and for an SVG that names anything outside itself (a file, a
// style sheet, an external entity; only "#id" and data: URIs are its own),
// is compressed, or holds text where the program has no GUI application
// (whose fonts text is drawn with). Raises nothing but std::bad_alloc. Safe
// on any thread.
std::optional<std::string> DevicePicture(std::string_view bytes, bool blackAndWhite, std::string& why);

}  // namespace quarvel::rbwriter
