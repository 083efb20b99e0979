/*
 * Checks the Vector-06C saver from its parts up: the 256-colour display palettes, the ".spr"
 * run-length code, the ".rmb" and ".scr" header checks, the screens' 16-colour headers and plane
 * layout, then whole conversions by width and palette mode, the panel's rule for fixed palettes,
 * the three registered modes and the ".pals" files the HAM modes add. Header colours are stored as
 * display palette bytes, so several tests read a file's header back through a palette built by
 * BuildVectorPalette.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platforms/KvPlatformUnits.h"
#include "platforms/KvPlatformVector.h"
#include "platforms/KvSavePlatformVector.h"
#include "KvTestHarness.h"
#include "shell/noxShellBaseExtension.h"

using namespace KvSavePlatformVector;

namespace {

TEST(KvPlatformVector, PalettesFollowTheColourByte) {
  struct TCase {
    TKvPaletteType Type;
    TKvStdRGBColor Color;  // of byte 3 * 64 + 2 * 8 + 1
  };
  // The same colour byte gives a different colour under each palette type, so each case pins one
  // table.
  for (const TCase& c : {TCase{ptColoredEMU, StdRGBColor(50, 92, 255)},
                         TCase{ptColoredVirtualVector, StdRGBColor(38, 75, 255)},
                         TCase{ptColoredLinear, StdRGBColor(36, 73, 255)}}) {
    TKvPalette256 p;
    // A stray entry added first must not survive: the built palette has exactly 256 entries.
    p.AddRGB(1, 2, 3);
    BuildVectorPalette(c.Type, p);
    ASSERT_EQ(p.Count, 256);
    EXPECT_EQ(p.GetStdRGB(0), StdRGBColor(0, 0, 0));
    EXPECT_EQ(p.GetStdRGB(255), StdRGBColor(255, 255, 255));
    EXPECT_EQ(p.GetStdRGB(3 * 64 + 2 * 8 + 1), c.Color) << int(c.Type);
    // LocateStdRGB finds every colour at its own index, so no two of the 256 entries are the same
    // colour.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(p.LocateStdRGB(p.GetStdRGB(i)), i);
  }
  TKvPalette256 p;
  try {
    // This palette type is not built: the call raises EOSError with code 87 instead of filling the
    // palette.
    BuildVectorPalette(ptColoredEMUStudio, p);
    ADD_FAILURE() << "no error";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode, 87u);
  }
}

TEST(KvPlatformVector, RunLengthCode) {
  // One colour: 258 runs of 127 zero bytes, then the literal block 0, 0, 2.
  const std::vector<uint8_t> zeros(32768, 0);
  const std::vector<uint8_t> code = EncodeVectorSpr(zeros.data(), 32768);
  // 258 runs of 127 cover 32766 bytes and the last 2 zeros go out as a literal block, so 258 * 2 +
  // 3 = 519 bytes.
  ASSERT_EQ(code.size(), 519u);
  for (int i = 0; i < 258; ++i) {
    ASSERT_EQ(code[2 * i], 0);
    // A run is the byte followed by 128 plus its length, here 128 + 127.
    ASSERT_EQ(code[2 * i + 1], 128 + 127);
  }
  EXPECT_EQ(std::vector<uint8_t>(code.end() - 3, code.end()), (std::vector<uint8_t>{0, 0, 2}));
  struct TCase {
    std::vector<uint8_t> In, Out;
  };
  // A literal block is its bytes followed by their count, below 128; a run needs three equal
  // bytes, so two equal bytes stay inside a literal block.
  for (const TCase& c : {TCase{{1, 2, 2, 3}, {1, 2, 2, 3, 4}},         // two equal bytes stay literals
                         TCase{{1, 2, 2, 2}, {1, 1, 2, 131}},          // the third starts a run of 3
                         TCase{{5, 5, 5, 5, 6}, {5, 132, 6, 1}},       // a run, then a literal
                         TCase{{7}, {7, 1}}}) {
    EXPECT_EQ(EncodeVectorSpr(c.In.data(), static_cast<int>(c.In.size())), c.Out);
  }
  // 127 different bytes fill one literal block.
  std::vector<uint8_t> ramp(128);
  for (int i = 0; i < 128; ++i) ramp[size_t(i)] = static_cast<uint8_t>(i);
  const std::vector<uint8_t> r = EncodeVectorSpr(ramp.data(), 128);
  // 127 bytes, then the count 127, then byte 127 with the count 1: 130 bytes in all.
  ASSERT_EQ(r.size(), 130u);
  EXPECT_EQ(r[127], 127);
  EXPECT_EQ(r[128], 127);
  EXPECT_EQ(r[129], 1);
}

TEST(KvPlatformVector, HeaderChecks) {
  std::vector<uint8_t> rmb(33024, 0);
  rmb[16] = 32;
  rmb[18] = 15;
  EXPECT_TRUE(CheckVectorRmbHeader(TKvBytes(rmb), 33024));
  // The size in 256-byte blocks, rounded up, must match the header: 32769 and 33024 make 129
  // blocks, 32768 makes 128 and 33025 makes 130.
  EXPECT_TRUE(CheckVectorRmbHeader(TKvBytes(rmb), 32769));  // the last block need not be whole
  EXPECT_FALSE(CheckVectorRmbHeader(TKvBytes(rmb), 32768));
  EXPECT_FALSE(CheckVectorRmbHeader(TKvBytes(rmb), 33025));
  rmb[18] = 14;
  EXPECT_FALSE(CheckVectorRmbHeader(TKvBytes(rmb), 33024));
  rmb[18] = 15;
  // Byte 16 is the width in bytes; 33 bytes is wider than the 256 pixels the screen has.
  rmb[16] = 33;
  EXPECT_FALSE(CheckVectorRmbHeader(TKvBytes(rmb), 33024));

  std::vector<uint8_t> scr(200, 0);
  scr[2] = 100;  // packed data end
  std::copy_n("T.288-31-25", 11, scr.begin() + 5);
  EXPECT_TRUE(CheckVectorScrHeader(TKvBytes(scr), 200));
  // The same header is refused when the file is 164 bytes long instead of 200.
  EXPECT_FALSE(CheckVectorScrHeader(TKvBytes(scr), 164));
  scr[33] = 8;  // eight patches in the second list
  EXPECT_FALSE(CheckVectorScrHeader(TKvBytes(scr), 200));
  scr[33] = 1;
  scr[35] = 0x80;  // an address of 32768
  EXPECT_FALSE(CheckVectorScrHeader(TKvBytes(scr), 200));
  scr[35] = 0x7F;
  EXPECT_TRUE(CheckVectorScrHeader(TKvBytes(scr), 200));
  // Byte 15 lies inside the text at offset 5; changing one character makes the check fail.
  scr[15] = '6';
  EXPECT_FALSE(CheckVectorScrHeader(TKvBytes(scr), 200));
}

TEST(KvPlatformVector, ScreensTakeAtMost16HeaderColours) {
  TKvPalette256 display;
  BuildVectorPalette(ptColoredEMU, display);
  TKvPalette256 many;
  for (int i = 0; i < 20; ++i) many.AddStdRGB(display.GetStdRGB(10 + i));
  std::vector<uint8_t> block(128 * 256, 0x5A);
  // 32768 bytes of 0x5A fill 256 x 256 pixels at four bits each; every byte gives pixel values 5
  // and 10, high nibble first.
  TKvScreen4 source(256, 256, block.data());
  TKvVectorSPRScreen spr(source, many, display);
  TKvVectorRMBScreen rmb(source, many, display);
  for (int i = 0; i < 16; ++i) {
    // The header holds display bytes: entry i of the offered palette is display colour 10 + i, and
    // only the first 16 of the 20 entries are kept. The ".rmb" header stores them in reverse.
    EXPECT_EQ(spr.GetHeader()[i], 10 + i);
    EXPECT_EQ(rmb.GetHeader()[15 - i], 10 + i);
  }
  EXPECT_EQ(spr.GetHeader()[16], 0);
  // After the colours the ".rmb" header has the width in bytes (256 / 8 = 32), the height's low
  // byte (256 gives 0) and 15.
  EXPECT_EQ(rmb.GetHeader()[16], 32);
  EXPECT_EQ(rmb.GetHeader()[17], 0);
  EXPECT_EQ(rmb.GetHeader()[18], 15);
  // Pixel 0 (value 5 = planes 4 and 1) sits at the bottom of column 0.
  EXPECT_EQ(spr.GetPixel(0, 0), 5);
  EXPECT_EQ(spr.GetPixel(1, 255), 10);
  // Each plane takes 8192 bytes; pixel 0 uses bit 0x80 of byte column 0, and row 0 is byte 255 of
  // that column. Value 5 sets the planes at 8192 and 24576 and not the one at 0.
  EXPECT_EQ(spr.GetMemory()[255] & 0x80, 0);
  EXPECT_EQ(spr.GetMemory()[8192 + 255] & 0x80, 0x80);
  EXPECT_EQ(spr.GetMemory()[24576 + 255] & 0x80, 0x80);
  EXPECT_EQ(spr.GetMemory()[24576 + 0] & 0x40, 0);
  EXPECT_EQ(spr.GetMemory()[16384 + 0] & 0x40, 0x40);
}

TEST(KvSavePlatformVector, FilesByWidth) {
  struct TCase {
    int W, H;
    std::vector<std::string> Exts;
    std::vector<int64_t> Sizes;
  };
  // A width that is not whole bytes has no file to go into: it is refused
  // in words rather than converted into nothing to save.
  auto odd = GradientPicture(252, 256, 4);
  // 252 / 8 leaves a remainder, and the conversion fails with this message instead of producing
  // files.
  EXPECT_EQ(MessageOf([&] { ConvertPicture(DestEngineClass<TKvVectorEngine>(), *odd); }),
            "The picture width 252 is not a multiple of 8");
  // Files are padded to whole 256-byte blocks: 19 + 32 * 256 * 4 = 32787 bytes round up to 129
  // blocks, and 19 + 31 * 200 * 4 = 24819 round up to 97. The ".spr" size depends on how well the
  // data packs, so -1 skips its check.
  for (const TCase& c : {TCase{256, 256, {"spr", "rmb"}, {-1, 129 * 256}}, TCase{248, 200, {"rmb"}, {97 * 256}}}) {
    SCOPED_TRACE(c.W);
    auto pic = GradientPicture(c.W, c.H, 4);
    auto r = ConvertPicture(DestEngineClass<TKvVectorEngine>(), *pic);
    ASSERT_NE(r.Streams, nullptr);
    ASSERT_EQ(r.Streams->GetCount(), static_cast<int>(c.Exts.size()));
    for (int i = 0; i < r.Streams->GetCount(); ++i) {
      EXPECT_EQ(r.Streams->GetExtension(i), c.Exts[size_t(i)]);
      if (c.Sizes[size_t(i)] >= 0) {
        EXPECT_EQ(r.Size(i), c.Sizes[size_t(i)]);
      }
    }
    // The ".rmb" stream is always the last one, whether or not a ".spr" comes before it.
    const int n = r.Streams->GetCount() - 1;
    const uint8_t* rmb = r.Bytes(n);
    EXPECT_EQ(rmb[16], c.W / 8);
    // Only the low byte of the height is stored, so 256 is written as 0.
    EXPECT_EQ(rmb[17], c.H & 255);
    EXPECT_EQ(rmb[18], 15);
    // Default usage "Black + 15 colors": black is entry 0.
    const TKvPalette256& p = *r.Options->GetPalette();
    ASSERT_GE(p.Count, 1);
    ASSERT_LE(p.Count, 16);
    EXPECT_EQ(p.GetStdRGB(0), StdRGBColor(0, 0, 0));
    EXPECT_EQ(rmb[15], 0);
    // Row 3 of the planes: bit k of the value in plane row k.
    for (int x = 0; x < c.W; x += 5) {
      // After the 19 header bytes each row has four plane rows of W / 8 bytes; row 3 therefore
      // starts 3 * 4 * (W / 8) bytes in, and pixel x is bit 0x80 >> (x % 8) of byte x / 8.
      const uint8_t* row = rmb + 19 + 3 * 4 * (c.W / 8) + x / 8;
      int v = 0;
      for (int k = 0; k < 4; ++k)
        if (row[k * (c.W / 8)] & (0x80 >> (x % 8))) v |= 1 << k;
      ASSERT_EQ(v, r.Preview->GetPixel(x, 3)) << x;
    }
    if (c.Exts[0] == "spr") {
      EXPECT_EQ(r.Size(0) % 128, 0);
      // The ".spr" header holds the same colours in forward order, followed by two zero bytes.
      for (int i = 0; i < 16; ++i) EXPECT_EQ(r.Bytes(0)[i], rmb[15 - i]);
      EXPECT_EQ(r.Bytes(0)[16], 0);
      EXPECT_EQ(r.Bytes(0)[17], 0);
    }
  }
}

TEST(KvSavePlatformVector, FifteenColoursPutBlackFirst) {
  auto pic = GradientPicture(64, 64, 9);
  auto r = ConvertPicture(DestEngineClass<TKvVectorEngine>(), *pic, [](TKvDestEngineOptions& o) {
    o.SetPaletteUsage(puColors15);
    o.SetPaletteType(ptColoredEMU);
    o.UpdatePalette();
  });
  const TKvPalette256& p = *r.Options->GetPalette();
  ASSERT_EQ(p.Count, 16);
  EXPECT_EQ(p.GetStdRGB(0), StdRGBColor(0, 0, 0));
  // Byte 15 is the header slot of entry 0, which must hold display byte 0, black.
  EXPECT_EQ(r.Bytes(0)[15], 0);
}

TEST(KvSavePlatformVector, BlackWhiteAndGray) {
  auto pic = GradientPicture(64, 32, 3);
  auto bw = ConvertPicture(DestEngineClass<TKvVectorEngine>(), *pic, [](TKvDestEngineOptions& o) {
    o.SetPaletteMode(pmBlackWhite);
    o.UpdatePalette();
  });
  ASSERT_EQ(bw.Options->GetPalette()->Count, 2);
  // Entry 0 is black and entry 1 is white, written at header bytes 15 and 14.
  EXPECT_EQ(std::vector<uint8_t>(bw.Bytes(0) + 14, bw.Bytes(0) + 16), (std::vector<uint8_t>{255, 0}));

  auto gray = ConvertPicture(DestEngineClass<TKvVectorEngine>(), *pic, [](TKvDestEngineOptions& o) {
    o.SetPaletteMode(pmGray);
    o.UpdatePalette();
    const TKvPalette256& p = *o.GetPalette();
    EXPECT_EQ(p.Count, 4);
    EXPECT_EQ(p.GetStdRGB(3), StdRGBColor(255, 255, 255));
  });
  EXPECT_EQ(gray.Options->GetPalette()->Count, 4);

  // A full fixed palette leaves no room for the grays: the screen must hold
  // indexes of the written palette.
  TKvPalette256 display;
  BuildVectorPalette(ptColoredVirtualVector, display);
  auto merged = ConvertPicture(DestEngineClass<TKvVectorEngine>(), *pic, [&](TKvDestEngineOptions& o) {
    o.SetPaletteMode(pmGray);
    o.SetPaletteUsage(puColors16);
    TKvPalette256 fixed;
    fixed.AddRGB(255, 255, 255);
    fixed.AddRGB(0, 0, 0);
    // With white and black first and 14 more colours there are 16 entries, so no further grays can
    // be added to the palette.
    for (int n = 1; n <= 14; ++n) fixed.AddStdRGB(display.GetStdRGB(n * 3));
    o.SetFixedPalette(&fixed);
    o.UpdatePalette();
  });
  const TKvPalette256& p = *merged.Options->GetPalette();
  ASSERT_EQ(p.Count, 16);
  const uint8_t* rmb = merged.Bytes(0);
  for (int y = 0; y < 32; y += 3)
    for (int x = 0; x < 64; x += 3) {
      int v = 0;
      for (int k = 0; k < 4; ++k)
        if (rmb[19 + y * 32 + k * 8 + x / 8] & (0x80 >> (x % 8))) v |= 1 << k;
      // Every sampled pixel uses entry 0 or 1, and the display colour of that entry's header byte
      // is what the preview shows.
      ASSERT_LE(v, 1);
      EXPECT_EQ(display.GetStdRGB(rmb[15 - v]), merged.Preview->GetPixelStdRGB(x, y));
    }
}

TEST(KvSavePlatformVector, FixedPalettesWithBlackFirstUnderBlackPlus15) {
  auto engine = DestEngineClass<TKvVectorEngine>().Create();
  auto o = engine->CreateOptions();
  auto ui = engine->CreateUI(o.get());
  auto& panel = dynamic_cast<TKvVectorEngineUI&>(*ui);
  TKvPalette256 blackFirst, whiteFirst;
  blackFirst.AddRGB(0, 0, 0);
  blackFirst.AddRGB(255, 255, 255);
  whiteFirst.AddRGB(255, 255, 255);
  whiteFirst.AddRGB(0, 0, 0);
  EXPECT_TRUE(panel.AcceptFixedPalette(blackFirst));
  // Under the default "Black + 15 colors" a fixed palette is accepted only if black is its first
  // entry; with puColors16 any order is accepted.
  EXPECT_FALSE(panel.AcceptFixedPalette(whiteFirst));
  o->SetPaletteUsage(puColors16);
  EXPECT_TRUE(panel.AcceptFixedPalette(whiteFirst));
}

TEST(KvSavePlatformVector, RegisteredModes) {
  InitializePlatforms();
  TKvDestEngineList& list = DestEngineList();
  const int p = list.IndexOf("Vector-06C");
  ASSERT_GE(p, 0);
  TKvDestSubTypes& modes = list.GetSubTypes(p);
  ASSERT_EQ(modes.GetCount(), 3);
  EXPECT_EQ(modes.GetString(0), "256x256x4");
  EXPECT_EQ(modes.GetString(1), "256x256x4 HAM1");
  EXPECT_EQ(modes.GetString(2), "256x256x4 HAM2");
  // A screen of 3 has width 248 here, the same width that FilesByWidth writes as ".rmb" alone.
  EXPECT_EQ(VectorHAMScreenWidth(3), 248);
  for (int k : {1, 2}) {
    auto o = modes.GetObject(k)->Create()->CreateOptions();
    EXPECT_EQ(o->HAMMaxChangeCount, k);
    EXPECT_EQ(o->GetWidth(), 256);
    EXPECT_EQ(o->GetHeight(), 256);
    o->SetWidth(100);
    // HAM modes keep 256 x 256: a width of 100 is ignored.
    EXPECT_EQ(o->GetWidth(), 256);
  }
}

}  // namespace

namespace {

TEST(KvSavePlatformVector, OneColourSprIs640Bytes) {
  auto pic = SolidPicture(256, 256, 0);
  auto r = ConvertPicture(DestEngineClass<TKvVectorEngine>(), *pic);
  ASSERT_EQ(r.Streams->GetExtension(0), "spr");
  ASSERT_EQ(r.Size(0), 640);
  const uint8_t* d = r.Bytes(0);
  // The 519-byte code of one colour follows an 18-byte header, and zeros pad the file to 640 = 5 *
  // 128 bytes.
  EXPECT_EQ(std::vector<uint8_t>(d + 18 + 516, d + 18 + 519), (std::vector<uint8_t>{0, 0, 2}));
  for (int i = 18 + 519; i < 640; ++i) ASSERT_EQ(d[i], 0);
}

}  // namespace

namespace {

TEST(KvSavePlatformVector, HAMWritesPalsBesideBothFiles) {
  TKvPalette256 display;
  BuildVectorPalette(ptColoredVirtualVector, display);
  // Sixteen stripes of display colours, black among them: every row has the
  // same colours, so no change slot alters what an entry shows.
  const int bytes[16] = {0, 7, 56, 192, 255, 9, 18, 36, 72, 144, 33, 66, 99, 132, 165, 198};
  auto pic = std::make_unique<TBitmap32>(256, 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) *pic->GetPixelPtr(x, y) = 0xFF000000u | display.GetRGBQuad(bytes[x / 16]);
  for (int k : {1, 2}) {
    SCOPED_TRACE(k);
    const TKvDestEngineClass& engine =
        k == 1 ? DestEngineClass<TKvVectorHAM1Engine>() : DestEngineClass<TKvVectorHAM2Engine>();
    auto r = ConvertPicture(engine, *pic, [](TKvDestEngineOptions& o) { o.SetDitherMethod(dmNone); });
    ASSERT_EQ(r.Streams->GetCount(), 2);
    for (int s = 0; s < 2; ++s) {
      TKvStream& stream = *r.Streams->GetStream(s);
      EXPECT_EQ(stream.GetExtension(), s == 0 ? "spr" : "rmb");
      ASSERT_EQ(stream.GetSubStreamCount(), 1);
      TKvStream& pals = *stream.GetSubStream(0);
      EXPECT_EQ(pals.GetExtension(), "pals");
      // The first byte gives the number of change slots k, then come 255 * k pairs of two bytes,
      // each pair an entry (at most 15) and a display byte.
      ASSERT_EQ(pals.GetSize(), 1 + 510 * k);
      const uint8_t* p = pals.GetMemory();
      EXPECT_EQ(p[0], k);
      // Every pair leaves its entry as it was on row 0.
      const uint8_t* spr = r.Bytes(0);
      for (int i = 1; i < pals.GetSize(); i += 2) {
        ASSERT_LE(p[i], 15);
        // Because every row shows the same colours, each pair writes back the byte its entry has
        // in the ".spr" header.
        ASSERT_EQ(p[i + 1], spr[p[i]]) << i;
      }
    }
    // The header holds the first row's 16 colours, black first ("Black + 15
    // colors"); the ".rmb" header holds them reversed.
    const uint8_t* spr = r.Bytes(0);
    const uint8_t* rmb = r.Bytes(1);
    EXPECT_EQ(spr[0], 0);
    std::vector<uint8_t> header(spr, spr + 16), expected(bytes, bytes + 16);
    std::sort(header.begin(), header.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(header, expected);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(rmb[15 - i], spr[i]);
    // Row 200 still shows each stripe's display byte, so the changes leave the picture as it was.
    for (int x = 0; x < 256; x += 7) EXPECT_EQ(r.Preview->GetPixel(x, 200), bytes[x / 16]) << x;
    EXPECT_EQ(r.Options->GetPalette()->Count, 16);
  }
}

TEST(KvSavePlatformVector, HAMKeepsEntryZeroBlackUnderFifteenColours) {
  auto pic = GradientPicture(256, 256, 21);
  auto r = ConvertPicture(DestEngineClass<TKvVectorHAM2Engine>(), *pic, [](TKvDestEngineOptions& o) {
    o.SetPaletteUsage(puColors15);
    o.SetPaletteType(ptColoredEMU);
  });
  EXPECT_EQ(r.Bytes(0)[0], 0);
  TKvStream& pals = *r.Streams->GetStream(0)->GetSubStream(0);
  // 1 + 510 * 2 = 1021 bytes for the two change slots of HAM2.
  ASSERT_EQ(pals.GetSize(), 1021);
  int changes = 0;
  for (int i = 1; i < 1021; i += 2) {
    if (pals.GetMemory()[i] == 0) {
      // A pair that targets entry 0 may only write display byte 0, so black stays in entry 0 on
      // every row.
      ASSERT_EQ(pals.GetMemory()[i + 1], 0) << i;
    } else {
      ++changes;
    }
  }
  // At least one pair targets an entry other than 0, so the picture still uses changes.
  EXPECT_GT(changes, 0);
}

}  // namespace
