// SPDX-License-Identifier: MIT
#pragma once
// The image reference fix for the pages of books made by RocketPublisher:
// after extraction, every IMG tag's quoted SRC value of a page gets the
// extension png (reader/ImageFixRule), the image file the run wrote under the
// old name gets the new one, the table of contents follows, and the page is
// saved again. It renames only files the run wrote straight in the output
// directory and never follows a link there: a page may name any file at all.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "base/Directory.h"
#include "reader/RbFormat.h"

namespace quarvel {

// The files an extraction run wrote into its output directory.
struct ImageFixFiles {
  // Each file this run wrote, by its name now, with its identity: a name
  // that another file stands at since is no longer the run's. Unset: the
  // run's files are taken to be the regular files named as the book's
  // entries are.
  std::optional<std::map<std::string, FileId>> written;
  // The names the fix's renames took away (for a later page that refers to
  // the same image: its reference follows all the same).
  std::set<std::string> renamedFrom;
  // Whether a rename may replace a file at the new name that this run did
  // not write (a stale image of an earlier extraction into the directory).
  bool replaceOthers = false;
  // Told of every file that now carries a new name.
  std::function<void(const std::string& from, const std::string& to)> renamed;
};

// What the fix does besides giving the IMG references .png names.
struct ImageFixOptions {
  bool rename = false;   // give the image files those names too
  bool addFont = false;  // replace HEAD and BODY by tags that open a font element
  // The directory held open; null: the one named is opened.
  const Directory* folder = nullptr;
};

// Fixes entry `index` (1-based) of `toc` when its name ends in HTM or HTML
// (any case; any other entry: nothing happens): loads the page from `dir`
// (absolute, or relative to the current directory, which is left alone),
// and in every IMG tag gives each quoted SRC value the extension png. With
// rename, only a value that names one of `files` straight in `dir`, and
// whose name has a stem, is rewritten: that file is given the new name
// (never over a file of the run; a failed rename is ignored) and the entries
// of `toc` of the old name take the new one; other values are left as they
// are. Without rename every such value is rewritten and no file is renamed.
// With addFont the HEAD and BODY tags become fixed texts that open a font
// element. The page is saved with CR LF line ends, through a temporary file
// put in its place, only when something in it was changed. No link in
// `dir` is ever followed: the page is read only when it is a regular file.
// Raises EIndexError for an index outside `toc`, EInOutError (with errno)
// "cannot change to directory" when `dir` cannot be entered,
// EUnsafePathError for a page name that would leave `dir` (both before
// anything changed), EFOpenError, EFCreateError or EWriteError from loading
// and saving the page, EFormatError for a page whose tags overlap too much
// to be walked.
void FixPageImages(std::span<rb::TocEntry> toc, int32_t index, const std::string& dir, const ImageFixOptions& options,
                   ImageFixFiles& files);

}  // namespace quarvel
