// SPDX-License-Identifier: MIT
// Each format is decoded one row at a time into a buffer of one row, so a
// check holds no more than the decoder's own state, whatever the picture's
// size. Errors come back from the libraries through longjmp (libpng,
// libjpeg) or return codes (giflib); nothing is printed.

#include "book/Pictures.h"

#include <algorithm>

#include <gif_lib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace quarvel::book {

namespace {

// Decides whether the bytes of a PNG, JPEG or GIF are sound and how large the picture is. Both
// public checks pass through one dispatcher to the format's decoder and differ only in a flag that
// stops it after the header. Each decoder first sets the reason to damage and changes it where a
// size is refused, so the reason means something only when no size comes back.
constexpr char kDamaged[] = "is damaged: it does not decode";
constexpr char kTooLarge[] = "has more pixels than a reader can hold";
// All frames of an animated picture together.
constexpr int64_t kMaxFramePixelsTotal = 4 * kMaxPicturePixels;

// The bound is inclusive: 6000 by 4000 is 24,000,000 and passes, 6001 by 4000 does not.
bool Fits(int64_t width, int64_t height) { return width > 0 && height > 0 && width * height <= kMaxPicturePixels; }

// --- PNG -----------------------------------------------------------------------------

struct PngSource {
  std::string_view bytes;
  size_t at = 0;
};

void PngRead(png_structp png, png_bytep out, png_size_t length) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  // The position never passes the end, so the subtraction cannot wrap. png_error does not return,
  // which keeps the copy below within the bytes.
  if (length > src->bytes.size() - src->at) png_error(png, "cut short");
  std::memcpy(out, src->bytes.data() + src->at, length);
  src->at += length;
}

void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

std::optional<PictureSize> CheckPng(std::string_view bytes, std::string& why, bool decode) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!png) throw std::bad_alloc();
  png_infop info = png_create_info_struct(png);
  PngSource src{bytes};
  std::vector<png_byte> row;
  std::optional<PictureSize> size;
  why = kDamaged;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    throw std::bad_alloc();
  }
  // An error in any call below lands here with a nonzero value. The size is assigned after the
  // last call that can fail, so a jump leaves it empty.
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &src, PngRead);
    // A checksum that does not match is damage in any chunk.
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_set_user_limits(png, 1 << 24, 1 << 24);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (!Fits(width, height)) {
      why = kTooLarge;
    } else if (!decode) {
      size = PictureSize{static_cast<int>(width), static_cast<int>(height)};
    } else {
      // An interlaced picture takes seven passes over all rows, any other just one. This must come
      // before png_read_update_info, which settles the row size read below.
      const int passes = png_set_interlace_handling(png);
      png_read_update_info(png, info);
      row.resize(png_get_rowbytes(png, info));
      for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row.data(), nullptr);
      // Reads on to the end chunk, so a file cut off after its last row, or damaged in a later
      // chunk, still fails.
      png_read_end(png, info);
      size = PictureSize{static_cast<int>(width), static_cast<int>(height)};
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return size;
}

// --- JPEG ----------------------------------------------------------------------------

struct JpegErrors {
  // Has to stay the first member: JpegExit casts the library's pointer to it into the whole struct
  // to reach the jump buffer.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void JpegExit(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }
// Warnings (damaged entropy data the decoder papered over) are counted by
// the library; none is printed.
void JpegMessage(j_common_ptr info, int level) {
  if (level < 0) ++info->err->num_warnings;
}
void JpegOutput(j_common_ptr) {}

std::optional<PictureSize> CheckJpeg(std::string_view bytes, std::string& why, bool decode) {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  info.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = JpegExit;
  errors.mgr.emit_message = JpegMessage;
  errors.mgr.output_message = JpegOutput;
  std::vector<JSAMPLE> row;
  std::optional<PictureSize> size;
  why = kDamaged;
  if (setjmp(errors.jump) == 0) {
    jpeg_create_decompress(&info);
    // The bytes are read in place, not copied. When they run out early, libjpeg supplies an end
    // marker and warns, so a cut file can reach the end of decoding with only the warning count to
    // show it.
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    if (!Fits(info.image_width, info.image_height)) {
      why = kTooLarge;
    } else if (!decode) {
      size = PictureSize{static_cast<int>(info.image_width), static_cast<int>(info.image_height)};
    } else {
      // Every coefficient is still decoded; only the output is smaller.
      info.scale_num = 1;
      // At an eighth, 800 by 600 comes out as 100 by 75. The row buffer is sized from
      // output_width, which is settled only by jpeg_start_decompress.
      info.scale_denom = 8;
      info.dct_method = JDCT_IFAST;
      info.do_fancy_upsampling = FALSE;
      jpeg_start_decompress(&info);
      row.resize(static_cast<size_t>(info.output_width) * info.output_components);
      JSAMPROW rows[1] = {row.data()};
      while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, rows, 1);
      jpeg_finish_decompress(&info);
      // Damage the decoder recovered from shows only in this count. The size given is the
      // picture's own, not the reduced one.
      if (errors.mgr.num_warnings == 0)
        size = PictureSize{static_cast<int>(info.image_width), static_cast<int>(info.image_height)};
    }
  }
  jpeg_destroy_decompress(&info);
  return size;
}

