/*
 * Converts pictures for the two Scorpion GMX screens into one "c" stream. ConvertGmx builds the
 * stream and a screen over it, then either dithers to black and white straight into the screen or
 * runs the ZX cell image over 8x1 or 2x1 cells. The 640 screen keeps pixel bits and per-cell
 * attributes in separate areas. The 160 screen builds each data byte only in SetAttr, from the two
 * pixel values SetPixel collected in FPattern just before, so a cell's pixels must be written
 * before its attribute.
 */
#include "platforms/KvSavePlatformScorpionGMX.h"

#include <cstring>
#include <type_traits>

#include "core/KvImage.h"
#include "core/KvStream.h"
#include "platforms/KvPlatformScorpionGMX.h"
#include "rtl/KvSysUtils.h"

// ---------------------------------------------------------------------------
// Options

void SetGmxColorDefaults(TKvDestEngineOptions& AOptions, TKvDitherMethod ADitherMethod) {
  AOptions.SetPaletteMode(pmColor);
  AOptions.SetLimitErrorInsideBlock(false);
  AOptions.SetLimitErrorAtBlockBoundary(false);
  AOptions.SetErrorDiffusion(90);
  AOptions.SetDitherMethod(ADitherMethod);
}

void UpdateGmxPalette(TKvDestEngineOptions& AOptions) {
  if (AOptions.PaletteMode == pmGray)
    AOptions.BuildZxPaletteSubset();
  else
    AOptions.BuildZxPalette();
}

// ---------------------------------------------------------------------------
// Screens

namespace {
constexpr int kGmxRowBytes = 80;
constexpr int kGmx640AttrOffset = 16384;
constexpr uint8_t kGmxBlankAttr = 71;
}  // namespace

TKvScorpionGMX640Screen::TKvScorpionGMX640Screen(void* AData) : TKvCellScreen(640, 200, AData) {
  // The first 16384 bytes are pixel bits and the other 16384 are attributes, of which only 200 *
  // 80 = 16000 are ever addressed, so the tail keeps 71 as well.
  std::memset(Data, 0, kGmx640AttrOffset);
  std::memset(Data + kGmx640AttrOffset, kGmxBlankAttr, GetDataSize() - kGmx640AttrOffset);
}

int TKvScorpionGMX640Screen::GetAttr(int CellX, int CellY) {
  // Each row has 80 cells of 8 pixels. With MirrorX the index is reflected, so cell 0 becomes byte
  // 79 of its row.
  return Data[kGmx640AttrOffset + CellY * kGmxRowBytes + (MirrorX ? 79 - CellX : CellX)];
}

void TKvScorpionGMX640Screen::SetAttr(int CellX, int CellY, int AAttr) {
  Data[kGmx640AttrOffset + CellY * kGmxRowBytes + (MirrorX ? 79 - CellX : CellX)] = static_cast<uint8_t>(AAttr);
}

TKvScorpionGMX160Screen::TKvScorpionGMX160Screen(void* AData, bool ADirect)
    : TKvCellScreen(160, 200, AData), FDirect(ADirect) {
  // The buffer is zeroed before InitGmxHeader writes the header at its start, so every pixel byte
  // starts as colour 0 with the bright bit clear.
  std::memset(Data, 0, GetDataSize());
  InitGmxHeader(Data);
}

int TKvScorpionGMX160Screen::GetPixel(int, int) { throw Exception(""); }

void TKvScorpionGMX160Screen::SetPixel(int X, int Y, int AColor) {
  // From here on X is the physical column, so its parity tells the left pixel from the right one.
  X = MX(X);
  const int v = AColor != 0 ? 1 : 0;
  if (FDirect) {
    uint8_t& b = Data[GmxHeaderSize + Y * kGmxRowBytes + X / 2];
    // Even columns are the left pixel in bits 3-5 and odd columns the right pixel in bits 0-2. For
    // example, a lit X = 4 sets bits 3-5 to 7 and adds the bright bit, giving 0x78 over a dark
    // right pixel.
    const int shift = (X & 1) ? 0 : 3;
    b = static_cast<uint8_t>((b & ~(7 << shift)) | (v * 7 << shift) | 0x40);
    return;
  }
  const int shift = (X & 1) ? 4 : 0;
  // Only the last two columns written survive, so FPattern is 0x00, 0x01, 0x10 or 0x11 when
  // SetAttr reads it.
  FPattern = static_cast<uint8_t>((FPattern & ~(0x0F << shift)) | (v << shift));
}

int TKvScorpionGMX160Screen::GetAttr(int, int) { throw Exception(""); }

