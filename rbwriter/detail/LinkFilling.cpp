// SPDX-License-Identifier: MIT
#include "rbwriter/detail/LinkFilling.h"

#include <algorithm>
#include <set>

namespace quarvel::rbwriter::detail {

std::vector<LaidOutPage> FillLinks(BookState& book) {
  std::vector<LaidOutPage> pages;
  // Every link to its page, now that all pages have their names.
  std::vector<std::string> targets(book.links.size());
  std::set<std::string> pageNames;
  for (const PageDraft& p : book.pages) pageNames.insert(p.name);
  for (size_t i = 0; i < book.links.size(); ++i) {
    const Link& link = book.links[i];
    std::string page = link.page;
    if (page.empty())
      if (const auto it = book.chapterPage.find(link.chapter);
          it != book.chapterPage.end() && pageNames.count(it->second))
        page = it->second;
    if (page.empty()) {
      ++book.looseLinks;
      continue;
    }
    std::string fragment;
    if (!link.fragment.empty()) {
      const std::string name = AnchorName(link.fragment);
      if (const auto a = book.anchorPage.find(AnchorKey(link.chapter, name)); a != book.anchorPage.end()) {
        page = a->second;
        fragment = "#" + name;
      } else {
        ++book.deadAnchors;
      }
    }
    targets[i] = page + std::string(rb::kPageSuffix) + fragment;
  }

  std::set<std::string> targeted;  // AnchorKey of every place a link leads to
  for (const Link& link : book.links)
    if (!link.fragment.empty()) targeted.insert(AnchorKey(link.chapter, AnchorName(link.fragment)));

  for (PageDraft& draft : book.pages) {
    LaidOutPage page;
    page.name = draft.name;
    page.index = std::move(draft.index);
    // The holes filled; what lies after each moves on by what went in.
    std::vector<std::pair<size_t, size_t>> shifts;  // position, bytes inserted there
    size_t from = 0;
    page.html.reserve(draft.html.size() + draft.holes.size() * 24);
    std::vector<std::pair<std::string, int64_t>> placed;  // deferred anchors written, where they stand
    for (const Hole& h : draft.holes) {
      page.html.append(draft.html, from, h.pos - from);
      from = h.pos;
      std::string text;
      if (h.anchor >= 0) {
        const auto& [chapter, name] = book.deferredAnchors[static_cast<size_t>(h.anchor)];
        if (!targeted.count(AnchorKey(chapter, name))) continue;
        placed.emplace_back(name, static_cast<int64_t>(page.html.size()));
        text = "<A NAME=\"" + name + "\"></A>";
      } else {
        const std::string& target = targets[static_cast<size_t>(h.link)];
        if (target.empty()) continue;
        text = h.open ? "<A HREF=\"" + target + "\">" : std::string("</A>");
      }
      page.html += text;
      shifts.emplace_back(h.pos, text.size());
    }
    page.html.append(draft.html, from, std::string::npos);
    // Offsets come in order, as the holes do: each list is moved in one pass.
    const auto moveAll = [&](auto& list, auto offsetOf) {
      size_t next = 0;
      int64_t add = 0;
      for (auto& item : list) {
        int64_t& offset = offsetOf(item);
        while (next < shifts.size() && static_cast<int64_t>(shifts[next].first) <= offset)
          add += static_cast<int64_t>(shifts[next++].second);
        offset += add;
      }
    };
    moveAll(page.index.paragraphs, [](auto& p) -> int64_t& { return p.first; });
    moveAll(page.index.names, [](auto& n) -> int64_t& { return n.second; });
    page.index.names.insert(page.index.names.end(), placed.begin(), placed.end());
    std::stable_sort(page.index.names.begin(), page.index.names.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    pages.push_back(std::move(page));
  }
  return pages;
}

}  // namespace quarvel::rbwriter::detail
