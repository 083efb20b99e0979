/*
 * Converts a bitmap into one "sgx" stream of tiles. The palette mode picks the screen: a 2-bit one
 * for black and white (lit pixels stored as colour 3) or for four grays, and a 4-bit one for all
 * other modes. Each screen owns its buffer, the conversion fills it through SetPixel, and
 * WriteTiles then cuts the picture into tile rows, builds the whole output in memory and writes it
 * in one call. The options build the palette from per-channel levels of the chosen palette type,
 * and re-set the width whenever the type or mode changes, since the width step depends on the
 * mode.
 */
#include "platforms/KvSavePlatformSymbOS.h"

#include <algorithm>

#include "bitmap/B32.h"
#include "core/KvColor.h"
#include "core/KvErrors.h"
#include "core/KvImage.h"
#include "shell/noxShellBaseExtension.h"

namespace {

// Each value is cut to its low 8 bits.
void Put3(std::vector<uint8_t>& AOut, int A, int B, int C) {
  AOut.insert(AOut.end(), {static_cast<uint8_t>(A), static_cast<uint8_t>(B), static_cast<uint8_t>(C)});
}

// Little-endian, low byte first: 300 gives 0x2C then 0x01.
void Put16(std::vector<uint8_t>& AOut, int AValue) {
  AOut.push_back(static_cast<uint8_t>(AValue & 0xFF));
  AOut.push_back(static_cast<uint8_t>(AValue >> 8));
}

// Cuts AWidth x AHeight into tiles of at most ATileWidth x ATileHeight from the
// top-left corner; AWriteTile(x, y, w, h) appends one tile.
template <class TWriteTile>
void WriteTileRows(TKvStream& AStream, int AWidth, int AHeight, int ATileWidth, int ATileHeight,
                   TWriteTile AWriteTile) {
  // The whole graphic is collected here and written with a single WriteBuffer at the end.
  std::vector<uint8_t> out;
  for (int y = 0; y < AHeight; y += ATileHeight) {
    // The three-byte separator goes before every tile row but the first.
    if (y > 0) Put3(out, 0xFF, 0, 0);
    // The last tile row may be shorter: a height of 300 with tiles 255 high gives rows of 255 and
    // 45.
    const int h = std::min(AHeight - y, ATileHeight);
    for (int x = 0; x < AWidth; x += ATileWidth) AWriteTile(out, x, y, std::min(AWidth - x, ATileWidth), h);
  }
  // The terminator is always written, so a picture of height 0 yields only these three bytes.
  Put3(out, 0, 0, 0);
  AStream.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

// The converter's palettes are exact linear values of the machine's levels.
double SymbOSLevel(TKvPaletteType AType, int ALevel) {
  // ALevel indexes three-entry tables, so it must be 0, 1 or 2; the linear type gives 0, 0.5 and
  // 1.
  switch (AType) {
    case ptColoredLinear:
      return ALevel / 2.0;
    case ptColoredMSX:
      return Std3ToLin((const int[]){0, 4, 7}[ALevel]);
    case ptColoredCPC:
      return Std4ToLin((const int[]){0, 8, 15}[ALevel]);
    default:
      // Any other palette type raises.
      RaiseUnsupportedPalette();
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Screens

TKvSymbOSScreen2::TKvSymbOSScreen2(int AWidth, int AHeight, bool ATwoColor)
    : TKvScreen2(AWidth, AHeight, nullptr),
      TwoColor(ATwoColor),
      FBuffer(static_cast<size_t>((AWidth + 3) / 4) * AHeight, 0) {
  // Four pixels per byte in each row, the width rounded up: a width of 10 takes 3 bytes per row.
  Data = FBuffer.data();
}

void TKvSymbOSScreen2::SetPixel(int X, int Y, int AValue) {
  // With TwoColor every nonzero value becomes 3, so a black and white picture holds colours 0 and
  // 3 only.
  TKvScreen2::SetPixel(X, Y, TwoColor && AValue > 0 ? 3 : AValue);
}

void TKvSymbOSScreen2::WriteTiles(TKvStream& AStream) {
  // MirrorX is cleared while the tiles are read, so GetPixel sees the stored columns in order, and
  // restored at the end.
  const bool mirror = MirrorX;
  MirrorX = false;
  WriteTileRows(AStream, Width, Height, 252, 255, [&](std::vector<uint8_t>& o, int x0, int y0, int w, int h) {
    // The tile header: bytes per row, pixel width and height.
    Put3(o, (w + 3) / 4, w, h);
    for (int y = y0; y < y0 + h; ++y)
      for (int j = 0; j < w; j += 4) {
        uint8_t b = 0;
        // The k limit stops at the tile's width, so in a narrow last tile the unused bits stay 0.
        // Pixel k sets bit 7-k and bit 3-k; pixels 0, 3, 2, 1 give 0x80 | 0x02 | 0x10 | 0x01 =
        // 0x93.
        for (int k = 0; k < 4 && j + k < w; ++k) {
          // Colour 0 = high bit only, 1 = both, 2 = low bit only, 3 = none.
          const int v = GetPixel(x0 + j + k, y);
          if (v < 2) b |= static_cast<uint8_t>(0x80 >> k);
          if (v == 1 || v == 2) b |= static_cast<uint8_t>(0x08 >> k);
        }
        o.push_back(b);
      }
  });
  MirrorX = mirror;
}

TKvSymbOSScreen4::TKvSymbOSScreen4(int AWidth, int AHeight)
    : TKvScreen4(AWidth, AHeight, nullptr), FBuffer(static_cast<size_t>((AWidth + 1) / 2) * AHeight, 0) {
  // Two pixels per byte in each row, odd widths rounded up.
  Data = FBuffer.data();
}

void TKvSymbOSScreen4::WriteTiles(TKvStream& AStream) {
  const bool mirror = MirrorX;
  MirrorX = false;
  WriteTileRows(AStream, Width, Height, 508, 100, [&](std::vector<uint8_t>& o, int x0, int y0, int w, int h) {
    const int bytes = (w + 1) / 2;
    // Two fixed bytes, then three little-endian words: bytes per row, twice that count, and the
    // height.
    o.insert(o.end(), {0x40, 5});
    Put16(o, bytes);
    Put16(o, 2 * bytes);
    Put16(o, h);
    for (int y = y0; y < y0 + h; ++y)
      for (int j = 0; j < w; j += 2) {
        const int x = x0 + j;
        // Past the picture's last column the right nibble is 0; tiles are 508 wide, so only the
        // picture's last tile can have an odd width.
        const int right = x + 1 < Width ? GetPixel(x + 1, y) : 0;
        // The left pixel goes in the high nibble.
        o.push_back(static_cast<uint8_t>((GetPixel(x, y) << 4) | right));
      }
  });
  MirrorX = mirror;
}

// ---------------------------------------------------------------------------
// Options and panel

TKvSymbOSEngineOptions::TKvSymbOSEngineOptions() {
  SetPaletteType(ptColoredLinear);
  SetPaletteMode(pmColor);
  SetErrorDiffusion(90);
}

TKvPictureSizes TKvSymbOSEngineOptions::GetPictureSizes() const {
  return {.Step = {PaletteMode == pmColor ? 2 : 1, 1}};
}

void TKvSymbOSEngineOptions::SetPaletteType(TKvPaletteType AValue) {
  TKvDestEngineOptions::SetPaletteType(AValue);
  // Setting the width to itself re-applies it, because the width step of GetPictureSizes depends
  // on the palette mode.
  SetWidth(GetWidth());
}

void TKvSymbOSEngineOptions::SetPaletteMode(TKvPaletteMode AValue) {
  TKvDestEngineOptions::SetPaletteMode(AValue);
  SetWidth(GetWidth());
}

void TKvSymbOSEngineOptions::UpdatePalette() {
  // While updates are batched the palette is not rebuilt.
  if (UpdateCount > 0) return;
  TKvPalette256& palette = *GetPalette();
  palette.Clear();
  switch (PaletteMode) {
    case pmBlackWhite:
      palette.AddLinRGB(LinRGBColor(0, 0, 0));
      palette.AddLinRGB(LinRGBColor(1, 1, 1));
      break;
    case pmGray:
      palette.AddLinRGB(LinRGBColor(0, 0, 0));
      // Gray holds four entries: black, the 2-bit levels 1 and 2, then white.
      for (int i : {1, 2}) palette.AddLinRGB(LinRGBColor(Std2ToLin(i), Std2ToLin(i), Std2ToLin(i)));
      palette.AddLinRGB(LinRGBColor(1, 1, 1));
      break;
    case pmColor: {
      const auto type = PaletteType;
      // One colour per entry of SymbOSLevels, each channel a level 0..2 converted by SymbOSLevel.
      for (const auto& l : SymbOSLevels)
        palette.AddLinRGB(LinRGBColor(SymbOSLevel(type, l[0]), SymbOSLevel(type, l[1]), SymbOSLevel(type, l[2])));
      break;
    }
    default:
      RaiseUnsupportedPalette();
  }
}

TKvSymbOSEngineUI::TKvSymbOSEngineUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  AddPositionSection(PixelAspects(pa1_2, pa1_1, pa2_1));
  AddDimensionSection(false);
  AddPaletteSeparator();
  // The palette kind list offers exactly the three types SymbOSLevel accepts.
  const int kinds = AddCustomPaletteComboBox();
  AddSectionItem(kinds, ptColoredLinear);
  AddSectionItem(kinds, ptColoredMSX);
  AddSectionItem(kinds, ptColoredCPC);
  AddPaletteModeSection(PaletteModes(pmBlackWhite, pmGray, pmColor));
  AddDestPalette(16, 1, true);
  AddDitheringSection(false);
}

// ---------------------------------------------------------------------------
// Engine

std::unique_ptr<TKvBitmap> TKvSymbOSEngine::Convert(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  const int w = AArgs.Bitmap.GetWidth();
  const int h = AArgs.Bitmap.GetHeight();
  auto streams = std::make_unique<TKvStreamList>();
  TKvStream& stream = *streams->NewStream("sgx", 0);
  TKvImage image(AArgs.Bitmap);
  std::unique_ptr<TKvBitmap> result;
  switch (options.PaletteMode) {
    case pmBlackWhite: {
      // ConvertBW writes 0 and 1; the TwoColor screen stores each 1 as colour 3.
      TKvSymbOSScreen2 screen(w, h, true);
      result = image.ConvertBW(AArgs.Abort, options, &screen, nullptr, 0, 1);
      screen.WriteTiles(stream);
      break;
    }
    case pmGray: {
      // The gray flag is set before converting so the palette is used as a gray palette.
      options.SetUseAsGrayPalette(true);
      TKvSymbOSScreen2 screen(w, h, false);
      result = image.ConvertIndexed(AArgs.Abort, options, &screen, *options.GetPalette(), nullptr);
      screen.WriteTiles(stream);
      break;
    }
    // Every mode not matched above, pmColor among them, converts to the 4-bit screen.
    default: {
      TKvSymbOSScreen4 screen(w, h);
      result = image.ConvertIndexed(AArgs.Abort, options, &screen, *options.GetPalette(), nullptr);
      screen.WriteTiles(stream);
      break;
    }
  }
  // The streams are handed over only after the tiles are written; if a conversion raises,
  // AArgs.Streams is left unchanged and the local list is freed.
  AArgs.Streams = std::move(streams);
  return result;
}

void InitKvSavePlatformSymbOS() { RegisterDestEngines<TKvSymbOSEngine>(); }
