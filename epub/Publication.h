// SPDX-License-Identifier: MIT
#pragma once
// The book model: an RB book seen as the EPUB 3 publication it becomes, with
// nothing written. It holds the reading order (each page with its TOC slot
// and the content document it becomes), the images the pages show, the
// metadata, the navigation (contents and landmarks) and the cover. The EPUB
// writer (epub/Convert.h) only serializes a publication; a reading window
// renders any one page of it on demand; the thumbnailer takes its cover.
//
// A Publication is a value: whatever is asked of it, in whatever order,
// gives the same answer every time, and the EPUB written from it does not
// depend on what was asked before. Planning reads only what the reading
// order needs (the table of contents, the information record and, when the
// record names a first page, that page); everything else is read the first
// time it is asked for and kept. Copies share what has been read. Any
// function here may be called from any thread; calls on one publication
// take turns.
//
// Failures raise our exception types (base/Exceptions.h), as the conversion
// does: EFOpenError for a book that cannot be opened, EConvertError for a
// book or options that cannot be used (its Code() tells which; NoReadablePage
// when no page can be read), EReadError/EZlibError/EFormatError for damaged
// content (led by the entry).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "epub/Package.h"

namespace quarvel {
class BookIndex;
class FileStream;
}  // namespace quarvel

namespace quarvel::epub {

struct ConvertOptions {
  // The code page of every page and of the information record, overriding
  // the default (windows-1252) and what a page declares: any name the
  // system's iconv knows, e.g. windows-1252, windows-1251, iso-8859-1, utf-8.
  // Empty: a page's byte order mark, else its <META ... charset=...>, else
  // windows-1252.
  std::string encoding;
  // dc:language and the pages' language, a language tag such as "en" or
  // "pt-BR". Empty: the information record's TITLE_LANGUAGE when it is a tag,
  // else "en".
  std::string language;
  // Replace an existing file at the output path (the writer's only).
  bool force = false;
  // dcterms:modified and the date of every member, in seconds since 1970
  // (UTC). Unset: the date in the book's header when it is a plausible one,
  // else 2000-01-01T00:00:00Z, so that the EPUB depends on the book alone.
  std::optional<int64_t> modified;
  // Receives each warning as one line (an encrypted page left out, an image
  // that is not PNG, GIF or JPEG, ...), each once, from whichever thread asks
  // the publication what brings it up. Unset: warnings are dropped.
  std::function<void(const std::string& warning)> onWarning;
};

// An image's content: the bytes of its entry, unchanged.
struct ImageContent {
  int32_t entry = 0;      // TOC slot, 1-based
  std::string bytes;      // the entry's content, unchanged
  std::string mediaType;  // image/png, image/gif or image/jpeg
};
// The image that stands for the book: a picture whose entry is named
// "cover", else the first picture the first page in reading order opens
// with, before any text, when it is at least 100 pixels a side and no more
// than three times as long as it is wide (or the other way round).
using CoverImage = ImageContent;

// Where the content documents and images lie, relative to the package
// directory (kPackageDirectory); a page refers to an image as "../images/...".
inline constexpr char kTextDirectory[] = "text/";
inline constexpr char kImageDirectory[] = "images/";

// One page of the reading order.
struct SpineItem {
  int32_t entry = 0;  // TOC slot, 1-based
  // Its (first) content document in kTextDirectory, e.g. "chapter1.xhtml".
  // A page that asks for a new page, or is long, becomes several, the
  // others named after the first: "chapter1.part2.xhtml", ... (see
  // epub/Page.h).
  std::string file;
};

// A place in the reading order that an href of the publication names.
struct PagePlace {
  size_t spineIndex = 0;
  int32_t entry = 0;     // TOC slot, 1-based
  size_t part = 0;       // its content document, 0 for the first
  std::string fragment;  // the id in the page, or empty
};

// An image the pages show, under the name it has in the publication.
struct PublicationImage {
  int32_t entry = 0;      // TOC slot, 1-based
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
  // In reading order: one, or one for each part of a page cut where it asks
  // for a new page or because it is long; the first is the SpineItem's file.
  std::vector<ContentDocument> documents;
  std::string css;  // the book's fixed rules and the classes this page uses
};

class Publication;
namespace detail {
class PublicationState;
// The state behind a publication, for the EPUB writer.
PublicationState& StateOf(const Publication& publication);
}  // namespace detail

class Publication {
 public:
  // The pages in reading order: the page the information record's BODY
  // names, then the pages links reach from it, breadth first (its own links
  // in document order, then theirs, each page once), then every other page
  // in TOC order. Encrypted pages are left out. Never empty. Known from
  // planning; reads nothing more.
  const std::vector<SpineItem>& ReadingOrder() const;

