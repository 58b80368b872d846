// SPDX-License-Identifier: MIT
// The image reference fix for pages made by RocketPublisher, whose IMG tags
// refer to images that are to carry .png names.
//
// Which SRC attributes are rewritten: those whose first three letters are SRC
// (any case) and that are either the bare name SRC (it holds no dot and stays
// as it is) or SRC= followed by a value in matching quotes, 'x' or "x". The
// steps below take the sixth character for the first one of the file name and
// the last character for the closing quote, which is exactly the quoted value.
// Unquoted values (SRC=pic.gif) and attributes whose name only begins with SRC
// (SRCSET=..., SRCX='a.gif') are left alone, and the extension length E is not
// touched by them: rewriting them by those positions would eat into the value
// (SRC=pic.gif would become SRC=pic.pngf) and rename the wrong file.
//
// A page is saved when anything in it changed: a rewritten SRC attribute, or,
// with addFont, a replaced HEAD or BODY tag (the caller asked for that change;
// dropping it unsaved would report success for nothing done).

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/AtomicFile.h"
#include "base/ByteString.h"
#include "base/Directory.h"
#include "base/Exceptions.h"
#include "html/TagWalker.h"
#include "reader/ImageFix.h"
#include "reader/ImageFixRule.h"
#include "reader/PathSafety.h"

