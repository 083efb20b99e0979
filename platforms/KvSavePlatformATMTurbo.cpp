/*
 * Sets up the two ATM Turbo converters: option defaults over the 64-colour hardware palette, their
 * panels, the ".grf" screen, and the conversions, which are registered at the end. The preview
 * mode converts to 16 of the 64 colours with no screen and no file. The multicolour mode works in
 * this order. It picks its colours by palette mode and sizes a stream for the unencoded picture.
 * It writes the header palette and converts into a screen laid over the memory after the header.
 * Then it encodes the attributes and shrinks the stream to the header plus the encoded bytes.
 */
#include "platforms/KvSavePlatformATMTurbo.h"

#include <cstring>

#include "core/KvErrors.h"
#include "core/KvImage.h"
#include "core/KvStream.h"
#include "platforms/KvPlatformATMTurbo.h"
#include "platforms/KvPlatformProfi.h"
#include "shell/noxShellBaseExtension.h"

// ---------------------------------------------------------------------------
// Options

TKvATMEngineOptions::TKvATMEngineOptions() {
  SetPaletteMode(pmColor);
  SetErrorDiffusion(90);
}

void TKvATMEngineOptions::UpdatePalette() {
  // Nothing is rebuilt while UpdateCount is positive. Otherwise, any palette that is not a
  // TKvPalette256 is replaced before the 64 colours are filled in; this includes an empty pointer,
  // since dynamic_cast of null yields null.
  if (UpdateCount > 0) return;
  if (!dynamic_cast<TKvPalette256*>(HardwarePalette.get())) HardwarePalette = std::make_unique<TKvPalette256>();
  static_cast<TKvPalette256&>(*HardwarePalette).FillRGB64();
}

TKvATMMultiColorEngineOptions::TKvATMMultiColorEngineOptions() {
  SetPixelAspect(pa1_2);
  SetLimitErrorInsideBlock(false);
  SetLimitErrorAtBlockBoundary(false);
  SetDitherMethod(dmJarvisJudiceNinke);
}

// ---------------------------------------------------------------------------
// Screen

namespace {

// The bytes of the pixels, and of the attributes.
int64_t PixelBytes(int AWidth, int AHeight) { return static_cast<int64_t>((AWidth + 7) / 8) * AHeight; }

}  // namespace

// The pixels take the first 2 x B x H bytes, B being the byte columns, and the attributes take the
// B x H bytes after them. For 640x200, B = 80 and FPixelSize = 16000, and the attributes run from
// byte 32000 to 48000.
TKvATMMultiColorScreen::TKvATMMultiColorScreen(int AWidth, int AHeight, void* AData, int APaper, int AInk)
    : TKvProfiColorScreen(AWidth, AHeight, AData, AHeight, 1, 2 * PixelBytes(AWidth, AHeight)),
      FPixelSize(PixelBytes(AWidth, AHeight)) {
  std::memset(Data + 2 * FPixelSize, ProfiAttribute(APaper, AInk), static_cast<size_t>(FPixelSize));
}

int64_t TKvATMMultiColorScreen::EncodeAttributes() {
  MirrorX = false;
  // Convert adds the header size to this answer to set the stream's final length, so the memory
  // past the encoded runs is cut off.
  return EncodeATMGrfAttributes(Data, FPixelSize);
}

// ---------------------------------------------------------------------------
// Panels

TKvATMEngineBaseUI::TKvATMEngineBaseUI(TKvDestEngineOptions* AOptions, TKvPixelAspectSet AAspects, bool ACells)
    : TKvDestEngineUIEx(AOptions) {
  AddDimensionSection(true);
  AddPositionSection(AAspects);
  AddPaletteSeparator();
  AddPaletteModeSection(PaletteModes(pmBlackWhite, pmGray, pmColor, pmCustom));
  AddDestPalette(16, 1, true);
  AddFixedPaletteSection(16, 1);
  AddDitheringSection(ACells);
  // The preview mode's panel has no limit check boxes to tie to the mode combo.
  if (!ACells) return;
  // Black and white has no cells whose error could be limited.
  AddRelated(pcModeCombo, 0, pcLimitInsideCheckBox, true);
  AddRelated(pcModeCombo, 0, pcLimitBoundaryCheckBox, true);
}

TKvPalette* TKvATMEngineBaseUI::GetEditedPalette(TKvPalette256& AScratch, int& AColumns) {
  // The editor always shows the 64 hardware colours, whatever the options hold, and AColumns is
  // answered as 0.
  AScratch.FillRGB64();
  AColumns = 0;
  return &AScratch;
}

TKvATMEngineUI::TKvATMEngineUI(TKvDestEngineOptions* AOptions)
    : TKvATMEngineBaseUI(AOptions, PixelAspects(pa1_1p2, pa1_1), false) {}

