// SPDX-License-Identifier: MIT
#include "book/Language.h"

#include "base/Exceptions.h"
#include "base/Text.h"
#include "book/Encoding.h"

#include <algorithm>
#include <array>
#include <vector>

namespace quarvel::book {

// Splits the tag at its hyphens, then walks the parts once in fixed order: language, script,
// region, variants. A part that fits no optional slot falls through to the variant test and fails
// there, so "en-US-Latn" is refused: after the region, four letters are no variant. One-character
// subtags, as in "en-x-foo", fail the same way.
bool IsLanguageTag(std::string_view tag) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The "<=" keeps the empty part after a trailing hyphen: "en-" gives "en" and "", and the empty
  // one is refused as a variant. It also makes an empty tag yield one part, so parts[0] exists.
  while (start <= tag.size()) {
    const size_t dash = std::min(tag.find('-', start), tag.size());
    parts.push_back(tag.substr(start, dash - start));
    start = dash + 1;
  }
  const auto all = [](std::string_view s, auto pred) { return std::all_of(s.begin(), s.end(), pred); };
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto alnum = [&](char c) { return alpha(c) || digit(c); };
  if (parts[0].size() < 2 || parts[0].size() > 3 || !all(parts[0], alpha)) return false;
  size_t i = 1;
  if (i < parts.size() && parts[i].size() == 4 && all(parts[i], alpha)) ++i;  // script
  if (i < parts.size() &&
      ((parts[i].size() == 2 && all(parts[i], alpha)) || (parts[i].size() == 3 && all(parts[i], digit))))
    ++i;                           // region
  for (; i < parts.size(); ++i) {  // variants
    const std::string_view v = parts[i];
    // Four characters are enough only when the first is a digit, so "de-1996" passes where a
    // second script would not.
    const bool variant =
        (v.size() >= 5 && v.size() <= 8 && all(v, alnum)) || (v.size() == 4 && digit(v[0]) && all(v, alnum));
    if (!variant) return false;
  }
  return true;
}

