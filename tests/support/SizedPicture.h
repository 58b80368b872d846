// SPDX-License-Identifier: MIT
#pragma once
// Pictures of a given size, for tests where the size is what matters (a
// cover must be large enough to be one). Written by Qt's image writers.

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <string>

namespace quarvel::testsupport {

// A `width` x `height` picture of one colour in `format` ("png", "jpg").
inline std::string SizedPicture(int width, int height, const char* format) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes.toStdString();
}

inline std::string SizedPng(int width, int height) { return SizedPicture(width, height, "png"); }

}  // namespace quarvel::testsupport
