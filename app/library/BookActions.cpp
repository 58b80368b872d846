// SPDX-License-Identifier: MIT
#include "app/library/BookActions.h"

#include <algorithm>

#include "base/AtomicFile.h"
#include "base/Exceptions.h"
#include "library/BookText.h"
#include "rbwriter/InfoEdit.h"
#include "reader/BookIndex.h"

namespace quarvel::app {

namespace {

// What the record editor writes values in.
constexpr char kWrittenCodePage[] = "WINDOWS-1252";

bool Ascii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

InfoFields ReadInfoFields(const std::string& path) {
  const BookIndex book = OpenBook(path);
  const library::BookFacts facts = library::BookText(book.SharedFile()).Facts();
  return {facts.title, facts.author, facts.genre, facts.publisher};
}

void WriteInfoFields(const std::string& path, const InfoFields& before, const InfoFields& after) {
  const BookIndex book = OpenBook(path);
  for (const rb::TocEntry& e : book.Entries())
    if (e.Kind() == rb::EntryKind::Encrypted)
      throw EQuarvelError(
          "the book has encrypted entries, which its device may check against the information "
          "record; it is left as it is",
          ErrorCause::Encrypted, ErrorSubject::Book);
  rbwriter::InfoChanges changes;
  const std::pair<const char*, std::string InfoFields::*> fields[] = {{"TITLE", &InfoFields::title},
                                                                      {"AUTHOR", &InfoFields::author},
                                                                      {"GENRE", &InfoFields::genre},
                                                                      {"PUBLISHER", &InfoFields::publisher}};
  for (const auto& [key, field] : fields) {
    const std::string& value = after.*field;
    if (value == before.*field) continue;
    if (!rbwriter::IsInfoValue(value))
      throw EFormatError(std::string("the ") + key + " value holds a line end or a zero byte");
    if (value.empty())
      changes.unset.push_back(key);
    else
      changes.set.emplace_back(key, value);
  }
  if (changes.set.empty() && changes.unset.empty()) return;
  const bool plain =
      std::all_of(changes.set.begin(), changes.set.end(), [](const auto& kv) { return Ascii(kv.second); });
  if (!plain) {
    std::string encoding = kWrittenCodePage;
    try {
      encoding = library::BookText(book.SharedFile()).RecordEncoding();
    } catch (const EQuarvelError&) {
      // A book the model cannot read has its record read in the default code page.
    }
    if (encoding != kWrittenCodePage)
      throw EQuarvelError("the information record is in " + encoding +
                              ", which the record editor does not write; only letters without accents can be "
                              "written into it",
                          ErrorCause::UnknownEncoding, ErrorSubject::Book);
  }
  WriteFileAtomically(path, rbwriter::EditedBook(book, changes), true);
}

}  // namespace quarvel::app