  // The publication's metadata: title (never empty), creator, publisher,
  // subject (the genre), rights, language (never empty), identifier
  // (urn:isbn:... or urn:uuid:...) and the modification date. Reads the
  // first page of the reading order, whose code page the information record
  // is read in, and, for an identifier made from the book, the whole book
  // file. Warns of a TITLE_LANGUAGE or an ISBN it cannot use.
  const Metadata& Meta() const;
  // Meta() without the identifier (left empty), which for a book without a
  // valid ISBN is made from every byte of the book: what a view of the book
  // shows at once. Reads what Meta() reads but the whole book file.
  Metadata Description() const;
  // The modification date of Meta() in seconds since 1970 (UTC).
  int64_t Modified() const;

  // The content documents page `spineIndex` of the reading order becomes,
  // in order, its SpineItem's file first (RenderedPage::documents). Reads
  // that page. Raises EIndexError for an index past the reading order.
  std::vector<std::string> PageFiles(size_t spineIndex) const;
  // The page, content document and id an href of the contents or landmarks
  // ("text/chapter1.part2.xhtml#h-3") or of a content document
  // ("chapter1.xhtml") leads to; nullopt for one that leads to no page of
  // the reading order. Reads nothing.
  std::optional<PagePlace> Locate(const std::string& href) const;

  // The title of page `spineIndex` of the reading order: its <TITLE>, else
  // its first heading, else the book's title. Reads that page (and what
  // Meta() reads). Raises EIndexError for an index past the reading order.
  std::string PageTitle(size_t spineIndex) const;

  // The cover (see CoverImage); none when the book has no such picture.
  // Reads the first page and the pictures it opens with. A cover no page
  // shows is among Images() after the pictures the pages show.
  std::optional<CoverImage> Cover() const;

  // The table of contents: the menu page's links to other pages; else the
  // BODY page's when they are a list (two or more); each with the h1..h3
  // headings of the page it leads to beneath it (but one that repeats its
  // label; none when other links lead to places in that page; for a page
  // without headings, the anchors its .hidx entry names), and the headings of pages no such link names where the
  // reading order has them. Else the h1..h3 headings of all pages when there are two or more; else one entry per page,
  // labelled by its title, else its first heading, else the book's title. Hrefs are relative to the package directory
  // ("text/chapter1.xhtml#id"). Never empty. May read every page.
  std::vector<NavEntry> Contents() const;
  // "bodymatter" (the BODY page, else the first page) and, for a book with
  // a menu page, "toc".
  std::vector<Landmark> Landmarks() const;

  // The entry a reference in a page names ("ch2.html", "caf\xC3\xA9.html",
  // "pic.gif"), as the publication resolves its links and pictures: by the
  // entry's name, else by the names decoded as the pages are. Reads nothing
  // but what decoding the names takes.
  std::optional<int32_t> ResolveReference(const std::string& reference) const;

  // Every image the pages show, in the order the reading order first shows
  // them. Reads every page and every image they show. A picture that does
  // not decode whole, or has more pixels than a reader can hold, is none of
  // them (nor the cover): it is left out with a warning.
  std::vector<PublicationImage> Images() const;

 private:
  friend Publication PlanPublication(std::shared_ptr<const FileStream>, const ConvertOptions&);
  friend detail::PublicationState& detail::StateOf(const Publication&);
  explicit Publication(std::shared_ptr<detail::PublicationState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::PublicationState> state_;
};

// Plans the publication of the book at `bookPath`: checks the options (before
// the book is opened), opens and probes the book and works out the reading
// order, parsing the page the information record's BODY names and the pages
// links reach from it (one that cannot be read is passed over). Raises
// EConvertError (BadEncoding, BadLanguage) for options it cannot use,
// EFOpenError, EConvertError (NotABook, NoReadablePage, TooLarge) and what
// reading raises for a book it cannot plan.
Publication PlanPublication(const std::string& bookPath, const ConvertOptions& options = {});
// The same for the book `book` has opened (a read stream): everything is
// read from that file, whatever its path names meanwhile.
Publication PlanPublication(std::shared_ptr<const FileStream> book, const ConvertOptions& options = {});
// The same for a probed book: read from the file it holds open.
Publication PlanPublication(const BookIndex& book, const ConvertOptions& options = {});

// Page `spineIndex` of the reading order as the content documents the EPUB
// holds, byte for byte, and the stylesheet for them. Reads that page and the
// images it shows; besides, for a link to an anchor of another page, that
// page, and for an image whose name in the publication depends on what the
// pages before show (a name two images would take), those pages. Writes
// nothing. Raises EIndexError for an index past the reading order, and what
// reading raises for a page that cannot be read.
RenderedPage RenderPage(const Publication& publication, size_t spineIndex);

// The image a rendered page refers to by `href` ("../images/cover.png", or
// "images/cover.png" relative to the package directory, or "cover.png");
// nullopt for one the publication does not hold. An href that no page
// rendered so far uses has every page read to look for it, raising what
// reading raises.
std::optional<ImageContent> ImageByHref(const Publication& publication, std::string_view href);

// Raise EConvertError (BadEncoding / BadLanguage) for an encoding the
// conversion cannot read, or for text that is not a language tag; for a
// caller that checks its settings before any work.
void CheckEncoding(const std::string& encoding);
void CheckLanguage(const std::string& tag);

}  // namespace quarvel::epub
