/*
 * Keeps the registry of converter engine classes, grouped by platform, and holds the routines the
 * converters share: colour captions, the 5-bit and 6-bit level tables with their interval search,
 * and the palette choosers. InitKvDestEngines must run before DestEngineList or RegisterDestEngine
 * is used, since it creates the registry and fills the level tables. ReducePalette and
 * QuantizePalette both first try the colours that a dither of the picture actually uses. Only when
 * these are missing or too many does ReducePalette merge colours and QuantizePalette quantize
 * them. ConvertChosenColors picks one of these paths by the palette mode.
 */
#include "app/KvDestEngines.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "bitmap/B32.h"
#include "core/KvDestEngineOptions.h"
#include "core/KvErrors.h"
#include "core/KvImage.h"
#include "core/KvKMeans.h"
#include "core/KvPalette.h"
#include "rtl/KvSysUtils.h"
#include "shell/noxShellBaseExtension.h"

namespace {

// Null before InitKvDestEngines and after DoneKvDestEngines; DestEngineList raises while it is
// null.
std::unique_ptr<TKvDestEngineList> GDestEngineList;

// Platforms and modes are looked up by name without regard to ASCII case.
bool SameEngineName(const std::string& A, const std::string& B) {
  // Differing lengths end the test early; each byte goes through unsigned char because a negative
  // char is outside the range std::tolower accepts.
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(A[i])) != std::tolower(static_cast<unsigned char>(B[i]))) return false;
  return true;
}

[[noreturn]] void ListIndexError(int AIndex) {
  throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
}

}  // namespace

const std::string& TKvDestSubTypes::GetString(int AIndex) const {
  // Any index outside 0..count-1 raises EListError with the index in the message, as do the other
  // indexed getters here.
  if (AIndex < 0 || AIndex >= GetCount()) ListIndexError(AIndex);
  return FItems[static_cast<size_t>(AIndex)].first;
}

const TKvDestEngineClass* TKvDestSubTypes::GetObject(int AIndex) const {
  if (AIndex < 0 || AIndex >= GetCount()) ListIndexError(AIndex);
  return FItems[static_cast<size_t>(AIndex)].second;
}

int TKvDestSubTypes::IndexOf(const std::string& AName) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (SameEngineName(FItems[i].first, AName)) return static_cast<int>(i);
  return -1;
}

void TKvDestSubTypes::AddObject(const std::string& AName, const TKvDestEngineClass* AClass) {
  FItems.emplace_back(AName, AClass);
}

void TKvDestEngineList::Add(const TKvDestEngineClass& AClass) {
  const std::string LPlatform = AClass.GetPlatformName();
  // The platform match here is case-sensitive, unlike IndexOf, so "Foo" and "foo" make two entries
  // and IndexOf finds only the first; the same mode name registered twice is kept twice.
  for (auto& LEntry : FPlatforms)
    if (LEntry.first == LPlatform) {
      LEntry.second->AddObject(AClass.GetModeName(), &AClass);
      return;
    }
  // A class whose new platform entry cannot be made stays unregistered.
  try {
    auto LSubTypes = std::make_unique<TKvDestSubTypes>();
    LSubTypes->AddObject(AClass.GetModeName(), &AClass);
    FPlatforms.emplace_back(LPlatform, std::move(LSubTypes));
  } catch (...) {
  }
}

const std::string& TKvDestEngineList::GetString(int APlatformIndex) const {
  if (APlatformIndex < 0 || APlatformIndex >= GetCount()) ListIndexError(APlatformIndex);
  return FPlatforms[static_cast<size_t>(APlatformIndex)].first;
}

TKvDestSubTypes& TKvDestEngineList::GetSubTypes(int APlatformIndex) const {
  if (APlatformIndex < 0 || APlatformIndex >= GetCount()) ListIndexError(APlatformIndex);
  return *FPlatforms[static_cast<size_t>(APlatformIndex)].second;
}

int TKvDestEngineList::IndexOf(const std::string& AName) const {
  for (size_t i = 0; i < FPlatforms.size(); ++i)
    if (SameEngineName(FPlatforms[i].first, AName)) return static_cast<int>(i);
  return -1;
}

