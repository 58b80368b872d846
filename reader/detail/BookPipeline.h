// SPDX-License-Identifier: MIT
#pragma once
// The entries of one extraction, done ahead of the thread that writes them,
// across entry boundaries and on every thread at hand: the pages of
// compressed entries read and decoded, the blocks of stored ones read, and
// both written straight into each entry's file at their places. The writer
// (the calling thread) still reads every entry itself, in order, decides
// what each file holds, fires every event and puts each file in place.
//
// Work is cut into chunks -- runs of up to kPagesPerChunk pages of a
// compressed entry, or one block of kStoredBlock bytes of a stored one -- in
// the order the writer will want them. A bounded ring of chunks is in
// flight; each is planned (its pieces' places in the book, from the entry's
// header read with positioned reads), read with one positioned read, decoded
// in memory (reader/detail/PageDecoder) and written with positioned writes by
// whichever thread claims it next: a worker of the pool or the writer
// itself, which takes up work instead of waiting whenever there is some.
// Workers run while there is room in the ring and come back when the writer
// has emptied half of it; nobody sleeps on a full ring, so a pool shared by
// several extractions is never held up by one. How many workers a book calls
// follows its work (ThreadsForWork), so a small book does not wake them all.
//
// Each entry's file is a temporary (base/AtomicFile) made by the first thread
// that has something to write into it, at most kEntriesAhead of them at a
// time. It stays the pipeline's until the writer ends the entry, after every
// chunk of it is done; files of entries the writer never reaches are
// removed, never put in place.
//
// Doing work ahead never raises and never decides anything: a piece that
// could not be done ahead (bad data, a page on which the decoders might
// disagree, a failed read or write, a file that could not be made), or whose
// place in the book the writer reads differently (the writer reads every
// header itself, as it always did), is handed back not done, and the writer
// does it itself through the zlib stream or a plain read, which also raises
// that piece's error. So every byte, event and error is the one a
// page-by-page run gives.
//
// The check of a book (reader/CheckBook) runs the same way without an
// output, its checker in the writer's place: it asks for whole pages only
// and judges itself every page handed back.
//
// Memory stays within the ring and the threads: chunk records, and on each
// thread working the buffers of the one chunk it holds, whatever the size of
// the entries or the book.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "base/AtomicFile.h"
#include "reader/PagedEntry.h"
#include "reader/RbFormat.h"

namespace quarvel {

class Directory;
class FileStream;
class WorkerPool;

class BookPipeline {
 public:
  static constexpr int32_t kPagesPerChunk = 64;
  // A stored entry is read and written in blocks of this many bytes, one to a
  // chunk; the writer tells its progress after each.
  static constexpr int64_t kStoredBlock = 1 << 20;
  static constexpr size_t kRingChunks = 128;
  // Entries with a file open ahead at once.
  static constexpr size_t kEntriesAhead = 64;
  // A page whose compressed size is larger than this is left to the stream
  // path: no compressor makes a 4096-byte page this large.
  static constexpr int64_t kMaxPageInput = 16 * 1024;

  struct Options {
    // The directory the entries are written into, under their names; it must
    // outlast the pipeline. Null: pieces are decoded and judged only.
    const Directory* output = nullptr;
    AtomicFile::Identity identity = AtomicFile::Identity::Wanted;
    // A page counts as done only when it is sound to its last byte
    // (PageDecoder::DecodeWhole): what a check of the book wants.
    bool wholePagesOnly = false;
  };

  // What the writer takes over when it ends an entry.
  struct Finished {
    std::unique_ptr<AtomicFile> file;  // null when the pipeline made none
    int64_t extent = 0;                // the end of the furthest bytes written into it ahead
  };

  // Starts the work on `entries`, the entries the writer will write, in that
  // order. `book` must outlast the pipeline. `pool` may be null or have no
  // threads: the writer then does every chunk itself when it comes to it.
  BookPipeline(const FileStream& book, std::vector<rb::TocEntry> entries, std::shared_ptr<WorkerPool> pool,
               const Options& options);
  // Stops the workers: work not yet begun is dropped, a chunk being done is
  // waited for, and every file still the pipeline's is removed, so nothing
  // touches `book` or the output afterwards.
  ~BookPipeline();
  BookPipeline(const BookPipeline&) = delete;
  BookPipeline& operator=(const BookPipeline&) = delete;

  // The writer comes to entries[item], a compressed entry whose header it has
  // read as `entry` with the running page sizes `starts` (see
  // ReadPageStarts); `starts` must stay valid until EndEntry. Work on the
  // entries before it is dropped and their files removed. With an output,
  // returns the entry's file, made ahead or made now: the pipeline keeps it
  // (workers may be writing into it) until EndEntry or Drop. Null without an
  // output, or when the entry was not planned: the writer then makes its own
  // file and does every piece itself. Raises EFCreateError, as AtomicFile
  // does, when the file must be made now and cannot be.
  AtomicFile* BeginEntry(size_t item, const PagedEntry& entry, std::span<const int64_t> starts);
  // The same for a stored entry, whose blocks lie one after another from its
  // offset.
  AtomicFile* BeginStored(size_t item);

  // Pieces k, k + 1, ... of the current entry -- pages of a compressed one,
  // blocks of a stored one; k = 1, 2, ... in turn: how many of them, at most
  // `maxPieces`, that follow each other were done ahead -- read, decoded and,
  // with an output, written into the file at their places, each where the
  // writer's own reading puts it. 0 when piece k was not: the caller does it
  // itself and goes on with k + 1. Does other chunks, or waits, while a
  // worker still has piece k.
  int32_t Next(int32_t k, int32_t maxPieces);

  // The writer is done with the current entry: waits until nobody writes
  // into its file any more, and hands the file over. Its chunks make room
  // for those of the entries after it.
  Finished EndEntry();

  // The writer gives up on entries[item] (it failed): the work on it and on
  // the entries before it is dropped, and their files are removed.
  void Drop(size_t item);

 private:
  struct Work;

  AtomicFile* Begin(size_t item);
  // Starts as many workers as there is room and call for.
  void CallWorkers();
  // A worker task: claims and does chunks until the ring is full or the plan
  // is done, then ends; the writer calls it again when there is room.
  static void WorkOn(const std::shared_ptr<Work>& work);

  // Queued tasks hold the work, never the pool: the last reference to a pool
  // must not be dropped on one of its own threads.
  std::shared_ptr<Work> work_;
  std::shared_ptr<WorkerPool> pool_;  // null without workers
};

}  // namespace quarvel
