// SPDX-License-Identifier: MIT
// The library layer: queries read as a person types them and never as
// FTS5's syntax, books' text as words by chapter, and the index kept up to
// date -- a changed, removed and moved book, a damaged or hostile index file,
// two programs at once.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "base/Directory.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/WorkerPool.h"
#include "library/BookText.h"
#include "library/CachePlace.h"
#include "library/Indexer.h"
#include "library/Query.h"
#include "library/SearchIndex.h"
#include "tests/support/ReaderTestUtil.h"

namespace quarvel::library {
namespace {

namespace fs = std::filesystem;
using testsupport::RbWriter;
using testsupport::ReadFile;
using testsupport::SaveBook;
using testsupport::TempDir;
using testsupport::WriteFile;

// A book of pages given as HTML bodies, its record naming the first.
RbWriter PagesBook(const std::string& title, const std::vector<std::string>& pages, const std::string& charset = "") {
  // Info goes in before the pages, so the record comes first in the book and the pages follow in
  // the order given. Tests that check entry numbers depend on this order.
  RbWriter w;
  w.Info("TITLE=" + title + "\nAUTHOR=Ann Author\nBODY=p1.html\n");
  // Without a charset the page carries no META line, and its bytes are read in the reader's
  // default code page; the test of accents uses this for its plain Latin book.
  const std::string head =
      charset.empty() ? "" : "<META HTTP-EQUIV=Content-Type CONTENT=\"text/html; charset=" + charset + "\">";
  // Names count from 1, so pages[0] becomes p1.html, the name that BODY gives above. An empty
  // `pages` would leave BODY naming a page that is not in the book.
  for (size_t i = 0; i < pages.size(); ++i)
    w.Compressed("p" + std::to_string(i + 1) + ".html",
                 "<HTML><HEAD>" + head + "</HEAD><BODY>" + pages[i] + "</BODY></HTML>");
  return w;
}

// Lists paths for UpdateIndex without looking at the disk as FindBooks would, so a test can also
// hand over a file that is missing or damaged.
std::vector<FoundBook> Found(const std::vector<std::string>& paths) {
  std::vector<FoundBook> books;
  for (const std::string& p : paths) books.push_back({p, fs::path(p).filename().string(), ""});
  return books;
}

// The chapters of `book` that match `query` after bringing the index up to
// date, as "file name: chapter: snippet".
std::vector<std::string> Find(SearchIndex& index, const std::string& query, const std::vector<std::string>& books,
                              UpdateResult* update = nullptr) {
  // Each call runs an update first, so a second Find on the same index also tests what the update
  // does with books it already holds. The empty third argument names no folder: books left out of
  // `books` are then expected to stay in the index.
  UpdateResult r = UpdateIndex(index, Found(books), {}, {});
  std::vector<std::string> lines;
  // The search is limited to the scope this update returned, and must come before `r` is moved
  // into `update` below.
  for (const Hit& h : SearchBooks(index, ParseQuery(query), r.scope))
    lines.push_back(fs::path(h.path).filename().string() + ": " + h.chapter + ": " + h.snippet);
  if (update) *update = std::move(r);
  return lines;
}

// The form a match takes inside a snippet. A matched phrase is wrapped once as a whole, not word
// by word.
std::string Marked(const std::string& word) { return std::string(1, kMatchStart) + word + kMatchEnd; }

TEST(LibraryQuery, TermsAsTyped) {
  // `typed` is the raw input; `match` is the FTS5 expression expected from it, empty when nothing
  // is left to search for.
  struct Case {
    const char* typed;
    const char* match;
  };
  // The literal with control characters is split because b and d are hex digits and would be drawn
  // into the \x escapes before them. Joined, it reads a, 01, 7F, b, space, then the quoted c, 01,
  // d. Control characters part words, so it gives a, b and the phrase "c d". The NEAR case needs
  // the delimiter x because its text contains a parenthesis followed by a quote, which would end a
  // plain raw string.
  const Case cases[] = {
      {"fox grapes", R"("fox" AND "grapes")"},
      {"  \"sour grapes\"  fox ", R"("sour grapes" AND "fox")"},
      {"gra*", R"("gra" *)"},
      {"\"sour gra\"*", R"("sour gra" *)"},
      {"\"left open", R"("left open")"},
      {"*** \"\" \"  \"", ""},
      {"fox !!! - \"&\"", R"("fox")"},
      {"a\x01\x7F"
       "b \"c\x01"
       "d\"",
       R"("a" AND "b" AND "c d")"},
      // FTS5's own words and signs are text to find, nothing more.
      {"a OR b NOT c", R"("a" AND "OR" AND "b" AND "NOT" AND "c")"},
      {"NEAR(a b) col:x ^y (z)", R"x("NEAR(a" AND "b)" AND "col:x" AND "^y" AND "(z)")x"},
      {"it\"s", R"("it" AND "s")"},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchExpression(ParseQuery(c.typed)), c.match) << c.typed;
}

TEST(LibraryText, WordsByChapterTitledAsTheModelTitlesThem) {
  TempDir dir;
  const std::string path = SaveBook(
      dir, PagesBook("Fables", {"<H1>The Fox</H1><P>ripe</P><P>grapes</P><SCRIPT>var hidden;</SCRIPT>",
                                "<P>no <B>head</B>ing<BR>here<IMG SRC=x.png ALT=picture></P><STYLE>p{}</STYLE>",
                                "<TITLE>Own title</TITLE><P>third</P>"}));
  BookText text(std::make_shared<const FileStream>(path, FileStream::Mode::OpenRead));
  EXPECT_EQ(text.Facts().title, "Fables");
  EXPECT_EQ(text.Facts().author, "Ann Author");
  std::vector<ChapterText> chapters;
  // Returning true asks for the next chapter; returning false ends the walk, which the read-ahead
  // test below relies on.
  text.ForEachChapter([&](ChapterText&& c) {
    chapters.push_back(std::move(c));
    return true;
  });
  ASSERT_EQ(chapters.size(), 3u);
  // Blocks part words, formatting does not; scripts and styles are no text.
  EXPECT_EQ(chapters[0].text, "The Fox ripe grapes");
  // The page has no TITLE, so its heading serves as the title, and the heading's words stay in the
  // text as well.
  EXPECT_EQ(chapters[0].title, "The Fox");
  EXPECT_EQ(chapters[1].text, "no heading here");
  EXPECT_EQ(chapters[1].title, "Fables");  // no title or heading: the book's
  EXPECT_EQ(chapters[2].text, "third");
  // A page's own TITLE wins over the book's even though it stands in the BODY here, and its words
  // are not part of the chapter's text.
  EXPECT_EQ(chapters[2].title, "Own title");
  // The record is entry 1, p1.html entry 2 and p2.html entry 3, so the second chapter has entry 3.
  EXPECT_EQ(chapters[1].entry, 3);  // after the record
}

TEST(LibraryText, DamagedPageKeepsTheRestOfTheBook) {
  TempDir dir;
  RbWriter w = PagesBook("T", {"<P>first sound</P>"});
  // The entry is framed as a compressed one but holds plain text where zlib data belongs, so
  // unpacking it fails while the pages on both sides stay readable.
  w.Raw("p2.html", testsupport::CompressedEntryBytes(1, 4096, {"not zlib at all"}), 8);
  w.Compressed("p3.html", "<P>after damage</P>");
  const std::string path = SaveBook(dir, w);
  SearchIndex index;
  UpdateResult r;
  const auto hits = Find(index, "damage", {path}, &r);
  ASSERT_EQ(hits.size(), 1u);
  // The hit comes from the page after the broken one, which shows that reading went on past it.
  EXPECT_EQ(hits[0], "book.rb: T: after " + Marked("damage"));
  EXPECT_EQ(r.books[0].damagedChapters, 1);
  // Damage to one chapter marks the book as not sound but does not make it a failure: `failures`
  // is for books that could not be read as a whole.
  EXPECT_FALSE(r.books[0].Sound());
  EXPECT_TRUE(r.failures.empty());
}

TEST(LibraryIndex, CaseAndAccentsInEveryCodePage) {
  TempDir dir;
  const std::string latin = SaveBook(dir, PagesBook("Latin", {"<P>un caf\xE9 cr\xE8me</P>"}), "latin.rb");
  const std::string utf8 = SaveBook(dir, PagesBook("Utf", {"<P>Caf\xC3\xA9 na\xC3\xAFve</P>"}, "utf-8"), "utf8.rb");
  // "Привет, мир" in windows-1251.
  const std::string cyrillic =
      SaveBook(dir, PagesBook("Cyr", {"<P>\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0</P>"}, "windows-1251"), "cyr.rb");
  SearchIndex index;
  const std::vector<std::string> all = {latin, utf8, cyrillic};
  // Matching ignores case and accents, yet the snippet keeps the page's own spelling, turned into
  // UTF-8: the byte E9 of the first book comes back as C3 A9.
  EXPECT_EQ(Find(index, "CAFE", all),
            (std::vector<std::string>{"latin.rb: Latin: un " + Marked("caf\xC3\xA9") + " cr\xC3\xA8me",
                                      "utf8.rb: Utf: " + Marked("Caf\xC3\xA9") + " na\xC3\xAFve"}));
  EXPECT_EQ(Find(index, "creme", all).size(), 1u);
  EXPECT_EQ(Find(index, "naive", all).size(), 1u);
  EXPECT_EQ(Find(index, "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2", all),  // ПРИВЕТ
            (std::vector<std::string>{"cyr.rb: Cyr: " + Marked("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82") +
                                      ", \xD0\xBC\xD0\xB8\xD1\x80"}));
}

TEST(LibraryIndex, WordsPhrasesAndPrefixes) {
  TempDir dir;
  const std::string path = SaveBook(
      dir, PagesBook("T", {"<H1>One</H1><P>sour grapes hang high</P>", "<H1>Two</H1><P>grapes were sour</P>"}));
  SearchIndex index;
  // The words must all stand in one chapter, not merely in one book; both chapters here hold both
  // words.
  EXPECT_EQ(Find(index, "grapes sour", {path}).size(), 2u);  // any order
  // A phrase needs its words side by side and in order, so the second chapter, "grapes were sour",
  // does not count.
  EXPECT_EQ(Find(index, "\"sour grapes\"", {path}),
            (std::vector<std::string>{"book.rb: One: One " + Marked("sour grapes") + " hang high"}));
  EXPECT_EQ(Find(index, "hi*", {path}).size(), 1u);
  EXPECT_EQ(Find(index, "grapes absent", {path}).size(), 0u);
  // What FTS5 would read as its syntax is only text to find.
  EXPECT_EQ(Find(index, "sour OR absent", {path}).size(), 0u);
  // Read as an operator, NOT would leave chapter Two and give 1 hit. As a word it has to be found,
  // and no page holds it.
  EXPECT_EQ(Find(index, "\"grapes\" NOT \"hang\"", {path}).size(), 0u);
  EXPECT_EQ(Find(index, "text:grapes", {path}).size(), 0u);
}

TEST(LibraryIndex, ChangedRemovedAndMovedBooks) {
  TempDir dir;
  // The subfolder is made now because the rename further down needs it to exist.
  fs::create_directories(dir.path() / "lib" / "sub");
  const std::string lib = dir / "lib";
  const std::string a = SaveBook(dir, PagesBook("A", {"<P>alpha words</P>"}), "lib/a.rb");
  const std::string b = SaveBook(dir, PagesBook("B", {"<P>beta words</P>"}), "lib/b.rb");
  SearchIndex index;
  // `lib` is passed twice: as the place to look for books, and as the folder this update answers
  // for. The second is what lets a book that is no longer found there be dropped from the index.
  const auto update = [&] {
    return UpdateIndex(index, FindBooks({lib}, true, [](const EQuarvelError& e) { return e.Detail(); }), {lib}, {});
  };
  UpdateResult r = update();
  EXPECT_EQ(r.read, 2u);
  r = update();
  EXPECT_EQ(r.read, 0u);
  EXPECT_EQ(r.unchanged, 2u);

  // Changed: read again, the old text gone.
  PagesBook("A", {"<P>gamma words</P>"}).Save(a);
  // The new page is as long as the old one ("gamma" for "alpha") and may be written within the
  // same clock tick. Moving the time on by 5 seconds makes the change visible from the file's
  // facts alone.
  fs::last_write_time(a, fs::last_write_time(a) + std::chrono::seconds(5));
  r = update();
  EXPECT_EQ(r.read, 1u);
  EXPECT_EQ(SearchBooks(index, ParseQuery("alpha"), r.scope).size(), 0u);
  EXPECT_EQ(SearchBooks(index, ParseQuery("gamma"), r.scope).size(), 1u);

  // Moved: found again by its key, not read; the hit names the new path.
  const std::string moved = lib + "/sub/b-moved.rb";
  fs::rename(b, moved);
  r = update();
  EXPECT_EQ(r.moved, 1u);
  EXPECT_EQ(r.read, 0u);
  // A move must not be counted as one book removed and another added.
  EXPECT_EQ(r.removed, 0u);
  const std::vector<Hit> hits = SearchBooks(index, ParseQuery("beta"), r.scope);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].path, moved);
  // The moved book keeps its single record; a leftover under the old path would make this 3.
  EXPECT_EQ(index.Books().size(), 2u);

