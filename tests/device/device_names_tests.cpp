// SPDX-License-Identifier: MIT
// The names books get on a card and on the device: made from titles the
// devices' firmware can show, unique within a run, one name whatever its
// case on FAT.

#include <gtest/gtest.h>

#include "device/CardNames.h"
#include "device/DeviceError.h"
#include "device/Reb1100.h"

namespace quarvel::device {
namespace {

TEST(CardNames, StemsFromTitlesAndFallbacks) {
  struct Case {
    const char* title;
    const char* fallback;
    const char* stem;
  } cases[] = {
      {"The Fox and the Hare", "x.epub", "The_Fox_and_the_Hare"},
      {"  Fables -- of Aesop!  ", "x.epub", "Fables-of_Aesop"},
      {"\xC3\x89mile Zola: Germinal", "", "Emile_Zola_Germinal"},  // accents dropped
      {"\xD0\x92\xD0\xBE\xD0\xB9\xD0\xBD\xD0\xB0 \xD0\xB8 \xD0\xBC\xD0\xB8\xD1\x80", "", "Voyna_i_mir"},  // Cyrillic
      {"\xE6\x9D\xB1\xE4\xBA\xAC", "tokyo-guide.epub", "tokyo-guide"},  // no Latin form: the file's name
      {"", "My Story (final).txt", "My_Story_final"},
      {"", ".hidden", "hidden"},
      {"???", "", "book"},
      {"\xFF\xFE not UTF-8", "", "not_UTF-8"},
      {"A title that goes on far beyond what the firmware shows", "", "A_title_that_goes_on_far_beyond"},
      {"Le Tour du monde en quatre-vingts jours", "", "Le_Tour_du_monde_en_quatre"},  // cut after a word
      {"Supercalifragilisticexpialidocious", "", "Supercalifragilisticexpialidoci"},
      {"CON", "", "CON_book"},  // FAT keeps these names for devices
      {"lpt1", "", "lpt1_book"},
      {"com10", "", "com10"},
  };
  for (const Case& c : cases) {
    const std::string stem = BookStem(c.title, c.fallback);
    EXPECT_EQ(stem, c.stem) << c.title;
    EXPECT_LE(stem.size(), kMaxStemLength);
    EXPECT_TRUE(IsBookFileName(stem + ".rb")) << stem;
  }
}

TEST(CardNames, BookFileNames) {
  struct Case {
    const char* name;
    bool book;
  } cases[] = {
      {"story.rb", true},
      {"STORY.RB", true},
      {"a-b_c.rb", true},
      {".rb", false},
      {"story.rb.txt", false},
      {"sto ry.rb", false},
      {"../story.rb", false},
      {"st\xC3\xB6ry.rb", false},
      {"NUL.rb", false},
      {"firmware.bin", false},
      {"abcdefghijklmnopqrstuvwxyz01234.rb", true},
      {"abcdefghijklmnopqrstuvwxyz012345.rb", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsBookFileName(c.name), c.book) << c.name;
}

TEST(CardNames, ARunNeverGivesOneNameTwiceAndKeepsTheCardsSpelling) {
  CardNamer namer({"STORY.RB", "notes.txt"});
  const CardNamer::Name first = namer.Claim("story");
  EXPECT_EQ(first.file, "STORY.RB");  // the file there, so that it is replaced, not doubled
  EXPECT_TRUE(first.onCard);
  const CardNamer::Name second = namer.Claim("Story");
  EXPECT_EQ(second.file, "Story-2.rb");
  EXPECT_FALSE(second.onCard);
  EXPECT_EQ(namer.Claim("STORY").file, "STORY-3.rb");

  // A numbered name still fits in 31 characters.
  const std::string longStem(kMaxStemLength, 'x');
  EXPECT_EQ(namer.Claim(longStem).file, longStem + ".rb");
  const std::string numbered = namer.Claim(longStem).file;
  EXPECT_EQ(numbered, std::string(kMaxStemLength - 2, 'x') + "-2.rb");
  EXPECT_TRUE(IsBookFileName(numbered));
}

TEST(DeviceNames, OnlyBookPlacesAreSent) {
  EXPECT_EQ(DeviceBookPath("story.rb", Storage::Internal), "\\books\\story.rb");
  EXPECT_EQ(DeviceBookPath("story.rb", Storage::Card), "\\SM\\books\\story.rb");
  EXPECT_THROW(DeviceBookPath("..\\system.bin", Storage::Internal), EDeviceError);
  struct Case {
    const char* path;
    bool book;
  } cases[] = {
      {"\\books\\story.rb", true},
      {"\\SM\\books\\story.rb", true},
      {"\\BOOKS\\STORY.RB", true},
      {"\\books\\story.bin", false},
      {"\\system\\story.rb", false},
      {"\\books\\..\\x.rb", false},
      {"\\books\\sub\\story.rb", false},
      {"\\SM\\story.rb", false},
      {"__STATUS", false},
      {"books\\story.rb", false},
      {"\\books\\", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsDeviceBookPath(c.path), c.book) << c.path;
}

}  // namespace
}  // namespace quarvel::device
