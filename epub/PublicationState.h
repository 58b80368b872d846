// SPDX-License-Identifier: MIT
#pragma once
// What a Publication has learnt of its book so far, for the model itself and
// the EPUB writer in this folder; nothing else includes it. Every member
// function but DecodePage expects the caller to hold Lock().
//
// What the reading order, the table of contents and the links between pages
// need to know of a page (its title, headings, links, images and ids) is
// learnt when the page is rendered, or earlier from a parse of its own when
// something needs it first: the pages links reach from the BODY page for
// the reading order, the first
// page for the metadata and the cover, the target of a link to an anchor
// further on.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "epub/Book.h"
#include "epub/Page.h"
#include "epub/PictureCheck.h"
#include "epub/Publication.h"
#include "epub/Text.h"

namespace quarvel {
class ImageFixRule;
}

namespace quarvel::epub {

class StyleSheet;
struct AccessFacts;

namespace detail {

class PublicationState {
 public:
  // Checks the options, then opens and probes the book.
  PublicationState(std::shared_ptr<const FileStream> book, const ConvertOptions& options);

  std::unique_lock<std::mutex> Lock() const { return std::unique_lock<std::mutex>(mutex_); }

  const Book& TheBook() const { return book_; }
  const ConvertOptions& Options() const { return options_; }

  // --- The plan ----------------------------------------------------------------------

  // The reading order, worked out the first time (see Publication). Raises
  // EConvertError (NoReadablePage) for a book with no page to read.
  const std::vector<SpineItem>& Spine();
  const std::vector<int32_t>& SpineEntries();
  // Raises EIndexError for an index past the reading order.
  int32_t SpinePage(size_t spineIndex);
  // The content document `part` of `page` (0 for the first), and all of
  // them (which parses the page).
  std::string PartFile(int32_t page, size_t part) const;
  std::vector<std::string> PartFiles(int32_t page);
  std::optional<PagePlace> Locate(const std::string& href);

  const Metadata& Meta();
  // The metadata but the identifier, which may take reading the whole book.
  const Metadata& MetaBasics();
  // The entry a reference in a page names (Publication::ResolveReference).
  std::optional<int32_t> ResolveEntry(const std::string& reference);
  int64_t Modified();
  std::optional<CoverImage> Cover();
  std::vector<NavEntry> TableOfContents();
  std::vector<Landmark> Landmarks();
  std::string PageTitle(int32_t page);

  // Names the images of the pages of the reading order up to and including
  // `spineIndex`, in the order they show them, parsing those not parsed yet.
  void NameImagesThrough(size_t spineIndex);
  // The named images in the order they were named.
  std::vector<PublicationImage> NamedImages() const;

  // The pictures the pages rendered so far link to (not show), by entry.
  // Each is shown by a content document of its own outside the reading
  // order, named by PicturePage.
  const std::set<int32_t>& LinkedPictures() const { return linkedPictures_; }
  std::string PicturePage(int32_t entry) const;
  // Names the picture, after those named so far; returns its name.
  std::string NamePicture(int32_t entry);
  // The image named `file`, when it has been named.
  std::optional<ImageContent> NamedImage(const std::string& file);
  // The bytes of an image named in reading order, moved out: the writer
  // needs them once, and the state reads them again should it be asked.
  std::string TakeImageBytes(int32_t entry);

  // --- Pages -----------------------------------------------------------------------

  using Decoders = std::map<std::string, std::unique_ptr<Decoder>>;

  // A page read and decoded, not yet taken in.
  struct DecodedPage {
    int32_t page = 0;
    size_t stored = 0;           // the entry's bytes
    std::string text;            // UTF-8
    std::string encoding;        // what it was read as
    std::string unknownCharset;  // a charset it declares that no decoder knows
  };

  // Reads and decodes a page: by its byte order mark, else the encoding asked
  // for, else the charset it declares, else windows-1252. Changes nothing of
  // the state but `decoders`, so that another thread may run it, without
  // the lock, with decoders of its own.
  DecodedPage DecodePage(int32_t page, Decoders& decoders) const;

  // Page `spineIndex` of the reading order, decoded already, as its content
  // documents (PartFiles) with classes made in `styles`. `inOrder`: the pages before it
  // have been rendered already, so that its images are named as they come.
  // Otherwise only images whose name depends on earlier pages make those be
  // parsed. Adds what the page holds for readers who do not read it by
  // sight to `access` when one is given (the writer sums every page's).
  // Warns of markup left out of the page.
  std::vector<std::string> RenderPage(size_t spineIndex, DecodedPage decoded, StyleSheet& styles, bool inOrder,
                                      AccessFacts* access = nullptr);