  // Removed: it leaves the index; so does a file that is no book any more.
  fs::remove(moved);
  WriteFile(a, "now a Ruby script");
  r = update();
  // Two books go: the deleted b-moved.rb, and a.rb, which keeps its name but no longer has a
  // book's content.
  EXPECT_EQ(r.removed, 2u);
  EXPECT_TRUE(index.Books().empty());
}

TEST(LibraryIndex, BookThatFailsIsKeptWithItsReasonAndNotReadAgain) {
  TempDir dir;
  const std::string bad = dir / "bad.rb";
  // The bytes and the words are separate literals because the c of "cut" is a hex digit and would
  // be read into the escape before it.
  WriteFile(bad, std::string("\xB0\x0C\xB0\x0C", 4) + "cut short");
  const std::string good = SaveBook(dir, PagesBook("G", {"<P>found</P>"}), "good.rb");
  SearchIndex index;
  UpdateResult r;
  // The bad book is listed first, so this also shows that its failure does not stop the ones after
  // it.
  EXPECT_EQ(Find(index, "found", {bad, good}, &r).size(), 1u);
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_EQ(r.failures[0].path, bad);
  EXPECT_FALSE(r.failures[0].reason.empty());
  Find(index, "found", {bad, good}, &r);
  // Neither book is read on the second pass: the good one is unchanged, and the bad one's failure
  // is remembered.
  EXPECT_EQ(r.read, 0u);
  ASSERT_EQ(r.failures.size(), 1u);  // still said, from the index
  // A file that cannot be opened at all is said, and nothing kept of it.
  Find(index, "found", {dir / "missing.rb", good}, &r);
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_EQ(r.failures[0].path, dir / "missing.rb");
  // The two are bad.rb, kept although this last call did not list it, and good.rb; missing.rb was
  // not added.
  EXPECT_EQ(index.Books().size(), 2u);
}

