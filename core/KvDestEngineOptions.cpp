/*
 * Holds the destination options of the conversion engines and builds their palettes. Each setter
 * checks an enumerated value against its count or clamps a number to its range, then stores it
 * through Store; the palette getters create their palettes on first use. BeginUpdate and EndUpdate
 * bracket a batch of changes, and Changed, and with it UpdatePalette, runs only when the outermost
 * EndUpdate brings the count back to zero, while the ZX builders, apart from the gigascreen one,
 * return at once inside a batch. AfterConstruction must run once after construction to give the
 * default size, record the native pixel aspect and build the first palette.
 */
#include "core/KvDestEngineOptions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/KvErrors.h"
#include "core/KvSizeStep.h"

// One name per TKvPixelAspect value, in the same order as PixelAspectRatios, so one index reads
// both tables.
const char* const PixelAspectNames[PixelAspectCount] = {
    "1:2.4",  "1:2",   "1.138:2", "0.6:1",  "1:1.37",  "0.7375:1", "3:4",     "2:3",
    "1:1.2",  "0.92:1", "1:1",    "1.25:1", "1.138:1", "1:0.75",   "7:5",     "1.475:1",
    "1.5:1",  "2:1",   "2.276:1", "8:3",    "4:1",     "4.552:1"};

// Each pair is the ratio of the name at the same index turned round and written in whole numbers:
// "1:2.4" gives {12, 5}, and "3:4" gives {4, 3}.
const TKvSize PixelAspectRatios[PixelAspectCount] = {
    {12, 5},    {2, 1},      {1000, 569}, {5, 3}, {48, 35},   {10000, 7375}, {4, 3},   {3, 2},
    {6, 5},     {100, 92},   {1, 1},      {4, 5}, {500, 569}, {3, 4},        {5, 7},   {1000, 1475},
    {2, 3},     {1, 2},      {250, 569},  {3, 8}, {1, 4},     {500, 2276}};

// Indexed by TKvPaletteMode, so the order must follow the enumerators and the count must equal
// PaletteModeCount.
const char* const PaletteModeNames[PaletteModeCount] = {
    "Black/white",
    "Gray",
    "Gray (green)",
    "Gray (red)",
    "5 colors",
    "8 colors",
    "8 from 15 colors",
    "8 from 16 colors",
    "Color (17 from 256)",
    "Color (64 from 256, slow)",
    "\xD0\xA1olor (bright)",  // the first letter is a Cyrillic Es
    "\xD0\xA1olor",
    "\xD0\xA1olor without gray",
    "4 colors per image",
    "4 colors per line",
    "RGB",
    "GRB",
    "Custom"};

const char* const PaletteUsageNames[PaletteUsageCount] = {"15 colors", "Black + 15 colors",
                                                         "16 colors"};

void ClearColorMask(TKvColorMask& AMask) { AMask.fill(0); }

// Any nonzero byte counts as a chosen colour, whatever its value.
int CountColorMask(const TKvColorMask& AMask) {
  return static_cast<int>(std::count_if(AMask.begin(), AMask.end(), [](uint8_t b) { return b != 0; }));
}

bool SameColorMask(const TKvColorMask& A, const TKvColorMask& B) { return A == B; }

namespace {
inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// AValue raised to a multiple of AStep and held within 0 and the largest
// such multiple up to AMost.
int32_t HeldSize(int32_t AValue, int32_t AMost, int32_t AStep) {
  // The upper bound is AMost cut down to a multiple of AStep: with AMost 645 and AStep 8 it is
  // 640, so 643 is raised to 648 and then held at 640, and a negative value becomes 0.
  return Clamp(KvRoundUpSize(AValue, AStep), 0, AMost / AStep * AStep);
}

// An enumerated option takes its named values only: one past them would
// read the tables of names, ratios, palettes and kernels beyond their end.
void CheckNamed(const char* AOption, int AValue, int ACount) {
  if (AValue < 0 || AValue >= ACount) RaiseUnsupportedOptionValue(AOption, AValue);
}
}  // namespace

