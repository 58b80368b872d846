// SPDX-License-Identifier: MIT
#pragma once
// The bytes of a stored entry, read from where the book stands in steps, to
// one of two sinks: a file (extraction; the kernel copies between the files
// where it can) or a callback (the content of an entry as bytes).

#include <cstddef>
#include <cstdint>
#include <functional>

namespace quarvel {

class FileStream;

// Copies `len` bytes from `book`'s position to `out`, telling `copied` the
// count of every step once it is written. Raises EReadError "read beyond end
// of file" when the book ends first, after the bytes before were written and
// told; what a write meets raises that write's error.
void CopyStoredBytes(FileStream& book, int64_t len, FileStream& out, const std::function<void(size_t)>& copied);

// Passes `len` bytes from `book`'s position to `sink` a step at a time. Raises
// EReadError as CopyStoredBytes does, after the bytes before were passed on.
void ReadStoredBytes(FileStream& book, int64_t len, const std::function<void(const char*, size_t)>& sink);

}  // namespace quarvel
