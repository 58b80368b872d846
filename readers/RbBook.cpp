// SPDX-License-Identifier: MIT
#include "readers/RbBook.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <tuple>

#include "base/ByteString.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/TaskGroup.h"
#include "base/Text.h"
#include "base/Utf8.h"
#include "book/Bounded.h"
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
  record_ = ReadRecordEncoding(book_, forcedEncoding_);
  const std::string codePage = LowerAscii(record_.pages.name);
  if (record_.pages.source == book::EncodingSource::Language)
    Warn("no page names its code page; the book is read as " + codePage + ", the code page of its language (\"" +
         EscapeControls(Trim(book_.Info().language)) + "\")");
  else if (record_.pages.source == book::EncodingSource::Pages)
    Warn("the first page names no code page; the pages that name none are read as " + codePage + ", as " +
         book_.Describe(record_.page) + " declares");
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

namespace {

// Link texts that lead on to the next page.
constexpr std::string_view kNextWords[] = {
    "next",   "next page", "next chapter", "continue", "forward", "suivant",   "suivante",  "page suivante", "weiter",
    "vor",    "siguiente", "avanti",       "seguente", "próximo", "volgende",  "далее",     "Далее",         "дальше",
    "Дальше", "вперед",    "Вперед",       "вперёд",   "Вперёд",  "следующая", "Следующая",
};
// Arrows, on their own or about such a word ("Next >>").
constexpr std::string_view kArrows[] = {"-->", "->", "=>", ">", "\xC2\xBB", "\xE2\x86\x92", "\xE2\x96\xBA"};

std::string_view StripArrows(std::string_view text) {
  for (bool stripped = true; stripped;) {
    stripped = false;
    while (!text.empty() && (text.front() == ' ' || text.back() == ' ')) {
      text = text.front() == ' ' ? text.substr(1) : text.substr(0, text.size() - 1);
      stripped = true;
    }
    for (std::string_view arrow : kArrows) {
      if (StartsWith(text, arrow)) text.remove_prefix(arrow.size()), stripped = true;
      if (EndsWith(text, arrow)) text.remove_suffix(arrow.size()), stripped = true;
    }
  }
  return text;
}

bool IsNextLink(const std::string& label) {
  const std::string_view word = StripArrows(label);
  if (word.empty()) return !label.empty() && label.find('<') == std::string::npos;
  const std::string lower = LowerAscii(word);
  return std::any_of(std::begin(kNextWords), std::end(kNextWords),
                     [&](std::string_view w) { return w == word || w == lower; });
}

// What makes link texts the same for telling a bar's links: letter case
// and blanks aside.
std::string TextKey(const std::string& label) { return LowerAscii(CollapseSpace(label)); }

}  // namespace

