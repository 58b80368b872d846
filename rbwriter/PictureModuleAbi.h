// SPDX-License-Identifier: MIT
#pragma once
// The C interface between the writer and its picture module: plain C types
// across the boundary, and memory freed by the side that allocated it.

#include <cstddef>

extern "C" {

// Converts `size` bytes of a picture as rbwriter::DevicePicture does.
// Returns 1 with `*out` (`*outSize` bytes) holding the PNG, or 0 with `*why`
// holding the reason as a NUL-terminated text (nullptr when memory ran out).
// Either is released with the module's free function.
using QuarvelDevicePictureFn = int (*)(const char* bytes, size_t size, int blackAndWhite, char** out, size_t* outSize,
                                       char** why);
using QuarvelPictureFreeFn = void (*)(char*);
}

// The names the module exports them under; "_v1" changes with the interface.
inline constexpr const char* kQuarvelDevicePictureSymbol = "quarvel_device_picture_v1";
inline constexpr const char* kQuarvelPictureFreeSymbol = "quarvel_picture_free_v1";
