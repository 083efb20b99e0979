#include "importers/KvOpenPlatformAmstradCPC.h"

#include <array>
#include <cmath>
#include <span>
#include <vector>

#include "core/KvBitmap.h"
#include "core/KvColor.h"
#include "core/KvErrors.h"
#include "platforms/KvPlatformAmstradCPC.h"

namespace {

// A file of the expected size with an AMSDOS header for ALength body bytes of
// type AType at the given addresses.
bool CheckCPCFile(const TKvBytes& AFile, uint8_t AType, int64_t ALength, uint16_t ALoad, uint16_t AExec) {
  return ALength >= 0 && ALength <= 0xFFFF && AFile.Size() == AmsdosHeaderSize + ALength &&
         CheckAmsdosHeader(AFile, AType, static_cast<uint16_t>(ALength)) && AFile.Le16(19) == ALength &&
         AFile.Le16(21) == ALoad && AFile.Le16(26) == AExec;
}

// A ".pal" companion: 367 bytes whose body starts with the mode. Files saved
// on the machine itself leave the header's length field at 0 and load the
// palette elsewhere, and their second and third bytes hold the colour
// cycling settings, so only the size and the mode byte tell the file.
bool CheckCPCPalFile(const TKvLoadSourceRec* ARec) {
  return ARec && ARec->View().Size() == AmsdosHeaderSize + CPCPalBodySize &&
         ARec->View().U8(AmsdosHeaderSize) <= CPCMaxScreenMode;
}

// The ".pal" this program writes beside an overscan screen, header and all.
bool CheckCPCOverscanPalFile(const TKvLoadSourceRec* ARec, int AMode) {
  if (!ARec || !CheckCPCFile(ARec->View(), 2, CPCPalBodySize, 0x8809, 0x8809)) return false;
  const TKvBytes b = ARec->View().Sub(AmsdosHeaderSize);
  return b.U8(0) == AMode && b.U8(1) == 0 && b.U8(2) == 0;
}

bool CheckCPCKitFile(const TKvLoadSourceRec* ARec) {
  if (!ARec || !CheckCPCFile(ARec->View(), 2, CPCKitBodySize, 0x8809, 0x8809)) return false;
  const TKvBytes b = ARec->View().Sub(AmsdosHeaderSize);
  for (int i = 0; i < 16; ++i)
    if (b.Le16(2 * i) > 4095) return false;
  return true;
}

std::string CPCStem(const std::string& AName) {
  const size_t slash = AName.find_last_of("/\\");
  const size_t dot = AName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return AName;
  return AName.substr(0, dot);
}

// The frames beside a ".pph": both of ALength body bytes with a header.
bool CheckCPCFramePair(TKvLoadSource& ASource, int64_t ALength) {
  for (const char* e : {".eve", ".odd"}) {
    const TKvLoadSourceRec* r = GetCPCCompanion(ASource, e);
    if (!r || r->View().Size() != AmsdosHeaderSize + ALength ||
        !CheckAmsdosHeader(r->View(), 2, static_cast<uint16_t>(ALength)))
      return false;
  }
  return true;
}

}  // namespace

// The inks the firmware sets at start-up, the first colour of the two
// flashing ones.
const uint8_t CPCFirmwareDefaultInks[16] = {1, 24, 20, 6, 26, 0, 2, 8, 10, 12, 14, 16, 18, 22, 1, 16};

const TKvLoadSourceRec* GetCPCCompanion(TKvLoadSource& ASource, const std::string& AExt) {
  return ASource.GetFile(CPCStem(ASource.GetFileName()) + AExt);
}

// ---------------------------------------------------------------------------
// Screens

