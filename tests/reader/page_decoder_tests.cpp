// SPDX-License-Identifier: MIT
// Pages decoded in memory must be exactly what the zlib stream path gives,
// and the libdeflate shortcut is taken only on streams where the two
// decoders cannot disagree.

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <functional>
#include <optional>

#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "reader/detail/PageDecoder.h"
#include "reader/detail/PageInflate.h"
#include "tests/support/ReaderTestUtil.h"

namespace quarvel {
namespace {

using testsupport::Pattern;
using testsupport::TempDir;
using testsupport::WriteFile;
using testsupport::ZlibCompress;
using testsupport::ZlibCompressWith;

// Bits least significant first, as deflate sends them.
class BitWriter {
 public:
  void Put(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) Bit((value >> i) & 1);
  }
  // A Huffman code goes out from its first (highest) bit on.
  void PutCode(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1);
  }
  const std::string& Bytes() const { return bytes_; }
  // Fills the last byte with zeros.
  void Align() { used_ = 8; }

 private:
  void Bit(uint32_t b) {
    if (used_ == 8) {
      bytes_ += '\0';
      used_ = 0;
    }
    bytes_.back() = static_cast<char>(bytes_.back() | (b << used_++));
  }
  std::string bytes_;
  int used_ = 8;
};

constexpr std::array<int, 19> kOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The canonical codes of a set of code lengths.
std::vector<uint32_t> Canonical(const std::vector<int>& lengths) {
  std::vector<uint32_t> code(lengths.size());
  for (int len = 1, next = 0; len <= 15; ++len) {
    for (size_t s = 0; s < lengths.size(); ++s)
      if (lengths[s] == len) code[s] = static_cast<uint32_t>(next++);
    next <<= 1;
  }
  return code;
}

// The header of a block with its own codes, stated by its code lengths.
struct Header {
  bool final = true;
  std::vector<int> literal, distance;  // code lengths; their sizes are the table sizes
  std::array<int, 19> codeLengthCode{};
  // The code length sequence as (symbol, extra bits); empty: every length
  // sent as its own symbol.
  std::vector<std::pair<int, uint32_t>> sequence;

  // Puts literal/length symbol `s` of this block's code.
  void PutLiteral(BitWriter& w, int s) const {
    w.PutCode(Canonical(literal)[static_cast<size_t>(s)], literal[static_cast<size_t>(s)]);
  }

