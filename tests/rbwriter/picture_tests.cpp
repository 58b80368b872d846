// SPDX-License-Identifier: MIT
// Pictures for the devices: grey or one bit, never larger than the screen,
// what is no picture or claims too many pixels refused before decoding.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <QBuffer>
#include <QImage>
#include <set>

#include "rbwriter/BookWriter.h"
#include "rbwriter/GreyPicture.h"
#include "rbwriter/PictureModule.h"
#include "testing/TempDir.h"

namespace quarvel::rbwriter {
namespace {

namespace fs = std::filesystem;

// The picture is saved to memory, so the tests need no files. The buffer writes through a pointer
// to bytes, which must be declared first to outlive it. The size is passed on because picture data
// holds zero bytes.
std::string Encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QImage Decoded(const std::string& png) {
  QImage image;
  image.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG");
  return image;
}

// Red grows with x and green with y over a fixed blue, so the source is coloured and grey output
// has to come from the converter. At a width of 800 the last column gives 799 * 255 / 800 = 254.
QImage Photo(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, 128));
  return image;
}

TEST(DevicePicture, ScaledDownToTheScreenNeverUp) {
  struct Case {
    int w, h, outW, outH;
    const char* format;
  } cases[] = {
      {800, 600, 320, 240, "JPEG"},
      {600, 1200, 240, 480, "PNG"},
      {100, 50, 100, 50, "JPEG"},
      {320, 480, 320, 480, "PNG"},
  };
  for (const Case& c : cases) {
    std::string why;
    const auto png = DevicePicture(Encoded(Photo(c.w, c.h), c.format), false, why);
    ASSERT_TRUE(png) << why;
    EXPECT_EQ(png->substr(1, 3), "PNG");
    const QImage out = Decoded(*png);
    EXPECT_EQ(out.size(), QSize(c.outW, c.outH)) << c.w << "x" << c.h;
    std::set<int> levels;
    bool grey = true;
    for (int y = 0; y < out.height(); ++y)
      for (int x = 0; x < out.width(); ++x) {
        const QRgb p = out.pixel(x, y);
        grey = grey && qRed(p) == qGreen(p) && qGreen(p) == qBlue(p);
        levels.insert(qRed(p));
      }
    EXPECT_TRUE(grey);
    EXPECT_LE(levels.size(), static_cast<size_t>(kGreyLevels));
  }
}

TEST(DevicePicture, BlackAndWhiteIsOneBit) {
  std::string why;
  const auto png = DevicePicture(Encoded(Photo(200, 200), "PNG"), true, why);
  ASSERT_TRUE(png) << why;
  const QImage out = Decoded(*png);
  EXPECT_EQ(out.depth(), 1);
  // Dithered: a gradient keeps both colours in every region.
  int black = 0;
  for (int x = 0; x < out.width(); ++x) black += qGray(out.pixel(x, 100)) == 0;
  EXPECT_GT(black, 10);
  EXPECT_LT(black, out.width() - 10);
}

// Signature and header chunk with a matching checksum, and no pixel data after them: a decoder can
// get as far as the claimed size. The length 0x0D is 13, two sizes of four bytes and five bytes
// more.
std::string PngClaiming(uint32_t w, uint32_t h) {
  std::string ihdr = "IHDR";
  for (uint32_t v : {w, h})
    for (int i = 3; i >= 0; --i) ihdr += static_cast<char>((v >> (8 * i)) & 0xFF);
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);
  // The checksum covers the chunk's type and data but not its length, so it is taken before the
  // signature and length go in front.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), static_cast<uInt>(ihdr.size()));
  std::string png("\x89PNG\r\n\x1A\n\x00\x00\x00\x0D", 12);
  png += ihdr;
  for (int i = 3; i >= 0; --i) png += static_cast<char>((crc >> (8 * i)) & 0xFF);
  return png;
}

TEST(DevicePicture, RefusedWithAReason) {
  // Three ways to fail: bytes of no known format, a header claiming 100000 x 100000 or ten
  // thousand million pixels, and a real PNG cut after 60 bytes.
  for (const std::string& bytes : {std::string("not a picture at all"), PngClaiming(100000, 100000),
                                   Encoded(Photo(50, 50), "PNG").substr(0, 60)}) {
    std::string why;
    EXPECT_FALSE(DevicePicture(bytes, false, why));
    EXPECT_FALSE(why.empty());
  }
}