namespace {

int CPCPixelOfMode(int AMode, uint8_t AByte, int AIndex) {
  if (AMode == 0) return GetCPCMode0Pixel(AByte, AIndex);
  if (AMode == 1) return GetCPCMode1Pixel(AByte, AIndex);
  return (AByte >> (7 - (AIndex & 7))) & 1;
}

// How far the picture read in AMode looks different at each place in a
// byte: the agreement of a pixel with the next one, and with the one after
// that, by the pixel's place in its byte, as far apart as those places lie
// on average. In the mode a screen was drawn in, nothing in the picture
// knows where a byte ends; read in another mode, the bits of one pixel land
// in several, and the picture shows stripes or scramble as wide as a byte.
double CPCBytePhaseSpread(const TKvBytes& ABody, int AMode) {
  const int perByte = 2 << AMode, W = 80 * perByte;
  // Pairs are taken where both lie in the row, whole bytes' worth of them
  // for every place in the byte.
  const int places = W - perByte;
  std::array<int64_t, 8> next{}, second{};
  std::vector<int> row(static_cast<size_t>(W));
  for (int y = 0; y < 200; ++y) {
    const std::span<const uint8_t> bytes = ABody.Row(CPCScrRowOffset(y), 80);
    for (int x = 0; x < W; ++x)
      row[static_cast<size_t>(x)] = CPCPixelOfMode(AMode, bytes[static_cast<size_t>(x / perByte)], x);
    for (int x = 0; x < places; ++x) {
      next[static_cast<size_t>(x % perByte)] += row[static_cast<size_t>(x)] == row[static_cast<size_t>(x + 1)];
      second[static_cast<size_t>(x % perByte)] += row[static_cast<size_t>(x)] == row[static_cast<size_t>(x + 2)];
    }
  }
  // The mean distance of each place's share of agreeing pairs from the
  // share of all places.
  auto spread = [perByte, places](const std::array<int64_t, 8>& ACounts) {
    int64_t all = 0;
    for (int j = 0; j < perByte; ++j) all += ACounts[static_cast<size_t>(j)];
    double d = 0;
    for (int j = 0; j < perByte; ++j)
      d += std::fabs(static_cast<double>(ACounts[static_cast<size_t>(j)] * perByte - all));
    return d / (200.0 * places * perByte);
  };
  return spread(next) + spread(second);
}

// Another mode is read before the machine's start-up mode only when its
// picture shows clearly less spread: half or less, and less by more than the
// measure varies between the places of a byte in a picture of the right
// mode.
constexpr double CPCClearlyLessSpread = 0.004;

}  // namespace

int ChooseCPCScreenMode(const TKvBytes& ABody) {
  double spread[CPCMaxScreenMode + 1];
  for (int m = 0; m <= CPCMaxScreenMode; ++m) spread[m] = CPCBytePhaseSpread(ABody, m);
  int best = CPCDefaultScreenMode;
  for (int m = 0; m <= CPCMaxScreenMode; ++m)
    if (spread[m] * 2 <= spread[best] && spread[m] + CPCClearlyLessSpread < spread[best]) best = m;
  return best;
}

bool ReadCPCScreenLayout(TKvLoadSource& ASource, TKvCPCScreenLayout& ALayout) {
  const TKvBytes d = ASource.GetBytes();
  const int64_t body = d.Size() - AmsdosHeaderSize;
  ALayout = {};
  // The whole screen memory, or all but the unused end of its last 2 KB
  // block: 48 bytes, or 32 (what loaders put on disk as loading screens).
  if ((body == CPCScrBodySize || body == CPCScrBodySize - 48 || body == CPCScrBodySize - 32) &&
      CheckAmsdosHeader(d, 2, static_cast<uint16_t>(body))) {
    // Whatever the header's load and run addresses and its length field:
    // the machine writes them as the program saving the screen set them.
    ALayout.Header = true;
    ALayout.Body = d.Sub(AmsdosHeaderSize);
  } else if (d.Size() == CPCScrBodySize && ASource.GetExtension() == ".scr") {
    // A bare screen, as cross-development tools write it. Only under its own
    // extension: 16 KB alone tells nothing.
    ALayout.Body = d;
  } else {
    return false;
  }
  const TKvLoadSourceRec* pal = GetCPCCompanion(ASource, ".pal");
  // The display block this program writes: its routine, which the header
  // runs, then the mode and the pens.
  const bool own = ALayout.Body.Same(CPCScrRoutineOffset, CPCScrDisplayRoutine, sizeof CPCScrDisplayRoutine) ||
                   (ALayout.Header && d.Le16(21) == 0xC000 && d.Le16(26) == 0xC7D0);
  if (CheckCPCPalFile(pal)) {
    ALayout.Inks = ciPalFile;
    ALayout.Pal = pal->View().Sub(AmsdosHeaderSize);
    ALayout.Mode = ALayout.Pal.U8(0);
  } else if (own && ALayout.Body.U8(CPCScrModeOffset) <= CPCMaxScreenMode) {
    ALayout.Inks = ciDisplayBlock;
    ALayout.Mode = ALayout.Body.U8(CPCScrModeOffset);
  } else {
    // Nothing tells the mode: the picture does.
    ALayout.Inks = ciFirmware;
    ALayout.Mode = ChooseCPCScreenMode(ALayout.Body);
  }
  return true;
}

