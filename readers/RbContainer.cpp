// SPDX-License-Identifier: MIT
#include "readers/RbContainer.h"

#include <algorithm>
#include <cerrno>

#include "base/ByteString.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/Text.h"
#include "book/Uri.h"
#include "reader/EntryContent.h"
#include "reader/InfoRecord.h"
#include "reader/RbFormat.h"

namespace quarvel::readers {

namespace {

// The reference's path part: no query, no fragment, no leading "./" or
// "../" (a book's pages and images lie side by side).
std::string_view PathPart(std::string_view ref) {
  // find gives npos, the largest size_t, for a character that is absent, so the smaller of the two
  // is the mark that comes first, or npos, which keeps the whole string. "a.htm?x#y" gives
  // "a.htm".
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

RbContainer::RbContainer(const std::string& path)
    : RbContainer(std::make_shared<const FileStream>(path, FileStream::Mode::OpenRead)) {}

namespace {

// The probe of the book `file` has opened; raises as Book's constructor says.
BookIndex Probe(const std::shared_ptr<const FileStream>& file) {
  ProbeResult probe = ProbeBook(file);
  if (!probe.book) {
    // An opening that failed without a system error is reported as ENOENT, so that EFOpenError has
    // a code to show.
    if (probe.failure.problem == ProbeProblem::CannotOpen)
      throw EFOpenError(file->Path(), probe.failure.systemError != 0 ? probe.failure.systemError : ENOENT);
    throw EProbeError(file->Path(), probe.failure);
  }
  if (probe.book->Info().cutShort) {
    // Read again for the error that cut it short.
    try {
      const std::unique_ptr<FileStream> stream = file->Another();
      ReadInfoLines(*stream, probe.book->Entry(probe.book->Info().entry), rb::kMaxInfoLines);
    } catch (EQuarvelError& e) {
      e.AddLead("cannot read the information record");
      throw;
    }
  }
  // A member of a local is not moved implicitly on return, hence the explicit move. probe.book has
  // a value here, as the failure branch above raises.
  return std::move(*probe.book);
}

}  // namespace

RbContainer::RbContainer(std::shared_ptr<const FileStream> file) : RbContainer(Probe(file)) {}

// Members are initialised in the order they are declared, so path_ and file_ are taken from
// `index` before index_ moves it away. Declaring index_ ahead of them would have them read a
// moved-from object.
RbContainer::RbContainer(BookIndex index) : path_(index.Path()), file_(index.SharedFile()), index_(std::move(index)) {
  const rb::HeaderDate date = index_.Date();
  if (date.IsPlausible()) headerDate_ = Date{date.year, date.month, date.day};

  // Entries are numbered from 1. Plain assignment lets a later entry replace an earlier one of the
  // same name, which is how the last one comes to count in both maps.
  for (int32_t i = 1; i <= EntryCount(); ++i) {
    const std::string& name = Entry(i).name;
    byName_[name] = i;
    byLowerName_[LowerAscii(name)] = i;
  }
  // This needs byName_ complete, hence a second pass. If entries 2 and 5 are both "a.htm", byName_
  // holds 5, so 2 is passed over and only 5 becomes a page. Pages are added in ascending order,
  // which IsPage relies on.
  for (int32_t i = 1; i <= EntryCount(); ++i) {
    const std::string& name = Entry(i).name;
    const std::string upper = UpperAscii(name);
    if ((EndsWith(upper, ".HTM") || EndsWith(upper, ".HTML")) && byName_[name] == i) pages_.push_back(i);
  }
}

// The binary search holds only while pages_ stays sorted, as the constructor fills it.
bool RbContainer::IsPage(int32_t index) const { return std::binary_search(pages_.begin(), pages_.end(), index); }

std::optional<int32_t> RbContainer::BodyPage() const {
  const std::string body = Trim(Info().body);
  if (body.empty()) return std::nullopt;
  // BODY goes through the same lookup as a link in a page, so it may differ from the entry's name
  // in case or carry a fragment.
  const std::optional<int32_t> page = Resolve(body);
  if (page && IsPage(*page) && !Encrypted(*page)) return page;
  return std::nullopt;
}

std::optional<int32_t> RbContainer::FirstPage() const {
  if (const auto body = BodyPage()) return body;
  for (int32_t p : pages_)
    if (!Encrypted(p)) return p;
  return std::nullopt;
}

std::vector<std::string> RbContainer::ReferenceNames(std::string_view reference) const {
  const std::string_view path = PathPart(reference);
  if (path.empty()) return {};
  std::string joined(path);
  std::replace_if(joined.begin(), joined.end(), IsNameSeparator, '_');
  // The base of a reverse iterator points just past the character found, so `last` starts after
  // the last separator. Without a separator it is the start of the path, and `last` equals the
  // whole of it.
  const auto lastSeparator = std::find_if(path.rbegin(), path.rend(), IsNameSeparator);
  const std::string last(lastSeparator.base(), path.end());
  // Decoding comes after the separators are replaced, so a separator written as an escape stays as
  // it is. "img/my%20a.png" gives "img_my%20a.png", "img_my a.png", "my%20a.png" and "my a.png".
  return {joined, book::PercentDecode(joined), last, book::PercentDecode(last)};
}

std::optional<int32_t> RbContainer::Resolve(std::string_view reference) const {
  const std::vector<std::string> names = ReferenceNames(reference);
  // Every spelling is tried exactly before one is tried without regard to case, so an exact match
  // of the last component alone wins over a joined name that differs in case.
  for (const std::string& n : names)
    if (const auto it = byName_.find(n); it != byName_.end()) return it->second;
  for (const std::string& n : names)
    if (const auto it = byLowerName_.find(LowerAscii(n)); it != byLowerName_.end()) return it->second;
  return std::nullopt;
}

std::string RbContainer::Read(int32_t index, int64_t maxBytes) const {
  try {
    EntryContent content(*file_, Entry(index));
    // The size is checked before reserve, so an entry over the limit costs no memory for its
    // content.
    if (content.Size() > maxBytes)
      throw EQuarvelError("its " + std::to_string(content.Size()) + " bytes are more than the " +
                              std::to_string(maxBytes) + " a conversion takes",
                          ErrorCause::TooMuch, ErrorSubject::Book);
    std::string bytes;
    bytes.reserve(static_cast<size_t>(content.Size()));
    content.Read(0, content.Size(), [&](const char* data, size_t size) { bytes.append(data, size); });
    return bytes;
  } catch (EQuarvelError& e) {
    // The error raised just above passes through here too, so it gets the entry's number and name
    // like those from reading.
    e.SetContext({"", "", index, Entry(index).name});
    throw;
  }
}

std::optional<Date> RbContainer::HeaderDate() const { return headerDate_; }

std::string RbContainer::Describe(int32_t index) const {
  return "entry " + std::to_string(index) + " \"" + EscapeControls(Entry(index).name) + "\"";
}

}  // namespace quarvel::readers