// The cache folder of a test: XDG_CACHE_HOME pointed at `dir` while it lives.
class CacheHomeAt {
 public:
  // The old value is copied before setenv, which may invalidate the pointer getenv returned. The
  // variable belongs to the whole process, so no other thread should use the environment
  // meanwhile, and nested objects must end in reverse order.
  explicit CacheHomeAt(const std::string& dir) {
    if (const char* old = std::getenv("XDG_CACHE_HOME")) old_ = old;
    setenv("XDG_CACHE_HOME", dir.c_str(), 1);
  }
  ~CacheHomeAt() {
    if (old_)
      setenv("XDG_CACHE_HOME", old_->c_str(), 1);
    else
      unsetenv("XDG_CACHE_HOME");
  }

 private:
  // Empty when the variable was not set at all, which differs from set to an empty string: the
  // destructor then unsets it.
  std::optional<std::string> old_;
};

TEST(LibraryIndex, KeptInThePrivateCacheFolder) {
  TempDir dir;
  const CacheHomeAt cache(dir / "cache");
  const std::string book = SaveBook(dir, PagesBook("T", {"<P>kept</P>"}));
  {
    // This index lives in its own block so that it is closed before `again` opens; what `again`
    // knows must then come from the file.
    SearchIndex index(OpenCacheFolder());
    EXPECT_EQ(index.Path(), dir / "cache/quarvel/index.sqlite");
    EXPECT_EQ(Find(index, "kept", {book}).size(), 1u);
  }
  struct stat st {};
  ASSERT_EQ(stat((dir / "cache/quarvel").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: full access for the owner, none
  // for others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  SearchIndex again(OpenCacheFolder());
  UpdateResult r;
  EXPECT_EQ(Find(again, "kept", {book}, &r).size(), 1u);
  EXPECT_EQ(r.read, 0u);
}

TEST(LibraryIndex, HostileCacheFolderAndIndexFile) {
  TempDir dir;
  const std::string target = dir / "target";
  WriteFile(target, "not to be touched");
  // `prepare` gets the path of the cache home, not of the quarvel folder in it, and has to create
  // whatever the case needs, since the path does not exist yet.
  struct Case {
    const char* what;
    std::function<void(const std::string& cache)> prepare;
    ErrorCause cause;
  };
  const Case cases[] = {
      {"a link as the folder",
       [&](const std::string& cache) {
         fs::create_directories(cache);
         fs::create_directory_symlink(dir.path(), cache + "/quarvel");
       },
       ErrorCause::UnsafePath},
      {"a file as the folder",
       [&](const std::string& cache) {
         fs::create_directories(cache);
         WriteFile(cache + "/quarvel", "x");
       },
       ErrorCause::UnsafePath},
      {"a file where the cache home should be", [&](const std::string& cache) { WriteFile(cache, "x"); },
       ErrorCause::SystemCall},
      {"a link as the database",
       [&](const std::string& cache) {
         fs::create_directories(cache + "/quarvel");
         fs::create_symlink(target, cache + "/quarvel/index.sqlite");
       },
       ErrorCause::UnsafePath},
      {"a link as its write-ahead log",
       [&](const std::string& cache) {
         fs::create_directories(cache + "/quarvel");
         // SQLite looks for the log under this name beside the database, so a link here could lead
         // writes elsewhere even when the database itself is in order.
         fs::create_symlink(target, cache + "/quarvel/index.sqlite-wal");
       },
       ErrorCause::UnsafePath},
      {"a directory as the database",
       [&](const std::string& cache) { fs::create_directories(cache + "/quarvel/index.sqlite"); },
       ErrorCause::UnsafePath},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets a fresh cache home, so nothing one case prepared can affect the next.
    const std::string cache = dir / ("cache" + std::to_string(n++));
    c.prepare(cache);
    const CacheHomeAt home(cache);
    try {
      // Opening the folder and opening the index are both inside the try, as the refusal may come
      // from either.
      SearchIndex index(OpenCacheFolder());
      ADD_FAILURE() << c.what << ": opened";
    } catch (const EQuarvelError& e) {
      EXPECT_EQ(e.Cause(), c.cause) << c.what << ": " << e.Message();
    }
    // An error alone would not show that nothing was written through the link first, so the
    // target's content is checked too.
    EXPECT_EQ(ReadFile(target), "not to be touched") << c.what;
  }
}

TEST(LibraryIndex, DamagedIndexIsMadeAgain) {
  TempDir dir;
  const std::string book = SaveBook(dir, PagesBook("T", {"<P>again</P>"}));
  const std::string folder = dir / "folder";
  fs::create_directories(folder);
  const std::string file = folder + "/index.sqlite";
  // Not a database at all, and one of another schema: made again on opening.
  for (const std::string& bytes : {std::string("garbage, not SQLite"), std::string()}) {
    if (bytes.empty()) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
      sqlite3_exec(db, "CREATE TABLE books(x); PRAGMA user_version = 99", nullptr, nullptr, nullptr);
      sqlite3_close(db);
    } else {
      WriteFile(file, bytes);
    }
    SearchIndex index(std::make_unique<Directory>(folder));
    EXPECT_EQ(Find(index, "again", {book}).size(), 1u);
  }
  // Pages overwritten in the middle: found on the way, the index then made again.
  {
    SearchIndex index(std::make_unique<Directory>(folder));
    // Forty books with 3000 characters of pattern each make the index large enough to have many
    // pages to damage; the size check below guards this.
    std::vector<std::string> many;
    for (int i = 0; i < 40; ++i)
      many.push_back(SaveBook(dir, PagesBook("T", {"<P>again " + testsupport::Pattern(3000, i) + "</P>"}),
                              "b" + std::to_string(i) + ".rb"));
    Find(index, "again", many);
  }
  // The index above has been closed by now, so the file is read and overwritten with no connection
  // holding it.
  std::string bytes = ReadFile(file);
  ASSERT_GT(bytes.size(), 64u * 1024);
  // The first 8192 bytes are left alone, so the file still looks like a database when opened.
  // After that, 200 bytes are overwritten in each 4096: 8292 to 8491, then 12388 to 12587, and so
  // on.
  for (size_t at = 8192; at < bytes.size(); at += 4096) bytes.replace(at + 100, 200, std::string(200, '\x5A'));
  WriteFile(file, bytes);
  bool rebuilt = false;
  SearchIndex index(std::make_unique<Directory>(folder));
  // The first attempt is expected to throw and rebuild, the second to succeed on the new index.
  // Two attempts are the limit, so an index that stays damaged fails the test instead of looping.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      EXPECT_EQ(Find(index, "again", {book}).size(), 1u);
      break;
    } catch (const EDamagedIndex&) {
      rebuilt = true;
      index.Rebuild();
    }
  }
  // Without this, the test would also pass if the damage went unnoticed and the first attempt
  // succeeded.
  EXPECT_TRUE(rebuilt);
  EXPECT_EQ(Find(index, "again", {book}).size(), 1u);

  // This version's number on tables of another shape: not read, made again.
  const std::string other = folder + "/other.sqlite";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    const std::string sql = "CREATE TABLE books(x); PRAGMA user_version = " + std::to_string(kIndexSchema);
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  // The version number matches, so opening raises nothing; the wrong shape shows only when the
  // tables are used. Rebuild then repairs the same object in place.
  SearchIndex shaped(std::make_unique<Directory>(folder), "other.sqlite");
  EXPECT_THROW(Find(shaped, "again", {book}), EDamagedIndex);
  shaped.Rebuild();
  EXPECT_EQ(Find(shaped, "again", {book}).size(), 1u);
}

