// SPDX-License-Identifier: MIT
#pragma once
// A memory card for the reading devices, as the computer mounts it: the
// devices read the books in a folder "Books" at the top of the card (FAT:
// "BOOKS" or "books" is the same folder) when they are switched on.
//
// The card is outside input like a book: its folder may be a link, a name
// may hold a link or a FIFO, its listing may be huge, it may fill up or be
// pulled out while a book is written. So the folder is held open (nothing
// here follows a link below the mount point), a listing stops at a bound,
// the room is checked before a byte is written, and a book is written under
// a temporary name, flushed to the card and renamed, so no book's name ever
// stands for half a book.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Directory.h"

namespace quarvel::device {

// The folder the devices read books from.
inline constexpr std::string_view kBooksFolder = "Books";
// The most entries a folder listing reads: what one FAT folder can hold.
inline constexpr size_t kMaxFolderEntries = 65536;

struct CardFile {
  std::string name;  // as the card spells it
  DirEntry::Kind kind = DirEntry::Kind::Other;
  int64_t size = 0;  // regular files only
};

struct CardRoom {
  int64_t free = 0;   // bytes a book may still take
  int64_t total = 0;  // the card's size
  int64_t block = 1;  // what a file takes is a whole number of these
};

class Card {
 public:
  // Opens the card mounted at `mount` (the caller named it: a link in that
  // path is followed) and finds its book folder, in any case. Raises
  // EInOutError when `mount` is no folder that can be opened,
  // EUnsafePathError when the book folder is a link or no folder (it is
  // left alone), EOutputLimitError when the top of the card holds more than
  // kMaxFolderEntries entries.
  explicit Card(const std::string& mount);
  ~Card();
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

  const std::string& Path() const;
  // The book folder's name: the card's own spelling, else kBooksFolder.
  const std::string& FolderName() const { return folderName_; }
  // Whether the card has the folder yet (WriteBook makes it).
  bool HasFolder() const { return folder_ != nullptr; }
  // The path of `name` in the book folder, for reading what the listing found.
  std::string PathOf(const std::string& name) const;

  // What stands in the book folder (nothing when there is none), in the
  // order of the card's listing; links are named as links, never followed.
  // Raises EOutputLimitError beyond kMaxFolderEntries entries, EInOutError
  // when the folder cannot be read.
  std::vector<CardFile> Files() const;
  // The room on the card now. Raises EInOutError when the system does not say.
  CardRoom Room() const;
  // What a book of `size` bytes takes of the room: whole blocks, and one
  // for the folder when it is still to be made.
  int64_t Footprint(int64_t size) const;

  // Writes `bytes` as the book `name` (a name IsBookFileName takes) in the
  // book folder, which is made when missing. A file whose name differs only
  // in case is the same file on FAT, and is taken for it here too. Checks
  // the room first: EDeviceError(NoRoom) when the book does not fit, and
  // nothing is written. An existing book is replaced only with `replace`,
  // else EFileExistsError; anything but a regular file at the name is
  // refused with EUnsafePathError and left alone. The book is written under
  // a temporary name, flushed to the card, renamed, and the folder flushed;
  // after any failure (EWriteError for a full or pulled card,
  // EFCreateError) no temporary file is left and nothing new is at the
  // name. `progress` (when set) hears the bytes written so far. Returns the
  // name written, in the card's spelling.
  std::string WriteBook(const std::string& name, std::string_view bytes, bool replace,
                        const std::function<void(int64_t)>& progress = {});

 private:
  void MakeFolder();

  std::unique_ptr<Directory> mount_;
  std::unique_ptr<Directory> folder_;
  std::string folderName_;
};

}  // namespace quarvel::device
