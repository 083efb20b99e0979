// MSX2 and MSX2+ screens written by the converters open again through the
// importer probe as the best candidate and show the preview's colours: the
// BSAVE files with their odd-line files, and the GL pictures with their
// palette files, under both level scales.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "KvTestHarness.h"
#include "importers/MSXTestFiles.h"
#include "platforms/KvSavePlatformMSX.h"

namespace {

// Twelve colours in blocks: few enough that the palette modes keep them
// all, so a full-size conversion stays quick.
std::unique_ptr<TBitmap32> TwelveColorBlockPicture(int AWidth, int AHeight) {
  // Each entry is a 0xRRGGBB colour; the fill below ORs in 0xFF000000 so every pixel is opaque.
  static const uint32_t kColors[12] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00,
                                       0x00FFFF, 0xFF00FF, 0x808080, 0x804000, 0x4080C0, 0xC0C0C0};
  auto b = std::make_unique<TBitmap32>(AWidth, AHeight);
  // Blocks are 13 pixels wide and 7 tall, and each band of blocks shifts the colour index by 5.
  // For example, pixel (26, 14) gives 26 / 13 + 14 / 7 * 5 = 2 + 10 = 12, which wraps to index 0
  // (black).
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x) *b->GetPixelPtr(x, y) = 0xFF000000u | kColors[(x / 13 + y / 7 * 5) % 12];
  return b;
}

// Opens stream AExt of the conversion (its sub-streams beside it) as
// "pic.<ext>" and compares it with the preview.
void ExpectMSX2RoundTrip(const TKvConversion& AConversion, const std::string& AExt, const std::string& AImporter,
                     TKvPaletteType AType) {
  // Every failure below is labelled with the extension and importer, so the cases of one
  // conversion can be told apart.
  SCOPED_TRACE(AExt + " " + AImporter);
  TKvStream* main = nullptr;
  // Only the stream with the matching extension is opened. If several match, the last one wins,
  // and the assertion after the loop ends this check when none does.
  for (int i = 0; i < AConversion.Streams->GetCount(); ++i)
    if (AConversion.Streams->GetExtension(i) == AExt) main = AConversion.Streams->GetStream(i);
  ASSERT_NE(main, nullptr);
  // The main stream and each of its sub-streams share the base name "pic", so the probe finds the
  // companion files beside the main one under their own extensions.
  TKvTestFiles files("pic." + AExt, MSXBytes(main->GetMemory(), main->GetSize()));
  for (int j = 0; j < main->GetSubStreamCount(); ++j) {
    TKvStream* s = main->GetSubStream(j);
    files.Add("pic." + s->GetExtension(), MSXBytes(s->GetMemory(), s->GetSize()));
  }
  // A MAG picture has no fixed size: it matches by header and extension.
  ExpectMSXRoundTrip(files, *AConversion.Preview, AImporter, AType, false,
                     AExt == "mag" ? mfHeader | mfExtension : mfHeader | mfExtension | mfSize);
}

// One conversion and the files of it that are opened again.
struct TCase {
  // The converter class whose conversion is checked.
  const TKvDestEngineClass* Class;
  // The size of the source picture handed to the converter, not necessarily the mode's native
  // size.
  int W, H;
  // A single conversion can be reopened through several files, each checked against its own
  // importer.
  std::vector<std::pair<const char*, const char*>> Files;  // extension, importer
};

// ABlocks picks the twelve-colour block picture; otherwise a gradient of the same size is
// converted.
void RunCases(std::initializer_list<TCase> ACases, TKvPaletteType AType, bool ABlocks) {
  for (const TCase& c : ACases) {
    SCOPED_TRACE(c.Class->GetModeName() + " " + std::to_string(c.W) + "x" + std::to_string(c.H));
    auto pic = ABlocks ? TwelveColorBlockPicture(c.W, c.H) : GradientPicture(c.W, c.H, 40);
    auto r = ConvertPicture(*c.Class, *pic, [&](TKvDestEngineOptions& o) {
      // Defaults are left alone for ptMSX9938 and for modes whose name starts with "1". Otherwise
      // the palette type is set first and the palette is then updated under it.
      if (AType != ptMSX9958 || c.Class->GetModeName().starts_with("1")) return;
      o.SetPaletteType(AType);
      o.UpdatePalette();
    });
    // Every listed file is compared with the same conversion's preview, expecting the level scale
    // AType.
    for (const auto& [ext, importer] : c.Files) ExpectMSX2RoundTrip(r, ext, importer, AType);
  }
}

