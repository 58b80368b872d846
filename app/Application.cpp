// SPDX-License-Identifier: MIT
#include "app/Application.h"

#include <QIcon>
#include <QMessageBox>
#include <QStyleFactory>
#include <exception>

#include "base/Exceptions.h"
#include "frontend/Config.h"

namespace quarvel::app {

namespace {

void DefaultMessageBox(TMessageKind kind, const QString& text) {
  const QString caption = TApplication::Instance() ? TApplication::Instance()->Title() : QStringLiteral("Quarvel");
  if (kind == TMessageKind::Error)
    QMessageBox::critical(QApplication::activeWindow(), caption, text);
  else
    QMessageBox::information(QApplication::activeWindow(), caption, text);
}

// The application icon at the sizes installed for the desktop, built into
// the program so that a copy run from anywhere shows it too.
QIcon ApplicationIcon() {
  QIcon icon;
  for (int size : kIconSizes)
    icon.addFile(QStringLiteral(":/icons/%1x%1/apps/%2.png").arg(size).arg(QLatin1String(config::kAppId)),
                 QSize(size, size));
  return icon;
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
  setApplicationVersion(QString::fromUtf8(config::kProjectVersion));
  // Ties the windows to the desktop entry (its icon and name in task bars,
  // the Wayland application id).
  setDesktopFileName(QString::fromUtf8(config::kAppId));
  setWindowIcon(ApplicationIcon());
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  bool result = false;
  Guarded([&] { result = QApplication::notify(receiver, event); });
  return result;
}

TApplication* TApplication::Instance() { return dynamic_cast<TApplication*>(QCoreApplication::instance()); }

}  // namespace quarvel::app