  // The zlib header and this block's header; then, when `data` is given,
  // what it puts, the end-of-block code and the check value of `content`.
  std::string Stream(const std::function<void(BitWriter&)>& data = {}, std::string_view content = {}) const {
    BitWriter w;
    w.Put(0x78, 8);
    w.Put(0x01, 8);
    w.Put(final ? 1 : 0, 1);
    w.Put(2, 2);
    w.Put(static_cast<uint32_t>(literal.size() - 257), 5);
    w.Put(static_cast<uint32_t>(distance.size() - 1), 5);
    w.Put(19 - 4, 4);
    for (int s : kOrder) w.Put(static_cast<uint32_t>(codeLengthCode[static_cast<size_t>(s)]), 3);
    // Canonical codes of the code length code.
    std::array<uint32_t, 19> code{};
    for (int len = 1, next = 0; len <= 7; ++len) {
      for (int s = 0; s < 19; ++s)
        if (codeLengthCode[static_cast<size_t>(s)] == len) code[static_cast<size_t>(s)] = static_cast<uint32_t>(next++);
      next <<= 1;
    }
    std::vector<std::pair<int, uint32_t>> symbols = sequence;
    if (symbols.empty()) {
      for (int len : literal) symbols.emplace_back(len, 0);
      for (int len : distance) symbols.emplace_back(len, 0);
    }
    for (const auto& [s, extra] : symbols) {
      w.PutCode(code[static_cast<size_t>(s)], codeLengthCode[static_cast<size_t>(s)]);
      if (s >= 16) w.Put(extra, s == 16 ? 2 : s == 17 ? 3 : 7);
    }
    if (!data) return w.Bytes();
    data(w);
    PutLiteral(w, 256);
    w.Align();
    const uLong check = adler32(1, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
    for (int shift = 24; shift >= 0; shift -= 8) w.Put(static_cast<uint32_t>(check >> shift) & 0xFF, 8);
    return w.Bytes();
  }
};

// A sound header: literals 0..253 and end-of-block with 8 bits, 254 and 255
// with 9; two distance codes of 1 bit; the lengths 8, 1 and 9 coded with 1,
// 2 and 2 bits.
Header Sound() {
  Header h;
  h.literal.assign(257, 8);
  h.literal[254] = h.literal[255] = 9;
  h.distance = {1, 1};
  h.codeLengthCode[8] = 1;
  h.codeLengthCode[1] = 2;
  h.codeLengthCode[9] = 2;
  return h;
}

TEST(DecodersAgree, OnlyOneFinalBlockWithASoundCompleteHeader) {
  const std::string text = Pattern(4096);
  struct Case {
    const char* what;
    std::string stream;
    bool agree;
  };
  std::vector<Case> cases = {
      {"a page as zlib writes it", ZlibCompress(text, 6), true},
      {"a stored page", ZlibCompress(text, 0), true},
      {"fixed codes", ZlibCompressWith(text, 6, Z_FIXED), false},
      {"several blocks", ZlibCompressWith(text, 6, Z_DEFAULT_STRATEGY, 1000), false},
      {"crafted, sound", Sound().Stream(), true},
      {"cut short", Sound().Stream().substr(0, 12), false},
      {"nothing after the zlib header", std::string("\x78\x01", 2), false},
  };
  Header h = Sound();
  h.final = false;
  cases.push_back({"not the final block", h.Stream(), false});
  h = Sound();
  h.literal.resize(287, 0);
  cases.push_back({"287 literal/length codes", h.Stream(), false});
  h = Sound();
  h.distance.resize(31, 0);
  cases.push_back({"31 distance codes", h.Stream(), false});
  h = Sound();
  h.distance = {1, 0};
  cases.push_back({"one distance code", h.Stream(), false});
  h = Sound();
  h.distance = {0, 0};
  cases.push_back({"no distance code", h.Stream(), false});
  h = Sound();
  h.literal[254] = h.literal[255] = 8;
  h.literal[256] = 0;
  h.codeLengthCode[9] = 0;
  h.codeLengthCode[0] = 2;
  cases.push_back({"no end-of-block code", h.Stream(), false});
  h = Sound();
  h.codeLengthCode[9] = 3;
  cases.push_back({"a code length code that does not fill its space", h.Stream(), false});
  h = Sound();
  h.codeLengthCode = {};
  h.codeLengthCode[8] = 1;
  h.codeLengthCode[1] = h.codeLengthCode[9] = 3;
  h.codeLengthCode[16] = 2;
  h.sequence = {{16, 0}};
  cases.push_back({"a repeat with nothing before it", h.Stream(), false});
  h.codeLengthCode[16] = 0;
  h.codeLengthCode[17] = 2;
  h.sequence.clear();
  for (int len : h.literal) h.sequence.emplace_back(len, 0);
  h.sequence.emplace_back(1, 0);
  h.sequence.emplace_back(17, 0);  // three more lengths where one is left
  cases.push_back({"a repeat that runs past the tables", h.Stream(), false});
  // Read as three zeros, the leading repeat would leave complete codes:
  // literals 3 and 4 with 7 bits, 5 .. 256 with 8, two distance codes.
  h = Sound();
  h.literal.assign(257, 8);
  h.literal[0] = h.literal[1] = h.literal[2] = 0;
  h.literal[3] = h.literal[4] = 7;
  h.codeLengthCode = {};
  h.codeLengthCode[16] = h.codeLengthCode[7] = h.codeLengthCode[8] = h.codeLengthCode[1] = 2;
  h.sequence = {{16, 0}};
  for (size_t s = 3; s < h.literal.size(); ++s) h.sequence.emplace_back(h.literal[s], 0);
  for (int len : h.distance) h.sequence.emplace_back(len, 0);
  cases.push_back({"a leading repeat, complete if it repeated zeros", h.Stream(), false});
  h.codeLengthCode[16] = 0;
  h.codeLengthCode[17] = 2;
  h.sequence.front() = {17, 0};
  cases.push_back({"the same with three zeros", h.Stream(), true});
  // One repeat puts the end-of-block length and all four distance lengths:
  // literal 0 with 1 bit, 255 and 256 with 2; distances with 2 bits.
  h = Sound();
  h.literal.assign(257, 0);
  h.literal[0] = 1;
  h.literal[255] = h.literal[256] = 2;
  h.distance = {2, 2, 2, 2};
  h.codeLengthCode = {};
  h.codeLengthCode[1] = h.codeLengthCode[2] = h.codeLengthCode[16] = h.codeLengthCode[18] = 2;
  h.sequence = {{1, 0}, {18, 127}, {18, 105}, {2, 0}, {16, 2}};
  cases.push_back({"a repeat across the end-of-block length into the distances", h.Stream(), true});
  h.distance = {2, 2, 2};
  h.sequence.back() = {16, 1};
  cases.push_back({"the same, one distance code short", h.Stream(), false});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.stream.data());
    EXPECT_EQ(DecodersAgree(bytes, c.stream.size()), c.agree);
  }
}