TKvATMMiltiColorEngineUI::TKvATMMiltiColorEngineUI(TKvDestEngineOptions* AOptions)
    : TKvATMEngineBaseUI(AOptions, PixelAspects(pa1_2p4, pa1_2, pa1_1), true) {}

// ---------------------------------------------------------------------------
// Engines

std::unique_ptr<TKvBitmap> TKvATMEngine::Convert(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  TKvPalette256 colors;
  // Gray mode draws its 16 colours from FillGray4's levels; every other mode draws them from the
  // 64 colours.
  if (options.PaletteMode == pmGray)
    colors.FillGray4();
  else
    colors.FillRGB64();
  TKvImage image(AArgs.Bitmap);
  AdjustOnce(image, options);
  // The mode is checked after the picture is adjusted but before any conversion. A nullptr screen
  // makes ConvertChosenColors produce the preview only.
  if (!PaletteModes(pmBlackWhite, pmGray, pmColor, pmCustom).Has(options.PaletteMode)) RaiseUnsupportedOption();
  return ConvertChosenColors(AArgs.Abort, image, nullptr, &colors, colors, 16, options);
}

std::unique_ptr<TKvBitmap> TKvATMMultiColorEngine::Convert(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  const int w = AArgs.Bitmap.GetWidth(), h = AArgs.Bitmap.GetHeight();
  TKvPalette256 hardware;
  hardware.FillRGB64();
  TKvATMMultiColorImage image(8, 1, AArgs.Bitmap);
  AdjustOnce(image, options);
  TKvPalette256& result = *options.GetPalette();
  TKvPalette256& fixed = *options.GetFixedPalette();
  const TKvPaletteMode mode = options.PaletteMode;
  // Paper and ink start as entries 0 and 1. AddColorPair or ReducePaletteEx may change them, and
  // the screen fills every attribute with the pair.
  int paper = 0, ink = 1;
  bool cells = true;
  switch (mode) {
    case pmBlackWhite:
      result.FillBlackWhite();
      fixed.AddColorPair(&result, 16, paper, ink);
      // While the fixed palette has room, the hardware colour nearest the border colour joins it,
      // so the header palette can hold the border.
      if (fixed.Count < 16)
        fixed.AddUniqueStdRGB(hardware.GetStdRGB(hardware.FindNearestStdRGB(options.GetBorderStdRGB())));
      cells = false;
      break;
    case pmGray:
      result.FillGray4();
      // ReducePaletteEx's answer decides whether the cell conversion runs; false sends the picture
      // down the two-colour path.
      cells = ReducePaletteEx(AArgs.Abort, image, hardware, result, 16, options, paper, ink);
      break;
    case pmColor:
    case pmCustom: QuantizePalette(AArgs.Abort, image, hardware, 16, options); break;
    default: RaiseUnsupportedOption();
  }
  AArgs.Streams = std::make_unique<TKvStreamList>();
  // The stream is sized for the full unencoded picture, so the screen can write pixels and raw
  // attributes before encoding.
  TKvStream* stream = AArgs.Streams->NewStream("grf", static_cast<int>(ATMGrfFileSize(w, h)));
  uint8_t* data = stream->GetMemory();
  // Black-and-white and gray write the fixed palette into the header; colour and custom write the
  // quantized result.
  const bool fixedColors = mode == pmBlackWhite || mode == pmGray;
  WriteATMGrfPalette(data, w, h, hardware, fixedColors ? fixed : result, options.GetBorderStdRGB());
  TKvATMMultiColorScreen screen(w, h, data + ATMGrfHeaderSize, paper, ink);
  std::unique_ptr<TKvBitmap> preview;
  if (!cells) {
    preview = image.ConvertBWBits(AArgs.Abort, options, &screen, &fixed, paper, ink);
  } else {
    // Only the quantized modes fit the picture's grays to the result before the cell conversion.
    if (!fixedColors) image.FitToPaletteGray(result);
    preview = image.Convert(AArgs.Abort, options, &AArgs.Progress, &screen);
  }
  stream->SetSize(screen.EncodeAttributes() + ATMGrfHeaderSize);
  // In the fixed-colour modes, the options' palette afterwards lists what went into the header.
  if (fixedColors) result.Assign(&fixed);
  return preview;
}

// The platform's list holds both engines, preview first; InitKvSavePlatformATMTurbo registers
// them.
const std::vector<const TKvDestEngineClass*>& ATMTurboDestEngineClasses() {
  return DestEngineClasses<TKvATMEngine, TKvATMMultiColorEngine>();
}

void InitKvSavePlatformATMTurbo() { RegisterDestEngines(ATMTurboDestEngineClasses()); }
