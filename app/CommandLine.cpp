// SPDX-License-Identifier: MIT
#include "app/CommandLine.h"

#include "book/Encoding.h"
#include "frontend/Config.h"

namespace quarvel::app {

namespace {

const QString kOptionPrefix = QStringLiteral("--");
const QString kOpen = QStringLiteral("--open");
const QString kRead = QStringLiteral("--read");
const QString kChoose = QStringLiteral("--choose");
const QString kConvert = QStringLiteral("--convert");
const QString kLibrary = QStringLiteral("--library");

TCommandLine Usage(const QString& error) {
  TCommandLine line;
  line.Mode = TStartMode::UsageError;
  line.Error = error;
  return line;
}

// Accepts a mode only when its option stands alone: "--help x" has size 2 and becomes a usage
// error that names x. The list must hold the option itself at index 0.
TCommandLine Only(TStartMode mode, const QStringList& arguments) {
  if (arguments.size() > 1)
    return Usage(QStringLiteral("%1 takes no further arguments (found \"%2\")").arg(arguments[0], arguments[1]));
  TCommandLine line;
  line.Mode = mode;
  return line;
}

const QString kEncoding = QStringLiteral("--encoding");

// "--convert [BOOK]", with "--encoding NAME" or "--encoding=NAME" before or
// after the book.
TCommandLine ConvertLine(const QStringList& arguments) {
  TCommandLine line;
  line.Mode = TStartMode::Convert;
  const QString& first = arguments[0];
  bool named = first != kConvert;  // --convert=BOOK
  if (named) line.Book = first.mid(kConvert.size() + 1);
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    if (a == kEncoding || a.startsWith(kEncoding + u'=')) {
      if (a == kEncoding && i + 1 == arguments.size())
        return Usage(QStringLiteral("%1 needs the name of an encoding").arg(kEncoding));
      const QString encoding = a == kEncoding ? arguments[++i] : a.mid(kEncoding.size() + 1);
      if (book::CanonicalEncoding(encoding.toStdString()).empty())
        return Usage(QStringLiteral("unknown encoding \"%1\"").arg(encoding));
      line.Encoding = encoding.toStdString();
    } else if (named) {
      // A path with blanks comes as one argument from a file manager;
      // unquoted in a shell it would be split, and guessing how is no help.
      return Usage(
          QStringLiteral("%1 takes one book (found \"%2\" after it; quote a path with blanks)").arg(kConvert, a));
    } else {
      line.Book = a;
      named = true;
    }
  }
  return line;
}

}  // namespace

TCommandLine ParseCommandLine(const QStringList& arguments) {
  TCommandLine line;
  if (arguments.isEmpty() || !arguments[0].startsWith(kOptionPrefix)) {
    line.Arguments = arguments;
    return line;
  }
  const QString& first = arguments[0];
  if (first == kOptionPrefix) {
    line.Arguments = arguments.mid(1);
    return line;
  }
  if (first == QLatin1String("--help")) return Only(TStartMode::Help, arguments);
  if (first == QLatin1String("--version")) return Only(TStartMode::Version, arguments);

  // A desktop entry's "--open %f" started without a file (a launcher runs
  // an entry or one of its actions that way) arrives as a bare option: the
  // window then opens without a book, as without arguments.
  const std::pair<QString, TStartMode> kBookOptions[] = {{kOpen, TStartMode::Read},
                                                         {kRead, TStartMode::Read},
                                                         {kChoose, TStartMode::Choose},
                                                         {kLibrary, TStartMode::Library}};
  if (first == kConvert || first.startsWith(kConvert + u'=')) return ConvertLine(arguments);
  for (const auto& [option, mode] : kBookOptions) {
    QString book;
    qsizetype next = 1;
    if (first == option) {
      if (arguments.size() > 1) book = arguments[1];
      next = 2;
    } else if (first.startsWith(option + u'=')) {
      book = first.mid(option.size() + 1);
    } else {
      continue;
    }
    // A path with blanks comes as one argument from a file manager; unquoted
    // in a shell it would be split, and guessing how is no help.
    if (arguments.size() > next)
      return Usage(QStringLiteral("%1 takes one book (found \"%2\" after it; quote a path with blanks)")
                       .arg(option, arguments[next]));
    line.Mode = mode;
    line.Book = book;
    return line;
  }
  return Usage(QStringLiteral("unknown option \"%1\"").arg(first));
}

QString UsageText() {
  return QStringLiteral(
      "Usage: quarvel [BOOK]\n"
      "       quarvel --open [BOOK] | --read [BOOK]\n"
      "       quarvel --choose [BOOK]\n"
      "       quarvel --convert [BOOK] [--encoding NAME]\n"
      "       quarvel --library [DIR]\n"
      "       quarvel --help | --version\n"
      "\n"
      "Reads an RB e-book, shows its details, extracts its files or writes it as an\n"
      "EPUB.\n"
      "\n"
      "  (no arguments)   open the window without a book\n"
      "  BOOK             batch mode: extract BOOK at start, write the log to\n"
      "                   standard output as well, and close the window; the\n"
      "                   arguments joined by single blanks are the path\n"
      "  --open [BOOK]    read BOOK in a reading window (an empty one without BOOK)\n"
      "  --read [BOOK]    the same\n"
      "  --choose [BOOK]  open the extraction window with BOOK chosen, without\n"
      "                   extracting it\n"
      "  --convert [BOOK] write BOOK as an EPUB beside it (book.rb -> book.epub,\n"
      "                   never over an existing file), log it and close the window\n"
      "  --encoding NAME  with --convert: read the book's text in the code page NAME\n"
      "                   (windows-1251, utf-8, ...; default: each page's own,\n"
      "                   else the book's)\n"
      "  --library [DIR]  show the books of DIR and its folders as covers or a list,\n"
      "                   to filter, search their text and open (without DIR: the\n"
      "                   folder opened last)\n"
      "  --help           print this help and exit\n"
      "  --version        print the version and exit\n"
      "  -- BOOK          batch mode for a path that begins with \"--\"\n"
      "\n"
      "Without a display the batch mode and --convert run unseen, and errors go to\n"
      "standard error.\n"
      "Exit status: 0 done, 1 the book was missing, not an RB book or failed,\n"
      "2 a usage error, or nothing to do without a display.\n");
}

QString VersionText() { return QStringLiteral("quarvel %1\n").arg(QString::fromUtf8(config::kProjectVersion)); }

}  // namespace quarvel::app
