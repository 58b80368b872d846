// SPDX-License-Identifier: MIT
// Reading HTML and plain text sources, a source's folder, and telling the
// kinds of source apart.

#include <libxml/HTMLparser.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <map>

#include "base/ByteString.h"
#include "base/Directory.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/Text.h"
#include "book/Dom.h"
#include "book/Encoding.h"
#include "book/Identifier.h"
#include "book/Language.h"
#include "reader/PathSafety.h"
#include "reader/RbFormat.h"
#include "readers/SourceBook.h"

namespace quarvel::readers {

namespace {

namespace fs = std::filesystem;

using Chapter = SourceBook::Chapter;

constexpr std::string_view kZipMagic("PK\x03\x04", 4);
// How far into a file its kind is looked for.
constexpr size_t kSniffBytes = 4096;
// How far into an HTML file its head is read for the book's metadata.
constexpr size_t kHeadBytes = 256 << 10;
// A text's chapter ends after a paragraph once it holds this much HTML.
constexpr size_t kTextChapterBytes = size_t{256} << 10;
// Short chapters of a text share one of the book's chapters up to this.
constexpr size_t kMinTextChapterBytes = size_t{16} << 10;
// Lines of a text's beginning where its title and author are looked for.
constexpr int kHeadLines = 60;
// A line longer than this is no title nor chapter heading.
constexpr size_t kMaxHeadingLine = 80;

std::string ReadWholeFile(const std::string& path, int64_t limit) {
  FileStream file(path, FileStream::Mode::OpenRead);
  if (file.Size() > limit)
    throw EOutputLimitError("the file is " + std::to_string(file.Size() >> 20) + " MiB, more than the " +
                            std::to_string(limit >> 20) + " MiB a source may have");
  std::string bytes(static_cast<size_t>(file.Size()), '\0');
  bytes.resize(file.Read(bytes.data(), bytes.size()));
  return bytes;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && LowerAscii(s.substr(0, prefix.size())) == prefix;
}

bool LooksBinary(std::string_view head) { return head.find('\0') != std::string_view::npos; }

bool LooksLikeHtml(std::string_view head) {
  const std::string lower = LowerAscii(head);
  return lower.find("<html") != std::string::npos || lower.find("<!doctype html") != std::string::npos ||
         lower.find("<body") != std::string::npos;
}

// "CHAPTER I.", "Chapter 12", "BOOK THE FIRST", "PART II": a heading line
// of the texts public-domain libraries keep.
bool IsChapterLine(std::string_view line) {
  if (line.size() > kMaxHeadingLine || line.empty()) return false;
  static constexpr std::string_view kWords[] = {"chapter ", "book ", "part ", "letter ", "stave ", "canto "};
  for (std::string_view w : kWords) {
    if (!StartsWithNoCase(line, w)) continue;
    std::string_view rest = line.substr(w.size());
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty()) return false;
    const char c = rest.front();
    // A number, a Roman numeral or a word in capitals follows.
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
  }
  return false;
}

// Calls `f(line, offset)` for each line of `text` from `from` on, without
// its line end, until `f` returns false.
template <typename F>
void ForEachLine(std::string_view text, size_t from, F f) {
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!f(line, from)) return;
    from = end + 1;
  }
}

// A line of a text's head that names its title, author or language.
bool IsHeadLine(std::string_view line) {
  return StartsWithNoCase(line, "title:") || StartsWithNoCase(line, "author:") || StartsWithNoCase(line, "language:");
}

// How far a line is indented: spaces, a tab for four.
size_t IndentOf(std::string_view line) {
  size_t indent = 0;
  for (char c : line) {
    if (c == ' ')
      ++indent;
    else if (c == '\t')
      indent += 4;
    else
      break;
  }
  return indent;
}

bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         static_cast<unsigned char>(c) >= 0x80;
}

// `text` escaped for markup, "_words_" in italics as a plain text marks
// them: an underscore that opens before a word and closes after one, on
// the same paragraph; "snake_case" stays as it is.
void AppendMarked(std::string& html, std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find('_', at);
    if (open == std::string_view::npos) break;
    const bool opens = (open == 0 || (!IsWordByte(text[open - 1]) && text[open - 1] != '_')) &&
                       open + 1 < text.size() && text[open + 1] != ' ' && text[open + 1] != '_';
    size_t close = opens ? text.find('_', open + 1) : std::string_view::npos;
    const bool closes = close != std::string_view::npos && text[close - 1] != ' ' &&
                        (close + 1 == text.size() || (!IsWordByte(text[close + 1]) && text[close + 1] != '_'));
    if (!opens || !closes) {
      AppendMarkupEscaped(html, text.substr(at, open + 1 - at));
      at = open + 1;
      continue;
    }
    AppendMarkupEscaped(html, text.substr(at, open - at));
    html += "<i>";
    AppendMarkupEscaped(html, text.substr(open + 1, close - open - 1));
    html += "</i>";
    at = close + 1;
  }
  AppendMarkupEscaped(html, text.substr(at));
}

