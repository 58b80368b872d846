// SPDX-License-Identifier: MIT
#pragma once
// A book as the reading window shows it: the book model (readers/RbBook.h,
// read tolerantly, so that what can be read of a damaged book is shown),
// and a cache of its pages rendered as the model renders them
// (book/Render.h), with links and pictures in the window's own URL scheme.
// Everything a page shows, its order, cover, metadata and contents are the
// model's; this keeps the last few pages and pictures.
//
// One BookView belongs to one thread. Work over the whole book (the
// contents, the identifier, find) can run on a second BookView of the same
// open file on another thread.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "book/Book.h"
#include "readers/RbBook.h"

namespace quarvel {
class FileStream;
}

namespace quarvel::app {

// How pages link into the book: "rbpage:<entry>#<id>" for a place in a
// page, "rbimage:<entry>" for a picture.
inline constexpr char kPageScheme[] = "rbpage";
inline constexpr char kImageScheme[] = "rbimage";

// What a part of a page holds at least (but the last): a screen or two of
// text, which Qt lays out in a few milliseconds.
inline constexpr size_t kPagePartBytes = 8 << 10;

struct BookMetadata {
  std::string title;  // never empty
  std::string author;
  std::string publisher;
  std::string genre;
  std::string date;  // YYYY-MM-DD, or empty
};

struct ContentsEntry {
  std::string label;
  int32_t entry = 0;   // the page
  std::string anchor;  // the id in that page's XHTML; empty for its start
  int level = 1;
};

struct RenderedPage {
  int32_t entry = 0;
  book::ChapterState state = book::ChapterState::Whole;
  std::string notice;  // for a page not Whole: what is wrong, in plain words
  std::string xhtml;   // the page as the model renders it, links and pictures into the book
  std::string css;     // the stylesheet its classes need
  // The body of `xhtml` in parts of whole top-level elements, in order, each
  // of about kPagePartBytes or more, so that a view can show the start of a
  // long page at once and the rest as it comes.
  std::vector<std::string> parts;
  // An id of `xhtml` -> the part that holds it.
  std::unordered_map<std::string, size_t> idPart;
  std::string encoding;  // what it was read as
  std::string label;     // its title, else its first heading; may be empty
  // Anchor name or id as written -> the id it carries in `xhtml`.
  std::unordered_map<std::string, std::string> ids;
};

struct ShownPicture {
  std::string bytes;
  std::string mediaType;  // image/png, image/gif or image/jpeg
};

class BookView {
 public:
  // Opens the book `file` opened, with `encoding` for its pages ("" for
  // each page's own). Plans the reading order, which parses the first page
  // only. Raises what readers::RbBook::Open raises (EProbeError,
  // NothingToRead, UnknownEncoding).
  BookView(std::shared_ptr<const FileStream> file, const std::string& encoding);
  ~BookView();
  BookView(const BookView&) = delete;
  BookView& operator=(const BookView&) = delete;

  const std::string& Path() const;
  std::shared_ptr<const FileStream> File() const { return file_; }
  readers::RbBook& Book() const { return *book_; }
  const readers::RbContainer& Container() const { return book_->Container(); }

  // The pages in reading order (entry numbers); never empty.
  const std::vector<int32_t>& ReadingOrder() const { return spine_; }
  // The place of `entry` in the reading order, or nullopt.
  std::optional<size_t> IndexOf(int32_t entry) const { return book_->ChapterOfEntry(entry); }
  // The book's cover picture, when it has one.
  const std::optional<book::PictureContent>& Cover() const { return cover_; }

  const std::string& Encoding() const { return encoding_; }
  // Reads every page in `encoding` from now on ("" for each page's own);
  // pages read before are forgotten. Raises UnknownEncoding.
  void SetEncoding(const std::string& encoding);

  // Title, authors, publisher, genre and date, as the model has them.
  BookMetadata Metadata();

  // The page `entry` rendered, from the cache when it is there. Never raises
  // for damage of the page itself; raises EIndexError for an entry that is no
  // page of the reading order.
  std::shared_ptr<const RenderedPage> Page(int32_t entry);

  // The picture `entry`, or nullopt when it is none the book can show.
  std::shared_ptr<const ShownPicture> Image(int32_t entry);

  // The model's contents. Reads every page: `cancel` stops it between two
  // pages (the result is then empty).
  std::vector<ContentsEntry> Contents(const std::atomic<bool>* cancel = nullptr);

  // The text of page `entry` as its words read, white space collapsed, for
  // finding text without showing the page.
  std::string PlainText(int32_t entry);

  // The book's identifier (the EPUB's): urn:isbn:... for a valid ISBN, else
  // a urn:uuid made from every byte of the book (which this reads).
  std::string Identifier() const;
  // The identifier when it costs nothing (an ISBN), else nullopt.
  std::optional<std::string> QuickIdentifier() const { return book_->QuickIdentifier(); }

 private:
  void Open();

  std::shared_ptr<const FileStream> file_;
  std::string encoding_;  // canonical, or empty
  std::shared_ptr<readers::RbBook> book_;
  std::vector<int32_t> spine_;
  std::optional<book::PictureContent> cover_;
  // The last pages and pictures, the most recent first.
  std::list<std::shared_ptr<const RenderedPage>> pages_;
  std::list<std::pair<int32_t, std::shared_ptr<const ShownPicture>>> images_;
  size_t imageBytes_ = 0;
};

}  // namespace quarvel::app
