// SPDX-License-Identifier: MIT
#include "reader/detail/BookPipeline.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>

#include "base/ByteString.h"
#include "base/FileStream.h"
#include "base/ScratchBuffer.h"
#include "base/WorkerPool.h"
#include "reader/ExtractBook.h"
#include "reader/detail/PageDecoder.h"

namespace quarvel {

namespace {

constexpr size_t kPageBytes = rb::kPageSize;
constexpr size_t kChunkPages = BookPipeline::kPagesPerChunk;
constexpr size_t kRing = BookPipeline::kRingChunks;
constexpr size_t kSlots = BookPipeline::kEntriesAhead;
// Workers are called back once the writer has emptied this much of the ring,
// and, when the entries ahead were what stopped them, this many slots.
constexpr size_t kRoomToCallWorkers = kRing / 2;
constexpr size_t kSlotsToCallWorkers = kSlots / 2;
// A stored block goes through a buffer of this size, on the stack of the
// thread that copies it: no memory besides what its stack already has.
constexpr size_t kCopyPiece = 128 * 1024;
// What writing an entry costs besides its bytes (making, closing and naming
// its file), counted as bytes of work.
constexpr int64_t kEntryWork = 32 * 1024;

enum class ChunkState : uint8_t { kFree, kRunning, kDone };
enum class FileState : uint8_t { kNone, kMaking, kMade, kFailed };

// An entry being planned or written, with its file once someone made it.
// The state may be read without the lock: once kMade, `file` stays until the
// slot is released, which waits for every chunk of the entry.
struct Slot {
  size_t item = 0;
  std::atomic<FileState> state{FileState::kNone};
  std::unique_ptr<AtomicFile> file;
  int64_t extent = 0;  // the end of the furthest bytes written into the file
};

// Pieces first .. first + count - 1 of entries[item], as the planner read
// their places; after the work, which of them are done.
struct Chunk {
  ChunkState state = ChunkState::kFree;
  bool stored = false;  // one block of a stored entry, else pages
  size_t item = 0;
  uint64_t number = 0;  // in the order planned
  Slot* slot = nullptr;
  int32_t first = 0, count = 0;
  // Where the first piece's bytes begin in the book; each of the others
  // begins where the one before it ends, as the running page sizes say.
  int64_t at = 0;
  std::array<int32_t, kChunkPages> length{};  // a page's compressed size as listed; a block's bytes
  std::array<uint16_t, kChunkPages> want{};   // the bytes a page holds
  std::array<bool, kChunkPages> done{};
  int64_t extent = 0;  // the end of the furthest bytes written, or tried
};

// Walks the entries in the writer's order and cuts each into chunks: the
// pages of a compressed one, read from its header and page sizes with
// positioned reads, and the blocks of a stored one (with an output only).
// Whatever it cannot read or make sense of, it passes over: the writer meets
// it on its own reading, and raises what it raises.
class Planner {
 public:
  enum class Outcome { kChunk, kBlocked, kEnd };

  Planner(const FileStream& book, const std::vector<rb::TocEntry>& entries, bool stored)
      : book_(book), entries_(entries), stored_(stored) {}

  // Fills `c` with the next chunk of an entry at or after entries[from]. An
  // entry not begun yet is begun only when mayBegin(its item) says so
  // (kBlocked otherwise); kEnd when no entry has pieces left.
  template <class MayBegin>
  Outcome Next(size_t from, MayBegin&& mayBegin, Chunk& c) {
    if (item_ < from) {
      item_ = from;
      open_ = false;
    }
    for (;;) {
      if (!open_) {
        if (item_ >= entries_.size()) return Outcome::kEnd;
        if (!mayBegin(item_)) return Outcome::kBlocked;
        if (!Open(entries_[item_])) {
          ++item_;
          continue;
        }
      }
      if (next_ > last_) {
        open_ = false;
        ++item_;
        continue;
      }
      if (block_) {
        PlanBlock(c);
        return Outcome::kChunk;
      }
      if (PlanPages(c)) return Outcome::kChunk;
      open_ = false;  // the size list is cut short
      ++item_;
    }
  }

