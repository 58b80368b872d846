// SPDX-License-Identifier: MIT
// Reading HTML and plain text sources, and what every source shares: finding
// a source's kind and resolving the links between its files.

#include "rbwriter/SourceBook.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/Text.h"
#include "base/Utf8.h"
#include "rbwriter/Markup.h"

namespace quarvel::rbwriter {

namespace {

namespace fs = std::filesystem;

// Turns a source's bytes into a SourceBook. ReadSource loads the file, refuses one that is an RB
// book already, and settles the kind: a ZIP signature leads to ReadEpub, an HTML extension or tag
// near the start to ReadHtml, the rest to ReadText. ReadHtml keeps the markup as it came and takes
// metadata from its head, while ReadText builds HTML of its own from paragraphs and heading lines.
// Both give one chapter that holds the whole book, under its bare file name. ResolveLink stands
// apart and maps a chapter's link to a path within the source.
constexpr std::string_view kZipMagic("PK\x03\x04", 4);
// How far into a file its kind is looked for.
constexpr size_t kSniffBytes = 4096;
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

// Strips '\r' as well because ReadText splits at '\n' alone, which leaves one at the end of each
// line of a CRLF file.
std::string Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// The prefix must be given in lower case: only `s` is lowered before the comparison.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && LowerAscii(s.substr(0, prefix.size())) == prefix;
}

// `bytes` in `encoding` as UTF-8. Raises EConvertError(BadEncoding) for an
// encoding iconv does not know; bytes it cannot convert become U+FFFD.
std::string ToUtf8(std::string_view bytes, const std::string& encoding) {
  const iconv_t cd = iconv_open("UTF-8", encoding.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1))
    throw EConvertError(EConvertError::Code::BadEncoding, "unknown input encoding " + encoding);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char buffer[16384];
  // A full buffer (E2BIG) is no error; the next round goes on where iconv stopped. Any other
  // failure, such as an invalid or cut-off sequence, writes one U+FFFD and steps over a single
  // byte, so the loop moves forward even on damaged input.
  while (inLeft > 0) {
    char* o = buffer;
    size_t oLeft = sizeof buffer;
    const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buffer, o - buffer);
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      out += "\xEF\xBF\xBD";
      ++in;
      --inLeft;
    }
  }
  iconv_close(cd);
  return out;
}

// The text as UTF-8: as it is when it is UTF-8, converted from the encoding
// given, else read as Windows-1252.
std::string TextAsUtf8(std::string_view bytes, const std::string& encoding) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  // An encoding given by the user wins over detection. Without one, UTF-8 has to be tried before
  // Windows-1252: a single-byte reading would turn valid UTF-8 into wrong characters instead of
  // failing.
  if (!encoding.empty()) return ToUtf8(bytes, encoding);
  if (IsValidUtf8(bytes)) return std::string(bytes);
  return Windows1252ToUtf8(bytes, UndefinedBytes::Dropped);
}

// UTF-16 text holds zero bytes too, which is why callers let such input through when an encoding
// was given.
bool LooksBinary(std::string_view head) { return head.find('\0') != std::string_view::npos; }

bool LooksLikeHtml(std::string_view head) {
  const std::string lower = LowerAscii(head);
  // The tags are matched without their closing '>', so that "<html lang=..." is found as well.
  return lower.find("<html") != std::string::npos || lower.find("<!doctype html") != std::string::npos ||
         lower.find("<body") != std::string::npos;
}

