// SPDX-License-Identifier: MIT
#include "testing/EpubBuilder.h"

#include <zip.h>

#include <stdexcept>

namespace quarvel::testsupport {

namespace {

// The text after the last dot decides, compared case-sensitively. Without a dot, rfind gives npos,
// npos + 1 wraps to 0 and the whole path is compared. Whatever matches nothing, "A.PNG" included,
// is declared as XHTML.
std::string MediaType(const std::string& path) {
  const std::string ext = path.substr(path.rfind('.') + 1);
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "css") return "text/css";
  if (ext == "svg") return "image/svg+xml";
  return "application/xhtml+xml";
}

}  // namespace

// Title and body go in unescaped, so a literal & or < must already be written as XML wants it.
std::string Chapter(const std::string& title, const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>" +
         title + "</title></head><body>" + body + "</body></html>";
}

// Builds the package document as text, gathers all members in archive order, then has libzip write
// them to a growing memory buffer whose bytes are returned.
std::string BuildEpub(const EpubSpec& spec) {
  std::string manifest, spine;
  for (size_t i = 0; i < spec.chapters.size(); ++i) {
    const std::string id = "c" + std::to_string(i);
    manifest +=
        "<item id=\"" + id + "\" href=\"" + spec.chapters[i].first + "\" media-type=\"application/xhtml+xml\"/>";
    if (spec.spine.empty()) spine += "<itemref idref=\"" + id + "\"/>";
  }
  // Indices are not checked against the chapters: {1, 1, 0} lists c1 twice and then c0, and an
  // index past the end gives an itemref that no manifest item answers.
  for (size_t i : spec.spine) spine += "<itemref idref=\"c" + std::to_string(i) + "\"/>";
  // The prefixes c and f keep the ids of chapters and files apart, since both count from 0.
  for (size_t i = 0; i < spec.files.size(); ++i)
    manifest += "<item id=\"f" + std::to_string(i) + "\" href=\"" + spec.files[i].first + "\" media-type=\"" +
                MediaType(spec.files[i].first) + "\"/>";
  if (!spec.nav.empty())
    manifest += "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>";
  const std::string opf =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" " +
      spec.packageAttributes +
      "><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:opf=\"http://www.idpf.org/2007/opf\">" +
      spec.metadata + "</metadata><manifest>" + manifest + "</manifest><spine>" + spine + "</spine></package>";
  const std::string container =
      "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
      "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
      "</rootfiles></container>";
  std::vector<std::pair<std::string, std::string>> members = {
      {"mimetype", "application/epub+zip"}, {"META-INF/container.xml", container}, {"OEBPS/content.opf", opf}};
  // Manifest hrefs are relative to OEBPS/content.opf, so a chapter "a.xhtml" keeps that href but
  // is stored as "OEBPS/a.xhtml".
  for (const auto& [path, xhtml] : spec.chapters) members.emplace_back("OEBPS/" + path, xhtml);
  for (const auto& [path, bytes] : spec.files) members.emplace_back("OEBPS/" + path, bytes);
  if (!spec.nav.empty())
    members.emplace_back("OEBPS/nav.xhtml",
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
                         "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>nav</title></head><body>"
                         "<nav epub:type=\"toc\"><ol>" +
                             spec.nav + "</ol></nav></body></html>");

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* zip = out ? zip_open_from_source(out, ZIP_TRUNCATE, &error) : nullptr;
  if (!zip) throw std::runtime_error("cannot make a ZIP archive");
  // zip_close drops the archive's reference to the buffer; this extra one keeps it readable
  // afterwards, until zip_source_free below.
  zip_source_keep(out);
  for (const auto& [name, data] : members) {
    // The final 0 leaves the bytes owned by `members`; libzip does not copy them, so `members`
    // must stay alive and unchanged until zip_close.
    zip_source_t* source = zip_source_buffer(zip, data.data(), data.size(), 0);
    const zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("cannot add " + name);
    // The fastest level: a test's book may be large and plain.
    if (name == "mimetype")
      zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    else
      zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
  }
  // Compression and writing happen here, not in the loop above; only after this does the buffer
  // hold the archive.
  if (zip_close(zip) != 0) throw std::runtime_error("cannot write the ZIP archive");
  std::string bytes;
  zip_source_open(out);
  // The size is the position at the end; seeking back to the start lets the read take everything.
  zip_source_seek(out, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  bytes.resize(static_cast<size_t>(size));
  zip_source_read(out, bytes.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

}  // namespace quarvel::testsupport