TKvMatchFlags MatchCPCScreen(TKvLoadSource& ASource, int AMode) {
  TKvCPCScreenLayout LLayout;
  if (!ReadCPCScreenLayout(ASource, LLayout)) return 0;
  if (AMode == LLayout.Mode)
    return WithOwnExtension(ASource, LLayout.Header ? mfHeader | mfSize : mfSize, {".scr"});
  if (LLayout.Inks != ciFirmware) return 0;
  // Nothing tells the mode of a screen without its palette file or display
  // block: the mode its picture reads best in comes first, the other two
  // follow it on the name or the size alone.
  return ASource.GetExtension() == ".scr" ? mfExtension : mfSize;
}

TKvMatchFlags MatchCPCOverscan(TKvLoadSource& ASource, int AMode) {
  const TKvBytes d = ASource.GetBytes();
  if (!CheckCPCFile(d, 0, CPCOverscanBodySize, 0x0170, 0)) return 0;
  const TKvBytes b = d.Sub(AmsdosHeaderSize);
  const bool LMode = b.U8(CPCOverscanModeOffset) == 0x0E + AMode;
  if (const TKvLoadSourceRec* LPal = GetCPCCompanion(ASource, ".pal")) {
    if (!CheckCPCOverscanPalFile(LPal, AMode)) return 0;
  } else if (const TKvLoadSourceRec* LKit = GetCPCCompanion(ASource, ".kit")) {
    if (!CheckCPCKitFile(LKit) || !LMode || b.U8(CPCOverscanFlagOffset) != 1) return 0;
  } else if (!LMode || b.U8(CPCOverscanFlagOffset) > 1) {
    return 0;
  }
  return WithOwnExtension(ASource, mfHeader | mfSize, {".scr"});
}

void TKvBaseAmstradCPCSourceEngine::SetCPCPaletteTypes() {
  PaletteTypes = {ptCPCGateArray, ptCPCGateArrayRGB, ptCPCASIC, ptCPCASICRGB};
  PaletteType = ptCPCGateArray;
}

namespace {
constexpr const char* CPC = "Amstrad CPC";
// The screens of each mode: standard, then overscan.
const TKvSourceFormat CPCScreens[3][2] = {
    {{CPC, 160, 200, 4, " Mode 0", pa2_1}, {CPC, 192, 272, 4, " Mode 0 Overscan", pa2_1}},
    {{CPC, 320, 200, 2, " Mode 1", pa1_1}, {CPC, 384, 272, 2, " Mode 1 Overscan", pa1_1}},
    {{CPC, 640, 200, 1, " Mode 2", pa1_2}, {CPC, 768, 272, 1, " Mode 2 Overscan", pa1_2}},
};
}  // namespace

