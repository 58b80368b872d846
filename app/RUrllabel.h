// SPDX-License-Identifier: MIT
#pragma once
// TRUrllabel: a label that is a hyperlink. Blue, underlined, a hand pointer;
// it takes its active colour while the mouse is over it, and a click opens
// the address built from its URL and URL type with the desktop's default
// program.

#include <QLabel>
#include <functional>
#include <string>

#include "app/Colors.h"
#include "html/Component.h"

namespace quarvel::app {

enum class TUrlType : unsigned char { Http = 0, Mail = 1, Ftp = 2, Custom = 3 };

// Opens an address with the user's default program. The default hands it to
// Qt's desktop services as a URL (never to a shell); tests replace it.
using TUrlOpener = std::function<void(const std::string& target)>;

class TRUrllabel : public QLabel, public TObject {
 public:
  explicit TRUrllabel(QWidget* parent = nullptr);
  ~TRUrllabel() override = default;

  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;

  bool DetectMouse() const { return detectMouse_; }
  void SetDetectMouse(bool value) { detectMouse_ = value; }
  TUrlType UrlType() const { return urlType_; }
  void SetUrlType(TUrlType value) { urlType_ = value; }
  const std::string& URL() const { return url_; }
  // Stores the text when it differs; the caption is not touched.
  void SetURL(const std::string& value);
  const std::string& CustomUrlType() const { return customUrlType_; }
  void SetCustomUrlType(const std::string& value) { customUrlType_ = value; }
  TColor ActiveColor() const { return activeColor_; }
  void SetActiveColor(TColor value) { activeColor_ = value; }
  const std::string& MailSubject() const { return mailSubject_; }
  // Only a mail link has a subject: for any other type the message box
  // "Must be only on MAIL type" is shown and the subject stays as it was.
  void SetMailSubject(const std::string& value);

  // The text colour.
  TColor FontColor() const;
  void SetFontColor(TColor color);

  // The address a click opens: "http://", "mailto:" (with "?Subject=" and
  // the subject), "ftp://" or the custom prefix, followed by URL.
  std::string Target() const;
  // Opens Target(). The opener's result is not looked at.
  void Click();

  // Installs the opener every label uses (the default when empty); returns
  // the previous one.
  static TUrlOpener SetUrlOpener(TUrlOpener opener);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool detectMouse_ = true;
  TUrlType urlType_ = TUrlType::Http;
  std::string customUrlType_;
  TColor activeColor_ = clRed;
  std::string mailSubject_;
  std::string url_;
  bool pressed_ = false;
};

}  // namespace quarvel::app
