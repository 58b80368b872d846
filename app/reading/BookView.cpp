// SPDX-License-Identifier: MIT
#include "app/reading/BookView.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "base/ByteString.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/Text.h"
#include "epub/Identifier.h"
#include "epub/Page.h"
#include "epub/Styles.h"
#include "epub/Text.h"
#include "epub/Uri.h"
#include "epub/Xhtml.h"
#include "frontend/Messages.h"
#include "reader/BookFileNames.h"
#include "reader/EntryContent.h"

namespace quarvel::app {

namespace {

// Pages and pictures kept: enough for turning back and forth and for the
// pictures of a page or two.
constexpr size_t kCachedPages = 4;
constexpr size_t kCachedImageBytes = 32 << 20;

struct ImageType {
  std::string_view magic;
  const char* mediaType;
};
constexpr ImageType kImageTypes[] = {
    {"\x89PNG\r\n\x1A\n", "image/png"},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
    {"\xFF\xD8\xFF", "image/jpeg"},
};

// The URI scheme a reference begins with, lower case; empty for a relative
// reference (one letter before a colon is a drive).
std::string SchemeOf(std::string_view ref) {
  size_t i = 0;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  while (i < ref.size() && (letter(ref[i]) || (i > 0 && ((ref[i] >= '0' && ref[i] <= '9') || ref[i] == '+' ||
                                                         ref[i] == '-' || ref[i] == '.'))))
    ++i;
  if (i < 2 || i >= ref.size() || ref[i] != ':') return {};
  return LowerAscii(ref.substr(0, i));
}

// Bytes a URI may not hold, percent-encoded.
std::string EscapeForUri(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || std::string_view("\"<>\\^`{|}%#").find(ch) != std::string_view::npos) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// Splits the body of `xhtml` into parts of whole top-level elements and
// notes which part holds each id.
void SplitBody(RenderedPage& page) {
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
      xmlReadMemory(page.xhtml.data(), static_cast<int>(page.xhtml.size()), nullptr, "UTF-8",
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE),
      xmlFreeDoc);
  xmlNodePtr body = nullptr;
  if (xmlNodePtr root = doc ? xmlDocGetRootElement(doc.get()) : nullptr)
    for (xmlNodePtr c = root->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE && epub::NameOf(c) == "body") body = c;
  if (!body) return;
  std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(), xmlBufferFree);
  if (!buffer) throw std::bad_alloc();
  std::string part;
  for (xmlNodePtr c = body->children; c; c = c->next) {
    xmlBufferEmpty(buffer.get());
    if (xmlNodeDump(buffer.get(), doc.get(), c, 0, 0) < 0) continue;
    part.append(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                static_cast<size_t>(xmlBufferLength(buffer.get())));
    epub::ForEachElement(c, [&](xmlNodePtr n) {
      if (const auto id = epub::Attribute(n, "id")) page.idPart.emplace(*id, page.parts.size());
    });
    if (part.size() >= kPagePartBytes) {
      page.parts.push_back(std::move(part));
      part.clear();
    }
  }
  if (!part.empty() || page.parts.empty()) page.parts.push_back(std::move(part));
}

std::string PageHref(int32_t entry, const std::string& fragment) {
  std::string href = std::string(kPageScheme) + ":" + std::to_string(entry);
  if (!fragment.empty()) href += "#" + EscapeForUri(fragment);
  return href;
}

}  // namespace

BookView::BookView(std::shared_ptr<const FileStream> file, const std::string& encoding) : file_(file), book_(file) {
  if (!encoding.empty()) {
    epub::CheckEncoding(encoding);
    encoding_ = epub::CanonicalEncoding(encoding);
  }
  epub::ConvertOptions options;
  options.encoding = encoding_;
  try {
    const epub::Publication publication = epub::PlanPublication(file_, options);
    for (const epub::SpineItem& item : publication.ReadingOrder()) plan_.spine.push_back(item.entry);
    plan_.cover = publication.Cover();
    publication_ = publication;
  } catch (const EQuarvelError& e) {
    // The export refuses a book whose first pages are damaged; a reader
    // reads what it can of them.
    const ErrorCause cause = e.Cause();
    const auto* convert = dynamic_cast<const EConvertError*>(&e);
    const bool tooLarge = convert && convert->ErrorCode() == EConvertError::Code::TooLarge;
    if (cause != ErrorCause::BadData && cause != ErrorCause::CutShort && cause != ErrorCause::BadStructure &&
        cause != ErrorCause::BeyondEnd && !tooLarge)
      throw;
    plan_ = TolerantPlan();
  }
  for (size_t i = 0; i < plan_.spine.size(); ++i) spineIndex_.emplace(plan_.spine[i], i);
}

