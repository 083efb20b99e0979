/*
 * Decodes the ZX Spectrum picture family into bitmaps. Most layouts come down to 8-pixel bitmap
 * bytes coloured by an attribute's paper and ink. Each format passes lambdas for its row offsets
 * and attribute places to DrawColorScreen, or, for two frames, to DrawGigaScreen. Single-frame
 * engines build the 16 ZX colours of the palette type. Two-frame engines build the ZX colours as
 * the second palette and a mixed palette of frame-colour pairs, and draw both frames in one pass
 * through NewFramePair. The Next and ZX Evolution formats copy byte-per-pixel rows with a file or
 * fixed palette. The classes register in the order listed at the end.
 */
#include "importers/KvOpenPlatformZxSpectrum.h"

#include <string>

#include "core/KvBitmap.h"
#include "platforms/KvPlatformZxEvolution.h"
#include "platforms/KvPlatformZxSpectrum.h"
#include "rtl/KvUtf8.h"

namespace {

// The 3-bit level table of the Next's 9-bit colours.
constexpr uint8_t kNextLevels[8] = {0, 36, 73, 109, 146, 182, 219, 255};

// One 256x192 colour screen: bitmap rows from ARowOf(y), attributes from
// AAttrOf(y, c), drawn into ABitmap at (AX, AY).
template <class TRowOf, class TAttrOf>
void DrawColorScreen(TKvBitmap& ABitmap, const TKvBytes& AData, TRowOf ARowOf, TAttrOf AAttrOf, int AX, int AY,
                     int AYStep = 1) {
  // The screen is always 192 lines of 32 bytes.
  for (int y = 0; y < 192; ++y) {
    const int row = ARowOf(y);
    for (int c = 0; c < 32; ++c) {
      int paper, ink;
      TKvSourceEngine::DecodeZxAttribute(AAttrOf(y, c), paper, ink);
      const uint8_t b = AData.U8(row + c);
      for (int i = 0; i < 8; ++i)
        ABitmap.SetPixel(AX + c * 8 + i, AY + y * AYStep, (b & (0x80 >> i)) ? ink : paper);
    }
  }
}

// The usual layout at (AX, AY): bitmap rows in screen order (ALinearRows:
// top to bottom), then one attribute row for every 1 << AAttrShift lines.
void DrawZxScreen(TKvBitmap& ABitmap, const TKvBytes& AData, int AAttrShift, bool ALinearRows = false, int AX = 0,
                  int AY = 0, int AYStep = 1) {
  // For example y = 13 with AAttrShift 3 uses attribute row 1, at ZxBitmapSize + 32 + c. Shift 0
  // gives one attribute row per line.
  DrawColorScreen(
      ABitmap, AData, [ALinearRows](int y) { return ALinearRows ? y * 32 : ZxRowOffset(y); },
      [&AData, AAttrShift](int y, int c) { return AData.U8(ZxBitmapSize + (y >> AAttrShift) * 32 + c); }, AX, AY,
      AYStep);
}

// The border description of ".bsc" and ".bmc4": 64 top lines of 24 bytes,
// 192 middle lines of 8 bytes and 48 bottom lines of 24 bytes; each byte
// gives two 8-pixel spans (bits 0-2 left, bits 3-5 right).
void DrawBorder(TKvBitmap& ABitmap, const TKvBytes& ABorder) {
  // Each byte colours 16 pixels: bits 0-2 the left 8, bits 3-5 the right 8.
  auto span = [&](int x, int y, uint8_t b) {
    for (int i = 0; i < 8; ++i) ABitmap.SetPixel(x + i, y, b & 7);
    for (int i = 0; i < 8; ++i) ABitmap.SetPixel(x + 8 + i, y, (b >> 3) & 7);
  };
  // 64 * 24 + 192 * 8 + 48 * 24 = 4224 bytes, covering 384 x 304 pixels.
  int64_t p = 0;
  for (int y = 0; y < 64; ++y)
    for (int b = 0; b < 24; ++b) span(16 * b, y, ABorder.U8(p++));
  for (int y = 64; y < 256; ++y) {
    // The middle lines colour 0-63 on the left and 320-383 on the right, leaving 64-319 for the
    // screen.
    for (int b = 0; b < 4; ++b) span(16 * b, y, ABorder.U8(p++));
    for (int b = 0; b < 4; ++b) span(320 + 16 * b, y, ABorder.U8(p++));
  }
  for (int y = 256; y < 304; ++y)
    for (int b = 0; b < 24; ++b) span(16 * b, y, ABorder.U8(p++));
}

// A picture of 256 pixels a row and AHeight rows (192 by default) of one
// byte per pixel, rows stored top to bottom.
std::unique_ptr<TKvBitmap> CopyNextPicture(TKvPalette256& APalette, const TKvBytes& APixels, int AHeight = 192) {
  // One byte per pixel, so each row is a straight 256-byte copy.
  auto LBitmap = std::make_unique<TKvBitmap8>(256, AHeight, &APalette);
  for (int y = 0; y < AHeight; ++y) APixels.Read(y * 256, LBitmap->GetScanline(y), 256);
  return LBitmap;
}

// The Layer 2 pixels alone: 256 x 192 bytes.
constexpr int64_t kNextRowSize = 256;
// 256 * 192 = 49152 bytes.
constexpr int64_t kNextPixelsSize = kNextRowSize * 192;

// The palette Layer 2 starts with: the fixed RRRGGGBB colours, each byte
// its own colour.
void FillNextStartUpPalette(TKvPalette256& APalette) {
  // A byte's index is r * 32 + g * 4 + b, with the 2-bit blue mapped onto the 3-bit levels 0, 3,
  // 5, 7. For example 0xE3 (r 7, g 0, b 3) is (255, 0, 255).
  static const int kBlue[4] = {0, 3, 5, 7};
  APalette.Clear();
  for (int r = 0; r < 8; ++r)
    for (int g = 0; g < 8; ++g)
      for (int b = 0; b < 4; ++b) APalette.AddRGB(kNextLevels[r], kNextLevels[g], kNextLevels[kBlue[b]]);
}

}  // namespace

