// SPDX-License-Identifier: MIT
// The image reference fix on real extracted files: the references rewritten,
// the images renamed (only the book's own files straight in the output
// directory, never over an existing file, never through a link), the TOC
// names following, the page saved with CR LF only when something changed,
// and the errors of each step.

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <thread>

#include "base/Exceptions.h"
#include "tests/support/ReaderTestUtil.h"

namespace quarvel {
namespace {

using testsupport::MessageOf;
using testsupport::RbWriter;
using testsupport::ReadFile;
using testsupport::SaveBook;
using testsupport::TempDir;
using testsupport::WriteFile;

std::string Swap(std::string s, char from, char to) {
  for (char& c : s)
    if (c == from) c = to;
  return s;
}

// A book saved, probed and extracted into out/. The fix must leave the
// process's current directory alone, whatever happens.
class ImageFix : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(std::filesystem::current_path(), startDir_); }

  void Extract(const RbWriter& w) {
    reader.SetMaintainConsistancy(true);
    reader.SetFilename(SaveBook(dir, w));
    ASSERT_EQ(reader.Probe(), ProbeError::None) << reader.ErrorStr();
    std::filesystem::create_directory(out);
    for (int32_t i = 1; i <= reader.Nfiles(); ++i) reader.ExtractFileTo(i, out);
  }
  // Runs the fix over every entry, as the extraction run does.
  void FixAll(bool rename = true, bool addFont = false) {
    for (int32_t i = 1; i <= reader.Nfiles(); ++i) reader.FixRPImages(i, rename, addFont, out);
  }
  std::vector<std::string> TocNames() const {
    std::vector<std::string> names;
    for (int32_t i = 1; i <= reader.Nfiles(); ++i) names.push_back(reader.EntryName(i));
    return names;
  }
  std::string Out(const std::string& name) const { return ReadFile(std::filesystem::path(out) / name); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(std::filesystem::path(out) / name); }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(out)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  const std::filesystem::path startDir_ = std::filesystem::current_path();
  TempDir dir;
  Trbfile reader;
  const std::string out = dir / "out";
};

TEST_F(ImageFix, AsTheExtractionRunCallsIt) {
  const std::string page = "<HTML>\n<BODY>\n<P>Text\n<IMG SRC='pic.gif' ALT='x'>\n</BODY>\n</HTML>";
  Extract(RbWriter().Compressed("page.html", page).Stored("pic.gif", "GIF89a"));
  FixAll();
  EXPECT_EQ(Out("page.html"), "<HTML>\r\n<BODY>\r\n<P>Text\r\n<IMG SRC='pic.png' ALT='x'>\r\n</BODY>\r\n</HTML>\r\n");
  EXPECT_EQ(Files(), (std::vector<std::string>{"page.html", "pic.png"}));
  EXPECT_EQ(Out("pic.png"), "GIF89a");
  EXPECT_EQ(TocNames(), (std::vector<std::string>{"page.html", "pic.png"}));
}

TEST_F(ImageFix, OverlappingTagsAreWalkedWithinABudget) {
  // A tag inside another is still visited, as the walker finds it...
  Extract(RbWriter().Stored("nest.html", "<a<IMG SRC='x.gif'>").Stored("x.gif", "X"));
  FixAll();
  EXPECT_EQ(Out("nest.html"), "<a<IMG SRC='x.png'>\r\n");
  // ...but a page made of overlapping tags, which would make the walk
  // quadratic, is refused at once.
  Trbfile& r = reader;
  const std::string page = std::string(200000, '<') + ">";
  RbWriter().Stored("tangle.html", page).Save(dir / "tangle.rb");
  r.SetFilename(dir / "tangle.rb");
  r.ExtractFileTo(1, out);
  EXPECT_EQ(MessageOf<EFormatError>([&] { r.FixRPImages(1, true, false, out); }),
            "the tags of page \"tangle.html\" overlap too much to be walked");
  EXPECT_EQ(Out("tangle.html"), page);  // untouched
}

