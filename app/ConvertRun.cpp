// SPDX-License-Identifier: MIT
#include "app/ConvertRun.h"

#include "base/Exceptions.h"
#include "base/Text.h"
#include "epub/Convert.h"
#include "frontend/CoverModule.h"
#include "frontend/Messages.h"
#include "reader/BookFileNames.h"

namespace quarvel::app {

TConvertTexts::TConvertTexts(const TLanguageFile& file) {
  button = DisplayText(file.LineOr(langline::kConvertButton, button));
  hint = DisplayText(file.LineOr(langline::kConvertHint, hint));
  written = DisplayText(file.LineOr(langline::kConvertWritten, written));
}

void RunConversion(const std::string& path, const TConvertTexts& texts,
                   const std::function<void(const std::string&)>& log, const std::string& encoding) {
  const std::string output = EpubPathFor(path);
  epub::ConvertOptions options;
  options.encoding = encoding;
  // A book without a picture for its cover gets the one its thumbnail shows.
  std::string noDrawing;
  if (CoverDrawer drawer = ModuleCoverDrawer(CoverModulePath(), noDrawing)) options.drawCover = std::move(drawer);
  options.onWarning = [&](const std::string& warning) { log(EscapeControls(warning) + "\n"); };
  try {
    epub::ConvertBook(path, output, options);
  } catch (const EQuarvelError& e) {
    // The error box shows an error's message as it stands; this one is
    // worded as every program words a conversion that failed.
    throw EQuarvelError(frontend::ConvertFailureText(path, e), e.Cause(), e.Subject());
  }
  log(texts.written + " " + EscapeControls(output) + "\n");
}

}  // namespace quarvel::app
