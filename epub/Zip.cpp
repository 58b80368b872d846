// SPDX-License-Identifier: MIT
#include "epub/Zip.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

#include "base/Calendar.h"
#include "base/Exceptions.h"

namespace quarvel::epub {

namespace {

// Turns a book's files into the bytes of a ZIP archive, built wholly in memory. Each member is
// compressed and checksummed on its own first, so that assembling the archive only copies bytes
// which are ready. Assembly hands libzip pointers into the members, and libzip reads through them
// when the archive is closed, so the member list must stay unchanged until then. The finished
// bytes are then read back from the memory source. Failures of libzip are raised as EQuarvelError
// with its message.
constexpr int kFirstDosYear = 1980;
// libdeflate's fastest level: about half the time of its default level on a
// book's text for some 10 % more bytes, which keeps a conversion within its
// time budget.
constexpr int kDeflateLevel = 1;
// The DOS date keeps the year in 7 bits counted from 1980, and 1980 + 127 = 2107.
constexpr int kLastDosYear = 2107;

struct SourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

[[noreturn]] void Fail(const std::string& doing, zip_error_t* error) {
  // Copied first, because the text may belong to the error that the next line releases.
  const std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  throw EQuarvelError("cannot " + doing + " the EPUB archive: " + text);
}

// Fails with the archive's own error, after discarding the archive.
[[noreturn]] void FailArchive(const std::string& doing, zip_t* archive) {
  // The codes are copied out because zip_get_error points into the archive, which zip_discard
  // frees.
  zip_error_t error;
  zip_error_init(&error);
  zip_error_set(&error, zip_error_code_zip(zip_get_error(archive)), zip_error_code_system(zip_get_error(archive)));
  zip_discard(archive);
  const std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  throw EQuarvelError("cannot " + doing + " the EPUB archive: " + text);
}

// A source that hands libzip a member deflated already, with the sizes and
// the CRC it states: libzip then writes the bytes as they are.
zip_int64_t PrecompressedSource(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* state = static_cast<std::pair<const ZipMember*, zip_uint64_t>*>(userdata);
  const ZipMember& m = *state->first;
  zip_uint64_t& offset = state->second;
  switch (command) {
    case ZIP_SOURCE_OPEN:
      offset = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // Never more than what is left, and 0 at the end, which tells libzip to stop: 10 bytes read
      // through a buffer of 8 come as 8, 2, 0.
      const zip_uint64_t n = std::min<zip_uint64_t>(length, m.data.size() - offset);
      std::memcpy(data, m.data.data() + offset, n);
      offset += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = m.size;
      st->comp_size = m.data.size();
      st->comp_method = ZIP_CM_DEFLATE;
      st->crc = m.crc;
      st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: {
      zip_error_t error;
      zip_error_init(&error);
      const zip_int64_t n = zip_error_to_data(&error, data, length);
      zip_error_fini(&error);
      return n;
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    // The state belongs to the source once BuildZip has released it, so it is deleted here and
    // nowhere else.
    case ZIP_SOURCE_FREE:
      delete state;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      return -1;
  }
}

}  // namespace

ZipMember StoredMember(std::string name, std::string content) {
  ZipMember m;
  m.name = std::move(name);
  m.size = content.size();
  // Must come before the move below, which empties `content`.
  m.crc = static_cast<uint32_t>(libdeflate_crc32(0, content.data(), content.size()));
  m.data = std::move(content);
  return m;
}

Deflater::Deflater() : compressor_(libdeflate_alloc_compressor(kDeflateLevel)) {
  if (!compressor_) throw std::bad_alloc();
}

Deflater::~Deflater() { libdeflate_free_compressor(compressor_); }

ZipMember Deflater::Member(std::string name, std::string_view content) {
  std::string out(libdeflate_deflate_compress_bound(compressor_, content.size()), '\0');
  const size_t size = libdeflate_deflate_compress(compressor_, content.data(), content.size(), out.data(), out.size());
  // Deflating that saves nothing is dropped and the content stored as it is. Empty content always
  // ends up here, since any size is >= 0.
  if (size == 0 || size >= content.size()) return StoredMember(std::move(name), std::string(content));
  out.resize(size);
  ZipMember m;
  m.name = std::move(name);
  m.data = std::move(out);
  m.deflated = true;
  m.size = content.size();
  // ZIP wants the CRC of the uncompressed content, not of `m.data`.
  m.crc = static_cast<uint32_t>(libdeflate_crc32(0, content.data(), content.size()));
  return m;
}

// Packs a UTC time into the two 16-bit DOS fields, clamping years outside 1980 to 2107. Seconds
// are kept in steps of two, so an odd one rounds down: 13:45:31 gives 13<<11 | 45<<5 | 15 = 28079,
// and 2000-01-01 gives 20<<9 | 1<<5 | 1 = 10273.
DosTime ToDosTime(int64_t seconds) {
  std::tm tm{};
  if (!UtcTime(seconds, tm) || tm.tm_year + 1900 < kFirstDosYear) return {0, (1 << 5) | 1};  // 1980-01-01
  // The latest time the fields hold: 2107-12-31 23:59:58, the 29 being two-second steps.
  if (tm.tm_year + 1900 > kLastDosYear)
    return {static_cast<uint16_t>((23 << 11) | (59 << 5) | 29),
            static_cast<uint16_t>(((kLastDosYear - kFirstDosYear) << 9) | (12 << 5) | 31)};
  return {static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2)),
          static_cast<uint16_t>(((tm.tm_year + 1900 - kFirstDosYear) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday)};
}

std::string BuildZip(const std::vector<ZipMember>& members, DosTime when) {
  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, SourceFree> target(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!target) Fail("create", &error);
  zip_t* archive = zip_open_from_source(target.get(), ZIP_TRUNCATE, &error);
  if (!archive) Fail("create", &error);
  // Closing or discarding the archive drops its reference and `target` drops the other. Without
  // this one the source would be gone before it is read back.
  zip_source_keep(target.get());  // the archive owns one reference; the bytes outlive it

  for (const ZipMember& m : members) {
    zip_source_t* source;
    if (m.deflated) {
      auto state = std::make_unique<std::pair<const ZipMember*, zip_uint64_t>>(&m, 0);
      source = zip_source_function(archive, PrecompressedSource, state.get());
      if (source) state.release();  // the source frees it
    } else {
      // The final 0 leaves the bytes owned by the member; libzip neither copies nor frees them.
      source = zip_source_buffer(archive, m.data.data(), m.data.size(), 0);
    }
    const zip_int64_t index =
        source ? zip_file_add(archive, m.name.c_str(), source, ZIP_FL_ENC_UTF_8) : static_cast<zip_int64_t>(-1);
    if (index < 0) {
      // zip_file_add takes the source over only when it succeeds. For a deflated member this also
      // deletes the state, through ZIP_SOURCE_FREE.
      if (source) zip_source_free(source);
      FailArchive("add " + m.name + " to", archive);
    }
    const auto i = static_cast<zip_uint64_t>(index);
    // The method is set explicitly because libzip would otherwise deflate stored members by
    // default. For deflated ones it matches what the source states, so they are not compressed
    // again.
    if (zip_set_file_compression(archive, i, m.deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0 ||
        zip_file_set_dostime(archive, i, when.time, when.date, 0) != 0)
      FailArchive("set up " + m.name + " in", archive);
  }
  // The members are actually read and written here. A failed close leaves the archive open, so
  // FailArchive still has to discard it.
  if (zip_close(archive) != 0) FailArchive("write", archive);

  zip_stat_t st;
  if (zip_source_stat(target.get(), &st) != 0 || zip_source_open(target.get()) != 0)
    throw EQuarvelError("cannot read the EPUB archive back from memory");
  std::string bytes(static_cast<size_t>(st.size), '\0');
  const zip_int64_t got = zip_source_read(target.get(), bytes.data(), st.size);
  zip_source_close(target.get());
  // The sign is tested first, as a negative result would turn into a huge number in the cast. A
  // short read counts as a failure too.
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size)
    throw EQuarvelError("cannot read the EPUB archive back from memory");
  return bytes;
}

}  // namespace quarvel::epub
