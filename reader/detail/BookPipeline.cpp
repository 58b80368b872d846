// SPDX-License-Identifier: MIT
#include "reader/detail/BookPipeline.h"

#include <algorithm>
#include <array>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

#include "base/ByteString.h"
#include "base/FileStream.h"
#include "base/ScratchBuffer.h"
#include "base/WorkerPool.h"
#include "reader/detail/PageDecoder.h"

namespace quarvel {

namespace {

constexpr size_t kPageBytes = rb::kPageSize;
constexpr size_t kChunkPages = BookPipeline::kPagesPerChunk;
constexpr size_t kRing = BookPipeline::kRingChunks;
// Workers are called back once the writer has emptied this much of the ring.
constexpr size_t kRoomToCallWorkers = kRing / 2;

enum class ChunkState : uint8_t { kFree, kRunning, kDone };

// Pages first .. first + count - 1 of entries[item], as the planner read
// their places; after decoding, what became of each.
struct Chunk {
  ChunkState state = ChunkState::kFree;
  size_t item = 0;
  int32_t first = 0, count = 0;
  std::array<int64_t, kChunkPages> at{};      // where the page's bytes begin in the book
  std::array<int64_t, kChunkPages> length{};  // its compressed size as listed
  std::array<int32_t, kChunkPages> want{};    // the bytes it holds
  std::array<int32_t, kChunkPages> size{};    // decoded bytes; -1: left to the writer
  ScratchBuffer input, output;
};

// Walks the entries in the writer's order and cuts the pages of each
// compressed one into chunks, reading headers and page sizes with positioned
// reads. Whatever it cannot read or make sense of, it passes over: the
// writer meets it on its own reading, and raises what it raises.
class Planner {
 public:
  // Fills `c` with the next chunk of an entry at or after entries[from].
  // False when no entry has pages left.
  bool Next(const FileStream& book, const std::vector<rb::TocEntry>& entries, size_t from, Chunk& c) {
    if (item_ < from) {
      item_ = from;
      open_ = false;
    }
    for (;;) {
      if (!open_) {
        if (item_ >= entries.size()) return false;
        if (!Open(book, entries[item_])) {
          ++item_;
          continue;
        }
      }
      if (next_ > last_) {
        open_ = false;
        ++item_;
        continue;
      }
      const int32_t count = std::min(BookPipeline::kPagesPerChunk, last_ - next_ + 1);
      int32_t i = 0;
      for (; i < count; ++i) {
        int64_t size = 0;
        if (!PageSize(book, next_ + i, size)) break;
        const auto p = static_cast<size_t>(i);
        c.at[p] = entry_.firstPage + start_;
        c.length[p] = size;
        c.want[p] = entry_.PageContentSize(next_ + i);
        start_ += size;
      }
      if (i == 0) {  // the size list is cut short
        open_ = false;
        ++item_;
        continue;
      }
      c.item = item_;
      c.first = next_;
      c.count = i;
      next_ = i < count ? last_ + 1 : next_ + i;
      return true;
    }
  }

 private:
  bool Open(const FileStream& book, const rb::TocEntry& e) {
    if (e.type != rb::kTypeCompressed || e.offset < 0) return false;
    unsigned char header[rb::kPageSizesOffset];
    if (book.ReadAtShared(e.offset, header, sizeof header) != sizeof header) return false;
    if (ParsePagedEntry(header, e.offset, rb::kMaxEntryPages, entry_) != PagedEntryFault::kNone) return false;
    sizesAt_ = static_cast<int64_t>(e.offset) + rb::kPageSizesOffset;
    // Pages wholly beyond L hold nothing; the writer passes them by itself.
    const int64_t withContent = (static_cast<int64_t>(entry_.length) + rb::kPageSize - 1) / rb::kPageSize;
    last_ = static_cast<int32_t>(std::min<int64_t>(entry_.pageCount, withContent));
    next_ = 1;
    start_ = 0;
    sizesFirst_ = sizesCount_ = 0;
    open_ = true;
    return true;
  }

