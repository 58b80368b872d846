// SPDX-License-Identifier: MIT
#include "rbwriter/PageLayout.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/Exceptions.h"
#include "base/Text.h"
#include "book/Dom.h"
#include "book/Elements.h"
#include "book/UniqueNames.h"

namespace quarvel::rbwriter {

namespace {

using book::FindElement;

std::string NameOf(const xmlNode* n) { return book::LocalName(n); }
std::string AttributeOf(const xmlNode* n, std::string_view name) { return book::Attribute(n, name).value_or(""); }
std::string TextOf(const xmlNode* n) { return book::RawTextOf(n); }
std::string Collapsed(std::string_view text) { return CollapseSpace(text); }

// Markup nested deeper than this is read as text only: the parsers stop
// at 256 levels, this keeps the walk's stack small whatever they allow.
constexpr int kMaxDepth = 512;
constexpr size_t kMaxStylesheetBytes = size_t{1} << 20;
constexpr std::string_view kPageHead = "<HTML>\n<BODY>\n";
constexpr std::string_view kPageTail = "</BODY>\n</HTML>\n";
constexpr std::string_view kCellSeparator = " | ";

// --- Styles ------------------------------------------------------------------

struct Style {
  bool bold = false, italic = false, underline = false;
  std::string align;  // "center", "right" or empty

  void Add(const Style& other) {
    bold = bold || other.bold;
    italic = italic || other.italic;
    underline = underline || other.underline;
    if (!other.align.empty()) align = other.align;
  }
};

// The declarations the devices can show: weight, slant, underline,
// alignment. Everything else of CSS is left aside.
Style StyleOfDeclarations(std::string_view text) {
  Style style;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string decl = LowerAscii(text.substr(at, end - at));
    at = end + 1;
    const size_t colon = decl.find(':');
    if (colon == std::string::npos) continue;
    const std::string property = Collapsed(decl.substr(0, colon));
    const std::string value = Collapsed(decl.substr(colon + 1));
    if (property == "font-weight")
      style.bold = value.find("bold") != std::string::npos || value == "600" || value == "700" || value == "800" ||
                   value == "900";
    else if (property == "font-style")
      style.italic = value.find("italic") != std::string::npos || value.find("oblique") != std::string::npos;
    else if (property == "text-decoration" || property == "text-decoration-line")
      style.underline = value.find("underline") != std::string::npos;
    else if (property == "text-align" && (value.rfind("center", 0) == 0 || value.rfind("right", 0) == 0))
      style.align = value.rfind("center", 0) == 0 ? "center" : "right";
  }
  return style;
}

// The classes a style sheet gives a style: rules whose selectors end in a
// class (".x", "p.x", "div .x"). Rules in @media and the like count too.
void ReadStylesheet(std::string_view css, std::unordered_map<std::string, Style>& classes) {
  std::string text;
  // Comments out first.
  for (size_t i = 0; i < css.size(); ++i) {
    if (css[i] == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      const size_t end = css.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      i = end + 1;
      continue;
    }
    text += css[i];
  }
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find('{', at);
    if (open == std::string::npos) break;
    const size_t close = text.find('}', open);
    const size_t nested = text.find('{', open + 1);
    if (nested != std::string::npos && nested < close) {  // "@media ... {": its rules are read as ours
      at = open + 1;
      continue;
    }
    if (close == std::string::npos) break;
    const Style style = StyleOfDeclarations(std::string_view(text).substr(open + 1, close - open - 1));
    std::string_view selectors = std::string_view(text).substr(at, open - at);
    at = close + 1;
    size_t s = 0;
    while (s <= selectors.size()) {
      size_t comma = selectors.find(',', s);
      if (comma == std::string_view::npos) comma = selectors.size();
      std::string selector = Collapsed(selectors.substr(s, comma - s));
      s = comma + 1;
      const size_t space = selector.find_last_of(" >+~");
      if (space != std::string::npos) selector = selector.substr(space + 1);
      const size_t dot = selector.rfind('.');
      if (dot == std::string::npos || dot + 1 >= selector.size()) continue;
      std::string cls = selector.substr(dot + 1);
      if (const size_t pseudo = cls.find_first_of(":[#"); pseudo != std::string::npos) continue;
      classes[cls].Add(style);
    }
  }
}

