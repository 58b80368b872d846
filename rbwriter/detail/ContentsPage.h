// SPDX-License-Identifier: MIT
#pragma once
// The book's contents as a page of links, the devices' Go-To menu. The RB
// writer's own; included only from rbwriter/.

#include <string>

#include "rbwriter/detail/LayoutState.h"

namespace quarvel::rbwriter::detail {

// The contents page lists no more entries than this (a long book's
// headings would fill pages of links no one goes through).
inline constexpr size_t kMaxContentsEntries = 5000;

// Adds the contents page, named `name` and headed `title`, after the pages
// of `book`: an entry for each of the source's contents, else, where they
// are no more than one entry for a book of several pages, one per page;
// on several pages when it is long, the first of them named `name`.
void WriteContentsPage(BookState& book, const std::string& title, const std::string& name);

}  // namespace quarvel::rbwriter::detail
