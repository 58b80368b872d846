// SPDX-License-Identifier: MIT
// quarvel-library-screenshot OUT.png DIR [--list] [--dark] [--search QUERY]:
// draws a library window on DIR into OUT.png once every book is read, as
// covers or as a list, with a light palette or a dark one, and with the
// chapters a text search found. For the docs and for checking the window by
// eye; run it under Xvfb. The index and the settings go to a temporary
// folder, so nothing of the user's is read or left behind.

#include <QApplication>
#include <QSettings>
#include <QStringList>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstdlib>

#include "app/Application.h"
#include "app/library/LibraryWindow.h"

#include <QLineEdit>
#include "tests/tools/DarkPalette.h"

int main(int argc, char** argv) {
  using namespace quarvel::app;
  TApplication app(argc, argv);
  QStringList args = QCoreApplication::arguments().mid(1);
  bool list = false, dark = false;
  QString query;
  for (qsizetype i = 2; i < args.size(); ++i) {
    if (args[i] == QStringLiteral("--list")) {
      list = true;
    } else if (args[i] == QStringLiteral("--dark")) {
      dark = true;
    } else if (args[i] == QStringLiteral("--search") && i + 1 < args.size()) {
      query = args[++i];
    } else {
      args.clear();
      break;
    }
  }
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: quarvel-library-screenshot OUT.png DIR [--list] [--dark] [--search QUERY]\n");
    return 2;
  }
  if (dark) {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(quarvel::testsupport::DarkPalette());
  }
  QTemporaryDir home;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());
  setenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toLocal8Bit().constData(), 1);
  SetMessageBoxHandler([](TMessageKind, const QString& text) {
    std::fprintf(stderr, "quarvel-library-screenshot: %s\n", text.toUtf8().constData());
  });
  LibraryWindow window;
  window.resize(1000, 700);
  window.show();
  (void)QTest::qWaitForWindowExposed(&window, 2000);
  window.OpenFolder(args[1]);
  if (list) window.ShowList();
  for (int i = 0; i < 6000 && !window.Loaded(); ++i) QTest::qWait(10);
  if (!query.isEmpty()) {
    window.SearchField()->setText(query);
    window.SearchText(query);
    for (int i = 0; i < 1000 && window.Searching(); ++i) QTest::qWait(10);
  }
  // The covers of the books on the screen.
  QTest::qWait(1500);
  if (!window.grab().save(args[0])) {
    std::fprintf(stderr, "quarvel-library-screenshot: cannot write %s\n", args[0].toUtf8().constData());
    return 1;
  }
  return 0;
}
