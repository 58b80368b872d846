// SPDX-License-Identifier: MIT
// The window as a whole: its design, the language file, start-up with a
// command line and the batch mode, the timer, choosing a book by typing, by
// dropping files and with the file-selection controls.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QThread>
#include <QUrl>

#include "base/Exceptions.h"
#include "frontend/Config.h"
#include "tests/support/AppTestUtil.h"
#include "tests/support/MessageOf.h"

namespace quarvel {
namespace {

using app::TFileListBox;
using testsupport::CurrentDirectoryGuard;
using testsupport::FakeDrives;
using testsupport::LanguageText;
using testsupport::MessageOf;
using testsupport::Q;
using testsupport::RbWriter;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::Window;
using testsupport::WriteFile;

namespace fs = std::filesystem;

std::string S(const QString& s) { return s.toStdString(); }

// A book not yet saved, so that the caller chooses where. Its record mixes line ends on purpose:
// the title line ends in a carriage return and line feed, the others in a line feed alone. The
// author holds the single byte E9, so the labels show whether it is converted.
RbWriter Book(const std::string& title) {
  RbWriter w;
  w.Stored("a.txt", "text").Info("TITLE=" + title + "\r\nAUTHOR=Caf\xE9\nPUBLISHER=Pub\nGENRE=Tale\nGENERATOR=Gen\n");
  return w;
}

// The five book labels in the order title, author, publisher, genre, generator, to be compared
// with BookLabels or kNoLabels as a whole.
std::vector<std::string> Labels(const app::TForm1& f) {
  return {S(f.Label3->text()), S(f.Label4->text()), S(f.Label5->text()), S(f.Label6->text()), S(f.Label7->text())};
}
const std::vector<std::string> kNoLabels(5, "");
// What the labels show for a book made by Book(title): the author's byte E9 has become the two
// UTF-8 bytes C3 A9, and the title has lost its carriage return.
std::vector<std::string> BookLabels(const std::string& title) { return {title, "Caf\xC3\xA9", "Pub", "Tale", "Gen"}; }

// --- Design ------------------------------------------------------------------------------

TEST(Design, ControlsInPlaceWithTheirInitialState) {
  // Open() is not called in this test, so everything below is the state the form has once it is
  // built, before the language file changes captions and title.
  Window w;
  app::TForm1& f = *w.form;
  EXPECT_EQ(f.size(), QSize(592, 423));
  // Equal minimum and maximum sizes keep the user from resizing the window, which the fixed
  // positions below depend on.
  EXPECT_EQ(f.minimumSize(), f.maximumSize());
  EXPECT_EQ(S(f.windowTitle()), "Quarvel : Invalid State Please check the Log Box");
  // The application icon, built into the program at the installed sizes.
  EXPECT_EQ(f.windowIcon().availableSizes(), QList<QSize>({{48, 48}, {128, 128}, {256, 256}}));

  struct Placed {
    const char* name;
    QWidget* widget;
    QRect geometry;
    bool visible;
  };
  // Geometry is relative to the parent widget. ProgressBar2 sits in GroupBox1, whose corner is at
  // 320, 0, so its 56, 128 is 376, 128 in the window: below Button1 and as wide.
  const Placed placed[] = {
      {"GroupBox2", f.GroupBox2, {8, 0, 305, 105}, true},
      {"RichEdit1", f.RichEdit1, {8, 112, 305, 281}, true},
      {"GroupBox1", f.GroupBox1, {320, 0, 265, 145}, true},
      {"ProgressBar2", f.ProgressBar2, {56, 128, 153, 9}, false},
      {"Edit1", f.Edit1, {328, 32, 249, 21}, true},
      {"CheckBox2", f.CheckBox2, {352, 56, 225, 17}, true},
      {"CheckBox1", f.CheckBox1, {352, 72, 225, 17}, true},
      {"Button1", f.Button1, {376, 96, 153, 25}, true},
      {"Button2", f.Button2, {535, 96, 44, 25}, true},
      {"Button3", f.Button3, {326, 96, 44, 25}, true},
      {"ProgressBar1", f.ProgressBar1, {376, 120, 153, 9}, false},
      {"DriveComboBox1", f.DriveComboBox1, {320, 152, 265, 19}, true},
      {"DirectoryListBox1", f.DirectoryListBox1, {320, 176, 265, 97}, true},
      {"FileListBox1", f.FileListBox1, {320, 280, 265, 113}, true},
  };
  for (const Placed& p : placed) {
    EXPECT_EQ(p.widget->geometry(), p.geometry) << p.name;
    // isHidden tells whether a control was hidden itself. isVisible would be false for all of them
    // here, as the window has not been shown.
    EXPECT_EQ(!p.widget->isHidden(), p.visible) << p.name;
  }
  // Labels size themselves to their text; their corner is fixed.
  const std::pair<QWidget*, QPoint> corners[] = {
      {f.Label3, {11, 16}}, {f.Label4, {11, 32}},     {f.Label5, {11, 48}},
      {f.Label6, {11, 64}}, {f.Label7, {11, 80}},     {f.Label1, {24, 16}},
      {f.Label2, {8, 392}}, {f.RUrllabel2, {8, 392}}, {f.RUrllabel1, {256, 408}},
  };
  for (const auto& [widget, corner] : corners) EXPECT_EQ(widget->pos(), corner) << S(widget->objectName());
  EXPECT_EQ(f.Label2->parentWidget(), &f);
  EXPECT_EQ(f.Label1->parentWidget(), f.GroupBox1);
  EXPECT_EQ(f.ProgressBar2->parentWidget(), f.GroupBox1);

  EXPECT_EQ(Labels(f), kNoLabels);  // FormCreate emptied them
  EXPECT_TRUE(f.Label2->isHidden());
  EXPECT_TRUE(f.RUrllabel2->isHidden());
  EXPECT_EQ(S(f.RUrllabel1->text()), config::kSiteHost);
  EXPECT_EQ(f.RUrllabel1->URL(), config::kSiteHost);
  EXPECT_EQ(S(f.GroupBox1->title()), "Paramètres");
  EXPECT_EQ(S(f.Label1->text()), "Nom du fichier à décoder");
  EXPECT_EQ(S(f.Button1->text()), "Décompresse");
  EXPECT_TRUE(f.CheckBox1->isChecked());
  EXPECT_FALSE(f.CheckBox2->isChecked());
  // Both bars are hidden at this point but have a position from the design, so a hidden bar is not
  // necessarily at zero.
  EXPECT_EQ(f.ProgressBar2->Position(), 50);
  EXPECT_EQ(f.ProgressBar1->Position(), 75);
  EXPECT_EQ(w.Log(), "");
  EXPECT_EQ(f.FileListBox1->Mask(), "*.rb");
  EXPECT_EQ(S(f.FileListBox1->Directory()), S(app::CurrentDirectory()));
  // The timer runs from construction on, not from Open(). The batch tests below rely on this: a
  // start-up that takes longer than the interval finds the tick already due.
  EXPECT_TRUE(f.Timer1->isActive());
  EXPECT_EQ(f.Timer1->interval(), 1000);

  // Colours of the design.
  EXPECT_EQ(f.RichEdit1->palette().color(QPalette::Base), QColor(0, 0, 0));
  EXPECT_EQ(f.RichEdit1->palette().color(QPalette::Text), QColor(0, 255, 0));
  EXPECT_EQ(f.Label3->palette().color(QPalette::WindowText), QColor(0, 0, 255));
  EXPECT_EQ(f.Label1->palette().color(QPalette::WindowText), QColor(0, 0, 128));
  EXPECT_EQ(f.Label2->palette().color(QPalette::WindowText), QColor(0, 128, 0));

  // The tab order of the controls that take the focus.
  const std::vector<QWidget*> expected = {f.Edit1,     f.Button1,           f.CheckBox1,    f.CheckBox2,
                                          f.RichEdit1, f.DirectoryListBox1, f.FileListBox1, f.DriveComboBox1};
  std::vector<QWidget*> chain;
  QWidget* at = f.Edit1;
  // The focus chain is a ring that also passes through widgets of no interest here, so those not
  // expected are skipped until the walk is back at Edit1. The limit of 20 ends the walk if widgets
  // repeat without Edit1 coming round.
  do {
    if (std::find(expected.begin(), expected.end(), at) != expected.end()) chain.push_back(at);
    at = at->nextInFocusChain();
  } while (at != f.Edit1 && chain.size() < 20);
  EXPECT_EQ(chain, expected);
}

// --- Language file ----------------------------------------------------------------------

TEST(LanguageFile, LoadedSetsCaptionsTitleAndTexts) {
  Window w;
  w.Open();
  app::TForm1& f = *w.form;
  EXPECT_TRUE(f.LanguageLoaded());
  EXPECT_EQ(S(f.windowTitle()), std::string("Quarvel V. 1.1.5 ") + config::kMakerNotice);
  EXPECT_EQ(S(app::TApplication::Instance()->Title()), "Quarvel V. 1.1.5");
  EXPECT_EQ(S(f.GroupBox1->title()), "L2");
  EXPECT_EQ(S(f.Label1->text()), "L4");
  EXPECT_EQ(S(f.CheckBox1->text()), "L6");
  EXPECT_EQ(S(f.CheckBox2->text()), "L8");
  EXPECT_EQ(S(f.Button1->text()), "L10");
  EXPECT_EQ(S(f.RUrllabel1->text()), std::string("L12 : http://") + config::kSiteHost);
  EXPECT_EQ(f.UiTexts()[14], "L14");
  EXPECT_EQ(f.UiTexts()[34], "L34");
  EXPECT_TRUE(f.Button1->isEnabled());
  EXPECT_EQ(w.Log(), "");
  EXPECT_TRUE(f.isVisible());
}

TEST(LanguageFile, MissingFileLogsFourLinesAndIgnoresTheCommandLine) {
  // No language file, but a command line that would start the batch mode otherwise: "book.rb" has
  // more than four characters and the book exists. Without the texts it must be left alone, which
  // the missing output directory "book" shows below.
  Window w(std::nullopt, {"book.rb"});
  Book("T").Save(w.dir / "book.rb");
  w.Open();
  app::TForm1& f = *w.form;
  EXPECT_EQ(w.Log(),
            "Fonctionnement Impossible !\n"
            "Le fichier language.txt n'a pas été trouvé !\n"
            "Impossible to run Program !\n"
            "The file language.txt was not found !\n");
  // The button is off because a run takes its messages from the language file.
  EXPECT_FALSE(f.Button1->isEnabled());
  EXPECT_FALSE(f.LanguageLoaded());
  EXPECT_EQ(S(f.windowTitle()), "Quarvel : Invalid State Please check the Log Box");
  EXPECT_EQ(S(f.GroupBox1->title()), "Paramètres");
  EXPECT_TRUE(f.Label2->isHidden());
  EXPECT_TRUE(f.RUrllabel2->isHidden());
  EXPECT_EQ(f.RUrllabel1->pos(), QPoint(256, 408));
  EXPECT_FALSE(f.CloseOnTimer());
  EXPECT_FALSE(fs::exists(w.dir / "book"));
  EXPECT_TRUE(w.boxes.boxes.empty());
  // The window stays usable for browsing; the timer only switches itself off.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !f.Timer1->isActive(); }, 5000));
  EXPECT_TRUE(f.isVisible());
}

TEST(LanguageFile, ShortOrEmptyLinesGiveEmptyTexts) {
  for (const bool nineLines : {true, false}) {
    SCOPED_TRACE(nineLines ? "nine lines" : "37 empty lines");
    Window w(nineLines ? LanguageText({}, 9) : std::string(37, '\n'));
    w.Open();
    app::TForm1& f = *w.form;
    EXPECT_EQ(S(f.windowTitle()), std::string("Quarvel V. 1.1.5 ") + config::kMakerNotice);
    EXPECT_EQ(S(f.GroupBox1->title()), nineLines ? "L2" : "");
    EXPECT_EQ(S(f.CheckBox2->text()), nineLines ? "L8" : "");
    EXPECT_EQ(S(f.Button1->text()), "");
    EXPECT_EQ(S(f.RUrllabel1->text()), std::string(" : http://") + config::kSiteHost);
    EXPECT_EQ(S(f.Label2->text()), "");
    EXPECT_FALSE(f.Label2->isHidden());
    EXPECT_TRUE(f.RUrllabel2->isHidden());

    // A run writes its rules and values around the empty texts.
    WriteFile(w.dir / "x.rb", "not a book");
    const std::string path = w.Path("x.rb");
    f.Edit1->SetText(Q(path));
    f.Button1Click(&f);
    // With all texts present the second line would read "L15 " and the path; here the blank and
    // the path are left of it. The second value is the output directory, the path less its last
    // three characters. Button1Click must come through this without an error.
    EXPECT_EQ(w.Log(), "\n================\n " + path + "\n\n\n " + w.Path("x") +
                           "\n=================================\n\n======================\n\n");
  }
}

// --- Command line, batch mode and timer ----------------------------------------------------------

TEST(BatchMode, StartsFromFiveCharactersAndClosesAtTheTimersTick) {
  // "ab.rb" has five characters, the shortest length that starts the batch mode without asking
  // whether the name exists.
  Window w(LanguageText(), {"ab.rb"});
  Book("T").Save(w.dir / "ab.rb");
  w.Open();
  app::TForm1& f = *w.form;
  // The whole run takes place inside Open(); the flag set here makes the timer's next tick close
  // the window instead of just stopping the timer.
  EXPECT_TRUE(f.CloseOnTimer());
  EXPECT_TRUE(w.boxes.boxes.empty());
  EXPECT_EQ(S(f.Edit1->text()), w.Path("ab.rb"));
  EXPECT_EQ(ReadFile(w.dir / "ab/a.txt"), "text");
  const std::string log = w.Log();
  // rfind with position 0 can match at the very start alone, so this checks what the log begins
  // with.
  EXPECT_EQ(log.rfind("L14\n================\nL15 " + w.Path("ab.rb") + "\n", 0), 0u);
  // 4 is the length of "text", the content of a.txt.
  EXPECT_NE(log.find("\nL28 a.txt (L29 4, L30 0)\n"), std::string::npos);
  // The part after the last line feed is the last line, which has no line feed of its own. Its
  // first 19 characters are compared, up to the size of book.info, so the test does not depend on
  // that size.
  EXPECT_EQ(log.substr(log.rfind('\n') + 1, 19), "L28 book.info (L29 ");
  EXPECT_EQ(S(f.FileListBox1->SelectedName()), "ab.rb");
  EXPECT_EQ(Labels(f), BookLabels("T"));
  EXPECT_TRUE(f.isVisible());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !f.isVisible(); }, 5000));
}

