/*
 * Builds the ZX Evolution options, panel and conversion. The options keep two palettes: a result
 * palette that follows the palette mode, and a hardware palette of PWM levels for the chosen kind.
 * The panel lists the nine kinds and lets colours be picked only from the two four-level ones.
 * ConvertBits draws the picture into a 4- or 8-bit buffer, letting ConvertChosenColors fill the
 * options' palette. It then writes an ".sxg" stream: the header, one 15-bit word per palette
 * entry, and the pixel rows padded to the header's line size.
 */
#include "platforms/KvSavePlatformZxEvolution.h"

#include <cstring>

#include "core/KvBitmap.h"
#include "core/KvImage.h"
#include "core/KvPaletteRGB.h"
#include "core/KvStream.h"
#include "platforms/KvPlatformZxEvolution.h"

namespace {

// Relies on the EGA kinds lying next to each other in the enum, from ptEvoEGA to ptEvoEGAPWM3.
bool IsEgaType(TKvPaletteType AType) { return AType >= ptEvoEGA && AType <= ptEvoEGAPWM3; }

// The four-level palette of the family of APaletteType.
TKvPaletteType FamilyBase(TKvPaletteType APaletteType) { return IsEgaType(APaletteType) ? ptEvoEGA : ptPentevo; }

// The scale the file's levels count on: every PWM level of the family, or
// the Video DAC's 32.
TKvPaletteType EncodingScale(TKvPaletteType APaletteType) {
  // Video DAC maps to itself. An EGA kind maps to ptEvoEGAPWM3 and every other kind to
  // ptPentEvoPWM3, so a palette with fewer PWM steps is still coded on the scale of its family's
  // PWM3 kind.
  if (APaletteType == ptVideoDAC) return ptVideoDAC;
  return IsEgaType(APaletteType) ? ptEvoEGAPWM3 : ptPentEvoPWM3;
}

}  // namespace

const TKvPaletteType ZxEvolutionPaletteTypes[9] = {ptEvoEGA, ptEvoEGAPWM1, ptEvoEGAPWM2, ptEvoEGAPWM3, ptPentevo,
                                                   ptPentevoPWM1, ptPentevoPWM2, ptPentEvoPWM3, ptVideoDAC};

TKvZxEvolution256x192EngineOptions::TKvZxEvolution256x192EngineOptions() {
  SetPaletteType(ptEvoEGA);
  SetPaletteMode(pmColor);
}

void TKvZxEvolution256x192EngineOptions::UpdatePalette() {
  // Does nothing while UpdateCount is above zero, leaving both palettes as they were.
  if (UpdateCount > 0) return;
  TKvPalette256& p = *GetPalette();
  p.Clear();
  const auto type = PaletteType;
  // With Video DAC the result palette is left empty here. For the other kinds it follows the mode:
  // black and white, the grays of the kind's own levels, or the colours of the family's four-level
  // palette whatever PWM kind is chosen.
  if (type != ptVideoDAC) {
    HardwarePalette.reset();
    if (PaletteMode == pmBlackWhite) {
      p.FillBlackWhite();
    } else if (PaletteMode == pmGray) {
      auto grays = TKvPaletteRGB::CreatePWM(type, true);
      p.Assign(grays->GrayPalette.get());
    } else {
      p.AssignColors(TKvPaletteRGB::CreatePWM(FamilyBase(type), false).get());
    }
  }
  // The hardware palette is always the levels of the chosen kind itself, Video DAC included.
  HardwarePalette = TKvPaletteRGB::CreatePWM(type, false);
}

TKvZxEvolutionEngineUI::TKvZxEvolutionEngineUI(TKvDestEngineOptions* AOptions, int APaletteRows)
    : TKvDestEngineUIEx(AOptions), FPaletteRows(APaletteRows) {
  AddDimensionSection(true);
  AddPositionSection(PixelAspects(pa1_1p2, pa1_1));
  AddPaletteSeparator();
  const int kinds = AddCustomPaletteComboBox();
  for (TKvPaletteType t : ZxEvolutionPaletteTypes) AddSectionItem(kinds, t);
  AddPaletteModeSection(PaletteModes(pmBlackWhite, pmGray, pmColor, pmCustom));
  // 16 columns and the rows given by the subclass: 4 for 16 colours, 16 for 256.
  AddDestPalette(16, APaletteRows, true);
  AddFixedPaletteSection(16, 1);
  AddDitheringSection(false);
}

bool TKvZxEvolutionEngineUI::CanEditPalette() {
  const uint8_t t = GetOptions()->PaletteType;
  return t == ptEvoEGA || t == ptPentevo;
}

// The scratch palette is not used; the picker edits the options' hardware palette directly, 8
// colours a row.
TKvPalette* TKvZxEvolutionEngineUI::GetEditedPalette(TKvPalette256&, int& AColumns) {
  AColumns = 8;
  return GetOptions()->GetHardwarePalette();
}