// Pages links reach from the BODY page are parsed first, all of them (links
// are followed breadth first). Links that most of those pages repeat (a
// bar of "Contents | Glossary | Next" atop every chapter) are navigation,
// not order: the pages they all lead to come after the chapters (unless
// BODY names one), and their texts label no contents. The reading order is
// then the BODY page and the pages its links reach: a link to the next page
// at once, with the one after it, then the page's other links in their
// order, breadth first. Then every other page in TOC order.
void RbBook::Plan() {
  // Every page's share of the book's elements counts the readable pages: the
  // BODY page, parsed first, gets the share it will get whenever it is
  // parsed again.
  Readable();
  const auto add = [&](int32_t p) {
    if (spineIndex_.emplace(p, spine_.size()).second) spine_.push_back(p);
  };
  const std::optional<int32_t> body = BodyPage();
  if (body) {
    std::vector<int32_t> reached = {*body};
    std::unordered_set<int32_t> seen = {*body};
    for (size_t next = 0; next < reached.size(); ++next) {
      // The pages reached so far are parsed anyway: all at once.
      if (!planFacts_.count(reached[next]) && !parsedAhead_.count(reached[next]))
        ParseAhead({reached.begin() + static_cast<std::ptrdiff_t>(next), reached.end()});
      if (book_.Encrypted(reached[next])) continue;  // leads nowhere
      const PageFacts* facts = nullptr;
      if (next == 0) {
        facts = &PlanFacts(reached[next]);
      } else {
        // A page that cannot be read leads nowhere; reading it raises later.
        try {
          facts = &PlanFacts(reached[next]);
        } catch (const EQuarvelError&) {
          continue;
        }
      }
      for (const book::Link& link : facts->links)
        if (const auto target = LinkedPage(link.href);
            target && !book_.Encrypted(*target) && seen.insert(*target).second)
          reached.push_back(*target);
    }
    FindNavigation();
    Order(*body);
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

// The pages most of the pages parsed link to, and the link texts most of
// them use. Fewer than three pages share no navigation.
void RbBook::FindNavigation() {
  std::map<int32_t, size_t> targets;
  std::map<std::string, size_t> texts;
  for (const auto& [page, facts] : planFacts_) {
    std::set<int32_t> pageTargets;
    std::set<std::string> pageTexts;
    for (const book::Link& link : facts.links)
      if (const auto target = LinkedPage(link.href); target && *target != page) {
        pageTargets.insert(*target);
        if (!link.text.empty()) pageTexts.insert(TextKey(link.text));
      }
    for (int32_t t : pageTargets) ++targets[t];
    for (const std::string& t : pageTexts) ++texts[t];
  }
  const auto most = [&](size_t count) { return count >= 3 && 2 * count > planFacts_.size(); };
  for (const auto& [target, count] : targets)
    if (most(count)) navigationPages_.insert(target);
  for (const auto& [text, count] : texts)
    if (most(count)) barTexts_.insert(text);
}

bool RbBook::IsBarLink(const book::Link& link, std::optional<int32_t> target, bool menu) const {
  if (!link.text.empty() && barTexts_.count(TextKey(link.text))) return true;
  return !menu && target && navigationPages_.count(*target);
}

// The reading order of the pages parsed, from `body` (see Plan).
void RbBook::Order(int32_t body) {
  std::vector<int32_t> later;  // pages of the navigation, after the chapters
  std::unordered_set<int32_t> seen;
  std::deque<int32_t> queue;  // pages whose other links are yet to be followed
  const auto facts = [&](int32_t page) -> const PageFacts* {
    const auto it = planFacts_.find(page);
    return it == planFacts_.end() ? nullptr : &it->second;
  };
  // Places `page` and the pages its links to the next page lead on to.
  const auto visit = [&](int32_t page) {
    for (std::optional<int32_t> p = page; p;) {
      if (navigationPages_.count(*p) && *p != body) {
        later.push_back(*p);
      } else {
        spineIndex_.emplace(*p, spine_.size());
        spine_.push_back(*p);
      }
      queue.push_back(*p);
      const PageFacts* f = facts(*p);
      p.reset();
      if (!f) break;
      for (const book::Link& link : f->links)
        if (const auto target = LinkedPage(link.href); target && !book_.Encrypted(*target) && IsNextLink(link.text) &&
                                                       !navigationPages_.count(*target) &&
                                                       seen.insert(*target).second) {
          p = target;
          break;
        }
    }
  };
  seen.insert(body);
  visit(body);
  while (!queue.empty()) {
    const int32_t page = queue.front();
    queue.pop_front();
    const PageFacts* f = facts(page);
    if (!f) continue;
    // The page's own links first, then those of its bar.
    for (const bool bar : {false, true})
      for (const book::Link& link : f->links) {
        const auto target = LinkedPage(link.href);
        if (!target || book_.Encrypted(*target) || IsBarLink(link, target, false) != bar) continue;
        if (seen.insert(*target).second) visit(*target);
      }
  }
  for (int32_t p : later) {
    spineIndex_.emplace(p, spine_.size());
    spine_.push_back(p);
  }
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
  const book::ChosenEncoding chosen = book::ChooseEncoding(bytes, forcedEncoding_, record_.pages);
  if (!chosen.unknownCharset.empty())
    d.warnings.push_back(book_.Describe(entry) + " declares the unknown charset \"" +
                         EscapeControls(chosen.unknownCharset) + "\"; read as " + record_.pages.name);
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
  return it != pageEncoding_.end() ? it->second : record_.pages.name;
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
    Decoder& decoder = DecoderFor(forcedEncoding_.empty() ? record_.pages.name : forcedEncoding_);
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
    const PageFacts& facts = FactsLocked(to);
    std::string id = facts.IdFor(fragment);
    if (id.empty()) id = facts.IdFor(book::PercentDecode(fragment));
    if (!id.empty()) {
      target.kind = LinkTarget::Kind::Chapter;
      target.place = {to, std::move(id)};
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

// A picture the book names as its cover, whether a page shows it or not;
// a page's index or the information record of that name is none.
std::optional<book::PictureId> RbBook::NamedCover() {
  for (int32_t i = 1; i <= book_.EntryCount(); ++i) {
    const std::string& name = book_.Entry(i).name;
    const size_t dot = std::min(name.rfind('.'), name.size());
    const std::string extension = LowerAscii(name.substr(dot));
    if (book_.IsPage(i) || LowerAscii(name.substr(0, dot)) != kCoverStem || extension == rb::kPageIndexSuffix ||
        extension == rb::kInfoSuffix)
      continue;
    if (book_.Encrypted(i)) continue;
    if (PictureLocked(i)) return i;
  }
  return std::nullopt;
}

// --- Metadata ------------------------------------------------------------------------------

// A value of the information record as text: decoded as the pages are. Of
// a value longer than the model keeps, only so much is decoded as could be
// kept whatever it holds.
std::string RbBook::InfoText(const std::string& bytes) {
  const std::string_view kept = std::string_view(bytes).substr(0, 4 * book::kMaxValueBytes + 1);
  return CollapseSpace(DecoderFor(record_.encoding.name).Decode(kept));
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
    const std::string region = book::RegionOfCodePage(encoding);
    if (!recordLanguage.empty())
      Warn("TITLE_LANGUAGE \"" + recordLanguage + "\" is not a language tag; the book is marked as \"" + meta.language +
           "\"");
    else if (!guessed.empty())
      Warn("the book does not name its language; it is marked as \"" + guessed +
           "\", the language most written in its code page (" + LowerAscii(encoding) + ")");
    else if (!region.empty())
      Warn("the book does not name its language; it is marked as \"" + meta.language + "\", though its code page (" +
           LowerAscii(encoding) + ") serves " + region + " languages");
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

namespace {

// Levels for entries by a key each has (a heading's level, how far a line
// is set in): the smallest key at `top`, each larger one a level deeper.
void LevelsByKey(std::vector<NavPoint>& entries, const std::vector<int>& keys, int top) {
  std::vector<int> distinct = keys;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  for (size_t i = 0; i < entries.size(); ++i)
    entries[i].level =
        top + static_cast<int>(std::lower_bound(distinct.begin(), distinct.end(), keys[i]) - distinct.begin());
}

bool Varies(const std::vector<int>& keys) {
  return std::adjacent_find(keys.begin(), keys.end(), std::not_equal_to<>()) != keys.end();
}

// Levels that go at most one deeper than the entry before, as the contents
// nest.
void Nest(std::vector<NavPoint>& entries) {
  int previous = 0;
  for (NavPoint& e : entries) previous = e.level = std::clamp(e.level, 1, previous + 1);
}

// The text of a page's own list of contents between two of its links:
// page numbers, dots, rules of the list.
constexpr size_t kListGap = 240;

}  // namespace

// The links of `chapter` that lead into the book, each target once,
// labelled by their text or else by the target page's title, in reading
// order (a table of contents must follow it, whatever order the page lists
// them in), nested as the headings they lead to or as the page sets them
// in. Links to places on the page itself (footnotes, "top") are no
// contents.
std::vector<RbBook::LinkEntry> RbBook::LinkEntries(size_t chapter) {
  struct Placed {
    size_t chapter;
    size_t position;  // 0 for the page's start, 1 + the id's place otherwise
    LinkEntry link;
    int heading;  // the level of the heading it leads to; 1 for a page's start, 0 for any other place
    int indent;
  };
  std::vector<Placed> placed;
  std::set<std::pair<size_t, std::string>> seen;
  const std::optional<int32_t> menu = MenuPage();
  for (const book::Link& link : FactsLocked(chapter).links) {
    const LinkTarget target = ResolveLinkLocked(chapter, link.href);
    if (target.kind != LinkTarget::Kind::Chapter ||
        IsBarLink(link, spine_.at(target.place.chapter), menu && spine_.at(chapter) == *menu) ||
        !seen.emplace(target.place.chapter, target.place.id).second)
      continue;
    if (target.place.chapter == chapter) continue;           // a place on the page itself
    if (!Chapters()[target.place.chapter].linear) continue;  // a page shown only to say it cannot be
    const size_t to = target.place.chapter;
    const PageFacts& facts = FactsLocked(to);
    const size_t position = target.place.id.empty() ? 0 : 1 + facts.idOrder.at(target.place.id);
    int heading = position == 0 ? 1 : 0;
    for (const book::Heading& h : facts.headings)
      if (!target.place.id.empty() && h.id == target.place.id) heading = h.level;
    placed.push_back({to,
                      position,
                      {to, position == 0, {link.text.empty() ? PageLabel(to) : link.text, target.place, 1}},
                      heading,
                      link.indent});
  }
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    return std::tie(a.chapter, a.position) < std::tie(b.chapter, b.position);
  });
  std::vector<LinkEntry> entries;
  std::vector<NavPoint> points;
  std::vector<int> headings, indents;
  for (Placed& p : placed) {
    points.push_back(p.link.point);
    headings.push_back(p.heading);
    indents.push_back(p.indent);
  }
  const bool byHeadings =
      Varies(headings) && std::none_of(headings.begin(), headings.end(), [](int h) { return h == 0; });
  if (byHeadings || Varies(indents)) LevelsByKey(points, byHeadings ? headings : indents, 1);
  Nest(points);  // what goes beneath an entry is one deeper than it stands
  for (size_t i = 0; i < placed.size(); ++i) {
    entries.push_back(std::move(placed[i].link));
    entries.back().point.level = points[i].level;
  }
  return entries;
}

// The entries chapter `chapter` gives the contents, at levels from `top`,
// from the first of what it offers: its h1..h3 headings; else the places
// its index entry names, by the text at them; else its own list of
// contents; else the lines that stand as its titles. An entry that says
// what `label` says is left out (the entry above it says it already).
std::vector<NavPoint> RbBook::ChapterEntries(size_t chapter, int top, const std::string& label) {
  std::vector<NavPoint> entries;
  const PageFacts& facts = FactsLocked(chapter);
  const bool headed =
      std::any_of(facts.headings.begin(), facts.headings.end(), [](const book::Heading& h) { return !h.id.empty(); });
  if (headed) {
    for (const book::Heading& h : facts.headings)
      if (!h.id.empty() && !SameLabel(h.text, label)) entries.push_back({h.text, {chapter, h.id}, h.level});
    // The shallowest level used is the top one.
    int shallowest = 3;
    for (const NavPoint& e : entries) shallowest = std::min(shallowest, e.level);
    for (NavPoint& e : entries) e.level += top - shallowest;
    return entries;
  }
  // The places its index entry names, in the page's order; of two at one
  // place, the one within the other (an anchor at the start of the block
  // another names).
  std::map<size_t, NavPoint> places;
  for (const std::string& name : IndexedNames(chapter)) {
    const auto id = facts.ids.find(name);
    if (id == facts.ids.end()) continue;
    const auto text = facts.anchorTexts.find(id->second);
    if (text == facts.anchorTexts.end() || text->second.empty() || SameLabel(text->second, label)) continue;
    places.emplace(facts.idOrder.at(id->second), NavPoint{text->second, {chapter, id->second}, top});
  }
  for (auto& [position, entry] : places) {
    if (!entries.empty() && facts.OffsetOf(entries.back().place.id) == facts.OffsetOf(entry.place.id))
      entries.pop_back();
    entries.push_back(std::move(entry));
  }
  if (!entries.empty()) return entries;
  entries = OwnContents(chapter, top, label);
  if (!entries.empty()) return entries;
  for (const book::Heading& line : facts.titleLines)
    if (!SameLabel(line.text, label)) entries.push_back({line.text, {chapter, line.id}, top});
  return entries;
}

// A page's own list of contents: links, one close after the other, to
// places on the page after them that lie spread over it (unlike footnotes,
// whose places lie together at its end, or the links back from them);
// entries in the page's order, nested as the list sets them in. None
// without such a list.
std::vector<NavPoint> RbBook::OwnContents(size_t chapter, int top, const std::string& label) {
  const PageFacts& facts = FactsLocked(chapter);
  struct Own {
    const book::Link* link;
    std::string id;
    size_t target;
  };
  std::vector<Own> own;
  for (const book::Link& link : facts.links) {
    const LinkTarget target = ResolveLinkLocked(chapter, link.href);
    if (target.kind == LinkTarget::Kind::Chapter && target.place.chapter == chapter && !target.place.id.empty())
      own.push_back({&link, target.place.id, facts.OffsetOf(target.place.id)});
  }
  for (size_t i = 0; i < own.size();) {
    size_t j = i + 1;
    while (j < own.size() && own[j].link->offset <= own[j - 1].link->offset + own[j - 1].link->text.size() + kListGap)
      ++j;
    const size_t listStart = own[i].link->offset;
    const size_t listEnd = own[j - 1].link->offset + own[j - 1].link->text.size();
    std::map<size_t, size_t> byPlace;  // target offset -> own index; each place once
    bool after = true;
    for (size_t k = i; k < j; ++k) {
      after = after && own[k].target >= listStart;
      byPlace.emplace(own[k].target, k);
    }
    const size_t rest = facts.textBytes > listEnd ? facts.textBytes - listEnd : 0;
    if (after && byPlace.size() >= 2 && byPlace.rbegin()->first - byPlace.begin()->first >= rest / 2) {
      std::vector<NavPoint> entries;
      std::vector<int> indents;
      for (const auto& [offset, k] : byPlace) {
        std::string text = own[k].link->text;
        if (text.empty())
          if (const auto it = facts.anchorTexts.find(own[k].id); it != facts.anchorTexts.end()) text = it->second;
        if (text.empty() || SameLabel(text, label)) continue;
        entries.push_back({text, {chapter, own[k].id}, top});
        indents.push_back(own[k].link->indent);
      }
      LevelsByKey(entries, indents, top);
      return entries;
    }
    i = j;
  }
  return {};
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
        for (NavPoint& e : ChapterEntries(next, 1, "")) entries.push_back(std::move(e));
  };
  for (const LinkEntry& l : links) {
    unnamedThrough(l.target);
    next = std::max(next, l.target + 1);
    entries.push_back(l.point);
    if (l.pageStart && expanded.insert(l.target).second)
      for (NavPoint& e : ChapterEntries(l.target, l.point.level + 1, l.point.label)) entries.push_back(std::move(e));
  }
  unnamedThrough(LinearChapters());
  return entries;
}

std::vector<NavPoint> RbBook::ReadContents() {
  std::vector<NavPoint> entries;
  if (const auto menu = MenuPage()) {
    const std::vector<LinkEntry> links = LinkEntries(spineIndex_.at(*menu));
    if (!links.empty()) entries = ContentsFromLinks(spineIndex_.at(*menu), links);
  }
  if (const auto body = BodyPage(); entries.empty() && body) {
    const std::vector<LinkEntry> links = LinkEntries(spineIndex_.at(*body));
    if (links.size() >= 2) entries = ContentsFromLinks(spineIndex_.at(*body), links);
  }
  if (entries.empty()) {
    // What each page offers; the shallowest heading level of the book at
    // the top.
    std::vector<bool> heading;
    int shallowest = 3;
    for (size_t c = 0; c < LinearChapters(); ++c) {
      const PageFacts& facts = FactsLocked(c);
      if (std::any_of(facts.headings.begin(), facts.headings.end(),
                      [](const book::Heading& h) { return !h.id.empty(); })) {
        for (const book::Heading& h : facts.headings)
          if (!h.id.empty()) {
            entries.push_back({h.text, {c, h.id}, h.level});
            heading.push_back(true);
            shallowest = std::min(shallowest, h.level);
          }
      } else {
        for (NavPoint& e : ChapterEntries(c, 1, "")) {
          entries.push_back(std::move(e));
          heading.push_back(false);
        }
      }
    }
    for (size_t i = 0; i < entries.size(); ++i)
      if (heading[i]) entries[i].level -= shallowest - 1;
    if (entries.size() < 2) entries = ChapterContents();
  }
  Nest(entries);
  return entries;
}

std::vector<book::Landmark> RbBook::ReadLandmarks() {
  std::vector<book::Landmark> marks;
  const auto body = BodyPage();
  marks.push_back({"bodymatter", {body ? spineIndex_.at(*body) : 0, ""}});
  if (const auto menu = MenuPage()) marks.push_back({"toc", {spineIndex_.at(*menu), ""}});
  return marks;
}

}  // namespace quarvel::readers
