// SPDX-License-Identifier: MIT
// The tag walker: steps in both directions with their positions and skipped
// texts, the parsing of a tag into name and attributes, the rewrite of a tag
// whose attributes change, deleting and inserting, and files as lines.

#include <gtest/gtest.h>

#include <sstream>

#include "base/Directory.h"
#include "base/Exceptions.h"
#include "html/TagWalker.h"
#include "testing/TempDir.h"
#include "tests/support/MessageOf.h"

namespace quarvel {
namespace {

using testsupport::MessageOf;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// The walker's state in one line: the step's result, the cursor, the tag
// record (start+length, then name and [attributes] when a tag is current) and
// the skipped text as position:text.
std::string State(THtmlParser& p, bool result) {
  // Callers write State(p, p.NextTag()). The step runs while the arguments are evaluated and p is
  // a reference, so the line describes the walker after the step. Positions count from 1: in
  // x<b>yz<i>w the first tag reads 2+3, for characters 2 to 4. A start of 0 means that no tag is
  // current, with length 0 on a fresh walker and 1 after a failed step.
  std::ostringstream s;
  s << (result ? "found" : "none") << " cursor=" << p.Cursor() << " tag=" << p.TagStart() << "+" << p.TagLength();
  if (const TTag* t = p.CurrentTag()) {
    s << " " << t->Name();
    for (int i = 0; i < t->Params().Count(); ++i) s << " [" << t->Params()[i] << "]";
  }
  s << " skip=" << p.SkippedPos() << ":" << p.SkippedText();
  return s.str();
}

struct Step {
  // Fwd and Back are moves, the other four are edits. The kind decides which of the fields below
  // are used and what the expected text is compared with.
  enum Kind { Fwd, Back, Delete, Insert, PutParam, AddParam } kind;
  std::string expected;   // State() afterwards; for edits, the document
  std::string text = {};  // the inserted text or the attribute text
  // Counts from 0, unlike the positions in the document.
  int index = 0;          // the attribute replaced
};

struct WalkCase {
  const char* what;
  std::string document;
  // The steps share one walker, so each starts from the cursor, tag and text the one before it
  // left. Inserting or removing a step changes what the later ones should expect.
  std::vector<Step> steps;
};

// Runs the steps; edits compare the document, moves the state.
void RunWalk(const WalkCase& c) {
  // The checks are in a helper shared by all cases, so their own line does not tell which case
  // failed. The two traces add the case and the step, counted from 1.
  SCOPED_TRACE(c.what);
  THtmlParser p;
  p.SetText(c.document);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& st = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1));
    switch (st.kind) {
      case Step::Fwd:
        EXPECT_EQ(State(p, p.NextTag()), st.expected);
        break;
      case Step::Back:
        EXPECT_EQ(State(p, p.FindTag(false)), st.expected);
        break;
      case Step::Delete:
        // Deleting must also leave no tag current. In a<b>c<d>e the text becomes ac<d>e, and a tag
        // start still at 2 would fail the check for "<" after the switch.
        p.DeleteTag();
        EXPECT_EQ(p.Text(), st.expected);
        break;
      case Step::Insert:
        p.InsertText(st.text);
        EXPECT_EQ(p.Text(), st.expected);
        break;
      case Step::PutParam:
        // The pointer is null when no tag is current. A failed ASSERT leaves only this function,
        // so the rest of this case is dropped while the other cases still run.
        ASSERT_NE(p.CurrentTag(), nullptr);
        // Only the attribute list is touched; the tag rewrites itself in the document through the
        // list's change notice. In the IMG case the 25 characters with double blanks and a line
        // break become 21 with single blanks, so the following P is found at 26.
        p.CurrentTag()->Params().Put(st.index, st.text);
        EXPECT_EQ(p.Text(), st.expected);
        break;
      case Step::AddParam:
        ASSERT_NE(p.CurrentTag(), nullptr);
        p.CurrentTag()->Params().Add(st.text);
        EXPECT_EQ(p.Text(), st.expected);
        break;
    }
    // While a tag is current the document holds it where the record says.
    if (p.TagStart() != 0) {
      const std::string& t = p.Text();
      // The shortest tag is "<>", with an empty name.
      ASSERT_GE(p.TagLength(), 2);
      // The last character of the tag is at start + length - 1, counted from 1, and may be the
      // last of the document. Both bounds are asserted, not just expected, because the lines below
      // index the text with these numbers.
      ASSERT_LE(static_cast<size_t>(p.TagStart() + p.TagLength() - 1), t.size());
      // One is taken off to turn a position into an index; for the closing sign it is the same one
      // on top of the one for the inclusive end, hence two.
      EXPECT_EQ(t[p.TagStart() - 1], '<');
      EXPECT_EQ(t[p.TagStart() + p.TagLength() - 2], '>');
      if (st.kind == Step::PutParam || st.kind == Step::AddParam) {
        // The position of "<" counted from 1 is the index of the character behind it, so this
        // takes the text between the angle brackets. It is compared only after an attribute edit,
        // since a tag not yet rewritten may still hold runs of blanks or line breaks that
        // TagText() does not.
        EXPECT_EQ(t.substr(p.TagStart(), p.TagLength() - 2), p.CurrentTag()->TagText());
      }
    }
  }
}

