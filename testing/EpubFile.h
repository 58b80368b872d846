// SPDX-License-Identifier: MIT
#pragma once
// Reads an EPUB written by the conversion for the tests: its members in
// order with their bytes and how each was stored.

#include <string>
#include <vector>

namespace quarvel::testsupport {

struct EpubMember {
  std::string name;
  std::string data;
  bool compressed = false;
  unsigned extraFieldBytes = 0;  // local header's extra field length
};

class EpubFile {
 public:
  // Reads every member of the ZIP file at `path`; throws std::runtime_error
  // when it is not one.
  explicit EpubFile(const std::string& path);

  const std::vector<EpubMember>& Members() const { return members_; }
  std::vector<std::string> Names() const;
  bool Has(const std::string& name) const;
  // The member's bytes; throws std::runtime_error when there is none.
  const std::string& Data(const std::string& name) const;
  // What lies between <body ...> and </body> of the member.
  std::string Body(const std::string& name) const;

 private:
  std::vector<EpubMember> members_;
};

}  // namespace quarvel::testsupport
