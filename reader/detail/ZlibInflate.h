// SPDX-License-Identifier: MIT
#pragma once
// The one zlib inflate loop of the reader. Every page of a compressed entry
// is a zlib stream of its own; its callers differ only in where the input
// comes from (read from the book piece by piece, or all in memory) and in
// what they make of the outcome (raise, fall back, or describe the damage).

#include <zlib.h>

#include <cstddef>
#include <span>

namespace quarvel {

// One inflater, kept from stream to stream (a reset costs far less than a
// new one).
class ZlibInflater {
 public:
  // How a run ended.
  struct Outcome {
    size_t out = 0;                 // bytes written
    bool ended = false;             // the zlib stream came to its end
    bool inputDone = false;         // the input ran out before the stream ended and before the output was full
    int error = Z_OK;               // a zlib error code (Z_DATA_ERROR for a stream that wants a dictionary), else Z_OK
    const char* message = nullptr;  // zlib's words for the error, if any
    size_t inputLeft = 0;           // bytes of the last input given that the stream did not use

    bool Failed() const { return error != Z_OK; }
  };

  ZlibInflater() = default;
  ~ZlibInflater() {
    if (ready_) inflateEnd(&z_);
  }
  ZlibInflater(const ZlibInflater&) = delete;
  ZlibInflater& operator=(const ZlibInflater&) = delete;

  // Starts a new stream and inflates it into out[0 .. capacity): stops when
  // `capacity` bytes are out, the stream ends, its data is bad, or `more`
  // (called whenever the inflater has used all it was given) returns an
  // empty span. Nothing is written beyond `capacity`. What `more` returns
  // must stay valid until the next call of `more` or the end of the run.
  // Raises std::bad_alloc when zlib has no memory for its state; whatever
  // `more` raises passes through (the inflater stays usable).
  template <class More>
  Outcome Run(More&& more, unsigned char* out, size_t capacity) {
    Start();
    return Go(more, out, capacity);
  }

  // Goes on with the stream of the last run into out[0 .. capacity) (after a
  // run that stopped because its output was full), with the same rules.
  template <class More>
  Outcome Continue(More&& more, unsigned char* out, size_t capacity) {
    return Go(more, out, capacity);
  }

  // Run over input that is all in memory.
  Outcome RunInMemory(std::span<const unsigned char> in, unsigned char* out, size_t capacity) {
    bool given = false;
    return Run(
        [&]() -> std::span<const unsigned char> {
          if (given) return {};
          given = true;
          return in;
        },
        out, capacity);
  }

 private:
  void Start();

  template <class More>
  Outcome Go(More& more, unsigned char* out, size_t capacity) {
    Outcome outcome;
    z_.next_out = out;
    // Page buffers and pieces of input are far below UINT_MAX; a caller with
    // more simply gets a run that stops early.
    z_.avail_out = static_cast<uInt>(capacity < kMaxStep ? capacity : kMaxStep);
    if (z_.avail_out == 0) return outcome;
    for (;;) {
      if (z_.avail_in == 0) {
        const std::span<const unsigned char> in = more();
        if (in.empty()) {
          outcome.inputDone = true;
          break;
        }
        z_.next_in = const_cast<unsigned char*>(in.data());
        z_.avail_in = static_cast<uInt>(in.size() < kMaxStep ? in.size() : kMaxStep);
      }
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        outcome.ended = true;
        break;
      }
      // Z_BUF_ERROR: no progress without more input, which the next turn asks for.
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        outcome.error = rc == Z_NEED_DICT ? Z_DATA_ERROR : rc;
        outcome.message = z_.msg;
        break;
      }
      if (z_.avail_out == 0) break;
    }
    outcome.out = static_cast<size_t>(z_.next_out - out);
    outcome.inputLeft = z_.avail_in;
    return outcome;
  }

  static constexpr size_t kMaxStep = 1u << 30;
  z_stream z_{};
  bool ready_ = false;
};

}  // namespace quarvel
