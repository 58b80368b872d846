// SPDX-License-Identifier: MIT
#include "rbwriter/detail/ChapterWalker.h"

#include <unordered_map>

#include "base/Text.h"
#include "book/Dom.h"
#include "book/Elements.h"
#include "book/Uri.h"
#include "rbwriter/detail/PageWriter.h"

namespace quarvel::rbwriter::detail {

namespace {

using book::FindElement;

std::string NameOf(const xmlNode* n) { return book::LocalName(n); }
std::string AttributeOf(const xmlNode* n, std::string_view name) { return book::Attribute(n, name).value_or(""); }
std::string TextOf(const xmlNode* n) { return book::RawTextOf(n); }
std::string Collapsed(std::string_view text) { return CollapseSpace(text); }

// Markup nested deeper than this is read as text only: the parsers stop
// at 256 levels, this keeps the walk's stack small whatever they allow.
constexpr int kMaxDepth = 512;
constexpr std::string_view kCellSeparator = " | ";

using Role = book::DeviceRole;

// The element's role on the devices' pages and the tag it becomes, by the
// one table of elements.
Role RoleOf(const std::string& name, const char** tag) {
  const book::ElementRule& rule = book::RuleFor(name);
  *tag = rule.deviceTag;
  return rule.device;
}

// A data: address of a picture is read up to this many characters: a
// picture of 32 MiB, the most a source's picture file may hold, in base64.
constexpr size_t kMaxDataAddress = (size_t{32} << 20) / 3 * 4 + 256;

// How the items of a list are numbered; the devices number none.
enum class Numbering { None, Decimal, LowerAlpha, UpperAlpha, LowerRoman, UpperRoman };

struct ListState {
  Numbering numbering;
  int next;
};

// The list's numbering: its style's list-style-type, else for an OL its
// TYPE ("1", "a", "A", "i", "I"), else decimal; a UL is not numbered.
Numbering NumberingOf(xmlNode* list, const std::string& name, const Style& style) {
  const std::string& css = style.listStyle;
  if (css == "none") return Numbering::None;
  if (css == "decimal") return Numbering::Decimal;
  if (css == "lower-alpha" || css == "lower-latin") return Numbering::LowerAlpha;
  if (css == "upper-alpha" || css == "upper-latin") return Numbering::UpperAlpha;
  if (css == "lower-roman") return Numbering::LowerRoman;
  if (css == "upper-roman") return Numbering::UpperRoman;
  if (name != "ol") return Numbering::None;
  const std::string type = Collapsed(AttributeOf(list, "type"));
  if (type == "a") return Numbering::LowerAlpha;
  if (type == "A") return Numbering::UpperAlpha;
  if (type == "i") return Numbering::LowerRoman;
  if (type == "I") return Numbering::UpperRoman;
  return Numbering::Decimal;
}

// An attribute that holds a whole number (an OL's START, an LI's VALUE).
std::optional<int> NumberAttribute(xmlNode* n, std::string_view name) {
  const std::string text = Collapsed(AttributeOf(n, name));
  if (text.empty() || text.size() > 6) return std::nullopt;
  int value = 0;
  size_t at = text[0] == '-' ? 1 : 0;
  if (at == text.size()) return std::nullopt;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return std::nullopt;
    value = value * 10 + (text[at] - '0');
  }
  return text[0] == '-' ? -value : value;
}

// The marker of item `n`: "3", "c", "C", "iii", "III". Letters go on "z",
// "aa", "ab"; Roman numerals up to 3999, beyond which (and below 1) the
// number is written in digits.
std::string ListMarker(Numbering numbering, int n) {
  if ((numbering == Numbering::LowerRoman || numbering == Numbering::UpperRoman) && n >= 1 && n < 4000) {
    static constexpr std::pair<int, const char*> kRoman[] = {
        {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
        {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
    std::string out;
    for (const auto& [value, letters] : kRoman)
      for (; n >= value; n -= value) out += letters;
    if (numbering == Numbering::UpperRoman)
      for (char& c : out) c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  if ((numbering == Numbering::LowerAlpha || numbering == Numbering::UpperAlpha) && n >= 1) {
    std::string out;
    const char first = numbering == Numbering::LowerAlpha ? 'a' : 'A';
    for (; n > 0; n = (n - 1) / 26) out.insert(out.begin(), static_cast<char>(first + (n - 1) % 26));
    return out;
  }
  return std::to_string(n);
}

class ChapterWalker {
 public:
  ChapterWalker(BookState& book, const book::Chapter& chapter, PageWriter& writer, int splitLevel)
      : book_(book), chapter_(chapter), writer_(writer), splitLevel_(splitLevel) {
    // The chapter's pictures, as the book resolves them; one the markup
    // holds as a data: address is read whole.
    const book::Page& page = *chapter.page;
    std::vector<std::string> sources = page.Facts().images;
    for (size_t i = 0; i < page.Images().size() && i < sources.size(); ++i)
      if (book::SchemeOf(sources[i]) == "data")
        sources[i] = book::Attribute(page.Images()[i], "src", kMaxDataAddress).value_or("");
    const std::vector<std::optional<book::PictureId>> resolved = book_.source.ResolvePictures(chapter.index, sources);
    for (size_t i = 0; i < page.Images().size() && i < resolved.size(); ++i)
      if (resolved[i])
        pictureOf_.emplace(page.Images()[i], *resolved[i]);
      else if (const std::string scheme = book::SchemeOf(sources[i]);
               scheme == "http" || scheme == "https" || scheme == "ftp")
        ++book_.remotePictures;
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

  // The stem of the picture, converted on the first use of its content;
  // nothing when it cannot be used (said once per picture) or the book has
  // no room for it.
  std::optional<std::string> PictureStem(book::PictureId picture) {
    if (const auto it = book_.pictures.find(picture); it != book_.pictures.end()) return it->second;
    std::optional<std::string> result;
    // The book says why it cannot use one.
    if (const std::optional<book::PictureInfo> info = book_.source.Picture(picture)) {
      const std::string bytes = book_.source.PictureBytes(picture);
      const std::string digest = PictureCache::Digest(bytes);
      const size_t room = book_.packing.pictures;
      if (const auto named = book_.pictureStems.find(digest); named != book_.pictureStems.end()) {
        result = named->second;
      } else if (book_.pictureFiles.size() >= room) {
        ++book_.picturesOverLimit;
      } else {
        std::string why;
        if (book_.converted.Converted(digest, bytes, book_.options, why)) {
          std::string stem = book_.pictureNames.Unique(StemOfPath(info->name), "picture");
          book_.pictureFiles.emplace_back(stem, digest);
          book_.pictureStems.emplace(digest, stem);
          result = std::move(stem);
        } else {
          book_.warnings.push_back("picture \"" + info->name + "\" is left out: " + why);
        }
      }
    }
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
    const Style style = StyleOf(n);
    if (style.hidden || book::Attribute(n, "hidden")) return;
    const std::string id = AttributeOf(n, "id");
    int pushed = 0;
    auto pushStyle = [&] {
      if (style.bold) writer_.PushInline("B"), ++pushed;
      if (style.italic) writer_.PushInline("I"), ++pushed;
      if (style.underline) writer_.PushInline("U"), ++pushed;
    };
    auto popStyle = [&] {
      for (; pushed > 0; --pushed) writer_.PopInline();
    };
    // The children, with the element's formatting and its alignment
    // passed down.
    auto walkAligned = [&] {
      const std::string saved = inheritedAlign_;
      if (!style.align.empty()) inheritedAlign_ = style.align;
      pushStyle();
      Walk(n, depth + 1);
      popStyle();
      inheritedAlign_ = saved;
    };

    switch (role) {
      case Role::Drop:
        return;
      case Role::Heading: {
        if (splitLevel_ > 0 && tag[1] - '0' == splitLevel_) {
          // A paragraph left open before it (an old page's "<P>" that is
          // never closed) ends here all the same.
          writer_.CloseLeaves();
          if (writer_.AtTopLevel()) {
            writer_.CloseImplicit();
            writer_.Part();
          }
        }
        const int block = writer_.OpenBlock(tag);
        if (!id.empty()) writer_.Name(id);
        writer_.HeadingStarts();
        pushStyle();
        Walk(n, depth + 1);
        popStyle();
        writer_.HeadingEnds();
        writer_.EndElementBlock(block);
        return;
      }
      case Role::Paragraph:
      case Role::Block:
      case Role::Item:
      case Role::Pre: {
        std::string attributes = role == Role::Paragraph ? AlignAttribute(style) : std::string();
        const int block = writer_.OpenBlock(tag, attributes);
        if (!id.empty()) writer_.Name(id);
        if (role == Role::Item && name == "li" && lists_.back().numbering != Numbering::None) {
          // The devices do not number lists.
          ListState& list = lists_.back();
          if (const auto value = NumberAttribute(n, "value")) list.next = *value;
          writer_.Text(ListMarker(list.numbering, list.next++) + ". ", false);
        }
        if (role == Role::Pre) ++pre_;
        walkAligned();
        if (role == Role::Pre) --pre_;
        writer_.EndElementBlock(block);
        return;
      }
      case Role::List: {
        const int block = writer_.OpenBlock(tag);
        if (!id.empty()) writer_.Name(id);
        lists_.push_back({NumberingOf(n, name, style), NumberAttribute(n, "start").value_or(1)});
        Walk(n, depth + 1);
        lists_.pop_back();
        writer_.EndElementBlock(block);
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
      case Role::Math:
        Math(n, depth + 1);
        return;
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
        // A DIV with loose text of its own reads as a paragraph, and the
        // loose text before or after it as another; its bold or italic
        // class still shows.
        const bool block = book::IsBlockRole(book::RuleFor(name).role);
        if (block) writer_.CloseImplicit();
        if (!id.empty()) writer_.Name(id);
        walkAligned();
        if (flatten_ > 0) writer_.Text(" ", false);
        if (block) writer_.CloseImplicit();
        return;
      }
      default:
        return;
    }
  }

  // A formula as text: each of its parts once (its annotations, another
  // notation of the same formula, left out), a power raised and an index
  // lowered, a fraction with a slash.
  void Math(xmlNode* math, int depth) {
    for (xmlNode* n = math->children; n != nullptr; n = n->next) MathNode(n, depth);
  }

  void MathNode(xmlNode* n, int depth) {
    if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
      if (n->content != nullptr) Text(reinterpret_cast<const char*>(n->content));
      return;
    }
    if (n->type != XML_ELEMENT_NODE) return;
    const std::string name = NameOf(n);
    if (book::RuleFor(name).device == Role::Drop) return;
    if (depth >= kMaxDepth) {
      Text(TextOf(n));
      return;
    }
    const bool raised = name == "msup", lowered = name == "msub", both = name == "msubsup", fraction = name == "mfrac";
    if (!raised && !lowered && !both && !fraction) {
      Math(n, depth + 1);
      return;
    }
    int argument = 0;
    for (xmlNode* c = n->children; c != nullptr; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      ++argument;
      const char* script = nullptr;
      if (argument == 2 && (raised || lowered || both)) script = raised ? "SUP" : "SUB";
      if (argument == 3 && both) script = "SUP";
      if (argument == 2 && fraction) writer_.Text("/", false);
      if (script != nullptr) writer_.PushInline(script);
      MathNode(c, depth + 1);
      if (script != nullptr) writer_.PopInline();
    }
  }

  // A table as one paragraph per row, its cells parted.
  void Rows(xmlNode* table, int depth) {
    for (xmlNode* n = table->children; n != nullptr; n = n->next) {
      if (n->type != XML_ELEMENT_NODE) continue;
      const std::string name = NameOf(n);
      if (name == "tr") {
        const int row = writer_.OpenBlock("P");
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
        writer_.EndElementBlock(row);
      } else if (name == "thead" || name == "tbody" || name == "tfoot") {
        Rows(n, depth + 1);
      } else if (name == "caption") {
        const int caption = writer_.OpenBlock("P");
        Walk(n, depth + 1);
        writer_.EndElementBlock(caption);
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
  std::vector<ListState> lists_{{Numbering::None, 1}};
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

}  // namespace

void LayOutChapter(BookState& book, const std::shared_ptr<const book::Chapter>& chapter) {
  const size_t index = chapter->index;
  xmlDocPtr doc = chapter->page->Doc();
  xmlNode* root = doc ? xmlDocGetRootElement(doc) : nullptr;
  if (root == nullptr) return;  // nothing to show: the page is dropped
  xmlNode* body = FindElement(root, "body");
  if (body == nullptr) body = root;
  const book::ChapterInfo& info = book.source.Chapters()[index];
  PageWriter writer(book, index, StemOfPath(info.name), true);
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

}  // namespace quarvel::rbwriter::detail
