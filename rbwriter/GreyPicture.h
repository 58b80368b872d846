// SPDX-License-Identifier: MIT
#pragma once
// Pictures for the devices' screens, decoded and drawn by Qt's image
// readers: grey or black and white, no larger than the screen.

#include <optional>
#include <string>
#include <string_view>

namespace quarvel::rbwriter {

// Grey levels of a picture written in grey.
inline constexpr int kGreyLevels = 16;

// `bytes` (a PNG, GIF or JPEG, told by its first bytes; nothing else is
// handed to Qt) as a PNG for the devices: scaled down to fit 320 x 480
// (never up), turned grey with 16 levels, or with `blackAndWhite` dithered
// to one bit. Nothing, with `why` set, for bytes that are no such picture,
// do not decode or claim more than book::kMaxPicturePixels. Raises nothing but std::bad_alloc. Safe on any thread.
std::optional<std::string> DevicePicture(std::string_view bytes, bool blackAndWhite, std::string& why);

}  // namespace quarvel::rbwriter