// The export's rules for the reading order and the cover, on pages read as
// far as they can be.
BookView::Plan BookView::TolerantPlan() {
  Plan plan;
  std::set<int32_t> readable;
  for (int32_t p : book_.Pages())
    if (!book_.Encrypted(p)) readable.insert(p);
  if (readable.empty())
    throw EConvertError(EConvertError::Code::NoReadablePage,
                        book_.Pages().empty() ? "the book has no HTML page"
                                              : "every page of the book is encrypted; there is nothing to read");
  std::set<int32_t> added;
  const auto add = [&](int32_t p) {
    if (added.insert(p).second) plan.spine.push_back(p);
  };
  const std::string body = epub::Trim(book_.Info().body);
  if (const std::optional<int32_t> page = body.empty() ? std::nullopt : book_.Resolve(body);
      page && readable.count(*page)) {
    add(*page);
    for (const epub::Link& link : Facts(*page).links)
      if (const auto target = LinkedPage(link.href); target && readable.count(*target)) add(*target);
  }
  for (int32_t p : book_.Pages())
    if (readable.count(p)) add(p);
  ImageFixRule rule;
  for (const std::string& src : Facts(plan.spine.front()).images) {
    const std::optional<int32_t> entry = ResolveImage(src, rule);
    if (!entry) continue;
    if (const std::shared_ptr<const ShownPicture> image = Image(*entry)) {
      plan.cover = epub::CoverImage{*entry, image->bytes, image->mediaType};
      break;
    }
  }
  return plan;
}

BookView::~BookView() = default;

const std::string& BookView::Path() const { return book_.Path(); }

std::optional<size_t> BookView::IndexOf(int32_t entry) const {
  const auto it = spineIndex_.find(entry);
  if (it == spineIndex_.end()) return std::nullopt;
  return it->second;
}

void BookView::SetEncoding(const std::string& encoding) {
  std::string canonical;
  if (!encoding.empty()) {
    epub::CheckEncoding(encoding);
    canonical = epub::CanonicalEncoding(encoding);
  }
  if (canonical == encoding_) return;
  encoding_ = canonical;
  pages_.clear();
  facts_.clear();
  firstEncoding_.clear();
  // The model reads the record and the labels in the new encoding too.
  if (publication_) {
    epub::ConvertOptions options;
    options.encoding = encoding_;
    try {
      publication_ = epub::PlanPublication(file_, options);
    } catch (const EQuarvelError&) {
      publication_.reset();
    }
  }
}

// Reads the page as the export does (its byte order mark, else the encoding
// chosen, else the charset it declares, else windows-1252), keeping what
// comes before damage or beyond the size limit.
BookView::Decoded BookView::DecodeEntry(int32_t entry) {
  Decoded d;
  if (book_.Encrypted(entry)) {
    d.state = PageState::Encrypted;
    return d;
  }
  std::string bytes;
  try {
    EntryContent content(*file_, book_.Entry(entry));
    const int64_t size = std::min(content.Size(), kMaxReadPageBytes);
    if (content.Size() > size) {
      d.state = PageState::Damaged;
      d.notice = "the page is larger than the " + std::to_string(kMaxReadPageBytes >> 20) +
                 " MiB a page may have; only its beginning is shown";
    }
    bytes.reserve(static_cast<size_t>(size));
    content.Read(0, size, [&](const char* data, size_t n) { bytes.append(data, n); });
  } catch (const EQuarvelError& e) {
    d.state = PageState::Damaged;
    d.notice = frontend::ErrorText(e, entry, book_.Entry(entry).name);
  }
  const auto [bom, bomLength] = epub::ByteOrderMark(bytes);
  if (!bom.empty()) {
    d.encoding = bom;
    bytes.erase(0, bomLength);
  } else if (!encoding_.empty()) {
    d.encoding = encoding_;
  } else if (const std::string declared = epub::DeclaredCharset(bytes); !declared.empty()) {
    d.encoding = epub::CanonicalEncoding(declared);
  }
  if (d.encoding.empty()) d.encoding = epub::kDefaultEncoding;
  epub::Decoder decoder(d.encoding);
  d.text = decoder.Decode(bytes);
  return d;
}

