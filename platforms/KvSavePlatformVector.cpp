/*
 * Converts pictures for the Vector platform into ".spr" and ".rmb" files. Each engine first
 * converts into a 4-bit TKvScreen4 buffer. WriteVectorStreams then copies that buffer into
 * whichever file screens fit its size, and each file screen builds its own plane layout and a
 * header of display-palette indexes. The plain engine picks colours by palette mode and usage,
 * keeping black at index 0 when the usage asks for it. The per-line engine plans palette changes
 * line by line and attaches them as a "pals" sub-stream. BuildVectorPalette rebuilds the hardware
 * palette from the palette type wherever colours must be matched to display indexes.
 */
#include "platforms/KvSavePlatformVector.h"

#include <algorithm>

#include "bitmap/B32.h"
#include "core/KvErrors.h"
#include "core/KvImage.h"
#include "core/KvStream.h"
#include "platforms/KvPlatformVector.h"
#include "shell/noxShellBaseExtension.h"

namespace KvSavePlatformVector {

namespace {

// Header bytes of at most 16 palette entries: the colour byte of each.
void StoreHeaderColors(const TKvPalette256& APalette, const TKvPalette256& ADisplayPalette, uint8_t* AHeader,
                       bool AReversed) {
  // Only the first VectorHeaderColors entries fit; header slots past the palette's count are not
  // written here.
  const int LCount = std::min<int>(APalette.Count, VectorHeaderColors);
  for (int i = 0; i < LCount; ++i) {
    // The header stores each colour's index in the display palette, not the colour itself.
    const uint8_t b = static_cast<uint8_t>(ADisplayPalette.LocateStdRGB(APalette.GetStdRGB(i)));
    // Reversed order puts entry 0 in the last header slot.
    AHeader[AReversed ? VectorHeaderColors - 1 - i : i] = b;
  }
}

void WriteZeros(TKvStream& AStream, int64_t ABlock) {
  static const uint8_t LZeros[256] = {};
  // Pads the stream to the next multiple of ABlock; a 300-byte stream with ABlock 128 gets 84
  // zeros, and an aligned stream gets none. ABlock must not exceed the 256 zero bytes on hand.
  const int64_t LRest = AStream.GetSize() % ABlock;
  if (LRest) AStream.Write(LZeros, ABlock - LRest);
}

}  // namespace

// ---------------------------------------------------------------------------
// ".spr"

TKvVectorSPRScreen::TKvVectorSPRScreen(TKvScreen4& ASource, const TKvPalette256& APalette,
                                       const TKvPalette256& ADisplayPalette)
    : TKvScreen4(256, 256, nullptr), FMemory(VectorVideoMemorySize, 0) {
  // The file layout is fixed at 256 x 256; WriteVectorStreams checks the size before building this
  // screen.
  if (ASource.Width != 256 || ASource.Height != 256) RaiseInternalError();
  Data = FMemory.data();
  StoreHeaderColors(APalette, ADisplayPalette, FHeader, false);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) SetPixel(x, y, ASource.GetPixel(x, y));
}

int TKvVectorSPRScreen::GetPixel(int X, int Y) {
  X = MX(X);
  const int o = VectorVideoOffset(X, Y);
  const uint8_t m = VectorVideoMask(X);
  int v = 0;
  for (int p = 0; p < 4; ++p)
    if (FMemory[static_cast<size_t>(p * VectorPlaneSize + o)] & m) v |= 8 >> p;
  return v;
}

void TKvVectorSPRScreen::SetPixel(int X, int Y, int AValue) {
  X = MX(X);
  const int o = VectorVideoOffset(X, Y);
  const uint8_t m = VectorVideoMask(X);
  for (int p = 0; p < 4; ++p) {
    uint8_t& b = FMemory[static_cast<size_t>(p * VectorPlaneSize + o)];
    b = static_cast<uint8_t>(AValue & (8 >> p) ? (b | m) : (b & ~m));
  }
}

