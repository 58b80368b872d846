// SPDX-License-Identifier: MIT
#include "book/Encoding.h"

#include "base/Text.h"

#include <array>
#include <cerrno>
#include <cstdint>

#include "base/ByteString.h"
#include "base/Exceptions.h"
#include "base/Utf8.h"
#include "html/TagWalker.h"

namespace quarvel::book {

namespace {

// How far into a page a charset declaration is looked for, and how many
// characters the walk over that stretch may read: overlapping tags ("<a<b<c")
// make each step read the rest again.
constexpr int64_t kCharsetWalkBudget = 8 * static_cast<int64_t>(kCharsetScan);

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Labels read as another encoding than their name says, lower case.
struct Alias {
  const char* label;
  const char* encoding;
};
constexpr Alias kAliases[] = {
    {"iso-8859-1", "WINDOWS-1252"},
    {"iso8859-1", "WINDOWS-1252"},
    {"iso_8859-1", "WINDOWS-1252"},
    {"latin1", "WINDOWS-1252"},
    {"latin-1", "WINDOWS-1252"},
    {"l1", "WINDOWS-1252"},
    {"us-ascii", "WINDOWS-1252"},
    {"ascii", "WINDOWS-1252"},
    {"cp1252", "WINDOWS-1252"},
    {"x-cp1252", "WINDOWS-1252"},
    {"cp1251", "WINDOWS-1251"},
    {"x-cp1251", "WINDOWS-1251"},
    {"utf8", "UTF-8"},
    {"unicode-1-1-utf-8", "UTF-8"},
};

// A label may only name an encoding: letters, digits and a few marks. Anything
// else (a "//" that would ask iconv for transliteration, say) is refused.
bool IsLabelChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == ':';
}

bool IsXmlChar(uint32_t cp) {
  if (cp < 0x20) return cp == '\t' || cp == '\n' || cp == '\r';
  if (cp >= 0x7F && cp <= 0x9F) return false;
  return cp != 0xFFFE && cp != 0xFFFF;
}

// The UTF-8 form of the Windows-1252 character at byte `b` (80..9F), empty
// for the five bytes that code page leaves undefined.
std::string Cp1252Char(unsigned char b) {
  static const Decoder cp1252(kDefaultEncoding);
  const std::string s = cp1252.Character(b);
  return s == kReplacement ? std::string() : s;
}

}  // namespace

std::string CanonicalEncoding(std::string_view label) {
  const std::string lower = LowerAscii(Trim(label));
  if (lower.empty() || lower.size() > 40) return {};
  for (char c : lower)
    if (!IsLabelChar(c)) return {};
  for (const Alias& a : kAliases)
    if (lower == a.label) return a.encoding;
  std::string name = UpperAscii(lower);
  const iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  iconv_close(cd);
  return name;
}

std::string DeclaredCharset(std::string_view page) {
  THtmlParser walker;
  walker.SetText(std::string(page.substr(0, kCharsetScan)));
  int64_t walked = 0;
  while (walker.NextTag()) {
    walked += walker.TagLength();
    if (walked > kCharsetWalkBudget) break;
    const TTag* tag = walker.CurrentTag();
    const std::string name = tag->UpperName();
    if (name == "BODY") break;
    if (name != "META") continue;
    const TParams& params = tag->Params();
    for (int i = 0; i < params.Count(); ++i) {
      const std::string upper = UpperAscii(params[i]);
      const size_t at = upper.find("CHARSET=");
      if (at == std::string::npos) continue;
      std::string_view value = std::string_view(params[i]).substr(at + 8);
      while (!value.empty() && (value.front() == '"' || value.front() == '\'' || IsHtmlSpace(value.front())))
        value.remove_prefix(1);
      size_t end = 0;
      while (end < value.size() && value[end] != '"' && value[end] != '\'' && value[end] != ';' &&
             !IsHtmlSpace(value[end]))
        ++end;
      if (end > 0) return std::string(value.substr(0, end));
    }
  }
  return {};
}

ChosenEncoding DefaultEncoding() { return {kDefaultEncoding, EncodingSource::Default, 0, {}}; }

ChosenEncoding ChooseEncoding(std::string_view head, const std::string& forced, const std::string& fallback) {
  return ChooseEncoding(head, forced, ChosenEncoding{fallback, EncodingSource::Default, 0, {}});
}

ChosenEncoding ChooseEncoding(std::string_view head, const std::string& forced, const ChosenEncoding& fallback) {
  ChosenEncoding chosen;
  const auto [bom, bomLength] = ByteOrderMark(head);
  if (!bom.empty()) {
    chosen.name = bom;
    chosen.source = EncodingSource::Mark;
    chosen.markLength = bomLength;
    return chosen;
  }
  if (!forced.empty()) {
    chosen.name = forced;
    chosen.source = EncodingSource::Option;
    return chosen;
  }
  if (const std::string declared = DeclaredCharset(head); !declared.empty()) {
    chosen.name = CanonicalEncoding(declared);
    chosen.source = EncodingSource::Declared;
    if (chosen.name.empty()) chosen.unknownCharset = declared;
  }
  if (chosen.name.empty()) {
    chosen.name = fallback.name;
    chosen.source = fallback.source;
  }
  return chosen;
}

