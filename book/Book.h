// SPDX-License-Identifier: MIT
#pragma once
// The book model: what every reader makes of a book, whatever its format (an
// RB book, an EPUB, an HTML or a plain text file: readers/), and all that the
// writers (the EPUB writer, the RB writer) and the views (the reading window,
// the thumbnailer) ask of one. A book is its metadata, its chapters in
// reading order, each an HTML page parsed (book/Page.h), the places links
// and contents lead to, the pictures its chapters show, and its cover.
//
// A book is read lazily: a reader works out the reading order when it is
// made, and everything else is read the first time it is asked for. Of a
// chapter, the model keeps what navigation needs (its PageFacts: title,
// headings, links, pictures, ids), not the parsed page itself, which is
// handed to the caller that asked for it; so a whole book is never held in
// memory, and a 71 MiB book opens as fast as a small one.
//
// A Book is a value in what it answers: whatever is asked, in whatever
// order, gets the same answer every time. Any function may be called from
// any thread; calls on one book take turns, but for the reading and parsing
// of a chapter by ReadChapter, which runs beside them.
//
// Failures raise our exception types (base/Exceptions.h): what reading a
// damaged book raises (EReadError, EZlibError, EFormatError, led by the
// chapter's entry or file), and a cause of its own (NotABook, NothingToRead,
// TooMuch, ...) for what cannot be used at all.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/Calendar.h"
#include "base/Exceptions.h"
#include "book/Encoding.h"
#include "book/Page.h"
#include "book/Pictures.h"

namespace quarvel::book {

// Someone who made the book.
struct Creator {
  std::string name;    // as it is shown: "Jane Doe"
  std::string fileAs;  // as it is sorted: "Doe, Jane"; may be empty
  std::string role;    // a MARC relator ("aut", "edt", "trl"); empty for an author
};

// A name of the book in a scheme: "isbn" (the value its digits), "uuid" (the
// value "urn:uuid:..."), or "uri" (any other URI).
struct Identifier {
  std::string scheme;
  std::string value;
  // As a URI: "urn:isbn:9780...", "urn:uuid:...", or the value.
  std::string Uri() const;
};

struct Metadata {
  std::string title;                    // never empty
  std::vector<Creator> creators;        // in the order the book names them
  std::vector<Identifier> identifiers;  // the book's own first
  std::string language;                 // a language tag; empty when the book does not say
  std::optional<Date> date;             // when it was published or made
  std::optional<int64_t> modified;      // its last change, seconds since 1970 (UTC)
  std::string publisher;
  std::string rights;
  std::vector<std::string> subjects;  // its genres and subjects
};

// A place in the book: a chapter of the reading order and an id of its page
// (PageFacts::idOrder), or its start.
struct Place {
  size_t chapter = 0;
  std::string id;  // empty for the chapter's start