// ---------------------------------------------------------------------------

TKvDestEngineOptions::TKvDestEngineOptions() = default;
TKvDestEngineOptions::~TKvDestEngineOptions() = default;

// A width and height of 0 both mean that no size was given; the base GetDefaultSize gives 0 x 0,
// so only an override gives a real size.
void TKvDestEngineOptions::AfterConstruction() {
  if (Width == 0 && Height == 0) {
    const TKvSize s = GetDefaultSize();
    Width = s.Width;
    Height = s.Height;
  }
  // The aspect at construction is kept apart from PixelAspect, and Assign copies both.
  NativePixelAspect = PixelAspect;
  UpdatePalette();
}

// Runs from EndUpdate once the last open batch closes; the base UpdatePalette does nothing.
void TKvDestEngineOptions::Changed() { UpdatePalette(); }

// AColor is read as $RRGGBB (its top byte is ignored) and is replaced by the $00RRGGBB of the
// nearest palette entry; the index of that entry is returned.
int TKvDestEngineOptions::MapColor(int32_t& AColor, TKvPalette256* APalette) {
  const int i = APalette->FindNearestStdRGB({static_cast<uint8_t>(AColor >> 16),
                                             static_cast<uint8_t>(AColor >> 8),
                                             static_cast<uint8_t>(AColor)});
  // A negative index from the search is raised as an internal error rather than passed on.
  if (i < 0) RaiseInternalError();
  AColor = static_cast<int32_t>(APalette->GetRGBQuad(i));
  return i;
}

TKvSize TKvDestEngineOptions::GetDefaultSize() const { return {0, 0}; }
TKvPictureSizes TKvDestEngineOptions::GetPictureSizes() const { return {}; }

// Checks run in order: an empty size first, then the least and most sizes, then the step of the
// width and then of the height, so a size wrong in several ways reports the first of these.
void TKvDestEngineOptions::RefuseSizeNotTaken(int32_t AWidth, int32_t AHeight) const {
  if (AWidth < 1 || AHeight < 1) RaiseEmptyPicture();
  const TKvPictureSizes sizes = GetPictureSizes();
  if (AWidth < sizes.Least.Width || AHeight < sizes.Least.Height || AWidth > sizes.Most.Width ||
      AHeight > sizes.Most.Height)
    RaisePictureDoesNotFit();
  if (AWidth % sizes.Step.Width != 0) RaisePictureWidthNotMultiple(AWidth, sizes.Step.Width);
  if (AHeight % sizes.Step.Height != 0) RaisePictureHeightNotMultiple(AHeight, sizes.Step.Height);
}

int32_t TKvDestEngineOptions::GetWidth() const { return Width; }
// A width or height is held within 0 and the largest size, as the panel
// holds it (a larger one makes no screen, and the sizes and sums made of it
// can overflow), and raised to the mode's step.
void TKvDestEngineOptions::SetWidth(int32_t AValue) {
  const TKvPictureSizes sizes = GetPictureSizes();
  Store(Width, HeldSize(AValue, sizes.Most.Width, sizes.Step.Width));
}
int32_t TKvDestEngineOptions::GetHeight() const { return Height; }
void TKvDestEngineOptions::SetHeight(int32_t AValue) {
  const TKvPictureSizes sizes = GetPictureSizes();
  Store(Height, HeldSize(AValue, sizes.Most.Height, sizes.Step.Height));
}

// In the base options a cell is a single pixel.
int32_t TKvDestEngineOptions::GetCellWidth() const { return 1; }
int32_t TKvDestEngineOptions::GetCellHeight() const { return 1; }
void TKvDestEngineOptions::SetPaletteType(TKvPaletteType AValue) {
  // Checked before storing, so a refused value leaves the field as it was.
  CheckNamed("palette type", AValue, PaletteTypeCount);
  Store(PaletteType, AValue);
}
void TKvDestEngineOptions::SetPaletteMode(TKvPaletteMode AValue) {
  CheckNamed("palette mode", AValue, PaletteModeCount);
  Store(PaletteMode, AValue);
}
// Empty here; Changed and AfterConstruction call it.
void TKvDestEngineOptions::UpdatePalette() {}