std::string ColorName(const TKvStdRGBColor& AColor) {
  struct TNamed {
    uint8_t R, G, B;
    const char* Name;
  };
  // Several different RGB values share one name; the first exact match wins, and any other colour
  // falls through to hexadecimal.
  static const TNamed Named[] = {
      {0x00, 0x00, 0x00, "Black"},   {0x00, 0x00, 0xFF, "Blue"},    {0xFF, 0x00, 0x00, "Red"},
      {0x90, 0x00, 0x00, "Red"},     {0xC0, 0x00, 0x00, "Red"},     {0xFF, 0x00, 0xFF, "Magenta"},
      {0x90, 0x00, 0xFF, "Magenta"}, {0xC0, 0x00, 0xFF, "Magenta"}, {0x00, 0xFF, 0x00, "Green"},
      {0x90, 0xFF, 0x00, "Green"},   {0xC0, 0xFF, 0x00, "Green"},   {0x00, 0xFF, 0xFF, "Cyan"},
      {0xFF, 0xFF, 0x00, "Yellow"},  {0xFF, 0xFF, 0xFF, "White"},
  };
  for (const TNamed& LNamed : Named)
    if (LNamed.R == AColor.R && LNamed.G == AColor.G && LNamed.B == AColor.B) return LNamed.Name;
  // Six hex digits and the terminator fit in 8 bytes, because each uint8_t component prints as
  // exactly two digits; for example R=0x12, G=0x34, B=0x56 gives "123456".
  char LText[8];
  std::snprintf(LText, sizeof(LText), "%02X%02X%02X", AColor.R, AColor.G, AColor.B);
  return LText;
}

double Level5Table[32];
double Level6Table[64];

void InitLevelTables() {
  for (int i = 0; i < 32; ++i) Level5Table[i] = Std5ToLin(i);
  for (int i = 0; i < 64; ++i) Level6Table[i] = Std6ToLin(i);
}

namespace {

// Values at or below 0 give (0,0) and values at or above 1 give (1,1). Other values take the first
// adjacent pair with ATable[i] <= AValue <= ATable[i+1]. A NaN fails every comparison and falls
// through to RaiseLevelOutOfRange.
void FindLevelBounds(const double* ATable, int ACount, double AValue, double& ALow, double& AHigh) {
  if (AValue <= 0) {
    ALow = AHigh = 0;
    return;
  }
  if (AValue >= 1) {
    ALow = AHigh = 1;
    return;
  }
  for (int i = 0; i + 1 < ACount; ++i)
    if (ATable[i] <= AValue && AValue <= ATable[i + 1]) {
      ALow = ATable[i];
      AHigh = ATable[i + 1];
      return;
    }
  RaiseLevelOutOfRange();
}

}  // namespace

void FindLevel5Bounds(double AValue, double& ALow, double& AHigh) {
  FindLevelBounds(Level5Table, 32, AValue, ALow, AHigh);
}

void FindLevel6Bounds(double AValue, double& ALow, double& AHigh) {
  FindLevelBounds(Level6Table, 64, AValue, ALow, AHigh);
}

TKvDestEngineList& DestEngineList() {
  // Reached before InitKvDestEngines or after DoneKvDestEngines.
  if (!GDestEngineList) throw Exception("Internal error");
  return *GDestEngineList;
}

void RegisterDestEngine(const TKvDestEngineClass& AClass) { DestEngineList().Add(AClass); }

void RefuseBitmapSizeNotTaken(const TKvDestEngineClass& AClass, const TKvConvertArgs& AArgs) {
  // The sizes come from options of the mode's own class: the caller's may be
  // of another class, and some sizes follow option values (a palette mode, a
  // change count), which the copy takes over.
  auto LOwn = AClass.Create()->CreateOptions();
  LOwn->Assign(&AArgs.Options);
  LOwn->RefuseSizeNotTaken(AArgs.Bitmap.GetWidth(), AArgs.Bitmap.GetHeight());
}

void RegisterDestEngines(const std::vector<const TKvDestEngineClass*>& AClasses) {
  for (const TKvDestEngineClass* c : AClasses) RegisterDestEngine(*c);
}

void AdjustOnce(std::initializer_list<TKvImage*> AImages, TKvDestEngineOptions& AOptions) {
  for (TKvImage* image : AImages) image->Adjust(AOptions.LightnessFix, AOptions.SaturationFix);
  // The fixes are cleared only after the loop, so every image in the list gets the same fix
  // values.
  AOptions.SetLightnessFix(0);
  AOptions.SetSaturationFix(0);
}

void InitKvDestEngines() {
  GDestEngineList = std::make_unique<TKvDestEngineList>();
  InitLevelTables();
}

void DoneKvDestEngines() { GDestEngineList.reset(); }

