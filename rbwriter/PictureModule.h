// SPDX-License-Identifier: MIT
#pragma once
// The pictures of the books the writer makes come from Qt's image readers,
// which bring some fifty shared libraries with them. They live in a module
// of their own (quarvel-pictures.so), loaded the first time a book has a
// picture, so that every other command starts without them.

#include <string>

#include "rbwriter/BookWriter.h"

namespace quarvel::rbwriter {

// File name of the module, in the directory the build installs it to.
inline constexpr const char* kPictureModuleName = "quarvel-pictures.so";

// A converter that loads the module at `modulePath` (an absolute path: no
// search path is consulted) on its first call and then converts through it.
// When the module cannot be loaded, every call returns nothing with `why`
// saying so, and the writer leaves the pictures out with its warning.
// Raises nothing; the converter is safe on any thread.
PictureConverter ModulePictureConverter(std::string modulePath);

}  // namespace quarvel::rbwriter
