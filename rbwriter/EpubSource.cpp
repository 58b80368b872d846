// SPDX-License-Identifier: MIT
// Reading an EPUB (2 or 3): the container file, the package document's
// metadata, manifest and spine, and the navigation document or the NCX.

#include <zip.h>

#include <map>
#include <memory>
#include <mutex>

#include "base/Exceptions.h"
#include "base/Text.h"
#include "rbwriter/Markup.h"
#include "rbwriter/SourceBook.h"

namespace quarvel::rbwriter {

namespace {

// Turns the bytes of a ZIP archive into a SourceBook, each step finding its member through the one
// before: the container names the package document, whose manifest maps ids to paths, and the
// spine and the navigation look their ids up there. The manifest must therefore be read before
// both. A missing container or package document raises an exception, while a chapter that cannot
// be read costs only a warning. Nested tables of contents become one flat list of points with a
// depth. The archive outlives the reading, because the finished book fetches further files from
// it.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

// The EPUB's ZIP archive, in memory; members read by name with a limit.
class Archive {
 public:
  // The ZIP source reads straight from bytes_ and does not own it (the 0 argument), so bytes_ must
  // not change while zip_ is open. Members are destroyed in reverse order of declaration; keep
  // bytes_ above zip_ so that the archive goes first.
  explicit Archive(std::string bytes) : bytes_(std::move(bytes)) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &error);
    if (source == nullptr) throw std::bad_alloc();
    zip_ = std::unique_ptr<zip_t, ZipCloser>(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!zip_) {
      // A failed open does not take over the source, so it is freed here; after a successful one
      // the archive owns it. The message is copied before zip_error_fini clears the error it comes
      // from.
      zip_source_free(source);
      const std::string why = zip_error_strerror(&error);
      zip_error_fini(&error);
      throw ENotASourceError("not a readable EPUB: " + LowerAscii(why));
    }
    zip_error_fini(&error);
  }

  // The member's bytes, or nothing when there is none, it is larger than
  // `limit` or it does not inflate.
  std::optional<std::string> Read(const std::string& name, int64_t limit) {
    // A libzip handle must not be used by two threads at once, and the finished book's readFile
    // still comes through here.
    std::lock_guard lock(mutex_);
    zip_stat_t st;
    zip_stat_init(&st);
    if (name.empty() || zip_stat(zip_.get(), name.c_str(), 0, &st) != 0) return std::nullopt;
    if ((st.valid & ZIP_STAT_SIZE) == 0 || st.size > static_cast<zip_uint64_t>(limit)) return std::nullopt;
    zip_file_t* file = zip_fopen_index(zip_.get(), st.index, 0);
    if (file == nullptr) return std::nullopt;
    // The stored size is the archive's word only: reading stops at the limit.
    std::string data(static_cast<size_t>(st.size), '\0');
    zip_int64_t got = 0;
    // zip_fread may give fewer bytes than asked for, so it is called until the buffer is full. An
    // error or an early end leaves got short, and the member is then refused rather than returned
    // with zeros at its end.
    while (got < static_cast<zip_int64_t>(data.size())) {
      const zip_int64_t n = zip_fread(file, data.data() + got, data.size() - got);
      if (n <= 0) break;
      got += n;
    }
    const bool ok = zip_fclose(file) == 0 && got == static_cast<zip_int64_t>(data.size());
    if (!ok) return std::nullopt;
    return data;
  }

 private:
  std::string bytes_;
  std::unique_ptr<zip_t, ZipCloser> zip_;
  std::mutex mutex_;
};

struct ManifestItem {
  std::string path, mediaType, properties;
};

bool IsMarkupType(const std::string& mediaType) {
  return mediaType == "application/xhtml+xml" || mediaType == "text/html" || mediaType == "application/xml" ||
         mediaType == "text/x-oeb1-document";
}

