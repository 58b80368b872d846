// SPDX-License-Identifier: MIT
#pragma once
// The book model of a source of several files (readers/Sources.h): chapters
// that are files of the source, resolved against each other by their paths,
// pictures and style sheets read from the source by path. The EPUB, HTML and
// text readers fill one and hand it out; only the readers in this folder
// include this header.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "book/Book.h"
#include "readers/Sources.h"

namespace quarvel::readers {

class SourceBook : public book::Book {
 public:
  struct Chapter {
    std::string path;                  // its path in the source, the one links name it by
    std::vector<std::string> aliases;  // other paths of the same bytes, which links may name too
    // What it is called in names and messages; empty: its path. The parts
    // of one file a reader cut into chapters share the file's.
    std::string name;
    std::string markup;  // its bytes, when the reader has them already; else read by path
    uint64_t size = 0;   // its bytes' size, as far as the source tells
    bool xhtml = false;  // XML first (an EPUB's chapters)
    bool wholeBook = false;
    bool linear = true;
  };
  struct NavigationPoint {
    std::string label;  // UTF-8
    std::string path;   // the chapter it leads to
    std::string fragment;
    int depth = 0;  // 0 at the top level
  };
  // What the reader learnt of the book; its texts UTF-8.
  struct Description {
    std::string title;  // empty: the source's file name stands in
    std::vector<book::Creator> creators;
    std::vector<book::Identifier> identifiers;
    std::string language;
    std::optional<Date> date;
    std::optional<int64_t> modified;
    std::string publisher, rights;
    std::vector<std::string> subjects;
    std::string coverPath;  // the picture the source names as its cover
  };

  // `readFile` reads the source's other files (and chapters whose markup is
  // not given). `names` are every file the source holds. `warnings` are
  // what reading it so far has to say.
  SourceBook(const SourceOptions& options, std::string sourcePath, Description description,
             std::vector<Chapter> chapters, std::vector<NavigationPoint> navigation, FileReader readFile,
             std::vector<std::string> names, const std::vector<std::string>& warnings);

  std::vector<std::string> StyleSheets(size_t chapter) override;
  std::vector<std::string> Names() override { return names_; }
  std::string SourcePath() const override { return sourcePath_; }

 protected:
  DecodedChapter DecodeChapter(size_t index, std::map<std::string, std::unique_ptr<book::Decoder>>& scratch) override;
  void ChapterRead(size_t index, const DecodedChapter& decoded, const book::PageFacts& facts) override;
  book::Metadata ReadMetadata() override;
  book::LinkTarget ResolveInternal(size_t chapter, const std::string& href) override;
  std::vector<std::optional<book::PictureId>> ResolvePictureSources(size_t chapter,
                                                                    const std::vector<std::string>& sources) override;
  std::optional<std::string> ReadPicture(book::PictureId id) override;
  std::string PictureName(book::PictureId id) override;
  std::string DescribePicture(book::PictureId id) override;
  std::optional<book::PictureId> NamedCover() override;
  std::vector<book::NavPoint> ReadContents() override;

 private:
  // The picture at `path` in the source, numbered the first time it is met
  // (the number of the same picture under another name).
  book::PictureId PictureAt(const std::string& path);
  // The picture a data: address holds, numbered as PictureAt numbers;
  // nothing, with a warning, when it cannot be read.
  std::optional<book::PictureId> DataPicture(const std::string& address);
  std::optional<book::Place> PlaceOf(const std::string& path, const std::string& fragment);
  size_t ElementShare(size_t index) const;

  SourceOptions sourceOptions_;
  std::string sourcePath_;
  Description description_;
  std::vector<Chapter> chapters_;
  std::unordered_map<std::string, size_t> chapterOfPath_;
  std::vector<NavigationPoint> navigation_;
  FileReader readFile_;
  std::vector<std::string> names_, sortedNames_;
  std::vector<std::string> picturePaths_;  // PictureId - 1 -> path
  std::unordered_map<std::string, book::PictureId> pictureOfPath_;
  std::unordered_map<std::string, book::PictureId> pictureOfDigest_;  // by the SHA-256 of its bytes
  std::map<book::PictureId, std::string> dataPictures_;               // the bytes of those from data: addresses
  uint64_t dataBytes_ = 0;
  uint64_t markupBytes_ = 0;
};

}  // namespace quarvel::readers
