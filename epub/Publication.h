// SPDX-License-Identifier: MIT
#pragma once
// A book (book/Book.h) planned as the EPUB 3 publication it becomes, with
// nothing written: the content document each chapter of the reading order
// becomes (and its parts), the name each picture gets in the container, the
// package's metadata, and the navigation with hrefs into those documents.
// The EPUB writer (epub/Convert.h) only serializes a publication.
//
// A Publication is a value: whatever is asked of it, in whatever order,
// gives the same answer every time, and the EPUB written from it does not
// depend on what was asked before. It reads of its book only what each
// question needs. Copies share what has been learnt. Any function here may
// be called from any thread; calls on one publication take turns.
//
// Failures raise our exception types (base/Exceptions.h), as the book does.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "book/Book.h"
#include "epub/Package.h"

namespace quarvel {
class BookIndex;
class FileStream;
class WorkerPool;
}  // namespace quarvel

namespace quarvel::epub {

// Draws a cover for a book that has none of its own, from its title and
// its authors (UTF-8, "Jane Doe & John Smith"): the bytes of a PNG picture,
// empty when it cannot. Called at most once for a publication, from any
// thread.
using CoverPainter = std::function<std::string(const std::string& title, const std::string& authors)>;

// What the EPUB adds to a book.
struct EpubOptions {
  // Replace an existing file at the output path.
  bool force = false;
  // dcterms:modified and the date of every member, in seconds since 1970
  // (UTC). Unset: the book's own when it has one, else
  // 2000-01-01T00:00:00Z, so that the EPUB depends on the book alone.
  std::optional<int64_t> modified;
  // The cover of a book without a picture for one (book::Book::Cover).
  // Unset: such a book has no cover.
  CoverPainter drawCover;
  // The workers that read chapters ahead and compress pages while a page is
  // written. Unset: the process's pool (WorkerPool::Shared); null: none,
  // all on the writing thread. The EPUB is the same whichever it is.
  std::optional<std::shared_ptr<WorkerPool>> pool;
};

// The conversion of an RB book: how it is read (readers/RbBook.h) and what
// the EPUB adds.
struct ConvertOptions {
  // The code page of every page and of the information record, overriding
  // what a page declares; empty: each page's own, else the book's
  // (readers/RbBook.h: RecordEncoding).
  std::string encoding;
  // dc:language and the pages' language; empty: the book's.
  std::string language;
  bool force = false;
  std::optional<int64_t> modified;
  // As EpubOptions::pool.
  std::optional<std::shared_ptr<WorkerPool>> pool;
  // Receives each warning as one line, each once. Unset: warnings are dropped.
  std::function<void(const std::string& warning)> onWarning;
  CoverPainter drawCover;  // as EpubOptions has it
};

// A picture's content: its bytes, unchanged (for an RB book, `picture` is
// its TOC slot).
using ImageContent = book::PictureContent;
using CoverImage = ImageContent;

// Where the content documents and images lie, relative to the package
// directory (kPackageDirectory); a page refers to an image as "../images/...".
inline constexpr char kTextDirectory[] = "text/";
inline constexpr char kImageDirectory[] = "images/";

// The picture of a cover a CoverPainter drew, and its file in
// kImageDirectory. (The dot sets both apart from every name a book's own
// picture gets.)
inline constexpr book::PictureId kDrawnCover = -1;
inline constexpr char kDrawnCoverFile[] = "cover.drawn.png";
// The title page that opens a publication whose first content document is
// larger than kSmallFirstDocument, in kTextDirectory: a reading system lays
// out the first document before it shows anything, and one of a hundred
// kilobytes takes it a second and more.
inline constexpr char kTitlePageFile[] = "title.page.xhtml";
inline constexpr size_t kSmallFirstDocument = 32 << 10;

// One chapter of the reading order.
struct SpineItem {
  size_t chapter = 0;
  // Its (first) content document in kTextDirectory, e.g. "chapter1.xhtml".
  // A chapter that asks for a new page, or is long, becomes several, the
  // others named after the first: "chapter1.part2.xhtml", ... (see
  // book/Page.h).
  std::string file;
};

// A place in the reading order that an href of the publication names.
struct PagePlace {
  size_t spineIndex = 0;
  size_t part = 0;       // its content document, 0 for the first
  std::string fragment;  // the id in the page, or empty
};

// An image the pages show, under the name it has in the publication.
struct PublicationImage {
  book::PictureId picture = 0;
  std::string file;       // in kImageDirectory, e.g. "cover.png"
  std::string mediaType;  // image/png, image/gif or image/jpeg
};

// One content document of a page.
struct ContentDocument {
  std::string file;   // in kTextDirectory
  std::string xhtml;  // links the stylesheet as "../style.css"
};

// One page as its content documents, and the stylesheet they are to be
// shown with.
struct RenderedPage {
  // In reading order: one, or one for each part; the first is the
  // SpineItem's file.
  std::vector<ContentDocument> documents;
  std::string css;  // the book's fixed rules and the classes this page uses
};

class Publication;
namespace detail {
class PublicationState;
PublicationState& StateOf(const Publication& publication);
}  // namespace detail

class Publication {
 public:
  // The chapters in reading order with their content documents. Never
  // empty. Reads nothing.
  const std::vector<SpineItem>& ReadingOrder() const;

