// SPDX-License-Identifier: MIT
#include "reader/detail/PageDecoder.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

namespace quarvel {

namespace {

// --- The deflate format (RFC 1951), as far as a block header goes ----------
constexpr size_t kZlibHeaderSize = 2;
constexpr uint32_t kStoredBlock = 0, kDynamicBlock = 2;
constexpr int kMaxLiteralLengthCodes = 286;  // symbols 0 .. 285 exist
constexpr int kMaxDistanceCodes = 30;        // symbols 0 .. 29 exist
constexpr int kCodeLengthCodes = 19;
constexpr int kMaxCodeLengthBits = 7;
constexpr int kMaxCodeBits = 15;
constexpr int kEndOfBlock = 256;
// How many times a code length symbol puts its length: a base and a number
// of extra bits (none for the lengths 0 .. 15 themselves).
constexpr std::array<int, kCodeLengthCodes> kRepeatBase = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 11};
constexpr std::array<int, kCodeLengthCodes> kRepeatBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
// The order in which the code length code's lengths are stored.
constexpr std::array<uint8_t, kCodeLengthCodes> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                    11, 4,  12, 3, 13, 2, 14, 1, 15};

// Bits of a deflate stream, least significant first. Bits beyond the end
// of the input read as zero; InBounds() tells afterwards whether any was
// taken, so the walk over a header needs no check per bit.
class BitReader {
 public:
  BitReader(const unsigned char* p, size_t n) : p_(p), end_(p + n) {}
  // Makes sure the next `count` bits (at most 56) are at hand in Bits().
  void Ensure(int count) {
    if (held_ < count) Refill();
  }
  uint64_t Bits() const { return bits_; }
  // The next `count` bits (at most 32) without taking them.
  uint32_t Peek(int count) {
    Ensure(count);
    return static_cast<uint32_t>(bits_ & ((uint64_t{1} << count) - 1));
  }
  void Drop(int count) {
    bits_ >>= count;
    held_ -= count;
  }
  uint32_t Take(int count) {
    const uint32_t value = Peek(count);
    Drop(count);
    return value;
  }
  // Whether every bit taken so far lay in the input.
  bool InBounds() const { return held_ >= 8 * past_; }

 private:
  void Refill() {
    if (end_ - p_ >= 8) {
      // As many whole bytes as fit, from one little-endian word.
      uint64_t word = 0;
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, p_, sizeof word);
      } else {
        for (int b = 0; b < 8; ++b) word |= static_cast<uint64_t>(p_[b]) << (8 * b);
      }
      const int bytes = (63 - held_) / 8;
      bits_ |= word << held_;
      held_ += 8 * bytes;
      p_ += bytes;
      bits_ &= (uint64_t{1} << held_) - 1;  // held_ stays below 64
      return;
    }
    for (; held_ <= 56; held_ += 8) {
      if (p_ < end_)
        bits_ |= static_cast<uint64_t>(*p_++) << held_;
      else
        ++past_;
    }
  }

  const unsigned char* p_;
  const unsigned char* end_;
  uint64_t bits_ = 0;
  int held_ = 0;
  int past_ = 0;  // zero bytes read beyond the end
};

using LengthCounts = std::array<int, kMaxCodeBits + 1>;  // codes of each length; [0] is not looked at

// How much of the code space a code with these length counts leaves unused,
// in units of its longest code: 0 for a complete code, negative for one
// that overfills it.
int Unfilled(const LengthCounts& count, int maxBits) {
  int left = 1;
  for (int len = 1; len <= maxBits; ++len) {
    left = 2 * left - count[static_cast<size_t>(len)];
    if (left < 0) return left;
  }
  return left;
}

// A code of length n takes 2^(15 - n) of the 2^15 patterns of the longest
// code; a length of 0 is no code. One more "length" stands for the one
// before the first (a repeat with nothing to repeat): its share is so large
// that no code it is part of can come out complete.
constexpr int64_t kFullCodeSpace = int64_t{1} << kMaxCodeBits;
constexpr int kNoLength = kMaxCodeBits + 1;
constexpr std::array<int64_t, kNoLength + 1> kShareOfLength = [] {
  std::array<int64_t, kNoLength + 1> share{};
  for (int len = 1; len <= kMaxCodeBits; ++len) share[static_cast<size_t>(len)] = kFullCodeSpace >> len;
  share[kNoLength] = int64_t{1} << 40;
  return share;
}();

