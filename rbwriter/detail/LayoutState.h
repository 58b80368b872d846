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

// The most pictures a book holds: the entries left beside the information
// record, a page and the contents page, each with its index.
inline constexpr size_t kMaxPictures = rb::kMaxTocEntries - 1 - 2 * 2;

// An anchor's name is held to this many characters.
inline constexpr size_t kMaxAnchorName = 64;

// An anchor's name as it can stand between double quotes on a device.
std::string AnchorName(std::string_view id);

// Pictures converted for the devices, by their content: a picture that
// the source names under several names or ids is converted once, and a
// book laid out again converts nothing again.
class PictureCache {
 public:
  // The digest `bytes` are known by.
  static std::string Digest(std::string_view bytes);
  // The PNG of the picture of `digest` (nothing when it could not be
  // converted, with `why`), converted by `convert` the first time.
  const std::optional<std::string>& Converted(const std::string& digest, std::string_view bytes,
                                              const WriteOptions& options, std::string& why);
  // The PNG of a picture converted, moved out of the cache.
  std::string Take(const std::string& digest);

 private:
  struct Entry {
    std::optional<std::string> png;
    std::string why;
  };
  std::map<std::string, Entry> entries_;
};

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
  std::string html;  // without the page's end, which the link filling writes
  PageIndex index;
  std::vector<Hole> holes;
  std::string heading;  // its first heading's text, UTF-8: the contents page's label
  bool hasContent = false;
  // The names its anchors have: chapters that share a page may use the
  // same ids.
  book::UniqueNames anchorNames{"_", kMaxAnchorName};
  std::map<std::string, int> tagLines;  // a tag as written and its parent -> its line in the index
};

// Where a place of the book went: the page and the anchor's name there
// (empty for the page's start).
struct Placed {
  std::string page;
  std::string anchor;
  int deferred = -1;  // the anchor is BookState::deferredAnchors[deferred]
};

// An anchor written only where a link or the contents lead.
struct DeferredAnchor {
  std::string key;  // AnchorKey
  std::string name;
};

// How the pages of a book that would pass the entry limit are packed:
// chapters run on in a page until it holds `pageBytes` (zero: each chapter
// on pages of its own), and no more than `pictures` pictures are kept.
struct Packing {
  size_t pageBytes = 0;
  size_t pictures = kMaxPictures;
};

struct BookState {
  BookState(book::Book& s, const WriteOptions& o, TextEncoder& e, PictureCache& p, Packing k)
      : source(s), options(o), encoder(e), converted(p), packing(k) {}
  book::Book& source;
  const WriteOptions& options;
  TextEncoder& encoder;
  PictureCache& converted;
  const Packing packing;
  NameRegistry names;
  // Pictures have names of their own: a page and a picture may share a stem.
  NameRegistry pictureNames;
  std::vector<PageDraft> pages;
  std::vector<Link> links;
  // Anchors of ids a page did not write itself (its headings'), and of
  // chapters that begin within a page.
  std::vector<DeferredAnchor> deferredAnchors;
  std::map<size_t, Placed> chapterStart;
  std::map<std::string, Placed> anchorPage;                        // AnchorKey -> where it went
  std::map<book::PictureId, std::optional<std::string>> pictures;  // picture -> entry stem, or failed
  std::map<std::string, std::string> pictureStems;                 // a picture's content digest -> its stem
  std::vector<std::pair<std::string, std::string>> pictureFiles;   // stem, content digest
  std::unordered_map<std::string, std::unordered_map<std::string, Style>> stylesheets;
  std::vector<std::string> warnings;
  // Pages are not packed and at most this many content pages are kept:
  // when there would be more, the book is laid out again packed, and this
  // layout only measures what its pages hold (`measuredBytes`: the text
  // of the pages let go), up to the end of the chapter that passed.
  size_t maxPages = 0;
  bool overflowed = false;
  size_t measuredBytes = 0;
  size_t measuredChapters = 0;  // the chapters laid out when it stopped; 0: all
  size_t contentsFirst = 0;     // the first page of the contents
  int tables = 0;
  int looseLinks = 0;
  int deadAnchors = 0;
  int picturesOverLimit = 0;
  int remotePictures = 0;
};

}  // namespace quarvel::rbwriter::detail