  bool PageSize(const FileStream& book, int32_t page, int64_t& size) {
    if (page < sizesFirst_ || page >= sizesFirst_ + sizesCount_) {
      const auto n = static_cast<size_t>(std::min<int64_t>(kPageSizesPerRead, entry_.pageCount - page + 1));
      const size_t got = book.ReadAtShared(sizesAt_ + 4 * static_cast<int64_t>(page - 1), sizes_.data(), 4 * n);
      sizesFirst_ = page;
      sizesCount_ = static_cast<int32_t>(got / 4);
      if (sizesCount_ == 0) return false;
    }
    size = ReadLE32(&sizes_[4 * static_cast<size_t>(page - sizesFirst_)]);
    return true;
  }

  size_t item_ = 0;
  bool open_ = false;
  PagedEntry entry_;
  int64_t sizesAt_ = 0;
  int32_t next_ = 1, last_ = 0;
  int64_t start_ = 0;  // from page 1 to page next_
  std::array<unsigned char, 4 * kPageSizesPerRead> sizes_{};
  int32_t sizesFirst_ = 0, sizesCount_ = 0;
};

// Reads the chunk's pages with as few positioned reads as the layout allows
// and decodes each one it can. Touches nothing but the chunk and the book's
// positioned reads.
void DecodeChunk(const FileStream& book, Chunk& c, bool wholePagesOnly) {
  c.size.fill(-1);
  std::array<int64_t, kChunkPages> from{}, length{};
  int64_t lo = INT64_MAX, hi = 0, wanted = 0;
  for (size_t p = 0; p < static_cast<size_t>(c.count); ++p) {
    const int64_t start = c.at[p], n = c.length[p];
    if (n <= 0 || n > BookPipeline::kMaxPageInput || start < 0) continue;
    from[p] = start;
    length[p] = n;
    lo = std::min(lo, start);
    hi = std::max(hi, start + n);
    wanted += n;
  }
  if (wanted == 0) return;

  // One read when the pages lie close together, as they do in any book a
  // compressor wrote; one per page when the sizes jump about.
  std::array<int64_t, kChunkPages> at{};  // where each page's bytes are in `input`
  const int64_t limit = static_cast<int64_t>(c.count) * BookPipeline::kMaxPageInput;
  if (hi - lo <= limit) {
    c.input.Reserve(static_cast<size_t>(hi - lo));
    const auto got = static_cast<int64_t>(book.ReadAtShared(lo, c.input.data(), static_cast<size_t>(hi - lo)));
    for (size_t p = 0; p < static_cast<size_t>(c.count); ++p) {
      at[p] = from[p] - lo;
      if (length[p] > 0 && at[p] + length[p] > got) length[p] = 0;
    }
  } else {
    c.input.Reserve(static_cast<size_t>(wanted));
    int64_t put = 0;
    for (size_t p = 0; p < static_cast<size_t>(c.count); ++p) {
      if (length[p] == 0) continue;
      at[p] = put;
      const auto n = static_cast<size_t>(length[p]);
      if (book.ReadAtShared(from[p], c.input.data() + put, n) != n) length[p] = 0;
      put += length[p];
    }
  }

  c.output.Reserve(static_cast<size_t>(c.count) * kPageBytes);
  // One per thread, kept from chunk to chunk and book to book.
  thread_local PageDecoder decoder(true);
  for (size_t p = 0; p < static_cast<size_t>(c.count); ++p) {
    if (length[p] == 0) continue;
    const auto want = static_cast<size_t>(c.want[p]);
    unsigned char* out = c.output.data() + p * kPageBytes;
    const unsigned char* in = c.input.data() + at[p];
    if (wholePagesOnly ? decoder.DecodeWhole(in, static_cast<size_t>(length[p]), out, want)
                       : decoder.Decode(in, static_cast<size_t>(length[p]), out, want))
      c.size[p] = static_cast<int32_t>(want);
  }
}

}  // namespace

// What the writer and the workers share. Chunk states, the ring's counters
// and the planner are guarded by `mutex`; a chunk's fields and buffers belong
// to the one thread that claimed it until it is done, then to the writer
// until it is released.
struct BookPipeline::Work {
  Work(const FileStream& b, std::vector<rb::TocEntry> e, bool whole)
      : book(b), entries(std::move(e)), wholePagesOnly(whole) {}

