// SPDX-License-Identifier: MIT
// The conversion as a whole. Pages are written one at a time, in reading
// order, so that only one parsed page is in memory at any moment, and each
// is kept only compressed; a second thread reads the next page and
// compresses the last while a page is written. What the reading order, the table of contents and
// the links between pages need to know of a page (its title, headings,
// links, images and ids) is learnt when it is written, or earlier from a
// parse of its own when something needs it first: the first page for the
// reading order and the title, the target of a link to an anchor further on.

#include "epub/Convert.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <libxml/uri.h>

#include "base/ByteString.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/Text.h"
#include "epub/Book.h"
#include "epub/Identifier.h"
#include "epub/Output.h"
#include "epub/Package.h"
#include "epub/Page.h"
#include "epub/Styles.h"
#include "epub/Text.h"
#include "epub/Xhtml.h"
#include "epub/Zip.h"
#include "reader/ImageFixRule.h"

namespace quarvel::epub {

namespace {

// What one conversion reads at most: a page, an image, and all content
// together (each entry counted once). Real books stay far below; a book that
// claims more is refused before it is read.
constexpr int64_t kMaxPageBytes = 8 << 20;
constexpr int64_t kMaxImageBytes = 16 << 20;
constexpr int64_t kMaxBookBytes = 128 << 20;

constexpr size_t kMaxStemLength = 40;
constexpr char kDefaultLanguage[] = "en";
constexpr char kTextDirectory[] = "text/";
constexpr char kImageDirectory[] = "images/";
constexpr char kXhtmlType[] = "application/xhtml+xml";

struct ImageType {
  std::string_view magic;
  const char* mediaType;
  const char* extension;
};
constexpr ImageType kImageTypes[] = {
    {"\x89PNG\r\n\x1A\n", "image/png", ".png"},
    {"GIF87a", "image/gif", ".gif"},
    {"GIF89a", "image/gif", ".gif"},
    {"\xFF\xD8\xFF", "image/jpeg", ".jpg"},
};

const ImageType* SniffImage(std::string_view bytes) {
  for (const ImageType& t : kImageTypes)
    if (StartsWith(bytes, t.magic)) return &t;
  return nullptr;
}

// The URI scheme a reference begins with ("http"), lower case; empty for a
// relative reference. One letter before a colon is a drive, not a scheme.
std::string SchemeOf(std::string_view ref) {
  size_t i = 0;
  while (i < ref.size() &&
         ((ref[i] >= 'a' && ref[i] <= 'z') || (ref[i] >= 'A' && ref[i] <= 'Z') ||
          (i > 0 && ((ref[i] >= '0' && ref[i] <= '9') || ref[i] == '+' || ref[i] == '-' || ref[i] == '.'))))
    ++i;
  if (i < 2 || i >= ref.size() || ref[i] != ':') return {};
  return LowerAscii(ref.substr(0, i));
}

// An external address as a valid URI: bytes a URI may not hold are
// percent-encoded; nullopt when it still does not parse.
std::optional<std::string> SafeUri(std::string_view href) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri;
  for (size_t i = 0; i < href.size(); ++i) {
    const auto c = static_cast<unsigned char>(href[i]);
    const bool escapedAlready = c == '%' && i + 2 < href.size() &&
                                std::isxdigit(static_cast<unsigned char>(href[i + 1])) &&
                                std::isxdigit(static_cast<unsigned char>(href[i + 2]));
    if (c <= 0x20 || c >= 0x7F ||
        std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos ||
        (c == '%' && !escapedAlready)) {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    } else {
      uri += static_cast<char>(c);
    }
  }
  xmlURIPtr parsed = xmlParseURI(uri.c_str());
  if (!parsed) return std::nullopt;
  xmlFreeURI(parsed);
  return uri;
}

bool IsLanguageTag(std::string_view tag) {
  // language[-script][-region]*(-variant), the well-formed core of BCP 47.
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= tag.size()) {
    const size_t dash = std::min(tag.find('-', start), tag.size());
    parts.push_back(tag.substr(start, dash - start));
    start = dash + 1;
  }
  const auto all = [](std::string_view s, auto pred) { return std::all_of(s.begin(), s.end(), pred); };
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto alnum = [&](char c) { return alpha(c) || digit(c); };
  if (parts[0].size() < 2 || parts[0].size() > 3 || !all(parts[0], alpha)) return false;
  size_t i = 1;
  if (i < parts.size() && parts[i].size() == 4 && all(parts[i], alpha)) ++i;  // script
  if (i < parts.size() &&
      ((parts[i].size() == 2 && all(parts[i], alpha)) || (parts[i].size() == 3 && all(parts[i], digit))))
    ++i;                           // region
  for (; i < parts.size(); ++i) {  // variants
    const std::string_view v = parts[i];
    const bool variant =
        (v.size() >= 5 && v.size() <= 8 && all(v, alnum)) || (v.size() == 4 && digit(v[0]) && all(v, alnum));
    if (!variant) return false;
  }
  return true;
}