// One file whose SRC attributes are met in this order; the extension length
// found for one is tried first on the next.
TEST_F(ImageFix, WorkedValues) {
  struct Row {
    std::string a, v, from, to;  // from/to empty: no rename
  };
  const Row rows[] = {
      {"SRC='pic.gif'", "SRC='pic.png'", "pic.gif", "pic.png"},
      {"SRC='pic.jpeg'", "SRC='pic.png'", "pic.jpeg", "pic.png"},  // E 3 -> 4
      {"SRC='a.gif'", "SRC='a.png'", "a.gif", "a.png"},            // E 4 -> 3
      {"src='b.JPG'", "src='b.png'", "b.JPG", "b.png"},
      {"SRC='c.png'", "SRC='c.png'", "", ""},                  // already png
      {"SRC='g.h.x.'", "SRC='g.h.png'", "g.h.x.", "g.h.png"},  // a dot before the quote does not count: E 2
      {"SRC='d'", "SRC='d'", "", ""},                          // no dot: E 0
      {"SRC='e.tiff'", "SRC='e.png'", "e.tiff", "e.png"},      // E 0 -> 4
      {"SRC='f..gif'", "SRC='f.png'", "f..gif", "f.png"},      // the dot at the kept distance
      {"SRC='img/h.gif'", "SRC='img/h.gif'", "", ""},          // not the book's file: left as it is
  };
  for (char quote : {'\'', '"'}) {
    SCOPED_TRACE(std::string("quote ") + quote);
    std::filesystem::remove_all(out);
    std::string page, expected;
    RbWriter w;
    for (const Row& r : rows) {
      page += "<IMG " + Swap(r.a, '\'', quote) + ">\n";
      expected += "<IMG " + Swap(r.v, '\'', quote) + ">\r\n";
    }
    w.Stored("page.htm", page);
    std::map<std::string, std::string> files;  // name in out/ -> content
    for (const Row& r : rows) {
      const std::string old = r.a.substr(5, r.a.size() - 6);
      if (old.find('/') == std::string::npos) w.Stored(old, "data of " + old);
    }
    Extract(w);
    std::filesystem::create_directory(std::filesystem::path(out) / "img");
    WriteFile(std::filesystem::path(out) / "img/h.gif", "data of img/h.gif");
    FixAll();
    EXPECT_EQ(Out("page.htm"), expected);
    // pic.jpeg keeps its name: pic.png was taken by pic.gif.
    EXPECT_EQ(Files(), (std::vector<std::string>{"a.png", "b.png", "c.png", "d", "e.png", "f.png", "g.h.png", "img",
                                                 "page.htm", "pic.jpeg", "pic.png"}));
    EXPECT_EQ(Out("pic.png"), "data of pic.gif");
    EXPECT_EQ(Out("f.png"), "data of f..gif");
    EXPECT_EQ(Out("img/h.gif"), "data of img/h.gif");
    EXPECT_EQ(TocNames(), (std::vector<std::string>{"page.htm", "pic.png", "pic.png", "a.png", "b.png", "c.png",
                                                    "g.h.png", "d", "e.png", "f.png"}));
  }
}