  // With the lock held: the next chunk, planned and marked running for the
  // caller, or null when the ring is full, the plan is done or work stops.
  Chunk* Claim() {
    if (stopping || planEnded || planned - released >= kRing) return nullptr;
    Chunk& c = ring[planned % kRing];
    if (!planner.Next(book, entries, writerItem, c)) {
      planEnded = true;
      return nullptr;
    }
    c.state = ChunkState::kRunning;
    ++planned;
    return &c;
  }

  // Decodes a claimed chunk without the lock, then marks it done.
  void Run(std::unique_lock<std::mutex>& lock, Chunk& c) {
    lock.unlock();
    try {
      DecodeChunk(book, c, wholePagesOnly);
    } catch (...) {
      // Out of memory for the chunk's buffers: its pages go the stream way,
      // which meets the shortage (or not) on the writer's own thread.
      c.size.fill(-1);
    }
    lock.lock();
    c.state = ChunkState::kDone;
    if (waiting > 0) changed.notify_all();
  }

  // The writer, while a worker decodes a chunk it waits for: takes up the
  // next chunk itself, or sleeps until some chunk is done.
  void Help(std::unique_lock<std::mutex>& lock) {
    if (Chunk* other = Claim()) {
      Run(lock, *other);
      return;
    }
    ++waiting;
    changed.wait(lock);
    --waiting;
  }

  bool AnyRunning() const {
    for (uint64_t s = released; s < planned; ++s)
      if (ring[s % kRing].state == ChunkState::kRunning) return true;
    return false;
  }

  const FileStream& book;
  const std::vector<rb::TocEntry> entries;
  const bool wholePagesOnly;
  std::mutex mutex;
  std::condition_variable changed;  // a chunk became done
  std::array<Chunk, kRing> ring;    // chunk number s lives in ring[s % kRing]
  uint64_t planned = 0;             // chunks [released, planned) are in the ring
  uint64_t released = 0;
  bool planEnded = false, stopping = false;
  int waiting = 0;  // threads waiting on `changed`
  int workers = 0;  // worker tasks queued or running
  int maxWorkers = 0;
  Planner planner;
  size_t writerItem = 0;  // the planner never goes back before it

