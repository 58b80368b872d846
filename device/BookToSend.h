// SPDX-License-Identifier: MIT
#pragma once
// An RB book read for sending to a device: its bytes, the title its name on
// the device is made from, and the check of it, so that a damaged book is
// not sent unless the person insists.

#include <cstdint>
#include <optional>
#include <string>

#include "reader/BookIndex.h"
#include "reader/CheckBook.h"

namespace quarvel::device {

// The largest book read for sending: more than the largest card the devices
// take.
inline constexpr int64_t kMaxSentBookSize = 256LL * 1024 * 1024;

struct BookToSend {
  std::string path;
  std::string bytes;  // the file as read, once
  std::string title;  // from its information record, as stored; may be empty
  // The book's check: Sound() unless it is damaged. A book whose header is
  // an RB header but whose table of contents is unusable has its failure
  // here too (IsDamage), and no title.
  BookCheck check;
};

// Reads the book at `path` for sending: its bytes from the one file the
// probe opened, and its check. Raises EProbeError when it is no RB book at
// all (it cannot be opened, its header is another file's: IsDamage is
// false), EOutputLimitError above kMaxSentBookSize, EReadError when the
// file shrinks while it is read.
BookToSend ReadBookToSend(const std::string& path);

}  // namespace quarvel::device
