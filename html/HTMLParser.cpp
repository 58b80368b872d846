#include "html/HTMLParser.h"

#include <algorithm>

#include "base/ByteString.h"
#include "base/Exceptions.h"

namespace quarvel {

namespace {

constexpr char kBlank = ' ';

// The character at 1-based position `p` of `s`, or NUL outside it. No caller
// looks for NUL, so an outside position never matches.
char CharAt(const std::string& s, int64_t p) {
  return p >= 1 && p <= static_cast<int64_t>(s.size()) ? s[static_cast<size_t>(p - 1)] : '\0';
}

// Characters `from` .. `to` (1-based, both included) of `s`, clipped to the
// text; empty when `to` lies before `from`.
std::string Slice(const std::string& s, int64_t from, int64_t to) {
  from = std::max<int64_t>(from, 1);
  to = std::min<int64_t>(to, static_cast<int64_t>(s.size()));
  if (to < from) return {};
  return s.substr(static_cast<size_t>(from - 1), static_cast<size_t>(to - from + 1));
}

bool IsSpaceOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }

void CheckDocumentLength(size_t length) {
  if (length > static_cast<size_t>(kMaxHtmlDocumentLength))
    throw EFormatError("HTML document of " + std::to_string(length) + " characters exceeds the limit of " +
                       std::to_string(kMaxHtmlDocumentLength));
}

}  // namespace

// --- Scans -------------------------------------------------------------------

bool ScanForward(const std::string& S, char Ch, int32_t Start, int32_t& Found) {
  const int64_t n = static_cast<int64_t>(S.size());
  int64_t p = std::max<int32_t>(Start, 1);
  while (p <= n && S[static_cast<size_t>(p - 1)] != Ch) ++p;
  if (p <= n) {
    Found = static_cast<int32_t>(p);
    return true;
  }
  Found = static_cast<int32_t>(n + 1);
  return false;
}

bool ScanBackward(const std::string& S, char Ch, int32_t Start, int32_t& Found) {
  int64_t p = std::min<int64_t>(Start, static_cast<int64_t>(S.size()));
  while (p > 0 && S[static_cast<size_t>(p - 1)] != Ch) --p;
  if (p >= 1) {
    Found = static_cast<int32_t>(p);
    return true;
  }
  Found = 0;
  return false;
}

// --- TParams -------------------------------------------------------------------

void TParams::Changed() {
  TStringList::Changed();
  if (fTag) fTag->ParamsChanged();
}

// --- TTag ------------------------------------------------------------------------

TTag::TTag() { fParams.SetTag(this); }

void TTag::Parse(const std::string& Inner) {
  const int64_t m = static_cast<int64_t>(Inner.size());
  int64_t p = 1;
  while (p <= m && CharAt(Inner, p) != kBlank) ++p;
  fName = Slice(Inner, 1, p - 1);

  int64_t s = p + 1;
  fParams.Clear();
  // The piece s .. e, the blank or closing quote at e included, trimmed.
  const auto endAttribute = [&](int64_t e) {
    std::string piece = Slice(Inner, s, e);
    const auto first = std::find_if_not(piece.begin(), piece.end(), IsSpaceOrControl);
    const auto last = std::find_if_not(piece.rbegin(), piece.rend(), IsSpaceOrControl).base();
    if (first < last) fParams.Add(std::string(first, last));
    s = e + 1;
  };
  bool inDouble = false, inSingle = false;
  for (int64_t q = p + 1; q <= m; ++q) {
    const char c = CharAt(Inner, q);
    if (c == '"') {
      if (!inSingle) inDouble = !inDouble;
      if (!inDouble && !inSingle) endAttribute(q);
    } else if (c == '\'') {
      if (!inDouble) inSingle = !inSingle;
      if (!inDouble && !inSingle) endAttribute(q);
    } else if (c == kBlank && !inDouble && !inSingle) {
      endAttribute(q);
    }
  }
  if (s <= m) endAttribute(m);
}

std::string TTag::UpperName() const { return UpperAscii(fName); }

std::string TTag::TagText() const {
  std::string text = fName;
  for (int i = 0; i < fParams.Count(); ++i) {
    text += kBlank;
    text += fParams[i];
  }
  return text;
}

void TTag::ParamsChanged() {
  if (fOnChange) fOnChange();
}

// --- THtmlParser -------------------------------------------------------------------

THtmlParser::THtmlParser() { SetText(std::string()); }

void THtmlParser::LoadFromFile(const std::string& FileName) {
  TStringList lines;
  lines.LoadFromFile(FileName);
  SetText(lines.Text());
}

