/*
 * Decodes Spectra screens in 32 modes chosen by a mode byte. The trailer engine takes that byte
 * from the file's end. Each memory-image engine fixes its mode from its template arguments and
 * matches on size alone. All share one constructor, which derives the format and cell grid from
 * the mode. They also share one Decode, which walks 192 pixel lines of 32 bitmap bytes, reads one
 * or two attribute bytes per cell, and paints an 8-pixel cell or two 4-pixel cells.
 */
#include "importers/KvOpenPlatformZxSpectrumSpectra.h"

#include <string>

#include "core/KvBitmap.h"
#include "core/KvDestEngineOptions.h"
#include "platforms/KvPlatformZxSpectrum.h"
#include "platforms/KvPlatformZxSpectrumSpectra.h"

namespace {

// A 16-colour index from three colour bits and a bright bit (bit 6).
int Spectra16(int AColor, int AByte) { return (AColor & 7) | ((AByte & 0x40) ? 8 : 0); }

}  // namespace

TKvBaseSpectraSourceEngine::TKvBaseSpectraSourceEngine(TKvLoadSource& ASource, uint8_t AMode)
    : TKvSourceEngine(ASource), FData(ASource.GetBytes()), FMode(AMode) {
  // The kind names cell width, cell height and byte count. The low two mode bits hold the height
  // code that SpectraModeByte sets from 0 for 8 lines to 3 for 1 line.
  const std::string LCells = std::string(" ") + ((AMode & SpectraModeHalfWidth) ? "4" : "8") + "x" +
                             std::to_string(SpectraCellHeight(AMode & 3)) + " " +
                             ((AMode & SpectraModeDoubleByte) ? "DB" : "SB");
  SetFormat({.Platform = "ZX Spectrum Spectra", .Width = 256, .Height = 192,
             .Bits = (AMode & SpectraMode64Colors) ? 6 : 4, .Kind = LCells.c_str()});
  GridPeriod = 8;  // a bitmap byte gives 8 pixels, over one cell or two
  GridCells = true;
  GridCellWidth = (AMode & SpectraModeHalfWidth) ? 4 : 8;
  GridCellHeight = SpectraCellHeight(AMode & 3);
}

std::unique_ptr<TKvBitmap> TKvBaseSpectraSourceEngine::Decode() {
  const uint8_t m = FMode;
  const int H = SpectraCellHeight(m & 3);
  const bool c64 = (m & SpectraMode64Colors) != 0, dbl = (m & SpectraModeDoubleByte) != 0,
             half = (m & SpectraModeHalfWidth) != 0;
  // Bits 4-6 must be clear, which leaves the 32 modes and rejects the 0xFF given to an empty file.
  // Only a short image fails; extra bytes such as the trailer are ignored.
  if ((m & 0x70) != 0 || FData.Size() < SpectraImageSize(m & 3, dbl)) RaiseScreenMismatch();

  TKvDestEngineOptions LColors;
  if (c64)
    LColors.BuildSpectra64Palette();
  else
    LColors.BuildSpectra15Palette();
  Palette->Assign(LColors.GetPalette());
  std::unique_ptr<TKvBitmap> LBitmap;
  if (c64)
    LBitmap = std::make_unique<TKvBitmap8>(Width, Height, Palette.get());
  else
    LBitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());

  for (int y = 0; y < 192; ++y) {
    const int r = SpectraCellRowOf(y, H, dbl);
    for (int c = 0; c < 32; ++c) {
      const int at = SpectraAttrOffset(H, dbl, r, c);
      // B is read only in double-byte modes, at an offset from the first byte that depends on the
      // cell height and row.
      const int A = FData.U8(at), B = dbl ? FData.U8(at + SpectraSecondByteOffset(H, r)) : 0;
      const uint8_t bits = FData.U8(ZxRowOffset(y) + c);
      if (!half) {
        // In 16 colours, ink is bits 0-2 and paper bits 3-5, both brightened by bit 6; e.g. A =
        // 0x45 gives ink 13 and paper 8. In 64 colours, ink is A's low six bits; paper is B's, or
        // else 42 or 0 by A's bit 6.
        int paper, ink = c64 ? (A & 63) : Spectra16(A, A);
        if (c64)
          paper = dbl ? (B & 63) : ((A & 0x40) ? 42 : 0);
        else
          paper = dbl ? Spectra16(B, B) : Spectra16(A >> 3, A);
        PutInkPaperByte(LBitmap.get(), bits, paper, ink, c, y, 8);
        continue;
      }
      // Two cells of 4 pixels: the high nibble draws the left one.
      int leftSet, leftClear = 0, rightSet, rightClear = 0;
      // Only the 16-colour double-byte mode has a clear colour other than 0, taken from B as the
      // set colour is from A. (A >> 3) & 15 keeps bit 6 as bit 3, the bright bit.
      if (c64) {
        leftSet = dbl ? (B & 63) : ((A & 0x40) ? 42 : 0);
        rightSet = A & 63;
      } else if (dbl) {
        leftSet = (A >> 3) & 15;
        leftClear = (B >> 3) & 15;
        rightSet = Spectra16(A, A);
        rightClear = Spectra16(B, B);
      } else {
        leftSet = Spectra16(A >> 3, A);
        rightSet = Spectra16(A, A);
      }
      PutInkPaperNibble(LBitmap.get(), bits, leftClear, leftSet, 2 * c, y, 4);
      // The shift moves the right cell's low nibble into the high nibble; the cast drops the bits
      // shifted out.
      PutInkPaperNibble(LBitmap.get(), static_cast<uint8_t>(bits << 4), rightClear, rightSet, 2 * c + 1, y, 4);
    }
  }
  return LBitmap;
}