void TKvDestEngineOptions::BeginUpdate() {
  // Every BeginUpdate, nested or not, clears Modified.
  Modified = false;
  ++UpdateCount;
}

void TKvDestEngineOptions::EndUpdate() {
  --UpdateCount;
  // Only the close of the outermost batch calls Changed, so nested batches rebuild the palette
  // once.
  if (UpdateCount == 0) Changed();
}

// Fields are copied directly, not through the setters, so no value is checked or clamped and
// Changed is not called. BorderIndex, the hardware palette and the update state are not among the
// fields copied. Null or self does nothing.
void TKvDestEngineOptions::Assign(const TKvDestEngineOptions* AOptions) {
  if (!AOptions || AOptions == this) return;
  Width = AOptions->GetWidth();
  Height = AOptions->GetHeight();
  LockDimension = AOptions->LockDimension;
  Position = AOptions->Position;
  NativePixelAspect = AOptions->NativePixelAspect;
  PixelAspect = AOptions->PixelAspect;
  BorderColor = AOptions->BorderColor;
  PaletteType = AOptions->PaletteType;
  PaletteUsage = AOptions->PaletteUsage;
  // The source's colours go into this object's own palettes, created if needed; the source's
  // pointers are passed as they are, without creating them.
  GetPalette()->Assign(AOptions->Palette.get());
  GetFixedPalette()->Assign(AOptions->FixedPalette.get());
  PaletteIndex = AOptions->PaletteIndex;
  ExtraFlag = AOptions->ExtraFlag;
  SecondPaletteIndex = AOptions->SecondPaletteIndex;
  MaxColorCount = AOptions->MaxColorCount;
  KeepWholePalette = AOptions->KeepWholePalette;
  UseAsGrayPalette = AOptions->UseAsGrayPalette;
  GrayPaletteParam = AOptions->GrayPaletteParam;
  UseSourcePalette = AOptions->UseSourcePalette;
  UseOnlyOriginalColors = AOptions->UseOnlyOriginalColors;
  MaxFlickering = AOptions->MaxFlickering;
  ColorUsage = AOptions->ColorUsage;
  GigaCalculation = AOptions->GigaCalculation;
  ExcludeGrayMixes = AOptions->ExcludeGrayMixes;
  PaletteMode = AOptions->PaletteMode;
  ColorMask = AOptions->ColorMask;
  ColorMask2 = AOptions->ColorMask2;
  GigaStyle = AOptions->GigaStyle;
  SafeMode = AOptions->SafeMode;
  CustomColor1 = AOptions->CustomColor1;
  CustomColor2 = AOptions->CustomColor2;
  CustomColor3 = AOptions->CustomColor3;
  CustomColor4 = AOptions->CustomColor4;
  HAMInitialLines = AOptions->HAMInitialLines;
  HAMPrevLines = AOptions->HAMPrevLines;
  HAMNextLines = AOptions->HAMNextLines;
  HAMMaxChangeCount = AOptions->HAMMaxChangeCount;
  DitherMethod = AOptions->DitherMethod;
  ErrorDiffusion = AOptions->ErrorDiffusion;
  LimitErrorInsideBlock = AOptions->LimitErrorInsideBlock;
  LimitErrorAtBlockBoundary = AOptions->LimitErrorAtBlockBoundary;
  Serpentine = AOptions->Serpentine;
  LightnessFix = AOptions->LightnessFix;
  SaturationFix = AOptions->SaturationFix;
  ColorDiffMethod = AOptions->ColorDiffMethod;
  WriteFileHeader = AOptions->WriteFileHeader;
  Comment = AOptions->Comment;
}

TKvPalette256* TKvDestEngineOptions::GetPalette() {
  if (!Palette) Palette = std::make_unique<TKvPalette256>();
  return Palette.get();
}

