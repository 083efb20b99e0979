/*
 * Converts pictures for the Elektronika KR04 into one "krs" file, in six modes: black/white, the
 * fixed BRGB colours and a four-colour EGA mode, each on one frame or on two frames that flicker.
 * The screen classes pack pixels through the two helpers below, and on two frames they split each
 * value across the frames. Each conversion builds its screen over a new stream and converts with
 * the palette its palette mode selects. For EGA it then writes the colours it used into the file
 * header. The options classes fill the display palettes, and the panels add the sections each mode
 * offers.
 */
#include "platforms/KvSavePlatformElektronikaKR04.h"

#include "bitmap/B32.h"
#include "core/KvErrors.h"
#include "core/KvFlicker.h"
#include "core/KvImage.h"
#include "core/KvKMeans.h"
#include "core/KvStream.h"
#include "platforms/KvPlatformElektronikaKR04.h"
#include "shell/noxShellBaseExtension.h"

// ---------------------------------------------------------------------------
// Screens

namespace {

// Pixel x of a 1-bit row: bit x % 8, the leftmost pixel in bit 0.
inline void Put1(uint8_t* ARow, int X, int AValue) {
  // For X = 10 the pixel is bit 2 of byte 1 (mask 0x04), and only bit 0 of AValue is stored.
  uint8_t& b = ARow[X >> 3];
  const uint8_t m = static_cast<uint8_t>(1 << (X & 7));
  b = static_cast<uint8_t>((AValue & 1) ? (b | m) : (b & ~m));
}

// Pixel x of a 2-bit row: value bit 0 at bit x % 4, bit 1 at bit x % 4 + 4.
inline void Put2(uint8_t* ARow, int X, int AValue) {
  // Four pixels share a byte, and the two bits of a pixel sit a nibble apart. For X = 6 and AValue
  // 3 the byte is 1, s = 2 and the mask is 0x44, so both bits set give 0x44; AValue 1 would give
  // 0x04.
  uint8_t& b = ARow[X >> 2];
  const int s = X & 3;
  const uint8_t m = static_cast<uint8_t>(0x11 << s);
  const uint8_t v = static_cast<uint8_t>(((AValue & 1) << s) | (((AValue >> 1) & 1) << (s + 4)));
  b = static_cast<uint8_t>((b & ~m) | v);
}

}  // namespace

void TKvElektronikaKR04BWScreen::SetPixel(int X, int Y, int AValue) { Put1(FrameRow(0, Y), MX(X), AValue); }

// A value from 0 to 3 is split over the two frames: bit 1 goes to frame 0 and bit 0 to frame 1, so
// value 2 is set in frame 0 only.
void TKvElektronikaKR04BWGigaScreen::SetPixel(int X, int Y, int AValue) {
  X = MX(X);
  Put1(FrameRow(0, Y), X, AValue >> 1);
  Put1(FrameRow(1, Y), X, AValue);
}

void TKvElektronikaKR04BRGBScreen::SetPixel(int X, int Y, int AValue) { Put2(FrameRow(0, Y), MX(X), AValue); }

// A mixture value a * 4 + b puts a into frame 0 and b into frame 1, so value 9 writes 2 and 1.
void TKvElektronikaKR04BRGBGigaScreen::SetPixel(int X, int Y, int AValue) {
  X = MX(X);
  Put2(FrameRow(0, Y), X, AValue >> 2);
  Put2(FrameRow(1, Y), X, AValue & 3);
}

TKvElektronikaKR04EGAScreen::TKvElektronikaKR04EGAScreen(int AWidth, int AHeight, uint8_t ABorder, void* AData)
    : TKvElektronikaKR04BRGBScreen(AWidth, AHeight, ABorder, AData) {
  // Only the flags and border go in here; the EGA conversion adds the colour levels after
  // converting.
  WriteHeader(KR04Flag2Bits | KR04FlagPalette, ABorder);
}

TKvElektronikaKR04EGAGigaScreen::TKvElektronikaKR04EGAGigaScreen(int AWidth, int AHeight, uint8_t ABorder,
                                                                 void* AData)
    : TKvElektronikaKR04BRGBGigaScreen(AWidth, AHeight, ABorder, AData) {
  // The same flags as the single-frame EGA screen, plus the two-frame flag.
  WriteHeader(KR04Flag2Bits | KR04FlagPalette | KR04FlagTwoFrames, ABorder);
}

