// Small picture files made in memory by the tests, with the same libraries
// that read them (and a BMP writer by hand).
#pragma once

#include <gif_lib.h>
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "core/KvPalette.h"

namespace fixtures {

// A file image of the bytes AList.
inline std::string Bytes(std::initializer_list<int> AList) {
  std::string s;
  // Each int is cut to its low byte by the char cast, so values 0 to 255 give one byte each; for
  // example {0x42, 0x4D} gives "BM".
  for (int b : AList) s += static_cast<char>(b);
  return s;
}

// The colours of a palette read from a file, as quads.
inline std::vector<uint32_t> Quads(const TKvPalette256& P) {
  std::vector<uint32_t> v;
  for (int i = 0; i < P.Count; ++i) v.push_back(P.GetRGBQuad(i));
  return v;
}

// Appends the low 16 bits of v, low byte first; 0x1234 appends 0x34 then 0x12, and any bits above
// 16 are dropped.
inline void PutLE16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
// Low half first, so 0x11223344 appends the bytes 44 33 22 11.
inline void PutLE32(std::string& s, uint32_t v) {
  PutLE16(s, v & 0xFFFF);
  PutLE16(s, v >> 16);
}

// A BMP with a 40-byte header. ARows are the stored rows (already padded) in
// file order; ATable entries are $00RRGGBB.
inline std::string MakeBMP(int32_t AWidth, int32_t AHeight, int ABits, const std::vector<uint32_t>& ATable,
                           const std::string& APixelData, uint32_t ACompression = 0, uint32_t AClrUsed = 0,
                           const std::vector<uint32_t>& AMasks = {}) {
  std::string s = "BM";
  // The pixel data offset is the 14-byte file header, plus the 40-byte info header, plus 4 bytes
  // per mask and per table entry; with no masks and two table entries it is 14 + 40 + 8 = 62.
  const uint32_t off = 14 + 40 + static_cast<uint32_t>(AMasks.size() * 4 + ATable.size() * 4);
  PutLE32(s, off + static_cast<uint32_t>(APixelData.size()));
  // The two reserved 16-bit words are written together as one zero.
  PutLE32(s, 0);
  PutLE32(s, off);
  // The info header size is always 40, so any masks follow it as separate words rather than
  // widening the header.
  PutLE32(s, 40);
  PutLE32(s, static_cast<uint32_t>(AWidth));
  // A negative height keeps its two's complement bits through the cast, which marks the rows as
  // top-down.
  PutLE32(s, static_cast<uint32_t>(AHeight));
  PutLE16(s, 1);
  PutLE16(s, static_cast<uint32_t>(ABits));
  PutLE32(s, ACompression);
  // The image size field is the pixel data length as given, whether that data is padded or
  // run-length coded.
  PutLE32(s, static_cast<uint32_t>(APixelData.size()));
  PutLE32(s, 0);
  PutLE32(s, 0);
  // This field is written as given and never checked against ATable, so the stored table and the
  // claimed count can differ.
  PutLE32(s, AClrUsed);
  PutLE32(s, 0);
  for (uint32_t m : AMasks) PutLE32(s, m);
  for (uint32_t c : ATable) PutLE32(s, c);
  return s + APixelData;
}

// libpng's write callback: the io pointer is the string given to png_set_write_fn, and each block
// of output is appended to it.
inline void PngWrite(png_structp p, png_bytep d, size_t n) {
  static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(d), n);
}
inline void PngFlush(png_structp) {}

// A PNG of the given colour type and depth; ARows holds the packed rows as
// libpng expects them (16-bit samples big-endian).
inline std::string MakePNG(int AWidth, int AHeight, int AColorType, int ADepth, const std::string& ARows,
                           const std::vector<uint32_t>& APalette = {}, bool AInterlace = false) {
  std::string out;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  // libpng reports errors by longjmp back to here; the structs are freed and the error becomes an
  // exception.
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_write_struct(&p, &info);
    throw std::runtime_error("png write failed");
  }
  // This must come before png_write_info so that the signature and header land in out.
  png_set_write_fn(p, &out, PngWrite, PngFlush);
  png_set_IHDR(p, info, static_cast<png_uint_32>(AWidth), static_cast<png_uint_32>(AHeight), ADepth, AColorType,
               AInterlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> plte;
  for (uint32_t c : APalette)
    plte.push_back(png_color{static_cast<png_byte>(c >> 16), static_cast<png_byte>(c >> 8), static_cast<png_byte>(c)});
  // PLTE is written only when a palette is given, so gray and RGB pictures get none.
  if (!plte.empty()) png_set_PLTE(p, info, plte.data(), static_cast<int>(plte.size()));
  png_write_info(p, info);
  // The row length comes from splitting ARows evenly over the height: 3 x 2 RGB at 8 bits with 18
  // bytes gives 6 per row.
  const size_t rowBytes = ARows.size() / static_cast<size_t>(AHeight);
  std::vector<png_bytep> rows;
  for (int y = 0; y < AHeight; ++y)
    rows.push_back(reinterpret_cast<png_bytep>(const_cast<char*>(ARows.data())) + rowBytes * y);
  png_write_image(p, rows.data());
  png_write_end(p, nullptr);
  png_destroy_write_struct(&p, &info);
  return out;
}

