// SPDX-License-Identifier: MIT
// TRUrllabel on its own (click targets, colours, events, the mail subject)
// and the window's site link and translator credit or link.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QTest>

#include "frontend/Config.h"
#include "tests/support/AppTestUtil.h"

namespace quarvel {
namespace {

using app::clBlue;
using app::clRed;
using app::TRUrllabel;
using app::TUrlType;
using testsupport::BoxRecorder;
using testsupport::LanguageText;
using testsupport::OpenerRecorder;
using testsupport::Window;

// Drives link labels with synthetic mouse events and checks what they open, how they are coloured
// and which notifications they send. The label tests build a bare TRUrllabel; the window tests
// open a whole Window on a language text and inspect its two link labels. OpenerRecorder and
// BoxRecorder are created before the action under test, because their lists are read afterwards.
// Enter and Leave send their events straight to the widget, so the result does not depend on the
// real pointer.
void Enter(QWidget* w) {
  QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QApplication::sendEvent(w, &e);
}

// A plain QEvent will do, since a leave event carries no position. sendEvent delivers
// synchronously, so the caller can check the colour on the next line.
void Leave(QWidget* w) {
  QEvent e(QEvent::Leave);
  QApplication::sendEvent(w, &e);
}

TEST(UrlLabel, LooksLikeALink) {
  TRUrllabel label;
  EXPECT_EQ(label.FontColor(), clBlue);
  // The palette is what Qt paints with, so it is checked besides the FontColor property.
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0, 0, 255));
  EXPECT_TRUE(label.font().underline());
  EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(label.DetectMouse());
  EXPECT_EQ(label.ActiveColor(), clRed);
  EXPECT_EQ(label.UrlType(), TUrlType::Http);
  EXPECT_EQ(label.URL(), "");
  EXPECT_EQ(label.CustomUrlType(), "");
  EXPECT_EQ(label.MailSubject(), "");
  // With plain text, a caption holding markup characters is shown literally.
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
}

