// SPDX-License-Identifier: MIT
// How an RB book's information record is read, apart from the rest of the
// reader: quarvel-cli's info needs this alone, and so links none of the
// libraries pages are parsed with (cli/Elsewhere.cpp).

#include <algorithm>
#include <string>

#include "base/Exceptions.h"
#include "base/Utf8.h"
#include "book/Encoding.h"
#include "reader/EntryContent.h"
#include "readers/RbBook.h"

namespace quarvel::readers {

RecordEncoding ReadRecordEncoding(const RbContainer& book, const std::string& forced) {
  RecordEncoding record;
  record.page = book.FirstPage().value_or(0);
  std::string head;
  if (record.page > 0) {
    // Damage further on does not change what the page's start declares.
    try {
      EntryContent content(book.File(), book.Entry(record.page));
      content.Read(0, std::min<int64_t>(content.Size(), book::kCharsetScan),
                   [&](const char* data, size_t n) { head.append(data, n); });
    } catch (const EQuarvelError&) {
    }
  }
  record.encoding = book::ChooseEncoding(head, forced, book::kDefaultEncoding);
  if (record.encoding.source == book::EncodingSource::Default) {
    bool ascii = true, utf8 = true;
    for (const std::string& line : book.Info().lines) {
      ascii =
          ascii && std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      utf8 = utf8 && IsValidUtf8(line);
    }
    if (!ascii && utf8) record.encoding = {"UTF-8", book::EncodingSource::Detected, 0, {}};
  }
  // A record is not UTF-16 for its page's mark.
  if (record.encoding.name.rfind("UTF-16", 0) == 0) record.encoding.name = "UTF-8";
  return record;
}

}  // namespace quarvel::readers
