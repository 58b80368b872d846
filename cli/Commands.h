// SPDX-License-Identifier: MIT
#pragma once
// The commands of quarvel-cli, each given its parsed options (cli/main.cpp
// holds the table of commands the command line is read by). Each returns the exit status: 0 done, 1 a book or
// the work failed. Usage errors never reach them.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace quarvel::cli {

// What every command that takes books shares.
struct BookOptions {
  std::vector<std::string> paths;  // books, and with `recursive` directories
  bool recursive = false;
  int jobs = 0;  // threads in all; 0: the number of processor cores
  bool json = false;
  bool quiet = false;
};

struct ExtractCommandOptions {
  BookOptions books;
  std::optional<std::string> output;
  bool all = false;          // also the index entries (.hidx, .hkey)
  bool noImageFix = false;   // leave RocketPublisher books as stored
  bool noSizeLimit = false;  // extract books that would write far more than their size
};

struct ConvertCommandOptions {
  BookOptions books;
  std::optional<std::string> output;
  std::string encoding, language;
  bool force = false;
  bool noCover = false;  // no cover drawn for a book without a picture for one
};

struct CreateOptions {
  BookOptions sources;  // paths: the sources; recursive is not offered
  std::optional<std::string> output;
  std::string title, author, encoding, inputEncoding;
  bool blackAndWhite = false;
  bool force = false;
};

struct MetaOptions {
  std::string book;
  std::vector<std::string> set;    // KEY=VALUE
  std::vector<std::string> unset;  // KEY
  std::string encoding;            // the record's code page; empty: as its first page reads
  bool json = false;
  bool force = false;
};

struct CatOptions {
  std::string book, entry;
  int64_t offset = 0;
  std::optional<int64_t> length;
};

struct ExcerptOptions {
  std::string book, entry;
  int64_t pos = 0;
};

int RunInfo(const BookOptions& options, std::ostream& out, std::ostream& err);
int RunList(const BookOptions& options, std::ostream& out, std::ostream& err);
int RunExtract(const ExtractCommandOptions& options, std::ostream& out, std::ostream& err);
int RunVerify(const BookOptions& options, std::ostream& out, std::ostream& err);
// cli/ConvertCommand.cpp
int RunConvert(const ConvertCommandOptions& options, std::ostream& out, std::ostream& err);
// Raises UnknownEncoding or NotALanguage (subject Option) for an encoding or
// a language the converter refuses.
void CheckConvertOptions(const ConvertCommandOptions& options);
// cli/CreateCommand.cpp: RB books from EPUB, HTML and text, and their
// information record changed in place.
int RunCreate(const CreateOptions& options, std::ostream& out, std::ostream& err);
int RunMeta(const MetaOptions& options, std::ostream& out, std::ostream& err);
// Raise EUsageError for options the commands cannot take (a code page the
// devices do not read, -o with several sources, a key or value the record
// cannot hold).
void CheckCreateOptions(const CreateOptions& options);
void CheckMetaOptions(const MetaOptions& options);
// cli/ReadCommands.cpp
int RunCat(const CatOptions& options, std::ostream& out, std::ostream& err);
int RunExcerpt(const ExcerptOptions& options, std::ostream& out, std::ostream& err);

}  // namespace quarvel::cli