  // Nothing more of entries[item] or those before it is planned.
  void Pass(size_t item) {
    if (item_ > item) return;
    item_ = item + 1;
    open_ = false;
  }
  // Whether entries[item] will never be planned from here on.
  bool Passed(size_t item) const { return item_ > item; }

 private:
  bool Open(const rb::TocEntry& e) {
    next_ = 1;
    if (e.type != rb::kTypeCompressed) {
      // Blocks wholly within the book; the writer copies any other itself.
      if (!stored_ || e.offset < 0 || e.length <= 0 || static_cast<int64_t>(e.offset) + e.length > book_.Size())
        return false;
      block_ = true;
      blockAt_ = e.offset;
      blockLength_ = e.length;
      last_ = static_cast<int32_t>((e.length + BookPipeline::kStoredBlock - 1) / BookPipeline::kStoredBlock);
      return open_ = true;
    }
    if (e.offset < 0) return false;
    // The header and the first page sizes in one read.
    const size_t got = book_.ReadAtShared(e.offset, sizes_.data(), sizes_.size());
    if (got < rb::kPageSizesOffset) return false;
    if (ParsePagedEntry(sizes_.data(), e.offset, rb::kMaxEntryPages, entry_) != PagedEntryFault::kNone) return false;
    block_ = false;
    sizesAt_ = static_cast<int64_t>(e.offset) + rb::kPageSizesOffset;
    // Pages wholly beyond L hold nothing; the writer passes them by itself.
    const int64_t withContent = (static_cast<int64_t>(entry_.length) + rb::kPageSize - 1) / rb::kPageSize;
    last_ = static_cast<int32_t>(std::min<int64_t>(entry_.pageCount, withContent));
    start_ = 0;
    sizesFirst_ = 1;
    sizesSkip_ = rb::kPageSizesOffset;
    sizesCount_ =
        static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(entry_.pageCount), (got - rb::kPageSizesOffset) / 4));
    return open_ = true;
  }

  void PlanBlock(Chunk& c) {
    const int64_t from = static_cast<int64_t>(next_ - 1) * BookPipeline::kStoredBlock;
    c.item = item_;
    c.stored = true;
    c.first = next_;
    c.count = 1;
    c.at = blockAt_ + from;
    c.length[0] = static_cast<int32_t>(std::min(BookPipeline::kStoredBlock, blockLength_ - from));
    ++next_;
  }

  // False when not even the first page's size can be read.
  bool PlanPages(Chunk& c) {
    const int32_t count = std::min(BookPipeline::kPagesPerChunk, last_ - next_ + 1);
    int32_t i = 0;
    c.at = entry_.firstPage + start_;
    for (; i < count; ++i) {
      int32_t size = 0;
      if (!PageSize(next_ + i, size)) break;
      const auto p = static_cast<size_t>(i);
      c.length[p] = size;
      c.want[p] = static_cast<uint16_t>(entry_.PageContentSize(next_ + i));
      start_ += size;
    }
    if (i == 0) return false;
    c.item = item_;
    c.stored = false;
    c.first = next_;
    c.count = i;
    next_ = i < count ? last_ + 1 : next_ + i;
    return true;
  }

  bool PageSize(int32_t page, int32_t& size) {
    if (page < sizesFirst_ || page >= sizesFirst_ + sizesCount_) {
      const auto n = static_cast<size_t>(std::min<int64_t>(kPageSizesPerRead, entry_.pageCount - page + 1));
      const size_t got = book_.ReadAtShared(sizesAt_ + 4 * static_cast<int64_t>(page - 1), sizes_.data(), 4 * n);
      sizesFirst_ = page;
      sizesSkip_ = 0;
      sizesCount_ = static_cast<int32_t>(got / 4);
      if (sizesCount_ == 0) return false;
    }
    size = ReadLE32(&sizes_[sizesSkip_ + 4 * static_cast<size_t>(page - sizesFirst_)]);
    return true;
  }