// --- Names ------------------------------------------------------------------

std::string StemOfPath(const std::string& path) {
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// Where an anchor of a chapter is, as a key of BookState::anchorPage.
std::string AnchorKey(size_t chapter, const std::string& name) { return std::to_string(chapter) + "#" + name; }

// Entry stems the devices take: ASCII letters, digits, "_" and "-", at most
// 15 characters, unique without regard to case (memory cards are FAT).
class NameRegistry {
 public:
  std::string Unique(std::string_view wanted, std::string_view fallback) {
    std::string stem;
    for (char c : wanted) {
      const bool ok =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
      if (ok)
        stem += c;
      else if (c == ' ' || c == '.')
        stem += '_';
    }
    while (!stem.empty() && (stem.front() == '_' || stem.front() == '-')) stem.erase(stem.begin());
    if (stem.empty()) stem = fallback;
    return names_.Take(stem);
  }

 private:
  book::UniqueNames names_{"_", rb::kMaxEntryStem};
};

// An anchor's name as it can stand between double quotes on a device.
std::string AnchorName(std::string_view id) {
  std::string out;
  for (char c : id) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u > 0x20 && u < 0x7F && c != '"' && c != '<' && c != '>' && c != '&')
      out += c;
    else if (u >= 0x80 || c == ' ')
      out += '_';
  }
  return out.substr(0, 64);
}

// --- The book being laid out -------------------------------------------------

// A place a link of the book leads to: a chapter and an anchor's name in
// it, or (`page` set) a page of ours by its name.
struct Link {
  size_t chapter = 0;
  std::string fragment;
  std::string page;
};

// Where a link is to be written once every page has its name.
// Where a link is to be written once every page has its name, or an anchor
// once it is known whether anything leads to it.
struct Hole {
  size_t pos;
  int link;
  bool open;
  int anchor = -1;  // BookState::deferredAnchors
};

struct PageDraft {
  std::string name;
  std::string html;
  PageIndex index;
  std::vector<Hole> holes;
  std::string heading;  // its first heading's text, UTF-8: the contents page's label
  bool hasContent = false;
};

struct BookState {
  BookState(book::Book& s, const WriteOptions& o, TextEncoder& e) : source(s), options(o), encoder(e) {}
  book::Book& source;
  const WriteOptions& options;
  TextEncoder& encoder;
  NameRegistry names;
  // Pictures have names of their own: a page and a picture may share a stem.
  NameRegistry pictureNames;
  std::vector<PageDraft> pages;
  std::vector<Link> links;
  // Anchors of ids a page did not write itself (its headings'): written
  // only where a link or the contents lead.
  std::vector<std::pair<size_t, std::string>> deferredAnchors;
  std::map<size_t, std::string> chapterPage;                       // chapter -> first page's name
  std::map<std::string, std::string> anchorPage;                   // AnchorKey -> page's name
  std::map<book::PictureId, std::optional<std::string>> pictures;  // picture -> entry stem, or failed
  std::vector<std::pair<std::string, std::string>> pictureFiles;
  std::unordered_map<std::string, std::unordered_map<std::string, Style>> stylesheets;
  std::vector<std::string> warnings;
  int tables = 0;
  int looseLinks = 0;
  int deadAnchors = 0;
};

// --- One chapter's pages -----------------------------------------------------

enum class Kind { Block, Leaf, Transparent };

class PageWriter {
 public:
  // `chapter`: the chapter of the book it writes the pages of; past the
  // last one for a page of our own (the contents page).
  PageWriter(BookState& book, size_t chapter, std::string stem)
      : book_(book), chapter_(chapter), stem_(std::move(stem)) {
    StartPage();
  }

  // Tags the devices render as blocks: opened and closed in pairs.
  void OpenBlock(const std::string& tag, const std::string& attributes = {}) {
    CloseInlines();
    // A paragraph holds no block: it ends where one begins, as browsers
    // end it.
    while (!blocks_.empty() && IsLeaf(blocks_.back().tag)) CloseBlock(true);
    MaybeSplitForSize();
    const std::string written = "<" + tag + attributes + ">";
    const int parent = blocks_.empty() ? 1 : blocks_.back().tagLine;
    Page().html += written;
    blocks_.push_back({tag, TagLine(written, parent), true, false, false});
    pendingSpace_ = false;
    FlushNames();
  }