// ---------------------------------------------------------------------------
// Palettes

void BuildKR04BRGBMixPalette(TKvPalette256& APalette, int AMaxFlickering) {
  TKvPalette256 base;
  BuildKR04BRGBPalette(base);
  // Returns the BRGB colours with their mixtures up to AMaxFlickering, built with 0 as the last
  // argument where FillKR04Mixtures passes 4.
  APalette.FillMixtures(&base, AMaxFlickering, 0);
}

void FillKR04Grays(TKvPalette256& APalette) {
  APalette.Clear();
  // These four equal steps are exactly the component values KR04Level accepts, so these grays can
  // always go into the EGA header.
  for (uint8_t v : {0x00, 0x55, 0xAA, 0xFF}) APalette.AddRGB(v, v, v);
}

void FillKR04Bright16(TKvPalette256& APalette) {
  TKvPalette256 ega;
  ega.FillRGB64();
  APalette.FillNearestGBR16(&ega);
}

// Maps a component byte to its 2-bit header level, so 0xAA gives 2. Any other byte raises, so each
// header colour must use only these four values.
uint8_t KR04Level(uint8_t AByte) {
  switch (AByte) {
    case 0x00:
      return 0;
    case 0x55:
      return 1;
    case 0xAA:
      return 2;
    case 0xFF:
      return 3;
    default:
      RaiseLevelOutOfRange();
  }
}

// ---------------------------------------------------------------------------
// Options

TKvElektronikaKR04BWEngineOptions::TKvElektronikaKR04BWEngineOptions() {
  SetPixelAspect(pa0p7375_1);
  SetErrorDiffusion(90);
}

TKvElektronikaKR04BRGBEngineOptions::TKvElektronikaKR04BRGBEngineOptions() {
  SetPixelAspect(pa1p475_1);
  SetPaletteMode(pmColor);
  SetErrorDiffusion(80);
}

void TKvElektronikaKR04BRGBGigaEngineOptions::UpdatePalette() {
  if (UpdateCount > 0) return;
  // The display palette holds the BRGB mixtures, not the base colours.
  BuildKR04BRGBMixPalette(*GetPalette(), MaxFlickering);
}

TKvElektronikaKR04EGAEngineOptions::TKvElektronikaKR04EGAEngineOptions() {
  SetPaletteType(ptColored);
  SetPaletteMode(pmColorBright);
}

void TKvElektronikaKR04EGAEngineOptions::UpdatePalette() {
  if (UpdateCount > 0) return;
  // Only the hardware palette that "Edit..." shows is set here, and the display palette is left as
  // it is.
  GetHardwarePalette256().FillRGB64();
}

void TKvElektronikaKR04EGAGigaEngineOptions::UpdatePalette() {
  if (UpdateCount > 0) return;
  // The base call fills the hardware palette, then the display palette is rebuilt from the palette
  // mode.
  TKvElektronikaKR04EGAEngineOptions::UpdatePalette();
  TKvPalette256& palette = *GetPalette();
  palette.Clear();
  switch (PaletteMode) {
    case pmGray:
      FillKR04Grays(palette);
      break;
    case pmColorBright:
    case pmColor:
    case pmCustom:
      // The colour modes leave the palette empty, and the conversion later fills it with the
      // mixtures of its quantized colours.
      break;
    default:
      RaiseUnsupportedOption();
  }
  // Only gray gets here with colours: the four grays are replaced by their mixtures within
  // MaxFlickering.
  if (palette.Count > 0) {
    TKvPalette256 base;
    base.Assign(&palette);
    palette.FillMixtures(&base, MaxFlickering, 0);
  }
}

// ---------------------------------------------------------------------------
// Panels

namespace {
// The colour panels start with the size, the position and the palette modes.
void AddKR04ColourSections(TKvDestEngineUIEx& APanel, TKvPaletteModeSet AModes) {
  APanel.AddDimensionSection(true);
  APanel.AddPositionSection(PixelAspects(pa1_1, pa1p475_1));
  APanel.AddPaletteSeparator();
  APanel.AddPaletteModeSection(AModes);
}
}  // namespace