// ---------------------------------------------------------------------------

TKvZxSpectrumSourceEngine::TKvZxSpectrumSourceEngine(TKvLoadSource& ASource)
    : TKvSourceEngine(ASource), FData(ASource.GetBytes()) {
  GridPeriod = 8;  // a bitmap byte gives 8 pixels
}

TKvZxSpectrumColorSourceEngine::TKvZxSpectrumColorSourceEngine(TKvLoadSource& ASource)
    : TKvZxSpectrumSourceEngine(ASource) {
  SetZxPaletteTypes();
  PaletteType = ptColoredLinear;
  GridCells = true;  // the attribute gives each byte's 8 pixels their colours
}

// The standard screen: an attribute colours a cell of 8 x 8 pixels.
TKvZxSpectrumColorEngine::TKvZxSpectrumColorEngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  GridCellWidth = GridCellHeight = 8;
}

TKvZxSpectrumFlashColorEngine::TKvZxSpectrumFlashColorEngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  GridCellWidth = GridCellHeight = 8;
}

void TKvZxSpectrumSourceEngine::DrawHiColorScreen(TKvBitmap& ABitmap, const TKvBytes& AData, int AY, int AYStep) {
  // Hi-colour gives every bitmap byte its own attribute at the same row offset in the second
  // 6144-byte area.
  DrawColorScreen(
      ABitmap, AData, [](int y) { return ZxRowOffset(y); },
      [&AData](int y, int c) { return AData.U8(ZxBitmapSize + ZxRowOffset(y) + c); }, 0, AY, AYStep);
}