  bool operator==(const Place&) const = default;
};

// One entry of the table of contents. Levels start at 1, and an entry is at
// most one level deeper than the one before it.
struct NavPoint {
  std::string label;  // never empty
  Place place;
  int level = 1;
};

// A landmark: "bodymatter" (where the text begins) or "toc" (a contents page).
struct Landmark {
  std::string type;
  Place place;
};

// A chapter of the reading order, as its source names it.
struct ChapterInfo {
  // Its name in the source (an entry's name, an EPUB member's path, a
  // file's name): what the names it gets in a written book derive from.
  std::string name;
  // A whole book in one file: its chapters begin at its top-level headings.
  bool wholeBook = false;
  // Part of the reading order; a chapter that is not is reached only
  // through links (the linear ones come first).
  bool linear = true;
};

// How a chapter could be read. A book that is not tolerant raises instead
// of giving anything but Whole.
enum class ChapterState {
  Whole,
  Damaged,    // its text up to the damage (`damage` says what it is)
  TooLarge,   // its first bytes, up to the reader's limit for a chapter
  Encrypted,  // nothing of it can be read; its page is empty
};

// A chapter read and parsed.
struct Chapter {
  size_t index = 0;
  std::unique_ptr<const Page> page;  // never null
  std::string encoding;              // what its text was read as
  ChapterState state = ChapterState::Whole;
  std::exception_ptr damage;  // for Damaged: the error reading met
};

// A picture of the book, by the reader's own number for it (an RB book's
// entry, a source's file).
using PictureId = int32_t;

struct PictureInfo {
  PictureId id = 0;
  std::string name;  // its name in the source, what its file names derive from
  PictureKind kind = PictureKind::Png;
  std::string mediaType;  // image/png, image/gif, image/jpeg
  const char* extension = ".png";
  PictureSize size;
};

// A picture with its bytes, unchanged.
struct PictureContent {
  PictureId picture = 0;
  std::string bytes;
  std::string mediaType;  // image/png, image/gif or image/jpeg
};

// Where a link of a chapter leads.
struct LinkTarget {
  enum class Kind {
    None,      // nowhere the book can show: another scheme, a missing file, a place its own page lacks
    Chapter,   // a place in the book
    Picture,   // a picture of the book, shown on its own
    External,  // an address outside the book
  };
  Kind kind = Kind::None;
  Place place;            // Chapter
  PictureId picture = 0;  // Picture
  std::string uri;        // External: a valid URI
};

// What one book reads at most of its content (an RB book's entries, an
// EPUB's members, a source's file), each part counted once however often it
// is named. Real books stay far below: a device holds a few MiB.
inline constexpr int64_t kMaxContentBytes = int64_t{128} << 20;

// The content a book has read, against kMaxContentBytes. Not thread-safe:
// its owner counts under its own lock.
class ContentBudget {
 public:
  explicit ContentBudget(ErrorSubject subject) : subject_(subject) {}
  // Counts `bytes` of part `part` the first time that part is met. Raises
  // EQuarvelError (TooMuch, the budget's subject) once the parts counted
  // hold more than kMaxContentBytes.
  void Count(int64_t part, int64_t bytes);
  // Raises the same when parts not read yet, holding `bytes` by what the
  // book says of them, would not fit: so that a book that claims too much is
  // refused before the work, not after it.
  void Expect(int64_t bytes) const;

 private:
  [[noreturn]] void Refuse() const;
  ErrorSubject subject_;
  std::set<int64_t> counted_;
  int64_t total_ = 0;
};

struct BookOptions {
  // Receives each warning as one line, each once, from whichever thread
  // asks the book what brings it up. Unset: warnings are dropped.
  std::function<void(const std::string& warning)> onWarning;
  // A reading window's book: a chapter that cannot be read whole keeps what
  // could be read (Chapter::state), and planning passes over damage.
  bool tolerant = false;
  // The size of the parts a chapter's page plans for an EPUB's content
  // documents (book/Page.h); 0 for a book no EPUB is written from, whose
  // pages then plan none.
  size_t partBytes = kPartBytes;
  // Whether a picture is decoded whole before it counts as one (an EPUB
  // must hold none that does not decode); else its header says its size, and
  // the writer that decodes it says what it makes of it.
  bool decodePictures = true;
};

class Book {
 public:
  virtual ~Book();
  Book(const Book&) = delete;
  Book& operator=(const Book&) = delete;

  // The chapters in reading order; never empty. Known from planning.
  const std::vector<ChapterInfo>& Chapters() const { return chapters_; }
  // How many of them are linear (the first ones).
  size_t LinearChapters() const;

  // The metadata. May read the first chapter (a code page, a title) and,
  // for an identifier that must be made from the book's bytes, all of them.
  const Metadata& Meta();
  // Meta() without an identifier that takes reading the whole book: what a
  // view of the book shows at once.
  Metadata Description();

