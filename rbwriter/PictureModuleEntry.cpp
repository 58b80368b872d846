// SPDX-License-Identifier: MIT
// The picture module's exported functions over rbwriter::DevicePicture.
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "rbwriter/GreyPicture.h"
#include "rbwriter/PictureModuleAbi.h"

namespace {

// A malloc'd copy of `text` with a NUL after it; nullptr when memory ran out.
char* Copy(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

constexpr const char* kNoMemory = "there is not enough memory to convert it";

}  // namespace

extern "C" __attribute__((visibility("default"))) int quarvel_device_picture_v1(const char* bytes, size_t size,
                                                                                int blackAndWhite, char** out,
                                                                                size_t* outSize, char** why) {
  *out = nullptr;
  *outSize = 0;
  *why = nullptr;
  try {
    std::string reason;
    const auto png = quarvel::rbwriter::DevicePicture(std::string_view(bytes, size), blackAndWhite != 0, reason);
    if (!png) {
      *why = Copy(reason);
      return 0;
    }
    *out = Copy(*png);
    if (*out == nullptr) {
      *why = Copy(kNoMemory);
      return 0;
    }
    *outSize = png->size();
    return 1;
  } catch (...) {
    // Nothing may cross the C boundary; DevicePicture raises only bad_alloc.
    *why = Copy(kNoMemory);
    return 0;
  }
}

extern "C" __attribute__((visibility("default"))) void quarvel_picture_free_v1(char* block) { std::free(block); }

static_assert(std::is_same_v<decltype(&quarvel_device_picture_v1), QuarvelDevicePictureFn>);
static_assert(std::is_same_v<decltype(&quarvel_picture_free_v1), QuarvelPictureFreeFn>);