// A plain text as one page of HTML, line by line: paragraphs parted by
// blank lines; a line of its own that names a chapter a heading, but for a
// list of such lines (the contents a text opens with: a chapter named
// again before any text of its own), which stays a list; lines indented
// beyond the text's own indent (verse, a letter) kept with their breaks
// and indents; the first short paragraph before any heading the title and a
// "by AUTHOR" line the author, unless the head named them.
class TextPage {
 public:
  TextPage(std::string title, std::string author)
      : title_(std::move(title)),
        author_(std::move(author)),
        titleSeen_(!title_.empty()),
        authorSeen_(!author_.empty()) {}

  void Line(std::string_view raw, size_t baseline) {
    const std::string line = Trim(raw);
    if (line.empty()) {
      Flush();
      if (html_.size() >= kTextChapterBytes) NextChapter();
      return;
    }
    if (paragraph_.empty() && IsChapterLine(line)) {
      // A heading, or an entry of a list of them: told once text follows.
      run_.push_back(line);
      return;
    }
    EndRun();
    const size_t indent = IndentOf(raw);
    paragraph_.push_back({line, indent > baseline ? indent - baseline : 0});
  }

  // The end of the text: what is pending is written.
  void End() {
    Flush();
    EndRun();
  }

  // The title as the text's first heading.
  void Title(const std::string& title) {
    html_ += "<h1>";
    AppendMarkupEscaped(html_, title);
    html_ += "</h1>\n";
  }

  void Licence(const std::string& endLine) {
    std::string heading = endLine;
    while (!heading.empty() && (heading.front() == '*' || heading.front() == ' ')) heading.erase(heading.begin());
    while (!heading.empty() && (heading.back() == '*' || heading.back() == ' ')) heading.pop_back();
    HeadingChapter();
    html_ += "<h2>";
    AppendMarkupEscaped(html_, heading.empty() ? endLine : heading);
    html_ += "</h2>\n";
    ++headings_;
  }

  // The page's chapters, each a page of HTML parted at its headings: one
  // begins at a heading once the one before holds kMinTextChapterBytes (or
  // holds no heading), and where the text runs on without one, after a
  // paragraph once the chapter holds kTextChapterBytes; so that no part of
  // a long text is parsed with more than its chapter, and a text of many
  // short chapters is not as many chapters of the book.
  std::vector<std::string> Chapters() {
    NextChapter();
    return std::move(chapters_);
  }
  const std::string& Title() const { return title_; }
  const std::string& Author() const { return author_; }

 private:
  struct TextLine {
    std::string text;
    size_t indent;
  };

  static std::string Keyword(const std::string& line) { return LowerAscii(line.substr(0, line.find(' '))); }

  // The lines of a run of chapter lines: each a heading, unless a later one
  // of the run names the same kind (a CHAPTER after a CHAPTER): then an
  // entry of the list they make.
  void EndRun() {
    if (run_.empty()) return;
    // The last line of each kind is the heading; its kinds' earlier lines the list.
    std::map<std::string, size_t> lastOfKind;
    for (size_t i = 0; i < run_.size(); ++i) lastOfKind[Keyword(run_[i])] = i;
    bool listOpen = false;
    for (size_t i = 0; i < run_.size(); ++i) {
      if (lastOfKind[Keyword(run_[i])] != i) {
        html_ += listOpen ? "<br>\n" : "<p>";
        listOpen = true;
        AppendMarkupEscaped(html_, run_[i]);
        continue;
      }
      if (listOpen) html_ += "</p>\n";
      listOpen = false;
      ++headings_;
      HeadingChapter();
      html_ += "<h2>";
      AppendMarkupEscaped(html_, run_[i]);
      html_ += "</h2>\n";
    }
    if (listOpen) html_ += "</p>\n";
    run_.clear();
  }