// `name` less its extension, in letters, digits, "-" and "_", for a file name
// in the container.
std::string SafeStem(const std::string& name, const char* fallback) {
  std::string stem = name.substr(0, std::min(name.rfind('.'), name.size()));
  std::string out;
  for (char c : stem) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    out += ok ? c : '_';
  }
  if (out.size() > kMaxStemLength) out.resize(kMaxStemLength);
  return out.empty() ? fallback : out;
}

// `stem` + `extension`, or with "-2", "-3" ... before the extension, so that
// no two names of a directory differ only in letter case.
std::string UniqueName(const std::string& stem, const std::string& extension, std::set<std::string>& taken) {
  std::string name = stem + extension;
  for (int k = 2; taken.count(LowerAscii(name)); ++k) name = stem + "-" + std::to_string(k) + extension;
  taken.insert(LowerAscii(name));
  return name;
}

std::string FormatUtc(int64_t seconds) {
  std::tm tm{};
  if (!UtcTime(seconds, tm)) tm = std::tm{};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", std::clamp(tm.tm_year + 1900, 0, 9999),
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

int64_t DaysFromCivil(int y, int m, int d) {  // days since 1970-01-01
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<int64_t>(era) * 146097 + doe - 719468;
}

struct ImageInfo {
  bool usable = false;
  std::string bytes;
  const ImageType* type = nullptr;
  std::string file;  // in the image directory, given at first use
};

class Conversion {
 public:
  // Checks the options before the book is opened.
  Conversion(const std::string& bookPath, const ConvertOptions& options)
      : forcedEncoding_(CheckedEncoding(options)), book_(bookPath), options_(options) {}
  Conversion(std::shared_ptr<const TFileStream> book, const ConvertOptions& options)
      : forcedEncoding_(CheckedEncoding(options)), book_(std::move(book)), options_(options) {}

  const Book& TheBook() const { return book_; }

  // --- The plan --------------------------------------------------------------------

  // The pages that can be read, in TOC order; warns once about each that cannot.
  const std::vector<int32_t>& Readable() {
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
      throw EConvertError(EConvertError::Code::NoReadablePage,
                          book_.Pages().empty() ? "the book has no HTML page"
                                                : "every page of the book is encrypted; there is nothing to read");
    return readable_;
  }

  bool IsReadablePage(int32_t index) {
    Readable();
    return readableSet_.count(index) > 0;
  }

  // The page the information record's BODY names, when it can be read.
  std::optional<int32_t> BodyPage() {
    const std::string body = Trim(book_.Reader().Body());
    if (body.empty()) return std::nullopt;
    const std::optional<int32_t> page = book_.Resolve(body);
    if (page && IsReadablePage(*page)) return page;
    return std::nullopt;
  }

  const std::vector<int32_t>& Spine() {
    if (!spine_.empty()) return spine_;
    const auto add = [&](int32_t p) {
      if (spineIndex_.emplace(p, spine_.size()).second) spine_.push_back(p);
    };
    if (const auto body = BodyPage()) {
      add(*body);
      for (const Link& link : Facts(*body).links)
        if (const auto target = LinkedPage(link.href)) add(*target);
    }
    for (int32_t p : Readable()) add(p);
    return spine_;
  }

  std::optional<CoverImage> Cover() {
    const int32_t first = Spine().front();
    ImageFixRule rule;
    for (const std::string& src : Facts(first).images) {
      const std::optional<int32_t> entry = ResolveImage(src, rule);
      if (!entry) continue;
      const ImageInfo& image = Image(*entry);
      if (image.usable) return CoverImage{*entry, image.bytes, image.type->mediaType};
    }
    return std::nullopt;
  }

  // --- The whole book ----------------------------------------------------------------------

  std::string Build() {
    const std::vector<int32_t>& spine = Spine();
    std::set<std::string> pageNames;
    for (int32_t p : spine)
      pageFile_[p] = UniqueName(SafeStem(book_.Reader().EntryName(p), "page"), ".xhtml", pageNames);

    const Metadata meta = MakeMetadata();
    const std::string dir = kPackageDirectory;
    // A second thread reads and decodes the next page, and compresses the
    // last one written, while this one parses and writes a page; each page's
    // bytes come out the same whichever thread made them.
    std::vector<ZipMember> pages;
    std::future<DecodedPage> next;
    std::future<ZipMember> packed;
    const auto read = [&](size_t i) {
      next = std::async(std::launch::async, [this, page = spine[i]] { return DecodePage(page, workerDecoders_); });
    };
    read(0);
    for (size_t i = 0; i < spine.size(); ++i) {
      DecodedPage decoded = next.get();
      if (i + 1 < spine.size()) read(i + 1);
      std::string xhtml = WritePage(spine[i], Accept(std::move(decoded)), meta);
      if (packed.valid()) pages.push_back(packed.get());
      packed = std::async(std::launch::async,
                          [this, name = dir + kTextDirectory + pageFile_[spine[i]],
                           xhtml = std::move(xhtml)]() mutable { return deflater_.Member(std::move(name), xhtml); });
    }
    if (packed.valid()) pages.push_back(packed.get());
    result_.pages = spine.size();

    const std::optional<CoverImage> cover = Cover();
    std::vector<ManifestItem> manifest = {
        {"nav", kNavFile, kXhtmlType, "nav"},
        {"ncx", kNcxFile, "application/x-dtbncx+xml", ""},
        {"css", kStyleFile, "text/css", ""},
    };
    std::vector<std::string> spineIds;
    for (int32_t p : spine) {
      const std::string& file = pageFile_[p];
      spineIds.push_back("p-" + file.substr(0, file.size() - 6));
      manifest.push_back({spineIds.back(), kTextDirectory + file, kXhtmlType, ""});
    }
    std::string coverId;
    for (int32_t entry : imageOrder_) {
      const ImageInfo& image = images_.at(entry);
      const std::string id = "img-" + image.file;
      const bool isCover = cover && cover->entry == entry;
      if (isCover) coverId = id;
      manifest.push_back({id, kImageDirectory + image.file, image.type->mediaType, isCover ? "cover-image" : ""});
    }
    result_.images = imageOrder_.size();
    const std::vector<NavEntry> toc = TableOfContents();

    std::vector<ZipMember> members;
    members.push_back(StoredMember("mimetype", "application/epub+zip"));
    members.push_back(deflater_.Member("META-INF/container.xml", ContainerDocument()));
    members.push_back(deflater_.Member(dir + kPackageFile, PackageDocument(meta, manifest, spineIds, coverId)));
    members.push_back(deflater_.Member(dir + kNavFile, NavDocument(meta, toc, Landmarks())));
    members.push_back(deflater_.Member(dir + kNcxFile, NcxDocument(meta, toc)));
    members.push_back(deflater_.Member(dir + kStyleFile, styles_.Css()));
    for (ZipMember& page : pages) members.push_back(std::move(page));
    // Pictures are compressed already.
    for (int32_t entry : imageOrder_) {
      ImageInfo& image = images_.at(entry);
      members.push_back(StoredMember(dir + kImageDirectory + image.file, std::move(image.bytes)));
    }
    return BuildZip(members, ToDosTime(modified_));
  }

  ConvertResult Result() const { return result_; }

 private:
  // --- Reading -------------------------------------------------------------------------

  std::string ReadCounted(int32_t index, int64_t maxBytes) {
    std::string bytes = book_.Read(index, maxBytes);
    Count(index, bytes.size());
    return bytes;
  }

  // Adds an entry's bytes, the first time it is read, to what the conversion
  // has read; raises EConvertError (TooLarge) beyond the limit.
  void Count(int32_t index, size_t size) {
    if (!counted_.insert(index).second) return;
    total_ += static_cast<int64_t>(size);
    if (total_ > kMaxBookBytes)
      throw EConvertError(
          EConvertError::Code::TooLarge,
          "the book's content exceeds the " + std::to_string(kMaxBookBytes >> 20) + " MiB a conversion takes");
  }

  using Decoders = std::map<std::string, std::unique_ptr<Decoder>>;

  static Decoder& DecoderFor(Decoders& decoders, const std::string& encoding) {
    auto& d = decoders[encoding];
    if (!d) d = std::make_unique<Decoder>(encoding);
    return *d;
  }
  Decoder& DecoderFor(const std::string& encoding) { return DecoderFor(decoders_, encoding); }

  // A page read and decoded, not yet taken in.
  struct DecodedPage {
    int32_t page = 0;
    size_t stored = 0;           // the entry's bytes
    std::string text;            // UTF-8
    std::string encoding;        // what it was read as
    std::string unknownCharset;  // a charset it declares that no decoder knows
  };

  // Reads and decodes a page: by its byte order mark, else the encoding asked
  // for, else the charset it declares, else windows-1252. Changes nothing of
  // the conversion but `decoders`, so that another thread may run it with
  // decoders of its own while this one works on the page before.
  DecodedPage DecodePage(int32_t page, Decoders& decoders) const {
    DecodedPage d;
    d.page = page;
    std::string bytes = book_.Read(page, kMaxPageBytes);
    d.stored = bytes.size();
    const auto [bom, bomLength] = ByteOrderMark(bytes);
    if (!bom.empty()) {
      d.encoding = bom;
      bytes.erase(0, bomLength);
    } else if (!forcedEncoding_.empty()) {
      d.encoding = forcedEncoding_;
    } else if (const std::string declared = DeclaredCharset(bytes); !declared.empty()) {
      d.encoding = CanonicalEncoding(declared);
      if (d.encoding.empty()) d.unknownCharset = declared;
    }
    if (d.encoding.empty()) d.encoding = kDefaultEncoding;
    d.text = DecoderFor(decoders, d.encoding).Decode(bytes);
    return d;
  }

  // Takes a decoded page in: counts its bytes, keeps its encoding, warns of
  // an unknown charset. Returns its text.
  std::string Accept(DecodedPage d) {
    Count(d.page, d.stored);
    if (!d.unknownCharset.empty())
      Warn(book_.Describe(d.page) + " declares the unknown charset \"" + EscapeControls(d.unknownCharset) +
           "\"; read as " + kDefaultEncoding);
    pageEncoding_.emplace(d.page, d.encoding);
    return std::move(d.text);
  }

  // The page's text as UTF-8.
  std::string PageText(int32_t page) { return Accept(DecodePage(page, decoders_)); }

  const PageFacts& Facts(int32_t page) {
    auto it = facts_.find(page);
    if (it != facts_.end()) return it->second;
    const Page parsed(PageText(page));
    return facts_.emplace(page, parsed.Facts()).first->second;
  }

  // The readable page a link leads to; nullopt for an external link, one
  // within its own page, or one to anything else.
  std::optional<int32_t> LinkedPage(const std::string& href) {
    const std::string h = Trim(href);
    if (!SchemeOf(h).empty()) return std::nullopt;
    const std::optional<int32_t> target = book_.Resolve(h);
    if (target && IsReadablePage(*target)) return target;
    return std::nullopt;
  }

  // The entry an image reference resolves to. `rule` is the page's image fix
  // rule, asked about every reference in order as the fix asks it: for books
  // the fix works on, the name it gives comes first, as after an extraction;
  // for others the name as written, and the fix's name when that is missing.
  std::optional<int32_t> ResolveImage(const std::string& src, ImageFixRule& rule) {
    const std::optional<std::string> png = rule.PngName(src);
    const std::string s = Trim(src);
    if (s.empty() || !SchemeOf(s).empty()) return std::nullopt;
    std::vector<std::string> names = {s};
    if (png) names.insert(book_.RocketPublisher() ? names.begin() : names.end(), Trim(*png));
    for (const std::string& name : names)
      if (auto entry = book_.Resolve(name)) return entry;
    return std::nullopt;
  }

  ImageInfo& Image(int32_t entry) {
    auto [it, added] = images_.try_emplace(entry);
    ImageInfo& image = it->second;
    if (!added) return image;
    if (book_.Encrypted(entry)) {
      Warn(book_.Describe(entry) + " is encrypted; the image is left out");
      return image;
    }
    image.bytes = ReadCounted(entry, kMaxImageBytes);
    image.type = SniffImage(image.bytes);
    if (!image.type) {
      Warn(book_.Describe(entry) + " is not a PNG, GIF or JPEG image; it is left out");
      image.bytes.clear();
      return image;
    }
    image.usable = true;
    return image;
  }

  // --- Writing ---------------------------------------------------------------------------

  std::string WritePage(int32_t page, const std::string& text, const Metadata& meta) {
    const Page parsed(text);
    // A page is parsed once when nothing before it needed to know it.
    facts_.emplace(page, parsed.Facts());
    // The page's image references, resolved in document order.
    std::unordered_map<xmlNodePtr, std::string> sources;
    ImageFixRule rule;
    for (xmlNodePtr img : parsed.Images()) {
      const std::optional<int32_t> entry = ResolveImage(Attribute(img, "src").value_or(""), rule);
      if (!entry) continue;
      ImageInfo& image = Image(*entry);
      if (!image.usable) continue;
      if (image.file.empty()) {
        image.file =
            UniqueName(SafeStem(book_.Reader().EntryName(*entry), "image"), image.type->extension, imageNames_);
        imageOrder_.push_back(*entry);
      }
      sources[img] = std::string("../") + kImageDirectory + image.file;
    }

    XhtmlSettings settings;
    const PageFacts& facts = Facts(page);
    settings.title = facts.Label().empty() ? meta.title : facts.Label();
    settings.language = meta.language;
    settings.stylesheet = std::string("../") + kStyleFile;
    settings.link = [&](const std::string& href) { return LinkHref(href, page); };
    settings.image = [&](xmlNodePtr img) -> std::optional<std::string> {
      const auto it = sources.find(img);
      return it == sources.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    return ToXhtml(parsed, settings, styles_);
  }

  // The href a link of `page` gets: an external address made a valid URI, or
  // the converted page (and the id of the anchor) it leads to; nullopt when
  // it leads to nothing in the book.
  std::optional<std::string> LinkHref(const std::string& href, int32_t page) {
    const std::string h = Trim(href);
    const std::string scheme = SchemeOf(h);
    if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "ftp") return SafeUri(h);
    if (!scheme.empty() || h.empty()) return std::nullopt;
    const size_t hash = h.find('#');
    const std::string fragment = hash == std::string::npos ? "" : h.substr(hash + 1);
    const std::string path = h.substr(0, std::min(h.find('?'), hash));
    std::optional<int32_t> target = path.empty() ? std::optional<int32_t>(page) : LinkedPage(h);
    if (!target) return std::nullopt;
    const std::string& file = pageFile_.at(*target);
    if (fragment.empty()) return file;
    const auto& ids = Facts(*target).ids;
    auto id = ids.find(fragment);
    if (id == ids.end()) id = ids.find(PercentDecode(fragment));
    if (id == ids.end()) return std::nullopt;
    return file + "#" + id->second;
  }

  // --- Metadata and navigation ----------------------------------------------------------

  // A value of the information record as text: decoded as the pages are.
  std::string InfoText(const std::string& bytes) {
    std::string encoding = forcedEncoding_;
    if (encoding.empty()) {
      const auto it = pageEncoding_.find(Spine().front());
      encoding = it != pageEncoding_.end() ? it->second : kDefaultEncoding;
    }
    if (encoding.rfind("UTF-16", 0) == 0) encoding = "UTF-8";  // a record is not UTF-16 for a page's mark
    return CollapseSpace(DecoderFor(encoding).Decode(bytes));
  }

  Metadata MakeMetadata() {
    const Trbfile& r = book_.Reader();
    const InfoExtras& extras = book_.Extras();
    Facts(Spine().front());  // its encoding is the record's
    Metadata meta;

    meta.title = InfoText(r.Title());
    if (meta.title.empty()) meta.title = Facts(Spine().front()).title;
    if (meta.title.empty()) {
      std::string name = book_.Path().substr(book_.Path().find_last_of("/\\") + 1);
      if (EndsWith(LowerAscii(name), ".rb")) name.resize(name.size() - 3);
      meta.title = CollapseSpace(DecoderFor("UTF-8").Decode(name));
    }
    if (meta.title.empty()) meta.title = "Untitled";

    const std::string author = InfoText(r.Author());
    const size_t comma = author.find(',');
    if (comma != std::string::npos && author.find(',', comma + 1) == std::string::npos &&
        !Trim(author.substr(0, comma)).empty() && !Trim(author.substr(comma + 1)).empty()) {
      meta.creator = Trim(author.substr(comma + 1)) + " " + Trim(author.substr(0, comma));
      meta.creatorFileAs = Trim(author.substr(0, comma)) + ", " + Trim(author.substr(comma + 1));
    } else {
      meta.creator = author;
    }
    meta.publisher = InfoText(r.Editor());
    meta.subject = InfoText(r.Genre());
    meta.rights = InfoText(extras.copyright);

    const std::string recordLanguage = InfoText(extras.language);
    if (!options_.language.empty()) {
      meta.language = options_.language;
    } else if (!recordLanguage.empty() && IsLanguageTag(recordLanguage)) {
      meta.language = recordLanguage;
    } else {
      if (!recordLanguage.empty())
        Warn("TITLE_LANGUAGE \"" + recordLanguage + "\" is not a language tag; the book is marked as \"" +
             kDefaultLanguage + "\"");
      meta.language = kDefaultLanguage;
    }

    const std::string isbn = Trim(extras.isbn);
    if (const auto digits = NormalizeIsbn(isbn)) {
      meta.identifier = "urn:isbn:" + *digits;
    } else {
      if (!isbn.empty())
        Warn("ISBN \"" + InfoText(isbn) + "\" is not a valid ISBN; the identifier is made from the book");
      meta.identifier = BookUuid(book_.File());
    }

    if (options_.modified) {
      modified_ = *options_.modified;
    } else if (const auto date = book_.HeaderDate()) {
      modified_ = DaysFromCivil(date->year, date->month, date->day) * 86400;
    } else {
      modified_ = book_.File().ModifiedTime();
    }
    meta.modified = FormatUtc(modified_);
    return meta;
  }

  // The menu page: the one MENUMARK names, or the BODY page when the record
  // marks it as the menu (MENUMARK=1).
  std::optional<int32_t> MenuPage() {
    const std::string mark = Trim(book_.Extras().menumark);
    if (!mark.empty() && !StartsWith(mark, "1"))
      if (const auto page = book_.Resolve(mark); page && IsReadablePage(*page)) return page;
    if (book_.Reader().ActivMenu()) return BodyPage();
    return std::nullopt;
  }

  // The links of `page` that lead into the book, each target once, labelled
  // by their text or else by the target page's title, in reading order (a
  // table of contents must follow it, whatever order the page lists them in).
  std::vector<NavEntry> LinkEntries(int32_t page) {
    struct Placed {
      size_t spineIndex;
      size_t position;  // 0 for the page's start, 1 + the id's place otherwise
      NavEntry entry;
    };
    std::vector<Placed> placed;
    std::set<std::string> seen;
    for (const Link& link : Facts(page).links) {
      const std::optional<std::string> href = LinkHref(link.href, page);
      if (!href || !SchemeOf(*href).empty() || !seen.insert(*href).second) continue;
      const int32_t target = *LinkedPageOrSelf(link.href, page);
      const size_t hash = href->find('#');
      const size_t position = hash == std::string::npos ? 0 : 1 + Facts(target).idOrder.at(href->substr(hash + 1));
      placed.push_back({spineIndex_.at(target),
                        position,
                        {link.text.empty() ? PageLabel(target) : link.text, kTextDirectory + *href, 1}});
    }
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
      return std::tie(a.spineIndex, a.position) < std::tie(b.spineIndex, b.position);
    });
    std::vector<NavEntry> entries;
    for (Placed& p : placed) entries.push_back(std::move(p.entry));
    return entries;
  }

  std::optional<int32_t> LinkedPageOrSelf(const std::string& href, int32_t page) {
    const std::string h = Trim(href);
    if (h.empty() || h[0] == '#' || h[0] == '?') return page;
    return LinkedPage(h);
  }

  std::string PageLabel(int32_t page) {
    const std::string label = Facts(page).Label();
    return label.empty() ? pageFile_.at(page) : label;
  }

  // The table of contents: the menu page's links; else the BODY page's when
  // they are a list (two or more); else the h1..h3 headings when there are two
  // or more; else one entry per page.
  std::vector<NavEntry> TableOfContents() {
    if (const auto menu = MenuPage()) {
      std::vector<NavEntry> entries = LinkEntries(*menu);
      if (!entries.empty()) return entries;
    }
    if (const auto body = BodyPage()) {
      std::vector<NavEntry> entries = LinkEntries(*body);
      if (entries.size() >= 2) return entries;
    }
    std::vector<NavEntry> headings;
    for (int32_t p : Spine())
      for (const Heading& h : Facts(p).headings)
        if (!h.id.empty()) headings.push_back({h.text, kTextDirectory + pageFile_.at(p) + "#" + h.id, h.level});
    if (headings.size() >= 2) {
      // The shallowest level used is the top one.
      int top = 3;
      for (const NavEntry& e : headings) top = std::min(top, e.level);
      for (NavEntry& e : headings) e.level -= top - 1;
      return headings;
    }
    std::vector<NavEntry> pages;
    for (int32_t p : Spine()) pages.push_back({PageLabel(p), kTextDirectory + pageFile_.at(p), 1});
    return pages;
  }

  std::vector<Landmark> Landmarks() {
    std::vector<Landmark> marks;
    const auto body = BodyPage();
    marks.push_back({"bodymatter", "Start", kTextDirectory + pageFile_.at(body ? *body : Spine().front())});
    if (const auto menu = MenuPage()) marks.push_back({"toc", "Contents", kTextDirectory + pageFile_.at(*menu)});
    return marks;
  }

  void Warn(const std::string& message) {
    if (options_.onWarning && warned_.insert(message).second) options_.onWarning(message);
  }

  static std::string CheckedEncoding(const ConvertOptions& options) {
    if (!options.language.empty()) CheckLanguage(options.language);
    if (options.encoding.empty()) return {};
    CheckEncoding(options.encoding);
    return CanonicalEncoding(options.encoding);
  }

  std::string forcedEncoding_;
  Book book_;
  const ConvertOptions& options_;
  std::vector<int32_t> readable_;
  std::unordered_set<int32_t> readableSet_;
  bool readableDone_ = false;
  std::vector<int32_t> spine_;
  std::unordered_map<int32_t, size_t> spineIndex_;  // page -> its place in the spine
  std::map<int32_t, PageFacts> facts_;
  std::map<int32_t, std::string> pageEncoding_;
  std::map<int32_t, std::string> pageFile_;
  std::map<int32_t, ImageInfo> images_;
  std::vector<int32_t> imageOrder_;
  std::set<std::string> imageNames_;
  Decoders decoders_;
  Decoders workerDecoders_;  // the second thread's own
  std::set<int32_t> counted_;
  int64_t total_ = 0;
  int64_t modified_ = 0;
  StyleSheet styles_;
  Deflater deflater_;
  std::set<std::string> warned_;
  ConvertResult result_;
};

}  // namespace

