// SPDX-License-Identifier: MIT
#pragma once
// Writing the chosen book as an EPUB from the window: the texts of its button
// and log line, and the run itself, free of widget code.

#include <functional>
#include <string>

#include "app/LanguageFile.h"

namespace quarvel::app {

// The EPUB control's texts (UTF-8): language lines 38 to 40, or built-in
// English where the file has none (every translation made for 37 lines).
struct TConvertTexts {
  std::string button = "EPUB";
  std::string hint = "Write the book as an EPUB file beside it";
  std::string written = "EPUB written:";

  TConvertTexts() = default;
  explicit TConvertTexts(const TLanguageFile& file);
};

// Converts the book at `path` (file-system bytes) into the EPUB beside it,
// never over an existing file, its text read in `encoding` (a name of
// book::EncodingChoices; "" for each page's own). `log` receives whole lines
// (UTF-8, each ending in a line feed): a warning per entry left out, then
// the written text and the EPUB's path. Our errors propagate as one of the
// same cause and subject whose message is the whole text for the error box
// ("Cannot convert "<path>": " and the reason, frontend/Messages); others as
// they are.
void RunConversion(const std::string& path, const TConvertTexts& texts,
                   const std::function<void(const std::string&)>& log, const std::string& encoding = {});

}  // namespace quarvel::app
