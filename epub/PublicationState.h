// SPDX-License-Identifier: MIT
#pragma once
// What a Publication has worked out of its book so far: the names of the
// content documents and pictures in the container. For the publication and
// the EPUB writer in this folder; nothing else includes it. Every member
// function expects the caller to hold Lock().

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "book/Accessibility.h"
#include "book/Book.h"
#include "book/Styles.h"
#include "book/UniqueNames.h"
#include "epub/Publication.h"

namespace quarvel::epub::detail {

class PublicationState {
 public:
  PublicationState(std::shared_ptr<book::Book> book, const EpubOptions& options);

  std::unique_lock<std::mutex> Lock() const { return std::unique_lock<std::mutex>(mutex_); }

  book::Book& TheBook() const { return *book_; }
  const EpubOptions& Options() const { return options_; }

  const std::vector<SpineItem>& Spine() const { return spine_; }
  // Raises EIndexError for an index past the reading order.
  void CheckIndex(size_t spineIndex) const;
  // The content document `part` of chapter `chapter` (0 for the first), and
  // all of them (which reads the chapter's facts).
  std::string PartFile(size_t chapter, size_t part) const;
  std::vector<std::string> PartFiles(size_t chapter);
  std::optional<PagePlace> Locate(const std::string& href) const;
  // The href, relative to the package directory, of a place of the book.
  std::string PlaceHref(const book::Place& place);

  const Metadata& Meta();
  int64_t Modified();
  std::optional<CoverImage> Cover();
  bool OpensWithTitlePage();
  std::vector<NavEntry> TableOfContents();
  std::vector<Landmark> Landmarks();

  // Names the pictures of the chapters up to and including `spineIndex`, in
  // the order they show them.
  void NameImagesThrough(size_t spineIndex);
  std::vector<PublicationImage> NamedImages() const;

  // Chapter `spineIndex` as its content documents, with classes made in
  // `styles`. `inOrder`: the chapters before it have been rendered already,
  // so that its images are named as they come; otherwise only images whose
  // name depends on earlier chapters make those be read. Adds what the page
  // holds for readers who do not read it by sight to `access` when one is
  // given.
  std::vector<std::string> Render(const book::Chapter& chapter, book::StyleSheet& styles, bool inOrder,
                                  book::AccessFacts* access = nullptr);

  // The pictures the chapters rendered so far link to (not show). Each is
  // shown by a content document of its own outside the reading order,
  // named by PicturePage.
  const std::set<book::PictureId>& LinkedPictures() const { return linkedPictures_; }
  std::string PicturePage(book::PictureId picture);
  // Names the picture, after those named so far; returns its name.
  std::string NamePicture(book::PictureId picture);
  std::optional<ImageContent> NamedImage(const std::string& file);

 private:
  std::optional<std::string> LinkHref(const book::LinkTarget& target);
  std::optional<std::string> PictureSource(const book::PictureInfo& picture, size_t spineIndex, bool inOrder);
  void NameImage(const book::PictureInfo& picture);
  bool NameIsOrderFree(const book::PictureInfo& picture);

  std::shared_ptr<book::Book> book_;
  EpubOptions options_;
  mutable std::mutex mutex_;
  std::vector<SpineItem> spine_;
  std::unordered_map<std::string, size_t> chapterOfFile_;  // the first content document of each chapter
  std::optional<Metadata> meta_;
  int64_t modified_ = 0;
  std::map<book::PictureId, std::string> imageFile_;  // named in reading order
  std::vector<book::PictureId> imageOrder_;
  std::map<book::PictureId, std::string> mediaType_;
  book::UniqueNames imageNames_;                             // named in reading order
  size_t namedThrough_ = 0;                                  // chapters whose images are named
  std::map<std::string, book::PictureId> imageByFile_;       // every name given -> picture
  std::optional<std::map<std::string, size_t>> stemCounts_;  // lower-case stem -> names of the book
  std::set<book::PictureId> linkedPictures_;
  std::optional<std::optional<CoverImage>> drawnCover_;  // once drawn, or not
};

}  // namespace quarvel::epub::detail