// The 7-bit patterns reversed: codes are sent from their first bit on, which
// comes out as the lowest bit of what the reader peeks.
constexpr std::array<uint8_t, 1 << kMaxCodeLengthBits> kReversed = [] {
  std::array<uint8_t, 1 << kMaxCodeLengthBits> r{};
  for (int v = 0; v < (1 << kMaxCodeLengthBits); ++v)
    for (int b = 0; b < kMaxCodeLengthBits; ++b)
      if (v & (1 << b)) r[static_cast<size_t>(v)] |= static_cast<uint8_t>(1 << (kMaxCodeLengthBits - 1 - b));
  return r;
}();

// The canonical code of the code length alphabet, decoded by a table of all
// its 7-bit patterns. Made only from a complete code, so that every pattern
// is some symbol's code. An entry also holds what the symbol's extra bits
// mean, so that a step takes a symbol and its extra bits in one go.
class CodeLengthCode {
 public:
  // The most bits one step takes: a code and its extra bits.
  static constexpr int kMaxStepBits = kMaxCodeLengthBits + 7;

  // Step::length of symbol 16: the length before it, put again.
  static constexpr uint8_t kPrevious = 0xFF;

  struct Step {
    uint8_t length;     // the length the symbol puts: itself (0 .. 15), 0 for 17 and 18, kPrevious for 16
    uint8_t codeBits;   // the code's length
    uint8_t extraBits;  // 2 for symbol 16, 3 for 17, 7 for 18, else 0
    uint8_t base;       // how many times the length is put, before the extra bits
  };

  CodeLengthCode(const std::array<uint8_t, kCodeLengthCodes>& lengths, const LengthCounts& count) {
    std::array<int, kMaxCodeLengthBits + 1> next{};
    for (int len = 1, code = 0; len <= kMaxCodeLengthBits; ++len) {
      code = (code + (len > 1 ? count[static_cast<size_t>(len - 1)] : 0)) << 1;
      next[static_cast<size_t>(len)] = code;
    }
    for (int s = 0; s < kCodeLengthCodes; ++s) {
      const int len = lengths[static_cast<size_t>(s)];
      if (len == 0) continue;
      const int code = next[static_cast<size_t>(len)]++;
      const Step step = {static_cast<uint8_t>(s < 16    ? s
                                              : s == 16 ? kPrevious
                                                        : 0),
                         static_cast<uint8_t>(len), static_cast<uint8_t>(kRepeatBits[static_cast<size_t>(s)]),
                         static_cast<uint8_t>(kRepeatBase[static_cast<size_t>(s)])};
      for (int fill = kReversed[static_cast<size_t>(code << (kMaxCodeLengthBits - len))];
           fill < (1 << kMaxCodeLengthBits); fill += 1 << len)
        table_[static_cast<size_t>(fill)] = step;
    }
  }
  // The step the next bits begin; the caller has made sure of kMaxStepBits.
  const Step& At(uint64_t bits) const { return table_[bits & ((1u << kMaxCodeLengthBits) - 1)]; }

 private:
  std::array<Step, 1 << kMaxCodeLengthBits> table_;  // every entry is filled: the code is complete
};

