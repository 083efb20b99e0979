/*
 * Writes Sinclair QL pictures: the 32 KB mode 4 and mode 8 screens through ConvertQLScreen, and
 * GD2 ".pic" files through ConvertQLPic. The screens get an indexed or black-and-white dithering,
 * and each SetPixel turns the palette index into that mode's bit pairs. Mode 16 dithers to the
 * fixed 256-colour GD2 palette, one byte per pixel. Modes 32 and 33 use ConvertWords, which picks
 * for each pixel the nearest of 8 or 16 hardware colours around it, writes the 16-bit word and
 * diffuses the error onward.
 */
#include "platforms/KvSavePlatformSinclairQL.h"

#include <cstring>

#include "bitmap/B32.h"
#include "core/KvColor.h"
#include "core/KvErrors.h"
#include "core/KvStream.h"
#include "platforms/KvPlatformSinclairQL.h"
#include "rtl/KvSysUtils.h"
#include "shell/noxShellBaseExtension.h"
#include "shell/noxSwap.h"

// ---------------------------------------------------------------------------
// Screens

void TKvSinclairQL4Screen::SetPixel(int X, int Y, int AValue) {
  X = MX(X);
  int v = AValue;
  switch (PaletteMode) {
    case pmBlackWhite:  // black, white
      // In black and white, any nonzero index is white, with both bits set.
      v = AValue ? 3 : 0;
      break;
    case pmGrayGreen:  // black, green, white
      // This palette holds black, green and white, so green stays 1 and index 2 becomes white 3.
      v = AValue == 2 ? 3 : AValue;
      break;
    case pmGrayRed:  // black, red, white
      // This palette holds black, red and white, so index 1 becomes red 2 and index 2 becomes
      // white 3.
      v = AValue == 0 ? 0 : AValue + 1;
      break;
    default:
      break;
  }
  // A row is 128 bytes, or 64 byte pairs of 8 pixels each, with value bit 0 in the first byte and
  // bit 1 in the second. For example, X = 10 uses bytes 2 and 3 under mask 0x20.
  uint8_t* p = Data + Y * 128 + 2 * (X / 8);
  const uint8_t m = static_cast<uint8_t>(0x80 >> (X & 7));
  // Both bits are written whether set or clear, so whatever the byte pair held before does not
  // show through.
  p[0] = static_cast<uint8_t>((v & 1) ? (p[0] | m) : (p[0] & ~m));
  p[1] = static_cast<uint8_t>((v & 2) ? (p[1] | m) : (p[1] & ~m));
}

TKvSinclairQL8Screen::TKvSinclairQL8Screen(void* AData, TKvPaletteMode APaletteMode)
    : TKvScreen4(256, 256, AData), PaletteMode(APaletteMode) {
  // The whole 32 KB is cleared, flash bits included, before any pixel is set.
  std::memset(AData, 0, 32768);
}

void TKvSinclairQL8Screen::SetPixel(int X, int Y, int AValue) {
  X = MX(X);
  int v = AValue;
  if (PaletteMode == pmBlackWhite && v > 0) v = 7;
  uint8_t* p = Data + Y * 128 + 2 * (X / 4);
  // A pair covers 4 pixels, and each pixel owns two adjacent bits in each byte. For example, X = 5
  // uses bytes 2 and 3 of the row with m = 0x20 and m2 = 0x10.
  const uint8_t m = static_cast<uint8_t>(0x80 >> (2 * (X & 3)));
  const uint8_t m2 = static_cast<uint8_t>(m >> 1);
  // In the first byte green takes the high bit and the low bit stays cleared. In the second byte
  // red takes the high bit and blue the low one.
  p[0] = static_cast<uint8_t>(p[0] & ~(m | m2));
  if (v & 2) p[0] |= m;
  p[1] = static_cast<uint8_t>(p[1] & ~(m | m2));
  if (v & 4) p[1] |= m;
  if (v & 1) p[1] |= m2;
}

// ---------------------------------------------------------------------------
// Options and panels

