// SPDX-License-Identifier: MIT
#include "rbwriter/RecordChange.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "base/AtomicFile.h"
#include "base/FileStream.h"
#include "base/Text.h"
#include "base/Utf8.h"
#include "rbwriter/CodePage.h"
#include "reader/BookIndex.h"
#include "reader/InfoRecord.h"
#include "readers/RbBook.h"

namespace quarvel::rbwriter {

namespace {

constexpr char kKeyWords[] = "a key is made of upper-case letters, digits and '_': '";

// Whether `key` is one the devices need to open a book.
bool Needed(std::string_view key) {
  const RecordKey* k = FindRecordKey(key);
  return k != nullptr && k->needed;
}

// How values are written into a record: in one of the devices' code pages,
// in UTF-8 (a record that is UTF-8 already), or -- for a record in another
// encoding -- only as far as they are ASCII.
struct RecordWriting {
  std::string name;  // as the book's decoder takes it
  std::optional<CodePage> page;
  bool utf8 = false;
};

RecordWriting WritingFor(const BookIndex& book, const std::string& forced) {
  if (!forced.empty()) {
    const CodePage page = *CodePageNamed(forced);
    return {CodePageName(page), page, false};
  }
  const std::string name = readers::ReadRecordEncoding(readers::RbContainer(book)).encoding.name;
  return {name, CodePageNamed(name), name == "UTF-8"};
}

// The problems of `check` that stop a change: all but those of the keys the
// change sets or removes, which it mends or means.
std::vector<BookProblem> Standing(const BookCheck& check, const InfoChanges& changes) {
  std::vector<BookProblem> standing;
  for (const BookProblem& p : check.problems) {
    const bool changed = !p.key.empty() && (std::count(changes.unset.begin(), changes.unset.end(), p.key) > 0 ||
                                            std::any_of(changes.set.begin(), changes.set.end(),
                                                        [&](const auto& kv) { return kv.first == p.key; }));
    if (!changed) standing.push_back(p);
  }
  return standing;
}

bool Ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

void CheckRecordEdit(const RecordEdit& edit) {
  for (const auto& [key, value] : edit.changes.set) {
    if (!IsInfoKey(key)) throw EUsageError(std::string(kKeyWords) + key + "'");
    if (!IsInfoValue(value)) throw EUsageError("a value holds no line end");
    if (!IsValidUtf8(value)) throw EUsageError("a value is UTF-8 text: '" + EscapeControls(value) + "' is not");
    if (!edit.force && Needed(key) && Trim(value).empty())
      throw EUsageError("the devices need " + key + " to open a book, so it may not be empty");
  }
  for (const std::string& key : edit.changes.unset) {
    if (!IsInfoKey(key)) throw EUsageError(std::string(kKeyWords) + key + "'");
    if (!edit.force && Needed(key))
      throw EUsageError("the devices need " + key + " to open a book, so it may not be removed");
  }
  if (!edit.encoding.empty() && !CodePageNamed(edit.encoding))
    throw EUsageError("the devices read windows-1252, windows-1251 or iso-8859-1, not '" + edit.encoding + "'");
}

StoredRecord ReadRecord(const BookIndex& book, const std::string& encoding) {
  return {InfoRecordLines(book), WritingFor(book, encoding).name, 0};
}

StoredRecord ChangeRecord(const std::string& path, const RecordEdit& edit) {
  CheckRecordEdit(edit);
  // Held from the first byte read until the changed book is in place: a run
  // changing it meanwhile waits, and one that has changed it is read after
  // it.
  LockedFile file(path);
  RemoveStaleTemporaries(file.Dir());
  ProbeResult probe = ProbeBook(file.Stream());
  if (!probe.book) throw EProbeError(path, probe.failure);
  const BookIndex& book = *probe.book;
  if (!edit.force && std::any_of(book.Entries().begin(), book.Entries().end(),
                                 [](const rb::TocEntry& e) { return e.Kind() == rb::EntryKind::Encrypted; }))
    throw EQuarvelError("the book has encrypted entries, which its device may check against the information record",
                        ErrorCause::Encrypted, ErrorSubject::Book);
  for (const auto& [key, value] : edit.changes.set) {
    const RecordKey* k = FindRecordKey(key);
    if (!edit.force && k && k->namesPage && NamesNoPage(key, value, book.Entries()))
      throw EQuarvelError(key + " names \"" + EscapeControls(Trim(value)) + "\", which is no page of the book",
                          ErrorCause::NoSuchEntry, ErrorSubject::Option);
  }
  const std::vector<BookProblem> damage = Standing(CheckBook(file.Stream(), nullptr, {}), edit.changes);
  if (!damage.empty() && !edit.force) throw EDamagedBookError(damage);

  // The values in the record's own code page.
  const RecordWriting writing = WritingFor(book, edit.encoding);
  InfoChanges changes = edit.changes;
  StoredRecord record;
  record.encoding = writing.name;
  if (writing.page) {
    TextEncoder encoder(*writing.page);
    for (auto& [key, value] : changes.set) value = encoder.FromUtf8(value);
    record.changedCharacters = encoder.Changed();
  } else if (!writing.utf8) {
    for (const auto& [key, value] : changes.set)
      if (!Ascii(value))
        throw EQuarvelError("the information record is in " + LowerAscii(writing.name) +
                                ", into which only ASCII is written; " + key + " is not",
                            ErrorCause::UnknownEncoding, ErrorSubject::Book);
  }
  const EditedBook edited = EditBook(book, changes);

  // Written whole beside the book, checked as a reader will read it, and
  // only then put in its place.
  AtomicFile copy(file.Dir(), file.Name());
  copy.Stream().WriteBuffer(edited.bytes.data(), edited.bytes.size());
  copy.Stream().Sync();
  {
    const auto written =
        std::make_shared<const FileStream>(file.Dir(), copy.TemporaryName(), FileStream::Mode::OpenRead);
    ProbeResult again = ProbeBook(written);
    const bool linesKept = again.book && InfoRecordLines(*again.book) == edited.lines;
    if (!linesKept || (damage.empty() && !Standing(CheckBook(written, nullptr, {}), changes).empty()))
      throw EQuarvelError("the changed book would not read as it should; the book is left as it is",
                          ErrorCause::BadStructure, ErrorSubject::Output);
  }
  file.Replace(copy);
  record.lines = edited.lines;
  return record;
}

}  // namespace quarvel::rbwriter
