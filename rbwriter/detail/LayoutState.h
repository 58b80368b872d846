// SPDX-License-Identifier: MIT
#pragma once
// What laying out a book shares between its steps: the pages drafted so
// far with the links and anchors still to be written into them, the names
// taken, the pictures converted. The RB writer's own; included only from
// rbwriter/.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "book/Book.h"
#include "book/UniqueNames.h"
#include "rbwriter/BookWriter.h"
#include "rbwriter/CodePage.h"
#include "rbwriter/detail/DeviceStyles.h"

namespace quarvel::rbwriter::detail {

// The file name of `path` without its folders and its extension.
std::string StemOfPath(const std::string& path);

// Where an anchor of a chapter is, as a key of BookState::anchorPage.
std::string AnchorKey(size_t chapter, const std::string& name);

// An anchor's name as it can stand between double quotes on a device.
std::string AnchorName(std::string_view id);

// Entry stems the devices take: ASCII letters, digits, "_" and "-", at most
// 15 characters, unique without regard to case (memory cards are FAT).
class NameRegistry {
 public:
  // `wanted` made such a stem (`fallback` when nothing of it is left), and
  // taken.
  std::string Unique(std::string_view wanted, std::string_view fallback);

 private:
  book::UniqueNames names_{"_", rb::kMaxEntryStem};
};

// A place a link of the book leads to: a chapter and an anchor's name in
// it, or (`page` set) a page of ours by its name.
struct Link {
  size_t chapter = 0;
  std::string fragment;
  std::string page;
};

// Where a link is to be written once every page has its name, or an anchor
// once it is known whether anything leads to it.
struct Hole {
  size_t pos;
  int link;
  bool open;
  int anchor = -1;  // BookState::deferredAnchors
};

struct PageDraft {
  std::string name;
  std::string html;
  PageIndex index;
  std::vector<Hole> holes;
  std::string heading;  // its first heading's text, UTF-8: the contents page's label
  bool hasContent = false;
};

struct BookState {
  BookState(book::Book& s, const WriteOptions& o, TextEncoder& e) : source(s), options(o), encoder(e) {}
  book::Book& source;
  const WriteOptions& options;
  TextEncoder& encoder;
  NameRegistry names;
  // Pictures have names of their own: a page and a picture may share a stem.
  NameRegistry pictureNames;
  std::vector<PageDraft> pages;
  std::vector<Link> links;
  // Anchors of ids a page did not write itself (its headings'): written
  // only where a link or the contents lead.
  std::vector<std::pair<size_t, std::string>> deferredAnchors;
  std::map<size_t, std::string> chapterPage;                       // chapter -> first page's name
  std::map<std::string, std::string> anchorPage;                   // AnchorKey -> page's name
  std::map<book::PictureId, std::optional<std::string>> pictures;  // picture -> entry stem, or failed
  std::vector<std::pair<std::string, std::string>> pictureFiles;
  std::unordered_map<std::string, std::unordered_map<std::string, Style>> stylesheets;
  std::vector<std::string> warnings;
  int tables = 0;
  int looseLinks = 0;
  int deadAnchors = 0;
};

}  // namespace quarvel::rbwriter::detail