  // Closes the innermost block. `implicit`: closed for another block,
  // so the element's own end later finds nothing to close.
  void CloseBlock(bool implicit = false) {
    if (blocks_.empty()) return;
    CloseInlines();
    const OpenBlockState b = blocks_.back();
    blocks_.pop_back();
    if (b.openInPage) Page().html += "</" + b.tag + ">\n";
    if (implicit) closedEarly_.push_back(b.tag);
    pendingSpace_ = false;
  }

  // Closes the block `tag` opened by an element, unless it closed early.
  void EndElementBlock(const std::string& tag) {
    if (!closedEarly_.empty() && closedEarly_.back() == tag) {
      closedEarly_.pop_back();
      return;
    }
    // Paragraphs opened for loose text inside it end with it.
    while (!blocks_.empty() && blocks_.back().implicit) CloseBlock();
    CloseBlock();
  }

  void CloseImplicit() {
    while (!blocks_.empty() && blocks_.back().implicit) CloseBlock();
  }

  void Text(std::string_view utf8, bool pre) {
    if (!pre) {
      bool any = false;
      for (char c : utf8)
        if (!IsBlank(c)) any = true;
      if (!any) {
        if (!utf8.empty() && !blocks_.empty()) pendingSpace_ = true;
        return;
      }
    }
    EnsureBlock();
    std::string encoded;
    if (pre) {
      book_.encoder.AppendUtf8(encoded, utf8);
    } else {
      if (IsBlank(utf8.front())) pendingSpace_ = true;
      book_.encoder.AppendUtf8(encoded, Collapsed(utf8));
      const bool trailing = IsBlank(utf8.back());
      if (pendingSpace_ && blocks_.back().hasParagraph) Page().html += ' ';
      pendingSpace_ = trailing;
    }
    // Anchors first: an anchor inside a link's A is no anchor.
    FlushNames();
    Reconcile();
    MarkParagraph();
    AppendMarkupEscaped(Page().html, encoded);
    Page().hasContent = true;
    if (headingOpen_) headingText_ += std::string(utf8);
  }

  void Picture(const std::string& stem, const std::string& alt) {
    EnsureBlock();
    if (pendingSpace_ && blocks_.back().hasParagraph) Page().html += ' ';
    pendingSpace_ = false;
    FlushNames();
    Reconcile();
    MarkParagraph();
    Page().html += "<IMG SRC=\"" + stem + std::string(rb::kPictureSuffix) + "\"";
    if (!alt.empty()) Page().html += " ALT=\"" + Attribute(alt) + "\"";
    Page().html += ">";
    Page().hasContent = true;
  }

  void Break() {
    if (blocks_.empty()) return;
    Reconcile();
    Page().html += "<BR>\n";
    pendingSpace_ = false;
  }

  void Rule() {
    CloseInlines();
    while (!blocks_.empty() && IsLeaf(blocks_.back().tag)) CloseBlock(true);
    Page().html += "<HR>\n";
  }

  void Name(const std::string& id) {
    const std::string name = AnchorName(id);
    if (!name.empty()) pendingNames_.push_back(name);
  }

  // Inline formatting: B, I, U, BIG, ... or a link (`link` >= 0).
  void PushInline(std::string tag, int link = -1) { desired_.push_back({std::move(tag), link}); }
  void PopInline() {
    if (desired_.empty()) return;
    desired_.pop_back();
    // Closed at once: "<B>a</B> <B>b</B>" stays two, and a link ends where it ends.
    if (emitted_.size() > desired_.size()) {
      size_t keep = 0;
      while (keep < desired_.size() && keep < emitted_.size() && desired_[keep] == emitted_[keep]) ++keep;
      CloseInlinesDownTo(keep);
    }
  }
  bool InLink() const {
    for (const InlineTag& t : desired_)
      if (t.link >= 0) return true;
    return false;
  }

  void HeadingStarts() {
    headingOpen_ = true;
    headingText_.clear();
  }
  void HeadingEnds() {
    headingOpen_ = false;
    if (Page().heading.empty()) Page().heading = Collapsed(headingText_);
  }

