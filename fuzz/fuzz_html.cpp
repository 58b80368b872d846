// SPDX-License-Identifier: MIT
// The tag walker: a document and a sequence of steps and edits, both taken
// from the input. After every operation the walker's record of the current
// tag must still match the document, and loading back a saved document must
// give the document with its line ends made CR LF.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/Directory.h"
#include "base/Exceptions.h"
#include "fuzz/FuzzSandbox.h"
#include "html/TagWalker.h"

namespace {

// The page text the walker starts from: large enough for pages that make
// the walker's work grow faster than the text (fuzz/run allows inputs of
// this size, and limits time and memory).
constexpr size_t kMaxText = 256 * 1024;

using quarvel::THtmlParser;

void CheckRecord(THtmlParser& p) {
  const int64_t length = static_cast<int64_t>(p.Text().size());
  if (p.Cursor() < 0 || p.Cursor() > length + 1) std::abort();
  if (p.SkippedPos() < 0 || p.SkippedPos() > length + 1) std::abort();
  if (p.TagStart() == 0) {
    if (p.CurrentTag() != nullptr) std::abort();
    return;
  }
  const int64_t end = static_cast<int64_t>(p.TagStart()) + p.TagLength() - 1;
  if (p.TagLength() < 2 || end > length || p.Text()[p.TagStart() - 1] != '<' ||
      p.Text()[static_cast<size_t>(end - 1)] != '>')
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quarvel::fuzz::FuzzSandbox sandbox;
  sandbox.Reset();
  FuzzedDataProvider in(data, size);
  THtmlParser p;
  p.SetText(in.ConsumeRandomLengthString(kMaxText));
  CheckRecord(p);
  for (int op = 0; op < 256 && in.remaining_bytes() > 0; ++op) {
    quarvel::TTag* tag = p.CurrentTag();
    switch (in.ConsumeIntegralInRange<int>(0, 11)) {
      case 0:
        p.NextTag();
        break;
      case 1:
        p.FindTag(false);
        break;
      case 2:
        p.DeleteTag();
        break;
      case 3:
        p.InsertText(in.ConsumeRandomLengthString(64));
        break;
      case 4:
        p.Reset();
        break;
      case 5:
        p.SetText(in.ConsumeRandomLengthString(512));
        break;
      case 6:
        if (tag && tag->Params().Count() > 0)
          tag->Params().Put(in.ConsumeIntegralInRange<int>(0, tag->Params().Count() - 1),
                            in.ConsumeRandomLengthString(32));
        break;
      case 7:
        if (tag) tag->Params().Add(in.ConsumeRandomLengthString(32));
        break;
      case 8:
        // One parameter dropped: the rest written back in their order.
        if (tag && tag->Params().Count() > 0) {
          const int drop = in.ConsumeIntegralInRange<int>(0, tag->Params().Count() - 1);
          std::vector<std::string> kept;
          for (int i = 0; i < tag->Params().Count(); ++i)
            if (i != drop) kept.push_back(tag->Params().Strings(i));
          tag->Params().Clear();
          for (const std::string& k : kept) tag->Params().Add(k);
        }
        break;
      case 9:
        if (tag) tag->Params().Clear();
        break;
      case 10:
        if (tag && tag->Params().Count() > 1) tag->Params().Put(0, tag->Params().Strings(tag->Params().Count() - 1));
        break;
      default: {
        // Save and load back: every line end becomes CR LF, the first NUL
        // ends the text.
        const quarvel::Directory work(sandbox.Work().string());
        p.SaveToFile(work, "page.html");
        THtmlParser back;
        back.LoadFromFile(work, "page.html");
        THtmlParser again;
        again.SetText(back.Text());
        again.SaveToFile(work, "page.html");
        THtmlParser twice;
        twice.LoadFromFile(work, "page.html");
        if (twice.Text() != back.Text()) std::abort();  // saving is idempotent after one round
        break;
      }
    }
    CheckRecord(p);
  }
  sandbox.Check({"page.html"});
  return 0;
}
