// SPDX-License-Identifier: MIT
// The writer's pictures from hostile bytes, through the picture module the
// programs load (built with this target's instrumentation) and Qt's image
// readers behind it: pictures of every format Qt reads, SVG with references
// among them, of which the module hands Qt only PNG, GIF and JPEG, told by
// their first bytes. The first byte's bit 0 asks for black and white; the
// rest is the picture.
//
// Whatever the bytes, the module gives a PNG for the devices or a reason:
// a PNG that decodes to at most the screen, in at most the grey levels (one
// bit in black and white). Beside this target's work lie traps an SVG may
// name (kTrapDirectory): a FIFO, which a reader that opens it waits on
// forever, and a picture; the seeds name both. A run that opens the FIFO is
// a time-out, so a finding: no SVG may reach a reader at all.

#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "rbwriter/BookWriter.h"
#include "rbwriter/GreyPicture.h"
#include "rbwriter/PictureModule.h"
#include "reader/RbFormat.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "==quarvel-fuzz== bad device picture: %s\n", what.c_str());
  std::abort();
}

// The directory of the running program, where the traps go: the seeds,
// written by quarvel-fuzz-seeds from the same directory, name them there.
fs::path ProgramDirectory() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) std::abort();
  return fs::path(std::string(path, static_cast<size_t>(n))).parent_path();
}

const quarvel::rbwriter::PictureConverter& Converter() {
  static const quarvel::rbwriter::PictureConverter converter =
      quarvel::rbwriter::ModulePictureConverter(QUARVEL_PICTURE_MODULE);
  return converter;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const fs::path traps = ProgramDirectory() / "picture-traps";
  fs::create_directories(traps);
  if (!fs::exists(traps / "fifo") && ::mkfifo((traps / "fifo").c_str(), 0600) != 0) std::abort();
  QImage secret(16, 16, QImage::Format_RGB32);
  secret.fill(Qt::black);
  if (!fs::exists(traps / "secret.png") && !secret.save(QString::fromStdString((traps / "secret.png").string()), "PNG"))
    std::abort();
  // A module that does not load would refuse every input, with a reason.
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  secret.save(&buffer, "PNG");
  std::string why;
  if (!Converter()(std::string_view(png.constData(), static_cast<size_t>(png.size())), false, why)) Fail(why);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool blackAndWhite = (data[0] & 1) != 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string why;
  const std::optional<std::string> png = Converter()(bytes, blackAndWhite, why);
  if (!png) {
    if (why.empty()) Fail("refused without a reason");
    return 0;
  }
  QImage image;
  if (!image.loadFromData(reinterpret_cast<const uchar*>(png->data()), static_cast<qsizetype>(png->size()), "PNG"))
    Fail("not a PNG");
  if (image.width() < 1 || image.height() < 1 || image.width() > quarvel::rb::kScreenWidth ||
      image.height() > quarvel::rb::kScreenHeight)
    Fail(std::to_string(image.width()) + " x " + std::to_string(image.height()) + " pixels");
  const int levels = blackAndWhite ? 2 : quarvel::rbwriter::kGreyLevels;
  if (image.colorCount() < 1 || image.colorCount() > levels) Fail(std::to_string(image.colorCount()) + " colours");
  for (const QRgb c : image.colorTable())
    if (qRed(c) != qGreen(c) || qGreen(c) != qBlue(c)) Fail("a colour that is not grey");
  return 0;
}
