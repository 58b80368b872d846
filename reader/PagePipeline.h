#pragma once
// The pages of one compressed entry, read and decoded ahead of the thread
// that writes them. Pages are taken in runs (chunks) of consecutive pages;
// a small ring of chunks is in flight at once, each read with one positioned
// read and decoded in memory (reader/PageDecoder) by a worker of the pool or,
// when it gets there first, by the writing thread itself. The writer takes
// the pages strictly in order. A page that could not be decoded ahead comes
// back empty-handed, and the writer decodes it through the zlib stream as
// always, which also raises that page's error: so every byte, event and
// error is the one a page-by-page run gives.
//
// Memory stays within the ring: a few chunks of at most kMaxPagesPerChunk
// pages, whatever the size of the entry or the book.

#include <cstdint>
#include <memory>
#include <span>

#include "reader/PagedEntry.h"

namespace quarvel {

class TFileStream;
class TWorkerPool;

class PagePipeline {
 public:
  static constexpr int32_t kMaxPagesPerChunk = 32;
  // A page whose compressed size is larger than this is left to the stream
  // path: no compressor makes a 4096-byte page this large.
  static constexpr int64_t kMaxPageInput = 16 * 1024;

  // Starts the work on `entry`'s pages, whose running sizes are `starts`
  // (see ReadPageStarts). `book` and `starts` must outlast the pipeline.
  // `pool` may be null or have no threads: the caller then decodes every
  // chunk itself when it comes to it.
  PagePipeline(const TFileStream& book, const PagedEntry& entry, std::span<const int64_t> starts,
               std::shared_ptr<TWorkerPool> pool);
  // Work not yet begun is dropped; work in progress is waited for (one chunk
  // per thread at most), so nothing touches `book` or `starts` afterwards.
  ~PagePipeline();
  PagePipeline(const PagePipeline&) = delete;
  PagePipeline& operator=(const PagePipeline&) = delete;

  // Pages k, k + 1, ... (k = 1, 2, ... N in turn; anything else gives 0):
  // the number of pages, at most `maxPages`, that follow each other decoded
  // in one block, `data` and `size` set to that block, valid until the next
  // call. 0 when page k was not decoded ahead: the caller decodes it itself,
  // and goes on with k + 1. Waits while a worker is still decoding page k.
  int32_t Next(int32_t k, int32_t maxPages, const unsigned char*& data, size_t& size);

 private:
  struct Work;
  void Submit(size_t slot);

  // Queued tasks hold the work, never the pool: the last reference to a pool
  // must not be dropped on one of its own threads.
  std::shared_ptr<Work> work_;
  std::shared_ptr<TWorkerPool> pool_;  // null without workers
};

}  // namespace quarvel