std::string EpubPathFor(const std::string& bookPath) {
  if (bookPath.size() > 3 && LowerAscii(LastChars(bookPath, 3)) == ".rb" && bookPath[bookPath.size() - 4] != '/' &&
      bookPath[bookPath.size() - 4] != '\\')
    return bookPath.substr(0, bookPath.size() - 3) + ".epub";
  return bookPath + ".epub";
}

void CheckEncoding(const std::string& encoding) {
  if (CanonicalEncoding(encoding).empty())
    throw EConvertError(EConvertError::Code::BadEncoding, "unknown encoding \"" + EscapeControls(encoding) + "\"");
}

void CheckLanguage(const std::string& tag) {
  if (!IsLanguageTag(tag))
    throw EConvertError(EConvertError::Code::BadLanguage, "\"" + EscapeControls(tag) + "\" is not a language tag");
}

BookPlan PlanBook(const std::string& bookPath, const ConvertOptions& options) {
  Conversion conversion(bookPath, options);
  BookPlan plan;
  plan.spine = conversion.Spine();
  plan.cover = conversion.Cover();
  return plan;
}

BookPlan PlanBook(std::shared_ptr<const TFileStream> book, const ConvertOptions& options) {
  Conversion conversion(std::move(book), options);
  BookPlan plan;
  plan.spine = conversion.Spine();
  plan.cover = conversion.Cover();
  return plan;
}

