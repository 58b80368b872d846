// SPDX-License-Identifier: MIT
#pragma once
// The books a command works on: the paths given, and with --recursive the
// books inside the directories given, found by their leading bytes.

#include <functional>
#include <string>
#include <vector>

namespace quarvel {
class EQuarvelError;
}

namespace quarvel::library {

// How a front end words an error for people (frontend::ErrorText).
using ErrorWords = std::function<std::string(const EQuarvelError& error)>;

// One book to work on, or a path that could not be searched or read.
struct FoundBook {
  std::string path;
  // The path inside the directory searched, or the file name of a file
  // given: what names its output inside a directory given with -o.
  std::string relative;
  // Empty, or why this path cannot be worked on ("is a directory ...",
  // "cannot open: Permission denied"); the command reports it as a failed
  // book.
  std::string error;
};

// The books of `paths`, in the order given. A file given is taken whatever
// its content, so that a file that is not a book is reported as such. A
// directory is an error without `recursive`; with it, every file beneath it
// that begins like a book is taken, in byte order of the paths, and other
// files -- a Ruby script named x.rb -- are passed over without a word. A
// file beneath it that cannot be read and a directory that cannot be listed
// are taken as errors, worded by `words`. Symbolic links to directories
// are not followed.
std::vector<FoundBook> FindBooks(const std::vector<std::string>& paths, bool recursive, const ErrorWords& words);

}  // namespace quarvel::library
