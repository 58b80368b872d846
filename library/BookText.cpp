// SPDX-License-Identifier: MIT
#include "library/BookText.h"

#include <libxml/tree.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string_view>

#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "epub/Page.h"
#include "epub/Text.h"
#include "reader/EntryContent.h"

namespace quarvel::library {

namespace {

// What is read of one page at most, as the model reads it.
constexpr int64_t kMaxPageBytes = 8 << 20;

// Elements whose ends part words: text on both sides of one is two words,
// where the text of <B>wo</B>rd is one.
constexpr std::string_view kBreakingElements[] = {
    "address", "blockquote", "br", "caption", "center", "dd", "div", "dl",     "dt",      "h1",      "h2",
    "h3",      "h4",         "h5", "h6",      "hr",     "li", "ol",  "p",      "pre",     "table",   "tbody",
    "td",      "tfoot",      "th", "thead",   "tr",     "ul", "img", "option", "section", "article",
};
// Elements whose text is not the book's to read.
constexpr std::string_view kSilentElements[] = {"head", "script", "style", "title", "noscript"};

bool Among(std::string_view name, const auto& names) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// The words of the document below `root`, without recursion, at most about
// `most` bytes of them.
std::string Words(xmlNodePtr root, size_t most) {
  std::string text;
  xmlNodePtr n = root;
  while (n && text.size() < most) {
    const bool element = n->type == XML_ELEMENT_NODE;
    const std::string_view name = element ? epub::NameOf(n) : std::string_view();
    if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content)
      text += reinterpret_cast<const char*>(n->content);
    if (element && Among(name, kBreakingElements)) text += ' ';
    if (element && n->children && !Among(name, kSilentElements)) {
      n = n->children;
      continue;
    }
    while (n && n != root && !n->next) {
      n = n->parent;
      if (n && n->type == XML_ELEMENT_NODE && Among(epub::NameOf(n), kBreakingElements)) text += ' ';
    }
    if (!n || n == root) break;
    n = n->next;
  }
  std::string words = epub::CollapseSpace(epub::XmlText(text, true));
  if (words.size() > most) {
    // Cut between characters, at the last blank before the limit when there is one.
    size_t cut = most;
    while (cut > 0 && (static_cast<unsigned char>(words[cut]) & 0xC0) == 0x80) --cut;
    const size_t blank = words.rfind(' ', cut);
    words.resize(blank != std::string::npos && blank > 0 ? blank : cut);
  }
  return words;
}

struct PageBytes {
  std::string bytes;     // without a byte order mark
  std::string encoding;  // what they are to be read as
  bool damaged = false;  // not all could be read
};

// A page read as the model reads it: by its byte order mark, else the
// charset it declares, else the default code page; what comes before damage
// is kept.
PageBytes ReadPage(const FileStream& file, const epub::Book& book, int32_t entry) {
  PageBytes page;
  try {
    EntryContent content(file, book.Entry(entry));
    const int64_t size = std::min(content.Size(), kMaxPageBytes);
    page.bytes.reserve(static_cast<size_t>(size));
    content.Read(0, size, [&](const char* data, size_t n) { page.bytes.append(data, n); });
  } catch (const EQuarvelError&) {
    page.damaged = true;
  }
  const auto [bom, bomLength] = epub::ByteOrderMark(page.bytes);
  if (!bom.empty()) {
    page.encoding = bom;
    page.bytes.erase(0, bomLength);
  } else if (const std::string declared = epub::DeclaredCharset(page.bytes); !declared.empty()) {
    page.encoding = epub::CanonicalEncoding(declared);
  }
  if (page.encoding.empty()) page.encoding = epub::kDefaultEncoding;
  return page;
}

}  // namespace

BookText::BookText(std::shared_ptr<const FileStream> file)
    : file_(file), book_(file), publication_(epub::PlanPublication(file)) {}

BookText::~BookText() = default;

BookFacts BookText::Facts() const {
  BookFacts facts;
  const epub::Metadata description = publication_.Description();
  facts.title = description.title;
  for (const epub::Creator& creator : description.creators)
    facts.author += (facts.author.empty() ? "" : " & ") + creator.name;
  facts.publisher = description.publisher;
  facts.genre = description.subject;
  if (const auto date = book_.HeaderDate()) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date->year, date->month, date->day);
    facts.date = text;
  }
  return facts;
}

std::string BookText::RecordEncoding() const {
  std::string encoding = ReadPage(*file_, book_, publication_.ReadingOrder().front().entry).encoding;
  // A record is not UTF-16 for a page's mark.
  return encoding.rfind("UTF-16", 0) == 0 ? "UTF-8" : encoding;
}

size_t BookText::Chapters() const { return publication_.ReadingOrder().size(); }

void BookText::ForEachChapter(const std::function<bool(ChapterText&&)>& take) const {
  const std::vector<epub::SpineItem>& order = publication_.ReadingOrder();
  std::string bookTitle;
  size_t room = kMaxBookTextBytes;
  std::map<std::string, std::unique_ptr<epub::Decoder>> decoders;
  for (size_t i = 0; i < order.size(); ++i) {
    ChapterText chapter;
    chapter.number = i;
    chapter.entry = order[i].entry;
    PageBytes read = ReadPage(*file_, book_, chapter.entry);
    chapter.damaged = read.damaged;
    auto& decoder = decoders[read.encoding];
    if (!decoder) decoder = std::make_unique<epub::Decoder>(read.encoding);
    const epub::Page page(decoder->Decode(read.bytes));
    read = PageBytes();
    if (xmlNodePtr root = page.Doc() ? xmlDocGetRootElement(page.Doc()) : nullptr)
      chapter.text = Words(root, std::min(room, kMaxChapterTextBytes));
    room -= std::min(room, chapter.text.size());
    // The model's title of a page: its own, else the book's.
    chapter.title = page.Facts().Label();
    if (chapter.title.empty()) {
      if (bookTitle.empty()) bookTitle = publication_.Description().title;
      chapter.title = bookTitle;
    }
    if (!take(std::move(chapter))) return;
  }
}

}  // namespace quarvel::library