TEST(LibraryConcurrency, TwoProgramsAtOnce) {
  TempDir dir;
  fs::create_directories(dir.path() / "folder");
  std::vector<std::string> books;
  for (int i = 0; i < 60; ++i)
    books.push_back(SaveBook(dir, PagesBook("T", {"<P>shared word" + std::to_string(i) + "</P>"}),
                             "b" + std::to_string(i) + ".rb"));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Each thread opens its own SearchIndex on the shared folder and so stands in for a separate
  // program, with two jobs of its own.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      try {
        SearchIndex index(std::make_unique<Directory>(dir / "folder"));
        UpdateSettings settings;
        settings.jobs = 2;
        const UpdateResult r = UpdateIndex(index, Found(books), {}, settings);
        // Every thread must see all 60 books, whichever of them did the reading.
        if (SearchBooks(index, ParseQuery("shared"), r.scope).size() != books.size()) ++failures;
      } catch (const std::exception& e) {
        // An exception leaving the thread's function would end the whole process, so it is
        // reported here.
        ADD_FAILURE() << e.what();
        ++failures;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  SearchIndex index(std::make_unique<Directory>(dir / "folder"));
  // Four updates of the same 60 books must leave 60 records, not duplicates.
  EXPECT_EQ(index.Books().size(), books.size());
  EXPECT_EQ(Find(index, "shared", books).size(), books.size());
}