TKvElektronikaKR04BWEngineUI::TKvElektronikaKR04BWEngineUI(TKvDestEngineOptions* AOptions)
    : TKvDestEngineUIEx(AOptions) {
  AddDimensionSection(true);
  AddPositionSection(PixelAspects(pa0p7375_1, pa1_1));
  AddDitheringSection(false);
}

TKvElektronikaKR04BRGBEngineUI::TKvElektronikaKR04BRGBEngineUI(TKvDestEngineOptions* AOptions)
    : TKvDestEngineUIEx(AOptions) {
  AddKR04ColourSections(*this, PaletteModes(pmBlackWhite, pmColor));
  AddDitheringSection(false);
}

TKvElektronikaKR04BRGBGigaEngineUI::TKvElektronikaKR04BRGBGigaEngineUI(TKvDestEngineOptions* AOptions)
    : TKvDestEngineUIEx(AOptions) {
  AddKR04ColourSections(*this, PaletteModes(pmGray, pmColor));
  AddDestPalette(4, 4, true);
  AddMaxFlickeringSection();
  AddDitheringSection(false);
}

TKvElektronikaKR04EGAEngineUI::TKvElektronikaKR04EGAEngineUI(TKvDestEngineOptions* AOptions, bool AGigascreen)
    : TKvDestEngineUIEx(AOptions) {
  // "Black/white" is of a single frame only.
  const TKvPaletteModeSet modes = PaletteModes(pmGray, pmColorBright, pmColor, pmCustom);
  AddKR04ColourSections(*this, AGigascreen ? modes : modes | PaletteModes(pmBlackWhite));
  AddDestPalette(4, AGigascreen ? 4 : 1, true);
  AddFixedPaletteSection(16, 1);
  if (AGigascreen) AddMaxFlickeringSection();
  AddDitheringSection(false);
}

// The scratch palette is unused. The 64 hardware colours filled by the EGA options are shown 8 per
// row.
TKvPalette* TKvElektronikaKR04EGAEngineUI::GetEditedPalette(TKvPalette256&, int& AColumns) {
  AColumns = 8;
  return GetOptions()->GetHardwarePalette();
}

// ---------------------------------------------------------------------------
// Conversions