TKvSinclairQLCustomEngineUI::TKvSinclairQLCustomEngineUI(TKvDestEngineOptions* AOptions, TKvPixelAspectSet AAspects,
                                                         TKvPaletteModeSet AModes)
    : TKvDestEngineUIEx(AOptions) {
  AddPositionSection(AAspects);
  AddPaletteSeparator();
  AddPaletteModeSection(AModes);
  AddDitheringSection(false);
}

TKvSinclairQL16EngineUI::TKvSinclairQL16EngineUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  AddDimensionSection(true);
  AddPositionSection();
  AddDitheringSection(false);
}

// ---------------------------------------------------------------------------
// Palettes and candidates

void BuildQLGD2Palette(TKvPalette256& APalette) {
  // Entries are added in order to an emptied palette, so palette index i is GD2 colour i.
  APalette.Clear();
  for (int i = 0; i < 256; ++i) {
    int r, g, b;
    QLMode16Components(i, r, g, b);
    APalette.AddLinRGB({Std3ToLin(r), Std3ToLin(g), Std3ToLin(b)});
  }
  APalette.UpdateCache();
}

namespace {

// Upper before lower, red outermost.
void AddBoundCombinations(TKvPalette256& APalette, const double (&R)[2], const double (&G)[2], const double (&B)[2]) {
  // Adds eight entries: index 0 is (R[1], G[1], B[1]) and index 7 is (R[0], G[0], B[0]), with blue
  // changing fastest.
  for (double r : {R[1], R[0]})
    for (double g : {G[1], G[0]})
      for (double b : {B[1], B[0]}) APalette.AddLinRGB({r, g, b});
}

void FindStepLevel6Bounds(double AValue, int AFirst, double& ALow, double& AHigh) {
  const double* t = Level6Table;
  // Only every second table entry from AFirst is used (AFirst, AFirst + 2, up to AFirst + 62),
  // which gives 32 levels of one parity. Values beyond either end collapse to that end, with equal
  // bounds.
  if (AValue <= t[AFirst]) {
    ALow = AHigh = t[AFirst];
    return;
  }
  if (AValue >= t[AFirst + 62]) {
    ALow = AHigh = t[AFirst + 62];
    return;
  }
  // Takes the first pair of neighbouring same-parity levels that encloses AValue. A value lying
  // exactly on a level matches as the upper bound of the earlier pair.
  for (int i = 0; i <= 30; ++i)
    if (t[AFirst + 2 * i] <= AValue && AValue <= t[AFirst + 2 * i + 2]) {
      ALow = t[AFirst + 2 * i];
      AHigh = t[AFirst + 2 * i + 2];
      return;
    }
  // This is reached when no pair encloses the value, for example with a NaN, which fails every
  // comparison.
  RaiseLevelOutOfRange();
}

}  // namespace

void BuildQLMode32Candidates(TKvPalette256& APalette, const TKvLinRGBColor& AColor) {
  double R[2], G[2], B[2];
  // Red and blue get 5-bit levels and green gets 6-bit levels, as in the 5-6-5 word.
  FindLevel5Bounds(AColor.R, R[0], R[1]);
  FindLevel6Bounds(AColor.G, G[0], G[1]);
  FindLevel5Bounds(AColor.B, B[0], B[1]);
  APalette.Clear();
  AddBoundCombinations(APalette, R, G, B);
}

void FindEvenLevel6Bounds(double AValue, double& ALow, double& AHigh) { FindStepLevel6Bounds(AValue, 0, ALow, AHigh); }
void FindOddLevel6Bounds(double AValue, double& ALow, double& AHigh) { FindStepLevel6Bounds(AValue, 1, ALow, AHigh); }

void BuildQLMode33Candidates(TKvPalette256& APalette, const TKvLinRGBColor& AColor) {
  double R[2], G[2], B[2];
  // The palette is cleared once, so the 8 even-level colours take indices 0-7 and the 8 odd-level
  // ones 8-15. Parities are never mixed, so the chosen levels always share their low bit.
  APalette.Clear();
  FindEvenLevel6Bounds(AColor.R, R[0], R[1]);
  FindEvenLevel6Bounds(AColor.G, G[0], G[1]);
  FindEvenLevel6Bounds(AColor.B, B[0], B[1]);
  AddBoundCombinations(APalette, R, G, B);
  FindOddLevel6Bounds(AColor.R, R[0], R[1]);
  FindOddLevel6Bounds(AColor.G, G[0], G[1]);
  FindOddLevel6Bounds(AColor.B, B[0], B[1]);
  AddBoundCombinations(APalette, R, G, B);
}