bool TKvDestEngine::ReducePalette(bool* AAbort, TKvImage& AImage, TKvPalette256& APalette, int AMaxCount,
                                  TKvDestEngineOptions& AOptions, int& ADark, int& ABright) {
  AOptions.SetUseAsGrayPalette(true);
  TKvPalette256* LPalette = &APalette;
  std::unique_ptr<TKvPalette256> LTemporary;
  // APalette is still read by the dither after LResult, which is the options' palette, is cleared
  // at the next steps; when both are the same object, a copy is read instead.
  if (LPalette == AOptions.GetPalette()) {
    LTemporary = std::make_unique<TKvPalette256>();
    LTemporary->AssignColors(LPalette);
    LPalette = LTemporary.get();
  }
  TKvPalette256& LResult = *AOptions.GetPalette();
  TKvPalette256& LFixed = *AOptions.GetFixedPalette();
  TKvPalette256 LUsed;
  // LResult starts with the fixed colours, and the dither adds the colours it uses to both LResult
  // and LUsed; on any failure LResult is emptied so that the merge path below is taken.
  try {
    LResult.Clear();
    LResult.AddColors(&LFixed);
    AImage.CollectDitheredColors(AAbort, AOptions, *LPalette, {&LResult, &LUsed}, 0);
  } catch (...) {
    // Nothing collected: the colours are merged below.
    LResult.Clear();
  }
  const int LCount = LResult.Count;
  // The colours fit. For example, with AMaxCount 4, one fixed colour and three dithered colours,
  // the count is 4. The fixed palette then gains the used colours, and growing past AMaxCount
  // raises an internal error.
  if (LCount > 0 && LCount <= AMaxCount) {
    LUsed.SortByGray(0);
    LResult.Assign(&LUsed);
    LResult.SortByGray(LFixed.Count);
    LFixed.AddUniqueColors(&LUsed);
    if (LFixed.Count > AMaxCount) RaiseInternalError();
    return true;
  }
  // Nothing was collected, or too many colours were: the fixed palette merges a copy of the
  // candidate colours down to AMaxCount and reports the dark and bright entries.
  LResult.AssignColors(LPalette);
  return LFixed.MergeColors(&LResult, AMaxCount, ADark, ABright);
}

bool TKvDestEngine::ReducePaletteEx(bool* AAbort, TKvImage& AImage, TKvPalette& AExtraPalette,
                                    TKvPalette256& APalette, int AMaxCount, TKvDestEngineOptions& AOptions,
                                    int& ADark, int& ABright) {
  const bool LResult = ReducePalette(AAbort, AImage, APalette, AMaxCount, AOptions, ADark, ABright);
  TKvPalette256& LFixed = *AOptions.GetFixedPalette();
  // The extra colour is offered only while the fixed palette still has room below AMaxCount.
  if (LFixed.Count < AMaxCount) {
    const int LIndex = AExtraPalette.FindNearest(AOptions.GetBorderLinRGB());
    LFixed.AddUniqueStdRGB(AExtraPalette.GetStdRGB(LIndex));
  }
  return LResult;
}

std::unique_ptr<TKvBitmap> TKvDestEngine::ConvertColorPair(bool* AAbort, TKvImage& AImage, TKvData* AScreen,
                                                           int AMaxCount, TKvDestEngineOptions& AOptions) {
  TKvPalette256& result = *AOptions.GetPalette();
  TKvPalette256& fixed = *AOptions.GetFixedPalette();
  int dark = 0, bright = 0;
  // AddColorPair chooses the dark and bright entries the conversion uses; the result palette
  // becomes the fixed palette only after the conversion has read it.
  fixed.AddColorPair(&result, AMaxCount, dark, bright);
  auto preview = AImage.ConvertBW(AAbort, AOptions, AScreen, &fixed, dark, bright);
  result.Assign(&fixed);
  return preview;
}

std::unique_ptr<TKvBitmap> TKvDestEngine::ConvertReducedGray(bool* AAbort, TKvImage& AImage, TKvData* AScreen,
                                                             TKvPalette256& AGrays, int AMaxCount,
                                                             TKvDestEngineOptions& AOptions) {
  TKvPalette256& result = *AOptions.GetPalette();
  TKvPalette256& fixed = *AOptions.GetFixedPalette();
  int dark = 0, bright = 0;
  std::unique_ptr<TKvBitmap> preview;
  if (ReducePalette(AAbort, AImage, AGrays, AMaxCount, AOptions, dark, bright))
    preview = AImage.ConvertIndexed(AAbort, AOptions, AScreen, result, &fixed);
  else
    preview = AImage.ConvertBW(AAbort, AOptions, AScreen, &fixed, dark, bright);
  result.Assign(&fixed);
  return preview;
}

