/*
 * Imports Vector-06C pictures into 256-pixel-wide bitmaps. The ".scr" and ".spr" engines unpack
 * the whole file into a 32768-byte video memory in their constructors. The ".rmb" engine overrides
 * DecodeRow and reads its planes straight from the file. The base Decode builds the 16 engine
 * colours through the virtual GetColorByte. It then draws each row either plainly or, when a
 * ".pals" was accepted and the height is 256, with the per-line palette changes mapped into one
 * combined display palette.
 */
#include "importers/KvOpenPlatformVector.h"

#include <cstring>

#include "core/KvBitmap.h"
#include "platforms/KvPlatformVector.h"
#include "rtl/KvSysUtils.h"

namespace KvOpenPlatformVector {

const uint8_t VectorScrDefaultPalette[16] = {64, 128, 16, 208, 6, 134, 22, 54, 0, 197, 34, 192, 2, 152, 82, 173};

namespace {

// Tries an unpacker on a scratch memory: false for any error.
bool Unpacks(void (*AUnpack)(const TKvBytes&, uint8_t*), const TKvBytes& AFile) {
  // The scratch memory is thrown away; Match uses this to run the full unpacker before accepting a
  // file.
  try {
    std::vector<uint8_t> LMemory(VectorVideoMemorySize);
    AUnpack(AFile, LMemory.data());
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

void UnpackVectorScr(const TKvBytes& AFile, uint8_t* AMemory) {
  std::memset(AMemory, 0, VectorVideoMemorySize);
  if (AFile.Size() < 64) RaiseTruncatedData();
  // The offset of the last packed byte. For example a word of 100 means bytes 164 down to 64 are
  // read, and the file must hold at least 165 bytes.
  const int64_t LLast = 64 + static_cast<int64_t>(AFile.Le16(2));
  if (LLast >= AFile.Size()) RaiseSizeOutOfRange();
  // E1, E2 and E3 are the three escape codes, and F is the fill value that E1 stands for.
  const uint8_t E1 = AFile.U8(16), E2 = AFile.U8(32), E3 = AFile.U8(48), F = AFile.U8(4);
  int64_t p = LLast;  // the packed data are read backwards down to offset 64
  int LOut = VectorVideoMemorySize;  // the memory fills downwards
  auto Put = [&](uint8_t AValue, int ACount) {
    // A run that would go below the start of the memory raises the mismatch error.
    if (ACount > LOut) RaiseScreenMismatch();
    for (; ACount > 0; --ACount) AMemory[--LOut] = AValue;
  };
  while (p >= 64) {
    // Packed bytes left over once the memory is full also raise the mismatch error.
    if (LOut == 0) RaiseScreenMismatch();
    const uint8_t b = AFile.U8(p--);
    // In the order the bytes are read: E1 writes two copies of F, and E2 takes the next byte three
    // times. E3 takes a count and then the value, so the count sits at the higher address.
    if (b == E1) {
      Put(F, 2);
    } else if (b == E2) {
      if (p < 64) RaiseTruncatedData();
      Put(AFile.U8(p--), 3);
    } else if (b == E3) {
      // E3 still needs two bytes at or above offset 64.
      if (p < 65) RaiseTruncatedData();
      const int n = AFile.U8(p--);
      if (n == 0) RaiseSizeOutOfRange();
      Put(AFile.U8(p--), n);
    } else {
      // When the stream ends early, the low part of the memory stays zero from the memset; nothing
      // requires LOut to reach 0.
      Put(b, 1);
    }
  }
  // The escape bytes that stand as plain data.
  for (int LList = 16; LList <= 48; LList += 16) {
    const int LCount = AFile.U8(LList + 1);
    for (int i = 0; i < LCount && i < 7; ++i) {
      const uint16_t a = AFile.Le16(LList + 2 + 2 * i);
      if (a < VectorVideoMemorySize) AMemory[a] = AFile.U8(LList);
    }
  }
}

void UnpackVectorSpr(const TKvBytes& AFile, uint8_t* AMemory) {
  std::memset(AMemory, 0, VectorVideoMemorySize);
  if (AFile.Size() < VectorSprHeaderSize) RaiseTruncatedData();
  // The packed stream is read backwards from the last byte that is not fill.
  // It usually fills the memory before it reaches the two zero bytes after
  // the colours; when it does not, its last block lies in them, as the
  // machine's own unpacker reads it.
  const TKvBytes d = AFile.Sub(VectorHeaderColors);
  // The bytes from the start of the colours to the end of the header; they count as packed data
  // only when the stream reaches them.
  const int64_t reserved = VectorSprHeaderSize - VectorHeaderColors;
  int64_t n = d.Size();  // bytes left, read backwards
  while (n > reserved && d.U8(n - 1) == 0) --n;
  // Everything after the reserved bytes was zero, so there is no packed stream.
  if (n == reserved) RaiseTruncatedData();
  int LOut = VectorVideoMemorySize;
  while (LOut > 0) {
    // Every block needs at least a control byte and one more byte.
    if (n < 2) RaiseTruncatedData();
    const int c = d.U8(--n);
    // The control byte is read first, going backwards. Above 128 it repeats the byte below it c -
    // 128 times; 1 to 128 copies c literal bytes downwards. For example 0x83 writes three copies.
    if (c > 128) {
      const int LCount = c - 128;
      const uint8_t v = d.U8(--n);
      if (LCount > LOut) RaiseSizeOutOfRange();
      for (int i = 0; i < LCount; ++i) AMemory[--LOut] = v;
    } else if (c > 0) {
      if (c > n || c > LOut) RaiseSizeOutOfRange();
      for (int i = 0; i < c; ++i) AMemory[--LOut] = d.U8(--n);
    } else {
      // A run of no bytes.
      RaiseSizeOutOfRange();
    }
  }
  // Packed bytes left once the memory is full.
  if (n != 0 && n != reserved) RaiseSizeOutOfRange();
}

// ---------------------------------------------------------------------------
// Base

TKvVectorEngine::TKvVectorEngine(TKvLoadSource& ASource) : TKvSourceEngine(ASource), FData(ASource.GetBytes()) {
  // Defaults for a full screen; the ".rmb" constructor replaces the size.
  PixelAspect = pa1_0p75;
  PaletteTypes = {ptColoredLinear, ptColoredEMU, ptColoredVirtualVector};
  PaletteType = ptColoredLinear;
  Width = 256;
  Height = 256;
  Bits = 4;
}

uint8_t* TKvVectorEngine::NeedVideoMemory() {
  // Allocated zero-filled on first use, so rows drawn without an unpack read as colour 0.
  if (FVideoMemory.empty()) FVideoMemory.assign(VectorVideoMemorySize, 0);
  return FVideoMemory.data();
}

bool TKvVectorEngine::CheckPals(const TKvBytes& APals) {
  if (APals.Empty()) return false;
  const int k = APals.U8(0);
  // One count byte, then 255 rows of k two-byte pairs. For example k = 2 needs 1021 bytes. The
  // loop checks the first byte of every pair, the entry index; k = 0 accepts a one-byte file.
  if (k > 16 || APals.Size() != 510 * static_cast<int64_t>(k) + 1) return false;
  for (int64_t i = 1; i < APals.Size(); i += 2)
    if (APals.U8(i) > 15) return false;
  return true;
}

void TKvVectorEngine::FindPals() {
  // The ".pals" must sit beside the picture under the same name.
  const TKvLoadSourceRec* r = Source->GetFile(ChangeFileExt(FileName, ".pals"));
  if (r && CheckPals(r->View())) FPals = r->View();
}

void TKvVectorEngine::Describe() {
  Description = "Vector-06C" + GetSizeText();
  if (!FPals.Empty()) Description += " HAM" + std::to_string(FPals.U8(0));
  Description += " image";
}

void TKvVectorEngine::DecodeRow(TKvBitmap& ABitmap, int AY, const TKvPalette256* ALinePalette,
                                const TKvPalette256* ADisplayPalette) {
  const uint8_t* m = NeedVideoMemory();
  int LMap[16];
  for (int v = 0; v < 16; ++v)
    LMap[v] = ALinePalette && ADisplayPalette ? ADisplayPalette->LocateStdRGB(ALinePalette->GetStdRGB(v)) : v;
  for (int x = 0; x < 256; ++x) {
    const int o = VectorVideoOffset(x, AY);
    const uint8_t LMask = VectorVideoMask(x);
    int v = 0;
    for (int p = 0; p < 4; ++p)
      if (m[p * VectorPlaneSize + o] & LMask) v |= 8 >> p;
    ABitmap.SetPixel(x, AY, LMap[v]);
  }
}

std::unique_ptr<TKvBitmap> TKvVectorEngine::DecodePlain() {
  auto LBitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  for (int y = 0; y < Height; ++y) DecodeRow(*LBitmap, y, nullptr, nullptr);
  return LBitmap;
}

void TKvVectorEngine::BuildHAMDisplayPalette(const TKvPalette256& ATable, TKvPalette256& ADisplay) {
  if (Palette->Count != 16) RaiseUnsupportedOption();
  ADisplay.Clear();
  // AddUniqueStdRGB keeps each colour once, however many pairs repeat it.
  for (int i = 0; i < 16; ++i) ADisplay.AddUniqueStdRGB(Palette->GetStdRGB(i));
  // Pairs start at offset 1, so the even offsets hold each pair's second byte, which picks a
  // colour from the full table.
  for (int64_t i = 2; i < FPals.Size(); i += 2) ADisplay.AddUniqueStdRGB(ATable.GetStdRGB(FPals.U8(i)));
  ADisplay.SortByGray(0);
}

std::unique_ptr<TKvBitmap> TKvVectorEngine::DecodeHAM(const TKvPalette256& ATable) {
  TKvPalette256 LDisplay;
  BuildHAMDisplayPalette(ATable, LDisplay);
  TKvPalette256 LLine;
  LLine.Assign(Palette.get());
  // Eight bits, because the display palette can hold more than 16 colours.
  auto LBitmap = std::make_unique<TKvBitmap8>(Width, Height, &LDisplay);
  const int k = FPals.U8(0);
  for (int y = 0; y < Height; ++y) {
    // Row 0 uses the engine palette. Row y applies row y - 1 of the ".pals" before it is drawn,
    // and changes build on each other. For example with k = 2, row 3 reads the pairs at 9 and 11.
    if (y > 0 && y < 256)
      for (int j = 0; j < k; ++j) {
        const int64_t LPair = 1 + (static_cast<int64_t>(y - 1) * k + j) * 2;
        LLine.Colors[FPals.U8(LPair)] = ATable.Colors[FPals.U8(LPair + 1)];
      }
    DecodeRow(*LBitmap, y, &LLine, &LDisplay);
  }
  // After decoding, the engine palette becomes the display palette the bitmap indexes.
  Palette->Assign(&LDisplay);
  return LBitmap;
}

std::unique_ptr<TKvBitmap> TKvVectorEngine::Decode() {
  TKvPalette256 LTable;
  // The full colour table of the chosen palette type; each engine entry picks one of its colours
  // through its colour byte.
  BuildVectorPalette(PaletteType, LTable);
  Palette->Clear();
  for (int i = 0; i < 16; ++i) Palette->AddColor(LTable.Colors[GetColorByte(i)]);
  // Per-line changes apply only when all 256 rows are there.
  if (!FPals.Empty() && Height == 256) return DecodeHAM(LTable);
  return DecodePlain();
}

// ---------------------------------------------------------------------------
// ".scr"

TKvVectorSCREngine::TKvVectorSCREngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  // The constructor unpacks at once, so bad data fail on open. This constructor does not look for
  // a ".pals", so ".scr" pictures always decode plainly.
  UnpackVectorScr(FData, NeedVideoMemory());
  Describe();
}

TKvMatchFlags TKvVectorSCREngine::Match(TKvLoadSource& ASource) {
  const TKvBytes d = ASource.GetBytes();
  // The file must pass the header check and a full trial unpack.
  if (d.Size() < 64 || !CheckVectorScrHeader(d, d.Size()) || !Unpacks(UnpackVectorScr, d)) return 0;
  return WithOwnExtension(ASource, mfHeader | mfSize, {".scr"});
}

// ---------------------------------------------------------------------------
// ".spr"

TKvVectorSPREngine::TKvVectorSPREngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  // Reaching 20 bytes keeps the colour bytes at offsets 0-15 readable by GetColorByte.
  if (FData.Size() < 20) RaiseTruncatedData();
  FindPals();
  UnpackVectorSpr(FData, NeedVideoMemory());
  Describe();
}

TKvMatchFlags TKvVectorSPREngine::Match(TKvLoadSource& ASource) {
  const TKvBytes d = ASource.GetBytes();
  // Unlike the other two engines, the ".spr" extension is required before any other check.
  if (ASource.GetExtension() != ".spr" || d.Size() < 20 || !Unpacks(UnpackVectorSpr, d)) return 0;
  return mfHeader | mfSize;
}

// ---------------------------------------------------------------------------
// ".rmb"

TKvVectorRMBEngine::TKvVectorRMBEngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  if (FData.Size() < VectorRmbHeaderSize) RaiseTruncatedData();
  // Offset 16 gives the width in 8-pixel bytes; a height byte of 0 means 256.
  Width = FData.U8(16) * 8;
  Height = FData.U8(17) ? FData.U8(17) : 256;
  // Per-line palettes are looked for only for a full 256x256 picture.
  if (Width == 256 && Height == 256) FindPals();
  Describe();
}

TKvMatchFlags TKvVectorRMBEngine::Match(TKvLoadSource& ASource) {
  const TKvBytes d = ASource.GetBytes();
  if (d.Size() < 20 || !CheckVectorRmbHeader(d, d.Size())) return 0;
  return WithOwnExtension(ASource, mfHeader | mfSize, {".rmb", ".rbr"});
}

void TKvVectorRMBEngine::DecodeRow(TKvBitmap& ABitmap, int AY, const TKvPalette256* ALinePalette,
                                   const TKvPalette256* ADisplayPalette) {
  const int w = FData.U8(16);
  // A row is four plane lines of w bytes each. For example w = 32 and AY = 2 start 256 bytes after
  // the header.
  const int64_t LRow = VectorRmbHeaderSize + static_cast<int64_t>(AY) * 4 * w;
  int LMap[16];
  for (int v = 0; v < 16; ++v)
    LMap[v] = ALinePalette && ADisplayPalette ? ADisplayPalette->LocateStdRGB(ALinePalette->GetStdRGB(v)) : v;
  // A short file decodes what it holds; the rest reads as 0.
  auto Byte = [&](int64_t AOffset) -> uint8_t { return FData.Has(AOffset, 1) ? FData.U8(AOffset) : 0; };
  for (int x = 0; x < w * 8; ++x) {
    const uint8_t LMask = VectorVideoMask(x);
    int v = 0;
    for (int k = 0; k < 4; ++k)
      if (Byte(LRow + static_cast<int64_t>(k) * w + x / 8) & LMask) v |= 1 << k;
    ABitmap.SetPixel(x, AY, LMap[v]);
  }
}

}  // namespace KvOpenPlatformVector

void InitKvOpenPlatformVector() {
  using namespace KvOpenPlatformVector;
  // The three Vector-06C importers, registered together.
  RegisterSourceEngines<TKvVectorSCREngine, TKvVectorSPREngine, TKvVectorRMBEngine>();
}
