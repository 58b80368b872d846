// SPDX-License-Identifier: MIT
// The memory card: its book folder found whatever its case and never
// through a link, books written whole or not at all, the room checked
// before a byte is written; on a plain folder, on a FAT16 image (as cards
// are) and on a tmpfs that fills up.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/AtomicFile.h"
#include "base/Exceptions.h"
#include "device/Card.h"
#include "device/DeviceError.h"
#include "testing/TempDir.h"
#include "tests/support/MountedCard.h"

namespace quarvel::device {
namespace {

namespace fs = std::filesystem;
using testsupport::MountedCard;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// What a folder holds, by name, sorted.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Card, MakesTheBookFolderWhenMissingAndWritesTheBook) {
  TempDir dir;
  Card card(dir.path().string());
  EXPECT_FALSE(card.HasFolder());
  EXPECT_TRUE(card.Files().empty());
  std::vector<int64_t> heard;
  const std::string book(600 * 1024, 'b');
  EXPECT_EQ(card.WriteBook("story.rb", book, false, [&](int64_t n) { heard.push_back(n); }), "story.rb");
  EXPECT_EQ(ReadFile(dir.path() / "Books" / "story.rb"), book);
  EXPECT_EQ(Names(dir.path() / "Books"), std::vector<std::string>{"story.rb"});
  ASSERT_GE(heard.size(), 2u);  // a long copy is heard on the way
  EXPECT_EQ(heard.back(), static_cast<int64_t>(book.size()));
}

TEST(Card, FindsTheBookFolderInAnyCase) {
  TempDir dir;
  fs::create_directory(dir.path() / "BOOKS");
  WriteFile(dir.path() / "BOOKS" / "OLD.RB", "old");
  Card card(dir.path().string());
  EXPECT_EQ(card.FolderName(), "BOOKS");
  card.WriteBook("new.rb", "new", false);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"BOOKS"});
  EXPECT_EQ(Names(dir.path() / "BOOKS"), (std::vector<std::string>{"OLD.RB", "new.rb"}));
  // A name that differs only in case is that file, as on FAT.
  EXPECT_THROW(card.WriteBook("old.rb", "again", false), EFileExistsError);
  EXPECT_EQ(card.WriteBook("old.rb", "again", true), "OLD.RB");
  EXPECT_EQ(ReadFile(dir.path() / "BOOKS" / "OLD.RB"), "again");
  EXPECT_EQ(Names(dir.path() / "BOOKS"), (std::vector<std::string>{"OLD.RB", "new.rb"}));
}

TEST(Card, HostileThingsOnTheCardAreLeftAlone) {
  TempDir outside;
  WriteFile(outside.path() / "precious", "precious");
  {
    SCOPED_TRACE("the book folder is a link");
    TempDir dir;
    fs::create_directory_symlink(outside.path(), dir.path() / "Books");
    EXPECT_THROW(Card card(dir.path().string()), EUnsafePathError);
  }
  {
    SCOPED_TRACE("the book folder is a file");
    TempDir dir;
    WriteFile(dir.path() / "books", "x");
    EXPECT_THROW(Card card(dir.path().string()), EUnsafePathError);
  }
  {
    SCOPED_TRACE("a link and a FIFO at books' names");
    TempDir dir;
    fs::create_directory(dir.path() / "Books");
    fs::create_symlink(outside.path() / "precious", dir.path() / "Books" / "link.rb");
    ASSERT_EQ(::mkfifo((dir.path() / "Books" / "fifo.rb").c_str(), 0600), 0);
    Card card(dir.path().string());
    for (const char* name : {"link.rb", "LINK.RB", "fifo.rb"}) {
      EXPECT_THROW(card.WriteBook(name, "evil", true), EUnsafePathError) << name;
    }
    EXPECT_EQ(ReadFile(outside.path() / "precious"), "precious");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "Books" / "link.rb"));
    EXPECT_EQ(Names(dir.path() / "Books"), (std::vector<std::string>{"fifo.rb", "link.rb"}));
  }
  {
    SCOPED_TRACE("names that are no book's");
    TempDir dir;
    Card card(dir.path().string());
    for (const char* name : {"../precious.rb", "firmware.bin", "", ".quarvel-1-1.tmp"})
      EXPECT_THROW(card.WriteBook(name, "x", true), EUnsafePathError) << name;
    EXPECT_FALSE(card.HasFolder());
  }
}

