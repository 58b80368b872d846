// SPDX-License-Identifier: MIT
#include "rbwriter/PageLayout.h"

#include <memory>
#include <optional>

#include "base/Exceptions.h"
#include "rbwriter/detail/ChapterWalker.h"
#include "rbwriter/detail/ContentsPage.h"
#include "rbwriter/detail/LayoutState.h"
#include "rbwriter/detail/LinkFilling.h"

namespace quarvel::rbwriter {

namespace {

using detail::BookState;
using detail::Packing;

// The entries besides the pages: the information record.
constexpr size_t kRecordEntries = 1;
// Entries each page takes: the page and its index.
constexpr size_t kEntriesPerPage = 2;
constexpr size_t kMaxEntries = static_cast<size_t>(rb::kMaxTocEntries);

size_t EntriesOf(const BookState& book) {
  return kRecordEntries + kEntriesPerPage * book.pages.size() + book.pictureFiles.size();
}

// Lays out the chapters and the contents page into a new state.
std::unique_ptr<BookState> LayOut(book::Book& source, const WriteOptions& options, TextEncoder& encoder,
                                  detail::PictureCache& pictures, const Packing& packing, const std::string& title,
                                  LaidOutBook& result) {
  auto book = std::make_unique<BookState>(source, options, encoder, pictures, packing);
  result.infoName = book->names.Unique(title, "book");
  result.contentsName = book->names.Unique("contents", "contents");
  // Beyond this many pages the book cannot be written unpacked: the layout
  // goes on only to measure.
  if (packing.pageBytes == 0) book->maxPages = (kMaxEntries - kRecordEntries) / kEntriesPerPage;
  // Chapters are read in turn on this thread, which draws their pictures
  // too: read ahead on the pool's workers beside the picture module, a run
  // ended with threads the leak checker of the sanitizer builds could not
  // read, a cause not found yet.
  const size_t chapters = source.LinearChapters();
  for (size_t i = 0; i < chapters; ++i) {
    if (book->overflowed) {
      // What the chapters laid out hold stands for all of them.
      book->measuredChapters = i;
      break;
    }
    const std::shared_ptr<const book::Chapter> chapter = source.ReadChapter(i);
    const size_t before = book->pages.size();
    LayOutChapter(*book, chapter);
    // A page with nothing to show and no anchor to link to (a chapter of
    // white space, the end of a chapter parted for its size) is dropped;
    // links to it keep only their text.
    while (book->pages.size() > before && !book->pages.back().hasContent && book->pages.back().index.names.empty())
      book->pages.pop_back();
  }
  if (book->pages.empty() && !book->overflowed)
    throw EQuarvelError("the source has no text or picture to make a book of", ErrorCause::NothingToRead,
                        ErrorSubject::Source);
  WriteContentsPage(*book, title, result.contentsName);
  return book;
}

// How a book that `first` laid out without packing, and that passed the
// entry limit, is packed: pages of about the same size, as many as the
// entries leave room for beside its pictures and contents, and fewer
// pictures where even pages of the largest size leave too little room.
Packing PackingFor(const BookState& first, size_t chapters) {
  size_t text = first.measuredBytes;
  for (size_t k = 0; k < first.contentsFirst; ++k) text += first.pages[k].html.size();
  // A first layout stopped early: its chapters' share of the text.
  if (first.measuredChapters > 0 && first.measuredChapters < chapters)
    text = static_cast<size_t>(static_cast<double>(text) * static_cast<double>(chapters) /
                               static_cast<double>(first.measuredChapters));
  const size_t contentsPages = first.pages.size() - first.contentsFirst;
  const size_t wanted = first.pictureFiles.size() + static_cast<size_t>(first.picturesOverLimit);
  const size_t fewest = text / kMaxPageText + 2;  // content pages no layout goes below, with a margin
  const auto pagesLeft = [&](size_t pictures) -> size_t {
    const size_t used = kRecordEntries + pictures + kEntriesPerPage * contentsPages;
    return used >= kMaxEntries ? 0 : (kMaxEntries - used) / kEntriesPerPage;
  };
  Packing packing;
  packing.pictures = std::min(wanted, detail::kMaxPictures);
  if (pagesLeft(packing.pictures) < fewest + 1) {
    const size_t needed = kRecordEntries + kEntriesPerPage * (contentsPages + fewest + 1);
    packing.pictures = needed >= kMaxEntries ? 0 : kMaxEntries - needed;
  }
  const size_t pages = pagesLeft(packing.pictures);
  if (pages < 2)
    throw EOutputLimitError(
        "the book's contents alone would take more than the " + std::to_string(kMaxEntries) + " entries a book holds",
        ErrorSubject::Output);
  // A page closes at the first chapter or part that begins once it holds
  // this much: every page but the last holds at least that.
  packing.pageBytes = std::min(kMaxPageText, text / (pages - 1) + 1);
  return packing;
}

}  // namespace

LaidOutBook LayOutPages(book::Book& source, const WriteOptions& options, TextEncoder& encoder) {
  LaidOutBook result;
  const std::string title = options.title.empty() ? source.Description().title : options.title;
  detail::PictureCache pictures;
  std::unique_ptr<BookState> book = LayOut(source, options, encoder, pictures, {}, title, result);
  std::optional<TextEncoder> again;
  if (book->overflowed || EntriesOf(*book) > kMaxEntries) {
    // Too many pages for one entry each: chapters run on in fewer pages,
    // each still within kMaxPageText. The characters are counted again.
    Packing packing = PackingFor(*book, source.LinearChapters());
    again.emplace(encoder.Page());
    book.reset();
    book = LayOut(source, options, *again, pictures, packing, title, result);
    if (EntriesOf(*book) > kMaxEntries && packing.pageBytes < kMaxPageText) {
      // The text was more than the chapters measured said: pages as full
      // as they may be.
      packing.pageBytes = kMaxPageText;
      again.emplace(encoder.Page());
      book.reset();
      book = LayOut(source, options, *again, pictures, packing, title, result);
    }
    if (EntriesOf(*book) > kMaxEntries)
      throw EOutputLimitError("the book would take " + std::to_string(EntriesOf(*book)) + " entries, more than the " +
                                  std::to_string(kMaxEntries) + " a book holds",
                              ErrorSubject::Output);
    book->warnings.push_back("a page for each chapter would take more than the " + std::to_string(kMaxEntries) +
                             " entries a book holds: the chapters run on in " + std::to_string(book->contentsFirst) +
                             " pages");
  }
  result.pages = FillLinks(*book);
  if (again) encoder = std::move(*again);
  for (auto& [stem, digest] : book->pictureFiles) result.pictures.emplace_back(stem, pictures.Take(digest));
  result.warnings = std::move(book->warnings);
  if (book->picturesOverLimit > 0)
    result.warnings.push_back(std::to_string(book->picturesOverLimit) +
                              (book->picturesOverLimit == 1 ? " picture is" : " pictures are") +
                              " left out, their text kept: a book holds " + std::to_string(kMaxEntries) + " entries");
  if (book->remotePictures > 0)
    result.warnings.push_back(
        std::to_string(book->remotePictures) +
        (book->remotePictures == 1 ? " picture is on the web and is" : " pictures are on the web and are") +
        " left out, their text kept: a book holds only what it is made of");
  if (book->tables > 0)
    result.warnings.push_back(std::to_string(book->tables) + (book->tables == 1 ? " table is" : " tables are") +
                              " written as paragraphs, one per row");
  if (book->looseLinks > 0)
    result.warnings.push_back(std::to_string(book->looseLinks) +
                              (book->looseLinks == 1 ? " link points outside the book and keeps only its text"
                                                     : " links point outside the book and keep only their text"));
  if (book->deadAnchors > 0)
    result.warnings.push_back(std::to_string(book->deadAnchors) +
                              (book->deadAnchors == 1 ? " link names a place" : " links name places") +
                              " its page does not have; it goes to the page's start");
  return result;
}

}  // namespace quarvel::rbwriter
