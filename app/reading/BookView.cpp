// SPDX-License-Identifier: MIT
#include "app/reading/BookView.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdio>

#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/Text.h"
#include "book/Creators.h"
#include "book/Encoding.h"
#include "book/Page.h"
#include "book/Render.h"
#include "book/Words.h"
#include "frontend/Messages.h"

namespace quarvel::app {

namespace {

// Pages and pictures kept: enough for turning back and forth and for the
// pictures of a page or two.
constexpr size_t kCachedPages = 4;
constexpr size_t kCachedPageBytes = 24 << 20;

// Measures a page for the cache limit by its stylesheet and body parts; the id tables and short
// strings are not counted.
size_t BytesOf(const RenderedPage& page) {
  size_t bytes = page.css.size();
  for (const std::string& part : page.parts) bytes += part.size();
  return bytes;
}
constexpr size_t kCachedImageBytes = 32 << 20;

// Splits the body of `xhtml` into the page's parts of whole top-level
// elements and notes which part holds each id.
void SplitBody(const std::string& xhtml, RenderedPage& page) {
  // The smart pointer frees the tree on every way out, exceptions included. NONET keeps the parser
  // off the network, and HUGE lifts its built-in size limits for long pages.
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
      xmlReadMemory(xhtml.data(), static_cast<int>(xhtml.size()), nullptr, "UTF-8",
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE),
      xmlFreeDoc);
  xmlNodePtr body = nullptr;
  if (xmlNodePtr root = doc ? xmlDocGetRootElement(doc.get()) : nullptr)
    for (xmlNodePtr c = root->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE && book::NameOf(c) == "body") body = c;
  // Text that does not parse gives a null document, hence no root and no body, and the page then
  // keeps an empty list of parts.
  if (!body) return;
  std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(), xmlBufferFree);
  if (!buffer) throw std::bad_alloc();
  std::string part;
  // Children are gathered until a part reaches kPagePartBytes (8192). With children of 3000, 6000
  // and 1000 bytes, the first two make part 0 at 9000 bytes, and the third is left for part 1.
  for (xmlNodePtr c = body->children; c; c = c->next) {
    xmlBufferEmpty(buffer.get());
    if (xmlNodeDump(buffer.get(), doc.get(), c, 0, 0) < 0) continue;
    part.append(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                static_cast<size_t>(xmlBufferLength(buffer.get())));
    // The part being filled is not in the list yet, so the list's size is the index it will get.
    // This has to run before the push below. For a repeated id, emplace keeps the first part
    // found.
    book::ForEachElement(c, [&](xmlNodePtr n) {
      if (const auto id = book::Attribute(n, "id")) page.idPart.emplace(*id, page.parts.size());
    });
    if (part.size() >= kPagePartBytes) {
      page.parts.push_back(std::move(part));
      // A moved-from string has no specified content, so it is cleared before it is filled again.
      part.clear();
    }
  }
  // Adds the short remainder. A body with no children still yields one empty part, so a page whose
  // body was found has a part 0.
  if (!part.empty() || page.parts.empty()) page.parts.push_back(std::move(part));
}

// What the reader is told of a page that could not be read whole.
std::string Notice(const book::Chapter& chapter) {
  switch (chapter.state) {
    case book::ChapterState::Damaged:
      try {
        // The stored exception is thrown again so that CurrentErrorText runs while it is the one
        // being handled.
        std::rethrow_exception(chapter.damage);
      } catch (...) {
        return frontend::CurrentErrorText();
      }
    case book::ChapterState::TooLarge:
      return frontend::PageCutText(readers::kMaxPageBytes);
    case book::ChapterState::Encrypted:
      return frontend::EncryptedPageText();
    case book::ChapterState::Whole:
      break;
  }
  return {};
}

}  // namespace

std::optional<size_t> BookView::IndexOf(int32_t entry) const {
  const std::optional<size_t> chapter = book_->ChapterOfEntry(entry);
  // spine_ holds only the first LinearChapters() chapters. With 10 of them, chapter 12 has no
  // place in the reading order and gives nullopt, though Page still renders it.
  if (chapter && *chapter < spine_.size()) return chapter;
  return std::nullopt;
}

std::string RenderedPage::Body() const {
  std::string body;
  for (const std::string& part : parts) body += part;
  return body;
}

BookView::BookView(std::shared_ptr<const FileStream> file, const std::string& encoding) : file_(std::move(file)) {
  // An empty name skips both calls and leaves encoding_ empty, which stands for each page's own
  // encoding.
  if (!encoding.empty()) {
    book::CheckEncoding(encoding);
    encoding_ = book::CanonicalEncoding(encoding);
  }
  Open();
}

