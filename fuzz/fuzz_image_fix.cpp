// SPDX-License-Identifier: MIT
// Any byte string taken as an extracted HTML page (the first byte picks the
// fix's options): the tag walker must keep its record of the current tag true
// to the document, and the image fix must end with a result or one of our
// errors, renaming and writing only inside the output directory, whatever
// names the page's SRC values hold.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "base/Exceptions.h"
#include "fuzz/FuzzSandbox.h"
#include "html/TagWalker.h"
#include "reader/rbfile.h"

namespace {

void CheckTagRecord(const quarvel::THtmlParser& p) {
  if (p.TagStart() == 0) return;
  const std::string& t = p.Text();
  const int64_t end = static_cast<int64_t>(p.TagStart()) + p.TagLength() - 1;
  if (p.TagLength() < 2 || end > static_cast<int64_t>(t.size()) || t[p.TagStart() - 1] != '<' ||
      t[static_cast<size_t>(end - 1)] != '>')
    std::abort();
}

// Walks the page with every kind of edit the fix makes, checking the tag
// record after each.
void Walk(const std::string& page, uint8_t flags) {
  quarvel::THtmlParser p;
  p.SetText(page);
  int step = 0;
  while (p.FindTag((flags & 4) == 0 || step % 3 != 2) && step < 10000) {
    CheckTagRecord(p);
    quarvel::TTag* tag = p.CurrentTag();
    switch (step++ % 4) {
      case 0:
        if (tag->Params().Count() > 0) tag->Params().Put(0, "SRC='x.png'");
        break;
      case 1:
        tag->Params().Add("a=b");
        break;
      case 2:
        p.DeleteTag();
        p.InsertText("<HEAD> <font>");
        break;
      default:
        p.InsertText("<i>");
        break;
    }
    CheckTagRecord(p);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quarvel::fuzz::FuzzSandbox sandbox;
  sandbox.Reset();
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const std::string page(reinterpret_cast<const char*>(data) + 1, size - 1);
  Walk(page, flags);

  const auto out = sandbox.Work() / "out";
  std::filesystem::create_directories(out / "img");
  std::ofstream(out / "page.html", std::ios::binary) << page;
  for (const char* image : {"pic.gif", "a.jpeg", "img/b.gif"}) std::ofstream(out / image) << image;

  quarvel::Trbfile reader;
  reader.SetNfiles(4);
  reader.SetEntryName(1, "page.html");
  reader.SetEntryName(2, "pic.gif");
  reader.SetEntryName(3, "a.jpeg");
  reader.SetEntryName(4, "page.htm");
  for (int32_t i = 1; i <= reader.Nfiles(); ++i) {
    try {
      reader.FixRPImages(i, (flags & 1) != 0, (flags & 2) != 0, out.string());
    } catch (const quarvel::EQuarvelError&) {
    }
  }
  sandbox.Check({"out"});
  return 0;
}
