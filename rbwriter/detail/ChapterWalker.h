// SPDX-License-Identifier: MIT
#pragma once
// A chapter of the book walked element by element, each written as its
// role on the devices' pages has it (book/Elements.h's one table): the
// chapter's pages drafted into the book being laid out. The RB writer's
// own; included only from rbwriter/.

#include <cstddef>
#include <memory>

#include "rbwriter/detail/LayoutState.h"

namespace quarvel::rbwriter::detail {

// Drafts the pages of `chapter`, read from `book.source`, into `book` (the
// first chapter opens with the book's cover when it does not show it
// itself). A chapter without a document adds no page.
void LayOutChapter(BookState& book, const std::shared_ptr<const book::Chapter>& chapter);

}  // namespace quarvel::rbwriter::detail
