// SPDX-License-Identifier: MIT
#include "rbwriter/detail/PageWriter.h"

#include <algorithm>

#include "base/Text.h"

namespace quarvel::rbwriter::detail {

namespace {

// Each page says its code page, which the devices pass over and every
// other reader of the book needs.
std::string PageHead(CodePage page) {
  return std::string("<HTML>\n<HEAD>\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=") +
         CodePageName(page) + "\">\n</HEAD>\n<BODY>\n";
}

}  // namespace

PageWriter::PageWriter(BookState& book, size_t chapter, std::string stem, bool runOn, std::string firstName)
    : book_(book), chapter_(chapter), stem_(std::move(stem)), firstName_(std::move(firstName)) {
  // A page that has reached pageBytes takes no further chapter, and with pageBytes zero each
  // chapter starts its own page.
  if (runOn && book_.packing.pageBytes > 0 && !book_.pages.empty() &&
      book_.pages.back().html.size() < book_.packing.pageBytes) {
    // The chapter begins within the page, where an anchor marks it for the
    // links that lead to its start.
    PageDraft& page = Page();
    const std::string key = AnchorKey(chapter_, {});
    // The key with an empty name, such as "3#", stands for the start of chapter 3. The anchor is
    // deferred, so FillLinks writes it just when a link leads there.
    book_.deferredAnchors.push_back({key, page.anchorNames.Take(AnchorName(stem_.empty() ? "chapter" : stem_))});
    const int deferred = static_cast<int>(book_.deferredAnchors.size() - 1);
    page.holes.push_back({page.html.size(), -1, false, deferred});
    book_.chapterStart[chapter_] = {page.name, book_.deferredAnchors.back().name, deferred};
    pageCount_ = 1;
    return;
  }
  StartPage();
}

int PageWriter::OpenBlock(const std::string& tag, const std::string& attributes) {
  CloseInlines();
  CloseLeaves();
  // Comes after CloseLeaves, because the size check splits only when no block is open: an open
  // paragraph would otherwise hold back the new page.
  MaybeSplitForSize();
  const std::string written = "<" + tag + attributes + ">";
  const int parent = blocks_.empty() ? 1 : blocks_.back().tagLine;
  Page().html += written;
  const int id = nextBlock_++;
  blocks_.push_back({id, tag, written, TagLine(written, parent), true, false, false});
  pendingSpace_ = false;
  FlushNames();
  return id;
}

void PageWriter::CloseBlock() {
  if (blocks_.empty()) return;
  CloseInlines();
  // A copy, since the entry is popped before its tag is written.
  const OpenBlockState b = blocks_.back();
  blocks_.pop_back();
  if (b.openInPage) Page().html += "</" + b.tag + ">\n";
  pendingSpace_ = false;
}

void PageWriter::EndElementBlock(int block) {
  const auto open =
      std::find_if(blocks_.begin(), blocks_.end(), [&](const OpenBlockState& b) { return b.id == block; });
  // An id no longer on the stack means the block has already been closed, perhaps by CloseLeaves,
  // and its element has nothing left to end.
  if (open == blocks_.end()) return;
  const size_t keep = static_cast<size_t>(open - blocks_.begin());
  while (blocks_.size() > keep) CloseBlock();
}

void PageWriter::CloseImplicit() {
  while (!blocks_.empty() && blocks_.back().implicit) CloseBlock();
}

void PageWriter::CloseLeaves() {
  // A paragraph holds no block: it ends where one begins, as browsers
  // end it.
  while (!blocks_.empty() && IsLeaf(blocks_.back().tag)) CloseBlock();
}

void PageWriter::Text(std::string_view utf8, bool pre) {
  if (!pre) {
    bool any = false;
    for (char c : utf8)
      if (!IsBlank(c)) any = true;
    if (!any) {
      // Blank text opens no paragraph. Between two inline texts it is remembered as one space,
      // written when something visible follows and dropped when the block closes first.
      if (!utf8.empty() && !blocks_.empty() && !lineStart_) pendingSpace_ = true;
      return;
    }
  }
  EnsureBlock();
  std::string encoded;
  if (pre) {
    book_.encoder.AppendUtf8(encoded, utf8);
  } else {
    // White space at the start of a line a break began is none.
    if (IsBlank(utf8.front()) && !lineStart_) pendingSpace_ = true;
    book_.encoder.AppendUtf8(encoded, CollapseSpace(utf8));
    const bool trailing = IsBlank(utf8.back());
    // Written before Reconcile, so the space falls outside formatting that opens here: "a "
    // followed by a bold "b" puts the space before the B tag. A block with no text yet gets no
    // leading space.
    if (pendingSpace_ && blocks_.back().hasParagraph) Page().html += ' ';
    pendingSpace_ = trailing;
  }
  // Anchors first: an anchor inside a link's A is no anchor.
  FlushNames();
  Reconcile();
  MarkParagraph();
  // A text longer than a page goes on in the next, cut between words (or
  // lines) where it fills this one.
  std::string_view rest = encoded;
  while (Page().html.size() + rest.size() > kMaxPageText + kTextSlack) {
    const size_t room = Page().html.size() < kMaxPageText ? kMaxPageText - Page().html.size() : 0;
    // Takes the last break that still fits the room left, or else the first one beyond it. A cut
    // at 0 would carry over nothing but the break itself, so it also looks further on. With no
    // break at all the text stays whole on this page.
    size_t cut = rest.find_last_of(pre ? "\n" : " ", room);
    if (cut == std::string_view::npos || cut == 0) cut = rest.find_first_of(pre ? "\n" : " ", room);
    if (cut == std::string_view::npos) break;
    AppendMarkupEscaped(Page().html, rest.substr(0, cut + 1));
    rest.remove_prefix(cut + 1);
    // From here Page() is the new page, with its blocks reopened but neither formatting nor a
    // paragraph entry, so both are made again before the rest is written.
    SplitWithin();
    Reconcile();
    MarkParagraph();
  }
  AppendMarkupEscaped(Page().html, rest);
  lineStart_ = false;
  Page().hasContent = true;
  if (headingOpen_) headingText_ += std::string(utf8);
}

void PageWriter::Picture(const std::string& stem, const std::string& alt) {
  EnsureBlock();
  if (pendingSpace_ && blocks_.back().hasParagraph) Page().html += ' ';
  pendingSpace_ = false;
  FlushNames();
  Reconcile();
  MarkParagraph();
  Page().html += "<IMG SRC=\"" + stem + std::string(rb::kPictureSuffix) + "\"";
  if (!alt.empty()) Page().html += " ALT=\"" + Attribute(alt) + "\"";
  Page().html += ">";
  lineStart_ = false;
  Page().hasContent = true;
}

void PageWriter::Break() {
  if (blocks_.empty()) return;
  // Opens or closes formatting first, so that the break lies within the tags wanted at this point.
  Reconcile();
  Page().html += "<BR>\n";
  pendingSpace_ = false;
  lineStart_ = true;
}

void PageWriter::Rule() {
  CloseInlines();
  CloseLeaves();
  Page().html += "<HR>\n";
}

void PageWriter::Name(const std::string& id) {
  // An id with no usable character, such as "<>", gives an empty name and gets no anchor.
  if (!AnchorName(id).empty()) pendingNames_.push_back(id);
}

// Only notes what the source has open. desired_ is that wish and emitted_ is what the page really
// has open; Reconcile brings them together when text, a picture or a break comes, so formatting
// around nothing leaves no tags.
void PageWriter::PushInline(std::string tag, int link) { desired_.push_back({std::move(tag), link}); }

void PageWriter::PopInline() {
  if (desired_.empty()) return;
  desired_.pop_back();
  // Closed at once: "<B>a</B> <B>b</B>" stays two, and a link ends where it ends.
  if (emitted_.size() > desired_.size()) {
    size_t keep = 0;
    while (keep < desired_.size() && keep < emitted_.size() && desired_[keep] == emitted_[keep]) ++keep;
    CloseInlinesDownTo(keep);
  }
}

bool PageWriter::InLink() const {
  for (const InlineTag& t : desired_)
    if (t.link >= 0) return true;
  return false;
}

void PageWriter::HeadingStarts() {
  headingOpen_ = true;
  headingText_.clear();
}

void PageWriter::HeadingEnds() {
  headingOpen_ = false;
  if (Page().heading.empty()) Page().heading = CollapseSpace(headingText_);
}

void PageWriter::Part() {
  if (book_.packing.pageBytes > 0 && Page().html.size() < book_.packing.pageBytes) return;
  Split();
}

void PageWriter::Split() {
  // Without this, two splits in a row would leave a page with nothing to show.
  if (!Page().hasContent) return;
  CloseInlines();
  for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it)
    if (it->openInPage) Page().html += "</" + it->tag + ">\n";
  // The end tags have just been written to the old page; CloseBlock must not write them again on
  // the new one.
  for (OpenBlockState& b : blocks_) b.openInPage = false;
  StartPage();
}

