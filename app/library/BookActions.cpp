// SPDX-License-Identifier: MIT
#include "app/library/BookActions.h"

#include "base/Exceptions.h"
#include "library/BookText.h"
#include "rbwriter/RecordChange.h"
#include "reader/BookIndex.h"

namespace quarvel::app {

// Reads four fields of a book's information record and writes back only those an edit changed, so
// the caller keeps what ReadInfoFields returned and passes it on as `before`.
InfoFields ReadInfoFields(const std::string& path) {
  const BookIndex book = OpenBook(path);
  const library::BookFacts facts = library::BookText(book.SharedFile()).Facts();
  return {facts.title, facts.author, facts.genre, facts.publisher};
}

void WriteInfoFields(const std::string& path, const InfoFields& before, const InfoFields& after) {
  rbwriter::RecordEdit edit;
  const std::pair<const char*, std::string InfoFields::*> fields[] = {{"TITLE", &InfoFields::title},
                                                                      {"AUTHOR", &InfoFields::author},
                                                                      {"GENRE", &InfoFields::genre},
                                                                      {"PUBLISHER", &InfoFields::publisher}};
  // The comparison is with what was read earlier, not with the book as it is now: an author
  // changed from "Verne" to "" unsets AUTHOR, while an equal title is left alone.
  for (const auto& [key, field] : fields) {
    const std::string& value = after.*field;
    if (value == before.*field) continue;
    if (value.empty())
      edit.changes.unset.push_back(key);
    else
      edit.changes.set.emplace_back(key, value);
  }
  // An edit that changes nothing ends here, before ChangeRecord is called.
  if (edit.changes.set.empty() && edit.changes.unset.empty()) return;
  rbwriter::ChangeRecord(path, edit);
}

}  // namespace quarvel::app