// Gives the base palette type: a hardware palette of another kind stays as it is.
TKvPalette* TKvDestEngineOptions::GetHardwarePalette() {
  if (!HardwarePalette) HardwarePalette = std::make_unique<TKvPalette256>();
  return HardwarePalette.get();
}

TKvPalette256& TKvDestEngineOptions::GetHardwarePalette256() {
  // Anything but a TKvPalette256, including no palette, is replaced by a new empty one, which
  // drops the colours of the old one.
  if (!dynamic_cast<TKvPalette256*>(HardwarePalette.get())) HardwarePalette = std::make_unique<TKvPalette256>();
  return static_cast<TKvPalette256&>(*HardwarePalette);
}

TKvPalette256* TKvDestEngineOptions::GetFixedPalette() {
  if (!FixedPalette) FixedPalette = std::make_unique<TKvPalette256>();
  return FixedPalette.get();
}

// BorderColor is $RRGGBB; its top byte is ignored.
TKvStdRGBColor TKvDestEngineOptions::GetBorderStdRGB() const {
  return {static_cast<uint8_t>(BorderColor >> 16), static_cast<uint8_t>(BorderColor >> 8),
          static_cast<uint8_t>(BorderColor)};
}

TKvLinRGBColor TKvDestEngineOptions::GetBorderLinRGB() const {
  const TKvStdRGBColor c = GetBorderStdRGB();
  // Each channel goes through the sRGB curve on its own.
  return {StdToLin(c.R), StdToLin(c.G), StdToLin(c.B)};
}

TKvSize TKvDestEngineOptions::GetPixelAspectRatio() const {
  // A value past the table (only a direct write can store one) reads as 1:1.
  if (PixelAspect >= PixelAspectCount) return {1, 1};
  return PixelAspectRatios[PixelAspect];
}

void TKvDestEngineOptions::SetPosition(TKvPosition AValue) {
  // poCentred is the last position, so the count is one past it.
  CheckNamed("position", AValue, poCentred + 1);
  Store(Position, AValue);
}
void TKvDestEngineOptions::SetPixelAspect(TKvPixelAspect AValue) {
  CheckNamed("pixel aspect", AValue, PixelAspectCount);
  Store(PixelAspect, AValue);
}
// Any value is accepted; only its low three bytes are read as a colour.
void TKvDestEngineOptions::SetBorderColor(int32_t AValue) { Store(BorderColor, AValue); }

void TKvDestEngineOptions::SetPalette(const TKvPalette256* APalette) {
  TKvPalette256* p = GetPalette();
  // Compared before Assign, as afterwards the colours would always match.
  if (!p->SameColors(APalette)) Modified = true;
  p->Assign(APalette);
}

void TKvDestEngineOptions::SetPaletteUsage(TKvPaletteUsage AValue) {
  CheckNamed("palette usage", AValue, PaletteUsageCount);
  Store(PaletteUsage, AValue);
}

void TKvDestEngineOptions::SetFixedPalette(const TKvPalette256* APalette) {
  TKvPalette256* p = GetFixedPalette();
  if (!p->SameColors(APalette)) Modified = true;
  p->Assign(APalette);
}