TEST(LibraryConcurrency, ChaptersReadAheadOnThePoolComeInOrderAsRead) {
  TempDir dir;
  std::vector<std::string> pages;
  for (int i = 0; i < 40; ++i)
    pages.push_back("<H1>C" + std::to_string(i) + "</H1><P>" + testsupport::Pattern(5000, i) + "</P>");
  const std::string path = SaveBook(dir, PagesBook("T", pages));
  const auto chapters = [&](WorkerPool* pool, size_t stopAfter) {
    // `text` is destroyed when the lambda returns, so chapters still being read ahead on the pool
    // must not go on using it after that.
    BookText text(std::make_shared<const FileStream>(path, FileStream::Mode::OpenRead));
    std::vector<std::string> got;
    text.ForEachChapter(
        [&](ChapterText&& c) {
          // The number, title and text are all kept, so a swapped or mixed-up chapter shows in the
          // comparison.
          got.push_back(std::to_string(c.number) + " " + c.title + " " + c.text);
          // With stopAfter 3, the third chapter makes the size 3 and 3 < 3 is false, so exactly
          // three are collected.
          return got.size() < stopAfter;
        },
        pool);
    return got;
  };
  // Read without a pool as the reference; 1000 is more than the 40 pages, so this run does not
  // stop early.
  const std::vector<std::string> alone = chapters(nullptr, 1000);
  ASSERT_EQ(alone.size(), pages.size());
  WorkerPool pool(4);
  EXPECT_EQ(chapters(&pool, 1000), alone);
  // Stopped early, with chapters still being read ahead.
  EXPECT_EQ(chapters(&pool, 3), std::vector<std::string>(alone.begin(), alone.begin() + 3));
}

TEST(LibraryConcurrency, CancelKeepsWhatIsDone) {
  TempDir dir;
  std::vector<std::string> books;
  for (int i = 0; i < 30; ++i)
    books.push_back(SaveBook(dir, PagesBook("T", {"<P>word</P>"}), "b" + std::to_string(i) + ".rb"));
  SearchIndex index;
  // Set from the progress callback while the update runs its jobs, hence atomic. The settings hold
  // only its address, so it must outlive the update.
  std::atomic<bool> cancel{false};
  UpdateSettings settings;
  settings.jobs = 3;
  settings.cancel = &cancel;
  settings.progress = [&](size_t done, size_t) {
    // Cancelling takes effect after 5 of the 30 books, but jobs already under way may still
    // finish, so the final count is not fixed and is only checked to be below 30.
    if (done >= 5) cancel = true;
  };
  const UpdateResult r = UpdateIndex(index, Found(books), {}, settings);
  EXPECT_TRUE(r.cancelled);
  EXPECT_LT(r.read, books.size());
  // The index holds as many books as were read: finished work is kept and no partly read book is
  // left in it.
  EXPECT_EQ(index.Books().size(), r.read);
}

}  // namespace
}  // namespace quarvel::library
