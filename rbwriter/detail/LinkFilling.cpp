// SPDX-License-Identifier: MIT
#include "rbwriter/detail/LinkFilling.h"

#include <algorithm>
#include <set>

#include "base/Text.h"

namespace quarvel::rbwriter::detail {

namespace {

constexpr std::string_view kPageTail = "</BODY>\n</HTML>\n";
constexpr std::string_view kNextAttributes = " ALIGN=\"right\"";
constexpr std::string_view kNextMark = "\xC2\xBB";  // », in every code page the devices read

// Ends `page` with a paragraph of its own holding a link to the page
// `next`, labelled by that page's heading: the devices show one entry at a
// time, and go on to another only by a link.
void AppendNextLink(LaidOutPage& page, const PageDraft& next, TextEncoder& encoder) {
  const std::string tag = "<P" + std::string(kNextAttributes) + ">";
  auto& tags = page.index.tags;
  auto line =
      std::find_if(tags.begin(), tags.end(), [&](const PageIndex::Tag& t) { return t.text == tag && t.parent == 1; });
  if (line == tags.end()) line = tags.insert(tags.end(), {tag, 1});
  page.html += tag + "<A HREF=\"" + next.name + std::string(rb::kPageSuffix) + "\">";
  page.index.paragraphs.emplace_back(static_cast<int64_t>(page.html.size()), static_cast<int>(line - tags.begin()));
  const std::string label = next.heading.empty() ? std::string(kNextMark) : next.heading + " " + std::string(kNextMark);
  AppendMarkupEscaped(page.html, encoder.FromUtf8(label));
  page.html += "</A></P>\n";
}

}  // namespace

std::vector<LaidOutPage> FillLinks(BookState& book) {
  std::vector<LaidOutPage> pages;
  // Every link to its page, now that all pages have their names.
  std::vector<std::string> targets(book.links.size());
  std::set<std::string> pageNames;
  for (const PageDraft& p : book.pages) pageNames.insert(p.name);
  std::set<int> targeted;  // deferred anchors a link leads to
  for (size_t i = 0; i < book.links.size(); ++i) {
    const Link& link = book.links[i];
    Placed placed{link.page, {}, -1};
    if (placed.page.empty())
      if (const auto it = book.chapterStart.find(link.chapter);
          it != book.chapterStart.end() && pageNames.count(it->second.page))
        placed = it->second;
    if (placed.page.empty()) {
      ++book.looseLinks;
      continue;
    }
    if (!link.fragment.empty()) {
      if (const auto a = book.anchorPage.find(AnchorKey(link.chapter, link.fragment)); a != book.anchorPage.end())
        placed = a->second;
      else
        ++book.deadAnchors;
    }
    if (placed.deferred >= 0) targeted.insert(placed.deferred);
    targets[i] = placed.page + std::string(rb::kPageSuffix) + (placed.anchor.empty() ? "" : "#" + placed.anchor);
  }

  for (size_t k = 0; k < book.pages.size(); ++k) {
    PageDraft& draft = book.pages[k];
    LaidOutPage page;
    page.name = draft.name;
    page.index = std::move(draft.index);
    // The holes filled; what lies after each moves on by what went in.
    std::vector<std::pair<size_t, size_t>> shifts;  // position, bytes inserted there
    size_t from = 0;
    page.html.reserve(draft.html.size() + draft.holes.size() * 24 + 128);
    std::vector<std::pair<std::string, int64_t>> placed;  // deferred anchors written, where they stand
    for (const Hole& h : draft.holes) {
      page.html.append(draft.html, from, h.pos - from);
      from = h.pos;
      std::string text;
      if (h.anchor >= 0) {
        if (!targeted.count(h.anchor)) continue;
        const std::string& name = book.deferredAnchors[static_cast<size_t>(h.anchor)].name;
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
    std::string().swap(draft.html);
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
    // The contents come last; the page before them ends the book.
    if (k + 1 < book.pages.size() && k + 1 != book.contentsFirst) AppendNextLink(page, book.pages[k + 1], book.encoder);
    page.html += kPageTail;
    pages.push_back(std::move(page));
  }
  return pages;
}

}  // namespace quarvel::rbwriter::detail