void Screen5(TKvPaletteType AType) {
  // The native 256x212 size is checked through both the BSAVE and GL files, the free 200x100 size
  // only through the GL file, and the interlaced 256x424 only through the BSAVE file.
  RunCases({{&DestEngineClass<TKvMSXScr5Engine>(), 256, 212, {{"sc5", "TKvSC5Engine"}, {"gl5", "TKvGL5Engine"}}},
            {&DestEngineClass<TKvMSXScr5Engine>(), 200, 100, {{"gl5", "TKvGL5Engine"}}},
            {&DestEngineClass<TKvMSXScr5InterlacedEngine>(), 256, 424, {{"sc5", "TKvSC5Engine"}}}},
           AType, true);
}

void Screen6(TKvPaletteType AType) {
  // The 511-pixel width is one short of the native 512 and is checked through the GL file only.
  RunCases({{&DestEngineClass<TKvMSXScr6Engine>(), 512, 212, {{"sc6", "TKvSC6Engine"}, {"gl6", "TKvGL6Engine"}}},
            {&DestEngineClass<TKvMSXScr6Engine>(), 511, 212, {{"gl6", "TKvGL6Engine"}}},
            {&DestEngineClass<TKvMSXScr6Engine>(), 200, 100, {{"gl6", "TKvGL6Engine"}}},
            {&DestEngineClass<TKvMSXScr6InterlacedEngine>(), 512, 424, {{"sc6", "TKvSC6Engine"}}}},
           AType, true);
}

void Screen7(TKvPaletteType AType) {
  RunCases({{&DestEngineClass<TKvMSXScr7Engine>(), 512, 212, {{"sc7", "TKvSC7Engine"}, {"gl7", "TKvGL7Engine"}}},
            {&DestEngineClass<TKvMSXScr7Engine>(), 200, 100, {{"gl7", "TKvGL7Engine"}}},
            {&DestEngineClass<TKvMSXScr7InterlacedEngine>(), 512, 424, {{"sc7", "TKvSC7Engine"}}}},
           AType, true);
}

void Screen8(TKvPaletteType AType) {
  // SCREEN 8 cases convert the gradient rather than the blocks, and the free size here is 250x100.
  RunCases({{&DestEngineClass<TKvMSXScr8Engine>(), 256, 212, {{"sc8", "TKvSC8Engine"}, {"gl8", "TKvGL8Engine"}}},
            {&DestEngineClass<TKvMSXScr8Engine>(), 250, 100, {{"gl8", "TKvGL8Engine"}}},
            {&DestEngineClass<TKvMSXScr8InterlacedEngine>(), 256, 424, {{"sc8", "TKvSC8Engine"}}}},
           AType, false);
}

// Each screen runs once per level scale, and the scale is also the one the comparison expects.
TEST(KvMSX2RoundTrip, Screen5V9938Levels) { Screen5(ptMSX9938); }
TEST(KvMSX2RoundTrip, Screen5V9958Levels) { Screen5(ptMSX9958); }
TEST(KvMSX2RoundTrip, Screen6V9938Levels) { Screen6(ptMSX9938); }
TEST(KvMSX2RoundTrip, Screen6V9958Levels) { Screen6(ptMSX9958); }
TEST(KvMSX2RoundTrip, Screen7V9938Levels) { Screen7(ptMSX9938); }
TEST(KvMSX2RoundTrip, Screen7V9958Levels) { Screen7(ptMSX9958); }
TEST(KvMSX2RoundTrip, Screen8V9938Levels) { Screen8(ptMSX9938); }
TEST(KvMSX2RoundTrip, Screen8V9958Levels) { Screen8(ptMSX9958); }