// The output alternates literal groups and runs. A group is its 1..127 bytes followed by its
// count; a run is the byte followed by 128 plus its length of 3..127. Only one of L and R is
// non-zero at a time, because literals start only once a run is flushed and a run starts only once
// literals are flushed.
std::vector<uint8_t> EncodeVectorSpr(const uint8_t* AMemory, int ASize) {
  std::vector<uint8_t> LOut;
  uint8_t LLiterals[127];
  int L = 0, R = 0;
  uint8_t LRunByte = 0;
  auto Flush = [&] {
    if (L > 0) {
      LOut.insert(LOut.end(), LLiterals, LLiterals + L);
      LOut.push_back(static_cast<uint8_t>(L));
    }
    if (R > 0) {
      LOut.push_back(LRunByte);
      LOut.push_back(static_cast<uint8_t>(128 + R));
    }
    L = R = 0;
  };
  for (int i = 0; i < ASize; ++i) {
    const uint8_t b = AMemory[i];
    // A byte unlike the last literal just extends the group.
    if (L > 0 && LLiterals[L - 1] != b) {
      LLiterals[L++] = b;
      if (L == 127) Flush();
    } else if (L > 1 && LLiterals[L - 2] == b) {
      // The third equal byte: the two literals before it join it in a run.
      L -= 2;
      // With the pair removed, only the literals before it are written.
      Flush();
      LRunByte = b;
      R = 3;
    } else if (R > 0 && LRunByte == b) {
      // A run of 127 is written at once, and the next equal byte begins a fresh literal group.
      if (++R == 127) Flush();
    } else {
      // A different byte ends the run, which is written first. When L is 1 and the byte equals
      // that literal, the two stay literals until a third equal byte turns them into a run.
      if (R > 0) Flush();
      LLiterals[L++] = b;
      if (L == 127) Flush();
    }
  }
  // Writes the last group or run; for example, A A A A B encodes as A, 132, B, 1.
  Flush();
  return LOut;
}

void TKvVectorSPRScreen::WriteFile(TKvStream& AStream) {
  AStream.Write(FHeader, sizeof(FHeader));
  const std::vector<uint8_t> LCode = EncodeVectorSpr(FMemory.data(), VectorVideoMemorySize);
  AStream.Write(LCode.data(), static_cast<int64_t>(LCode.size()));
  // The ".spr" file is padded to a multiple of 128 bytes.
  WriteZeros(AStream, 128);
}

// ---------------------------------------------------------------------------
// ".rmb"

TKvVectorRMBScreen::TKvVectorRMBScreen(TKvScreen4& ASource, const TKvPalette256& APalette,
                                       const TKvPalette256& ADisplayPalette)
    : TKvScreen4(ASource.Width, ASource.Height, nullptr), FBytesPerRow((ASource.Width + 7) / 8) {
  // Widths must be whole bytes from 8 to 256 pixels and heights from 1 to 256, the same limits
  // WriteVectorStreams checks first.
  if (Width % 8 != 0 || FBytesPerRow < 1 || FBytesPerRow > 32 || Height < 1 || Height > 256) RaiseInternalError();
  StoreHeaderColors(APalette, ADisplayPalette, FHeader, true);
  // The bytes after the 16 colour slots hold the bytes per row and the height.
  FHeader[16] = static_cast<uint8_t>(FBytesPerRow);
  FHeader[17] = static_cast<uint8_t>(Height);
  FHeader[18] = 15;
  // Each row holds four plane lines of FBytesPerRow bytes.
  FPlanes.assign(static_cast<size_t>(4) * FBytesPerRow * Height, 0);
  Data = FPlanes.data();
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) SetPixel(x, y, ASource.GetPixel(x, y));
}