  // The package's metadata: title, creators, publisher, subjects, rights,
  // date, language, identifier (urn:isbn:... or urn:uuid:...) and the
  // modification date. What the book's Meta() reads.
  const Metadata& Meta() const;
  // The modification date of Meta() in seconds since 1970 (UTC).
  int64_t Modified() const;

  // The content documents chapter `spineIndex` becomes, its SpineItem's file
  // first. Reads that chapter's facts. Raises EIndexError past the reading
  // order.
  std::vector<std::string> PageFiles(size_t spineIndex) const;
  // The chapter, content document and id an href of the contents or
  // landmarks ("text/chapter1.part2.xhtml#h-3") or of a content document
  // ("chapter1.xhtml") leads to; nullopt for one that leads to no chapter.
  // Reads nothing.
  std::optional<PagePlace> Locate(const std::string& href) const;

  // The title of chapter `spineIndex` (book::Book::ChapterTitle).
  std::string PageTitle(size_t spineIndex) const;

  // The book's cover: its own picture (book::Book::Cover), else the one the
  // options' CoverPainter draws (picture kDrawnCover); none without either.
  // A cover no page shows is among Images() after the pictures the pages
  // show.
  std::optional<CoverImage> Cover() const;
  // Whether the publication opens with a title page of its own
  // (kTitlePageFile, before the reading order): the cover, else the title
  // and the authors. Reads the first chapter's facts.
  bool OpensWithTitlePage() const;

  // The book's contents and landmarks, with hrefs relative to the package
  // directory ("text/chapter1.xhtml#id"). Never empty. May read every page.
  std::vector<NavEntry> Contents() const;
  std::vector<Landmark> Landmarks() const;

  // Every image the pages show, in the order the reading order first shows
  // them. Reads every page and every image they show.
  std::vector<PublicationImage> Images() const;

  // The book it is planned from.
  book::Book& Book() const;

 private:
  friend Publication PlanPublication(std::shared_ptr<book::Book>, const EpubOptions&);
  friend detail::PublicationState& detail::StateOf(const Publication&);
  explicit Publication(std::shared_ptr<detail::PublicationState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::PublicationState> state_;
};

// Plans the publication of `book`: names its chapters' content documents.
// Reads nothing of it.
Publication PlanPublication(std::shared_ptr<book::Book> book, const EpubOptions& options = {});
// Plans the publication of the RB book at `bookPath` (readers/RbBook.h):
// checks the options before the book is opened. Raises what
// readers::RbBook::Open raises.
Publication PlanPublication(const std::string& bookPath, const ConvertOptions& options = {});
// The same for the book `book` has opened, and for a probed book: read from
// that file, whatever its path names meanwhile.
Publication PlanPublication(std::shared_ptr<const FileStream> book, const ConvertOptions& options = {});
Publication PlanPublication(const BookIndex& book, const ConvertOptions& options = {});

// Chapter `spineIndex` of the reading order as the content documents the
// EPUB holds, byte for byte, and the stylesheet for them. Reads that page
// and the images it shows; besides, for a link to an anchor of another
// page, that page, and for an image whose name in the publication depends
// on what the pages before show (a name two images would take), those
// pages. Writes nothing. Raises EIndexError past the reading order, and
// what reading raises for a page that cannot be read.
RenderedPage RenderPage(const Publication& publication, size_t spineIndex);

// The image a rendered page refers to by `href` ("../images/cover.png", or
// "images/cover.png" relative to the package directory, or "cover.png");
// nullopt for one the publication does not hold. An href that no page
// rendered so far uses has every page read to look for it, raising what
// reading raises.
std::optional<ImageContent> ImageByHref(const Publication& publication, std::string_view href);

}  // namespace quarvel::epub
