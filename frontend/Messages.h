// SPDX-License-Identifier: MIT
#pragma once
// How the programs word what goes wrong, in one place: names from books and
// file systems shown safely on one line, a failed probe and an error of the
// library in plain words. Every program that tells a person about a book
// words it here, from the fields the library's errors carry.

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
// "not an RB book: the header is not recognised", or "the book is damaged:
// " and what is wrong with its table of contents.
std::string ProbeText(const ProbeFailure& failure);

// The words of damage: "the book is damaged: ".
inline constexpr std::string_view kDamaged = "the book is damaged: ";

// An error of the library as the reason that follows "PROGRAM: BOOK: ": a
// damaged book ("the book is damaged: entry 3 "a.html" lies beyond the end
// of the file"), a file that cannot be made or written, in plain words. The
// entry is the one the error's context names, else `entry` (0: none).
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

}  // namespace quarvel::frontend