TEST(HtmlWalk, Steps) {
  using S = Step;
  // A step forwards starts looking behind the "<" of the current tag, not behind its ">". That is
  // why <a<b> gives first "a<b" at 1 and then "b" at 3. An insertion goes in before the character
  // at the cursor: in x<a b>y with the tag at 2, inserting ZZ moves the tag to 4, and the
  // attribute edit that follows must land there.
  const WalkCase cases[] = {
      {"forwards through x<b>yz<i>w",
       "x<b>yz<i>w",
       {{S::Fwd, "found cursor=2 tag=2+3 b skip=1:x"},
        {S::Fwd, "found cursor=7 tag=7+3 i skip=5:yz"},
        {S::Fwd, "none cursor=10 tag=0+1 skip=10:w"},
        {S::Fwd, "none cursor=10 tag=0+1 skip=10:w"},
        {S::Fwd, "none cursor=10 tag=0+1 skip=10:w"}}},
      {"backwards from the second tag",
       "x<b>yz<i>w",
       {{S::Fwd, "found cursor=2 tag=2+3 b skip=1:x"},
        {S::Fwd, "found cursor=7 tag=7+3 i skip=5:yz"},
        {S::Back, "found cursor=2 tag=2+3 b skip=5:yz"},
        {S::Back, "none cursor=1 tag=0+1 skip=1:x"},
        {S::Back, "none cursor=1 tag=0+1 skip=1:x"}}},
      {"backwards on a fresh document starts at 1",
       "ab>c<d>",
       {{S::Back, "none cursor=1 tag=0+1 skip=1:a"}, {S::Fwd, "found cursor=5 tag=5+3 d skip=4:c"}}},
      {"empty document: nothing changes",
       "",
       {{S::Fwd, "none cursor=0 tag=0+0 skip=0:"}, {S::Back, "none cursor=0 tag=0+0 skip=0:"}}},
      {"<> is a tag with an empty name", "<>", {{S::Fwd, "found cursor=1 tag=1+2  skip=1:"}}},
      {"< without > is no tag", "ab<cd", {{S::Fwd, "none cursor=5 tag=0+1 skip=1:ab<cd"}}},
      {"a tag inside a tag",
       "<a<b>",
       {{S::Fwd, "found cursor=1 tag=1+5 a<b skip=1:"}, {S::Fwd, "found cursor=3 tag=3+3 b skip=2:a"}}},
      {"a tag found backwards may hold a >",
       "<a>b>",
       {{S::Fwd, "found cursor=1 tag=1+3 a skip=1:"},
        {S::Fwd, "none cursor=5 tag=0+1 skip=4:b>"},
        {S::Back, "found cursor=1 tag=1+5 a>b skip=6:"}}},
      {"a > inside a quoted value ends the tag",
       "<img alt=\"a>b\" src=x>",
       {{S::Fwd, "found cursor=1 tag=1+12 img [alt=\"a] skip=1:"},
        {S::Fwd, "none cursor=21 tag=0+1 skip=13:b\" src=x>"}}},
      {"text after the last > is skipped from behind it",
       "<p>ab>cd<q>",
       {{S::Fwd, "found cursor=1 tag=1+3 p skip=1:"}, {S::Fwd, "found cursor=9 tag=9+3 q skip=4:ab>cd"}}},
      {"rewrite on an attribute change",
       "ab<img  src=a.gif\r\n  alt=b>cd<p>",
       {{S::Fwd, "found cursor=3 tag=3+25 img [src=a.gif] [alt=b] skip=1:ab"},
        {S::PutParam, "ab<img src=a.png alt=b>cd<p>", "src=a.png", 0},
        {S::Fwd, "found cursor=26 tag=26+3 p skip=24:cd"}}},
      {"rewrite after a backward step moves the skipped position",
       "<a b>xy<c>",
       {{S::Fwd, "found cursor=1 tag=1+5 a [b] skip=1:"},
        {S::Fwd, "found cursor=8 tag=8+3 c skip=6:xy"},
        {S::Back, "found cursor=1 tag=1+5 a [b] skip=6:xy"},
        {S::PutParam, "<a bb>xy<c>", "bb", 0},
        {S::Back, "none cursor=1 tag=0+1 skip=1:<"}}},
      {"adding an attribute rewrites the tag",
       "<br>x",
       {{S::Fwd, "found cursor=1 tag=1+4 br skip=1:"},
        {S::AddParam, "<br clear=all>x", "clear=all"},
        {S::Fwd, "none cursor=15 tag=0+1 skip=15:x"}}},
      {"delete, insert a tag, step: the inserted tag is not visited",
       "a<b>c<d>e",
       {{S::Fwd, "found cursor=2 tag=2+3 b skip=1:a"},
        {S::Delete, "ac<d>e"},
        {S::Insert, "a<x>c<d>e", "<x>"},
        {S::Fwd, "found cursor=6 tag=6+3 d skip=5:c"}}},
      {"delete the last tag, insert before the last character",
       "ab<c>",
       {{S::Fwd, "found cursor=3 tag=3+3 c skip=1:ab"}, {S::Delete, "ab"}, {S::Insert, "aXb", "X"}}},
      {"delete with no tag does nothing", "a<b>", {{S::Delete, "a<b>"}, {S::Fwd, "found cursor=2 tag=2+3 b skip=1:a"}}},
      {"insert at the document's last character",
       "abc",
       {{S::Fwd, "none cursor=3 tag=0+1 skip=1:abc"},
        {S::Insert, "abXYc", "XY"},
        {S::Fwd, "none cursor=5 tag=0+1 skip=5:c"}}},
      {"insert into an empty document", "", {{S::Insert, "<i>", "<i>"}, {S::Back, "found cursor=1 tag=1+3 i skip=4:"}}},
      {"insert while a tag is current moves the tag with its text",
       "x<a b>y",
       {{S::Fwd, "found cursor=2 tag=2+5 a [b] skip=1:x"},
        {S::Insert, "xZZ<a b>y", "ZZ"},
        {S::PutParam, "xZZ<a c>y", "c", 0},
        {S::Fwd, "none cursor=9 tag=0+1 skip=9:y"}}},
  };
  for (const WalkCase& c : cases) RunWalk(c);
}

