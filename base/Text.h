// SPDX-License-Identifier: MIT
#pragma once
// Text from books, file names and the language file arrives as bytes in
// whatever code page its maker used: UTF-8 where it is valid UTF-8, and
// otherwise, almost always, Windows-1252. The one table of that code page,
// and the small text rules every layer shares, live here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel {

// What a Windows-1252 byte that the code page leaves undefined (81, 8D, 8F,
// 90, 9D) becomes.
enum class UndefinedBytes {
  AsControls,  // the C1 control character of the same value (kept, and escaped where shown)
  Dropped,     // nothing: text for reading, where it could only show as a box
};

// The Unicode character of Windows-1252 byte `b`, or nothing for the five
// undefined bytes.
std::optional<char32_t> Cp1252ToUnicode(unsigned char b);
// The Windows-1252 byte of character `c`, or nothing when the code page has
// no such character.
std::optional<unsigned char> UnicodeToCp1252(char32_t c);

// Every byte of `bytes` read as Windows-1252 and written as UTF-8.
std::string Windows1252ToUtf8(std::string_view bytes, UndefinedBytes undefined = UndefinedBytes::AsControls);

// `bytes` as UTF-8 for display: unchanged when valid UTF-8, else decoded as
// Windows-1252.
std::string DisplayText(std::string_view bytes);

// Whether line ends are escaped too, or kept as they are for text of several
// lines.
enum class LineEnds { Escaped, Kept };

// DisplayText of `bytes` with its control characters (C0 but tab, DEL and
// C1) as "\xHH" and the characters that reorder or break the text around
// them (the bidirectional marks, embeddings, overrides and isolates, the
// line and paragraph separators) as "\uHHHH": a name taken from a book can
// then neither break a line of a log or a message, nor pose as another name,
// nor send escape sequences to a terminal. With LineEnds::Kept a line feed,
// and a carriage return just before one, stay as they are.
std::string EscapeControls(std::string_view bytes, LineEnds lines = LineEnds::Escaped);

// `json`, a JSON text as a serializer writes it (valid UTF-8, control
// characters below 0x20 already escaped), with DEL, the C1 controls and the
// characters EscapeControls writes as "\uHHHH" written as JSON's "\uHHHH"
// escapes: the same document, which a terminal then shows as it is.
std::string EscapeJsonControls(std::string_view json);

// Appends `text` to `out` with the characters that would be markup in HTML
// and XML text (&, <, >) as references, and with `quotes` also '"', for an
// attribute value in double quotes. Bytes pass through otherwise, in
// whatever encoding they are.
void AppendMarkupEscaped(std::string& out, std::string_view text, bool quotes = false);

// DisplayText of `bytes` with its control characters left out; labels show
// a title read with its carriage return this way.
std::string StripControls(std::string_view bytes);

// Appends code point `c` to `out` as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// `s` with A..Z made a..z; every other byte unchanged.
std::string LowerAscii(std::string_view s);

// White space as HTML counts it between words: blank, tab, line ends, form
// feed.
inline bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// `text` with every run of white space (blank, tab, CR, LF, form feed) made
// one blank, and none at either end.
std::string CollapseSpace(std::string_view text);

// `text` without blanks, tabs, CR and LF at either end.
std::string Trim(std::string_view text);

// "/" or "\": either separates the parts of a name in a book, whatever the
// platform.
inline bool IsNameSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace quarvel