void PageWriter::SplitWithin() {
  CloseInlines();
  for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it)
    if (it->openInPage) Page().html += "</" + it->tag + ">\n";
  StartPage();
  int parent = 1;
  for (OpenBlockState& b : blocks_) {
    Page().html += b.written;
    b.tagLine = TagLine(b.written, parent);
    parent = b.tagLine;
    b.openInPage = true;
    b.hasParagraph = false;
  }
}

void PageWriter::Finish() {
  CloseInlines();
  while (!blocks_.empty()) CloseBlock();
  // Ids after the last text have no block to wait for, so their anchors are written straight into
  // the page and links to them still resolve.
  FlushNamesAnywhere();
}

bool PageWriter::AtTopLevel() const { return blocks_.empty() || (blocks_.size() == 1 && blocks_.back().implicit); }

bool PageWriter::IsLeaf(const std::string& tag) {
  return tag == "P" || tag == "PRE" || tag == "DT" ||
         (tag.size() == 2 && tag[0] == 'H' && tag[1] >= '1' && tag[1] <= '6');
}

std::string PageWriter::Attribute(const std::string& utf8) {
  std::string out;
  AppendMarkupEscaped(out, book_.encoder.FromUtf8(CollapseSpace(utf8)), true);
  return out;
}

void PageWriter::StartPage() {
  // With maxPages 3, the fourth page finds three drafts, adds up their sizes and drops them. Links
  // and anchors go too, since they refer to those drafts. The new page is still added below,
  // because Page() needs one, and counting starts afresh.
  if (book_.maxPages > 0 && book_.packing.pageBytes == 0 && book_.pages.size() >= book_.maxPages) {
    // This layout is measured only: what the pages hold is all it keeps.
    book_.overflowed = true;
    for (const PageDraft& p : book_.pages) book_.measuredBytes += p.html.size();
    book_.pages.clear();
    book_.links.clear();
    book_.anchorPage.clear();
    book_.deferredAnchors.clear();
  }
  PageDraft page;
  // The parts of a chapter are numbered on from its name: "a", "a_2", ...
  page.name = pageCount_ == 0 && !firstName_.empty() ? firstName_ : book_.names.Unique(stem_, "page");
  if (pageCount_ == 0) book_.chapterStart[chapter_] = {page.name, {}, -1};
  ++pageCount_;
  page.html = PageHead(book_.encoder.Page());
  // These two lines have fixed places: 0 is HTML and 1 is BODY, the parent given to outermost
  // blocks here and to the next-page link in FillLinks.
  page.index.tags = {{"<HTML>", -1}, {"<BODY>", 0}};
  book_.pages.push_back(std::move(page));
}