TEST(Card, AHugeFolderListingStopsAtItsBound) {
  TempDir dir;
  const fs::path books = dir.path() / "Books";
  fs::create_directory(books);
  const int fd = ::open(books.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (size_t i = 0; i <= kMaxFolderEntries; ++i) {
    const int f = ::openat(fd, std::to_string(i).c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(f, 0);
    ::close(f);
  }
  ::close(fd);
  Card card(dir.path().string());
  EXPECT_THROW(card.Files(), EOutputLimitError);
  EXPECT_THROW(card.WriteBook("story.rb", "x", false), EOutputLimitError);
  EXPECT_FALSE(fs::exists(books / "story.rb"));
}

TEST(CardOnFat, BooksGoOntoAFat16ImageWholeAndCaseBlind) {
  MountedCard fat(MountedCard::Kind::Fat16, 16 * 1024);
  QUARVEL_NEED_CARD(fat);
  {
    Card card(fat.Path());
    const std::string book(300 * 1024, 'q');
    card.WriteBook("Story.rb", book, false);
    EXPECT_EQ(ReadFile(fs::path(fat.Path()) / "Books" / "Story.rb"), book);
    // FAT itself finds the file whatever the case; the card never makes a second one.
    EXPECT_THROW(card.WriteBook("STORY.rb", "x", false), EFileExistsError);
    EXPECT_EQ(card.WriteBook("STORY.rb", "new", true), "Story.rb");
    const std::vector<CardFile> files = card.Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "Story.rb");
    EXPECT_EQ(files[0].size, 3);
    // A book larger than the card is refused before anything is written.
    const CardRoom room = card.Room();
    EXPECT_GT(room.free, 0);
    EXPECT_LE(room.free, room.total);
    const std::string huge(static_cast<size_t>(room.free) + 1, 'h');
    try {
      card.WriteBook("huge.rb", huge, false);
      ADD_FAILURE() << "a book larger than the room was written";
    } catch (const EDeviceError& e) {
      EXPECT_EQ(e.ErrorCode(), EDeviceError::Code::NoRoom);
    }
    EXPECT_EQ(Names(fs::path(fat.Path()) / "Books"), std::vector<std::string>{"Story.rb"});
  }
  // What was written is on the card once it is opened again.
  Card again(fat.Path());
  EXPECT_EQ(again.FolderName(), "Books");
  EXPECT_EQ(ReadFile(fs::path(fat.Path()) / "Books" / "Story.rb"), "new");
}

TEST(CardOnTmpfs, ACardFullMidWriteLeavesNoHalfBook) {
  MountedCard small(MountedCard::Kind::Tmpfs, 2048);
  QUARVEL_NEED_CARD(small);
  Card card(small.Path());
  card.WriteBook("old.rb", "old book", false);
  const std::string book(1024 * 1024, 'z');
  bool filled = false;
  // The room is there when the copy starts; something else takes it on the way.
  const auto fill = [&](int64_t) {
    if (filled) return;
    filled = true;
    const std::string filler(2 * 1024 * 1024, 'f');
    FILE* f = std::fopen((fs::path(small.Path()) / "filler").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(filler.data(), 1, filler.size(), f);
    std::fclose(f);
  };
  EXPECT_THROW(card.WriteBook("old.rb", book, true, fill), EWriteError);
  EXPECT_TRUE(filled);
  const fs::path books = fs::path(small.Path()) / "Books";
  EXPECT_EQ(Names(books), std::vector<std::string>{"old.rb"});  // no temporary left
  EXPECT_EQ(ReadFile(books / "old.rb"), "old book");

  fs::remove(fs::path(small.Path()) / "filler");
  const std::string tooLarge(3 * 1024 * 1024, 't');
  EXPECT_THROW(card.WriteBook("large.rb", tooLarge, false), EDeviceError);
  EXPECT_EQ(Names(books), std::vector<std::string>{"old.rb"});
}

}  // namespace
}  // namespace quarvel::device