void TKvDestEngineOptions::SetBorderIndex(int32_t AValue) { Store(BorderIndex, AValue); }
void TKvDestEngineOptions::SetPaletteIndex(int32_t AValue) { Store(PaletteIndex, AValue); }
void TKvDestEngineOptions::SetExtraFlag(bool AValue) { Store(ExtraFlag, AValue); }
void TKvDestEngineOptions::SetSecondPaletteIndex(int32_t AValue) { Store(SecondPaletteIndex, AValue); }
void TKvDestEngineOptions::SetMaxFlickering(int32_t AValue) {
  // A percentage: values outside 0..100 are held at its ends.
  Store(MaxFlickering, Clamp(AValue, 0, 100));
}
void TKvDestEngineOptions::SetColorUsage(TKvColorUsage AValue) {
  CheckNamed("color usage", AValue, cuBrightOnly + 1);
  Store(ColorUsage, AValue);
}
void TKvDestEngineOptions::SetGigaCalculation(TKvGigaCalculation AValue) {
  CheckNamed("gigascreen calculation", AValue, gcLinear + 1);
  Store(GigaCalculation, AValue);
}
void TKvDestEngineOptions::SetExcludeGrayMixes(bool AValue) { Store(ExcludeGrayMixes, AValue); }
void TKvDestEngineOptions::SetMaxColorCount(int32_t AValue) {
  // At most 256, the size of a TKvPalette256.
  Store(MaxColorCount, Clamp(AValue, 0, 256));
}
void TKvDestEngineOptions::SetKeepWholePalette(bool AValue) { Store(KeepWholePalette, AValue); }
void TKvDestEngineOptions::SetUseAsGrayPalette(bool AValue) { Store(UseAsGrayPalette, AValue); }
void TKvDestEngineOptions::SetGrayPaletteParam(int32_t AValue) {
  Store(GrayPaletteParam, Clamp(AValue, 0, 100));
}
void TKvDestEngineOptions::SetUseSourcePalette(bool AValue) { Store(UseSourcePalette, AValue); }
void TKvDestEngineOptions::SetUseOnlyOriginalColors(bool AValue) {
  Store(UseOnlyOriginalColors, AValue);
}
void TKvDestEngineOptions::SetColorMask(const TKvColorMask& AValue) { Store(ColorMask, AValue); }
void TKvDestEngineOptions::SetColorMask2(const TKvColorMask& AValue) { Store(ColorMask2, AValue); }
void TKvDestEngineOptions::SetGigaStyle(TKvGigaStyle AValue) {
  CheckNamed("gigascreen style", AValue, gsMixed + 1);
  Store(GigaStyle, AValue);
}
void TKvDestEngineOptions::SetSafeMode(bool AValue) { Store(SafeMode, AValue); }
void TKvDestEngineOptions::SetCustomColor1(const TKvStdRGBColor& AValue) { Store(CustomColor1, AValue); }
void TKvDestEngineOptions::SetCustomColor2(const TKvStdRGBColor& AValue) { Store(CustomColor2, AValue); }
void TKvDestEngineOptions::SetCustomColor3(const TKvStdRGBColor& AValue) { Store(CustomColor3, AValue); }
void TKvDestEngineOptions::SetCustomColor4(const TKvStdRGBColor& AValue) { Store(CustomColor4, AValue); }
// No picture of any mode has more lines than the largest size, and no line
// changes more colours than a palette holds: larger counts mean no more, and
// would only overflow the sums and sizes made of them.
void TKvDestEngineOptions::SetHAMInitialLines(int32_t AValue) {
  Store(HAMInitialLines, Clamp(AValue, 1, TKvPictureSizes{}.Most.Height));
}
void TKvDestEngineOptions::SetHAMPrevLines(int32_t AValue) {
  Store(HAMPrevLines, Clamp(AValue, 0, TKvPictureSizes{}.Most.Height));
}
void TKvDestEngineOptions::SetHAMNextLines(int32_t AValue) {
  Store(HAMNextLines, Clamp(AValue, 0, TKvPictureSizes{}.Most.Height));
}
void TKvDestEngineOptions::SetHAMMaxChangeCount(int32_t AValue) {
  // At least one change per line and at most 256, as many as a palette holds.
  Store(HAMMaxChangeCount, Clamp(AValue, 1, 256));
}
void TKvDestEngineOptions::SetDitherMethod(TKvDitherMethod AValue) {
  // The count comes from the method list itself, so adding a method needs no change here.
  CheckNamed("dither method", AValue, static_cast<int>(KvDitherMethods().size()));
  Store(DitherMethod, AValue);
}
void TKvDestEngineOptions::SetErrorDiffusion(int32_t AValue) {
  Store(ErrorDiffusion, Clamp(AValue, 0, 100));
}
void TKvDestEngineOptions::SetLimitErrorInsideBlock(bool AValue) {
  Store(LimitErrorInsideBlock, AValue);
}
void TKvDestEngineOptions::SetLimitErrorAtBlockBoundary(bool AValue) {
  Store(LimitErrorAtBlockBoundary, AValue);
}
void TKvDestEngineOptions::SetSerpentine(bool AValue) { Store(Serpentine, AValue); }
void TKvDestEngineOptions::SetLightnessFix(int32_t AValue) {
  // Held within -90..90, as is SaturationFix below.
  Store(LightnessFix, Clamp(AValue, -90, 90));
}
void TKvDestEngineOptions::SetSaturationFix(int32_t AValue) {
  Store(SaturationFix, Clamp(AValue, -90, 90));
}
void TKvDestEngineOptions::SetColorDiffMethod(TKvColorMetric AValue) {
  CheckNamed("color difference method", AValue, cmCMC + 1);
  Store(ColorDiffMethod, AValue);
}
void TKvDestEngineOptions::SetWriteFileHeader(bool AValue) { Store(WriteFileHeader, AValue); }