TKvAmstradCPCSourceEngine::TKvAmstradCPCSourceEngine(TKvLoadSource& ASource, int AMode, bool AOverscan)
    : TKvBaseAmstradCPCSourceEngine(ASource), FMode(AMode), FOverscan(AOverscan) {
  if (AOverscan) {
    FData = ASource.GetBytes().Sub(AmsdosHeaderSize, CPCOverscanBodySize);
    const TKvLoadSourceRec* LPal = GetCPCCompanion(ASource, ".pal");
    if (CheckCPCOverscanPalFile(LPal, AMode)) FPal = LPal->View().Sub(AmsdosHeaderSize);
    if (FPal.Empty()) {
      const TKvLoadSourceRec* LKit = GetCPCCompanion(ASource, ".kit");
      if (CheckCPCKitFile(LKit))
        FPlus = LKit->View().Sub(AmsdosHeaderSize);
      else if (FData.U8(CPCOverscanFlagOffset) == 1)
        FPlus = FData.Sub(CPCOverscanPlusOffset, 32);
    }
  } else {
    TKvCPCScreenLayout LLayout;
    if (!ReadCPCScreenLayout(ASource, LLayout)) RaiseInternalError();
    FData = LLayout.Body;
    // Another mode than the file's own is read with the start-up inks.
    FInks = LLayout.Mode == AMode ? LLayout.Inks : ciFirmware;
    if (FInks == ciPalFile) FPal = LLayout.Pal;
  }
  SetFormat(CPCScreens[AMode][AOverscan ? 1 : 0]);
  if (FPlus.Empty()) SetCPCPaletteTypes();
}

std::unique_ptr<TKvBitmap> TKvAmstradCPCSourceEngine::Decode() {
  const int N = FMode == 0 ? 16 : FMode == 1 ? 4 : 2;
  Palette->Clear();
  if (!FPlus.Empty()) {
    for (int i = 0; i < N; ++i) Palette->AddStdRGB(CPCPlusWordColor(FPlus.Le16(2 * i)));
  } else {
    TKvPalette256 H;
    BuildCPCPalette(H, PaletteType);
    for (int i = 0; i < N; ++i) {
      int k;
      if (!FPal.Empty())
        k = CPCFirmwareOfHardware(FPal.U8(3 + 12 * i));
      else if (FOverscan)
        k = CPCFirmwareOfHardware(FData.U8(CPCOverscanColorsOffset + i));
      else if (FInks == ciFirmware)
        k = CPCFirmwareDefaultInks[i];
      else
        k = FData.U8(CPCScrPensOffset + i) < CPCColorCount ? FData.U8(CPCScrPensOffset + i) : 0;
      Palette->AddStdRGB(H.GetStdRGB(k));
    }
  }
  std::unique_ptr<TKvBitmap> LBitmap;
  if (FMode == 2)
    LBitmap = std::make_unique<TKvBitmap1>(Width, Height, Palette.get());
  else
    LBitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  const int LPerByte = FMode == 0 ? 2 : FMode == 1 ? 4 : 8;
  for (int y = 0; y < Height; ++y) {
    const int64_t s = FOverscan ? CPCOverscanRowOffset(y) : CPCScrRowOffset(y);
    if (FMode == 2) {
      FData.Read(s, LBitmap->GetScanline(y), Width / 8);
      continue;
    }
    for (int x = 0; x < Width; ++x) {
      const uint8_t b = FData.U8(s + x / LPerByte);
      LBitmap->SetPixel(x, y, FMode == 0 ? GetCPCMode0Pixel(b, x) : GetCPCMode1Pixel(b, x));
    }
  }
  return LBitmap;
}

// ---------------------------------------------------------------------------
// 512 x 256

TKvMatchFlags TKvAmstradCPCMode2HGBSourceEngine::Match(TKvLoadSource& ASource) {
  // Its size is that of every 16 KB screen, the standard CPC screen first:
  // only its own extension tells the file.
  if (ASource.GetExtension() != ".hgb") return 0;
  const TKvBytes d = ASource.GetBytes();
  TKvMatchFlags f;
  if (d.Size() == CPCHgbBodySize)
    f = mfSize;
  else if (d.Size() == AmsdosHeaderSize + CPCHgbBodySize && CheckAmsdosHeader(d, 2, CPCHgbBodySize))
    f = mfHeader | mfSize;
  else
    return 0;
  return WithOwnExtension(ASource, f, {".hgb"});
}

