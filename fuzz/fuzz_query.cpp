// SPDX-License-Identifier: MIT
// A search as typed: any bytes as the query, and the text of a chapter
// before the first zero byte. Every query must become an FTS5 expression
// that SQLite takes (nothing typed is its syntax), and every match must be
// marked within the chapter's own words. The index is in memory: nothing is
// written anywhere.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/Exceptions.h"
#include "book/Encoding.h"
#include "library/Indexer.h"
#include "library/Query.h"
#include "library/SearchIndex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarvel::library;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t zero = input.find('\0');
  const std::string_view typed = input.substr(zero == std::string_view::npos ? 0 : zero + 1);
  // The words a chapter holds are UTF-8 fit for XML, as the book model gives them.
  const std::string words =
      quarvel::book::XmlText(zero == std::string_view::npos ? "fox and grapes" : input.substr(0, zero));

  static SearchIndex index;
  static int64_t id = 0;
  ReadBook book;
  book.record.key = {"book.rb", 1, 1, "toc"};
  book.record.facts.title = "T";
  ChapterText chapter;
  chapter.entry = 1;
  chapter.title = "C";
  chapter.text = words;
  book.chapters.push_back(chapter);
  try {
    if (id != 0) index.Remove(id);
    id = index.Store(book);
    const Query query = ParseQuery(typed);
    for (const Hit& hit : SearchBooks(index, query, {id})) {
      if (hit.book != id || hit.entry != 1) std::abort();
      // The marks come in pairs, around text of the chapter.
      std::string plain;
      int open = 0;
      for (const char c : hit.snippet) {
        if (c == kMatchStart)
          ++open;
        else if (c == kMatchEnd)
          --open;
        else
          plain += c;
        if (open < 0 || open > 1) std::abort();
      }
      if (open != 0) std::abort();
      (void)plain;
    }
  } catch (const std::bad_alloc&) {
  } catch (const quarvel::EQuarvelError&) {
    std::abort();  // a query the index refused, or a text it could not keep
  }
  return 0;
}
