// SPDX-License-Identifier: MIT
#pragma once
// The bytes of a stored entry, read from where the book stands in steps and
// passed to a callback (the content of an entry as bytes; extraction writes
// stored entries through reader/detail/BookPipeline's blocks).

#include <cstddef>
#include <cstdint>
#include <functional>

namespace quarvel {

class FileStream;

// Passes `len` bytes from `book`'s position to `sink` a step at a time. Raises
// EReadError "read beyond end of file" when the book ends first, after the
// bytes before were passed on.
void ReadStoredBytes(FileStream& book, int64_t len, const std::function<void(const char*, size_t)>& sink);

}  // namespace quarvel
