// SPDX-License-Identifier: MIT
#include "epub/Package.h"

#include "book/Language.h"

#include <libxml/xmlwriter.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace quarvel::epub {

namespace {

// Builds the XML and XHTML documents of a publication as strings, each through a Writer that lives
// for one call and gives up its text in Finish. No file is touched and nothing is kept between
// calls, so ids and hrefs are written as given and must already agree with one another. Contents
// entries arrive as a flat list with levels; Nest turns that list into nested elements for both
// the navigation document and the NCX, and Depth applies the same limits to tell how deep the
// nesting goes.
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
const xmlChar* X(const std::string& s) { return X(s.c_str()); }

// A document written into memory; every call checks libxml2's result.
class Writer {
 public:
  // The buffer has to exist before the writer that fills it, so buffer_ must stay declared ahead
  // of writer_: members are initialized in the order of their declaration.
  Writer() : buffer_(xmlBufferCreate()), writer_(buffer_ ? xmlNewTextWriterMemory(buffer_, 0) : nullptr) {
    if (!writer_) throw std::bad_alloc();
    Check(xmlTextWriterSetIndent(writer_, 1));
    Check(xmlTextWriterSetIndentString(writer_, X("  ")));
    Check(xmlTextWriterStartDocument(writer_, "1.0", "UTF-8", nullptr));
  }
  ~Writer() {
    // The writer goes first because freeing it flushes what it still holds into the buffer. After
    // Finish it is null and only the buffer is left to free.
    if (writer_) xmlFreeTextWriter(writer_);
    if (buffer_) xmlBufferFree(buffer_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Doctype(const char* name) { Check(xmlTextWriterWriteDTD(writer_, X(name), nullptr, nullptr, nullptr)); }
  void Start(const char* name) { Check(xmlTextWriterStartElement(writer_, X(name))); }
  void End() { Check(xmlTextWriterEndElement(writer_)); }
  // Valid only between Start and the first text or child element, which closes the start tag.
  // libxml2 escapes the value, so callers pass it unescaped.
  void Attr(const char* name, const std::string& value) {
    Check(xmlTextWriterWriteAttribute(writer_, X(name), X(value)));
  }
  // Markup characters are escaped here too: "A & B" is written as "A &amp; B".
  void Text(const std::string& text) { Check(xmlTextWriterWriteString(writer_, X(text))); }
  // <name attrs...>text</name>
  void Element(const char* name, const std::string& text,
               std::initializer_list<std::pair<const char*, std::string>> attrs = {}) {
    Start(name);
    for (const auto& [n, v] : attrs) Attr(n, v);
    Text(text);
    End();
  }
  void Empty(const char* name, std::initializer_list<std::pair<const char*, std::string>> attrs) {
    Start(name);
    for (const auto& [n, v] : attrs) Attr(n, v);
    End();
  }

  // Ends the document and hands over its bytes. The Writer cannot write after this, since its
  // libxml2 writer is gone.
  std::string Finish() {
    Check(xmlTextWriterEndDocument(writer_));
    xmlFreeTextWriter(writer_);  // flushes into the buffer
    // Keeps the destructor from freeing the writer a second time.
    writer_ = nullptr;
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer_)),
                       static_cast<size_t>(xmlBufferLength(buffer_)));
  }

 private:
  static void Check(int rc) {
    if (rc < 0) throw std::bad_alloc();  // the text writer fails only for want of memory
  }
  xmlBufferPtr buffer_;
  xmlTextWriterPtr writer_;
};

// Writes `toc` as nested lists: `open` starts an entry (its own content
// included), `startList` and `endList` a nested list, `close` ends an entry.
void Nest(const std::vector<NavEntry>& toc, const std::function<void(const NavEntry&)>& open,
          const std::function<void()>& startList, const std::function<void()>& endList,
          const std::function<void()>& close) {
  // Level of the entry that is still open, or 0 before the first one. An entry stays open until
  // the next one shows whether it has children.
  int current = 0;
  for (const NavEntry& e : toc) {
    // Keeps a list from being opened without an entry to hold it: a first entry of level 3 becomes
    // 1, one of level 4 after level 1 becomes 2, and level 0 or less becomes 1.
    const int level = std::clamp(e.level, 1, current + 1);
    if (level > current) {
      // The first entry starts no list, because the caller has already opened the outermost
      // element.
      if (current > 0) startList();
    } else {
      // Ends the previous entry, then one list and the entry holding it for each level climbed.
      // Going from level 3 to 1 calls close, endList, close, endList, close, and the new entry is
      // then a sibling of the old level 1 entry.
      close();
      for (; current > level; --current) {
        endList();
        close();
      }
    }
    open(e);
    current = level;
  }
  // The last entry and its ancestors are still open here; an empty `toc` has none, so nothing is
  // called for it.
  if (current > 0) close();
  for (; current > 1; --current) {
    endList();
    close();
  }
}

