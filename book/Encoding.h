// SPDX-License-Identifier: MIT
#pragma once
// Text of a book made fit for XML: pages and information values decoded from
// their code page into UTF-8, characters that XML forbids left out.

#include <iconv.h>

#include <string>
#include <string_view>
#include <vector>

namespace quarvel::book {

// The code page pages are read in when nothing else is known.
inline constexpr char kDefaultEncoding[] = "WINDOWS-1252";

// The encoding to read for a label, a charset a page declares or a name a
// user gives, as the converter knows it (upper case); empty when it knows
// none by that label. Latin-1 and ASCII labels read as windows-1252, their
// superset: pages that name them were written on systems that put quotes
// and dashes at 80..9F, where Latin-1 has control characters.
std::string CanonicalEncoding(std::string_view label);

// Raises UnknownEncoding (subject Option) for an encoding CanonicalEncoding does
// not know: for a caller that checks its settings before any work.
void CheckEncoding(const std::string& encoding);

// The charset named by a META tag (charset=... on its own or inside CONTENT)
// among the tags before BODY in the first bytes of `page`; empty when there is
// none. Pages name it near their top; a declaration further down, or one the
// converter does not know, is the caller's to handle.
std::string DeclaredCharset(std::string_view page);

// The encoding a byte order mark at the start of `bytes` stands for, and the
// mark's length; empty and 0 without one.
std::pair<std::string, size_t> ByteOrderMark(std::string_view bytes);

// Where the encoding a text is read in comes from, in the order it is
// looked for.
enum class EncodingSource {
  Mark,      // a byte order mark
  Option,    // the encoding the reader was asked for
  Declared,  // the text's own <META ... charset=...>
  Pages,     // what the book's other pages declare, for a text that declares nothing
  Detected,  // nothing says, and the text is UTF-8 (no other code page's text is by chance)
  Language,  // the code page of the language the book names (book/Language.h: CodePageOfLanguage)
  Default,   // what the format reads when nothing says otherwise
};

struct ChosenEncoding {
  std::string name;  // as CanonicalEncoding gives it
  EncodingSource source = EncodingSource::Default;
  size_t markLength = 0;       // the byte order mark's, to be left out
  std::string unknownCharset;  // a charset the text declares that no decoder knows
};

// The encoding a page is read in, from its first bytes `head` (kCharsetScan
// of them are enough): its byte order mark, else `forced` (canonical, or
// empty), else the charset it declares, else `fallback` (the book's code
// page, with where that comes from).
ChosenEncoding ChooseEncoding(std::string_view head, const std::string& forced, const ChosenEncoding& fallback);
// The same for a text of its own (a source file), whose `fallback` is a
// guess nothing in the text says (EncodingSource::Default).
ChosenEncoding ChooseEncoding(std::string_view head, const std::string& forced, const std::string& fallback);
// The fallback of a text nothing says anything about: kDefaultEncoding.
ChosenEncoding DefaultEncoding();

// The name EncodingSource says in a document of quarvel-cli --json:
// "mark", "option", "declared", "pages", "detected", "language", "default".
const char* SourceName(EncodingSource source);

// An encoding a person may choose (the windows' menus): the name it is read
// with ("" for each text's own, as ChooseEncoding finds it) and the words
// shown for it.
struct EncodingChoice {
  const char* name;
  const char* label;
};
// Those this system's converter reads, "" first.
const std::vector<EncodingChoice>& EncodingChoices();

// The encoding an XML declaration at the start of `head` names
// (<?xml version="1.0" encoding="iso-8859-1"?>), as CanonicalEncoding gives
// it; empty without one or for one it does not know.
std::string XmlDeclaredEncoding(std::string_view head);

// Text a source (a text file, an HTML file) gives without saying its
// encoding: UTF-8 when it is valid UTF-8, else windows-1252, what such
// files were written in.
std::string GuessedEncoding(std::string_view bytes);

// How far into a page its charset is looked for.
inline constexpr size_t kCharsetScan = 8192;

// Decodes from one encoding into UTF-8 fit for XML. Not thread-safe: one
// decoder per thread.
class Decoder {
 public:
  // `encoding` as CanonicalEncoding gives it. Raises UnknownEncoding when
  // the system cannot convert from it.
  explicit Decoder(const std::string& encoding);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  const std::string& Encoding() const { return encoding_; }

  // `bytes` as UTF-8: a sequence the encoding does not define becomes U+FFFD,
  // a sequence cut short at the end too; then XmlText's rules apply, and CR
  // LF and a lone CR become LF.
  std::string Decode(std::string_view bytes);

  // What byte `b` stands for on its own, for an encoding of one byte per
  // character; empty for others.
  std::string Character(unsigned char b) const { return table_.empty() ? std::string() : table_[b]; }

 private:
  std::string DecodeStream(std::string_view bytes);
  std::string DecodeByTable(std::string_view bytes) const;

  std::string encoding_;
  iconv_t cd_;
  // For an encoding of one byte per character: what iconv makes of each
  // byte, fit for XML already, asked once. Empty for any other encoding.
  std::vector<std::string> table_;
};

// UTF-8 text fit for XML: characters XML forbids (C0 controls but tab, line
// feed and carriage return; U+FFFE, U+FFFF), DEL and the C1 controls are left
// out, and so are bytes that are not UTF-8. With `mapC1`, a C1 control
// becomes the Windows-1252 character of that byte instead, as browsers read
// a character reference such as &#150; (an en dash). With `lineFeeds`, CR LF
// and a lone CR become LF, as XML reads them.
std::string XmlText(std::string_view utf8, bool mapC1 = false, bool lineFeeds = false);

}  // namespace quarvel::book