template <class TBitmapT>
std::unique_ptr<TBitmapT> TKvZxSpectrumSourceEngine::NewZxColorBitmap() {
  // The palette is filled from the engine's palette type before each new bitmap takes it.
  BuildZxSpectrumPalette(*Palette, PaletteType);
  return std::make_unique<TBitmapT>(Width, Height, Palette.get());
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumSourceEngine::DecodeScreen(int AAttrShift, bool ALinearRows) {
  auto LBitmap = NewZxColorBitmap<TKvBitmap4>();
  DrawZxScreen(*LBitmap, FData, AAttrShift, ALinearRows);
  return LBitmap;
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumSourceEngine::DecodeAttributePicture() {
  auto LBitmap = NewZxColorBitmap<TKvBitmap4>();
  // Each attribute gives two pixels, the paper at 2c and the ink at 2c + 1, so a row is 64 pixels
  // wide.
  for (int r = 0; r < Height; ++r)
    for (int c = 0; c < 32; ++c) {
      int paper, ink;
      DecodeZxAttribute(FData.U8(r * 32 + c), paper, ink);
      LBitmap->SetPixel(2 * c, r, paper);
      LBitmap->SetPixel(2 * c + 1, r, ink);
    }
  return LBitmap;
}

// ---------------------------------------------------------------------------
// Standard screens.

namespace {

constexpr const char* ZX = "ZX Spectrum";

// A 4-bit picture in ZX colours, AWidth x AHeight, of ASize bytes.
constexpr TKvSourceFormat ZxColorFormat(int AWidth, int AHeight, const char* AKind, int64_t ASize, const char* AExt,
                                        TKvPixelAspect AAspect = pa1_1) {
  return {.Platform = ZX, .Width = AWidth, .Height = AHeight, .Bits = 4, .Kind = AKind, .PixelAspect = AAspect,
          .Size = ASize, .Extensions = {AExt}};
}

}  // namespace

const TKvSourceFormat TKvZxSpectrumBWEngine::Format{
    .Platform = ZX, .Width = 256, .Height = 192, .Bits = 1, .Kind = " B/W", .Size = 6144, .Extensions = {".scr"}};
const TKvSourceFormat TKvZxSpectrumColorEngine::Format = ZxColorFormat(256, 192, "", ZxScreenSize, ".scr");
// Size 0 and no extension: this engine accepts files through its own Match, not by format size.
const TKvSourceFormat TKvZxSpectrumFlashColorEngine::Format = ZxColorFormat(256, 192, " FlashColor", 0, nullptr);
const TKvSourceFormat TKvZxSpectrumMulticolorMLTEngine::Format = ZxColorFormat(256, 192, " multicolor", 12288, ".mlt");
const TKvSourceFormat TKvZxSpectrumMulticolorMCEngine::Format = ZxColorFormat(256, 192, " multicolor", 12288, ".mc");
const TKvSourceFormat TKvZxSpectrumMulticolor2Engine::Format = ZxColorFormat(256, 192, " multicolor", 9216, ".ifl");
const TKvSourceFormat TKvZxSpectrumMulticolorMTLEngine::Format =
    ZxColorFormat(64, 192, " multicolor", 6144, ".mtl", pa4_1);
const TKvSourceFormat TKvZxSpectrumMulticolor2AFLEngine::Format =
    ZxColorFormat(64, 96, " multicolor", 3072, ".afl", pa2_1);
const TKvSourceFormat TKvZxSpectrumColorInterlacedEngine::Format =
    ZxColorFormat(256, 384, " interlaced", 2 * ZxScreenSize, ".lce", pa2_1);
const TKvSourceFormat TKvZxSpectrumAtrEngine::Format = ZxColorFormat(256, 192, "", 768, ".atr");
const TKvSourceFormat TKvZxSpectrumBscEngine::Format = ZxColorFormat(384, 304, "", 11136, ".bsc");
const TKvSourceFormat TKvZxSpectrumBmc4Engine::Format = ZxColorFormat(384, 304, "", 11904, ".bmc4");
const TKvSourceFormat TKvZxSpectrumTricolorSourceEngine::Format{
    .Platform = ZX, .Width = 256, .Height = 192, .Bits = 3, .Kind = " tricolor", .Size = 3 * ZxBitmapSize,
    .Extensions = {".3", ".rgb"}};
const TKvSourceFormat TKvZxSpectrumNextNxiSourceEngine::Format{.Platform = "ZX Spectrum Next", .Width = 256,
                                                               .Height = 192, .Bits = 8, .Size = 49664,
                                                               .Extensions = {".nxi"}};
const TKvSourceFormat TKvZxSpectrumNextSl2Engine::Format{.Platform = "ZX Spectrum Next", .Width = 256, .Height = 192,
                                                         .Bits = 8, .Size = 49152, .Extensions = {".sl2"}};

std::unique_ptr<TKvBitmap> TKvZxSpectrumBWEngine::Decode() {
  SetMonoPalette(true);
  auto LBitmap = std::make_unique<TKvBitmap1>(Width, Height, Palette.get());
  // The 32 bytes of each line are copied as they are, in ZX row order, into the 1-bit scanline.
  for (int y = 0; y < 192; ++y) FData.Read(ZxRowOffset(y), LBitmap->GetScanline(y), 32);
  return LBitmap;
}

TKvMatchFlags TKvZxSpectrumFlashColorEngine::Match(TKvLoadSource& ASource) {
  const TKvMatchFlags f = MatchExactSize(ASource, ZxScreenSize, {".scr"});
  // Without the ".scr" extension there is no name to check.
  if (!(f & mfExtension)) return f;
  // The name marker: "picture.flash.scr".
  const std::string& LName = ASource.GetFileName();
  // Drops the last four characters (".scr") and checks what remains. For example "pic.flash.scr"
  // leaves "pic.flash", whose extension is ".flash".
  const std::string LStem = LName.substr(0, LName.size() - 4);
  return LowerFileExt(LStem) == ".flash" ? f | mfName : f;
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumFlashColorEngine::Decode() {
  BuildZxFlashPalette(*Palette, PaletteType, MixMode);
  auto LBitmap = std::make_unique<TKvBitmap8>(Width, Height, Palette.get());
  for (int y = 0; y < 192; ++y) {
    const int row = ZxRowOffset(y);
    for (int c = 0; c < 32; ++c) {
      const uint8_t a = FData.U8(ZxBitmapSize + (y >> 3) * 32 + c);
      const uint8_t b = FData.U8(row + c);
      int paper, ink;
      DecodeZxAttribute(a, paper, ink);
      const bool flash = (a & 0x80) != 0;
      // Flashing cells put paper * 16 + ink on set bits and 0 on clear ones. Other cells use x *
      // 17 = x * 16 + x, the same index scheme with both halves equal. For example paper 2 and ink
      // 5 give 37 when flashing; otherwise ink gives 85 and paper gives 34.
      const int set = flash ? paper * 16 + ink : ink * 17;
      const int clear = flash ? 0 : paper * 17;
      for (int i = 0; i < 8; ++i) LBitmap->SetPixel(c * 8 + i, y, (b & (0x80 >> i)) ? set : clear);
    }
  }
  return LBitmap;
}

// ---------------------------------------------------------------------------
// Multicolour screens: one attribute row per pixel line (".mlt", ".mc") or
// per two lines (".ifl"); attribute pictures of wide pixels (".mtl", ".afl").

// ---------------------------------------------------------------------------
// Interlaced and attribute-only screens.

std::unique_ptr<TKvBitmap> TKvZxSpectrumColorInterlacedEngine::Decode() {
  auto LBitmap = NewZxColorBitmap<TKvBitmap4>();
  // Screen k is the k-th 6912-byte block, with one attribute row per 8 lines, drawn on every other
  // line from line k.
  for (int k = 0; k < 2; ++k) DrawZxScreen(*LBitmap, FData.Sub(k * ZxScreenSize, ZxScreenSize), 3, false, 0, k, 2);
  return LBitmap;
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumAtrEngine::Decode() {
  auto LBitmap = NewZxColorBitmap<TKvBitmap4>();
  for (int y = 0; y < 192; ++y)
    for (int c = 0; c < 32; ++c) {
      int paper, ink;
      DecodeZxAttribute(FData.U8((y >> 3) * 32 + c), paper, ink);
      PutInkPaperByte(LBitmap.get(), (y & 1) ? 0xAA : 0x55, paper, ink, c, y, 8);
    }
  return LBitmap;
}

// ---------------------------------------------------------------------------
// Tricolour.

TKvZxSpectrumTricolorSourceEngine::TKvZxSpectrumTricolorSourceEngine(TKvLoadSource& ASource)
    : TKvSourceEngineOf(ASource), IsDot3(ASource.GetExtension() == ".3") {}

std::unique_ptr<TKvBitmap> TKvZxSpectrumTricolorSourceEngine::Decode() {
  // Index bit 0, 1, 2 = third, first, second bitmap.
  static const int kDot3[8][3] = {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1},
                                  {1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {1, 1, 1}};
  static const int kRgb[8][3] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 1},
                                 {0, 1, 0}, {0, 1, 1}, {1, 1, 0}, {1, 1, 1}};
  Palette->Clear();
  // The palette order gives each bitmap its colour. With ".rgb", index 2 (first bitmap only) is
  // red, 4 (second) green and 1 (third) blue. With ".3", the same indices are blue, red and green.
  for (const auto& c : IsDot3 ? kDot3 : kRgb) Palette->AddLinRGB(LinRGBColor(c[0], c[1], c[2]));
  auto LBitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  for (int y = 0; y < 192; ++y) {
    const int o = ZxRowOffset(y);
    for (int c = 0; c < 32; ++c) {
      const uint8_t b1 = FData.U8(o + c), b2 = FData.U8(ZxBitmapSize + o + c), b3 = FData.U8(2 * ZxBitmapSize + o + c);
      for (int i = 0; i < 8; ++i) {
        const int s = 7 - i;
        // Bit 7 is the leftmost pixel of each byte.
        LBitmap->SetPixel(c * 8 + i, y, (((b1 >> s) & 1) << 1) | (((b2 >> s) & 1) << 2) | ((b3 >> s) & 1));
      }
    }
  }
  return LBitmap;
}

// ---------------------------------------------------------------------------
// Border screens: the 256x192 screen at (64, 64) inside the border.

std::unique_ptr<TKvBitmap> TKvZxSpectrumBscEngine::Decode() {
  auto LBitmap = NewZxColorBitmap<TKvBitmap8>();
  // The screen is drawn at (64, 64) first; the border follows it at offset 6912.
  DrawZxScreen(*LBitmap, FData, 3, false, 64, 64);
  DrawBorder(*LBitmap, FData.Sub(ZxScreenSize));
  return LBitmap;
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumBmc4Engine::Decode() {
  auto LBitmap = NewZxColorBitmap<TKvBitmap8>();
  const TKvBytes& d = FData;
  // Pixel lines 0-3 of a cell take the first attribute area, 4-7 the second.
  DrawColorScreen(
      *LBitmap, d, [](int y) { return ZxRowOffset(y); },
      [&d](int y, int c) { return d.U8(((y & 4) ? ZxScreenSize : ZxBitmapSize) + (y >> 3) * 32 + c); }, 64, 64);
  // The border follows both attribute areas.
  DrawBorder(*LBitmap, FData.Sub(ZxScreenSize + ZxAttrSize));
  return LBitmap;
}

// ---------------------------------------------------------------------------
// ZX Spectrum Next: 256x192 at one byte per pixel.

namespace {

// The palette block of a ".nxi": 256 words of 9-bit colours.
constexpr int64_t kNextPaletteSize = 512;

// AData begins with a palette block as this program writes it: the second
// byte of every word holds only the lowest blue bit, and the colours are not
// all one (pixels of one colour, a black border, would be).
bool IsNextPaletteBlock(const TKvBytes& AData) {
  // Only the first 512 bytes are checked; the pixels behind them are not.
  if (!AData.Has(0, kNextPaletteSize)) return false;
  bool varied = false;
  for (int64_t i = 0; i < kNextPaletteSize; i += 2) {
    if (AData.U8(i + 1) > 1) return false;
    // Stays false when every word equals the first one, so a uniform block is not taken for a
    // palette.
    varied = varied || AData.Le16(i) != AData.Le16(0);
  }
  return varied;
}

}  // namespace

TKvZxSpectrumNextNxiSourceEngine::TKvZxSpectrumNextNxiSourceEngine(TKvLoadSource& ASource)
    : TKvSourceEngineOf(ASource) {
  const int64_t LSize = FData.Size();
  // A full 49664-byte file (palette plus pixels) always has a palette. A shorter slice has one
  // only when it is longer than 512 bytes and its start passes the check. A 49152-byte file has
  // none.
  HasPalette =
      LSize == Format.Size || (LSize < kNextPixelsSize && LSize > kNextPaletteSize && IsNextPaletteBlock(FData));
  // A full-height file keeps the format's 192 rows.
  if (LSize >= kNextPixelsSize) return;
  TKvSourceFormat LSlice = Format;
  // For example a 16896-byte slice with a palette gives (16896 - 512) / 256 = 64 rows; any partial
  // row is dropped.
  LSlice.Height = static_cast<int32_t>((LSize - (HasPalette ? kNextPaletteSize : 0)) / kNextRowSize);
  SetFormat(LSlice);
}

TKvMatchFlags TKvZxSpectrumNextNxiSourceEngine::Match(TKvLoadSource& ASource) {
  const int64_t LSize = ASource.GetBytes().Size();
  if (ASource.GetExtension() == ".nxi") {
    // Exactly the pixels of a full screen.
    if (LSize == kNextPixelsSize) return mfExtension | mfSize;
    // A slice of a picture, as pictures taller than a memory bank are kept:
    // whole rows, fewer than the screen's.
    if (LSize > 0 && LSize < kNextPixelsSize && LSize % kNextRowSize == 0) return mfExtension;
  }
  // Other files, including a full 49664-byte one, go through the format's size and extension
  // match.
  return MatchFormat(ASource, Format);
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumNextNxiSourceEngine::Decode() {
  if (!HasPalette) {
    FillNextStartUpPalette(*Palette);
    return CopyNextPicture(*Palette, FData, Height);
  }
  // 256 little-endian 9-bit colours, then the pixels.
  Palette->Clear();
  for (int i = 0; i < 256; ++i) {
    // Red is bits 5-7 and green bits 2-4. Blue is bits 0-1 moved up one, with bit 8 as its lowest
    // bit. For example 0x0103 gives blue ((3 << 1) & 6) | 1 = 7, that is (0, 0, 255).
    const int w = FData.Le16(2 * i);
    Palette->AddRGB(kNextLevels[(w >> 5) & 7], kNextLevels[(w >> 2) & 7],
                    kNextLevels[((w << 1) & 6) | ((w >> 8) & 1)]);
  }
  return CopyNextPicture(*Palette, FData.Sub(kNextPaletteSize), Height);
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumNextSl2Engine::Decode() {
  FillNextStartUpPalette(*Palette);
  return CopyNextPicture(*Palette, FData);
}

// ---------------------------------------------------------------------------
// Two-frame pictures.

namespace {

// Palette2: the 16 colours of the engine's palette type; Palette: entry
// i * 16 + j mixes frame-1 colour i with frame-2 colour j.
void BuildGigaPalettes(TKvSourceEngine& AEngine) {
  AEngine.NeedPalette2();
  BuildZxSpectrumPalette(*AEngine.Palette2, AEngine.PaletteType);
  BuildZxGigascreenPalette(*AEngine.Palette, AEngine.PaletteType, AEngine.MixMode, false);
}

std::unique_ptr<TKvBitmap> NewGigaBitmapOf(TKvSourceEngine& AEngine, TKvBitmap*& AFrame1, TKvBitmap*& AFrame2) {
  BuildGigaPalettes(AEngine);
  // Eight bits, because the mixed palette indexes pairs of frame colours.
  return AEngine.NewFramePair(8, AFrame1, AFrame2);
}

// One 8-pixel byte of each frame with the two attributes, at byte column
// ACol of line Y.
void PutGigaByte(TKvBitmap* ABitmap, TKvBitmap* AFrame1, TKvBitmap* AFrame2, uint8_t A, uint8_t B, uint8_t AAttr1,
                 uint8_t AAttr2, int ACol, int Y) {
  int p1, i1, p2, i2;
  TKvSourceEngine::DecodeZxAttribute(AAttr1, p1, i1);
  TKvSourceEngine::DecodeZxAttribute(AAttr2, p2, i2);
  // Each frame's byte is coloured with its own attribute's paper and ink.
  TKvSourceEngine::PutInkPaperPlanes(ABitmap, AFrame1, AFrame2, A, B, p1, i1, p2, i2, ACol, Y, 8);
}

// 256x192 in two frames: AByteOf(frame, y, c) and AAttrOf(frame, y, c) give
// the bitmap byte and the attribute of byte column c of line y; drawn with
// the top-left corner at byte column ACol and line AY.
template <class TByteOf, class TAttrOf>
void DrawGigaScreen(TKvBitmap* ABitmap, TKvBitmap* AFrame1, TKvBitmap* AFrame2, TByteOf AByteOf, TAttrOf AAttrOf,
                    int ACol = 0, int AY = 0) {
  for (int y = 0; y < 192; ++y)
    for (int c = 0; c < 32; ++c)
      PutGigaByte(ABitmap, AFrame1, AFrame2, AByteOf(0, y, c), AByteOf(1, y, c), AAttrOf(0, y, c), AAttrOf(1, y, c),
                  ACol + c, AY + y);
}

// Two standard screens, frame 1 at the start of AData and frame 2 6912
// bytes on.
void DrawTwoScreens(TKvBitmap* ABitmap, TKvBitmap* AFrame1, TKvBitmap* AFrame2, const TKvBytes& AData, int ACol = 0,
                    int AY = 0) {
  // Both frames use the standard layout: rows in ZX order and one attribute row per 8 lines.
  DrawGigaScreen(
      ABitmap, AFrame1, AFrame2,
      [&AData](int k, int y, int c) { return AData.U8(k * ZxScreenSize + ZxRowOffset(y) + c); },
      [&AData](int k, int y, int c) { return AData.U8(k * ZxScreenSize + ZxBitmapSize + (y >> 3) * 32 + c); }, ACol,
      AY);
}

TKvMatchFlags MatchHeaderExt(const TKvLoadSource& ASource, bool AHeader, const char* AExt) {
  // A failed header check gives no match, whatever the extension.
  return AHeader ? WithOwnExtension(ASource, mfHeader | mfSize, {AExt}) : 0;
}

constexpr int kMghAttributes = MghHeaderSize + 2 * ZxBitmapSize;  // 12544

// The MGH cell height that a file of ASource's size and header has, 0 for none.
int MghCellHeight(const TKvLoadSource& ASource) {
  // The sizes are 14080 for h = 8, 15616 for h = 4 and 18688 for h = 2. Each is the header, two
  // bitmaps and two attribute tables of 6144 / h bytes.
  for (const int h : {8, 4, 2})
    if (ASource.GetBytes().Size() == 8 / h * 1536 + kMghAttributes && CheckMghHeader(ASource.GetBytes(), h)) return h;
  return 0;
}

// A text field of the system's single-byte code page (read as CP1252), up
// to its first zero byte, as UTF-8 without the blanks around it.
std::string Cp1252Field(const TKvBytes& AData, int AOffset, int ASize) {
  // Only 0x80-0x9F differ from their byte value; every other byte becomes the same code point.
  static const uint16_t k80[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                   0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  const auto field = AData.Row(AOffset, ASize);
  int n = 0;
  while (n < static_cast<int>(field.size()) && field[n] != 0) ++n;
  int first = 0, last = n;
  while (first < last && field[first] <= ' ') ++first;
  while (last > first && field[last - 1] <= ' ') --last;
  std::string LText;
  for (int i = first; i < last; ++i) {
    const uint8_t b = field[i];
    AppendUtf8(LText, b >= 0x80 && b < 0xA0 ? k80[b - 0x80] : b);
  }
  return LText;
}

}  // namespace

TKvBaseZxSpectrumGigaEngine::TKvBaseZxSpectrumGigaEngine(TKvLoadSource& ASource)
    : TKvZxSpectrumColorSourceEngine(ASource) {
  // The user may pick the standard or the linear mixing of the two frames.
  MixModes = GigaCalculations(gcStandard, gcLinear).Bits;
  MixMode = gcStandard;
}

namespace {
// A picture of two frames, AWidth x AHeight at 8 bits, described as AKind.
constexpr TKvSourceFormat ZxGigaFormat(int AWidth, int AHeight, const char* AKind = " gigascreen", int64_t ASize = 0,
                                       const char* AExt = nullptr) {
  return {.Platform = ZX, .Width = AWidth, .Height = AHeight, .Bits = 8, .Kind = AKind, .Size = ASize,
          .Extensions = {AExt}};
}
}  // namespace

const TKvSourceFormat TKvZxSpectrumBWGigaEngine::Format{.Platform = ZX, .Width = 256, .Height = 192, .Bits = 3,
                                                        .Kind = " B/W gigascreen", .Size = 2 * ZxBitmapSize,
                                                        .Extensions = {".lcm"}};
const TKvSourceFormat TKvZxSpectrumGigaEngine::Format = ZxGigaFormat(256, 192, " gigascreen", 2 * ZxScreenSize, ".img");
const TKvSourceFormat TKvZxSpectrumGigaMG1Engine::Format = ZxGigaFormat(256, 192, " gigascreen MG1");
const TKvSourceFormat TKvZxSpectrumHlrEngine::Format = ZxGigaFormat(256, 192);
const TKvSourceFormat TKvZxSpectrumStlEngine::Format = ZxGigaFormat(64, 48, " gigascreen", 3072, ".stl");
const TKvSourceFormat TKvZxSpectrumBspEngine::Format = ZxGigaFormat(384, 304);

void TKvBaseZxSpectrumGigaEngine::BuildGigascreenPalettes() { BuildGigaPalettes(*this); }

std::unique_ptr<TKvBitmap> TKvBaseZxSpectrumGigaEngine::NewGigaBitmap(TKvBitmap*& AFrame1, TKvBitmap*& AFrame2) {
  return NewGigaBitmapOf(*this, AFrame1, AFrame2);
}

TKvZxSpectrumBWGigaEngine::TKvZxSpectrumBWGigaEngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  // A mono two-frame picture offers no palette types and no mix modes.
  PaletteTypes.clear();
  MixModes = 0;
  GridCells = false;  // two bitmaps without attributes
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumBWGigaEngine::Decode() {
  SetMonoPalette(true);
  MakeGigaScreenPalette();
  TKvBitmap *f1, *f2;
  auto LBitmap = NewFramePair(4, f1, f2);
  for (int y = 0; y < 192; ++y) {
    const int a = ZxRowOffset(y);
    for (int c = 0; c < 32; ++c)
      PutPlanes2x1(LBitmap.get(), f1, f2, FData.U8(a + c), FData.U8(a + ZxBitmapSize + c), c, y, 8);
  }
  return LBitmap;
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumGigaEngine::Decode() {
  TKvBitmap *f1, *f2;
  auto LBitmap = NewGigaBitmap(f1, f2);
  DrawTwoScreens(LBitmap.get(), f1, f2, FData);
  return LBitmap;
}

TKvZxSpectrumGigaMGEngine::TKvZxSpectrumGigaMGEngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  CellHeight = MghCellHeight(ASource);
  // The constructor repeats the size and header check, so a file that fits no cell height fails on
  // open.
  if (CellHeight == 0) RaiseBadHeader();
  SetFormat(ZxGigaFormat(256, 192, (" gigascreen MG" + std::to_string(CellHeight)).c_str()));
}

TKvMatchFlags TKvZxSpectrumGigaMGEngine::Match(TKvLoadSource& ASource) {
  const int h = MghCellHeight(ASource);
  // When h is 0 the header flag is false, so the ".mg0" name is never matched.
  return MatchHeaderExt(ASource, h != 0, (".mg" + std::to_string(h)).c_str());
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumGigaMGEngine::Decode() {
  TKvBitmap *f1, *f2;
  auto LBitmap = NewGigaBitmap(f1, f2);
  const TKvBytes& d = FData;
  // Each frame's attribute table has ZxBitmapSize / h bytes, frame 2's right after frame 1's. For
  // example h = 4 and y = 13 use attribute row 3.
  const int h = CellHeight, attrs = ZxBitmapSize / h;
  DrawGigaScreen(
      LBitmap.get(), f1, f2,
      [&d](int k, int y, int c) { return d.U8(MghHeaderSize + k * ZxBitmapSize + ZxRowOffset(y) + c); },
      [&d, h, attrs](int k, int y, int c) { return d.U8(kMghAttributes + k * attrs + (y / h) * 32 + c); });
  return LBitmap;
}

TKvMatchFlags TKvZxSpectrumGigaMG1Engine::Match(TKvLoadSource& ASource) {
  return MatchHeaderExt(ASource, ASource.GetBytes().Size() == 19456 && CheckMghHeader(ASource.GetBytes(), 1), ".mg1");
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumGigaMG1Engine::Decode() {
  TKvBitmap *f1, *f2;
  auto LBitmap = NewGigaBitmap(f1, f2);
  const TKvBytes& d = FData;
  // The middle 16 columns have an attribute per line, the 8 at each side
  // one per character row.
  DrawGigaScreen(
      LBitmap.get(), f1, f2,
      [&d](int k, int y, int c) { return d.U8(MghHeaderSize + k * ZxBitmapSize + ZxRowOffset(y) + c); },
      [&d](int k, int y, int c) {
        // The middle columns use 16 attributes per line: frame 1 from 12544 and frame 2 from 15616
        // (12544 + 3072).
        if (c >= 8 && c < 24) return d.U8((k ? 15616 : 12544) + y * 16 + (c - 8));
        // The side columns use 16 attributes per character row, left columns 0-7 then right
        // columns 24-31: frame 1 from 18688 and frame 2 from 19072. That ends at 19456, the file
        // size.
        return d.U8((k ? 19072 : 18688) + (y >> 3) * 16 + (c < 8 ? c : c - 16));
      });
  return LBitmap;
}

TKvMatchFlags TKvZxSpectrumHlrEngine::Match(TKvLoadSource& ASource) {
  return MatchHeaderExt(ASource, ASource.GetBytes().Size() == 1628 && IsHlrFile(ASource.GetBytes()), ".hlr");
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumHlrEngine::Decode() {
  TKvBitmap *f1, *f2;
  auto LBitmap = NewGigaBitmap(f1, f2);
  const TKvBytes& d = FData;
  // One 8-byte pattern fills every cell of both frames.
  DrawGigaScreen(
      LBitmap.get(), f1, f2, [&d](int, int y, int) { return d.U8(84 + (y & 7)); },
      [&d](int k, int y, int c) { return d.U8((k ? 860 : 92) + (y >> 3) * 32 + c); });
  return LBitmap;
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumStlEngine::Decode() {
  TKvBitmap *f1, *f2;
  auto LBitmap = NewGigaBitmap(f1, f2);
  // Groups of four bytes: two frame-1 attributes, then two frame-2 ones;
  // each pair of attributes gives a pixel of papers and a pixel of inks.
  for (int y = 0; y < 48; ++y)
    for (int g = 0; g < 16; ++g) {
      // 48 rows of 64 bytes make the 3072-byte file. Each group of four bytes gives four pixels:
      // half 0 gives 4g and 4g + 1, half 1 gives 4g + 2 and 4g + 3.
      const int b = y * 64 + g * 4;
      for (int half = 0; half < 2; ++half) {
        int p1, i1, p2, i2;
        DecodeZxAttribute(FData.U8(b + half), p1, i1);
        DecodeZxAttribute(FData.U8(b + 2 + half), p2, i2);
        PutFramePixel(LBitmap.get(), f1, f2, 4 * g + 2 * half, y, p1, p2, 16);
        PutFramePixel(LBitmap.get(), f1, f2, 4 * g + 2 * half + 1, y, i1, i2, 16);
      }
    }
  return LBitmap;
}

TKvZxSpectrumBspEngine::TKvZxSpectrumBspEngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  // Title at offset 6 and author at 38, 32 bytes each; either can be empty.
  const std::string LTitle = Cp1252Field(FData, 6, 32), LAuthor = Cp1252Field(FData, 38, 32);
  if (!LTitle.empty() && !LAuthor.empty())
    Comment = LTitle + " / " + LAuthor;
  else
    Comment = LTitle.empty() ? LAuthor : LTitle;
}

TKvMatchFlags TKvZxSpectrumBspEngine::Match(TKvLoadSource& ASource) {
  const TKvBytes file = ASource.GetBytes();
  return MatchHeaderExt(ASource, file.Size() >= 73 && CheckBspHeader(file, file.Size()), ".bsp");
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumBspEngine::Decode() {
  TKvBitmap *f1, *f2;
  auto LBitmap = NewGigaBitmap(f1, f2);
  // The screen area only, inside the border, which keeps index 0.
  DrawTwoScreens(LBitmap.get(), f1, f2, FData.Sub(72), 8, 64);
  return LBitmap;
}

// ---------------------------------------------------------------------------
// Character sets.

TKvZxSpectrumChrEngine::TKvZxSpectrumChrEngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  // Offsets 4 and 5 give the size in characters. Offset 6 gives the bytes per character: 8 for
  // mono, 9 with an attribute, 18 for two frames.
  const int w = FData.U8(4), h = FData.U8(5);
  switch (FData.U8(6)) {
    case 8:
      SetFormat({.Platform = ZX, .Width = 8 * w, .Height = 8 * h, .Bits = 1, .Kind = " B/W"});
      break;
    case 9:
      SetZxPaletteTypes();
      PaletteType = ptColoredLinear;
      SetFormat({.Platform = ZX, .Width = 8 * w, .Height = 8 * h, .Bits = 4});
      break;
    case 18:
      SetZxPaletteTypes();
      PaletteType = ptColoredLinear;
      MixModes = GigaCalculations(gcStandard, gcLinear).Bits;
      MixMode = gcStandard;
      SetFormat(ZxGigaFormat(8 * w, 8 * h));
      break;
    default:
      RaiseBadHeader();
  }
}

TKvMatchFlags TKvZxSpectrumChrEngine::Match(TKvLoadSource& ASource) {
  const TKvBytes file = ASource.GetBytes();
  return MatchHeaderExt(ASource, file.Size() >= 8 && CheckChrHeader(file, file.Size()), ".ch$");
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumChrEngine::Decode() {
  const int w = FData.U8(4), h = FData.U8(5), n = FData.U8(6);
  std::unique_ptr<TKvBitmap> LBitmap;
  TKvBitmap *f1 = nullptr, *f2 = nullptr;
  switch (n) {
    case 8:
      SetMonoPalette(false);
      LBitmap = std::make_unique<TKvBitmap1>(Width, Height, Palette.get());
      break;
    case 9: LBitmap = NewZxColorBitmap<TKvBitmap4>(); break;
    case 18: LBitmap = NewGigaBitmapOf(*this, f1, f2); break;
    default:
      RaiseBadHeader();
  }
  // Characters row by row, each one 8x8 cell.
  int64_t p = 7;
  for (int cy = 0; cy < h; ++cy)
    for (int cx = 0; cx < w; ++cx, p += n)
      for (int j = 0; j < 8; ++j) {
        const int y = cy * 8 + j;
        const uint8_t b = FData.U8(p + j);
        if (n == 8) {
          for (int i = 0; i < 8; ++i) LBitmap->SetPixel(cx * 8 + i, y, (b >> (7 - i)) & 1);
        } else if (n == 9) {
          int paper, ink;
          DecodeZxAttribute(FData.U8(p + 8), paper, ink);
          PutInkPaperByte(LBitmap.get(), b, paper, ink, cx, y, 8);
        } else {
          // Two-frame characters hold frame 1's 8 bytes and attribute (p + 8), then frame 2's 8
          // bytes from p + 9 and its attribute at p + 17.
          PutGigaByte(LBitmap.get(), f1, f2, b, FData.U8(p + 9 + j), FData.U8(p + 8), FData.U8(p + 17), cx, y);
        }
      }
  return LBitmap;
}

// ---------------------------------------------------------------------------
// ZX Evolution ".sxg": 16 or 256 colours of 15 bits from the file.

TKvZxSpectrumSxgEngine::TKvZxSpectrumSxgEngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  SetFormat({.Platform = "ZX Evolution", .Width = FData.Le16(8), .Height = FData.Le16(10),
             .Bits = FData.U8(7) == 1 ? 4 : 8});
  PaletteTypes = {ptEvoEGA, ptPentevo, ptVideoDAC};
  // The default type, replaced when the file's colours need the Video DAC.
  PaletteType = ptEvoEGA;
  // Only the Video DAC has levels above 24.
  const int n = SxgFilePaletteCount(FData);
  for (int i = 0; i < n && PaletteType != ptVideoDAC; ++i) {
    const uint16_t w = SxgPaletteWord(FData, i);
    // Any 5-bit component above 24 switches to the Video DAC, and the loop stops there.
    if (((w >> 10) & 31) > 24 || ((w >> 5) & 31) > 24 || (w & 31) > 24) PaletteType = ptVideoDAC;
  }
}

TKvMatchFlags TKvZxSpectrumSxgEngine::Match(TKvLoadSource& ASource) {
  const TKvBytes file = ASource.GetBytes();
  if (file.Size() < 17 || !CheckSxgHeader(file, file.Size())) return 0;
  return WithOwnExtension(ASource, mfHeader | mfSize, {".sxg"});
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumSxgEngine::Decode() {
  Palette->Clear();
  const int n = SxgFilePaletteCount(FData);
  for (int i = 0; i < n; ++i) {
    const uint16_t w = SxgPaletteWord(FData, i);
    // The 15-bit word is red in bits 10-14, green in 5-9 and blue in 0-4, each scaled by the
    // chosen palette type.
    Palette->AddRGB(SxgLevelByte(PaletteType, (w >> 10) & 31), SxgLevelByte(PaletteType, (w >> 5) & 31),
                    SxgLevelByte(PaletteType, w & 31));
  }
  std::unique_ptr<TKvBitmap> LBitmap;
  if (Bits == 4)
    LBitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  else
    LBitmap = std::make_unique<TKvBitmap8>(Width, Height, Palette.get());
  const uint32_t LStride = SxgBytesPerLine(FData);
  // Four-bit rows pack two pixels a byte, so an odd width rounds up: 5 pixels take 3 bytes. The
  // file's own stride may be larger.
  const int LRow = Bits == 4 ? (Width + 1) / 2 : Width;
  const TKvBytes LPixels = FData.Sub(SxgPixelOffset(FData));
  for (int y = 0; y < Height; ++y) LPixels.Read(static_cast<int64_t>(y) * LStride, LBitmap->GetScanline(y), LRow);
  return LBitmap;
}

// ---------------------------------------------------------------------------

const std::vector<const TKvSourceEngineClass*>& ZxSpectrumSourceEngineClasses() {
  // The order in which these importers are registered.
  return SourceEngineClassesOf<
      TKvZxSpectrumBWEngine, TKvZxSpectrumColorEngine, TKvZxSpectrumFlashColorEngine, TKvZxSpectrumMulticolorMLTEngine,
      TKvZxSpectrumMulticolorMTLEngine, TKvZxSpectrumMulticolorMCEngine, TKvZxSpectrumMulticolor2Engine,
      TKvZxSpectrumMulticolor2AFLEngine, TKvZxSpectrumBWGigaEngine, TKvZxSpectrumGigaEngine,
      TKvZxSpectrumColorInterlacedEngine, TKvZxSpectrumGigaMGEngine, TKvZxSpectrumGigaMG1Engine, TKvZxSpectrumAtrEngine,
      TKvZxSpectrumHlrEngine, TKvZxSpectrumStlEngine, TKvZxSpectrumTricolorSourceEngine, TKvZxSpectrumChrEngine,
      TKvZxSpectrumSxgEngine, TKvZxSpectrumBscEngine, TKvZxSpectrumBmc4Engine, TKvZxSpectrumBspEngine,
      TKvZxSpectrumNextNxiSourceEngine, TKvZxSpectrumNextSl2Engine>();
}

void InitKvOpenPlatformZxSpectrum() { RegisterSourceEngines(ZxSpectrumSourceEngineClasses()); }