void TKvVectorRMBScreen::SetPixel(int X, int Y, int AValue) {
  X = MX(X);
  const uint8_t m = VectorVideoMask(X);
  uint8_t* p = FPlanes.data() + static_cast<size_t>(Y) * 4 * FBytesPerRow + X / 8;
  // Plane k holds bit k, the reverse of the ".spr" plane order.
  for (int k = 0; k < 4; ++k, p += FBytesPerRow) *p = static_cast<uint8_t>(AValue & (1 << k) ? (*p | m) : (*p & ~m));
}

void TKvVectorRMBScreen::WriteFile(TKvStream& AStream) {
  AStream.Write(FHeader, sizeof(FHeader));
  // The planes are written uncompressed and padded to a multiple of 256 bytes.
  AStream.Write(FPlanes.data(), static_cast<int64_t>(FPlanes.size()));
  WriteZeros(AStream, 256);
}

// ---------------------------------------------------------------------------
// Options and panels

TKvVectorEngineOptions::TKvVectorEngineOptions() {
  SetPixelAspect(pa1_0p75);
  SetPaletteType(ptColoredVirtualVector);
  SetPaletteUsage(puBlackAndColors15);
  SetPaletteMode(pmColor);
  SetMaxColorCount(16);
  SetHAMMaxChangeCount(8);
}

void TKvVectorEngineOptions::UpdatePalette() {
  if (UpdateCount > 0) return;
  TKvPalette256& result = *GetPalette();
  result.Clear();
  TKvPalette256& hardware = GetHardwarePalette256();
  // The hardware palette is rebuilt from the current type before it is sampled, so a change of
  // type shows up here.
  BuildVectorPalette(PaletteType, hardware);
  switch (PaletteMode) {
    case pmBlackWhite:
      result.AddColor(hardware.Colors[0]);
      // Black-and-white takes the first and last hardware entries.
      result.AddColor(hardware.Colors[255]);
      break;
    case pmGray:
      // The four blue levels taken as grays.
      for (int i = 0; i < 4; ++i) {
        const uint8_t b = hardware.GetStdRGB(i * 64).B;
        // Each gray level is replaced by the nearest hardware colour, so the palette holds only
        // colours the display palette has.
        result.AddColor(hardware.Colors[hardware.FindNearestStdRGB({b, b, b})]);
      }
      break;
    case pmColor:
    case pmCustom:
      result.AddColors(&hardware);
      break;
    default:
      break;
  }
}

namespace {

void AddVectorPaletteKinds(TKvDestEngineUIEx& AUI) {
  const int kinds = AUI.AddCustomPaletteComboBox();
  for (TKvPaletteType t : {ptColoredLinear, ptColoredEMU, ptColoredVirtualVector}) AUI.AddSectionItem(kinds, t);
}

constexpr TKvPixelAspectSet VectorPixelAspects = PixelAspects(pa1_1, pa1p25_1, pa1_0p75);
constexpr TKvPaletteUsageSet VectorPaletteUsages = PaletteUsages(puColors15, puBlackAndColors15, puColors16);

TKvPalette* EditedVectorPalette(TKvDestEngineOptions& AOptions, TKvPalette256& AScratch, int& AColumns) {
  // The edited palette is always the full palette of the current type, built in AScratch, with a
  // column count of 0.
  BuildVectorPalette(AOptions.PaletteType, AScratch);
  AColumns = 0;
  return &AScratch;
}

}  // namespace

TKvVectorEngineUI::TKvVectorEngineUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  AddDimensionSection(true);
  AddPositionSection(VectorPixelAspects);
  AddPaletteSeparator();
  AddVectorPaletteKinds(*this);
  AddPaletteUsageSection(VectorPaletteUsages);
  AddPaletteModeSection(PaletteModes(pmBlackWhite, pmGray, pmColor, pmCustom));
  AddDestPalette(16, 16, true);
  AddMaxColorCountSection(4, 16);
  AddFilteredFixedPaletteSection(16, 1);
  AddDitheringSection(false);
}

