// SPDX-License-Identifier: MIT
#pragma once
// The words of a page as a reader reads them, for finding text in a book
// without laying its pages out: the text of the body, blocks and line breaks
// parting words, nothing of the head, scripts or styles.

#include <libxml/tree.h>

#include <cstddef>
#include <string>

namespace quarvel::book {

// The words below `root` (an element of a parsed page), white space
// collapsed and made fit for XML, at most about `most` bytes of them (cut at
// a blank where there is one). Without recursion: any depth is safe.
std::string Words(xmlNodePtr root, size_t most = SIZE_MAX);

// `words` cut to at most `most` bytes, between characters, at the last
// blank before the limit when there is one.
std::string TrimWords(std::string words, size_t most);

}  // namespace quarvel::book
