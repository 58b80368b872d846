// SPDX-License-Identifier: MIT
#pragma once
// The window's command line. Plain arguments are the batch mode's book path,
// joined by single blanks, as they always were. Options are recognised only
// when the first argument begins with "--": a book path given that way would
// name a file whose name begins with two dashes, which "./--name" still
// reaches, and "--" lets the batch mode take such a path as it is.

#include <QString>
#include <QStringList>
#include <string>

namespace quarvel::app {

enum class TStartMode {
  Window,      // the window, with Arguments as its command line (batch mode when they name a book)
  Read,        // a reading window on Book (none without one)
  Choose,      // the window with Book chosen, not extracted
  Convert,     // the window with Book chosen and written as an EPUB beside it, closing by itself
  Library,     // a library window on the folder Book (the one remembered without one)
  Help,        // print UsageText() and exit
  Version,     // print VersionText() and exit
  UsageError,  // Error says what was wrong
};

struct TCommandLine {
  TStartMode Mode = TStartMode::Window;
  QStringList Arguments;  // Window: the plain arguments, for the batch rule
  QString Book;           // Read, Choose, Convert: the book; Library: the folder; empty for none
  QString Error;          // UsageError: one line, without the program name
  std::string Encoding;   // Convert: the code page the text is read in (--encoding); "" for each page's own
};

// Reads the arguments as the application received them, without the program
// name (Qt's own options already taken out). Never raises.
TCommandLine ParseCommandLine(const QStringList& arguments);

// What --help prints: the forms of the command line, each option, the exit
// statuses. Ends in a line feed.
QString UsageText();
// What --version prints: the program's name and the project's version, and a
// line feed.
QString VersionText();

}  // namespace quarvel::app