TEST_F(ImageFix, WhichAttributesCountAsSrc) {
  struct Case {
    const char* what;
    std::string img, fixed;
  };
  const Case cases[] = {
      {"two SRC attributes, any case", "<img Src='a.gif' sRc=\"b.gif\">", "<img Src='a.png' sRc=\"b.png\">"},
      {"blanks around the equals sign", "<IMG SRC = 'a.gif'>", ""},
      {"unquoted value", "<IMG SRC=a.gif>", ""},
      {"name only begins with SRC", "<IMG SRCSET='a.gif 2x' SRCX='b.gif'>", ""},
      {"mismatched quotes", "<IMG SRC='a.gif\">", ""},
      {"no IMG tag", "<A SRC='a.gif'><IMAGE SRC='a.gif'>", ""},
      {"empty value", "<IMG SRC=''>", ""},
      {"the tag rewritten with single blanks", "<IMG  ALT=x\n  SRC='a.gif'   BORDER=0>",
       "<IMG ALT=x SRC='a.png' BORDER=0>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(out);
    reader.SetFilename("");
    Extract(RbWriter().Stored("p.html", c.img + "\n").Stored("a.gif", "A").Stored("b.gif", "B"));
    FixAll();
    if (c.fixed.empty()) {
      EXPECT_EQ(Out("p.html"), c.img + "\n");  // not saved: LF kept
      EXPECT_TRUE(Exists("a.gif"));
    } else {
      EXPECT_EQ(Out("p.html"), c.fixed + "\r\n");
    }
  }
}

// Left-alone attributes do not touch the extension length carried across.
TEST_F(ImageFix, LeftAloneAttributesKeepTheExtensionLength) {
  Extract(RbWriter().Stored("p.html", "<IMG SRC='x.jpeg'><IMG SRC=y.gif SRCSET='z.gif'><IMG SRC='a..gif'>"));
  FixAll(false);
  EXPECT_EQ(Out("p.html"), "<IMG SRC='x.png'><IMG SRC=y.gif SRCSET='z.gif'><IMG SRC='a.png'>\r\n");
}

TEST_F(ImageFix, PagesWithoutChangesAreNotTouched) {
  const std::string pages[] = {
      "<HTML>\n<P>No image</P>\r</HTML>", "<IMG SRC='pic.png'>\n", "<IMG SRC='noext'>\n",
      "<HEAD><BODY>\n",  // no font asked for
  };
  RbWriter w;
  for (size_t i = 0; i < std::size(pages); ++i) w.Stored("p" + std::to_string(i) + ".html", pages[i]);
  Extract(w);
  const auto before = std::filesystem::last_write_time(std::filesystem::path(out) / "p0.html");
  FixAll();
  for (size_t i = 0; i < std::size(pages); ++i) EXPECT_EQ(Out("p" + std::to_string(i) + ".html"), pages[i]);
  EXPECT_EQ(std::filesystem::last_write_time(std::filesystem::path(out) / "p0.html"), before);
}

TEST_F(ImageFix, TwoPagesSharingAnImage) {
  Extract(RbWriter()
              .Stored("one.html", "<IMG SRC=\"pic.gif\">")
              .Stored("two.html", "<IMG SRC='pic.gif'>")
              .Stored("pic.gif", "GIF"));
  FixAll();
  EXPECT_EQ(Out("one.html"), "<IMG SRC=\"pic.png\">\r\n");
  EXPECT_EQ(Out("two.html"), "<IMG SRC='pic.png'>\r\n");
  EXPECT_EQ(Files(), (std::vector<std::string>{"one.html", "pic.png", "two.html"}));
  EXPECT_EQ(TocNames(), (std::vector<std::string>{"one.html", "two.html", "pic.png"}));
}

TEST_F(ImageFix, AnExistingTargetIsNeverReplaced) {
  Extract(RbWriter().Stored("p.html", "<IMG SRC='pic.gif'>").Stored("pic.gif", "GIF").Stored("pic.png", "PNG"));
  FixAll();
  EXPECT_EQ(Out("p.html"), "<IMG SRC='pic.png'>\r\n");
  EXPECT_EQ(Out("pic.gif"), "GIF");
  EXPECT_EQ(Out("pic.png"), "PNG");
  EXPECT_EQ(TocNames(), (std::vector<std::string>{"p.html", "pic.png", "pic.png"}));
}

TEST_F(ImageFix, NamesReachingOutsideAreNotRenamed) {
  const std::string outside = dir / "secret.gif";
  const std::string absolute = dir / "abs.gif";
  WriteFile(outside, "S");
  WriteFile(absolute, "A");
  std::filesystem::create_directories(dir / "out/sub");
  WriteFile(dir / "out/sub/x.gif", "X");
  const std::string page =
      "<IMG SRC='../secret.gif'><IMG SRC='" + absolute + "'><IMG SRC='sub/../../secret.gif'>" + "<IMG SRC='sub/x.gif'>";
  Extract(RbWriter().Stored("p.html", page).Stored("../secret.gif", "name is flattened"));
  FixAll();
  // None names a file of the book straight in the output directory: nothing
  // is renamed, no reference rewritten, the page not saved.
  EXPECT_EQ(Out("p.html"), page);
  EXPECT_EQ(ReadFile(outside), "S");
  EXPECT_EQ(ReadFile(absolute), "A");
  EXPECT_FALSE(std::filesystem::exists(dir / "secret.png"));
  EXPECT_FALSE(std::filesystem::exists(dir / "abs.png"));
  EXPECT_EQ(Out("sub/x.gif"), "X");
  // The TOC holds the flattened name, which matches no reference.
  EXPECT_EQ(TocNames(), (std::vector<std::string>{"p.html", ".._secret.gif"}));
}

TEST_F(ImageFix, RenameOffRewritesOnlyTheReferences) {
  Extract(RbWriter().Stored("p.html", "<IMG SRC='pic.gif'>").Stored("pic.gif", "GIF"));
  FixAll(false);
  EXPECT_EQ(Out("p.html"), "<IMG SRC='pic.png'>\r\n");
  EXPECT_EQ(Files(), (std::vector<std::string>{"p.html", "pic.gif"}));
  EXPECT_EQ(TocNames(), (std::vector<std::string>{"p.html", "pic.gif"}));
}

TEST_F(ImageFix, AddFontReplacesHeadAndBody) {
  const std::string font = "<font face=\"Verdana\"size=\"1\">";
  struct Case {
    const char* what;
    std::string page, fixed;
  };
  const Case cases[] = {
      {"head with attributes, then body, then an image",
       "<HTML><HEAD lang=en>\n<TITLE>t</TITLE>\n</HEAD><BODY bgcolor=white><IMG SRC='a.gif'></HTML>",
       "<HTML><HEAD> " + font + "\r\n<TITLE>t</TITLE>\r\n</HEAD><Body> " + font + "<IMG SRC='a.png'></HTML>\r\n"},
      {"the tag right after the inserted text is examined for BODY", "<head><body>x",
       "<HEAD> " + font + "<Body> " + font + "x\r\n"},
      {"the tag right after the inserted text is examined for IMG", "<head><img src='a.gif'>",
       "<HEAD> " + font + "<img src='a.png'>\r\n"},
      {"a HEAD right after BODY is not", "<body><head>", "<Body> " + font + "<head>\r\n"},
      {"no image: saved all the same", "<HEAD>\n<P>", "<HEAD> " + font + "\r\n<P>\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(out);
    reader.SetFilename("");
    Extract(RbWriter().Stored("p.html", c.page).Stored("a.gif", "A"));
    FixAll(true, true);
    EXPECT_EQ(Out("p.html"), c.fixed);
  }
}

TEST_F(ImageFix, EntryTest) {
  struct Case {
    const char* name;
    bool processed;
  };
  const Case cases[] = {{"page.htm", true}, {"PAGE.HTML", true}, {"a.xhtml", true}, {"htm", true},
                        {"a.txt", false},   {"x.htmx", false},   {"ht", false},     {"page.html.gif", false}};
  RbWriter w;
  for (const Case& c : cases) w.Stored(c.name, "<IMG SRC='a.gif'>");
  w.Stored("a.gif", "A");
  Extract(w);
  const std::string missing = dir / "missing";
  for (int32_t i = 1; i <= static_cast<int32_t>(std::size(cases)); ++i) {
    const Case& c = cases[i - 1];
    if (c.processed) {
      // A directory that does not exist shows that the entry got that far.
      try {
        reader.FixRPImages(i, true, false, missing);
        ADD_FAILURE() << c.name << ": no error";
      } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode(), ENOENT);
        EXPECT_EQ(e.Message(), "cannot change to directory \"" + missing + "\": No such file or directory (error 2)");
      }
      reader.FixRPImages(i, true, false, out);
      EXPECT_EQ(Out(c.name), "<IMG SRC='a.png'>\r\n") << c.name;
    } else {
      EXPECT_NO_THROW(reader.FixRPImages(i, true, false, missing)) << c.name;
      EXPECT_EQ(Out(c.name), "<IMG SRC='a.gif'>") << c.name;
    }
  }
}