namespace {

// The default language for one spelling of a code page. Aliases are not resolved, so each spelling
// to be recognized needs a row of its own, as windows-1251 and cp1251 have.
struct CodePageLanguage {
  std::string_view encoding;  // lower case
  const char* language;
};
// Not the inverse of kLanguageCodePages: "uk" leads to windows-1251, but windows-1251 leads back
// to "ru", the one language chosen for it.
constexpr CodePageLanguage kCodePageLanguages[] = {
    {"windows-1251", "ru"}, {"cp1251", "ru"},       {"koi8-r", "ru"},       {"iso-8859-5", "ru"},
    {"koi8-u", "uk"},       {"windows-1253", "el"}, {"iso-8859-7", "el"},   {"windows-1254", "tr"},
    {"iso-8859-9", "tr"},   {"windows-1255", "he"}, {"iso-8859-8", "he"},   {"windows-1256", "ar"},
    {"iso-8859-6", "ar"},   {"windows-1258", "vi"}, {"shift_jis", "ja"},    {"euc-jp", "ja"},
    {"gbk", "zh-Hans"},     {"gb2312", "zh-Hans"},  {"gb18030", "zh-Hans"}, {"big5", "zh-Hant"},
    {"euc-kr", "ko"},
};

// The code page by a tag's primary subtag (lower case); a tag with a script
// subtag of its own is looked up with it first ("sr-latn").
struct LanguageCodePage {
  // Compared with the output of Subtags, so it must be in lower case, with at most two subtags.
  std::string_view language;
  const char* encoding;
};
constexpr LanguageCodePage kLanguageCodePages[] = {
    {"sr-latn", "windows-1250"},
    {"zh-hant", "big5"},
    {"zh-tw", "big5"},
    {"zh-hk", "big5"},
    {"zh-mo", "big5"},
    {"ru", "windows-1251"},
    {"uk", "windows-1251"},
    {"be", "windows-1251"},
    {"bg", "windows-1251"},
    {"sr", "windows-1251"},
    {"mk", "windows-1251"},
    {"kk", "windows-1251"},
    {"ky", "windows-1251"},
    {"tt", "windows-1251"},
    {"mn", "windows-1251"},
    {"pl", "windows-1250"},
    {"cs", "windows-1250"},
    {"sk", "windows-1250"},
    {"hu", "windows-1250"},
    {"sl", "windows-1250"},
    {"hr", "windows-1250"},
    {"bs", "windows-1250"},
    {"ro", "windows-1250"},
    {"sq", "windows-1250"},
    {"el", "windows-1253"},
    {"tr", "windows-1254"},
    {"az", "windows-1254"},
    {"he", "windows-1255"},
    {"iw", "windows-1255"},
    {"yi", "windows-1255"},
    {"ar", "windows-1256"},
    {"fa", "windows-1256"},
    {"ur", "windows-1256"},
    {"lt", "windows-1257"},
    {"lv", "windows-1257"},
    {"et", "windows-1257"},
    {"vi", "windows-1258"},
    {"th", "windows-874"},
    {"ja", "shift_jis"},
    {"zh", "gbk"},
    {"ko", "euc-kr"},
};

// No encoding stands both in this table and in kCodePageLanguages, so for a given code page at
// most one of RegionOfCodePage and LanguageOfCodePage has an answer. A new row should keep to
// that.
struct CodePageRegion {
  std::string_view encoding;  // lower case
  const char* region;
};
constexpr CodePageRegion kCodePageRegions[] = {
    {"windows-1250", "Central European"},
    {"cp1250", "Central European"},
    {"iso-8859-2", "Central European"},
    {"iso-8859-16", "South-Eastern European"},
    {"windows-1257", "Baltic"},
    {"iso-8859-4", "Baltic"},
    {"iso-8859-13", "Baltic"},
};

// Primary subtags of the languages written from right to left, and the
// scripts that are.
constexpr std::string_view kRightToLeftLanguages[] = {"ar", "arc", "ckb", "dv", "fa", "he", "iw",
                                                      "ks", "ps",  "sd",  "ug", "ur", "yi"};
constexpr std::string_view kRightToLeftScripts[] = {"arab", "hebr", "syrc", "thaa", "nkoo", "adlm"};
// Scripts that overrule a right-to-left language, so that "ar-Latn" is left to right. A script in
// neither list leaves the decision to the language.
constexpr std::string_view kLeftToRightScripts[] = {"latn", "cyrl"};

// The tag's subtags, lower case.
std::vector<std::string> Subtags(std::string_view tag) {
  // Holds copies, not views, because the lowered string they are cut from ends with this function.
  // There is at least one part even for an empty tag, so callers may read parts[0].
  std::vector<std::string> parts;
  const std::string lower = LowerAscii(tag);
  size_t start = 0;
  while (start <= lower.size()) {
    const size_t dash = std::min(lower.find('-', start), lower.size());
    parts.push_back(lower.substr(start, dash - start));
    start = dash + 1;
  }
  return parts;
}

struct LanguageWords {
  std::string_view language;  // primary subtag, lower case
  NavigationWords words;
};
// The English row must stay first: NavigationWordsFor falls back on row 0. Chinese has no row,
// since its words depend on script or region and are chosen before this table is searched.
constexpr LanguageWords kNavigationWords[] = {
    {"en", {"Contents", "Landmarks", "Start"}},
    {"fr", {"Table des matières", "Repères", "Début"}},
    {"de", {"Inhalt", "Orientierungspunkte", "Anfang"}},
    {"es", {"Índice", "Puntos de referencia", "Inicio"}},
    {"it", {"Indice", "Punti di riferimento", "Inizio"}},
    {"pt", {"Índice", "Pontos de referência", "Início"}},
    {"nl", {"Inhoud", "Oriëntatiepunten", "Begin"}},
    {"ru", {"Содержание", "Ориентиры", "Начало"}},
    {"uk", {"Зміст", "Орієнтири", "Початок"}},
    {"bg", {"Съдържание", "Ориентири", "Начало"}},
    {"pl", {"Spis treści", "Punkty orientacyjne", "Początek"}},
    {"cs", {"Obsah", "Orientační body", "Začátek"}},
    {"sk", {"Obsah", "Orientačné body", "Začiatok"}},
    {"hu", {"Tartalom", "Tájékozódási pontok", "Kezdet"}},
    {"ro", {"Cuprins", "Repere", "Început"}},
    {"hr", {"Sadržaj", "Orijentiri", "Početak"}},
    {"sl", {"Kazalo", "Orientacijske točke", "Začetek"}},
    {"el", {"Περιεχόμενα", "Ορόσημα", "Αρχή"}},
    {"tr", {"İçindekiler", "Yer imleri", "Başlangıç"}},
    {"he", {"תוכן עניינים", "ציוני דרך", "התחלה"}},
    {"ar", {"المحتويات", "معالم", "البداية"}},
    {"lt", {"Turinys", "Orientyrai", "Pradžia"}},
    {"lv", {"Saturs", "Orientieri", "Sākums"}},
    {"et", {"Sisukord", "Orientiirid", "Algus"}},
    {"vi", {"Mục lục", "Mốc", "Bắt đầu"}},
    {"ja", {"目次", "ランドマーク", "本文"}},
    {"ko", {"목차", "랜드마크", "시작"}},
};
constexpr NavigationWords kSimplifiedChinese = {"目录", "地标", "开始"};
constexpr NavigationWords kTraditionalChinese = {"目錄", "地標", "開始"};

}  // namespace

