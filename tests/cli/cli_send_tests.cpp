// SPDX-License-Identifier: MIT
// quarvel-cli send and device through the binary, onto a card that is a
// plain folder and onto a FAT16 image: where books go and under what
// names, what is refused and that a refusal writes nothing, the dry run,
// the listing of a card, the USB path without a device.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support/Cli.h"
#include "tests/support/MountedCard.h"
#include "tests/support/ReaderTestUtil.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using testsupport::Cli;
using testsupport::CompressedEntryBytes;
using testsupport::MountedCard;
using testsupport::RbWriter;
using testsupport::ReadFile;
using testsupport::SaveBook;
using testsupport::TempDir;
using testsupport::WriteFile;

// A sound book whose record gives `title`.
RbWriter TitledBook(const std::string& title, const std::string& text = "Once upon a time.") {
  RbWriter w;
  // The title goes into the record as given, so an empty one leaves TITLE= with nothing after it;
  // the first send test needs that to see which name is used instead.
  w.Compressed("page.html", "<HTML><BODY><P>" + text + "</P></BODY></HTML>")
      .Info("TITLE=" + title + "\nAUTHOR=A. Writer\nBODY=page.html\n");
  return w;
}

// A book whose one page does not inflate.
RbWriter DamagedBook() {
  RbWriter w;
  // The entry claims one page of 20 bytes, but its data is plain text, so inflating it fails. The
  // information record stays readable: the title can still name the file on the card although the
  // page is lost.
  w.Raw("page.html", CompressedEntryBytes(1, 20, {"this is not zlib"}), 8).Info("TITLE=Broken\n");
  return w;
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  // A folder that does not exist gives an empty list, where directory_iterator would throw. An
  // empty result therefore means that no file is there, not that the folder was never made.
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted to compare with fixed lists. The order
  // is by byte: capitals come before small letters, and "EMMA-2.rb" before "Emma.rb".
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets two fresh temporary folders, one for the books to send and one that plays the
// card. The card starts empty, so whatever a test finds there it put there itself or the binary
// wrote.
class CliSend : public ::testing::Test {
 protected:
  TempDir sources, card;
  // Only forms the path and makes nothing. A test whose card spells the folder otherwise, as
  // BOOKS, has to build its own path, since the host's file system may tell the two apart.
  fs::path Books() const { return card.path() / "Books"; }
};

TEST_F(CliSend, PutsBooksIntoTheBookFolderUnderTheirTitles) {
  // The blank, ampersand and blank between the words become a single underscore: "The Fox & the
  // Hare" is stored as The_Fox_the_Hare.rb.
  const std::string a = SaveBook(sources, TitledBook("The Fox & the Hare"), "fox.rb");
  // With an empty title the name comes from the source file, its blank replaced too: "untitled
  // book.rb" becomes untitled_book.rb.
  const std::string b = SaveBook(sources, TitledBook("", "no title"), "untitled book.rb");
  const auto r = Cli({"send", a, b, "--card", card.path().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Names(Books()), (std::vector<std::string>{"The_Fox_the_Hare.rb", "untitled_book.rb"}));
  EXPECT_EQ(ReadFile(Books() / "The_Fox_the_Hare.rb"), ReadFile(a));
  EXPECT_NE(r.out.find(a + " -> " + (Books() / "The_Fox_the_Hare.rb").string()), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("free before"), std::string::npos) << r.out;

  // Listed with what the books say, as sound.
  const auto list = Cli({"device", card.path().string(), "--json"});
  ASSERT_EQ(list.status, 0) << list.err;
  const auto doc = nlohmann::json::parse(list.out);
  EXPECT_EQ(doc["folder"], "Books");
  ASSERT_EQ(doc["books"].size(), 2u);
  EXPECT_EQ(doc["books"][0]["file"], "The_Fox_the_Hare.rb");
  // The title is read from the book's record, ampersand included; it could not be recovered from
  // the file name.
  EXPECT_EQ(doc["books"][0]["title"], "The Fox & the Hare");
  EXPECT_EQ(doc["books"][0]["author"], "A. Writer");
  EXPECT_EQ(doc["books"][0]["sound"], true);
  EXPECT_EQ(doc["books"][0]["bytes"], fs::file_size(a));
  EXPECT_GT(doc["free_bytes"].get<int64_t>(), 0);
}

TEST_F(CliSend, TwoBooksOfOneTitleGetTwoNames) {
  const std::string a = SaveBook(sources, TitledBook("Emma", "one"), "a.rb");
  // The titles differ only in case. FAT names ignore case, so Emma.rb and EMMA.rb would be one
  // file there; the second book takes "-2" even though this card is a plain folder.
  const std::string b = SaveBook(sources, TitledBook("EMMA", "two"), "b.rb");
  const auto r = Cli({"send", a, b, "--card", card.path().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Names(Books()), (std::vector<std::string>{"EMMA-2.rb", "Emma.rb"}));
  EXPECT_EQ(ReadFile(Books() / "EMMA-2.rb"), ReadFile(b));
}

TEST_F(CliSend, ABookOnTheCardIsKeptWithoutForce) {
  fs::create_directory(card.path() / "BOOKS");
  // Both the folder and the file differ in case from the Books/Emma.rb that a send would make, and
  // still count as the same place.
  WriteFile(card.path() / "BOOKS" / "EMMA.RB", "the owner's copy");
  const std::string a = SaveBook(sources, TitledBook("Emma"), "a.rb");
  const auto kept = Cli({"send", a, "--card", card.path().string()});
  EXPECT_EQ(kept.status, 1);
  EXPECT_NE(kept.err.find("already exists (--force replaces it)"), std::string::npos) << kept.err;
  EXPECT_EQ(ReadFile(card.path() / "BOOKS" / "EMMA.RB"), "the owner's copy");

  const auto replaced = Cli({"send", a, "--card", card.path().string(), "--force"});
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  // The folder already there was used: a Books beside BOOKS would show up in this list.
  EXPECT_EQ(Names(card.path()), std::vector<std::string>{"BOOKS"});
  // The replaced file keeps the spelling the card had, EMMA.RB, and no second file is left next to
  // it.
  EXPECT_EQ(Names(card.path() / "BOOKS"), std::vector<std::string>{"EMMA.RB"});
  EXPECT_EQ(ReadFile(card.path() / "BOOKS" / "EMMA.RB"), ReadFile(a));
}

TEST_F(CliSend, WhatIsNoSoundBookIsRefusedAndNothingWritten) {
  const std::string damaged = SaveBook(sources, DamagedBook(), "broken.rb");
  const std::string ruby = sources / "script.rb";
  WriteFile(ruby, "#!/usr/bin/env ruby\nputs 'hello'\n");
  const std::string missing = sources / "missing.rb";
  struct Case {
    std::string path, says;
  } cases[] = {
      {damaged, "the book is damaged"},
      {ruby, "a file named .rb is sent only as an RB book"},
      {missing, "cannot open"},
  };
  // The cases share one card that is not emptied between them, so the single check after the loop
  // covers all three refusals.
  for (const Case& c : cases) {
    const auto r = Cli({"send", c.path, "--card", card.path().string()});
    EXPECT_EQ(r.status, 1) << c.path;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_TRUE(Names(Books()).empty());

  // A damaged book goes all the same when the person insists, with a warning.
  const auto forced = Cli({"send", damaged, "--card", card.path().string(), "--force"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_NE(forced.err.find("warning: the book is damaged"), std::string::npos) << forced.err;
  EXPECT_EQ(Names(Books()), std::vector<std::string>{"Broken.rb"});
}

TEST_F(CliSend, ASourceIsWrittenAsABookOnTheWay) {
  const std::string text = sources / "tale.txt";
  WriteFile(text, "A Tale\n\nIt was a dark and stormy night.\n");
  // The file name follows --title, neither the source's name nor its first line.
  const auto r = Cli({"send", text, "--card", card.path().string(), "--title", "A Dark Night", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["books"][0]["file"], "A_Dark_Night.rb");
  EXPECT_EQ(doc["books"][0]["made"], true);
  EXPECT_EQ(doc["books"][0]["sent"], true);
  EXPECT_EQ(doc["summary"]["done"], 1);
  EXPECT_GT(doc["summary"]["free_before"].get<int64_t>(), 0);
  const auto verify = Cli({"verify", (Books() / "A_Dark_Night.rb").string()});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  EXPECT_FALSE(fs::exists(sources / "tale.rb"));  // nothing beside the source
}

TEST_F(CliSend, ADryRunSaysWhereAndWritesNothing) {
  const std::string a = SaveBook(sources, TitledBook("Emma"), "a.rb");
  const auto r = Cli({"send", a, "--card", card.path().string(), "--dry-run"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The plan names the full destination although the card has no Books folder yet.
  EXPECT_NE(r.out.find("Books/Emma.rb"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("not written: --dry-run"), std::string::npos) << r.out;
  EXPECT_TRUE(Names(card.path()).empty());  // not even the folder
}

TEST_F(CliSend, AHostileCardIsRefusedWithAClearError) {
  TempDir outside;
  // Following this link would put the book outside the card, so the test looks for files in the
  // link's target.
  fs::create_directory_symlink(outside.path(), card.path() / "Books");
  const std::string a = SaveBook(sources, TitledBook("Emma"), "a.rb");
  const auto r = Cli({"send", a, "--card", card.path().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is a symbolic link; it is left alone"), std::string::npos) << r.err;
  EXPECT_TRUE(Names(outside.path()).empty());
}

TEST_F(CliSend, UsageAndNoDevice) {
  const std::string a = SaveBook(sources, TitledBook("Emma"), "a.rb");
  // The first element names its type because the list's element type is deduced from it; bare
  // braces alone would not compile. Status 2 marks a fault in the arguments themselves.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"send", a},
                                               {"send", a, "--card", "x", "--usb"},
                                               {"send", a, "--card", "x", "--to-card"},
                                               {"send", a, "--card", "x", "--encoding", "koi8-r"},
                                               {"device"},
                                               {"device", "x", "--usb"}}) {
    const auto r = Cli(args);
    EXPECT_EQ(r.status, 2) << args.size() << r.err;
  }
  // No REB1100 on the machines the tests run on.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"send", a, "--usb"}, {"device", "--usb"}}) {
    const auto r = Cli(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("REB1100"), std::string::npos) << r.err;
  }
}

TEST(CliDevice, ListsTheCardAsATable) {
  TempDir card;
  fs::create_directory(card.path() / "books");
  // Saved directly rather than sent, so the file name differs from the title and "Fables of Aesop"
  // in the table can only come from the record.
  TitledBook("Fables of Aesop").Save(card.path() / "books" / "fables.rb");
  DamagedBook().Save(card.path() / "books" / "broken.rb");
  WriteFile(card.path() / "books" / "notes.txt", "not a book");
  const auto r = Cli({"device", card.path().string()});
  // One damaged book sets the exit status, yet the whole table is still printed, with the damage
  // reported on standard output.
  EXPECT_EQ(r.status, 1);  // a damaged book on the card
  EXPECT_NE(r.out.find("FILE"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Fables of Aesop"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("notes.txt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("broken.rb: the book is damaged"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 books; "), std::string::npos) << r.out;
}

TEST(CliSendOnFat, SendAndListOnAFat16Image) {
  MountedCard fat(MountedCard::Kind::Fat16, 16 * 1024);
  QUARVEL_NEED_CARD(fat);
  TempDir sources;
  const std::string a = SaveBook(sources, TitledBook("Fables of Aesop"), "fables.rb");
  const auto sent = Cli({"send", a, "--card", fat.Path()});
  ASSERT_EQ(sent.status, 0) << sent.err;
  // A "-2" name is given to books that clash within one send; a book already on the card is
  // refused instead, so the listing below still holds one.
  const auto again = Cli({"send", a, "--card", fat.Path()});
  EXPECT_EQ(again.status, 1);
  const auto list = Cli({"device", fat.Path(), "--json"});
  ASSERT_EQ(list.status, 0) << list.err;
  const auto doc = nlohmann::json::parse(list.out);
  ASSERT_EQ(doc["books"].size(), 1u);
  EXPECT_EQ(doc["books"][0]["file"], "Fables_of_Aesop.rb");
  EXPECT_EQ(doc["books"][0]["sound"], true);
  // Fifteen characters before the dot exceed the eight of a FAT short name, so this also checks
  // that the long name survives with its case.
  EXPECT_EQ(Names(fs::path(fat.Path()) / "Books"), std::vector<std::string>{"Fables_of_Aesop.rb"});
}

}  // namespace
}  // namespace quarvel
