// SPDX-License-Identifier: MIT
// quarvel-reading-screenshot OUT.png BOOK [--dark]: draws a reading window on
// BOOK into OUT.png once its contents are in, as a desktop with a light
// palette shows it, or with a dark one (Fusion and a dark palette, as a dark
// desktop theme hands it to Qt). For the README and for checking the window
// by eye; run it under Xvfb.

#include <QApplication>
#include <QPalette>
#include <QSettings>
#include <QStringList>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "app/Application.h"
#include "app/reading/ReadingWindow.h"
#include "tests/tools/DarkPalette.h"

int main(int argc, char** argv) {
  using namespace quarvel::app;
  TApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments().mid(1);
  if (args.size() < 2 || (args.size() == 3 && args[2] != QStringLiteral("--dark")) || args.size() > 3) {
    std::fprintf(stderr, "usage: quarvel-reading-screenshot OUT.png BOOK [--dark]\n");
    return 2;
  }
  if (args.size() == 3) {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(quarvel::testsupport::DarkPalette());
  }
  // Nothing remembered from elsewhere; nothing left behind.
  QTemporaryDir settings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  SetMessageBoxHandler([](TMessageKind, const QString& text) {
    std::fprintf(stderr, "quarvel-reading-screenshot: %s\n", text.toUtf8().constData());
  });
  ReadingWindow window;
  window.resize(1000, 700);
  if (!window.OpenBook(args[1])) return 1;
  window.show();
  (void)QTest::qWaitForWindowExposed(&window, 2000);
  for (int i = 0; i < 400 && !window.ContentsReady(); ++i) QTest::qWait(10);
  QTest::qWait(100);
  if (!window.grab().save(args[0])) {
    std::fprintf(stderr, "quarvel-reading-screenshot: cannot write %s\n", args[0].toUtf8().constData());
    return 1;
  }
  return 0;
}
