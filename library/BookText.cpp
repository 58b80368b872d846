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
#include "book/Words.h"
#include "readers/RbBook.h"

namespace quarvel::library {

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
    chapter.text = book::Words(root, kMaxChapterTextBytes);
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
    if (chapter->text.size() > room) chapter->text = book::TrimWords(std::move(chapter->text), room);
    room -= chapter->text.size();
    chapter->title = book_->ChapterTitle(i);
    if (!take(std::move(*chapter))) return;
  }
}

}  // namespace quarvel::library
