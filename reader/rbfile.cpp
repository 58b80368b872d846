// Trbfile: probing and extraction.
//
// The probing chain (IsRb, GetTocOffset, GetSize, GetNfiles, GetTocContent,
// GetInfo) completes what it depends on by itself, stops at the first error,
// and records errors instead of raising them: a caller of the window only
// needs to look at ErrorNo afterwards. Once ErrorNo is set, every operation
// but IsRb and GetInfo does nothing until Filename is written again.

#include "reader/rbfile.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/ByteString.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/WorkerPool.h"
#include "reader/EntryExtraction.h"
#include "reader/InfoRecord.h"

namespace quarvel {

namespace {

// The keys of the information record, tried in this order; the first that
// matches a line wins. A key with `flag` set is a whole-line switch: the rest
// of the line is ignored.
struct InfoKey {
  const char* key;
  std::string Trbfile::*text;
  bool Trbfile::*flag;
};

}  // namespace

Trbfile::Trbfile(TComponent* owner) : TComponent(owner) {}

Trbfile::~Trbfile() = default;

const std::shared_ptr<TWorkerPool>& Trbfile::WorkerPool() const {
  return fDefaultPool ? TWorkerPool::Shared() : fWorkerPool;
}

void Trbfile::SetWorkerPool(std::shared_ptr<TWorkerPool> pool) {
  fWorkerPool = std::move(pool);
  fDefaultPool = false;
}

rb::TocEntry& Trbfile::Slot(int32_t index) {
  return const_cast<rb::TocEntry&>(std::as_const(*this).Slot(index));
}

const rb::TocEntry& Trbfile::Slot(int32_t index) const {
  if (index < 1 || index > rb::kMaxTocEntries)
    throw EIndexError("TOC slot " + std::to_string(index) + " is outside 1 .. " +
                      std::to_string(rb::kMaxTocEntries));
  return fToc[static_cast<size_t>(index - 1)];
}

std::string EntryErrorContext(const std::string& doing, int32_t index, const std::string& name,
                              const std::string& book) {
  return doing + " entry " + std::to_string(index) + " \"" + name + "\" of \"" + book + "\"";
}

rb::TocEntry Trbfile::EntryFor(int32_t Index) const {
  const int32_t last = std::min(fNfiles, rb::kMaxTocEntries);
  if (Index < 1 || Index > last)
    throw EIndexError("entry index " + std::to_string(Index) + " is outside 1 .. " + std::to_string(last));
  return fToc[static_cast<size_t>(Index - 1)];
}

void Trbfile::Progress(int32_t pos) {
  fProgressPos = pos;
  Notify(OnProgress, this);
}

void Trbfile::RecordError(int32_t code, const char* operation) {
  const int systemError = fProbeSystemError;
  SetDefaultsProp();
  fProbeSystemError = code == kCannotOpen ? systemError : 0;
  fErrorStr = std::string(code == kCannotOpen ? "Could not open file !(" : "File has not a proper format !(") +
              operation + ")";
  fErrorNo = code;
  Notify(OnRBError, this);
}

std::unique_ptr<TFileStream> Trbfile::TryOpenBook(int* openError) const {
  if (openError != nullptr) *openError = 0;
  if (fFilename.empty()) return nullptr;
  try {
    return std::make_unique<TFileStream>(fFilename, TFileStream::Mode::OpenRead);
  } catch (const EFOpenError& e) {
    if (openError != nullptr) *openError = e.ErrorCode();
    return nullptr;
  }
}

int32_t Trbfile::ReadHeaderNumber(TFileStream& book, int64_t pos) {
  unsigned char bytes[4] = {0, 0, 0, 0};
  book.ReadAt(pos, bytes, sizeof bytes);
  return ReadLE32(bytes);
}

void Trbfile::SetFilename(const std::string& value) {
  SetDefaultsProp();
  fFilename = value;
  if (fMaintainConsistancy) {
    fErrorNo = kNoError;
    fErrorStr.clear();
    GetInfo();
  }
  Notify(OnFileChange, this);
}

void Trbfile::SetDefaultsProp() {
  fFilename.clear();
  fTitle.clear();
  fAuthor.clear();
  fEditor.clear();
  fGenre.clear();
  fBody.clear();
  fRbName.clear();
  fGenerator.clear();
  fTocOffset = 0;
  fSize = 0;
  fNfiles = 0;
  fErrorNo = kNoError;
  fProbeSystemError = 0;
  fRBFormat = false;
  fActivMenu = false;
  fDictionary = false;
  Progress(0);
}

void Trbfile::IsRb() {
  auto book = OpenForProbe("isrb");
  if (!book) return;
  fProgressPos = 0;
  fProgressMax = static_cast<int32_t>(rb::kMagicSize);
  std::array<unsigned char, rb::kMagicSize> magic{};
  size_t got = 0;
  for (size_t i = 0; i < rb::kMagicSize; ++i) {
    // A short file is not an error here; it just never matches.
    got += book->Read(&magic[i], 1);
    Progress(static_cast<int32_t>(i + 1));
  }
  const bool matches = got == rb::kMagicSize && (magic == rb::kMagic || (fEbf && magic == rb::kMagicEbf));
  if (matches) {
    fRBFormat = true;
    fErrorNo = kNoError;
    fErrorStr.clear();
    Progress(0);
  } else {
    RecordError(kBadFormat, "isrb");
  }
}

bool Trbfile::EnsureFormat(const char* operation) {
  if (fErrorNo != kNoError) return false;
  if (!fRBFormat) {
    IsRb();
    if (fErrorNo != kNoError) return false;
  }
  if (!fRBFormat) {
    RecordError(kBadFormat, operation);
    return false;
  }
  return true;
}

bool Trbfile::Completed(int32_t value, void (Trbfile::*probe)()) {
  if (value == 0) (this->*probe)();
  return fErrorNo == kNoError;
}

std::unique_ptr<TFileStream> Trbfile::OpenForProbe(const char* operation) {
  auto book = TryOpenBook(&fProbeSystemError);
  if (!book) RecordError(kCannotOpen, operation);
  return book;
}

void Trbfile::ReadHeaderField(int32_t& field, int64_t pos, const char* operation) {
  auto book = OpenForProbe(operation);
  if (!book) return;
  field = ReadHeaderNumber(*book, pos);
  fErrorStr.clear();
  fErrorNo = kNoError;
}

void Trbfile::GetTocOffset() {
  if (EnsureFormat("getTocOffset")) ReadHeaderField(fTocOffset, rb::kTocOffsetField, "getTocOffset");
}

void Trbfile::GetSize() {
  if (EnsureFormat("getsize")) ReadHeaderField(fSize, rb::kFileSizeField, "getsize");
}

void Trbfile::GetNfiles() {
  if (fErrorNo != kNoError) return;
  if (!Completed(fTocOffset, &Trbfile::GetTocOffset) || !Completed(fSize, &Trbfile::GetSize)) return;
  if (fTocOffset <= 0) {
    RecordError(kBadFormat, "GetNfiles");
    return;
  }
  ReadHeaderField(fNfiles, fTocOffset, "GetNfiles");
}

void Trbfile::GetTocContent() {
  if (fErrorNo != kNoError) return;
  if (!Completed(fTocOffset, &Trbfile::GetTocOffset) || !Completed(fNfiles, &Trbfile::GetNfiles)) return;
  // A table larger than ours is refused like any other impossible count:
  // reading part of it would silently lose entries.
  if (fTocOffset <= 0 || fNfiles <= 0 || fNfiles > rb::kMaxTocEntries) {
    RecordError(kBadFormat, "GetTocContent");
    return;
  }
  auto book = OpenForProbe("GetTocContent");
  if (!book) return;
  const int64_t first = static_cast<int64_t>(fTocOffset) + rb::kTocCountSize;
  fProgressPos = 0;
  fProgressMax = fNfiles;
  for (int32_t i = 1; i <= fNfiles; ++i) {
    Progress(i);
    // Bytes beyond the end of the file read as zero.
    unsigned char bytes[rb::kTocEntrySize] = {};
    book->ReadAt(first + rb::kTocEntrySize * (i - 1), bytes, sizeof bytes);
    fToc[static_cast<size_t>(i - 1)] = rb::DecodeTocEntry(bytes);
    fErrorNo = kNoError;
    fErrorStr.clear();
    Progress(0);
  }
}

void Trbfile::GetInfo() {
  if (fNfiles == 0) GetTocContent();
  if (fNfiles <= 0 || fNfiles > rb::kMaxTocEntries) return;
  auto book = TryOpenBook();
  if (!book) return;

  const int32_t info = FindInfoEntry(*this);
  if (info == 0) return;
  const std::vector<std::string> lines =
      ReadInfoLines(*book, fToc[static_cast<size_t>(info - 1)], static_cast<size_t>(rb::kMaxInfoLines));
  book.reset();
  fActivMenu = false;
  fDictionary = false;

  static const InfoKey kKeys[] = {
      {"AUTHOR=", &Trbfile::fAuthor, nullptr},       {"TITLE=", &Trbfile::fTitle, nullptr},
      {"GENERATOR=", &Trbfile::fGenerator, nullptr}, {"PUBLISHER=", &Trbfile::fEditor, nullptr},
      {"PUB_NAME=", &Trbfile::fEditor, nullptr},     {"GENRE=", &Trbfile::fGenre, nullptr},
      {"BODY=", &Trbfile::fBody, nullptr},           {"MENUMARK=1", nullptr, &Trbfile::fActivMenu},
      {"HKEY=1", nullptr, &Trbfile::fDictionary},    {"URL=ebook:", &Trbfile::fRbName, nullptr},
  };
  for (const std::string& l : lines) {
    for (const InfoKey& k : kKeys) {
      const std::string_view key(k.key);
      if (!StartsWith(l, key)) continue;
      if (k.flag)
        this->*k.flag = true;
      else
        this->*k.text = l.substr(key.size());
      break;
    }
  }
}

void Trbfile::ExtractFileTo(int32_t Index, const std::string& Dir) {
  TEntryExtraction(*this, std::span<const int32_t>(&Index, 1), Dir).Write(Index);
}

std::string Trbfile::Excerpt() const {
  const auto end = std::find(fExcerpt.begin(), fExcerpt.end(), 0);
  return std::string(fExcerpt.begin(), end);
}

}  // namespace quarvel
