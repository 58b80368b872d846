// SPDX-License-Identifier: MIT
// The thumbnailer's library: what a book's thumbnail shows (its picture, or
// the title and author to draw), the picture scaled to a size, and the
// drawn cover.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <optional>

#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "reader/BookIndex.h"
#include "testing/RbWriter.h"
#include "testing/TempDir.h"
#include "thumbnailer/Cover.h"
#include "thumbnailer/CoverSource.h"

namespace quarvel {
namespace {

using testsupport::RbWriter;
using testsupport::TempDir;
using thumbnailer::CoverSource;

// The drawn cover needs fonts, and so an application object.
void NeedFonts() {
  // QGuiApplication keeps a reference to argc and the argv pointer, so both must live as long as
  // the application; locals would dangle once this function returned.
  static int argc = 1;
  static char name[] = "thumbnailer_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = [] {
    // Must come before the constructor, which picks the platform plugin; offscreen needs no
    // display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Made on the first call and kept until the process ends, since Qt allows one application
    // object at a time; later calls find it ready.
    return new QGuiApplication(argc, argv);
  }();
  (void)app;
}

// A picture of `w` x `h`: the left half red, the right half blue.
std::string Picture(const char* format, int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::blue);
  // The painter is a temporary that ends with this statement, so painting is finished before the
  // image is saved. With w = 40, columns 0 to 19 are red and 20 to 39 blue.
  QPainter(&image).fillRect(0, 0, w / 2, h, Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format));
  return bytes.toStdString();
}

// A real 2 x 2 GIF (Qt writes none).
const std::string kGif = std::string(
    "\x47\x49\x46\x38\x39\x61\x02\x00\x02\x00\xF0\x00\x00\x33\x66\xAA\x00\x00\x00\x21\xF9\x04\x00\x00"
    "\x00\x00\x00\x2C\x00\x00\x00\x00\x02\x00\x02\x00\x00\x02\x02\x84\x51\x00\x3B",
    43);

std::string Page(const std::string& body) { return "<HTML><BODY>" + body + "</BODY></HTML>"; }

