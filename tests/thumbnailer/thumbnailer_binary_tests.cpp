// SPDX-License-Identifier: MIT
// quarvel-thumbnailer from outside, as a file manager runs it: the PNG it
// writes, its status, its one line on standard error, and what it leaves.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <zlib.h>

#include <QBuffer>
#include <QImage>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/RbWriter.h"
#include "testing/TempDir.h"
#include "tests/support/RunProgram.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using testsupport::RbWriter;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

std::string Jpeg(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "jpeg");
  return bytes.toStdString();
}

std::string Page(const std::string& body) { return "<HTML><BODY>" + body + "</BODY></HTML>"; }

std::string Png(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::darkBlue);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "png");
  return bytes.toStdString();
}

std::string BigEndian32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A PNG chunk of `type` holding `data`, with its CRC, or with the CRC
// disturbed.
std::string Chunk(const std::string& type, const std::string& data, bool badCrc = false) {
  const std::string body = type + data;
  uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
  if (badCrc) crc ^= 1;
  return BigEndian32(static_cast<uint32_t>(data.size())) + body + BigEndian32(crc);
}

// A PNG that libpng complains about, one way or the other: a colour profile
// that is no profile (libpng warns, the picture decodes), or a damaged data
// chunk (libpng fails, and writes so itself).
std::string PngWithBadProfile(int w, int h) {
  std::string png = Png(w, h);
  const size_t afterHeader = 8 + 4 + 4 + 13 + 4;
  const std::string profile = testsupport::ZlibCompress(std::string(200, '\0'));
  return png.insert(afterHeader, Chunk("iCCP", std::string("bad\0\0", 5) + profile));
}
std::string PngWithBadData(int w, int h) {
  std::string png = Png(w, h);
  const size_t type = png.find("IDAT");
  size_t length = 0;
  for (size_t at = type - 4; at < type; ++at) length = length << 8 | static_cast<unsigned char>(png[at]);
  png[type + 4 + length] ^= 1;  // its CRC's first byte
  return png;
}

// "W x H" of a PNG file, from its header; "none" without one.
std::string PngSize(const fs::path& path) {
  if (!fs::exists(path)) return "none";
  const std::string png = ReadFile(path);
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1A\n") != 0 || png.compare(12, 4, "IHDR") != 0)
    return "not a PNG";
  const auto be32 = [&](size_t at) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(png[at])) << 24) |
           (static_cast<unsigned char>(png[at + 1]) << 16) | (static_cast<unsigned char>(png[at + 2]) << 8) |
           static_cast<unsigned char>(png[at + 3]);
  };
  return std::to_string(be32(16)) + " x " + std::to_string(be32(20));
}

