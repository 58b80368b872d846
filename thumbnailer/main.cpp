// SPDX-License-Identifier: MIT
// quarvel-thumbnailer -s SIZE INPUT OUTPUT: writes the PNG thumbnail of the
// RB book INPUT, for file managers (the freedesktop thumbnailer protocol).
//
// The picture comes from the book when it has a cover that decodes; else a
// plain cover is drawn with the book's title and author, which is the only
// time the program starts Qt's application object (and with it the fonts),
// since that costs more than all the rest of a thumbnail. It never needs a
// display. Whatever goes wrong, standard error gets one line and the status
// is 1; OUTPUT is written whole or not at all.

#include <fcntl.h>
#include <unistd.h>
#include <CLI/CLI.hpp>
#include <QGuiApplication>
#include <QtGlobal>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "base/Allocator.h"
#include "base/AtomicFile.h"
#include "base/Exceptions.h"
#include "base/Text.h"
#include "frontend/Config.h"
#include "frontend/Messages.h"
#include "reader/BookIndex.h"
#include "thumbnailer/Cover.h"
#include "thumbnailer/CoverSource.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr char kProgram[] = "quarvel-thumbnailer";

void Fail(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", kProgram, quarvel::EscapeControls(text).c_str());
}

// Qt's own remarks (a decoder's warning about a damaged picture, a missing
// runtime directory) are not for the file manager's log: what went wrong is
// told in our one line.
void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// Standard error on /dev/null while it lives. Qt's PNG reader leaves
// libpng's error handler at its default, which writes "libpng error: ..."
// there itself for a picture that then turns out not to decode (and the
// cover is drawn instead: a success); font and image libraries below Qt may
// write there too. What went wrong is said in our one line afterwards.
class QuietStandardError {
 public:
  QuietStandardError() {
    std::fflush(stderr);
    saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (saved_ < 0) return;
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, STDERR_FILENO) < 0) {
      close(saved_);
      saved_ = -1;
    }
    if (null >= 0) close(null);
  }
  ~QuietStandardError() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_ = -1;
};

// Writes the thumbnail of `input` to `output`; raises our errors.
void Thumbnail(int& argc, char** argv, const std::string& input, const std::string& output, int size) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A thumbnail written over the book would destroy it.
  if (fs::exists(output, ec) && fs::equivalent(input, output, ec))
    throw quarvel::EQuarvelError("the output \"" + output + "\" is the book itself", quarvel::ErrorCause::OutputIsInput,
                                 quarvel::ErrorSubject::Output);

  using namespace quarvel::thumbnailer;
  // A book that cannot be read at all is said in the words of every
  // program; the probe is made once, and never waits at a pipe.
  if (const quarvel::ProbeResult probe = quarvel::ProbeBook(input); !probe.book)
    throw quarvel::EProbeError(input, probe.failure);
  const CoverSource source = ReadCoverSource(input);
  std::string png;
  {
    const QuietStandardError quiet;
    QImage cover;
    if (source.picture) cover = ScaledPicture(*source.picture, size);
    std::optional<QGuiApplication> app;
    if (cover.isNull()) {
      // Fonts without a display; the thumbnailer never shows anything.
      qputenv("QT_QPA_PLATFORM", "offscreen");
      app.emplace(argc, argv);
      cover = DrawnCover(source.title, source.author, size);
    }
    png = PngBytes(cover);
  }
  if (png.empty()) throw quarvel::EWriteError(output, EIO);
  quarvel::WriteFileAtomically(output, png, /*replace=*/true);
}

}  // namespace

int main(int argc, char** argv) {
  quarvel::RemoveTemporariesOnSignal();
  quarvel::KeepFreedMemoryForReuse();
  qInstallMessageHandler(Quiet);
  CLI::App cli(
      "Writes the thumbnail of an RB e-book as a PNG file: its cover picture, or a plain\n"
      "cover with its title and author.",
      kProgram);
  int size = 0;
  std::string input, output;
  cli.add_option("-s,--size", size, "the thumbnail's longer side, in pixels")
      ->required()
      ->check(CLI::Range(quarvel::thumbnailer::kMinSize, quarvel::thumbnailer::kMaxSize));
  cli.add_option("INPUT", input, "the book")->required();
  cli.add_option("OUTPUT", output, "the PNG file to write (replaced when it exists)")->required();
  cli.set_version_flag("--version", std::string(kProgram) + " " + quarvel::config::kProjectVersion);
  cli.footer("Exit status: 0 written, 1 the book or the output failed, 2 a usage error.");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return cli.exit(e);
  } catch (const CLI::ParseError& e) {
    Fail(e.what());
    std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgram);
    return kExitUsage;
  }

  try {
    Thumbnail(argc, argv, input, output, size);
    return kExitOk;
  } catch (...) {
    Fail(input + ": " + quarvel::frontend::CurrentErrorText());
  }
  return kExitFailure;
}
