#include "reader/PagePipeline.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/FileStream.h"
#include "base/ScratchBuffer.h"
#include "base/WorkerPool.h"
#include "reader/PageDecoder.h"

namespace quarvel {

namespace {

// A chunk's way through one use of its slot. Only the thread whose
// compare-and-swap moves a chunk from kQueued to kRunning decodes it; a task
// that loses that race (the writer came first, or the pipeline is gone) has
// nothing to do.
enum ChunkState : int { kIdle, kQueued, kRunning, kDone };

// Chunks in flight per thread, the writer counted: enough that a worker
// finds the next chunk waiting while the writer writes the one before.
constexpr int kChunksPerThread = 2;
// With workers, an entry is cut into about this many chunks per thread so
// that the threads finish it together.
constexpr int32_t kShareOfEntryPerThread = 4;
constexpr int32_t kMinPagesPerChunk = 4;

constexpr size_t kPageBytes = rb::kPageSize;

}  // namespace

struct PagePipeline::Work {
  struct Chunk {
    std::atomic<int> state{kIdle};
    int32_t first = 0, count = 0;  // pages first .. first + count - 1
    TScratchBuffer input, output;
    std::array<int32_t, kMaxPagesPerChunk> size{};  // per page; -1: left to the writer
  };

  Work(const TFileStream& b, const PagedEntry& e, std::span<const int64_t> s) : book(b), entry(e), starts(s) {}

  void Decode(Chunk& c);
  // Decodes `c` when it is still queued; false when another thread has it.
  bool TryRun(Chunk& c) {
    int expected = kQueued;
    if (!c.state.compare_exchange_strong(expected, kRunning, std::memory_order_acquire)) return false;
    try {
      Decode(c);
    } catch (...) {
      // Out of memory for the chunk's input: its pages go the stream way,
      // which meets the shortage (or not) on the writer's own thread.
      c.size.fill(-1);
    }
    {
      const std::lock_guard lock(mutex);
      c.state.store(kDone, std::memory_order_release);
    }
    finished.notify_all();
    return true;
  }