  // Starts a new page here, when this one has something to show.
  void Split() {
    if (!Page().hasContent) return;
    CloseInlines();
    for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it)
      if (it->openInPage) Page().html += "</" + it->tag + ">\n";
    for (OpenBlockState& b : blocks_) b.openInPage = false;
    FinishPage();
    StartPage();
  }

  void Finish() {
    CloseInlines();
    while (!blocks_.empty()) CloseBlock();
    FlushNamesAnywhere();
    FinishPage();
  }

  bool AtTopLevel() const { return blocks_.empty() || (blocks_.size() == 1 && blocks_.back().implicit); }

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
  static bool IsLeaf(const std::string& tag) {
    return tag == "P" || tag == "PRE" || tag == "DT" ||
           (tag.size() == 2 && tag[0] == 'H' && tag[1] >= '1' && tag[1] <= '6');
  }

  std::string Attribute(const std::string& utf8) {
    std::string out;
    AppendMarkupEscaped(out, book_.encoder.FromUtf8(Collapsed(utf8)), true);
    return out;
  }

  PageDraft& Page() { return book_.pages.back(); }

  void StartPage() {
    PageDraft page;
    page.name = book_.names.Unique(pageCount_ == 0 ? stem_ : stem_ + "_" + std::to_string(pageCount_ + 1), "page");
    if (pageCount_ == 0) book_.chapterPage.emplace(chapter_, page.name);
    ++pageCount_;
    page.html = kPageHead;
    page.index.tags = {{"<HTML>", -1}, {"<BODY>", 0}};
    book_.pages.push_back(std::move(page));
    tagLines_.clear();
  }

  void FinishPage() { Page().html += kPageTail; }

  void MaybeSplitForSize() {
    if (Page().html.size() > kMaxPageText && blocks_.empty()) Split();
  }

  int TagLine(const std::string& written, int parent) {
    const std::string key = written + '\0' + std::to_string(parent);
    if (const auto it = tagLines_.find(key); it != tagLines_.end()) return it->second;
    auto& tags = Page().index.tags;
    tags.push_back({written, parent});
    const int line = static_cast<int>(tags.size() - 1);
    tagLines_.emplace(key, line);
    return line;
  }

  void EnsureBlock() {
    if (!blocks_.empty()) return;
    OpenBlock("P");
    blocks_.back().implicit = true;
  }

  void MarkParagraph() {
    OpenBlockState& b = blocks_.back();
    if (b.hasParagraph) return;
    b.hasParagraph = true;
    Page().index.paragraphs.emplace_back(static_cast<int64_t>(Page().html.size()), b.tagLine);
  }

  void FlushNames() {
    if (blocks_.empty()) return;
    FlushNamesAnywhere();
  }
  void FlushNamesAnywhere() {
    if (pendingNames_.empty()) return;
    // An A inside a link's A would end the link: the link pauses for it.
    for (size_t i = 0; i < emitted_.size(); ++i)
      if (emitted_[i].link >= 0) {
        CloseInlinesDownTo(i);
        break;
      }
    for (const std::string& name : pendingNames_) {
      const std::string key = AnchorKey(chapter_, name);
      if (book_.anchorPage.count(key)) continue;  // the first of an id counts
      book_.anchorPage.emplace(key, Page().name);
      if (generated_ && generated_->count(name)) {
        book_.deferredAnchors.emplace_back(chapter_, name);
        Page().holes.push_back({Page().html.size(), -1, false, static_cast<int>(book_.deferredAnchors.size() - 1)});
        continue;
      }
      Page().index.names.emplace_back(name, static_cast<int64_t>(Page().html.size()));
      Page().html += "<A NAME=\"" + name + "\"></A>";
    }
    pendingNames_.clear();
  }

  void Reconcile() {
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

  void CloseInlinesDownTo(size_t keep) {
    while (emitted_.size() > keep) {
      const InlineTag& t = emitted_.back();
      if (t.link >= 0)
        Page().holes.push_back({Page().html.size(), t.link, false});
      else
        Page().html += "</" + t.tag + ">";
      emitted_.pop_back();
    }
  }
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

// --- The walk over a chapter's elements ------------------------------------

using Role = book::DeviceRole;

// The element's role on the devices' pages and the tag it becomes, by the
// one table of elements.
Role RoleOf(const std::string& name, const char** tag) {
  const book::ElementRule& rule = book::RuleFor(name);
  *tag = rule.deviceTag;
  return rule.device;
}

class ChapterWalker {
 public:
  ChapterWalker(BookState& book, const book::Chapter& chapter, PageWriter& writer, int splitLevel)
      : book_(book), chapter_(chapter), writer_(writer), splitLevel_(splitLevel) {
    // The chapter's pictures, as the book resolves them.
    const book::Page& page = *chapter.page;
    const std::vector<std::optional<book::PictureId>> resolved =
        book_.source.ResolvePictures(chapter.index, page.Facts().images);
    for (size_t i = 0; i < page.Images().size() && i < resolved.size(); ++i)
      if (resolved[i]) pictureOf_.emplace(page.Images()[i], *resolved[i]);
  }

  void Walk(xmlNode* node, int depth) {
    for (xmlNode* n = node->children; n != nullptr; n = n->next) {
      if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
        if (n->content != nullptr) Text(reinterpret_cast<const char*>(n->content));
        continue;
      }
      if (n->type != XML_ELEMENT_NODE) continue;
      if (depth >= kMaxDepth) {
        Text(TextOf(n));
        continue;
      }
      Element(n, depth);
    }
  }

  void Picture(book::PictureId picture, const std::string& alt) {
    const std::optional<std::string> stem = PictureStem(picture);
    if (stem)
      writer_.Picture(*stem, alt);
    else if (!alt.empty())
      writer_.Text(alt, false);
  }

  // The stem of the picture, converted on first use; nothing when it cannot
  // be used (said once per picture).
  std::optional<std::string> PictureStem(book::PictureId picture) {
    if (const auto it = book_.pictures.find(picture); it != book_.pictures.end()) return it->second;
    std::optional<std::string> result;
    std::string why;
    const std::optional<book::PictureInfo> info = book_.source.Picture(picture);
    if (!info) {
      // The book said why already.
    } else if (!book_.options.pictures) {
      why = "pictures cannot be converted in this build";
    } else if (auto png =
                   book_.options.pictures(book_.source.PictureBytes(picture), book_.options.blackAndWhite, why)) {
      std::string stem = book_.pictureNames.Unique(StemOfPath(info->name), "picture");
      book_.pictureFiles.emplace_back(stem, std::move(*png));
      result = stem;
    }
    if (!result && info) book_.warnings.push_back("picture \"" + info->name + "\" is left out: " + why);
    book_.pictures.emplace(picture, result);
    return result;
  }

  // The picture an SVG's image names, when the book has it.
  std::optional<book::PictureId> ImageOf(xmlNode* image) {
    const std::vector<std::optional<book::PictureId>> resolved =
        book_.source.ResolvePictures(chapter_.index, {AttributeOf(image, "href")});
    return resolved.front();
  }

 private:
  void Text(const std::string& text) { writer_.Text(text, pre_ > 0); }

  Style StyleOf(xmlNode* n) {
    Style style;
    const std::string classes = AttributeOf(n, "class");
    if (!classes.empty() && classes_ != nullptr) {
      size_t at = 0;
      while (at < classes.size()) {
        size_t end = classes.find(' ', at);
        if (end == std::string::npos) end = classes.size();
        if (const auto it = classes_->find(classes.substr(at, end - at)); it != classes_->end()) style.Add(it->second);
        at = end + 1;
      }
    }
    const std::string inlineStyle = AttributeOf(n, "style");
    if (!inlineStyle.empty()) style.Add(StyleOfDeclarations(inlineStyle));
    const std::string align = LowerAscii(AttributeOf(n, "align"));
    if (align == "center" || align == "right") style.align = align;
    return style;
  }

  std::string AlignAttribute(const Style& style) const {
    const std::string& align = style.align.empty() ? inheritedAlign_ : style.align;
    return align.empty() ? std::string() : " ALIGN=\"" + align + "\"";
  }

  void Element(xmlNode* n, int depth) {
    const std::string name = NameOf(n);
    const char* tag = "";
    Role role = RoleOf(name, &tag);
    if (role == Role::Drop) return;
    if (flatten_ > 0 && (role == Role::Heading || role == Role::Paragraph || role == Role::Block ||
                         role == Role::List || role == Role::Item || role == Role::Pre || role == Role::Table))
      role = Role::Transparent;
    const std::string id = AttributeOf(n, "id");
    const Style style = StyleOf(n);
    int pushed = 0;
    auto pushStyle = [&] {
      if (style.bold) writer_.PushInline("B"), ++pushed;
      if (style.italic) writer_.PushInline("I"), ++pushed;
      if (style.underline) writer_.PushInline("U"), ++pushed;
    };
    auto popStyle = [&] {
      for (; pushed > 0; --pushed) writer_.PopInline();
    };

    switch (role) {
      case Role::Drop:
        return;
      case Role::Heading: {
        if (splitLevel_ > 0 && tag[1] - '0' == splitLevel_ && writer_.AtTopLevel()) {
          writer_.CloseImplicit();
          writer_.Split();
        }
        writer_.OpenBlock(tag);
        if (!id.empty()) writer_.Name(id);
        writer_.HeadingStarts();
        pushStyle();
        Walk(n, depth + 1);
        popStyle();
        writer_.HeadingEnds();
        writer_.EndElementBlock(tag);
        return;
      }
      case Role::Paragraph:
      case Role::Block:
      case Role::Item:
      case Role::Pre: {
        std::string attributes = role == Role::Paragraph ? AlignAttribute(style) : std::string();
        writer_.OpenBlock(tag, attributes);
        if (!id.empty()) writer_.Name(id);
        if (role == Role::Item && NameOf(n) == "li" && n->parent != nullptr && NameOf(n->parent) == "ol") {
          // The devices do not number lists.
          ++ordinal_.back();
          writer_.Text(std::to_string(ordinal_.back()) + ". ", false);
        }
        if (role == Role::Pre) ++pre_;
        const std::string saved = inheritedAlign_;
        if (!style.align.empty()) inheritedAlign_ = style.align;
        pushStyle();
        Walk(n, depth + 1);
        popStyle();
        inheritedAlign_ = saved;
        if (role == Role::Pre) --pre_;
        writer_.EndElementBlock(tag);
        return;
      }
      case Role::List: {
        writer_.OpenBlock(tag);
        if (!id.empty()) writer_.Name(id);
        ordinal_.push_back(0);
        Walk(n, depth + 1);
        ordinal_.pop_back();
        writer_.EndElementBlock(tag);
        return;
      }
      case Role::Inline:
        if (!id.empty()) writer_.Name(id);
        writer_.PushInline(tag);
        pushStyle();
        Walk(n, depth + 1);
        popStyle();
        writer_.PopInline();
        return;
      case Role::Anchor: {
        if (!id.empty()) writer_.Name(id);
        if (const std::string old = AttributeOf(n, "name"); !old.empty()) writer_.Name(old);
        const std::string href = AttributeOf(n, "href");
        bool linked = false;
        if (!href.empty() && !writer_.InLink()) {
          const book::LinkTarget target = book_.source.ResolveLink(chapter_.index, href);
          if (target.kind != book::LinkTarget::Kind::Chapter) {
            ++book_.looseLinks;
          } else {
            book_.links.push_back({target.place.chapter, target.place.id, {}});
            writer_.PushInline("A", static_cast<int>(book_.links.size() - 1));
            linked = true;
          }
        }
        pushStyle();
        Walk(n, depth + 1);
        popStyle();
        if (linked) writer_.PopInline();
        return;
      }
      case Role::Break:
        writer_.Break();
        return;
      case Role::Rule:
        writer_.Rule();
        return;
      case Role::Image: {
        if (!id.empty()) writer_.Name(id);
        if (const auto it = pictureOf_.find(n); it != pictureOf_.end())
          Picture(it->second, Collapsed(AttributeOf(n, "alt")));
        else if (const std::string alt = Collapsed(AttributeOf(n, "alt")); !alt.empty())
          writer_.Text(alt, false);
        return;
      }
      case Role::Svg: {
        // A cover page's picture, drawn by an SVG wrapper.
        if (xmlNode* image = FindElement(n, "image"))
          if (const std::optional<book::PictureId> picture = ImageOf(image)) Picture(*picture, {});
        return;
      }
      case Role::Table: {
        if (!tableSeen_) {
          tableSeen_ = true;
          ++book_.tables;
        }
        if (!id.empty()) writer_.Name(id);
        ++flatten_;
        Rows(n, depth + 1);
        --flatten_;
        return;
      }
      case Role::Transparent: {
        if (!id.empty()) writer_.Name(id);
        const std::string saved = inheritedAlign_;
        if (!style.align.empty()) inheritedAlign_ = style.align;
        // A DIV with loose text of its own reads as a paragraph; its
        // bold or italic class still shows.
        pushStyle();
        Walk(n, depth + 1);
        popStyle();
        inheritedAlign_ = saved;
        if (flatten_ > 0) writer_.Text(" ", false);
        return;
      }
      default:
        return;
    }
  }

  // A table as one paragraph per row, its cells parted.
  void Rows(xmlNode* table, int depth) {
    for (xmlNode* n = table->children; n != nullptr; n = n->next) {
      if (n->type != XML_ELEMENT_NODE) continue;
      const std::string name = NameOf(n);
      if (name == "tr") {
        writer_.OpenBlock("P");
        bool first = true;
        for (xmlNode* cell = n->children; cell != nullptr; cell = cell->next) {
          if (cell->type != XML_ELEMENT_NODE) continue;
          const std::string cellName = NameOf(cell);
          if (cellName != "td" && cellName != "th") continue;
          if (!first) writer_.Text(std::string(kCellSeparator), false);
          first = false;
          if (cellName == "th") writer_.PushInline("B");
          Walk(cell, depth + 1);
          if (cellName == "th") writer_.PopInline();
        }
        writer_.EndElementBlock("P");
      } else if (name == "thead" || name == "tbody" || name == "tfoot") {
        Rows(n, depth + 1);
      } else if (name == "caption") {
        writer_.OpenBlock("P");
        Walk(n, depth + 1);
        writer_.EndElementBlock("P");
      }
    }
  }

 public:
  const std::unordered_map<std::string, Style>* classes_ = nullptr;

 private:
  BookState& book_;
  const book::Chapter& chapter_;
  PageWriter& writer_;
  std::unordered_map<xmlNode*, book::PictureId> pictureOf_;
  int splitLevel_;
  int pre_ = 0;
  int flatten_ = 0;
  bool tableSeen_ = false;
  std::vector<int> ordinal_{0};
  std::string inheritedAlign_;
};

