// SPDX-License-Identifier: MIT
#pragma once
// The book's contents as a page of links, the devices' Go-To menu. The RB
// writer's own; included only from rbwriter/.

#include <string>

#include "rbwriter/detail/LayoutState.h"

namespace quarvel::rbwriter::detail {

// Adds the contents page, named `name` and headed `title`, after the pages
// of `book`: an entry for each of the source's contents, else, where they
// are no more than one entry for a book of several pages, one per page.
void WriteContentsPage(BookState& book, const std::string& title, const std::string& name);

}  // namespace quarvel::rbwriter::detail