// Bytes are compared unsigned, so bytes of 128 and above are kept: "  a b\n" becomes "a b", and
// blanks inside are kept.
void TKvDestEngineOptions::SetComment(const std::string& AValue) {
  // Blanks and control characters go from both ends.
  size_t b = 0, e = AValue.size();
  while (b < e && static_cast<unsigned char>(AValue[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(AValue[e - 1]) <= ' ') --e;
  Store(Comment, AValue.substr(b, e - b));
}

// A fixed-size mode takes only its default size as the largest, with the least size and step left
// at the TKvPictureSizes defaults; SetWidth and SetHeight do nothing here.
TKvPictureSizes TKvDestFixedSizeEngineOptions::GetPictureSizes() const { return {.Most = GetDefaultSize()}; }
void TKvDestFixedSizeEngineOptions::SetWidth(int32_t) {}
void TKvDestFixedSizeEngineOptions::SetHeight(int32_t) {}

// ---------------------------------------------------------------------------
// ZX and SPECTRA palette builders

namespace {

// Five models, one per palette type from ptPulsar to ptOrthodox in that order: six levels indexed
// by the level numbers of MixedLevel and AddZxColors, and a 3 x 3 matrix that mixes the three
// channel levels into each output channel.
const TKvZxColorModel kZxModels[5] = {
    {{0, 118, 205, 233, 255, 159}, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}},  // ptPulsar (205)
    {{0, 150, 188, 232, 255, 188}, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}},  // ptColoredLinear
    {{0, 96, 160, 224, 255, 160}, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}},   // ptAlone (160)
    {{0, 150, 128, 232, 255, 188}, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}},  // ptStdRGBMiddle (128)
    {{0, 118, 205, 233, 255, 159}, {{208, 0, 0}, {0, 228, 0}, {0, 0, 255}}},  // ptOrthodox
};

// Channel bits of a ZX colour number.
constexpr int kBlueBit = 1, kRedBit = 2, kGreenBit = 4, kBrightBit = 8;

// The level of one channel for the pair of frame colours (a, b).
int MixedLevel(int a, int b, int channelBit) {
  // Example for the red bit: a = 2 (red) and b = 10 (bright red) are both set with one bright,
  // giving 3; a = 2 and b = 0 set only a, which is not bright, giving 1.
  const bool sa = (a & channelBit) != 0, sb = (b & channelBit) != 0;
  const bool ba = (a & kBrightBit) != 0, bb = (b & kBrightBit) != 0;
  if (!sa && !sb) return 0;
  if (sa != sb) return (sa ? ba : bb) ? 5 : 1;
  if (ba && bb) return 4;
  if (!ba && !bb) return 2;
  return 3;
}

}  // namespace

const TKvZxColorModel& ZxColorModel(TKvPaletteType APaletteType) {
  // Any other palette type falls back to the ptColoredLinear model.
  if (APaletteType >= ptPulsar && APaletteType <= ptOrthodox) return kZxModels[APaletteType - ptPulsar];
  return kZxModels[ptColoredLinear - ptPulsar];
}

