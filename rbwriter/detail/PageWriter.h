// SPDX-License-Identifier: MIT
#pragma once
// The pages of one chapter as the devices read them: blocks opened and
// closed in pairs, inline formatting reconciled at each text, anchors and
// links left as holes until every page has its name, each page's index of
// tags, paragraphs and anchors kept as it is written, a new page where one
// grows too large. The RB writer's own; included only from rbwriter/.

#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "rbwriter/detail/LayoutState.h"

namespace quarvel::rbwriter::detail {

// A text is cut for the next page only where it would pass kMaxPageText by
// more than this: short texts stay whole, the next block starts the page.
inline constexpr size_t kTextSlack = size_t{16} << 10;

class PageWriter {
 public:
  // Starts the chapter's first page in `book`, or with `runOn`, where the
  // book's pages are packed (BookState::packing), goes on in the last page
  // while it is not full. `chapter`: the chapter of the book it writes the
  // pages of; past the last one for a page of our own (the contents page).
  // `stem`: what the pages' names are made from; `firstName`, when given,
  // the name the caller took for the first page.
  PageWriter(BookState& book, size_t chapter, std::string stem, bool runOn = false, std::string firstName = {});

  // Tags the devices render as blocks: opened and closed in pairs. A
  // paragraph open ends where a block begins. Returns the block's number,
  // by which its element ends it.
  int OpenBlock(const std::string& tag, const std::string& attributes = {});
  // Closes the innermost block.
  void CloseBlock();
  // Closes block `block` with whatever was opened inside it and is still
  // open; nothing when it was closed already (a paragraph a block ended).
  void EndElementBlock(int block);
  // Closes the paragraphs opened for loose text: where a block of the
  // source that is no block of the devices' begins or ends (a DIV, a
  // figure), the text before it is a paragraph of its own.
  void CloseImplicit();
  // Closes the paragraphs (and headings, preformatted text) open, as a
  // block beginning here would.
  void CloseLeaves();

  // Text, collapsed unless `pre`, in a paragraph of its own when no block
  // is open.
  void Text(std::string_view utf8, bool pre);
  // A picture by its entry stem, with its ALT text.
  void Picture(const std::string& stem, const std::string& alt);
  void Break();
  void Rule();
  // An anchor for the chapter's `id` before what comes next.
  void Name(const std::string& id);

  // Inline formatting: B, I, U, BIG, ... or a link (`link` >= 0, a link of
  // BookState::links). Written only before the text it applies to.
  void PushInline(std::string tag, int link = -1);
  void PopInline();
  bool InLink() const;

  // The text between these is the heading's: the first labels the page.
  void HeadingStarts();
  void HeadingEnds();

  // Starts a new page here, when this one has something to show.
  void Split();
  // Starts a new page for a new part of the chapter (a heading it is
  // parted at), as Split, unless pages are packed and this one is not full.
  void Part();
  // Closes what is open and ends the last page.
  void Finish();

  bool AtTopLevel() const;

  // The ids of the chapter that it did not write itself.
  void SetGenerated(const std::unordered_set<std::string>* generated) { generated_ = generated; }

 private:
  struct OpenBlockState {
    int id;
    std::string tag;
    std::string written;  // its start tag as written
    int tagLine;
    bool openInPage;
    bool hasParagraph;
    bool implicit;
  };
  struct InlineTag {
    std::string tag;
    int link;
    bool operator==(const InlineTag&) const = default;
  };

  static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
  static bool IsLeaf(const std::string& tag);

  std::string Attribute(const std::string& utf8);
  PageDraft& Page() { return book_.pages.back(); }
  void StartPage();
  // Starts a new page within the blocks open, which go on in it.
  void SplitWithin();
  void MaybeSplitForSize();
  int TagLine(const std::string& written, int parent);
  void EnsureBlock();
  void MarkParagraph();
  void FlushNames();
  void FlushNamesAnywhere();
  void Reconcile();
  void CloseInlinesDownTo(size_t keep);
  void CloseInlines() { CloseInlinesDownTo(0); }

  BookState& book_;
  size_t chapter_;
  std::string stem_;
  std::string firstName_;
  const std::unordered_set<std::string>* generated_ = nullptr;
  int pageCount_ = 0;
  std::vector<OpenBlockState> blocks_;
  int nextBlock_ = 0;
  std::vector<InlineTag> desired_, emitted_;
  std::vector<std::string> pendingNames_;
  bool pendingSpace_ = false;
  bool lineStart_ = false;  // nothing written since a break
  bool headingOpen_ = false;
  std::string headingText_;
};

}  // namespace quarvel::rbwriter::detail