TEST(UrlLabel, ClickOpensTheTargetOfItsType) {
  struct Case {
    TUrlType type;
    std::string url, custom, subject;
    std::string target;
  };
  const Case cases[] = {
      {TUrlType::Http, "quarvel.example.org", "", "", "http://quarvel.example.org"},
      {TUrlType::Http, "", "", "", "http://"},
      {TUrlType::Ftp, "files.example.org/pub", "", "", "ftp://files.example.org/pub"},
      {TUrlType::Ftp, "", "", "", "ftp://"},
      {TUrlType::Mail, "ann@example.org", "", "Hello there", "mailto:ann@example.org?Subject=Hello there"},
      {TUrlType::Mail, "ann@example.org", "", "", "mailto:ann@example.org?Subject="},
      {TUrlType::Mail, "", "", "S", "mailto:?Subject=S"},
      {TUrlType::Custom, "example.org/x", "https://", "", "https://example.org/x"},
      {TUrlType::Custom, "example.org/x", "", "", "example.org/x"},
      {TUrlType::Custom, "", "news:", "", "news:"},
  };
  OpenerRecorder opened;
  for (const Case& c : cases) {
    TRUrllabel label;
    label.setText("link");
    // The label is in no layout, so it needs a size of its own: (5, 5) lies inside 60 by 16 and
    // (500, 5) outside.
    label.resize(60, 16);
    label.SetUrlType(c.type);
    label.SetURL(c.url);
    label.SetCustomUrlType(c.custom);
    // The type has to be set first; on other types this setter would raise a message box instead
    // of storing the subject.
    if (c.type == TUrlType::Mail) label.SetMailSubject(c.subject);
    opened.targets.clear();
    QTest::mouseClick(&label, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(opened.targets, std::vector<std::string>{c.target});
    // Only a left click over the label opens anything.
    QTest::mouseClick(&label, Qt::RightButton, {}, QPoint(5, 5));
    // Pressing inside and releasing outside is an abandoned click, so the count must stay at one.
    QTest::mousePress(&label, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(&label, Qt::LeftButton, {}, QPoint(500, 5));
    EXPECT_EQ(opened.targets.size(), 1u);
  }
}

TEST(UrlLabel, MouseColoursAndEvents) {
  struct Case {
    bool detect;
    app::TColor designColor;
    app::TColor over;
  };
  // Second row traced: green at first, red on entering, blue on leaving. In the third row
  // detection is off and green survives both events.
  const Case cases[] = {
      {true, clBlue, clRed},
      {true, app::clGreen, clRed},  // leaving turns it blue, whatever it was
      {false, app::clGreen, app::clGreen},
  };
  for (const Case& c : cases) {
    TRUrllabel label;
    label.SetFontColor(c.designColor);
    label.SetDetectMouse(c.detect);
    std::vector<std::string> events;
    // The handler records the colour at the moment of the call, which proves the colour changes
    // before the notification goes out.
    label.OnMouseEnter = [&](TObject* s) {
      EXPECT_EQ(s, &label);
      events.push_back("enter " + std::to_string(label.FontColor()));
    };
    label.OnMouseLeave = [&](TObject* s) {
      EXPECT_EQ(s, &label);
      events.push_back("leave " + std::to_string(label.FontColor()));
    };
    Enter(&label);
    EXPECT_EQ(label.FontColor(), c.over);
    Leave(&label);
    const app::TColor after = c.detect ? clBlue : c.designColor;
    EXPECT_EQ(label.FontColor(), after);
    // Both notifications are expected with detection off too; it governs the colour, not the
    // events.
    EXPECT_EQ(events, (std::vector<std::string>{"enter " + std::to_string(c.over), "leave " + std::to_string(after)}));
  }
  TRUrllabel custom;
  custom.SetActiveColor(app::clLime);
  Enter(&custom);
  EXPECT_EQ(custom.palette().color(QPalette::WindowText), QColor(0, 255, 0));
}

TEST(UrlLabel, MailSubjectOnlyOnMailLinks) {
  BoxRecorder boxes;
  TRUrllabel label;
  label.SetMailSubject("refused");
  EXPECT_EQ(label.MailSubject(), "");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Must be only on MAIL type");
  EXPECT_EQ(boxes.boxes[0].kind, app::TMessageKind::Information);
  label.SetUrlType(TUrlType::Mail);
  EXPECT_EQ(label.MailSubject(), "");  // the refused subject does not come back
  label.SetMailSubject("kept");
  // Leaving the Mail type keeps the stored subject. It can still be read, but a new one is refused
  // with a second box.
  label.SetUrlType(TUrlType::Ftp);
  label.SetMailSubject("refused again");
  EXPECT_EQ(label.MailSubject(), "kept");
  EXPECT_EQ(boxes.boxes.size(), 2u);
}

TEST(UrlLabel, UrlSetterLeavesTheCaption) {
  TRUrllabel label;
  label.setText("caption");
  label.SetURL("example.org");
  EXPECT_EQ(label.URL(), "example.org");
  EXPECT_EQ(label.text(), "caption");
}

TEST(WindowLinks, SiteLinkCaptionCentredAndOpened) {
  OpenerRecorder opened;
  // Text 12 is the words before the link; the window appends " : " and the site's address.
  Window w(LanguageText({{12, "Visit us"}}));
  w.Open();
  app::TForm1& f = *w.form;
  const std::string site = std::string("http://") + config::kSiteHost;
  EXPECT_EQ(f.RUrllabel1->text().toStdString(), "Visit us : " + site);
  EXPECT_EQ(f.RUrllabel1->width(), f.RUrllabel1->sizeHint().width());
  // The position depends on the label's width, so the caption must be set and the label resized
  // before it is centred.
  EXPECT_EQ(f.RUrllabel1->x(), app::HalfRoundedToEven(f.frameGeometry().width() - f.RUrllabel1->width()));
  EXPECT_EQ(f.RUrllabel1->y(), 408);
  EXPECT_EQ(f.RUrllabel1->URL(), config::kSiteHost);
  QTest::mouseClick(f.RUrllabel1, Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_EQ(opened.targets, std::vector<std::string>{site});
}

TEST(WindowLinks, TranslatorCreditOrLink) {
  struct Case {
    std::string name, address;
    bool linkShown;
    std::string caption;
  };
  // Text 36 is the name and 37 the address. A single character counts as none: address "a" gives
  // no link and name "A" no caption. The byte E9 is read as single-byte text and comes out as
  // UTF-8 C3 A9.
  const Case cases[] = {
      {"Ann Smith", "ann.example.org", true, "Translation by Ann Smith"},
      {"Ann Smith", "", false, "Translation by Ann Smith"},
      {"Ann Smith", "a", false, "Translation by Ann Smith"},
      {"A", "ann.example.org", true, ""},
      {"", "", false, ""},
      {"Andr\xE9", "", false, "Translation by Andr\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.address);
    OpenerRecorder opened;
    Window w(LanguageText({{36, c.name}, {37, c.address}}));
    w.Open();
    app::TForm1& f = *w.form;
    // Exactly one of the two labels is shown, yet both receive the caption, and the address is
    // stored even while the link is hidden.
    EXPECT_EQ(f.RUrllabel2->isHidden(), !c.linkShown);
    EXPECT_EQ(f.Label2->isHidden(), c.linkShown);
    EXPECT_EQ(f.Label2->text().toStdString(), c.caption);
    EXPECT_EQ(f.RUrllabel2->text().toStdString(), c.caption);
    EXPECT_EQ(f.RUrllabel2->URL(), c.address);
    if (c.linkShown) {
      f.RUrllabel2->resize(40, 13);  // an empty caption still gives a place to click
      QTest::mouseClick(f.RUrllabel2, Qt::LeftButton, {}, QPoint(2, 2));
      EXPECT_EQ(opened.targets, std::vector<std::string>{"http://" + c.address});
    }
  }
}

}  // namespace
}  // namespace quarvel
