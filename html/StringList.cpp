// SPDX-License-Identifier: MIT
#include "html/StringList.h"

#include "base/AtomicFile.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"

namespace quarvel {

// Closes an update block also when the work inside it raises.
class UpdateBlock {
 public:
  // Opens the block on construction; the list must outlive this object, which keeps only a
  // reference to it.
  explicit UpdateBlock(TStringList& list) : list_(list) { list_.BeginUpdate(); }
  ~UpdateBlock() { list_.EndUpdate(); }
  UpdateBlock(const UpdateBlock&) = delete;
  UpdateBlock& operator=(const UpdateBlock&) = delete;

 private:
  TStringList& list_;
};

// `limit` is itself a valid index. Callers pass Count() - 1, so on an empty list the limit is -1
// and every index raises.
void TStringList::CheckIndex(int index, int limit) const {
  if (index < 0 || index > limit)
    throw EIndexError("list index " + std::to_string(index) + " out of bounds (count " + std::to_string(Count()) + ")");
}

const std::string& TStringList::Strings(int index) const {
  CheckIndex(index, Count() - 1);
  return items_[static_cast<size_t>(index)];
}

int TStringList::Add(const std::string& s) {
  items_.push_back(s);
  Changed();
  return Count() - 1;
}

void TStringList::Put(int index, const std::string& s) {
  CheckIndex(index, Count() - 1);
  items_[static_cast<size_t>(index)] = s;
  Changed();
}

void TStringList::Clear() {
  if (items_.empty()) return;
  items_.clear();
  Changed();
}

void TStringList::EndUpdate() {
  if (updateCount_ == 0) return;
  // Blocks nest: with a count of 2 the inner end leaves 1 and stays quiet. The count must reach 0
  // before Changed() runs, or OnChange would be held back.
  if (--updateCount_ == 0) Changed();
}

void TStringList::Changed() {
  if (updateCount_ == 0) Notify(OnChange, this);
}

std::vector<std::string> TStringList::SplitLines(std::string_view text) {
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
    // CR LF counts as one line end. For "a\r\n\rb" the CR at 1 also takes the LF at 2, the CR at 3
    // ends an empty line, and "b" remains: three lines. A line end at the very end of the text
    // adds no empty line.
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

std::string TStringList::Text() const {
  size_t size = 0;
  // The 2 is for CR LF, so the reserved size is exact.
  for (const std::string& s : items_) size += s.size() + 2;
  std::string text;
  text.reserve(size);
  for (const std::string& s : items_) {
    text += s;
    text += "\r\n";
  }
  return text;
}

void TStringList::SetText(std::string_view text) {
  // Split before Clear(), because `text` may view one of this list's own items.
  std::vector<std::string> lines = SplitLines(text);
  UpdateBlock block(*this);
  Clear();
  for (std::string& line : lines) Add(line);
}

void TStringList::LoadFromFile(const std::string& fileName) { Load(FileStream(fileName, FileStream::Mode::OpenRead)); }

void TStringList::LoadFromFile(const Directory& dir, const std::string& fileName) {
  Load(FileStream(dir, fileName, FileStream::Mode::OpenRead));
}

FileId TStringList::SaveToFile(const Directory& dir, const std::string& fileName) const {
  AtomicFile file(dir, fileName);
  const std::string text = Text();
  file.Stream().WriteBuffer(text.data(), text.size());
  // Reached only when the write did not raise, so a partly written file is never committed.
  file.Commit(AtomicFile::Place::Replace);
  return file.Id();
}

void TStringList::Load(FileStream&& in) {
  const int64_t size = in.Size();
  // Checked before the cast to size_t below, which could otherwise cut off a large size.
  if (size < 0 || static_cast<uint64_t>(size) > std::string().max_size())
    throw EReadError("file \"" + in.Path() + "\" is too large to load");
  std::string bytes(static_cast<size_t>(size), '\0');
  // The size is the one seen at opening; a file that shrank meanwhile gives
  // what is there.
  bytes.resize(in.Read(bytes.data(), bytes.size()));
  // The items are replaced only after reading has ended, so an error raised by Read leaves the
  // list as it was.
  SetText(bytes);
}

}  // namespace quarvel
