// SPDX-License-Identifier: MIT
// quarvel-screenshot OUT.png [BOOK | --convert BOOK]: draws the window into
// OUT.png, as it stands after start-up, after the batch mode has run on BOOK
// (the picture is taken before the timer closes the window), or after BOOK
// was chosen and the EPUB button clicked. For the README and for checking the
// layout by eye; scripts/screenshot runs it under Xvfb.

#include <QCoreApplication>
#include <QPixmap>
#include <QStringList>
#include <QTest>
#include <cstdio>

#include "app/Application.h"
#include "app/ExtractWindow.h"

int main(int argc, char** argv) {
  using namespace quarvel::app;
  TApplication app(argc, argv);
  QStringList args = QCoreApplication::arguments().mid(1);
  const bool convert = args.size() == 3 && args[1] == QStringLiteral("--convert");
  if (args.isEmpty() || (args.size() > 2 && !convert)) {
    std::fprintf(stderr, "usage: quarvel-screenshot OUT.png [BOOK | --convert BOOK]\n");
    return 2;
  }
  SetMessageBoxHandler([](TMessageKind, const QString& text) {
    std::fprintf(stderr, "quarvel-screenshot: %s\n", text.toUtf8().constData());
  });
  TForm1 form;
  form.SetCommandLine(convert ? QStringList() : args.mid(1));
  form.Show();
  (void)QTest::qWaitForWindowExposed(&form, 2000);
  if (convert) {
    form.Edit1->SetText(args[2]);
    QTest::mouseClick(form.Button2, Qt::LeftButton);
  }
  QTest::qWait(100);
  if (!form.grab().save(args[0])) {
    std::fprintf(stderr, "quarvel-screenshot: cannot write %s\n", args[0].toUtf8().constData());
    return 1;
  }
  return 0;
}