const epub::PageFacts& BookView::Facts(int32_t entry) {
  const auto it = facts_.find(entry);
  if (it != facts_.end()) return *it->second;
  Decoded d = DecodeEntry(entry);
  const epub::Page parsed(d.text);
  return *facts_.emplace(entry, std::make_unique<epub::PageFacts>(parsed.Facts())).first->second;
}

std::optional<int32_t> BookView::ResolveImage(const std::string& src, ImageFixRule& rule) const {
  const std::optional<std::string> png = rule.PngName(src);
  const std::string s = epub::Trim(src);
  if (s.empty() || !SchemeOf(s).empty()) return std::nullopt;
  std::vector<std::string> names = {s};
  if (png) names.insert(book_.RocketPublisher() ? names.begin() : names.end(), epub::Trim(*png));
  for (const std::string& name : names)
    if (auto entry = Resolve(name)) return entry;
  return std::nullopt;
}

std::optional<int32_t> BookView::Resolve(const std::string& reference) const {
  return publication_ ? publication_->ResolveReference(reference) : book_.Resolve(reference);
}

// The page a link leads to, encrypted pages included (they show a notice);
// nullopt for anything but a page of the book.
std::optional<int32_t> BookView::LinkedPage(const std::string& href) const {
  const std::string h = epub::Trim(href);
  if (!SchemeOf(h).empty()) return std::nullopt;
  const std::optional<int32_t> target = Resolve(h);
  if (target && book_.IsPage(*target)) return target;
  return std::nullopt;
}

std::shared_ptr<const RenderedPage> BookView::Page(int32_t entry) {
  for (auto it = pages_.begin(); it != pages_.end(); ++it) {
    if ((*it)->entry != entry) continue;
    pages_.splice(pages_.begin(), pages_, it);
    return pages_.front();
  }
  if (!book_.IsPage(entry)) throw EIndexError("entry " + std::to_string(entry) + " is not a page of the book");

  auto page = std::make_shared<RenderedPage>();
  page->entry = entry;
  Decoded d = DecodeEntry(entry);
  page->state = d.state;
  page->notice = d.notice;
  page->encoding = d.encoding;
  if (d.state != PageState::Encrypted) {
    const epub::Page parsed(d.text);
    if (!facts_.count(entry)) facts_.emplace(entry, std::make_unique<epub::PageFacts>(parsed.Facts()));
    if (entry == plan_.spine.front()) firstEncoding_ = d.encoding;
    ImageFixRule rule;
    std::unordered_map<xmlNodePtr, std::string> sources;
    for (xmlNodePtr img : parsed.Images()) {
      const std::optional<int32_t> target = ResolveImage(epub::Attribute(img, "src").value_or(""), rule);
      if (target && Image(*target)) sources[img] = std::string(kImageScheme) + ":" + std::to_string(*target);
    }
    epub::StyleSheet styles;
    epub::XhtmlSettings settings;
    const epub::PageFacts& facts = parsed.Facts();
    page->label = facts.Label();
    settings.title = page->label.empty() ? book_.Entry(entry).name : page->label;
    settings.language = "en";
    settings.stylesheet = "style.css";
    settings.link = [&](const std::string& href) -> std::optional<std::string> {
      const std::string h = epub::Trim(href);
      const std::string scheme = SchemeOf(h);
      if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "ftp") return EscapeForUri(h);
      if (!scheme.empty() || h.empty()) return std::nullopt;
      const size_t hash = h.find('#');
      const std::string fragment = hash == std::string::npos ? "" : h.substr(hash + 1);
      const std::string path = h.substr(0, std::min(h.find('?'), hash));
      const std::optional<int32_t> target = path.empty() ? std::optional<int32_t>(entry) : LinkedPage(h);
      if (!target) return std::nullopt;
      return PageHref(*target, fragment);
    };
    settings.image = [&](xmlNodePtr img) -> std::optional<std::string> {
      const auto it = sources.find(img);
      return it == sources.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    page->xhtml = epub::ToXhtml(parsed, settings, styles);
    page->css = styles.Css();
    SplitBody(*page);
    page->ids = facts.ids;
  }
  pages_.push_front(page);
  if (pages_.size() > kCachedPages) pages_.pop_back();
  return page;
}