TEST(BatchMode, FourCharactersThatNameABookStartIt) {
  // Four characters are too few by length, so this starts because the book saved below exists by
  // the time Open() looks for it.
  Window w(LanguageText(), {"b.rb"});
  Book("T").Save(w.dir / "b.rb");
  w.Open();
  app::TForm1& f = *w.form;
  EXPECT_TRUE(f.CloseOnTimer());
  EXPECT_EQ(S(f.Edit1->text()), w.Path("b.rb"));
  EXPECT_EQ(ReadFile(w.dir / "b/a.txt"), "text");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !f.isVisible(); }, 5000));
}

TEST(BatchMode, FourCharactersThatNameNothingStartNothingAndTheTimerStops) {
  Window w(LanguageText(), {"x.rb"});
  // A book is there, but not the one named: nothing may be extracted in its place.
  Book("T").Save(w.dir / "a.rb");
  w.Open();
  app::TForm1& f = *w.form;
  EXPECT_FALSE(f.CloseOnTimer());
  EXPECT_EQ(S(f.Edit1->text()), "");
  EXPECT_FALSE(fs::exists(w.dir / "a"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !f.Timer1->isActive(); }, 5000));
  // A little more time for events after the timer has stopped, so that a late close would be
  // noticed.
  QTest::qWait(50);
  EXPECT_TRUE(f.isVisible());
}