BookView::~BookView() = default;

void BookView::Open() {
  readers::RbOptions options;
  options.encoding = encoding_;
  options.tolerant = true;
  book_ = readers::RbBook::Open(file_, options);
  // SetEncoding calls Open again, so the lists are emptied before they are filled from the new
  // book.
  spine_.clear();
  weights_.clear();
  for (size_t i = 0; i < book_->LinearChapters(); ++i) {
    spine_.push_back(book_->EntryOf(i));
    // Runs in step with spine_: the same index means the same chapter. An entry of length 0 still
    // weighs 1, so no page has a weight of zero.
    weights_.push_back(std::max<int64_t>(1, Container().Entry(spine_.back()).length));
  }
  cover_.reset();
  if (const std::optional<book::PictureId> cover = book_->Cover())
    if (const std::optional<book::PictureInfo> info = book_->Picture(*cover))
      cover_ = book::PictureContent{*cover, book_->PictureBytes(*cover), info->mediaType};
}

const std::string& BookView::Path() const { return Container().Path(); }

void BookView::SetEncoding(const std::string& encoding) {
  std::string canonical;
  if (!encoding.empty()) {
    book::CheckEncoding(encoding);
    canonical = book::CanonicalEncoding(encoding);
  }
  // Canonical names are compared, so another spelling of the current encoding keeps the book and
  // its caches.
  if (canonical == encoding_) return;
  encoding_ = canonical;
  // The caches are keyed by entry number alone, so a page decoded the old way would otherwise be
  // served as the new one. The byte count has to return to zero together with the pictures it
  // counts.
  pages_.clear();
  images_.clear();
  imageBytes_ = 0;
  // The model reads the record and the labels in the new encoding too.
  Open();
}

BookMetadata BookView::Metadata() {
  const book::Metadata description = book_->Description();
  BookMetadata meta;
  meta.title = description.title;
  meta.author = book::CreatorNames(description.creators);
  meta.publisher = description.publisher;
  // The separator goes in only once there is text before it: "History" and "Travel" become
  // "History; Travel".
  for (const std::string& s : description.subjects) meta.genre += (meta.genre.empty() ? "" : "; ") + s;
  if (description.date) {
    // A four-digit year needs ten characters and the terminator; snprintf cuts anything longer to
    // the buffer. Year 1999, month 3, day 7 gives 1999-03-07.
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", description.date->year, description.date->month,
                  description.date->day);
    meta.date = text;
  }
  return meta;
}

std::shared_ptr<const RenderedPage> BookView::Page(int32_t entry) {
  for (auto it = pages_.begin(); it != pages_.end(); ++it) {
    if ((*it)->entry != entry) continue;
    // Moves the list node to the front without copying it, which keeps the list ordered by last
    // use for the eviction below.
    pages_.splice(pages_.begin(), pages_, it);
    return pages_.front();
  }
  const std::optional<size_t> index = book_->ChapterOfEntry(entry);
  if (!index) throw EIndexError("entry " + std::to_string(entry) + " is not a page of the book");

  const std::shared_ptr<const book::Chapter> chapter = book_->ReadChapter(*index);
  auto page = std::make_shared<RenderedPage>();
  page->entry = entry;
  page->state = chapter->state;
  page->notice = Notice(*chapter);
  page->encoding = chapter->encoding;
  // A reference into the chapter, which the shared pointer above keeps alive until this method
  // returns.
  const book::PageFacts& facts = chapter->page->Facts();
  page->label = facts.Label();
  page->ids = facts.ids;

  book::RenderSettings settings;
  settings.stylesheet = "style.css";
  settings.parts = false;
  // The page sets the book's colours its own way (PageView), readable on
  // its theme, or leaves them.
  settings.keepColors = true;
  // A place in the book becomes a link by entry number, not chapter number: the chapter with entry
  // 12 and id "n3" gives "rbpage:12#n3", and without an id "rbpage:12". Kinds other than these two
  // get no address.
  settings.href = [this](const book::LinkTarget& target) -> std::optional<std::string> {
    switch (target.kind) {
      case book::LinkTarget::Kind::External:
        return target.uri;
      case book::LinkTarget::Kind::Chapter: {
        std::string href = std::string(kPageScheme) + ":" + std::to_string(book_->EntryOf(target.place.chapter));
        if (!target.place.id.empty()) href += "#" + target.place.id;
        return href;
      }
      default:
        return std::nullopt;
    }
  };
  settings.src = [](const book::PictureInfo& picture) -> std::optional<std::string> {
    return std::string(kImageScheme) + ":" + std::to_string(picture.id);
  };
  book::StyleSheet styles;
  book::AccessFacts access;
  settings.access = &access;
  const std::string xhtml = book::RenderChapter(*book_, *chapter, styles, settings).front();
  // Rendering fills both access and styles, so they are read only after RenderChapter has
  // returned.
  page->picturesLeftOut = access.leftOut;
  page->css = styles.Css();
  page->colorClasses = styles.ColorClasses();
  page->faceClasses = styles.FaceClasses();
  SplitBody(xhtml, *page);
  pages_.push_front(page);
  size_t bytes = 0;
  for (const auto& p : pages_) bytes += BytesOf(*p);
  // Drops the least recently used pages while either limit is passed. Three pages of 10 MiB make
  // 30, over the limit of 24, so the oldest goes and 20 remain. The page just added stays even if
  // it is over the limit alone, and callers holding a dropped page keep it through their shared
  // pointer.
  while (pages_.size() > 1 && (pages_.size() > kCachedPages || bytes > kCachedPageBytes)) {
    bytes -= BytesOf(*pages_.back());
    pages_.pop_back();
  }
  return page;
}