const TKvSourceFormat TKvAmstradCPCMode2HGBSourceEngine::Format{
    .Platform = CPC, .Width = 512, .Height = 256, .Bits = 1, .Kind = " HGB", .PixelAspect = pa1_2};

TKvAmstradCPCMode2HGBSourceEngine::TKvAmstradCPCMode2HGBSourceEngine(TKvLoadSource& ASource)
    : TKvSourceEngineOf(ASource) {
  FData = ASource.GetBytes().Sub(ASource.GetSize() - CPCHgbBodySize, CPCHgbBodySize);
}

std::unique_ptr<TKvBitmap> TKvAmstradCPCMode2HGBSourceEngine::Decode() {
  Palette->Clear();
  Palette->AddLinRGB(LinRGBBlack);
  Palette->AddLinRGB(LinRGBWhite);
  auto LBitmap = std::make_unique<TKvBitmap1>(Width, Height, Palette.get());
  for (int y = 0; y < Height; ++y) FData.Read(CPCHgbRowOffset(y), LBitmap->GetScanline(y), 64);
  return LBitmap;
}

// ---------------------------------------------------------------------------
// Mode 5

namespace {
constexpr int64_t CPCCm5Size = 2049;
constexpr int64_t CPCGfxSize = 18432;
}  // namespace

TKvMatchFlags TKvAmstradCPCMode5SourceEngine::Match(TKvLoadSource& ASource) {
  if (ASource.GetBytes().Size() != CPCCm5Size || ASource.GetExtension() != ".cm5") return 0;
  const TKvLoadSourceRec* LGfx = GetCPCCompanion(ASource, ".gfx");
  if (!LGfx || LGfx->View().Size() != CPCGfxSize) return 0;
  return mfExtension | mfSize;
}

const TKvSourceFormat TKvAmstradCPCMode5SourceEngine::Format{
    .Platform = CPC, .Width = 288, .Height = 256, .Bits = 2, .Kind = " Mode 5"};

TKvAmstradCPCMode5SourceEngine::TKvAmstradCPCMode5SourceEngine(TKvLoadSource& ASource)
    : TKvSourceEngineOf(ASource) {
  FData = ASource.GetBytes().Sub(0, CPCCm5Size);
  const TKvLoadSourceRec* LGfx = GetCPCCompanion(ASource, ".gfx");
  if (LGfx && LGfx->Size == CPCGfxSize) FGfx = LGfx->View();
  SetCPCPaletteTypes();
}

std::unique_ptr<TKvBitmap> TKvAmstradCPCMode5SourceEngine::Decode() {
  BuildCPCPalette(*Palette, PaletteType);
  auto LBitmap = std::make_unique<TKvBitmap8>(Width, Height, Palette.get());
  if (FGfx.Empty()) return LBitmap;
  int c[4];
  c[3] = CPCFirmwareOfHardware(FData.U8(0));
  for (int y = 0; y < Height; ++y) {
    const int r = 1 + 8 * y;
    c[2] = CPCFirmwareOfHardware(FData.U8(r));
    c[1] = CPCFirmwareOfHardware(FData.U8(r + 1));
    const int g = 72 * y;
    for (int x = 0; x < Width; ++x) {
      c[0] = CPCFirmwareOfHardware(FData.U8(r + 2 + x / 48));
      LBitmap->SetPixel(x, y, c[GetCPCMode1Pixel(FGfx.U8(g + x / 4), x)]);
    }
  }
  return LBitmap;
}

// ---------------------------------------------------------------------------
// Two-frame pictures

