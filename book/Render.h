// SPDX-License-Identifier: MIT
#pragma once
// A chapter of the model rendered as XHTML (book/Xhtml.h), with its links
// and pictures where the caller puts them: the EPUB writer into its
// container's files, the reading window into its own URL scheme. The rules
// of what a link or picture becomes are the model's; only the addresses are
// the caller's.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "book/Accessibility.h"
#include "book/Book.h"
#include "book/Styles.h"

namespace quarvel::book {

struct RenderSettings {
  std::string stylesheet;  // href of the stylesheet
  // The href of a link that leads to `target` (never Kind::None); nullopt
  // drops the href and keeps the link's text.
  std::function<std::optional<std::string>(const LinkTarget& target)> href;
  // The src of picture `picture` (a usable one); nullopt leaves the
  // picture out, its ALT in its place.
  std::function<std::optional<std::string>(const PictureInfo& picture)> src;
  // Cut the chapter where its page plans its parts (one document per part);
  // else one document.
  bool parts = true;
  // When set, the pictures and headings written are counted into it.
  AccessFacts* access = nullptr;
  bool keepColors = false;  // as XhtmlSettings has it
};

// Chapter `chapter` of `book` as XHTML documents: one, or one per part.
// Classes its presentation needs are made in `styles`. Asks the book for
// the places its links lead to and the pictures it shows (which may read
// other chapters' facts and those pictures). Writes nothing.
std::vector<std::string> RenderChapter(Book& book, const Chapter& chapter, StyleSheet& styles,
                                       const RenderSettings& settings);

}  // namespace quarvel::book