// The MAG pictures of the bitmap screens, at the native size and a free one.
TEST(KvMSX2RoundTrip, MagPictures) {
  // SCREEN 5, 6 and 7 use the block picture, while SCREEN 8 and 12 in the next call use the
  // gradient.
  RunCases({{&DestEngineClass<TKvMSXScr5Engine>(), 256, 212, {{"mag", "TKvMAGv2Engine"}}},
            {&DestEngineClass<TKvMSXScr5Engine>(), 200, 100, {{"mag", "TKvMAGv2Engine"}}},
            {&DestEngineClass<TKvMSXScr6Engine>(), 512, 212, {{"mag", "TKvMAGv2Engine"}}},
            {&DestEngineClass<TKvMSXScr7Engine>(), 512, 212, {{"mag", "TKvMAGv2Engine"}}},
            {&DestEngineClass<TKvMSXScr7InterlacedEngine>(), 512, 424, {{"mag", "TKvMAGv2Engine"}}}},
           ptMSX9938, true);
  RunCases({{&DestEngineClass<TKvMSXScr8Engine>(), 256, 212, {{"mag", "TKvMAGv2Engine"}}},
            {&DestEngineClass<TKvMSXScr12Engine>(), 256, 212, {{"mag", "TKvMAGv2Engine"}}}},
           ptMSX9938, false);
}

TEST(KvMSX2RoundTrip, Screen12) {
  // Although ptMSX9958 is passed, RunCases only sets the palette type for modes whose name does
  // not start with "1". The comparison still expects ptMSX9958.
  RunCases({{&DestEngineClass<TKvMSXScr12Engine>(), 256, 212, {{"scc", "TKvSCCEngine"}, {"glc", "TKvGLCEngine"}}},
            {&DestEngineClass<TKvMSXScr12Engine>(), 252, 100, {{"glc", "TKvGLCEngine"}}},
            {&DestEngineClass<TKvMSXScr12InterlacedEngine>(), 256, 424, {{"scc", "TKvSCCEngine"}}}},
           ptMSX9958, false);
}

TEST(KvMSX2RoundTrip, Screen10) {
  // The YJK palette types are set on every conversion, unlike RunCases, which skips some modes.
  for (TKvPaletteType type : {ptMSXYJK, ptMSXYJK_YAE}) {
    SCOPED_TRACE(int(type));
    for (const TCase& c :
         {TCase{&DestEngineClass<TKvMSXScr10Engine>(), 256, 212, {{"sca", "TKvSCAEngine"}, {"gla", "TKvGLAEngine"}}},
          TCase{&DestEngineClass<TKvMSXScr10Engine>(), 200, 100, {{"gla", "TKvGLAEngine"}}},
          TCase{&DestEngineClass<TKvMSXScr10InterlacedEngine>(), 256, 424, {{"sca", "TKvSCAEngine"}}}}) {
      auto pic = GradientPicture(c.W, c.H, 41);
      auto r = ConvertPicture(*c.Class, *pic, [&](TKvDestEngineOptions& o) {
        o.SetPaletteType(type);
        o.UpdatePalette();
      });
      // The comparison expects ptMSX9958 whichever YJK type the conversion used.
      for (const auto& [ext, importer] : c.Files) ExpectMSX2RoundTrip(r, ext, importer, ptMSX9958);
    }
  }
}

// Black and white, and gray, keep their own palettes in the files.
TEST(KvMSX2RoundTrip, Screen5And8OtherPaletteModes) {
  // A single gradient feeds every conversion of both palette modes.
  auto pic = GradientPicture(256, 212, 42);
  for (TKvPaletteMode mode : {pmBlackWhite, pmGray}) {
    SCOPED_TRACE(int(mode));
    auto r5 = ConvertPicture(DestEngineClass<TKvMSXScr5Engine>(), *pic,
                             [&](TKvDestEngineOptions& o) { o.SetPaletteMode(mode); });
    // The SCREEN 5 conversion is reopened through both its BSAVE and GL files, while SCREEN 8 is
    // reopened only through its BSAVE file.
    ExpectMSX2RoundTrip(r5, "sc5", "TKvSC5Engine", ptMSX9938);
    ExpectMSX2RoundTrip(r5, "gl5", "TKvGL5Engine", ptMSX9938);
    auto r8 = ConvertPicture(DestEngineClass<TKvMSXScr8Engine>(), *pic,
                             [&](TKvDestEngineOptions& o) { o.SetPaletteMode(mode); });
    ExpectMSX2RoundTrip(r8, "sc8", "TKvSC8Engine", ptMSX9938);
  }
}

}  // namespace