  const TFileStream& book;
  const PagedEntry entry;
  const std::span<const int64_t> starts;
  int32_t pagesPerChunk = 1, chunkCount = 0;
  std::vector<std::unique_ptr<Chunk>> ring;  // chunk i lives in ring[i % ring.size()]
  int32_t nextPage = 1;
  Chunk* spent = nullptr;  // its pages all handed out; takes the next chunk on the next call
  std::mutex mutex;
  std::condition_variable finished;
};

// Reads the chunk's pages with as few positioned reads as the layout allows
// and decodes each one it can. Touches nothing but the chunk, the book's
// positioned reads and the entry's read-only tables.
void PagePipeline::Work::Decode(Chunk& c) {
  c.size.fill(-1);
  std::array<int64_t, kMaxPagesPerChunk> from{}, length{};
  int64_t lo = INT64_MAX, hi = 0, wanted = 0;
  for (int32_t i = 0; i < c.count; ++i) {
    const int32_t k = c.first + i;
    if (entry.PageContentSize(k) == 0) {
      c.size[static_cast<size_t>(i)] = 0;  // beyond L: nothing to read
      continue;
    }
    const int64_t start = entry.firstPage + starts[static_cast<size_t>(k - 1)];
    const int64_t n = starts[static_cast<size_t>(k)] - starts[static_cast<size_t>(k - 1)];
    if (n <= 0 || n > kMaxPageInput || start < 0) continue;
    from[static_cast<size_t>(i)] = start;
    length[static_cast<size_t>(i)] = n;
    lo = std::min(lo, start);
    hi = std::max(hi, start + n);
    wanted += n;
  }
  if (wanted == 0) return;

  // One read when the pages lie close together, as they do in any book a
  // compressor wrote; one per page when the sizes jump about.
  std::array<int64_t, kMaxPagesPerChunk> at{};  // where each page's bytes are in `input`
  const int64_t limit = static_cast<int64_t>(c.count) * kMaxPageInput;
  if (hi - lo <= limit) {
    c.input.Reserve(static_cast<size_t>(hi - lo));
    const auto got = static_cast<int64_t>(book.ReadAtShared(lo, c.input.data(), static_cast<size_t>(hi - lo)));
    for (int32_t i = 0; i < c.count; ++i) {
      const auto p = static_cast<size_t>(i);
      at[p] = from[p] - lo;
      if (length[p] > 0 && at[p] + length[p] > got) length[p] = 0;
    }
  } else {
    c.input.Reserve(static_cast<size_t>(wanted));
    int64_t put = 0;
    for (int32_t i = 0; i < c.count; ++i) {
      const auto p = static_cast<size_t>(i);
      if (length[p] == 0) continue;
      at[p] = put;
      const auto n = static_cast<size_t>(length[p]);
      if (book.ReadAtShared(from[p], c.input.data() + put, n) != n) length[p] = 0;
      put += length[p];
    }
  }

  // One per thread, kept from chunk to chunk and entry to entry.
  thread_local PageDecoder decoder(true);
  for (int32_t i = 0; i < c.count; ++i) {
    const auto p = static_cast<size_t>(i);
    if (length[p] == 0) continue;
    const auto want = static_cast<size_t>(entry.PageContentSize(c.first + i));
    if (decoder.Decode(c.input.data() + at[p], static_cast<size_t>(length[p]), c.output.data() + p * kPageBytes,
                          want))
      c.size[p] = static_cast<int32_t>(want);
  }
}

PagePipeline::PagePipeline(const TFileStream& book, const PagedEntry& entry, std::span<const int64_t> starts,
                           std::shared_ptr<TWorkerPool> pool)
    : work_(std::make_shared<Work>(book, entry, starts)) {
  Work& w = *work_;
  const int32_t pages = std::max(entry.pageCount, 0);
  const int threads = pool ? pool->Threads() : 0;
  if (threads > 0) pool_ = std::move(pool);
  if (threads == 0) {
    w.pagesPerChunk = kMaxPagesPerChunk;  // the writer alone: chunks only batch the reads
  } else {
    const int32_t shares = kShareOfEntryPerThread * (threads + 1);
    w.pagesPerChunk = std::clamp((pages + shares - 1) / shares, kMinPagesPerChunk, kMaxPagesPerChunk);
  }
  w.chunkCount = (pages + w.pagesPerChunk - 1) / w.pagesPerChunk;
  const int32_t ringSize = std::min(w.chunkCount, kChunksPerThread * (threads + 1));
  for (int32_t i = 0; i < ringSize; ++i) {
    auto c = std::make_unique<Work::Chunk>();
    c->output.Reserve(static_cast<size_t>(w.pagesPerChunk) * kPageBytes);
    w.ring.push_back(std::move(c));
  }
  for (int32_t i = 0; i < ringSize; ++i) {
    Work::Chunk& c = *w.ring[static_cast<size_t>(i)];
    c.first = i * w.pagesPerChunk + 1;
    c.count = std::min(w.pagesPerChunk, pages - c.first + 1);
    c.state.store(kQueued, std::memory_order_release);
    Submit(static_cast<size_t>(i));
  }
}

void PagePipeline::Submit(size_t slot) {
  if (pool_) pool_->Submit([work = work_, slot] { work->TryRun(*work->ring[slot]); });
}

PagePipeline::~PagePipeline() {
  Work& w = *work_;
  for (auto& c : w.ring) {
    int expected = kQueued;
    c->state.compare_exchange_strong(expected, kIdle);
  }
  {
    std::unique_lock lock(w.mutex);
    w.finished.wait(lock, [&w] {
      return std::none_of(w.ring.begin(), w.ring.end(),
                          [](const auto& c) { return c->state.load(std::memory_order_acquire) == kRunning; });
    });
  }
  // No thread touches the buffers any more; they go to this thread's keep,
  // where the next entry's pipeline finds them (a queued task may hold the
  // rest of the work a little longer).
  for (auto& c : w.ring) {
    c->input = TScratchBuffer();
    c->output = TScratchBuffer();
  }
}

int32_t PagePipeline::Next(int32_t k, int32_t maxPages, const unsigned char*& data, size_t& size) {
  Work& w = *work_;
  if (k != w.nextPage || k > w.entry.pageCount || maxPages < 1) return 0;

  // The slot whose pages were all handed out takes the chunk a ring further on.
  if (w.spent) {
    Work::Chunk& c = *w.spent;
    w.spent = nullptr;
    const int32_t next = (c.first - 1) / w.pagesPerChunk + static_cast<int32_t>(w.ring.size());
    if (next < w.chunkCount) {
      c.first = next * w.pagesPerChunk + 1;
      c.count = std::min(w.pagesPerChunk, w.entry.pageCount - c.first + 1);
      c.state.store(kQueued, std::memory_order_release);
      Submit(static_cast<size_t>(next) % w.ring.size());
    }
  }

  const auto chunk = static_cast<size_t>((k - 1) / w.pagesPerChunk);
  Work::Chunk& c = *w.ring[chunk % w.ring.size()];
  if (k == c.first && !w.TryRun(c) && c.state.load(std::memory_order_acquire) != kDone) {
    std::unique_lock lock(w.mutex);
    w.finished.wait(lock, [&c] { return c.state.load(std::memory_order_acquire) == kDone; });
  }
  // Decoded pages that follow each other: every one but the last is full.
  const auto first = static_cast<size_t>(k - c.first);
  size_t end = first;
  size = 0;
  while (end < static_cast<size_t>(c.count) && end - first < static_cast<size_t>(maxPages) && c.size[end] >= 0 &&
         (end == first || size % kPageBytes == 0)) {
    size += static_cast<size_t>(c.size[end]);
    ++end;
  }
  const auto pages = static_cast<int32_t>(std::max(end, first + 1) - first);
  w.nextPage = k + pages;
  if (w.nextPage == c.first + c.count) w.spent = &c;
  if (end == first) return 0;
  data = c.output.data() + first * kPageBytes;
  return pages;
}

}  // namespace quarvel
