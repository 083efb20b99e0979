/*
 * Tests the ZX Spectrum importer by probing byte buffers under chosen file names. The probe ranks
 * the engines, and the tests check that ranked list, plus each engine's description, match flags
 * and pixel aspect. They then decode each screen layout and check single pixels and palette
 * colours: colour, black and white, flashing, multicolour, attribute-only, interlaced, tricolour,
 * border and Next pictures. The last test registers the unit's classes in the registry that the
 * whole test program shares, and a restore object puts the registry back afterwards, so the
 * earlier probes never see the ZX classes twice.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/KvBitmap.h"
#include "importers/KvOpenPlatformZxSpectrum.h"
#include "platforms/KvPlatformZxSpectrum.h"
#include "KvTestHarness.h"
#include "importers/ZxTestProbe.h"

namespace {


using Names = std::vector<std::string>;

// Size alone picks the set of candidate engines and the extension only reorders it. For example,
// 6144 bytes named .dat put the B/W reading first, while .mtl puts the MTL reading first.
// Extensions match regardless of case, as the A.FLASH.SCR case shows. Sizes one byte off 6912,
// zero or 200000 give an empty list.
TEST(KvOpenPlatformZxSpectrum, ProbeRanksBySizeAndExtension) {
  struct Case {
    const char* Name;
    size_t Size;
    Names Expected;
  } cases[] = {
      {"a.dat", 6144, {"TKvZxSpectrumBWEngine", "TKvZxSpectrumMulticolorMTLEngine"}},
      {"a.mtl", 6144, {"TKvZxSpectrumMulticolorMTLEngine", "TKvZxSpectrumBWEngine"}},
      {"a.scr", 6912, {"TKvZxSpectrumColorEngine", "TKvZxSpectrumFlashColorEngine"}},
      {"a.flash.scr", 6912, {"TKvZxSpectrumFlashColorEngine", "TKvZxSpectrumColorEngine"}},
      {"A.FLASH.SCR", 6912, {"TKvZxSpectrumFlashColorEngine", "TKvZxSpectrumColorEngine"}},
      {"a.dat", 6912, {"TKvZxSpectrumColorEngine", "TKvZxSpectrumFlashColorEngine"}},
      {"a.dat", 12288,
       {"TKvZxSpectrumMulticolorMLTEngine", "TKvZxSpectrumMulticolorMCEngine", "TKvZxSpectrumBWGigaEngine"}},
      {"a.mc", 12288,
       {"TKvZxSpectrumMulticolorMCEngine", "TKvZxSpectrumMulticolorMLTEngine", "TKvZxSpectrumBWGigaEngine"}},
      {"a.lcm", 12288,
       {"TKvZxSpectrumBWGigaEngine", "TKvZxSpectrumMulticolorMLTEngine", "TKvZxSpectrumMulticolorMCEngine"}},
      {"a.img", 13824, {"TKvZxSpectrumGigaEngine", "TKvZxSpectrumColorInterlacedEngine"}},
      {"a.lce", 13824, {"TKvZxSpectrumColorInterlacedEngine", "TKvZxSpectrumGigaEngine"}},
      {"a.dat", 13824, {"TKvZxSpectrumGigaEngine", "TKvZxSpectrumColorInterlacedEngine"}},
      {"a.dat", 3072, {"TKvZxSpectrumMulticolor2AFLEngine", "TKvZxSpectrumStlEngine"}},
      {"a.stl", 3072, {"TKvZxSpectrumStlEngine", "TKvZxSpectrumMulticolor2AFLEngine"}},
      {"a.3", 18432, {"TKvZxSpectrumTricolorSourceEngine"}},
      {"a.rgb", 18432, {"TKvZxSpectrumTricolorSourceEngine"}},
      {"a.scr", 6913, {}},
      {"a.scr", 6911, {}},
      {"a.scr", 0, {}},
      {"a.scr", 200000, {}},
  };
  for (const Case& c : cases) {
    // Every case is filled with the same 0x55 bytes, so only the name and the size differ between
    // cases.
    TZxProbe p(c.Name, std::vector<uint8_t>(c.Size, 0x55));
    EXPECT_EQ(p.Classes(), c.Expected) << c.Name << " " << c.Size;
  }
  TZxProbe scr("a.scr", std::vector<uint8_t>(6912));
  // The two readings of a 6912-byte .scr tie on rank, so their order does not come from Rank.
  EXPECT_EQ(scr.List->GetEngine(0)->Rank, scr.List->GetEngine(1)->Rank);
  EXPECT_EQ(scr.First()->Description, "ZX Spectrum 256x192x4 image");
  TZxProbe flash("x.flash.scr", std::vector<uint8_t>(6912));
  // The double extension ".flash.scr" adds a name match on top of the size and extension matches.
  EXPECT_EQ(flash.First()->MatchFlags, mfSize | mfExtension | mfName);
  EXPECT_EQ(flash.First()->Description, "ZX Spectrum 256x192x4 FlashColor image");
}

// Worked values from the attributes set below. In cell column 0, a set pixel takes ink 6 and a
// clear pixel takes paper 1. In cell column 1, bright adds 8, so ink 7 shows as 15 and paper 0
// shows as 8.
TEST(KvOpenPlatformZxSpectrum, ColorScreenDecodesInkAndPaper) {
  std::vector<uint8_t> d(6912, 0);
  d[ZxRowOffset(9)] = 0x80;           // pixel (0, 9): cell row 1
  d[6144 + 32] = ZxAttribute(1, 6);   // paper blue, ink yellow
  d[6144 + 33] = 0x47 | 0x80;         // flash ignored: bright black paper, bright white ink
  d[ZxRowOffset(8) + 1] = 0x01;       // pixel (15, 8)
  TZxProbe p("a.scr", d);
  auto* e = dynamic_cast<TKvZxSpectrumColorEngine*>(p.First());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->PaletteType, ptColoredLinear);
  EXPECT_EQ(e->PaletteTypes, (std::vector<TKvPaletteType>{ptPulsar, ptColoredLinear, ptAlone}));
  auto b = e->Decode();
  ASSERT_EQ(b->BitCount, 4);
  // Byte 0x80 sets only the leftmost pixel of the row, so pixel 1 falls back to paper.
  EXPECT_EQ(b->GetPixel(0, 9), 6);
  EXPECT_EQ(b->GetPixel(1, 9), 1);
  EXPECT_EQ(b->GetPixel(15, 8), 15);
  EXPECT_EQ(b->GetPixel(14, 8), 8);
  EXPECT_EQ(b->GetPixel(0, 0), 0);
  TKvPalette256 ref;
  BuildZxSpectrumPalette(ref, ptColoredLinear);
  EXPECT_TRUE(b->Palette->SameColors(&ref));
  // A new palette kind rebuilds the palette on the next decode.
  e->PaletteType = ptAlone;
  // The same engine object is decoded again and reflects the changed PaletteType.
  b = e->Decode();
  BuildZxSpectrumPalette(ref, ptAlone);
  EXPECT_TRUE(b->Palette->SameColors(&ref));
}

// A 6144-byte file named .scr still comes out as B/W, because size outranks the extension.
TEST(KvOpenPlatformZxSpectrum, BlackAndWhiteScreen) {
  std::vector<uint8_t> d(6144, 0);
  d[ZxRowOffset(100) + 3] = 0x81;
  TZxProbe p("a.scr", d);
  ASSERT_EQ(p.Classes().at(0), "TKvZxSpectrumBWEngine");
  EXPECT_EQ(p.First()->Description, "ZX Spectrum 256x192x1 B/W image");
  auto b = p.First()->Decode();
  EXPECT_EQ(b->Palette->GetStdRGB(b->GetPixel(0, 0)), StdRGBColor(255, 255, 255));
  // Byte 0x81 at byte column 3 sets pixels 24 and 31, the first and last of that byte, with bit 7
  // on the left.
  EXPECT_EQ(b->GetPixel(24, 100), 1);
  EXPECT_EQ(b->GetPixel(31, 100), 1);
  EXPECT_EQ(b->GetPixel(25, 100), 0);
  // Index 0 shows white and index 1 shows black, which is the reverse of the ink and paper
  // numbering.
  EXPECT_EQ(p.First()->Palette->GetStdRGB(1), StdRGBColor(0, 0, 0));
}

TEST(KvOpenPlatformZxSpectrum, FlashCells) {
  std::vector<uint8_t> d(6912, 0);
  d[0] = 0xF0;
  d[6144] = 0xC7;  // flash, bright, ink 7, paper 0
  d[6145] = 0x0E;  // paper 1, ink 6
  d[1] = 0xF0;
  TZxProbe p("a.flash.scr", d);
  auto b = p.First()->Decode();
  TKvPalette256 flash;
  BuildZxFlashPalette(flash, ptColoredLinear, gcStandard);
  // A non-flashing cell gives the index c*17, the same colour in both nibbles. Pixel 8 has ink 6,
  // giving 0x66, and pixel 15 has paper 1, giving 0x11. A set pixel in the flashing cell gives
  // 8*16+15 instead.
  EXPECT_EQ(b->GetPixel(0, 0), 8 * 16 + 15);
  EXPECT_EQ(b->GetPixel(7, 0), 0);
  EXPECT_EQ(b->GetPixel(8, 0), 6 * 17);
  EXPECT_EQ(b->GetPixel(15, 0), 1 * 17);
  // The decoded colour equals the flash palette built for ptColoredLinear and gcStandard at that
  // index.
  EXPECT_EQ(b->GetPixelStdRGB(0, 0), flash.GetStdRGB(8 * 16 + 15));
}

// The same picture is placed at each layout's own offsets. In mlt and mc, row 0 has its own zero
// attribute. In ifl, rows 0 and 1 share one attribute.
TEST(KvOpenPlatformZxSpectrum, MulticolourLayouts) {
  // Row 1, byte 0 set; attribute of row 1 column 0 = paper 2, ink 5.
  std::vector<uint8_t> mlt(12288, 0), mc(12288, 0), ifl(9216, 0);
  mlt[256] = 0xFF;
  mc[32] = 0xFF;
  ifl[256] = 0xFF;
  mlt[6144 + 32] = mc[6144 + 32] = ZxAttribute(2, 5);
  ifl[6144] = ZxAttribute(2, 5);  // rows 0 and 1 share the 8x2 cell
  ifl[6144 + 9216 - 6144 - 32] = ZxAttribute(3, 4);  // cell row 95
  for (auto& [name, bytes] : std::vector<std::pair<std::string, std::vector<uint8_t>>>{
           {"a.mlt", mlt}, {"a.mc", mc}, {"a.ifl", ifl}}) {
    TZxProbe p(name, bytes);
    ASSERT_TRUE(p.First()) << name;
    EXPECT_EQ(p.First()->Description, "ZX Spectrum 256x192x4 multicolor image");
    auto b = p.First()->Decode();
    EXPECT_EQ(b->GetPixel(3, 1), 5) << name;
    // Pixel 9 lies in byte 1, which is zero, under a zero attribute.
    EXPECT_EQ(b->GetPixel(9, 1), 0) << name;
    // Only ifl gives row 0 the attribute of row 1, so only there does a clear pixel show paper 2.
    EXPECT_EQ(b->GetPixel(3, 0), name == "a.ifl" ? 2 : 0) << name;
    if (name == "a.ifl") {
      EXPECT_EQ(b->GetPixel(0, 191), 3);
    }
  }
}

// Each attribute byte becomes two pixels, the first from the paper argument and the second from
// the ink argument. So mtl byte 5*32+2 gives pixels 4 and 5 of row 5. The afl file is 3072 / 32 =
// 96 rows tall, and its last byte gives pixels 62 and 63 of row 95.
TEST(KvOpenPlatformZxSpectrum, AttributePicturesAndAtr) {
  std::vector<uint8_t> mtl(6144, 0), afl(3072, 0), atr(768, 0);
  mtl[5 * 32 + 2] = ZxAttribute(9, 12);
  afl[95 * 32 + 31] = ZxAttribute(3, 4);
  atr[32 + 1] = ZxAttribute(1, 2);
  TZxProbe pm("a.mtl", mtl), pa("a.afl", afl), pt("a.atr", atr);
  EXPECT_EQ(pm.First()->PixelAspect, pa4_1);
  EXPECT_EQ(pa.First()->PixelAspect, pa2_1);
  EXPECT_EQ(pm.First()->Description, "ZX Spectrum 64x192x4 multicolor image");
  auto bm = pm.First()->Decode();
  EXPECT_EQ(bm->Width, 64);
  EXPECT_EQ(bm->GetPixel(4, 5), 9);
  EXPECT_EQ(bm->GetPixel(5, 5), 12);
  auto ba = pa.First()->Decode();
  EXPECT_EQ(ba->Height, 96);
  EXPECT_EQ(ba->GetPixel(62, 95), 3);
  EXPECT_EQ(ba->GetPixel(63, 95), 4);
  auto bt = pt.First()->Decode();
  // Cell (1, 1): line 0 is 0x55 (ink on odd columns), line 1 is 0xAA.
  EXPECT_EQ(bt->GetPixel(8, 8), 1);
  EXPECT_EQ(bt->GetPixel(9, 8), 2);
  EXPECT_EQ(bt->GetPixel(8, 9), 2);
  EXPECT_EQ(bt->GetPixel(9, 9), 1);
}

TEST(KvOpenPlatformZxSpectrum, InterlacedFrames) {
  std::vector<uint8_t> d(13824, 0);
  d[6144] = ZxAttribute(0, 2);
  d[6912 + ZxRowOffset(0)] = 0x80;
  d[6912 + 6144] = ZxAttribute(0, 4);
  TZxProbe p("a.lce", d);
  auto* e = p.First();
  EXPECT_EQ(e->Description, "ZX Spectrum 256x384x4 interlaced image");
  EXPECT_EQ(e->PixelAspect, pa2_1);
  auto b = e->Decode();
  EXPECT_EQ(b->Height, 384);
  EXPECT_EQ(b->GetPixel(0, 0), 0);
  EXPECT_EQ(b->GetPixel(0, 1), 4);
}

// The 18432-byte file holds three 6144-byte bitmaps, and all three set gives white. With only the
// first set, the extension decides its colour: blue for .3 and red for .rgb.
TEST(KvOpenPlatformZxSpectrum, TricolourExtensions) {
  std::vector<uint8_t> all(18432, 0xFF), first(18432, 0);
  std::memset(first.data(), 0xFF, 6144);
  for (const char* n : {"a.3", "a.rgb"}) {
    TZxProbe p(n, all);
    EXPECT_EQ(p.First()->Description, "ZX Spectrum 256x192x3 tricolor image");
    EXPECT_EQ(p.First()->Decode()->GetPixelStdRGB(10, 10), StdRGBColor(255, 255, 255)) << n;
  }
  TZxProbe p3("a.3", first), prgb("a.rgb", first);
  EXPECT_EQ(p3.First()->Decode()->GetPixelStdRGB(0, 0), StdRGBColor(0, 0, 255));
  EXPECT_EQ(prgb.First()->Decode()->GetPixelStdRGB(0, 0), StdRGBColor(255, 0, 0));
}

// The bsc file holds a 6912-byte screen followed by border bytes: 1536 bytes for the top, 1536 for
// the middle and 1152 for the bottom. Each border byte gives 8 pixels from its low 3 bits and then
// 8 pixels from bits 3 to 5. For example, 0x3C gives colour 4 and then 7. The screen itself shows
// at (64, 64).
TEST(KvOpenPlatformZxSpectrum, BorderScreens) {
  std::vector<uint8_t> bsc(11136, 0), bmc(11904, 0);
  bsc[6912] = 0x0A;                    // top line 0: 8 px colour 2, 8 px colour 1
  bsc[6912 + 1536] = 0x03;             // middle line 64, left part
  bsc[6912 + 1536 + 4] = 0x3C;         // middle line 64, x = 320: colour 4, then 7
  bsc[6912 + 1536 + 1536 + 1151] = 0x05;  // last bottom byte: x = 368..375 colour 5
  bsc[0] = 0x80;
  bsc[6144] = ZxAttribute(0, 6);
  TZxProbe p("a.bsc", bsc);
  EXPECT_EQ(p.First()->Description, "ZX Spectrum 384x304x4 image");
  auto b = p.First()->Decode();
  EXPECT_EQ(b->BitCount, 8);
  EXPECT_EQ(b->GetPixel(0, 0), 2);
  EXPECT_EQ(b->GetPixel(7, 0), 2);
  EXPECT_EQ(b->GetPixel(8, 0), 1);
  EXPECT_EQ(b->GetPixel(15, 0), 1);
  EXPECT_EQ(b->GetPixel(0, 64), 3);
  EXPECT_EQ(b->GetPixel(320, 64), 4);
  EXPECT_EQ(b->GetPixel(328, 64), 7);
  EXPECT_EQ(b->GetPixel(368, 303), 5);
  EXPECT_EQ(b->GetPixel(64, 64), 6);
  EXPECT_EQ(b->GetPixel(65, 64), 0);

  bmc[0] = 0xFF;                 // line 0
  bmc[ZxRowOffset(4)] = 0xFF;    // line 4
  bmc[6144] = ZxAttribute(0, 3);
  bmc[6912] = ZxAttribute(0, 5);
  TZxProbe q("a.bmc4", bmc);
  auto c = q.First()->Decode();
  EXPECT_EQ(c->GetPixel(64, 64), 3);
  EXPECT_EQ(c->GetPixel(64, 68), 5);
}

// The nxi file is a 512-byte palette of two bytes per entry, followed by 256 x 192 index bytes.
// The last byte, index 1, takes palette entry 1.
TEST(KvOpenPlatformZxSpectrum, NextPictures) {
  std::vector<uint8_t> nxi(49664, 0), sl2(49152, 0);
  // Entry 1: red 7, green 0, blue 3 (low bits 01 of the first byte, bit 0 of the second).
  nxi[2] = static_cast<uint8_t>((7 << 5) | 1);
  nxi[3] = 1;
  nxi[512 + 191 * 256 + 255] = 1;
  TZxProbe p("a.nxi", nxi);
  EXPECT_EQ(p.First()->Description, "ZX Spectrum Next 256x192x8 image");
  auto b = p.First()->Decode();
  EXPECT_EQ(b->GetPixel(255, 191), 1);
  EXPECT_EQ(b->GetPixelStdRGB(255, 191), StdRGBColor(255, 0, 109));

  sl2[0] = 0xFF;
  sl2[1] = 2;
  TZxProbe q("a.sl2", sl2);
  auto c = q.First()->Decode();
  EXPECT_EQ(c->GetPixelStdRGB(0, 0), StdRGBColor(255, 255, 255));
  EXPECT_EQ(c->GetPixelStdRGB(1, 0), StdRGBColor(0, 0, 182));

  // The pixels alone under ".nxi": Layer 2's start-up colours, above the
  // other 48 KB readings.
  TZxProbe r("a.nxi", sl2);
  // A bare 49152-byte file under .nxi is still read by the nxi engine, matched on extension and
  // size only, using the start-up colours that the sl2 reading uses.
  EXPECT_EQ(r.First()->ClassType().GetClassName(), "TKvZxSpectrumNextNxiSourceEngine");
  EXPECT_EQ(r.First()->MatchFlags, mfExtension | mfSize);
  EXPECT_EQ(r.First()->Description, "ZX Spectrum Next 256x192x8 image");
  auto d = r.First()->Decode();
  EXPECT_EQ(d->GetPixelStdRGB(0, 0), StdRGBColor(255, 255, 255));
  EXPECT_EQ(d->GetPixelStdRGB(1, 0), StdRGBColor(0, 0, 182));
  // The nxi reading of this size is offered only under .nxi, never under .sl2 or .bin.
  EXPECT_EQ(TZxProbe("a.sl2", sl2).Position("TKvZxSpectrumNextNxiSourceEngine"), -1);
  EXPECT_EQ(TZxProbe("a.bin", sl2).Position("TKvZxSpectrumNextNxiSourceEngine"), -1);
}

// A picture taller than a memory bank is kept in slices of 256-pixel rows:
// a shorter ".nxi" is the rows it holds, in the start-up colours, ahead of
// every other machine's reading of its size; one of part of a row is none.
TEST(KvOpenPlatformZxSpectrum, NextPictureSlices) {
  // A slice is rows * 256 bytes with no palette, and it is matched on extension alone. The
  // description reports the slice's own height.
  const char* const kNxi = "TKvZxSpectrumNextNxiSourceEngine";
  // Layer 2's start-up colours: each byte its own.
  TZxProbe sl2("a.sl2", std::vector<uint8_t>(49152, 0));
  TKvSourceEngine* startUp = sl2.First();
  // The engine is decoded first so that the palette compared below is the one a decode leaves
  // behind.
  startUp->Decode();
  for (int rows : {1, 64, 128, 191}) {
    SCOPED_TRACE(rows);
    std::vector<uint8_t> slice(static_cast<size_t>(rows) * 256);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < 256; ++x)
        slice[static_cast<size_t>(256 * y + x)] = static_cast<uint8_t>(37 * DrawnScenePen(x, y, 256, 192, 8));
    TKvProbe p("slice.nxi", slice);
    // Position gives an engine's place in the ranked list, or -1 if the engine is not offered.
    ASSERT_EQ(p.Position(kNxi), 0);
    EXPECT_EQ(p.First()->MatchFlags, mfExtension);
    EXPECT_EQ(p.First()->Description, "ZX Spectrum Next 256x" + std::to_string(rows) + "x8 image");
    auto b = p.First()->Decode();
    ASSERT_EQ(b->Height, rows);
    EXPECT_EQ(b->GetPixel(255, rows - 1), slice.back());
    EXPECT_TRUE(b->Palette->SameColors(startUp->Palette.get()));
    EXPECT_EQ(TKvProbe("slice.bin", slice).Position(kNxi), -1);
  }
  // Sizes that are not whole rows, such as 16383 and 16385, are not offered. Neither are an empty
  // file or 49408 bytes.
  for (size_t size : {16383u, 16385u, 49408u, 0u})
    EXPECT_EQ(TKvProbe("slice.nxi", std::vector<uint8_t>(size, 7)).Position(kNxi), -1) << size;
  // A file of this program's layout cut short: its palette, then the rows
  // it holds. Rows of one colour (a border) at the start are no palette.
  std::vector<uint8_t> cut(512 + 64 * 256, 1);
  for (int i = 0; i < 256; ++i) {
    cut[static_cast<size_t>(2 * i)] = static_cast<uint8_t>(i);
    cut[static_cast<size_t>(2 * i + 1)] = static_cast<uint8_t>(i & 1);
  }
  cut[2] = static_cast<uint8_t>((7 << 5) | 1);  // entry 1: red 7, green 0, blue 3
  // The file is 512 + 64 * 256 bytes, so its start is read as a palette followed by 64 rows. The
  // all-1 rows take entry 1.
  TKvProbe p("cut.nxi", cut);
  ASSERT_EQ(p.Position(kNxi), 0);
  EXPECT_EQ(p.First()->Description, "ZX Spectrum Next 256x64x8 image");
  EXPECT_EQ(p.First()->Decode()->GetPixelStdRGB(255, 63), StdRGBColor(255, 0, 109));
  std::vector<uint8_t> border(64 * 256, 0);
  border.back() = 1;
  auto b = TKvProbe("border.nxi", border).First()->Decode();
  ASSERT_EQ(b->Height, 64);
  // With no palette read, index 1 shows its start-up colour, unlike the palette's colour above.
  EXPECT_EQ(b->GetPixelStdRGB(255, 63), StdRGBColor(0, 0, 109));
}

}  // namespace

#include "app/KvAppUnits.h"
#include "importers/ImporterRegistration.h"

namespace {

TEST(KvOpenPlatformZxSpectrum, UnitRegistersItsClassesInOrder) {
  InitializeAppCore();
  // The registry is shared by the whole test program: put it back as it was,
  // or later probes would see every ZX reading twice.
  const TKvImporterRegistryRestore restore;
  // The registry's size before registration is the index where the unit's classes must begin.
  const size_t before = restore.SavedCount();
  InitKvOpenPlatformZxSpectrum();
  const auto& all = SourceEngineClasses();
  const auto& mine = ZxSpectrumSourceEngineClasses();
  ASSERT_EQ(all.size(), before + mine.size());
  // The unit appends its classes after the existing ones, in the same order that
  // ZxSpectrumSourceEngineClasses lists them.
  for (size_t i = 0; i < mine.size(); ++i) EXPECT_EQ(all[before + i], mine[i]);
  // The probe over the registry finds a standard screen.
  std::vector<uint8_t> d(6912, 0);
  TKvMemoryLoadSource src("x.scr", d.data(), 6912, false);
  auto list = src.FindEngines();
  ASSERT_GT(list->GetCount(), 0);
  // The search over the full registry still ranks the colour screen first for a 6912-byte .scr
  // file.
  EXPECT_EQ(list->GetEngine(0)->ClassType().GetClassName(), "TKvZxSpectrumColorEngine");
}

}  // namespace