TKvStdRGBColor ZxModelColor(const TKvZxColorModel& AModel, int ALevelR, int ALevelG, int ALevelB) {
  const double r = AModel.Levels[ALevelR], g = AModel.Levels[ALevelG], b = AModel.Levels[ALevelB];
  auto row = [&](int k) {
    // Row k weights the three levels and divides by 255: with the row {208, 0, 0}, a red level of
    // 255 gives 208.
    const double v = (r * AModel.Matrix[k][0] + g * AModel.Matrix[k][1] + b * AModel.Matrix[k][2]) / 255;
    // Rounded and then clamped, so a row summing past 255 still gives a byte.
    return static_cast<uint8_t>(std::clamp<int64_t>(Round(v), 0, 255));
  };
  return {row(0), row(1), row(2)};
}

void TKvDestEngineOptions::AddZxColors(TKvPalette256* p, int AFirst, int ALast) const {
  const TKvZxColorModel& m = ZxColorModel(PaletteType);
  for (int i = AFirst; i <= ALast; ++i) {
    // Colours 0..7 take level 2 and bright colours 8..15 take level 4 in each channel whose bit is
    // set: colour 10 (bright + red) gives red level 4 and green and blue level 0.
    const int on = i < 8 ? 2 : 4;
    p->AddStdRGB(ZxModelColor(m, (i & kRedBit) ? on : 0, (i & kGreenBit) ? on : 0,
                              (i & kBlueBit) ? on : 0));
  }
}

void TKvDestEngineOptions::SetBlackWhitePalette() {
  // Ignored inside a batch; UpdatePalette is expected to call it again once the batch closes.
  if (UpdateCount > 0) return;
  TKvPalette256* p = GetPalette();
  p->Clear();
  p->AddUniqueLinRGB(LinRGBBlack);
  p->AddUniqueLinRGB(LinRGBWhite);
}

void TKvDestEngineOptions::BuildZxPalette() {
  if (UpdateCount > 0) return;
  if (PaletteMode == pmBlackWhite) {
    SetBlackWhitePalette();
    return;
  }
  GetPalette()->Clear();
  AddZxColors(GetPalette(), 0, 15);
}

void TKvDestEngineOptions::BuildZxPaletteSubset() {
  if (UpdateCount > 0) return;
  GetPalette()->Clear();
  if (PaletteMode == pmGray) {
    // Gray mode keeps only colours 0, 7, 8 and 15, the ones whose channels are all set or all
    // clear.
    for (int i : {0, 7, 8, 15}) AddZxColors(GetPalette(), i, i);
  } else {
    AddZxColors(GetPalette(), 0, 15);
  }
}

void TKvDestEngineOptions::BuildZxBrightPalette() {
  if (UpdateCount > 0) return;
  GetPalette()->Clear();
  AddZxColors(GetPalette(), 8, 15);
}

