// SPDX-License-Identifier: MIT
#pragma once
// Decoding one page whose compressed bytes are all in memory, for the pages
// that extraction and the check of a book decode ahead
// (reader/detail/BookPipeline).
//
// The contract is sameness: a page is decoded here only when the zlib stream
// path (PageInflater::InflatePage) would write exactly the same bytes
// without an error. Anything else -- bad data, a stream that ends short or
// runs on, bytes after its end, or a stream on which the two decoders might
// disagree -- is left to that path, which then writes or raises exactly what
// it always did.

#include <cstddef>

#include "reader/detail/ZlibInflate.h"

struct libdeflate_decompressor;

namespace quarvel {

class PageDecoder {
 public:
  // With `useLibdeflate`, pages that libdeflate decodes exactly as zlib
  // would are decoded by libdeflate; all others (and every page without it)
  // by zlib.
  explicit PageDecoder(bool useLibdeflate);
  ~PageDecoder();
  PageDecoder(const PageDecoder&) = delete;
  PageDecoder& operator=(const PageDecoder&) = delete;

  // Decodes the zlib stream in[0 .. inSize) -- all of a page's compressed
  // bytes -- into out[0 .. want). Returns true when it wrote exactly the
  // `want` bytes the zlib stream path gives for these bytes (that path stops
  // once `want` bytes are out, so bytes the stream holds beyond them do not
  // matter). False otherwise, with out[0 .. want) undefined. Raises nothing;
  // without memory for zlib's state it just returns false.
  bool Decode(const unsigned char* in, size_t inSize, unsigned char* out, size_t want) {
    return Decode(in, inSize, out, want, false);
  }
  // As Decode, and true only when in[0 .. inSize) is besides exactly one
  // zlib stream that ends with byte `want` of its output and with byte
  // inSize - 1 of its input: a page sound to the last byte. False may also
  // be said of a sound page (rarely: one libdeflate does not take whose end
  // zlib does not reach at once); a caller that must know asks zlib itself.
  bool DecodeWhole(const unsigned char* in, size_t inSize, unsigned char* out, size_t want) {
    return Decode(in, inSize, out, want, true);
  }

 private:
  bool Decode(const unsigned char* in, size_t inSize, unsigned char* out, size_t want, bool whole);
  bool DecodeWithZlib(const unsigned char* in, size_t inSize, unsigned char* out, size_t want, bool whole);

  libdeflate_decompressor* fast_ = nullptr;
  ZlibInflater zlib_;
};

// True when libdeflate and zlib are certain to agree on the zlib stream
// in[0 .. size): either both decode it to the same bytes or both refuse it.
// The two differ only on streams that no compressor writes -- codes that do
// not fill their code space, symbols and table sizes beyond the format's
// limits, a repeat that runs past the table -- and this looks for a stream
// that plainly has none of them: one final block, stored or with its own
// Huffman codes, whose header is valid with complete codes. Any other stream
// (a fixed-code block, several blocks) gives false, however sound.
bool DecodersAgree(const unsigned char* in, size_t size);

}  // namespace quarvel