std::string LanguageOfCodePage(std::string_view encoding) {
  const std::string lower = LowerAscii(encoding);
  for (const CodePageLanguage& c : kCodePageLanguages)
    if (c.encoding == lower) return c.language;
  return {};
}

std::string CodePageOfLanguage(std::string_view tag) {
  if (!IsLanguageTag(tag)) return {};
  const std::vector<std::string> parts = Subtags(tag);
  // Only the first two subtags count: "sr-Latn-RS" gives "sr-latn". A tag of one subtag leaves
  // this empty, and the lookup then skips it.
  const std::string qualified = parts.size() > 1 ? parts[0] + "-" + parts[1] : std::string();
  // The longer key is tried against the whole table before the shorter one, so precedence does not
  // hang on the order of the rows. "sr-Latn" finds windows-1250, while "sr-RS" finds no row of its
  // own and takes windows-1251 from "sr".
  for (const std::string& key : {qualified, parts[0]})
    for (const LanguageCodePage& l : kLanguageCodePages)
      if (!key.empty() && l.language == key) return CanonicalEncoding(l.encoding);
  return {};
}

std::string RegionOfCodePage(std::string_view encoding) {
  const std::string lower = LowerAscii(encoding);
  for (const CodePageRegion& r : kCodePageRegions)
    if (r.encoding == lower) return r.region;
  return {};
}

bool IsRightToLeft(std::string_view tag) {
  if (!IsLanguageTag(tag)) return false;
  const std::vector<std::string> parts = Subtags(tag);
  // A second subtag of four characters is a script, or a variant such as "1996", which matches
  // neither list and does no harm. A region is shorter, so "he-IL" goes straight to the language
  // test.
  if (parts.size() > 1 && parts[1].size() == 4) {
    const auto in = [&](const auto& scripts) {
      return std::find(std::begin(scripts), std::end(scripts), parts[1]) != std::end(scripts);
    };
    if (in(kRightToLeftScripts)) return true;
    if (in(kLeftToRightScripts)) return false;
  }
  return std::find(std::begin(kRightToLeftLanguages), std::end(kRightToLeftLanguages), parts[0]) !=
         std::end(kRightToLeftLanguages);
}

NavigationWords NavigationWordsFor(std::string_view tag) {
  const std::string lower = LowerAscii(tag);
  // A view into `lower`, which must outlive it. Without a hyphen find returns npos, and substr
  // then takes the whole tag. The tag is not validated here: malformed text simply matches no row
  // and gets the English words.
  const std::string_view primary = std::string_view(lower).substr(0, lower.find('-'));
  if (primary == "zh") {
    // Traditional characters where the script or the region says so.
    for (std::string_view traditional : {"-hant", "-tw", "-hk", "-mo"})
      if (lower.find(traditional) != std::string::npos) return kTraditionalChinese;
    // Plain "zh" ends here too, in line with CodePageOfLanguage, which gives it gbk.
    return kSimplifiedChinese;
  }
  for (const LanguageWords& w : kNavigationWords)
    if (w.language == primary) return w.words;
  return kNavigationWords[0].words;
}

std::optional<std::string> LanguageTagOf(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"english", "en"},   {"french", "fr"},     {"german", "de"},    {"spanish", "es"},   {"italian", "it"},
      {"russian", "ru"},   {"portuguese", "pt"}, {"dutch", "nl"},     {"latin", "la"},     {"swedish", "sv"},
      {"danish", "da"},    {"norwegian", "no"},  {"finnish", "fi"},   {"polish", "pl"},    {"greek", "el"},
      {"czech", "cs"},     {"hungarian", "hu"},  {"ukrainian", "uk"}, {"bulgarian", "bg"}, {"turkish", "tr"},
      {"hebrew", "he"},    {"arabic", "ar"},     {"chinese", "zh"},   {"japanese", "ja"},  {"korean", "ko"},
      {"esperanto", "eo"}, {"catalan", "ca"},    {"welsh", "cy"},     {"irish", "ga"},     {"icelandic", "is"},
  };
  const std::string trimmed = Trim(text);
  // Tags are tested before names, and the two cannot clash: without a hyphen a tag has at most
  // three letters, and the names in the table have at least five. The tag keeps its letter case,
  // so "en-GB" comes back unchanged.
  if (IsLanguageTag(trimmed)) return trimmed;
  const std::string lower = LowerAscii(trimmed);
  for (const auto& [name, tag] : kNames)
    if (lower == name) return std::string(tag);
  return std::nullopt;
}

// Stricter than LanguageTagOf: nothing is trimmed and names are not translated, so both " en" and
// "English" raise the error.
void CheckLanguage(const std::string& tag) {
  if (!IsLanguageTag(tag))
    throw EQuarvelError("\"" + EscapeControls(tag) + "\" is not a language tag", ErrorCause::NotALanguage,
                        ErrorSubject::Option);
}

}  // namespace quarvel::book
