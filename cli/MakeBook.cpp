// SPDX-License-Identifier: MIT
#include "cli/MakeBook.h"

#include <cstdlib>
#include <ctime>

#include "base/Exceptions.h"
#include "base/FileOps.h"
#include "cli/CliSupport.h"
#include "frontend/Config.h"
#include "frontend/Messages.h"
#include "rbwriter/BookWriter.h"
#include "rbwriter/PictureModule.h"
#include "readers/Sources.h"

namespace quarvel::cli {

namespace {

// The writer's pictures, from the module installed beside quarvel-cli-full,
// loaded when a book first has one.
const rbwriter::PictureConverter& Pictures() {
  // Built on the first call and shared by all later books; the language makes sure that threads
  // arriving together build it only once.
  static const rbwriter::PictureConverter converter = rbwriter::ModulePictureConverter(
      ProgramDirectory() + "/" + config::kModuleDirFromLibexec + "/" + rbwriter::kPictureModuleName);
  return converter;
}

}  // namespace

void CheckBookEncoding(const std::string& encoding) {
  if (!encoding.empty() && !rbwriter::CodePageNamed(encoding))
    throw EUsageError("the devices read windows-1252, windows-1251 or iso-8859-1, not '" + encoding + "'");
}

rb::HeaderDate DateOfMaking() {
  time_t now = time(nullptr);
  // An empty variable is treated like one that is not set.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != '\0') {
    char* end = nullptr;
    const long long value = std::strtoll(epoch, &end, 10);
    // The whole text must be a number of zero or more: "12x" or "-1" is passed over without an
    // error and the current time stays.
    if (end != nullptr && *end == '\0' && value >= 0) now = static_cast<time_t>(value);
  }
  tm day{};
  gmtime_r(&now, &day);
  // tm counts years from 1900 and months from 0. For 86400 seconds it holds 70, 0 and 2, which
  // gives 1970, 1, 2.
  return {day.tm_year + 1900, day.tm_mon + 1, day.tm_mday};
}

MadeBook MakeBookFromSource(const std::string& path, const BookMaking& options,
                            const std::function<void(double)>& progress) {
  MadeBook made;
  readers::SourceOptions sourceOptions;
  sourceOptions.inputEncoding = options.inputEncoding;
  // Writes straight into `made`, so the reader's warnings stand before the writer's, which are
  // added at the end.
  sourceOptions.onWarning = [&made](const std::string& warning) { made.warnings.push_back(warning); };
  // No EPUB is written from it, and the picture module decodes each picture.
  sourceOptions.partBytes = 0;
  sourceOptions.decodePictures = false;
  const std::shared_ptr<book::Book> source = readers::ReadSource(path, sourceOptions);
  // An empty function would throw if called, hence the test. WriteBook is not given `progress`, so
  // nothing is heard between 0.3 and 0.9.
  if (progress) progress(0.3);
  rbwriter::WriteOptions settings;
  settings.title = options.title;
  settings.author = options.author;
  // The dereference relies on CheckBookEncoding having passed this name; an unknown one must not
  // get this far.
  const rbwriter::CodePage page =
      options.encoding.empty() ? rbwriter::CodePage::Windows1252 : *rbwriter::CodePageNamed(options.encoding);
  settings.codePage = page;
  settings.blackAndWhite = options.blackAndWhite;
  settings.generator = std::string(config::kProductName) + " " + config::kProjectVersion;
  settings.fallbackDate = options.fallbackDate;
  settings.pictures = Pictures();
  settings.pool = options.pool;
  rbwriter::WrittenBook book = rbwriter::WriteBook(*source, settings);
  if (progress) progress(0.9);
  made.bytes = std::move(book.bytes);
  // Needs the source still in memory, as its own title stands in when none was given.
  made.title = options.title.empty() ? source->Description().title : options.title;
  made.pages = book.pages;
  made.pictures = book.pictures;
  made.changedCharacters = book.changedCharacters;
  for (std::string& w : book.warnings) made.warnings.push_back(std::move(w));
  // All changed characters share one warning, placed last. It takes the name from `page`, so it is
  // right for an empty encoding too.
  if (book.changedCharacters > 0)
    made.warnings.push_back(frontend::ChangedCharactersText(book.changedCharacters, rbwriter::CodePageName(page)));
  return made;
}

}  // namespace quarvel::cli
