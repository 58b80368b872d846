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

class PageWriter {
 public:
  // Starts the chapter's first page in `book`. `chapter`: the chapter of
  // the book it writes the pages of; past the last one for a page of our
  // own (the contents page). `stem`: what the pages' names are made from.
  PageWriter(BookState& book, size_t chapter, std::string stem);

  // Tags the devices render as blocks: opened and closed in pairs. A
  // paragraph open ends where a block begins.
  void OpenBlock(const std::string& tag, const std::string& attributes = {});
  // Closes the innermost block. `implicit`: closed for another block,
  // so the element's own end later finds nothing to close.
  void CloseBlock(bool implicit = false);
  // Closes the block `tag` opened by an element, unless it closed early.
  void EndElementBlock(const std::string& tag);
  // Closes the paragraphs opened for loose text.
  void CloseImplicit();

  // Text, collapsed unless `pre`, in a paragraph of its own when no block
  // is open.
  void Text(std::string_view utf8, bool pre);
  // A picture by its entry stem, with its ALT text.
  void Picture(const std::string& stem, const std::string& alt);
  void Break();
  void Rule();
  // An anchor for `id` before what comes next.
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
  // Closes what is open and ends the last page.
  void Finish();

  bool AtTopLevel() const;

  // The ids of the chapter that it did not write itself.
  void SetGenerated(const std::unordered_set<std::string>* generated) { generated_ = generated; }

 private:
  struct OpenBlockState {
    std::string tag;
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
  void FinishPage();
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
  const std::unordered_set<std::string>* generated_ = nullptr;
  int pageCount_ = 0;
  std::vector<OpenBlockState> blocks_;
  std::vector<std::string> closedEarly_;
  std::vector<InlineTag> desired_, emitted_;
  std::vector<std::string> pendingNames_;
  std::map<std::string, int> tagLines_;
  bool pendingSpace_ = false;
  bool headingOpen_ = false;
  std::string headingText_;
};

}  // namespace quarvel::rbwriter::detail
