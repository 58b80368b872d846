// SPDX-License-Identifier: MIT
#include "book/Book.h"

#include <algorithm>

#include "base/Exceptions.h"
#include "base/Text.h"
#include "book/Bounded.h"
#include "book/Uri.h"

namespace quarvel::book {

// Gives access to a book's metadata, chapters, links, pictures, cover and contents, reading them
// on demand and keeping metadata, page facts, picture checks and the cover for later calls.
// Methods such as Meta, Facts and Picture take the lock and hand over to the Locked ones, which
// expect it to be held. Chapter reading splits in two: PrepareChapter decodes and parses without
// the lock, and TakeChapter enters the facts and warnings under it. ContentBudget stands apart and
// caps the total size of the content.
std::string Identifier::Uri() const {
  if (scheme == "isbn") return "urn:isbn:" + value;
  return value;
}

Book::Book(BookOptions options) : options_(std::move(options)) {}

Book::~Book() = default;

// Takes no lock, and PrepareChapter checks its index against this list without one, so the list
// must be in place before other threads read chapters.
void Book::SetChapters(std::vector<ChapterInfo> chapters) { chapters_ = std::move(chapters); }

// Counts the unbroken run at the front, not all linear chapters: linear, linear, not linear,
// linear gives 2. ChapterContents relies on this to use 0 .. n-1 as indexes.
size_t Book::LinearChapters() const {
  size_t n = 0;
  while (n < chapters_.size() && chapters_[n].linear) ++n;
  return n;
}

std::vector<std::string> Book::StyleSheets(size_t) { return {}; }

// Called by TakeIn at each read of a chapter, also when its facts are already kept, so an override
// must bear repeats.
void Book::ChapterRead(size_t, const DecodedChapter&, const PageFacts&) {}

// With no value here, a book that names no identifier keeps an empty list.
std::optional<Identifier> Book::MakeIdentifier() { return std::nullopt; }

// With no value here, Cover looks among the pictures that open the first chapter.
std::optional<PictureId> Book::NamedCover() { return std::nullopt; }

std::vector<Landmark> Book::ReadLandmarks() { return {{"bodymatter", {0, ""}}}; }

// The same text is passed on once per book, however often a chapter or picture is read again.
// TakeChapter and others call this with the lock held, so the handler runs under it.
void Book::Warn(const std::string& message) {
  if (options_.onWarning && warned_.insert(message).second) options_.onWarning(message);
}

// --- Metadata ------------------------------------------------------------------------------

// Holds every value of `meta` to kMaxValueBytes, with a warning for each
// cut short: a writer copies them into many documents.
void Book::BoundMetadata(Metadata& meta) {
  const auto bound = [&](std::string& value, const std::string& what) {
    if (value.size() <= kMaxValueBytes) return;
    value = Bounded(value);
    Warn("the book's " + what + " is longer than " + std::to_string(kMaxValueBytes) + " bytes; it is cut short there");
  };
  bound(meta.title, "title");
  for (Creator& c : meta.creators) {
    // Both fields are called "author", so a creator with both too long gives one warning: Warn
    // drops the second, equal text.
    bound(c.name, "author");
    bound(c.fileAs, "author");
    bound(c.role, "author's role");
  }
  for (Identifier& i : meta.identifiers) bound(i.value, "identifier");
  bound(meta.language, "language");
  bound(meta.publisher, "publisher");
  bound(meta.rights, "rights");
  for (std::string& subject : meta.subjects) bound(subject, "subject");
}

// Reads the metadata at the first call. An identifier is made only when `identify` asks for it and
// the book has none of its own, so Description can do without that work.
const Metadata& Book::MetaLocked(bool identify) {
  if (!meta_) {
    meta_ = ReadMetadata();
    BoundMetadata(*meta_);
  }
  if (identify && !identified_) {
    // Set before the attempt, so MakeIdentifier is not asked again when it has nothing to give.
    identified_ = true;
    if (meta_->identifiers.empty())
      if (std::optional<Identifier> made = MakeIdentifier()) {
        meta_->identifiers.push_back(std::move(*made));
        // Goes over the values again to bound the identifier just added.
        BoundMetadata(*meta_);
      }
  }
  return *meta_;
}

const Metadata& Book::Meta() {
  const auto lock = Lock();
  return MetaLocked(true);
}

// Returns a copy made under the lock, so the caller can keep it while another thread's Meta adds
// an identifier. Until that step has run, the identifiers are left out altogether, even those the
// book names.
Metadata Book::Description() {
  const auto lock = Lock();
  Metadata description = MetaLocked(false);
  if (!identified_) description.identifiers.clear();
  return description;
}

// --- Chapters ------------------------------------------------------------------------------

static void CheckIndex(size_t index, size_t count) {
  if (index >= count)
    throw EIndexError("chapter " + std::to_string(index) + " is past the reading order of " + std::to_string(count) +
                      " chapters");
}

// Parses a chapter read; runs without the lock.
std::shared_ptr<const Chapter> Book::Parse(size_t index, const DecodedChapter& decoded) {
  auto chapter = std::make_shared<Chapter>();
  chapter->index = index;
  chapter->page = std::make_unique<Page>(decoded.text, decoded.maxElements, options_.partBytes, decoded.xhtml);
  chapter->encoding = decoded.encoding;
  chapter->state = decoded.state;
  chapter->damage = decoded.damage;
  return chapter;
}

// Takes what a chapter read says into the book: its facts, its warnings.
void Book::TakeIn(size_t index, const DecodedChapter& decoded, const Page& page) {
  for (const std::string& w : decoded.warnings) Warn(w);
  ChapterRead(index, decoded, page.Facts());
  facts_.emplace(index, page.Facts());
}

// Decodes the chapter anew at each call; the chapter itself is not kept in the book.
std::shared_ptr<const Chapter> Book::ReadChapter(size_t index) { return TakeChapter(PrepareChapter(index)); }

Book::PendingChapter Book::PrepareChapter(size_t index) {
  CheckIndex(index, chapters_.size());
  // Decoders of this call's own: decoders_ is shared and needs the lock, which is not held here.
  std::map<std::string, std::unique_ptr<Decoder>> scratch;
  PendingChapter pending;
  pending.index_ = index;
  pending.decoded_ = DecodeChapter(index, scratch);
  pending.chapter_ = Parse(index, pending.decoded_);
  // The page holds what it needs of the text.
  pending.decoded_.text = std::string();
  return pending;
}

std::shared_ptr<const Chapter> Book::TakeChapter(PendingChapter pending) {
  const auto lock = Lock();
  TakeIn(pending.index_, pending.decoded_, *pending.chapter_->page);
  return std::move(pending.chapter_);
}

// Decodes and parses the whole chapter when its facts are not yet kept, then drops the parsed
// page. TakeIn has stored the facts by the time at() looks them up.
const PageFacts& Book::FactsLocked(size_t index) {
  CheckIndex(index, chapters_.size());
  if (const auto it = facts_.find(index); it != facts_.end()) return it->second;
  DecodedChapter decoded = DecodeChapter(index, decoders_);
  const std::shared_ptr<const Chapter> chapter = Parse(index, decoded);
  TakeIn(index, decoded, *chapter->page);
  return facts_.at(index);
}

// Adds facts without a read, so without warnings or ChapterRead. Facts already kept for the
// chapter stay, as emplace does not replace them.
void Book::KeepFacts(size_t index, PageFacts facts) { facts_.emplace(index, std::move(facts)); }

const PageFacts& Book::Facts(size_t index) {
  const auto lock = Lock();
  return FactsLocked(index);
}

std::string Book::ChapterLabelLocked(size_t index) { return FactsLocked(index).Label(); }

std::string Book::ChapterLabel(size_t index) {
  const auto lock = Lock();
  return ChapterLabelLocked(index);
}

// A chapter without a label goes by the book's title.
std::string Book::ChapterTitle(size_t index) {
  const auto lock = Lock();
  const std::string label = ChapterLabelLocked(index);
  return label.empty() ? MetaLocked().title : label;
}

// --- Links and pictures --------------------------------------------------------------------

LinkTarget Book::ResolveLinkLocked(size_t chapter, const std::string& href) {
  const std::string h = Trim(href);
  const std::string scheme = SchemeOf(h);
  LinkTarget target;
  if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "ftp") {
    if (std::optional<std::string> uri = SafeUri(h)) {
      target.kind = LinkTarget::Kind::External;
      target.uri = std::move(*uri);
    }
    return target;
  }
  // Other schemes, such as "javascript", and empty links yield the target as constructed; what
  // remains has no scheme and is looked up within the book.
  if (!scheme.empty() || h.empty()) return target;
  return ResolveInternal(chapter, h);
}