std::unique_ptr<TKvBitmap> TKvDestEngine::ConvertChosenColors(bool* AAbort, TKvImage& AImage, TKvData* AScreen,
                                                              TKvPalette256* AGrays, TKvPalette& AColors, int AMaxCount,
                                                              TKvDestEngineOptions& AOptions) {
  TKvPalette256& result = *AOptions.GetPalette();
  // The result palette is set to black and white first, because ConvertColorPair takes its pair
  // from it.
  if (AOptions.PaletteMode == pmBlackWhite) {
    result.FillBlackWhite();
    return ConvertColorPair(AAbort, AImage, AScreen, AMaxCount, AOptions);
  }
  if (AOptions.PaletteMode == pmGray) return ConvertReducedGray(AAbort, AImage, AScreen, *AGrays, AMaxCount, AOptions);
  QuantizePalette(AAbort, AImage, AColors, AMaxCount, AOptions);
  AImage.FitToPaletteGray(result);
  return AImage.ConvertIndexed(AAbort, AOptions, AScreen, result, nullptr);
}

void TKvDestEngine::QuantizePalette(bool* AAbort, TKvImage& AImage, TKvPalette& APalette, int AMaxCount,
                                    TKvDestEngineOptions& AOptions, const TBitmap32* ASource) {
  TKvPalette256& LResult = *AOptions.GetPalette();
  // APalette must differ from the result palette, because the result palette is cleared while
  // APalette is still read.
  if (&APalette == &LResult) RaiseInternalError();
  TKvPalette256& LFixed = *AOptions.GetFixedPalette();
  // The fixed colours, then those of a dither of the picture's first ARows
  // rows to APalette (0: of all rows); none when the dither fails. True when
  // they overflowed the palette.
  auto collect = [&](TKvPalette256& ATo, int ARows) {
    try {
      ATo.Clear();
      ATo.AddColors(&LFixed);
      if (AOptions.PaletteMode == pmCustom) ATo.AddSelectedColors(AOptions.ColorMask, &APalette);
      // Collected row by row: the dither stops where the colours overflow
      // the palette.
      AImage.CollectDitheredColors(AAbort, AOptions, APalette, {&ATo}, ARows);
    } catch (const ETooManyColors&) {
      // Only ETooManyColors counts as an overflow; any other failure also empties ATo but returns
      // false, so the caller sees a count of 0 and quantizes.
      ATo.Clear();
      return true;
    } catch (...) {
      ATo.Clear();
    }
    return false;
  };
  // The dither's error flows only down and along, so the first rows of the
  // whole picture's dither are those of a dither of the first rows alone: when
  // these already hold too many colours, the whole dither is needed only for
  // the colours it would add to a short quantization; when they overflow the
  // palette, the whole dither would overflow it too.
  const int rows = std::max(1, 16384 / std::max(AImage.GetWidth(), 1));
  bool tooMany = false, overflow = false;
  // When the picture is no taller than the prefix, the prefix dither would equal the full one, so
  // only the full collection below runs.
  if (rows < AImage.GetHeight()) {
    overflow = collect(LResult, rows);
    tooMany = LResult.Count > AMaxCount;
  }
  // The full dither runs only when the prefix neither overflowed nor exceeded AMaxCount.
  if (!tooMany && !overflow) collect(LResult, 0);
  if (LResult.Count == 0 || LResult.Count > AMaxCount) {
    std::unique_ptr<TKvPalette256> LKept;
    // A full dither's colours are kept to fill slots that quantization leaves free. With tooMany,
    // LResult holds only the prefix colours, so the full dither is collected later, and only if
    // there is room.
    if (LResult.Count > 0 && !tooMany) {
      LKept = std::make_unique<TKvPalette256>();
      LKept->Assign(&LResult);
    }
    LResult.Clear();
    {
      // The quantization reads only the picture's colours, and its own
      // buffers for a large picture's colours outweigh the picture: the
      // picture waits packed meanwhile when its pixels are plain colours.
      const bool packed = AImage.Pack(ASource);
      try {
        TKvQuantization LQuantization;
        if (AOptions.PaletteMode == pmCustom)
          LQuantization.QuantizeMasked(AAbort, AImage, AMaxCount, false, LResult, LFixed, &APalette,
                                       AOptions.ColorMask);
        else
          LQuantization.Quantize(AAbort, AImage, AMaxCount, false, LResult, &LFixed, &APalette);
      } catch (...) {
        if (packed) AImage.Unpack();
        throw;
      }
      if (packed) AImage.Unpack();
    }
    if (LResult.Count < AMaxCount && tooMany) {
      LKept = std::make_unique<TKvPalette256>();
      collect(*LKept, 0);
      if (LKept->Count == 0) LKept.reset();
    }
    // Free slots up to AMaxCount are filled from the kept colours; AddDistantColors chooses which
    // ones.
    if (LResult.Count < AMaxCount && LKept) LResult.AddDistantColors(LKept.get(), AMaxCount);
  }
  // The fixed colours keep their leading positions, and only the colours after them are sorted.
  LResult.SortByGray(LFixed.Count);
}
