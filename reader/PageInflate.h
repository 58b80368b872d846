#pragma once
// Inflating one page of a compressed entry. Every page is a zlib stream of its
// own, so each gets a fresh inflater that starts at the page's first byte.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarvel {

class TFileStream;

class PageInflater {
 public:
  struct Result {
    size_t size = 0;        // bytes written to the output
    bool streamEnded = false;  // the page's zlib stream came to its end
  };

  PageInflater();

  // Inflates the zlib stream that begins at `start` in `book`, taking at most
  // `compressedSize` bytes of it (a page never runs into the next one), into
  // out[0 .. capacity). Stops when `capacity` bytes are out or the stream
  // ends, whichever comes first; nothing is written beyond `capacity`.
  // Raises EReadError("seek beyond end of file") when `start` lies outside the
  // book, EReadError("read beyond end of file") when the book ends first,
  // EReadError("page data cut short") when the page's `compressedSize` bytes
  // are used up first, EZlibError on corrupt data. The book is left where the
  // inflater stopped reading (it reads ahead in blocks of 64 KiB).
  Result Inflate(TFileStream& book, int64_t start, int64_t compressedSize, unsigned char* out,
                 size_t capacity);

 private:
  std::vector<unsigned char> input_;
};

}  // namespace quarvel
