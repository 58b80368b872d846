// SPDX-License-Identifier: MIT
// quarvel-thumbnailer from outside, as a file manager runs it: the PNG it
// writes, its status, its one line on standard error, and what it leaves.

#include <gtest/gtest.h>
#include <sys/stat.h>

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

// Encodes a one-colour picture straight into memory, so a cover of any size can be put in a book
// without a file on disk. The buffer writes through to bytes, which therefore has to outlive it.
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

// "W x H" of a PNG file, from its header; "none" without one.
std::string PngSize(const fs::path& path) {
  // Failing cases expect "none", so absence has to be told apart from a file with the wrong
  // content before anything is read.
  if (!fs::exists(path)) return "none";
  const std::string png = ReadFile(path);
  // The 24 bytes are the signature (8), the first chunk's length (4) and type (4), then width and
  // height (4 each). The length test comes first because be32 below reads up to index 23
  // unchecked.
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1A\n") != 0 || png.compare(12, 4, "IHDR") != 0)
    return "not a PNG";
  const auto be32 = [&](size_t at) {
    // Going through unsigned char keeps bytes from 0x80 up from turning negative and spoiling the
    // sum. The top byte is widened to uint32_t as well, since shifting it by 24 could overflow an
    // int.
    return (static_cast<uint32_t>(static_cast<unsigned char>(png[at])) << 24) |
           (static_cast<unsigned char>(png[at + 1]) << 16) | (static_cast<unsigned char>(png[at + 2]) << 8) |
           static_cast<unsigned char>(png[at + 3]);
  };
  // Width starts at byte 16 and height at byte 20, both with the high byte first: 00 00 00 80
  // reads as 128.
  return std::to_string(be32(16)) + " x " + std::to_string(be32(20));
}

