// SPDX-License-Identifier: MIT
// Reading HTML and plain text sources, a source's folder, and telling the
// kinds of source apart.

#include <libxml/HTMLparser.h>

#include <climits>
#include <filesystem>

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
  std::vector<std::string_view> lines;
  {
    std::string_view rest = text;
    while (!rest.empty()) {
      const size_t nl = rest.find('\n');
      lines.push_back(rest.substr(0, nl));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  SourceBook::Description description;
  std::string author;
  std::vector<std::string> warnings;
  // The head: "Title:" and "Author:" lines, or a title line and a
  // "by AUTHOR" line.
  size_t first = 0, last = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string line = Trim(lines[i]);
    if (StartsWithNoCase(line, "*** start of")) {
      first = i + 1;
      continue;
    }
    if (StartsWithNoCase(line, "*** end of") && i >= first) {
      last = i;
      break;
    }
  }
  const size_t headEnd = std::min(lines.size(), first + kHeadLines);
  for (size_t i = 0; i < headEnd; ++i) {
    const std::string line = Trim(lines[i]);
    if (StartsWithNoCase(line, "title:") && description.title.empty()) description.title = Trim(line.substr(6));
    if (StartsWithNoCase(line, "author:") && author.empty()) author = Trim(line.substr(7));
    if (StartsWithNoCase(line, "language:") && description.language.empty()) {
      const std::string named = Trim(line.substr(9));
      if (const auto tag = book::LanguageTagOf(named))
        description.language = *tag;
      else
        warnings.push_back("the language \"" + EscapeControls(named) + "\" is no language tag; it is left out");
    }
  }
  // Paragraphs are parted by blank lines; a short line of its own that names
  // a chapter is a heading.
  std::string html = "<html><body>\n";
  std::vector<std::string> paragraph;
  bool titleSeen = !description.title.empty(), authorSeen = !author.empty();
  int headings = 0;
  auto flush = [&] {
    if (paragraph.empty()) return;
    std::string joined;
    for (const std::string& l : paragraph) joined += (joined.empty() ? "" : " ") + l;
    paragraph.clear();
    if (!titleSeen && joined.size() <= kMaxHeadingLine) {
      description.title = joined;
      titleSeen = true;
      html += "<h1>";
      AppendMarkupEscaped(html, joined);
      html += "</h1>\n";
      return;
    }
    if (!authorSeen && headings == 0 && StartsWithNoCase(joined, "by ") && joined.size() <= kMaxHeadingLine) {
      author = Trim(joined.substr(3));
      authorSeen = true;
      html += "<p align=\"center\">";
      AppendMarkupEscaped(html, joined);
      html += "</p>\n";
      return;
    }
    html += "<p>";
    AppendMarkupEscaped(html, joined);
    html += "</p>\n";
  };
  for (size_t i = first; i < last; ++i) {
    const std::string line = Trim(lines[i]);
    if (line.empty()) {
      flush();
      continue;
    }
    if (IsChapterLine(line) && paragraph.empty()) {
      flush();
      ++headings;
      html += "<h2>";
      AppendMarkupEscaped(html, line);
      html += "</h2>\n";
      continue;
    }
    paragraph.push_back(line);
  }
  flush();
  html += "</body></html>\n";
  if (description.title.empty()) description.title = FileStem(name);
  if (!author.empty()) description.creators.push_back({author, "", ""});
  Chapter chapter;
  chapter.path = FileName(name);
  chapter.size = html.size();
  chapter.markup = std::move(html);
  chapter.wholeBook = true;
  SourceOptions utf8 = options;
  utf8.inputEncoding = "UTF-8";  // the page made of the text
  return std::make_shared<SourceBook>(utf8, name, std::move(description), std::vector<Chapter>{std::move(chapter)},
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