TEST(HtmlWalk, TheTagObjectIsRefilledAtEveryStep) {
  THtmlParser p;
  p.SetText("<a x><b>");
  ASSERT_TRUE(p.NextTag());
  // The pointer is kept across the next step on purpose, to show that callers who hold it see the
  // new tag's content rather than the old one's.
  TTag* held = p.CurrentTag();
  ASSERT_TRUE(p.NextTag());
  EXPECT_EQ(p.CurrentTag(), held);
  EXPECT_EQ(held->Name(), "b");
  // The attribute x of the first tag must be gone, not merely followed by new ones.
  EXPECT_EQ(held->Params().Count(), 0);
  // A failed step: no current tag; changing the held object's attributes
  // leaves the document untouched.
  EXPECT_FALSE(p.NextTag());
  EXPECT_EQ(p.CurrentTag(), nullptr);
  held->Params().Add("y=1");
  held->Params().Clear();
  EXPECT_EQ(p.Text(), "<a x><b>");
}

TEST(HtmlWalk, SetTextAndResetForgetTheWalk) {
  THtmlParser p;
  p.SetText("a<b>c");
  ASSERT_TRUE(p.NextTag());
  p.Reset();
  // No step is taken here, so false is passed by hand. Length 0 instead of 1 tells a reset walker
  // from one whose step has failed.
  EXPECT_EQ(State(p, false), "none cursor=0 tag=0+0 skip=0:");
  // Reset keeps the document: the same tag can be found again without setting the text anew.
  ASSERT_TRUE(p.NextTag());
  p.SetText("<q>");
  EXPECT_EQ(State(p, false), "none cursor=0 tag=0+0 skip=0:");
  EXPECT_EQ(State(p, p.NextTag()), "found cursor=1 tag=1+3 q skip=1:");
}