// --- GIF -----------------------------------------------------------------------------

int GifRead(GifFileType* gif, GifByteType* out, int length) {
  auto* src = static_cast<PngSource*>(gif->UserData);
  // Near the end this gives fewer bytes than asked for, which giflib takes as a failed read.
  const size_t n = std::min(static_cast<size_t>(std::max(length, 0)), src->bytes.size() - src->at);
  std::memcpy(out, src->bytes.data() + src->at, n);
  src->at += n;
  return static_cast<int>(n);
}

std::optional<PictureSize> CheckGif(std::string_view bytes, std::string& why, bool decode) {
  PngSource src{bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&src, GifRead, &error);
  why = kDamaged;
  if (!gif) return std::nullopt;
  std::optional<PictureSize> size;
  std::vector<GifPixelType> row;
  int64_t pixels = 0;
  bool ok = Fits(gif->SWidth, gif->SHeight);
  if (!ok) why = kTooLarge;
  if (ok && !decode) {
    const PictureSize header{gif->SWidth, gif->SHeight};
    DGifCloseFile(gif, &error);  // frees gif
    return header;
  }
  bool frames = false;
  // A break inside the switch leaves only the switch, so a case sets done to end the loop. The
  // loop ends with ok still true only at the terminator record, so a file that stops without one
  // is refused.
  for (bool done = !ok; !done;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
      ok = false;
      break;
    }
    switch (type) {
      case IMAGE_DESC_RECORD_TYPE: {
        if (DGifGetImageDesc(gif) == GIF_ERROR) {
          ok = false;
          done = true;
          break;
        }
        const int w = gif->Image.Width, h = gif->Image.Height;
        // Added up before the lines are decoded, so a frame that exceeds the total is never
        // decoded. Frames of 5000 by 4000 have 20,000,000 pixels each: four stay within
        // 96,000,000, a fifth is refused.
        pixels += static_cast<int64_t>(std::max(w, 0)) * std::max(h, 0);
        if (!Fits(w, h) || pixels > kMaxFramePixelsTotal) {
          ok = false;
          why = kTooLarge;
          done = true;
          break;
        }
        row.resize(static_cast<size_t>(w));
        for (int y = 0; y < h && ok; ++y) ok = DGifGetLine(gif, row.data(), w) != GIF_ERROR;
        frames = true;
        done = !ok;
        break;
      }
      case EXTENSION_RECORD_TYPE: {
        int code = 0;
        GifByteType* block = nullptr;
        // Nothing in an extension is used, but its blocks must be read through to reach the next
        // record; a null block ends them.
        ok = DGifGetExtension(gif, &code, &block) != GIF_ERROR;
        while (ok && block) ok = DGifGetExtensionNext(gif, &block) != GIF_ERROR;
        done = !ok;
        break;
      }
      case TERMINATE_RECORD_TYPE:
        done = true;
        break;
      default:
        ok = false;
        done = true;
        break;
    }
  }
  // A file without a single frame is refused as damaged. The size is the screen's, which a frame's
  // may differ from.
  if (ok && frames) size = PictureSize{gif->SWidth, gif->SHeight};
  DGifCloseFile(gif, &error);
  return size;
}

}  // namespace

namespace {

std::optional<PictureSize> Check(std::string_view bytes, PictureKind kind, std::string& why, bool decode) {
  switch (kind) {
    case PictureKind::Png:
      return CheckPng(bytes, why, decode);
    case PictureKind::Jpeg:
      return CheckJpeg(bytes, why, decode);
    case PictureKind::Gif:
      return CheckGif(bytes, why, decode);
  }
  why = kDamaged;
  return std::nullopt;
}

}  // namespace

std::optional<PictureSize> CheckPicture(std::string_view bytes, PictureKind kind, std::string& why) {
  return Check(bytes, kind, why, true);
}

std::optional<PictureSize> PictureHeaderSize(std::string_view bytes, PictureKind kind, std::string& why) {
  return Check(bytes, kind, why, false);
}

bool IsCoverSized(PictureSize size) {
  // 100 by 300 passes, 100 by 301 is too long and 99 by 120 too small.
  const int64_t shorter = std::min(size.width, size.height), longer = std::max(size.width, size.height);
  return shorter >= kMinCoverSide && longer <= shorter * kMaxCoverAspect;
}

}  // namespace quarvel::book