  void Flush() {
    if (paragraph_.empty()) return;
    const bool verse =
        std::all_of(paragraph_.begin(), paragraph_.end(), [](const TextLine& l) { return l.indent > 0; });
    if (verse) {
      html_ += "<p>";
      for (size_t i = 0; i < paragraph_.size(); ++i) {
        if (i > 0) html_ += "<br>\n";
        for (size_t k = 0; k < std::min(paragraph_[i].indent, kMaxIndent); ++k) html_ += "\xC2\xA0";
        AppendMarked(html_, paragraph_[i].text);
      }
      html_ += "</p>\n";
      paragraph_.clear();
      return;
    }
    std::string joined;
    for (const TextLine& l : paragraph_) joined += (joined.empty() ? "" : " ") + l.text;
    paragraph_.clear();
    if (!titleSeen_ && headings_ == 0 && joined.size() <= kMaxHeadingLine) {
      title_ = joined;
      titleSeen_ = true;
      html_ += "<h1>";
      AppendMarkupEscaped(html_, joined);
      html_ += "</h1>\n";
      return;
    }
    if (!authorSeen_ && headings_ == 0 && StartsWithNoCase(joined, "by ") && joined.size() <= kMaxHeadingLine) {
      author_ = Trim(joined.substr(3));
      authorSeen_ = true;
      html_ += "<p align=\"center\">";
      AppendMarkupEscaped(html_, joined);
      html_ += "</p>\n";
      return;
    }
    html_ += "<p>";
    AppendMarked(html_, joined);
    html_ += "</p>\n";
  }

  void NextChapter() {
    if (html_.size() > kTextPageHead.size()) chapters_.push_back(std::move(html_) + "</body></html>\n");
    html_ = kTextPageHead;
    headed_ = false;
  }

  // Before a heading.
  void HeadingChapter() {
    if (!headed_ || html_.size() >= kMinTextChapterBytes) NextChapter();
    headed_ = true;
  }

  // An indent is kept up to this many spaces.
  static constexpr size_t kMaxIndent = 40;
  static constexpr std::string_view kTextPageHead = "<html><body>\n";

  std::vector<std::string> chapters_;
  bool headed_ = false;  // the chapter being written holds a heading
  std::string html_ = std::string(kTextPageHead);
  std::string title_, author_;
  bool titleSeen_, authorSeen_;
  int headings_ = 0;
  std::vector<TextLine> paragraph_;
  std::vector<std::string> run_;
};

std::string FileStem(const std::string& name) { return fs::path(name).stem().string(); }
std::string FileName(const std::string& name) { return fs::path(name).filename().string(); }

// The encoding a text or HTML source is read in: the one asked for, else
// (HTML) what it declares, else guessed.
std::string SourceEncoding(std::string_view bytes, const SourceOptions& options, bool html) {
  std::string forced;
  if (!options.inputEncoding.empty()) {
    book::CheckEncoding(options.inputEncoding);
    forced = book::CanonicalEncoding(options.inputEncoding);
  }
  if (!html) return forced.empty() ? book::GuessedEncoding(bytes) : forced;
  return book::ChooseEncoding(bytes.substr(0, book::kCharsetScan), forced, book::GuessedEncoding(bytes)).name;
}

}  // namespace

FileReader FolderReader(const std::string& folder) {
  auto root = std::make_shared<Directory>(folder.empty() ? std::string(".") : folder);
  return [root](const std::string& path, int64_t limit) -> std::optional<std::string> {
    // Every step below the folder is taken without following a link, and a
    // name that could climb out of it is no name at all.
    std::vector<std::string> parts;
    for (size_t at = 0; at <= path.size();) {
      size_t end = path.find('/', at);
      if (end == std::string::npos) end = path.size();
      parts.push_back(path.substr(at, end - at));
      at = end + 1;
    }
    for (const std::string& part : parts)
      if (!IsSafeFileName(part)) return std::nullopt;
    try {
      std::unique_ptr<Directory> below;
      const Directory* at = root.get();
      for (size_t i = 0; i + 1 < parts.size(); ++i) {
        below = at->Sub(parts[i]);
        at = below.get();
      }
      FileStream file(*at, parts.back(), FileStream::Mode::OpenRead);
      if (file.Size() > limit) return std::nullopt;
      std::string bytes(static_cast<size_t>(file.Size()), '\0');
      bytes.resize(file.Read(bytes.data(), bytes.size()));
      return bytes;
    } catch (const EQuarvelError&) {
      return std::nullopt;
    }
  };
}