TEST(BatchMode, ArgumentListsAndFailures) {
  struct Case {
    const char* what;
    QStringList arguments;
    std::string bookFile;  // the book saved below the test directory
    bool notABook;
    bool closes;
    std::string box;  // with DIR for the test directory
  };
  // A wrong path and a wrong file end differently. A path that cannot be found or entered raises
  // an error: one box, an empty log and a window that stays. A file that is no book is a finished
  // run that says so in its log, so the window closes without a box. The two-blank name fails
  // because arguments are joined by one blank.
  const Case cases[] = {
      {"blank between two arguments", {"my", "book.rb"}, "my book.rb", false, true, ""},
      {"a quoted path arrives whole", {"sub dir/my book.rb"}, "sub dir/my book.rb", false, true, ""},
      {"absolute path", {"DIR/sub/x.rb"}, "sub/x.rb", false, true, ""},
      {"two blanks arrive as one",
       {"two", "blanks.rb"},
       "two  blanks.rb",
       false,
       false,
       "cannot find \"DIR/two blanks.rb\": No such file or directory (error 2)"},
      {"missing directory",
       {"nowhere/x.rb"},
       "",
       false,
       false,
       "cannot enter directory \"DIR/nowhere\": No such file or directory (error 2)"},
      {"not an RB file", {"text.rb"}, "text.rb", true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Window w(LanguageText());
    const std::string root = w.Root();
    QStringList arguments = c.arguments;
    for (QString& a : arguments) a.replace("DIR", Q(root));
    // The directory is not known before the window exists, so the arguments are set afterwards,
    // but before Open(), which acts on them.
    w.form->SetCommandLine(arguments);
    if (!c.bookFile.empty()) {
      fs::create_directories(fs::path(w.dir / c.bookFile).parent_path());
      if (c.notABook)
        WriteFile(w.dir / c.bookFile, "no book here");
      else
        Book("T").Save(w.dir / c.bookFile);
    }
    w.Open();
    app::TForm1& f = *w.form;
    EXPECT_EQ(f.CloseOnTimer(), c.closes);
    std::string box = c.box;
    if (!box.empty()) box.replace(box.find("DIR"), 3, root);
    EXPECT_EQ(w.boxes.Texts(), box.empty() ? std::vector<std::string>{} : std::vector<std::string>{box});
    const std::string book = w.Path(c.bookFile);
    if (c.closes) {
      EXPECT_EQ(S(f.Edit1->text()), book);
      EXPECT_EQ(S(f.FileListBox1->FileName()), book);
      // Choosing the book moved both lists together, even from the current directory into a
      // subdirectory.
      EXPECT_EQ(S(f.DirectoryListBox1->Directory()), S(f.FileListBox1->Directory()));
      const std::string log = w.Log();
      if (c.notABook)
        EXPECT_EQ(log.substr(log.size() - 4), "\nL23");
      else
        EXPECT_EQ(ReadFile(book.substr(0, book.size() - 3) + "/a.txt"), "text");
    } else {
      EXPECT_EQ(w.Log(), "");
      EXPECT_TRUE(f.isVisible());
    }
  }
}

TEST(BatchMode, ARunLongerThanTheTimerClosesAsSoonAsEventsFlow) {
  Window w(LanguageText(), {"ab.rb"});
  Book("T").Save(w.dir / "ab.rb");
  // Longer than the timer's 1000 ms. Sleeping handles no events, so the tick waits instead of
  // being delivered.
  QThread::msleep(1100);  // the timer is due before the window is shown
  w.Open();
  EXPECT_TRUE(w.form->isVisible());
  // Two rounds leave room for events queued by showing the window to go first, and for the tick
  // and the close to follow.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(w.form->isVisible());
}

// --- Edit1Change ---------------------------------------------------------------------------------

TEST(PathField, TypingProbesEachTextAndShowsTheBook) {
  Window w;
  w.Open();
  app::TForm1& f = *w.form;
  Book("Fables").Save(w.dir / "b.rb");
  // Each key changes the text and so probes it: "b", "b." and "b.r" cannot be opened, "b.rb" can.
  // The file name is kept as typed, relative to the current directory.
  QTest::keyClicks(f.Edit1, "b.rb");
  EXPECT_EQ(f.rbfile1.Filename(), "b.rb");
  EXPECT_EQ(Labels(f), BookLabels("Fables"));  // the title's carriage return is not drawn
  EXPECT_EQ(w.Log(), "");                      // the failed probes of "b", "b." and "b.r" left no line

  // Emptying the field clears the log and keeps the book.
  f.RichEdit1->Append("something\n");
  // An empty text is not probed as a path, which is why the book survives here but not the failed
  // path further down.
  f.Edit1->SetText("");
  EXPECT_EQ(w.Log(), "");
  EXPECT_EQ(f.rbfile1.Filename(), "b.rb");
  EXPECT_EQ(Labels(f), BookLabels("Fables"));

  // A path that is no book: the probe's RBF line is cleared, the labels empty.
  f.Edit1->SetText("b.r");
  EXPECT_EQ(w.Log(), "");
  EXPECT_EQ(Labels(f), kNoLabels);
  EXPECT_EQ(f.rbfile1.Probe(), ProbeError::CannotOpen);

  // Setting the text it holds changes nothing.
  f.RichEdit1->Append("kept\n");
  // A line edit signals no change when it is given the text it already holds, so there is no probe
  // and the log is not cleared.
  f.Edit1->SetText("b.r");
  EXPECT_EQ(w.Log(), "kept\n");

  // The name the batch mode puts back into the field.
  EXPECT_EQ(S(f.GetLongFileName(Q(w.Path("b.rb")))), "b.rb");
  EXPECT_EQ(S(f.GetLongFileName("b.rb")), "b.rb");
  EXPECT_EQ(S(f.GetLongFileName(Q(w.Path("none.rb")))), w.Path("none.rb"));  // nothing there: unchanged
}

// The book's fields read in the code page its record is read in elsewhere
// (the reading window, the EPUB, quarvel-cli info): what its page declares,
// else its language's.
TEST(PathField, FieldsInTheBooksCodePage) {
  // The same bytes in all three cases, so that the code page alone makes the difference: E9 must
  // become D0 B9 where windows-1251 is in force, and C3 A9 where a Western code page is assumed.
  const std::string title = "TITLE=\xCA\xED\xE8\xE3\xE0\nAUTHOR=Caf\xE9\n";
  const struct {
    const char* name;
    RbWriter book;
    std::string title, author;
  } cases[] = {
      {"declared by its page", RbWriter().Compressed("a.html", "<META CHARSET=windows-1251><P>x").Info(title),
       "\xD0\x9A\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB0", "Caf\xD0\xB9"},
      {"its language's", RbWriter().Compressed("a.html", "<P>x").Info(title + "TITLE_LANGUAGE=ru\n"),
       "\xD0\x9A\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB0", "Caf\xD0\xB9"},
      {"none named", RbWriter().Compressed("a.html", "<P>x").Info(title), "\xC3\x8A\xC3\xAD\xC3\xA8\xC3\xA3\xC3\xA0",
       "Caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Window w;
    w.Open();
    app::TForm1& f = *w.form;
    c.book.Save(w.dir / "b.rb");
    // Each case has its own window and sets the whole path at once, so the labels come from a
    // single probe.
    f.Edit1->SetText("b.rb");
    EXPECT_EQ(S(f.Label3->text()), c.title);
    EXPECT_EQ(S(f.Label4->text()), c.author);
  }
}

TEST(PathField, AnErrorWhileTypingGoesToTheErrorBox) {
  Window w;
  w.Open();
  // The record is entered as 5000 bytes long while 8 are there, so the file can be opened and the
  // error comes when the record is read.
  RbWriter().Raw("book.info", "TITLE=x\n", 2, 5000).Save(w.dir / "cut.rb");
  // "cut.r" does not exist and fails quietly. The one key typed next completes the name, so the
  // error arises inside a key event, as it would for a user.
  w.form->Edit1->setText("cut.r");
  QTest::keyClicks(w.form->Edit1, "b");
  EXPECT_EQ(w.boxes.Texts(), std::vector<std::string>{"read beyond end of file"});
  // The error must not undo the typing: the field keeps the text that caused it.
  EXPECT_EQ(S(w.form->Edit1->text()), "cut.rb");
}

// --- Drop ------------------------------------------------------------------------------------------

struct Dropped {
  // Whether the form accepted the drag on entering and the drop itself, kept apart because a form
  // could refuse one and take the other.
  bool entered = false;
  bool dropped = false;
};

// Sends the form a drag and then a drop with the same data. The drop is sent even if the drag was
// refused, which Qt would not do for a real one, so that the form's own check at the drop is
// tested too. Both events point to the local mime object, and sendEvent returns after they are
// handled, so it lives long enough.
Dropped Drop(app::TForm1& form, const std::vector<QUrl>& urls, Qt::DropActions actions = Qt::CopyAction) {
  QMimeData mime;
  mime.setUrls(QList<QUrl>(urls.begin(), urls.end()));
  QDragEnterEvent enter(QPoint(100, 200), actions, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &enter);
  QDropEvent drop(QPointF(100, 200), actions, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &drop);
  return {enter.isAccepted(), drop.isAccepted()};
}

QUrl File(const std::string& path) { return QUrl::fromLocalFile(Q(path)); }

TEST(DropFiles, TheFirstOfSeveralBecomesTheBook) {
  Window w;
  fs::create_directories(w.dir / "d1/one");
  fs::create_directories(w.dir / "d2/two");
  // Two ordinary directories pass for mounted drives. This has to be in place before Open(), and
  // it lasts to the end of the test.
  const FakeDrives drives({"/", Q(w.Path("d1")), Q(w.Path("d2"))});
  w.Open();
  app::TForm1& f = *w.form;
  Book("Two").Save(w.dir / "d2/two/two.rb");
  Book("One").Save(w.dir / "d1/one/one.rb");
  // d2 is named first although d1 comes first by name, so that "first" means the order of the drop
  // and not a sorted one.
  const Dropped d = Drop(f, {File(w.Path("d2/two/two.rb")), File(w.Path("d1/one/one.rb"))});
  EXPECT_TRUE(d.entered);
  EXPECT_TRUE(d.dropped);
  EXPECT_EQ(S(f.Edit1->text()), w.Path("d2/two/two.rb"));
  EXPECT_EQ(S(f.FileListBox1->Directory()), w.Path("d2/two"));
  EXPECT_EQ(S(f.FileListBox1->SelectedName()), "two.rb");
  EXPECT_EQ(S(f.DirectoryListBox1->Directory()), w.Path("d2/two"));
  // The drive box has followed as well: d2 is the longest mount point above the book's directory,
  // while "/" would fit too.
  EXPECT_EQ(S(f.DriveComboBox1->Drive()), w.Path("d2"));
  EXPECT_EQ(Labels(f), BookLabels("Two"));
  EXPECT_EQ(w.Log(), "");
  EXPECT_TRUE(w.boxes.boxes.empty());
}

// What --open does: the book is chosen as a drop chooses it, from a path
// relative to the current directory, and nothing is extracted.
TEST(ChooseBook, ARelativePathIsChosenNotExtracted) {
  Window w;
  fs::create_directories(w.dir / "sub");
  Book("Chosen").Save(w.dir / "sub/book.rb");
  w.Open();
  app::TForm1& f = *w.form;
  f.ChooseBook("sub/book.rb");
  EXPECT_EQ(S(f.Edit1->text()), w.Path("sub/book.rb"));
  EXPECT_EQ(S(f.FileListBox1->SelectedName()), "book.rb");
  EXPECT_EQ(S(f.DirectoryListBox1->Directory()), w.Path("sub"));
  EXPECT_EQ(Labels(f), BookLabels("Chosen"));
  EXPECT_EQ(w.Log(), "");
  EXPECT_FALSE(fs::exists(w.dir / "sub/book"));
  // Choosing is not the batch mode, so the timer must not close the window.
  EXPECT_FALSE(f.CloseOnTimer());
  // ChooseBook passes the error on to its caller; it shows no box itself.
  EXPECT_THROW(f.ChooseBook("sub/missing.rb"), EInOutError);
}

TEST(DropFiles, AFolderMovesTheListsIntoIt) {
  Window w;
  fs::create_directories(w.dir / "folder");
  Book("In").Save(w.dir / "folder/in.rb");
  w.Open();
  app::TForm1& f = *w.form;
  Drop(f, {File(w.Path("folder"))});
  EXPECT_EQ(S(f.FileListBox1->Directory()), w.Path("folder"));
  // The book in the folder is listed but not selected, so the path field ends up empty although a
  // path was dropped.
  EXPECT_EQ(f.FileListBox1->Items(), QStringList{"in.rb"});
  EXPECT_EQ(S(f.FileListBox1->SelectedName()), "");
  EXPECT_EQ(S(f.DirectoryListBox1->Directory()), w.Path("folder"));
  EXPECT_EQ(S(f.Edit1->text()), "");
  EXPECT_EQ(w.Log(), "");  // the failed probe of the folder's path was cleared
  EXPECT_TRUE(w.boxes.boxes.empty());
}

TEST(DropFiles, AFileTheMaskHidesBecomesTheMask) {
  Window w;
  WriteFile(w.dir / "notes.txt", "text");
  Book("B").Save(w.dir / "b.rb");
  w.Open();
  app::TForm1& f = *w.form;
  // The list shows "*.rb", which hides notes.txt. Taking the whole name as the mask makes the file
  // selectable, and hides b.rb in turn.
  Drop(f, {File(w.Path("notes.txt"))});
  EXPECT_EQ(S(f.FileListBox1->Mask()), "notes.txt");
  EXPECT_EQ(f.FileListBox1->Items(), QStringList{"notes.txt"});
  EXPECT_EQ(S(f.FileListBox1->SelectedName()), "notes.txt");
  EXPECT_EQ(S(f.Edit1->text()), w.Path("notes.txt"));
  EXPECT_EQ(w.Log(), "");
  // The list keeps that mask from then on.
  f.DirectoryListBox1->SetDirectory("/");
  f.DirectoryListBox1->SetDirectory(Q(w.Root()));
  EXPECT_EQ(f.FileListBox1->Items(), QStringList{"notes.txt"});
}

TEST(DropFiles, OnlyCopiesOfLocalFilesAreAccepted) {
  Window w;
  w.Open();
  Book("B").Save(w.dir / "b.rb");
  struct Case {
    const char* what;
    std::vector<QUrl> urls;
    Qt::DropActions actions;
  };
  // One refusal for each condition: the source does not offer a copy, the address is not a local
  // file, or there is no address. All share one window, so a refused drop must not leave anything
  // in the path field for the next.
  const Case cases[] = {
      {"move only", {File(w.Path("b.rb"))}, Qt::MoveAction},
      {"no local file", {QUrl("https://example.org/b.rb")}, Qt::CopyAction},
      {"nothing", {}, Qt::CopyAction},
  };
  for (const Case& c : cases) {
    const Dropped d = Drop(*w.form, c.urls, c.actions);
    EXPECT_FALSE(d.entered) << c.what;
    EXPECT_FALSE(d.dropped) << c.what;
    EXPECT_EQ(S(w.form->Edit1->text()), "") << c.what;
  }
  // The same book is taken once a copy is among the actions offered, so the refusals above were
  // not due to the file.
  EXPECT_TRUE(Drop(*w.form, {File(w.Path("b.rb"))}, Qt::CopyAction | Qt::MoveAction).dropped);
}

// --- File selection ----------------------------------------------------------------------------------

// A directory of books and things that are not listed.
void MakeLibrary(const TempDir& dir) {
  // sub.rb is a directory whose name fits "*.rb", so a list that went by name alone would show it.
  fs::create_directories(dir / "lib/sub.rb");
  fs::create_directories(dir / "lib/deeper/deepest");
  fs::create_directories(dir / "lib/.hidden");
  // The file name is also the title, so the labels tell which book was read.
  for (const char* name : {"b.rb", "a.rb", "Z.rb", ".hidden.rb", "notes.txt"})
    Book(name).Save(dir / (std::string("lib/") + name));
  // One link leads to a file and counts as one; the other leads nowhere and must not be listed.
  fs::create_symlink("a.rb", dir / "lib/link.rb");
  fs::create_symlink("gone.rb", dir / "lib/broken.rb");
}

TEST(FileList, ListsMatchingFilesSortedAndNotifiesSynchronously) {
  // Applying a path changes the current directory of the whole process, which must not carry over
  // to other tests.
  CurrentDirectoryGuard cwd;
  TempDir dir;
  MakeLibrary(dir);
  TFileListBox list;
  std::vector<std::string> seen;  // FileName() at each notification
  list.OnChange = [&](TObject* sender) {
    EXPECT_EQ(sender, &list);
    seen.push_back(S(list.FileName()));
  };
  // The current directory is reported with links resolved, so the expected path is resolved too;
  // otherwise the comparison fails where the temporary directory lies behind a link.
  const std::string lib = fs::canonical(dir / "lib").string();

  list.ApplyFilePath(Q(lib + "/b.rb"));
  // Case is ignored in sorting: by byte values "Z.rb" would come first. Left out are the directory
  // sub.rb, the hidden file, the broken link and notes.txt.
  EXPECT_EQ(list.Items(), (QStringList{"a.rb", "b.rb", "link.rb", "Z.rb"}));
  // Two notifications, in this order: the directory has changed and nothing is selected yet, then
  // the file is selected. A handler must therefore cope with an empty name.
  EXPECT_EQ(seen, (std::vector<std::string>{"", lib + "/b.rb"}));
  EXPECT_EQ(S(app::CurrentDirectory()), lib);  // the process's directory went with it

  struct Step {
    const char* what;
    QString text;
    std::vector<std::string> notified;
    const char* mask;
  };
  // The steps build on each other, each starting where the last one ended. A file of the same
  // directory notifies once, with its path. A new mask or directory drops the selection and
  // notifies once with an empty name. Text that changes nothing does not notify. Names without a
  // directory are taken from the current one, so ".." leads from sub.rb back to lib.
  const Step steps[] = {
      {"the selected path again", Q(lib + "/b.rb"), {}, "*.rb"},
      {"empty text", "", {}, "*.rb"},
      {"another file of the directory", "a.rb", {lib + "/a.rb"}, "*.rb"},
      {"a wildcard becomes the mask", "*.txt", {""}, "*.txt"},
      {"a directory is entered", "sub.rb", {""}, "*.txt"},
      {"the parent by name", "..", {""}, "*.txt"},
      {"a hidden file becomes the mask but is never listed", ".hidden.rb", {""}, ".hidden.rb"},
  };
  for (const Step& s : steps) {
    seen.clear();
    list.ApplyFilePath(s.text);
    EXPECT_EQ(seen, s.notified) << s.what;
    EXPECT_EQ(S(list.Mask()), s.mask) << s.what;
  }
  EXPECT_EQ(S(list.Directory()), lib);
  EXPECT_TRUE(list.Items().isEmpty());
}

TEST(FileList, AFailedApplyChangesNothing) {
  CurrentDirectoryGuard cwd;
  TempDir dir;
  MakeLibrary(dir);
  TFileListBox list;
  const std::string lib = fs::canonical(dir / "lib").string();
  list.ApplyFilePath(Q(lib + "/a.rb"));
  int notified = 0;
  // Set after the first book has been applied, so that the count covers the failing calls alone.
  list.OnChange = [&](TObject*) { ++notified; };
  struct Case {
    std::string text;
    std::string message;
  };
  // Two kinds of failure: the directory part cannot be entered, be it missing (error 2) or a file
  // (error 20, for "a.rb/x"), or the directory is fine and the file is not there. A bare name is
  // completed with the current directory in the message.
  const Case cases[] = {
      {lib + "/none/a.rb", "cannot enter directory \"" + lib + "/none\": No such file or directory (error 2)"},
      {lib + "/none.rb", "cannot find \"" + lib + "/none.rb\": No such file or directory (error 2)"},
      {lib + "/a.rb/x", "cannot enter directory \"" + lib + "/a.rb\": Not a directory (error 20)"},
      {"missing.rb", "cannot find \"" + lib + "/missing.rb\": No such file or directory (error 2)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageOf<EInOutError>([&] { list.ApplyFilePath(Q(c.text)); }), c.message);
  }
  EXPECT_EQ(notified, 0);
  // Checked after all four failures, so none of them has moved the directory or lost the
  // selection, even where the directory part was valid.
  EXPECT_EQ(S(list.FileName()), lib + "/a.rb");
}

TEST(FileSelection, DirectoryListDrivesTheFileListAndEmptiesThePathField) {
  Window w;
  MakeLibrary(w.dir);
  w.Open();
  app::TForm1& f = *w.form;
  // A book chosen first, and a log line to see whether it is cleared.
  f.FileListBox1->ApplyFilePath(Q(w.Path("lib/b.rb")));
  ASSERT_EQ(S(f.Edit1->text()), w.Path("lib/b.rb"));
  f.RichEdit1->Append("line\n");

  // Opening a directory in the list (a double click) moves the file list.
  f.DirectoryListBox1->SetDirectory(Q(w.Path("lib")));
  ASSERT_EQ(f.DirectoryListBox1->findItems("deeper", Qt::MatchEndsWith).size(), 1);
  QListWidgetItem* item = f.DirectoryListBox1->findItems("deeper", Qt::MatchEndsWith).front();
  // Mouse events of a Qt item view go to its viewport, and visualItemRect is in the viewport's
  // coordinates, so the two belong together.
  const QPoint at = f.DirectoryListBox1->visualItemRect(item).center();
  QTest::mouseClick(f.DirectoryListBox1->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(S(f.DirectoryListBox1->Directory()), w.Path("lib"));  // a single click only moves the highlight
  QTest::mouseDClick(f.DirectoryListBox1->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(S(f.DirectoryListBox1->Directory()), w.Path("lib/deeper"));
  EXPECT_EQ(S(f.FileListBox1->Directory()), w.Path("lib/deeper"));
  // The move dropped the file list's selection, its empty name went into the path field, and an
  // emptied field clears the log but keeps the book.
  EXPECT_EQ(S(f.Edit1->text()), "");
  EXPECT_EQ(w.Log(), "");
  EXPECT_EQ(Labels(f), BookLabels("b.rb"));  // the last book stays
  EXPECT_EQ(f.rbfile1.Filename(), w.Path("lib/b.rb"));

  // The list shows the way down and the subdirectories, hidden ones left out.
  QStringList entries;
  for (int i = 0; i < f.DirectoryListBox1->count(); ++i) entries.push_back(f.DirectoryListBox1->EntryPath(i));
  // The entries run from "/" down to the open directory, followed by its subdirectories. "deeper"
  // has a single one, so that is last and "deeper" itself last but one.
  EXPECT_EQ(entries.back(), Q(w.Path("lib/deeper/deepest")));
  EXPECT_EQ(entries.front(), "/");
  EXPECT_EQ(entries[entries.size() - 2], Q(w.Path("lib/deeper")));

  // Enter on the highlighted entry opens it.
  f.DirectoryListBox1->setCurrentRow(f.DirectoryListBox1->count() - 1);
  QTest::keyClick(f.DirectoryListBox1, Qt::Key_Return);
  EXPECT_EQ(S(f.FileListBox1->Directory()), w.Path("lib/deeper/deepest"));

  // Clicking a book in the file list makes it the book.
  f.DirectoryListBox1->SetDirectory(Q(w.Path("lib")));
  QListWidgetItem* z = f.FileListBox1->findItems("Z.rb", Qt::MatchExactly).front();
  // One click is enough in the file list, while the directory list needs a double click or Enter.
  QTest::mouseClick(f.FileListBox1->viewport(), Qt::LeftButton, {}, f.FileListBox1->visualItemRect(z).center());
  EXPECT_EQ(S(f.Edit1->text()), w.Path("lib/Z.rb"));
  EXPECT_EQ(Labels(f), BookLabels("Z.rb"));
  EXPECT_TRUE(w.boxes.boxes.empty());
}

TEST(FileSelection, DrivesRememberTheirDirectory) {
  Window w;
  fs::create_directories(w.dir / "d1/books");
  fs::create_directories(w.dir / "d2/more/deep");
  Book("One").Save(w.dir / "d1/books/one.rb");
  // The drives are d1 and d2 with "/" above them. The window's own directory lies in neither, so
  // the drive box starts at "/".
  const FakeDrives drives({"/", Q(w.Path("d1")), Q(w.Path("d2"))});
  w.Open();
  app::TForm1& f = *w.form;
  f.DriveComboBox1->Refresh();
  QStringList listed;
  for (int i = 0; i < f.DriveComboBox1->count(); ++i) listed.push_back(f.DriveComboBox1->itemText(i));
  EXPECT_EQ(listed, (QStringList{"/", Q(w.Path("d1")), Q(w.Path("d2"))}));
  EXPECT_EQ(S(f.DriveComboBox1->Drive()), "/");

  // Picking a drive enters it: the directory list, then the file list.
  const int d2 = f.DriveComboBox1->findText(Q(w.Path("d2")));
  f.DriveComboBox1->setCurrentIndex(d2);
  // Setting the index from code does not send activated, which Qt keeps for a choice made by the
  // user, so it is sent by hand.
  emit f.DriveComboBox1->activated(d2);
  EXPECT_EQ(S(f.DirectoryListBox1->Directory()), w.Path("d2"));
  EXPECT_EQ(S(f.FileListBox1->Directory()), w.Path("d2"));
  // Moves on within d2, so that there is a directory other than the drive's top to come back to.
  f.DirectoryListBox1->SetDirectory(Q(w.Path("d2/more/deep")));

  f.DriveComboBox1->SetDrive(Q(w.Path("d1")));
  // d1 has not been visited yet, so it is entered at its top.
  EXPECT_EQ(S(f.FileListBox1->Directory()), w.Path("d1"));
  f.FileListBox1->ApplyFilePath(Q(w.Path("d1/books/one.rb")));
  EXPECT_EQ(S(f.Edit1->text()), w.Path("d1/books/one.rb"));

  // Back on d2, the directory last entered there.
  f.DriveComboBox1->SetDrive(Q(w.Path("d2")));
  EXPECT_EQ(S(f.DirectoryListBox1->Directory()), w.Path("d2/more/deep"));
  EXPECT_EQ(S(f.FileListBox1->Directory()), w.Path("d2/more/deep"));
  // Changing the drive empties the path field as changing the directory does, while the labels go
  // on showing the last book read.
  EXPECT_EQ(S(f.Edit1->text()), "");
  EXPECT_EQ(Labels(f), BookLabels("One"));

  // The directory list moving to another drive brings the file list along.
  f.DirectoryListBox1->SetDirectory(Q(w.Path("d1/books")));
  EXPECT_EQ(S(f.FileListBox1->Directory()), w.Path("d1/books"));
  EXPECT_EQ(S(f.FileListBox1->Drive()), w.Path("d1"));
  EXPECT_TRUE(w.boxes.boxes.empty());
}

TEST(FileSelection, AFailureInAUserChainGoesToTheErrorBox) {
  // The directory has to exist before the form is built, so that the directory list has an entry
  // for it.
  Window w(LanguageText(), {}, [](const TempDir& d) { fs::create_directories(d / "gone"); });
  w.Open();
  app::TForm1& f = *w.form;
  const auto found = f.DirectoryListBox1->findItems("gone", Qt::MatchEndsWith);
  ASSERT_EQ(found.size(), 1);
  QListWidgetItem* item = found.front();
  // The list does not notice the removal and keeps the entry, so the double click below tries to
  // enter a directory that is gone.
  fs::remove(w.dir / "gone");
  const QPoint at = f.DirectoryListBox1->visualItemRect(item).center();
  // A fresh window takes the first press of a simulated double click as a
  // single one; a click first, as a user's hand does anyway.
  QTest::mouseClick(f.DirectoryListBox1->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(f.DirectoryListBox1->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(w.boxes.Texts(), std::vector<std::string>{"cannot enter directory \"" + w.Path("gone") +
                                                      "\": No such file or directory (error 2)"});
  // The failed move left the list where it was, and the error went no further than the box.
  EXPECT_EQ(S(f.DirectoryListBox1->Directory()), w.Root());
}

}  // namespace
}  // namespace quarvel
