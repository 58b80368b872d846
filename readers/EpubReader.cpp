// SPDX-License-Identifier: MIT
// Reading an EPUB (2 or 3): the container file, the package document's
// metadata, manifest and spine, and the navigation document or the NCX.

#include <zip.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "base/Exceptions.h"
#include "base/Text.h"
#include "book/Dom.h"
#include "book/Identifier.h"
#include "book/Language.h"
#include "book/Uri.h"
#include "readers/SourceBook.h"

namespace quarvel::readers {

namespace {

using Chapter = SourceBook::Chapter;
using NavigationPoint = SourceBook::NavigationPoint;

// The archive is opened read-only, so there are no changes to write back: zip_discard frees the
// handle, and with it the source it took over, without attempting a save as zip_close would.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

// The EPUB's ZIP archive, in memory. Members are read by name within a
// limit, each counted once against what a source may hold in all: a member
// named a thousand times, or a thousand names of one member's data, cost no
// more than the source allows.
class Archive {
 public:
  // libzip reads straight out of bytes_ and makes no copy of it, so the string must stay where it
  // is, unchanged, for as long as zip_ lives. The mutex member also keeps an Archive from being
  // copied or moved, which would break that link.
  explicit Archive(std::string bytes) : bytes_(std::move(bytes)) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer: it remains the property of bytes_.
    zip_source_t* source = zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &error);
    if (source == nullptr) throw std::bad_alloc();
    zip_ = std::unique_ptr<zip_t, ZipCloser>(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!zip_) {
      // A failed open leaves the source with the caller, while a successful one hands it to the
      // archive; so it is freed on this path only. The message is copied into a string before
      // zip_error_fini, which may release the text it points to.
      zip_source_free(source);
      const std::string why = zip_error_strerror(&error);
      zip_error_fini(&error);
      throw ENotASourceError("not a readable EPUB: " + LowerAscii(why));
    }
    zip_error_fini(&error);
  }

  // What the archive states of a member: its size, and what tells its data
  // from other members' (the names of one member's data, or of copies of
  // it, give the same).
  struct Stated {
    uint64_t size = 0;
    // Empty when the archive does not state both a CRC and a compressed size. Such a member can't
    // be compared with others, so callers must test for empty before matching.
    std::string identity;
  };
  // That of the member `name`, when there is such a member within `limit`.
  std::optional<Stated> Stat(const std::string& name, int64_t limit) {
    // One zip_t must not be used from two threads at once, so each method that touches it takes
    // this lock first. Stat inflates nothing and leaves the budget alone.
    std::lock_guard lock(mutex_);
    zip_stat_t st;
    zip_stat_init(&st);
    if (name.empty() || zip_stat(zip_.get(), name.c_str(), 0, &st) != 0) return std::nullopt;
    // A size the archive does not state counts as no member at all. `limit` must not be negative,
    // since the comparison is made unsigned.
    if ((st.valid & ZIP_STAT_SIZE) == 0 || st.size > static_cast<zip_uint64_t>(limit)) return std::nullopt;
    Stated stated{st.size, {}};
    if ((st.valid & ZIP_STAT_CRC) && (st.valid & ZIP_STAT_COMP_SIZE))
      stated.identity = std::to_string(st.crc) + ":" + std::to_string(st.size) + ":" + std::to_string(st.comp_size);
    return stated;
  }