TEST(HtmlScan, BothDirections) {
  struct Case {
    std::string s;
    char ch;
    int32_t start;
    bool forward;
    bool result;
    int32_t found;
  };
  // A failed scan still sets the position, one past the end going forwards and 0 going backwards:
  // 5 for a text of four characters, 1 for an empty one. A start outside the text is pulled to its
  // nearer end, so 0 works like 1 forwards and 9 like 4 backwards.
  const Case cases[] = {
      {"a<b<", '<', 1, true, true, 2},   {"a<b<", '<', 3, true, true, 4},  {"a<b<", '>', 1, true, false, 5},
      {"a<b<", '<', 0, true, true, 2},   {"", '<', 1, true, false, 1},     {"a<b<", '<', 3, false, true, 2},
      {"a<b<", '<', 1, false, false, 0}, {"a<b<", '<', 9, false, true, 4}, {"<", '<', 0, false, false, 0},
  };
  for (const Case& c : cases) {
    // Neither scan yields -1, so a position that was never written shows up in the second check.
    int32_t found = -1;
    const bool r = c.forward ? ScanForward(c.s, c.ch, c.start, found) : ScanBackward(c.s, c.ch, c.start, found);
    EXPECT_EQ(r, c.result) << c.s << " " << c.start << " " << c.forward;
    EXPECT_EQ(found, c.found) << c.s << " " << c.start << " " << c.forward;
  }
}

TEST(HtmlTag, Parse) {
  struct Case {
    std::string inner;
    std::string name;
    std::vector<std::string> params;
  };
  // Blanks separate attributes, but a closing quote ends one as well, so a='1'b='2' gives two
  // without a blank between them. Quotes count anywhere in an attribute: in x=it's ok the
  // apostrophe opens a stretch that swallows the blank and runs to the end. An equals sign with
  // blanks around it is an attribute of its own.
  const Case cases[] = {
      {"IMG SRC=x", "IMG", {"SRC=x"}},
      {"img  src='a b'  alt=it", "img", {"src='a b'", "alt=it"}},
      {"p a='1'b='2'", "p", {"a='1'", "b='2'"}},
      {"br/", "br/", {}},
      {"", "", {}},
      {" x", "", {"x"}},
      {"a\nb c", "a\nb", {"c"}},  // only a blank ends the name
      {"img\tsrc=x alt", "img\tsrc=x", {"alt"}},
      {"a x=\"it's\" y='say \"hi\"'", "a", {"x=\"it's\"", "y='say \"hi\"'"}},
      {"a b='c d", "a", {"b='c d"}},        // an open quote runs to the end
      {"a x=it's ok", "a", {"x=it's ok"}},  // an apostrophe inside a value opens a stretch
      {"a   b  \t c", "a", {"b", "c"}},     // no empty attributes
      {"a b\r\n", "a", {"b"}},
      {"a \xA0x\xE9 ", "a", {"\xA0x\xE9"}},  // bytes above 127 are not blanks
      {"img src = 'p.gif'", "img", {"src", "=", "'p.gif'"}},
      {"a ''", "a", {"''"}},
  };
  for (const Case& c : cases) {
    TTag t;
    t.Parse(c.inner);
    EXPECT_EQ(t.Name(), c.name) << testing::PrintToString(c.inner);
    std::vector<std::string> params;
    for (int i = 0; i < t.Params().Count(); ++i) params.push_back(t.Params()[i]);
    EXPECT_EQ(params, c.params) << testing::PrintToString(c.inner);
  }
}