void TKvScorpionGMX160Screen::SetAttr(int CellX, int CellY, int AAttr) {
  // AAttr packs ink in bits 0-2, paper in bits 3-5 and bright in bit 6.
  const int paper = (AAttr >> 3) & 7, ink = AAttr & 7;
  int left, right;
  switch (FPattern) {
    case 0x00: left = paper, right = paper; break;
    case 0x01: left = ink, right = paper; break;
    case 0x10: left = paper, right = ink; break;
    case 0x11: left = ink, right = ink; break;
    default: throw Exception("");
  }
  // For example, AAttr 0x42 (bright, paper 0, ink 2) with FPattern 0x01 gives left 2 and right 0,
  // so the byte is 0x10 | 0x40 = 0x50.
  Data[GmxHeaderSize + CellY * kGmxRowBytes + (MirrorX ? 79 - CellX : CellX)] =
      static_cast<uint8_t>((left << 3) | right | (AAttr & 0x40));
}

// ---------------------------------------------------------------------------
// Cell image

std::unique_ptr<TKvBitmap> TKvScorpionGMX640ColorImage::ConvertGray(bool* AAbort, TKvDestEngineOptions& AOptions,
                                                                    TKvDestProgress* AProgress,
                                                                    TKvCellScreen* ATarget) {
  AOptions.SetUseAsGrayPalette(true);
  return Convert(AAbort, AOptions, AProgress, ATarget);
}

void TKvScorpionGMX640ColorImage::RenderCell(TKvBitmap* AResult, TKvCellScreen* ATarget, int ACellX, int ACellY,
                                             const TRect& ARect, TKvCellPalette* ACellPalette) {
  TKvSpectrumZxColorImage::RenderCell(AResult, ATarget, ACellX, ACellY, ARect, ACellPalette);
  SetCellAttr(ATarget, ACellX, ACellY, ACellPalette);
}

// ---------------------------------------------------------------------------
// Engines

namespace {

template <class TScreen>
std::unique_ptr<TKvBitmap> ConvertGmx(TKvConvertArgs& AArgs, int ACellWidth) {
  TKvDestEngineOptions& options = AArgs.Options;
  // Any earlier stream list is replaced, so each call leaves a single "c" stream of the screen's
  // size.
  AArgs.Streams = std::make_unique<TKvStreamList>();
  uint8_t* data = AArgs.Streams->NewStream("c", TScreen::GetDataSize())->GetMemory();
  const bool blackWhite = options.PaletteMode == pmBlackWhite;
  std::unique_ptr<TScreen> screen;
  // Only the 160 screen takes the direct flag. In black and white it writes pixel colours straight
  // into its bytes instead of going through SetAttr.
  if constexpr (std::is_same_v<TScreen, TKvScorpionGMX160Screen>)
    screen = std::make_unique<TScreen>(data, blackWhite);
  else
    screen = std::make_unique<TScreen>(data);
  if (blackWhite) {
    // A light pixel is bright white ink (640) or colour 7 under the bright
    // bit (160).
    TKvImage image(AArgs.Bitmap);
    return image.ConvertBW(AArgs.Abort, options, screen.get(), nullptr, 0, 1);
  }
  TKvScorpionGMX640ColorImage image(ACellWidth, 1, AArgs.Bitmap);
  // The full ZX palette is used for both the colour and the gray conversion. For gray, the subset
  // is rebuilt afterwards, which leaves the options palette as UpdateGmxPalette builds it for
  // pmGray.
  options.BuildZxPalette();
  if (options.PaletteMode == pmGray) {
    auto preview = image.ConvertGray(AArgs.Abort, options, &AArgs.Progress, screen.get());
    options.BuildZxPaletteSubset();
    return preview;
  }
  return image.Convert(AArgs.Abort, options, &AArgs.Progress, screen.get());
}

}  // namespace

TKvScorpionGMXEngineUI::TKvScorpionGMXEngineUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  AddPositionSection();
  AddZxPaletteSection(PaletteModes(pmBlackWhite, pmGray, pmColor));
  AddZxColorUsageAndDithering(*this);
}

std::unique_ptr<TKvBitmap> TKvScorpionGMX640Engine::Convert(TKvConvertArgs& AArgs) {
  // Cells are 8 pixels wide, with one attribute byte each.
  return ConvertGmx<TKvScorpionGMX640Screen>(AArgs, 8);
}

std::unique_ptr<TKvBitmap> TKvScorpionGMX160Engine::Convert(TKvConvertArgs& AArgs) {
  // Cells are 2 pixels wide, so one data byte holds a whole cell.
  return ConvertGmx<TKvScorpionGMX160Screen>(AArgs, 2);
}

const std::vector<const TKvDestEngineClass*>& ScorpionGMXDestEngineClasses() {
  return DestEngineClasses<TKvScorpionGMX640Engine, TKvScorpionGMX160Engine>();
}

void InitKvSavePlatformScorpionGMX() { RegisterDestEngines(ScorpionGMXDestEngineClasses()); }