// "CHAPTER I.", "Chapter 12", "BOOK THE FIRST", "PART II": a heading line
// of the texts public-domain libraries keep.
bool IsChapterLine(std::string_view line) {
  if (line.size() > kMaxHeadingLine || line.empty()) return false;
  static constexpr std::string_view kWords[] = {"chapter ", "book ", "part ", "letter ", "stave ", "canto "};
  for (std::string_view w : kWords) {
    // Each word ends in a space, so "Chapters" does not match, nor does a trimmed line that is
    // just "CHAPTER".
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

// The language tag of a language's English name, as public-domain
// libraries write it ("Language: English"); the name itself otherwise.
std::string LanguageTag(const std::string& name) {
  static constexpr std::pair<std::string_view, std::string_view> kTags[] = {
      {"english", "en"}, {"french", "fr"},     {"german", "de"},  {"spanish", "es"}, {"italian", "it"},
      {"russian", "ru"}, {"portuguese", "pt"}, {"dutch", "nl"},   {"latin", "la"},   {"swedish", "sv"},
      {"danish", "da"},  {"norwegian", "no"},  {"finnish", "fi"}, {"polish", "pl"},  {"greek", "el"},
  };
  const std::string lower = LowerAscii(name);
  for (const auto& [english, tag] : kTags)
    if (lower == english) return std::string(tag);
  return name;
}

std::string FileStem(const std::string& name) { return fs::path(name).stem().string(); }

}  // namespace

// Works in a fixed order: fragment and query are cut off before escapes are decoded, so "%23"
// stays part of a file name, and folders are resolved after decoding. From base "text/c1.xhtml",
// "../img/a%20b.png#x" gives fragment "x", joins to "text/../img/a b.png" and ends as path "img/a
// b.png".
ResolvedLink ResolveLink(const std::string& base, const std::string& href) {
  ResolvedLink link;
  std::string target = Trimmed(href);
  if (const size_t hash = target.find('#'); hash != std::string::npos) {
    link.fragment = target.substr(hash + 1);
    target.resize(hash);
  }
  if (const size_t query = target.find('?'); query != std::string::npos) target.resize(query);
  // A scheme ("http:", "mailto:") or an absolute path leaves the source.
  const size_t colon = target.find(':');
  // Without a slash, find gives npos, which is greater than any colon's position, so "mailto:x"
  // counts as a scheme. In "a/b:c" the slash comes first and the colon belongs to the name.
  // External links return with an empty path.
  if ((colon != std::string::npos && target.find('/') > colon) || (!target.empty() && target[0] == '/')) {
    link.external = true;
    return link;
  }
  // A bare "#x" or "?q" has nothing left by now and means the chapter itself.
  if (target.empty()) {
    link.path = base;
    return link;
  }
  // Percent escapes decoded.
  std::string decoded;
  for (size_t i = 0; i < target.size(); ++i) {
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    // An escape needs two hex digits after it: "%41" becomes 4 * 16 + 1 = 65, 'A', while the sign
    // in "50%" or "%zz" is kept as it stands.
    if (target[i] == '%' && i + 2 < target.size() + 0 && hex(target[i + 1]) >= 0 && hex(target[i + 2]) >= 0) {
      decoded += static_cast<char>(hex(target[i + 1]) * 16 + hex(target[i + 2]));
      i += 2;
    } else {
      decoded += target[i];
    }
  }
  std::vector<std::string> parts;
  const size_t slash = base.rfind('/');
  std::string joined = (slash == std::string::npos ? std::string() : base.substr(0, slash + 1)) + decoded;
  size_t at = 0;
  while (at <= joined.size()) {
    size_t end = joined.find('/', at);
    if (end == std::string::npos) end = joined.size();
    const std::string part = joined.substr(at, end - at);
    if (part == "..") {
      // There is no folder left to go up from, so the link points above the source's root.
      if (parts.empty()) {
        link.external = true;
        return link;
      }
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  for (size_t i = 0; i < parts.size(); ++i) link.path += (i ? "/" : "") + parts[i];
  // The link came down to the root folder, as ".." does from "a/b.xhtml", and that names no file.
  if (link.path.empty()) link.external = true;
  return link;
}

SourceBook ReadHtml(std::string bytes, const std::string& name, const SourceOptions& options,
                    std::function<std::optional<std::string>(const std::string&)> readFile) {
  SourceBook book;
  Doc doc = ParseMarkup(bytes, false, options.inputEncoding);
  if (!doc) throw EConvertError(EConvertError::Code::NotABook, "the HTML cannot be read");
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (xmlNode* title = FindElement(root, "title")) book.title = Collapsed(TextOf(title));
  // <meta name="author" content="..."> and its kin.
  for (xmlNode* head = FindElement(root, "head"); head != nullptr; head = nullptr)
    for (xmlNode* m = head->children; m != nullptr; m = m->next) {
      // Looks at the head's direct children only. For each field the first value that is not empty
      // is kept, so a later tag cannot replace it.
      if (m->type != XML_ELEMENT_NODE || NameOf(m) != "meta") continue;
      const std::string key = LowerAscii(AttributeOf(m, "name"));
      const std::string value = Collapsed(AttributeOf(m, "content"));
      if ((key == "author" || key == "dc.creator") && book.author.empty()) book.author = value;
      if ((key == "dc.publisher" || key == "publisher") && book.publisher.empty()) book.publisher = value;
      if ((key == "dc.language" || key == "language") && book.language.empty()) book.language = value;
      if ((key == "keywords" || key == "dc.subject") && book.genre.empty()) book.genre = value;
    }
  // The root element's "lang" is a fallback for when no meta tag named a language.
  if (book.language.empty() && root != nullptr) book.language = AttributeOf(root, "lang");
  if (book.title.empty()) book.title = FileStem(name);
  // Has to be copied before `bytes` is moved into the chapter below.
  book.fingerprint = bytes;
  SourceChapter chapter;
  chapter.path = fs::path(name).filename().string();
  chapter.markup = std::move(bytes);
  chapter.encoding = options.inputEncoding;
  chapter.wholeBook = true;
  book.chapters.push_back(std::move(chapter));
  book.readFile = std::move(readFile);
  return book;
}

SourceBook ReadText(std::string_view bytes, const std::string& name, const SourceOptions& options) {
  if (LooksBinary(bytes.substr(0, kSniffBytes)) && options.inputEncoding.empty())
    throw EConvertError(EConvertError::Code::NotABook, "not a text file: it holds binary data");
  const std::string text = TextAsUtf8(bytes, options.inputEncoding);
  // The views point into `text`, which therefore must stay alive and unchanged until the
  // paragraphs are built.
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
  SourceBook book;
  // The head: "Title:" and "Author:" lines, or a title line and a
  // "by AUTHOR" line.
  size_t first = 0, last = lines.size();
  // Narrows the body to the lines between the two markers. Each start marker moves `first` past
  // itself, and the first end marker stops the search; without markers the whole text is the body.
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string line = Trimmed(lines[i]);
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
    const std::string line = Trimmed(lines[i]);
    if (StartsWithNoCase(line, "title:") && book.title.empty()) book.title = Trimmed(line.substr(6));
    if (StartsWithNoCase(line, "author:") && book.author.empty()) book.author = Trimmed(line.substr(7));
    if (StartsWithNoCase(line, "language:") && book.language.empty())
      book.language = LanguageTag(Trimmed(line.substr(9)));
  }
  // Paragraphs are parted by blank lines; a short line of its own that names
  // a chapter is a heading.
  std::string html = "<html><body>\n";
  std::vector<std::string> paragraph;
  bool titleSeen = !book.title.empty(), authorSeen = !book.author.empty();
  int headings = 0;
  // Ends the paragraph gathered so far, joining its lines with spaces. While no title is known, a
  // short paragraph becomes the title; after that, one starting with "by " before any chapter
  // heading gives the author, so "by A. Writer" yields "A. Writer". Everything else is plain text.
  auto flush = [&] {
    if (paragraph.empty()) return;
    std::string joined;
    for (const std::string& l : paragraph) joined += (joined.empty() ? "" : " ") + l;
    paragraph.clear();
    if (!titleSeen && joined.size() <= kMaxHeadingLine) {
      book.title = joined;
      titleSeen = true;
      html += "<h1>";
      AppendMarkupEscaped(html, joined);
      html += "</h1>\n";
      return;
    }
    if (!authorSeen && headings == 0 && StartsWithNoCase(joined, "by ") && joined.size() <= kMaxHeadingLine) {
      book.author = Trimmed(joined.substr(3));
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
    const std::string line = Trimmed(lines[i]);
    if (line.empty()) {
      flush();
      continue;
    }
    // A chapter word counts only at the start of a paragraph, so a wrapped line of prose that
    // happens to begin with "Part I" stays in its paragraph. The line after a heading starts a new
    // paragraph even without a blank line between.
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
  // The last paragraph may have no blank line after it. This must come before the file name is
  // used as title, since it can still set one.
  flush();
  html += "</body></html>\n";
  if (book.title.empty()) book.title = FileStem(name);
  // The source's own bytes, not the HTML built from them, so a change in how the markup is built
  // leaves the fingerprint alone.
  book.fingerprint = std::string(bytes);
  SourceChapter chapter;
  chapter.path = fs::path(name).filename().string();
  chapter.markup = std::move(html);
  chapter.wholeBook = true;
  book.chapters.push_back(std::move(chapter));
  book.readFile = [](const std::string&) { return std::optional<std::string>(); };
  return book;
}

SourceBook ReadSource(const std::string& path, const SourceOptions& options) {
  std::string bytes = ReadWholeFile(path, kMaxSourceBytes);
  const std::string extension = LowerAscii(fs::path(path).extension().string());
  const std::string name = fs::path(path).filename().string();
  const std::string_view head = std::string_view(bytes).substr(0, kSniffBytes);
  if (rb::HasLeadingMagic(head))
    throw EConvertError(EConvertError::Code::NotABook, "this is an RB book already, not a source to make one of");
  // The content outranks the name here: a ZIP goes to ReadEpub whatever its extension, while an
  // ".epub" that is no ZIP is refused rather than read as text.
  const bool zip = head.substr(0, kZipMagic.size()) == kZipMagic;
  if (extension == ".epub" && !zip)
    throw EConvertError(EConvertError::Code::NotABook, "not an EPUB: the file is no ZIP container");
  if (zip) return ReadEpub(std::move(bytes), name);
  const bool htmlName = extension == ".html" || extension == ".htm" || extension == ".xhtml";
  if (htmlName || LooksLikeHtml(head)) {
    if (LooksBinary(head) && options.inputEncoding.empty())
      throw EConvertError(EConvertError::Code::NotABook, "not an HTML file: it holds binary data");
    const fs::path folder = fs::path(path).parent_path();
    // Captures the folder by value because the book keeps this function after ReadSource has
    // returned. A picture that cannot be read comes back as nothing, so it does not end the whole
    // conversion.
    auto readFile = [folder](const std::string& relative) -> std::optional<std::string> {
      try {
        return ReadWholeFile((folder / relative).string(), kMaxPictureFileBytes);
      } catch (const EQuarvelError&) {
        return std::nullopt;
      }
    };
    return ReadHtml(std::move(bytes), name, options, readFile);
  }
  return ReadText(bytes, name, options);
}

}  // namespace quarvel::rbwriter