  const FileStream& book_;
  const std::vector<rb::TocEntry>& entries_;
  const bool stored_;
  size_t item_ = 0;
  bool open_ = false;
  bool block_ = false;  // the open entry is a stored one
  int32_t next_ = 1, last_ = 0;
  // A stored entry.
  int64_t blockAt_ = 0, blockLength_ = 0;
  // A compressed entry.
  PagedEntry entry_;
  int64_t sizesAt_ = 0;
  int64_t start_ = 0;  // from page 1 to page next_
  // Page sizes sizesFirst_ .. sizesFirst_ + sizesCount_ - 1, from byte
  // sizesSkip_ on (after the header, when read with it).
  std::array<unsigned char, rb::kPageSizesOffset + 4 * kPageSizesPerRead> sizes_{};
  size_t sizesSkip_ = 0;
  int32_t sizesFirst_ = 0, sizesCount_ = 0;
};

// Reads the chunk's pages with as few positioned reads as the layout allows
// and decodes each one it can into output[(p) * 4096 ...]. Touches nothing
// but the chunk, the buffers and the book's positioned reads.
void DecodePages(const FileStream& book, Chunk& c, bool wholePagesOnly, ScratchBuffer& input, ScratchBuffer& output) {
  std::array<int64_t, kChunkPages> from{}, length{};
  int64_t lo = INT64_MAX, hi = 0, wanted = 0;
  int64_t start = c.at;
  for (size_t p = 0; p < static_cast<size_t>(c.count); start += c.length[p], ++p) {
    const int64_t n = c.length[p];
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
  // Rounded up, so that chunks of about one size share one buffer of the
  // thread's keep.
  if (hi - lo <= limit) {
    input.Reserve(std::bit_ceil(static_cast<size_t>(hi - lo)));
    const auto got = static_cast<int64_t>(book.ReadAtShared(lo, input.data(), static_cast<size_t>(hi - lo)));
    for (size_t p = 0; p < static_cast<size_t>(c.count); ++p) {
      at[p] = from[p] - lo;
      if (length[p] > 0 && at[p] + length[p] > got) length[p] = 0;
    }
  } else {
    input.Reserve(std::bit_ceil(static_cast<size_t>(wanted)));
    int64_t put = 0;
    for (size_t p = 0; p < static_cast<size_t>(c.count); ++p) {
      if (length[p] == 0) continue;
      at[p] = put;
      const auto n = static_cast<size_t>(length[p]);
      if (book.ReadAtShared(from[p], input.data() + put, n) != n) length[p] = 0;
      put += length[p];
    }
  }

  output.Reserve(static_cast<size_t>(c.count) * kPageBytes);
  // One per thread, kept from chunk to chunk and book to book.
  thread_local PageDecoder decoder(true);
  for (size_t p = 0; p < static_cast<size_t>(c.count); ++p) {
    if (length[p] == 0) continue;
    const auto want = static_cast<size_t>(c.want[p]);
    unsigned char* out = output.data() + p * kPageBytes;
    const unsigned char* in = input.data() + at[p];
    c.done[p] = wholePagesOnly ? decoder.DecodeWhole(in, static_cast<size_t>(length[p]), out, want)
                               : decoder.Decode(in, static_cast<size_t>(length[p]), out, want);
  }
}

// Writes the decoded pages into `file` at their places, each run of pages
// that follow each other at once. Raises EWriteError.
void WritePages(Chunk& c, const ScratchBuffer& output, const FileStream& file) {
  for (size_t p = 0; p < static_cast<size_t>(c.count);) {
    if (!c.done[p]) {
      ++p;
      continue;
    }
    // Every page but an entry's last with content holds 4096 bytes, so the
    // run's bytes lie one after another in the file as in the buffer.
    size_t end = p, bytes = 0;
    for (; end < static_cast<size_t>(c.count) && c.done[end]; ++end) bytes += static_cast<size_t>(c.want[end]);
    const int64_t pos = static_cast<int64_t>(c.first - 1 + static_cast<int32_t>(p)) * rb::kPageSize;
    c.extent = std::max(c.extent, pos + static_cast<int64_t>(bytes));
    file.WriteAt(pos, output.data() + p * kPageBytes, bytes);
    p = end;
  }
}

// Copies the chunk's block of a stored entry into `file` at its place. False
// when the book ends first. Raises EWriteError.
bool CopyBlock(const FileStream& book, Chunk& c, const FileStream& file) {
  const int64_t length = c.length[0];
  const int64_t to = static_cast<int64_t>(c.first - 1) * BookPipeline::kStoredBlock;
  std::array<unsigned char, kCopyPiece> buffer;
  c.extent = to + length;
  for (int64_t put = 0; put < length;) {
    const auto n = static_cast<size_t>(std::min<int64_t>(length - put, kCopyPiece));
    if (book.ReadAtShared(c.at + put, buffer.data(), n) != n) return false;
    file.WriteAt(to + put, buffer.data(), n);
    put += static_cast<int64_t>(n);
  }
  return true;
}

}  // namespace

