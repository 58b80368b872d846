// SPDX-License-Identifier: MIT
#pragma once
// A book as the reading window sees it: its reading order, cover, metadata
// and contents as the EPUB export makes them, and one page at a time as the
// export's XHTML, with links and pictures pointing back into the book
// instead of into a container. Nothing is extracted or converted to disk;
// a page is read and decoded only when it is asked for, and the last few
// pages and pictures are kept.
//
// One BookView belongs to one thread. Work over the whole book (the
// contents when they come from headings, the identifier, find) can run on a
// second BookView of the same open file on another thread.

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "epub/Book.h"
#include "epub/Publication.h"
#include "reader/ImageFixRule.h"

namespace quarvel {
class FileStream;
}

namespace quarvel::epub {
struct PageFacts;
}

namespace quarvel::app {

// How pages link into the book: "rbpage:<entry>#<fragment as written>" for a
// page, "rbimage:<entry>" for a picture.
inline constexpr char kPageScheme[] = "rbpage";
inline constexpr char kImageScheme[] = "rbimage";

// What reading one page reads at most; the rest of a larger page is left out
// with a notice.
inline constexpr int64_t kMaxReadPageBytes = 8 << 20;
inline constexpr int64_t kMaxReadImageBytes = 16 << 20;
// What a part of a page holds at least (but the last): a screen or two of
// text, which Qt lays out in a few milliseconds.
inline constexpr size_t kPagePartBytes = 8 << 10;

struct BookMetadata {
  std::string title;  // never empty
  std::string author;
  std::string publisher;
  std::string genre;
  std::string date;  // YYYY-MM-DD from the header, or empty
};

struct ContentsEntry {
  std::string label;
  int32_t entry = 0;   // the page
  std::string anchor;  // the id in that page's XHTML; empty for its start
  int level = 1;
};

enum class PageState {
  Whole,
  Damaged,    // part of it could not be read; the rest is shown
  Encrypted,  // nothing of it can be read
};

struct RenderedPage {
  int32_t entry = 0;
  PageState state = PageState::Whole;
  std::string notice;  // for Damaged: what went wrong, in plain words
  std::string xhtml;   // the page as the export writes it, links and pictures into the book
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
  // each page's own). Reads the reading order, which parses the first page
  // only. Raises what epub::PlanPublication raises (EConvertError NotABook,
  // NoReadablePage, BadEncoding; EReadError ...).
  BookView(std::shared_ptr<const FileStream> file, const std::string& encoding);
  ~BookView();
  BookView(const BookView&) = delete;
  BookView& operator=(const BookView&) = delete;

  const std::string& Path() const;
  std::shared_ptr<const FileStream> File() const { return file_; }
  const epub::Book& Book() const { return book_; }

  // The pages in reading order (entry numbers); never empty.
  const std::vector<int32_t>& ReadingOrder() const { return plan_.spine; }
  // The place of `entry` in the reading order, or nullopt.
  std::optional<size_t> IndexOf(int32_t entry) const;
  const std::optional<epub::CoverImage>& Cover() const { return plan_.cover; }

  const std::string& Encoding() const { return encoding_; }
  // Reads every page in `encoding` from now on ("" for each page's own);
  // pages read before are forgotten. Raises EConvertError (BadEncoding).
  void SetEncoding(const std::string& encoding);

  // Title, author, publisher and genre decoded as the first page is.
  BookMetadata Metadata();

  // The page `entry` rendered, from the cache when it is there. Never raises
  // for damage of the page itself; raises EIndexError for an entry that is no
  // page of the book.
  std::shared_ptr<const RenderedPage> Page(int32_t entry);

  // The picture `entry`, or nullopt when it is no PNG, GIF or JPEG, is
  // encrypted or cannot be read.
  std::shared_ptr<const ShownPicture> Image(int32_t entry);

  // The contents as the EPUB export makes them (epub::Publication::Contents),
  // for a book the export refuses one entry per page. Reads every page:
  // `cancel` stops it between two pages (the result is then empty). Raises
  // what reading a page raises.
  std::vector<ContentsEntry> Contents(const std::atomic<bool>* cancel = nullptr);

  // The text of page `entry` as its words read, white space collapsed, for
  // finding text without showing the page. Empty for a page that cannot be
  // read at all.
  std::string PlainText(int32_t entry);

  // The identifier the EPUB gets: urn:isbn:... for a valid ISBN, else a
  // urn:uuid made from every byte of the book (which this reads).
  std::string Identifier() const;
  // The identifier when it costs nothing (an ISBN), else nullopt.
  std::optional<std::string> QuickIdentifier() const;

 private:
  struct Decoded {
    std::string text;
    std::string encoding;
    PageState state = PageState::Whole;
    std::string notice;
  };
  Decoded DecodeEntry(int32_t entry);
  struct Plan;
  Plan TolerantPlan();
  const epub::PageFacts& Facts(int32_t entry);
  std::optional<int32_t> ResolveImage(const std::string& src, ImageFixRule& rule) const;
  std::optional<int32_t> LinkedPage(const std::string& href) const;
  // The entry a reference of a page names, as the export resolves it.
  std::optional<int32_t> Resolve(const std::string& reference) const;
  std::string PageLabel(int32_t page);
  std::string InfoText(const std::string& bytes);

  std::shared_ptr<const FileStream> file_;
  std::string encoding_;  // canonical, or empty
  // The reading order and the cover by the export's rules.
  struct Plan {
    std::vector<int32_t> spine;
    std::optional<epub::CoverImage> cover;
  };
  Plan plan_;
  // The export's model of the book; none for a book it refuses.
  std::optional<epub::Publication> publication_;
  epub::Book book_;
  std::unordered_map<int32_t, size_t> spineIndex_;
  std::map<int32_t, std::unique_ptr<epub::PageFacts>> facts_;
  std::string firstEncoding_;
  // The last pages and pictures, the most recent first.
  std::list<std::shared_ptr<const RenderedPage>> pages_;
  std::list<std::pair<int32_t, std::shared_ptr<const ShownPicture>>> images_;
  size_t imageBytes_ = 0;
};

}  // namespace quarvel::app
