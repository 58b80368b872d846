// SPDX-License-Identifier: MIT
#include "readers/SourceBook.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <set>

#include "base/Exceptions.h"
#include "base/Text.h"
#include "book/Dom.h"
#include "book/Encoding.h"
#include "book/Markup.h"
#include "book/Uri.h"

namespace quarvel::readers {

using book::LinkTarget;
using book::NavPoint;

namespace {

constexpr size_t kMaxStyleSheets = 16;

// Makes one decoder for each encoding name, on first use, and keeps it in the caller's map, which
// must outlive the returned reference. If making one throws, the null entry left behind is simply
// tried again at the next call.
book::Decoder& DecoderIn(std::map<std::string, std::unique_ptr<book::Decoder>>& decoders, const std::string& encoding) {
  auto& d = decoders[encoding];
  if (!d) d = std::make_unique<book::Decoder>(encoding);
  return *d;
}

// The result is the 32 raw bytes and not hex text, so it serves as a map key and is not for
// display. It is never empty, even for empty input, which lets PictureAt use an empty string for
// "could not be read".
std::string Digest(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// The bytes a data: address holds ("data:image/png;base64,iVBO..."), when
// it is one that decodes whole and they are no more than `limit`.
std::optional<std::string> DataOf(std::string_view address, size_t limit) {
  const size_t comma = address.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string header = LowerAscii(address.substr(0, comma));
  const std::string_view data = address.substr(comma + 1);
  // 7 is the length of ";base64"; testing the size first keeps the subtraction from wrapping below
  // zero. The header is in lower case already, so ";BASE64" is taken as well. Without that ending
  // the data is percent-encoded text.
  if (header.size() < 7 || header.substr(header.size() - 7) != ";base64") {
    std::string bytes = book::PercentDecode(data);
    if (bytes.size() > limit) return std::nullopt;
    return bytes;
  }
  // Four base64 characters hold three bytes, so this refuses oversized data before a buffer is
  // allocated. The 3 spare bytes allow for padding, which makes the length look larger than the
  // decoded data; the exact check follows the decoding.
  if (data.size() / 4 * 3 > limit + 3) return std::nullopt;
  std::string bytes(data.size() / 4 * 3 + 80, '\0');
  std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> context(EVP_ENCODE_CTX_new(), EVP_ENCODE_CTX_free);
  if (!context) throw std::bad_alloc();
  EVP_DecodeInit(context.get());
  int written = 0, last = 0;
  // Only a negative result is an error: EVP_DecodeUpdate returns 0 when it has met the end of the
  // data. EVP_DecodeFinal fails when characters are left over that make no full group of four. It
  // writes behind what the update wrote, so the two counts add up to the length.
  if (EVP_DecodeUpdate(context.get(), reinterpret_cast<unsigned char*>(bytes.data()), &written,
                       reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())) < 0 ||
      EVP_DecodeFinal(context.get(), reinterpret_cast<unsigned char*>(bytes.data()) + written, &last) < 0)
    return std::nullopt;
  // The buffer was made larger than needed; this cuts it to the bytes really decoded, so that the
  // limit check and the digest see no trailing zeros.
  bytes.resize(static_cast<size_t>(written + last));
  if (bytes.size() > limit) return std::nullopt;
  return bytes;
}

const std::string& NameOf(const SourceBook::Chapter& chapter) {
  return chapter.name.empty() ? chapter.path : chapter.name;
}

std::string FileStem(const std::string& path) {
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  // A dot at the very start is part of the name and not an extension: ".notes" stays whole, while
  // "a/b.tar.gz" gives "b.tar".
  if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace

SourceBook::SourceBook(const SourceOptions& options, std::string sourcePath, Description description,
                       std::vector<Chapter> chapters, std::vector<NavigationPoint> navigation, FileReader readFile,
                       std::vector<std::string> names, const std::vector<std::string>& warnings)
    : Book(options),
      sourceOptions_(options),
      sourcePath_(std::move(sourcePath)),
      description_(std::move(description)),
      chapters_(std::move(chapters)),
      navigation_(std::move(navigation)),
      readFile_(std::move(readFile)),
      names_(std::move(names)) {
  for (const std::string& w : warnings) Warn(w);
  std::vector<book::ChapterInfo> infos;
  for (size_t i = 0; i < chapters_.size(); ++i) {
    // emplace keeps what is there already, so when two chapters claim one path or alias, the
    // earlier chapter in the list gets the links.
    chapterOfPath_.emplace(chapters_[i].path, i);
    for (const std::string& alias : chapters_[i].aliases) chapterOfPath_.emplace(alias, i);
    infos.push_back({NameOf(chapters_[i]), chapters_[i].wholeBook, chapters_[i].linear});
    // A size of 0, which is also what an unknown size looks like, counts as 1. So markupBytes_ is
    // not zero once there is a chapter, and ElementShare can divide by it.
    markupBytes_ += std::max<uint64_t>(chapters_[i].size, 1);
  }
  SetChapters(std::move(infos));
  // names_ keeps the order it was given in, for Names(); the sorted copy is there for the binary
  // search in ResolveInternal.
  sortedNames_ = names_;
  std::sort(sortedNames_.begin(), sortedNames_.end());
}

// --- Chapters ------------------------------------------------------------------------------

// As the RB reader shares them: half of a book's elements evenly among its
// chapters, half by their size, so that all together stay bounded.
size_t SourceBook::ElementShare(size_t index) const {
  // The floor of 1 must match the one in the constructor, so that the sizes add up to markupBytes_
  // and the shares to no more than the book's limit. With two chapters of 300 and 100 bytes, the
  // first gets 1/4 + 3/8 = 5/8 of the limit and the second 1/4 + 1/8 = 3/8, each then capped at
  // what a page may have.
  const uint64_t size = std::max<uint64_t>(chapters_[index].size, 1);
  const uint64_t share =
      book::kMaxBookElements / 2 / chapters_.size() + book::kMaxBookElements / 2 * size / markupBytes_;
  return static_cast<size_t>(std::min<uint64_t>(share, book::kMaxPageElements));
}

SourceBook::DecodedChapter SourceBook::DecodeChapter(size_t index,
                                                     std::map<std::string, std::unique_ptr<book::Decoder>>& scratch) {
  // Settles the chapter's encoding in a fixed order: the user's choice, then for XHTML the XML
  // declaration, then what ChooseEncoding finds in the head, then the fallback. Problems are put
  // into the result's warnings and not raised, so one bad chapter does not stop the book.
  const Chapter& chapter = chapters_.at(index);
  DecodedChapter d;
  d.xhtml = chapter.xhtml;
  d.maxElements = ElementShare(index);
  std::optional<std::string> read;
  if (chapter.markup.empty()) {
    // Empty markup means "not given", so such a chapter is read by its path. Without a reader it
    // counts as missing.
    read = readFile_ ? readFile_(chapter.path, kMaxChapterBytes) : std::nullopt;
    if (!read) {
      d.warnings.push_back("chapter \"" + EscapeControls(NameOf(chapter)) +
                           "\" is missing, damaged or larger than 64 MiB; it is left out");
      // The chapter keeps its place with empty text, so the indexes of the chapters after it,
      // which links and contents refer to, do not shift.
      d.encoding = "UTF-8";
      return d;
    }
  }
  // This is a view, not a copy: it points into `read` or into the chapter, which is why `read` is
  // declared outside the block above.
  const std::string_view bytes = read ? std::string_view(*read) : std::string_view(chapter.markup);
  d.storedBytes = bytes.size();
  const std::string_view head = bytes.substr(0, book::kCharsetScan);
  std::string forced;
  if (!sourceOptions_.inputEncoding.empty()) forced = book::CanonicalEncoding(sourceOptions_.inputEncoding);
  // An XHTML chapter is UTF-8 unless its XML declaration says otherwise; an
  // HTML one says what it is in its META, else is guessed.
  const std::string declared = chapter.xhtml && forced.empty() ? book::XmlDeclaredEncoding(head) : std::string();
  const std::string fallback = chapter.xhtml ? std::string("UTF-8") : book::GuessedEncoding(bytes);
  // The XML declaration is handed over in the place of a forced encoding. It is looked for only
  // when the user forced none, so the two never compete.
  const book::ChosenEncoding chosen = book::ChooseEncoding(head, declared.empty() ? forced : declared, fallback);
  if (!chosen.unknownCharset.empty())
    d.warnings.push_back("chapter \"" + EscapeControls(NameOf(chapter)) + "\" declares the unknown charset \"" +
                         EscapeControls(chosen.unknownCharset) + "\"; read as " + LowerAscii(fallback));
  d.encoding = chosen.name;
  // The mark found at the start is skipped, so it does not become part of the text.
  d.text = DecoderIn(scratch, d.encoding).Decode(bytes.substr(chosen.markLength));
  return d;
}

void SourceBook::ChapterRead(size_t index, const DecodedChapter&, const book::PageFacts& facts) {
  if (facts.cuts.Any())
    Warn("chapter \"" + EscapeControls(NameOf(chapters_.at(index))) +
         "\" has more markup than a chapter keeps (elements nested too deep, too many elements or attributes); "
         "its text is kept");
}

std::vector<std::string> SourceBook::StyleSheets(size_t index) {
  const auto lock = Lock();
  const book::PageFacts& facts = FactsLocked(index);
  std::vector<std::string> sheets;
  for (const std::string& href : facts.styleSheets) {
    // The cap counts sheets really loaded; external or unreadable ones take no slot. The page's
    // own style text is added after the loop, outside the cap, so up to 17 sheets can be returned
    // with that text last.
    if (sheets.size() >= kMaxStyleSheets) break;
    const book::ResolvedLink link = book::ResolveLink(chapters_.at(index).path, href);
    if (link.external || !readFile_) continue;
    if (std::optional<std::string> css = readFile_(link.path, kMaxPictureFileBytes)) sheets.push_back(std::move(*css));
  }
  if (!facts.styleText.empty()) sheets.push_back(facts.styleText);
  return sheets;
}

// --- References ----------------------------------------------------------------------------

std::optional<book::Place> SourceBook::PlaceOf(const std::string& path, const std::string& fragment) {
  const auto chapter = chapterOfPath_.find(path);
  if (chapter == chapterOfPath_.end()) return std::nullopt;
  book::Place place{chapter->second, ""};
  if (!fragment.empty()) {
    const auto& ids = FactsLocked(place.chapter).ids;
    // The fragment is looked up as written first, then percent-decoded, so an id that itself
    // contains a "%" is still found. When neither matches, the place keeps an empty id and means
    // the chapter as a whole.
    auto id = ids.find(fragment);
    if (id == ids.end()) id = ids.find(book::PercentDecode(fragment));
    if (id != ids.end()) place.id = id->second;
  }
  return place;
}

LinkTarget SourceBook::ResolveInternal(size_t chapter, const std::string& href) {
  LinkTarget target;
  const book::ResolvedLink link = book::ResolveLink(chapters_.at(chapter).path, href);
  // The target returned here is still as constructed, which is this method's answer for a link
  // that leads nowhere in the book.
  if (link.external) return target;
  if (const std::optional<book::Place> place = PlaceOf(link.path, link.fragment)) {
    // A place its own page lacks: nowhere, as in an RB book.
    if (!link.fragment.empty() && place->id.empty() && place->chapter == chapter) return target;
    // A fragment missing from another chapter still leads to that chapter; only one missing from
    // the link's own page was turned away above.
    target.kind = LinkTarget::Kind::Chapter;
    target.place = *place;
    return target;
  }
  // A file of the source that is a picture; a link to what the source does
  // not hold says nothing.
  if (!std::binary_search(sortedNames_.begin(), sortedNames_.end(), link.path)) return target;
  // Only files the source lists get this far, so a link to an unknown path costs no read and no
  // picture number. A listed file that PictureLocked gives nothing for is no target either.
  const book::PictureId picture = PictureAt(link.path);
  if (!PictureLocked(picture)) return target;
  target.kind = LinkTarget::Kind::Picture;
  target.picture = picture;
  return target;
}

book::PictureId SourceBook::PictureAt(const std::string& path) {
  if (const auto it = pictureOfPath_.find(path); it != pictureOfPath_.end()) return it->second;
  // Names that hold the same picture are one picture: it is checked and
  // converted once, however many names the source gives it.
  std::string digest;
  // A file that cannot be read leaves the digest empty. It still gets a number below, but no entry
  // by digest, so two unreadable files are not taken for the same picture.
  if (readFile_)
    if (const std::optional<std::string> bytes = readFile_(path, kMaxPictureFileBytes)) digest = Digest(*bytes);
  if (!digest.empty())
    if (const auto same = pictureOfDigest_.find(digest); same != pictureOfDigest_.end())
      return pictureOfPath_[path] = same->second;
  // Numbers start at 1 and the path goes to index id - 1, so the number has to be worked out
  // before the push. If "a.png" gets 1 and "b.png" holds the same bytes, "b.png" returns 1 above
  // and adds no path.
  const auto id = static_cast<book::PictureId>(picturePaths_.size() + 1);
  picturePaths_.push_back(path);
  pictureOfPath_.emplace(path, id);
  if (!digest.empty()) pictureOfDigest_.emplace(std::move(digest), id);
  return id;
}

std::optional<book::PictureId> SourceBook::DataPicture(const std::string& address) {
  // An address cut where attributes are cut is no picture, and says so not.
  if (address.size() == book::kMaxAttributeBytes) return std::nullopt;
  std::optional<std::string> bytes = DataOf(address, static_cast<size_t>(kMaxPictureFileBytes));
  // These bytes stay in memory for the book's lifetime, so besides the limit on each picture their
  // sum is limited as well.
  if (!bytes || dataBytes_ + bytes->size() > static_cast<uint64_t>(book::kMaxContentBytes)) {
    Warn("a picture written into a chapter's markup cannot be read or is larger than 32 MiB; it is left out");
    return std::nullopt;
  }
  std::string digest = Digest(*bytes);
  // The digests are shared with PictureAt, so a data: picture with the same bytes as a file
  // already met takes that file's number and its own copy is dropped.
  if (const auto same = pictureOfDigest_.find(digest); same != pictureOfDigest_.end()) return same->second;
  const auto id = static_cast<book::PictureId>(picturePaths_.size() + 1);
  // The empty entry keeps picturePaths_ in step with the numbers; without it, each later picture
  // would be looked up under the wrong path.
  picturePaths_.emplace_back();  // no path: its bytes are kept
  dataBytes_ += bytes->size();
  dataPictures_.emplace(id, std::move(*bytes));
  pictureOfDigest_.emplace(std::move(digest), id);
  return id;
}

std::vector<std::optional<book::PictureId>> SourceBook::ResolvePictureSources(size_t chapter,
                                                                              const std::vector<std::string>& sources) {
  // The result has one element for each source, in the same order, so each source that gives no
  // picture still pushes a nullopt.
  std::vector<std::optional<book::PictureId>> pictures;
  for (const std::string& src : sources) {
    if (book::SchemeOf(src) == "data") {
      pictures.push_back(DataPicture(src));
      continue;
    }
    const book::ResolvedLink link = book::ResolveLink(chapters_.at(chapter).path, src);
    // A path that names a chapter is refused here, before PictureAt would read the file and number
    // it as a picture.
    if (link.external || link.path.empty() || chapterOfPath_.count(link.path)) {
      pictures.push_back(std::nullopt);
      continue;
    }
    pictures.push_back(PictureAt(link.path));
  }
  return pictures;
}

std::optional<std::string> SourceBook::ReadPicture(book::PictureId id) {
  if (id < 1 || static_cast<size_t>(id) > picturePaths_.size()) return std::nullopt;
  // Data pictures must be tried first, since their entry in picturePaths_ is empty and would be
  // read as a path. File pictures are read from the source anew on each call; nothing is kept of
  // them here.
  if (const auto data = dataPictures_.find(id); data != dataPictures_.end()) return data->second;
  std::optional<std::string> bytes = readFile_ ? readFile_(picturePaths_[id - 1], kMaxPictureFileBytes) : std::nullopt;
  if (!bytes) Warn(DescribePicture(id) + " is missing or larger than 32 MiB; it is left out");
  return bytes;
}

std::string SourceBook::PictureName(book::PictureId id) {
  // A picture from a data: address has an empty path, so its stem is empty too and it gets the
  // general name below, as does a number out of range.
  const std::string stem =
      id >= 1 && static_cast<size_t>(id) <= picturePaths_.size() ? FileStem(picturePaths_[id - 1]) : "";
  return stem.empty() ? "picture" : stem;
}

std::string SourceBook::DescribePicture(book::PictureId id) {
  if (dataPictures_.count(id)) return "a picture written into a chapter's markup";
  const std::string path = id >= 1 && static_cast<size_t>(id) <= picturePaths_.size() ? picturePaths_[id - 1] : "";
  return "picture \"" + EscapeControls(path) + "\"";
}

std::optional<book::PictureId> SourceBook::NamedCover() {
  if (description_.coverPath.empty()) return std::nullopt;
  // The cover goes through PictureAt, so it shares its number with the same picture used in a
  // chapter. One that PictureLocked gives nothing for counts as no cover.
  const book::PictureId id = PictureAt(description_.coverPath);
  if (!PictureLocked(id)) return std::nullopt;
  return id;
}

// --- Metadata and navigation ---------------------------------------------------------------

book::Metadata SourceBook::ReadMetadata() {
  book::Metadata meta;
  meta.title = description_.title;
  // The title falls back step by step: the label of the first chapter, then the source's file name
  // without its extension, then a fixed word, so it is never empty.
  if (meta.title.empty()) meta.title = ChapterLabelLocked(0);
  if (meta.title.empty()) meta.title = FileStem(sourcePath_);
  if (meta.title.empty()) meta.title = "Untitled";
  meta.creators = description_.creators;
  meta.identifiers = description_.identifiers;
  meta.language = description_.language;
  meta.date = description_.date;
  meta.modified = description_.modified;
  meta.publisher = description_.publisher;
  meta.rights = description_.rights;
  meta.subjects = description_.subjects;
  return meta;
}

// The source's own contents, and beneath them, where they leave chapters
// out, those chapters' headings where the reading order has them; without
// any, the headings of every chapter, else the chapters.
std::vector<NavPoint> SourceBook::ReadContents() {
  std::vector<NavPoint> entries;
  std::set<size_t> named;
  for (const NavigationPoint& p : navigation_) {
    const std::optional<book::Place> place = PlaceOf(p.path, p.fragment);
    // A point without a label or a known chapter is dropped before its chapter is noted in
    // `named`, so that chapter can still get its headings below.
    if (!place || p.label.empty()) continue;
    named.insert(place->chapter);
    // The source counts depth from 0 at the top level, a NavPoint here from 1.
    entries.push_back({p.label, *place, p.depth + 1});
  }
  if (entries.empty()) {
    std::vector<size_t> all;
    for (size_t i = 0; i < LinearChapters(); ++i) all.push_back(i);
    std::vector<NavPoint> headings = HeadingContents(all);
    // A single heading is not enough for contents; the list of chapters is used instead.
    if (headings.size() >= 2) return headings;
    // A file cut into chapters is one entry, not one per part of it.
    std::vector<NavPoint> chapters = ChapterContents();
    // The parts cut from one file share its name, so only the part whose path equals that name
    // stays. Chapters without a name of their own are all kept.
    std::erase_if(chapters, [&](const NavPoint& e) {
      const Chapter& c = chapters_.at(e.place.chapter);
      return !c.name.empty() && c.path != c.name;
    });
    return chapters;
  }
  // Chapters the source's contents miss get their headings where they come.
  std::vector<NavPoint> merged;
  // `next` is the first chapter not dealt with yet. With chapters 0 to 4 and entries for 1 and 3,
  // the headings of 0 come before the first entry, those of 2 before the second and those of 4 at
  // the end.
  size_t next = 0;
  const auto missedThrough = [&](size_t end) {
    for (; next < end && next < LinearChapters(); ++next)
      if (!named.count(next))
        for (NavPoint& e : HeadingContents({next})) merged.push_back(std::move(e));
  };
  for (NavPoint& e : entries) {
    missedThrough(e.place.chapter);
    // max keeps `next` from going back when the source's contents jump to an earlier chapter;
    // otherwise the headings of missed chapters would be added twice.
    next = std::max(next, e.place.chapter + 1);
    merged.push_back(std::move(e));
  }
  // Adds the chapters after the last one the entries reached; the loop above only fills the gaps
  // before an entry.
  missedThrough(LinearChapters());
  return merged;
}

}  // namespace quarvel::readers
