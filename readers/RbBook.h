// SPDX-License-Identifier: MIT
#pragma once
// The reader of RB books: an RB book as the book model (book/Book.h). Its
// chapters are the book's HTML pages; its reading order begins at the page
// the information record's BODY names and follows links; its metadata is the
// information record, decoded as the pages are; its contents come from a
// menu page, the pages' headings or their index entries.
//
// Planning reads only what the reading order needs: the table of contents,
// the information record and, when the record names a first page, that page
// and the pages links reach from it.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "book/Book.h"
#include "readers/RbContainer.h"

namespace quarvel {
class BookIndex;
class FileStream;
class ImageFixRule;
class WorkerPool;
}  // namespace quarvel

namespace quarvel::readers {

struct RbOptions : book::BookOptions {
  // The code page of every page and of the information record, overriding
  // the default (windows-1252) and what a page declares: any name the
  // system's iconv knows, e.g. windows-1252, windows-1251, iso-8859-1, utf-8.
  // Empty: a page's byte order mark, else its <META ... charset=...>, else
  // windows-1252.
  std::string encoding;
  // The book's language, a language tag such as "en" or "pt-BR". Empty: the
  // information record's TITLE_LANGUAGE when it is a tag, else the language
  // its code page is most written in, else "en".
  std::string language;
  // The workers that parse pages ahead while the reading order is planned
  // (every page a conversion opens with); null: all on the opening thread.
  // The plan is the same whichever it is.
  std::shared_ptr<WorkerPool> pool;
};

// What one book reads at most of a page and of a picture (and of all its
// content: book::kMaxContentBytes). Real books stay far below; a book that
// claims more is refused before it is read.
inline constexpr int64_t kMaxPageBytes = 8 << 20;
inline constexpr int64_t kMaxPictureBytes = 16 << 20;

// The code page of an RB book's texts that declare none (its information
// record, and its pages without a byte order mark or a charset of their
// own): the encoding forced, else what its first page declares (the page
// BODY names when it can be read, else the first page that can be), else
// what its other pages declare where they all agree, else the code page of
// the language the record names (book/Language.h); else windows-1252. The record alone is read in UTF-8 where it is
// UTF-8 and not plain ASCII and nothing but its language says otherwise.
struct RecordEncoding {
  book::ChosenEncoding encoding;  // the record's
  // The page whose encoding it is (the page that declares it, else the
  // first page); 0 for none.
  int32_t page = 0;
  book::ChosenEncoding pages;  // a page's that declares none
};
// Reads the first bytes of the pages it looks at, as far as they can be
// read: the first page's, and the others' where it declares nothing.
RecordEncoding ReadRecordEncoding(const RbContainer& book, const std::string& forced = {});

class RbBook : public book::Book {
 public:
  // Opens the book `file` has opened (a read stream), probes it and plans
  // its reading order; everything is read from that file, whatever its path
  // names meanwhile. Raises UnknownEncoding and NotALanguage (subject
  // Option) for options it cannot use, before anything is read; EProbeError,
  // NothingToRead, TooMuch and what reading raises for a book it cannot plan
  // (a tolerant book passes over damage).
  static std::shared_ptr<RbBook> Open(std::shared_ptr<const FileStream> file, const RbOptions& options = {});
  // The same for the book at `path`, and for a probed book.
  static std::shared_ptr<RbBook> Open(const std::string& path, const RbOptions& options = {});
  static std::shared_ptr<RbBook> Open(const BookIndex& book, const RbOptions& options = {});

  const RbContainer& Container() const { return book_; }
  const RbOptions& ReadOptions() const { return rbOptions_; }
  // The TOC slot (1-based) of chapter `chapter`.
  int32_t EntryOf(size_t chapter) const { return spine_.at(chapter); }
  // The chapter entry `entry` is, when it is one.
  std::optional<size_t> ChapterOfEntry(int32_t entry) const;
  // The entry a reference in a page names ("ch2.html", "caf\xC3\xA9.html",
  // "pic.gif"): by the entry's name, else by the names decoded as the pages
  // are.
  std::optional<int32_t> ResolveEntry(const std::string& reference);

  std::vector<std::string> Names() override;
  std::string SourcePath() const override { return book_.Path(); }

  // The identifier when it costs nothing (a valid ISBN), else nullopt.
  std::optional<std::string> QuickIdentifier() const;

  // Used by Open.
  RbBook(std::shared_ptr<const FileStream> file, const RbOptions& options, std::string forcedEncoding);