// Where the decoders disagree: a distance code of a single codeword, whose
// unused pattern zlib refuses and libdeflate takes for that codeword. The
// page must be refused as zlib refuses it.
TEST(DecodersAgree, WhereTheDecodersDisagreeThePageIsRefused) {
  // Literals 0 .. 253 with 8 bits, 254 .. 257 (257: a match of 3) with 9.
  Header h;
  h.literal.assign(258, 8);
  for (int s = 254; s <= 257; ++s) h.literal[static_cast<size_t>(s)] = 9;
  h.distance = {1};  // one code, "0"; "1" is no code at all
  h.codeLengthCode[8] = 1;
  h.codeLengthCode[1] = 2;
  h.codeLengthCode[9] = 2;
  // "A", then a match of 3 at distance 1 sent with the unused pattern "1".
  const std::string stream = h.Stream(
      [&h](BitWriter& w) {
        h.PutLiteral(w, 'A');
        h.PutLiteral(w, 257);
        w.Put(1, 1);
      },
      "AAAA");
  const auto* bytes = reinterpret_cast<const unsigned char*>(stream.data());
  EXPECT_FALSE(DecodersAgree(bytes, stream.size()));
  for (bool useLibdeflate : {true, false}) {
    PageDecoder decoder(useLibdeflate);
    std::string out(4, '\0');
    EXPECT_FALSE(decoder.Decode(bytes, stream.size(), reinterpret_cast<unsigned char*>(out.data()), 4))
        << "libdeflate " << useLibdeflate << " gave \"" << out << "\"";
  }
}

// What the zlib stream path writes for a page held by a file of its own, or
// nothing when it raises.
std::optional<std::string> StreamPath(const std::string& page, size_t want) {
  TempDir dir;
  WriteFile(dir / "page", page);
  FileStream book(dir / "page", FileStream::Mode::OpenRead);
  std::string out(want, '\0');
  try {
    PageInflater inflater;
    const auto r = inflater.Inflate(book, 0, static_cast<int64_t>(page.size()),
                                    reinterpret_cast<unsigned char*>(out.data()), want);
    if (r.size != want) return std::nullopt;
  } catch (const EQuarvelError&) {
    return std::nullopt;
  }
  return out;
}

TEST(PageDecoder, DecodesExactlyWhatTheStreamPathWritesOrLeavesThePage) {
  const std::string text = Pattern(4096);
  const std::string page = ZlibCompress(text, 6);
  std::string badCheck = page;
  badCheck.back() = static_cast<char>(badCheck.back() ^ 1);
  std::string corrupt = page;
  corrupt[page.size() / 2] = static_cast<char>(corrupt[page.size() / 2] ^ 0x5A);
  struct Case {
    const char* what;
    std::string page;
    size_t want;
    bool decoded;
    bool whole;  // one stream that ends with the page's last byte and its `want`th
  };
  const Case cases[] = {
      {"a whole page", page, 4096, true, true},
      {"the first bytes of a page", page, 1000, true, false},
      {"a stream with bytes after its end", page + "JUNK", 4096, true, false},
      {"a stream with one byte after its end", page + "J", 4096, true, false},
      {"a wrong check value after the content", badCheck, 4096, false, false},
      {"fixed codes", ZlibCompressWith(text, 6, Z_FIXED), 4096, true, true},
      {"several blocks", ZlibCompressWith(text, 6, Z_DEFAULT_STRATEGY, 1000), 4096, true, true},
      {"stored", ZlibCompress(text, 0), 4096, true, true},
      {"a short page, whole", ZlibCompress(text.substr(0, 100), 6), 100, true, true},
      {"a stream that ends short", ZlibCompress(text.substr(0, 100), 6), 4096, false, false},
      {"a stream cut short", page.substr(0, page.size() / 2), 4096, false, false},
      {"a stream without its check value", page.substr(0, page.size() - 4), 4096, true, false},
      {"corrupt data", corrupt, 4096, false, false},
      {"not zlib", std::string(50, 'z'), 4096, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::string> expected = StreamPath(c.page, c.want);
    ASSERT_EQ(expected.has_value(), c.decoded);
    for (bool useLibdeflate : {true, false}) {
      PageDecoder decoder(useLibdeflate);
      std::string out(c.want, '\0');
      const bool decoded = decoder.Decode(reinterpret_cast<const unsigned char*>(c.page.data()), c.page.size(),
                                          reinterpret_cast<unsigned char*>(out.data()), c.want);
      EXPECT_EQ(decoded, c.decoded) << "libdeflate " << useLibdeflate;
      if (decoded && expected) {
        EXPECT_EQ(out, *expected) << "libdeflate " << useLibdeflate;
      }
      std::string wholeOut(c.want, '\0');
      EXPECT_EQ(decoder.DecodeWhole(reinterpret_cast<const unsigned char*>(c.page.data()), c.page.size(),
                                    reinterpret_cast<unsigned char*>(wholeOut.data()), c.want),
                c.whole)
          << "libdeflate " << useLibdeflate;
    }
  }
}

}  // namespace
}  // namespace quarvel
