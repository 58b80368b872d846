// SPDX-License-Identifier: MIT
#pragma once
// One HTML page parsed with libxml2's HTML parser (recovering from any tag
// soup) and prepared for conversion: every anchor name and id made a unique
// id fit for XHTML, and every h1..h3 given an id the navigation can point at.
// What the plan and the navigation need of a page is read from it here,
// among it the parts its content document is cut into.
//
// A page becomes more than one content document where it asks for a new
// page (<HR NEW-PAGE>, which the devices show as a page turn) and where it
// is long: reading systems lay out a content document at once, and one of
// megabytes takes them tens of seconds. A long page is cut into parts of
// about kPartBytes, before a heading or a rule where one comes late enough,
// else before any other block or after a line break, else within a long
// text. A block laid out as one (a paragraph, preformatted text, a table)
// is cut into pieces of a quarter part: turning a page within one of
// hundreds of kilobytes takes a reading system tens of seconds. Cuts are
// made only where the elements around them can be closed and opened again
// without a change to what a reader sees (divisions, paragraphs, formatting,
// a table between rows that keep their places; never in a list, link or
// heading), so that every part is whole XHTML.

#include <libxml/tree.h>

#include "book/Dom.h"
#include "book/Markup.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quarvel::book {

struct Heading {
  int level = 0;     // 1 .. 6
  std::string text;  // collapsed, not empty
  std::string id;    // its id in the output; empty for h4..h6
};

// A page longer than this (its text and tags, about) is cut into parts of
// about this size or less; a block into pieces of a quarter of it.
inline constexpr size_t kPartBytes = 256 << 10;
// What a page's STYLE elements are read for at most.
inline constexpr size_t kMaxStyleText = 1 << 20;
// Parts a page is cut into at most; page breaks beyond them stay breaks
// within the last part.
inline constexpr size_t kMaxPageParts = 1000;

// Where the page's content document ends one part and begins the next:
// before `node`, or before byte `offset` of the text node `node`.
struct PartBreak {
  xmlNodePtr node = nullptr;
  size_t offset = 0;
  bool dropsNode = false;  // `node` is the <HR NEW-PAGE> that asked for it: only its id is written
};

struct Link {
  std::string href;   // as written, entities resolved
  std::string text;   // as a label reads it (LabelOf)
  size_t offset = 0;  // the bytes of the page's text before it
  // How far the page sets it in: kListIndent for each list it is in, and 1
  // for each no-break space its line begins with.
  int indent = 0;
};
inline constexpr int kListIndent = 100;

// What the plan and the navigation know of a page without converting it.
struct PageFacts {
  std::string title;                // <TITLE>, as a label reads it; may be empty
  std::vector<Heading> headings;    // h1..h6 with text, in document order
  std::vector<Link> links;          // every A with HREF, in document order
  std::vector<std::string> images;  // the SRC of every IMG that has one, in document order
  size_t leadingImages = 0;         // how many of them come before any text of the body
  // Anchor name or id as written -> the id it carries in the output; the
  // first element of a name keeps it.
  std::unordered_map<std::string, std::string> ids;
  // The ids the page did not write, made for its headings ("h-3").
  std::unordered_set<std::string> generatedIds;
  // The names of `ids` in lower case -> the id, where no other name has
  // that spelling whatever its letter case; an empty id where several do.
  std::unordered_map<std::string, std::string> foldedIds;
  // The id of every A that names a place -> the text at it: the A's, else
  // that of the block it names or of the line it begins; none for no text.
  std::unordered_map<std::string, std::string> anchorTexts;
  // Every id of the output -> its place among them in document order.
  std::unordered_map<std::string, size_t> idOrder;
  // The bytes of the page's text before each id, by its place in idOrder,
  // and in the whole page.
  std::vector<size_t> idOffsets;
  size_t textBytes = 0;
  // In a page without h1..h3: the lines that stand as its titles, each a
  // centred or enlarged bold line alone in its block at the page's start or
  // after a page break (<HR NEW-PAGE>), in document order, each with an id
  // of its own (level 1).
  std::vector<Heading> titleLines;
  // What the page's markup lost to the bounds of a page (book/Markup.h).
  MarkupCuts cuts;
  // The HREF of every LINK REL=stylesheet, and the text of its STYLE
  // elements (at most kMaxStyleText bytes), for a writer of the page's own
  // presentation.
  std::vector<std::string> styleSheets;
  std::string styleText;
  // For each part but the first, in order: how many ids (idOrder) the parts
  // before it hold.
  std::vector<size_t> partIds;
  // What the first part weighs (its text and tags, about, as parts are
  // weighed): what a reading system lays out before it shows the page.
  size_t firstPartBytes = 0;

  // The title, else the first heading's text; may be empty.
  std::string Label() const;
  // How many content documents the page becomes (1 or more).
  size_t Parts() const { return partIds.size() + 1; }
  // The part (0-based) that holds the output id `id`; 0 for one the page
  // does not have.
  size_t PartOf(const std::string& id) const;
  // The output id the name `name` (an anchor's or an id as a link writes
  // it) leads to: the one of that name, else of that name whatever its
  // letter case, where only one is (books made where file names are
  // case-blind link so); empty for none.
  std::string IdFor(const std::string& name) const;
  // The bytes of text before the output id `id`; 0 for one the page does
  // not have.
  size_t OffsetOf(const std::string& id) const;
};

class Page {
 public:
  // Parses `utf8`, the page's text decoded and fit for XML, bounded as
  // BoundMarkup bounds it (to `maxElements` elements), prepares the ids and
  // plans the parts, cutting a page longer than `partBytes` (kPartBytes but
  // for tests; 0 plans none: one part). Never fails: the parser recovers
  // from anything, and a text
  // it makes nothing of gives an empty page.
  // With `xhtml`, the text is read as XML first (an EPUB's chapters, where
  // "<a id="x"/>" opens no element), and as HTML when it is not well-formed
  // or holds more than `maxElements` elements.
  explicit Page(std::string_view utf8, size_t maxElements = kMaxPageElements, size_t partBytes = kPartBytes,
                bool xhtml = false);
  ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // The parsed document; null for an empty page.
  xmlDocPtr Doc() const { return doc_; }
  const PageFacts& Facts() const { return facts_; }
  // The page's IMG elements with a SRC attribute, in document order (those
  // of Facts().images).
  const std::vector<xmlNodePtr>& Images() const { return images_; }
  // Where its content document is cut, in document order (Facts().Parts()
  // - 1 of them).
  const std::vector<PartBreak>& Breaks() const { return breaks_; }
  // The <HR NEW-PAGE> rules with nothing to read before them in their part,
  // or after them in the page: a reading system would show a blank page.
  // Where the page is cut into parts, they are not written (their ids are).
  const std::vector<xmlNodePtr>& SpareRules() const { return spareRules_; }

 private:
  void PrepareIds();
  void CollectFacts();
  void CountLeadingImages(xmlNodePtr root);
  void PlanParts(xmlNodePtr root, size_t partBytes);

  xmlDocPtr doc_ = nullptr;
  PageFacts facts_;
  std::vector<xmlNodePtr> images_;
  std::vector<PartBreak> breaks_;
  std::vector<xmlNodePtr> spareRules_;
};

// An id fit for XHTML made from `name`: ASCII letters, digits, "-", "_" and
// "." (anything else becomes "_"), beginning with a letter ("id-" is put in
// front otherwise), at most 64 characters.
std::string SanitizeId(std::string_view name);

}  // namespace quarvel::book
