// SPDX-License-Identifier: MIT
#include "rbwriter/PageLayout.h"

#include "base/Exceptions.h"
#include "rbwriter/detail/ChapterWalker.h"
#include "rbwriter/detail/ContentsPage.h"
#include "rbwriter/detail/LayoutState.h"
#include "rbwriter/detail/LinkFilling.h"

namespace quarvel::rbwriter {

using detail::BookState;

LaidOutBook LayOutPages(book::Book& source, const WriteOptions& options, TextEncoder& encoder) {
  BookState book(source, options, encoder);
  LaidOutBook result;
  const std::string title = options.title.empty() ? source.Description().title : options.title;
  result.infoName = book.names.Unique(title, "book");
  result.contentsName = book.names.Unique("contents", "contents");
  for (size_t i = 0; i < source.LinearChapters(); ++i) {
    const size_t before = book.pages.size();
    LayOutChapter(book, i);
    // A page with nothing to show and no anchor to link to (a chapter of
    // white space, the end of a chapter parted for its size) is dropped;
    // links to it keep only their text.
    while (book.pages.size() > before && !book.pages.back().hasContent && book.pages.back().index.names.empty())
      book.pages.pop_back();
  }
  if (book.pages.empty())
    throw EQuarvelError("the source has no text or picture to make a book of", ErrorCause::NothingToRead,
                        ErrorSubject::Source);

  WriteContentsPage(book, title, result.contentsName);
  result.pages = FillLinks(book);
  result.pictures = std::move(book.pictureFiles);
  result.warnings = std::move(book.warnings);
  if (book.tables > 0)
    result.warnings.push_back(std::to_string(book.tables) + (book.tables == 1 ? " table is" : " tables are") +
                              " written as paragraphs, one per row");
  if (book.looseLinks > 0)
    result.warnings.push_back(std::to_string(book.looseLinks) +
                              (book.looseLinks == 1 ? " link points outside the book and keeps only its text"
                                                    : " links point outside the book and keep only their text"));
  if (book.deadAnchors > 0)
    result.warnings.push_back(std::to_string(book.deadAnchors) +
                              (book.deadAnchors == 1 ? " link names a place" : " links name places") +
                              " its page does not have; it goes to the page's start");
  return result;
}

}  // namespace quarvel::rbwriter