  // Chapter `index` read and parsed. Reads that chapter only; the parse is
  // the caller's (the book keeps its facts). Runs beside other calls on the
  // book. Raises EIndexError past the reading order, and what reading
  // raises for a chapter that cannot be read (not for a tolerant book).
  std::shared_ptr<const Chapter> ReadChapter(size_t index);
  // ReadChapter in two halves, for a writer that reads chapters ahead on
  // other threads: PrepareChapter reads and parses chapter `index` (on any
  // thread, beside any other call, several at once) and raises what
  // ReadChapter raises for it; TakeChapter takes it into the book (its
  // facts, its warnings, what a conversion counts). Taking the chapters in
  // the order they are written keeps the warnings, and which chapter passes
  // a limit, as a reading in that order has them.
  class PendingChapter;
  // The most chapters a writer reads ahead of the one it writes: a few
  // parsed pages in memory, enough to keep some workers busy.
  static constexpr size_t kChaptersReadAhead = 4;
  PendingChapter PrepareChapter(size_t index);
  std::shared_ptr<const Chapter> TakeChapter(PendingChapter pending);
  // What the navigation knows of chapter `index` (its title, headings,
  // links, pictures, ids), parsing it the first time.
  const PageFacts& Facts(size_t index);
  // The title of chapter `index`: its <TITLE>, else its first heading, else
  // the book's title.
  std::string ChapterTitle(size_t index);
  // The title or first heading of chapter `index`; empty when it has none.
  std::string ChapterLabel(size_t index);

  // Where `href`, written in chapter `chapter`, leads. May read the chapter
  // it leads to (for the id of an anchor).
  LinkTarget ResolveLink(size_t chapter, const std::string& href);
  // The pictures the references `sources` of chapter `chapter` name, in
  // that order (a chapter's IMG SRCs in document order: PageFacts::images),
  // each a usable picture or nullopt. Reads those pictures.
  std::vector<std::optional<PictureId>> ResolvePictures(size_t chapter, const std::vector<std::string>& sources);
  // The picture `id`, when it is one the book can show: a PNG, GIF or JPEG
  // that decodes whole within the picture limits (book/Pictures.h); else
  // nullopt, with a warning.
  std::optional<PictureInfo> Picture(PictureId id);
  // Its bytes, unchanged. Raises what reading raises.
  std::string PictureBytes(PictureId id);

  // The table of contents. Never empty. May read every chapter.
  std::vector<NavPoint> Contents();
  // "bodymatter", and "toc" for a book with a contents page.
  std::vector<Landmark> Landmarks();
  // The picture that stands for the book: one the source names as its
  // cover, else a picture of a cover's size (book/Pictures.h: IsCoverSized)
  // the first chapter opens with, before any text; none without one.
  std::optional<PictureId> Cover();

  // For a writer of the chapter's own markup: the style sheets it uses, in
  // order (CSS text). An RB book has none.
  virtual std::vector<std::string> StyleSheets(size_t chapter);
  // The names of everything the source holds (an RB book's entries, an
  // EPUB's members), for a writer whose names must not depend on the order
  // it meets them in.
  virtual std::vector<std::string> Names() = 0;
  // The file the book was read from.
  virtual std::string SourcePath() const = 0;

 protected:
  explicit Book(BookOptions options);

  // --- What a reader tells the model --------------------------------------------------
  // The reader's plan, set once in its constructor.
  void SetChapters(std::vector<ChapterInfo> chapters);

  // A chapter's text, read and decoded into UTF-8 fit for XML. Called
  // without the lock, from any thread: may touch only what is immutable
  // after planning and `scratch`, the caller's own.
  struct DecodedChapter {
    std::string text;
    std::string encoding;
    bool xhtml = false;  // parse as XML first (an EPUB's chapters)
    ChapterState state = ChapterState::Whole;
    std::exception_ptr damage;
    size_t storedBytes = 0;  // what the chapter's text was read from
    // What the book's warnings should hear when it is taken in.
    std::vector<std::string> warnings;
    size_t maxElements = kMaxPageElements;
  };
  virtual DecodedChapter DecodeChapter(size_t index, std::map<std::string, std::unique_ptr<Decoder>>& scratch) = 0;
  // Told of a chapter when it is taken in, read and parsed (the RB reader
  // counts what a conversion reads, and warns of markup a page lost); under
  // the lock.
  virtual void ChapterRead(size_t index, const DecodedChapter& decoded, const PageFacts& facts);