namespace {

// The 1-bit modes' border: white for a light border colour.
uint8_t BWBorder(const TKvDestEngineOptions& AOptions) {
  TKvColor c;
  c.InitStdRGB(AOptions.GetBorderStdRGB());
  // The threshold is applied to linear gray, not to the stored component values.
  return c.GetLinGray() >= 0.5 ? 1 : 0;
}

// The entry of APalette nearest the border colour.
uint8_t NearestBorder(const TKvDestEngineOptions& AOptions, const TKvPalette& APalette) {
  TKvColor c;
  c.InitStdRGB(AOptions.GetBorderStdRGB());
  const int k = APalette.FindNearestByMetric(cmLinearRGB, c);
  // A negative search result falls back to entry 0.
  return static_cast<uint8_t>(k < 0 ? 0 : k);
}

// The stream of the layout's whole file, zero-filled.
template <class TScreen>
uint8_t* NewKR04Stream(TKvStreamList& AStreams, int W, int H) {
  return AStreams.NewStream("krs", static_cast<int>(TScreen::GetDataSize(W, H)))->GetMemory();
}

// The header of the EGA modes: the border entry and the levels of up to four
// colours.
void WriteEGAHeader(uint8_t* AHeader, const TKvDestEngineOptions& AOptions, const TKvPalette256& APalette) {
  // Four colours fill the 2-bit fields of bytes 5 to 7, and more raises before anything is
  // written.
  if (APalette.Count > 4) RaiseColorCountOutOfRange();
  SetKR04HeaderMode(AHeader, NearestBorder(AOptions, APalette));
  for (int i = 0; i < APalette.Count; ++i) {
    const TKvStdRGBColor c = APalette.GetStdRGB(i);
    // Colour i is ORed into bits 2i and 2i+1, blue in byte 5, green in 6 and red in 7. Colour 1 =
    // (R 0xFF, G 0x55, B 0) puts 0x0C into byte 7 and 0x04 into byte 6.
    AHeader[5] = static_cast<uint8_t>(AHeader[5] | (KR04Level(c.B) << (2 * i)));
    AHeader[6] = static_cast<uint8_t>(AHeader[6] | (KR04Level(c.G) << (2 * i)));
    AHeader[7] = static_cast<uint8_t>(AHeader[7] | (KR04Level(c.R) << (2 * i)));
  }
}

// The mixtures of ABase as the Gigascreen screen splits them: always 4 x 4,
// entries of missing base colours flagged, so that a value is a * 4 + b
// whatever number of colours the base holds.
void FillKR04Mixtures(TKvPalette256& AMix, const TKvPalette256& ABase, int AMaxFlickering) {
  AMix.FillMixtures(&ABase, AMaxFlickering, 4);
}

// The black-and-white screens, of one frame or of two (black, white and
// their flicker).
template <class TScreen, bool Gigascreen>
std::unique_ptr<TKvBitmap> ConvertKR04BW(TKvConvertArgs& AArgs) {
  const int w = AArgs.Bitmap.GetWidth(), h = AArgs.Bitmap.GetHeight();
  auto streams = std::make_unique<TKvStreamList>();
  TKvImage image(AArgs.Bitmap);
  TScreen screen(w, h, BWBorder(AArgs.Options), NewKR04Stream<TScreen>(*streams, w, h));
  auto result = Gigascreen ? ConvertBWFlicker(image, AArgs.Abort, AArgs.Options, &screen)
                           : image.ConvertBW(AArgs.Abort, AArgs.Options, &screen, nullptr, 0, 1);
  // The streams move into AArgs only after the conversion returns.
  AArgs.Streams = std::move(streams);
  return result;
}

// The screens of the fixed BRGB colours, of one frame or of two (their
// mixtures). The two-level mode ("Black/white", on two frames "Gray")
// converts between black and green, the lightest BRGB colour.
template <class TScreen, bool Gigascreen>
std::unique_ptr<TKvBitmap> ConvertKR04BRGB(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  const int w = AArgs.Bitmap.GetWidth(), h = AArgs.Bitmap.GetHeight();
  auto streams = std::make_unique<TKvStreamList>();
  TKvImage image(AArgs.Bitmap);
  AdjustOnce(image, options);
  TKvPalette256& palette = *options.GetPalette();
  // The base colours are in place when the screen picks its border entry, so the border is always
  // a base colour. On two frames the palette becomes the mixtures only afterwards.
  BuildKR04BRGBPalette(palette);
  TScreen screen(w, h, NearestBorder(options, palette), NewKR04Stream<TScreen>(*streams, w, h));
  if (Gigascreen) BuildKR04BRGBMixPalette(palette, options.MaxFlickering);
  std::unique_ptr<TKvBitmap> result;
  // The two-level mode is pmGray on two frames and pmBlackWhite on one, and indexes 0 and 2 are
  // the entries it dithers between.
  if (options.PaletteMode == (Gigascreen ? pmGray : pmBlackWhite)) {
    result = Gigascreen ? ConvertFlicker2(image, AArgs.Abort, options, &screen, palette, 0, 2)
                        : image.ConvertBW(AArgs.Abort, options, &screen, &palette, 0, 2);
  } else if (options.PaletteMode == pmColor) {
    // The picture is fitted to the same palette, base colours or mixtures, that it is then indexed
    // against.
    image.FitToPaletteGray(palette);
    result = Gigascreen ? ConvertFlicker(image, AArgs.Abort, options, &screen, palette, nullptr)
                        : image.ConvertIndexed(AArgs.Abort, options, &screen, palette, nullptr);
  } else {
    RaiseUnsupportedOption();
  }
  AArgs.Streams = std::move(streams);
  return result;
}

// The EGA screens: TScreen over a new file and the picture adjusted once;
// AConvert converts to the screen and fills in the (at most four) colours
// the header names.
template <class TScreen, class TConvert>
std::unique_ptr<TKvBitmap> ConvertKR04EGA(TKvConvertArgs& AArgs, TConvert AConvert) {
  const int w = AArgs.Bitmap.GetWidth(), h = AArgs.Bitmap.GetHeight();
  auto streams = std::make_unique<TKvStreamList>();
  uint8_t* data = NewKR04Stream<TScreen>(*streams, w, h);
  TKvImage image(AArgs.Bitmap);
  AdjustOnce(image, AArgs.Options);
  // The border given here is 0, and WriteEGAHeader sets the border entry once the colours are
  // known.
  TScreen screen(w, h, 0, data);
  TKvPalette256 headerColors;
  auto result = AConvert(image, screen, headerColors);
  // The header is written after AConvert, because only then does headerColors hold the palette the
  // pixels were indexed against.
  WriteEGAHeader(data, AArgs.Options, headerColors);
  AArgs.Streams = std::move(streams);
  return result;
}

}  // namespace