// What the writer and the workers share. Chunk and slot states, the ring's
// counters and the planner are guarded by `mutex` (a slot's state may be
// read without it); a chunk's fields belong to the one thread that claimed
// it until it is done, then to the writer until it is released.
struct BookPipeline::Work {
  Work(const FileStream& b, std::vector<rb::TocEntry> e, const Options& o)
      : book(b), entries(std::move(e)), options(o), planner(book, entries, o.output != nullptr) {}

  Slot& SlotNumber(uint64_t s) { return slots[s % kSlots]; }
  Slot* Newest() { return slotsMade > slotsReleased ? &SlotNumber(slotsMade - 1) : nullptr; }
  Slot* SlotOf(size_t item) {
    for (uint64_t s = slotsReleased; s < slotsMade; ++s)
      if (SlotNumber(s).item == item) return &SlotNumber(s);
    return nullptr;
  }
  // With the lock held: a new slot for entries[item]; there must be room.
  Slot& AddSlot(size_t item) {
    Slot& s = SlotNumber(slotsMade++);
    s.item = item;
    s.state.store(FileState::kNone, std::memory_order_relaxed);
    s.file.reset();
    s.extent = 0;
    return s;
  }

  // With the lock held: the next chunk, planned and marked running for the
  // caller, or null when the ring is full, the plan is done or work stops.
  Chunk* Claim() {
    if (stopping || planEnded || planned - released >= kRing) return nullptr;
    Chunk& c = ring[planned % kRing];
    // An entry is begun in a slot of its own, or in the one the writer made
    // for it when it came there first.
    const auto mayBegin = [this](size_t item) {
      const Slot* newest = Newest();
      return slotsMade - slotsReleased < kSlots || (newest && newest->item == item);
    };
    switch (planner.Next(writerPassed ? writerItem + 1 : writerItem, mayBegin, c)) {
      case Planner::Outcome::kEnd:
        planEnded = true;
        return nullptr;
      case Planner::Outcome::kBlocked:
        slotsFull = true;
        return nullptr;
      case Planner::Outcome::kChunk:
        break;
    }
    Slot* newest = Newest();
    c.slot = newest && newest->item == c.item ? newest : &AddSlot(c.item);
    c.state = ChunkState::kRunning;
    c.number = planned++;
    return &c;
  }