std::shared_ptr<book::Book> ReadHtml(std::string bytes, const std::string& name, const SourceOptions& options,
                                     FileReader readFile) {
  SourceBook::Description description;
  std::vector<std::string> warnings;
  // The head, decoded as the page will be, for what the book says of itself.
  {
    const std::string encoding = SourceEncoding(bytes, options, true);
    std::string_view head = std::string_view(bytes).substr(0, kHeadBytes);
    if (const size_t body = LowerAscii(head).find("<body"); body != std::string::npos) head = head.substr(0, body);
    const std::string text = book::Decoder(encoding).Decode(head);
    book::InitXml();
    const book::Doc doc(htmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                                       HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR |
                                           HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC | HTML_PARSE_COMPACT));
    xmlNodePtr root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (xmlNodePtr title = book::FindElement(root, "title")) description.title = book::TextOf(title);
    std::string author, language;
    // <meta name="author" content="..."> and its kin.
    for (xmlNodePtr head = book::FindElement(root, "head"); head != nullptr; head = nullptr)
      for (xmlNodePtr m = head->children; m != nullptr; m = m->next) {
        if (m->type != XML_ELEMENT_NODE || book::LocalName(m) != "meta") continue;
        const std::string key = LowerAscii(book::Attribute(m, "name").value_or(""));
        const std::string value = CollapseSpace(book::Attribute(m, "content").value_or(""));
        if (value.empty()) continue;
        if ((key == "author" || key == "dc.creator") && author.empty()) author = value;
        if ((key == "dc.publisher" || key == "publisher") && description.publisher.empty())
          description.publisher = value;
        if ((key == "dc.language" || key == "language") && language.empty()) language = value;
        if ((key == "keywords" || key == "dc.subject") && description.subjects.empty())
          description.subjects.push_back(value);
        if (key == "dc.rights" && description.rights.empty()) description.rights = value;
        if (key == "dc.date" && !description.date) description.date = ParseIsoDate(value);
        if ((key == "dc.identifier" || key == "isbn") && description.identifiers.empty()) {
          if (const auto isbn = book::NormalizeIsbn(value))
            description.identifiers.push_back({"isbn", *isbn});
          else
            description.identifiers.push_back({"uri", value});
        }
      }
    if (!author.empty()) description.creators.push_back({author, "", ""});
    if (language.empty() && root != nullptr) language = book::Attribute(root, "lang").value_or("");
    if (!language.empty()) {
      if (const auto tag = book::LanguageTagOf(language))
        description.language = *tag;
      else
        warnings.push_back("the language \"" + EscapeControls(language) + "\" is no language tag; it is left out");
    }
  }
  if (description.title.empty()) description.title = FileStem(name);
  Chapter chapter;
  chapter.path = FileName(name);
  chapter.size = bytes.size();
  chapter.markup = std::move(bytes);
  chapter.wholeBook = true;
  return std::make_shared<SourceBook>(options, name, std::move(description), std::vector<Chapter>{std::move(chapter)},
                                      std::vector<SourceBook::NavigationPoint>{}, std::move(readFile),
                                      std::vector<std::string>{FileName(name)}, warnings);
}