// Uses the same clamp as Nest, so the result is the nesting really written: levels 1, 3, 3 count
// as 1, 2, 3 and give 3. An empty `toc` gives 0.
int Depth(const std::vector<NavEntry>& toc) {
  int current = 0, deepest = 0;
  for (const NavEntry& e : toc) {
    current = std::clamp(e.level, 1, current + 1);
    deepest = std::max(deepest, current);
  }
  return deepest;
}

}  // namespace

std::string ContainerDocument() {
  Writer w;
  w.Start("container");
  w.Attr("version", "1.0");
  w.Attr("xmlns", "urn:oasis:names:tc:opendocument:xmlns:container");
  w.Start("rootfiles");
  // The path is counted from the root of the container, hence "EPUB/package.opf" and not the bare
  // file name.
  w.Empty("rootfile", {{"full-path", std::string(kPackageDirectory) + kPackageFile},
                       {"media-type", "application/oebps-package+xml"}});
  w.End();
  w.End();
  return w.Finish();
}

std::string PackageDocument(const Metadata& meta, const std::vector<ManifestItem>& manifest,
                            const std::vector<SpineRef>& spine, const std::string& coverId) {
  Writer w;
  w.Start("package");
  w.Attr("xmlns", "http://www.idpf.org/2007/opf");
  w.Attr("version", "3.0");
  // Names the id of the dc:identifier element below; the two must stay the same.
  w.Attr("unique-identifier", "book-id");
  w.Attr("xml:lang", meta.language);

  w.Start("metadata");
  // Declares the prefix that the dc: elements inside this element use.
  w.Attr("xmlns:dc", "http://purl.org/dc/elements/1.1/");
  w.Element("dc:identifier", meta.identifier, {{"id", "book-id"}});
  w.Element("dc:title", meta.title);
  for (size_t i = 0; i < meta.creators.size(); ++i) {
    // The first keeps the id books written before had.
    const std::string id = i == 0 ? "creator" : "creator-" + std::to_string(i + 1);
    // The id is what a file-as entry refers to: the second creator gets "creator-2", and its sort
    // name is written with refines="#creator-2".
    w.Element("dc:creator", meta.creators[i].name, {{"id", id}});
    if (!meta.creators[i].fileAs.empty())
      w.Element("meta", meta.creators[i].fileAs, {{"refines", "#" + id}, {"property", "file-as"}});
  }
  // Optional values are left out when empty, so that no empty element is written for them.
  if (!meta.publisher.empty()) w.Element("dc:publisher", meta.publisher);
  for (const std::string& subject : meta.subjects) w.Element("dc:subject", subject);
  if (!meta.rights.empty()) w.Element("dc:rights", meta.rights);
  if (!meta.date.empty()) w.Element("dc:date", meta.date);
  w.Element("dc:language", meta.language);
  w.Element("meta", meta.modified, {{"property", "dcterms:modified"}});
  for (const auto& [property, value] : meta.accessibility) w.Element("meta", value, {{"property", property}});
  // Reading systems of EPUB 2 find the cover this way.
  if (!coverId.empty()) w.Empty("meta", {{"name", "cover"}, {"content", coverId}});
  w.End();

  w.Start("manifest");
  for (const ManifestItem& item : manifest) {
    w.Start("item");
    w.Attr("id", item.id);
    w.Attr("href", item.href);
    w.Attr("media-type", item.mediaType);
    if (!item.properties.empty()) w.Attr("properties", item.properties);
    w.End();
  }
  w.End();

  w.Start("spine");
  // Refers to a manifest item by id, so the caller's `manifest` must give the NCX the id "ncx".
  w.Attr("toc", "ncx");
  if (book::IsRightToLeft(meta.language)) w.Attr("page-progression-direction", "rtl");
  for (const SpineRef& item : spine) {
    // An itemref is linear unless it says otherwise, so the attribute is written just for the
    // exceptions.
    if (item.linear)
      w.Empty("itemref", {{"idref", item.idref}});
    else
      w.Empty("itemref", {{"idref", item.idref}, {"linear", "no"}});
  }
  w.End();
  w.End();
  return w.Finish();
}

