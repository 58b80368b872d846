// SPDX-License-Identifier: MIT
#pragma once
// The holes the page writer left filled once every page has its name: each
// link to the page (and anchor) its place went to, each anchor of a
// heading written where something leads to it, and the page indexes moved
// by what went in. The RB writer's own; included only from rbwriter/.

#include <vector>

#include "rbwriter/PageLayout.h"
#include "rbwriter/detail/LayoutState.h"

namespace quarvel::rbwriter::detail {

// The drafts of `book` as finished pages, in their order; counts in `book`
// the links that lead nowhere and the anchors no page has. Moves the
// drafts' text and indexes out.
std::vector<LaidOutPage> FillLinks(BookState& book);

}  // namespace quarvel::rbwriter::detail
