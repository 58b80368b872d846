// SPDX-License-Identifier: MIT
#include "book/Identifier.h"

#include <openssl/evp.h>

#include <array>
#include <cctype>
#include <memory>
#include <vector>

#include "base/Exceptions.h"
#include "base/FileStream.h"

namespace quarvel::book {

namespace {

// Quarvel's UUID namespace for books (864865b9-d30c-5b34-94da-d8bff2b70d99),
// itself the version 5 UUID of "https://quarvel.example.org/rb-book" in the
// URL namespace.
constexpr std::array<unsigned char, 16> kBookNamespace = {0x86, 0x48, 0x65, 0xb9, 0xd3, 0x0c, 0x5b, 0x34,
                                                          0x94, 0xda, 0xd8, 0xbf, 0xf2, 0xb7, 0x0d, 0x99};
// BookUuid reads the book in blocks of 65536 bytes, so its memory use does not grow with the book.
constexpr size_t kReadBlock = 1 << 16;

// Lets the unique_ptr in BookUuid release the digest context on every way out, also when a read
// throws halfway.
struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Weights the digits 10 down to 1: 0306406152 gives 27+42+24+24+3+10+2 = 132 = 12 * 11, so it
// passes. The length is not checked here; the caller must pass ten characters.
bool ValidIsbn10(const std::string& d) {
  int sum = 0;
  for (size_t i = 0; i < 10; ++i) sum += static_cast<int>(10 - i) * (d[i] == 'X' ? 10 : d[i] - '0');
  return sum % 11 == 0;
}

// Weights the digits 1, 3, 1, 3, ...: 9780306406157 sums to 100 and passes. There is no case for
// X, so the caller must rule it out first.
bool ValidIsbn13(const std::string& d) {
  int sum = 0;
  for (size_t i = 0; i < 13; ++i) sum += (i % 2 ? 3 : 1) * (d[i] - '0');
  return sum % 10 == 0;
}

}  // namespace

std::optional<std::string> NormalizeIsbn(std::string_view text) {
  std::string digits;
  std::string_view t = text;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  if (t.size() >= 4 && std::toupper(static_cast<unsigned char>(t[0])) == 'I' &&
      std::toupper(static_cast<unsigned char>(t[1])) == 'S' && std::toupper(static_cast<unsigned char>(t[2])) == 'B' &&
      std::toupper(static_cast<unsigned char>(t[3])) == 'N') {
    t.remove_prefix(4);
    if (!t.empty() && t.front() == ':') t.remove_prefix(1);
  }
  // An X is taken only as the tenth character, so ValidIsbn10 can meet it only in the check
  // digit's place.
  for (char c : t) {
    if (c >= '0' && c <= '9')
      digits += c;
    else if ((c == 'X' || c == 'x') && digits.size() == 9)
      digits += 'X';
    else if (c != '-' && c != ' ' && c != '\t' && c != '\r' && c != '\n')
      return std::nullopt;
  }
  if (digits.size() == 10 && ValidIsbn10(digits)) return digits;
  // Three digits may follow an X taken as the tenth character, which also makes 13; the search for
  // X keeps such text from ValidIsbn13.
  if (digits.size() == 13 && digits.find('X') == std::string::npos && ValidIsbn13(digits)) return digits;
  return std::nullopt;
}

std::string BookUuid(const FileStream& file) {
  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1) throw std::bad_alloc();
  // The namespace must be hashed before the book's bytes, as version 5 UUIDs require; another
  // order would change every book's identifier.
  EVP_DigestUpdate(ctx.get(), kBookNamespace.data(), kBookNamespace.size());
  const std::unique_ptr<FileStream> book = file.Another();
  std::vector<unsigned char> block(kReadBlock);
  int64_t remaining = book->Size();
  while (remaining > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(remaining, kReadBlock));
    book->ReadBuffer(block.data(), want);
    EVP_DigestUpdate(ctx.get(), block.data(), want);
    remaining -= static_cast<int64_t>(want);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &size);
  // SHA-1 gives 20 bytes, of which the first 16 become the UUID. The high bits are overwritten
  // before the hex is written: 0xA7 here becomes 0x57, and 0xFF in byte 8 becomes 0xBF.
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x50);  // version 5
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static const char kHex[] = "0123456789abcdef";
  std::string uuid = "urn:uuid:";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) uuid += '-';
    uuid += kHex[digest[i] >> 4];
    uuid += kHex[digest[i] & 15];
  }
  return uuid;
}

}  // namespace quarvel::book
