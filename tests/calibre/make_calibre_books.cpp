// SPDX-License-Identifier: MIT
// Writes the RB books the calibre plugin tests convert, into DIR:
//   pages.rb        pages named .htm, the body linking to a second one
//   cyrillic.rb     windows-1251 text in pages that declare their charset
//   cyrillic-lang.rb  the same text, with only TITLE_LANGUAGE=ru to tell
//   encrypted.rb    a page of encrypted content beside a readable one
// Each page holds a sentence the tests look for in what calibre makes.
//
// Usage: quarvel-make-calibre-books DIR

#include <filesystem>
#include <iostream>
#include <string>

#include "testing/RbWriter.h"

namespace {

using quarvel::testsupport::RbWriter;

// "Привет, мир! Съешь же ещё этих булок." in windows-1251.
const std::string kCyrillic =
    "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0! \xD1\xFA\xE5\xF8\xFC \xE6\xE5 \xE5\xF9\xB8 \xFD\xF2\xE8\xF5 "
    "\xE1\xF3\xEB\xEE\xEA.";
// "Сказки" in windows-1251.
const std::string kCyrillicTitle = "\xD1\xEA\xE0\xE7\xEA\xE8";

std::string Page(const std::string& head, const std::string& body) {
  return "<HTML><HEAD>" + head + "<TITLE>page</TITLE></HEAD><BODY>" + body + "</BODY></HTML>";
}

RbWriter CyrillicBook(const std::string& head, const std::string& language) {
  return RbWriter()
      .Info("TYPE=2\nTITLE=" + kCyrillicTitle + "\nAUTHOR=" + kCyrillicTitle + "\nBODY=index.html\n" + language)
      .Compressed("index.html", Page(head, "<H1>" + kCyrillicTitle + "</H1><P>" + kCyrillic + "</P>"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Usage: quarvel-make-calibre-books DIR\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  try {
    RbWriter()
        .Info(
            "TYPE=2\nTITLE=Pages in htm\nAUTHOR=Ann Author\nPUBLISHER=Old Press\nGENRE=Essay\nBODY=index.htm\n"
            "TITLE_LANGUAGE=en\nISBN=0306406152\n")
        .Date(2001, 5, 17)
        .Compressed("index.htm",
                    Page("", "<P>The first page, named index.htm.</P><P><A HREF=\"second.htm\">On</A></P>"))
        .Compressed("second.htm", Page("", "<P>The second page, named second.htm.</P>"))
        .Save(dir / "pages.rb");
    CyrillicBook("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1251\">", "")
        .Save(dir / "cyrillic.rb");
    CyrillicBook("", "TITLE_LANGUAGE=ru\n").Save(dir / "cyrillic-lang.rb");
    RbWriter()
        .Info("TYPE=2\nTITLE=Locked\nBODY=open.html\n")
        .Compressed("open.html", Page("", "<P>The open page.</P><P><A HREF=\"locked.html\">Locked</A></P>"))
        .Raw("locked.html", "\x13\x37 not readable", 9)
        .Save(dir / "encrypted.rb");
  } catch (const std::exception& e) {
    std::cerr << "quarvel-make-calibre-books: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