// "2009", "2009-05", "2009-05-17..." as a date, when it is one.
std::optional<rb::HeaderDate> DateOf(const std::string& text) {
  // Month and day start at 1, so "2009" becomes 1 January 2009 and "2009-05" becomes 1 May.
  int y = 0, m = 1, d = 1;
  if (text.size() < 4) return std::nullopt;
  for (int i = 0; i < 4; ++i)
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  y = std::stoi(text.substr(0, 4));
  // Reads two digits at a position that has a dash just before it: in "2009-05-17" the month
  // stands at 5 and the day at 8. Without a match the value stays as it was.
  auto two = [&](size_t at, int& out) {
    if (text.size() >= at + 2 && text[at - 1] == '-' && isdigit(static_cast<unsigned char>(text[at])) &&
        isdigit(static_cast<unsigned char>(text[at + 1])))
      out = std::stoi(text.substr(at, 2));
  };
  two(5, m);
  if (m != 1 || text.size() >= 10) two(8, d);
  rb::HeaderDate date{y, m, d};
  if (!date.IsPlausible()) {
    // Older works carry their own year: the book is made now, as the
    // fallbacks say.
    return std::nullopt;
  }
  return date;
}

// Tests the shape only and does not compute the check digit. 978-0-306-40615-7 passes with 13
// digits, 080442957X with 9 and a closing X.
bool LooksLikeIsbn(const std::string& text) {
  int digits = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9')
      ++digits;
    else if (c != '-' && c != ' ' && c != 'X' && c != 'x')
      return false;
  }
  return digits == 10 || digits == 13 || (digits == 9 && !text.empty() && (text.back() == 'X' || text.back() == 'x'));
}

// Flattens the list in document order, sublists one level deeper. The depth limit bounds the
// recursion.
void ReadNavList(xmlNode* list, const std::string& base, int depth, std::vector<NavigationPoint>& out) {
  if (depth > 32) return;
  for (xmlNode* li = list->children; li != nullptr; li = li->next) {
    if (li->type != XML_ELEMENT_NODE || NameOf(li) != "li") continue;
    if (out.size() >= static_cast<size_t>(kMaxNavigation)) return;
    for (xmlNode* c = li->children; c != nullptr; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      const std::string name = NameOf(c);
      if (name == "a" || name == "span") {
        NavigationPoint point;
        point.label = Collapsed(TextOf(c));
        point.depth = depth;
        if (name == "a") {
          const ResolvedLink link = ResolveLink(base, AttributeOf(c, "href"));
          // A span, or a link that leads out of the book, keeps an empty target and still serves
          // as a heading.
          if (!link.external) point.target = link.path + (link.fragment.empty() ? "" : "#" + link.fragment);
        }
        if (!point.label.empty()) out.push_back(std::move(point));
      } else if (name == "ol" || name == "ul") {
        ReadNavList(c, base, depth + 1, out);
      }
    }
  }
}

// Label and target are gathered from all children before the point is added, so their order does
// not matter, and nested points follow their parent. A point without a label is left out, but its
// nested points are still read.
void ReadNcxPoints(xmlNode* parent, const std::string& base, int depth, std::vector<NavigationPoint>& out) {
  if (depth > 32) return;
  for (xmlNode* p = parent->children; p != nullptr; p = p->next) {
    if (p->type != XML_ELEMENT_NODE || NameOf(p) != "navpoint") continue;
    if (out.size() >= static_cast<size_t>(kMaxNavigation)) return;
    NavigationPoint point;
    point.depth = depth;
    for (xmlNode* c = p->children; c != nullptr; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      if (NameOf(c) == "navlabel") point.label = Collapsed(TextOf(c));
      if (NameOf(c) == "content") {
        const ResolvedLink link = ResolveLink(base, AttributeOf(c, "src"));
        if (!link.external) point.target = link.path + (link.fragment.empty() ? "" : "#" + link.fragment);
      }
    }
    if (!point.label.empty()) out.push_back(std::move(point));
    ReadNcxPoints(p, base, depth + 1, out);
  }
}

}  // namespace

