// SPDX-License-Identifier: MIT
// The string list: items, change notification with update blocks, and files
// read and written as lines.

#include <gtest/gtest.h>

#include <functional>

#include "base/Exceptions.h"
#include "base/StringList.h"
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
  // The handler captures this object's address, so it counts for this object alone.
  CountingList() {
    OnChange = [this](TObject* sender) {
      EXPECT_EQ(sender, this);
      ++events;
    };
  }
  // Counts each call of Changed, including those made inside an update block.
  int changed = 0;
  // Counts the calls that reached the handler; it falls behind the other counter while an update
  // block is open.
  int events = 0;

 protected:
  void Changed() override {
    ++changed;
    // The base method is what fires OnChange, so leaving this call out would keep the event count
    // at 0.
    TStringList::Changed();
  }
};

std::vector<std::string> Items(const TStringList& l) {
  std::vector<std::string> v;
  for (int i = 0; i < l.Count(); ++i) v.push_back(l[i]);
  return v;
}

// Add returns the index of the new item, and a second "b" is kept as an item of its own.
TEST(StringList, OperationsKeepOrderAndDuplicates) {
  TStringList l;
  EXPECT_EQ(l.Add("b"), 0);
  EXPECT_EQ(l.Add("a"), 1);
  EXPECT_EQ(l.Add("b"), 2);
  l.Insert(0, "c");
  // The list has four items here, so index 4 is the end, where inserting is still allowed.
  l.Insert(4, "z");
  EXPECT_EQ(Items(l), (std::vector<std::string>{"c", "b", "a", "b", "z"}));
  // From c, b, a, b, z this makes c, B, a, b, z; the delete then takes out the "a", and the
  // exchange swaps the ends, c and z.
  l.Put(1, "B");
  l.Delete(2);
  l.Exchange(0, 3);
  EXPECT_EQ(Items(l), (std::vector<std::string>{"z", "B", "b", "c"}));
  l.Sort();
  EXPECT_EQ(Items(l), (std::vector<std::string>{"B", "b", "c", "z"}));
  l.Clear();
  EXPECT_EQ(l.Count(), 0);
}

// The byte E9 is 233 as an unsigned number and sorts after "z" at 122. Compared as a signed char
// it would be -23 and come before "Zoo". A string that begins another sorts first, so "z" precedes
// "zoo".
TEST(StringList, SortOrdersByUnsignedBytes) {
  TStringList l;
  for (const char* s : {"\xE9t\xE9", "zoo", "Zoo", "", "z"}) l.Add(s);
  l.Sort();
  EXPECT_EQ(Items(l), (std::vector<std::string>{"", "Zoo", "z", "zoo", "\xE9t\xE9"}));
}

// With one item, 0 is the one index that can be read, changed or deleted. Insert also takes 1, the
// end, so its first bad index is 2.
TEST(StringList, IndexOutsideTheListRaises) {
  TStringList l;
  l.Add("a");
  const std::function<void()> bad[] = {
      [&] { (void)l[1]; },       [&] { (void)l.Strings(-1); }, [&] { l.Put(1, "x"); },    [&] { l.Delete(1); },
      [&] { l.Insert(2, "x"); }, [&] { l.Insert(-1, "x"); },   [&] { l.Exchange(0, 1); },
  };
  for (const auto& f : bad) EXPECT_THROW(f(), EIndexError);
  // The failed calls must leave the list as it was, which needs the index checked before anything
  // is moved.
  EXPECT_EQ(Items(l), std::vector<std::string>{"a"});
  EXPECT_EQ(MessageOf<EIndexError>([&] { l.Delete(5); }), "list index 5 out of bounds (count 1)");
}

// Put and Exchange notify even when the content ends up the same, so a handler cannot take a
// notification as proof of a difference. SetText on a, b counts 5: one for clearing, three for the
// added lines and one for the end of its update block.
TEST(StringList, ChangedOncePerChangeOfContent) {
  struct Case {
    const char* what;
    std::function<void(TStringList&)> op;
    int changed;
  };
  // Each runs on the list a, b.
  const Case cases[] = {
      {"add", [](TStringList& l) { l.Add("c"); }, 1},
      {"insert", [](TStringList& l) { l.Insert(1, "c"); }, 1},
      {"put", [](TStringList& l) { l.Put(0, "a"); }, 1},
      {"delete", [](TStringList& l) { l.Delete(0); }, 1},
      {"clear", [](TStringList& l) { l.Clear(); }, 1},
      {"clear twice",
       [](TStringList& l) {
         l.Clear();
         // The list is already empty, so this second call adds no notification.
         l.Clear();
       },
       1},
      {"exchange", [](TStringList& l) { l.Exchange(0, 1); }, 1},
      {"exchange with itself", [](TStringList& l) { l.Exchange(1, 1); }, 1},
      {"sort", [](TStringList& l) { l.Sort(); }, 1},
      {"sort one item",
       [](TStringList& l) {
         l.Delete(1);
         // One item is left and there is nothing to order, so the count of 1 comes from the delete
         // before.
         l.Sort();
       },
       1},
      {"read",
       [](TStringList& l) {
         (void)l[0];
         (void)l.Count();
         (void)l.Text();
       },
       0},
      {"failed delete", [](TStringList& l) { EXPECT_THROW(l.Delete(2), EIndexError); }, 0},
      {"set text of three lines", [](TStringList& l) { l.SetText("x\ny\nz"); }, 1 + 3 + 1},
  };
  for (const Case& c : cases) {
    CountingList l;
    l.Add("a");
    l.Add("b");
    // Filling the list has already counted two changes, which must not be added to those of the
    // operation.
    l.changed = l.events = 0;
    c.op(l);
    EXPECT_EQ(l.changed, c.changed) << c.what;
    // Set text runs in an update block: one event, at its end.
    EXPECT_EQ(l.events, std::string(c.what) == "set text of three lines" ? 1 : c.changed) << c.what;
  }
}

