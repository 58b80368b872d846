// SPDX-License-Identifier: MIT
#include "app/RUrllabel.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>

#include "app/Application.h"

namespace quarvel::app {

namespace {

void OpenWithDesktop(const std::string& target) {
  QDesktopServices::openUrl(QUrl(QString::fromUtf8(target), QUrl::TolerantMode));
}

TUrlOpener& Opener() {
  static TUrlOpener opener = OpenWithDesktop;
  return opener;
}

}  // namespace

TRUrllabel::TRUrllabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  SetFontColor(clBlue);
  QFont f = font();
  f.setUnderline(true);
  setFont(f);
  setCursor(Qt::PointingHandCursor);
}

void TRUrllabel::SetURL(const std::string& value) {
  if (value != url_) url_ = value;
}

void TRUrllabel::SetMailSubject(const std::string& value) {
  if (urlType_ == TUrlType::Mail)
    mailSubject_ = value;
  else
    ShowMessageBox(TMessageKind::Information, QStringLiteral("Must be only on MAIL type"));
}

TColor TRUrllabel::FontColor() const { return FromQColor(palette().color(QPalette::WindowText)); }

void TRUrllabel::SetFontColor(TColor color) {
  QPalette p = palette();
  p.setColor(QPalette::WindowText, ToQColor(color));
  setPalette(p);
}

std::string TRUrllabel::Target() const {
  switch (urlType_) {
    case TUrlType::Http:
      return "http://" + url_;
    case TUrlType::Mail:
      return "mailto:" + url_ + "?Subject=" + mailSubject_;
    case TUrlType::Ftp:
      return "ftp://" + url_;
    case TUrlType::Custom:
      break;
  }
  return customUrlType_ + url_;
}

void TRUrllabel::Click() {
  const std::string target = Target();
  // Whatever the opener makes of it, the label reports nothing.
  try {
    Opener()(target);
  } catch (...) {
  }
}

TUrlOpener TRUrllabel::SetUrlOpener(TUrlOpener opener) {
  TUrlOpener previous = std::move(Opener());
  Opener() = opener ? std::move(opener) : TUrlOpener(OpenWithDesktop);
  return previous;
}

void TRUrllabel::enterEvent(QEnterEvent* event) {
  Guarded([&] {
    if (detectMouse_) SetFontColor(activeColor_);
    QLabel::enterEvent(event);
    Notify(OnMouseEnter, this);
  });
}

// Back to blue, whatever colour the label had before the mouse came.
void TRUrllabel::leaveEvent(QEvent* event) {
  Guarded([&] {
    if (detectMouse_) SetFontColor(clBlue);
    QLabel::leaveEvent(event);
    Notify(OnMouseLeave, this);
  });
}

void TRUrllabel::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
  event->accept();
}

// A click is a press and a release of the left button over the label, as
// for a button; the base label's own handling is not run.
void TRUrllabel::mouseReleaseEvent(QMouseEvent* event) {
  const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  event->accept();
  if (click) Guarded([this] { Click(); });
}

}  // namespace quarvel::app
