// SPDX-License-Identifier: MIT
#pragma once
// EPUBs made inline for the tests of the readers: a package document with
// the metadata given, chapters in the spine in order, other files beside
// them, a navigation document; laid out as a reading system expects
// (mimetype first, stored).

#include <string>
#include <utility>
#include <vector>

namespace quarvel::testsupport {

struct EpubSpec {
  // What goes inside <metadata>, as XML (dc: and opf: are declared).
  std::string metadata =
      "<dc:title>Untitled</dc:title><dc:language>en</dc:language>"
      "<dc:identifier id=\"id\">urn:uuid:00000000-0000-4000-8000-000000000000</dc:identifier>";
  // Chapters in reading order: a path below OEBPS/ and its XHTML.
  std::vector<std::pair<std::string, std::string>> chapters;
  // The spine, by index into `chapters`; empty: each chapter once, in order.
  std::vector<size_t> spine;
  // Other members: a path below OEBPS/ and its bytes (media type by extension).
  std::vector<std::pair<std::string, std::string>> files;
  // The navigation document's <ol> entries, as XML; empty: no navigation.
  std::string nav;
  // Extra attributes of the <package> element, e.g. the unique identifier.
  std::string packageAttributes = "unique-identifier=\"id\"";
};

// An XHTML chapter with `body` as its body.
std::string Chapter(const std::string& title, const std::string& body);

// The EPUB's bytes.
std::string BuildEpub(const EpubSpec& spec);

}  // namespace quarvel::testsupport