namespace {

// Refuses an output path ConvertBook may not write to before any work.
void CheckOutputPath(const std::string& bookPath, const std::string& outputPath, const ConvertOptions& options) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(outputPath, ec) && fs::equivalent(bookPath, outputPath, ec))
    throw EConvertError(EConvertError::Code::OutputIsBook, "the output \"" + outputPath + "\" is the book itself");
  if (!options.force && fs::exists(fs::symlink_status(outputPath, ec)))
    throw EConvertError(EConvertError::Code::OutputExists, OutputExistsMessage(outputPath));
}

ConvertResult WriteConversion(Conversion& conversion, const std::string& outputPath, const ConvertOptions& options) {
  const std::string epub = conversion.Build();
  WriteFileAtomically(outputPath, epub, options.force);
  ConvertResult result = conversion.Result();
  result.output = outputPath;
  return result;
}

}  // namespace

ConvertResult ConvertBook(const std::string& bookPath, const std::string& outputPath, const ConvertOptions& options) {
  CheckOutputPath(bookPath, outputPath, options);
  Conversion conversion(bookPath, options);
  return WriteConversion(conversion, outputPath, options);
}

ConvertResult ConvertBook(std::shared_ptr<const TFileStream> book, const std::string& outputPath,
                          const ConvertOptions& options) {
  CheckOutputPath(book->Path(), outputPath, options);
  Conversion conversion(std::move(book), options);
  return WriteConversion(conversion, outputPath, options);
}

}  // namespace quarvel::epub