namespace quarvel {

namespace {

// What replaces the HEAD and the BODY tag when the font is asked for.
constexpr char kHeadWithFont[] = "<HEAD> <font face=\"Verdana\"size=\"1\">";
constexpr char kBodyWithFont[] = "<Body> <font face=\"Verdana\"size=\"1\">";
static_assert(sizeof kHeadWithFont - 1 == 36 && sizeof kBodyWithFont - 1 == 36);

constexpr size_t kSrcNameLength = 3;  // "SRC"
constexpr size_t kValueStart = 5;     // 0-based index of the first value character: SRC='|
constexpr size_t kMinQuotedSrc = 6;   // SRC='' is the shortest quoted form

// Tags that overlap ("<a<b<c ... >") make every step read the rest of the page
// again, which turns a walk quadratic: a page of 100 000 "<" would take
// minutes, one of a few megabytes hours. Real pages keep their tags apart, so
// the characters of all the tags one walk visits stay close to the page's
// length (edits add a little). A walk that reads more is refused.
constexpr int64_t kWalkBudgetPerCharacter = 8;
constexpr int64_t kMinWalkBudget = 1 << 20;

bool IsQuote(char c) { return c == '\'' || c == '"'; }

// True for an attribute the fix works on (see the header comment). `a` begins
// with SRC in any case.
bool IsFixableSrc(const std::string& a) {
  if (a.size() == kSrcNameLength) return true;
  return a.size() >= kMinQuotedSrc && a[kSrcNameLength] == '=' && IsQuote(a[kValueStart - 1]) &&
         a.back() == a[kValueStart - 1];
}

void CheckPageName(const std::string& name, const std::string& dir) {
  if (!IsSafeRelativeName(name))
    throw EUnsafePathError("name \"" + name + "\" would leave the directory \"" + dir + "\"");
}

}  // namespace

void FixPageImages(std::span<rb::TocEntry> toc, int32_t index, const std::string& dir, const ImageFixOptions& options,
                   ImageFixFiles& files) {
  if (index < 1 || static_cast<size_t>(index) > toc.size())
    throw EIndexError("entry index " + std::to_string(index) + " is outside 1 .. " + std::to_string(toc.size()));
  const std::string page = toc[static_cast<size_t>(index - 1)].name;
  const std::string upper = UpperAscii(page);
  if (!EndsWith(upper, "HTM") && !EndsWith(upper, "HTML")) return;

  std::string workDir = dir;
  const size_t lastSeparator = page.find_last_of("/\\");
  if ((workDir == "./" || workDir == ".\\") && lastSeparator != std::string::npos)
    workDir = page.substr(0, lastSeparator);
  CheckPageName(page, workDir);

  // Every file of the call is named relative to this handle; the process's
  // current directory is never changed. The message is the one callers have
  // always seen for a directory the fix cannot go into.
  std::optional<Directory> opened;
  const Directory* folder = options.folder;
  if (!folder) {
    try {
      folder = &opened.emplace(workDir);
    } catch (const EInOutError& e) {
      throw EInOutError("cannot change to directory \"" + workDir + "\"", e.ErrorCode());
    }
  }

  // Whether `name` is a file this run wrote, as it stands now: a regular
  // file straight in the directory, the very one the run wrote when its
  // files are known, else one named as an entry of the book.
  const auto isOwnFile = [&](const std::string& name) {
    if (!IsSafeFileName(name)) return false;
    const std::optional<DirEntry> there = folder->Look(name);
    if (!there || there->kind != DirEntry::Kind::Regular) return false;
    if (files.written) {
      const auto it = files.written->find(name);
      return it != files.written->end() && it->second == there->id;
    }
    return std::any_of(toc.begin(), toc.end(), [&](const rb::TocEntry& e) { return e.name == name; });
  };

  // A page that is not the run's own file is no page of this book's to fix.
  if (files.written && !isOwnFile(page)) return;
  THtmlParser parser;
  parser.LoadFromFile(*folder, page);
  bool changed = false;
  ImageFixRule rule;
  const int64_t budget = kWalkBudgetPerCharacter * static_cast<int64_t>(parser.Text().size()) + kMinWalkBudget;
  int64_t walked = 0;
  // NextTag, refusing a walk whose tags overlap beyond the budget.
  const auto step = [&] {
    if (!parser.NextTag()) return false;
    walked += parser.TagLength();
    if (walked > budget) throw EFormatError("the tags of page \"" + page + "\" overlap too much to be walked");
    return true;
  };

  while (step()) {
    TTag* tag = parser.CurrentTag();
    if (options.addFont && tag->UpperName() == "HEAD") {
      parser.DeleteTag();
      parser.InsertText(kHeadWithFont);
      changed = true;
      if (!step()) break;
      tag = parser.CurrentTag();
    }
    if (options.addFont && tag->UpperName() == "BODY") {
      parser.DeleteTag();
      parser.InsertText(kBodyWithFont);
      changed = true;
      if (!step()) break;
      tag = parser.CurrentTag();
    }
    if (tag->UpperName() != "IMG") continue;

    TParams& params = tag->Params();
    const int count = params.Count();
    for (int i = 0; i < count; ++i) {
      const std::string a = params[i];
      if (UpperAscii(a.substr(0, kSrcNameLength)) != "SRC" || !IsFixableSrc(a)) continue;
      // The bare name SRC holds no value; it still resets the carried length.
      const std::string_view value = a.size() == kSrcNameLength
                                         ? std::string_view()
                                         : std::string_view(a).substr(kValueStart, a.size() - kMinQuotedSrc);
      const std::optional<std::string> png = rule.PngName(value);
      if (!png) continue;

      if (options.rename) {
        const std::string oldName(value);
        const std::string& newName = *png;
        if (!IsSafeFileName(newName)) continue;
        if (isOwnFile(oldName)) {
          const bool theirs = files.written && files.written->count(newName) > 0;
          const bool replace = files.replaceOthers && !theirs;
          const bool done =
              replace ? folder->RenameReplacing(oldName, newName) : folder->RenameNoReplace(oldName, newName);
          if (done) {
            if (files.written) {
              (*files.written)[newName] = (*files.written)[oldName];
              files.written->erase(oldName);
            }
            files.renamedFrom.insert(oldName);
            if (files.renamed) files.renamed(oldName, newName);
          }
        } else if (files.renamedFrom.count(oldName) == 0) {
          // Neither the run's file nor one the fix gave its png name for an
          // earlier page: a page may name any file at all.
          continue;
        }
        for (rb::TocEntry& e : toc)
          if (e.name == oldName) e.name = newName;
      }
      params.Put(i, a.substr(0, kValueStart) + *png + a.back());  // the walker rewrites the tag in the document
      changed = true;
    }
  }

  if (changed) {
    const std::string target = toc[static_cast<size_t>(index - 1)].name;
    CheckPageName(target, workDir);
    const FileId saved = parser.SaveToFile(*folder, target);
    if (files.written) (*files.written)[target] = saved;
  }
}

}  // namespace quarvel
