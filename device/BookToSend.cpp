// SPDX-License-Identifier: MIT
#include "device/BookToSend.h"

#include "base/Exceptions.h"
#include "base/FileStream.h"

namespace quarvel::device {

BookToSend ReadBookToSend(const std::string& path) {
  ProbeResult probe = ProbeBook(path);
  // A failure that IsDamage does not count as damage ends the read here. A damaged book goes on
  // without probe.book, so its bytes can still be handed over together with the failure.
  if (!probe.book && !IsDamage(probe.failure)) throw EProbeError(path, probe.failure);
  BookToSend book;
  book.path = path;
  std::shared_ptr<const FileStream> file;
  if (probe.book) {
    file = probe.book->SharedFile();
    book.title = probe.book->Info().title;
  } else {
    // The probe left no open file to share for a damaged book, so it is opened by path, and the
    // title stays empty.
    file = std::make_shared<FileStream>(path, FileStream::Mode::OpenRead);
  }
  const int64_t size = file->Size();
  if (size > kMaxSentBookSize)
    throw EOutputLimitError("the book is " + std::to_string(size) + " bytes, more than any device holds");
  book.bytes.resize(static_cast<size_t>(size));
  if (file->ReadAtShared(0, book.bytes.data(), book.bytes.size()) != book.bytes.size())
    throw EReadError::ReadBeyondEnd();
  if (probe.book)
    book.check = CheckBook(path, nullptr, {});
  else
    book.check.failure = probe.failure;
  return book;
}

}  // namespace quarvel::device
