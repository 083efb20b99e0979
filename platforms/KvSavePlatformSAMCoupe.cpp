/*
 * Converts pictures for the SAM Coupé through four engines: mode 3, mode 4, interlaced mode 4 and
 * mode 4 with per-line palette changes. DrawSAM is shared by the first three. It picks the palette
 * for the chosen mode, draws onto a given screen object, and leaves the options' result palette as
 * the palette the screen values index. ConvertSAMScreen then writes a ".ssx" stream and the
 * machine's ".ss3" or ".ss4" file from the same screen. The per-line engine dithers to the SAM
 * palette, plans palettes with TKvHAMPalette, and lets TKvSAMCoupeHAMImage record each line
 * change; those records are appended after the ".ss4" palette block.
 */
#include "platforms/KvSavePlatformSAMCoupe.h"

#include <cstring>

#include "bitmap/B32.h"
#include "core/KvErrors.h"
#include "core/KvImage.h"
#include "core/KvStream.h"
#include "platforms/KvPlatformSAMCoupe.h"
#include "shell/noxShellBaseExtension.h"

namespace KvSavePlatformSAMCoupe {

void TKvSAMCoupeMode4InterlacedScreen::SetPixel(int X, int Y, int AValue) {
  X = MX(X);
  // Rows with even Y fill the first SAMScreenFileSize bytes and rows with odd Y fill the second.
  // Each row holds 128 bytes at two pixels per byte. For example, X=5 and Y=3 give byte
  // SAMScreenFileSize+130, low nibble.
  uint8_t& b = Data[static_cast<int64_t>(Y % 2) * SAMScreenFileSize + (Y / 2) * 128 + X / 2];
  const uint8_t v = static_cast<uint8_t>(AValue & 15);
  // Odd X takes the low nibble and even X takes the high nibble. Only the low 4 bits of AValue are
  // kept.
  if (X & 1)
    b = static_cast<uint8_t>((b & 0xF0) | v);
  else
    b = static_cast<uint8_t>((b & 0x0F) | (v << 4));
}

void TKvSAMCoupeEngineOptionsBase::UpdatePalette() {
  // Does nothing while UpdateCount is above zero.
  if (UpdateCount > 0) return;
  // HardwarePalette is replaced unless it already is a TKvPalette256, so that the static_cast
  // below is valid.
  if (!dynamic_cast<TKvPalette256*>(HardwarePalette.get())) HardwarePalette = std::make_unique<TKvPalette256>();
  BuildSAMCoupePalette(static_cast<TKvPalette256&>(*HardwarePalette));
}

TKvSAMCoupeEngineUIBase::TKvSAMCoupeEngineUIBase(TKvDestEngineOptions* AOptions, TKvPaletteModeSet AModes, int AColumns)
    : TKvDestEngineUIEx(AOptions) {
  AddPositionSection();
  AddPaletteSeparator();
  AddPaletteModeSection(AModes);
  // AColumns sets the width of the destination palette: 4 for mode 3 and 16 for mode 4.
  AddDestPalette(AColumns, 1, true);
  AddFixedPaletteSection(16, 1);
  AddDitheringSection(false);
}

TKvPalette* TKvSAMCoupeEngineUIBase::GetEditedPalette(TKvPalette256& AScratch, int& AColumns) {
  // The scratch palette holds the full SAM table, shown in 16 columns.
  BuildSAMCoupePalette(AScratch);
  AColumns = 16;
  return &AScratch;
}

// Only mode 3 offers pmColorBright.
TKvSAMCoupeMode3EngineUI::TKvSAMCoupeMode3EngineUI(TKvDestEngineOptions* AOptions)
    : TKvSAMCoupeEngineUIBase(AOptions, PaletteModes(pmBlackWhite, pmGray, pmColorBright, pmColor, pmCustom), 4) {}

TKvSAMCoupeMode4EngineUI::TKvSAMCoupeMode4EngineUI(TKvDestEngineOptions* AOptions)
    : TKvSAMCoupeEngineUIBase(AOptions, PaletteModes(pmBlackWhite, pmGray, pmColor, pmCustom), 16) {}

namespace {

// Draws the picture on AScreen with at most AColors colours of the SAM table;
// the options' result palette ends as the palette the screen values index.
std::unique_ptr<TKvBitmap> DrawSAM(TKvConvertArgs& AArgs, TKvData* AScreen, int AColors, bool AAllowBright) {
  bool* abort = AArgs.Abort;
  TKvDestEngineOptions& options = AArgs.Options;
  TKvImage image(AArgs.Bitmap);
  // Any adjustment is applied once, before the palette is chosen.
  AdjustOnce(image, options);
  TKvPalette256& resultPalette = *options.GetPalette();
  TKvPalette256& fixed = *options.GetFixedPalette();
  std::unique_ptr<TKvBitmap> result;
  switch (options.PaletteMode) {
    case pmBlackWhite: {
      resultPalette.FillBlackWhite();
      int dark = 0, light = 0;
      // Black and white are placed into the fixed palette, capped at AColors entries. dark and
      // light receive their indexes there.
      fixed.AddColorPair(&resultPalette, AColors, dark, light);
      result = image.ConvertBW(abort, options, AScreen, &fixed, dark, light);
      resultPalette.Assign(&fixed);
      break;
    }
    case pmGray: {
      BuildSAMCoupeGrayPalette(resultPalette);
      int dark = 0, bright = 0;
      // When ReducePalette returns true, the indexed conversion runs against the fixed palette.
      // Otherwise only the two colours in dark and bright are used.
      if (TKvDestEngine::ReducePalette(abort, image, resultPalette, AColors, options, dark, bright))
        result = image.ConvertIndexed(abort, options, AScreen, resultPalette, &fixed);
      else
        // The screen takes the fixed palette's own indexes of the two
        // colours, so that the written palette shows them.
        result = image.ConvertBW(abort, options, AScreen, &fixed, dark, bright);
      // The result palette ends as the fixed palette the screen values index.
      resultPalette.Assign(&fixed);
      break;
    }
    case pmColorBright:
    case pmColor:
    case pmCustom: {
      // pmColorBright is accepted only when AAllowBright is set, which only mode 3 passes.
      if (options.PaletteMode == pmColorBright && !AAllowBright) RaiseUnsupportedOption();
      {
        // The allowed set lives only for the quantizing step. Bright mode limits the choice to the
        // SAM bright palette.
        TKvPalette256 allowed;
        if (options.PaletteMode == pmColorBright)
          BuildSAMCoupeBrightPalette(allowed);
        else
          BuildSAMCoupePalette(allowed);
        TKvDestEngine::QuantizePalette(abort, image, allowed, AColors, options);
      }
      // The result palette chosen by quantizing is the palette the indexed conversion maps pixels
      // onto.
      image.FitToPaletteGray(resultPalette);
      result = image.ConvertIndexed(abort, options, AScreen, resultPalette, nullptr);
      break;
    }
    default:
      RaiseUnsupportedOption();
  }
  return result;
}

// Modes 3 and 4: the ".ssx" screen with its colour numbers, then the
// machine's own ".ss3" or ".ss4" file of the same screen and its palette
// block.
std::unique_ptr<TKvBitmap> ConvertSAMScreen(TKvConvertArgs& AArgs, bool AMode3) {
  // Mode 3 is 512 pixels wide with 4 colours at 2 bits per pixel. Mode 4 is 256 wide with 16
  // colours at 4 bits per pixel. Both are 192 rows high.
  const int width = AMode3 ? 512 : 256;
  const int colors = AMode3 ? 4 : 16;
  auto streams = std::make_unique<TKvStreamList>();
  uint8_t* ssx = streams->NewStream("ssx", AMode3 ? SAMMode3SsxSize : SAMMode4SsxSize)->GetMemory();
  std::unique_ptr<TKvData> screen;
  if (AMode3)
    screen = std::make_unique<TKvScreen2>(width, 192, ssx);
  else
    screen = std::make_unique<TKvScreen4>(width, 192, ssx);
  auto result = DrawSAM(AArgs, screen.get(), colors, AMode3);
  const TKvPalette256& palette = *AArgs.Options.GetPalette();
  // The colour numbers are stored after the screen bytes in ".ssx".
  WriteSAMCoupeColorIndexes(palette, ssx + SAMScreenSize, colors);
  uint8_t* file = streams->NewStream(AMode3 ? "ss3" : "ss4", SAMScreenFileSize)->GetMemory();
  if (AMode3) {
    // The ".ss3" screen holds each pixel's values 1 and 2 exchanged, the way
    // the machine's own files store mode 3; the ".ssx" copy keeps them plain.
    for (int i = 0; i < SAMScreenSize; ++i) {
      const uint8_t b = ssx[i];
      // Swaps the two bits of every 2-bit pixel. For example, 0x1B (pixels 00 01 10 11) becomes
      // 0x27 (00 10 01 11).
      file[i] = static_cast<uint8_t>(((b & 0xAA) >> 1) | ((b & 0x55) << 1));
    }
    WriteSAMCoupeMode3PaletteBlock(palette, file + SAMScreenSize);
  } else {
    // The mode 4 screen is copied unchanged, and its palette block follows it.
    std::memcpy(file, ssx, SAMScreenSize);
    WriteSAMCoupeMode4PaletteBlock(palette, file + SAMScreenSize);
  }
  AArgs.Streams = std::move(streams);
  return result;
}

}  // namespace

std::unique_ptr<TKvBitmap> TKvSAMCoupeMode3Engine::Convert(TKvConvertArgs& AArgs) {
  return ConvertSAMScreen(AArgs, true);
}

std::unique_ptr<TKvBitmap> TKvSAMCoupeMode4Engine::Convert(TKvConvertArgs& AArgs) {
  return ConvertSAMScreen(AArgs, false);
}

std::unique_ptr<TKvBitmap> TKvSAMCoupeMode4InterlacedEngine::Convert(TKvConvertArgs& AArgs) {
  auto streams = std::make_unique<TKvStreamList>();
  // Both fields sit back to back in "lce", each SAMScreenFileSize bytes long, so a 256x384 screen
  // covers them.
  uint8_t* lce = streams->NewStream("lce", SAMInterlacedSize)->GetMemory();
  TKvSAMCoupeMode4InterlacedScreen screen(256, 384, lce);
  auto result = DrawSAM(AArgs, &screen, 16, false);
  const TKvPalette256& palette = *AArgs.Options.GetPalette();
  // Each field receives its own copy of the palette block after its screen.
  WriteSAMCoupeMode4PaletteBlock(palette, lce + SAMScreenSize);
  WriteSAMCoupeMode4PaletteBlock(palette, lce + SAMScreenFileSize + SAMScreenSize);
  // The first field is copied into "odd.ss4" and the second into its sub-stream "eve.ss4".
  TKvStream* odd = streams->NewStream("odd.ss4", SAMScreenFileSize);
  std::memcpy(odd->GetMemory(), lce, SAMScreenFileSize);
  std::memcpy(odd->NewSubStream("eve.ss4", SAMScreenFileSize)->GetMemory(), lce + SAMScreenFileSize, SAMScreenFileSize);
  AArgs.Streams = std::move(streams);
  return result;
}

TKvSAMCoupeHAMImage::TKvSAMCoupeHAMImage(const TKvImage& AImage, uint8_t* ABlock)
    : TKvHAMImage(AImage), FBlock(ABlock) {
  // A single 255 marks the change list as empty.
  FChanges[0] = 255;
}

TKvSAMCoupeHAMImage::TKvSAMCoupeHAMImage(TKvImage&& AImage, uint8_t* ABlock)
    : TKvHAMImage(std::move(AImage)), FBlock(ABlock) {
  FChanges[0] = 255;
}

void TKvSAMCoupeHAMImage::StoreInitialPalette(TKvPalette*, TKvPalette256& ALinePalette) {
  // The line palette is tracked so that StorePaletteChange can skip entries that already hold the
  // colour.
  FLinePalette.Assign(&ALinePalette);
  WriteSAMCoupeMode4PaletteBlock(ALinePalette, FBlock);
}

void TKvSAMCoupeHAMImage::StorePaletteChange(TKvPalette* ADisplayPalette, int AIndex, const TKvStdRGBColor& AColor,
                                             int ALine) {
  // Stops once SAMMaxLineChanges records are stored.
  if (FCount >= SAMMaxLineChanges) RaiseInternalError();
  // A record holds one byte for the entry and one for the line.
  if (AIndex < 0 || AIndex >= FLinePalette.Count || AIndex > 15 || ALine < 1 || ALine > 256) RaiseInternalError();
  // An entry that already holds the colour adds no record.
  if (FLinePalette.GetStdRGB(AIndex) == AColor) return;
  auto* LDisplay = dynamic_cast<TKvPalette256*>(ADisplayPalette);
  if (!LDisplay) RaiseInternalError();
  // The number written is the colour's place in the display palette, which must be a
  // TKvPalette256.
  const uint8_t LNumber = static_cast<uint8_t>(LDisplay->LocateStdRGB(AColor));
  FLinePalette.GetPColor(AIndex)->InitStdRGB(AColor);
  FLinePalette.Changed();
  uint8_t* r = FChanges + 4 * FCount;
  r[0] = static_cast<uint8_t>(ALine - 1);
  r[1] = static_cast<uint8_t>(AIndex);
  r[2] = r[3] = LNumber;
  ++FCount;
  FChanges[4 * FCount] = 255;
}

TKvSAMCoupeMode4HAMEngineUI::TKvSAMCoupeMode4HAMEngineUI(TKvDestEngineOptions* AOptions)
    : TKvDestEngineUIEx(AOptions) {
  AddPositionSection();
  AddPaletteSeparator();
  AddDestPalette(16, 8, true);
  AddDitheringSection(false);
}

std::unique_ptr<TKvBitmap> TKvSAMCoupeMode4HAMEngine::Convert(TKvConvertArgs& AArgs) {
  bool* abort = AArgs.Abort;
  TKvDestEngineOptions& options = AArgs.Options;
  auto streams = std::make_unique<TKvStreamList>();
  TKvStream* stream = streams->NewStream("ss4", SAMScreenFileSize);
  TKvPalette256 allowed;
  BuildSAMCoupePalette(allowed);
  // The screen fills the stream's first SAMScreenSize bytes, and the HAM image writes its palette
  // block right after them.
  TKvScreen4 screen(256, 192, stream->GetMemory());
  TKvImage image(AArgs.Bitmap);
  AdjustOnce(image, options);
  // The image is dithered to the SAM palette before TKvHAMPalette plans from it.
  image.DitherToPalette(abort, options, allowed, false);
  // 16 colours a row, one entry changed between two rows, at most 127
  // palettes down the screen, every entry free.
  TKvHAMPalette plan(abort, image, &allowed, 16, 1, SAMMaxLineChanges, puColors16);
  // The plan keeps nothing of the picture: the conversion takes its pixels.
  TKvSAMCoupeHAMImage ham(std::move(image), stream->GetMemory() + SAMScreenSize);
  // The picture is dithered already: the rows take their nearest colours.
  options.SetDitherMethod(dmNone);
  // The plan and the allowed palette steer which entry changes on each row.
  auto result = ham.Convert(abort, options, &screen, plan, &allowed);
  TKvPalette256& resultPalette = *options.GetPalette();
  resultPalette.Clear();
  // If no used palette is returned, the result palette stays empty.
  if (ham.GetUsedPalette()) resultPalette.Assign(ham.GetUsedPalette());
  // The change list replaces the block's closing 255; the stream grows.
  stream->SetPosition(stream->GetSize() - 1);
  // Writes 4 bytes per change plus the terminator. For example, 3 changes take 13 bytes.
  stream->WriteBuffer(ham.GetChanges(), 4 * static_cast<int64_t>(ham.GetChangeCount()) + 1);
  AArgs.Streams = std::move(streams);
  return result;
}

}  // namespace KvSavePlatformSAMCoupe

void InitKvSavePlatformSAMCoupe() {
  using namespace KvSavePlatformSAMCoupe;
  // Registers all four SAM engines.
  RegisterDestEngines<TKvSAMCoupeMode3Engine, TKvSAMCoupeMode4Engine, TKvSAMCoupeMode4InterlacedEngine,
                      TKvSAMCoupeMode4HAMEngine>();
}
