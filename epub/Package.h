// SPDX-License-Identifier: MIT
#pragma once
// The documents that tie a publication together: the OCF container file,
// the package document (metadata, manifest, spine), the navigation document
// and the NCX for older reading systems. Written with libxml2's text writer;
// every value given must already be fit for XML (see Text.h).

#include <string>
#include <utility>
#include <vector>

namespace quarvel::epub {

inline constexpr char kPackageDirectory[] = "EPUB/";  // in the container
inline constexpr char kPackageFile[] = "package.opf";
inline constexpr char kNavFile[] = "nav.xhtml";
inline constexpr char kNcxFile[] = "toc.ncx";
inline constexpr char kStyleFile[] = "style.css";

struct Creator {
  std::string name;    // as it is shown: "Jane Doe"
  std::string fileAs;  // as it is sorted: "Doe, Jane"; may be empty
};

struct Metadata {
  std::string identifier;         // urn:isbn:... or urn:uuid:...
  std::string title;              // not empty
  std::vector<Creator> creators;  // in the order the book names them; may be empty, as may the rest
  std::string publisher;
  std::vector<std::string> subjects;
  std::string rights;
  std::string date;      // CCYY-MM-DD, or empty
  std::string language;  // not empty
  std::string modified;  // CCYY-MM-DDThh:mm:ssZ
  // (property, value) of the accessibility metadata, written in this order.
  std::vector<std::pair<std::string, std::string>> accessibility;
};

struct ManifestItem {
  std::string id;
  std::string href;  // relative to the package directory
  std::string mediaType;
  std::string properties;  // "nav", "cover-image" or empty
};

// One entry of the table of contents; levels start at 1, and an entry may be
// at most one level deeper than the one before it (deeper ones are taken as
// that).
struct NavEntry {
  std::string label;  // not empty
  std::string href;   // relative to the package directory
  int level = 1;
};

struct Landmark {
  std::string type;  // epub:type, e.g. "bodymatter"
  std::string label;
  std::string href;
};

// An item of the spine; one not linear is reached only through links.
struct SpineRef {
  std::string idref;
  bool linear = true;
};

std::string ContainerDocument();
std::string PackageDocument(const Metadata& meta, const std::vector<ManifestItem>& manifest,
                            const std::vector<SpineRef>& spine, const std::string& coverId);
// A content document showing one picture, for a link that leads to it:
// `src` relative to the document, `name` its title and alternative text.
std::string PictureDocument(const std::string& language, const std::string& name, const std::string& src);
// The title page that opens a publication: the cover `coverSrc` (relative
// to the document) when there is one, else the title and the authors.
std::string TitlePageDocument(const std::string& language, const std::string& title, const std::string& authors,
                              const std::string& coverSrc);
// `toc` must not be empty.
std::string NavDocument(const Metadata& meta, const std::vector<NavEntry>& toc, const std::vector<Landmark>& landmarks);
std::string NcxDocument(const Metadata& meta, const std::vector<NavEntry>& toc);

}  // namespace quarvel::epub
