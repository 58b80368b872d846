// SPDX-License-Identifier: MIT
#pragma once
// A book's information record read and changed as a person asks: values in
// UTF-8, written in the record's own code page, the book locked across the
// change, checked before and after, and replaced whole. quarvel-cli's meta
// and the library window's Edit Information are this one path.

#include <cstdint>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "rbwriter/InfoEdit.h"
#include "reader/CheckBook.h"

namespace quarvel {
class BookIndex;
}

namespace quarvel::rbwriter {

struct RecordEdit {
  InfoChanges changes;   // values in UTF-8
  std::string encoding;  // the devices' code page to write values in; empty: the record's own
  // Also change a book with encrypted entries or damage, remove or empty
  // the keys the devices need to open a book, and set BODY or MENUMARK to a
  // page the book lacks.
  bool force = false;
};

// A record as it reads.
struct StoredRecord {
  std::vector<std::string> lines;  // as stored
  std::string encoding;            // what they are in, as book::Decoder takes it
  // Characters of the values a change set that the code page lacks, written
  // in their nearest Latin form.
  int64_t changedCharacters = 0;
};

// Raises EUsageError for a change no book takes: a key that is none, a
// value with a line end or that is not UTF-8, a code page the devices do
// not read and, unless `force`, a key the devices need removed or emptied.
void CheckRecordEdit(const RecordEdit& edit);

// The record of `book`, in `encoding` when it is not empty (a code page
// CheckRecordEdit takes), else in the one its first page is read in.
// Raises what reading the record raises.
StoredRecord ReadRecord(const BookIndex& book, const std::string& encoding = {});

// Changes the record of the book at `path` in place and returns it as it now
// reads. The book is locked from its first byte read until the changed copy,
// written whole beside it and read back, is in its place; a run changing it
// meanwhile waits. Raises, leaving the book as it was: what CheckRecordEdit
// raises; EProbeError for a file that is no RB book; and unless
// `edit.force`, EQuarvelError Encrypted for a book with encrypted entries,
// NoSuchEntry (subject Option) for BODY or MENUMARK set to a page the book
// lacks, EDamagedBookError for damage the change does not mend; always
// UnknownEncoding for a value that is not ASCII in a record whose encoding
// is none of the devices' code pages nor UTF-8, what EditBook raises, what
// LockedFile raises (EUnsafePathError, EConflictError), and BadStructure
// (subject Output) when the changed copy does not read back as written.
StoredRecord ChangeRecord(const std::string& path, const RecordEdit& edit);

}  // namespace quarvel::rbwriter
