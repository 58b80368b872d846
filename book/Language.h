// SPDX-License-Identifier: MIT
#pragma once
// Language tags, as dc:language and a page's lang attribute take them.

#include <optional>
#include <string>
#include <string_view>

namespace quarvel::book {

// True for a well-formed tag of the core of BCP 47: a language of two or
// three letters, then an optional script (four letters), an optional region
// (two letters or three digits) and any variants, separated by "-".
bool IsLanguageTag(std::string_view tag);

// The language tag `text` names: a tag as it is, or a language's English
// name ("English", "french"), as the public-domain libraries and older
// package documents write it; nullopt for anything else.
std::optional<std::string> LanguageTagOf(std::string_view text);

// Raises NotALanguage (subject Option) for text that is not a language tag.
void CheckLanguage(const std::string& tag);

// The language text in the code page `encoding` (any letter case) is most
// likely in, where one language dominates those the code page serves: "ru"
// for windows-1251, koi8-r and iso-8859-5, "el" for Greek, "tr", "he", "ar",
// "vi", "ja", "zh-Hans", "zh-Hant", "ko". Empty for the code pages many
// languages share alike (Western, Central European, Baltic, UTF-8, ...).
std::string LanguageOfCodePage(std::string_view encoding);

// The code page text in the language `tag` was written in on the systems
// RB books were made on, where that is not windows-1252, as
// CanonicalEncoding names it: windows-1251 for Russian, Ukrainian,
// Belarusian, Bulgarian, Serbian (but in Latin script) and Macedonian,
// windows-1250 for the Central European languages, windows-1253 for Greek,
// and so on. Empty for the languages windows-1252 serves, and for a tag it
// does not know.
std::string CodePageOfLanguage(std::string_view tag);

// The languages the code page `encoding` serves where several share it and
// English is none of them ("Central European" for windows-1250, "Baltic"
// for windows-1257, ...), so that a book in it is most likely not in
// English, though its language cannot be told; empty for any other.
std::string RegionOfCodePage(std::string_view encoding);

// Whether the language `tag` is written from right to left (Hebrew, Arabic,
// Persian, Urdu, ...; by its script subtag where it names one).
bool IsRightToLeft(std::string_view tag);

// What the navigation document calls its parts, in the language of `tag`
// (by its primary subtag and, for Chinese, its script or region); English
// for a language it has no words for.
struct NavigationWords {
  const char* contents;   // the contents' heading, and the landmark to a contents page
  const char* landmarks;  // the landmarks' heading
  const char* start;      // the landmark to where the text begins
};
NavigationWords NavigationWordsFor(std::string_view tag);

}  // namespace quarvel::book
