// SPDX-License-Identifier: MIT
#pragma once
// How the programs word what goes wrong, in one place: names from books and
// file systems shown safely on one line, a failed probe and an error of the
// library in plain words. Every program that tells a person about a failure
// words it here, from the fields our errors carry (cause, subject, detail,
// context); nothing reads an error's text apart. The extraction window alone
// keeps its own words: the reader component's log lines and Message().

#include <cstdint>
#include <string>
#include <string_view>

#include "reader/BookIndex.h"
#include "reader/CheckBook.h"

namespace quarvel::frontend {

// Bytes as UTF-8 on one line: valid UTF-8 as it is, else Windows-1252, with
// control characters as \xHH.
std::string Shown(std::string_view bytes);
// `name` shown between double quotes.
std::string Quoted(std::string_view name);
// `entry N "name"`.
std::string EntryLabel(int32_t index, std::string_view name);

// Why a book could not be probed: "cannot open: No such file or directory",
// "not an RB book: the header is not recognised", or "the book is damaged: "
// and what is wrong with its table of contents.
std::string ProbeText(const ProbeFailure& failure);

// The words of damage: "the book is damaged: ".
inline constexpr std::string_view kDamaged = "the book is damaged: ";

// Why a check found a book unsound, by its first problem: "the book is
// damaged: entry 2 "a.html": ..." or the probe's failure. Empty for a
// sound book.
std::string DamageText(const BookCheck& check);

// An error of ours as the reason that follows "PROGRAM: BOOK: ": a damaged
// book ("the book is damaged: entry 3 "a.html" lies beyond the end of the
// file"), a file that is no book, an output that is there already, a file
// that cannot be made or written, in plain words. The entry is the one the
// error's context names, else `entry` (0: none).
std::string ErrorText(const EQuarvelError& error, int32_t entry = 0, std::string_view entryName = {});

// A problem `verify` found: "entry 3 "a.html": overlaps entry 2 "b.html"",
// or what is wrong with the book as a whole.
std::string ProblemText(const BookProblem& problem);

// Characters a code page lacks, written in their nearest Latin form: "2
// characters are not in windows-1251 and written in the nearest Latin form".
std::string ChangedCharactersText(int64_t count, std::string_view codePage);

// A page shown only as far as a limit: "the page is larger than the 8 MiB a
// page may have; only its beginning is shown".
std::string PageCutText(int64_t limitBytes);
// A page that is encrypted: "this page is encrypted; it cannot be shown".
std::string EncryptedPageText();

// Inside a catch block: the exception being handled, worded as ErrorText
// does for ours, "out of memory" for std::bad_alloc, its own text for others.
std::string CurrentErrorText(int32_t entry = 0, std::string_view entryName = {});

// --- quarvel-cli ---------------------------------------------------------------------

// The options of a command that get past a refusal, named after its reason.
struct Remedies {
  bool force = false;        // --force: an output that exists, a book with encrypted entries
  bool forceChange = false;  // meta's --force: a damaged book, a page the book lacks
  bool encoding = false;     // meta's --encoding: a record in a code page it does not write
  bool noSizeLimit = false;  // --no-size-limit: a book whose entries would write too much
};

// ErrorText, and the option of the command that gets past the refusal:
// ""x.epub" already exists (--force replaces it)".
std::string CommandReason(const EQuarvelError& error, const Remedies& remedies = {}, int32_t entry = 0,
                          std::string_view entryName = {});
// Inside a catch block: CommandReason of the error being handled, and
// CurrentErrorText's words for any other.
std::string CurrentCommandReason(const Remedies& remedies = {}, int32_t entry = 0, std::string_view entryName = {});
// Inside a catch block: the line that follows "quarvel-cli: ", "BOOK: reason"
// with the book the error's context names, the reason alone without one.
std::string CurrentCommandFailure(const Remedies& remedies = {});
// A command line the command cannot take: the line that follows
// "quarvel-cli COMMAND: ".
std::string UsageText(const EQuarvelError& error);

// Inside a catch block, in the middle of the image fix of `entry` in the
// output directory `dir`: the reason the extraction of the book failed.
std::string ImageFixFailureText(int32_t entry, std::string_view entryName, std::string_view dir);

// --- the window ----------------------------------------------------------------------

// What the window says when the EPUB of `book` cannot be written: "Cannot
// convert "BOOK": " and the reason as quarvel-cli gives it; the window offers
// no way to replace a file, so an EPUB that is there is left as it is.
std::string ConvertFailureText(std::string_view book, const EQuarvelError& error);

}  // namespace quarvel::frontend
