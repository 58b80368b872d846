// SPDX-License-Identifier: MIT
#include "html/TagWalker.h"

#include "base/Directory.h"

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

bool ScanForward(const std::string& s, char ch, int32_t start, int32_t& found) {
  const int64_t n = static_cast<int64_t>(s.size());
  int64_t p = std::max<int32_t>(start, 1);
  while (p <= n && s[static_cast<size_t>(p - 1)] != ch) ++p;
  if (p <= n) {
    found = static_cast<int32_t>(p);
    return true;
  }
  found = static_cast<int32_t>(n + 1);
  return false;
}

bool ScanBackward(const std::string& s, char ch, int32_t start, int32_t& found) {
  int64_t p = std::min<int64_t>(start, static_cast<int64_t>(s.size()));
  while (p > 0 && s[static_cast<size_t>(p - 1)] != ch) --p;
  if (p >= 1) {
    found = static_cast<int32_t>(p);
    return true;
  }
  found = 0;
  return false;
}

// --- TParams -------------------------------------------------------------------

void TParams::Changed() {
  TStringList::Changed();
  if (tag_) tag_->ParamsChanged();
}

// --- TTag ------------------------------------------------------------------------

TTag::TTag() { params_.SetTag(this); }

void TTag::Parse(const std::string& inner) {
  const int64_t m = static_cast<int64_t>(inner.size());
  int64_t p = 1;
  while (p <= m && CharAt(inner, p) != kBlank) ++p;
  name_ = Slice(inner, 1, p - 1);

  int64_t s = p + 1;
  params_.Clear();
  // The piece s .. e, the blank or closing quote at e included, trimmed.
  const auto endAttribute = [&](int64_t e) {
    std::string piece = Slice(inner, s, e);
    const auto first = std::find_if_not(piece.begin(), piece.end(), IsSpaceOrControl);
    const auto last = std::find_if_not(piece.rbegin(), piece.rend(), IsSpaceOrControl).base();
    if (first < last) params_.Add(std::string(first, last));
    s = e + 1;
  };
  bool inDouble = false, inSingle = false;
  for (int64_t q = p + 1; q <= m; ++q) {
    const char c = CharAt(inner, q);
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

std::string TTag::UpperName() const { return UpperAscii(name_); }

std::string TTag::TagText() const {
  std::string text = name_;
  for (int i = 0; i < params_.Count(); ++i) {
    text += kBlank;
    text += params_[i];
  }
  return text;
}

void TTag::ParamsChanged() {
  if (onChange_) onChange_();
}

// --- THtmlParser -------------------------------------------------------------------

THtmlParser::THtmlParser() { SetText(std::string()); }

void THtmlParser::LoadFromFile(const std::string& fileName) {
  TStringList lines;
  lines.LoadFromFile(fileName);
  SetText(lines.Text());
}

void THtmlParser::LoadFromFile(const Directory& dir, const std::string& fileName) {
  TStringList lines;
  lines.LoadFromFile(dir, fileName);
  SetText(lines.Text());
}

FileId THtmlParser::SaveToFile(const Directory& dir, const std::string& fileName) const {
  TStringList lines;
  lines.SetText(text_);
  return lines.SaveToFile(dir, fileName);
}

void THtmlParser::SetText(const std::string& value) {
  CheckDocumentLength(value.size());
  text_ = value;
  Reset();
}

void THtmlParser::Reset() {
  cursor_ = 0;
  ClearTag();
  ClearSkipped();
}

void THtmlParser::LoadTag(const std::string& inner) {
  // Filling the tag must not rewrite the document.
  curTag_.SetOnChange(nullptr);
  curTag_.Parse(inner);
  curTag_.SetOnChange([this] { TagChanged(); });
}

void THtmlParser::ClearTag() {
  LoadTag(std::string());
  tagStart_ = 0;
  tagLength_ = 0;
}

void THtmlParser::ClearSkipped() {
  skippedText_.clear();
  skippedPos_ = 0;
}

// Only one rule applies per call: with an empty document a cursor of 0
// becomes 1 and a cursor of 1 or more becomes 0.
void THtmlParser::ClampCursor() {
  if (cursor_ < 1)
    cursor_ = 1;
  else if (cursor_ > Length())
    cursor_ = Length();
}

bool THtmlParser::FindTag(bool forward) {
  if (text_.empty()) return false;
  const int32_t n = Length();
  if (tagStart_ != 0) cursor_ += forward ? 1 : -1;
  ClampCursor();
  const int32_t c = cursor_;

  int32_t lt = 0, gt = 0, skipStart = 0, skipEnd = 0;
  bool found = false;
  if (forward) {
    if (ScanForward(text_, '<', c, lt)) found = ScanForward(text_, '>', lt, gt);
    int32_t p = 0;
    skipStart = ScanForward(text_, '>', c, p) && p < lt ? p + 1 : c;
  } else {
    skipEnd = c;
    if (ScanBackward(text_, '>', c, gt)) found = ScanBackward(text_, '<', gt, lt);
  }
  if (found) {
    cursor_ = lt;
    if (forward)
      skipEnd = lt - 1;
    else
      skipStart = gt + 1;
  } else {
    if (forward) {
      cursor_ = n;
      skipEnd = n;
    } else {
      cursor_ = 1;
      skipStart = 1;
    }
    lt = 0;
    gt = 0;
  }
  tagStart_ = lt;
  tagLength_ = gt - lt + 1;
  LoadTag(Slice(text_, static_cast<int64_t>(lt) + 1, static_cast<int64_t>(gt) - 1));
  skippedPos_ = skipStart;
  skippedText_ = Slice(text_, skipStart, skipEnd);
  return found;
}

void THtmlParser::TagChanged() {
  if (tagStart_ == 0) return;
  const std::string tagText = curTag_.TagText();
  const int64_t newLength = static_cast<int64_t>(tagText.size()) + 2;
  CheckDocumentLength(text_.size() - static_cast<size_t>(tagLength_) + static_cast<size_t>(newLength));
  // The old text between "<" and ">" gives way to the new one.
  text_.replace(static_cast<size_t>(tagStart_), static_cast<size_t>(tagLength_ - 2), tagText);
  if (skippedPos_ > tagStart_) skippedPos_ += static_cast<int32_t>(newLength - tagLength_);
  tagLength_ = static_cast<int32_t>(newLength);
}

void THtmlParser::DeleteTag() {
  if (tagStart_ == 0) return;
  text_.erase(static_cast<size_t>(tagStart_ - 1), static_cast<size_t>(tagLength_));
  ClearTag();
  ClearSkipped();
}

void THtmlParser::InsertText(const std::string& value) {
  CheckDocumentLength(text_.size() + value.size());
  ClampCursor();
  ClearSkipped();
  const int32_t at = std::max<int32_t>(cursor_, 1);  // the new text starts here
  text_.insert(static_cast<size_t>(at - 1), value);
  cursor_ += static_cast<int32_t>(value.size());
  // Keep the current tag's record true to the document, so that a later
  // change of its attributes rewrites the tag and nothing else. While a tag is
  // current the cursor stands on its "<", so the text never goes inside it.
  if (tagStart_ != 0 && at <= tagStart_) tagStart_ += static_cast<int32_t>(value.size());
}

}  // namespace quarvel