// The heading level a whole book in one file is parted at: the highest
// that occurs more than once; 0 when none does.
int SplitLevel(xmlNode* body) {
  int counts[7] = {};
  xmlNode* at = body;
  while (at != nullptr) {
    if (at->type == XML_ELEMENT_NODE) {
      const std::string name = NameOf(at);
      if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') ++counts[name[1] - '0'];
    }
    if (at->type == XML_ELEMENT_NODE && at->children != nullptr) {
      at = at->children;
      continue;
    }
    while (at != nullptr && at != body && at->next == nullptr) at = at->parent;
    if (at == nullptr || at == body) break;
    at = at->next;
  }
  for (int level = 1; level <= 6; ++level)
    if (counts[level] > 1) return level;
  return 0;
}

// The classes of the style sheets a chapter uses, read once per book.
const std::unordered_map<std::string, Style>* ClassesOf(BookState& book, size_t chapter) {
  const std::vector<std::string> sheets = book.source.StyleSheets(chapter);
  if (sheets.empty()) return nullptr;
  std::string key;
  for (const std::string& sheet : sheets) key += std::to_string(sheet.size()) + ":" + sheet;
  auto [it, added] = book.stylesheets.try_emplace(std::move(key));
  if (added)
    for (const std::string& sheet : sheets)
      if (sheet.size() <= kMaxStylesheetBytes) ReadStylesheet(sheet, it->second);
  return &it->second;
}