// Saves each book under its case's file name and compares the entry chosen and the two texts.
// Entries count from 1 in the order they were added, which leaves 0 free to mean no picture.
TEST(CoverSource, PictureTitleAndAuthorAsTheyAreShown) {
  const std::string png = Picture("png", 160, 120);
  struct Case {
    const char* what;
    RbWriter book;
    std::string file;
    int32_t picture;  // the entry, 0 for none
    std::string title, author;
  };
  // In the first case none.gif names no entry and is passed over, so p.png, entry 2, is the cover;
  // "Doe, Jane" is turned round to "Jane Doe". The encoding cases expect UTF-8: the byte E9 read
  // as Windows-1252 becomes C3 A9, while C2 on the page declaring windows-1251 becomes D0 92.
  const Case cases[] = {
      {"the picture the first page opens with",
       RbWriter()
           .Compressed("a.html", Page("<img src=none.gif><img src=p.png><img src=q.gif>"))
           .Stored("p.png", png)
           .Stored("q.gif", kGif)
           .Info("TITLE=Tales\nAUTHOR=Doe, Jane\n"),
       "t.rb", 2, "Tales", "Jane Doe"},
      {"a picture on a later page only",
       RbWriter()
           .Compressed("a.html", Page("text"))
           .Compressed("b.html", Page("<img src=q.gif>"))
           .Stored("q.gif", kGif)
           .Info("TITLE=T\n"),
       "t.rb", 0, "T", ""},
      {"every page encrypted: drawn from the record",
       RbWriter()
           .Stored("a.html", Page("<img src=q.gif>"), 1)
           .Stored("q.gif", kGif)
           .Info("TITLE=Locked\nAUTHOR=Anon\n"),
       "t.rb", 0, "Locked", "Anon"},
      {"no page at all", RbWriter().Stored("q.gif", kGif).Info("TITLE=Pictures\n"), "t.rb", 0, "Pictures", ""},
      {"Windows-1252, blanks and carriage returns",
       RbWriter().Compressed("a.html", Page("x")).Info("TITLE=  Caf\xE9 \x93noir\x94\r\nAUTHOR=\tZo\xEB\r\n"), "t.rb",
       0, "Caf\xC3\xA9 \xE2\x80\x9Cnoir\xE2\x80\x9D", "Zo\xC3\xAB"},
      {"UTF-8 as it is", RbWriter().Compressed("a.html", Page("x")).Info("TITLE=\xC3\x89t\xC3\xA9\n"), "t.rb", 0,
       "\xC3\x89t\xC3\xA9", ""},
      {"windows-1251 as the page declares it, as the book's other views read it",
       RbWriter()
           .Compressed("a.html",
                       "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">"
                       "</head><body>x</body></html>")
           .Info("TITLE=\xC2\xEE\xE9\xED\xE0 \xE8 \xEC\xE8\xF0\n"),
       "t.rb", 0, "\xD0\x92\xD0\xBE\xD0\xB9\xD0\xBD\xD0\xB0 \xD0\xB8 \xD0\xBC\xD0\xB8\xD1\x80", ""},
      {"no title: the file name", RbWriter().Compressed("a.html", Page("x")).Info("AUTHOR=A\n"), "Night Stories.RB", 0,
       "Night Stories", "A"},
      {"a title of blanks: the whole file name", RbWriter().Compressed("a.html", Page("x")).Info("TITLE= \r\n"),
       "book.epub.old", 0, "book.epub.old", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, as most of them use the same file name.
    TempDir dir;
    c.book.Save(dir / c.file);
    const CoverSource source = thumbnailer::ReadCoverSource(dir / c.file);
    EXPECT_EQ(source.picture ? source.picture->picture : 0, c.picture);
    EXPECT_EQ(source.title, c.title);
    EXPECT_EQ(source.author, c.author);
  }
}

// The two failures have different types: a file that cannot be opened raises EFOpenError, one that
// opens but is no book raises EProbeError.
TEST(CoverSource, FilesThatAreNoBookRaise) {
  TempDir dir;
  testsupport::WriteFile(dir / "notes.rb", "just text");
  EXPECT_THROW(thumbnailer::ReadCoverSource(dir / "missing.rb"), EFOpenError);
  // EXPECT_THROW would check the type alone; catching the exception lets its problem be compared
  // too. The ADD_FAILURE is reached when nothing was thrown.
  try {
    thumbnailer::ReadCoverSource(dir / "notes.rb");
    ADD_FAILURE() << "no error";
  } catch (const EProbeError& e) {
    EXPECT_EQ(e.Failure().problem, ProbeProblem::NotABook);
  }
}

// A damaged book is shown as the reading window shows it: what its first
// page opens with, read as far as it goes, by the one cover rule; a spacer
// is no cover, so the title and author are drawn.
TEST(CoverSource, DamagedBooksAreReadAsFarAsTheyGo) {
  TempDir dir;
  std::string start = "<html><body><img src=dot.gif><p>The start";
  // Pads the text to 4096 bytes, half of the 8192 declared for two pieces, so the first piece is
  // complete and the damage lies in the second.
  start += std::string(4096 - start.size(), ' ');
  const std::string pages = testsupport::CompressedEntryBytes(2, 8192, {testsupport::ZlibCompress(start), "not zlib"});
  RbWriter().Raw("a.html", pages, 8).Stored("dot.gif", kGif).Info("TITLE=Spacer\nAUTHOR=A\n").Save(dir / "dot.rb");
  const std::string png = Picture("png", 160, 120);
  RbWriter()
      .Raw("a.html",
           testsupport::CompressedEntryBytes(2, 8192, {testsupport::ZlibCompress("<img src=p.png>" + start), "x"}), 8)
      .Stored("p.png", png)
      .Save(dir / "cover.rb");
  // The single piece is not zlib data, so no text at all can be had from this page.
  RbWriter().Raw("a.html", testsupport::CompressedEntryBytes(1, 10, {"not zlib"}), 8).Save(dir / "broken.rb");
  struct Case {
    const char* file;
    int32_t picture;
    std::string title;
  };
  // dot.rb opens with a 2 x 2 picture, too small for a cover, and keeps its recorded title.
  // cover.rb opens with p.png, its entry 2. The last two have no title recorded, so the file name
  // without its extension stands in.
  const Case cases[] = {{"dot.rb", 0, "Spacer"}, {"cover.rb", 2, "cover"}, {"broken.rb", 0, "broken"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const CoverSource source = thumbnailer::ReadCoverSource(dir / c.file);
    EXPECT_EQ(source.picture ? source.picture->picture : 0, c.picture);
    EXPECT_EQ(source.title, c.title);
  }
}

// The picture and the fields all come from the file opened, whatever its
// path names by the time they are read; a FIFO is refused, not waited for.
TEST(CoverSource, AllIsReadFromTheFileOpened) {
  TempDir dir;
  const std::string png = Picture("png", 100, 100);
  RbWriter()
      .Compressed("a.html", Page("<img src=q.png>"))
      .Stored("q.png", png)
      .Info("TITLE=First\n")
      .Save(dir / "a.rb");
  RbWriter().Compressed("a.html", Page("text")).Info("TITLE=Other\nAUTHOR=B\n").Save(dir / "b.rb");
  // Opened before the rename: the open stream stays with the first book even when its path comes
  // to name another.
  const auto book = std::make_shared<const FileStream>(dir / "a.rb", FileStream::Mode::OpenRead);
  // Replaces a.rb. Anything read again by path would now show the title "Other", the author "B"
  // and no picture.
  std::filesystem::rename(dir / "b.rb", dir / "a.rb");
  const CoverSource source = thumbnailer::ReadCoverSource(book);
  // An ASSERT, because the next line dereferences the picture.
  ASSERT_TRUE(source.picture);
  EXPECT_EQ(source.picture->bytes, png);
  EXPECT_EQ(source.title, "First");
  EXPECT_EQ(source.author, "");

  // Nothing opens the other end of this FIFO, so a plain blocking open for reading would hang the
  // test.
  ASSERT_EQ(mkfifo((dir / "fifo.rb").c_str(), 0600), 0);
  try {
    thumbnailer::ReadCoverSource(dir / "fifo.rb");
    ADD_FAILURE() << "no error";
  } catch (const EFOpenError& e) {
    // The code tells a refused FIFO from a file that is missing, which raises the same type.
    EXPECT_EQ(e.ErrorCode(), kNotRegularFile);
  }
}

// Checks that the longer side becomes the size asked for, whether that enlarges or reduces, and
// that bytes which cannot be decoded as their stated type give a null image, not an exception.
TEST(ScaledPicture, LongerSideToTheSizeAspectKept) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* mediaType;
    int size;
    QSize want;  // invalid: no picture
  };
  std::string truncated = Picture("png", 40, 20);
  truncated.resize(truncated.size() / 2);
  // A PNG header that claims 30000 x 30000 pixels, with no data to match.
  const std::string huge =
      std::string("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR\x00\x00\x75\x30\x00\x00\x75\x30\x08\x02\x00\x00\x00", 29) +
      std::string("\x00\x00\x00\x00", 4);
  // The shorter side follows the ratio: 40 x 20 at 128 gives 128 * 20 / 40 = 64. For 1000 x 2 at
  // 16 it would be 0.03, so it is held at one pixel. The huge picture would need 3.6 GB at four
  // bytes a pixel. A valid PNG labelled image/gif is refused too: the media type chooses the
  // decoder.
  const Case cases[] = {
      {"PNG enlarged", Picture("png", 40, 20), "image/png", 128, QSize(128, 64)},
      {"JPEG made smaller", Picture("jpeg", 300, 600), "image/jpeg", 128, QSize(64, 128)},
      {"GIF", kGif, "image/gif", 16, QSize(16, 16)},
      {"a thin strip keeps a pixel", Picture("png", 1000, 2), "image/png", 16, QSize(16, 1)},
      {"cut short", truncated, "image/png", 64, QSize()},
      {"only the signature", std::string("\x89PNG\r\n\x1A\nrubbish", 15), "image/png", 64, QSize()},
      {"claims too many pixels", huge, "image/png", 64, QSize()},
      {"bytes of another type", Picture("png", 4, 4), "image/gif", 64, QSize()},
      {"a type no reader is for", Picture("png", 4, 4), "image/webp", 64, QSize()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QImage image = thumbnailer::ScaledPicture(book::PictureContent{1, c.bytes, c.mediaType}, c.size);
    // A null image has the size 0 x 0, while QSize() is -1 x -1, so the null case is mapped by
    // hand to match the table.
    EXPECT_EQ(image.isNull() ? QSize() : image.size(), c.want);
  }
  // Left stays left: a picture is scaled, never turned or mirrored.
  const QImage wide = thumbnailer::ScaledPicture(book::PictureContent{1, Picture("png", 40, 20), "image/png"}, 64);
  // The picture is now 64 x 32 with its colour edge at column 32. Columns 2 and 61 lie far from
  // that edge, where smoothing could blend the two colours, so exact equality is fair.
  EXPECT_EQ(QColor(wide.pixel(2, 16)), QColor(Qt::red));
  EXPECT_EQ(QColor(wide.pixel(61, 16)), QColor(Qt::blue));
}

// `unit` repeated up to `bytes` bytes, whole units only.
std::string Repeated(const std::string& unit, size_t bytes) {
  // `unit` must not be empty, or the loop would never end. Stopping at whole units keeps UTF-8
  // letters intact: 10 bytes of a 4-byte letter give two letters, 8 bytes.
  std::string out;
  out.reserve(bytes);
  while (out.size() + unit.size() <= bytes) out += unit;
  return out;
}

// The limit counts UTF-16 units, as QString does, and the ellipsis comes on top of it: "Fables"
// cut to 3 is four units long.
TEST(CutShort, AtMostTheUnitsBetweenCharactersWithAnEllipsis) {
  const QString book = QString::fromUtf8("\xF0\x9F\x93\x96");  // a surrogate pair
  const QString acute = QString::fromUtf8("e\xCC\x81");        // two code points, one letter
  const QString mark = QString::fromUtf8("\xCC\x81");
  const QString ellipsis = QString::fromUtf8("\xE2\x80\xA6");
  struct Case {
    const char* what;
    QString text;
    qsizetype most;
    QString want;
  };
  // A cut that falls inside a letter moves back to its start: three accented letters are six
  // units, and a cut at 3 would part the second e from its accent, so one letter stays. When the
  // first letter alone is longer than the limit there is no earlier boundary, and its marks are
  // cut instead: e and three marks for 4. A surrogate pair is not split even then, so a limit of 1
  // leaves the ellipsis alone.
  const Case cases[] = {
      {"short enough", "Tales", 400, "Tales"},
      {"exactly the most", "Tales", 5, "Tales"},
      {"cut", "Fables", 3, "Fab" + ellipsis},
      {"no blank before the ellipsis", "ab  cdef", 3, "ab" + ellipsis},
      {"nothing kept", "Tales", 0, ellipsis},
      {"a pair is not split", "a" + book + book, 2, "a" + ellipsis},
      {"a pair kept whole", "a" + book + book, 3, "a" + book + ellipsis},
      {"pairs only", book.repeated(10), 5, book.repeated(2) + ellipsis},
      {"a letter keeps its accent", acute.repeated(3), 3, acute + ellipsis},
      {"one letter with endless marks", "e" + mark.repeated(10), 4, "e" + mark.repeated(3) + ellipsis},
      {"endless marks on a pair", book + mark.repeated(10), 1, ellipsis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(thumbnailer::CutShort(c.text, c.most), c.want);
  }
}

// Only pixels darker than the cloth and the paper: the title's ink.
int InkPixels(const QImage& image, const QRect& area) {
  int ink = 0;
  // QRect's bottom() and right() are the last row and column inside it, hence <= in both loops.
  // Each comparison adds 0 or 1.
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) ink += qGray(image.pixel(x, y)) < 60;
  return ink;
}

// Draws each title and author twice and checks the size, that both drawings agree, and, from size
// 64 up, where the ink lies.
TEST(DrawnCover, SizedInkOnTheLabelNothingAboveItSameEachTime) {
  // Must come before the first DrawnCover, as Qt cannot lay out text without the application
  // object.
  NeedFonts();
  struct Case {
    const char* what;
    std::string title, author;
    int size;
  };
  // The long cases guard the time taken as well as the result: the text has to be cut before it is
  // laid out. They differ in what could defeat a cut: many words, one word without a break, marks
  // that all belong to one letter, and letters of two UTF-16 units.
  const Case cases[] = {
      {"short", "Tales", "Aesop", 128},
      {"large", "The Fox and the Grapes", "Aesop", 256},
      {"no author", "Tales", "", 128},
      {"a word wider than the label", "Antidisestablishmentarianism", "", 128},
      {"far too long", std::string(40, 'x') + " " + std::string(2000, 'y'), std::string(500, 'z'), 128},
      {"smallest", "Tales", "Aesop", thumbnailer::kMinSize},
      {"letters the font may lack", "\xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x93\x96", "\xD0\x90\xD0\xB7", 256},
      // Hostile books: laid out whole, these took minutes.
      {"4 MB of words", Repeated("lorem ipsum dolor sit amet ", 4 << 20), Repeated("Doe ", 1 << 20), 256},
      {"a word of 256 KB", std::string(256 << 10, 'x'), std::string(256 << 10, 'y'), 256},
      {"combining marks", "a" + Repeated("\xCC\x81", 1 << 20), Repeated("\xCC\x88", 1 << 18), 128},
      {"4-byte letters", Repeated("\xF0\x9D\x90\x80", 1 << 20), Repeated("\xF0\x9D\x94\xB8", 1 << 18), 128},
      {"a long title at the largest size", Repeated("night ", 1 << 16), "", thumbnailer::kMaxSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QImage image = thumbnailer::DrawnCover(c.title, c.author, c.size);
    // Three to four, in whole pixels: 128 gives 96 x 128.
    EXPECT_EQ(image.size(), QSize(c.size * 3 / 4, c.size));
    // QImage compares pixels, so a drawing that depended on the time, on chance or on
    // uninitialised memory would differ here.
    EXPECT_EQ(image, thumbnailer::DrawnCover(c.title, c.author, c.size));
    // Smaller covers are held to their size and repeatability alone.
    if (c.size < 64) continue;
    // The label spans 10% to 64% of the height; its ink is the title.
    const int h = c.size;
    // Keeps inside the label: at h = 128 it spans about rows 13 to 81, and the rows searched are
    // 15 to 78, so the label's edges are not counted as ink.
    EXPECT_GT(InkPixels(image, QRect(0, h * 12 / 100, image.width(), h * 50 / 100)), 0);
    // The strip above the label is bare cloth right of the spine.
    const QRgb cloth = image.pixel(image.width() - 1, 1);
    // At h = 128 this covers columns 12 to 95 and rows 0 to 10. ASSERT stops at the first wrong
    // pixel instead of reporting hundreds.
    for (int x = h / 10; x < image.width(); ++x)
      for (int y = 0; y < h * 9 / 100; ++y) ASSERT_EQ(image.pixel(x, y), cloth) << x << "," << y;
  }
  // The cloth's colour comes from the title.
  EXPECT_NE(thumbnailer::DrawnCover("A", "", 128).pixel(95, 1), thumbnailer::DrawnCover("B", "", 128).pixel(95, 1));
}

// PNG loses nothing, so the decoded cover must equal the drawn one pixel for pixel.
TEST(PngBytes, DecodesToTheSameImage) {
  NeedFonts();
  const QImage cover = thumbnailer::DrawnCover("Tales", "Aesop", 128);
  const std::string png = thumbnailer::PngBytes(cover);
  ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
  // The decoder may choose another pixel format than the cover's; converting first makes the
  // comparison one of pixels.
  EXPECT_EQ(QImage::fromData(QByteArray::fromStdString(png), "png").convertToFormat(cover.format()), cover);
  // A null image gives an empty string, which a caller can tell from any PNG.
  EXPECT_EQ(thumbnailer::PngBytes(QImage()), "");
}

}  // namespace
}  // namespace quarvel
