// SPDX-License-Identifier: MIT
// quarvel-cli --json through its binary: each command's document compared
// field by field, text that is not UTF-8, encrypted entries, the same result
// whatever the number of threads, and standard output that cannot be written.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "tests/support/Cli.h"
#include "tests/support/ReaderTestUtil.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testsupport::CompressedEntryBytes;
using testsupport::Pattern;
using testsupport::ProgramResult;
using testsupport::RbWriter;
using testsupport::ReadFile;
using testsupport::SaveBook;
using testsupport::TempDir;
using testsupport::WriteFile;

// The tests read this book in place and send whatever they make from it to a TempDir, so the
// source tree stays as it was.
const std::string kSample = std::string(QUARVEL_SOURCE_DIR) + "/samples/sample.rb";

using testsupport::Cli;

// Runs a command that must succeed and returns its document.
json Document(const std::vector<std::string>& args, int status = 0) {
  const ProgramResult r = Cli(args);
  // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void. A
  // wrong status is recorded together with the program's error text, and the parse below still
  // runs. Callers pass status 1 where one of several books is meant to fail: the document must be
  // complete then too.
  EXPECT_EQ(r.status, status) << r.err;
  return json::parse(r.out);  // raises, failing the test, on anything but one JSON document
}

// ordered_json keeps members in the order they were parsed, so the result shows the order of the
// fields as well as their names. Comparing two ordered_json objects with == depends on the order
// of members in the same way, so the expected objects in these tests must list their fields in the
// order the program prints them.
std::vector<std::string> Keys(const json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Title and author in Windows-1252 (E9 is e acute), a header date, an
// encrypted entry, a compressed entry of two pages.
RbWriter Cp1252Book() {
  // The order of the calls fixes the indexes the tests expect: index.html is 1, secret.html 2,
  // pic.gif 3 and book.info 4. Pattern(5000) needs two pages of 4096 bytes, the second holding
  // 904. The 9 given to Raw is the entry's type, and "scrambled" happens to be 9 bytes long too.
  // The title is split into two literals because a hex escape takes in all the hex digits that
  // follow: the "a" of "all" would become part of \xE9.
  RbWriter w;
  w.Compressed("index.html", Pattern(5000))
      .Raw("secret.html", "scrambled", 9)
      .Stored("pic.gif", "GIF89a")
      .Info(
          "TITLE=S\xE9"
          "all\nAUTHOR=Ren\xE9\nGENERATOR=Hand\nBODY=index.html\nURL=ebook:seall\nHKEY=1\nOTHER\n")
      .Date(2006, 5, 14);
  return w;
}

TEST(CliJson, InfoCarriesEveryFieldDecoded) {
  TempDir dir;
  const RbWriter w = Cp1252Book();
  const std::string book = SaveBook(dir, w);
  const json doc = Document({"info", "--json", book});
  // ASSERT stops the test here if the array is empty. The document is const, and on a const array
  // operator[] does not check the index, so reading books[0] would be undefined.
  ASSERT_EQ(doc["books"].size(), 1u);
  const json& b = doc["books"][0];
  // A field that is added, dropped or moved fails here, even if none of the checks on values below
  // looks at it.
  EXPECT_EQ(Keys(b),
            (std::vector<std::string>{"book", "title", "author", "publisher", "genre", "generator", "body", "rb_name",
                                      "menu_mark", "dictionary", "created", "file_size", "size_field", "toc_offset",
                                      "entry_count", "info_entry", "info_lines", "text_encoding"}));
  EXPECT_EQ(b["book"], book);
  EXPECT_EQ(b["title"],
            "S\xC3\xA9"
            "all");
  EXPECT_EQ(b["author"], "Ren\xC3\xA9");
  EXPECT_EQ(b["publisher"], "");
  EXPECT_EQ(b["generator"], "Hand");
  EXPECT_EQ(b["body"], "index.html");
  // The name is what follows "ebook:" in the record's URL line.
  EXPECT_EQ(b["rb_name"], "seall");
  EXPECT_EQ(b["menu_mark"], false);
  EXPECT_EQ(b["dictionary"], true);
  EXPECT_EQ(b["created"], json({{"year", 2006}, {"month", 5}, {"day", 14}}));
  // The expected size comes from building the same book again in memory. The size of the file and
  // the size written in its header are separate fields of the document, and both must equal it.
  const auto size = static_cast<int64_t>(w.Build().size());
  EXPECT_EQ(b["file_size"], size);
  EXPECT_EQ(b["size_field"], size);
  EXPECT_EQ(b["toc_offset"], RbWriter::kHeaderSize);
  EXPECT_EQ(b["entry_count"], 4);
  EXPECT_EQ(b["info_entry"], json({{"index", 4}, {"name", "book.info"}}));
  // The record's lines come back decoded and in their order, including "OTHER", which has no "="
  // and so gives no name and value.
  EXPECT_EQ(b["info_lines"],
            json({"TITLE=S\xC3\xA9"
                  "all",
                  "AUTHOR=Ren\xC3\xA9", "GENERATOR=Hand", "BODY=index.html", "URL=ebook:seall", "HKEY=1", "OTHER"}));
  // Its first page declares nothing: the record is read as that page is.
  EXPECT_EQ(b["text_encoding"],
            json({{"name", "windows-1252"}, {"source", "default"}, {"page", {{"index", 1}, {"name", "index.html"}}}}));
  EXPECT_EQ(doc["summary"], json({{"books", 1}, {"done", 1}, {"failed", 0}}));

  // The text shows the same decoded title.
  const ProgramResult text = Cli({"info", book});
  EXPECT_NE(text.out.find("Title:      S\xC3\xA9"
                          "all\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("Created:    2006-05-14\n"), std::string::npos) << text.out;
}

// Where the record's code page comes from, as the conversion and the
// window read it too.
TEST(CliJson, InfoSaysWhereTheRecordsCodePageComesFrom) {
  const std::string cp1251 = "<meta charset=windows-1251><p>x";
  // One book of two pages and what its record's encoding must be. `info` is added after the BODY
  // line, and `name` labels a failure through SCOPED_TRACE.
  struct Case {
    const char* name;
    std::string first, second;  // the pages
    std::string info;
    json encoding;
  };
  // The cases together show which source wins. A declaration in the first page gives "declared";
  // one found in b.html gives "pages", and the document then names page 2 instead of page 1. With
  // no declaration the record's language decides, so "bg" gives windows-1251. The last case has a
  // language as well, "ru", but the bytes C3 A9 in its title are valid UTF-8, and that comes
  // before the language.
  const Case cases[] = {
      {"its first page's declaration",
       cp1251,
       "x",
       "",
       {{"name", "windows-1251"}, {"source", "declared"}, {"page", {{"index", 1}, {"name", "a.html"}}}}},
      {"another page's",
       "x",
       cp1251,
       "",
       {{"name", "windows-1251"}, {"source", "pages"}, {"page", {{"index", 2}, {"name", "b.html"}}}}},
      {"the record's language",
       "x",
       "x",
       "TITLE_LANGUAGE=bg\n",
       {{"name", "windows-1251"}, {"source", "language"}, {"page", {{"index", 1}, {"name", "a.html"}}}}},
      {"UTF-8 seen in the record",
       "x",
       "x",
       "TITLE=caf\xC3\xA9\nTITLE_LANGUAGE=ru\n",
       {{"name", "utf-8"}, {"source", "detected"}, {"page", {{"index", 1}, {"name", "a.html"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // BODY=a.html makes a.html the first page in each case, so the cases differ in what the pages
    // and the rest of the record say, not in where reading starts.
    const std::string book = SaveBook(
        dir, RbWriter().Compressed("a.html", c.first).Compressed("b.html", c.second).Info("BODY=a.html\n" + c.info));
    EXPECT_EQ(Document({"info", "--json", book})["books"][0]["text_encoding"], c.encoding);
  }
}

// The record is read as the book's pages are, as the EPUB and the window
// read it, and the document says how.
TEST(CliJson, InfoDecodesTheRecordAsThePagesDeclare) {
  TempDir dir;
  const std::string book = SaveBook(
      dir, RbWriter()
               .Compressed("index.html",
                           "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">"
                           "</head><body>x</body></html>")
               .Info("TITLE=\xC2\xEE\xE9\xED\xE0 \xE8 \xEC\xE8\xF0\nBODY=index.html\n"));
  // This must be a copy. operator[] returns a reference into the temporary document, which is gone
  // at the end of the statement.
  const json b = Document({"info", "--json", book})["books"][0];
  // The same letters in UTF-8. In windows-1251 the byte C2 is U+0412, which UTF-8 writes as D0 92,
  // and F0 is U+0440, written D1 80. Read as windows-1252 the first byte would be U+00C2 and come
  // out as C3 82, so a wrong code page cannot pass.
  EXPECT_EQ(b["title"], "\xD0\x92\xD0\xBE\xD0\xB9\xD0\xBD\xD0\xB0 \xD0\xB8 \xD0\xBC\xD0\xB8\xD1\x80");
  EXPECT_EQ(b["text_encoding"],
            json({{"name", "windows-1251"}, {"source", "declared"}, {"page", {{"index", 1}, {"name", "index.html"}}}}));
  EXPECT_NE(Cli({"info", book}).out.find("Title:      \xD0\x92\xD0\xBE\xD0\xB9\xD0\xBD\xD0\xB0"), std::string::npos);
}

TEST(CliJson, ImplausibleDatesAreGivenAsStored) {
  TempDir dir;
  // 65535 is the largest year that 16 bits hold, and there is no month 13 or day 40. The values
  // must come through unchanged: not rejected, clamped or carried over into the next month or
  // year.
  const std::string book = SaveBook(dir, RbWriter().Stored("a", "b").Date(65535, 13, 40));
  EXPECT_EQ(Document({"info", "--json", book})["books"][0]["created"],
            json({{"year", 65535}, {"month", 13}, {"day", 40}}));
  EXPECT_NE(Cli({"info", book}).out.find("Created:    65535-13-40\n"), std::string::npos);
}

TEST(CliJson, ListGivesEachEntryAndItsKind) {
  TempDir dir;
  // Adding to the book after Info puts broken.html behind book.info, as entry 5, and leaves the
  // indexes of the first four as they were.
  RbWriter w = Cp1252Book();
  w.Raw("broken.html", "xx", 8);  // too short for the header of a compressed entry
  const std::string book = SaveBook(dir, w);
  const json entries = Document({"list", "--json", book})["books"][0]["entries"];
  ASSERT_EQ(entries.size(), 5u);
  // Where the first entry's data begins: after the header, 4 bytes and 44 bytes for each of the
  // five entries, which is 224 bytes past the header. An entry added to this book moves the data
  // by 44, so the 5 must change with it.
  const int32_t data = RbWriter::kHeaderSize + 4 + 44 * 5;
  // The stored length depends on how well zlib packs the pages, so it is computed with the
  // writer's own helpers. The 2 and the 5000 are the page count and the uncompressed length that
  // the entry's header states.
  const int32_t first =
      static_cast<int32_t>(CompressedEntryBytes(2, 5000, testsupport::CompressPages(Pattern(5000))).size());
  EXPECT_EQ(entries[0], json({{"index", 1},
                              {"name", "index.html"},
                              {"length", first},
                              {"offset", data},
                              {"type", 8},
                              {"kind", "compressed"},
                              {"pages", 2},
                              {"uncompressed_length", 5000}}));
  // The comparison is of the whole object, so it also shows that an encrypted entry has no "pages"
  // or "uncompressed_length" field. Its data follows directly on the first entry's, hence data +
  // first.
  EXPECT_EQ(entries[1], json({{"index", 2},
                              {"name", "secret.html"},
                              {"length", 9},
                              {"offset", data + first},
                              {"type", 9},
                              {"kind", "encrypted"}}));
  EXPECT_EQ(entries[2]["kind"], "stored");
  EXPECT_EQ(entries[3]["kind"], "info");
  // The type says compressed but the two bytes hold no full header. The fields are then present
  // with the value null, unlike those of an encrypted entry, which are left out.
  EXPECT_EQ(entries[4]["pages"], nullptr);
  EXPECT_EQ(entries[4]["uncompressed_length"], nullptr);

  const ProgramResult text = Cli({"list", book});
  // The inner find gives the end of the first line and the outer one the end of the second, so
  // substr keeps the column titles and the first row, with both line feeds.
  EXPECT_EQ(text.out.substr(0, text.out.find('\n', text.out.find('\n') + 1) + 1),
            "INDEX\tNAME\tLENGTH\tOFFSET\tTYPE\tKIND\n1\tindex.html\t" + std::to_string(first) + "\t" +
                std::to_string(data) + "\t8\tcompressed\n");
}

TEST(CliJson, VerifyNamesProblemsAndEncryptedEntries) {
  TempDir dir;
  const std::string sound = SaveBook(dir, Cp1252Book(), "sound.rb");
  // Two different faults in one book. Entry 1 has a proper header for one page of 4096 bytes, but
  // its data is no zlib stream: the first two bytes, read as one number, must be divisible by 31,
  // and "zz" is 0x7A7A = 31354, which leaves 13. Entry 2 claims 10 bytes at offset 99999, far past
  // the end of this small file.
  const std::string bad =
      SaveBook(dir, RbWriter().Raw("p.html", CompressedEntryBytes(1, 4096, {"zzzzz"}), 8).EntryAt("far", 10, 99999, 0),
               "bad.rb");
  // One damaged book makes the exit status 1, yet the sound one is still reported in full. An
  // encrypted entry is listed but is not a problem: the first book stays sound and counts as done.
  // Empty lists are written json::array() because empty braces would not make an array.
  const json doc = Document({"verify", "--json", sound, bad}, 1);
  EXPECT_EQ(doc["books"][0], json({{"book", sound},
                                   {"sound", true},
                                   {"entries", 4},
                                   {"problems", json::array()},
                                   {"encrypted", {{{"entry", 2}, {"name", "secret.html"}}}}}));
  EXPECT_EQ(
      doc["books"][1],
      json({{"book", bad},
            {"sound", false},
            {"entries", 2},
            {"problems",
             {{{"entry", 1}, {"name", "p.html"}, {"problem", "page 1 does not inflate (zlib: incorrect header check)"}},
              {{"entry", 2}, {"name", "far"}, {"problem", "lies beyond the end of the file"}}}},
            {"encrypted", json::array()}}));
  EXPECT_EQ(doc["summary"], json({{"books", 2}, {"done", 1}, {"failed", 1}}));
}

TEST(CliJson, ExtractAndConvertTellWhatTheyWrote) {
  TempDir dir;
  const std::string book = SaveBook(dir, Cp1252Book(), "b.rb");
  const std::string missing = dir / "missing.rb";
  // The second book does not exist. The run goes on to report both books, and the status is 1.
  const json doc = Document({"extract", "--json", book, missing, "-o", dir / "out"}, 1);
  const std::string out = dir / "out/b";
  // An encrypted entry is written out too, with its 9 bytes as they are in the book, while
  // index.html counts with its 5000 inflated bytes. The size of book.info is taken from the disk,
  // since it depends on the text of the record.
  const json files = {{{"index", 1}, {"entry_name", "index.html"}, {"name", "index.html"}, {"bytes", 5000}},
                      {{"index", 2}, {"entry_name", "secret.html"}, {"name", "secret.html"}, {"bytes", 9}},
                      {{"index", 3}, {"entry_name", "pic.gif"}, {"name", "pic.gif"}, {"bytes", 6}},
                      {{"index", 4},
                       {"entry_name", "book.info"},
                       {"name", "book.info"},
                       {"bytes", static_cast<int64_t>(fs::file_size(out + "/book.info"))}}};
  const int64_t bytes = 5000 + 9 + 6 + files[3]["bytes"].get<int64_t>();
  EXPECT_EQ(doc["books"][0], json({{"book", book},
                                   {"output_dir", out},
                                   {"entries", 4},
                                   {"written", 4},
                                   {"skipped", 0},
                                   {"bytes", bytes},
                                   {"images_fixed", false},
                                   {"files", files},
                                   {"not_written", json::array()}}));
  // A book that cannot be opened has an error in place of all the counts, and adds nothing to the
  // summary's bytes_written.
  EXPECT_EQ(doc["books"][1], json({{"book", missing}, {"error", "cannot open: No such file or directory"}}));
  EXPECT_EQ(doc["summary"], json({{"books", 2}, {"done", 1}, {"failed", 1}, {"bytes_written", bytes}}));

  // After the image fix the names are those on disk.
  const json fixed = Document({"extract", "--json", kSample, "-o", dir / "sample"});
  // Entry 5 keeps "fox.gif" as its entry_name, so a caller can still find it in the book, while
  // "name" and "bytes" describe the fox.png that was written.
  EXPECT_EQ(fixed["books"][0]["images_fixed"], true);
  EXPECT_EQ(fixed["books"][0]["files"][4], json({{"index", 5},
                                                 {"entry_name", "fox.gif"},
                                                 {"name", "fox.png"},
                                                 {"bytes", fs::file_size(dir / "sample/fox.png")}}));

  // Document expects status 0 here: a page left out because it is encrypted gives a warning, not a
  // failure.
  const json epub = Document({"convert", "--json", book, "-o", dir / "b.epub"});
  EXPECT_EQ(epub["books"][0], json({{"book", book},
                                    {"epub", dir / "b.epub"},
                                    {"bytes", fs::file_size(dir / "b.epub")},
                                    {"warnings", {"entry 2 \"secret.html\" is encrypted; the page is left out"}}}));
  EXPECT_EQ(epub["summary"]["bytes_written"], fs::file_size(dir / "b.epub"));
}

// Several books on one thread and on two: the same files and the same
// document, in the order the books were given.
TEST(CliJson, OneThreadOrTwoGiveTheSameResult) {
  TempDir dir;
  std::vector<std::string> args = {"extract", "--json"};
  // The six books differ in size, from 20000 to 35000 bytes of page, and in content, so results
  // that were mixed up between books or came in another order would show. The first book's s.bin
  // is empty.
  for (int i = 0; i < 6; ++i)
    args.push_back(SaveBook(dir,
                            RbWriter()
                                .Compressed("p.html", Pattern(20000 + 3000 * i, i))
                                .Stored("s.bin", std::string(i, 's'))
                                .Info("TITLE=" + std::to_string(i) + "\n"),
                            "b" + std::to_string(i) + ".rb"));
  // Extracts all the books into a directory named after the number of jobs and returns the
  // document and the files by relative path. The two runs need separate directories, so output_dir
  // differs between them; cutting it to its last part ("b0") leaves documents that can be
  // compared.
  const auto run = [&](const char* jobs) {
    std::vector<std::string> a = args;
    a.insert(a.end(), {"--jobs", jobs, "-o", dir / jobs});
    json doc = Document(a);
    for (json& b : doc["books"]) b["output_dir"] = fs::path(b["output_dir"].get<std::string>()).filename().string();
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir / jobs))
      if (e.is_regular_file()) files[fs::relative(e.path(), dir / jobs).string()] = ReadFile(e.path());
    return std::pair(doc, files);
  };
  const auto one = run("1"), two = run("2");
  EXPECT_EQ(one.first, two.first);
  EXPECT_EQ(one.second, two.second);
  // Six books of three entries each, the empty s.bin included. Without this count, two runs that
  // both wrote nothing would compare equal.
  EXPECT_EQ(one.second.size(), 18u);
  std::vector<std::string> verify = {"verify", "--json"};
  // Skips "extract" and "--json" and takes the paths of the books.
  verify.insert(verify.end(), args.begin() + 2, args.end());
  std::vector<std::string> list = verify;
  list[0] = "list";
  for (auto command : {verify, list}) {
    // The number of jobs goes last, so that command.back() can change it for the second run.
    command.insert(command.end(), {"--jobs", "1"});
    const json a = Document(command);
    command.back() = "2";
    EXPECT_EQ(a, Document(command)) << command[0];
  }
}

// Whether `out` holds anything a terminal acts on rather than shows: C0
// controls but tab and line feed, DEL, C1 controls (in UTF-8), and the
// characters that reorder text.
bool ActsOnATerminal(const std::string& out) {
  for (size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) <= 0x9F) return true;
    for (const char* mark : {"\xE2\x80\xAE", "\xE2\x80\x8F", "\xE2\x81\xA6"})
      if (out.compare(i, 3, mark) == 0) return true;
  }
  return false;
}

// A book's text can neither drive the terminal (a title set, the screen
// cleared, the clipboard written) nor show one name as another, in text or
// in JSON; JSON still carries the text as it is.
TEST(CliOutput, ABooksTextReachesTheTerminalOnlyAsText) {
  TempDir dir;
  // Escape sequences begun by ESC and by the C1 control U+009B, then BEL, DEL and U+202E, which
  // shows the text after it from right to left. The literal is split because the "2" would
  // otherwise be read as part of \x9B.
  const std::string title =
      "T\x1B]0;x\x07\xC2\x9B"
      "2J\x7F\xE2\x80\xAEgpj.exe";
  const std::string book = SaveBook(dir, RbWriter()
                                             .Compressed("p.html",
                                                         "<P>\x1B]52;c;ZWNobw==\x07\xE2\x81\xA6"
                                                         "clip</P>")
                                             .Stored("a\xE2\x80\x8F"
                                                     "b.png",
                                                     "PNG")
                                             .Info("TITLE=" + title + "\nBODY=p.html\n"));
  const std::vector<std::vector<std::string>> commands = {
      {"info", book},
      {"list", book},
      {"info", "--json", book},
      {"list", "--json", book},
      {"excerpt", book, "1", "0"},
      {"meta", book},
      {"meta", "--json", book},
      {"verify", "--json", book},
  };
  for (const auto& args : commands) {
    const ProgramResult r = Cli(args);
    EXPECT_EQ(r.status, 0) << args[0] << r.err;
    EXPECT_FALSE(ActsOnATerminal(r.out)) << args[0] << " " << args[1] << ": " << r.out;
  }
  // The record decoded as text has no controls left; what reorders text
  // is text, shown escaped.
  EXPECT_NE(Cli({"info", book}).out.find("Title:      T]0;x2J\\u202Egpj.exe\n"), std::string::npos);
  EXPECT_NE(Cli({"meta", book}).out.find("TITLE=T]0;x2J\\u202Egpj.exe\n"), std::string::npos);
  // A page's source is shown as it stands, so its controls are not dropped as the record's are but
  // appear as \x1B and \x07.
  EXPECT_EQ(Cli({"excerpt", book, "1", "0"}).out, "<P>\\x1B]52;c;ZWNobw==\\x07\\u2066clip</P><hr size=\"1\">\n");
  EXPECT_EQ(Document({"info", "--json", book})["books"][0]["title"], "T]0;x2J\xE2\x80\xAEgpj.exe");
  EXPECT_EQ(Document({"meta", "--json", book})["info"]["TITLE"], "T]0;x2J\xE2\x80\xAEgpj.exe");
  EXPECT_EQ(Document({"list", "--json", book})["books"][0]["entries"][1]["name"],
            "a\xE2\x80\x8F"
            "b.png");
}

// A full disk or a closed pipe is a failure, said once, on standard error.
TEST(CliOutput, AFailedWriteToStandardOutputFails) {
  // Writing to /dev/full fails with "no space left on device", which stands in for a full disk.
  // Systems without it skip the test.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  const std::vector<std::vector<std::string>> cases = {
      {"info", kSample},
      {"list", kSample},
      {"info", "--json", kSample},
      {"verify", kSample},
      {"cat", kSample, "more.html"},
      {"excerpt", kSample, "4", "0"},
      {"extract", kSample, "-o", dir / "out"},
  };
  for (const auto& args : cases) {
    // The shell takes the first argument after the script as $0 and the rest as "$@", so no
    // argument needs quoting. exec puts the program in the shell's place, and the status is the
    // program's own. Standard error is not redirected and can still be read.
    std::vector<std::string> shellArgs = {"-c", "exec \"$0\" \"$@\" > /dev/full", QUARVEL_CLI};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    const ProgramResult full = testsupport::RunProgram("/bin/sh", shellArgs);
    EXPECT_EQ(full.status, 1) << args[0];
    // The exact comparison also rules out a second message, for instance one for each line that
    // could not be written.
    EXPECT_EQ(full.err, "quarvel-cli: cannot write to standard output\n") << args[0];
  }
}

}  // namespace
}  // namespace quarvel
