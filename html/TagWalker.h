// SPDX-License-Identifier: MIT
#pragma once
// A small tag walker over an HTML text held in memory. THtmlParser steps from
// tag to tag, forwards or backwards, hands out the current tag split into a
// name and attribute texts (TTag with its TParams), and lets the caller delete
// the current tag, insert text at the cursor, or change the current tag's
// attributes, which rewrites the tag inside the document at once.
//
// It builds no tree and knows nothing of comments, scripts, entities or
// quoting at the level of the document: a tag is the stretch from a "<" to a
// ">" found by ScanForward/ScanBackward.
//
// Positions are 1-based character positions in the document; 0 means none.
// Every character access is checked against the text's bounds.

#include <cstdint>
#include <functional>
#include <string>

#include "html/Component.h"
#include "html/StringList.h"

namespace quarvel {

class Directory;
struct FileId;
class TTag;

// The longest document the walker holds: its positions are 32-bit signed and
// a step may look one position beyond the end.
inline constexpr int32_t kMaxHtmlDocumentLength = 0x7FFFFFFE;

// The attribute texts of one tag, in document order. Every change of the list
// is passed on to the owning tag (also inside update blocks), so the tag can
// have itself rewritten.
class TParams : public TStringList {
 public:
  TTag* Tag() const { return tag_; }
  void SetTag(TTag* tag) { tag_ = tag; }

 protected:
  // The list's own change handling, then tag_->ParamsChanged() when a tag is set.
  void Changed() override;

 private:
  TTag* tag_ = nullptr;  // back reference, not owned
};

class TTag : public TObject {
 public:
  TTag();
  ~TTag() override = default;
  TTag(const TTag&) = delete;
  TTag& operator=(const TTag&) = delete;

  // Splits `inner` (the text between "<" and ">") into the name (up to the
  // first blank; only code 32 ends it) and the attribute texts: an attribute
  // ends at a blank outside quotes or at the quote that closes a quoted
  // stretch; every piece is trimmed of bytes with codes 0..32 at both ends and
  // kept when not empty. The attribute list is cleared first and filled with
  // Add, so each step notifies as any change does.
  void Parse(const std::string& inner);

  // The name with a..z turned into A..Z.
  std::string UpperName() const;
  // The name, then a blank and the text of each attribute in list order.
  std::string TagText() const;
  // Calls OnChange when set.
  void ParamsChanged();

  const std::string& Name() const { return name_; }
  TParams& Params() { return params_; }
  const TParams& Params() const { return params_; }

  const std::function<void()>& OnChange() const { return onChange_; }
  void SetOnChange(std::function<void()> handler) { onChange_ = std::move(handler); }

 private:
  std::string name_;
  TParams params_;
  std::function<void()> onChange_;
};

// Looks for `ch` from `start` towards the end of `s`. Returns true and sets
// `found` to its position when found; otherwise false with `found` = length
// of s + 1. A start below 1 is taken as 1.
bool ScanForward(const std::string& s, char ch, int32_t start, int32_t& found);
// Looks for `ch` from `start` towards the start of `s`. Returns true and sets
// `found` to its position when found; otherwise false with `found` = 0. A
// start beyond the length is taken as the length.
bool ScanBackward(const std::string& s, char ch, int32_t start, int32_t& found);

class THtmlParser : public TObject {
 public:
  THtmlParser();
  ~THtmlParser() override = default;
  THtmlParser(const THtmlParser&) = delete;
  THtmlParser& operator=(const THtmlParser&) = delete;

  // Reads the file as lines (CR LF, lone CR, lone LF; the first NUL ends the
  // text) and sets the document to those lines, each followed by CR LF.
  // Raises EFOpenError naming the file when it cannot be opened; the walker is
  // then unchanged.
  void LoadFromFile(const std::string& fileName);
  // The same for the file `fileName` in `dir`, never through a link.
  void LoadFromFile(const Directory& dir, const std::string& fileName);
  // Writes the document's lines, each followed by CR LF, as a new file put in
  // the place of `fileName` in `dir`, never through a link; returns the new
  // file's identity. Raises EFCreateError naming the file when it cannot be
  // created (EWriteError when it cannot be written whole); the document is
  // unchanged.
  FileId SaveToFile(const Directory& dir, const std::string& fileName) const;

  // The document becomes `value`; then Reset. Raises EFormatError for a text
  // longer than kMaxHtmlDocumentLength.
  void SetText(const std::string& value);
  // Cursor to 0, no current tag, no skipped text.
  void Reset();

  // One step. Forwards: the first "<" at or after the cursor and the first ">"
  // after it; backwards: the last ">" at or before the cursor and the last "<"
  // before that. When a tag is current the step starts next to its "<".
  // Returns whether a tag was found; records the text passed over as the
  // skipped text. On an empty document nothing changes.
  bool FindTag(bool forward);
  bool NextTag() { return FindTag(true); }
  // The current tag, or null when there is none. The object is the walker's
  // and is refilled at every step.
  TTag* CurrentTag() { return tagStart_ != 0 ? &curTag_ : nullptr; }

  // Removes the current tag from the document; the cursor then stands on the
  // character that followed it. Does nothing without a current tag.
  void DeleteTag();
  // Inserts `value` before the character at the (clamped) cursor and moves the
  // cursor behind it; no skipped text afterwards. A current tag stays current
  // and moves with its text, so a later change of its attributes still
  // rewrites that tag. Raises EFormatError when the document would grow
  // beyond kMaxHtmlDocumentLength.
  void InsertText(const std::string& value);

  // Read access to the walker's state.
  const std::string& Text() const { return text_; }
  int32_t Cursor() const { return cursor_; }
  int32_t TagStart() const { return tagStart_; }
  int32_t TagLength() const { return tagLength_; }
  const std::string& SkippedText() const { return skippedText_; }
  int32_t SkippedPos() const { return skippedPos_; }

 private:
  int32_t Length() const { return static_cast<int32_t>(text_.size()); }
  void LoadTag(const std::string& inner);
  void ClearTag();
  void ClearSkipped();
  void ClampCursor();
  // Rewrites the current tag in the document from curTag_'s TagText().
  void TagChanged();

  std::string text_;
  std::string skippedText_;
  TTag curTag_;
  int32_t cursor_ = 0;
  int32_t tagStart_ = 0;
  int32_t tagLength_ = 0;
  int32_t skippedPos_ = 0;
};

}  // namespace quarvel