TEST_F(ImageFix, PageThatCannotBeOpened) {
  Extract(RbWriter().Stored("p.html", "<IMG SRC='a.gif'>").Stored("a.gif", "A"));
  std::filesystem::remove(std::filesystem::path(out) / "p.html");
  EXPECT_EQ(MessageOf<EFOpenError>([&] { reader.FixRPImages(1, true, false, out); }),
            "cannot open file \"p.html\": No such file or directory");
  EXPECT_EQ(Files(), std::vector<std::string>{"a.gif"});
}

TEST_F(ImageFix, PageThatCannotBeSavedKeepsTheRenames) {
  // The page refers to itself: its TOC slot follows the rename to x.png, and
  // the page is saved under that name, where a directory stands.
  Extract(RbWriter().Stored("x.html", "<IMG SRC='x.html'>"));
  std::filesystem::create_directory(std::filesystem::path(out) / "x.png");
  EXPECT_EQ(MessageOf<EFCreateError>([&] { reader.FixRPImages(1, true, false, out); }),
            "cannot create file \"" + out + "/x.png\": Is a directory");
  EXPECT_EQ(TocNames(), std::vector<std::string>{"x.png"});
  EXPECT_EQ(Out("x.html"), "<IMG SRC='x.html'>");
}

TEST_F(ImageFix, EntryNamesOfCallersAreCheckedToo) {
  Extract(RbWriter().Stored("p.html", "<IMG SRC='a.gif'>"));
  reader.SetEntryName(1, "../p.html");
  EXPECT_EQ(MessageOf<EUnsafePathError>([&] { reader.FixRPImages(1, true, false, out); }),
            "name \"../p.html\" would leave the directory \"" + out + "\"");
}