// giflib's output function: UserData is the string given to EGifOpen, and returning n reports
// every byte as written.
inline int GifWrite(GifFileType* g, const GifByteType* d, int n) {
  static_cast<std::string*>(g->UserData)->append(reinterpret_cast<const char*>(d), static_cast<size_t>(n));
  return n;
}

// A GIF89a with one picture of AWidth x AHeight at (ALeft, ATop) on a screen
// of AScreenW x AScreenH, with a global map (ALocal false) or a local one.
inline std::string MakeGIF(int AScreenW, int AScreenH, int ALeft, int ATop, int AWidth, int AHeight,
                           const std::vector<uint32_t>& AColors, const std::vector<uint8_t>& APixels,
                           bool AInterlace = false, bool ALocal = false, int ABackground = 0) {
  std::string out;
  int err = 0;
  GifFileType* g = EGifOpen(&out, GifWrite, &err);
  // true selects GIF89a, which the graphics control extension below needs.
  EGifSetGifVersion(g, true);
  std::vector<GifColorType> cols;
  for (uint32_t c : AColors)
    cols.push_back(GifColorType{static_cast<GifByteType>(c >> 16), static_cast<GifByteType>(c >> 8),
                                static_cast<GifByteType>(c)});
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(cols.size()), cols.data());
  EGifPutScreenDesc(g, AScreenW, AScreenH, 8, ABackground, ALocal ? nullptr : map);
  // A graphics control block with every flag, the delay and the transparent index set to zero.
  const uint8_t gce[4] = {0, 0, 0, 0};
  EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, gce);
  EGifPutImageDesc(g, ALeft, ATop, AWidth, AHeight, AInterlace, ALocal ? map : nullptr);
  std::vector<GifPixelType> line(static_cast<size_t>(AWidth));
  std::vector<int> order;
  if (AInterlace) {
    // These are the four GIF interlace passes; for 9 rows the order is 0, 8, 4, 2, 6, 1, 3, 5, 7.
    const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int p = 0; p < 4; ++p)
      for (int y = start[p]; y < AHeight; y += step[p]) order.push_back(y);
  } else {
    for (int y = 0; y < AHeight; ++y) order.push_back(y);
  }
  // EGifPutLine takes rows in file order, so interlaced rows are fed pass by pass, while APixels
  // stays top to bottom, AWidth bytes per row.
  for (int y : order) {
    std::memcpy(line.data(), APixels.data() + static_cast<size_t>(y) * AWidth, static_cast<size_t>(AWidth));
    EGifPutLine(g, line.data(), AWidth);
  }
  EGifCloseFile(g, &err);
  GifFreeMapObject(map);
  return out;
}

// A baseline JPEG of RGB (3 bytes per pixel) or gray samples.
inline std::string MakeJPEG(int AWidth, int AHeight, const std::vector<uint8_t>& ASamples, bool AGray = false,
                            int AQuality = 100, bool AProgressive = false) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  // With the standard error manager, a libjpeg error prints a message and ends the process instead
  // of throwing.
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // libjpeg allocates mem and sets size when compression finishes; the bytes are copied out before
  // free.
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(AWidth);
  c.image_height = static_cast<JDIMENSION>(AHeight);
  c.input_components = AGray ? 1 : 3;
  c.in_color_space = AGray ? JCS_GRAYSCALE : JCS_RGB;
  // jpeg_set_defaults reads in_color_space, so the colour space must be set first.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, AQuality, TRUE);
  if (AProgressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  const int comps = AGray ? 1 : 3;
  while (c.next_scanline < c.image_height) {
    // A row starts at next_scanline × width × components; for RGB at width 16, row 9 starts at
    // byte 432.
    JSAMPROW row = const_cast<JSAMPROW>(ASamples.data() + static_cast<size_t>(c.next_scanline) * AWidth * comps);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<const char*>(mem), size);
  jpeg_destroy_compress(&c);
  std::free(mem);
  return out;
}

}  // namespace fixtures
