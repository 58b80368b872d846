// SPDX-License-Identifier: MIT
#include "epub/Publication.h"

#include <algorithm>

#include "base/ByteString.h"
#include "base/Calendar.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/Text.h"
#include "base/WorkerPool.h"
#include "book/Language.h"
#include "book/Render.h"
#include "book/UniqueNames.h"
#include "epub/PublicationState.h"
#include "reader/BookIndex.h"
#include "readers/RbBook.h"

namespace quarvel::epub {

namespace {

// Plans a publication from a book: gives its pages and pictures file names in the container,
// resolves links and contents to those names, and renders single pages on demand. PublicationState
// holds the shared state and fills it lazily; Publication and the free functions take its lock
// before calling what changes it. Page names are fixed on construction, while picture names are
// given in reading order as far as a request needs. Because clashing names depend on that order,
// code that adds pictures must keep to it.
constexpr size_t kMaxStemLength = 40;
constexpr char kDefaultLanguage[] = "en";
constexpr char kPageExtension[] = ".xhtml";
// "chapter1.part2.xhtml": the dot sets a part apart from every page's own
// name, the word from a linked picture's page ("map.7.xhtml").
constexpr char kPartInfix[] = ".part";
constexpr char kPageStem[] = "page";
constexpr char kImageStem[] = "image";

// dcterms:modified of a book that gives no date, so that the bytes written
// depend on the book alone: 2000-01-01T00:00:00Z.
constexpr int64_t kUndatedModified = 946684800;

// `name` less its extension and any folders, in letters, digits, "-" and
// "_", for a file name in the container.
std::string SafeStem(const std::string& name, const char* fallback) {
  // A name without a dot is kept whole: rfind then gives npos and min picks the size.
  std::string stem = name.substr(0, std::min(name.rfind('.'), name.size()));
  std::string out;
  for (char c : stem) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    // Works byte by byte, so a character of two UTF-8 bytes becomes "__". Dots go too: "ch
    // 1.v2.html" becomes "ch_1_v2", which keeps a book's own names from looking like the ".partN"
    // form.
    out += ok ? c : '_';
  }
  if (out.size() > kMaxStemLength) out.resize(kMaxStemLength);
  // A name such as ".png" has nothing before its dot and gets the fallback.
  return out.empty() ? fallback : out;
}

std::string FormatDate(const Date& date) {
  char text[16];
  // Pads with zeros, so 7 April 2003 becomes "2003-04-07".
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

}  // namespace

namespace detail {

// Names every page up front, in chapter order. Spine index and chapter index are the same number
// from here on, and PartFile, PlaceHref and Locate rely on that.
PublicationState::PublicationState(std::shared_ptr<book::Book> book, const EpubOptions& options)
    : book_(std::move(book)), options_(options) {
  book::UniqueNames pageNames;
  const std::vector<book::ChapterInfo>& chapters = book_->Chapters();
  for (size_t i = 0; i < chapters.size(); ++i) {
    const std::string file = pageNames.Take(SafeStem(chapters[i].name, kPageStem), kPageExtension);
    // The way back from a file name to its page, for Locate.
    chapterOfFile_.emplace(file, i);
    spine_.push_back({i, file});
  }
}

void PublicationState::CheckIndex(size_t spineIndex) const {
  if (spineIndex >= spine_.size())
    throw EIndexError("page " + std::to_string(spineIndex) + " is past the reading order of " +
                      std::to_string(spine_.size()) + " pages");
}

std::string PublicationState::PartFile(size_t chapter, size_t part) const {
  const std::string& first = spine_.at(chapter).file;
  // The first part keeps the page's own name, so a link without an id works whether or not the
  // page is split.
  if (part == 0) return first;
  // Part numbers in names start at 1 while `part` starts at 0: part 1 of "chapter1.xhtml" is
  // "chapter1.part2.xhtml". Locate undoes this, so the two must change together.
  return first.substr(0, first.size() - std::string_view(kPageExtension).size()) + kPartInfix +
         std::to_string(part + 1) + kPageExtension;
}

std::vector<std::string> PublicationState::PartFiles(size_t chapter) {
  std::vector<std::string> files;
  for (size_t part = 0, parts = book_->Facts(chapter).Parts(); part < parts; ++part)
    files.push_back(PartFile(chapter, part));
  return files;
}

std::string PublicationState::PlaceHref(const book::Place& place) {
  if (place.id.empty()) return kTextDirectory + spine_.at(place.chapter).file;
  // An id may lie in any part of a split page, so the page's facts are asked which one. With "h-3"
  // in part 1, the result ends in "chapter1.part2.xhtml#h-3".
  return kTextDirectory + PartFile(place.chapter, book_->Facts(place.chapter).PartOf(place.id)) + "#" + place.id;
}

std::optional<PagePlace> PublicationState::Locate(const std::string& href) const {
  std::string_view file = href;
  // The directory is optional: hrefs as PlaceHref gives them and bare names as pages use among
  // themselves both work.
  if (StartsWith(file, kTextDirectory)) file.remove_prefix(std::string_view(kTextDirectory).size());
  const size_t hash = file.find('#');
  const std::string fragment = hash == std::string_view::npos ? "" : std::string(file.substr(hash + 1));
  // Without a "#", `hash` is npos and the whole name stays.
  file = file.substr(0, hash);
  PagePlace place;
  place.fragment = fragment;
  // Whole page names are tried first; the part form is looked at only when no page has the name.
  auto it = chapterOfFile_.find(std::string(file));
  if (it == chapterOfFile_.end() && EndsWith(file, kPageExtension)) {
    // "stem.partN.xhtml": part N - 1 of the page "stem.xhtml".
    const std::string_view stem = file.substr(0, file.size() - std::string_view(kPageExtension).size());
    const size_t infix = stem.rfind(kPartInfix);
    if (infix == std::string_view::npos) return std::nullopt;
    const std::string_view number = stem.substr(infix + std::string_view(kPartInfix).size());
    // Accepts just the way PartFile writes numbers. At most six digits also keeps std::stoul
    // within range, so it cannot throw.
    if (number.empty() || number.size() > 6 || number[0] == '0' ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    place.part = std::stoul(std::string(number)) - 1;
    it = chapterOfFile_.find(std::string(stem.substr(0, infix)) + kPageExtension);
    // "chapter1.part1.xhtml" is turned down, because part 0 goes by the page's own name.
    if (it == chapterOfFile_.end() || place.part == 0) return std::nullopt;
  }
  if (it == chapterOfFile_.end()) return std::nullopt;
  place.spineIndex = it->second;
  return place;
}

// --- Metadata ------------------------------------------------------------------------------

const Metadata& PublicationState::Meta() {
  // Built once and kept, so the reference returned stays good for as long as the state lives.
  if (meta_) return *meta_;
  const book::Metadata& from = book_->Meta();
  Metadata meta;
  meta.identifier = from.identifiers.empty() ? std::string() : from.identifiers.front().Uri();
  meta.title = from.title;
  for (const book::Creator& c : from.creators) meta.creators.push_back({c.name, c.fileAs});
  meta.publisher = from.publisher;
  meta.subjects = from.subjects;
  meta.rights = from.rights;
  if (from.date) meta.date = FormatDate(*from.date);
  meta.language = from.language.empty() ? std::string(kDefaultLanguage) : from.language;
  // The caller's time comes first, then the book's, then the constant. The clock is never read, so
  // the same input gives the same bytes.
  modified_ = options_.modified ? *options_.modified : from.modified.value_or(kUndatedModified);
  meta.modified = FormatUtc(modified_);
  meta_ = std::move(meta);
  return *meta_;
}

int64_t PublicationState::Modified() {
  // modified_ is set while the metadata is built, so that has to happen first.
  Meta();
  return modified_;
}

// --- Pictures ------------------------------------------------------------------------------

void PublicationState::NameImage(const book::PictureInfo& picture) {
  // A picture shown many times keeps its first name and takes up no further one.
  if (imageFile_.count(picture.id)) return;
  const std::string name = imageNames_.Take(SafeStem(picture.name, kImageStem), picture.extension);
  imageFile_[picture.id] = name;
  mediaType_[picture.id] = picture.mediaType;
  // The order of this list is the order NamedImages returns. Each id in it must also be in
  // imageFile_ and mediaType_, or the lookups there throw.
  imageOrder_.push_back(picture.id);
  imageByFile_.emplace(name, picture.id);
}

// Gives names to the pictures of every page up to and including `spineIndex`, going on where the
// last call stopped. With 2 pages done, asking for index 3 names those of pages 2 and 3. An index
// at or past the end covers the whole book, and repeated calls cost nothing.
void PublicationState::NameImagesThrough(size_t spineIndex) {
  for (; namedThrough_ <= spineIndex && namedThrough_ < spine_.size(); ++namedThrough_) {
    const book::PageFacts& facts = book_->Facts(namedThrough_);
    for (const std::optional<book::PictureId>& p : book_->ResolvePictures(namedThrough_, facts.images))
      if (p)
        if (const std::optional<book::PictureInfo> info = book_->Picture(*p)) NameImage(*info);
  }
}

// Whether the picture's name comes out the same whatever the chapters show
// before it: no other name of the book has its stem, and its stem is not
// one that a stem two names share could be given with "-N".
bool PublicationState::NameIsOrderFree(const book::PictureInfo& picture) {
  if (!stemCounts_) {
    stemCounts_.emplace();
    // Counted once over all the book's names, in lower case and without extensions: "Map.png" and
    // "map.jpg" both count for "map", so neither is free of the order.
    for (const std::string& name : book_->Names()) ++(*stemCounts_)[LowerAscii(SafeStem(name, kImageStem))];
  }
  const std::string stem = LowerAscii(SafeStem(picture.name, kImageStem));
  const auto own = stemCounts_->find(stem);
  if (own == stemCounts_->end() || own->second != 1) return false;
  const size_t dash = stem.rfind('-');
  // Only a stem ending in "-" and digits can collide with a generated name; "map" or "map-"
  // cannot.
  if (dash == std::string::npos || dash + 1 == stem.size() ||
      !std::all_of(stem.begin() + static_cast<std::ptrdiff_t>(dash) + 1, stem.end(),
                   [](char c) { return c >= '0' && c <= '9'; }))
    return true;
  // "map-2" is in doubt only if two or more names share the stem "map", since one of those could
  // be given "map-2".
  const auto family = stemCounts_->find(stem.substr(0, dash));
  return family == stemCounts_->end() || family->second < 2;
}

// Finds the picture's file with as little work as possible: the name it already has, else a name
// that cannot depend on order, else by naming everything up to this page. The path returned is
// relative to a content document.
std::optional<std::string> PublicationState::PictureSource(const book::PictureInfo& picture, size_t spineIndex,
                                                           bool inOrder) {
  if (inOrder) NameImagesThrough(spineIndex);
  std::string file;
  if (const auto it = imageFile_.find(picture.id); it != imageFile_.end()) {
    file = it->second;
  } else if (NameIsOrderFree(picture)) {
    file = SafeStem(picture.name, kImageStem) + picture.extension;
    // Recorded for lookup by file only. imageFile_ and imageOrder_ are left alone, so the picture
    // still takes its place in reading order when NameImagesThrough reaches it.
    imageByFile_.emplace(file, picture.id);
  } else {
    NameImagesThrough(spineIndex);
    // Throws if the pass above did not name the picture, so it must be one shown on a page up to
    // `spineIndex`.
    file = imageFile_.at(picture.id);
  }
  return std::string("../") + kImageDirectory + file;
}

std::vector<PublicationImage> PublicationState::NamedImages() const {
  std::vector<PublicationImage> images;
  for (book::PictureId id : imageOrder_) images.push_back({id, imageFile_.at(id), mediaType_.at(id)});
  return images;
}

// The name takes the picture's number: unlike the pages' and the images'
// names, it is known whatever order the pages are rendered in, and the dot
// sets it apart from every page's.
std::string PublicationState::PicturePage(book::PictureId picture) {
  const std::optional<book::PictureInfo> info = book_->Picture(picture);
  // A picture that cannot be described still gets a steady name: number 7 becomes "image.7.xhtml".
  return SafeStem(info ? info->name : std::string(), kImageStem) + "." + std::to_string(picture) + kPageExtension;
}

std::string PublicationState::NamePicture(book::PictureId picture) {
  const std::optional<book::PictureInfo> info = book_->Picture(picture);
  if (!info) throw EIndexError("picture " + std::to_string(picture) + " cannot be shown");
  // Takes the next name in turn. Called before the pages' pictures are all named, it can change
  // which of two clashing pictures gets the plain name.
  NameImage(*info);
  return imageFile_.at(picture);
}

std::optional<ImageContent> PublicationState::NamedImage(const std::string& file) {
  const auto it = imageByFile_.find(file);
  if (it == imageByFile_.end()) return std::nullopt;
  // The drawn cover is not a picture of the book, so its bytes come from Cover and not from book_.
  if (it->second == kDrawnCover) return Cover();
  const std::optional<book::PictureInfo> info = book_->Picture(it->second);
  if (!info) return std::nullopt;
  return ImageContent{it->second, book_->PictureBytes(it->second), info->mediaType};
}

// Returns the book's own cover, or else one drawn by the caller's function. The cover joins the
// named images only once every page's pictures have names; before that it is returned without
// being listed, and a later call adds it.
std::optional<CoverImage> PublicationState::Cover() {
  const std::optional<book::PictureId> cover = book_->Cover();
  if (!cover) {
    if (!options_.drawCover) return std::nullopt;
    // Two levels of optional: the outer one says that drawing was tried, the inner one whether it
    // gave a usable picture. A rejected result is therefore not drawn again.
    if (!drawnCover_) {
      const Metadata& meta = Meta();
      std::string authors;
      for (const Creator& c : meta.creators) authors += (authors.empty() ? "" : " & ") + c.name;
      std::string png = options_.drawCover(meta.title, authors);
      const std::optional<book::PictureType> type = book::SniffPicture(png);
      std::string why;
      // Set after drawing, so if drawCover throws, the next call tries once more.
      drawnCover_.emplace();
      // What the caller drew is used only if it is a PNG and passes the picture check; otherwise
      // there is no cover.
      if (type && type->kind == book::PictureKind::Png && book::CheckPicture(png, type->kind, why))
        *drawnCover_ = CoverImage{kDrawnCover, std::move(png), type->mediaType};
    }
    // The count keeps later calls from listing the drawn cover twice.
    if (*drawnCover_ && namedThrough_ >= spine_.size() && !imageFile_.count(kDrawnCover)) {
      imageFile_[kDrawnCover] = kDrawnCoverFile;
      mediaType_[kDrawnCover] = (*drawnCover_)->mediaType;
      imageOrder_.push_back(kDrawnCover);
      imageByFile_.emplace(kDrawnCoverFile, kDrawnCover);
    }
    return *drawnCover_;
  }
  const std::optional<book::PictureInfo> info = book_->Picture(*cover);
  if (!info) return std::nullopt;
  // A cover no page shows is packaged after the pictures the pages show.
  if (namedThrough_ >= spine_.size()) NameImage(*info);
  return CoverImage{*cover, book_->PictureBytes(*cover), info->mediaType};
}

// Looks at the first part of the first page alone; a size of exactly kSmallFirstDocument gives
// false.
bool PublicationState::OpensWithTitlePage() { return book_->Facts(0).firstPartBytes > kSmallFirstDocument; }

// --- Pages ---------------------------------------------------------------------------------

// The href a link gets: an external address as it is, the content document
// (and the id) a place is in, or the page that shows a picture.
std::optional<std::string> PublicationState::LinkHref(const book::LinkTarget& target) {
  switch (target.kind) {
    case book::LinkTarget::Kind::External:
      return target.uri;
    case book::LinkTarget::Kind::Chapter:
      // Content documents share one directory, so links between them carry the bare file name.
      return PlaceHref(target.place).substr(std::string_view(kTextDirectory).size());
    case book::LinkTarget::Kind::Picture:
      // A side effect of rendering: the linked picture needs a page of its own, and
      // linkedPictures_ is complete only after every page has been rendered.
      linkedPictures_.insert(target.picture);
      return PicturePage(target.picture);
    case book::LinkTarget::Kind::None:
      break;
  }
  return std::nullopt;
}

std::vector<std::string> PublicationState::Render(const book::Chapter& chapter, book::StyleSheet& styles, bool inOrder,
                                                  book::AccessFacts* access) {
  const size_t spineIndex = chapter.index;
  // In order, all names up to this page are settled before rendering. Otherwise PictureSource
  // settles just those it is asked for.
  if (inOrder) NameImagesThrough(spineIndex);
  book::RenderSettings settings;
  settings.stylesheet = std::string("../") + kStyleFile;
  settings.href = [&](const book::LinkTarget& target) { return LinkHref(target); };
  // Passes false because any naming in order was done above.
  settings.src = [&](const book::PictureInfo& picture) { return PictureSource(picture, spineIndex, false); };
  settings.access = access;
  return book::RenderChapter(*book_, chapter, styles, settings);
}

// --- Navigation ----------------------------------------------------------------------------

std::vector<NavEntry> PublicationState::TableOfContents() {
  std::vector<NavEntry> entries;
  for (const book::NavPoint& point : book_->Contents())
    entries.push_back({point.label, PlaceHref(point.place), point.level});
  return entries;
}

std::vector<Landmark> PublicationState::Landmarks() {
  const book::NavigationWords words = book::NavigationWordsFor(Meta().language);
  std::vector<Landmark> marks;
  // Marks lead to the first part of their chapter, without an id. A type other than "toc" is
  // labelled with the word for the start.
  for (const book::Landmark& mark : book_->Landmarks())
    marks.push_back({mark.type, mark.type == "toc" ? words.contents : words.start,
                     kTextDirectory + spine_.at(mark.place.chapter).file});
  return marks;
}

// Takes no lock itself; callers lock before they use anything that changes.
PublicationState& StateOf(const Publication& publication) { return *publication.state_; }

}  // namespace detail

// --- The publication -----------------------------------------------------------------------

const std::vector<SpineItem>& Publication::ReadingOrder() const { return state_->Spine(); }

const Metadata& Publication::Meta() const {
  const auto lock = state_->Lock();
  // The reference outlives the lock, which works because the metadata is not changed once built.
  return state_->Meta();
}

int64_t Publication::Modified() const {
  const auto lock = state_->Lock();
  return state_->Modified();
}

std::vector<std::string> Publication::PageFiles(size_t spineIndex) const {
  const auto lock = state_->Lock();
  state_->CheckIndex(spineIndex);
  return state_->PartFiles(spineIndex);
}

std::optional<PagePlace> Publication::Locate(const std::string& href) const {
  const auto lock = state_->Lock();
  return state_->Locate(href);
}

std::string Publication::PageTitle(size_t spineIndex) const {
  // Done without the lock: the spine is filled in the constructor and only read afterwards.
  state_->CheckIndex(spineIndex);
  return state_->TheBook().ChapterTitle(spineIndex);
}

std::optional<CoverImage> Publication::Cover() const {
  const auto lock = state_->Lock();
  return state_->Cover();
}

bool Publication::OpensWithTitlePage() const {
  const auto lock = state_->Lock();
  return state_->OpensWithTitlePage();
}

std::vector<NavEntry> Publication::Contents() const {
  const auto lock = state_->Lock();
  return state_->TableOfContents();
}

std::vector<Landmark> Publication::Landmarks() const {
  const auto lock = state_->Lock();
  return state_->Landmarks();
}

std::vector<PublicationImage> Publication::Images() const {
  const auto lock = state_->Lock();
  // One past the last index, so namedThrough_ reaches the end of the spine. Cover adds its picture
  // only in that state, so this call must come first.
  state_->NameImagesThrough(state_->Spine().size());
  state_->Cover();  // named after the pictures the pages show
  return state_->NamedImages();
}

book::Book& Publication::Book() const { return state_->TheBook(); }

Publication PlanPublication(std::shared_ptr<book::Book> book, const EpubOptions& options) {
  return Publication(std::make_shared<detail::PublicationState>(std::move(book), options));
}

namespace {

readers::RbOptions ReadingOptions(const ConvertOptions& options) {
  readers::RbOptions read;
  read.encoding = options.encoding;
  read.language = options.language;
  read.onWarning = options.onWarning;
  // Without a pool from the caller, reading uses the process-wide shared one.
  read.pool = options.pool ? *options.pool : WorkerPool::Shared();
  return read;
}

EpubOptions WritingOptions(const ConvertOptions& options) {
  // Filled by position, so the order here must follow the fields of EpubOptions.
  return {options.force, options.modified, options.drawCover, options.pool};
}

}  // namespace

Publication PlanPublication(const std::string& bookPath, const ConvertOptions& options) {
  return PlanPublication(readers::RbBook::Open(bookPath, ReadingOptions(options)), WritingOptions(options));
}

Publication PlanPublication(std::shared_ptr<const FileStream> book, const ConvertOptions& options) {
  return PlanPublication(readers::RbBook::Open(std::move(book), ReadingOptions(options)), WritingOptions(options));
}

Publication PlanPublication(const BookIndex& book, const ConvertOptions& options) {
  return PlanPublication(readers::RbBook::Open(book, ReadingOptions(options)), WritingOptions(options));
}

RenderedPage RenderPage(const Publication& publication, size_t spineIndex) {
  detail::PublicationState& state = detail::StateOf(publication);
  state.CheckIndex(spineIndex);
  // Read before the lock is taken, so that other threads are not held up by it.
  const std::shared_ptr<const book::Chapter> chapter = state.TheBook().ReadChapter(spineIndex);
  const auto lock = state.Lock();
  // A new sheet for each call, so the CSS returned covers this page alone.
  book::StyleSheet styles;
  RenderedPage rendered;
  // Out of order, so one page can be rendered without first going through the pictures of all the
  // pages before it.
  std::vector<std::string> parts = state.Render(*chapter, styles, false);
  for (size_t i = 0; i < parts.size(); ++i)
    rendered.documents.push_back({state.PartFile(spineIndex, i), std::move(parts[i])});
  rendered.css = styles.Css();
  return rendered;
}

std::optional<ImageContent> ImageByHref(const Publication& publication, std::string_view href) {
  std::string_view file = href;
  if (StartsWith(file, "../")) file.remove_prefix(3);
  if (StartsWith(file, kImageDirectory)) file.remove_prefix(std::string_view(kImageDirectory).size());
  // Names in the image directory contain no "/", so anything with one left cannot match.
  if (file.empty() || file.find('/') != std::string_view::npos) return std::nullopt;
  detail::PublicationState& state = detail::StateOf(publication);
  const auto lock = state.Lock();
  // The quick way, for images already named, such as those of pages rendered earlier.
  if (auto image = state.NamedImage(std::string(file))) return image;
  // On a miss the whole book is named, then the cover, and the lookup is repeated. Later misses
  // are cheap, since there are no pages left to go through.
  state.NameImagesThrough(state.Spine().size());
  state.Cover();
  return state.NamedImage(std::string(file));
}

}  // namespace quarvel::epub
