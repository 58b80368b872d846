// SPDX-License-Identifier: MIT
#include "rbwriter/GreyPicture.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <algorithm>
#include <cmath>

#include "book/Pictures.h"
#include "reader/RbFormat.h"

namespace quarvel::rbwriter {

// Turns a PNG, GIF or JPEG into a small grey or one-bit PNG through Qt. The bytes are sniffed,
// their claimed size is checked before any pixel is decoded, and the picture is then flattened
// onto white, scaled, made grey and reduced to few shades. That order matters: smooth scaling
// mixes neighbouring pixels, so scaling after the reduction would bring back shades in between.
// Each failed step sets `why` and ends the call with nothing.
std::optional<std::string> DevicePicture(std::string_view bytes, bool blackAndWhite, std::string& why) {
  // The picture's kind from its first bytes, before Qt sees them: a name may
  // say anything, and no other of the formats Qt's plugins read (SVG with
  // its fonts and the files it names, TIFF, WebP, ...) is ever reached.
  const std::optional<book::PictureType> type = book::SniffPicture(bytes);
  if (!type) {
    why = "it is no PNG, GIF or JPEG picture";
    return std::nullopt;
  }
  const char* format = type->kind == book::PictureKind::Png   ? "png"
                       : type->kind == book::PictureKind::Gif ? "gif"
                                                              : "jpeg";
  // Wraps the caller's bytes without copying them, so they must stay alive as long as the buffer
  // and the reader do; both end with this call.
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  // With both kinds of detection off, the reader uses the handler for `format` and does not pick
  // another by looking at the content.
  reader.setAutoDetectImageFormat(false);
  reader.setDecideFormatFromContent(false);
  if (!reader.canRead()) {
    why = "it is no picture that can be decoded";
    return std::nullopt;
  }
  const QSize full = reader.size();
  // The product is taken in 64 bits, since 65535 x 65535 is 4294836225 and would overflow an int.
  // Refusing an empty size also keeps the divisions below from dividing by zero.
  if (full.isEmpty() || static_cast<int64_t>(full.width()) * full.height() > book::kMaxPicturePixels) {
    why = full.isEmpty() ? "its size cannot be read"
                         : "it claims " + std::to_string(full.width()) + " x " + std::to_string(full.height()) +
                               " pixels, more than a picture may have";
    return std::nullopt;
  }
  // The 1.0 keeps small pictures from growing. On a 320 x 480 screen, 640 x 480 gives min(1, 0.5,
  // 1) = 0.5 and so 320 x 240.
  const double scale = std::min({1.0, static_cast<double>(rb::kScreenWidth) / full.width(),
                                 static_cast<double>(rb::kScreenHeight) / full.height()});
  // A very flat picture would round to no height at all: 5000 x 2 scales by 0.064 to a height of
  // 0.128, which becomes 1 here.
  const QSize target(std::max(1, static_cast<int>(std::lround(full.width() * scale))),
                     std::max(1, static_cast<int>(std::lround(full.height() * scale))));
  // A handler that can scale while it decodes need not deliver the full picture; for the others
  // the scaling is done after the flattening.
  if (scale < 1.0 && reader.supportsOption(QImageIOHandler::ScaledSize)) reader.setScaledSize(target);
  QImage image = reader.read();
  if (image.isNull()) {
    why = "it does not decode: " + reader.errorString().toLower().toStdString();
    return std::nullopt;
  }
  // Transparent parts show the page's white.
  if (image.hasAlphaChannel()) {
    // ARGB32 holds colours not yet multiplied by their alpha, which the mixing below relies on: it
    // multiplies by alpha itself.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QImage flat(image.size(), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
      const QRgb* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
      QRgb* out = reinterpret_cast<QRgb*>(flat.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        const int a = qAlpha(in[x]);
        // Weighs the colour against white: alpha 0 gives 255 whatever the colour, alpha 255 gives
        // the colour itself, and black at alpha 128 gives 255 * 127 / 255 = 127.
        auto mix = [a](int c) { return (c * a + 255 * (255 - a)) / 255; };
        out[x] = qRgb(mix(qRed(in[x])), mix(qGreen(in[x])), mix(qBlue(in[x])));
      }
    }
    image = flat;
  }
  if (image.size() != target) image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
  QImage out;
  if (blackAndWhite) {
    // Floyd-Steinberg, as Qt's diffuse dither does it.
    out = grey.convertToFormat(QImage::Format_Mono, Qt::MonoOnly | Qt::DiffuseDither);
  } else {
    QList<QRgb> palette;
    for (int i = 0; i < kGreyLevels; ++i) {
      // Spreads the levels evenly from black to white: with 16 of them the step is 17, so 0, 17,
      // 34 and so on up to 255.
      const int v = i * 255 / (kGreyLevels - 1);
      palette.push_back(qRgb(v, v, v));
    }
    out = QImage(grey.size(), QImage::Format_Indexed8);
    out.setColorTable(palette);
    for (int y = 0; y < grey.height(); ++y) {
      const uchar* in = grey.constScanLine(y);
      uchar* line = out.scanLine(y);
      // Adding 127, about half the divisor, rounds to the nearest level: 100 gives 1627 / 255 = 6,
      // shown as 102. White gives 3952 / 255 = 15, the last palette index, so no index falls
      // outside the table.
      for (int x = 0; x < grey.width(); ++x) line[x] = static_cast<uchar>((in[x] * (kGreyLevels - 1) + 127) / 255);
    }
  }
  QByteArray png;
  QBuffer pngBuffer(&png);
  pngBuffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&pngBuffer, "png");
  if (!writer.write(out)) {
    why = "it cannot be written as PNG";
    return std::nullopt;
  }
  // The length is passed because PNG data contains zero bytes, at which a plain C string would
  // end.
  return std::string(png.constData(), static_cast<size_t>(png.size()));
}

}  // namespace quarvel::rbwriter
