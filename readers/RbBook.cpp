// SPDX-License-Identifier: MIT
#include "readers/RbBook.h"

#include <algorithm>
#include <atomic>
#include <tuple>

#include "base/ByteString.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/TaskGroup.h"
#include "base/Text.h"
#include "base/Utf8.h"
#include "book/Creators.h"
#include "book/Encoding.h"
#include "book/Identifier.h"
#include "book/Language.h"
#include "book/Markup.h"
#include "book/Uri.h"
#include "reader/BookFileNames.h"
#include "reader/BookIndex.h"
#include "reader/EntryContent.h"
#include "reader/ImageFixRule.h"
#include "reader/RbFormat.h"

namespace quarvel::readers {

using book::Decoder;
using book::LinkTarget;
using book::NavPoint;
using book::PageFacts;
using book::Place;

namespace {

constexpr char kDefaultLanguage[] = "en";
constexpr char kCoverStem[] = "cover";

// Whether two labels say the same, whatever their letter case.
bool SameLabel(const std::string& a, const std::string& b) { return LowerAscii(Trim(a)) == LowerAscii(Trim(b)); }

std::string CheckedEncoding(const RbOptions& options) {
  if (!options.language.empty()) book::CheckLanguage(options.language);
  if (options.encoding.empty()) return {};
  book::CheckEncoding(options.encoding);
  return book::CanonicalEncoding(options.encoding);
}

Decoder& DecoderIn(std::map<std::string, std::unique_ptr<Decoder>>& decoders, const std::string& encoding) {
  auto& d = decoders[encoding];
  if (!d) d = std::make_unique<Decoder>(encoding);
  return *d;
}

}  // namespace

// --- Opening and the plan ------------------------------------------------------------------

std::shared_ptr<RbBook> RbBook::Open(std::shared_ptr<const FileStream> file, const RbOptions& options) {
  std::string forced = CheckedEncoding(options);
  return std::make_shared<RbBook>(std::move(file), options, std::move(forced));
}

std::shared_ptr<RbBook> RbBook::Open(const std::string& path, const RbOptions& options) {
  CheckedEncoding(options);
  return Open(std::make_shared<const FileStream>(path, FileStream::Mode::OpenRead), options);
}

std::shared_ptr<RbBook> RbBook::Open(const BookIndex& book, const RbOptions& options) {
  return Open(book.SharedFile(), options);
}

RbBook::RbBook(std::shared_ptr<const FileStream> file, const RbOptions& options, std::string forcedEncoding)
    : Book(options), book_(std::move(file)), rbOptions_(options), forcedEncoding_(std::move(forcedEncoding)) {
  Plan();
}

const std::vector<int32_t>& RbBook::Readable() {
  if (readableDone_) return readable_;
  readableDone_ = true;
  for (int32_t p : book_.Pages()) {
    if (book_.Encrypted(p))
      Warn(book_.Describe(p) + " is encrypted; the page is left out");
    else
      readable_.push_back(p);
  }
  readableSet_.insert(readable_.begin(), readable_.end());
  if (readable_.empty())
    throw EQuarvelError(book_.Pages().empty() ? "the book has no HTML page"
                                              : "every page of the book is encrypted; there is nothing to read",
                        ErrorCause::NothingToRead, ErrorSubject::Book);
  for (int32_t p : readable_) pageBytes_ += static_cast<uint64_t>(std::max(book_.Entry(p).length, 1));
  return readable_;
}

// A page links may lead to: one that can be read, and for a reading view
// an encrypted one too, which says so.
bool RbBook::IsReadablePage(int32_t entry) {
  Readable();
  return readableSet_.count(entry) > 0 || (Options().tolerant && book_.IsPage(entry) && book_.Encrypted(entry));
}

std::optional<int32_t> RbBook::BodyPage() { return book_.BodyPage(); }

// The menu page: the one MENUMARK names, or the BODY page when the record
// marks it as the menu (MENUMARK=1).
std::optional<int32_t> RbBook::MenuPage() {
  const std::string mark = Trim(book_.Info().menu);
  if (!mark.empty() && !StartsWith(mark, "1"))
    if (const auto page = book_.Resolve(mark); page && IsReadablePage(*page)) return page;
  if (book_.Info().menuMark) return BodyPage();
  return std::nullopt;
}

// The pages in the order links reach them from the BODY page, breadth
// first: a chapter that links to the next brings the one after it. Then
// every other page in TOC order.
void RbBook::Plan() {
  // Every page's share of the book's elements counts the readable pages: the
  // BODY page, parsed first, gets the share it will get whenever it is
  // parsed again.
  Readable();
  const auto add = [&](int32_t p) {
    if (spineIndex_.emplace(p, spine_.size()).second) spine_.push_back(p);
  };
  if (const auto body = BodyPage()) {
    add(*body);
    for (size_t next = 0; next < spine_.size(); ++next) {
      // The pages reached so far are parsed anyway: all at once.
      if (!planFacts_.count(spine_[next]) && !parsedAhead_.count(spine_[next]))
        ParseAhead({spine_.begin() + static_cast<std::ptrdiff_t>(next), spine_.end()});
      if (book_.Encrypted(spine_[next])) continue;  // leads nowhere
      const PageFacts* facts = nullptr;
      if (next == 0) {
        facts = &PlanFacts(spine_[next]);
      } else {
        // A page that cannot be read leads nowhere; reading it raises later.
        try {
          facts = &PlanFacts(spine_[next]);
        } catch (const EQuarvelError&) {
          continue;
        }
      }
      for (const book::Link& link : facts->links)
        if (const auto target = LinkedPage(link.href); target && !book_.Encrypted(*target)) add(*target);
    }
  }
  for (int32_t p : Readable()) add(p);
  // A reading view shows that a page it is led to is encrypted.
  const size_t linear = spine_.size();
  if (Options().tolerant)
    for (int32_t p : book_.Pages())
      if (book_.Encrypted(p)) add(p);
  std::vector<book::ChapterInfo> chapters;
  for (size_t i = 0; i < spine_.size(); ++i) chapters.push_back({book_.Entry(spine_[i]).name, false, i < linear});
  SetChapters(std::move(chapters));
  for (auto& [entry, facts] : planFacts_) KeepFacts(spineIndex_.at(entry), std::move(facts));
  planFacts_.clear();
  parsedAhead_.clear();
}

const PageFacts& RbBook::PlanFacts(int32_t entry) {
  if (const auto it = planFacts_.find(entry); it != planFacts_.end()) return it->second;
  DecodedChapter decoded;
  PageFacts facts;
  if (auto ahead = parsedAhead_.extract(entry)) {
    if (ahead.mapped().error) std::rethrow_exception(ahead.mapped().error);
    decoded = std::move(ahead.mapped().decoded);
    facts = std::move(ahead.mapped().facts);
  } else {
    decoded = DecodeEntry(entry, decoders_);
    facts = book::Page(decoded.text, decoded.maxElements, book::kPartBytes).Facts();
  }
  // What a page says comes in the order the plan meets the pages, whichever
  // thread parsed them.
  for (const std::string& w : decoded.warnings) Warn(w);
  Count(entry, decoded.storedBytes);
  pageEncoding_.emplace(entry, decoded.encoding);
  return planFacts_.emplace(entry, std::move(facts)).first->second;
}

// Parses the pages `entries` not parsed yet on the pool's idle workers and
// this thread, keeping their facts (or what reading one raised) for
// PlanFacts. Decodes no more than the book's content budget and a page a
// thread beyond it, as the plan in order would: a page past the budget is
// left to PlanFacts, which raises there.
void RbBook::ParseAhead(const std::vector<int32_t>& entries) {
  const std::shared_ptr<WorkerPool>& pool = rbOptions_.pool;
  if (!pool || pool->Threads() == 0) return;
  std::vector<int32_t> todo;
  for (int32_t e : entries)
    if (!book_.Encrypted(e) && !planFacts_.count(e) && !parsedAhead_.count(e) &&
        std::find(todo.begin(), todo.end(), e) == todo.end())
      todo.push_back(e);
  if (todo.size() < 2) return;
  std::vector<std::optional<ParsedAhead>> parsed(todo.size());
  std::atomic<int64_t> decodedBytes{0};
  {
    TaskGroup group(pool);
    for (size_t k = 0; k < todo.size(); ++k)
      group.Run([this, &todo, &parsed, &decodedBytes, k] {
        if (decodedBytes.load() > book::kMaxContentBytes) return;
        ParsedAhead& page = parsed[k].emplace();
        try {
          std::map<std::string, std::unique_ptr<Decoder>> scratch;
          page.decoded = DecodeEntry(todo[k], scratch);
          decodedBytes += static_cast<int64_t>(page.decoded.storedBytes);
          page.facts = book::Page(page.decoded.text, page.decoded.maxElements, book::kPartBytes).Facts();
          page.decoded.text = std::string();
        } catch (...) {
          page.error = std::current_exception();
        }
      });
  }
  for (size_t k = 0; k < todo.size(); ++k)
    if (parsed[k]) parsedAhead_.emplace(todo[k], std::move(*parsed[k]));
}

std::optional<size_t> RbBook::ChapterOfEntry(int32_t entry) const {
  const auto it = spineIndex_.find(entry);
  if (it == spineIndex_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> RbBook::Names() {
  std::vector<std::string> names;
  for (int32_t i = 1; i <= book_.EntryCount(); ++i) names.push_back(book_.Entry(i).name);
  return names;
}

// --- Reading -------------------------------------------------------------------------------

// Adds an entry's bytes, the first time it is read, to what the book has
// read; raises TooMuch beyond the limit.
void RbBook::Count(int32_t entry, size_t size) {
  // A reading view holds a page or two at a time, whatever the book's size.
  if (Options().tolerant) return;
  budget_.Count(entry, static_cast<int64_t>(size));
}

std::string RbBook::ReadCounted(int32_t entry, int64_t maxBytes) {
  std::string bytes = book_.Read(entry, maxBytes);
  Count(entry, bytes.size());
  return bytes;
}

Decoder& RbBook::DecoderFor(const std::string& encoding) { return DecoderIn(decoders_, encoding); }

// The elements a page may keep: half of the book's elements shared evenly
// among its pages, half by their size, so that a small page of many links
// keeps them beside a large one, and all pages together stay within
// kMaxBookElements whatever they hold. Depends on the book alone: a page
// comes out the same whenever it is parsed.
size_t RbBook::ElementShare(int32_t entry) const {
  const uint64_t size = static_cast<uint64_t>(std::max(book_.Entry(entry).length, 1));
  const uint64_t share = book::kMaxBookElements / 2 / readable_.size() +
                         book::kMaxBookElements / 2 * size / std::max<uint64_t>(pageBytes_, 1);
  return static_cast<size_t>(std::min<uint64_t>(share, book::kMaxPageElements));
}

// Reads and decodes a page: by its byte order mark, else the encoding asked
// for, else the charset it declares, else windows-1252. A tolerant book
// keeps what comes before damage or beyond the size limit.
RbBook::DecodedChapter RbBook::DecodeEntry(int32_t entry,
                                           std::map<std::string, std::unique_ptr<Decoder>>& decoders) const {
  DecodedChapter d;
  std::string bytes;
  if (book_.Encrypted(entry)) {
    d.state = book::ChapterState::Encrypted;
    d.encoding = book::kDefaultEncoding;
    return d;
  }
  if (!Options().tolerant) {
    bytes = book_.Read(entry, kMaxPageBytes);
  } else {
    try {
      EntryContent content(book_.File(), book_.Entry(entry));
      const int64_t size = std::min(content.Size(), kMaxPageBytes);
      if (content.Size() > size) d.state = book::ChapterState::TooLarge;
      bytes.reserve(static_cast<size_t>(size));
      content.Read(0, size, [&](const char* data, size_t n) { bytes.append(data, n); });
    } catch (EQuarvelError& e) {
      e.SetContext({"", "", entry, book_.Entry(entry).name});
      d.state = book::ChapterState::Damaged;
      d.damage = std::current_exception();
    }
  }
  d.storedBytes = bytes.size();
  const book::ChosenEncoding chosen = book::ChooseEncoding(bytes, forcedEncoding_, book::kDefaultEncoding);
  if (!chosen.unknownCharset.empty())
    d.warnings.push_back(book_.Describe(entry) + " declares the unknown charset \"" +
                         EscapeControls(chosen.unknownCharset) + "\"; read as " + book::kDefaultEncoding);
  d.encoding = chosen.name;
  bytes.erase(0, chosen.markLength);
  d.text = DecoderIn(decoders, d.encoding).Decode(bytes);
  d.maxElements = ElementShare(entry);
  return d;
}

RbBook::DecodedChapter RbBook::DecodeChapter(size_t index, std::map<std::string, std::unique_ptr<Decoder>>& scratch) {
  return DecodeEntry(spine_.at(index), scratch);
}

void RbBook::ChapterRead(size_t index, const DecodedChapter& decoded, const PageFacts& facts) {
  const int32_t entry = spine_.at(index);
  Count(entry, decoded.storedBytes);
  pageEncoding_.emplace(entry, decoded.encoding);
  const book::MarkupCuts& cuts = facts.cuts;
  if (cuts.attributes)
    Warn(book_.Describe(entry) + " has elements with more than " + std::to_string(book::kMaxAttributes) +
         " attributes; " + std::to_string(cuts.attributes) + " attributes are left out");
  if (cuts.nesting)
    Warn(book_.Describe(entry) + " nests elements more than " + std::to_string(book::kMaxNesting) + " deep; " +
         std::to_string(cuts.nesting) + " tags are left out, their text kept");
  if (cuts.elements && !elementsWarned_) {
    elementsWarned_ = true;
    Warn(book_.Describe(entry) + " has more elements than its share (" + std::to_string(ElementShare(entry)) +
         ") of the " + std::to_string(book::kMaxBookElements) + " a book keeps; " + std::to_string(cuts.elements) +
         " tags are left out, and so are those beyond the share of any other page; their text is kept");
  }
}

std::string RbBook::PageEncoding(int32_t entry) {
  const auto it = pageEncoding_.find(entry);
  return it != pageEncoding_.end() ? it->second : std::string(book::kDefaultEncoding);
}

// --- References ----------------------------------------------------------------------------

// The entry a reference names. A page's text is decoded, its entry names
// are not: "café.html" in a page stored in windows-1252 names the entry
// whose name is those bytes, so names are also compared decoded as the
// pages are.
std::optional<int32_t> RbBook::ResolveEntry(const std::string& reference) {
  if (const auto entry = book_.Resolve(reference)) return entry;
  const std::vector<std::string> names = book_.ReferenceNames(reference);
  const auto ascii = [](const std::string& n) {
    return std::all_of(n.begin(), n.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  if (std::all_of(names.begin(), names.end(), ascii)) return std::nullopt;
  if (!decodedNames_) {
    decodedNames_.emplace();
    Decoder& decoder = DecoderFor(forcedEncoding_.empty() ? book::kDefaultEncoding : forcedEncoding_);
    for (int32_t i = 1; i <= book_.EntryCount(); ++i) {
      const std::string& name = book_.Entry(i).name;
      if (!ascii(name)) (*decodedNames_)[LowerAscii(decoder.Decode(name))] = i;  // the last of a name counts
    }
  }
  for (const std::string& n : names)
    if (const auto it = decodedNames_->find(LowerAscii(n)); it != decodedNames_->end()) return it->second;
  return std::nullopt;
}

// The readable page a link leads to; nullopt for an external link, one
// within its own page, or one to anything else.
std::optional<int32_t> RbBook::LinkedPage(const std::string& href) {
  const std::string h = Trim(href);
  if (!book::SchemeOf(h).empty()) return std::nullopt;
  const std::optional<int32_t> target = ResolveEntry(h);
  if (target && IsReadablePage(*target)) return target;
  return std::nullopt;
}

LinkTarget RbBook::ResolveInternal(size_t chapter, const std::string& h) {
  LinkTarget target;
  const size_t hash = h.find('#');
  const std::string fragment = hash == std::string::npos ? "" : h.substr(hash + 1);
  const std::string path = h.substr(0, std::min(h.find('?'), hash));
  const std::optional<int32_t> page = path.empty() ? std::optional<int32_t>(spine_.at(chapter)) : LinkedPage(h);
  if (!page) {
    // A picture the book can show, linked to.
    const std::optional<int32_t> entry = ResolveEntry(h);
    if (!entry || book_.IsPage(*entry) || book_.Encrypted(*entry) || !PictureLocked(*entry)) return target;
    target.kind = LinkTarget::Kind::Picture;
    target.picture = *entry;
    return target;
  }
  const size_t to = spineIndex_.at(*page);
  if (!fragment.empty()) {
    const auto& ids = FactsLocked(to).ids;
    auto id = ids.find(fragment);
    if (id == ids.end()) id = ids.find(book::PercentDecode(fragment));
    if (id != ids.end()) {
      target.kind = LinkTarget::Kind::Chapter;
      target.place = {to, id->second};
      return target;
    }
    // A place the page no longer has: the link still leads to the page.
    if (path.empty()) return target;
  }
  target.kind = LinkTarget::Kind::Chapter;
  target.place = {to, ""};
  return target;
}

// The entry an image reference resolves to. `rule` is the page's image fix
// rule, asked about every reference in order as the fix asks it: for books
// the fix works on, the name it gives comes first, as after an extraction;
// for others the name as written, and the fix's name when that is missing.
std::optional<int32_t> RbBook::ResolveImage(const std::string& src, ImageFixRule& rule) {
  const std::optional<std::string> png = rule.PngName(src);
  const std::string s = Trim(src);
  if (s.empty() || !book::SchemeOf(s).empty()) return std::nullopt;
  std::vector<std::string> names = {s};
  if (png) names.insert(book_.RocketPublisher() ? names.begin() : names.end(), Trim(*png));
  for (const std::string& name : names)
    if (auto entry = ResolveEntry(name)) return entry;
  return std::nullopt;
}

std::vector<std::optional<book::PictureId>> RbBook::ResolvePictureSources(size_t,
                                                                          const std::vector<std::string>& sources) {
  ImageFixRule rule;
  std::vector<std::optional<book::PictureId>> pictures;
  for (const std::string& src : sources) pictures.push_back(ResolveImage(src, rule));
  return pictures;
}

std::optional<std::string> RbBook::ReadPicture(book::PictureId id) {
  if (id < 1 || id > book_.EntryCount()) return std::nullopt;
  if (book_.Encrypted(id)) {
    Warn(book_.Describe(id) + " is encrypted; the image is left out");
    return std::nullopt;
  }
  return ReadCounted(id, kMaxPictureBytes);
}

std::string RbBook::PictureName(book::PictureId id) { return book_.Entry(id).name; }

std::string RbBook::DescribePicture(book::PictureId id) { return book_.Describe(id); }

// A picture the book names as its cover, whether a page shows it or not.
std::optional<book::PictureId> RbBook::NamedCover() {
  for (int32_t i = 1; i <= book_.EntryCount(); ++i) {
    const std::string& name = book_.Entry(i).name;
    if (book_.IsPage(i) || LowerAscii(name.substr(0, std::min(name.rfind('.'), name.size()))) != kCoverStem) continue;
    if (book_.Encrypted(i)) continue;
    if (PictureLocked(i)) return i;
  }
  return std::nullopt;
}

// --- Metadata ------------------------------------------------------------------------------

// A value of the information record as text: decoded as the pages are.
std::string RbBook::InfoText(const std::string& bytes) {
  if (!recordEncoding_) recordEncoding_ = ReadRecordEncoding(book_, forcedEncoding_).encoding.name;
  return CollapseSpace(DecoderFor(*recordEncoding_).Decode(bytes));
}

book::Metadata RbBook::ReadMetadata() {
  const BookInfo& info = book_.Info();
  FactsLocked(0);  // its encoding is the record's
  book::Metadata meta;

  meta.title = InfoText(info.title);
  if (meta.title.empty()) meta.title = FactsLocked(0).title;
  if (meta.title.empty()) meta.title = CollapseSpace(DecoderFor("UTF-8").Decode(TitleFromFileName(book_.Path())));
  if (meta.title.empty()) meta.title = "Untitled";

  meta.creators = book::CreatorsFrom(InfoText(info.author));
  meta.publisher = InfoText(info.publisher);
  // One GENRE for the subjects a writer joined with "; ".
  const std::string genre = InfoText(info.genre);
  for (size_t at = 0; at < genre.size();) {
    const size_t end = std::min(genre.find(';', at), genre.size());
    if (std::string subject = Trim(genre.substr(at, end - at)); !subject.empty())
      meta.subjects.push_back(std::move(subject));
    at = end + 1;
  }
  meta.rights = InfoText(info.copyright);

  const std::string recordLanguage = InfoText(info.language);
  if (!rbOptions_.language.empty()) {
    meta.language = rbOptions_.language;
  } else if (!recordLanguage.empty() && book::IsLanguageTag(recordLanguage)) {
    meta.language = recordLanguage;
  } else {
    // Text in a code page most used for one language is most likely in
    // that one, and surely not in English.
    const std::string encoding = forcedEncoding_.empty() ? PageEncoding(spine_.front()) : forcedEncoding_;
    const std::string guessed = book::LanguageOfCodePage(encoding);
    meta.language = guessed.empty() ? kDefaultLanguage : guessed;
    if (!recordLanguage.empty())
      Warn("TITLE_LANGUAGE \"" + recordLanguage + "\" is not a language tag; the book is marked as \"" + meta.language +
           "\"");
    else if (!guessed.empty())
      Warn("the book does not name its language; it is marked as \"" + guessed +
           "\", the language most written in its code page (" + LowerAscii(encoding) + ")");
  }

  if (const auto date = book_.HeaderDate()) {
    meta.date = date;
    meta.modified = DaysFromCivil(date->year, date->month, date->day) * 86400;
  }

  // The identifier of the book it was made from comes back first.
  if (const std::string identifier = InfoText(info.identifier); !identifier.empty())
    meta.identifiers.push_back({LowerAscii(identifier).rfind("urn:uuid:", 0) == 0 ? "uuid" : "uri", identifier});
  const std::string isbn = Trim(info.isbn);
  if (const auto digits = book::NormalizeIsbn(isbn))
    meta.identifiers.push_back({"isbn", *digits});
  else if (!isbn.empty())
    Warn("ISBN \"" + InfoText(isbn) + "\" is not a valid ISBN; the identifier is made from the book");
  return meta;
}

std::optional<book::Identifier> RbBook::MakeIdentifier() {
  return book::Identifier{"uuid", book::BookUuid(book_.File())};
}

std::optional<std::string> RbBook::QuickIdentifier() const {
  if (const std::string identifier = Trim(book_.Info().identifier); !identifier.empty()) return identifier;
  if (const auto digits = book::NormalizeIsbn(Trim(book_.Info().isbn))) return "urn:isbn:" + *digits;
  return std::nullopt;
}

// --- Navigation ----------------------------------------------------------------------------

std::string RbBook::PageLabel(size_t chapter) {
  const std::string label = ChapterLabelLocked(chapter);
  return label.empty() ? MetaLocked().title : label;
}

// The links of `chapter` that lead into the book, each target once,
// labelled by their text or else by the target page's title, in reading
// order (a table of contents must follow it, whatever order the page lists
// them in). Links to places on the page itself (footnotes, "top") are no
// contents.
std::vector<RbBook::LinkEntry> RbBook::LinkEntries(size_t chapter) {
  struct Placed {
    size_t chapter;
    size_t position;  // 0 for the page's start, 1 + the id's place otherwise
    LinkEntry link;
  };
  std::vector<Placed> placed;
  std::set<std::pair<size_t, std::string>> seen;
  for (const book::Link& link : FactsLocked(chapter).links) {
    const LinkTarget target = ResolveLinkLocked(chapter, link.href);
    if (target.kind != LinkTarget::Kind::Chapter || !seen.emplace(target.place.chapter, target.place.id).second)
      continue;
    if (target.place.chapter == chapter) continue;           // a place on the page itself
    if (!Chapters()[target.place.chapter].linear) continue;  // a page shown only to say it cannot be
    const size_t to = target.place.chapter;
    const size_t position = target.place.id.empty() ? 0 : 1 + FactsLocked(to).idOrder.at(target.place.id);
    placed.push_back(
        {to, position, {to, position == 0, {link.text.empty() ? PageLabel(to) : link.text, target.place, 1}}});
  }
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    return std::tie(a.chapter, a.position) < std::tie(b.chapter, b.position);
  });
  std::vector<LinkEntry> entries;
  for (Placed& p : placed) entries.push_back(std::move(p.link));
  return entries;
}

// The h1..h3 headings of `chapter` as entries whose top level is `top`; a
// heading that says what `label` says is left out (the entry above it is
// that heading already).
std::vector<NavPoint> RbBook::HeadingEntries(size_t chapter, int top, const std::string& label) {
  std::vector<NavPoint> entries;
  const PageFacts& facts = FactsLocked(chapter);
  for (const book::Heading& h : facts.headings)
    if (!h.id.empty() && !SameLabel(h.text, label)) entries.push_back({h.text, {chapter, h.id}, h.level});
  // A page without headings: the places its index entry names, by the text
  // of their anchors, in the page's order.
  const bool headed =
      std::any_of(facts.headings.begin(), facts.headings.end(), [](const book::Heading& h) { return !h.id.empty(); });
  if (!headed) {
    std::map<size_t, NavPoint> places;
    for (const std::string& name : IndexedNames(chapter)) {
      const auto id = facts.ids.find(name);
      if (id == facts.ids.end()) continue;
      const auto text = facts.anchorTexts.find(id->second);
      if (text == facts.anchorTexts.end() || text->second.empty() || SameLabel(text->second, label)) continue;
      places.emplace(facts.idOrder.at(id->second), NavPoint{text->second, {chapter, id->second}, top});
    }
    for (auto& [position, entry] : places) entries.push_back(std::move(entry));
    return entries;
  }
  // The shallowest level used is the top one.
  int shallowest = 3;
  for (const NavPoint& e : entries) shallowest = std::min(shallowest, e.level);
  for (NavPoint& e : entries) e.level += top - shallowest;
  return entries;
}

// The names of places the page's index entry (its name with ".hidx" for
// ".html") lists, in its order, decoded as the page is; none without one,
// or when it cannot be read.
std::vector<std::string> RbBook::IndexedNames(size_t chapter) {
  const int32_t page = spine_.at(chapter);
  const std::string& name = book_.Entry(page).name;
  const size_t dot = name.rfind('.');
  const std::optional<int32_t> index = book_.Resolve(name.substr(0, dot) + std::string(rb::kPageIndexSuffix));
  if (!index || book_.Encrypted(*index) || book_.IsPage(*index)) return {};
  std::string bytes;
  try {
    bytes = ReadCounted(*index, kMaxPageBytes);
  } catch (const EQuarvelError&) {
    return {};  // the index only helps; the page converts without it
  }
  Decoder& decoder = DecoderFor(PageEncoding(page));
  // Lines "[names N]", then one "\"name\" offset" a line up to the next
  // section.
  std::vector<std::string> names;
  bool inNames = false;
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t end = std::min(bytes.find('\n', start), bytes.size());
    const std::string line = Trim(std::string_view(bytes).substr(start, end - start));
    start = end + 1;
    if (StartsWith(line, "[")) {
      inNames = StartsWith(line, "[names ");
    } else if (inNames && StartsWith(line, "\"")) {
      const size_t close = line.rfind('"');
      if (close > 0) names.push_back(decoder.Decode(std::string(line.substr(1, close - 1))));
    }
  }
  return names;
}

// The contents a page of links gives: each link, with the headings of the
// page it leads to beneath it unless other links lead into that page, and
// the headings of the pages no link names (those the reading order reaches
// further on) where they come in it.
std::vector<NavPoint> RbBook::ContentsFromLinks(size_t linksChapter, const std::vector<LinkEntry>& links) {
  std::set<size_t> named = {linksChapter};
  // A page the links lead into lists its places already.
  std::set<size_t> expanded;
  for (const LinkEntry& l : links) {
    named.insert(l.target);
    if (!l.pageStart) expanded.insert(l.target);
  }
  std::vector<NavPoint> entries;
  size_t next = 0;  // chapters before it have had their turn
  const auto unnamedThrough = [&](size_t end) {
    for (; next < end; ++next)
      if (!named.count(next))
        for (NavPoint& e : HeadingEntries(next, 1, "")) entries.push_back(std::move(e));
  };
  for (const LinkEntry& l : links) {
    unnamedThrough(l.target);
    next = std::max(next, l.target + 1);
    entries.push_back(l.point);
    if (l.pageStart && expanded.insert(l.target).second)
      for (NavPoint& e : HeadingEntries(l.target, 2, l.point.label)) entries.push_back(std::move(e));
  }
  unnamedThrough(LinearChapters());
  return entries;
}

std::vector<NavPoint> RbBook::ReadContents() {
  if (const auto menu = MenuPage()) {
    const std::vector<LinkEntry> links = LinkEntries(spineIndex_.at(*menu));
    if (!links.empty()) return ContentsFromLinks(spineIndex_.at(*menu), links);
  }
  if (const auto body = BodyPage()) {
    const std::vector<LinkEntry> links = LinkEntries(spineIndex_.at(*body));
    if (links.size() >= 2) return ContentsFromLinks(spineIndex_.at(*body), links);
  }
  std::vector<size_t> all(LinearChapters());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  std::vector<NavPoint> headings = HeadingContents(all);
  if (headings.size() >= 2) return headings;
  return ChapterContents();
}

std::vector<book::Landmark> RbBook::ReadLandmarks() {
  std::vector<book::Landmark> marks;
  const auto body = BodyPage();
  marks.push_back({"bodymatter", {body ? spineIndex_.at(*body) : 0, ""}});
  if (const auto menu = MenuPage()) marks.push_back({"toc", {spineIndex_.at(*menu), ""}});
  return marks;
}

}  // namespace quarvel::readers
