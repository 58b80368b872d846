// SPDX-License-Identifier: MIT
#pragma once
// The application object and the outermost error handler. Every handler
// that Qt calls runs inside Guarded: an error escaping it is shown in the
// error box and the program goes on, so no exception ever crosses Qt's event
// loop. TApplication::notify is the last guard behind that.
//
// The boxes go through one replaceable function, so tests can record them
// and a run without a display can write them to standard error instead.

#include <QApplication>
#include <QString>
#include <functional>

namespace quarvel::app {

enum class TMessageKind { Error, Information };

// The sizes, in pixels, of the application icon built into the program.
inline constexpr int kIconSizes[] = {48, 128, 256};

// Shows `text` to the user: by default a modal message box with the
// application title as its caption.
using TMessageBoxHandler = std::function<void(TMessageKind kind, const QString& text)>;

// Installs `handler` (the default one when empty); returns the previous one.
TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler);
void ShowMessageBox(TMessageKind kind, const QString& text);

// The application's error display: shows the message of the exception that
// is being handled (called from a catch block).
void ShowCurrentException();

// Runs `f`; an exception escaping it goes to the error display. Returns
// true when `f` ended normally.
template <typename F>
bool Guarded(F&& f) noexcept {
  try {
    f();
    return true;
  } catch (...) {
    ShowCurrentException();
    return false;
  }
}

class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv);

  // The application title: the caption of its message boxes.
  const QString& Title() const { return title_; }
  void SetTitle(const QString& title) { title_ = title; }

  // Delivers the event inside Guarded.
  bool notify(QObject* receiver, QEvent* event) override;

  static TApplication* Instance();

 private:
  QString title_ = QStringLiteral("Quarvel");
};

}  // namespace quarvel::app