  // The member's bytes, or nothing when there is none, it is larger than
  // `limit` or it does not inflate whole. Raises TooMuch when the members
  // read so far hold more than book::kMaxContentBytes.
  std::optional<std::string> Read(const std::string& name, int64_t limit) {
    std::lock_guard lock(mutex_);
    zip_stat_t st;
    zip_stat_init(&st);
    if (name.empty() || zip_stat(zip_.get(), name.c_str(), 0, &st) != 0) return std::nullopt;
    if ((st.valid & ZIP_STAT_SIZE) == 0 || st.size > static_cast<zip_uint64_t>(limit)) return std::nullopt;
    // Opened by the index the stat found, so the bytes come from the very entry whose size was
    // just checked.
    zip_file_t* file = zip_fopen_index(zip_.get(), st.index, 0);
    if (file == nullptr) return std::nullopt;
    // The stated size is the archive's word only: nothing is allocated by
    // it, and reading stops at it.
    std::string data;
    char block[65536];
    // Each turn asks for what is still missing, at most one block: a member of 150000 bytes takes
    // requests of up to 65536, 65536 and 18928 when each is met in full. An error and an early end
    // both leave the loop with `data` short, which the size comparison below turns into "nothing".
    for (;;) {
      const zip_uint64_t room = st.size - data.size();
      if (room == 0) break;
      const zip_int64_t n = zip_fread(file, block, std::min<zip_uint64_t>(sizeof block, room));
      if (n <= 0) break;
      data.append(block, static_cast<size_t>(n));
    }
    // zip_fclose stands first in the condition so that the handle is closed however the reading
    // went.
    const bool ok = zip_fclose(file) == 0 && data.size() == st.size;
    if (!ok) return std::nullopt;
    // Keyed by the entry's index, not its name, so reading the same entry again does not add to
    // the total. A member that failed to read has returned already and is not counted.
    budget_.Count(static_cast<int64_t>(st.index), static_cast<int64_t>(data.size()));
    return data;
  }

  // Raises TooMuch when members not read yet, of `bytes` by the archive's
  // word, would not fit in what the source may hold.
  void Expect(int64_t bytes) {
    std::lock_guard lock(mutex_);
    budget_.Expect(bytes);
  }

  std::vector<std::string> Names() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    const zip_int64_t count = zip_get_num_entries(zip_.get(), 0);
    // At most kMaxNavigation entries are looked at. An entry without a name is skipped, so a place
    // in the result need not be the entry's index in the archive.
    for (zip_int64_t i = 0; i < count && i < kMaxNavigation; ++i)
      if (const char* n = zip_get_name(zip_.get(), static_cast<zip_uint64_t>(i), 0)) names.emplace_back(n);
    return names;
  }

 private:
  // Declared before zip_ so that it is destroyed after it: the open archive still points into
  // these bytes.
  std::string bytes_;
  std::unique_ptr<zip_t, ZipCloser> zip_;
  // Guards zip_ and budget_, which the readers handed out by ReadEpub share.
  std::mutex mutex_;
  book::ContentBudget budget_{ErrorSubject::Source};
};

// `path` is already resolved against the package document and so is a member name; `mediaType` is
// in lower case, `properties` as written.
struct ManifestItem {
  std::string path, mediaType, properties;
};

// Compares whole strings, so the type must come in lower case and without parameters.
bool IsMarkupType(const std::string& mediaType) {
  return mediaType == "application/xhtml+xml" || mediaType == "text/html" || mediaType == "application/xml" ||
         mediaType == "text/x-oeb1-document";
}

std::string Text(xmlNodePtr n) { return CollapseSpace(book::TextOf(n)); }
std::string AttributeText(xmlNodePtr n, std::string_view name) { return book::Attribute(n, name).value_or(""); }

// Appends in reading order, a parent before the entries nested in it. A span has no link and so
// gives no point, but the list beside it is still read one level deeper: "Part I" as a span over
// two linked chapters yields two points of depth 1 and none of depth 0.
void ReadNavList(xmlNodePtr list, const std::string& base, int depth, std::vector<NavigationPoint>& out) {
  // Bounds the recursion on deeply nested input: depths 0 to 32 are read, and deeper lists are
  // dropped without a warning.
  if (depth > 32) return;
  for (xmlNodePtr li = list->children; li != nullptr; li = li->next) {
    if (li->type != XML_ELEMENT_NODE || book::LocalName(li) != "li") continue;
    if (out.size() >= static_cast<size_t>(kMaxNavigation)) return;
    for (xmlNodePtr c = li->children; c != nullptr; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      const std::string name = book::LocalName(c);
      if (name == "a" || name == "span") {
        NavigationPoint point;
        point.label = Text(c);
        point.depth = depth;
        if (name == "a") {
          const book::ResolvedLink link = book::ResolveLink(base, AttributeText(c, "href"));
          // The comma makes both assignments depend on the test. An external link leaves the path
          // empty, and the point is then dropped below.
          if (!link.external) point.path = link.path, point.fragment = link.fragment;
        }
        if (!point.label.empty() && !point.path.empty()) out.push_back(std::move(point));
      } else if (name == "ol" || name == "ul") {
        ReadNavList(c, base, depth + 1, out);
      }
    }
  }
}