TKvPalette* TKvVectorEngineUI::GetEditedPalette(TKvPalette256& AScratch, int& AColumns) {
  return EditedVectorPalette(*GetOptions(), AScratch, AColumns);
}

bool TKvVectorEngineUI::AcceptFixedPalette(const TKvPalette256& APalette) {
  // Only the black-plus-15 usage demands that a fixed palette start with black; an empty palette
  // is refused in that case.
  if (GetOptions()->PaletteUsage != puBlackAndColors15) return true;
  return APalette.Count > 0 && APalette.GetStdRGB(0) == TKvStdRGBColor{0, 0, 0};
}

TKvVectorHAMEngineUI::TKvVectorHAMEngineUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  // This panel has no dimension section, since the change count sets the width.
  AddPositionSection(VectorPixelAspects);
  AddPaletteSeparator();
  AddVectorPaletteKinds(*this);
  AddPaletteUsageSection(VectorPaletteUsages);
  AddDestPalette(16, 16, true);
  AddDitheringSection(false);
}

TKvPalette* TKvVectorHAMEngineUI::GetEditedPalette(TKvPalette256& AScratch, int& AColumns) {
  return EditedVectorPalette(*GetOptions(), AScratch, AColumns);
}

// ---------------------------------------------------------------------------
// Engines

namespace {

// Writes AScreen as ".spr" (256 x 256 only) and ".rmb" (widths of whole
// bytes), each with a ".pals" sub-stream when APals is given.
void WriteVectorStreams(TKvScreen4& AScreen, const TKvPalette256& APalette, const TKvPalette256& ADisplay,
                        const std::vector<uint8_t>* APals, std::unique_ptr<TKvStreamList>& AStreams) {
  auto AddPals = [APals](TKvStream* AStream) {
    if (!APals) return;
    TKvStream* p = AStream->NewSubStream("pals", 0);
    p->Write(APals->data(), static_cast<int64_t>(APals->size()));
  };
  auto write = [&](auto&& AFile, const char* AExtension) {
    // The list is created with the first file, so no list appears when neither layout fits.
    if (!AStreams) AStreams = std::make_unique<TKvStreamList>();
    TKvStream* s = AStreams->NewStream(AExtension, 0);
    AFile.WriteFile(*s);
    AddPals(s);
  };
  // A 256 x 256 screen gets both files.
  if (AScreen.Width == 256 && AScreen.Height == 256) write(TKvVectorSPRScreen(AScreen, APalette, ADisplay), "spr");
  if (AScreen.Width % 8 == 0 && AScreen.Width <= 256 && AScreen.Height >= 1 && AScreen.Height <= 256)
    write(TKvVectorRMBScreen(AScreen, APalette, ADisplay), "rmb");
}

}  // namespace