std::unique_ptr<TKvBitmap> TKvElektronikaKR04BWEngine::Convert(TKvConvertArgs& AArgs) {
  return ConvertKR04BW<TKvElektronikaKR04BWScreen, false>(AArgs);
}

std::unique_ptr<TKvBitmap> TKvElektronikaKR04BWGigaEngine::Convert(TKvConvertArgs& AArgs) {
  return ConvertKR04BW<TKvElektronikaKR04BWGigaScreen, true>(AArgs);
}

std::unique_ptr<TKvBitmap> TKvElektronikaKR04BRGBEngine::Convert(TKvConvertArgs& AArgs) {
  return ConvertKR04BRGB<TKvElektronikaKR04BRGBScreen, false>(AArgs);
}

std::unique_ptr<TKvBitmap> TKvElektronikaKR04BRGBGigaEngine::Convert(TKvConvertArgs& AArgs) {
  return ConvertKR04BRGB<TKvElektronikaKR04BRGBGigaScreen, true>(AArgs);
}

std::unique_ptr<TKvBitmap> TKvElektronikaKR04EGAEngine::Convert(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  return ConvertKR04EGA<TKvElektronikaKR04EGAScreen>(
      AArgs, [&](TKvImage& AImage, TKvData& AScreen, TKvPalette256& AHeaderColors) {
        TKvPalette256 hardware;
        hardware.FillRGB64();
        TKvPalette256& palette = *options.GetPalette();
        std::unique_ptr<TKvBitmap> result;
        switch (options.PaletteMode) {
          case pmBlackWhite:
            // The display palette is set to black and white first, so the header later receives
            // exactly those two colours.
            palette.FillBlackWhite();
            result = ConvertColorPair(AArgs.Abort, AImage, &AScreen, 4, options);
            break;
          case pmGray:
            FillKR04Grays(palette);
            result = ConvertReducedGray(AArgs.Abort, AImage, &AScreen, palette, 4, options);
            break;
          case pmColorBright:
          case pmColor:
          case pmCustom:
            // Bright colour draws its colours from the 16 bright entries, while the other modes
            // keep all 64.
            if (options.PaletteMode == pmColorBright) FillKR04Bright16(hardware);
            QuantizePalette(AArgs.Abort, AImage, hardware, 4, options);
            AImage.FitToPaletteGray(palette);
            result = AImage.ConvertIndexed(AArgs.Abort, options, &AScreen, palette, nullptr);
            break;
          default:
            RaiseUnsupportedOption();
        }
        // The header takes the display palette as it stands after the conversion, whatever the
        // mode.
        AHeaderColors.Assign(&palette);
        return result;
      });
}