std::string XmlDeclaredEncoding(std::string_view head) {
  const size_t bom = StartsWith(head, "\xEF\xBB\xBF") ? 3 : 0;
  head.remove_prefix(bom);
  if (!StartsWith(head, "<?xml")) return {};
  const std::string_view decl = head.substr(0, head.find("?>"));
  const size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  std::string_view rest = decl.substr(at + 8);
  while (!rest.empty() && (IsHtmlSpace(rest.front()) || rest.front() == '=')) rest.remove_prefix(1);
  if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) return {};
  const char quote = rest.front();
  rest.remove_prefix(1);
  return CanonicalEncoding(rest.substr(0, rest.find(quote)));
}

std::string GuessedEncoding(std::string_view bytes) { return IsValidUtf8(bytes) ? "UTF-8" : kDefaultEncoding; }

const char* SourceName(EncodingSource source) {
  switch (source) {
    case EncodingSource::Mark:
      return "mark";
    case EncodingSource::Option:
      return "option";
    case EncodingSource::Declared:
      return "declared";
    case EncodingSource::Pages:
      return "pages";
    case EncodingSource::Detected:
      return "detected";
    case EncodingSource::Language:
      return "language";
    case EncodingSource::Default:
      break;
  }
  return "default";
}

const std::vector<EncodingChoice>& EncodingChoices() {
  static const std::vector<EncodingChoice> choices = [] {
    const EncodingChoice all[] = {
        {"", "Automatic (each page's own, else the book's)"},
        {"windows-1252", "Western (Windows-1252)"},
        {"iso-8859-1", "Western (ISO-8859-1)"},
        {"iso-8859-15", "Western (ISO-8859-15)"},
        {"utf-8", "Unicode (UTF-8)"},
        {"windows-1250", "Central European (Windows-1250)"},
        {"iso-8859-2", "Central European (ISO-8859-2)"},
        {"windows-1251", "Cyrillic (Windows-1251)"},
        {"koi8-r", "Cyrillic (KOI8-R)"},
        {"iso-8859-5", "Cyrillic (ISO-8859-5)"},
        {"windows-1253", "Greek (Windows-1253)"},
        {"iso-8859-7", "Greek (ISO-8859-7)"},
        {"windows-1254", "Turkish (Windows-1254)"},
        {"windows-1255", "Hebrew (Windows-1255)"},
        {"windows-1256", "Arabic (Windows-1256)"},
        {"windows-1257", "Baltic (Windows-1257)"},
        {"windows-1258", "Vietnamese (Windows-1258)"},
        {"macintosh", "Western (Mac OS Roman)"},
        {"shift_jis", "Japanese (Shift_JIS)"},
        {"euc-jp", "Japanese (EUC-JP)"},
        {"gbk", "Chinese Simplified (GBK)"},
        {"big5", "Chinese Traditional (Big5)"},
        {"euc-kr", "Korean (EUC-KR)"},
    };
    std::vector<EncodingChoice> known;
    for (const EncodingChoice& c : all)
      if (!*c.name || !CanonicalEncoding(c.name).empty()) known.push_back(c);
    return known;
  }();
  return choices;
}

std::pair<std::string, size_t> ByteOrderMark(std::string_view bytes) {
  if (StartsWith(bytes, "\xEF\xBB\xBF")) return {"UTF-8", 3};
  if (StartsWith(bytes, "\xFF\xFE")) return {"UTF-16LE", 2};
  if (StartsWith(bytes, "\xFE\xFF")) return {"UTF-16BE", 2};
  return {"", 0};
}

Decoder::Decoder(const std::string& encoding) : encoding_(encoding) {
  cd_ = iconv_open("UTF-8", encoding.c_str());
  if (cd_ == reinterpret_cast<iconv_t>(-1))
    throw EQuarvelError("unknown encoding \"" + encoding + "\"", ErrorCause::UnknownEncoding);
  // Pages are mostly in single-byte code pages, which iconv converts a
  // character at a time; asking it once per byte value is as exact and many
  // times faster. An encoding is taken as single-byte when every byte on its
  // own is one character or none that it defines.
  std::vector<std::string> table(256);
  if (encoding_ == kDefaultEncoding) {
    // The one Windows-1252 table of the project: its five undefined bytes
    // give nothing (they could only show as boxes).
    for (int b = 0; b < 256; ++b)
      table[static_cast<size_t>(b)] =
          XmlText(Windows1252ToUtf8(std::string(1, static_cast<char>(b)), UndefinedBytes::Dropped));
    table_ = std::move(table);
    return;
  }
  for (int b = 0; b < 256; ++b) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char in = static_cast<char>(b);
    char* inPtr = &in;
    size_t inLeft = 1;
    char out[16];
    char* outPtr = out;
    size_t outLeft = sizeof out;
    const size_t rc = iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
    const size_t made = sizeof out - outLeft;
    if (rc == static_cast<size_t>(-1) ? errno != EILSEQ : made == 0) return;  // more than one byte per character
    const std::string character = rc == static_cast<size_t>(-1) ? kReplacement : std::string(out, made);
    if (DecodeUtf8At(character, 0).length != character.size()) return;
    table[static_cast<size_t>(b)] = XmlText(character);
  }
  table_ = std::move(table);
}