// Whether the chapter shows `picture` itself, in an IMG or an SVG's image.
bool ShowsPicture(BookState& book, const book::Chapter& chapter, book::PictureId picture) {
  for (const std::optional<book::PictureId>& p :
       book.source.ResolvePictures(chapter.index, chapter.page->Facts().images))
    if (p == picture) return true;
  bool shown = false;
  if (xmlDocPtr doc = chapter.page->Doc())
    book::ForEachElement(xmlDocGetRootElement(doc), [&](xmlNodePtr n) {
      if (shown || NameOf(n) != "image") return;
      shown = book.source.ResolvePictures(chapter.index, {AttributeOf(n, "href")}).front() == picture;
    });
  return shown;
}

void LayOutChapter(BookState& book, size_t index) {
  const std::shared_ptr<const book::Chapter> chapter = book.source.ReadChapter(index);
  xmlDocPtr doc = chapter->page->Doc();
  xmlNode* root = doc ? xmlDocGetRootElement(doc) : nullptr;
  if (root == nullptr) return;  // nothing to show: the page is dropped
  xmlNode* body = FindElement(root, "body");
  if (body == nullptr) body = root;
  const book::ChapterInfo& info = book.source.Chapters()[index];
  PageWriter writer(book, index, StemOfPath(info.name));
  writer.SetGenerated(&chapter->page->Facts().generatedIds);
  ChapterWalker walker(book, *chapter, writer, info.wholeBook ? SplitLevel(body) : 0);
  walker.classes_ = ClassesOf(book, index);
  if (index == 0)
    if (const std::optional<book::PictureId> cover = book.source.Cover();
        cover && !ShowsPicture(book, *chapter, *cover)) {
      writer.OpenBlock("P", " ALIGN=\"center\"");
      walker.Picture(*cover, {});
      writer.CloseBlock();
    }
  if (const std::string id = AttributeOf(body, "id"); !id.empty()) writer.Name(id);
  walker.Walk(body, 0);
  writer.Finish();
}

}  // namespace

