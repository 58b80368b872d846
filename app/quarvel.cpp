// SPDX-License-Identifier: MIT
// quarvel: the window. With a book path on the command line it extracts the
// book at start and closes by itself (batch mode); the log then also goes to
// standard output. Without a display it runs on Qt's offscreen platform, and
// what would be a message box goes to standard error. --open BOOK chooses a
// book without extracting it; --convert BOOK chooses it, writes its EPUB and
// closes as the batch mode does; --help and --version print and exit.

#include <QStringList>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/ExtractWindow.h"
#include "app/library/LibraryWindow.h"
#include "app/reading/ReadingWindow.h"
#include "base/AtomicFile.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Chooses Qt's offscreen platform when there is no display and no platform
// was asked for; true when it did.
bool UseOffscreenWithoutDisplay() {
  if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
      !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    return false;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  return true;
}

// Nobody sees a window on these platforms.
bool Headless() {
  const QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

void WriteOut(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void Print(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  WriteOut(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

void WriteErr(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::fprintf(stderr, "quarvel: %s\n", bytes.constData());
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quarvel::app;
  // Files being written when the run is interrupted are not left behind.
  quarvel::RemoveTemporariesOnSignal();
  UseOffscreenWithoutDisplay();
  TApplication app(argc, argv);
  const bool headless = Headless();

  bool errorShown = false;
  if (headless) {
    SetMessageBoxHandler([&errorShown](TMessageKind kind, const QString& text) {
      WriteErr(text);
      if (kind == TMessageKind::Error) errorShown = true;
    });
  }

  const TCommandLine commandLine = ParseCommandLine(QCoreApplication::arguments().mid(1));
  switch (commandLine.Mode) {
    case TStartMode::Help:
      Print(UsageText());
      return 0;
    case TStartMode::Version:
      Print(VersionText());
      return 0;
    case TStartMode::UsageError:
      WriteErr(commandLine.Error);
      std::fputs("Try 'quarvel --help' for more information.\n", stderr);
      return kExitUsage;
    case TStartMode::Read: {
      if (headless) {
        // Nobody would see the page; a book that cannot be read is still
        // said to be so, as a script that asks should hear.
        if (!commandLine.Book.isEmpty())
          if (const std::optional<QString> problem = ReadingProblem(commandLine.Book)) {
            WriteErr(*problem);
            return kExitFailure;
          }
        WriteErr(QStringLiteral("no display to show the window on; give a book path to extract it without one"));
        return kExitUsage;
      }
      OpenReadingWindow(commandLine.Book);
      return app.exec();
    }
    case TStartMode::Library:
      if (headless) {
        WriteErr(QStringLiteral("no display to show the library window on"));
        return kExitUsage;
      }
      if (!OpenLibraryWindow(commandLine.Book)) return 0;
      return app.exec();
    case TStartMode::Window:
    case TStartMode::Choose:
    case TStartMode::Convert:
      break;
  }
  const QStringList& arguments = commandLine.Arguments;
  const bool batch = BatchPath(JoinArguments(arguments));
  // A bare --convert, as a launcher runs the action without a file, opens
  // the window without a book.
  const bool convert = commandLine.Mode == TStartMode::Convert && !commandLine.Book.isEmpty();

  TForm1 form;
  form.SetCommandLine(arguments);
  if (batch) form.RichEdit1->SetMirror(WriteOut);
  form.Show();
  // Chosen after Show has loaded the language file (without it, choosing
  // would clear the log that says so) and before the event loop paints
  // anything, so the window first appears with the book.
  if (commandLine.Mode == TStartMode::Choose && !commandLine.Book.isEmpty() && form.LanguageLoaded())
    Guarded([&] { form.ChooseBook(commandLine.Book); });
  // Like the batch mode, only with the language file: without it the log
  // says so, and the command line is left alone.
  if (convert && form.LanguageLoaded()) {
    form.SetEpubEncoding(commandLine.Encoding);
    Guarded([&] { form.RunConvert(commandLine.Book); });
  }
  if (batch || convert) {
    // The run never started (no language file, or an error before it), or
    // it was a conversion, whose few lines the log holds whole: the log as
    // it stands is all there is to show.
    if (!form.RichEdit1->Mirroring()) WriteOut(form.RichEdit1->Text());
    // The log's last line has no line feed of its own; standard output ends
    // its last line all the same.
    const std::string log = form.RichEdit1->Text();
    if (!log.empty() && log.back() != '\n') WriteOut("\n");
  }

  if (headless && !form.CloseOnTimer()) {
    if (errorShown) return kExitFailure;
    if (!form.LanguageLoaded()) {
      WriteErr(
          QStringLiteral("cannot open the language file \"%1\"").arg(QString::fromStdString(form.LanguageFilePath())));
      return kExitFailure;
    }
    WriteErr(QStringLiteral("no display to show the window on; give a book path to extract it without one"));
    return kExitUsage;
  }
  // The run logged that the file is not a book; its status tells a script
  // that nothing was extracted.
  const bool notABook = batch && form.CloseOnTimer() && !form.rbfile1.RBFormat();
  if (headless && notABook)
    WriteErr(QStringLiteral("\"%1\" is not an RB book; nothing was extracted").arg(form.Edit1->text()));
  const int status = app.exec();
  return notABook ? kExitFailure : status;
}