TEST(ThumbnailerProgram, WritesThePngOrFailsWithOneLine) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // BOOK stands for the book given, OUT for dir/out.png
    int status;
    std::string size;  // of OUT afterwards
    std::string err;   // standard error exactly; DIR stands for the directory
  };
  const std::string sample = std::string(QUARVEL_SOURCE_DIR) + "/samples/sample.rb";
  const Case cases[] = {
      {"the sample: its pictures are too small for a cover, drawn", {"-s", "128", sample, "OUT"}, 0, "96 x 128", ""},
      {"a JPEG cover made smaller", {"--size=64", "DIR/jpeg.rb", "OUT"}, 0, "32 x 64", ""},
      {"no picture: drawn", {"-s", "256", "DIR/plain.rb", "OUT"}, 0, "192 x 256", ""},
      {"a picture that does not decode: drawn", {"-s", "128", "DIR/junk.rb", "OUT"}, 0, "96 x 128", ""},
      {"every page encrypted: drawn", {"-s", "128", "DIR/locked.rb", "OUT"}, 0, "96 x 128", ""},
      {"libpng warns: the picture, nothing said", {"-s", "128", "DIR/profile.rb", "OUT"}, 0, "128 x 64", ""},
      {"libpng fails: drawn, nothing said", {"-s", "128", "DIR/data.rb", "OUT"}, 0, "96 x 128", ""},
      {"an older thumbnail is replaced", {"-s", "64", "DIR/plain.rb", "DIR/old.png"}, 0, "", ""},
      {"not a book",
       {"-s", "128", "DIR/notes.rb", "OUT"},
       1,
       "none",
       "quarvel-thumbnailer: DIR/notes.rb: not an RB book: the header is not recognised\n"},
      // What can be read of it: the drawn cover.
      {"a damaged page", {"-s", "128", "DIR/broken.rb", "OUT"}, 0, "96 x 128", ""},
      {"no such book", {"-s", "128", "DIR/missing.rb", "OUT"}, 1, "none", ""},
      {"the output is the book",
       {"-s", "128", "DIR/plain.rb", "DIR/plain.rb"},
       1,
       "none",
       "quarvel-thumbnailer: DIR/plain.rb: the output \"DIR/plain.rb\" is the book itself\n"},
      {"no such output directory", {"-s", "128", "DIR/plain.rb", "DIR/no/out.png"}, 1, "none", ""},
      {"no size", {"DIR/plain.rb", "OUT"}, 2, "none", ""},
      {"a size too small", {"-s", "8", "DIR/plain.rb", "OUT"}, 2, "none", ""},
      {"a size that is no number", {"-s", "big", "DIR/plain.rb", "OUT"}, 2, "none", ""},
      {"no output", {"-s", "128", "DIR/plain.rb"}, 2, "none", ""},
      {"one file too many", {"-s", "128", "DIR/plain.rb", "OUT", "more"}, 2, "none", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string root = dir.path().string();
    RbWriter().Compressed("a.html", Page("<img src=c.jpg>")).Stored("c.jpg", Jpeg(100, 200)).Save(dir / "jpeg.rb");
    RbWriter().Compressed("a.html", Page("<h1>Plain</h1>")).Info("TITLE=Plain\nAUTHOR=A\n").Save(dir / "plain.rb");
    RbWriter()
        .Compressed("a.html", Page("<img src=c.png>"))
        .Stored("c.png", "\x89PNG\r\n\x1A\nnothing more")
        .Save(dir / "junk.rb");
    RbWriter().Stored("a.html", Page("x"), 1).Info("TITLE=Locked\n").Save(dir / "locked.rb");
    RbWriter()
        .Compressed("a.html", Page("<img src=c.png>"))
        .Stored("c.png", PngWithBadProfile(200, 100))
        .Save(dir / "profile.rb");
    RbWriter()
        .Compressed("a.html", Page("<img src=c.png>"))
        .Stored("c.png", PngWithBadData(200, 100))
        .Save(dir / "data.rb");
    RbWriter().Raw("a.html", testsupport::CompressedEntryBytes(1, 10, {"not zlib"}), 8).Save(dir / "broken.rb");
    WriteFile(dir / "notes.rb", "just text");
    WriteFile(dir / "old.png", "an older thumbnail");
    const std::string plainBefore = ReadFile(dir / "plain.rb");

    std::vector<std::string> args;
    for (std::string a : c.args) {
      if (a == "OUT") a = dir / "out.png";
      if (a.rfind("DIR", 0) == 0) a = root + a.substr(3);
      args.push_back(a);
    }
    const testsupport::ProgramResult r = testsupport::RunProgram(QUARVEL_THUMBNAILER, args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
    }
    if (!c.size.empty()) {
      EXPECT_EQ(PngSize(dir / "out.png"), c.size);
    }
    if (c.status == 1) {
      std::string err = c.err;
      for (size_t at; (at = err.find("DIR")) != std::string::npos;) err.replace(at, 3, root);
      if (err.empty()) {
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("quarvel-thumbnailer: " + args[2] + ": ", 0), 0u) << r.err;
      } else {
        EXPECT_EQ(r.err, err);
      }
    }
    if (c.status == 2) {
      EXPECT_NE(r.err.find("Try 'quarvel-thumbnailer --help'"), std::string::npos) << r.err;
    }
    // The book is never touched; an old thumbnail is replaced only by a new
    // one; no temporary file stays behind.
    EXPECT_EQ(ReadFile(dir / "plain.rb"), plainBefore);
    if (std::string(c.what) == "an older thumbnail is replaced") {
      EXPECT_EQ(PngSize(dir / "old.png"), "48 x 64");
    } else {
      EXPECT_EQ(ReadFile(dir / "old.png"), "an older thumbnail");
    }
    for (const auto& entry : fs::directory_iterator(dir.path()))
      EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
  }
}