 protected:
  DecodedChapter DecodeChapter(size_t index, std::map<std::string, std::unique_ptr<book::Decoder>>& scratch) override;
  void ChapterRead(size_t index, const DecodedChapter& decoded, const book::PageFacts& facts) override;
  book::Metadata ReadMetadata() override;
  std::optional<book::Identifier> MakeIdentifier() override;
  book::LinkTarget ResolveInternal(size_t chapter, const std::string& href) override;
  std::vector<std::optional<book::PictureId>> ResolvePictureSources(size_t chapter,
                                                                    const std::vector<std::string>& sources) override;
  std::optional<std::string> ReadPicture(book::PictureId id) override;
  std::string PictureName(book::PictureId id) override;
  std::string DescribePicture(book::PictureId id) override;
  std::optional<book::PictureId> NamedCover() override;
  std::vector<book::NavPoint> ReadContents() override;
  std::vector<book::Landmark> ReadLandmarks() override;

 private:
  void Plan();
  void FindNavigation();
  void Order(int32_t body);
  // Whether `link` (leading to `target`) is one of the links most pages
  // repeat; on the menu page, only by its text.
  bool IsBarLink(const book::Link& link, std::optional<int32_t> target, bool menu) const;
  const std::vector<int32_t>& Readable();
  bool IsReadablePage(int32_t entry);
  std::optional<int32_t> BodyPage();
  std::optional<int32_t> MenuPage();
  DecodedChapter DecodeEntry(int32_t entry, std::map<std::string, std::unique_ptr<book::Decoder>>& decoders) const;
  // The facts of `entry` while the reading order is being planned.
  const book::PageFacts& PlanFacts(int32_t entry);
  std::optional<int32_t> LinkedPage(const std::string& href);
  std::optional<int32_t> ResolveImage(const std::string& src, ImageFixRule& rule);
  size_t ElementShare(int32_t entry) const;
  void Count(int32_t entry, size_t size);
  std::string ReadCounted(int32_t entry, int64_t maxBytes);
  book::Decoder& DecoderFor(const std::string& encoding);
  std::string InfoText(const std::string& bytes);
  std::string PageEncoding(int32_t entry);

  struct LinkEntry {
    size_t target = 0;
    bool pageStart = false;  // it leads to the page, not to a place in it
    book::NavPoint point;
  };
  std::vector<LinkEntry> LinkEntries(size_t chapter);
  std::vector<book::NavPoint> ChapterEntries(size_t chapter, int top, const std::string& label);
  std::vector<book::NavPoint> OwnContents(size_t chapter, int top, const std::string& label);
  std::vector<std::string> IndexedNames(size_t chapter);
  std::vector<book::NavPoint> ContentsFromLinks(size_t linksChapter, const std::vector<LinkEntry>& links);
  std::string PageLabel(size_t chapter);

  RbContainer book_;
  RbOptions rbOptions_;
  std::string forcedEncoding_;
  std::vector<int32_t> readable_;
  std::unordered_set<int32_t> readableSet_;
  bool readableDone_ = false;
  std::vector<int32_t> spine_;
  std::unordered_map<int32_t, size_t> spineIndex_;  // page -> its place in the reading order
  std::map<int32_t, book::PageFacts> planFacts_;    // pages parsed for the plan, until it is made
  std::unordered_set<int32_t> navigationPages_;     // pages most pages link to
  std::unordered_set<std::string> barTexts_;        // link texts most pages use, as TextKey makes them
  // Pages parsed ahead on other threads, until PlanFacts takes them in.
  struct ParsedAhead {
    DecodedChapter decoded;  // without its text
    book::PageFacts facts;
    std::exception_ptr error;
  };
  std::map<int32_t, ParsedAhead> parsedAhead_;
  void ParseAhead(const std::vector<int32_t>& entries);
  std::map<int32_t, std::string> pageEncoding_;
  RecordEncoding record_;
  std::optional<std::unordered_map<std::string, int32_t>> decodedNames_;  // non-ASCII names decoded, lower case
  std::map<std::string, std::unique_ptr<book::Decoder>> decoders_;
  book::ContentBudget budget_{ErrorSubject::Book};
  uint64_t pageBytes_ = 0;       // the stored bytes of the readable pages
  bool elementsWarned_ = false;  // one warning for the elements a book's pages lose
};

}  // namespace quarvel::readers