void PageWriter::MaybeSplitForSize() {
  if (Page().html.size() > kMaxPageText && blocks_.empty()) Split();
}

int PageWriter::TagLine(const std::string& written, int parent) {
  // The same tag under the same parent shares one line, so twenty plain paragraphs in BODY add a
  // single entry. The null character keeps the tag's text apart from the parent's number.
  const std::string key = written + '\0' + std::to_string(parent);
  if (const auto it = Page().tagLines.find(key); it != Page().tagLines.end()) return it->second;
  auto& tags = Page().index.tags;
  tags.push_back({written, parent});
  const int line = static_cast<int>(tags.size() - 1);
  Page().tagLines.emplace(key, line);
  return line;
}

void PageWriter::EnsureBlock() {
  if (!blocks_.empty()) return;
  OpenBlock("P");
  blocks_.back().implicit = true;
}

// Call it after Reconcile, so that the offset lies past the opening tags, at the text itself. A
// link hole at that same offset is counted by FillLinks, which moves the paragraph on by the tag's
// length.
void PageWriter::MarkParagraph() {
  OpenBlockState& b = blocks_.back();
  if (b.hasParagraph) return;
  b.hasParagraph = true;
  Page().index.paragraphs.emplace_back(static_cast<int64_t>(Page().html.size()), b.tagLine);
}

