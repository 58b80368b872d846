// SPDX-License-Identifier: MIT
// How an RB book's information record is read, apart from the rest of the
// reader: quarvel-cli's info needs this alone, and so links none of the
// libraries pages are parsed with (cli/Elsewhere.cpp).

#include <algorithm>
#include <string>

#include "base/Exceptions.h"
#include "base/Text.h"
#include "base/Utf8.h"
#include "book/Encoding.h"
#include "book/Language.h"
#include "reader/EntryContent.h"
#include "readers/RbBook.h"

namespace quarvel::readers {

namespace {

// The first bytes of `page`, as far as they can be read: damage further on
// does not change what the page's start declares.
std::string PageHead(const RbContainer& book, int32_t page) {
  std::string head;
  try {
    EntryContent content(book.File(), book.Entry(page));
    content.Read(0, std::min<int64_t>(content.Size(), book::kCharsetScan),
                 [&](const char* data, size_t n) { head.append(data, n); });
  } catch (const EQuarvelError&) {
  }
  return head;
}

bool IsUtf8Beyond(const std::vector<std::string>& lines) {
  bool ascii = true, utf8 = true;
  for (const std::string& line : lines) {
    ascii = ascii && std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    utf8 = utf8 && IsValidUtf8(line);
  }
  return !ascii && utf8;
}

}  // namespace

RecordEncoding ReadRecordEncoding(const RbContainer& book, const std::string& forced) {
  RecordEncoding record;
  record.page = book.FirstPage().value_or(0);
  book::ChosenEncoding chosen = book::ChooseEncoding(record.page > 0 ? PageHead(book, record.page) : std::string(),
                                                     forced, book::DefaultEncoding());
  if (chosen.source == book::EncodingSource::Default) {
    // A page that declares nothing was most likely written as the book's
    // others were, where they agree.
    std::optional<book::ChosenEncoding> agreed;
    int32_t first = 0;
    for (int32_t p : book.Pages()) {
      if (p == record.page || book.Encrypted(p)) continue;
      const book::ChosenEncoding own = book::ChooseEncoding(PageHead(book, p), {}, book::DefaultEncoding());
      if (own.source != book::EncodingSource::Declared || !own.unknownCharset.empty()) continue;
      if (agreed && agreed->name != own.name) {
        agreed.reset();
        first = -1;
        break;
      }
      if (!agreed) first = p;
      agreed = book::ChosenEncoding{own.name, book::EncodingSource::Pages, 0, {}};
    }
    if (agreed) {
      chosen = *agreed;
      record.page = first;
    }
  }
  if (chosen.source == book::EncodingSource::Default)
    if (std::string code = book::CodePageOfLanguage(Trim(std::string_view(book.Info().language).substr(0, 64)));
        !code.empty())
      chosen = {std::move(code), book::EncodingSource::Language, 0, {}};
  // Neither the record nor a page without a mark of its own is UTF-16.
  if (chosen.name.rfind("UTF-16", 0) == 0) chosen.name = "UTF-8";
  record.pages = {chosen.name, chosen.source, 0, {}};
  record.encoding = chosen;
  if ((chosen.source == book::EncodingSource::Default || chosen.source == book::EncodingSource::Language) &&
      IsUtf8Beyond(book.Info().lines))
    record.encoding = {"UTF-8", book::EncodingSource::Detected, 0, {}};
  return record;
}

}  // namespace quarvel::readers