// ---------------------------------------------------------------------------
// 16-bit dithering

std::unique_ptr<TKvBitmap24> TKvSinclairQL32Image::Convert(bool* AAbort, TKvDestEngineOptions& AOptions,
                                                           TKvScreen16& ATarget) {
  return ConvertWords(AAbort, AOptions, ATarget, false);
}

std::unique_ptr<TKvBitmap24> TKvSinclairQL33Image::Convert(bool* AAbort, TKvDestEngineOptions& AOptions,
                                                           TKvScreen16& ATarget) {
  return ConvertWords(AAbort, AOptions, ATarget, true);
}

std::unique_ptr<TKvBitmap24> TKvSinclairQL32Image::ConvertWords(bool* AAbort, TKvDestEngineOptions& AOptions,
                                                                TKvScreen16& ATarget, bool AMode33) {
  // The diffused error is scaled by this factor; for example, ErrorDiffusion 90 passes on 90% of
  // each difference.
  Adjust(AOptions.LightnessFix, AOptions.SaturationFix);
  const double LStrength = AOptions.ErrorDiffusion / 100.0;
  TKvPalette256 LCandidates;
  auto LResult = std::make_unique<TKvBitmap24>(FWidth, FHeight);
  bool LMirror = false;
  for (int y = 0; y < FHeight; ++y) {
    // The image, the result and the target mirror together, so on a serpentine row the loop's x
    // addresses the same physical pixel in all three.
    SetMirror(LMirror);
    LResult->MirrorX = LMirror;
    ATarget.MirrorX = LMirror;
    for (int x = 0; x < FWidth; ++x) {
      if (Aborted(AAbort)) ::Abort();
      PKvPixel p = GetPixels(x, y);
      const TKvLinRGBColor o = p->GetLinRGB();
      // The candidates are built around the pixel's colour after earlier error has been diffused
      // into it.
      if (AMode33)
        BuildQLMode33Candidates(LCandidates, o);
      else
        BuildQLMode32Candidates(LCandidates, o);
      const int k = LCandidates.FindNearestByMetric(AOptions.ColorDiffMethod, *p);
      const TKvLinRGBColor c = LCandidates.GetLinRGB(k);
      p->SetLinRGB(c);
      LResult->SetPixel(x, y, static_cast<int>(LCandidates.GetRGBQuad(k)));
      if (AMode33) {
        const int R6 = LinToStd6(c.R), G6 = LinToStd6(c.G), B6 = LinToStd6(c.B);
        // Mode 33 word: the 5 high green bits go to bits 11-15, the 5 high red bits to 6-10 and
        // all 6 blue bits to 0-5, so blue's low bit stands for the low bit the three share. For
        // example, levels 63, 63, 63 give 0xF800 | 0x7C0 | 0x3F = 0xFFFF. This word is
        // byte-swapped before it is stored; the mode 32 word is not.
        const int w = ((G6 & 62) << 10) | ((R6 & 62) << 5) | B6;
        ATarget.SetPixel(x, y, Swap16(static_cast<uint16_t>(w)));
      } else {
        ATarget.SetPixel(x, y, (LinToStd5(c.R) << 11) | (LinToStd6(c.G) << 5) | LinToStd5(c.B));
      }
      // The error is measured from o, the colour with earlier error already added, not from the
      // untouched picture.
      DiffuseError(x, y, AOptions.DitherMethod,
                   TKvLinRGBColor{(o.R - c.R) * LStrength, (o.G - c.G) * LStrength, (o.B - c.B) * LStrength});
    }
    if (AOptions.Serpentine) LMirror = !LMirror;
  }
  // Mirroring is reset so that later users of the image, the result and the target see unmirrored
  // coordinates.
  SetMirror(false);
  LResult->MirrorX = false;
  ATarget.MirrorX = false;
  return LResult;
}

// ---------------------------------------------------------------------------
// Conversions