TEST(ThumbnailerProgram, WritesThePngOrFailsWithOneLine) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // BOOK stands for the book given, OUT for dir/out.png
    int status;
    // Left empty, the check of out.png is skipped; the case that writes old.png needs this.
    std::string size;  // of OUT afterwards
    // Looked at only when status is 1. Left empty there, the message may say anything as long as
    // it is one line that names the book.
    std::string err;   // standard error exactly; DIR stands for the directory
  };
  const std::string sample = std::string(QUARVEL_SOURCE_DIR) + "/samples/sample.rb";
  // Sizes follow from fitting the picture into a square: the 50 x 100 cover at 64 is scaled by
  // 0.64 to 32 x 64. Drawn covers are 3 to 4, so 256 gives 192 x 256 and 128 gives 96 x 128.
  const Case cases[] = {
      {"the sample's picture", {"-s", "128", sample, "OUT"}, 0, "128 x 128", ""},
      {"a JPEG cover made smaller", {"--size=64", "DIR/jpeg.rb", "OUT"}, 0, "32 x 64", ""},
      {"no picture: drawn", {"-s", "256", "DIR/plain.rb", "OUT"}, 0, "192 x 256", ""},
      {"a picture that does not decode: drawn", {"-s", "128", "DIR/junk.rb", "OUT"}, 0, "96 x 128", ""},
      {"every page encrypted: drawn", {"-s", "128", "DIR/locked.rb", "OUT"}, 0, "96 x 128", ""},
      {"an older thumbnail is replaced", {"-s", "64", "DIR/plain.rb", "DIR/old.png"}, 0, "", ""},
      {"not a book",
       {"-s", "128", "DIR/notes.rb", "OUT"},
       1,
       "none",
       "quarvel-thumbnailer: DIR/notes.rb: not an RB book (File has not a proper format !(isrb))\n"},
      {"a damaged page", {"-s", "128", "DIR/broken.rb", "OUT"}, 1, "none", ""},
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
    // A new directory for each case, so output left by one run cannot satisfy the checks of the
    // next.
    TempDir dir;
    const std::string root = dir.path().string();
    RbWriter().Compressed("a.html", Page("<img src=c.jpg>")).Stored("c.jpg", Jpeg(50, 100)).Save(dir / "jpeg.rb");
    RbWriter().Compressed("a.html", Page("<h1>Plain</h1>")).Info("TITLE=Plain\nAUTHOR=A\n").Save(dir / "plain.rb");
    // The signature is right but no chunks follow, so the picture is recognisable by its start and
    // yet cannot be decoded.
    RbWriter()
        .Compressed("a.html", Page("<img src=c.png>"))
        .Stored("c.png", "\x89PNG\r\n\x1A\nnothing more")
        .Save(dir / "junk.rb");
    RbWriter().Stored("a.html", Page("x"), 1).Info("TITLE=Locked\n").Save(dir / "locked.rb");
    // The chunk holds plain text where zlib data belongs, so the page cannot be inflated.
    RbWriter().Raw("a.html", testsupport::CompressedEntryBytes(1, 10, {"not zlib"}), 8).Save(dir / "broken.rb");
    WriteFile(dir / "notes.rb", "just text");
    WriteFile(dir / "old.png", "an older thumbnail");
    const std::string plainBefore = ReadFile(dir / "plain.rb");

    std::vector<std::string> args;
    for (std::string a : c.args) {
      if (a == "OUT") a = dir / "out.png";
      // Only a leading DIR is swapped: DIR/jpeg.rb becomes the directory followed by /jpeg.rb.
      if (a.rfind("DIR", 0) == 0) a = root + a.substr(3);
      args.push_back(a);
    }
    const testsupport::ProgramResult r = testsupport::RunProgram(QUARVEL_THUMBNAILER, args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    if (!c.size.empty()) {
      EXPECT_EQ(PngSize(dir / "out.png"), c.size);
    }
    if (c.status == 1) {
      std::string err = c.err;
      // DIR can occur more than once, as in the message about the output being the book. Each
      // search starts again at the front, so the directory's own path must not contain DIR or the
      // loop would not end.
      for (size_t at; (at = err.find("DIR")) != std::string::npos;) err.replace(at, 3, root);
      if (err.empty()) {
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // Index 2 is the book because the cases with status 1 all pass "-s" and the size as two
        // arguments. One written with "--size=" would shift it.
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
    // The case is picked by its description, so a change to that text in the table has to be made
    // here too.
    if (std::string(c.what) == "an older thumbnail is replaced") {
      EXPECT_EQ(PngSize(dir / "old.png"), "48 x 64");
    } else {
      EXPECT_EQ(ReadFile(dir / "old.png"), "an older thumbnail");
    }
    // The iterator does not report "." and "..", so a leading dot can only belong to a hidden file
    // left in the directory.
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
  // Nothing reads from this pipe, so an ordinary blocking open for writing would hang instead of
  // failing.
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  // The link points to a regular file, so a check that followed links would accept it.
  for (const std::string& output : {dir / "link.png", dir / "pipe.png"}) {
    SCOPED_TRACE(output);
    const testsupport::ProgramResult r =
        testsupport::RunProgram(QUARVEL_THUMBNAILER, {"-s", "64", dir / "plain.rb", output});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quarvel-thumbnailer: " + (dir / "plain.rb") + ": \"" + output +
                         "\" is not a regular file; it is left alone\n");
  }
  EXPECT_EQ(ReadFile(dir / "precious"), "keep me");
  // Together with the content check above, this covers both ways to go wrong: writing through the
  // link, and replacing the link or the pipe with a new file.
  EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
  EXPECT_TRUE(fs::is_fifo(dir / "pipe.png"));
}

TEST(ThumbnailerProgram, HelpAndVersion) {
  // Help that was asked for goes to standard output with status 0, whereas a usage mistake ends
  // with status 2 and a hint on standard error.
  const testsupport::ProgramResult help = testsupport::RunProgram(QUARVEL_THUMBNAILER, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: quarvel-thumbnailer [OPTIONS] INPUT OUTPUT"), std::string::npos) << help.out;
  const testsupport::ProgramResult version = testsupport::RunProgram(QUARVEL_THUMBNAILER, {"--version"});
  EXPECT_EQ(version.status, 0);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the version itself open.
  EXPECT_EQ(version.out.rfind("quarvel-thumbnailer ", 0), 0u);
}

}  // namespace
}  // namespace quarvel
