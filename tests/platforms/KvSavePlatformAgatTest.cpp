/*
 * Checks the Agat platform end to end. It covers the 13 registered modes and their options, the
 * character table and palettes, the FIL stream's header, trailer, file name, comment and palette
 * block, and whole conversions of generated pictures. AgatClass finds a mode's engine class in the
 * registry, and AgatConvert runs ConvertPicture with some options changed and the palettes
 * rebuilt. Fil takes the conversion's first stream as a FIL file, whose data, trailer and
 * sub-streams the tests read back. Several tests decode the screen bytes, look each value up in
 * the trailer palette and compare it with the preview.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/KvThreadJob.h"
#include "platforms/KvPlatformAgat.h"
#include "platforms/KvPlatformUnits.h"
#include "platforms/KvSavePlatformAgat.h"
#include "KvTestHarness.h"

namespace {

// Platforms are initialised on every lookup. AIndex is the mode's position in the "Agat" sub-type
// list, in the order the registration test lists.
const TKvDestEngineClass& AgatClass(int AIndex) {
  InitializePlatforms();
  TKvDestEngineList& list = DestEngineList();
  return *list.GetSubTypes(list.IndexOf("Agat")).GetObject(AIndex);
}

// Converts with the mode's default options changed by ASetup, the palettes
// rebuilt as the option panel does.
template <class TSetup>
TKvConversion AgatConvert(int AMode, TBitmap32& APicture, TSetup ASetup) {
  // ASetup changes the defaults first, then UpdatePalette rebuilds the palettes from the changed
  // type and mode before the picture is converted.
  return ConvertPicture(AgatClass(AMode), APicture, [&](TKvDestEngineOptions& o) {
    ASetup(o);
    o.UpdatePalette();
  });
}
// Converts with the mode's default options left unchanged.
TKvConversion AgatConvert(int AMode, TBitmap32& APicture) {
  return AgatConvert(AMode, APicture, [](TKvDestEngineOptions&) {});
}

// The static cast relies on stream 0 being a TKvFilStream.
TKvFilStream& Fil(const TKvConversion& r) { return static_cast<TKvFilStream&>(*r.Streams->GetStream(0)); }

// Two pixels share a byte, with the even column in the high nibble. Column 3 on row 5 with stride
// 32 reads the low nibble of byte 161.
int Nibble(const uint8_t* AData, int AStride, int x, int row) {
  const uint8_t v = AData[row * AStride + x / 2];
  return (x & 1) ? v & 15 : v >> 4;
}

TEST(KvSavePlatformAgat, RegisteredWithThirteenModes) {
  InitializePlatforms();
  TKvDestEngineList& list = DestEngineList();
  const int p = list.IndexOf("Agat");
  ASSERT_GE(p, 0);
  const std::vector<std::string> modes = {
      "64x64x4",   "64x64x8 Gigascreen",   "128x128x4", "128x128x8 Gigascreen", "128x128x4 HAM",
      "128x256x4", "128x256x8 Gigascreen", "256x256x1", "256x256x2 Gigascreen", "256x256x2",
      "256x256x4 Gigascreen", "512x256x1", "512x256x2 Gigascreen"};
  TKvDestSubTypes& sub = list.GetSubTypes(p);
  // There are exactly 13 sub-types in this order, and only the two 64 × 64 modes have zoom factor
  // 2.
  ASSERT_EQ(sub.GetCount(), 13);
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(sub.GetString(i), modes[size_t(i)]);
    EXPECT_EQ(sub.GetObject(i)->GetZoomFactor(), i < 2 ? 2 : 1) << modes[size_t(i)];
  }
  auto o = AgatClass(5).Create()->CreateOptions();
  EXPECT_EQ(o->PixelAspect, pa8_3);
  EXPECT_EQ(o->GetWidth(), 128);
  EXPECT_EQ(o->GetHeight(), 256);
  // The mode fixes the width, so setting 20 leaves it at 128.
  o->SetWidth(20);
  EXPECT_EQ(o->GetWidth(), 128);
  EXPECT_EQ(AgatClass(11).Create()->CreateOptions()->PixelAspect, pa2_3);
  EXPECT_EQ(AgatClass(0).Create()->CreateOptions()->PixelAspect, pa1_0p75);
}

TEST(KvPlatformAgat, CharactersAndPalettes) {
  // Upper- and lower-case Cyrillic letters map to different codes, 246 and 118.
  EXPECT_EQ(EncodeAgatChar(U'Ж'), 246);
  EXPECT_EQ(DecodeAgatChar(246), U'Ж');
  EXPECT_EQ(EncodeAgatChar(U'ж'), 118);
  // Not every character round-trips. '~' encodes to 223, which decodes to '_', and '`' encodes to
  // 64 while 94 decodes to '`'.
  EXPECT_EQ(EncodeAgatChar(U'~'), 223);
  EXPECT_EQ(DecodeAgatChar(223), U'_');
  EXPECT_EQ(EncodeAgatChar(U'`'), 64);
  EXPECT_EQ(DecodeAgatChar(94), U'`');
  EXPECT_EQ(EncodeAgatChar(U' '), 0xA0);
  EXPECT_EQ(DecodeAgatChar(0xAA), U'*');
  // These codes have no character and decode to '_'.
  for (int c : {0, 63, 95, 128, 159}) EXPECT_EQ(DecodeAgatChar(uint8_t(c)), U'_') << c;

  // Each gray palette must have red equal to blue, and its red values are returned in order.
  auto grays = [](TKvPaletteType t) {
    TKvPalette256 p;
    BuildAgatPalette(p, t);
    std::vector<int> v;
    for (int i = 0; i < p.Count; ++i) {
      EXPECT_EQ(p.GetStdRGB(i).R, p.GetStdRGB(i).B);
      v.push_back(p.GetStdRGB(i).R);
    }
    return v;
  };
  EXPECT_EQ(grays(ptGray8), (std::vector<int>{0x00, 0x8A, 0x5F, 0xEA, 0x45, 0xCD, 0xA0, 0xFF}));
  EXPECT_EQ(grays(ptGrayBRGB), (std::vector<int>{0x00, 0xFF, 0xB2, 0x86}));
  EXPECT_EQ(grays(ptGrayWRGB), (std::vector<int>{0xFF, 0x7D, 0x43, 0x00}));
  TKvPalette256 p;
  BuildAgatPalette(p, ptColoredWRGB);
  ASSERT_EQ(p.Count, 4);
  EXPECT_EQ(p.GetStdRGB(0), StdRGBColor(255, 255, 255));
  EXPECT_EQ(p.GetStdRGB(1), StdRGBColor(255, 0, 0));
  EXPECT_EQ(p.GetStdRGB(3), StdRGBColor(0, 0, 255));
  BuildAgatPalette(p, ptColored15);
  EXPECT_EQ(p.Count, 15);
  // The 15-colour palette leaves out the dark gray 0x26.
  EXPECT_EQ(p.IndexOfStdRGB(StdRGBColor(0x26, 0x26, 0x26)), -1);
  // The gray of ptColored16 has four entries whose green runs 0, 0x26, 0xD9, 0xFF.
  BuildAgatGrayPalette(p, ptColored16);
  ASSERT_EQ(p.Count, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.GetStdRGB(i).G, (std::vector<int>{0, 0x26, 0xD9, 0xFF})[size_t(i)]);
  // The black-and-white palette is black then white, even for a type that starts with white.
  BuildAgatBlackWhitePalette(p, ptGrayWRGB);
  EXPECT_EQ(p.GetStdRGB(0), StdRGBColor(0, 0, 0));
  EXPECT_EQ(p.GetStdRGB(1), StdRGBColor(255, 255, 255));
  // ptColored4096 has no table here and is refused with EOSError.
  EXPECT_THROW(BuildAgatPalette(p, ptColored4096), EOSError);
}

TEST(KvPlatformAgat, FilHeaderTrailerAndName) {
  TKvFilStream f("fil");
  // 2048 data bytes with mode 64 give 2344 bytes in all: a 44-byte header and a 252-byte trailer
  // around the data. The data length is stored as a little-endian word at bytes 42 and 43.
  f.InitFile(2048, 64, 0, "");
  ASSERT_EQ(f.GetSize(), 2344);
  const uint8_t* h = f.GetHeader();
  EXPECT_EQ(h[39], 4);
  EXPECT_EQ(h[41], 0x20);
  EXPECT_EQ(h[42] | (h[43] << 8), 2048);
  const uint8_t* t = f.GetTrailer();
  // The trailer starts with 0xD6, 0xD2 and the mode byte. Bytes 60 to 251 hold the comment and are
  // 0xAA while it is empty.
  EXPECT_EQ(t[0], 0xD6);
  EXPECT_EQ(t[1], 0xD2);
  EXPECT_EQ(t[2], 64);
  for (int i = 60; i < 252; ++i) ASSERT_EQ(t[i], 0xAA);

  // The name is upper-cased without its ".fil" extension, padded with 0xA0 up to byte 29 and
  // followed by zeros up to byte 38.
  f.StoreFileName("Picture.fil");
  const uint8_t name[] = {0xD0, 0x49, 0x43, 0x54, 0x55, 0x52, 0x45};
  EXPECT_EQ(std::memcmp(h, name, 7), 0);
  for (int i = 7; i < 30; ++i) EXPECT_EQ(h[i], 0xA0);
  for (int i = 30; i < 39; ++i) EXPECT_EQ(h[i], 0);
  // Longer names are cut to 30 characters. Only the last extension is removed, so "x.0.fil" keeps
  // ".0", stored as 0xAE and 0xB0.
  f.StoreFileName(std::string(40, 'a') + ".x.fil");
  for (int i = 0; i < 30; ++i) EXPECT_EQ(h[i], 65);
  EXPECT_EQ(h[30], 0);
  f.StoreFileName("x.0.fil");
  EXPECT_EQ(h[0], 88);
  EXPECT_EQ(h[1], 0xAE);  // "."
  EXPECT_EQ(h[2], 0xB0);  // "0"
  EXPECT_EQ(h[3], 0xA0);

  std::vector<uint8_t> tr(252);
  // The comment area holds 192 characters, so the 200 'b' and the Ж are cut to 192 'b', each
  // stored as byte 66.
  InitAgatFilTrailer(tr.data(), 80, 240, std::string(200, 'b') + "Ж");
  for (int i = 60; i < 252; ++i) ASSERT_EQ(tr[size_t(i)], 66);
  EXPECT_EQ(ReadAgatFilComment(tr.data()), std::string(192, 'b'));
  InitAgatFilTrailer(tr.data(), 80, 240, "Hello  ");
  // Trailing spaces are dropped on reading, and on the next line Cyrillic text comes back
  // unchanged.
  EXPECT_EQ(ReadAgatFilComment(tr.data()), "Hello");
  InitAgatFilTrailer(tr.data(), 80, 240, "Жук");
  EXPECT_EQ(ReadAgatFilComment(tr.data()), "Жук");

  // Entry 1 white: low nibbles F. A palette longer than the block's 16
  // entries stops there: the rest of the block and the comment keep their bytes.
  InitAgatFilTrailer(tr.data(), 80, 240, "");
  // Bytes 4, 20 and 36 each start a block holding two entries per byte. Black then white gives
  // 0x0F, and entries 2 to 15 fill the next seven bytes with 0xFF. The block's second half and
  // bytes 52 to 59 stay 0.
  TKvPalette256 p;
  p.AddRGB(0, 0, 0);
  for (int i = 1; i < 40; ++i) p.AddRGB(255, 255, 255);
  WriteAgatFilPalette(tr.data(), p);
  for (int c : {4, 20, 36}) {
    EXPECT_EQ(tr[size_t(c)], 0x0F);
    for (int i = c + 1; i < c + 8; ++i) EXPECT_EQ(tr[size_t(i)], 0xFF);
    for (int i = c + 8; i < c + 16; ++i) EXPECT_EQ(tr[size_t(i)], 0);
  }
  for (int i = 52; i < 60; ++i) EXPECT_EQ(tr[size_t(i)], 0);
  EXPECT_EQ(tr[60], 0xAA);
  // The nibble F reads back as 15 × 17 = 255.
  EXPECT_EQ(ReadAgatFilPaletteEntry(tr.data(), 1), StdRGBColor(255, 255, 255));
}

TEST(KvSavePlatformAgat, FileSizesModeAndKindBytes) {
  // Each row gives the file size, the mode byte (trailer byte 2) and the kind byte (byte 3). For
  // Gigascreen modes it also gives the size and mode byte of each of the two frame files.
  struct {
    int Mode, Size, ModeByte, Kind, SubSize, SubMode;
  } cases[] = {
      {0, 2344, 64, 0, 0, 0},        {1, 4392, 77, 0, 2344, 64},     {2, 8488, 80, 0, 0, 0},
      {3, 16680, 93, 0, 8488, 80},   {4, 9256, 80, 224, 0, 0},       {5, 16680, 128, 0, 0, 0},
      {6, 33064, 141, 0, 16680, 128}, {7, 8488, 16, 0, 0, 0},        {8, 16680, 29, 0, 8488, 16},
      {9, 16680, 96, 0, 0, 0},       {10, 33064, 109, 0, 16680, 96}, {11, 16680, 112, 0, 0, 0},
      {12, 33064, 125, 0, 16680, 112},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Mode);
    const TKvAgatMode& m = AgatModes[c.Mode];
    auto pic = GradientPicture(m.Width, m.Height, 3);
    // The comment "Hi" must survive in every mode.
    auto r = AgatConvert(c.Mode, *pic, [](TKvDestEngineOptions& o) { o.SetComment("Hi"); });
    ASSERT_EQ(r.Streams->GetCount(), 1);
    TKvFilStream& f = Fil(r);
    EXPECT_EQ(f.GetSize(), c.Size);
    EXPECT_EQ(f.GetExtension(), "fil");
    EXPECT_EQ(f.GetTrailer()[2], c.ModeByte);
    EXPECT_EQ(f.GetTrailer()[3], c.Kind);
    EXPECT_EQ(ReadAgatFilComment(f.GetTrailer()), "Hi");
    // Gigascreen modes carry two sub-streams, "0.fil" and "1.fil", and other modes carry none.
    ASSERT_EQ(f.GetSubStreamCount(), c.SubSize ? 2 : 0);
    for (int i = 0; i < f.GetSubStreamCount(); ++i) {
      auto& s = static_cast<TKvFilStream&>(*f.GetSubStream(i));
      EXPECT_EQ(s.GetExtension(), i == 0 ? "0.fil" : "1.fil");
      EXPECT_EQ(s.GetSize(), c.SubSize);
      EXPECT_EQ(s.GetTrailer()[2], c.SubMode);
      // Each frame file copies the main trailer from byte 3 on (252 - 3 = 249 bytes), and its data
      // is frame i's half of the main data. In mode 1 the 4096 data bytes split into two 2048-byte
      // frames, so 4392 = 2344 + 2048.
      EXPECT_EQ(std::memcmp(s.GetTrailer() + 3, f.GetTrailer() + 3, 249), 0);
      const int L = s.GetDataLength();
      EXPECT_EQ(std::memcmp(s.GetData(), f.GetData() + i * L, size_t(L)), 0);
    }
  }
  // The palette kinds of the trailer.
  auto pic = GradientPicture(64, 64, 4);
  // The kind byte follows the palette type: 240 for 4096 colours, 128 for 8 grays, 144 for the
  // WRGB grays and 16 for the WRGB colours.
  EXPECT_EQ(Fil(AgatConvert(0, *pic, [](TKvDestEngineOptions& o) { o.SetPaletteType(ptColored4096); }))
                .GetTrailer()[3], 240);
  EXPECT_EQ(Fil(AgatConvert(0, *pic, [](TKvDestEngineOptions& o) { o.SetPaletteType(ptGray8); })).GetTrailer()[3],
            128);
  auto big = GradientPicture(256, 256, 4);
  auto wg = AgatConvert(9, *big, [](TKvDestEngineOptions& o) { o.SetPaletteType(ptGrayWRGB); });
  const uint8_t* t = Fil(wg).GetTrailer();
  EXPECT_EQ(t[3], 144);
  // With the WRGB grays, the trailer palette block starts with 0xF7, 0x40.
  EXPECT_EQ(t[4], 0xF7);
  EXPECT_EQ(t[5], 0x40);
  EXPECT_EQ(Fil(AgatConvert(9, *big, [](TKvDestEngineOptions& o) { o.SetPaletteType(ptColoredWRGB); }))
                .GetTrailer()[3], 16);
  // The black-and-white screens write black, white whatever the kind.
  auto mono = AgatConvert(7, *big, [](TKvDestEngineOptions& o) { o.SetPaletteType(ptColored8); });
  // Black and white share one byte as nibbles 0 and F, and the kind byte is 0.
  EXPECT_EQ(Fil(mono).GetTrailer()[4], 0x0F);
  EXPECT_EQ(Fil(mono).GetTrailer()[3], 0);
}

TEST(KvSavePlatformAgat, ScreenLayouts) {
  std::vector<uint8_t> d(32768, 0);
  auto g = MakeAgatScreen(AgatModes[1], d.data());
  // Mode 1 splits a value between its frames. The 0x3A at column 3, row 5 puts 3 in the first
  // frame's byte 5 × 32 + 1 and A in the same byte of the second frame, 2048 bytes further on,
  // each as the low nibble of an odd column.
  g->SetPixel(3, 5, 0x3A);
  EXPECT_EQ(d[5 * 32 + 1], 0x03);
  EXPECT_EQ(d[2048 + 5 * 32 + 1], 0x0A);
  EXPECT_EQ(g->GetPixel(3, 5), 0x3A);

  std::fill(d.begin(), d.end(), 0);
  // In mode 5, even rows fill the first 8192 bytes and odd rows the second, 64 bytes per row. So
  // row 1 starts at byte 8192 and row 2 at byte 64.
  auto s = MakeAgatScreen(AgatModes[5], d.data());
  s->SetPixel(0, 1, 7);
  s->SetPixel(1, 2, 5);
  EXPECT_EQ(d[8192], 0x70);
  EXPECT_EQ(d[64], 0x05);
  // Mode 6 adds a second frame 16384 bytes further on. Row 1, column 2 is byte 128 × 64 + 1 in
  // each frame, holding nibbles 1 and 2.
  auto sx = MakeAgatScreen(AgatModes[6], d.data());
  sx->SetPixel(2, 1, 0x12);
  EXPECT_EQ(d[128 * 64 + 1], 0x10);
  EXPECT_EQ(d[16384 + 128 * 64 + 1], 0x20);

  std::fill(d.begin(), d.end(), 0);
  // Pixels are 2 bits, four per byte with the leftmost highest, and rows are interleaved. Column 5
  // of row 3 is byte (3 div 2 + 128) × 64 + 1, and value 2 shifted by 4 gives 0x20.
  auto a9 = MakeAgatScreen(AgatModes[9], d.data());
  a9->SetPixel(5, 3, 2);
  EXPECT_EQ(d[(1 + 128) * 64 + 1], 0x20);
  // When mirrored, column 0 lands at the end of row 0. Value 1 leaves the first frame's byte 63 at
  // 0 and sets the lowest bit of the second frame's byte 63.
  auto m2 = MakeAgatScreen(AgatModes[12], d.data());
  m2->MirrorX = true;
  m2->SetPixel(0, 0, 1);
  EXPECT_EQ(d[63], 0);
  EXPECT_EQ(d[16384 + 63], 1);

  std::fill(d.begin(), d.end(), 0);
  // Rows 4 to 7 form an odd four-row band, so a value there also gets bit 3. Value 3 becomes 0xB
  // at row 4 and stays 3 at row 3.
  TKvAgat7_128x128HAMScreen h(128, 128, d.data());
  h.SetPixel(0, 4, 3);
  h.SetPixel(0, 3, 3);
  EXPECT_EQ(d[4 * 64], 0xB0);
  EXPECT_EQ(d[3 * 64], 0x30);
}

TEST(KvSavePlatformAgat, SingleFrameColourModes) {
  auto pic = GradientPicture(64, 64, 5);
  // "15 colors" leaves colour 8 out of the pixels but lists all 16 in the file.
  auto c15 = AgatConvert(0, *pic, [](TKvDestEngineOptions& o) { o.SetPaletteType(ptColored15); });
  const uint8_t* d = Fil(c15).GetData();
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      // No pixel uses value 8, and each nibble equals the preview's index.
      ASSERT_NE(Nibble(d, 32, x, y), 8);
      ASSERT_EQ(Nibble(d, 32, x, y), c15.Preview->GetPixel(x, y));
    }
  // The unused entry 8 is still listed, as gray 0x22.
  EXPECT_EQ(ReadAgatFilPaletteEntry(Fil(c15).GetTrailer(), 8), StdRGBColor(0x22, 0x22, 0x22));
  EXPECT_EQ(ReadAgatFilPaletteEntry(Fil(c15).GetTrailer(), 15), StdRGBColor(255, 255, 255));
  // "Gray" of "16 colors": the four grays of the table.
  auto gray = AgatConvert(0, *pic, [](TKvDestEngineOptions& o) { o.SetPaletteMode(pmGray); });
  d = Fil(gray).GetData();
  // Only the values 0, 7, 8 and 15 may appear.
  for (int i = 0; i < 2048; ++i)
    for (int v : {d[i] >> 4, d[i] & 15}) ASSERT_TRUE(v == 0 || v == 8 || v == 7 || v == 15) << v;
}

// The screen value of every pixel names, in the trailer's palette, the
// preview's colour: the trailer is what the screen shows.
void ExpectTrailerShowsPreview(const TKvConversion& r, int AStride, int ABits) {
  TKvFilStream& f = Fil(r);
  for (int y = 0; y < r.Preview->Height; ++y)
    for (int x = 0; x < r.Preview->Width; ++x) {
      const uint8_t* d = f.GetData();
      int v;
      // 4-bit modes store one row per stride. Otherwise pixels are 2 bits with even rows in the
      // first half and odd rows after, leftmost pixel in the top bits.
      if (ABits == 4) {
        v = Nibble(d, AStride, x, y);
      } else {
        const int row = y / 2 + (y % 2) * (r.Preview->Height / 2);
        v = (d[row * AStride + x / 4] >> (6 - 2 * (x % 4))) & 3;
      }
      const TKvStdRGBColor c = ReadAgatFilPaletteEntry(f.GetTrailer(), v);
      const TKvStdRGBColor p = r.Preview->GetPixelStdRGB(x, y);
      // Both sides are compared as 4-bit levels: the trailer colour divided by 17 and the preview
      // rounded to the nearest level. For example, preview values 136 and 143 both give level 8.
      ASSERT_EQ((std::vector<int>{c.R / 17, c.G / 17, c.B / 17}), (std::vector<int>{(p.R + 8) / 17, (p.G + 8) / 17, (p.B + 8) / 17}))
          << x << " " << y;
    }
}

TEST(KvSavePlatformAgat, Colours4096IndexTheTrailer) {
  auto pic = GradientPicture(64, 64, 8);
  ExpectTrailerShowsPreview(AgatConvert(0, *pic, [](TKvDestEngineOptions& o) { o.SetPaletteType(ptColored4096); }),
                            32, 4);
  auto big = GradientPicture(256, 256, 8);
  // "Gray" with a fixed palette that leaves no room for the picture's
  // grays: the two-level conversion writes the fixed palette's own entries.
  for (bool full : {false, true}) {
    SCOPED_TRACE(full);
    auto r = AgatConvert(9, *big, [&](TKvDestEngineOptions& o) {
      o.SetPaletteType(ptColored4096);
      o.SetPaletteMode(pmGray);
      if (full) {
        TKvPalette256 f;
        for (auto c : {StdRGBColor(0, 0, 0), StdRGBColor(255, 0, 0), StdRGBColor(0, 0, 255), StdRGBColor(255, 255, 255)})
          f.AddStdRGB(c);
        o.SetFixedPalette(&f);
      }
    });
    ExpectTrailerShowsPreview(r, 64, 2);
  }
}

// In a two-frame file the frame values index the trailer palette with the
// preview frames' colours.
void ExpectFramesMatchTrailer(const TKvConversion& r) {
  TKvFilStream& f = Fil(r);
  // The preview holds both frames. Each frame's values are read from its own sub-stream and looked
  // up in that sub-stream's trailer.
  auto* frames = r.Preview->GetFrames();
  ASSERT_NE(frames, nullptr);
  ASSERT_EQ(frames->GetCount(), 2);
  const int W = r.Preview->Width, H = r.Preview->Height;
  for (int k = 0; k < 2; ++k) {
    auto& s = static_cast<TKvFilStream&>(*f.GetSubStream(k));
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const TKvStdRGBColor c = ReadAgatFilPaletteEntry(s.GetTrailer(), Nibble(s.GetData(), W / 2, x, y));
        const TKvStdRGBColor p = frames->GetBitmap(k)->GetPixelStdRGB(x, y);
        ASSERT_EQ(c.R / 17, (p.R + 8) / 17) << k << " " << x << " " << y;
        ASSERT_EQ(c.G / 17, (p.G + 8) / 17);
        ASSERT_EQ(c.B / 17, (p.B + 8) / 17);
      }
  }
}

TEST(KvSavePlatformAgat, GigascreenMixturesOverTheBaseCount) {
  // Two colours quantize to fewer than 16: the values still split by 16.
  auto two = std::make_unique<TBitmap32>(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) *two->GetPixelPtr(x, y) = (x < 32) ? 0xFF2040C0u : 0xFFE0E020u;
  auto q = AgatConvert(1, *two, [](TKvDestEngineOptions& o) { o.SetPaletteType(ptColored4096); });
  EXPECT_LT(q.Options->GetFixedPalette()->Count, 16);
  // Even with fewer than 16 fixed entries, every frame value must resolve through its frame's
  // trailer.
  ExpectFramesMatchTrailer(q);
  auto pic = GradientPicture(64, 64, 9);
  // The bounded quantization gives the same files on one and on several
  // processors.
  {
    auto setup = [](TKvDestEngineOptions& o) { o.SetPaletteType(ptColored4096); };
    TKvProcessorCountOverride one(1);
    auto a = AgatConvert(1, *pic, setup);
    TKvProcessorCountOverride four(4);
    auto b = AgatConvert(1, *pic, setup);
    ASSERT_EQ(Fil(a).GetSize(), Fil(b).GetSize());
    // The whole files, header and trailer included, must be byte-identical.
    EXPECT_EQ(std::memcmp(Fil(a).GetMemory(), Fil(b).GetMemory(), size_t(Fil(a).GetSize())), 0);
  }
  // Both the gray and the colour mode must give frames that their trailers reproduce.
  for (TKvPaletteMode mode : {pmGray, pmColor}) {
    auto g = AgatConvert(1, *pic, [&](TKvDestEngineOptions& o) {
      o.SetPaletteType(ptColored4096);
      o.SetPaletteMode(mode);
    });
    ExpectFramesMatchTrailer(g);
  }
  // "8 colors": the trailer lists the 8 colours twice.
  auto c8 = AgatConvert(1, *pic, [](TKvDestEngineOptions& o) { o.SetPaletteType(ptColored8); });
  ExpectFramesMatchTrailer(c8);
  // Entries 8 to 15 repeat entries 0 to 7.
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(ReadAgatFilPaletteEntry(Fil(c8).GetTrailer(), i), ReadAgatFilPaletteEntry(Fil(c8).GetTrailer(), i + 8));
  // Agat-9 "Gray" of "4096 colors" converts without an internal error and
  // its frame values are colours of the trailer.
  auto big = GradientPicture(256, 256, 9);
  for (TKvPaletteMode mode : {pmGray, pmColorBright, pmColor}) {
    SCOPED_TRACE(int(mode));
    auto r = AgatConvert(10, *big, [&](TKvDestEngineOptions& o) {
      o.SetPaletteType(ptColored4096);
      o.SetPaletteMode(mode);
    });
    ASSERT_TRUE(r.Preview);
    auto& s = static_cast<TKvFilStream&>(*Fil(r).GetSubStream(1));
    auto* f2 = r.Preview->GetFrames()->GetBitmap(1);
    // Samples every seventh row and fifth column of the second frame. The green of the 2-bit value
    // in the trailer must match the frame's green as a 4-bit level.
    for (int y = 0; y < 256; y += 7)
      for (int x = 0; x < 256; x += 5) {
        const int row = y / 2 + (y % 2) * 128;
        const int v = (s.GetData()[row * 64 + x / 4] >> (6 - 2 * (x % 4))) & 3;
        EXPECT_EQ(ReadAgatFilPaletteEntry(s.GetTrailer(), v).G / 17, (f2->GetPixelStdRGB(x, y).G + 8) / 17);
      }
  }
}

// "Gray" of "Black + RGB" flickers between black and green. A limit below
// their gray distance leaves no half-tone: every pixel is black or green in
// both frames, and the gray ramp still shows both.
TEST(KvSavePlatformAgat, GrayFlickerLimitDropsTheHalfTone) {
  auto pic = GradientPicture(256, 256, 21);
  for (int limit : {50, 100}) {
    SCOPED_TRACE(limit);
    auto r = AgatConvert(10, *pic, [&](TKvDestEngineOptions& o) {
      o.SetPaletteType(ptColoredBRGB);
      o.SetPaletteMode(pmGray);
      o.SetMaxFlickering(limit);
    });
    auto* frames = r.Preview->GetFrames();
    // a / 2 maps black (0) to slot 0 and green (2) to slot 1, and unequal frames count as flicker.
    int count[3] = {0, 0, 0};  // black, green, flickering
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        const int a = frames->GetBitmap(0)->GetPixel(x, y), b = frames->GetBitmap(1)->GetPixel(x, y);
        ASSERT_TRUE((a == 0 || a == 2) && (b == 0 || b == 2)) << a << " " << b;
        ++count[a != b ? 2 : a / 2];
        // The preview's index combines the frames as first × 4 + second.
        ASSERT_EQ(r.Preview->GetPixel(x, y), a * 4 + b);
      }
    EXPECT_GT(count[0], 0);
    EXPECT_GT(count[1], 0);
    // Limit 100 keeps some flickering pixels, while limit 50 leaves none.
    if (limit == 100)
      EXPECT_GT(count[2], 0);
    else
      EXPECT_EQ(count[2], 0);
  }
}

TEST(KvSavePlatformAgat, MonochromeGigascreenGray) {
  // Mode 8 stores one bit per pixel per frame, 8192 bytes each. For mid gray, more than a quarter
  // of all pixels must differ between the two frames.
  auto gray = SolidPicture(256, 256, 0x808080);
  auto r = AgatConvert(8, *gray);
  const uint8_t* d = Fil(r).GetData();
  int mixed = 0;
  for (int i = 0; i < 8192; ++i) mixed += __builtin_popcount(d[i] ^ d[8192 + i]);
  EXPECT_GT(mixed, 256 * 256 / 4);
  auto white = SolidPicture(256, 256, 0xFFFFFF);
  auto w = AgatConvert(8, *white);
  // White needs no mixing, so both frames are all set bits.
  for (int i = 0; i < 16384; ++i) ASSERT_EQ(Fil(w).GetData()[i], 0xFF);
}

TEST(KvSavePlatformAgat, HAMBands) {
  auto pic = GradientPicture(128, 128, 12);
  // The same picture is converted with one and with four processors, each override scoped to its
  // own conversion.
  TKvConversion r1, rn;
  {
    TKvProcessorCountOverride one(1);
    r1 = AgatConvert(4, *pic);
  }
  {
    TKvProcessorCountOverride four(4);
    rn = AgatConvert(4, *pic);
  }
  // 9256 = 296 + 8192 pixel bytes + 32 bands × 24 record bytes.
  ASSERT_EQ(Fil(r1).GetSize(), 9256);
  EXPECT_EQ(std::memcmp(Fil(r1).GetMemory(), Fil(rn).GetMemory(), 9256), 0);
  const uint8_t* d = Fil(r1).GetData();
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      const int v = Nibble(d, 64, x, y);
      // Bit 3 of a value marks odd four-row bands. The low three bits pick one of the band's eight
      // three-byte records at 8192 + 24 × band, and each 4-bit level times 17 gives the preview
      // colour.
      ASSERT_EQ(v >= 8, (y / 4) % 2 == 1) << x << " " << y;
      const uint8_t* rec = d + 8192 + 24 * (y / 4) + 3 * (v & 7);
      const TKvStdRGBColor p = r1.Preview->GetPixelStdRGB(x, y);
      ASSERT_EQ(p, StdRGBColor(uint8_t(rec[0] * 17), uint8_t(rec[1] * 17), uint8_t(rec[2] * 17)));
    }
  // The trailer palette block stays empty; the result palette lists the
  // colours used, sorted by gray.
  for (int i = 4; i < 60; ++i) EXPECT_EQ(Fil(r1).GetTrailer()[i], 0);
  const TKvPalette256& used = *r1.Options->GetPalette();
  EXPECT_GT(used.Count, 16);
  for (int i = 1; i < used.Count; ++i) EXPECT_LE(used.GetLinGray(i - 1), used.GetLinGray(i));
  // A flat band: every pixel uses the record of its colour, and the records
  // the quantization did not fill stay 0.
  auto flat = SolidPicture(128, 128, 0x336699);
  // With SetHAMPrevLines(0), 0x336699 gives records 3, 6, 9 for every pixel (0x33 / 17 = 3). Byte
  // 23, the last byte of band 0's final record, stays 0.
  auto f = AgatConvert(4, *flat, [](TKvDestEngineOptions& o) { o.SetHAMPrevLines(0); });
  const uint8_t* fd = Fil(f).GetData();
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      const uint8_t* rec = fd + 8192 + 24 * (y / 4) + 3 * (Nibble(fd, 64, x, y) & 7);
      ASSERT_EQ((std::vector<int>{rec[0], rec[1], rec[2]}), (std::vector<int>{3, 6, 9}));
    }
  EXPECT_EQ(fd[8192 + 23], 0);
}

TEST(KvSavePlatformAgat, PanelsAndBadInput) {
  using K = TKvPanelSectionKind;
  // Returns the kinds of the option panel's sections in order, for a fresh engine and fresh
  // options.
  auto kinds = [](int AMode) {
    auto engine = AgatClass(AMode).Create();
    auto o = engine->CreateOptions();
    auto ui = engine->CreateUI(o.get());
    std::vector<K> v;
    for (auto& s : dynamic_cast<TKvDestEngineUIEx&>(*ui).GetSections()) v.push_back(s.Kind);
    return v;
  };
  // The Gigascreen mode 1 panel includes MaxFlickering. The HAM mode 4 panel has a Ham section and
  // no CustomPaletteComboBox. Mode 11 has only position, dithering and comment.
  EXPECT_EQ(kinds(1), (std::vector<K>{K::Position, K::PaletteSeparator, K::CustomPaletteComboBox, K::PaletteMode,
                                     K::DestPalette, K::FixedPalette, K::MaxFlickering, K::Dithering,
                                     K::CommentSeparator, K::CommentEdit}));
  EXPECT_EQ(kinds(4), (std::vector<K>{K::Position, K::PaletteSeparator, K::DestPalette, K::Ham, K::Dithering,
                                     K::CommentSeparator, K::CommentEdit}));
  EXPECT_EQ(kinds(11), (std::vector<K>{K::Position, K::Dithering, K::CommentSeparator, K::CommentEdit}));
  // The result grids follow the conversion and take no dropped palette file.
  for (int m = 0; m < 13; ++m) {
    auto engine = AgatClass(m).Create();
    auto o = engine->CreateOptions();
    auto ui = engine->CreateUI(o.get());
    // Every mode's DestPalette section has Flag set.
    for (auto& s : dynamic_cast<TKvDestEngineUIEx&>(*ui).GetSections())
      if (s.Kind == K::DestPalette) {
        EXPECT_TRUE(s.Flag) << m;
      }
  }
  auto wrong = GradientPicture(32, 32, 1);
  // A 32 × 32 picture does not fit mode 0 and is refused, and so is the ptColoredBRGB type for
  // that mode.
  EXPECT_THROW(AgatConvert(0, *wrong), EOSError);
  auto pic = GradientPicture(64, 64, 1);
  EXPECT_THROW(AgatConvert(0, *pic, [](TKvDestEngineOptions& o) { o.SetPaletteType(ptColoredBRGB); }), EOSError);
}

}  // namespace