LaidOutBook LayOutPages(book::Book& source, const WriteOptions& options, TextEncoder& encoder) {
  BookState book(source, options, encoder);
  LaidOutBook result;
  const std::string title = options.title.empty() ? source.Description().title : options.title;
  result.infoName = book.names.Unique(title, "book");
  result.contentsName = book.names.Unique("contents", "contents");
  for (size_t i = 0; i < source.LinearChapters(); ++i) {
    const size_t before = book.pages.size();
    LayOutChapter(book, i);
    // A page with nothing to show and no anchor to link to (a chapter of
    // white space, the end of a chapter parted for its size) is dropped;
    // links to it keep only their text.
    while (book.pages.size() > before && !book.pages.back().hasContent && book.pages.back().index.names.empty())
      book.pages.pop_back();
  }
  if (book.pages.empty())
    throw EQuarvelError("the source has no text or picture to make a book of", ErrorCause::NothingToRead,
                        ErrorSubject::Source);

  // The contents page: the book's contents, else, where they are no more
  // than one entry for a book of several pages, every page.
  {
    std::vector<std::pair<std::string, Link>> entries;
    for (const book::NavPoint& p : source.Contents()) {
      // Deeper entries indented by no-break spaces, which the devices keep.
      std::string label;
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
    PageWriter writer(book, source.Chapters().size(), result.contentsName);
    book.pages.back().name = result.contentsName;
    writer.OpenBlock("H1");
    writer.Text(title.empty() ? "Contents" : title, false);
    writer.CloseBlock();
    for (auto& [label, link] : entries) {
      writer.OpenBlock("P");
      book.links.push_back(link);
      writer.PushInline("A", static_cast<int>(book.links.size() - 1));
      writer.Text(label, false);
      writer.PopInline();
      writer.CloseBlock();
    }
    writer.Finish();
  }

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
    result.pages.push_back(std::move(page));
  }
  result.pictures = std::move(book.pictureFiles);
  result.warnings = std::move(book.warnings);
  if (book.tables > 0)
    result.warnings.push_back(std::to_string(book.tables) + (book.tables == 1 ? " table is" : " tables are") +
                              " written as paragraphs, one per row");
  if (book.looseLinks > 0)
    result.warnings.push_back(std::to_string(book.looseLinks) +
                              (book.looseLinks == 1 ? " link points outside the book and keeps only its text"
                                                    : " links point outside the book and keep only their text"));
  if (book.deadAnchors > 0)
    result.warnings.push_back(std::to_string(book.deadAnchors) +
                              (book.deadAnchors == 1 ? " link names a place" : " links name places") +
                              " its page does not have; it goes to the page's start");
  return result;
}

}  // namespace quarvel::rbwriter