std::unique_ptr<TKvBitmap> TKvElektronikaKR04EGAGigaEngine::Convert(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  return ConvertKR04EGA<TKvElektronikaKR04EGAGigaScreen>(
      AArgs, [&](TKvImage& AImage, TKvData& AScreen, TKvPalette256& ABase) {
        TKvPalette256& mixtures = *options.GetPalette();
        TKvPalette256& fixed = *options.GetFixedPalette();
        std::unique_ptr<TKvBitmap> result;
        switch (options.PaletteMode) {
          case pmGray: {
            // This flag stays set on the shared options after the conversion.
            options.SetUseAsGrayPalette(true);
            FillKR04Grays(mixtures);
            int dark = 0, bright = 0;
            // MergeColors works the four grays into fixed, up to 4 entries, and reports dark and
            // bright. Its result chooses which of the two paths below runs.
            const bool merged = fixed.MergeColors(&mixtures, 4, dark, bright);
            if (fixed.Count > 4) RaiseColorCountOutOfRange();
            // ABase holds the grays with their mixtures, and the merged path fits the picture
            // against it.
            ABase.FillMixtures(&mixtures, options.MaxFlickering, 0);
            if (merged) {
              AImage.FitToPaletteGray(ABase);
              // The screen takes the fixed palette's indexes split by 4: should
              // the fixed palette hold fewer than 4 colours, the display palette
              // is filled up with entries that are never located.
              TKvPalette256 display;
              // Entry 0 is repeated as padding: a fixed palette of 3 colours gets a fourth equal
              // to its first.
              display.Assign(&fixed);
              while (display.Count < 4) display.AddStdRGB(fixed.GetStdRGB(0));
              result = ConvertFlicker(AImage, AArgs.Abort, options, &AScreen, ABase, &display);
              // ABase goes back to the plain grays, and the display mixtures are rebuilt from it
              // below.
              ABase.Assign(&mixtures);
            } else {
              FillKR04Mixtures(mixtures, fixed, options.MaxFlickering);
              // The picture flickers between the entries dark and bright, over the 4 x 4 mixtures
              // of fixed.
              result = ConvertFlicker2(AImage, AArgs.Abort, options, &AScreen, mixtures, dark, bright);
              ABase.Clear();
              // ABase keeps just those two colours for the display mixtures built below.
              ABase.AddColor(fixed.Colors[dark]);
              ABase.AddColor(fixed.Colors[bright]);
            }
            // Both paths leave the display palette as the mixtures of ABase, and the header
            // colours as fixed.
            FillKR04Mixtures(mixtures, ABase, options.MaxFlickering);
            ABase.Assign(&fixed);
            break;
          }
          case pmColorBright:
          case pmColor:
          case pmCustom: {
            TKvPalette256 hardware;
            if (options.PaletteMode == pmColorBright)
              FillKR04Bright16(hardware);
            else
              hardware.FillRGB64();
            {
              // The quantization object lives only in this block, so it is gone before the flicker
              // conversion. Either variant fills ABase with base colours from hardware, bounded by
              // MaxFlickering and aimed at 4; only custom mode also applies options.ColorMask.
              TKvQuantization quantization;
              if (options.PaletteMode == pmCustom)
                quantization.QuantizeBoundedMasked(AArgs.Abort, AImage, 4, options.MaxFlickering, false, ABase, fixed,
                                                   &hardware, options.ColorMask);
              else
                quantization.QuantizeBounded(AArgs.Abort, AImage, 4, options.MaxFlickering, false, ABase, &fixed,
                                             &hardware);
            }
            // ABase becomes the header colours, and the header has room for no more than 4.
            if (ABase.Count > 4) RaiseColorCountOutOfRange();
            // Mixtures counted over 4 base colours even when the quantization
            // kept fewer: the screen splits every value by 4.
            FillKR04Mixtures(mixtures, ABase, options.MaxFlickering);
            AImage.FitToPaletteGray(mixtures);
            // The conversion runs against the mixtures, and the Gigascreen screen splits each
            // value into its two base indexes.
            result = ConvertFlicker(AImage, AArgs.Abort, options, &AScreen, mixtures, nullptr);
            break;
          }
          default:
            RaiseUnsupportedOption();
        }
        return result;
      });
}

void InitKvSavePlatformElektronikaKR04() {
  // Registers all six KR04 engines.
  RegisterDestEngines<TKvElektronikaKR04EGAEngine, TKvElektronikaKR04EGAGigaEngine, TKvElektronikaKR04BRGBEngine,
                      TKvElektronikaKR04BRGBGigaEngine, TKvElektronikaKR04BWEngine, TKvElektronikaKR04BWGigaEngine>();
}