// Only PNG, GIF and JPEG reach Qt, told by their first bytes: a format any
// other plugin reads is refused whole, an SVG among them whatever it holds:
// text (which needs fonts an application object would have set up), a file
// it names (by path, relative or absolute, or file: URI; a FIFO among them,
// which Qt's reader would wait on forever), a style sheet, an external
// entity, even only its own places and a data: picture; a PNG's bytes under
// a JPEG's magic are no JPEG either.
TEST(DevicePicture, OnlyThePicturesTheDevicesShowReachQt) {
  testsupport::TempDir dir;
  QImage black(40, 40, QImage::Format_RGB32);
  black.fill(Qt::black);
  const std::string blackPng = Encoded(black, "PNG");
  black.save(QString::fromStdString(dir / "secret.png"), "PNG");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const auto svg = [](const std::string& inside, const std::string& before = "") {
    return before +
           "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"40\" "
           "height=\"40\"><rect width=\"40\" height=\"40\" fill=\"white\"/>" +
           inside + "</svg>";
  };
  const auto image = [](const std::string& href) {
    return "<image width=\"40\" height=\"40\" xlink:href=\"" + href + "\"/>";
  };
  const QByteArray base64 = QByteArray(blackPng.data(), static_cast<qsizetype>(blackPng.size())).toBase64();
  for (const std::string& bytes : {
           Encoded(Photo(20, 20), "BMP"),
           Encoded(Photo(20, 20), "PPM"),
           Encoded(Photo(20, 20), "TIFF"),
           svg("<text x=\"5\" y=\"20\">Tales</text>"),
           svg("<text x=\"5\" y=\"20\">Tales</text>", "<?xml version=\"1.0\"?>"),
           svg(image(dir / "secret.png")),
           svg(image("file://" + (dir / "secret.png"))),
           svg(image(" ../" + fs::path(dir.path()).filename().string() + "/secret.png")),
           svg(image(dir / "fifo")),
           svg("<use href=\"" + (dir / "other.svg") + "#r\"/>"),
           svg("", "<?xml-stylesheet type=\"text/css\" href=\"" + (dir / "style.css") + "\"?>"),
           svg("<style>&x;</style>", "<!DOCTYPE svg [<!ENTITY x SYSTEM \"" + (dir / "style.css") + "\">]>"),
           svg("<rect") + "<unclosed",
           svg("<defs><rect id=\"r\" width=\"40\" height=\"20\" fill=\"black\"/></defs><use xlink:href=\"#r\"/>" +
               image("data:image/png;base64," + base64.toStdString())),
       }) {
    std::string why;
    EXPECT_FALSE(DevicePicture(bytes, false, why)) << bytes.substr(0, 60);
    EXPECT_EQ(why, "it is no PNG, GIF or JPEG picture");
  }
  std::string disguised = Encoded(Photo(20, 20), "PNG");
  disguised.replace(0, 3, "\xFF\xD8\xFF");
  std::string why;
  EXPECT_FALSE(DevicePicture(disguised, false, why));
  EXPECT_FALSE(why.empty());
}

// The module the programs load gives the same PNG as the converter linked
// in, its reasons too, and a module that is not there is a reason, not a
// crash.
TEST(PictureModule, ConvertsAsTheConverterLinkedIn) {
  const PictureConverter loaded = ModulePictureConverter(QUARVEL_PICTURE_MODULE);
  for (const bool blackAndWhite : {false, true}) {
    const std::string jpeg = Encoded(Photo(640, 300), "JPEG");
    std::string whyLinked, whyLoaded;
    const auto linked = DevicePicture(jpeg, blackAndWhite, whyLinked);
    const auto viaModule = loaded(jpeg, blackAndWhite, whyLoaded);
    ASSERT_TRUE(linked && viaModule) << whyLoaded;
    EXPECT_EQ(*viaModule, *linked);
  }
  std::string why;
  EXPECT_FALSE(loaded("not a picture at all", false, why));
  EXPECT_EQ(why, "it is no PNG, GIF or JPEG picture");

  const PictureConverter missing = ModulePictureConverter("/nonexistent/quarvel-pictures.so");
  for (int call = 0; call < 2; ++call) {
    why.clear();
    EXPECT_FALSE(missing(Encoded(Photo(10, 10), "PNG"), false, why));
    EXPECT_NE(why.find("picture module cannot be loaded"), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace quarvel::rbwriter
