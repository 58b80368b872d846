// SPDX-License-Identifier: MIT
// Small books whose pages would cost far more than their size: one element
// with very many distinct attributes, a page of a million tiny elements,
// many such pages, a million end tags that end nothing, elements nested
// very deep, a page of a hundred thousand page breaks, a paragraph of
// megabytes cut into parts. Each book is converted by
// quarvel-cli and drawn by quarvel-thumbnailer, each a process of its own;
// the table shows the book's size, and the seconds, peak memory and exit
// status of each program against the bounds every book under 10 MB must
// stay within (a few seconds, 256 MiB).
//
// Usage: quarvel_hostile_bench BIN_DIR [WORK_DIR]
//   BIN_DIR holds quarvel-cli and quarvel-thumbnailer; the books are written
//   to WORK_DIR (default: a temporary directory, removed afterwards).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/RbWriter.h"
#include "testing/TempDir.h"

namespace {

namespace fs = std::filesystem;
using quarvel::testsupport::RbWriter;

constexpr double kBoundSeconds = 3.0;
constexpr double kBoundMiB = 256.0;
// A run that takes longer is stopped (SIGALRM, exit 142): it is far beyond
// the bound anyway.
constexpr unsigned kStopSeconds = 60;

std::string Attributes(int n) {
  std::string page = "<HTML><BODY><P";
  for (int i = 0; i < n; ++i) page += " a" + std::to_string(i) + "=\"v\"";
  return page + ">text</P></BODY></HTML>";
}

std::string Tiny(int n) {
  std::string page = "<HTML><BODY>";
  page.reserve(static_cast<size_t>(n) * 8 + 40);
  for (int i = 0; i < n; ++i) page += "<b>x</b>";
  return page + "</BODY></HTML>";
}

std::string Stray(int n) {
  std::string page = "<HTML><BODY><P>";
  page.reserve(static_cast<size_t>(n) * 4 + 40);
  for (int i = 0; i < n; ++i) page += "</b>";
  return page + "text</P></BODY></HTML>";
}

std::string Breaks(int n) {
  std::string page = "<HTML><BODY><DIV>";
  for (int i = 0; i < n; ++i) page += "<P>x</P><HR NEW-PAGE>";
  return page + "</DIV></BODY></HTML>";
}

// Page breaks with nothing between them, then a line that stands as a title.
std::string BreaksInARow(int n) {
  std::string page = "<HTML><BODY>";
  for (int i = 0; i < n; ++i) page += "<HR NEW-PAGE>";
  return page + "<CENTER><B>Title</B></CENTER><P>x</P></BODY></HTML>";
}

// Empty anchors on one line, and a list of links to each of them.
std::string Anchors(int n, bool linked) {
  std::string page = "<HTML><BODY><P>";
  if (linked)
    for (int i = 0; i < n; ++i) page += "<A HREF=\"#a" + std::to_string(i) + "\">x</A>";
  page += "</P><P>";
  for (int i = 0; i < n; ++i) page += "<A NAME=\"a" + std::to_string(i) + "\"></A>";
  return page + "text</P></BODY></HTML>";
}

std::string Paragraph(int words) {
  std::string page = "<HTML><BODY><P><I>";
  page.reserve(static_cast<size_t>(words) * 5 + 40);
  for (int i = 0; i < words; ++i) page += "word ";
  return page + "</I></P></BODY></HTML>";
}

std::string Deep(int n) {
  std::string page = "<HTML><BODY>";
  for (int i = 0; i < n; ++i) page += "<DIV><FONT>";
  return page + "deep</BODY></HTML>";
}

struct Case {
  const char* name;
  RbWriter book;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (int n : {25000, 100000, 700000}) {
    cases.push_back({nullptr, {}});
    cases.back().book.Compressed("page.html", Attributes(n)).Info("TITLE=Attributes\n");
  }
  cases[0].name = "one P with 25,000 attributes";
  cases[1].name = "one P with 100,000 attributes";
  cases[2].name = "one P with 700,000 attributes";
  cases.push_back({"a page of 1,000,000 <b>x</b>", {}});
  cases.back().book.Compressed("page.html", Tiny(1000000)).Info("TITLE=Tiny\n");
  cases.push_back({"15 pages of 1,000,000 <b>x</b>", {}});
  const std::string tiny = Tiny(1000000);
  for (int i = 0; i < 15; ++i) cases.back().book.Compressed("p" + std::to_string(i) + ".html", tiny);
  cases.back().book.Info("TITLE=Pages\n");
  cases.push_back({"a page of 1,500,000 stray </b>", {}});
  cases.back().book.Compressed("page.html", Stray(1500000)).Info("TITLE=Stray\n");
  cases.push_back({"15 pages of 1,500,000 stray </p>", {}});
  std::string strayP = Stray(1500000);
  for (size_t at = strayP.find("</b>"); at != std::string::npos; at = strayP.find("</b>", at + 4)) strayP[at + 2] = 'p';
  for (int i = 0; i < 15; ++i) cases.back().book.Compressed("p" + std::to_string(i) + ".html", strayP);
  cases.back().book.Info("TITLE=Stray P\n");
  cases.push_back({"DIV and FONT nested 100,000 deep", {}});
  cases.back().book.Compressed("page.html", Deep(100000)).Info("TITLE=Deep\n");
  cases.push_back({"a page of 100,000 page breaks", {}});
  cases.back().book.Compressed("page.html", Breaks(100000)).Info("TITLE=Breaks\n");
  cases.push_back({"100,000 page breaks in a row, then a title", {}});
  cases.back().book.Compressed("page.html", BreaksInARow(100000)).Info("TITLE=Breaks in a row\n");
  cases.push_back({"a line of 100,000 empty anchors", {}});
  cases.back().book.Compressed("page.html", Anchors(100000, false)).Info("TITLE=Anchors\n");
  cases.back().book.Stored("page.hidx", [] {
    std::string index = "[names 100000]\n";
    for (int i = 0; i < 100000; ++i) index += "\"a" + std::to_string(i) + "\" 0\n";
    return index;
  }());
  cases.push_back({"50,000 links to 50,000 empty anchors on a line", {}});
  cases.back().book.Compressed("page.html", Anchors(50000, true)).Info("TITLE=Linked anchors\n");
  cases.push_back({"one paragraph of 7 MB", {}});
  cases.back().book.Compressed("page.html", Paragraph(1400000)).Info("TITLE=Paragraph\n");
  return cases;
}

struct Run {
  double seconds = 0;
  double mib = 0;
  int status = 0;
};

// Runs `argv` with its output discarded; its wall time and peak memory.
Run Measure(const std::vector<std::string>& argv) {
  const auto start = std::chrono::steady_clock::now();
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr)
      _exit(126);
    alarm(kStopSeconds);  // stays set across exec
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "Usage: quarvel_hostile_bench BIN_DIR [WORK_DIR]\n");
    return 2;
  }
  const fs::path bin = argv[1];
  quarvel::testsupport::TempDir temp;
  const fs::path work = argc == 3 ? fs::path(argv[2]) : temp.path();
  fs::create_directories(work);
  std::printf("%-34s %9s | %8s %9s %4s | %8s %9s %4s\n", "book", "size", "convert", "peak", "exit", "thumb", "peak",
              "exit");
  bool within = true;
  int k = 0;
  for (Case& c : Cases()) {
    const std::string book = (work / ("hostile-" + std::to_string(++k) + ".rb")).string();
    c.book.Save(book);
    const Run convert = Measure({(bin / "quarvel-cli").string(), "convert", book, "-o", book + ".epub", "--force"});
    const Run thumb = Measure({(bin / "quarvel-thumbnailer").string(), "-s", "256", book, book + ".png"});
    std::printf("%-34s %6.0f KB | %6.2f s %5.0f MiB %4d | %6.2f s %5.0f MiB %4d\n", c.name,
                static_cast<double>(fs::file_size(book)) / 1000.0, convert.seconds, convert.mib, convert.status,
                thumb.seconds, thumb.mib, thumb.status);
    for (const Run& r : {convert, thumb}) within = within && r.seconds <= kBoundSeconds && r.mib <= kBoundMiB;
  }
  std::printf("bounds: %.0f s and %.0f MiB per program and book: %s\n", kBoundSeconds, kBoundMiB,
              within ? "all within" : "NOT all within");
  return 0;
}