// The directory "./" with a page name that has a directory part: the fix
// works in that part, taken from the current directory, and the page is
// named below it as it stands ("sub/q.html" in "sub").
TEST(ImageFixDirectory, DotWithAPageInASubdirectory) {
  TempDir dir;
  std::filesystem::create_directories(dir / "sub/sub");
  WriteFile(dir / "sub/sub/q.html", "<IMG SRC='b.gif'>");
  WriteFile(dir / "sub/b.gif", "B");
  Trbfile reader;
  reader.SetNfiles(2);
  reader.SetEntryName(1, "sub/q.html");
  reader.SetEntryName(2, "b.gif");
  const std::filesystem::path start = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  reader.FixRPImages(1, true, false, "./");
  const std::filesystem::path after = std::filesystem::current_path();
  std::filesystem::current_path(start);
  EXPECT_EQ(after, std::filesystem::canonical(dir.path()));
  EXPECT_EQ(ReadFile(dir / "sub/sub/q.html"), "<IMG SRC='b.png'>\r\n");
  EXPECT_EQ(ReadFile(dir / "sub/b.png"), "B");
}

// Several readers fix pages in directories of their own at the same time:
// with no process-wide state in the way, each finds its own files.
TEST(ImageFixDirectory, ReadersOnSeveralThreadsAtOnce) {
  constexpr int kReaders = 4, kPages = 30;
  TempDir dir;
  std::vector<std::string> outs;
  for (int r = 0; r < kReaders; ++r) {
    const std::filesystem::path out = dir / ("out" + std::to_string(r));
    std::filesystem::create_directory(out);
    for (int p = 0; p < kPages; ++p) {
      WriteFile(out / ("p" + std::to_string(p) + ".html"), "<IMG SRC='i" + std::to_string(p) + ".gif'>");
      WriteFile(out / ("i" + std::to_string(p) + ".gif"), std::to_string(r));
    }
    outs.push_back(out.string());
  }
  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&outs, r] {
      Trbfile reader;
      reader.SetNfiles(2 * kPages);
      for (int p = 0; p < kPages; ++p) {
        reader.SetEntryName(p + 1, "p" + std::to_string(p) + ".html");
        reader.SetEntryName(kPages + p + 1, "i" + std::to_string(p) + ".gif");
      }
      for (int p = 1; p <= kPages; ++p) reader.FixRPImages(p, true, false, outs[static_cast<size_t>(r)]);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int r = 0; r < kReaders; ++r)
    for (int p = 0; p < kPages; ++p) {
      const std::filesystem::path out = outs[static_cast<size_t>(r)];
      EXPECT_EQ(ReadFile(out / ("i" + std::to_string(p) + ".png")), std::to_string(r));
      EXPECT_EQ(ReadFile(out / ("p" + std::to_string(p) + ".html")), "<IMG SRC='i" + std::to_string(p) + ".png'>\r\n");
    }
}

}  // namespace
}  // namespace quarvel