std::shared_ptr<book::Book> ReadText(std::string_view bytes, const std::string& name, const SourceOptions& options) {
  if (LooksBinary(bytes.substr(0, kSniffBytes)) && options.inputEncoding.empty())
    throw ENotASourceError("not a text file: it holds binary data");
  if (StartsWith(bytes, "\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const std::string text = book::Decoder(SourceEncoding(bytes, options, false)).Decode(bytes);
  SourceBook::Description description;
  std::string author;
  std::vector<std::string> warnings;
  // The text proper lies between the public-domain libraries' markers, the
  // licence after its end; its lines' common indent is no indent.
  size_t first = 0, last = text.size(), lineNumber = 0, firstLine = 0;
  std::string endLine;
  size_t baseline = std::string::npos;
  ForEachLine(text, 0, [&](std::string_view raw, size_t at) {
    const std::string line = Trim(raw);
    ++lineNumber;
    if (StartsWithNoCase(line, "*** start of")) {
      first = at + raw.size() + 1;
      firstLine = lineNumber;
      baseline = std::string::npos;
    } else if (StartsWithNoCase(line, "*** end of") && at >= first) {
      last = at;
      endLine = line;
      return false;
    } else if (!line.empty()) {
      baseline = std::min(baseline, IndentOf(raw));
    }
    return true;
  });
  if (baseline == std::string::npos) baseline = 0;
  // The head: "Title:" and "Author:" lines, or a title line and a
  // "by AUTHOR" line.
  lineNumber = 0;
  ForEachLine(text, 0, [&](std::string_view raw, size_t) {
    if (++lineNumber > firstLine + kHeadLines) return false;
    const std::string line = Trim(raw);
    if (StartsWithNoCase(line, "title:") && description.title.empty()) description.title = Trim(line.substr(6));
    if (StartsWithNoCase(line, "author:") && author.empty()) author = Trim(line.substr(7));
    if (StartsWithNoCase(line, "language:") && description.language.empty()) {
      const std::string named = Trim(line.substr(9));
      if (const auto tag = book::LanguageTagOf(named))
        description.language = *tag;
      else
        warnings.push_back("the language \"" + EscapeControls(named) + "\" is no language tag; it is left out");
    }
    return true;
  });
  TextPage page(description.title, author);
  // A text without the markers has its head in it: the lines read for the
  // book's title, author and language are the record's, and the title its
  // heading.
  const bool headInText = firstLine == 0 && (!description.title.empty() || !author.empty());
  if (headInText && !description.title.empty()) page.Title(description.title);
  lineNumber = 0;
  ForEachLine(std::string_view(text).substr(0, last), first, [&](std::string_view raw, size_t) {
    if (headInText && ++lineNumber <= kHeadLines && IsHeadLine(Trim(raw))) return true;
    page.Line(raw, baseline);
    return true;
  });
  page.End();
  if (!endLine.empty()) {
    // The licence the text comes under stays with it, after its end.
    page.Licence(endLine);
    const size_t licence = text.find('\n', last);
    ForEachLine(text, licence == std::string::npos ? text.size() : licence + 1, [&](std::string_view raw, size_t) {
      page.Line(raw, 0);
      return true;
    });
    page.End();
  }
  std::vector<Chapter> chapters;
  for (std::string& html : page.Chapters()) {
    Chapter chapter;
    chapter.name = FileName(name);
    chapter.path = chapters.empty() ? chapter.name : chapter.name + "/" + std::to_string(chapters.size() + 1);
    chapter.size = html.size();
    chapter.markup = std::move(html);
    chapter.wholeBook = true;
    chapters.push_back(std::move(chapter));
  }
  if (chapters.empty()) {
    Chapter empty;
    empty.path = FileName(name);
    empty.markup = "<html><body></body></html>\n";
    chapters.push_back(std::move(empty));
  }
  description.title = page.Title();
  author = page.Author();
  if (description.title.empty()) description.title = FileStem(name);
  if (!author.empty()) description.creators.push_back({author, "", ""});
  SourceOptions utf8 = options;
  utf8.inputEncoding = "UTF-8";  // the page made of the text
  return std::make_shared<SourceBook>(utf8, name, std::move(description), std::move(chapters),
                                      std::vector<SourceBook::NavigationPoint>{}, FileReader(),
                                      std::vector<std::string>{FileName(name)}, warnings);
}

std::shared_ptr<book::Book> ReadSource(const std::string& path, const SourceOptions& options) {
  if (!options.inputEncoding.empty()) book::CheckEncoding(options.inputEncoding);
  std::string bytes = ReadWholeFile(path, kMaxSourceBytes);
  const std::string extension = LowerAscii(fs::path(path).extension().string());
  const std::string_view head = std::string_view(bytes).substr(0, kSniffBytes);
  if (rb::HasLeadingMagic(head)) throw ENotASourceError("this is an RB book already, not a source to make one of");
  const bool zip = head.substr(0, kZipMagic.size()) == kZipMagic;
  if (extension == ".epub" && !zip) throw ENotASourceError("not an EPUB: the file is no ZIP container");
  if (zip) return ReadEpub(std::move(bytes), path, options);
  // An HTML or text file is all content.
  book::ContentBudget(ErrorSubject::Source).Expect(static_cast<int64_t>(bytes.size()));
  const bool htmlName = extension == ".html" || extension == ".htm" || extension == ".xhtml";
  if (htmlName || LooksLikeHtml(head)) {
    if (LooksBinary(head) && options.inputEncoding.empty())
      throw ENotASourceError("not an HTML file: it holds binary data");
    return ReadHtml(std::move(bytes), path, options, FolderReader(fs::path(path).parent_path().string()));
  }
  return ReadText(bytes, path, options);
}

}  // namespace quarvel::readers