std::unique_ptr<TKvBitmap> TKvVectorEngine::Convert(TKvConvertArgs& AArgs) {
  bool* abort = AArgs.Abort;
  TKvDestEngineOptions& options = AArgs.Options;
  const int width = AArgs.Bitmap.GetWidth(), height = AArgs.Bitmap.GetHeight();
  int maxColors = options.MaxColorCount;
  // puColors15 later inserts black at index 0, so capping the chosen colours at 15 keeps the total
  // at 16.
  if (options.PaletteUsage == puColors15 && maxColors > 15) maxColors = 15;
  TKvPalette256 display;
  BuildVectorPalette(options.PaletteType, display);
  TKvImage image(AArgs.Bitmap);
  AdjustOnce(image, options);
  // Two 4-bit pixels share a byte, and odd widths round up: width 255 takes 128 bytes per row.
  std::vector<uint8_t> block(static_cast<size_t>((width + 1) / 2) * height, 0);
  TKvScreen4 screen(width, height, block.data());
  TKvPalette256& resultPalette = *options.GetPalette();
  TKvPalette256& fixed = *options.GetFixedPalette();
  const bool blackFirst = options.PaletteUsage == puColors15;
  std::unique_ptr<TKvBitmap> result;
  switch (options.PaletteMode) {
    case pmBlackWhite: {
      int dark = 0, light = 1;
      if (fixed.Count == 0) {
        // With no fixed colours the pair is plain black and white at indexes 0 and 1.
        fixed.FillBlackWhite();
      } else {
        fixed.AddColorPair(&resultPalette, maxColors, dark, light);
        if (blackFirst) {
          // Inserting black at 0 shifts every index up by one, so light moves up and dark becomes
          // the new black.
          fixed.InsertColor(0, 0, 0, 0);
          dark = 0;
          ++light;
        }
      }
      result = image.ConvertBW(abort, options, &screen, &fixed, dark, light);
      resultPalette.Assign(&fixed);
      break;
    }
    case pmGray: {
      options.SetUseAsGrayPalette(true);
      if (fixed.Count == 0) {
        // With no fixed colours, the gray palette built by UpdatePalette is used as it is and
        // resultPalette is not replaced.
        result = image.ConvertIndexed(abort, options, &screen, resultPalette, nullptr);
        break;
      }
      int dark = 0, bright = 0;
      const bool merged = fixed.MergeColors(&resultPalette, maxColors, dark, bright);
      if (blackFirst) {
        fixed.InsertColor(0, 0, 0, 0);
        dark = 0;
        ++bright;
      }
      if (merged) {
        image.FitToPaletteGray(resultPalette);
        result = image.ConvertIndexed(abort, options, &screen, resultPalette, &fixed);
      } else {
        // The screen takes the fixed palette's own indexes of the two
        // colours, so that the written palette shows them.
        result = image.ConvertBW(abort, options, &screen, &fixed, dark, bright);
      }
      // The written palette becomes the fixed palette, with black first when it was inserted.
      resultPalette.Assign(&fixed);
      break;
    }
    case pmColor:
    case pmCustom:
      // With the black-plus-15 usage and no fixed colours, the fixed palette is seeded with black
      // before quantizing.
      if (options.PaletteUsage == puBlackAndColors15 && fixed.Count == 0) fixed.AddLinRGB(LinRGBBlack);
      TKvDestEngine::QuantizePalette(abort, image, display, maxColors, options);
      // Black goes in front of at most 15 quantized colours.
      if (blackFirst) resultPalette.InsertColor(0, 0, 0, 0);
      image.FitToPaletteGray(resultPalette);
      result = image.ConvertIndexed(abort, options, &screen, resultPalette, nullptr);
      break;
    default:
      RaiseInternalError();
  }
  // The plain mode writes no "pals" sub-stream.
  WriteVectorStreams(screen, resultPalette, display, nullptr, AArgs.Streams);
  return result;
}

// ---------------------------------------------------------------------------
// Per-line palette modes

int VectorHAMScreenWidth(int AChangeCount) {
  // Counts 1 and 2 both give 256; from 3 on, each further change takes 32 pixels: 3 gives 248, 8
  // gives 88, 10 gives 24 and 11 gives -8.
  return AChangeCount == 1 || AChangeCount == 2 ? 256 : 344 - 32 * AChangeCount;
}

TKvPictureSizes TKvVectorHAMEngineOptions::GetPictureSizes() const {
  const TKvSize most = GetDefaultSize();
  // A default width below 1 is reported as an unsupported change count.
  if (most.Width < 1) RaiseUnsupportedOptionValue("HAM max change count", HAMMaxChangeCount);
  // The width is fixed and any height from 1 up is allowed.
  return {.Least = {most.Width, 1}, .Most = most};
}

TKvVectorHAMImage::TKvVectorHAMImage(const TKvImage& AImage, TKvPaletteUsage AUsage, int AChangeCount)
    : TKvHAMImage(AImage), FUsage(AUsage), FFirstPalette(std::make_unique<TKvPalette256>()) {
  // The change data starts with the change count, and StorePaletteChange then appends an index
  // byte and a colour byte per change.
  FChangeData.push_back(static_cast<uint8_t>(AChangeCount));
}