TKvMatchFlags TKvBaseAmstradCPCModeBSourceEngine::MatchFrames(TKvLoadSource& ASource, uint8_t AType) {
  const TKvBytes d = ASource.GetBytes();
  const int64_t LSize = d.Size();
  if (LSize != (AType == 5 ? 138 : 150) || !CheckAmsdosHeader(d, 2, static_cast<uint16_t>(LSize - 128))) return 0;
  const TKvBytes b = d.Sub(AmsdosHeaderSize);
  const int W = b.Le16(1), H = b.Le16(3);
  if (b.U8(0) != AType || W < 1 || W > 384 || W % 4 != 0 || H < 1 || H > 272 || b.U8(5) != 1) return 0;
  if (!CheckCPCFramePair(ASource, static_cast<int64_t>(W) * H / 4)) return 0;
  return WithOwnExtension(ASource, mfHeader | mfSize, {".pph"});
}

TKvBaseAmstradCPCModeBSourceEngine::TKvBaseAmstradCPCModeBSourceEngine(TKvLoadSource& ASource, uint8_t)
    : TKvBaseAmstradCPCSourceEngine(ASource) {
  FData = ASource.GetBytes().Sub(AmsdosHeaderSize);
  FStoredWidth = FData.Le16(1);
  Height = FData.Le16(3);
  // Match found both frames; a source asked without it gets empty frames.
  const int64_t LLength = static_cast<int64_t>(FStoredWidth) * Height / 4;
  if (!CheckCPCFramePair(ASource, LLength)) {
    FStoredWidth = 0;
    Height = 0;
  } else {
    FEve = GetCPCCompanion(ASource, ".eve")->View().Sub(AmsdosHeaderSize);
    FOdd = GetCPCCompanion(ASource, ".odd")->View().Sub(AmsdosHeaderSize);
  }
  SetCPCPaletteTypes();
}

void TKvBaseAmstradCPCModeBSourceEngine::BuildCPCFramePairPalette(int ACount) {
  NeedPalette2();
  Palette2->Clear();
  Palette->Clear();
  TKvPalette256 H;
  BuildCPCPalette(H, PaletteType);
  for (int i = 0; i < ACount; ++i) {
    const int k = FData.U8(6 + i);
    Palette2->AddStdRGB(H.GetStdRGB(k < H.Count ? k : 0));
  }
  Palette->FillMixtures(Palette2.get(), 100, 0);
  ColorCount = ACount;
}

TKvAmstradCPCModeB0SourceEngine::TKvAmstradCPCModeB0SourceEngine(TKvLoadSource& ASource)
    : TKvSourceEngineOf(ASource, 4) {
  SetFormat({.Platform = CPC, .Width = FStoredWidth / 2, .Height = Height, .Bits = 8, .Kind = " Mode B0",
             .PixelAspect = pa2_1});
}

TKvAmstradCPCModeB1SourceEngine::TKvAmstradCPCModeB1SourceEngine(TKvLoadSource& ASource)
    : TKvSourceEngineOf(ASource, 5) {
  SetFormat({.Platform = CPC, .Width = FStoredWidth, .Height = Height, .Bits = 4, .Kind = " Mode B1"});
}

TKvAmstradCPCModeRSourceEngine::TKvAmstradCPCModeRSourceEngine(TKvLoadSource& ASource)
    : TKvSourceEngineOf(ASource, 3) {
  SetFormat({.Platform = CPC, .Width = FStoredWidth + 1, .Height = Height, .Bits = 8, .Kind = " Mode R"});
}

namespace {
// B0 and B1: value e * n + f from the two frames, read straight through.
std::unique_ptr<TKvBitmap> DecodeCPCFramePair(int W, int H, int n, TKvPalette256& APalette, TKvPalette256& APens,
                                              const TKvBytes& E, const TKvBytes& O) {
  auto LBitmap = std::make_unique<TKvBitmap8>(W, H, &APalette);
  TKvBitmap* F1 = LBitmap->AddFrame(&APens);
  TKvBitmap* F2 = LBitmap->AddFrame(&APens);
  const int LPerByte = n == 16 ? 2 : 4;
  if (E.Empty() || O.Empty()) return LBitmap;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int64_t o = static_cast<int64_t>(y) * (W / LPerByte) + x / LPerByte;
      const int e = n == 16 ? GetCPCMode0Pixel(E.U8(o), x) : GetCPCMode1Pixel(E.U8(o), x);
      const int f = n == 16 ? GetCPCMode0Pixel(O.U8(o), x) : GetCPCMode1Pixel(O.U8(o), x);
      TKvSourceEngine::PutFramePixel(LBitmap.get(), F1, F2, x, y, e, f, n);
    }
  return LBitmap;
}