  // The writer's own, read on its thread only.
  bool inEntry = false;
  PagedEntry entry;
  std::span<const int64_t> starts;
};

BookPipeline::BookPipeline(const FileStream& book, std::vector<rb::TocEntry> entries, std::shared_ptr<WorkerPool> pool,
                           bool wholePagesOnly)
    : work_(std::make_shared<Work>(book, std::move(entries), wholePagesOnly)) {
  const bool anyCompressed = std::any_of(work_->entries.begin(), work_->entries.end(),
                                         [](const rb::TocEntry& e) { return e.type == rb::kTypeCompressed; });
  if (pool && pool->Threads() > 0 && anyCompressed) {
    pool_ = std::move(pool);
    work_->maxWorkers = pool_->Threads();
    CallWorkers();
  }
}

BookPipeline::~BookPipeline() {
  Work& w = *work_;
  std::unique_lock lock(w.mutex);
  w.stopping = true;
  ++w.waiting;
  w.changed.wait(lock, [&w] { return !w.AnyRunning(); });
  --w.waiting;
  // No thread touches the buffers any more; they go to this thread's keep,
  // where the next extraction finds them (a queued worker task may hold the
  // rest of the work a little longer).
  for (Chunk& c : w.ring) {
    c.input = ScratchBuffer();
    c.output = ScratchBuffer();
  }
}

void BookPipeline::CallWorkers() {
  Work& w = *work_;
  int calls = 0;
  {
    const std::lock_guard lock(w.mutex);
    while (w.workers < w.maxWorkers && !w.planEnded && !w.stopping && w.planned - w.released <= kRoomToCallWorkers) {
      ++w.workers;
      ++calls;
    }
  }
  // Submitted without the lock, so that a worker that starts at once does
  // not find it taken. Only idle workers are called: a task queued behind
  // busy ones (whole books of a run on every worker) would keep this work
  // alive until the run ends. A worker not called, for that or for want of
  // memory, is no error: the writer does the work itself, and calls again
  // at its next chunk.
  for (int i = 0; i < calls; ++i) {
    bool queued = false;
    try {
      queued = pool_->TrySubmit([work = work_] { WorkOn(work); });
    } catch (...) {
    }
    if (!queued) {
      const std::lock_guard lock(w.mutex);
      w.workers -= calls - i;
      return;
    }
  }
}

void BookPipeline::DropBehind(std::unique_lock<std::mutex>& lock, int32_t k) {
  Work& w = *work_;
  while (w.released < w.planned) {
    Chunk& c = w.ring[w.released % kRing];
    if (c.item > w.writerItem || (c.item == w.writerItem && c.first + c.count > k)) break;
    if (c.state == ChunkState::kRunning) {
      w.Help(lock);
      continue;
    }
    c.state = ChunkState::kFree;
    ++w.released;
  }
}

void BookPipeline::BeginEntry(size_t item, const PagedEntry& entry, std::span<const int64_t> starts) {
  Work& w = *work_;
  {
    std::unique_lock lock(w.mutex);
    w.writerItem = item;
    DropBehind(lock, 1);
  }
  w.inEntry = true;
  w.entry = entry;
  w.starts = starts;
  if (pool_) CallWorkers();
}

void BookPipeline::EndEntry() {
  Work& w = *work_;
  if (!w.inEntry) return;
  w.inEntry = false;
  {
    std::unique_lock lock(w.mutex);
    DropBehind(lock, INT32_MAX);
  }
  if (pool_) CallWorkers();
}

int32_t BookPipeline::Next(int32_t k, int32_t maxPages, const unsigned char*& data, size_t& size) {
  Work& w = *work_;
  if (!w.inEntry || k < 1 || maxPages < 1) return 0;
  std::unique_lock lock(w.mutex);
  for (;;) {
    DropBehind(lock, k);
    if (w.released < w.planned) break;
    // Nothing planned ahead: plan and decode here.
    Chunk* c = w.Claim();
    if (!c) return 0;
    w.Run(lock, *c);
  }
  Chunk& c = w.ring[w.released % kRing];
  if (c.item != w.writerItem || k < c.first) return 0;  // page k was not planned
  while (c.state != ChunkState::kDone) w.Help(lock);
  lock.unlock();
  if (pool_ && k == c.first) CallWorkers();

  // Decoded pages that follow each other, each where the writer's own
  // reading of the header puts it: every one but the last is full.
  const auto placed = [&w, &c](size_t p) {
    const int32_t page = c.first + static_cast<int32_t>(p);
    if (page > w.entry.pageCount || static_cast<size_t>(page) >= w.starts.size()) return false;
    const auto i = static_cast<size_t>(page);
    return c.at[p] == w.entry.firstPage + w.starts[i - 1] && c.length[p] == w.starts[i] - w.starts[i - 1] &&
           c.want[p] == w.entry.PageContentSize(page);
  };
  const auto first = static_cast<size_t>(k - c.first);
  size_t end = first;
  size = 0;
  while (end < static_cast<size_t>(c.count) && end - first < static_cast<size_t>(maxPages) && c.size[end] >= 0 &&
         (end == first || size % kPageBytes == 0) && placed(end)) {
    size += static_cast<size_t>(c.size[end]);
    ++end;
  }
  if (end == first) return 0;
  data = c.output.data() + first * kPageBytes;
  return static_cast<int32_t>(end - first);
}

void BookPipeline::WorkOn(const std::shared_ptr<Work>& work) {
  Work& w = *work;
  std::unique_lock lock(w.mutex);
  while (Chunk* c = w.Claim()) w.Run(lock, *c);
  --w.workers;
}

}  // namespace quarvel