std::unique_ptr<TKvBitmap> ConvertQLScreen(TKvConvertArgs& AArgs, bool AMode8) {
  TBitmap32& bitmap = AArgs.Bitmap;
  TKvDestEngineOptions& options = AArgs.Options;
  TKvImage image(bitmap);
  // An existing stream list is kept, and the new stream is added to it.
  if (!AArgs.Streams) AArgs.Streams = std::make_unique<TKvStreamList>();
  uint8_t* data = AArgs.Streams->NewStream(AMode8 ? "scr8" : "scr4", 32768)->GetMemory();
  const TKvPaletteMode mode = options.PaletteMode;
  std::unique_ptr<TKvData> screen;
  if (AMode8)
    screen = std::make_unique<TKvSinclairQL8Screen>(data, mode);
  else
    screen = std::make_unique<TKvSinclairQL4Screen>(data, mode);
  // Black and white skips the palette setup, because SetPixel maps any nonzero index itself.
  if (mode == pmBlackWhite) return image.ConvertBW(AArgs.Abort, options, screen.get(), nullptr, 0, 1);
  TKvPalette256& palette = *options.GetPalette();
  if (AMode8) {
    // Mode 8 is only converted in colour on this path, since black and white has already returned
    // above.
    if (mode != pmColor) RaiseUnsupportedOption();
    palette.FillRGB8();
  } else {
    // Mode 4's colours in the order of their values (black, green, red,
    // white); each of the two gray ramps leaves one of green and red out.
    palette.Clear();
    // Each mode gets the index order its SetPixel branch expects. The gray modes get three
    // entries: black, one primary and white.
    if (mode != pmGrayGreen && mode != pmGrayRed && mode != pmColor) RaiseUnsupportedOption();
    palette.AddRGB(0, 0, 0);
    if (mode != pmGrayRed) palette.AddRGB(0, 255, 0);
    if (mode != pmGrayGreen) palette.AddRGB(255, 0, 0);
    palette.AddRGB(255, 255, 255);
    if (mode != pmColor) options.SetUseAsGrayPalette(true);
  }
  return image.ConvertIndexed(AArgs.Abort, options, screen.get(), palette, nullptr);
}

std::unique_ptr<TKvBitmap> ConvertQLPic(TKvConvertArgs& AArgs, int AMode) {
  TBitmap32& bitmap = AArgs.Bitmap;
  TKvDestEngineOptions& options = AArgs.Options;
  const int width = bitmap.GetWidth();
  const int height = bitmap.GetHeight();
  // Modes 16 and 33 load the 256 GD2 colours into the options palette; mode 32 leaves the palette
  // as it is.
  if (AMode != 32) BuildQLGD2Palette(*options.GetPalette());
  if (!AArgs.Streams) AArgs.Streams = std::make_unique<TKvStreamList>();
  // The file size depends on width, height and mode. The header goes first and the pixels follow
  // it at QLPicHeaderSize.
  uint8_t* data = AArgs.Streams->NewStream("pic", static_cast<int>(QLPicFileSize(width, height, AMode)))->GetMemory();
  InitQLPicHeader(data, width, height, AMode);
  if (AMode == 16) {
    TKvImage image(bitmap);
    // Mode 16 stores one byte per pixel, holding a GD2 palette index.
    TKvScreen8 screen(width, height, data + QLPicHeaderSize);
    return image.ConvertIndexed(AArgs.Abort, options, &screen, *options.GetPalette(), nullptr);
  }
  // Modes 32 and 33 store one 16-bit word per pixel, and their dithering does not use the options
  // palette.
  TKvScreen16 screen(width, height, data + QLPicHeaderSize);
  if (AMode == 32) {
    TKvSinclairQL32Image image(bitmap);
    return image.Convert(AArgs.Abort, options, screen);
  }
  TKvSinclairQL33Image image(bitmap);
  return image.Convert(AArgs.Abort, options, screen);
}

void InitKvSavePlatformSinclairQL() {
  RegisterDestEngines<TKvSinclairQL4Engine, TKvSinclairQL8Engine, TKvSinclairQL16Engine, TKvSinclairQL32Engine,
                      TKvSinclairQL33Engine>();
}