LinkTarget Book::ResolveLink(size_t chapter, const std::string& href) {
  const auto lock = Lock();
  return ResolveLinkLocked(chapter, href);
}

std::vector<std::optional<PictureId>> Book::ResolvePictures(size_t chapter, const std::vector<std::string>& sources) {
  const auto lock = Lock();
  std::vector<std::optional<PictureId>> pictures = ResolvePictureSources(chapter, sources);
  for (std::optional<PictureId>& p : pictures)
    if (p && !PictureLocked(*p)) p.reset();
  return pictures;
}

// Judges a picture once and keeps the outcome. The early returns below leave `info` empty with
// `checked` set, so a rejected picture is neither read nor warned about again.
std::optional<PictureInfo> Book::PictureLocked(PictureId id) {
  PictureEntry& entry = pictures_[id];
  if (entry.checked) return entry.info;
  entry.checked = true;
  std::optional<std::string> bytes;
  try {
    bytes = ReadPicture(id);
  } catch (const EQuarvelError&) {
    // A reading view shows what it can; a conversion stops at damage.
    if (!options_.tolerant) {
      // Undone so that the next call reads again and meets the error, instead of taking the
      // picture for one merely left out.
      entry.checked = false;
      throw;
    }
  }
  if (!bytes) return std::nullopt;
  const std::optional<PictureType> type = SniffPicture(*bytes);
  if (!type) {
    Warn(DescribePicture(id) + " is not a PNG, GIF or JPEG image; it is left out");
    return std::nullopt;
  }
  // A picture that does not decode would make a publication invalid.
  std::string why;
  // Either function leaves its reason in `why`, which completes the warning below.
  const std::optional<PictureSize> size =
      options_.decodePictures ? CheckPicture(*bytes, type->kind, why) : PictureHeaderSize(*bytes, type->kind, why);
  if (!size) {
    Warn(DescribePicture(id) + " " + why + "; the picture is left out");
    return std::nullopt;
  }
  entry.info = PictureInfo{id, PictureName(id), type->kind, type->mediaType, type->extension, *size};
  return entry.info;
}