int RGBOf(const TKvStdRGBColor& c) { return (c.R << 16) | (c.G << 8) | c.B; }
}  // namespace

std::unique_ptr<TKvBitmap> TKvAmstradCPCModeB0SourceEngine::Decode() {
  BuildCPCFramePairPalette(16);
  return DecodeCPCFramePair(Width, Height, 16, *Palette, *Palette2, FEve, FOdd);
}

std::unique_ptr<TKvBitmap> TKvAmstradCPCModeB1SourceEngine::Decode() {
  BuildCPCFramePairPalette(4);
  return DecodeCPCFramePair(Width, Height, 4, *Palette, *Palette2, FEve, FOdd);
}

std::unique_ptr<TKvBitmap> TKvAmstradCPCModeRSourceEngine::Decode() {
  BuildCPCFramePairPalette(16);
  auto LBitmap = std::make_unique<TKvBitmap24>(Width, Height);
  TKvBitmap* F[2] = {LBitmap->AddFrame(Palette2.get()), LBitmap->AddFrame(Palette2.get())};
  if (FEve.Empty() || FOdd.Empty()) return LBitmap;
  const int LBytes = Width / 4;
  const int64_t LStride = FStoredWidth / 4;
  int s[2] = {0, 1};
  for (int y = 0; y < Height; ++y) {
    for (int k = 0; k < LBytes; ++k) {
      const uint8_t b[2] = {FEve.U8(y * LStride + k), FOdd.U8(y * LStride + k)};
      for (int fr = 0; fr < 2; ++fr)
        for (int p = 0; p < 2; ++p) {
          const int v = GetCPCMode0Pixel(b[fr], p);
          F[fr]->SetPixel(4 * k + s[fr] + 2 * p, y, v);
          F[fr]->SetPixel(4 * k + s[fr] + 2 * p + 1, y, v);
        }
    }
    for (int x = 0; x < Width; ++x) {
      const int d = F[0]->GetPixel(x, y), e = F[1]->GetPixel(x, y);
      if (x == 0 || x == Width - 1) {
        // At the edges one frame shows nothing: black mixes with the other.
        TKvLinRGBColor c[2] = {Palette2->GetLinRGB(d), Palette2->GetLinRGB(e)};
        const int LShift = x == 0 ? 1 : 0;
        for (int fr = 0; fr < 2; ++fr)
          if (s[fr] == LShift) c[fr] = LinRGBBlack;
        TKvColor m;
        m.InitLinRGB(MiddleLinRGB(c[0], c[1]));
        LBitmap->SetPixel(x, y, RGBOf(m.GetStdRGB()));
      } else {
        LBitmap->SetPixel(x, y, RGBOf(Palette->GetStdRGB(d * 16 + e)));
      }
    }
    s[0] = 1 - s[0];
    s[1] = 1 - s[1];
  }
  return LBitmap;
}

void InitKvOpenPlatformAmstradCPC() {
  RegisterSourceEngines<TKvAmstradCPCMode0SourceEngine, TKvAmstradCPCMode0ExSourceEngine,
                        TKvAmstradCPCMode1SourceEngine, TKvAmstradCPCMode1ExSourceEngine,
                        TKvAmstradCPCMode2SourceEngine, TKvAmstradCPCMode2ExSourceEngine,
                        TKvAmstradCPCMode2HGBSourceEngine, TKvAmstradCPCMode5SourceEngine,
                        TKvAmstradCPCModeRSourceEngine, TKvAmstradCPCModeB0SourceEngine,
                        TKvAmstradCPCModeB1SourceEngine>();
}
