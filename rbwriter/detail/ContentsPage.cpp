// SPDX-License-Identifier: MIT
#include "rbwriter/detail/ContentsPage.h"

#include <algorithm>

#include "rbwriter/detail/PageWriter.h"

namespace quarvel::rbwriter::detail {

// Builds a page of links into the book, one paragraph per entry. Entries come from the source's
// contents and point at a chapter and an id, or else from the pages drafted so far and point at a
// page name. The list is complete before the writer starts, so the contents page never lists
// itself.
void WriteContentsPage(BookState& book, const std::string& title, const std::string& name) {
  std::vector<std::pair<std::string, Link>> entries;
  const std::vector<book::NavPoint> contents = book.source.Contents();
  for (const book::NavPoint& p : contents) {
    if (entries.size() == kMaxContentsEntries) {
      book.warnings.push_back("the contents page lists the first " + std::to_string(kMaxContentsEntries) + " of " +
                              std::to_string(contents.size()) + " entries");
      break;
    }
    // Deeper entries indented by no-break spaces, which the devices keep.
    std::string label;
    // Level 1 gets no indent and level 3 gets four spaces; from level 9 on it stays at 16.
    for (int d = 0; d < std::min(p.level - 1, 8) * 2; ++d) label += "\xC2\xA0";
    entries.emplace_back(label + p.label, Link{p.place.chapter, p.place.id, {}});
  }
  if (entries.size() <= 1 && book.pages.size() > 1) {
    entries.clear();
    int n = 0;
    for (const PageDraft& page : book.pages) {
      ++n;
      entries.push_back({page.heading.empty() ? "Page " + std::to_string(n) : page.heading, Link{0, {}, page.name}});
    }
  }
  // Taken before the writer drafts anything, so it is the index of the first contents page.
  book.contentsFirst = book.pages.size();
  PageWriter writer(book, book.source.Chapters().size(), name, false, name);
  writer.OpenBlock("H1");
  writer.Text(title.empty() ? "Contents" : title, false);
  writer.CloseBlock();
  for (auto& [label, link] : entries) {
    writer.OpenBlock("P");
    // The link goes in first because the "A" refers to it by its index.
    book.links.push_back(link);
    writer.PushInline("A", static_cast<int>(book.links.size() - 1));
    writer.Text(label, false);
    writer.PopInline();
    writer.CloseBlock();
  }
  writer.Finish();
}

}  // namespace quarvel::rbwriter::detail
