// SPDX-License-Identifier: MIT
#include "book/Render.h"

#include <unordered_map>

#include "book/Page.h"
#include "book/Xhtml.h"

namespace quarvel::book {

namespace {

// The picture shows as the page sizes it, else at its own size.
bool Decorative(xmlNodePtr img, PictureSize size) {
  // A percentage, or a value that gives no length, falls back to the picture's own side. For a
  // picture of 600 by 20 with width 50% and height 10, 600 by 10 is judged.
  const auto pixels = [](xmlNodePtr n, const char* name, int own) {
    const std::optional<Length> length = ParseLength(Attribute(n, name).value_or(""));
    return length && !length->percent ? length->value : own;
  };
  return IsDecorativePicture(pixels(img, "width", size.width), pixels(img, "height", size.height));
}

}  // namespace

std::vector<std::string> RenderChapter(Book& book, const Chapter& chapter, StyleSheet& styles,
                                       const RenderSettings& settings) {
  const Page& page = *chapter.page;
  const PageFacts& facts = page.Facts();
  const size_t index = chapter.index;
  const Metadata meta = book.Description();
  if (settings.access) settings.access->headings += facts.headings.size();

  // The page's pictures, resolved in document order.
  std::unordered_map<xmlNodePtr, PictureInfo> pictures;
  // The page's image nodes and the SRC list stand in the same order, so index i joins a resolved
  // picture to its node. One that does not resolve, or that the book does not give, gets no entry,
  // and the callbacks below take that as missing.
  const std::vector<std::optional<PictureId>> resolved = book.ResolvePictures(index, facts.images);
  for (size_t i = 0; i < page.Images().size() && i < resolved.size(); ++i)
    if (resolved[i])
      if (std::optional<PictureInfo> info = book.Picture(*resolved[i])) pictures.emplace(page.Images()[i], *info);

  XhtmlSettings xhtml;
  xhtml.title = facts.Label().empty() ? meta.title : facts.Label();
  xhtml.language = meta.language;
  xhtml.stylesheet = settings.stylesheet;
  // This and the callbacks below capture locals by reference, so they must not be kept beyond this
  // call.
  xhtml.link = [&](const std::string& href) -> std::optional<std::string> {
    const LinkTarget target = book.ResolveLink(index, href);
    if (target.kind == LinkTarget::Kind::None) return std::nullopt;
    return settings.href(target);
  };
  // What a link that shows nothing to read leads to, in words: the heading
  // its place is, else the title of the chapter it leads into.
  xhtml.linkLabel = [&](const std::string& href) -> std::string {
    const LinkTarget target = book.ResolveLink(index, href);
    // A link whose href is dropped gets no label either.
    if (target.kind != LinkTarget::Kind::Chapter || !settings.href(target)) return {};
    // Headings h4 to h6 carry an empty id, so an empty place id must not be searched for: it would
    // match the first of them.
    if (!target.place.id.empty())
      for (const Heading& h : book.Facts(target.place.chapter).headings)
        if (h.id == target.place.id) return h.text;
    return book.ChapterLabel(target.place.chapter);
  };
  xhtml.image = [&](xmlNodePtr img) -> std::optional<std::string> {
    const auto it = pictures.find(img);
    // The result is empty both for a picture without an entry and for one the caller gives no
    // address.
    return it == pictures.end() ? std::nullopt : settings.src(it->second);
  };
  xhtml.decorative = [&](xmlNodePtr img) {
    const auto it = pictures.find(img);
    return it != pictures.end() && Decorative(img, it->second.size);
  };
  xhtml.access = settings.access;
  xhtml.keepColors = settings.keepColors;
  // Without parts the single document still comes back in a vector, so a caller can handle both
  // cases alike.
  if (settings.parts) return ToXhtmlParts(page, xhtml, styles);
  return {ToXhtml(page, xhtml, styles)};
}

}  // namespace quarvel::book
