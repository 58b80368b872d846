#include "app/Application.h"

#include <QMessageBox>
#include <QStyleFactory>
#include <exception>

#include "base/Exceptions.h"

namespace quarvel::app {

namespace {

void DefaultMessageBox(TMessageKind kind, const QString& text) {
  const QString caption = TApplication::Instance() ? TApplication::Instance()->Title() : QStringLiteral("Quarvel");
  if (kind == TMessageKind::Error)
    QMessageBox::critical(QApplication::activeWindow(), caption, text);
  else
    QMessageBox::information(QApplication::activeWindow(), caption, text);
}

TMessageBoxHandler& Handler() {
  static TMessageBoxHandler handler = DefaultMessageBox;
  return handler;
}

}  // namespace

TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler) {
  TMessageBoxHandler previous = std::move(Handler());
  Handler() = handler ? std::move(handler) : TMessageBoxHandler(DefaultMessageBox);
  return previous;
}

void ShowMessageBox(TMessageKind kind, const QString& text) {
  // A handler that fails must not take the program down with it.
  try {
    Handler()(kind, text);
  } catch (...) {
  }
}

void ShowCurrentException() {
  QString message;
  try {
    throw;
  } catch (const EQuarvelError& e) {
    message = QString::fromUtf8(e.Message());
  } catch (const std::exception& e) {
    message = QString::fromUtf8(e.what());
  } catch (...) {
    message = QStringLiteral("Unknown error");
  }
  ShowMessageBox(TMessageKind::Error, message);
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // One look on every desktop: the window's layout is fixed to the pixel,
  // and Fusion's metrics are what it was laid out for.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) setStyle(fusion);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  bool result = false;
  Guarded([&] { result = QApplication::notify(receiver, event); });
  return result;
}

TApplication* TApplication::Instance() { return dynamic_cast<TApplication*>(QCoreApplication::instance()); }

}  // namespace quarvel::app