// An empty file gets mode 0xFF, which Decode rejects.
TKvSpectraSourceEngine::TKvSpectraSourceEngine(TKvLoadSource& ASource)
    : TKvSourceEngineOf(ASource, ASource.GetBytes().Empty() ? 0xFF : ASource.GetBytes().U8(ASource.GetSize() - 1)) {}

TKvMatchFlags TKvSpectraSourceEngine::Match(TKvLoadSource& ASource) {
  const TKvBytes file = ASource.GetBytes();
  if (file.Size() < 4) return 0;
  if (!CheckSpectraTrailer(file.Sub(file.Size() - SpectraTrailerSize), file.Size())) return 0;
  return WithOwnExtension(ASource, mfHeader | mfSize, {".bin"});
}

TKvMatchFlags TKvSpectraSourceBinEngine::MatchMode(TKvLoadSource& ASource, uint8_t AMode) {
  uint8_t t[SpectraTrailerSize];
  // Builds the trailer this mode would carry and checks it against the size the file would have
  // with it appended, so the size alone decides.
  InitSpectraTrailer(t, AMode);
  if (!CheckSpectraTrailer(TKvBytes(t, SpectraTrailerSize),
                           static_cast<int64_t>(ASource.GetSize()) + SpectraTrailerSize))
    return 0;
  // Only its size tells a memory image: ".bin" is what memory dumps of
  // every kind are called (the plain ZX screen first of all), and the
  // screens this program writes carry the trailer.
  return mfSize;
}

// The trailer engine comes first. Then come the memory-image modes: width 8 before 4, heights 1 to
// 8, 64 colours before 16, and two bytes before one.
const std::vector<const TKvSourceEngineClass*>& ZxSpectrumSpectraSourceEngineClasses() {
  return SourceEngineClassesOf<
      TKvSpectraSourceEngine, TKvSpectraSource8x1x64x2Engine, TKvSpectraSource8x1x64x1Engine,
      TKvSpectraSource8x1x16x2Engine, TKvSpectraSource8x1x16x1Engine, TKvSpectraSource8x2x64x2Engine,
      TKvSpectraSource8x2x64x1Engine, TKvSpectraSource8x2x16x2Engine, TKvSpectraSource8x2x16x1Engine,
      TKvSpectraSource8x4x64x2Engine, TKvSpectraSource8x4x64x1Engine, TKvSpectraSource8x4x16x2Engine,
      TKvSpectraSource8x4x16x1Engine, TKvSpectraSource8x8x64x2Engine, TKvSpectraSource8x8x64x1Engine,
      TKvSpectraSource8x8x16x2Engine, TKvSpectraSource8x8x16x1Engine, TKvSpectraSource4x1x64x2Engine,
      TKvSpectraSource4x1x64x1Engine, TKvSpectraSource4x1x16x2Engine, TKvSpectraSource4x1x16x1Engine,
      TKvSpectraSource4x2x64x2Engine, TKvSpectraSource4x2x64x1Engine, TKvSpectraSource4x2x16x2Engine,
      TKvSpectraSource4x2x16x1Engine, TKvSpectraSource4x4x64x2Engine, TKvSpectraSource4x4x64x1Engine,
      TKvSpectraSource4x4x16x2Engine, TKvSpectraSource4x4x16x1Engine, TKvSpectraSource4x8x64x2Engine,
      TKvSpectraSource4x8x64x1Engine, TKvSpectraSource4x8x16x2Engine, TKvSpectraSource4x8x16x1Engine>();
}

void InitKvOpenPlatformZxSpectrumSpectra() { RegisterSourceEngines(ZxSpectrumSpectraSourceEngineClasses()); }