// Blocks nest by a counter, and an end that brings it to 0 calls Changed once more. The two adds
// count 2 without an event; the outer end makes it 3 with the first event, however many changes
// the block held.
TEST(StringList, UpdateBlocksHoldBackTheEventButNotChanged) {
  CountingList l;
  l.BeginUpdate();
  l.Add("a");
  l.BeginUpdate();
  l.Add("b");
  l.EndUpdate();  // inner end: nothing more
  EXPECT_EQ(l.changed, 2);
  EXPECT_EQ(l.events, 0);
  EXPECT_EQ(l.UpdateCount(), 1);
  l.EndUpdate();  // outer end: one more Changed, which fires the event
  EXPECT_EQ(l.changed, 3);
  EXPECT_EQ(l.events, 1);
  l.EndUpdate();  // unbalanced: ignored
  EXPECT_EQ(l.changed, 3);
  // The counter must stay at 0 here. At -1 the next BeginUpdate would bring it to 0, and that
  // block would hold nothing back.
  EXPECT_EQ(l.UpdateCount(), 0);
  // An empty block still ends with a notification.
  l.BeginUpdate();
  l.EndUpdate();
  EXPECT_EQ(l.changed, 4);
  EXPECT_EQ(l.events, 2);
}

TEST(StringList, NoEventWithoutAHandler) {
  TStringList l;
  l.Add("a");  // must not call an empty handler
  l.OnChange = nullptr;
  // The list still holds an item, so clearing it does notify, and the removed handler is really
  // put to the test.
  l.Clear();
  EXPECT_EQ(l.Count(), 0);
}

// CR LF counts as one line end, and CR or LF alone as one each. A line end closes a line and does
// not open another, so "a\r" is one line and "\r\n" a single empty one, while the empty text has
// no lines at all.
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
    std::string expected;
    // Text() puts CR LF after each line, the last one included, so "a" comes back as "a\r\n" and
    // the original line ends are not kept.
    for (const std::string& line : c.lines) expected += line + "\r\n";
    EXPECT_EQ(l.Text(), expected) << testing::PrintToString(c.text);
  }
}

TEST(StringListLines, FilesReadAsLinesAndWrittenWithCrLf) {
  TempDir dir;
  // The length is given because the literal holds a NUL, where a conversion from a plain C string
  // would stop. What follows it in the file is not read as a line.
  WriteFile(dir / "in.txt", std::string("one\ntwo\r\nthree\rfour\n\rfive\0gone\n", 32));
  TStringList l;
  l.LoadFromFile(dir / "in.txt");
  EXPECT_EQ(Items(l), (std::vector<std::string>{"one", "two", "three", "four", "", "five"}));
  l.SaveToFile(dir / "out.txt");
  EXPECT_EQ(ReadFile(dir / "out.txt"), "one\r\ntwo\r\nthree\r\nfour\r\n\r\nfive\r\n");
  // Saving replaces the whole file.
  WriteFile(dir / "long.txt", std::string(1000, 'x'));
  // The old file has 1000 bytes and the new text 31, so anything left over would show in the
  // comparison.
  l.SaveToFile(dir / "long.txt");
  EXPECT_EQ(ReadFile(dir / "long.txt"), ReadFile(dir / "out.txt"));
  // An empty file gives no lines; an empty list an empty file.
  WriteFile(dir / "empty.txt", "");
  // Loading replaces the items already in the list; it does not add to them.
  l.LoadFromFile(dir / "empty.txt");
  EXPECT_EQ(l.Count(), 0);
  l.SaveToFile(dir / "out.txt");
  EXPECT_EQ(ReadFile(dir / "out.txt"), "");
}

// Opening the file has to come before the list is cleared, otherwise a failed load would lose the
// item.
TEST(StringListLines, FileErrorsNameTheFileAndKeepTheList) {
  TempDir dir;
  TStringList l;
  l.Add("kept");
  const std::string missing = dir / "missing.txt";
  EXPECT_EQ(MessageOf<EFOpenError>([&] { l.LoadFromFile(missing); }),
            "cannot open file \"" + missing + "\": No such file or directory");
  EXPECT_EQ(MessageOf<EFOpenError>([&] { l.LoadFromFile(dir.path().string()); }),
            "cannot open file \"" + dir.path().string() + "\": Is a directory");
  // The missing part is the parent directory, which saving does not create.
  const std::string noDir = dir / "no/such/out.txt";
  EXPECT_EQ(MessageOf<EFCreateError>([&] { l.SaveToFile(noDir); }),
            "cannot create file \"" + noDir + "\": No such file or directory");
  EXPECT_EQ(Items(l), std::vector<std::string>{"kept"});
}

TEST(StringListLines, WriteFailureRaisesEWriteError) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TStringList l;
  // The single long line makes it likely that the write fails while the text is being sent, though
  // an error raised on closing would satisfy the test as well.
  l.SetText(std::string(200000, 'x'));
  EXPECT_THROW(l.SaveToFile("/dev/full"), EWriteError);
}

}  // namespace
}  // namespace quarvel
