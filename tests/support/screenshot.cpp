// quarvel-screenshot OUT.png [BOOK]: draws the window into OUT.png, as it
// stands after start-up, or after the batch mode has run on BOOK (the
// picture is taken before the timer closes the window). For the README and
// for checking the layout by eye; scripts/screenshot runs it under Xvfb.

#include <QCoreApplication>
#include <QPixmap>
#include <QStringList>
#include <QTest>
#include <cstdio>

#include "app/Application.h"
#include "app/main.h"

int main(int argc, char** argv) {
  using namespace quarvel::app;
  TApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments().mid(1);
  if (args.isEmpty() || args.size() > 2) {
    std::fprintf(stderr, "usage: quarvel-screenshot OUT.png [BOOK]\n");
    return 2;
  }
  SetMessageBoxHandler([](TMessageKind, const QString& text) {
    std::fprintf(stderr, "quarvel-screenshot: %s\n", text.toUtf8().constData());
  });
  TForm1 form;
  form.SetCommandLine(args.mid(1));
  form.Show();
  (void)QTest::qWaitForWindowExposed(&form, 2000);
  QTest::qWait(100);
  if (!form.grab().save(args[0])) {
    std::fprintf(stderr, "quarvel-screenshot: cannot write %s\n", args[0].toUtf8().constData());
    return 1;
  }
  return 0;
}
