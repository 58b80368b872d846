// SPDX-License-Identifier: MIT
#include "library/BookText.h"

#include <libxml/tree.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "base/Text.h"
#include "base/WorkerPool.h"
#include "book/Book.h"
#include "book/Dom.h"
#include "book/Encoding.h"
#include "book/Page.h"
#include "readers/RbBook.h"

namespace quarvel::library {

namespace {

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

// `words` cut to at most `most` bytes, between characters, at the last
// blank before the limit when there is one.
std::string TrimmedWords(std::string words, size_t most) {
  if (words.size() <= most) return words;
  size_t cut = most;
  while (cut > 0 && (static_cast<unsigned char>(words[cut]) & 0xC0) == 0x80) --cut;
  const size_t blank = words.rfind(' ', cut);
  words.resize(blank != std::string::npos && blank > 0 ? blank : cut);
  return words;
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
  return TrimmedWords(CollapseSpace(book::XmlText(text, true)), most);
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
  for (const std::string& subject : description.subjects) facts.genre += (facts.genre.empty() ? "" : ", ") + subject;
  if (const auto& date = description.date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date->year, date->month, date->day);
    facts.date = text;
  }
  return facts;
}

std::string BookText::RecordEncoding() const { return readers::ReadRecordEncoding(book_->Container()).encoding.name; }

size_t BookText::Chapters() const { return book_->Chapters().size(); }

namespace {

// Chapters read ahead of the one being taken, by workers that are idle.
constexpr size_t kChaptersAhead = 4;

// Chapter `i` of `book`: its page, and its words up to a chapter's limit.
ChapterText ReadOne(readers::RbBook& book, size_t i) {
  ChapterText chapter;
  chapter.number = i;
  chapter.entry = book.EntryOf(i);
  const std::shared_ptr<const book::Chapter> read = book.ReadChapter(i);
  chapter.damaged = read->state == book::ChapterState::Damaged || read->state == book::ChapterState::TooLarge;
  if (xmlNodePtr root = read->page->Doc() ? xmlDocGetRootElement(read->page->Doc()) : nullptr)
    chapter.text = Words(root, kMaxChapterTextBytes);
  return chapter;
}

// What the thread that takes the chapters shares with those that read ahead.
struct ReadAhead {
  std::mutex mutex;
  std::condition_variable ready;
  std::set<size_t> claimed;
  std::map<size_t, ChapterText> done;
  std::map<size_t, std::exception_ptr> failed;
  bool stopped = false;
};

}  // namespace

void BookText::ForEachChapter(const std::function<bool(ChapterText&&)>& take, WorkerPool* pool) const {
  const size_t count = book_->Chapters().size();
  auto ahead = std::make_shared<ReadAhead>();
  // Whatever way this ends, a chapter no worker has begun is not begun.
  struct Stop {
    ReadAhead& a;
    ~Stop() {
      const std::lock_guard lock(a.mutex);
      a.stopped = true;
    }
  } stop{*ahead};
  size_t room = kMaxBookTextBytes;
  for (size_t i = 0; i < count; ++i) {
    // Idle workers read the next few; they hold the book and the shared
    // state, so that a chapter still being read when this returns is safe.
    if (pool)
      for (size_t j = i + 1; j < std::min(count, i + 1 + kChaptersAhead); ++j) {
        {
          const std::lock_guard lock(ahead->mutex);
          if (ahead->claimed.count(j)) continue;
        }
        const bool taken = pool->TrySubmit([ahead, book = book_, j] {
          {
            const std::lock_guard lock(ahead->mutex);
            if (ahead->stopped || !ahead->claimed.insert(j).second) return;
          }
          std::optional<ChapterText> chapter;
          std::exception_ptr failure;
          try {
            chapter = ReadOne(*book, j);
          } catch (...) {
            failure = std::current_exception();
          }
          const std::lock_guard lock(ahead->mutex);
          if (chapter)
            ahead->done.emplace(j, std::move(*chapter));
          else
            ahead->failed.emplace(j, failure);
          ahead->ready.notify_all();
        });
        if (!taken) break;
      }
    std::optional<ChapterText> chapter;
    {
      std::unique_lock lock(ahead->mutex);
      if (ahead->claimed.insert(i).second) {
        // Nobody has begun it: read here rather than wait.
        lock.unlock();
        chapter = ReadOne(*book_, i);
      } else {
        ahead->ready.wait(lock, [&] { return ahead->done.count(i) || ahead->failed.count(i); });
        if (const auto f = ahead->failed.find(i); f != ahead->failed.end()) std::rethrow_exception(f->second);
        chapter = std::move(ahead->done.at(i));
        ahead->done.erase(i);
      }
    }
    // The book's text is bounded as a whole too.
    if (chapter->text.size() > room) chapter->text = TrimmedWords(std::move(chapter->text), room);
    room -= chapter->text.size();
    chapter->title = book_->ChapterTitle(i);
    if (!take(std::move(*chapter))) return;
  }
}

}  // namespace quarvel::library
