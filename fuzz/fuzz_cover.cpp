// SPDX-License-Identifier: MIT
// What a book's thumbnail shows, read from hostile books: the cover picture
// the conversion's rule picks, and the title and author to draw without one.
// The first byte picks the shape of the input: with bit 0 clear the rest is
// a whole book as it is (hostile containers); with it set the rest is an
// information record, pages and the bytes of a picture, separated by zero
// bytes, put into a book where the pages may name the picture under several
// names (hostile markup and pictures), its other bits choosing how (pages
// compressed, one or all of them encrypted, a RocketPublisher book).
//
// Bits 5 and 6 of the first byte pick the thumbnail's size, 16 to 128
// pixels.
//
// Whatever the input, reading ends with a source or one of our errors and
// writes nothing. A source must hold up: a picture has bytes of the type it
// is said to be, and the texts are non-empty, trimmed UTF-8 without control
// characters. Then the thumbnail is made as the program makes it: the
// picture scaled, when it decodes, and the cover drawn with the title and
// author (whatever their length) on Qt's offscreen platform; each is a
// picture of its size.

#include <QGuiApplication>
#include <QImage>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "base/Text.h"
#include "base/Utf8.h"
#include "fuzz/FuzzSandbox.h"
#include "testing/RbWriter.h"
#include "testing/TempDir.h"
#include "thumbnailer/Cover.h"
#include "thumbnailer/CoverSource.h"

namespace {

namespace fs = std::filesystem;
using quarvel::testsupport::RbWriter;

constexpr size_t kMaxPages = 6;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "==quarvel-fuzz== bad cover source: %s\n", what.c_str());
  std::abort();
}

std::string BuildBook(uint8_t flags, const std::string& rest) {
  const std::vector<std::string> parts = quarvel::fuzz::SplitAtNul(rest);
  RbWriter w;
  std::string info = parts[0];
  if (flags & 8) info += "\nGENERATOR=RocketPublisher\n";
  w.Info(info);
  const std::string picture = parts.size() > 2 ? parts.back() : "";
  const size_t pages = std::min(parts.size() > 2 ? parts.size() - 2 : parts.size() - 1, kMaxPages);
  for (size_t i = 1; i <= pages; ++i) {
    const std::string name = "p" + std::to_string(i) + ".html";
    const bool locked = (flags & 16) || ((flags & 4) && i == pages);
    if (locked)
      w.Stored(name, parts[i], 1);
    else if (flags & 2)
      w.Compressed(name, parts[i]);
    else
      w.Stored(name, parts[i]);
  }
  // The picture under names a page may give, as it is and behind each
  // signature, one of them locked.
  w.Stored("pic.png", std::string("\x89PNG\r\n\x1A\n", 8) + picture)
      .Stored("pic.gif", picture)
      .Stored("b.jpg", "\xFF\xD8\xFF" + picture)
      .Stored("lock.gif", "GIF89a" + picture, 1);
  return w.Build();
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

void CheckText(const char* what, const std::string& text, bool mayBeEmpty) {
  if (text.empty()) {
    if (!mayBeEmpty) Fail(std::string(what) + " is empty");
    return;
  }
  if (!quarvel::IsValidUtf8(text)) Fail(std::string(what) + " is not UTF-8");
  if (quarvel::StripControls(text) != text) Fail(std::string(what) + " holds control characters");
  if (text.front() == ' ' || text.back() == ' ' || text.front() == '\t' || text.back() == '\t')
    Fail(std::string(what) + " is not trimmed");
}

void CheckSource(const quarvel::thumbnailer::CoverSource& source) {
  if (const auto& p = source.picture) {
    const bool typed =
        (p->mediaType == "image/png" && StartsWith(p->bytes, std::string("\x89PNG\r\n\x1A\n", 8))) ||
        (p->mediaType == "image/gif" && (StartsWith(p->bytes, "GIF87a") || StartsWith(p->bytes, "GIF89a"))) ||
        (p->mediaType == "image/jpeg" && StartsWith(p->bytes, "\xFF\xD8\xFF"));
    if (!typed) Fail("a picture whose bytes are not a " + p->mediaType);
    if (p->picture < 1) Fail("a picture of id " + std::to_string(p->picture));
  }
  CheckText("the title", source.title, false);
  CheckText("the author", source.author, true);
}

void CheckThumbnails(const quarvel::thumbnailer::CoverSource& source, int size) {
  using namespace quarvel::thumbnailer;
  if (source.picture) {
    const QImage scaled = ScaledPicture(*source.picture, size);
    if (!scaled.isNull() && std::max(scaled.width(), scaled.height()) != size)
      Fail("a picture scaled to " + std::to_string(scaled.width()) + " x " + std::to_string(scaled.height()) +
           " for size " + std::to_string(size));
  }
  const QImage drawn = DrawnCover(source.title, source.author, size);
  const QSize want(static_cast<int>(std::lround(size * 0.75)), size);
  if (drawn.size() != want)
    Fail("a cover drawn " + std::to_string(drawn.width()) + " x " + std::to_string(drawn.height()) + " for size " +
         std::to_string(size));
}

}  // namespace

// Fontconfig, which Qt loads for the drawn cover, keeps its caches until the
// process ends by design; they are not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// The application object the drawn cover needs for its fonts, made once, on
// the offscreen platform; a first cover loads the fonts before any input.
// Qt's remarks on damaged pictures are silenced, as the thumbnailer does.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "fuzz_cover";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  (void)app;
  quarvel::thumbnailer::DrawnCover("Tales", "Aesop", 64);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quarvel::fuzz::FuzzSandbox sandbox;
  sandbox.Reset();
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const fs::path book = sandbox.Work() / "book.rb";
  quarvel::testsupport::WriteFile(book, flags & 1 ? BuildBook(flags, rest) : rest);
  try {
    const quarvel::thumbnailer::CoverSource source = quarvel::thumbnailer::ReadCoverSource(book.string());
    CheckSource(source);
    CheckThumbnails(source, quarvel::thumbnailer::kMinSize << ((flags >> 5) & 3));
  } catch (const quarvel::EQuarvelError&) {
  }
  sandbox.Check({"book.rb"});
  return 0;
}