 private:
  struct ImageInfo {
    bool usable = false;
    std::string bytes;
    std::string mediaType;
    const char* extension = nullptr;
    PictureSize size;
    std::string file;    // in the image directory, given in reading order
    bool taken = false;  // the bytes went to the writer; read again when asked
  };

  const std::vector<int32_t>& Readable();
  bool IsReadablePage(int32_t index);
  std::optional<int32_t> BodyPage();
  std::optional<int32_t> MenuPage();

  std::string ReadCounted(int32_t index, int64_t maxBytes);
  void Count(int32_t index, size_t size);
  Decoder& DecoderFor(const std::string& encoding);
  std::string Accept(DecodedPage d);
  const PageFacts& Facts(int32_t page);

  std::optional<int32_t> LinkedPage(const std::string& href);
  std::optional<int32_t> LinkedPicture(const std::string& href);
  std::optional<int32_t> LinkedPageOrSelf(const std::string& href, int32_t page);
  std::optional<int32_t> ResolveImage(const std::string& src, ImageFixRule& rule);
  ImageInfo& Image(int32_t entry);
  void NameImage(int32_t entry, ImageInfo& image);
  bool NameIsOrderFree(int32_t entry);
  std::optional<std::string> LinkHref(const std::string& href, int32_t page);
  std::string LinkLabel(const std::string& href, int32_t page);
  static bool DecorativePicture(xmlNodePtr img, PictureSize size);
  size_t ElementShare(int32_t page);
  void WarnCuts(int32_t page, const MarkupCuts& cuts);

  std::string InfoText(const std::string& bytes);
  // A link of a page of links, as an entry of the contents.
  struct LinkEntry {
    int32_t target = 0;
    bool pageStart = false;  // it leads to the page, not to a place in it
    NavEntry entry;
  };
  std::vector<LinkEntry> LinkEntries(int32_t page);
  std::vector<NavEntry> HeadingEntries(int32_t page, int top, const std::string& label);
  std::vector<std::string> IndexedNames(int32_t page);
  std::vector<NavEntry> ContentsFromLinks(int32_t linksPage, const std::vector<LinkEntry>& links);
  std::optional<int32_t> CoverEntry();
  std::string PageLabel(int32_t page);
  void Warn(const std::string& message);

  mutable std::mutex mutex_;
  std::string forcedEncoding_;
  Book book_;
  ConvertOptions options_;
  std::vector<int32_t> readable_;
  std::unordered_set<int32_t> readableSet_;
  bool readableDone_ = false;
  std::vector<int32_t> spineEntries_;
  std::vector<SpineItem> spine_;
  std::unordered_map<int32_t, size_t> spineIndex_;  // page -> its place in the spine
  std::map<int32_t, std::string> pageFile_;
  std::unordered_map<std::string, int32_t> pageOfFile_;  // the first content document of each page -> the page
  std::optional<Metadata> meta_;
  bool identified_ = false;  // meta_ has its identifier
  int64_t modified_ = 0;
  std::map<int32_t, PageFacts> facts_;
  std::map<int32_t, std::string> pageEncoding_;
  std::map<int32_t, ImageInfo> images_;
  std::vector<int32_t> imageOrder_;                                       // named in reading order
  std::set<std::string> imageNames_;                                      // lower case, named in reading order
  size_t namedThrough_ = 0;                                               // spine pages whose images are named
  std::map<std::string, int32_t> imageByFile_;                            // every name given -> entry
  std::optional<std::map<std::string, size_t>> stemCounts_;               // lower-case stem -> entries
  std::optional<std::unordered_map<std::string, int32_t>> decodedNames_;  // non-ASCII names decoded, lower case
  std::set<int32_t> linkedPictures_;
  bool coverDone_ = false;
  std::optional<int32_t> coverEntry_;
  Decoders decoders_;
  std::set<int32_t> counted_;
  int64_t total_ = 0;
  std::set<std::string> warned_;
  uint64_t pageBytes_ = 0;       // the stored bytes of the readable pages
  bool elementsWarned_ = false;  // one warning for the elements a book's pages lose
};

}  // namespace detail

}  // namespace quarvel::epub
