// SPDX-License-Identifier: MIT
#pragma once
// A book's thumbnail as an image: its cover picture scaled to the size asked
// for, or a plain cover drawn with its title and author.

#include <QImage>
#include <QString>
#include <string>

#include "book/Book.h"

namespace quarvel::thumbnailer {

// The sizes a thumbnail may be asked for: its longer side, in pixels.
inline constexpr int kMinSize = 16;
inline constexpr int kMaxSize = 4096;
// A picture that claims more pixels than this is not decoded: decoding it
// could take long and much memory for a thumbnail.
inline constexpr qint64 kMaxPicturePixels = 25'000'000;

// The most UTF-16 units of a title or an author the drawn cover lays out:
// more than its label shows at the smallest size even in the narrowest
// letters, so a longer text looks the same cut short, and drawing costs no
// more whatever length a book claims.
inline constexpr qsizetype kMostDrawnUnits = 400;

// The cover picture scaled so that its longer side is `size` pixels (smaller
// pictures are enlarged to it), its aspect ratio kept and each side at least
// one pixel. A null image when its bytes do not decode as the picture its
// media type names, or when it claims more than kMaxPicturePixels. Needs no
// application object.
QImage ScaledPicture(const book::PictureContent& picture, int size);

// A plain cover `size` pixels high and three quarters of that wide: cloth in
// a colour the title picks, a spine, and a paper label with the title (made
// smaller and wrapped onto more lines as it needs, cut short with an
// ellipsis beyond that) and the author, each first cut short to
// kMostDrawnUnits by CutShort. Texts are UTF-8; `title` should not
// be empty, `author` may be. Needs a QGuiApplication (for the fonts).
QImage DrawnCover(const std::string& title, const std::string& author, int size);

// `text` when it has at most `most` UTF-16 units; else its first units, at
// most `most`, cut between characters (never inside a surrogate pair, and
// between grapheme clusters unless the first cluster runs past the cut), less
// trailing blanks, and an ellipsis. Never raises but std::bad_alloc.
QString CutShort(const QString& text, qsizetype most);

// `image` as the bytes of a PNG file; empty for a null image.
std::string PngBytes(const QImage& image);

}  // namespace quarvel::thumbnailer
