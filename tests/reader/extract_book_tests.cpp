// SPDX-License-Identifier: MIT
// The extraction policy of the library: the steps of a run and what an
// observer hears of them, the output directory counted in characters, a
// second run into the same directory, and runs that end in an error.

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "base/Exceptions.h"
#include "base/WorkerPool.h"
#include "reader/ExtractBook.h"
#include "tests/support/ReaderTestUtil.h"

namespace quarvel {
namespace {

using testsupport::CompressedEntryBytes;
using testsupport::MessageOf;
using testsupport::Pattern;
using testsupport::RbWriter;
using testsupport::ReadFile;
using testsupport::SaveBook;
using testsupport::TempDir;
using testsupport::WriteFile;
using testsupport::ZlibCompress;

namespace fs = std::filesystem;

// Every call, one short line each.
struct Transcript : ExtractObserver {
  std::vector<std::string> lines;
  // Stays empty until Done is called, so an empty value after a run means that the run did not
  // reach its end.
  std::optional<ExtractResult> done;
  std::function<void(const std::string&)> raiseAt;  // called with each line as it comes

  // The line is stored before raiseAt sees it, so a transcript cut short by an exception still
  // ends with the line that raised. The test of raiseAt matters because calling an empty
  // std::function throws by itself.
  void Add(std::string line) {
    lines.push_back(line);
    if (raiseAt) raiseAt(line);
  }
  // A null book means that the file was not recognised as one. Only the last part of the directory
  // is kept, so the expected lines do not depend on where the temporary directory lies.
  void BookProbed(const BookIndex* book, const std::string& dir) override {
    Add("probed " + std::string(book ? "book" : "no book") + " into " + fs::path(dir).filename().string());
  }
  void EntryStarted(const BookIndex& book, int32_t i) override {
    Add("start " + std::to_string(i) + " " + book.Entry(i).name);
  }
  void EntryWritten(const BookIndex&, int32_t i, int64_t bytes) override {
    Add("written " + std::to_string(i) + " " + std::to_string(bytes));
  }
  // Every reason other than IndexFile is logged as "list", so a test about a further reason needs
  // a word of its own here.
  void EntrySkipped(const BookIndex&, int32_t i, SkipReason why) override {
    Add("skip " + std::to_string(i) + (why == SkipReason::IndexFile ? " index" : " list"));
  }
  // entriesDone also counts skipped entries, while bytesWritten does not move for them: in the
  // first case below, entry 3 is skipped and the line goes from "2/4 38" to "3/4 38".
  void Progress(const ExtractProgress& p) override {
    Add("progress " + std::to_string(p.entriesDone) + "/" + std::to_string(p.entries) + " " +
        std::to_string(p.bytesWritten));
  }
  void ImageFixStarted(const BookIndex&, int32_t i) override { Add("fix " + std::to_string(i)); }
  void FileRenamed(const std::string& from, const std::string& to) override { Add("renamed " + from + " " + to); }
  void Done(const ExtractResult& result) override {
    Add("done");
    done = result;
  }
};

// Name -> content of every file below `dir`, or {} when there is no `dir`.
std::map<std::string, std::string> Files(const fs::path& dir) {
  // The map sorts by name, so the unspecified order of directory iteration cannot affect a
  // comparison. Directories are left out, which makes an empty directory and a missing one look
  // the same.
  std::map<std::string, std::string> files;
  // Without this return the iterator below would throw for a directory that a run never made, as
  // the list-only case expects.
  if (!fs::exists(dir)) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = ReadFile(e.path());
  return files;
}

// 32 bytes long. The byte counts expected below build on this size, so a change here moves them
// too, except where a count is written as a literal.
const std::string kPage = "<html><IMG SRC='pic.gif'></html>";

// Entries are numbered from 1 in the order added: the page, the image, the index file, then
// book.info. The generator line decides whether the image fix runs: with "Other" no fix line is
// expected, even with ImageFix left on.
RbWriter RocketBook(const std::string& generator = "RocketPublisher 2") {
  RbWriter w;
  w.Compressed("page.html", kPage)
      .Stored("pic.gif", "GIF89a")
      .Stored("x.hidx", "idx")
      .Info("GENERATOR=" + generator + "\n");
  return w;
}

// The threads a run takes without --jobs: about sqrt(bytes / kThreadCost),
// never none, never more than the cores, and a negative size (a file that
// could not be measured) is no work.
TEST(ExtractBook, ThreadsFollowTheWorkWithinTheCores) {
  const int cores = WorkerPool::Cores();
  const struct {
    int64_t bytes;
    int threads;  // before the cores cap it
  } cases[] = {
      {-1, 1},
      {0, 1},
      {kThreadCost * 4 - 1, 1},
      {kThreadCost * 4, 2},
      {int64_t{74877040}, 8},  // the 71.4 MiB book of the speed figures
      {kThreadCost * 10'000, 100},
      {INT64_MAX, INT32_MAX},
  };
  // The cap is applied to the expected value as well, so the table holds on any machine; with one
  // core each case expects 1. The root is rounded down: 4 * kThreadCost gives sqrt(4) = 2, and one
  // byte less gives 1.
  for (const auto& c : cases) EXPECT_EQ(ThreadsForWork(c.bytes), std::min(c.threads, cores)) << c.bytes;
}

TEST(ExtractBook, StepsAndWhatTheObserverHears) {
  struct Case {
    const char* what;
    RbWriter book;
    ExtractOptions options;
    std::vector<std::string> lines;
    std::map<std::string, std::string> files;  // in the output directory afterwards
  };
  const size_t info = std::string("GENERATOR=RocketPublisher 2\n").size();
  // Running totals as Progress reports them: 32 + 6 = 38 after the image, and 38 + 3 = 41 when the
  // index file is written too.
  const std::string written = std::to_string(kPage.size() + 6);
  const std::string all = std::to_string(kPage.size() + 6 + 3);
  // The fix changes the link and ends the text with a line break, so the page on disk grows from
  // 32 to 34 bytes. The "written" and "progress" lines come before the fix and still count 32.
  const std::string fixedPage = "<html><IMG SRC='pic.png'></html>\r\n";
  ExtractOptions keepIndex, listOnly, noFix;
  keepIndex.SkipIndexFiles = false;
  listOnly.ListOnly = true;
  noFix.ImageFix = false;
  // In the first case the last total is 32 + 6 + 28 = 66, as the skipped index file adds nothing.
  // The fix lines start only after the last entry is written, and the rename is heard between "fix
  // 1" and "fix 2", while the page that names the image is being handled.
  const Case cases[] = {
      {"a RocketPublisher book: index file skipped, images fixed",
       RocketBook(),
       {},
       {"probed book into book", "start 1 page.html", "written 1 " + std::to_string(kPage.size()),
        "progress 1/4 " + std::to_string(kPage.size()), "start 2 pic.gif", "written 2 6", "progress 2/4 " + written,
        "skip 3 index", "progress 3/4 " + written, "start 4 book.info", "written 4 " + std::to_string(info),
        "progress 4/4 " + std::to_string(kPage.size() + 6 + info), "fix 1", "renamed pic.gif pic.png", "fix 2", "fix 3",
        "fix 4", "done"},
       {{"page.html", fixedPage}, {"pic.png", "GIF89a"}, {"book.info", "GENERATOR=RocketPublisher 2\n"}}},
      {"index files kept",
       RocketBook("Other"),
       keepIndex,
       {"probed book into book", "start 1 page.html", "written 1 " + std::to_string(kPage.size()),
        "progress 1/4 " + std::to_string(kPage.size()), "start 2 pic.gif", "written 2 6", "progress 2/4 " + written,
        "start 3 x.hidx", "written 3 3", "progress 3/4 " + all, "start 4 book.info", "written 4 16",
        "progress 4/4 " + std::to_string(kPage.size() + 6 + 3 + 16), "done"},
       {{"page.html", kPage}, {"pic.gif", "GIF89a"}, {"x.hidx", "idx"}, {"book.info", "GENERATOR=Other\n"}}},
      {"image fix off",
       RocketBook(),
       noFix,
       {"probed book into book", "start 1 page.html", "written 1 " + std::to_string(kPage.size()),
        "progress 1/4 " + std::to_string(kPage.size()), "start 2 pic.gif", "written 2 6", "progress 2/4 " + written,
        "skip 3 index", "progress 3/4 " + written, "start 4 book.info", "written 4 " + std::to_string(info),
        "progress 4/4 " + std::to_string(kPage.size() + 6 + info), "done"},
       {{"page.html", kPage}, {"pic.gif", "GIF89a"}, {"book.info", "GENERATOR=RocketPublisher 2\n"}}},
      {"list only: every entry reported, nothing written",
       RocketBook(),
       listOnly,
       {"probed book into book", "skip 1 list", "skip 2 list", "skip 3 list", "skip 4 list", "done"},
       {}},
      {"not an RB book", RbWriter().Magic("NOTRB!").Stored("a.txt", "a"), {}, {"probed no book into book", "done"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = SaveBook(dir, c.book);
    Trbfile reader;
    reader.SetMaintainConsistancy(true);
    Transcript t;
    const ExtractResult result = ExtractBook(reader, path, c.options, t);
    EXPECT_EQ(t.lines, c.lines);
    EXPECT_EQ(Files(dir / "book"), c.files);
    // The directory is named in the result even when the run writes nothing, as for a list-only
    // run or a file that is no book.
    EXPECT_EQ(result.outputDir, dir / "book");
    // The check for an empty list comes first because front() on an empty vector is undefined.
    EXPECT_EQ(result.isBook, !c.lines.empty() && c.lines.front() == "probed book into book");
    std::map<std::string, std::string> named;  // the files the result names, as they are on disk
    // Reading by f.name proves that the result carries the names left after the fix: a stale
    // "pic.gif" would not be found under that name.
    for (const ExtractedFile& f : result.files) named[f.name] = ReadFile(dir / ("book/" + f.name));
    if (!c.options.ListOnly) {
      EXPECT_EQ(named, c.files);
    }
  }
}

TEST(ExtractBook, FinalNamesFollowTheImageFix) {
  TempDir dir;
  // The page refers to itself: the fix renames it, and saves it under its
  // new name.
  const std::string path = SaveBook(
      dir, RbWriter().Stored("x.html", "<IMG SRC='x.html'>").Stored("y.jpg", "J").Info("GENERATOR=RocketPublisher\n"));
  Trbfile reader;
  reader.SetMaintainConsistancy(true);
  Transcript t;
  const ExtractResult result = ExtractBook(reader, path, {}, t);
  // A vector rather than a map, so that the order of result.files and any duplicate in it are
  // compared too.
  std::vector<std::pair<std::string, std::string>> names;
  for (const ExtractedFile& f : result.files) names.emplace_back(f.entryName, f.name);
  // entryName stays the name inside the book while name follows the rename. No page refers to
  // y.jpg, so it keeps its name although the fix ran.
  EXPECT_EQ(names, (std::vector<std::pair<std::string, std::string>>{
                       {"x.html", "x.png"}, {"y.jpg", "y.jpg"}, {"book.info", "book.info"}}));
  EXPECT_EQ(Files(dir / "book"),
            (std::map<std::string, std::string>{
                {"x.png", "<IMG SRC='x.png'>\r\n"}, {"y.jpg", "J"}, {"book.info", "GENERATOR=RocketPublisher\n"}}));
}

TEST(ExtractBook, OutputDirectoryDropsThreeCharacters) {
  struct Case {
    std::string name;  // of the book file
    std::string dir;   // of the output directory
  };
  // The literals are split after \xBC because the "c" that follows is a hex digit and would be
  // read as part of the escape. In the third name the last three characters take 2 + 3 + 4 = 9
  // bytes, and all nine go. In the fourth, \xE9 is not followed by a continuation byte, so three
  // bytes "s.x" are dropped.
  const Case cases[] = {
      {"B\xC3\xBC"
       "cher.rb",
       "B\xC3\xBC"
       "cher"},
      {"B\xC3\xBC"
       "cher",
       "B\xC3\xBC"
       "c"},
      {"caf\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\x96", "caf"},  // two, three and four bytes
      {"caf\xE9s.x", "caf\xE9"},                           // not UTF-8: bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    TempDir dir;
    const std::string path = SaveBook(dir, RbWriter().Stored("a.txt", "A"), c.name);
    Trbfile reader;
    reader.SetMaintainConsistancy(true);
    Transcript t;
    EXPECT_EQ(ExtractBook(reader, path, {}, t).outputDir, dir / c.dir);
    EXPECT_EQ(ReadFile(dir / (c.dir + "/a.txt")), "A");
  }
}

// A second run into the same directory leaves the same files as the first.
// The fix may rename over a file this run did not write, but never over
// one it wrote.
TEST(ExtractBook, ASecondRunLeavesTheSameFiles) {
  struct Case {
    const char* what;
    RbWriter book;
    std::map<std::string, std::string> before;  // in the output directory before the first run
    std::map<std::string, std::string> files;   // after each run
  };
  // The page names pic.gif, whose new name belongs to another entry. The rename is then held back
  // and both images keep their content, yet the link in the page is still changed to pic.png.
  RbWriter both;
  both.Stored("p.html", "<IMG SRC='pic.gif'>")
      .Stored("pic.gif", "GIF")
      .Stored("pic.png", "PNG")
      .Info("GENERATOR=RocketPublisher\n");
  // Both images would become pic.png. The page a.html is handled first, so pic.gif takes the name
  // and pic.jpg stays; both pages end up pointing at pic.png.
  RbWriter shared;
  shared.Stored("a.html", "<IMG SRC='pic.gif'>")
      .Stored("b.html", "<IMG SRC='pic.jpg'>")
      .Stored("pic.gif", "GIF")
      .Stored("pic.jpg", "JPG")
      .Info("GENERATOR=RocketPublisher\n");
  const std::string info = "GENERATOR=RocketPublisher 2\n";
  const Case cases[] = {
      {"the image renamed",
       RocketBook(),
       {},
       {{"page.html", "<html><IMG SRC='pic.png'></html>\r\n"}, {"pic.png", "GIF89a"}, {"book.info", info}}},
      {"a file of that name from elsewhere is replaced",
       RocketBook(),
       {{"pic.png", "old"}},
       {{"page.html", "<html><IMG SRC='pic.png'></html>\r\n"}, {"pic.png", "GIF89a"}, {"book.info", info}}},
      {"an entry of the book at the new name is kept",
       both,
       {},
       {{"p.html", "<IMG SRC='pic.png'>\r\n"},
        {"pic.gif", "GIF"},
        {"pic.png", "PNG"},
        {"book.info", "GENERATOR=RocketPublisher\n"}}},
      {"an image renamed by this run is not replaced by another",
       shared,
       {},
       {{"a.html", "<IMG SRC='pic.png'>\r\n"},
        {"b.html", "<IMG SRC='pic.png'>\r\n"},
        {"pic.png", "GIF"},
        {"pic.jpg", "JPG"},
        {"book.info", "GENERATOR=RocketPublisher\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = SaveBook(dir, c.book);
    fs::create_directory(dir / "book");
    for (const auto& [name, content] : c.before) WriteFile(dir / ("book/" + name), content);
    // The files in c.before are laid down once only. The second run therefore meets what the first
    // one left, such as a pic.png that it did not write itself and may replace.
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(run);
      // A new reader for each run, so that only the directory carries anything over from one to
      // the next.
      Trbfile reader;
      reader.SetMaintainConsistancy(true);
      Transcript t;
      ExtractBook(reader, path, {}, t);
      EXPECT_EQ(Files(dir / "book"), c.files);
    }
  }
}

TEST(ExtractBook, AnErrorEndsTheRunWhereItHappens) {
  const std::string good = Pattern(3 * 4096);
  RbWriter w;
  // The first block of bad.html is valid and the second is not, so the failure comes after part of
  // the entry could already be decoded. This is what makes the check for a partial file
  // meaningful.
  w.Compressed("a.html", good)
      .Raw("bad.html", CompressedEntryBytes(2, 8192, {ZlibCompress(Pattern(4096, 1)), "not zlib"}), 8)
      .Compressed("c.html", good)
      .Info("GENERATOR=RocketPublisher\n");
  struct Case {
    const char* what;
    // An empty string never raises, since no transcript line is empty.
    std::string raiseAt;  // the observer raises at this line
    std::string error;
    std::vector<std::string> lastLines;
    std::map<std::string, std::string> files;
  };
  // In the second case the observer raises on hearing that a.html is written. The file is already
  // in place by then and stays, but no progress line follows.
  const Case cases[] = {
      {"a corrupt page: the entries before it are written, nothing of it or after",
       "",
       "Cannot extract entry 2 \"bad.html\" of \"BOOK\": zlib error -3: incorrect header check",
       {"progress 1/4 12288", "start 2 bad.html"},
       {{"a.html", good}}},
      {"an observer that raises", "written 1 12288", "stop", {"start 1 a.html", "written 1 12288"}, {{"a.html", good}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = SaveBook(dir, w);
    Trbfile reader;
    reader.SetMaintainConsistancy(true);
    Transcript t;
    t.raiseAt = [&c](const std::string& line) {
      if (line == c.raiseAt) throw std::runtime_error("stop");
    };
    // A run that wrongly succeeds shows up as "(none)" in the failure message.
    std::string error = "(none)";
    try {
      ExtractBook(reader, path, {}, t);
    } catch (const std::exception& e) {
      error = e.what();
    }
    std::string expected = c.error;
    // BOOK stands for the path, which is known only once the temporary directory exists. The
    // observer's own error does not contain it and is compared unchanged.
    if (expected.find("BOOK") != std::string::npos) expected.replace(expected.find("BOOK"), 4, path);
    EXPECT_EQ(error, expected);
    // An assertion that stops the test, because the next statement steps back from end() and must
    // not pass the beginning.
    ASSERT_GE(t.lines.size(), c.lastLines.size());
    EXPECT_EQ(std::vector<std::string>(t.lines.end() - static_cast<long>(c.lastLines.size()), t.lines.end()),
              c.lastLines);
    EXPECT_FALSE(t.done);
    EXPECT_EQ(Files(dir / "book"), c.files);
  }
}

// Every file would fail for want of the directory; the run says why the
// directory itself could not be made, before any entry is started.
TEST(ExtractBook, AnOutputDirectoryThatCannotBeMadeEndsTheRunWithItsCause) {
  TempDir dir;
  const std::string path = SaveBook(dir, RocketBook());
  const fs::path locked = dir / "locked";
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  // Permissions do not stop every user; a place of the system's may then.
  std::string out;
  std::error_code refused;
  for (const fs::path& candidate : {locked / "out", fs::path("/sys/quarvel-test-output")}) {
    out = candidate.string();
    // create_directory returns false both for an existing directory and for a failure, so the
    // error code must be set as well. On the break, out and refused describe the same refused
    // place; a directory that could be made is removed and the next candidate tried.
    if (!fs::create_directory(candidate, refused) && refused) break;
    fs::remove(candidate);
  }
  // The skip below leaves the test at once, so write permission is given back before it and taken
  // away again only if the test goes on.
  fs::permissions(locked, fs::perms::owner_all);
  if (!refused) GTEST_SKIP() << "no folder here refuses a new directory";
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);

  Trbfile reader;
  reader.SetMaintainConsistancy(true);
  Transcript t;
  ExtractOptions options;
  options.OutputDir = out;
  // The expected text is built from the error code of the attempt above, so the test does not
  // depend on which error the system gives for the chosen place.
  EXPECT_EQ(MessageOf<EInOutError>([&] { ExtractBook(reader, path, options, t); }),
            "cannot create the output directory \"" + out + "\": " + SystemErrorText(refused.value()) + " (error " +
                std::to_string(refused.value()) + ")");
  EXPECT_EQ(t.lines, std::vector<std::string>{"probed book into " + fs::path(out).filename().string()});
  EXPECT_FALSE(fs::exists(out));
  fs::permissions(locked, fs::perms::owner_all);
}

}  // namespace
}  // namespace quarvel
