// SPDX-License-Identifier: MIT
#pragma once
// The covers an EPUB gets for a book without a picture for one: drawn as
// its thumbnail is (thumbnailer/Cover.h), with its title and authors, by a
// module of its own (quarvel-drawn-cover.so) that brings Qt's libraries,
// loaded only by a program that draws one, so that nothing else starts with
// them and the EPUB writer links no Qt.

#include <functional>
#include <string>

namespace quarvel {

// File name of the module, in the directory the build installs it to.
inline constexpr const char* kCoverModuleName = "quarvel-drawn-cover.so";
// The height of a drawn cover, in pixels (three quarters of it wide): as
// large as the screens of reading devices, and a PNG of some 40 KB.
inline constexpr int kDrawnCoverHeight = 1200;

// Draws a cover from a title and authors (UTF-8): the PNG bytes, empty when
// it cannot (what epub::CoverPainter is).
using CoverDrawer = std::function<std::string(const std::string& title, const std::string& authors)>;

// A drawer through the module at `modulePath` (an absolute path: no search
// path is consulted), loaded and prepared now: call on the program's main
// thread, where the last copy of the drawer should also go (what preparing
// made goes with it). Unset, with `why` saying so, when the module cannot
// be loaded or prepared. The drawer is safe on any thread. Raises nothing
// but std::bad_alloc.
CoverDrawer ModuleCoverDrawer(const std::string& modulePath, std::string& why);

// Where a program is: among the commands (bin) or beside quarvel-cli-full
// (libexec/quarvel).
enum class ProgramPlace { Commands, Libexec };
// The module where this program's build or installation puts it, for a
// program in `place`.
std::string CoverModulePath(ProgramPlace place = ProgramPlace::Commands);

}  // namespace quarvel