SourceBook ReadEpub(std::string bytes, const std::string& name) {
  (void)name;
  SourceBook book;
  auto archive = std::make_shared<Archive>(std::move(bytes));
  const auto container = archive->Read("META-INF/container.xml", kMaxMemberBytes);
  if (!container) throw ENotASourceError("not an EPUB: it has no META-INF/container.xml");
  Doc containerDoc = ParseXml(*container);
  xmlNode* rootfile = containerDoc ? FindElement(xmlDocGetRootElement(containerDoc.get()), "rootfile") : nullptr;
  // Without a rootfile the path is empty. Read gives nothing for an empty name, so that case ends
  // in the package document error below.
  const std::string opfPath = rootfile ? ResolveLink("", AttributeOf(rootfile, "full-path")).path : std::string();
  const auto opf = archive->Read(opfPath, kMaxMemberBytes);
  if (!opf) throw ENotASourceError("a damaged EPUB: its package document cannot be read");
  Doc opfDoc = ParseXml(*opf);
  if (!opfDoc) throw ENotASourceError("a damaged EPUB: its package document is not well-formed");
  xmlNode* package = xmlDocGetRootElement(opfDoc.get());
  book.fingerprint = *opf;

  // Metadata.
  std::string coverId, modified;
  if (xmlNode* metadata = FindElement(package, "metadata")) {
    for (xmlNode* m = metadata->children; m != nullptr; m = m->next) {
      if (m->type != XML_ELEMENT_NODE) continue;
      const std::string key = NameOf(m);
      const std::string value = Collapsed(TextOf(m));
      auto first = [&](std::string& field) {
        if (field.empty()) field = value;
      };
      if (key == "title") first(book.title);
      if (key == "creator") {
        const std::string role = AttributeOf(m, "role");
        // Creators with another role are passed over; the rest are joined, as in "A & B". The
        // length is tested before a name is added, so the last one may carry the text past 200.
        if (role.empty() || role == "aut") {
          if (book.author.empty())
            book.author = value;
          else if (!value.empty() && book.author.size() < 200)
            book.author += " & " + value;
        }
      }
      if (key == "publisher") first(book.publisher);
      if (key == "subject") first(book.genre);
      if (key == "language") first(book.language);
      if (key == "rights") first(book.rights);
      if (key == "identifier") {
        std::string id = value;
        // The prefix is nine characters long, hence the 9.
        if (LowerAscii(id).rfind("urn:isbn:", 0) == 0) id = id.substr(9);
        if (LowerAscii(AttributeOf(m, "scheme")) == "isbn" || LooksLikeIsbn(id))
          if (book.isbn.empty() && LooksLikeIsbn(id)) book.isbn = id;
      }
      if (key == "date" && !book.date) book.date = DateOf(value);
      if (key == "meta") {
        if (AttributeOf(m, "name") == "cover") coverId = AttributeOf(m, "content");
        if (AttributeOf(m, "property") == "dcterms:modified") modified = value;
      }
    }
  }
  // The time of modification only stands in when no date element gave a usable date.
  if (!book.date && !modified.empty()) book.date = DateOf(modified);

  // Manifest and spine.
  std::map<std::string, ManifestItem> manifest;
  std::string navId;
  if (xmlNode* m = FindElement(package, "manifest")) {
    for (xmlNode* item = m->children; item != nullptr; item = item->next) {
      if (item->type != XML_ELEMENT_NODE || NameOf(item) != "item") continue;
      ManifestItem entry;
      const ResolvedLink link = ResolveLink(opfPath, AttributeOf(item, "href"));
      if (link.external) continue;
      entry.path = link.path;
      entry.mediaType = LowerAscii(AttributeOf(item, "media-type"));
      entry.properties = AttributeOf(item, "properties");
      const std::string id = AttributeOf(item, "id");
      if (entry.properties.find("cover-image") != std::string::npos && book.cover.empty()) book.cover = entry.path;
      if (entry.properties.find("nav") != std::string::npos) navId = id;
      // The entry is moved away here, so the cover and navigation tests have to come first. When
      // an id is repeated, emplace keeps the earlier item.
      manifest.emplace(id, std::move(entry));
    }
  }
  // The cover entry in the metadata holds a manifest id, which can be looked up only now. The type
  // test keeps a cover page from being taken for a picture.
  if (book.cover.empty() && !coverId.empty())
    if (const auto it = manifest.find(coverId); it != manifest.end() && it->second.mediaType.rfind("image/", 0) == 0)
      book.cover = it->second.path;

  std::string ncxId;
  if (xmlNode* spine = FindElement(package, "spine")) {
    ncxId = AttributeOf(spine, "toc");
    for (xmlNode* ref = spine->children; ref != nullptr; ref = ref->next) {
      if (ref->type != XML_ELEMENT_NODE || NameOf(ref) != "itemref") continue;
      const auto it = manifest.find(AttributeOf(ref, "idref"));
      if (it == manifest.end()) {
        book.warnings.push_back("the reading order names an item the EPUB does not list; it is left out");
        continue;
      }
      // Items of other types, such as a picture placed directly in the spine, are passed over
      // without a warning.
      if (!IsMarkupType(it->second.mediaType)) continue;
      if (book.chapters.size() >= static_cast<size_t>(kMaxChapters)) {
        book.warnings.push_back("more than " + std::to_string(kMaxChapters) +
                                " chapters; the ones after that are left out");
        break;
      }
      auto markup = archive->Read(it->second.path, kMaxChapterBytes);
      if (!markup) {
        book.warnings.push_back("chapter \"" + it->second.path +
                                "\" is missing, damaged or larger than 64 MiB; it is left out");
        continue;
      }
      SourceChapter chapter;
      chapter.path = it->second.path;
      chapter.markup = std::move(*markup);
      chapter.xhtml = it->second.mediaType != "text/html";
      book.chapters.push_back(std::move(chapter));
    }
  }
  // Chapters left out singly only warn, but a book with none is an error.
  if (book.chapters.empty())
    throw EQuarvelError("the EPUB has no chapter that can be read", ErrorCause::NothingToRead, ErrorSubject::Source);

  // Navigation: the EPUB 3 navigation document, else the NCX.
  if (const auto it = manifest.find(navId); it != manifest.end())
    if (const auto nav = archive->Read(it->second.path, kMaxMemberBytes))
      if (Doc navDoc = ParseMarkup(*nav, true)) {
        xmlNode* root = xmlDocGetRootElement(navDoc.get());
        xmlNode* chosen = nullptr;
        for (xmlNode* n = FindElement(root, "nav"); n != nullptr && chosen == nullptr; n = n->next)
          if (n->type == XML_ELEMENT_NODE && NameOf(n) == "nav" && AttributeOf(n, "type") == "toc") chosen = n;
        // With no nav marked as toc among the first one and its later siblings, the first is used.
        if (chosen == nullptr) chosen = FindElement(root, "nav");
        if (chosen != nullptr)
          if (xmlNode* list = FindElement(chosen, "ol")) ReadNavList(list, it->second.path, 0, book.navigation);
      }
  // Also tried when a navigation document was there but gave no entries; the two sources are never
  // mixed.
  if (book.navigation.empty())
    if (const auto it = manifest.find(ncxId); it != manifest.end())
      if (const auto ncx = archive->Read(it->second.path, kMaxMemberBytes))
        if (Doc ncxDoc = ParseXml(*ncx))
          if (xmlNode* map = FindElement(xmlDocGetRootElement(ncxDoc.get()), "navmap"))
            ReadNcxPoints(map, it->second.path, 0, book.navigation);

  // Only chapters that were kept take part, each with its first 64 KiB at most.
  for (const SourceChapter& c : book.chapters) book.fingerprint += c.markup.substr(0, 65536);
  // The lambda shares ownership of the archive, which stays open as long as a copy of readFile
  // exists.
  book.readFile = [archive](const std::string& path) { return archive->Read(path, kMaxPictureFileBytes); };
  return book;
}

}  // namespace quarvel::rbwriter
