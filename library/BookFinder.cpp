// SPDX-License-Identifier: MIT
#include "library/BookFinder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>

#include "base/Exceptions.h"
#include "reader/BookIndex.h"
#include "reader/RbFormat.h"

namespace quarvel::library {

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened, in the words of a probe that fails there.
std::string CannotOpenText(const std::string& path, int errorCode, const ErrorWords& words) {
  ProbeFailure failure;
  failure.problem = ProbeProblem::CannotOpen;
  failure.systemError = errorCode;
  return words(EProbeError(path, failure));
}

// 0 when the file begins like a book, -1 when it does not, else the errno
// that kept it from being read.
int CheckLeadingBytes(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno;
  char head[rb::kLeadingMagicSize] = {};
  const ssize_t got = pread(fd, head, sizeof head, 0);
  const int readError = got < 0 ? errno : 0;
  close(fd);
  if (readError != 0) return readError;
  return got > 0 && rb::HasLeadingMagic(std::string_view(head, static_cast<size_t>(got))) ? 0 : -1;
}

// Every file beneath `top`, directories one at a time from a list (no
// recursion, however deep the tree).
void Search(const std::string& top, std::vector<FoundBook>& found, const ErrorWords& words) {
  std::vector<FoundBook> here;
  std::vector<fs::path> toList = {top};
  while (!toList.empty()) {
    const fs::path dir = std::move(toList.back());
    toList.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::directory_entry& entry = *it;
      std::error_code typeError;
      if (entry.is_symlink(typeError) ? false : entry.is_directory(typeError)) {
        toList.push_back(entry.path());
        continue;
      }
      if (!entry.is_regular_file(typeError)) continue;  // devices, pipes, links to directories, broken links
      const std::string path = entry.path().string();
      const int check = CheckLeadingBytes(path);
      if (check == 0)
        here.push_back({path, entry.path().lexically_relative(top).string(), ""});
      else if (check > 0)
        here.push_back({path, path, CannotOpenText(path, check, words)});
    }
    if (ec) {
      const ESystemError error("cannot search the directory: " + SystemErrorText(ec.value()), ec.value(),
                               ErrorCause::SystemCall);
      here.push_back({dir.string(), dir.string(), words(error)});
    }
  }
  std::sort(here.begin(), here.end(), [](const FoundBook& a, const FoundBook& b) { return a.path < b.path; });
  found.insert(found.end(), here.begin(), here.end());
}

}  // namespace

std::vector<FoundBook> FindBooks(const std::vector<std::string>& paths, bool recursive, const ErrorWords& words) {
  std::vector<FoundBook> found;
  for (const std::string& path : paths) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
      found.push_back({path, fs::path(path).filename().string(), ""});
    } else if (!recursive) {
      const EQuarvelError error("is a directory (give -r to search it for books)", ErrorCause::NotABook,
                                ErrorSubject::Book);
      found.push_back({path, path, words(error)});
    } else {
      Search(path, found, words);
    }
  }
  return found;
}

}  // namespace quarvel::library
