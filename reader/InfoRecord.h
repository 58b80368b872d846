// SPDX-License-Identifier: MIT
#pragma once
// Finding and reading the information record, for the reader's probing and
// for callers that want keys the reader does not keep (the EPUB conversion).

#include <cstdint>
#include <string>
#include <vector>

#include "reader/RbFormat.h"

namespace quarvel {

class TFileStream;
class Trbfile;

// The TOC slot of the information record: the last of 1 .. Nfiles whose name's
// last four characters are "info" (case-sensitive); 0 when there is none.
int32_t FindInfoEntry(const Trbfile& book);

// The lines of the record stored at `entry`'s offset, `entry.length` bytes
// long whatever its type: only lines that a line feed ends count (a carriage
// return stays part of its line), and only the first `maxLines` of them;
// reading stops once they are in. Raises EReadError("seek beyond end of
// file" or "read beyond end of file") when the book ends first.
std::vector<std::string> ReadInfoLines(TFileStream& book, const rb::TocEntry& entry, size_t maxLines);

}  // namespace quarvel
