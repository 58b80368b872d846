// SPDX-License-Identifier: MIT
#pragma once
// Text from books and from the language file arrives as bytes in whatever
// code page its maker used. We show it as UTF-8 when it is valid UTF-8 and
// as Windows-1252 otherwise, the single-byte code page such files were
// usually written in. Everything here works on std::string and knows nothing
// of the widgets, so the extraction run can use it too. Validity and
// character counts come from base/Utf8.h.

#include <string>
#include <string_view>

#include "base/Utf8.h"

namespace quarvel::app {

// Every byte of `bytes` read as Windows-1252 and written as UTF-8. The five
// bytes that code page leaves undefined (81, 8D, 8F, 90, 9D) become the C1
// control characters of the same value.
std::string Windows1252ToUtf8(std::string_view bytes);

// `bytes` as UTF-8 for display: unchanged when valid UTF-8, else decoded as
// Windows-1252.
std::string DisplayText(std::string_view bytes);

// UTF-8 text fit for the log: control characters (C0 except tab, DEL and
// C1) become "\xHH". A name taken from a book can then neither break a log
// line nor send escape sequences to a terminal that shows the log.
std::string EscapeControls(std::string_view utf8);

// UTF-8 text with its control characters (C0 except tab, DEL and C1) left
// out; labels show a title read with its carriage return this way.
std::string StripControls(std::string_view utf8);

// DisplayText, then EscapeControls: how a byte field enters the log.
std::string LogText(std::string_view bytes);

}  // namespace quarvel::app