// Returns null when the book has no such picture or reading it fails; a null result is cached like
// a picture.
std::shared_ptr<const ShownPicture> BookView::Image(int32_t entry) {
  for (auto it = images_.begin(); it != images_.end(); ++it) {
    if (it->first != entry) continue;
    images_.splice(images_.begin(), images_, it);
    return images_.front().second;
  }
  std::shared_ptr<ShownPicture> image;
  if (const std::optional<book::PictureInfo> info = book_->Picture(entry)) {
    try {
      image = std::make_shared<ShownPicture>(ShownPicture{book_->PictureBytes(entry), info->mediaType});
    } catch (const EQuarvelError&) {
      // A picture that cannot be read is left out, as the page leaves it out.
    }
  }
  // Pictures that are not there are remembered too, so a page that uses
  // one many times asks the book once.
  imageBytes_ += image ? image->bytes.size() : 0;
  images_.emplace_front(entry, image);
  // A remembered null counts as no bytes, so it leaves the list only when real pictures push the
  // total over the limit. The newest entry always stays.
  while (images_.size() > 1 && imageBytes_ > kCachedImageBytes) {
    if (images_.back().second) imageBytes_ -= images_.back().second->bytes.size();
    images_.pop_back();
  }
  return image;
}

std::vector<ContentsEntry> BookView::Contents(const std::atomic<bool>* cancel) {
  // The contents may read every page: they are read here one by one first,
  // where `cancel` can stop between two pages.
  for (size_t i = 0; i < book_->Chapters().size(); ++i) {
    if (cancel && cancel->load()) return {};
    (void)book_->Facts(i);
  }
  // Looked at once more, since a cancel during the last page's read is not seen by the loop.
  if (cancel && cancel->load()) return {};
  std::vector<ContentsEntry> entries;
  for (const book::NavPoint& point : book_->Contents())
    entries.push_back({point.label, book_->EntryOf(point.place.chapter), point.place.id, point.level});
  return entries;
}

std::string BookView::Words(int32_t entry) {
  const std::optional<size_t> index = IndexOf(entry);
  // An entry outside the reading order gives empty text here, where Page raises for an entry it
  // does not know.
  if (!index) return {};
  const std::shared_ptr<const book::Chapter> chapter = book_->ReadChapter(*index);
  if (!chapter->page->Doc()) return {};
  // The tree belongs to the chapter, so the shared pointer to it has to live until the words have
  // been taken.
  xmlNodePtr root = xmlDocGetRootElement(chapter->page->Doc());
  return root ? book::Words(root) : std::string();
}

BookView::ContentId BookView::Content(int32_t entry) const {
  // Taken from the entry's record alone: where it lies, how long it is and its kind. The page's
  // own bytes are not read.
  const rb::TocEntry& e = Container().Entry(entry);
  return {e.offset, e.length, static_cast<int>(e.Kind())};
}

std::string BookView::Identifier() const {
  const book::Metadata& meta = book_->Meta();
  // The first identifier listed is the one used; a book with none gives an empty string.
  return meta.identifiers.empty() ? std::string() : meta.identifiers.front().Uri();
}

}  // namespace quarvel::app
