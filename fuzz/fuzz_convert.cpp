// SPDX-License-Identifier: MIT
// The EPUB conversion of hostile books. The first byte picks the shape of
// the input: with bit 0 clear the rest is a whole book as it is (hostile
// containers); with it set the rest is an information record and pages
// separated by zero bytes, put into a book beside two pictures (hostile
// markup), its other bits choosing how (stored or compressed pages, an
// encrypted page, a RocketPublisher book, an encoding).
//
// Whatever the input, the conversion ends with an EPUB or one of our errors,
// never writes outside its output, and leaves nothing after an error. An
// EPUB it writes must hold up: the mimetype first, every XML document
// well-formed, ids unique within their document, and every link and image
// inside the book leading to a member (and an id) that exists.

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "epub/Convert.h"
#include "fuzz/FuzzSandbox.h"
#include "testing/EpubFile.h"
#include "testing/Pictures.h"
#include "testing/RbWriter.h"
#include "testing/TempDir.h"

namespace {

namespace fs = std::filesystem;
using quarvel::testsupport::EpubFile;
using quarvel::testsupport::kGif;
using quarvel::testsupport::kPng;
using quarvel::testsupport::RbWriter;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "==quarvel-fuzz== bad EPUB: %s\n", what.c_str());
  std::abort();
}

std::string BuildBook(uint8_t flags, const std::string& rest) {
  const std::vector<std::string> parts = quarvel::fuzz::SplitAtNul(rest);
  RbWriter w;
  std::string info = parts[0];
  if (flags & 8) info += "\nGENERATOR=RocketPublisher\n";
  w.Info(info);
  for (size_t i = 1; i < parts.size() && i <= 8; ++i) {
    const std::string name = "p" + std::to_string(i) + ".html";
    const bool locked = (flags & 4) && i == parts.size() - 1;
    if (locked)
      w.Stored(name, parts[i], 1);
    else if (flags & 2)
      w.Compressed(name, parts[i]);
    else
      w.Stored(name, parts[i]);
  }
  w.Stored("pic.png", kPng).Stored("b.gif", kGif);
  return w.Build();
}

using Doc = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

Doc ParseXml(const std::string& name, const std::string& data) {
  Doc doc(xmlReadMemory(data.data(), static_cast<int>(data.size()), name.c_str(), nullptr,
                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
          xmlFreeDoc);
  if (!doc) Fail(name + " is not well-formed XML");
  return doc;
}

template <typename F>
void Walk(xmlNodePtr n, F f) {
  for (; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    f(n);
    Walk(n->children, f);
  }
}

std::string Prop(xmlNodePtr n, const char* name) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  if (!v) return {};
  std::string s(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return s;
}

// The member a reference of `from` names, without its fragment.
std::string Resolve(const std::string& from, const std::string& ref) {
  const std::string path = ref.substr(0, ref.find('#'));
  if (path.empty()) return from;
  return (fs::path(from).parent_path() / path).lexically_normal().generic_string();
}

void CheckEpub(const fs::path& path) {
  const EpubFile epub(path.string());
  if (epub.Members().empty() || epub.Members()[0].name != "mimetype" ||
      epub.Members()[0].data != "application/epub+zip" || epub.Members()[0].compressed)
    Fail("mimetype is not the first, stored member");
  std::map<std::string, std::set<std::string>> ids;       // member -> its ids
  std::vector<std::pair<std::string, std::string>> refs;  // member, reference
  for (const auto& m : epub.Members()) {
    const bool xhtml = m.name.size() > 6 && m.name.substr(m.name.size() - 6) == ".xhtml";
    if (!xhtml && m.name.find(".opf") == std::string::npos && m.name.find(".ncx") == std::string::npos &&
        m.name.find(".xml") == std::string::npos)
      continue;
    const Doc doc = ParseXml(m.name, m.data);
    if (!xhtml) continue;
    Walk(xmlDocGetRootElement(doc.get()), [&](xmlNodePtr n) {
      const std::string id = Prop(n, "id");
      if (!id.empty() && !ids[m.name].insert(id).second) Fail("duplicate id " + id + " in " + m.name);
      const std::string name = reinterpret_cast<const char*>(n->name);
      const std::string ref = name == "a" ? Prop(n, "href") : name == "img" ? Prop(n, "src") : "";
      if (!ref.empty() && ref.find(':') == std::string::npos) refs.emplace_back(m.name, ref);
    });
  }
  for (const auto& [from, ref] : refs) {
    const std::string target = Resolve(from, ref);
    if (!epub.Has(target)) Fail(from + " refers to the missing " + ref);
    const size_t hash = ref.find('#');
    if (hash != std::string::npos && !ids[target].count(ref.substr(hash + 1)))
      Fail(from + " refers to the missing anchor " + ref);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quarvel::fuzz::FuzzSandbox sandbox;
  sandbox.Reset();
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const fs::path book = sandbox.Work() / "book.rb";
  const fs::path out = sandbox.Work() / "out.epub";
  quarvel::testsupport::WriteFile(book, flags & 1 ? BuildBook(flags, rest) : rest);

  quarvel::epub::ConvertOptions options;
  static const char* const kEncodings[] = {"", "windows-1251", "utf-8", "iso-8859-1"};
  options.encoding = kEncodings[(flags >> 4) & 3];
  options.modified = 0;
  bool converted = false;
  try {
    quarvel::epub::ConvertBook(book.string(), out.string(), options);
    converted = true;
  } catch (const quarvel::EQuarvelError&) {
  }
  sandbox.Check(converted ? std::set<std::string>{"book.rb", "out.epub"} : std::set<std::string>{"book.rb"});
  if (converted) CheckEpub(out);
  return 0;
}
