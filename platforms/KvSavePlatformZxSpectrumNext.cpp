/*
 * Converts an image into Spectrum Next screens. The "nxi" stream holds a 512-byte palette block
 * followed by 256x192 one-byte pixels. For the fixed 332 palette type, an "sl2" stream holds the
 * same pixels on their own. The options object builds the palette shown to the user and, for
 * ptRGB333, a 512-colour cube that the UI lets the user edit in custom mode. Convert picks the
 * colours, writes pixels through a screen placed after the palette block, then stores each palette
 * entry as a two-byte word at the start.
 */
#include "platforms/KvSavePlatformZxSpectrumNext.h"

#include <cstring>

#include "core/KvBitmap.h"
#include "core/KvErrors.h"
#include "core/KvImage.h"
#include "core/KvPaletteRGB.h"
#include "core/KvStream.h"
#include "shell/noxShellBaseExtension.h"

namespace {

// Two bytes for each of the 256 palette entries.
constexpr int kPaletteBytes = 512;
// One byte for each pixel of the 256x192 screen.
constexpr int kPixelBytes = 256 * 192;
// The 3-bit blue level of each 2-bit blue field.
constexpr int kBlue332[4] = {0, 3, 5, 7};

// A cube with 3 bits per channel (512 colours); Convert asks for the gray variant in gray mode and
// passes that cube's GrayPalette.
std::unique_ptr<TKvPaletteRGB> NewCube(bool AGrayPalette) { return TKvPaletteRGB::CreateBits(3, 3, 3, AGrayPalette); }

void AddCubeColor(TKvPalette256& APalette, const TKvPaletteRGB& ACube, int AR, int AG, int AB) {
  // The cube index packs red into bits 6-8, green into 3-5 and blue into 0-2: AR=7, AG=0, AB=3
  // gives 448+3=451.
  APalette.AddLinRGB(ACube.GetLinRGB((AR << 6) | (AG << 3) | AB));
}

// Rebuilds APalette with one entry per level, each taking the same 3-bit level on all three
// channels.
void FillGrays(TKvPalette256& APalette, std::initializer_list<int> ALevels) {
  APalette.Clear();
  const auto cube = TKvPaletteRGB::CreateType(ptRGB333, false);
  for (int v : ALevels) AddCubeColor(APalette, *cube, v, v, v);
}

}  // namespace

// Entries go in red, green, blue order (8x8x4 = 256), so an entry's index equals its own 332 byte.
// For example, r=5, g=2, blue field 3 lands at 5*32+2*4+3 = 171 and takes cube colour (5, 2, 7).
void FillNextRGB332Palette(TKvPalette256& APalette) {
  APalette.Clear();
  const auto cube = TKvPaletteRGB::CreateType(ptRGB333, false);
  for (int r = 0; r < 8; ++r)
    for (int g = 0; g < 8; ++g)
      for (int b : kBlue332) AddCubeColor(APalette, *cube, r, g, b);
}

// Only the levels that kBlue332 also offers, so every gray here matches an entry of the 332
// palette.
void FillNextRGB332GrayPalette(TKvPalette256& APalette) { FillGrays(APalette, {0, 3, 5, 7}); }

// All eight 3-bit levels.
void FillNextRGB333GrayPalette(TKvPalette256& APalette) { FillGrays(APalette, {0, 1, 2, 3, 4, 5, 6, 7}); }

// The low byte holds red in bits 5-7, green in bits 2-4 and the top two blue bits in bits 0-1; the
// lowest blue bit goes to bit 8. For r=7, g=0, b=5: 224+0+2 = 226, plus 256 for the odd blue,
// gives 0x1E2.
uint16_t NextPaletteWord(const TKvPaletteRGB& ACube, const TKvStdRGBColor& AColor) {
  uint8_t r, g, b;
  ACube.GetLevelIndexes(AColor, r, g, b);
  return static_cast<uint16_t>((r << 5) | (g << 2) | (b >> 1) | ((b & 1) << 8));
}

// ---------------------------------------------------------------------------

TKvZxSpectrumNextEngineOptions::TKvZxSpectrumNextEngineOptions() {
  SetPaletteType(ptRGB333);
  SetPaletteMode(pmColor);
}

void TKvZxSpectrumNextEngineOptions::UpdatePalette() {
  // Nothing is rebuilt while an update is in progress.
  if (UpdateCount > 0) return;
  TKvPalette256& p = *GetPalette();
  p.Clear();
  const bool fixed332 = PaletteType == ptRGB332;
  // For ptRGB333 in colour or custom mode, no branch fills p, so it stays empty until Convert
  // picks colours.
  if (PaletteMode == pmBlackWhite)
    p.FillBlackWhite();
  else if (PaletteMode == pmGray)
    fixed332 ? FillNextRGB332GrayPalette(p) : FillNextRGB333GrayPalette(p);
  else if (fixed332)
    FillNextRGB332Palette(p);
  // Only the 512-colour cube offers colours to choose from.
  HardwarePalette.reset();
  if (PaletteType == ptRGB333) HardwarePalette = NewCube(false);
}