std::shared_ptr<const ShownPicture> BookView::Image(int32_t entry) {
  for (auto it = images_.begin(); it != images_.end(); ++it) {
    if (it->first != entry) continue;
    images_.splice(images_.begin(), images_, it);
    return images_.front().second;
  }
  std::shared_ptr<ShownPicture> image;
  if (entry >= 1 && entry <= book_.EntryCount() && !book_.Encrypted(entry)) {
    try {
      std::string bytes = book_.Read(entry, kMaxReadImageBytes);
      for (const ImageType& t : kImageTypes) {
        if (!StartsWith(bytes, t.magic)) continue;
        image = std::make_shared<ShownPicture>(ShownPicture{std::move(bytes), t.mediaType});
        break;
      }
    } catch (const EQuarvelError&) {
      // A picture that cannot be read is left out, as the export leaves it.
    }
  }
  // Pictures that are not there are remembered too, so a page that uses
  // one many times asks the book once.
  imageBytes_ += image ? image->bytes.size() : 0;
  images_.emplace_front(entry, image);
  while (images_.size() > 1 && imageBytes_ > kCachedImageBytes) {
    if (images_.back().second) imageBytes_ -= images_.back().second->bytes.size();
    images_.pop_back();
  }
  return image;
}

std::string BookView::InfoText(const std::string& bytes) {
  std::string encoding = encoding_;
  if (encoding.empty()) {
    if (firstEncoding_.empty()) Page(plan_.spine.front());
    encoding = firstEncoding_.empty() ? epub::kDefaultEncoding : firstEncoding_;
  }
  if (encoding.rfind("UTF-16", 0) == 0) encoding = "UTF-8";  // a record is not UTF-16 for a page's mark
  epub::Decoder decoder(encoding);
  return epub::CollapseSpace(decoder.Decode(bytes));
}

BookMetadata BookView::Metadata() {
  BookMetadata meta;
  if (publication_) {
    // What the EPUB's package says of the book.
    const epub::Metadata description = publication_->Description();
    meta.title = description.title;
    for (const epub::Creator& creator : description.creators)
      meta.author += (meta.author.empty() ? "" : " & ") + creator.name;
    meta.publisher = description.publisher;
    meta.genre = description.subject;
  } else {
    // A book the export refuses: its record as it reads.
    const BookInfo& r = book_.Info();
    meta.title = InfoText(r.title);
    if (meta.title.empty()) meta.title = epub::CollapseSpace(epub::Decoder("UTF-8").Decode(TitleFromFileName(Path())));
    if (meta.title.empty()) meta.title = "Untitled";
    meta.author = InfoText(r.author);
    meta.publisher = InfoText(r.publisher);
    meta.genre = InfoText(r.genre);
  }
  if (const auto date = book_.HeaderDate()) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date->year, date->month, date->day);
    meta.date = text;
  }
  return meta;
}

std::string BookView::PageLabel(int32_t page) {
  const std::string label = Facts(page).Label();
  return label.empty() ? book_.Entry(page).name : label;
}

std::vector<ContentsEntry> BookView::Contents(const std::atomic<bool>* cancel) {
  std::vector<ContentsEntry> entries;
  if (publication_) {
    // The export's contents, so that the window lists what the EPUB lists.
    // They may read every page: read them here one by one first, where
    // `cancel` can stop between two pages.
    for (size_t i = 0; i < plan_.spine.size(); ++i) {
      if (cancel && cancel->load()) return {};
      (void)publication_->PageTitle(i);
    }
    if (cancel && cancel->load()) return {};
    // The window shows a page whole, where the EPUB may cut it into parts:
    // an entry leads to its page and the id in it.
    for (const epub::NavEntry& nav : publication_->Contents())
      if (const std::optional<epub::PagePlace> place = publication_->Locate(nav.href))
        entries.push_back({nav.label, place->entry, place->fragment, nav.level});
    if (!entries.empty()) return entries;
  }
  // A book the export refuses: its pages, as far as they can be read.
  for (int32_t p : plan_.spine) {
    if (cancel && cancel->load()) return {};
    entries.push_back({PageLabel(p), p, "", 1});
  }
  return entries;
}

std::string BookView::PlainText(int32_t entry) {
  Decoded d = DecodeEntry(entry);
  if (d.state == PageState::Encrypted) return {};
  const epub::Page parsed(d.text);
  if (!parsed.Doc()) return {};
  xmlNodePtr root = xmlDocGetRootElement(parsed.Doc());
  return root ? epub::TextOf(root) : std::string();
}

std::optional<std::string> BookView::QuickIdentifier() const {
  if (const auto digits = epub::NormalizeIsbn(epub::Trim(book_.Info().isbn))) return "urn:isbn:" + *digits;
  return std::nullopt;
}

std::string BookView::Identifier() const {
  if (auto quick = QuickIdentifier()) return *quick;
  return epub::BookUuid(*file_);
}

}  // namespace quarvel::app
