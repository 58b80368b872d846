// SPDX-License-Identifier: MIT
// The string list: items, change notification, and files
// read and written as lines.

#include <gtest/gtest.h>

#include <functional>

#include "base/Directory.h"
#include "base/Exceptions.h"
#include "html/StringList.h"
#include "testing/TempDir.h"
#include "tests/support/MessageOf.h"

namespace quarvel {
namespace {

using testsupport::MessageOf;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Counts the virtual notification and the event it fires.
class CountingList : public TStringList {
 public:
  CountingList() {
    // The handler holds a pointer to this very object, so a copy of the list would go on counting
    // in the original. The sender check also shows that the event hands over the list itself.
    OnChange = [this](TObject* sender) {
      EXPECT_EQ(sender, this);
      ++events;
    };
  }
  int changed = 0;
  int events = 0;

 protected:
  void Changed() override {
    ++changed;
    // The event comes from the base method. Without this call the changed count would still rise,
    // but events would stay at 0.
    TStringList::Changed();
  }
};

std::vector<std::string> Items(const TStringList& l) {
  std::vector<std::string> v;
  for (int i = 0; i < l.Count(); ++i) v.push_back(l.Strings(i));
  return v;
}

TEST(StringList, ItemsKeepOrderAndDuplicates) {
  TStringList l;
  EXPECT_EQ(l.Add("b"), 0);
  EXPECT_EQ(l.Add("a"), 1);
  EXPECT_EQ(l.Add("b"), 2);
  l.Put(1, "B");
  EXPECT_EQ(Items(l), (std::vector<std::string>{"b", "B", "b"}));
  l.Clear();
  EXPECT_EQ(l.Count(), 0);
}

TEST(StringList, IndexOutsideTheListRaises) {
  TStringList l;
  l.Add("a");
  // The indexes lie just outside a list of one item: 1 equals the count and -1 is just below the
  // first item.
  const std::function<void()> bad[] = {
      [&] { (void)l.Strings(1); },
      [&] { (void)l.Strings(-1); },
      [&] { l.Put(1, "x"); },
  };
  for (const auto& f : bad) EXPECT_THROW(f(), EIndexError);
  // A refused Put must neither store its text nor lengthen the list.
  EXPECT_EQ(Items(l), std::vector<std::string>{"a"});
  EXPECT_EQ(MessageOf<EIndexError>([&] { l.Put(5, "x"); }), "list index 5 out of bounds (count 1)");
}

// Counts notifications, not differences in content: putting "a" over an equal "a" counts as a
// change, while clearing an already empty list does not.
TEST(StringList, ChangedOncePerChangeOfContent) {
  struct Case {
    const char* what;
    std::function<void(TStringList&)> op;
    int changed;
    int events;
  };
  // Each runs on the list a, b.
  const Case cases[] = {
      {"add", [](TStringList& l) { l.Add("c"); }, 1, 1},
      {"put", [](TStringList& l) { l.Put(0, "a"); }, 1, 1},
      {"clear", [](TStringList& l) { l.Clear(); }, 1, 1},
      {"clear twice",
       [](TStringList& l) {
         l.Clear();
         l.Clear();
       },
       1, 1},
      {"read",
       [](TStringList& l) {
         (void)l.Strings(0);
         (void)l.Count();
         (void)l.Text();
       },
       0, 0},
      {"failed put", [](TStringList& l) { EXPECT_THROW(l.Put(2, "x"), EIndexError); }, 0, 0},
      // Clear, three adds and the end of the block; one event, at its end.
      {"set text of three lines", [](TStringList& l) { l.SetText("x\ny\nz"); }, 1 + 3 + 1, 1},
      {"set text of nothing", [](TStringList& l) { l.SetText(""); }, 1 + 1, 1},
  };
  for (const Case& c : cases) {
    CountingList l;
    l.Add("a");
    l.Add("b");
    // The two adds that prepare the list have notified as well, so the counters start again from
    // zero just before the operation.
    l.changed = l.events = 0;
    c.op(l);
    EXPECT_EQ(l.changed, c.changed) << c.what;
    EXPECT_EQ(l.events, c.events) << c.what;
  }
}

// Covers both ways of having no handler: never set when Add runs, and set to null when Clear runs.
TEST(StringList, NoEventWithoutAHandler) {
  TStringList l;
  l.Add("a");  // must not call an empty handler
  l.OnChange = nullptr;
  l.Clear();
  EXPECT_EQ(l.Count(), 0);
}

TEST(StringListLines, LineEndRules) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\n\rb", {"a", "", "b"}},  // LF then CR: two line ends
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"\r\n", {""}},
      {"\n\n", {"", ""}},
      {"a\r", {"a"}},
      {std::string("ab\0cd\nef", 8), {"ab"}},  // the first NUL ends the text
      {std::string("\0a", 2), {}},
      {"tab\there \xFF", {"tab\there \xFF"}},
  };
  for (const Case& c : cases) {
    TStringList l;
    l.SetText(c.text);
    EXPECT_EQ(Items(l), c.lines) << testing::PrintToString(c.text);
    // Text() ends the last line too, so "a" comes back as "a\r\n", while a list without lines
    // gives an empty text.
    std::string expected;
    for (const std::string& line : c.lines) expected += line + "\r\n";
    EXPECT_EQ(l.Text(), expected) << testing::PrintToString(c.text);
  }
}

TEST(StringListLines, FilesReadAsLinesAndWrittenWithCrLf) {
  TempDir dir;
  // The length is given because a plain literal would end at the NUL. Loading must drop "gone",
  // which stands behind it.
  WriteFile(dir / "in.txt", std::string("one\ntwo\r\nthree\rfour\n\rfive\0gone\n", 32));
  TStringList l;
  l.LoadFromFile(dir / "in.txt");
  EXPECT_EQ(Items(l), (std::vector<std::string>{"one", "two", "three", "four", "", "five"}));
  const Directory folder(dir.path().string());
  l.SaveToFile(folder, "out.txt");
  EXPECT_EQ(ReadFile(dir / "out.txt"), "one\r\ntwo\r\nthree\r\nfour\r\n\r\nfive\r\n");
  // Saving replaces the whole file.
  WriteFile(dir / "long.txt", std::string(1000, 'x'));
  // The new content is 31 bytes and the old 1000, so writing without truncating would leave a tail
  // of x behind.
  l.SaveToFile(folder, "long.txt");
  EXPECT_EQ(ReadFile(dir / "long.txt"), ReadFile(dir / "out.txt"));
  // An empty file gives no lines; an empty list an empty file.
  WriteFile(dir / "empty.txt", "");
  l.LoadFromFile(dir / "empty.txt");
  EXPECT_EQ(l.Count(), 0);
  l.SaveToFile(folder, "out.txt");
  EXPECT_EQ(ReadFile(dir / "out.txt"), "");
}

TEST(StringListLines, FileErrorsNameTheFileAndKeepTheList) {
  TempDir dir;
  TStringList l;
  l.Add("kept");
  const std::string missing = dir / "missing.txt";
  EXPECT_EQ(MessageOf<EFOpenError>([&] { l.LoadFromFile(missing); }),
            "cannot open file \"" + missing + "\": No such file or directory");
  // A folder is there but cannot be read as a file, which is a different failure from a missing
  // name.
  EXPECT_EQ(MessageOf<EFOpenError>([&] { l.LoadFromFile(dir.path().string()); }),
            "cannot open file \"" + dir.path().string() + "\": Is a directory");
  // Loading may not empty the list until the file has been read; this holds after both failures.
  EXPECT_EQ(Items(l), std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace quarvel
