// SPDX-License-Identifier: MIT
#include "epub/Publication.h"

#include <algorithm>
#include <tuple>

#include "base/ByteString.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/Text.h"
#include "epub/Accessibility.h"
#include "epub/Dates.h"
#include "epub/Identifier.h"
#include "epub/LanguageTag.h"
#include "epub/Markup.h"
#include "epub/PictureCheck.h"
#include "epub/PublicationState.h"
#include "epub/Styles.h"
#include "epub/Uri.h"
#include "epub/Xhtml.h"
#include "reader/BookFileNames.h"
#include "reader/BookIndex.h"
#include "reader/ImageFixRule.h"
#include "reader/RbFormat.h"

namespace quarvel::epub {

namespace {

// What one publication reads at most: a page, an image, and all content
// together (each entry counted once). Real books stay far below; a book that
// claims more is refused before it is read.
constexpr int64_t kMaxPageBytes = 8 << 20;
constexpr int64_t kMaxImageBytes = 16 << 20;
constexpr int64_t kMaxBookBytes = 128 << 20;

constexpr size_t kMaxStemLength = 40;
constexpr char kDefaultLanguage[] = "en";
constexpr char kPageExtension[] = ".xhtml";
// "chapter1.part2.xhtml": the dot sets a part apart from every page's own
// name, the word from a linked picture's page ("map.7.xhtml").
constexpr char kPartInfix[] = ".part";
constexpr char kPageStem[] = "page";
constexpr char kImageStem[] = "image";

// dcterms:modified of a book whose header gives no date, so that the bytes
// written depend on the book alone: 2000-01-01T00:00:00Z.
constexpr int64_t kUndatedModified = 946684800;

// A picture stands for the book only when it is large enough to be one and
// not a strip or a rule.
constexpr int kMinCoverSide = 100;
constexpr int kMaxCoverAspect = 3;  // longer side : shorter side
constexpr char kCoverStem[] = "cover";

bool CoverSized(PictureSize size) {
  const int64_t shorter = std::min(size.width, size.height), longer = std::max(size.width, size.height);
  return shorter >= kMinCoverSide && longer <= shorter * kMaxCoverAspect;
}

// "Doe, Jane" as shown ("Jane Doe") and as sorted ("Doe, Jane"); a name with
// no comma, or more than one, as it is.
Creator CreatorFrom(const std::string& text) {
  const std::string name = Trim(text);
  const size_t comma = name.find(',');
  if (comma != std::string::npos && name.find(',', comma + 1) == std::string::npos &&
      !Trim(name.substr(0, comma)).empty() && !Trim(name.substr(comma + 1)).empty())
    return {Trim(name.substr(comma + 1)) + " " + Trim(name.substr(0, comma)),
            Trim(name.substr(0, comma)) + ", " + Trim(name.substr(comma + 1))};
  return {name, ""};
}

// The authors an AUTHOR value names: "Smith, John & Doe, Jane" is two.
std::vector<Creator> CreatorsFrom(const std::string& author) {
  std::vector<Creator> creators;
  size_t start = 0;
  for (;;) {
    const size_t amp = author.find('&', start);
    const std::string part = author.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    if (!Trim(part).empty()) creators.push_back(CreatorFrom(part));
    if (amp == std::string::npos) return creators;
    start = amp + 1;
  }
}

// Whether two labels say the same, whatever their letter case.
bool SameLabel(const std::string& a, const std::string& b) { return LowerAscii(Trim(a)) == LowerAscii(Trim(b)); }

struct ImageType {
  std::string_view magic;
  const char* mediaType;
  const char* extension;
  PictureKind kind;
};
constexpr ImageType kImageTypes[] = {
    {"\x89PNG\r\n\x1A\n", "image/png", ".png", PictureKind::Png},
    {"GIF87a", "image/gif", ".gif", PictureKind::Gif},
    {"GIF89a", "image/gif", ".gif", PictureKind::Gif},
    {"\xFF\xD8\xFF", "image/jpeg", ".jpg", PictureKind::Jpeg},
};

const ImageType* SniffImage(std::string_view bytes) {
  for (const ImageType& t : kImageTypes)
    if (StartsWith(bytes, t.magic)) return &t;
  return nullptr;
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

std::string CheckedEncoding(const ConvertOptions& options) {
  if (!options.language.empty()) CheckLanguage(options.language);
  if (options.encoding.empty()) return {};
  CheckEncoding(options.encoding);
  return CanonicalEncoding(options.encoding);
}

}  // namespace

namespace detail {

PublicationState::PublicationState(std::shared_ptr<const FileStream> book, const ConvertOptions& options)
    : forcedEncoding_(CheckedEncoding(options)), book_(std::move(book)), options_(options) {}

// --- The plan ----------------------------------------------------------------------------

const std::vector<int32_t>& PublicationState::Readable() {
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

bool PublicationState::IsReadablePage(int32_t index) {
  Readable();
  return readableSet_.count(index) > 0;
}

// The page the information record's BODY names, when it can be read.
std::optional<int32_t> PublicationState::BodyPage() {
  const std::string body = Trim(book_.Info().body);
  if (body.empty()) return std::nullopt;
  const std::optional<int32_t> page = book_.Resolve(body);
  if (page && IsReadablePage(*page)) return page;
  return std::nullopt;
}

const std::vector<int32_t>& PublicationState::SpineEntries() {
  if (!spineEntries_.empty()) return spineEntries_;
  std::vector<int32_t> order;
  const auto add = [&](int32_t p) {
    if (spineIndex_.emplace(p, order.size()).second) order.push_back(p);
  };
  if (const auto body = BodyPage()) {
    // Pages in the order links reach them from the BODY page, breadth
    // first: a chapter that links to the next brings the one after it.
    add(*body);
    for (size_t next = 0; next < order.size(); ++next) {
      const PageFacts* facts = nullptr;
      if (next == 0) {
        facts = &Facts(order[next]);
      } else {
        // A page that cannot be read leads nowhere; converting it raises.
        try {
          facts = &Facts(order[next]);
        } catch (const EQuarvelError&) {
          continue;
        }
      }
      for (const Link& link : facts->links)
        if (const auto target = LinkedPage(link.href)) add(*target);
    }
  }
  for (int32_t p : Readable()) add(p);
  std::set<std::string> pageNames;
  for (int32_t p : order) {
    pageFile_[p] = UniqueName(SafeStem(book_.Entry(p).name, kPageStem), kPageExtension, pageNames);
    pageOfFile_.emplace(pageFile_[p], p);
    spine_.push_back({p, pageFile_[p]});
  }
  spineEntries_ = std::move(order);
  return spineEntries_;
}

const std::vector<SpineItem>& PublicationState::Spine() {
  SpineEntries();
  return spine_;
}

int32_t PublicationState::SpinePage(size_t spineIndex) {
  const std::vector<int32_t>& spine = SpineEntries();
  if (spineIndex >= spine.size())
    throw EIndexError("page " + std::to_string(spineIndex) + " is past the reading order of " +
                      std::to_string(spine.size()) + " pages");
  return spine[spineIndex];
}

std::string PublicationState::PartFile(int32_t page, size_t part) const {
  const std::string& first = pageFile_.at(page);
  if (part == 0) return first;
  return first.substr(0, first.size() - std::string_view(kPageExtension).size()) + kPartInfix +
         std::to_string(part + 1) + kPageExtension;
}

std::vector<std::string> PublicationState::PartFiles(int32_t page) {
  std::vector<std::string> files;
  for (size_t part = 0, parts = Facts(page).Parts(); part < parts; ++part) files.push_back(PartFile(page, part));
  return files;
}

std::optional<PagePlace> PublicationState::Locate(const std::string& href) {
  SpineEntries();
  std::string_view file = href;
  if (StartsWith(file, kTextDirectory)) file.remove_prefix(std::string_view(kTextDirectory).size());
  const size_t hash = file.find('#');
  const std::string fragment = hash == std::string_view::npos ? "" : std::string(file.substr(hash + 1));
  file = file.substr(0, hash);
  PagePlace place;
  place.fragment = fragment;
  auto it = pageOfFile_.find(std::string(file));
  if (it == pageOfFile_.end() && EndsWith(file, kPageExtension)) {
    // "stem.partN.xhtml": part N - 1 of the page "stem.xhtml".
    const std::string_view stem = file.substr(0, file.size() - std::string_view(kPageExtension).size());
    const size_t infix = stem.rfind(kPartInfix);
    if (infix == std::string_view::npos) return std::nullopt;
    const std::string_view number = stem.substr(infix + std::string_view(kPartInfix).size());
    if (number.empty() || number.size() > 6 || number[0] == '0' ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    place.part = std::stoul(std::string(number)) - 1;
    it = pageOfFile_.find(std::string(stem.substr(0, infix)) + kPageExtension);
    if (it == pageOfFile_.end() || place.part == 0) return std::nullopt;
  }
  if (it == pageOfFile_.end()) return std::nullopt;
  place.entry = it->second;
  place.spineIndex = spineIndex_.at(it->second);
  return place;
}

std::optional<int32_t> PublicationState::CoverEntry() {
  if (coverDone_) return coverEntry_;
  coverDone_ = true;
  // A picture the book names as its cover, whether a page shows it or not.
  for (int32_t i = 1; i <= book_.EntryCount() && !coverEntry_; ++i) {
    if (book_.IsPage(i) || LowerAscii(SafeStem(book_.Entry(i).name, kImageStem)) != kCoverStem) continue;
    if (book_.Encrypted(i)) continue;
    if (Image(i).usable) coverEntry_ = i;
  }
  // Else a picture the first page opens with, before any text, when it is
  // of a size a cover has; a small picture in the text is none.
  const int32_t first = SpineEntries().front();
  ImageFixRule rule;
  const PageFacts& facts = Facts(first);
  for (size_t i = 0; i < facts.leadingImages && i < facts.images.size() && !coverEntry_; ++i) {
    const std::optional<int32_t> entry = ResolveImage(facts.images[i], rule);
    if (!entry) continue;
    const ImageInfo& image = Image(*entry);
    if (image.usable && CoverSized(image.size)) coverEntry_ = entry;
  }
  return coverEntry_;
}

std::optional<CoverImage> PublicationState::Cover() {
  const std::optional<int32_t> entry = CoverEntry();
  if (!entry) return std::nullopt;
  ImageInfo& image = Image(*entry);
  // A cover no page shows is packaged after the pictures the pages show.
  if (namedThrough_ >= SpineEntries().size()) NameImage(*entry, image);
  if (image.taken) image.bytes = ReadCounted(*entry, kMaxImageBytes), image.taken = false;
  return CoverImage{*entry, image.bytes, image.mediaType};
}

// --- Reading -----------------------------------------------------------------------------

std::string PublicationState::ReadCounted(int32_t index, int64_t maxBytes) {
  std::string bytes = book_.Read(index, maxBytes);
  Count(index, bytes.size());
  return bytes;
}

// Adds an entry's bytes, the first time it is read, to what the publication
// has read; raises EConvertError (TooLarge) beyond the limit.
void PublicationState::Count(int32_t index, size_t size) {
  if (!counted_.insert(index).second) return;
  total_ += static_cast<int64_t>(size);
  if (total_ > kMaxBookBytes)
    throw EConvertError(
        EConvertError::Code::TooLarge,
        "the book's content exceeds the " + std::to_string(kMaxBookBytes >> 20) + " MiB a conversion takes");
}

static Decoder& DecoderIn(PublicationState::Decoders& decoders, const std::string& encoding) {
  auto& d = decoders[encoding];
  if (!d) d = std::make_unique<Decoder>(encoding);
  return *d;
}

Decoder& PublicationState::DecoderFor(const std::string& encoding) { return DecoderIn(decoders_, encoding); }

PublicationState::DecodedPage PublicationState::DecodePage(int32_t page, Decoders& decoders) const {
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
  d.text = DecoderIn(decoders, d.encoding).Decode(bytes);
  return d;
}

// Takes a decoded page in: counts its bytes, keeps its encoding, warns of
// an unknown charset. Returns its text.
std::string PublicationState::Accept(DecodedPage d) {
  Count(d.page, d.stored);
  if (!d.unknownCharset.empty())
    Warn(book_.Describe(d.page) + " declares the unknown charset \"" + EscapeControls(d.unknownCharset) +
         "\"; read as " + kDefaultEncoding);
  pageEncoding_.emplace(d.page, d.encoding);
  return std::move(d.text);
}

const PageFacts& PublicationState::Facts(int32_t page) {
  auto it = facts_.find(page);
  if (it != facts_.end()) return it->second;
  const Page parsed(Accept(DecodePage(page, decoders_)), ElementShare(page));
  return facts_.emplace(page, parsed.Facts()).first->second;
}

// The readable page a link leads to; nullopt for an external link, one
// within its own page, or one to anything else.
std::optional<int32_t> PublicationState::LinkedPage(const std::string& href) {
  const std::string h = Trim(href);
  if (!SchemeOf(h).empty()) return std::nullopt;
  const std::optional<int32_t> target = ResolveEntry(h);
  if (target && IsReadablePage(*target)) return target;
  return std::nullopt;
}

// The picture a link leads to, when it is one the publication can hold.
std::optional<int32_t> PublicationState::LinkedPicture(const std::string& href) {
  const std::string h = Trim(href);
  if (!SchemeOf(h).empty()) return std::nullopt;
  const std::optional<int32_t> target = ResolveEntry(h);
  if (!target || book_.IsPage(*target) || book_.Encrypted(*target)) return std::nullopt;
  // Only what looks like a picture is read to find out.
  const ImageInfo& image = Image(*target);
  if (!image.usable) return std::nullopt;
  return target;
}

// The name takes the entry's number: unlike the pages' and the images'
// names, it is known whatever order the pages are rendered in, and the dot
// sets it apart from every page's.
std::string PublicationState::PicturePage(int32_t entry) const {
  return SafeStem(book_.Entry(entry).name, kImageStem) + "." + std::to_string(entry) + kPageExtension;
}

std::string PublicationState::NamePicture(int32_t entry) {
  ImageInfo& image = Image(entry);
  NameImage(entry, image);
  return image.file;
}

std::optional<int32_t> PublicationState::LinkedPageOrSelf(const std::string& href, int32_t page) {
  const std::string h = Trim(href);
  if (h.empty() || h[0] == '#' || h[0] == '?') return page;
  return LinkedPage(h);
}

// The entry an image reference resolves to. `rule` is the page's image fix
// rule, asked about every reference in order as the fix asks it: for books
// the fix works on, the name it gives comes first, as after an extraction;
// for others the name as written, and the fix's name when that is missing.
std::optional<int32_t> PublicationState::ResolveImage(const std::string& src, ImageFixRule& rule) {
  const std::optional<std::string> png = rule.PngName(src);
  const std::string s = Trim(src);
  if (s.empty() || !SchemeOf(s).empty()) return std::nullopt;
  std::vector<std::string> names = {s};
  if (png) names.insert(book_.RocketPublisher() ? names.begin() : names.end(), Trim(*png));
  for (const std::string& name : names)
    if (auto entry = ResolveEntry(name)) return entry;
  return std::nullopt;
}

// The entry a reference names. A page's text is decoded, its entry names
// are not: "café.html" in a page stored in windows-1252 names the entry
// whose name is those bytes, so names are also compared decoded as the
// pages are.
std::optional<int32_t> PublicationState::ResolveEntry(const std::string& reference) {
  if (const auto entry = book_.Resolve(reference)) return entry;
  const std::vector<std::string> names = book_.ReferenceNames(reference);
  const auto ascii = [](const std::string& n) {
    return std::all_of(n.begin(), n.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  if (std::all_of(names.begin(), names.end(), ascii)) return std::nullopt;
  if (!decodedNames_) {
    decodedNames_.emplace();
    Decoder& decoder = DecoderFor(forcedEncoding_.empty() ? kDefaultEncoding : forcedEncoding_);
    for (int32_t i = 1; i <= book_.EntryCount(); ++i) {
      const std::string& name = book_.Entry(i).name;
      if (!ascii(name)) (*decodedNames_)[LowerAscii(decoder.Decode(name))] = i;  // the last of a name counts
    }
  }
  for (const std::string& n : names)
    if (const auto it = decodedNames_->find(LowerAscii(n)); it != decodedNames_->end()) return it->second;
  return std::nullopt;
}

PublicationState::ImageInfo& PublicationState::Image(int32_t entry) {
  auto [it, added] = images_.try_emplace(entry);
  ImageInfo& image = it->second;
  if (!added) return image;
  if (book_.Encrypted(entry)) {
    Warn(book_.Describe(entry) + " is encrypted; the image is left out");
    return image;
  }
  image.bytes = ReadCounted(entry, kMaxImageBytes);
  const ImageType* type = SniffImage(image.bytes);
  if (!type) {
    Warn(book_.Describe(entry) + " is not a PNG, GIF or JPEG image; it is left out");
    image.bytes.clear();
    return image;
  }
  // A picture that does not decode would make the publication invalid.
  std::string why;
  const std::optional<PictureSize> size = CheckPicture(image.bytes, type->kind, why);
  if (!size) {
    Warn(book_.Describe(entry) + " " + why + "; the picture is left out");
    image.bytes.clear();
    return image;
  }
  image.size = *size;
  image.usable = true;
  image.mediaType = type->mediaType;
  image.extension = type->extension;
  return image;
}

// --- Images ------------------------------------------------------------------------------

void PublicationState::NameImage(int32_t entry, ImageInfo& image) {
  if (!image.file.empty()) return;
  image.file = UniqueName(SafeStem(book_.Entry(entry).name, kImageStem), image.extension, imageNames_);
  imageOrder_.push_back(entry);
  imageByFile_.emplace(image.file, entry);
}

void PublicationState::NameImagesThrough(size_t spineIndex) {
  const std::vector<int32_t>& spine = SpineEntries();
  for (; namedThrough_ <= spineIndex && namedThrough_ < spine.size(); ++namedThrough_) {
    ImageFixRule rule;
    for (const std::string& src : Facts(spine[namedThrough_]).images) {
      const std::optional<int32_t> entry = ResolveImage(src, rule);
      if (!entry) continue;
      ImageInfo& image = Image(*entry);
      if (image.usable) NameImage(*entry, image);
    }
  }
}

// Whether the image's name comes out the same whatever the pages show
// before it: no other entry has its stem, and its stem is not one that a
// stem two entries share could be given with "-N".
bool PublicationState::NameIsOrderFree(int32_t entry) {
  if (!stemCounts_) {
    stemCounts_.emplace();
    for (int32_t i = 1; i <= book_.EntryCount(); ++i)
      ++(*stemCounts_)[LowerAscii(SafeStem(book_.Entry(i).name, kImageStem))];
  }
  const std::string stem = LowerAscii(SafeStem(book_.Entry(entry).name, kImageStem));
  if (stemCounts_->at(stem) != 1) return false;
  const size_t dash = stem.rfind('-');
  if (dash == std::string::npos || dash + 1 == stem.size() ||
      !std::all_of(stem.begin() + static_cast<std::ptrdiff_t>(dash) + 1, stem.end(),
                   [](char c) { return c >= '0' && c <= '9'; }))
    return true;
  const auto family = stemCounts_->find(stem.substr(0, dash));
  return family == stemCounts_->end() || family->second < 2;
}

std::vector<PublicationImage> PublicationState::NamedImages() const {
  std::vector<PublicationImage> images;
  for (int32_t entry : imageOrder_) {
    const ImageInfo& image = images_.at(entry);
    images.push_back({entry, image.file, image.mediaType});
  }
  return images;
}

std::optional<ImageContent> PublicationState::NamedImage(const std::string& file) {
  const auto it = imageByFile_.find(file);
  if (it == imageByFile_.end()) return std::nullopt;
  ImageInfo& image = Image(it->second);
  if (image.taken) image.bytes = ReadCounted(it->second, kMaxImageBytes), image.taken = false;
  return ImageContent{it->second, image.bytes, image.mediaType};
}

std::string PublicationState::TakeImageBytes(int32_t entry) {
  ImageInfo& image = images_.at(entry);
  if (image.taken) return ReadCounted(entry, kMaxImageBytes);
  image.taken = true;
  return std::move(image.bytes);
}

// --- Pages -------------------------------------------------------------------------------

std::vector<std::string> PublicationState::RenderPage(size_t spineIndex, DecodedPage decoded, StyleSheet& styles,
                                                      bool inOrder, AccessFacts* access) {
  const int32_t page = SpinePage(spineIndex);
  const Metadata& meta = MetaBasics();
  const Page parsed(Accept(std::move(decoded)), ElementShare(page));
  // A page is parsed once when nothing before it needed to know it.
  facts_.emplace(page, parsed.Facts());
  WarnCuts(page, parsed.Facts().cuts);
  if (access) access->headings += parsed.Facts().headings.size();
  if (inOrder) NameImagesThrough(spineIndex);

  // The page's image references, resolved in document order.
  std::unordered_map<xmlNodePtr, std::string> sources;
  std::unordered_map<xmlNodePtr, PictureSize> sizes;
  ImageFixRule rule;
  for (xmlNodePtr img : parsed.Images()) {
    const std::optional<int32_t> entry = ResolveImage(Attribute(img, "src").value_or(""), rule);
    if (!entry) continue;
    ImageInfo& image = Image(*entry);
    if (!image.usable) continue;
    std::string file = image.file;
    if (file.empty() && NameIsOrderFree(*entry)) {
      file = SafeStem(book_.Entry(*entry).name, kImageStem) + image.extension;
      imageByFile_.emplace(file, *entry);
    } else if (file.empty()) {
      NameImagesThrough(spineIndex);
      file = image.file;
    }
    sources[img] = std::string("../") + kImageDirectory + file;
    sizes[img] = image.size;
  }

  XhtmlSettings settings;
  const PageFacts& facts = Facts(page);
  settings.title = facts.Label().empty() ? meta.title : facts.Label();
  settings.language = meta.language;
  settings.stylesheet = std::string("../") + kStyleFile;
  settings.link = [&](const std::string& href) { return LinkHref(href, page); };
  settings.linkLabel = [&](const std::string& href) { return LinkLabel(href, page); };
  settings.image = [&](xmlNodePtr img) -> std::optional<std::string> {
    const auto it = sources.find(img);
    return it == sources.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  settings.decorative = [&](xmlNodePtr img) { return DecorativePicture(img, sizes.at(img)); };
  settings.access = access;
  return ToXhtmlParts(parsed, settings, styles);
}

// The picture shows as the page sizes it, else at its own size.
bool PublicationState::DecorativePicture(xmlNodePtr img, PictureSize size) {
  const auto pixels = [](xmlNodePtr n, const char* name, int own) {
    const std::optional<Length> length = ParseLength(Attribute(n, name).value_or(""));
    return length && !length->percent ? length->value : own;
  };
  return IsDecorativePicture(pixels(img, "width", size.width), pixels(img, "height", size.height));
}

// The elements `page` may keep: half of the book's elements shared evenly
// among its pages, half by their size, so that a small page of many links
// keeps them beside a large one, and all pages together stay within
// kMaxBookElements whatever they hold. Depends on the book alone: a page
// comes out the same whenever it is parsed.
size_t PublicationState::ElementShare(int32_t page) {
  const std::vector<int32_t>& pages = Readable();
  if (pageBytes_ == 0)
    for (int32_t p : pages) pageBytes_ += static_cast<uint64_t>(std::max(book_.Entry(p).length, 1));
  const uint64_t size = static_cast<uint64_t>(std::max(book_.Entry(page).length, 1));
  const uint64_t share = kMaxBookElements / 2 / pages.size() + kMaxBookElements / 2 * size / pageBytes_;
  return static_cast<size_t>(std::min<uint64_t>(share, kMaxPageElements));
}

void PublicationState::WarnCuts(int32_t page, const MarkupCuts& cuts) {
  if (cuts.attributes)
    Warn(book_.Describe(page) + " has elements with more than " + std::to_string(kMaxAttributes) + " attributes; " +
         std::to_string(cuts.attributes) + " attributes are left out");
  if (cuts.nesting)
    Warn(book_.Describe(page) + " nests elements more than " + std::to_string(kMaxNesting) + " deep; " +
         std::to_string(cuts.nesting) + " tags are left out, their text kept");
  if (cuts.elements && !elementsWarned_) {
    elementsWarned_ = true;
    Warn(book_.Describe(page) + " has more elements than its share (" + std::to_string(ElementShare(page)) +
         ") of the " + std::to_string(kMaxBookElements) + " a book keeps; " + std::to_string(cuts.elements) +
         " tags are left out, and so are those beyond the share of any other page; their text is kept");
  }
}

// The href a link of `page` gets: an external address made a valid URI, or
// the converted page (and the id of the anchor) it leads to; nullopt when
// it leads to nothing in the book.
std::optional<std::string> PublicationState::LinkHref(const std::string& href, int32_t page) {
  const std::string h = Trim(href);
  const std::string scheme = SchemeOf(h);
  if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "ftp") return SafeUri(h);
  if (!scheme.empty() || h.empty()) return std::nullopt;
  const size_t hash = h.find('#');
  const std::string fragment = hash == std::string::npos ? "" : h.substr(hash + 1);
  const std::string path = h.substr(0, std::min(h.find('?'), hash));
  std::optional<int32_t> target = path.empty() ? std::optional<int32_t>(page) : LinkedPage(h);
  if (!target) {
    const std::optional<int32_t> picture = LinkedPicture(h);
    if (!picture) return std::nullopt;
    linkedPictures_.insert(*picture);
    return PicturePage(*picture);
  }
  const std::string& file = pageFile_.at(*target);
  if (fragment.empty()) return file;
  const auto& ids = Facts(*target).ids;
  auto id = ids.find(fragment);
  if (id == ids.end()) id = ids.find(PercentDecode(fragment));
  // A place the page no longer has: the link still leads to the page.
  if (id == ids.end()) return path.empty() ? std::nullopt : std::optional<std::string>(file);
  return PartFile(*target, Facts(*target).PartOf(id->second)) + "#" + id->second;
}

// What a link of `page` leads to, in words: the heading whose id its
// fragment names, else the title or first heading of the page it leads to;
// empty for a link that leads nowhere in the book.
std::string PublicationState::LinkLabel(const std::string& href, int32_t page) {
  const std::optional<std::string> to = LinkHref(href, page);
  if (!to || !SchemeOf(*to).empty()) return {};
  const int32_t target = *LinkedPageOrSelf(href, page);
  const size_t hash = to->find('#');
  if (hash != std::string::npos)
    for (const Heading& h : Facts(target).headings)
      if (h.id == to->substr(hash + 1)) return h.text;
  return Facts(target).Label();
}

std::string PublicationState::PageTitle(int32_t page) {
  const std::string label = Facts(page).Label();
  return label.empty() ? MetaBasics().title : label;
}

// --- Metadata and navigation -------------------------------------------------------------

// A value of the information record as text: decoded as the pages are.
std::string PublicationState::InfoText(const std::string& bytes) {
  std::string encoding = forcedEncoding_;
  if (encoding.empty()) {
    const auto it = pageEncoding_.find(SpineEntries().front());
    encoding = it != pageEncoding_.end() ? it->second : kDefaultEncoding;
  }
  if (encoding.rfind("UTF-16", 0) == 0) encoding = "UTF-8";  // a record is not UTF-16 for a page's mark
  return CollapseSpace(DecoderFor(encoding).Decode(bytes));
}

const Metadata& PublicationState::MetaBasics() {
  if (meta_) return *meta_;
  const BookInfo& info = book_.Info();
  Facts(SpineEntries().front());  // its encoding is the record's
  Metadata meta;

  meta.title = InfoText(info.title);
  if (meta.title.empty()) meta.title = Facts(SpineEntries().front()).title;
  if (meta.title.empty()) {
    meta.title = CollapseSpace(DecoderFor("UTF-8").Decode(TitleFromFileName(book_.Path())));
  }
  if (meta.title.empty()) meta.title = "Untitled";

  meta.creators = CreatorsFrom(InfoText(info.author));
  meta.publisher = InfoText(info.publisher);
  meta.subject = InfoText(info.genre);
  meta.rights = InfoText(info.copyright);

  const std::string recordLanguage = InfoText(info.language);
  if (!options_.language.empty()) {
    meta.language = options_.language;
  } else if (!recordLanguage.empty() && IsLanguageTag(recordLanguage)) {
    meta.language = recordLanguage;
  } else {
    // Text in a code page most used for one language is most likely in
    // that one, and surely not in English.
    std::string encoding = forcedEncoding_;
    if (encoding.empty())
      if (const auto it = pageEncoding_.find(SpineEntries().front()); it != pageEncoding_.end()) encoding = it->second;
    const std::string guessed = LanguageOfCodePage(encoding);
    meta.language = guessed.empty() ? kDefaultLanguage : guessed;
    if (!recordLanguage.empty())
      Warn("TITLE_LANGUAGE \"" + recordLanguage + "\" is not a language tag; the book is marked as \"" + meta.language +
           "\"");
    else if (!guessed.empty())
      Warn("the book does not name its language; it is marked as \"" + guessed +
           "\", the language most written in its code page (" + LowerAscii(encoding) + ")");
  }

  if (options_.modified) {
    modified_ = *options_.modified;
  } else if (const auto date = book_.HeaderDate()) {
    modified_ = DaysFromCivil(date->year, date->month, date->day) * 86400;
  } else {
    modified_ = kUndatedModified;
  }
  meta.modified = FormatUtc(modified_);
  meta_ = std::move(meta);
  return *meta_;
}

const Metadata& PublicationState::Meta() {
  MetaBasics();
  if (identified_) return *meta_;
  const std::string isbn = Trim(book_.Info().isbn);
  if (const auto digits = NormalizeIsbn(isbn)) {
    meta_->identifier = "urn:isbn:" + *digits;
  } else {
    if (!isbn.empty())
      Warn("ISBN \"" + InfoText(isbn) + "\" is not a valid ISBN; the identifier is made from the book");
    meta_->identifier = BookUuid(book_.File());
  }
  identified_ = true;
  return *meta_;
}

int64_t PublicationState::Modified() {
  MetaBasics();
  return modified_;
}

// The menu page: the one MENUMARK names, or the BODY page when the record
// marks it as the menu (MENUMARK=1).
std::optional<int32_t> PublicationState::MenuPage() {
  const std::string mark = Trim(book_.Info().menu);
  if (!mark.empty() && !StartsWith(mark, "1"))
    if (const auto page = book_.Resolve(mark); page && IsReadablePage(*page)) return page;
  if (book_.Info().menuMark) return BodyPage();
  return std::nullopt;
}

// The links of `page` that lead into the book, each target once, labelled
// by their text or else by the target page's title, in reading order (a
// table of contents must follow it, whatever order the page lists them in).
// Links to places on the page itself (footnotes, "top") are no contents.
std::vector<PublicationState::LinkEntry> PublicationState::LinkEntries(int32_t page) {
  struct Placed {
    size_t spineIndex;
    size_t position;  // 0 for the page's start, 1 + the id's place otherwise
    LinkEntry link;
  };
  std::vector<Placed> placed;
  std::set<std::string> seen;
  for (const Link& link : Facts(page).links) {
    const std::optional<std::string> href = LinkHref(link.href, page);
    if (!href || !SchemeOf(*href).empty() || !seen.insert(*href).second) continue;
    const std::optional<int32_t> linked = LinkedPageOrSelf(link.href, page);
    if (!linked || *linked == page) continue;  // a picture, or a place on the page itself
    const int32_t target = *linked;
    const size_t hash = href->find('#');
    const size_t position = hash == std::string::npos ? 0 : 1 + Facts(target).idOrder.at(href->substr(hash + 1));
    placed.push_back(
        {spineIndex_.at(target),
         position,
         {target, position == 0, {link.text.empty() ? PageLabel(target) : link.text, kTextDirectory + *href, 1}}});
  }
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    return std::tie(a.spineIndex, a.position) < std::tie(b.spineIndex, b.position);
  });
  std::vector<LinkEntry> entries;
  for (Placed& p : placed) entries.push_back(std::move(p.link));
  return entries;
}

std::string PublicationState::PageLabel(int32_t page) {
  const std::string label = Facts(page).Label();
  return label.empty() ? MetaBasics().title : label;
}

// The h1..h3 headings of `page` as entries whose top level is `top` (at
// their own levels for 0); a
// heading that says what `label` says is left out (the entry above it is
// that heading already).
std::vector<NavEntry> PublicationState::HeadingEntries(int32_t page, int top, const std::string& label) {
  std::vector<NavEntry> entries;
  const PageFacts& facts = Facts(page);
  for (const Heading& h : facts.headings)
    if (!h.id.empty() && !SameLabel(h.text, label))
      entries.push_back({h.text, kTextDirectory + PartFile(page, facts.PartOf(h.id)) + "#" + h.id, h.level});
  // A page without headings: the places its index entry names, by the text
  // of their anchors, in the page's order.
  const bool headed =
      std::any_of(facts.headings.begin(), facts.headings.end(), [](const Heading& h) { return !h.id.empty(); });
  if (!headed && top > 0) {
    std::map<size_t, NavEntry> places;
    for (const std::string& name : IndexedNames(page)) {
      const auto id = facts.ids.find(name);
      if (id == facts.ids.end()) continue;
      const auto text = facts.anchorTexts.find(id->second);
      if (text == facts.anchorTexts.end() || text->second.empty() || SameLabel(text->second, label)) continue;
      places.emplace(
          facts.idOrder.at(id->second),
          NavEntry{text->second, kTextDirectory + PartFile(page, facts.PartOf(id->second)) + "#" + id->second, top});
    }
    for (auto& [position, entry] : places) entries.push_back(std::move(entry));
    return entries;
  }
  // The shallowest level used is the top one.
  int shallowest = 3;
  for (const NavEntry& e : entries) shallowest = std::min(shallowest, e.level);
  if (top > 0)
    for (NavEntry& e : entries) e.level += top - shallowest;
  return entries;
}

// The names of places the page's index entry (its name with ".hidx" for
// ".html") lists, in its order, decoded as the page is; none without one,
// or when it cannot be read.
std::vector<std::string> PublicationState::IndexedNames(int32_t page) {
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
  const auto encoding = pageEncoding_.find(page);
  Decoder& decoder = DecoderFor(encoding != pageEncoding_.end() ? encoding->second : kDefaultEncoding);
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
// the headings of the pages no link names
// (those the reading order reaches further on) where they come in it.
std::vector<NavEntry> PublicationState::ContentsFromLinks(int32_t linksPage, const std::vector<LinkEntry>& links) {
  const std::vector<int32_t>& spine = SpineEntries();
  std::set<int32_t> named = {linksPage};
  // A page the links lead into lists its places already.
  std::set<int32_t> expanded;
  for (const LinkEntry& l : links) {
    named.insert(l.target);
    if (!l.pageStart) expanded.insert(l.target);
  }
  std::vector<NavEntry> entries;
  size_t next = 0;  // spine pages before it have had their turn
  const auto unnamedThrough = [&](size_t end) {
    for (; next < end; ++next)
      if (!named.count(spine[next]))
        for (NavEntry& e : HeadingEntries(spine[next], 1, "")) entries.push_back(std::move(e));
  };
  for (const LinkEntry& l : links) {
    const size_t at = spineIndex_.at(l.target);
    unnamedThrough(at);
    next = std::max(next, at + 1);
    entries.push_back(l.entry);
    if (l.pageStart && expanded.insert(l.target).second)
      for (NavEntry& e : HeadingEntries(l.target, 2, l.entry.label)) entries.push_back(std::move(e));
  }
  unnamedThrough(spine.size());
  return entries;
}

std::vector<NavEntry> PublicationState::TableOfContents() {
  if (const auto menu = MenuPage()) {
    const std::vector<LinkEntry> links = LinkEntries(*menu);
    if (!links.empty()) return ContentsFromLinks(*menu, links);
  }
  if (const auto body = BodyPage()) {
    const std::vector<LinkEntry> links = LinkEntries(*body);
    if (links.size() >= 2) return ContentsFromLinks(*body, links);
  }
  std::vector<NavEntry> headings;
  for (int32_t p : SpineEntries())
    for (NavEntry& e : HeadingEntries(p, 0, "")) headings.push_back(std::move(e));
  if (headings.size() >= 2) {
    // The shallowest level used in the book is the top one.
    int top = 3;
    for (const NavEntry& e : headings) top = std::min(top, e.level);
    for (NavEntry& e : headings) e.level -= top - 1;
    return headings;
  }
  std::vector<NavEntry> pages;
  for (int32_t p : SpineEntries()) pages.push_back({PageLabel(p), kTextDirectory + pageFile_.at(p), 1});
  return pages;
}

std::vector<Landmark> PublicationState::Landmarks() {
  std::vector<Landmark> marks;
  const auto body = BodyPage();
  const NavigationWords words = NavigationWordsFor(MetaBasics().language);
  marks.push_back({"bodymatter", words.start, kTextDirectory + pageFile_.at(body ? *body : SpineEntries().front())});
  if (const auto menu = MenuPage()) marks.push_back({"toc", words.contents, kTextDirectory + pageFile_.at(*menu)});
  return marks;
}

void PublicationState::Warn(const std::string& message) {
  if (options_.onWarning && warned_.insert(message).second) options_.onWarning(message);
}

PublicationState& StateOf(const Publication& publication) { return *publication.state_; }

}  // namespace detail

// --- The publication -----------------------------------------------------------------------

const std::vector<SpineItem>& Publication::ReadingOrder() const {
  const auto lock = state_->Lock();
  return state_->Spine();
}

const Metadata& Publication::Meta() const {
  const auto lock = state_->Lock();
  return state_->Meta();
}

std::optional<int32_t> Publication::ResolveReference(const std::string& reference) const {
  const auto lock = state_->Lock();
  return state_->ResolveEntry(reference);
}

Metadata Publication::Description() const {
  const auto lock = state_->Lock();
  Metadata description = state_->MetaBasics();
  description.identifier.clear();
  return description;
}

int64_t Publication::Modified() const {
  const auto lock = state_->Lock();
  return state_->Modified();
}

std::vector<std::string> Publication::PageFiles(size_t spineIndex) const {
  const auto lock = state_->Lock();
  return state_->PartFiles(state_->SpinePage(spineIndex));
}

std::optional<PagePlace> Publication::Locate(const std::string& href) const {
  const auto lock = state_->Lock();
  return state_->Locate(href);
}

std::string Publication::PageTitle(size_t spineIndex) const {
  const auto lock = state_->Lock();
  return state_->PageTitle(state_->SpinePage(spineIndex));
}

std::optional<CoverImage> Publication::Cover() const {
  const auto lock = state_->Lock();
  return state_->Cover();
}

std::vector<NavEntry> Publication::Contents() const {
  const auto lock = state_->Lock();
  return state_->TableOfContents();
}

std::vector<Landmark> Publication::Landmarks() const {
  const auto lock = state_->Lock();
  return state_->Landmarks();
}

std::vector<PublicationImage> Publication::Images() const {
  const auto lock = state_->Lock();
  state_->NameImagesThrough(state_->SpineEntries().size());
  state_->Cover();  // named after the pictures the pages show
  return state_->NamedImages();
}

Publication PlanPublication(std::shared_ptr<const FileStream> book, const ConvertOptions& options) {
  auto state = std::make_shared<detail::PublicationState>(std::move(book), options);
  {
    const auto lock = state->Lock();
    state->Spine();
  }
  return Publication(std::move(state));
}

Publication PlanPublication(const std::string& bookPath, const ConvertOptions& options) {
  CheckedEncoding(options);
  return PlanPublication(std::make_shared<const FileStream>(bookPath, FileStream::Mode::OpenRead), options);
}

Publication PlanPublication(const BookIndex& book, const ConvertOptions& options) {
  return PlanPublication(book.SharedFile(), options);
}

RenderedPage RenderPage(const Publication& publication, size_t spineIndex) {
  detail::PublicationState& state = detail::StateOf(publication);
  const auto lock = state.Lock();
  const int32_t page = state.SpinePage(spineIndex);
  detail::PublicationState::Decoders decoders;
  StyleSheet styles;
  RenderedPage rendered;
  std::vector<std::string> parts = state.RenderPage(spineIndex, state.DecodePage(page, decoders), styles, false);
  for (size_t i = 0; i < parts.size(); ++i)
    rendered.documents.push_back({state.PartFile(page, i), std::move(parts[i])});
  rendered.css = styles.Css();
  return rendered;
}

std::optional<ImageContent> ImageByHref(const Publication& publication, std::string_view href) {
  std::string_view file = href;
  if (StartsWith(file, "../")) file.remove_prefix(3);
  if (StartsWith(file, kImageDirectory)) file.remove_prefix(std::string_view(kImageDirectory).size());
  if (file.empty() || file.find('/') != std::string_view::npos) return std::nullopt;
  detail::PublicationState& state = detail::StateOf(publication);
  const auto lock = state.Lock();
  if (auto image = state.NamedImage(std::string(file))) return image;
  state.NameImagesThrough(state.SpineEntries().size());
  state.Cover();
  return state.NamedImage(std::string(file));
}

void CheckEncoding(const std::string& encoding) {
  if (CanonicalEncoding(encoding).empty())
    throw EConvertError(EConvertError::Code::BadEncoding, "unknown encoding \"" + EscapeControls(encoding) + "\"");
}

void CheckLanguage(const std::string& tag) {
  if (!IsLanguageTag(tag))
    throw EConvertError(EConvertError::Code::BadLanguage, "\"" + EscapeControls(tag) + "\" is not a language tag");
}

}  // namespace quarvel::epub
