// SPDX-License-Identifier: MIT
#pragma once
// The pages of the compressed entries of one extraction, read and decoded
// ahead of the thread that writes them, across entry boundaries: while the
// writer writes one entry or copies a stored one, the pages of the next
// compressed entries are being decoded.
//
// Pages are taken in runs (chunks) of consecutive pages of one entry, in the
// order the writer will want them. A bounded ring of chunks is in flight;
// each is planned (its pages' places in the book, from the entry's header
// read with positioned reads), read with one positioned read and decoded in
// memory (reader/detail/PageDecoder) by whichever thread claims it next: a worker
// of the pool or the writer itself, which takes up work instead of waiting
// whenever there is some. Workers run while there is room in the ring and
// come back when the writer has emptied half of it; nobody sleeps on a full
// ring, so a pool shared by several extractions is never held up by one.
//
// Decoding ahead never raises and never decides anything: a page that could
// not be decoded ahead, or whose place in the book the writer reads
// differently (the writer reads every header itself, as it always did), is
// handed back undecoded, and the writer decodes it through the zlib stream,
// which also raises that page's error. So every byte, event and error is the
// one a page-by-page run gives.
//
// The check of a book (reader/CheckBook) runs the same way, its checker in
// the writer's place: it asks for whole pages only and judges itself every
// page handed back.
//
// Memory stays within the ring: at most kRingChunks chunks of at most
// kPagesPerChunk pages and their input, whatever the size of the entries or
// the book.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "reader/PagedEntry.h"
#include "reader/RbFormat.h"

namespace quarvel {

class FileStream;
class WorkerPool;

class BookPipeline {
 public:
  static constexpr int32_t kPagesPerChunk = 32;
  static constexpr size_t kRingChunks = 16;
  // A page whose compressed size is larger than this is left to the stream
  // path: no compressor makes a 4096-byte page this large.
  static constexpr int64_t kMaxPageInput = 16 * 1024;

  // Starts the work on the compressed ones among `entries`, the entries the
  // writer will write, in that order (stored ones are passed over). `book`
  // must outlast the pipeline. `pool` may be null or have no threads: the
  // writer then decodes every chunk itself when it comes to it.
  //
  // With `wholePagesOnly`, a page counts as decoded only when it is sound to
  // its last byte (PageDecoder::DecodeWhole): what a check of the book wants.
  BookPipeline(const FileStream& book, std::vector<rb::TocEntry> entries, std::shared_ptr<WorkerPool> pool,
               bool wholePagesOnly = false);
  // Stops the workers: work not yet begun is dropped, a chunk being decoded
  // is waited for, so nothing touches `book` afterwards.
  ~BookPipeline();
  BookPipeline(const BookPipeline&) = delete;
  BookPipeline& operator=(const BookPipeline&) = delete;

  // The writer comes to entries[item], whose header it has read as `entry`
  // with the running page sizes `starts` (see ReadPageStarts); `starts` must
  // stay valid until EndEntry. Work on the entries before it is dropped.
  void BeginEntry(size_t item, const PagedEntry& entry, std::span<const int64_t> starts);

  // Pages k, k + 1, ... of the current entry (k = 1, 2, ... N in turn): the
  // number of pages, at most `maxPages`, that follow each other decoded in
  // one block, `data` and `size` set to that block, valid until the next
  // call. 0 when page k was not decoded ahead: the caller decodes it itself
  // and goes on with k + 1. Decodes other pages, or waits, while a worker
  // is still decoding page k.
  int32_t Next(int32_t k, int32_t maxPages, const unsigned char*& data, size_t& size);

  // The writer is done with the current entry: its chunks make room for
  // those of the entries after it.
  void EndEntry();

 private:
  struct Work;

  // Starts as many workers as there is room and call for.
  void CallWorkers();
  // Releases the chunks the writer has gone past: those of the entries before
  // its own, and those of its own that end before page k. Helps with or
  // waits for any of them still being decoded.
  void DropBehind(std::unique_lock<std::mutex>& lock, int32_t k);
  // A worker task: claims and decodes chunks until the ring is full or the
  // plan is done, then ends; the writer calls it again when there is room.
  static void WorkOn(const std::shared_ptr<Work>& work);

  // Queued tasks hold the work, never the pool: the last reference to a pool
  // must not be dropped on one of its own threads.
  std::shared_ptr<Work> work_;
  std::shared_ptr<WorkerPool> pool_;  // null without workers
};

}  // namespace quarvel