// Offers exactly the two palette types and the four modes that Convert accepts.
TKvZxSpectrumNextNxiEngineUI::TKvZxSpectrumNextNxiEngineUI(TKvDestEngineOptions* AOptions)
    : TKvDestEngineUIEx(AOptions) {
  AddPositionSection();
  AddPaletteSeparator();
  const int kinds = AddCustomPaletteComboBox();
  for (TKvPaletteType t : {ptRGB332, ptRGB333}) AddSectionItem(kinds, t);
  AddPaletteModeSection(PaletteModes(pmBlackWhite, pmGray, pmColor, pmCustom));
  // A 16x16 grid shows the up to 256 output colours.
  AddDestPalette(16, 16, true);
  AddFixedPaletteSection(16, 1);
  AddDitheringSection(false);
  AddColorDiffSection();
}

// Only ptRGB333 has a hardware cube to edit, and only custom mode uses the user's choice.
bool TKvZxSpectrumNextNxiEngineUI::CanEditPalette() {
  return GetOptions()->PaletteType == ptRGB333 && GetOptions()->PaletteMode == pmCustom;
}

TKvPalette* TKvZxSpectrumNextNxiEngineUI::GetEditedPalette(TKvPalette256&, int& AColumns) {
  // 32 columns show the 512-colour cube as 16 rows.
  AColumns = 32;
  return GetOptions()->GetHardwarePalette();
}

std::unique_ptr<TKvBitmap> TKvZxSpectrumNextNxiEngine::Convert(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  const bool fixed332 = options.PaletteType == ptRGB332;
  const TKvPaletteMode mode = options.PaletteMode;
  AArgs.Streams = std::make_unique<TKvStreamList>();
  // The sl2 stream exists only for the fixed 332 type, where a pixel byte needs no palette.
  TKvStream* sl2 = fixed332 ? AArgs.Streams->NewStream("sl2", kPixelBytes) : nullptr;
  TKvStream* nxi = AArgs.Streams->NewStream("nxi", kPaletteBytes + kPixelBytes);
  // The streams are created before this check, so they exist even when the mode is refused.
  if (!PaletteModes(pmBlackWhite, pmGray, pmColor, pmCustom).Has(mode)) RaiseUnsupportedOption();
  uint8_t* data = nxi->GetMemory();

  TKvImage image(AArgs.Bitmap);
  AdjustOnce(image, options);
  // Pixels go right after the palette block, so each nxi pixel lands at data[512 + y*256 + x].
  TKvScreen8 screen(256, 192, data + kPaletteBytes);
  TKvPalette256& result = *options.GetPalette();
  if (mode == pmGray) options.SetUseAsGrayPalette(true);
  std::unique_ptr<TKvBitmap> preview;

  if (fixed332) {
    // The pixel byte is the colour itself, in every mode.
    FillNextRGB332Palette(result);
    if (mode == pmBlackWhite) {
      // Black and white are written as 0 and 255, the first and last entries of the 332 palette.
      preview = image.ConvertBW(AArgs.Abort, options, &screen, &result, 0, 255);
    } else if (mode == pmGray) {
      TKvPalette256& grays = *options.GetFixedPalette();
      FillNextRGB332GrayPalette(grays);
      // The grays are what the pixels are matched against, and result turns each choice into its
      // 332 byte.
      preview = image.ConvertIndexed(AArgs.Abort, options, &screen, grays, &result);
    } else {
      preview = image.ConvertIndexed(AArgs.Abort, options, &screen, result, nullptr);
    }
    // sl2 is the nxi pixel area without the palette block.
    std::memcpy(sl2->GetMemory(), data + kPaletteBytes, kPixelBytes);
  } else {
    // Merged grays store the two entries' indexes, as the preview shows them.
    auto cube = NewCube(mode == pmGray);
    // Up to 256 colours are chosen from the cube; in gray mode the cube's gray palette limits the
    // choice.
    preview = ConvertChosenColors(AArgs.Abort, image, &screen, cube->GrayPalette.get(), *cube, 256, options);
  }

  // More colours than the palette block holds would overwrite the pixels.
  if (result.Count > 256) RaiseInternalError();
  // A plain cube, so that every colour, including grays, is encoded by its own 3-bit levels.
  const auto cube = NewCube(false);
  for (int i = 0; i < result.Count; ++i) {
    const uint16_t w = NextPaletteWord(*cube, result.GetStdRGB(i));
    // Each word is stored low byte first: 0x1E2 becomes 0xE2 then 0x01.
    data[2 * i] = static_cast<uint8_t>(w);
    data[2 * i + 1] = static_cast<uint8_t>(w >> 8);
  }
  return preview;
}

const std::vector<const TKvDestEngineClass*>& ZxSpectrumNextDestEngineClasses() {
  return DestEngineClasses<TKvZxSpectrumNextNxiEngine>();
}

void InitKvSavePlatformZxSpectrumNext() { RegisterDestEngines(ZxSpectrumNextDestEngineClasses()); }