// A file manager names a new file; anything else standing there -- a link,
// a pipe, a device -- is left alone, even for a run as root.
TEST(ThumbnailerProgram, WritesOnlyARegularFile) {
  TempDir dir;
  RbWriter().Compressed("a.html", Page("<h1>Plain</h1>")).Info("TITLE=Plain\n").Save(dir / "plain.rb");
  WriteFile(dir / "precious", "keep me");
  fs::create_symlink(dir / "precious", dir / "link.png");
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  for (const std::string& output : {dir / "link.png", dir / "pipe.png"}) {
    SCOPED_TRACE(output);
    const testsupport::ProgramResult r =
        testsupport::RunProgram(QUARVEL_THUMBNAILER, {"-s", "64", dir / "plain.rb", output});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quarvel-thumbnailer: " + (dir / "plain.rb") + ": \"" + output +
                         "\" is not a regular file; it is left alone\n");
  }
  EXPECT_EQ(ReadFile(dir / "precious"), "keep me");
  EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
  EXPECT_TRUE(fs::is_fifo(dir / "pipe.png"));
}

// A book that cannot be read at all is told in the words quarvel-cli uses
// for it.
TEST(ThumbnailerProgram, BooksThatCannotBeReadInTheWordsOfTheCli) {
  TempDir dir;
  WriteFile(dir / "notes.rb", "just text");
  RbWriter().Stored("a.txt", "a").EntryCountField(0).Save(dir / "no-entries.rb");
  RbWriter().Stored("a.txt", "a").EntryCountField(5000).Save(dir / "too-many.rb");
  RbWriter().Stored("a.txt", "a").TocOffsetField(-8).Save(dir / "toc-offset.rb");
  for (const char* name : {"notes.rb", "no-entries.rb", "too-many.rb", "toc-offset.rb", "missing.rb"}) {
    SCOPED_TRACE(name);
    const std::string book = dir / name;
    const testsupport::ProgramResult thumbnail =
        testsupport::RunProgram(QUARVEL_THUMBNAILER, {"-s", "64", book, dir / "out.png"});
    const testsupport::ProgramResult info = testsupport::RunProgram(QUARVEL_CLI, {"info", book});
    EXPECT_EQ(thumbnail.status, 1);
    EXPECT_EQ(info.status, 1);
    const std::string thumbnailLead = "quarvel-thumbnailer: " + book + ": ";
    const std::string infoLead = "quarvel-cli: " + book + ": ";
    ASSERT_EQ(thumbnail.err.rfind(thumbnailLead, 0), 0u) << thumbnail.err;
    ASSERT_EQ(info.err.rfind(infoLead, 0), 0u) << info.err;
    EXPECT_EQ(thumbnail.err.substr(thumbnailLead.size()), info.err.substr(infoLead.size()));
    EXPECT_FALSE(fs::exists(dir / "out.png"));
  }
}

// A FIFO named as the book is refused at once, never waited for; the time
// limit is the harness's, only so that a fault cannot hang the suite.
TEST(ThumbnailerProgram, AFifoIsRefusedNotWaitedFor) {
  TempDir dir;
  const std::string fifo = dir / "fifo.rb";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const testsupport::ProgramResult r =
      testsupport::RunProgram("timeout", {"60", QUARVEL_THUMBNAILER, "-s", "64", fifo, dir / "out.png"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("quarvel-thumbnailer: " + fifo + ": ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "out.png"));
}

TEST(ThumbnailerProgram, HelpAndVersion) {
  const testsupport::ProgramResult help = testsupport::RunProgram(QUARVEL_THUMBNAILER, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: quarvel-thumbnailer [OPTIONS] INPUT OUTPUT"), std::string::npos) << help.out;
  const testsupport::ProgramResult version = testsupport::RunProgram(QUARVEL_THUMBNAILER, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("quarvel-thumbnailer ", 0), 0u);
}

}  // namespace
}  // namespace quarvel
