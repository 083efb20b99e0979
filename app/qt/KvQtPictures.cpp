/*
 * Converts pictures between the library's 32-bit bitmaps, the native result bitmaps and Qt images,
 * and clears the processor's wide vector state after Qt drawing. TBitmap32 pixels are read in
 * place through a QImage view, while QImage to TBitmap32 copies row by row and forces each pixel
 * opaque. Native results are read through their DIB section, whose rows are stored bottom-up.
 * Indexed depths are unpacked into an 8-bit indexed QImage, and other depths are read as three
 * bytes per pixel.
 */
#include "app/qt/KvQtPictures.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/KvControls.h"
#include "app/KvGraphics.h"
#include "bitmap/B32.h"
#include "core/KvBitmap.h"
#include "core/KvPalette.h"
#include "rtl/KvSysUtils.h"

#if defined(__x86_64__) || defined(__i386__)
namespace {
__attribute__((target("avx"))) void ZeroUpperHalves() { __builtin_ia32_vzeroupper(); }
}  // namespace

void ClearWideVectorState() {
  // The processor check runs once, on the first call; the static is initialised safely even when
  // several threads call it at once.
  static const bool LHasAvx = __builtin_cpu_supports("avx");
  if (LHasAvx) ZeroUpperHalves();
}
#else
void ClearWideVectorState() {}
#endif

QImage Bitmap32View(const TBitmap32& ABitmap) {
  if (ABitmap.GetWidth() <= 0 || ABitmap.GetHeight() <= 0 || !ABitmap.GetBits()) return QImage();
  // The stride is width × 4, so the TBitmap32 rows must be packed with no padding.
  return QImage(reinterpret_cast<const uchar*>(ABitmap.GetBits()), ABitmap.GetWidth(), ABitmap.GetHeight(),
                ABitmap.GetWidth() * 4, QImage::Format_RGB32);
}

void QImageToBitmap32(const QImage& AImage, TBitmap32& ABitmap) {
  // Converting first means any source format (indexed, with alpha, 16-bit) arrives as 32-bit
  // pixels whose low 24 bits are the RGB value.
  const QImage LImage = AImage.convertToFormat(QImage::Format_RGB32);
  ABitmap.SetSize(LImage.width(), LImage.height());
  for (int y = 0; y < LImage.height(); ++y) {
    const uint32_t* LSrc = reinterpret_cast<const uint32_t*>(LImage.constScanLine(y));
    TColor32* LDst = ABitmap.GetScanLine(y);
    // Setting the top byte makes every copied pixel opaque, whatever the source's alpha was.
    for (int x = 0; x < LImage.width(); ++x) LDst[x] = LSrc[x] | 0xFF000000u;
  }
}

namespace {

TKvDIBSection& Section(TKvBitmap& ABitmap) {
  TKvDIBSection* LSection = ABitmap.GetHandle();
  // A bitmap with no section cannot be read, so the caller gets an exception instead of a null
  // dereference.
  if (!LSection) throw Exception("Internal error");
  return *LSection;
}

// Top-down row y of the section (its rows are bottom-up).
const uint8_t* SectionRow(const TKvDIBSection& S, int y) {
  // Example: with Height 100, top-down row 0 is stored row 99, and row 99 is stored row 0.
  return S.Bits.data() + static_cast<size_t>(S.Height - 1 - y) * static_cast<size_t>(S.Stride);
}

int IndexAt(const uint8_t* ARow, int x, int ABits) {
  switch (ABits) {
    // One bit per pixel, most significant bit first: x = 10 reads byte 1 and shifts right by 7 − 2
    // = 5.
    case 1: return (ARow[x >> 3] >> (7 - (x & 7))) & 1;
    // Two pixels per byte: even x takes the high nibble, odd x the low one.
    case 4: return (x & 1) ? (ARow[x >> 1] & 0x0F) : (ARow[x >> 1] >> 4);
    // Eight bits, and any other depth that reaches here, read one byte per pixel.
    default: return ARow[x];
  }
}

}  // namespace

QImage KvBitmapToQImage(TKvBitmap& ABitmap) {
  TKvDIBSection& S = Section(ABitmap);
  if (S.BitCount <= 8) {
    QImage LImage(S.Width, S.Height, QImage::Format_Indexed8);
    QList<QRgb> LTable;
    for (uint32_t c : S.ColorTable) LTable.append(0xFF000000u | c);
    // An empty colour table still gets one black entry, so that index 0 written below is valid.
    if (LTable.isEmpty()) LTable.append(0xFF000000u);
    LImage.setColorTable(LTable);
    for (int y = 0; y < S.Height; ++y) {
      const uint8_t* LRow = SectionRow(S, y);
      uchar* LDst = LImage.scanLine(y);
      for (int x = 0; x < S.Width; ++x) {
        int LIndex = IndexAt(LRow, x, S.BitCount);
        // Indexes beyond the table fall back to entry 0 instead of pointing past the colour table.
        LDst[x] = static_cast<uchar>(LIndex < LTable.size() ? LIndex : 0);
      }
    }
    return LImage;
  }
  QImage LImage(S.Width, S.Height, QImage::Format_RGB32);
  for (int y = 0; y < S.Height; ++y) {
    const uint8_t* LRow = SectionRow(S, y);
    uint32_t* LDst = reinterpret_cast<uint32_t*>(LImage.scanLine(y));
    for (int x = 0; x < S.Width; ++x)
      LDst[x] = 0xFF000000u | (uint32_t(LRow[3 * x + 2]) << 16) | (uint32_t(LRow[3 * x + 1]) << 8) | LRow[3 * x];
  }
  return LImage;
}