void PageWriter::FlushNames() {
  // With no block open the names stay pending, to be written inside the next one.
  if (blocks_.empty()) return;
  FlushNamesAnywhere();
}

void PageWriter::FlushNamesAnywhere() {
  if (pendingNames_.empty()) return;
  // An A inside a link's A would end the link: the link pauses for it.
  for (size_t i = 0; i < emitted_.size(); ++i)
    if (emitted_[i].link >= 0) {
      // desired_ still holds the link and whatever is nested in it, so the next Reconcile opens
      // them again after the anchor.
      CloseInlinesDownTo(i);
      break;
    }
  for (const std::string& id : pendingNames_) {
    const std::string key = AnchorKey(chapter_, id);
    if (book_.anchorPage.count(key)) continue;  // the first of an id counts
    const std::string name = Page().anchorNames.Take(AnchorName(id));
    // Nothing goes into the page's index yet: FillLinks adds the name and its offset if a link
    // leads there, and otherwise leaves the hole empty.
    if (generated_ && generated_->count(id)) {
      book_.deferredAnchors.push_back({key, name});
      const int deferred = static_cast<int>(book_.deferredAnchors.size() - 1);
      Page().holes.push_back({Page().html.size(), -1, false, deferred});
      book_.anchorPage.emplace(key, Placed{Page().name, name, deferred});
      continue;
    }
    book_.anchorPage.emplace(key, Placed{Page().name, name, -1});
    // Taken before the tag is appended, so the offset points at the anchor's own A.
    Page().index.names.emplace_back(name, static_cast<int64_t>(Page().html.size()));
    Page().html += "<A NAME=\"" + name + "\"></A>";
  }
  pendingNames_.clear();
}

void PageWriter::Reconcile() {
  size_t keep = 0;
  while (keep < desired_.size() && keep < emitted_.size() && desired_[keep] == emitted_[keep]) ++keep;
  CloseInlinesDownTo(keep);
  for (size_t i = keep; i < desired_.size(); ++i) {
    const InlineTag& t = desired_[i];
    if (t.link >= 0)
      Page().holes.push_back({Page().html.size(), t.link, true});
    else
      Page().html += "<" + t.tag + ">";
    emitted_.push_back(t);
  }
}

// Closes from the innermost outwards, so tags stay properly nested. A link leaves a closing hole
// to match its opening one; both carry the same link number, so FillLinks fills or skips them
// together.
void PageWriter::CloseInlinesDownTo(size_t keep) {
  while (emitted_.size() > keep) {
    const InlineTag& t = emitted_.back();
    if (t.link >= 0)
      Page().holes.push_back({Page().html.size(), t.link, false});
    else
      Page().html += "</" + t.tag + ">";
    emitted_.pop_back();
  }
}

}  // namespace quarvel::rbwriter::detail