// The header of a block with its own codes, from just after its type bits.
// True when it is valid with complete codes, and the table sizes are within
// the format's limits.
bool SoundDynamicHeader(BitReader& in) {
  const int literalCodes = 257 + static_cast<int>(in.Take(5));
  const int distanceCodes = 1 + static_cast<int>(in.Take(5));
  const int codeLengthCodes = 4 + static_cast<int>(in.Take(4));
  if (literalCodes > kMaxLiteralLengthCodes || distanceCodes > kMaxDistanceCodes) return false;

  std::array<uint8_t, kCodeLengthCodes> codeLengths{};
  LengthCounts count{};
  for (int i = 0; i < codeLengthCodes; ++i) {
    const uint32_t len = in.Take(3);
    codeLengths[kCodeLengthOrder[static_cast<size_t>(i)]] = static_cast<uint8_t>(len);
    ++count[len];
  }
  if (Unfilled(count, kMaxCodeLengthBits) != 0) return false;
  const CodeLengthCode code(codeLengths, count);

  // The lengths of both codes come as one sequence; a repeat may run from
  // the one into the other. The walk has no branch on the kind of symbol
  // (pages differ too much for a branch predictor to learn them), and adds
  // up the shares of the code space the lengths take: a code is complete
  // when they fill it exactly. Only the two places where the sequence
  // changes meaning take a branch, once each: the end-of-block symbol's
  // length, and the first length of the distance code, where the sum so far
  // is the literal/length code's.
  const int total = literalCodes + distanceCodes;
  int64_t space = 0, literalSpace = -1;
  int previous = kNoLength, endOfBlockLength = 0;
  int next = kEndOfBlock;  // the next of those places
  int have = 0;
  while (have < total) {
    in.Ensure(CodeLengthCode::kMaxStepBits);
    const uint64_t bits = in.Bits();
    const CodeLengthCode::Step& step = code.At(bits);
    const int extra = static_cast<int>((bits >> step.codeBits) & ((1u << step.extraBits) - 1));
    in.Drop(step.codeBits + step.extraBits);
    // A length (0 .. 15) stands for itself; 16 repeats the one before it
    // (before the first there is none), 17 and 18 are runs of zeros.
    const int value = step.length == CodeLengthCode::kPrevious ? previous : step.length;
    const int repeat = step.base + extra;
    const int64_t share = kShareOfLength[static_cast<size_t>(value)];
    const int end = have + repeat;
    space += repeat * share;
    if (end > next) {
      if (next == kEndOfBlock) {
        endOfBlockLength = value;
        next = literalCodes;
      }
      if (next == literalCodes && end > literalCodes) {
        const int64_t distances = (end - literalCodes) * share;
        literalSpace = space - distances;
        space = distances;
        next = INT_MAX;
      }
    }
    have = end;
    previous = value;
  }
  // A run past the end of the tables is as bad as a repeat with nothing before it.
  return have == total && in.InBounds() && endOfBlockLength != 0 && literalSpace == kFullCodeSpace &&
         space == kFullCodeSpace;
}

}  // namespace

bool DecodersAgree(const unsigned char* in, size_t size) {
  if (size <= kZlibHeaderSize) return false;
  BitReader bits(in + kZlibHeaderSize, size - kZlibHeaderSize);
  const uint32_t final = bits.Take(1), type = bits.Take(2);
  if (final != 1) return false;
  // A stored block is checked and copied the same way by both.
  if (type == kStoredBlock) return true;
  return type == kDynamicBlock && SoundDynamicHeader(bits);
}

PageDecoder::PageDecoder(bool useLibdeflate) {
  if (useLibdeflate) fast_ = libdeflate_alloc_decompressor();
}

PageDecoder::~PageDecoder() {
  if (fast_) libdeflate_free_decompressor(fast_);
}

bool PageDecoder::Decode(const unsigned char* in, size_t inSize, unsigned char* out, size_t want, bool whole) {
  if (want == 0 || want > UINT_MAX || inSize > UINT_MAX) return false;
  if (fast_ && DecodersAgree(in, inSize)) {
    // A clean decode of exactly all the bytes, or else the slower way: zlib
    // stops at `want` bytes, so a stream that holds more, or is damaged only
    // past them, still gives a page there.
    size_t used = 0, got = 0;
    if (libdeflate_zlib_decompress_ex(fast_, in, inSize, out, want, &used, &got) == LIBDEFLATE_SUCCESS && got == want &&
        used == inSize)
      return true;
  }
  return DecodeWithZlib(in, inSize, out, want, whole);
}

// What the stream path does, with all the input at hand: zlib gives the same
// bytes however its input is split.
bool PageDecoder::DecodeWithZlib(const unsigned char* in, size_t inSize, unsigned char* out, size_t want, bool whole) {
  ZlibInflater::Outcome outcome;
  try {
    outcome = zlib_.RunInMemory({in, inSize}, out, want);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Input that runs out first is "page data cut short" on the stream path.
  if (outcome.Failed() || outcome.out != want) return false;
  if (!whole) return true;
  if (!outcome.ended) {
    // The stream must end right here: room for one byte more shows whether
    // it does.
    unsigned char more = 0;
    outcome = zlib_.Continue([]() -> std::span<const unsigned char> { return {}; }, &more, 1);
    if (outcome.Failed() || !outcome.ended || outcome.out != 0) return false;
  }
  return outcome.inputLeft == 0;
}

}  // namespace quarvel