std::unique_ptr<TKvBitmap> TKvZxEvolutionEngine::ConvertBits(TKvConvertArgs& AArgs, int ABits) {
  TKvDestEngineOptions& options = AArgs.Options;
  const int width = AArgs.Bitmap.GetWidth(), height = AArgs.Bitmap.GetHeight();
  const int colorCount = 1 << ABits;
  // Four bits pack two pixels a byte, so an odd width rounds up: 255 pixels take 128 bytes.
  const int rowSize = ABits == 4 ? (width + 1) / 2 : width;
  std::vector<uint8_t> buffer(static_cast<size_t>(rowSize) * height, 0);

  TKvImage image(AArgs.Bitmap);
  AdjustOnce(image, options);
  std::unique_ptr<TKvBitmapData> screen;
  if (ABits == 4)
    screen = std::make_unique<TKvScreen4>(width, height, buffer.data());
  else
    screen = std::make_unique<TKvScreen8>(width, height, buffer.data());

  const auto type = options.PaletteType;
  auto levels = TKvPaletteRGB::CreatePWM(type, options.PaletteMode == pmGray);
  // Only the four-level palettes offer colours to pick.
  if (options.PaletteMode == pmCustom && type != ptEvoEGA && type != ptPentevo) options.SetPaletteMode(pmColor);
  if (!PaletteModes(pmBlackWhite, pmGray, pmColor, pmCustom).Has(options.PaletteMode)) RaiseInternalError();
  std::unique_ptr<TKvBitmap> preview =
      ConvertChosenColors(AArgs.Abort, image, screen.get(), levels->GrayPalette.get(), *levels, colorCount, options);
  TKvPalette256& result = *options.GetPalette();
  // The conversion must leave no more entries than the depth can index: 16 for 4 bits, 256 for 8.
  if (result.Count > colorCount) RaiseInternalError();

  const auto scale = TKvPaletteRGB::CreatePWM(EncodingScale(type), false);
  AArgs.Streams = std::make_unique<TKvStreamList>();
  TKvStream* stream = AArgs.Streams->NewStream("sxg", SxgHeaderSize);
  uint8_t header[SxgHeaderSize];
  InitSxgHeader(header, 3, width, height, ABits);
  header[12] = 2;
  TKvColor border;
  border.InitStdRGB(options.GetBorderStdRGB());
  // Byte 5 holds the result entry nearest the border colour by linear RGB.
  header[5] = static_cast<uint8_t>(result.FindNearestByMetric(cmLinearRGB, border));
  // Bytes 14 and 15 hold, low byte first, the palette's size at two bytes an entry: 16 entries
  // give 32.
  const uint32_t pixelOffset = 2u * static_cast<uint32_t>(result.Count);
  header[14] = static_cast<uint8_t>(pixelOffset);
  header[15] = static_cast<uint8_t>(pixelOffset >> 8);
  stream->SetPosition(0);
  stream->WriteBuffer(header, SxgHeaderSize);
  for (int i = 0; i < result.Count; ++i) {
    uint8_t r, g, b;
    scale->GetLevelIndexes(result.GetStdRGB(i), r, g, b);
    // Red's level index goes to bits 10..14, green's to 5..9 and blue's to 0..4, stored low byte
    // first.
    const uint16_t w = static_cast<uint16_t>((r << 10) | (g << 5) | b);
    const uint8_t word[2] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)};
    stream->WriteBuffer(word, 2);
  }
  // The line size comes from the header. The whole pixel area is zeroed first, so any bytes after
  // a row's rowSize stay zero.
  const uint32_t line = SxgBytesPerLine(header);
  const int64_t pixels = stream->GetSize();
  stream->SetSize(pixels + static_cast<int64_t>(line) * height);
  uint8_t* data = stream->GetMemory();
  std::memset(data + pixels, 0, static_cast<size_t>(line) * height);
  for (int y = 0; y < height; ++y)
    std::memcpy(data + pixels + static_cast<int64_t>(y) * line, buffer.data() + static_cast<size_t>(y) * rowSize,
                rowSize);
  return preview;
}

const std::vector<const TKvDestEngineClass*>& ZxEvolutionDestEngineClasses() {
  return DestEngineClasses<TKvZxEvolution256x192x4Engine, TKvZxEvolution256x192x8Engine, TKvZxEvolution320x200x4Engine,
                           TKvZxEvolution320x200x8Engine, TKvZxEvolution320x240x4Engine, TKvZxEvolution320x240x8Engine,
                           TKvZxEvolution360x288x4Engine, TKvZxEvolution360x288x8Engine>();
}

void InitKvSavePlatformZxEvolution() { RegisterDestEngines(ZxEvolutionDestEngineClasses()); }