void TKvDestEngineOptions::BuildZxGigaPalette(bool AOrdered) {
  // MaxFlickering as a fraction of linear gray: 40 lets two frame colours differ by at most 0.4 in
  // luminance.
  const double D = MaxFlickering / 100.0;
  // The base is always the sixteen model colours: the pairs below read all
  // of them, also in black-and-white mode.
  auto base = std::make_unique<TKvPalette256>();
  AddZxColors(base.get(), 0, 15);
  const TKvZxColorModel& m = ZxColorModel(PaletteType);
  TKvPalette256* p = GetPalette();
  p->Clear();
  auto inSet = [](int c) { return c == 0 || c == 7 || c == 8 || c == 15; };
  // Every ordered pair of the sixteen colours, i and j, adds one colour and sets the Skip of the
  // entry the add returns.
  for (int i = 0; i < 16; ++i) {
    for (int j = 0; j < 16; ++j) {
      int k;
      // Linear calculation takes the mean of the two linear colours; otherwise the model mixes the
      // channel levels of the pair through MixedLevel.
      if (GigaCalculation == gcLinear) {
        k = p->AddLinRGB(MiddleLinRGB(base->Colors[j].GetLinRGB(), base->Colors[i].GetLinRGB()));
      } else {
        k = p->AddStdRGB(ZxModelColor(m, MixedLevel(j, i, kRedBit), MixedLevel(j, i, kGreenBit),
                                      MixedLevel(j, i, kBlueBit)));
      }
      // A pair whose luminances differ by more than D is marked skipped.
      bool skip = std::fabs(base->Colors[j].GetLinGray() - base->Colors[i].GetLinGray()) > D;
      if ((ColorUsage == cuDarkOnly || ColorUsage == cuDarkOnlyForceBright) && (i > 7 || j > 7)) skip = true;
      if (ColorUsage == cuBrightOnly && (i < 8 || j < 8)) skip = true;
      // Mixes that come out as a gray other than black or white are left out unless one colour of
      // the pair is 7.
      if (ExcludeGrayMixes && i != 7 && j != 7) {
        const TKvStdRGBColor c = p->Colors[k].GetStdRGB();
        if (c.R == c.G && c.G == c.B && c.R != 0 && c.R != 255) skip = true;
      }
      // Ordered mode keeps each pair once, with j not below i.
      if (AOrdered && j < i) skip = true;
      if (PaletteMode == pmGray && (!inSet(i) || !inSet(j))) skip = true;
      if (SafeMode && i < 8 && j > 7) skip = true;
      // A pair with a bright i and a non-bright j is always skipped.
      if (i > 7 && j < 8) skip = true;
      p->Colors[k].Skip = skip;
    }
  }
}

void TKvDestEngineOptions::BuildSpectraPalette() {
  // The two 15-colour types take the 15-colour builders; every other type takes the 64-colour
  // ones.
  if (PaletteType == ptColored15x1 || PaletteType == ptColored15x2) {
    if (PaletteMode == pmGray)
      BuildSpectra15GrayPalette();
    else
      BuildSpectra15Palette();
  } else {
    if (PaletteMode == pmGray)
      BuildSpectra64GrayPalette();
    else
      BuildSpectra64Palette();
  }
}

void TKvDestEngineOptions::BuildSpectra15Palette() {
  TKvPalette256* p = GetPalette();
  p->Clear();
  for (int i = 0; i < 16; ++i) {
    // Non-bright colours are half linear intensity and bright ones full, in the channels whose
    // bits are set.
    const double on = i < 8 ? 0.5 : 1.0;
    p->AddLinRGB({(i & kRedBit) ? on : 0.0, (i & kGreenBit) ? on : 0.0, (i & kBlueBit) ? on : 0.0});
  }
}

namespace {
// Four levels per channel, which give 4 x 4 x 4 = 64 colours.
const uint8_t kSpectraLevels[4] = {0x00, 0x59, 0xB9, 0xFF};
}

void TKvDestEngineOptions::BuildSpectra64Palette() {
  TKvPalette256* p = GetPalette();
  p->Clear();
  // Green is the outer loop, then red, then blue, so the entry index is g * 16 + r * 4 + b: index
  // 22 is green 1, red 1, blue 2.
  for (int g = 0; g < 4; ++g)
    for (int r = 0; r < 4; ++r)
      for (int b = 0; b < 4; ++b) p->AddRGB(kSpectraLevels[r], kSpectraLevels[g], kSpectraLevels[b]);
}

void TKvDestEngineOptions::BuildSpectra15GrayPalette() {
  TKvPalette256* p = GetPalette();
  p->Clear();
  p->AddLinRGB({0, 0, 0});
  p->AddLinRGB({0.5, 0.5, 0.5});
  p->AddLinRGB({1, 1, 1});
}

void TKvDestEngineOptions::BuildSpectra64GrayPalette() {
  TKvPalette256* p = GetPalette();
  p->Clear();
  // The four grays, one for each level.
  for (uint8_t v : kSpectraLevels) p->AddRGB(v, v, v);
}
