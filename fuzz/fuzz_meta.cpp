// SPDX-License-Identifier: MIT
// meta's change of a hostile book in place: the book is locked in its
// directory, its record edited with changes the input picks, the copy
// written beside it and put in its place, as `quarvel-cli meta` does.
//
// The input: a byte of how many changes (low two bits, 0 to 3), then for
// each a byte (bit 0: unset, else set; the rest picks the key) and, for a
// set, a value up to its first zero byte; the rest is the book.
//
// Whatever the book, the edit either is refused with one of our errors,
// leaving the book as it was, or gives a book in which every entry but the
// record keeps its name, type, length and bytes, whose record reads back as
// the edit says, and which verify finds as sound as before (but for the keys
// changed). Nothing but the book is left in the work directory, nothing
// outside it is touched.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/AtomicFile.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "fuzz/FuzzSandbox.h"
#include "rbwriter/InfoEdit.h"
#include "reader/BookIndex.h"
#include "reader/CheckBook.h"
#include "reader/InfoRecord.h"

namespace {

namespace fs = std::filesystem;
using quarvel::BookIndex;
using quarvel::rbwriter::InfoChanges;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "==quarvel-fuzz== bad edit: %s\n", what.c_str());
  std::abort();
}

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The keys the devices read, and one of no meaning.
constexpr const char* kKeys[] = {"TITLE", "COMMENT", "BODY", "MENUMARK", "TYPE", "AUTHOR", "TITLE_LANGUAGE", "K"};

// What verify finds but for what the changed keys concern.
size_t Problems(const quarvel::BookCheck& check, const InfoChanges& changes) {
  size_t n = 0;
  for (const quarvel::BookProblem& p : check.problems) {
    bool changed = false;
    for (const auto& [key, value] : changes.set) changed = changed || key == p.key;
    for (const std::string& key : changes.unset) changed = changed || key == p.key;
    if (!changed) ++n;
  }
  return n;
}

// The bytes of entry `e` of `book`, when they lie within the file.
std::optional<std::string> EntryBytes(const std::string& book, const quarvel::rb::TocEntry& e) {
  if (e.offset < 0 || e.length <= 0 || static_cast<int64_t>(e.offset) + e.length > static_cast<int64_t>(book.size()))
    return std::nullopt;
  return book.substr(static_cast<size_t>(e.offset), static_cast<size_t>(e.length));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quarvel::fuzz::FuzzSandbox sandbox;
  sandbox.Reset();
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  InfoChanges changes;
  if (at < input.size()) {
    const int count = input[at++] & 3;
    for (int i = 0; i < count && at < input.size(); ++i) {
      const auto op = static_cast<unsigned char>(input[at++]);
      const std::string key = kKeys[(op >> 1) % std::size(kKeys)];
      if (op & 1) {
        changes.unset.push_back(key);
        continue;
      }
      const size_t end = std::min(input.find('\0', at), input.size());
      std::string value = input.substr(at, end - at);
      at = std::min(end + 1, input.size());
      if (!quarvel::rbwriter::IsInfoValue(value)) value = "v";
      changes.set.emplace_back(key, value);
    }
  }
  const std::string original = input.substr(at);
  const fs::path path = sandbox.Work() / "b.rb";
  std::ofstream(path, std::ios::binary) << original;

  {
    quarvel::LockedFile file(path.string());
    quarvel::ProbeResult probe = quarvel::ProbeBook(file.Stream());
    if (!probe.book) {
      sandbox.Check({"b.rb"});
      return 0;
    }
    const BookIndex& before = *probe.book;
    const size_t problemsBefore = Problems(quarvel::CheckBook(file.Stream(), nullptr, {}), changes);
    quarvel::rbwriter::EditedBook edited;
    try {
      edited = quarvel::rbwriter::EditBook(before, changes);
    } catch (const quarvel::EQuarvelError&) {
      if (Read(path) != original) Fail("a refused edit changed the book");
      sandbox.Check({"b.rb"});
      return 0;
    }
    quarvel::AtomicFile copy(file.Dir(), file.Name());
    copy.Stream().WriteBuffer(edited.bytes.data(), edited.bytes.size());
    file.Replace(copy);

    const BookIndex after = quarvel::OpenBook(path.string());
    if (quarvel::rbwriter::InfoRecordLines(after) != edited.lines) Fail("the record does not read back");
    const int32_t info = quarvel::FindInfoEntry(before.Entries());
    if (after.EntryCount() != before.EntryCount() + (info == 0 ? 1 : 0)) Fail("entries gained or lost");
    for (int32_t i = 1; i <= before.EntryCount(); ++i) {
      if (i == info) continue;
      const quarvel::rb::TocEntry &was = before.Entry(i), &is = after.Entry(i);
      if (was.name != is.name || was.type != is.type || was.length != is.length) Fail("entry " + std::to_string(i));
      const auto wasBytes = EntryBytes(original, was);
      if (wasBytes && EntryBytes(edited.bytes, is) != wasBytes) Fail("the bytes of entry " + std::to_string(i));
    }
    if (problemsBefore == 0 && Problems(quarvel::CheckBook(path.string(), nullptr, {}), changes) > 0)
      Fail("a sound book made unsound");
  }
  sandbox.Check({"b.rb"});
  return 0;
}