std::string NavDocument(const Metadata& meta, const std::vector<NavEntry>& toc,
                        const std::vector<Landmark>& landmarks) {
  Writer w;
  w.Doctype("html");
  w.Start("html");
  w.Attr("xmlns", "http://www.w3.org/1999/xhtml");
  w.Attr("xmlns:epub", "http://www.idpf.org/2007/ops");
  w.Attr("lang", meta.language);
  w.Attr("xml:lang", meta.language);
  if (book::IsRightToLeft(meta.language)) w.Attr("dir", "rtl");
  w.Start("head");
  w.Element("title", meta.title);
  // No "../" here, unlike in StartTextDocument: the navigation document lies beside the stylesheet
  // in the package directory.
  w.Empty("link", {{"rel", "stylesheet"}, {"type", "text/css"}, {"href", kStyleFile}});
  w.End();
  w.Start("body");

  w.Start("nav");
  w.Attr("epub:type", "toc");
  w.Attr("role", "doc-toc");
  w.Attr("id", "toc");
  const book::NavigationWords words = book::NavigationWordsFor(meta.language);
  w.Element("h1", words.contents);
  // The outermost list is opened and ended here, not by Nest, which starts lists only for deeper
  // levels.
  w.Start("ol");
  Nest(
      toc,
      [&](const NavEntry& e) {
        // The li is left open so that a nested ol lands inside it; the last callback ends it.
        w.Start("li");
        w.Element("a", e.label, {{"href", e.href}});
      },
      [&] { w.Start("ol"); }, [&] { w.End(); }, [&] { w.End(); });
  w.End();
  w.End();

  if (!landmarks.empty()) {
    w.Start("nav");
    w.Attr("epub:type", "landmarks");
    w.Attr("id", "landmarks");
    // Keeps the landmarks out of sight when the document is shown as a page, while reading systems
    // can still use them.
    w.Attr("hidden", "hidden");
    w.Element("h1", words.landmarks);
    w.Start("ol");
    for (const Landmark& l : landmarks) {
      w.Start("li");
      w.Element("a", l.label, {{"epub:type", l.type}, {"href", l.href}});
      w.End();
    }
    w.End();
    w.End();
  }

  w.End();
  w.End();
  return w.Finish();
}

namespace {

// A content document of the writer's own up to its body: its language and
// direction, its title, the book's stylesheet.
void StartTextDocument(Writer& w, const std::string& language, const std::string& title) {
  w.Doctype("html");
  w.Start("html");
  w.Attr("xmlns", "http://www.w3.org/1999/xhtml");
  w.Attr("lang", language);
  w.Attr("xml:lang", language);
  if (book::IsRightToLeft(language)) w.Attr("dir", "rtl");
  w.Start("head");
  w.Element("title", title);
  // These documents lie one directory below the package directory, so the stylesheet is one step
  // up.
  w.Empty("link", {{"rel", "stylesheet"}, {"type", "text/css"}, {"href", std::string("../") + kStyleFile}});
  // Ends just the head. The html element stays open: the caller adds the body and ends both.
  w.End();
}

}  // namespace

std::string PictureDocument(const std::string& language, const std::string& name, const std::string& src) {
  Writer w;
  StartTextDocument(w, language, name);
  w.Start("body");
  w.Start("p");
  w.Empty("img", {{"src", src}, {"alt", name}});
  w.End();
  w.End();
  w.End();
  return w.Finish();
}

std::string TitlePageDocument(const std::string& language, const std::string& title, const std::string& authors,
                              const std::string& coverSrc) {
  Writer w;
  StartTextDocument(w, language, title);
  w.Start("body");
  w.Attr("class", "titlepage");
  if (!coverSrc.empty()) {
    w.Start("p");
    // The cover stands in for the written title, so its alternative text carries the same words:
    // title "Tides" and authors "Jane Doe" give "Tides, Jane Doe".
    w.Empty("img", {{"src", coverSrc}, {"alt", authors.empty() ? title : title + ", " + authors}});
    w.End();
  } else {
    w.Element("h1", title);
    if (!authors.empty()) w.Element("p", authors);
  }
  w.End();
  w.End();
  return w.Finish();
}

std::string NcxDocument(const Metadata& meta, const std::vector<NavEntry>& toc) {
  Writer w;
  w.Start("ncx");
  w.Attr("xmlns", "http://www.daisy.org/z3986/2005/ncx/");
  w.Attr("version", "2005-1");
  w.Attr("xml:lang", meta.language);
  w.Start("head");
  // Has to equal the dc:identifier of the package document, which holds when both are written from
  // the same `meta`.
  w.Empty("meta", {{"name", "dtb:uid"}, {"content", meta.identifier}});
  // At least 1, even for an empty `toc`, where Depth gives 0.
  w.Empty("meta", {{"name", "dtb:depth"}, {"content", std::to_string(std::max(Depth(toc), 1))}});
  w.Empty("meta", {{"name", "dtb:totalPageCount"}, {"content", "0"}});
  w.Empty("meta", {{"name", "dtb:maxPageNumber"}, {"content", "0"}});
  w.End();
  w.Start("docTitle");
  w.Element("text", meta.title);
  w.End();
  w.Start("navMap");
  // Counts entries in document order across all levels, starting at 1, so ids are unique and
  // playOrder follows the reading.
  int order = 0;
  Nest(
      toc,
      [&](const NavEntry& e) {
        ++order;
        w.Start("navPoint");
        w.Attr("id", "nav-" + std::to_string(order));
        w.Attr("playOrder", std::to_string(order));
        w.Start("navLabel");
        w.Element("text", e.label);
        w.End();
        w.Empty("content", {{"src", e.href}});
      },
      [] {}, [] {}, [&] { w.End(); });
  w.End();
  w.End();
  return w.Finish();
}

}  // namespace quarvel::epub