void ReadNcxPoints(xmlNodePtr parent, const std::string& base, int depth, std::vector<NavigationPoint>& out) {
  if (depth > 32) return;
  for (xmlNodePtr p = parent->children; p != nullptr; p = p->next) {
    if (p->type != XML_ELEMENT_NODE || book::LocalName(p) != "navpoint") continue;
    if (out.size() >= static_cast<size_t>(kMaxNavigation)) return;
    NavigationPoint point;
    point.depth = depth;
    // Label and target may stand in either order, so the point is added only after all children
    // have been seen. Nested points are passed over here and read by the recursive call, which
    // puts them after their parent, even when the parent itself was dropped.
    for (xmlNodePtr c = p->children; c != nullptr; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      if (book::LocalName(c) == "navlabel") point.label = Text(c);
      if (book::LocalName(c) == "content") {
        const book::ResolvedLink link = book::ResolveLink(base, AttributeText(c, "src"));
        if (!link.external) point.path = link.path, point.fragment = link.fragment;
      }
    }
    if (!point.label.empty() && !point.path.empty()) out.push_back(std::move(point));
    ReadNcxPoints(p, base, depth + 1, out);
  }
}

// The identifier an EPUB's dc:identifier gives: an ISBN (its digits) when
// it is one, valid; else as a URI.
book::Identifier IdentifierOf(const std::string& value, const std::string& scheme, std::vector<std::string>& warnings) {
  std::string isbn = value;
  if (LowerAscii(isbn).rfind("urn:isbn:", 0) == 0) isbn = isbn.substr(9);
  // The claim decides only whether a warning is given. A value that passes as an ISBN is taken as
  // one without any claim, and one that claims to be an ISBN but fails goes on to the UUID and URI
  // cases with its prefix intact.
  const bool claimsIsbn = LowerAscii(scheme) == "isbn" || LowerAscii(value).rfind("urn:isbn:", 0) == 0;
  if (const auto digits = book::NormalizeIsbn(isbn)) return {"isbn", *digits};
  if (claimsIsbn)
    warnings.push_back("the identifier \"" + EscapeControls(value) +
                       "\" is not a valid ISBN; it is kept as the book's identifier, not as its ISBN");
  if (LowerAscii(value).rfind("urn:uuid:", 0) == 0) return {"uuid", value};
  return {"uri", value};
}

}  // namespace

