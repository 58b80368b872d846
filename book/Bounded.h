// SPDX-License-Identifier: MIT
#pragma once
// Texts of a book held to a size: a title, an author or a label of
// megabytes would be copied into every document written from it (a
// title into each content document's head, the package, the navigation).

#include <string>
#include <string_view>

namespace quarvel::book {

// The most bytes a value of the metadata or a label keeps; far more than
// any real title, author or heading takes.
inline constexpr size_t kMaxValueBytes = 4 << 10;

// `utf8` when it has at most `most` bytes; else as much of it as fits in
// `most` bytes with an ellipsis after it, cut between characters. Never
// raises but std::bad_alloc.
std::string Bounded(std::string_view utf8, size_t most = kMaxValueBytes);

}  // namespace quarvel::book
