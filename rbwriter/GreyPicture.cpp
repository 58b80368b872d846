// SPDX-License-Identifier: MIT
#include "rbwriter/GreyPicture.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QXmlStreamReader>
#include <algorithm>
#include <cmath>

#include "reader/RbFormat.h"

namespace quarvel::rbwriter {

namespace {

// Why an SVG is refused, or empty. Qt's SVG reader draws the picture an
// <image> names from the file system: a path (relative to wherever the
// program runs), a device, a FIFO it then waits on forever. A picture of a
// book is drawn from its own bytes, so an SVG may name only places in itself
// and data: URIs. Its text is drawn with the fonts of a program's GUI
// application; without one Qt ends the whole program. An SVG that cannot be
// read through is refused too, as what it holds cannot be known.
std::string SvgRefusal(const QByteArray& svg) {
  constexpr const char* kOutside = "it names a file outside itself, which a book's picture may not";
  const bool fonts = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
  QXmlStreamReader xml(svg);
  while (!xml.atEnd()) {
    switch (xml.readNext()) {
      case QXmlStreamReader::StartElement:
        if (!fonts && (xml.name() == QLatin1String("text") || xml.name() == QLatin1String("textArea")))
          return "it holds text, which this program draws without fonts";
        for (const QXmlStreamAttribute& a : xml.attributes()) {
          if (a.name() != QLatin1String("href")) continue;
          const QString target = a.value().trimmed().toString();
          if (!target.startsWith(QLatin1Char('#')) && !target.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
            return kOutside;
        }
        break;
      case QXmlStreamReader::ProcessingInstruction:
        if (xml.processingInstructionTarget() == QLatin1String("xml-stylesheet")) return kOutside;
        break;
      case QXmlStreamReader::DTD:
        for (const QXmlStreamEntityDeclaration& e : xml.entityDeclarations())
          if (!e.systemId().isEmpty() || !e.publicId().isEmpty()) return kOutside;
        break;
      default:
        break;
    }
  }
  return xml.hasError() ? "it is no SVG that can be read" : "";
}

}  // namespace

std::optional<std::string> DevicePicture(std::string_view bytes, bool blackAndWhite, std::string& why) {
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // The picture's kind from its bytes: a name may say anything.
  reader.setDecideFormatFromContent(true);
  if (!reader.canRead()) {
    why = "it is no picture that can be decoded";
    return std::nullopt;
  }
  if (reader.format() == "svgz") {
    why = "it is a compressed SVG, whose references cannot be checked";
    return std::nullopt;
  }
  if (reader.format() == "svg") {
    why = SvgRefusal(data);
    if (!why.empty()) return std::nullopt;
  }
  const QSize full = reader.size();
  if (full.isEmpty() || static_cast<long long>(full.width()) * full.height() > kMaxPicturePixels) {
    why = full.isEmpty() ? "its size cannot be read"
                         : "it claims " + std::to_string(full.width()) + " x " + std::to_string(full.height()) +
                               " pixels, more than a picture may have";
    return std::nullopt;
  }
  const double scale = std::min({1.0, static_cast<double>(rb::kScreenWidth) / full.width(),
                                 static_cast<double>(rb::kScreenHeight) / full.height()});
  const QSize target(std::max(1, static_cast<int>(std::lround(full.width() * scale))),
                     std::max(1, static_cast<int>(std::lround(full.height() * scale))));
  if (scale < 1.0 && reader.supportsOption(QImageIOHandler::ScaledSize)) reader.setScaledSize(target);
  QImage image = reader.read();
  if (image.isNull()) {
    why = "it does not decode: " + reader.errorString().toLower().toStdString();
    return std::nullopt;
  }
  // Transparent parts show the page's white.
  if (image.hasAlphaChannel()) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QImage flat(image.size(), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
      const QRgb* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
      QRgb* out = reinterpret_cast<QRgb*>(flat.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        const int a = qAlpha(in[x]);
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
      const int v = i * 255 / (kGreyLevels - 1);
      palette.push_back(qRgb(v, v, v));
    }
    out = QImage(grey.size(), QImage::Format_Indexed8);
    out.setColorTable(palette);
    for (int y = 0; y < grey.height(); ++y) {
      const uchar* in = grey.constScanLine(y);
      uchar* line = out.scanLine(y);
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
  return std::string(png.constData(), static_cast<size_t>(png.size()));
}

}  // namespace quarvel::rbwriter
