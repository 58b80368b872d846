// SPDX-License-Identifier: MIT
#pragma once
// A chapter of the book walked element by element, each written as its
// role on the devices' pages has it (book/Elements.h's one table): the
// chapter's pages drafted into the book being laid out. The RB writer's
// own; included only from rbwriter/.

#include <cstddef>

#include "rbwriter/detail/LayoutState.h"

namespace quarvel::rbwriter::detail {

// Drafts the pages of chapter `index` of `book.source` into `book` (the
// first chapter opens with the book's cover when it does not show it
// itself). A chapter without a document adds no page. Raises what reading
// the chapter raises.
void LayOutChapter(BookState& book, size_t index);

}  // namespace quarvel::rbwriter::detail