  // With the lock held: makes the slot's file unless someone has; waits
  // while someone else makes it. A failed attempt is tried again only with
  // `raise`, which raises what making it raises.
  void MakeFile(std::unique_lock<std::mutex>& lock, Slot& s, bool raise) {
    while (s.state.load(std::memory_order_relaxed) == FileState::kMaking) Wait(lock);
    const FileState state = s.state.load(std::memory_order_relaxed);
    if (state == FileState::kMade || (state == FileState::kFailed && !raise)) return;
    s.state.store(FileState::kMaking, std::memory_order_relaxed);
    const std::string& name = entries[s.item].name;
    lock.unlock();
    std::unique_ptr<AtomicFile> file;
    std::exception_ptr error;
    try {
      file = std::make_unique<AtomicFile>(*options.output, name, options.identity, AtomicFile::Naming::Unnamed);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    s.file = std::move(file);
    s.state.store(s.file ? FileState::kMade : FileState::kFailed, std::memory_order_release);
    if (waiting > 0) changed.notify_all();
    if (error && raise) std::rethrow_exception(error);
  }

  // Without the lock (taken and given back meanwhile): the chunk's file, or
  // null when it cannot be made.
  AtomicFile* FileFor(std::unique_lock<std::mutex>& lock, Chunk& c) {
    if (c.slot->state.load(std::memory_order_acquire) != FileState::kMade) {
      lock.lock();
      MakeFile(lock, *c.slot, false);
      lock.unlock();
    }
    return c.slot->state.load(std::memory_order_acquire) == FileState::kMade ? c.slot->file.get() : nullptr;
  }

  // Does a claimed chunk without the lock, then marks it done.
  void Run(std::unique_lock<std::mutex>& lock, Chunk& c) {
    lock.unlock();
    c.done.fill(false);
    c.extent = 0;
    try {
      // From this thread's keep of buffers: no fresh memory per chunk.
      ScratchBuffer input, output;
      if (c.stored) {
        if (AtomicFile* file = FileFor(lock, c)) c.done[0] = CopyBlock(book, c, file->Stream());
      } else {
        DecodePages(book, c, options.wholePagesOnly, input, output);
        const bool any = std::any_of(c.done.begin(), c.done.begin() + c.count, [](bool d) { return d; });
        if (options.output && any) {
          if (AtomicFile* file = FileFor(lock, c))
            WritePages(c, output, file->Stream());
          else
            c.done.fill(false);
        }
      }
    } catch (...) {
      // Out of memory, or a write the file refused: these pieces go the
      // writer's way, which meets the fault (or not) on its own thread.
      c.done.fill(false);
    }
    if (!lock.owns_lock()) lock.lock();
    c.state = ChunkState::kDone;
    c.slot->extent = std::max(c.slot->extent, c.extent);
    // Only the thread that waits for this chunk is woken: the writer waits
    // for one at a time, and waking it for every other would cost it more
    // than the work.
    if (c.number == writerWaitsFor) writerWakes.notify_one();
    if (waiting > 0) changed.notify_all();
  }

  // With the lock held: sleeps until a chunk is done or a file is made.
  void Wait(std::unique_lock<std::mutex>& lock) {
    ++waiting;
    changed.wait(lock);
    --waiting;
  }

  // The writer, while a worker has chunk c, which it waits for: takes up the
  // next chunk itself, or sleeps until c is done.
  void Help(std::unique_lock<std::mutex>& lock, const Chunk& c) {
    if (Chunk* other = Claim()) {
      Run(lock, *other);
      return;
    }
    writerWaitsFor = c.number;
    writerWakes.wait(lock, [&c] { return c.state != ChunkState::kRunning; });
    writerWaitsFor = UINT64_MAX;
  }

  // With the lock held: releases the chunks the writer has gone past -- those
  // of the entries before its own, and those of its own that end before
  // piece k. Helps with or waits for any of them still being done.
  void ReleaseChunks(std::unique_lock<std::mutex>& lock, int32_t k) {
    while (released < planned) {
      Chunk& c = ring[released % kRing];
      if (c.item > writerItem || (c.item == writerItem && c.first + c.count > k)) break;
      if (c.state == ChunkState::kRunning) {
        Help(lock, c);
        continue;
      }
      c.state = ChunkState::kFree;
      ++released;
    }
  }

  // With the lock held, after ReleaseChunks: releases the slots of the
  // entries before entries[item] (with `itself`, that one too), their files
  // going to `gone`.
  void ReleaseSlots(size_t item, bool itself, std::vector<std::unique_ptr<AtomicFile>>& gone) {
    while (slotsReleased < slotsMade) {
      Slot& s = SlotNumber(slotsReleased);
      if (s.item > item || (s.item == item && !itself)) break;
      if (s.file) gone.push_back(std::move(s.file));
      ++slotsReleased;
    }
    if (slotsMade - slotsReleased <= kSlotsToCallWorkers) slotsFull = false;
  }

  // With the lock held: whether a worker called now would find work.
  bool RoomForWorkers() const {
    return workers < maxWorkers && !planEnded && !stopping && planned - released <= kRoomToCallWorkers && !slotsFull;
  }

  bool AnyRunning() const {
    for (uint64_t s = released; s < planned; ++s)
      if (ring[s % kRing].state == ChunkState::kRunning) return true;
    return false;
  }

  // Whether piece p of chunk c, which begins at `at` in the book, lies where
  // the writer's own reading puts it.
  bool Placed(const Chunk& c, size_t p, int64_t at) const {
    const int32_t piece = c.first + static_cast<int32_t>(p);
    if (c.stored != writerStored) return false;
    if (c.stored) {
      const int64_t from = static_cast<int64_t>(piece - 1) * kStoredBlock;
      return at == storedAt + from && c.length[p] == std::min(kStoredBlock, storedLength - from);
    }
    if (piece > entry.pageCount || static_cast<size_t>(piece) >= starts.size()) return false;
    const auto i = static_cast<size_t>(piece);
    return at == entry.firstPage + starts[i - 1] && c.length[p] == starts[i] - starts[i - 1] &&
           c.want[p] == entry.PageContentSize(piece);
  }

  const FileStream& book;
  const std::vector<rb::TocEntry> entries;
  const Options options;
  std::mutex mutex;
  std::condition_variable changed;      // a chunk became done, or a file was made
  std::condition_variable writerWakes;  // the chunk the writer waits for is done
  uint64_t writerWaitsFor = UINT64_MAX;
  std::array<Chunk, kRing> ring;  // chunk number s lives in ring[s % kRing]
  uint64_t planned = 0;           // chunks [released, planned) are in the ring
  uint64_t released = 0;
  std::array<Slot, kSlots> slots;  // slot number s lives in slots[s % kSlots]
  uint64_t slotsMade = 0;          // slots [slotsReleased, slotsMade) are in use
  uint64_t slotsReleased = 0;
  bool planEnded = false, stopping = false;
  bool slotsFull = false;  // the planner waits for slots to be released
  int waiting = 0;         // threads waiting on `changed`
  // Worker tasks queued or running: changed with the lock held, read
  // without it to see quickly that all are called.
  std::atomic<int> workers{0};
  int maxWorkers = 0;
  Planner planner;
  size_t writerItem = 0;      // the planner never goes back before it
  bool writerPassed = false;  // nor to it, once the writer has ended it

  // The writer's own, read on its thread only (and by Placed, which it runs).
  bool inEntry = false;
  Slot* writerSlot = nullptr;  // null: the entry was not planned
  bool writerStored = false;
  PagedEntry entry;
  std::span<const int64_t> starts;
  int64_t storedAt = 0, storedLength = 0;
};

BookPipeline::BookPipeline(const FileStream& book, std::vector<rb::TocEntry> entries, std::shared_ptr<WorkerPool> pool,
                           const Options& options)
    : work_(std::make_shared<Work>(book, std::move(entries), options)) {
  // As many workers as the work calls for: what is read of the book, and a
  // share for every file.
  int64_t work = 0;
  for (const rb::TocEntry& e : work_->entries)
    if (e.type == rb::kTypeCompressed || options.output) work += std::max<int64_t>(e.length, 0) + kEntryWork;
  const int threads = ThreadsForWork(work);
  if (pool && pool->Threads() > 0 && threads > 1) {
    pool_ = std::move(pool);
    work_->maxWorkers = std::min(pool_->Threads(), threads - 1);
    CallWorkers();
  }
}

BookPipeline::~BookPipeline() {
  Work& w = *work_;
  std::vector<std::unique_ptr<AtomicFile>> gone;
  {
    std::unique_lock lock(w.mutex);
    w.stopping = true;
    while (w.AnyRunning()) w.Wait(lock);
    w.ReleaseSlots(SIZE_MAX, true, gone);
  }
  // Removed here, before the output directory can go: a queued worker task
  // may hold the rest of the work a little longer.
  gone.clear();
}

void BookPipeline::CallWorkers() {
  Work& w = *work_;
  if (w.workers.load(std::memory_order_relaxed) >= w.maxWorkers) return;
  int calls = 0;
  {
    const std::lock_guard lock(w.mutex);
    while (w.RoomForWorkers()) {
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

AtomicFile* BookPipeline::Begin(size_t item) {
  Work& w = *work_;
  std::vector<std::unique_ptr<AtomicFile>> gone;
  AtomicFile* file = nullptr;
  {
    std::unique_lock lock(w.mutex);
    w.writerItem = item;
    w.writerPassed = false;
    w.ReleaseChunks(lock, 1);
    w.ReleaseSlots(item, false, gone);
    Slot* slot = w.SlotOf(item);
    // Come to an entry before the planner, the writer gives it its slot; one
    // the planner passed over is not planned at all.
    if (!slot && !w.planner.Passed(item)) slot = &w.AddSlot(item);
    if (slot && w.options.output) {
      w.MakeFile(lock, *slot, true);
      file = slot->file.get();
    }
    w.inEntry = true;
    w.writerSlot = slot;
  }
  gone.clear();
  if (pool_) CallWorkers();
  return file;
}

AtomicFile* BookPipeline::BeginEntry(size_t item, const PagedEntry& entry, std::span<const int64_t> starts) {
  Work& w = *work_;
  w.writerStored = false;
  w.entry = entry;
  w.starts = starts;
  return Begin(item);
}

AtomicFile* BookPipeline::BeginStored(size_t item) {
  Work& w = *work_;
  w.writerStored = true;
  w.storedAt = w.entries[item].offset;
  w.storedLength = std::max<int64_t>(w.entries[item].length, 0);
  return Begin(item);
}

BookPipeline::Finished BookPipeline::EndEntry() {
  Work& w = *work_;
  Finished finished;
  if (!w.inEntry) return finished;
  w.inEntry = false;
  {
    std::unique_lock lock(w.mutex);
    w.ReleaseChunks(lock, INT32_MAX);
    // Nothing more of it is planned: nobody writes into its file any more.
    w.planner.Pass(w.writerItem);
    w.writerPassed = true;
    if (Slot* s = w.writerSlot) {
      finished.extent = s->extent;
      std::vector<std::unique_ptr<AtomicFile>> mine;
      w.ReleaseSlots(w.writerItem, true, mine);
      if (!mine.empty()) finished.file = std::move(mine.back());
    }
    w.writerSlot = nullptr;
  }
  if (pool_) CallWorkers();
  return finished;
}

void BookPipeline::Drop(size_t item) {
  Work& w = *work_;
  std::vector<std::unique_ptr<AtomicFile>> gone;
  {
    std::unique_lock lock(w.mutex);
    w.writerItem = std::max(w.writerItem, item);
    w.ReleaseChunks(lock, INT32_MAX);
    w.planner.Pass(w.writerItem);
    w.writerPassed = true;
    w.ReleaseSlots(w.writerItem, true, gone);
    w.inEntry = false;
    w.writerSlot = nullptr;
  }
  gone.clear();
  if (pool_) CallWorkers();
}

int32_t BookPipeline::Next(int32_t k, int32_t maxPieces) {
  Work& w = *work_;
  if (!w.inEntry || !w.writerSlot || k < 1 || maxPieces < 1) return 0;
  std::unique_lock lock(w.mutex);
  for (;;) {
    w.ReleaseChunks(lock, k);
    if (w.released < w.planned) break;
    // Nothing planned ahead: plan and do it here.
    Chunk* c = w.Claim();
    if (!c) return 0;
    w.Run(lock, *c);
  }
  Chunk& c = w.ring[w.released % kRing];
  if (c.item != w.writerItem || k < c.first) return 0;  // piece k was not planned
  while (c.state != ChunkState::kDone) w.Help(lock, c);
  lock.unlock();
  if (pool_ && k == c.first) CallWorkers();

  const auto first = static_cast<size_t>(k - c.first);
  int64_t at = c.at;
  for (size_t p = 0; p < first; ++p) at += c.length[p];
  size_t end = first;
  while (end < static_cast<size_t>(c.count) && end - first < static_cast<size_t>(maxPieces) && c.done[end] &&
         w.Placed(c, end, at))
    at += c.length[end++];
  return static_cast<int32_t>(end - first);
}

void BookPipeline::WorkOn(const std::shared_ptr<Work>& work) {
  Work& w = *work;
  std::unique_lock lock(w.mutex);
  while (Chunk* c = w.Claim()) w.Run(lock, *c);
  --w.workers;
}

}  // namespace quarvel
