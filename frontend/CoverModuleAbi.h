// SPDX-License-Identifier: MIT
#pragma once
// The C interface between the programs and the module that draws covers
// (thumbnailer/CoverModuleEntry.cpp): plain C types across the boundary, and
// memory freed by the side that allocated it.

#include <cstddef>

extern "C" {

// Makes the module ready to draw: where the program has no QGuiApplication
// (fonts need one), one of its own without a display, leaving the
// program's locale and messages as they were. Called on the program's main
// thread before any drawing. 1 when ready, 0 when it cannot be.
using QuarvelCoverPrepareFn = int (*)();
// Draws the cover of a book titled `title` by `authors` (UTF-8, NUL
// terminated; `authors` may be empty), `height` pixels high, as thumbnails
// draw it (thumbnailer/Cover.h): 1 with `*out` (`*outSize` bytes) holding
// the PNG, 0 when it cannot. Safe on any thread once prepared; drawings
// take turns. `*out` is released with the module's free function.
using QuarvelDrawCoverFn = int (*)(const char* title, const char* authors, int height, char** out, size_t* outSize);
using QuarvelCoverFreeFn = void (*)(char*);
// Ends what one successful prepare began: with the last of them, the
// QGuiApplication prepare made, if any, goes (its fonts with it). Called on
// the thread that prepared, after that drawer's last drawing; elsewhere it
// leaves the application to the program's end. A later prepare begins
// again.
using QuarvelCoverFinishFn = void (*)();
}

// The names the module exports them under; "_v1" changes with the interface.
inline constexpr const char* kQuarvelCoverPrepareSymbol = "quarvel_cover_prepare_v1";
inline constexpr const char* kQuarvelDrawCoverSymbol = "quarvel_draw_cover_v1";
inline constexpr const char* kQuarvelCoverFreeSymbol = "quarvel_cover_free_v1";
inline constexpr const char* kQuarvelCoverFinishSymbol = "quarvel_cover_finish_v1";
