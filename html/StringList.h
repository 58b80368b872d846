// SPDX-License-Identifier: MIT
#pragma once
// TStringList: an ordered list of byte strings (unsorted, duplicates allowed,
// items 0 .. Count() - 1) that tells about every change of its content, and
// reads and writes files as lines.
//
// Change notification: the virtual Changed() runs after every change of
// content (Add, Put, Clear of a non-empty list) and once more when SetText
// has replaced the items. The base
// Changed() fires OnChange unless an update block is open; a subclass that
// overrides it hears of every single change, also inside update blocks.
//
// Lines: a line ends at CR LF, at a lone CR or at a lone LF (so LF CR is two
// line ends with an empty line between them), and the first NUL byte ends the
// text. Text() and SaveToFile write every line followed by CR LF.

#include <string>
#include <string_view>
#include <vector>

#include "html/Component.h"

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
  // Replaces item `index`. Raises EIndexError outside 0 .. Count() - 1.
  void Put(int index, const std::string& s);
  // Removes every item; notifies only when there was one.
  void Clear();

  // Every item followed by CR LF.
  std::string Text() const;
  // Replaces the items by the lines of `text` (see the line rules above), in
  // one update block.
  void SetText(std::string_view text);

  // Replaces the items by the lines of the file. Raises EFOpenError naming the
  // file when it cannot be opened (the list is then unchanged), EReadError
  // when it cannot be read whole.
  void LoadFromFile(const std::string& fileName);
  // The same for the file `fileName` in `dir`; errors name it by `fileName`.
  // Loading refuses a link at that name (EFOpenError).
  void LoadFromFile(const Directory& dir, const std::string& fileName);
  // Writes Text() as a new file and puts it in the place of `fileName` in
  // `dir` (base/AtomicFile), never through a link; returns that file's
  // identity. Raises EFCreateError naming the file when it cannot be
  // created, EWriteError when the bytes cannot all be written; the list is
  // unchanged either way.
  FileId SaveToFile(const Directory& dir, const std::string& fileName) const;

  // Fired by the base Changed() outside update blocks, with this list as sender.
  TNotifyEvent OnChange;

  // The lines of `text` by the line rules above.
  static std::vector<std::string> SplitLines(std::string_view text);

 protected:
  virtual void Changed();

 private:
  // Changed() runs once, at the end, for what happens inside the block.
  friend class UpdateBlock;
  void BeginUpdate() { ++updateCount_; }
  void EndUpdate();
  void CheckIndex(int index, int limit) const;
  void Load(FileStream&& in);

  std::vector<std::string> items_;
  int updateCount_ = 0;
};

}  // namespace quarvel