Decoder::~Decoder() { iconv_close(cd_); }

std::string Decoder::Decode(std::string_view bytes) {
  // UTF-8 that is UTF-8 already needs only what XML forbids taken out.
  if (encoding_ == "UTF-8" && IsValidUtf8(bytes)) return XmlText(bytes, false, true);
  return table_.empty() ? DecodeStream(bytes) : DecodeByTable(bytes);
}

std::string Decoder::DecodeByTable(std::string_view bytes) const {
  // Bytes that stand for themselves (ASCII, mostly) are copied a run at a
  // time: a page is mostly made of them.
  std::array<bool, 256> same{};
  for (size_t b = 0; b < 256; ++b) same[b] = b != '\r' && table_[b].size() == 1 && table_[b][0] == static_cast<char>(b);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (size_t i = 0; i < bytes.size(); ++i) {
    size_t run = i;
    while (run < bytes.size() && same[static_cast<unsigned char>(bytes[run])]) ++run;
    if (run > i) {
      out.append(bytes.substr(i, run - i));
      i = run;
      if (i == bytes.size()) break;
    }
    const std::string& c = table_[static_cast<unsigned char>(bytes[i])];
    if (c.size() == 1 && c[0] == '\r') {  // CR LF and a lone CR become LF
      out += '\n';
      if (i + 1 < bytes.size() && table_[static_cast<unsigned char>(bytes[i + 1])] == "\n") ++i;
    } else if (c.size() == 1) {
      out.push_back(c[0]);
    } else {
      out += c;
    }
  }
  return out;
}

std::string Decoder::DecodeStream(std::string_view bytes) {
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // a fresh start for every text
  // Three bytes out per byte in covers every single-byte code page, UTF-16
  // and replacement characters; the loop still grows the buffer should an
  // encoding need more.
  std::string out(3 * bytes.size() + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  size_t done = 0;
  while (inLeft > 0) {
    char* outPtr = out.data() + done;
    size_t outLeft = out.size() - done;
    const size_t rc = iconv(cd_, &in, &inLeft, &outPtr, &outLeft);
    done = out.size() - outLeft;
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    if (out.size() - done < sizeof kReplacement) out.resize(out.size() * 2);
    out.replace(done, 3, kReplacement, 3);
    done += 3;
    if (errno != EILSEQ) break;  // EINVAL: cut short at the end
    ++in;
    --inLeft;
  }
  // Stateful encodings may owe a final shift sequence.
  for (;;) {
    char* outPtr = out.data() + done;
    size_t outLeft = out.size() - done;
    const size_t rc = iconv(cd_, nullptr, nullptr, &outPtr, &outLeft);
    done = out.size() - outLeft;
    if (rc != static_cast<size_t>(-1) || errno != E2BIG) break;
    out.resize(out.size() * 2);
  }
  out.resize(done);

  return XmlText(out, false, true);
}

std::string XmlText(std::string_view utf8, bool mapC1, bool lineFeeds) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    // Runs of printable ASCII, most of any text, go in one piece.
    size_t run = i;
    while (run < utf8.size()) {
      const auto b = static_cast<unsigned char>(utf8[run]);
      if (b >= 0x7F || (b < 0x20 && b != '\t' && b != '\n' && (b != '\r' || lineFeeds))) break;
      ++run;
    }
    out.append(utf8, i, run - i);
    i = run;
    if (i == utf8.size()) break;
    if (utf8[i] == '\r' && lineFeeds) {
      out += '\n';
      i += i + 1 < utf8.size() && utf8[i + 1] == '\n' ? 2 : 1;
      continue;
    }
    const auto [cp, len] = DecodeUtf8At(utf8, i);
    if (len == 0) {
      ++i;
      continue;
    }
    if (IsXmlChar(cp))
      out.append(utf8, i, len);
    else if (mapC1 && cp >= 0x80 && cp <= 0x9F)
      out += Cp1252Char(static_cast<unsigned char>(cp));
    i += len;
  }
  return out;
}

void CheckEncoding(const std::string& encoding) {
  if (CanonicalEncoding(encoding).empty())
    throw EQuarvelError("unknown encoding \"" + EscapeControls(encoding) + "\"", ErrorCause::UnknownEncoding,
                        ErrorSubject::Option);
}

}  // namespace quarvel::book