std::optional<PictureInfo> Book::Picture(PictureId id) {
  const auto lock = Lock();
  return PictureLocked(id);
}

// Reads the bytes afresh, without the checks of PictureLocked, and throws where that one would
// return nothing.
std::string Book::PictureBytes(PictureId id) {
  const auto lock = Lock();
  std::optional<std::string> bytes = ReadPicture(id);
  if (!bytes) throw EIndexError("picture " + std::to_string(id) + " cannot be read");
  // `*bytes` is not a plain local variable, so without the move the whole picture would be copied.
  return std::move(*bytes);
}

// --- Navigation ----------------------------------------------------------------------------

std::vector<NavPoint> Book::Contents() {
  const auto lock = Lock();
  return ReadContents();
}

std::vector<Landmark> Book::Landmarks() {
  const auto lock = Lock();
  return ReadLandmarks();
}

// Takes no lock though it calls FactsLocked, so the caller must hold it, as Contents does around
// ReadContents. Headings without an id are passed over, as a link could not reach them.
std::vector<NavPoint> Book::HeadingContents(const std::vector<size_t>& chapters) {
  std::vector<NavPoint> entries;
  for (size_t c : chapters)
    for (const Heading& h : FactsLocked(c).headings)
      if (!h.id.empty()) entries.push_back({h.text, {c, h.id}, h.level});
  // The shallowest level used in the book is the top one.
  int top = 3;
  for (const NavPoint& e : entries) top = std::min(top, e.level);
  // With levels 2 and 3 in use, top is 2 and each level drops by 1, to 1 and 2.
  for (NavPoint& e : entries) e.level -= top - 1;
  return entries;
}

std::vector<NavPoint> Book::ChapterContents() {
  std::vector<NavPoint> entries;
  for (size_t c = 0; c < LinearChapters(); ++c) {
    const std::string label = ChapterLabelLocked(c);
    entries.push_back({label.empty() ? MetaLocked().title : label, {c, ""}, 1});
  }
  return entries;
}

std::optional<PictureId> Book::Cover() {
  const auto lock = Lock();
  if (coverDone_) return cover_;
  coverDone_ = true;
  // A cover the book names is taken as it is, without the size test below.
  if (const std::optional<PictureId> named = NamedCover()) return cover_ = named;
  // Else a picture the first chapter opens with, before any text, when it is
  // of a size a cover has; a small picture in the text is none.
  const PageFacts& facts = FactsLocked(0);
  // The min keeps the end within the list: 5 leading images with 3 listed takes 3.
  const std::vector<std::string> leading(
      facts.images.begin(),
      facts.images.begin() + static_cast<std::ptrdiff_t>(std::min(facts.leadingImages, facts.images.size())));
  for (const std::optional<PictureId>& p : ResolvePictureSources(0, leading)) {
    if (!p) continue;
    const std::optional<PictureInfo> info = PictureLocked(*p);
    if (info && IsCoverSized(info->size)) return cover_ = p;
  }
  return cover_;
}

// --- The content budget ----------------------------------------------------------------

void ContentBudget::Count(int64_t part, int64_t bytes) {
  // A part used in several places counts once, at the size first given.
  if (!counted_.insert(part).second) return;
  total_ += bytes;
  // A total of exactly kMaxContentBytes still passes.
  if (total_ > kMaxContentBytes) Refuse();
}

// Tests a size before the content is made, and adds nothing to the total; Count does that.
void ContentBudget::Expect(int64_t bytes) const {
  // Subtracts from the limit rather than adding to the total, so a huge claimed size cannot
  // overflow the sum.
  if (bytes > kMaxContentBytes - total_) Refuse();
}

void ContentBudget::Refuse() const {
  throw EQuarvelError("the content exceeds the " + std::to_string(kMaxContentBytes >> 20) + " MiB a book may hold",
                      ErrorCause::TooMuch, subject_);
}

}  // namespace quarvel::book
