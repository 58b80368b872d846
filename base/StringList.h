// SPDX-License-Identifier: MIT
#pragma once
// TStringList: an ordered list of byte strings (unsorted, duplicates allowed,
// items 0 .. Count() - 1) that tells about every change of its content, and
// reads and writes files as lines.
//
// Change notification: the virtual Changed() runs after every change of
// content (Add, Insert, Put, Delete, Clear of a non-empty list, Exchange, Sort
// of two or more items) and when the outermost update block ends. The base
// Changed() fires OnChange unless an update block is open; a subclass that
// overrides it hears of every single change, also inside update blocks.
//
// Lines: a line ends at CR LF, at a lone CR or at a lone LF (so LF CR is two
// line ends with an empty line between them), and the first NUL byte ends the
// text. Text() and SaveToFile write every line followed by CR LF.

#include <string>
#include <string_view>
#include <vector>

#include "base/Component.h"

namespace quarvel {

class Directory;
class FileStream;
struct FileId;

class TStringList : public TObject {
 public:
  TStringList() = default;
  ~TStringList() override = default;
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  // Item `index`. Raises EIndexError outside 0 .. Count() - 1.
  const std::string& Strings(int index) const;
  const std::string& operator[](int index) const { return Strings(index); }

  // Appends `s`; returns its index.
  int Add(const std::string& s);
  // Puts `s` before item `index`; `index` may be Count() (append). Raises
  // EIndexError outside 0 .. Count().
  void Insert(int index, const std::string& s);
  // Replaces item `index`. Raises EIndexError outside 0 .. Count() - 1.
  void Put(int index, const std::string& s);
  // Removes item `index`. Raises EIndexError outside 0 .. Count() - 1.
  void Delete(int index);
  // Removes every item; notifies only when there was one.
  void Clear();
  // Swaps items `a` and `b` (notifies also when a == b). Raises EIndexError
  // when either lies outside 0 .. Count() - 1.
  void Exchange(int a, int b);
  // Orders the items by their bytes (unsigned), keeping equal items in their
  // order; notifies only when there are two items or more.
  void Sort();

  // Update blocks nest; Changed() runs once more when the outermost one ends.
  // EndUpdate without a BeginUpdate does nothing.
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return updateCount_; }

  // Every item followed by CR LF.
  std::string Text() const;
  // Replaces the items by the lines of `text` (see the line rules above), in
  // one update block.
  void SetText(std::string_view text);

  // Replaces the items by the lines of the file. Raises EFOpenError naming the
  // file when it cannot be opened (the list is then unchanged), EReadError
  // when it cannot be read whole.
  void LoadFromFile(const std::string& fileName);
  // Creates or replaces the file with Text(). Raises EFCreateError naming the
  // file when it cannot be created, EWriteError when the bytes cannot all be
  // written; the list is unchanged either way.
  void SaveToFile(const std::string& fileName) const;
  // The same for the file `fileName` in `dir`; errors name it by `fileName`.
  // Neither follows a link at that name: loading refuses one (EFOpenError),
  // saving writes a new file and puts it in the name's place
  // (base/AtomicFile), and returns that file's identity.
  void LoadFromFile(const Directory& dir, const std::string& fileName);
  FileId SaveToFile(const Directory& dir, const std::string& fileName) const;

  // Fired by the base Changed() outside update blocks, with this list as sender.
  TNotifyEvent OnChange;

  // The lines of `text` by the line rules above.
  static std::vector<std::string> SplitLines(std::string_view text);

 protected:
  virtual void Changed();

 private:
  void CheckIndex(int index, int limit) const;
  void Load(FileStream&& in);
  void Save(FileStream&& out) const;

  std::vector<std::string> items_;
  int updateCount_ = 0;
};

}  // namespace quarvel
