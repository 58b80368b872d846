// SPDX-License-Identifier: MIT
#pragma once

namespace quarvel {

// Tells the C library's allocator to keep memory a program freed for its
// next allocations rather than hand it back to the system at once: a
// conversion parses and frees one page after another, and giving the heap
// back after each page made the next one fault every page in again (a third
// of a conversion's time went to the kernel). What the program holds at its
// peak is unchanged; what it keeps after that peak is freed at exit.
// Changes the whole process: for a short-lived program's main only, never
// a library or a long-running window.
void KeepFreedMemoryForReuse();

}  // namespace quarvel
