// SPDX-License-Identifier: MIT
// The window's EPUB button: where it sits, its texts from language lines 38
// to 40 or built-in English, and what a click writes, logs or shows.

#include <gtest/gtest.h>

#include <QMenu>
#include <QTest>

#include "book/Encoding.h"

#include "testing/EpubFile.h"
#include "testing/Pictures.h"
#include "tests/support/AppTestUtil.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using testsupport::EpubFile;
using testsupport::LanguageText;
using testsupport::Q;
using testsupport::RbWriter;
using testsupport::ReadFile;
using testsupport::Window;
using testsupport::WriteFile;

std::string S(const QString& s) { return s.toStdString(); }

RbWriter Book() {
  RbWriter w;
  w.Compressed("index.html", "<html><body><p>Hello</p><img src=pic.gif></body></html>")
      .Stored("pic.gif", testsupport::kGif)
      .Stored("locked.html", "x", 1)
      .Info("TITLE=Window Book\n");
  return w;
}

TEST(ConvertButton, SitsRightOfTheExtractButtonInsideTheSettingsBox) {
  Window w;
  app::TForm1& f = *w.form;
  EXPECT_EQ(f.Button2->geometry(), QRect(535, 96, 44, 25));
  EXPECT_FALSE(f.Button2->isHidden());
  EXPECT_EQ(f.Button2->parentWidget(), &f);
  // Inside the settings box, clear of the extract button and its progress bar.
  EXPECT_TRUE(f.GroupBox1->geometry().contains(f.Button2->geometry()));
  for (QWidget* other : {static_cast<QWidget*>(f.Button1), static_cast<QWidget*>(f.ProgressBar1),
                         static_cast<QWidget*>(f.CheckBox1), static_cast<QWidget*>(f.Edit1)})
    EXPECT_FALSE(f.Button2->geometry().intersects(other->geometry())) << S(other->objectName());
  EXPECT_EQ(S(f.Button2->text()), "EPUB");
}

