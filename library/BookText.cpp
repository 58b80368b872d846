// SPDX-License-Identifier: MIT
#include "library/BookText.h"

#include <libxml/tree.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "base/Text.h"
#include "book/Book.h"
#include "book/Encoding.h"
#include "book/Page.h"
#include "readers/RbBook.h"

namespace quarvel::library {

namespace {

// Elements whose ends part words: text on both sides of one is two words,
// where the text of <B>wo</B>rd is one.
constexpr std::string_view kBreakingElements[] = {
    "address", "blockquote", "br",    "caption", "center", "dd", "div",   "dl", "dt", "h1", "h2",
    "h3",      "h4",         "h5",    "h6",      "hr",     "li", "ol",    "p",  "pre", "table", "tbody",
    "td",      "tfoot",      "th",    "thead",   "tr",     "ul", "img",   "option", "section", "article",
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
    const std::string_view name = element ? book::NameOf(n) : std::string_view();
    if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content)
      text += reinterpret_cast<const char*>(n->content);
    if (element && Among(name, kBreakingElements)) text += ' ';
    if (element && n->children && !Among(name, kSilentElements)) {
      n = n->children;
      continue;
    }
    while (n && n != root && !n->next) {
      n = n->parent;
      if (n && n->type == XML_ELEMENT_NODE && Among(book::NameOf(n), kBreakingElements)) text += ' ';
    }
    if (!n || n == root) break;
    n = n->next;
  }
  std::string words = CollapseSpace(book::XmlText(text, true));
  if (words.size() > most) {
    // Cut between characters, at the last blank before the limit when there is one.
    size_t cut = most;
    while (cut > 0 && (static_cast<unsigned char>(words[cut]) & 0xC0) == 0x80) --cut;
    const size_t blank = words.rfind(' ', cut);
    words.resize(blank != std::string::npos && blank > 0 ? blank : cut);
  }
  return words;
}

}  // namespace

BookText::BookText(std::shared_ptr<const FileStream> file) {
  readers::RbOptions options;
  options.tolerant = true;
  book_ = readers::RbBook::Open(std::move(file), options);
}

BookText::~BookText() = default;

BookFacts BookText::Facts() const {
  BookFacts facts;
  const book::Metadata description = book_->Description();
  facts.title = description.title;
  for (const book::Creator& creator : description.creators)
    facts.author += (facts.author.empty() ? "" : " & ") + creator.name;
  facts.publisher = description.publisher;
  for (const std::string& subject : description.subjects)
    facts.genre += (facts.genre.empty() ? "" : ", ") + subject;
  if (const auto& date = description.date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date->year, date->month, date->day);
    facts.date = text;
  }
  return facts;
}

std::string BookText::RecordEncoding() const { return readers::ReadRecordEncoding(book_->Container()).encoding.name; }

size_t BookText::Chapters() const { return book_->Chapters().size(); }

void BookText::ForEachChapter(const std::function<bool(ChapterText&&)>& take) const {
  size_t room = kMaxBookTextBytes;
  for (size_t i = 0; i < book_->Chapters().size(); ++i) {
    ChapterText chapter;
    chapter.number = i;
    chapter.entry = book_->EntryOf(i);
    {
      const std::shared_ptr<const book::Chapter> read = book_->ReadChapter(i);
      chapter.damaged = read->state == book::ChapterState::Damaged || read->state == book::ChapterState::TooLarge;
      if (xmlNodePtr root = read->page->Doc() ? xmlDocGetRootElement(read->page->Doc()) : nullptr)
        chapter.text = Words(root, std::min(room, kMaxChapterTextBytes));
    }
    room -= std::min(room, chapter.text.size());
    chapter.title = book_->ChapterTitle(i);
    if (!take(std::move(chapter))) return;
  }
}

}  // namespace quarvel::library