TEST(HtmlTag, NamesTextAndChangeCallback) {
  TTag t;
  t.Parse("iMg\xE9  src='x'   alt=y");
  // Only ASCII letters change case, so the byte E9 stays as it is in whatever code page the
  // document has.
  EXPECT_EQ(t.UpperName(), "IMG\xE9");
  // The text is put together again from name and attributes with one blank between them; quotes
  // stay as they were written.
  EXPECT_EQ(t.TagText(), "iMg\xE9 src='x' alt=y");
  EXPECT_EQ(t.Params().Tag(), &t);
  int calls = 0;
  t.SetOnChange([&] { ++calls; });
  t.Params().Put(0, "src='z'");
  t.Params().Add("a");
  // The callback was set after the first Parse, so the two calls are one for the Put and one for
  // the Add.
  EXPECT_EQ(calls, 2);
  t.Parse("b");  // the list is cleared: one more call
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(t.TagText(), "b");
}

TEST(HtmlFiles, LoadTurnsLineEndsIntoCrLfAndSaveWritesThem) {
  TempDir dir;
  WriteFile(dir / "lf.html", "<p>one\n<p>two");
  THtmlParser p;
  p.LoadFromFile(dir / "lf.html");
  // The last line had no line end in the file and gets one, so the loaded document is longer than
  // the file even at its end.
  EXPECT_EQ(p.Text(), "<p>one\r\n<p>two\r\n");
  EXPECT_EQ(State(p, p.NextTag()), "found cursor=1 tag=1+3 p skip=1:");
  const Directory folder(dir.path().string());
  p.SaveToFile(folder, "out.html");
  EXPECT_EQ(ReadFile(dir / "out.html"), "<p>one\r\n<p>two\r\n");
  // Saving splits the document by the same rules.
  p.SetText(std::string("a\rb\n\rc\0d", 8));
  // The lines are a, b, an empty one and c, because LF followed by CR makes two line ends. The NUL
  // ends the text, so d is not written.
  p.SaveToFile(folder, "out.html");
  EXPECT_EQ(ReadFile(dir / "out.html"), "a\r\nb\r\n\r\nc\r\n");
  // Splitting happens on the way out only; the document in memory keeps its own line ends, the NUL
  // and the d.
  EXPECT_EQ(p.Text(), std::string("a\rb\n\rc\0d", 8));
}

TEST(HtmlFiles, ErrorsNameTheFileAndChangeNothing) {
  TempDir dir;
  THtmlParser p;
  p.SetText("a<b>");
  ASSERT_TRUE(p.NextTag());
  const std::string missing = dir / "missing.html";
  EXPECT_EQ(MessageOf<EFOpenError>([&] { p.LoadFromFile(missing); }),
            "cannot open file \"" + missing + "\": No such file or directory");
  // True is passed by hand, as no step is made. Cursor, tag and skipped text are compared along
  // with the document, so a failed load may not even restart the walk.
  EXPECT_EQ(State(p, true), "found cursor=2 tag=2+3 b skip=1:a");
  // A folder that is gone refuses the file before anything is written.
  std::filesystem::create_directory(dir / "gone");
  // The object is made while the folder still exists and the folder is removed afterwards, so it
  // is the saving that has to notice the loss.
  const Directory gone(dir / "gone");
  std::filesystem::remove(dir / "gone");
  EXPECT_THROW(p.SaveToFile(gone, "out.html"), EFCreateError);
  EXPECT_EQ(p.Text(), "a<b>");
}

}  // namespace
}  // namespace quarvel