void TKvVectorHAMImage::StoreInitialPalette(TKvPalette*, TKvPalette256& ALinePalette) {
  // Unless the usage is puColors16, the first line palette must begin with black.
  if (FUsage != puColors16 && (ALinePalette.Count == 0 || !(ALinePalette.GetStdRGB(0) == TKvStdRGBColor{0, 0, 0})))
    RaiseInternalError();
  FFirstPalette->Assign(&ALinePalette);
}

void TKvVectorHAMImage::StorePaletteChange(TKvPalette* ADisplayPalette, int AIndex, const TKvStdRGBColor& AColor,
                                           int) {
  // Outside puColors16, entry 0 may only be changed to black.
  if (FUsage != puColors16 && AIndex == 0 && !(AColor == TKvStdRGBColor{0, 0, 0})) RaiseInternalError();
  auto* LDisplay = dynamic_cast<TKvPalette256*>(ADisplayPalette);
  if (!LDisplay || AIndex < 0 || AIndex > 15) RaiseInternalError();
  FChangeData.push_back(static_cast<uint8_t>(AIndex));
  // The colour is stored as its index in the display palette.
  FChangeData.push_back(static_cast<uint8_t>(LDisplay->LocateStdRGB(AColor)));
}

std::unique_ptr<TKvBitmap> TKvVectorHAM1Engine::Convert(TKvConvertArgs& AArgs) {
  bool* abort = AArgs.Abort;
  TKvDestEngineOptions& options = AArgs.Options;
  const int width = AArgs.Bitmap.GetWidth(), height = AArgs.Bitmap.GetHeight();
  const int changeCount = options.HAMMaxChangeCount;
  // The count decides the screen's width: another count than the picture's
  // width stands for would write a file of another layout.
  if (changeCount < 1 || VectorHAMScreenWidth(changeCount) != width)
    RaiseUnsupportedOptionValue("HAM max change count", changeCount);
  TKvPalette256 display;
  BuildVectorPalette(options.PaletteType, display);
  TKvImage image(AArgs.Bitmap);
  AdjustOnce(image, options);
  // Dithering to the display palette comes before planning, so the plan and the conversion see
  // only hardware colours.
  image.DitherToPalette(abort, options, display, false);
  // The plan uses line palettes of 16 colours, with at most changeCount changes per line.
  TKvHAMPalette plan(abort, image, &display, 16, changeCount, 0, options.PaletteUsage);
  TKvVectorHAMImage ham(image, options.PaletteUsage, changeCount);
  // The image is already dithered, so the per-line conversion runs without dithering; this changes
  // the options held in AArgs.
  options.SetDitherMethod(dmNone);
  std::vector<uint8_t> block(static_cast<size_t>((width + 1) / 2) * height, 0);
  TKvScreen4 screen(width, height, block.data());
  auto result = ham.Convert(abort, options, &screen, plan, &display);
  // The first line palette fills the file header, and the change data goes out as the "pals"
  // sub-stream of each file.
  WriteVectorStreams(screen, ham.GetFirstPalette(), display, &ham.GetChangeData(), AArgs.Streams);
  TKvPalette256& resultPalette = *options.GetPalette();
  resultPalette.Clear();
  // The shown palette stays empty when the conversion used no palette.
  if (ham.GetUsedPalette()) resultPalette.Assign(ham.GetUsedPalette());
  return result;
}

}  // namespace KvSavePlatformVector

void InitKvSavePlatformVector() {
  using namespace KvSavePlatformVector;
  // Three engines are registered, the plain one and both per-line ones.
  RegisterDestEngines<TKvVectorEngine, TKvVectorHAM1Engine, TKvVectorHAM2Engine>();
}
