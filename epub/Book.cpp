// SPDX-License-Identifier: MIT
#include "epub/Book.h"

#include <algorithm>
#include <cerrno>

#include "base/ByteString.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/Text.h"
#include "epub/Uri.h"
#include "reader/EntryContent.h"
#include "reader/InfoRecord.h"

namespace quarvel::epub {

namespace {

// Opens an RB book and answers lookups about its entries. The constructor does the gathering: it
// probes the file, takes extras from the information record and a date from the header, then
// indexes entries by name and lists the pages. The const methods rest on those results. Entries
// are numbered from 1, and the number Resolve finds is the one Read and IsPage take.
constexpr int kFirstPlausibleYear = 1990;
constexpr int kLastPlausibleYear = 2099;

// The reference's path part: no query, no fragment, no leading "./" or
// "../" (a book's pages and images lie side by side).
std::string_view PathPart(std::string_view ref) {
  // A missing mark gives npos, the largest value, so min cuts at whichever comes first:
  // "a.htm?x#y" becomes "a.htm".
  ref = ref.substr(0, std::min(ref.find('#'), ref.find('?')));
  for (;;) {
    if (StartsWith(ref, "./") || StartsWith(ref, ".\\"))
      ref.remove_prefix(2);
    else if (StartsWith(ref, "../") || StartsWith(ref, "..\\"))
      ref.remove_prefix(3);
    else
      return ref;
  }
}

}  // namespace

Book::Book(const std::string& path) : Book(std::make_shared<const TFileStream>(path, TFileStream::Mode::OpenRead)) {}

// Members are initialized in the order the class declares them, so path_ has to be declared before
// file_: Path() must be called before `file` is moved from.
Book::Book(std::shared_ptr<const TFileStream> file) : path_(file->Path()), file_(std::move(file)) {
  reader_.SetMaintainConsistancy(true);
  try {
    reader_.SetFilename(path_, file_);
  } catch (EQuarvelError& e) {
    e.AddLead("cannot read the information record");
    throw;
  }
  if (reader_.Probe() == ProbeError::CannotOpen)
    throw EFOpenError(path_, reader_.ProbeSystemError() != 0 ? reader_.ProbeSystemError() : ENOENT);
  if (reader_.Probe() != ProbeError::None)
    throw EConvertError(EConvertError::Code::NotABook, "not an RB book (" + reader_.ErrorStr() + ")");

  const std::unique_ptr<TFileStream> stream = file_->Another();
  TFileStream& book = *stream;
  // Entry numbers start at 1, so 0 means there is no information record.
  if (const int32_t info = FindInfoEntry(reader_.Toc())) {
    const std::vector<std::string> lines = ReadInfoLines(book, Entry(info), rb::kMaxInfoLines);
    struct Key {
      const char* key;
      std::string InfoExtras::*value;
    };
    static const Key kKeys[] = {{"ISBN=", &InfoExtras::isbn},
                                {"TITLE_LANGUAGE=", &InfoExtras::language},
                                {"COPYRIGHT=", &InfoExtras::copyright},
                                {"MENUMARK=", &InfoExtras::menumark}};
    // When a key occurs on several lines, the last one wins.
    for (const std::string& line : lines)
      for (const Key& k : kKeys)
        if (StartsWith(line, k.key)) extras_.*k.value = line.substr(std::string_view(k.key).size());
  }

  unsigned char date[4] = {};
  if (book.ReadAt(rb::kDateYearField, date, sizeof date) == sizeof date) {
    static_assert(rb::kDateDayField - rb::kDateYearField == 3);
    // The year is little-endian: bytes 0xCF 0x07 give 207 + 7 * 256 = 1999.
    const Date d{date[0] | (date[1] << 8), date[rb::kDateMonthField - rb::kDateYearField],
                 date[rb::kDateDayField - rb::kDateYearField]};
    // The month is checked before DaysInMonth is asked about it. A date that fails leaves
    // headerDate_ unset.
    if (d.year >= kFirstPlausibleYear && d.year <= kLastPlausibleYear && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
        d.day <= DaysInMonth(d.year, d.month))
      headerDate_ = d;
  }

  for (int32_t i = 1; i <= EntryCount(); ++i) {
    const std::string& name = reader_.EntryName(i);
    // Of entries with the same name the last wins; the lower-case map also merges names differing
    // only in case.
    byName_[name] = i;
    byLowerName_[LowerAscii(name)] = i;
  }
  // Needs byName_ complete, hence a second loop: an entry whose name a later one repeats is not
  // listed as a page. Going upwards keeps pages_ sorted, which the binary search in IsPage
  // requires.
  for (int32_t i = 1; i <= EntryCount(); ++i) {
    const std::string& name = reader_.EntryName(i);
    const std::string upper = UpperAscii(name);
    if ((EndsWith(upper, ".HTM") || EndsWith(upper, ".HTML")) && byName_[name] == i) pages_.push_back(i);
  }
}

bool Book::RocketPublisher() const { return StartsWith(reader_.Generator(), "RocketPublisher"); }

rb::TocEntry Book::Entry(int32_t index) const {
  return {reader_.EntryName(index), reader_.EntryLength(index), reader_.EntryOffset(index), reader_.EntryType(index)};
}

bool Book::Encrypted(int32_t index) const { return (reader_.EntryType(index) & 1) != 0; }

bool Book::IsPage(int32_t index) const { return std::binary_search(pages_.begin(), pages_.end(), index); }

std::optional<int32_t> Book::Resolve(std::string_view reference) const {
  const std::string_view path = PathPart(reference);
  if (path.empty()) return std::nullopt;
  std::string joined(path);
  std::replace_if(joined.begin(), joined.end(), IsNameSeparator, '_');
  // base() points just past the last separator, or at the start when there is none, so `last` is
  // then the whole path.
  const auto lastSeparator = std::find_if(path.rbegin(), path.rend(), IsNameSeparator);
  const std::string last(lastSeparator.base(), path.end());

  std::vector<std::string> names = {joined, PercentDecode(joined), last, PercentDecode(last)};
  // All four spellings are tried exactly before any is tried without regard to case, so an exact
  // match on the bare file name beats a case-insensitive one on the joined path.
  for (const std::string& n : names)
    if (const auto it = byName_.find(n); it != byName_.end()) return it->second;
  for (const std::string& n : names)
    if (const auto it = byLowerName_.find(LowerAscii(n)); it != byLowerName_.end()) return it->second;
  return std::nullopt;
}

std::string Book::Read(int32_t index, int64_t maxBytes) const {
  try {
    EntryContent content(*file_, Entry(index));
    // Checked before reserve, so an entry over the limit costs no allocation of its size.
    if (content.Size() > maxBytes)
      throw EConvertError(EConvertError::Code::TooLarge, "its " + std::to_string(content.Size()) +
                                                             " bytes are more than the " + std::to_string(maxBytes) +
                                                             " a conversion takes");
    std::string bytes;
    bytes.reserve(static_cast<size_t>(content.Size()));
    content.Read(0, content.Size(), [&](const char* data, size_t size) { bytes.append(data, size); });
    return bytes;
  } catch (EQuarvelError& e) {
    e.SetContext({"", "", index, Entry(index).name});
    throw;
  }
}

std::optional<Date> Book::HeaderDate() const { return headerDate_; }

std::string Book::Describe(int32_t index) const {
  return "entry " + std::to_string(index) + " \"" + EscapeControls(reader_.EntryName(index)) + "\"";
}

}  // namespace quarvel::epub