TEST(ConvertButton, TextsFromLinesAfter37OrBuiltInEnglish) {
  struct Case {
    const char* name;
    std::string language;
    std::string button, hint;
  };
  const Case cases[] = {
      {"a file of 40 lines", LanguageText({}, 40), "L38", "L39"},
      {"a file of 37 lines", LanguageText(), "EPUB", "Write the book as an EPUB file beside it"},
      {"empty extra lines", LanguageText({{38, ""}, {39, ""}, {40, ""}}, 40), "EPUB",
       "Write the book as an EPUB file beside it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window w(c.language);
    w.Open();
    EXPECT_EQ(S(w.form->Button2->text()), c.button);
    EXPECT_EQ(S(w.form->Button2->toolTip()), c.hint);
    // The texts before line 38 are what they always were.
    EXPECT_EQ(S(w.form->Button1->text()), "L10");
  }
}

TEST(ConvertButton, WritesTheEpubBesideTheBookAndLogsItsPath) {
  Window w(LanguageText({}, 40));
  w.Open();
  app::TForm1& f = *w.form;
  Book().Save(w.dir / "book.rb");
  f.Edit1->SetText(Q(w.Path("book.rb")));
  f.Button2Click(&f);
  EXPECT_TRUE(w.boxes.boxes.empty()) << w.boxes.Texts().front();
  EXPECT_EQ(w.Log(), "entry 3 \"locked.html\" is encrypted; the page is left out\nL40 " + w.Path("book.epub") + "\n");
  EXPECT_NE(EpubFile(w.dir / "book.epub").Data("EPUB/package.opf").find("<dc:title>Window Book</dc:title>"),
            std::string::npos);
  // The book's information and the extract button are untouched.
  EXPECT_EQ(S(f.Label3->text()), "Window Book");
  EXPECT_TRUE(f.Button1->isEnabled());
}

// The button's arrow offers the encodings the reading window offers; the
// one checked reads the book.
TEST(ConvertButton, ReadsTheBookInTheEncodingItsMenuChecks) {
  Window w(LanguageText({}, 40));
  w.Open();
  app::TForm1& f = *w.form;
  std::vector<std::string> offered;
  for (const QAction* action : f.Button2->menu()->actions())
    if (!action->isSeparator()) offered.push_back(S(action->objectName()));
  std::vector<std::string> choices;
  for (const book::EncodingChoice& c : book::EncodingChoices()) choices.push_back(std::string("encoding:") + c.name);
  EXPECT_EQ(offered, choices);
  EXPECT_EQ(f.EpubEncoding(), "");

  // A title and a page in windows-1251 that nothing declares.
  RbWriter()
      .Compressed("index.html", "<html><body><p>\xCF\xF0\xE8\xE2\xE5\xF2</p></body></html>")
      .Info("TITLE=\xCA\xED\xE8\xE3\xE0\n")
      .Save(w.dir / "book.rb");
  f.Edit1->SetText(Q(w.Path("book.rb")));
  f.findChild<QAction*>("encoding:windows-1251")->trigger();
  EXPECT_EQ(f.EpubEncoding(), "windows-1251");
  f.Button2Click(&f);
  EXPECT_TRUE(w.boxes.boxes.empty()) << w.boxes.Texts().front();
  const EpubFile epub(w.dir / "book.epub");
  EXPECT_NE(epub.Data("EPUB/package.opf").find("<dc:title>Книга</dc:title>"), std::string::npos);
  EXPECT_NE(epub.Body("EPUB/text/index.xhtml").find("Привет"), std::string::npos);

  // Any name of one checks it; one the menu lacks joins it.
  f.SetEpubEncoding("cp1251");
  EXPECT_TRUE(f.findChild<QAction*>("encoding:windows-1251")->isChecked());
  f.SetEpubEncoding("ibm866");
  EXPECT_EQ(f.EpubEncoding(), "ibm866");
  EXPECT_EQ(S(f.Button2->menu()->actions().back()->text()), "ibm866");
  f.SetEpubEncoding("");
  EXPECT_TRUE(f.findChild<QAction*>("encoding:")->isChecked());
}

TEST(ConvertButton, FailuresGoToTheErrorBoxAndWriteNothing) {
  Window w;
  w.Open();
  app::TForm1& f = *w.form;
  Book().Save(w.dir / "book.rb");
  WriteFile(w.dir / "book.epub", "mine");
  WriteFile(w.dir / "notes.rb", "not a book");
  const std::pair<std::string, std::string> cases[] = {
      {"book.rb", "Cannot convert \"" + w.Path("book.rb") + "\": \"" + w.Path("book.epub") +
                      "\" already exists; it is left as it is"},
      {"notes.rb", "Cannot convert \"" + w.Path("notes.rb") + "\": not an RB book: the header is not recognised"},
  };
  for (const auto& [book, message] : cases) {
    w.boxes.boxes.clear();
    f.Edit1->SetText(Q(w.Path(book)));
    // Through the button, as the user clicks it: the error box is the
    // window's outermost handler.
    QTest::mouseClick(f.Button2, Qt::LeftButton);
    EXPECT_EQ(w.boxes.Texts(), std::vector<std::string>{message});
    EXPECT_EQ(w.Log(), "");
  }
  EXPECT_EQ(ReadFile(w.dir / "book.epub"), "mine");
  EXPECT_FALSE(fs::exists(w.dir / "notes.epub"));
}

// Converting needs no language file: the button keeps its English.
TEST(ConvertButton, WorksWithoutTheLanguageFile) {
  Window w(std::nullopt);
  w.Open();
  app::TForm1& f = *w.form;
  EXPECT_FALSE(f.Button1->isEnabled());
  EXPECT_TRUE(f.Button2->isEnabled());
  Book().Save(w.dir / "book.rb");
  f.Edit1->SetText(Q(w.Path("book.rb")));
  f.Button2Click(&f);
  EXPECT_TRUE(fs::exists(w.dir / "book.epub"));
  EXPECT_NE(w.Log().find("EPUB written: " + w.Path("book.epub") + "\n"), std::string::npos);
}

// The --convert mode: the book chosen as a drop chooses it, its EPUB written
// as by the button, and the window set to close, or left open on an error.
TEST(ConvertMode, ChoosesWritesAndClosesOrLeavesTheWindowOpen) {
  struct Case {
    const char* what;
    bool epubThere;
    bool closes;
    std::string log;  // BOOK and EPUB stand for the paths
  };
  const Case cases[] = {
      {"a book", false, true, "entry 3 \"locked.html\" is encrypted; the page is left out\nL40 EPUB\n"},
      {"a book whose EPUB exists", true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Window w(LanguageText({}, 40));
    w.Open();
    app::TForm1& f = *w.form;
    fs::create_directories(w.dir / "shelf");
    Book().Save(w.dir / "shelf/book.rb");
    if (c.epubThere) WriteFile(w.dir / "shelf/book.epub", "mine");
    const bool ended = app::Guarded([&] { f.RunConvert(QStringLiteral("shelf/book.rb")); });
    EXPECT_EQ(ended, c.closes);
    EXPECT_EQ(f.CloseOnTimer(), c.closes);
    std::string log = c.log;
    if (const size_t at = log.find("EPUB\n"); at != std::string::npos) log.replace(at, 4, w.Path("shelf/book.epub"));
    EXPECT_EQ(w.Log(), log);
    // Chosen either way: the file list stands on the book and its title shows.
    EXPECT_EQ(S(f.Edit1->text()), w.Path("shelf/book.rb"));
    EXPECT_EQ(S(f.FileListBox1->FileName()), w.Path("shelf/book.rb"));
    EXPECT_EQ(S(f.Label3->text()), "Window Book");
    if (c.epubThere) {
      EXPECT_EQ(ReadFile(w.dir / "shelf/book.epub"), "mine");
      EXPECT_EQ(w.boxes.Texts(),
                std::vector<std::string>{"Cannot convert \"" + w.Path("shelf/book.rb") + "\": \"" +
                                         w.Path("shelf/book.epub") + "\" already exists; it is left as it is"});
    } else {
      EXPECT_TRUE(w.boxes.boxes.empty());
      EXPECT_NE(EpubFile(w.dir / "shelf/book.epub").Data("EPUB/package.opf").find("<dc:title>Window Book</dc:title>"),
                std::string::npos);
    }
  }
}

}  // namespace
}  // namespace quarvel