// Goes from the container to the package document, then through metadata, manifest, spine and
// navigation, each step using ids or paths the one before gave. Without a readable container or
// package there is no book and it throws; a bad language, identifier or chapter costs a warning.
// Chapter contents are not inflated here, only looked up by Stat.
std::shared_ptr<book::Book> ReadEpub(std::string bytes, const std::string& name, const SourceOptions& options) {
  // Shared because the FileReader made at the end keeps the archive in use after this function has
  // returned.
  auto archive = std::make_shared<Archive>(std::move(bytes));
  std::vector<std::string> warnings;
  const auto container = archive->Read("META-INF/container.xml", kMaxMemberBytes);
  if (!container) throw ENotASourceError("not an EPUB: it has no META-INF/container.xml");
  const book::Doc containerDoc = book::ParseXml(*container);
  xmlNodePtr rootfile =
      containerDoc ? book::FindElement(xmlDocGetRootElement(containerDoc.get()), "rootfile") : nullptr;
  // A container that does not parse or names no rootfile gives an empty path, which Read refuses,
  // so both cases end in the error below.
  const std::string opfPath =
      rootfile ? book::ResolveLink("", AttributeText(rootfile, "full-path")).path : std::string();
  const auto opf = archive->Read(opfPath, kMaxMemberBytes);
  if (!opf) throw ENotASourceError("a damaged EPUB: its package document cannot be read");
  const book::Doc opfDoc = book::ParseXml(*opf);
  if (!opfDoc) throw ENotASourceError("a damaged EPUB: its package document is not well-formed");
  xmlNodePtr package = xmlDocGetRootElement(opfDoc.get());

  // Metadata. EPUB 3 refines a creator by <meta refines="#id">.
  SourceBook::Description description;
  // A manifest id, not a path: it can be looked up only after the manifest has been read.
  std::string coverId;
  const std::string uniqueId = AttributeText(package, "unique-identifier");
  if (xmlNodePtr metadata = book::FindElement(package, "metadata")) {
    std::map<std::string, std::map<std::string, std::string>> refined;  // id -> property -> value
    // Refinements are gathered in a pass of their own because one may stand before or after the
    // element it refines. emplace keeps the first value when a property is given twice for one id.
    for (xmlNodePtr m = metadata->children; m != nullptr; m = m->next)
      if (m->type == XML_ELEMENT_NODE && book::LocalName(m) == "meta")
        if (const std::string refines = AttributeText(m, "refines"); refines.size() > 1 && refines[0] == '#')
          refined[refines.substr(1)].emplace(AttributeText(m, "property"), Text(m));
    for (xmlNodePtr m = metadata->children; m != nullptr; m = m->next) {
      if (m->type != XML_ELEMENT_NODE) continue;
      const std::string key = book::LocalName(m);
      const std::string value = Text(m);
      const std::string id = AttributeText(m, "id");
      // An element without an id finds nothing: a bare "#" was not admitted above, so the map has
      // no empty key.
      const auto refinement = [&](const std::string& property) {
        const auto it = refined.find(id);
        if (it == refined.end()) return std::string();
        const auto p = it->second.find(property);
        return p == it->second.end() ? std::string() : p->second;
      };
      // The first title with text wins; an empty one does not block a later one.
      if (key == "title" && description.title.empty()) description.title = value;
      if (key == "creator" && !value.empty() && description.creators.size() < 100) {
        // What the element says itself goes before a refinement. The role "aut" is stored as
        // empty, the form in which a plain author is kept.
        std::string role = AttributeText(m, "role");
        if (role.empty()) role = refinement("role");
        std::string fileAs = AttributeText(m, "file-as");
        if (fileAs.empty()) fileAs = refinement("file-as");
        description.creators.push_back({value, fileAs, role == "aut" ? "" : role});
      }
      if (key == "publisher" && description.publisher.empty()) description.publisher = value;
      if (key == "subject" && !value.empty() && description.subjects.size() < 100)
        description.subjects.push_back(value);
      // A value that is no language tag leaves the field empty, so the next language element still
      // gets its turn.
      if (key == "language" && description.language.empty() && !value.empty()) {
        if (const auto tag = book::LanguageTagOf(value))
          description.language = *tag;
        else
          warnings.push_back("the language \"" + EscapeControls(value) + "\" is no language tag; it is left out");
      }
      if (key == "rights" && description.rights.empty()) description.rights = value;
      if (key == "identifier" && !value.empty() && description.identifiers.size() < 20) {
        book::Identifier identifier = IdentifierOf(value, AttributeText(m, "scheme"), warnings);
        // The package's own identifier first.
        if (!uniqueId.empty() && id == uniqueId)
          description.identifiers.insert(description.identifiers.begin(), std::move(identifier));
        else
          description.identifiers.push_back(std::move(identifier));
      }
      if (key == "date" && !description.date) description.date = ParseIsoDate(value);
      // A later cover entry replaces an earlier one. Only the day of the modification date is
      // used, turned into seconds at 86400 a day, so a time of day in the value is lost.
      if (key == "meta") {
        if (AttributeText(m, "name") == "cover") coverId = AttributeText(m, "content");
        if (AttributeText(m, "property") == "dcterms:modified")
          if (const std::optional<Date> modified = ParseIsoDate(value))
            description.modified = DaysFromCivil(modified->year, modified->month, modified->day) * 86400;
      }
    }
  }

  // Manifest and spine.
  std::map<std::string, ManifestItem> manifest;
  std::string navId;
  if (xmlNodePtr m = book::FindElement(package, "manifest")) {
    for (xmlNodePtr item = m->children; item != nullptr; item = item->next) {
      if (item->type != XML_ELEMENT_NODE || book::LocalName(item) != "item") continue;
      // An href is relative to the package document: "ch1.xhtml" listed in "OEBPS/content.opf" is
      // the member "OEBPS/ch1.xhtml".
      const book::ResolvedLink link = book::ResolveLink(opfPath, AttributeText(item, "href"));
      if (link.external) continue;
      ManifestItem entry{link.path, LowerAscii(AttributeText(item, "media-type")), AttributeText(item, "properties")};
      const std::string id = AttributeText(item, "id");
      if (entry.properties.find("cover-image") != std::string::npos && description.coverPath.empty())
        description.coverPath = entry.path;
      // The last item marked as navigation counts, whereas the first cover image does. Both are
      // taken before `entry` is moved into the map, where the first item of an id is kept.
      if (entry.properties.find("nav") != std::string::npos) navId = id;
      manifest.emplace(id, std::move(entry));
    }
  }
  // The older way to name a cover, used only when no item is marked as one. The type is checked
  // because the id may lead to a page rather than a picture.
  if (description.coverPath.empty() && !coverId.empty())
    if (const auto it = manifest.find(coverId); it != manifest.end() && it->second.mediaType.rfind("image/", 0) == 0)
      description.coverPath = it->second.path;

  std::vector<Chapter> chapters;
  std::set<std::string> inSpine;
  // Holds positions in `chapters`, right only while that vector just grows: the partition after
  // the loop reorders it, so nothing may look a chapter up here from then on.
  std::map<std::string, size_t> chapterOfData;  // Stated::identity -> the chapter
  int copies = 0;
  std::string ncxId;
  if (xmlNodePtr spine = book::FindElement(package, "spine")) {
    ncxId = AttributeText(spine, "toc");
    for (xmlNodePtr ref = spine->children; ref != nullptr; ref = ref->next) {
      if (ref->type != XML_ELEMENT_NODE || book::LocalName(ref) != "itemref") continue;
      const std::string idref = AttributeText(ref, "idref");
      const auto it = manifest.find(idref);
      if (it == manifest.end()) {
        warnings.push_back("the reading order names an item the EPUB does not list; it is left out");
        continue;
      }
      // The navigation document is the book's contents, not a page of it.
      if (!IsMarkupType(it->second.mediaType) || idref == navId) continue;
      // Compares paths rather than ids, since two manifest items may list the same file.
      if (!inSpine.insert(it->second.path).second) {
        warnings.push_back("the reading order names \"" + EscapeControls(it->second.path) +
                           "\" more than once; it is read once");
        continue;
      }
      if (chapters.size() >= static_cast<size_t>(kMaxChapters)) {
        warnings.push_back("more than " + std::to_string(kMaxChapters) + " chapters; the ones after that are left out");
        break;
      }
      // Only the archive's directory is asked, so a chapter whose data is damaged still passes
      // here.
      const std::optional<Archive::Stated> stated = archive->Stat(it->second.path, kMaxChapterBytes);
      if (!stated) {
        warnings.push_back("chapter \"" + EscapeControls(it->second.path) +
                           "\" is missing, damaged or larger than 64 MiB; it is left out");
        continue;
      }
      // Another name of a chapter's data is that chapter: it is read once,
      // and links to either name lead there.
      if (!stated->identity.empty())
        if (const auto same = chapterOfData.find(stated->identity); same != chapterOfData.end()) {
          ++copies;
          chapters[same->second].aliases.push_back(it->second.path);
          continue;
        }
      // The size before push_back is the index this chapter is about to get, so this must come
      // first.
      if (!stated->identity.empty()) chapterOfData.emplace(stated->identity, chapters.size());
      Chapter chapter;
      chapter.path = it->second.path;
      chapter.size = stated->size;
      chapter.xhtml = it->second.mediaType != "text/html";
      // A missing attribute reads as empty and so counts as linear.
      chapter.linear = AttributeText(ref, "linear") != "no";
      chapters.push_back(std::move(chapter));
    }
  }
  if (copies > 0)
    warnings.push_back(std::to_string(copies) + (copies == 1 ? " name" : " names") +
                       " in the reading order hold the same as a chapter before them; each is read once");
  // A source whose chapters alone claim more than a book may hold is
  // refused now, not after they have been read and laid out.
  int64_t claimed = 0;
  // Aliases are not in `chapters`, so data with several names is claimed once.
  for (const Chapter& c : chapters) claimed += static_cast<int64_t>(c.size);
  archive->Expect(claimed);
  // The linear chapters first, in their order; the others after them.
  std::stable_partition(chapters.begin(), chapters.end(), [](const Chapter& c) { return c.linear; });
  // After the partition a non-linear chapter in front means that there is no linear one. With A
  // linear, N not and B linear the order is A, B, N, and the book is accepted.
  if (chapters.empty() || !chapters.front().linear)
    throw EQuarvelError("the EPUB has no chapter that can be read", ErrorCause::NothingToRead, ErrorSubject::Source);

  // Navigation: the EPUB 3 navigation document, else the NCX.
  std::vector<NavigationPoint> navigation;
  if (const auto it = manifest.find(navId); it != manifest.end())
    if (const auto nav = archive->Read(it->second.path, kMaxMemberBytes))
      if (const book::Doc navDoc = book::ParseXml(*nav)) {
        xmlNodePtr root = xmlDocGetRootElement(navDoc.get());
        xmlNodePtr chosen = nullptr;
        // Looks along the siblings of the first nav element for the one typed as the table of
        // contents; if none is, the first nav serves.
        for (xmlNodePtr n = book::FindElement(root, "nav"); n != nullptr && chosen == nullptr; n = n->next)
          if (n->type == XML_ELEMENT_NODE && book::LocalName(n) == "nav" && AttributeText(n, "type") == "toc")
            chosen = n;
        if (chosen == nullptr) chosen = book::FindElement(root, "nav");
        if (chosen != nullptr)
          if (xmlNodePtr list = book::FindElement(chosen, "ol")) ReadNavList(list, it->second.path, 0, navigation);
      }
  // Reached whenever the step above gave no point, whether the document was absent, unreadable or
  // without usable links. Links are resolved against the NCX's own path, as those of the
  // navigation document are against its own.
  if (navigation.empty())
    if (const auto it = manifest.find(ncxId); it != manifest.end())
      if (const auto ncx = archive->Read(it->second.path, kMaxMemberBytes))
        if (const book::Doc ncxDoc = book::ParseXml(*ncx))
          if (xmlNodePtr map = book::FindElement(xmlDocGetRootElement(ncxDoc.get()), "navmap"))
            ReadNcxPoints(map, it->second.path, 0, navigation);

  // Captures the shared pointer by value, which keeps the archive alive as long as the book holds
  // the reader. Later reads count against the same budget as the members read above.
  FileReader read = [archive](const std::string& path, int64_t limit) { return archive->Read(path, limit); };
  return std::make_shared<SourceBook>(options, name, std::move(description), std::move(chapters), std::move(navigation),
                                      std::move(read), archive->Names(), warnings);
}

}  // namespace quarvel::readers
