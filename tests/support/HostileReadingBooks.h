// SPDX-License-Identifier: MIT
#pragma once
// Small books that would cost the reading window far more than their size:
// one large picture that many entries name and a page shows under each
// name, and one long page that the table of contents names many times. The
// window's tests open them; bench/reading-hostile measures them.

#include <string>

#include "testing/RbWriter.h"
#include "tests/support/SizedPicture.h"

namespace quarvel::testsupport {

// Entry 1 "index.html" shows `names` pictures, each through an entry of its
// own (pic<k>.png) that shares the one `side` x `side` PNG's bytes.
inline RbWriter AliasedPictureBook(int side, int names) {
  const std::string png = SizedPng(side, side);
  std::string page = "<html><body><p>Pictures</p>";
  for (int k = 1; k <= names; ++k) page += "<img src=\"pic" + std::to_string(k) + ".png\">";
  page += "</body></html>";
  const std::vector<std::string> pages = CompressPages(page);
  const std::string index =
      CompressedEntryBytes(static_cast<int32_t>(pages.size()), static_cast<int32_t>(page.size()), pages);
  const int32_t entries = names + 2;
  const int32_t at = RbWriter::DataStart(entries) + static_cast<int32_t>(index.size());
  RbWriter w;
  w.Raw("index.html", index, 8).Stored("pic1.png", png);
  for (int k = 2; k <= names; ++k)
    w.EntryAt("pic" + std::to_string(k) + ".png", static_cast<int32_t>(png.size()), at, 0);
  w.Info("TITLE=Pictures\nBODY=index.html\n");
  return w;
}

// Entry 1 "index.html", then `names` pages (p<k>.html) that all share the
// bytes of one page of about `bytes` bytes of text holding "needle" once
// in each 4 KiB.
inline RbWriter AliasedPageBook(int bytes, int names) {
  std::string text = "<html><body>";
  while (text.size() < static_cast<size_t>(bytes)) text += "<p>" + std::string(4000, 'a') + " needle</p>";
  text += "</body></html>";
  const std::string index = "<html><body><p>Pages</p></body></html>";
  const std::vector<std::string> pages = CompressPages(text);
  const std::string shared =
      CompressedEntryBytes(static_cast<int32_t>(pages.size()), static_cast<int32_t>(text.size()), pages);
  const std::vector<std::string> indexPages = CompressPages(index);
  const std::string first =
      CompressedEntryBytes(static_cast<int32_t>(indexPages.size()), static_cast<int32_t>(index.size()), indexPages);
  const int32_t entries = names + 2;
  const int32_t at = RbWriter::DataStart(entries) + static_cast<int32_t>(first.size());
  RbWriter w;
  w.Raw("index.html", first, 8).Raw("p1.html", shared, 8);
  for (int k = 2; k <= names; ++k)
    w.EntryAt("p" + std::to_string(k) + ".html", static_cast<int32_t>(shared.size()), at, 8);
  w.Info("TITLE=Pages\nBODY=index.html\n");
  return w;
}

}  // namespace quarvel::testsupport