void THtmlParser::SaveToFile(const std::string& FileName) const {
  TStringList lines;
  lines.SetText(fText);
  lines.SaveToFile(FileName);
}

void THtmlParser::LoadFromFile(const TDirectory& Dir, const std::string& FileName) {
  TStringList lines;
  lines.LoadFromFile(Dir, FileName);
  SetText(lines.Text());
}

void THtmlParser::SaveToFile(const TDirectory& Dir, const std::string& FileName) const {
  TStringList lines;
  lines.SetText(fText);
  lines.SaveToFile(Dir, FileName);
}

void THtmlParser::SetText(const std::string& Value) {
  CheckDocumentLength(Value.size());
  fText = Value;
  Reset();
}

void THtmlParser::Reset() {
  fCursor = 0;
  ClearTag();
  ClearSkipped();
}

void THtmlParser::LoadTag(const std::string& Inner) {
  // Filling the tag must not rewrite the document.
  fCurTag.SetOnChange(nullptr);
  fCurTag.Parse(Inner);
  fCurTag.SetOnChange([this] { TagChanged(); });
}

void THtmlParser::ClearTag() {
  LoadTag(std::string());
  fTagStart = 0;
  fTagLength = 0;
}

void THtmlParser::ClearSkipped() {
  fSkippedText.clear();
  fSkippedPos = 0;
}

// Only one rule applies per call: with an empty document a cursor of 0
// becomes 1 and a cursor of 1 or more becomes 0.
void THtmlParser::ClampCursor() {
  if (fCursor < 1)
    fCursor = 1;
  else if (fCursor > Length())
    fCursor = Length();
}

bool THtmlParser::FindTag(bool Forward) {
  if (fText.empty()) return false;
  const int32_t n = Length();
  if (fTagStart != 0) fCursor += Forward ? 1 : -1;
  ClampCursor();
  const int32_t c = fCursor;

  int32_t lt = 0, gt = 0, skipStart = 0, skipEnd = 0;
  bool found = false;
  if (Forward) {
    if (ScanForward(fText, '<', c, lt)) found = ScanForward(fText, '>', lt, gt);
    int32_t p = 0;
    skipStart = ScanForward(fText, '>', c, p) && p < lt ? p + 1 : c;
  } else {
    skipEnd = c;
    if (ScanBackward(fText, '>', c, gt)) found = ScanBackward(fText, '<', gt, lt);
  }
  if (found) {
    fCursor = lt;
    if (Forward)
      skipEnd = lt - 1;
    else
      skipStart = gt + 1;
  } else {
    if (Forward) {
      fCursor = n;
      skipEnd = n;
    } else {
      fCursor = 1;
      skipStart = 1;
    }
    lt = 0;
    gt = 0;
  }
  fTagStart = lt;
  fTagLength = gt - lt + 1;
  LoadTag(Slice(fText, static_cast<int64_t>(lt) + 1, static_cast<int64_t>(gt) - 1));
  fSkippedPos = skipStart;
  fSkippedText = Slice(fText, skipStart, skipEnd);
  return found;
}

void THtmlParser::TagChanged() {
  if (fTagStart == 0) return;
  const std::string tagText = fCurTag.TagText();
  const int64_t newLength = static_cast<int64_t>(tagText.size()) + 2;
  CheckDocumentLength(fText.size() - static_cast<size_t>(fTagLength) + static_cast<size_t>(newLength));
  // The old text between "<" and ">" gives way to the new one.
  fText.replace(static_cast<size_t>(fTagStart), static_cast<size_t>(fTagLength - 2), tagText);
  if (fSkippedPos > fTagStart) fSkippedPos += static_cast<int32_t>(newLength - fTagLength);
  fTagLength = static_cast<int32_t>(newLength);
}

void THtmlParser::DeleteTag() {
  if (fTagStart == 0) return;
  fText.erase(static_cast<size_t>(fTagStart - 1), static_cast<size_t>(fTagLength));
  ClearTag();
  ClearSkipped();
}

void THtmlParser::InsertText(const std::string& Value) {
  CheckDocumentLength(fText.size() + Value.size());
  ClampCursor();
  ClearSkipped();
  const int32_t at = std::max<int32_t>(fCursor, 1);  // the new text starts here
  fText.insert(static_cast<size_t>(at - 1), Value);
  fCursor += static_cast<int32_t>(Value.size());
  // Keep the current tag's record true to the document, so that a later
  // change of its attributes rewrites the tag and nothing else. While a tag is
  // current the cursor stands on its "<", so the text never goes inside it.
  if (fTagStart != 0 && at <= fTagStart) fTagStart += static_cast<int32_t>(Value.size());
}

}  // namespace quarvel