  // The metadata but an identifier that takes reading the whole book. Its
  // values are then held to book::kMaxValueBytes (book/Bounded.h), each cut
  // short with a warning; a reader need not read more of a value than that
  // takes.
  virtual Metadata ReadMetadata() = 0;
  // The identifier of a book whose metadata names none, made from the book
  // itself.
  virtual std::optional<Identifier> MakeIdentifier();
  // The chapter and id, or picture, a reference names, when it is one of
  // the book's. `href` is trimmed and has no scheme.
  virtual LinkTarget ResolveInternal(size_t chapter, const std::string& href) = 0;
  virtual std::vector<std::optional<PictureId>> ResolvePictureSources(size_t chapter,
                                                                      const std::vector<std::string>& sources) = 0;
  // The picture's bytes; nullopt (with a warning of the reader's) for one
  // that cannot be read at all (an encrypted entry). Raises what reading
  // raises.
  virtual std::optional<std::string> ReadPicture(PictureId id) = 0;
  virtual std::string PictureName(PictureId id) = 0;
  // What names a picture for messages: "entry 3 "a.gif"", "picture "a.gif"".
  virtual std::string DescribePicture(PictureId id) = 0;
  // The cover the source names itself, when it does and it is usable
  // (PictureLocked).
  virtual std::optional<PictureId> NamedCover();
  virtual std::vector<NavPoint> ReadContents() = 0;
  virtual std::vector<Landmark> ReadLandmarks();

  // --- What a reader may use ----------------------------------------------------------
  // Expects the lock held (the hooks above but DecodeChapter have it).
  void Warn(const std::string& message);
  const Metadata& MetaLocked(bool identify = false);
  const PageFacts& FactsLocked(size_t index);
  std::string ChapterLabelLocked(size_t index);
  std::optional<PictureInfo> PictureLocked(PictureId id);
  LinkTarget ResolveLinkLocked(size_t chapter, const std::string& href);
  // The contents made of the headings of `chapters` (h1..h3), the shallowest
  // level used at the top.
  std::vector<NavPoint> HeadingContents(const std::vector<size_t>& chapters);
  // One entry per chapter, labelled by its title.
  std::vector<NavPoint> ChapterContents();
  // Keeps the facts of a chapter a reader parsed while planning.
  void KeepFacts(size_t index, PageFacts facts);
  const BookOptions& Options() const { return options_; }
  std::unique_lock<std::mutex> Lock() const { return std::unique_lock<std::mutex>(mutex_); }

 private:
  struct PictureEntry {
    bool checked = false;
    std::optional<PictureInfo> info;
  };
  std::shared_ptr<const Chapter> Parse(size_t index, const DecodedChapter& decoded);
  void BoundMetadata(Metadata& meta);
  void TakeIn(size_t index, const DecodedChapter& decoded, const Page& page);

  BookOptions options_;
  std::vector<ChapterInfo> chapters_;
  mutable std::mutex mutex_;
  std::map<size_t, PageFacts> facts_;
  std::optional<Metadata> meta_;
  bool identified_ = false;
  std::map<PictureId, PictureEntry> pictures_;
  bool coverDone_ = false;
  std::optional<PictureId> cover_;
  std::set<std::string> warned_;
  std::map<std::string, std::unique_ptr<Decoder>> decoders_;  // for the chapters parsed under the lock
};

class Book::PendingChapter {
 private:
  friend class Book;
  size_t index_ = 0;
  DecodedChapter decoded_;  // its text dropped once parsed
  std::shared_ptr<const Chapter> chapter_;
};

}  // namespace quarvel::book
