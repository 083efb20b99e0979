#include "core/KvImage.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "bitmap/B32.h"
#include "core/KvDestProgress.h"
#include "core/KvThreadJobLoop.h"
#include "rtl/KvLargeBlocks.h"
#include "rtl/KvSysUtils.h"

namespace {

// Pixels per chunk of the whole-picture loops, at least.
constexpr int32_t KvImageChunkPixels = 8192;

// Runs ARows(first, end) over bands of the rows of a picture of AWidth x
// AHeight pixels, on the processors where the picture is worth it.
template <class TRows>
void ForRowBands(int AWidth, int AHeight, const TRows& ARows) {
  KvFor(AHeight, std::max<int32_t>(1, KvImageChunkPixels / std::max(AWidth, 1)), nullptr,
        [&ARows](const TKvChunk& ABand) { ARows(static_cast<int>(ABand.First), static_cast<int>(ABand.End)); });
}

inline uint64_t DoubleBits(double AValue) {
  uint64_t bits;
  std::memcpy(&bits, &AValue, sizeof(bits));
  return bits;
}

}  // namespace

void TKvImage::Allocate(bool AZero) {
  const int64_t count = static_cast<int64_t>(FWidth > 0 ? FWidth : 0) * (FHeight > 0 ? FHeight : 0);
  FSize = count * static_cast<int64_t>(sizeof(TKvPixel));
  if (count == 0) {
    FPixels = nullptr;
    return;
  }
  // A picture filled at once is not zeroed first: its pages are touched
  // once, by the threads that fill them.
  FPixels = static_cast<PKvPixel>(KvAllocLarge(static_cast<size_t>(FSize)));
  if (!FPixels) throw EOutOfMemory("Out of memory");
  if (AZero) std::memset(static_cast<void*>(FPixels), 0, static_cast<size_t>(FSize));
}

TKvImage::TKvImage(int AWidth, int AHeight) : FWidth(AWidth), FHeight(AHeight) { Allocate(true); }

TKvImage::TKvImage(TBitmap32& ABitmap) : FWidth(ABitmap.GetWidth()), FHeight(ABitmap.GetHeight()) {
  Allocate(false);
  // Building the working picture of a large source is the first step of a
  // conversion that takes a moment: it fills the first half of the bar (what
  // the converter does with the picture comes after).
  TKvRoutineProgress progress(2 * FHeight);
  std::atomic<int32_t> rowsDone{0};
  // Rows are independent: large pictures are filled by several threads.
  // Every field of every pixel is written, so the block need not be zeroed.
  ForRowBands(FWidth, FHeight, [&](int AFirst, int AEnd) {
    for (int y = AFirst; y < AEnd; ++y) {
      const TColor32* src = ABitmap.GetScanLine(y);
      PKvPixel dst = FPixels + static_cast<ptrdiff_t>(y) * FWidth;
      for (int x = 0; x < FWidth; ++x) {
        const uint32_t c = src[x];
        dst[x].InitStdRGB(
            StdRGBColor(static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)));
      }
    }
    progress.Step(rowsDone += AEnd - AFirst);
  });
}

TKvImage::TKvImage(const TKvImage& ASource) : FWidth(ASource.FWidth), FHeight(ASource.FHeight) {
  Allocate(false);
  if (FSize > 0) std::memcpy(FPixels, ASource.FPixels, static_cast<size_t>(FSize));
}

TKvImage::TKvImage(TKvImage&& ASource) noexcept
    : FPixels(ASource.FPixels),
      FSize(ASource.FSize),
      FPacked(ASource.FPacked),
      FPackedSource(ASource.FPackedSource),
      FWidth(ASource.FWidth),
      FHeight(ASource.FHeight) {
  ASource.FPixels = nullptr;
  ASource.FSize = 0;
  ASource.FPacked = nullptr;
  ASource.FPackedSource = nullptr;
  ASource.FWidth = ASource.FHeight = 0;
}

TKvImage::~TKvImage() {
  KvFreeLarge(FPixels);
  KvFreeLarge(FPacked);
}

bool TKvImage::Pack(const TBitmap32* ASource) {
  if (IsPacked()) return true;
  const int64_t count = FSize / static_cast<int64_t>(sizeof(TKvPixel));
  if (count == 0) return false;
  const uint32_t* source =
      ASource && ASource->GetWidth() == FWidth && ASource->GetHeight() == FHeight ? ASource->GetBits() : nullptr;
  // A pixel is its bytes alone when they are valid and its linear value is
  // theirs to the bit; the gray then follows from the linear value. Each
  // pass writes the bytes to AOut, or compares them with ASame's; false
  // when a pixel is not plain or differs.
  const double* levels = StdLevelsToLin();
  const auto pass = [&](uint32_t* AOut, const uint32_t* ASame) {
    std::atomic<bool> ok{true};
    ForRowBands(FWidth, FHeight, [&](int AFirst, int AEnd) {
      const ptrdiff_t first = static_cast<ptrdiff_t>(AFirst) * FWidth;
      const ptrdiff_t end = static_cast<ptrdiff_t>(AEnd) * FWidth;
      for (ptrdiff_t i = first; i < end; ++i) {
        const TKvPixel& p = FPixels[i];
        const TKvStdRGBColor s = p.StdRGB;
        const uint32_t key = (uint32_t(s.R) << 16) | (uint32_t(s.G) << 8) | s.B;
        const bool same =
            p.Flags == TKvPixel::StdValidFlag &&
            ((DoubleBits(p.LinRGB.R) ^ DoubleBits(levels[s.R])) | (DoubleBits(p.LinRGB.G) ^ DoubleBits(levels[s.G])) |
             (DoubleBits(p.LinRGB.B) ^ DoubleBits(levels[s.B]))) == 0 &&
            (!ASame || (ASame[i] & 0xFFFFFFu) == key);
        if (!same) {
          ok.store(false, std::memory_order_relaxed);
          return;
        }
        if (AOut) AOut[i] = key;
      }
    });
    return ok.load();
  };
  if (source && pass(nullptr, source)) {
    FPackedSource = source;
  } else {
    auto* packed = static_cast<uint32_t*>(KvAllocLarge(static_cast<size_t>(count) * sizeof(uint32_t)));
    if (!packed) throw EOutOfMemory("Out of memory");
    if (!pass(packed, nullptr)) {
      KvFreeLarge(packed);
      return false;
    }
    FPacked = packed;
  }
  KvFreeLarge(FPixels);
  FPixels = nullptr;
  return true;
}

void TKvImage::Unpack() {
  const uint32_t* packed = GetPacked();
  if (!packed) return;
  const double* levels = StdLevelsToLin();
  Allocate(false);
  ForRowBands(FWidth, FHeight, [&](int AFirst, int AEnd) {
    const ptrdiff_t first = static_cast<ptrdiff_t>(AFirst) * FWidth;
    const ptrdiff_t end = static_cast<ptrdiff_t>(AEnd) * FWidth;
    for (ptrdiff_t i = first; i < end; ++i) {
      // What InitStdRGB makes of the bytes.
      const uint32_t c = packed[i];
      const uint8_t r = uint8_t(c >> 16), g = uint8_t(c >> 8), b = uint8_t(c);
      TKvPixel& p = FPixels[i];
      p.StdRGB.R = r;
      p.StdRGB.G = g;
      p.StdRGB.B = b;
      p.Flags = TKvPixel::StdValidFlag;
      p.LinRGB = {levels[r], levels[g], levels[b]};
    }
  });
  KvFreeLarge(FPacked);
  FPacked = nullptr;
  FPackedSource = nullptr;
}

void TKvImage::SetHeight(int AHeight) {
  if (AHeight == FHeight) return;
  KvFreeLarge(FPixels);
  FPixels = nullptr;
  FHeight = AHeight;
  Allocate(true);
}

void TKvImage::CopyRows(const TKvImage& ASource, int AFirstRow) {
  if (ASource.FWidth != FWidth) RaiseInternalError();
  if (FSize > 0)
    std::memcpy(FPixels, ASource.FPixels + static_cast<ptrdiff_t>(AFirstRow) * FWidth, static_cast<size_t>(FSize));
}

std::unique_ptr<TBitmap32> TKvImage::ToBitmap32() {
  auto result = std::make_unique<TBitmap32>();
  result->SetSize(FWidth, FHeight);
  for (int y = 0; y < FHeight; ++y) {
    TColor32* dst = result->GetScanLine(y);
    PKvPixel src = FPixels + static_cast<ptrdiff_t>(y) * FWidth;
    for (int x = 0; x < FWidth; ++x) {
      const TKvStdRGBColor c = src[x].GetStdRGB();
      dst[x] = 0xFF000000u | (static_cast<uint32_t>(c.R) << 16) | (static_cast<uint32_t>(c.G) << 8) | c.B;
    }
  }
  return result;
}

void TKvImage::MakeGray() {
  const int64_t n = static_cast<int64_t>(FWidth) * FHeight;
  for (int64_t i = 0; i < n; ++i) FPixels[i].MakeGray();
}

void TKvImage::Adjust(double ALightness, double ASaturation) {
  AdjustPixels(FPixels, static_cast<int64_t>(FWidth) * FHeight, ALightness, ASaturation);
}

void TKvImage::AdjustPixels(PKvPixel APixels, int64_t ACount, double ALightness, double ASaturation) {
  if (ALightness != 0) {
    // -66 and -67 both stand for "a third of the light": one exact factor.
    if (ALightness == -67 || ALightness == -66) ALightness = -66.66666666666667;
    const double a = ALightness / 100;
    const double c = a > 0 ? 1 - a : -1 - a;
    for (int64_t i = 0; i < ACount; ++i) {
      TKvLinRGBColor v = APixels[i].GetLinRGB();
      if (c > 0) {
        v.R = 1 - (1 - v.R) * c;
        v.G = 1 - (1 - v.G) * c;
        v.B = 1 - (1 - v.B) * c;
      } else {
        v.R = v.R * -c;
        v.G = v.G * -c;
        v.B = v.B * -c;
      }
      APixels[i].SetLinRGB(v);
    }
  }
  if (ASaturation != 0) {
    const double b = ASaturation / 100;
    const double c = b > 0 ? 1 - b : -1 - b;
    for (int64_t i = 0; i < ACount; ++i) {
      TKvLinRGBColor hsl = APixels[i].GetHSL();  // H, S, L in R, G, B
      double s = c > 0 ? 1 - (1 - hsl.G) * c : hsl.G * -c;
      if (s < 0) s = 0;
      if (s > 1) s = 1;
      // An unchanged triple leaves the pixel as it was.
      if (s == hsl.G) continue;
      hsl.G = s;
      APixels[i].SetHSL(hsl);
    }
  }
}

double TKvImage::GetMaxGray() {
  const int64_t n = static_cast<int64_t>(FWidth) * FHeight;
  double result = FPixels[0].GetLinGray();
  for (int64_t i = 1; i < n; ++i) {
    const double g = FPixels[i].GetLinGray();
    if (g > result) result = g;
  }
  return result;
}

namespace {

// Multiplies the pixel's linear R, G and B by AFactor.
void ScaleLinRGB(PKvPixel APixel, double AFactor) {
  TKvLinRGBColor v = APixel->GetLinRGB();
  v.R *= AFactor;
  v.G *= AFactor;
  v.B *= AFactor;
  APixel->SetLinRGB(v);
}

}  // namespace

void TKvImage::LimitGray(double AMax) {
  for (int y = 0; y < FHeight; ++y)
    for (int x = 0; x < FWidth; ++x) {
      PKvPixel p = GetPixels(x, y);
      const double g = p->GetLinGray();
      if (g > AMax) ScaleLinRGB(p, AMax / g);
    }
}

void TKvImage::FitToPaletteGray(TKvPalette256& APalette) {
  double mx = 0, mn = 1;
  for (int i = 0; i < APalette.GetCount(); ++i) {
    PKvColor e = APalette.GetPColor(i);
    if (e->Skip) continue;
    const double g = e->GetLinGray();
    if (g > mx) mx = g;
    if (g < mn) mn = g;
  }
  // Every pixel on its own: large pictures are shared among the processors.
  ForRowBands(FWidth, FHeight, [&](int AFirst, int AEnd) {
    PKvPixel p = FPixels + static_cast<ptrdiff_t>(AFirst) * FWidth;
    const PKvPixel end = FPixels + static_cast<ptrdiff_t>(AEnd) * FWidth;
    for (; p != end; ++p) {
      const double g = p->GetLinGray();
      if (g > mx) {
        ScaleLinRGB(p, mx / g);
      } else if (g < mn) {
        const double d = (1 - mn) / (1 - g);
        TKvLinRGBColor v = p->GetLinRGB();
        v.R = 1 - (1 - v.R) * d;
        v.G = 1 - (1 - v.G) * d;
        v.B = 1 - (1 - v.B) * d;
        p->SetLinRGB(v);
      }
    }
  });
}

void TKvImage::CollectColors(TKvPalette256& APalette, int AFirstRow, int ARowCount) {
  TKvUniqueColors colors(APalette);
  const int last = ARowCount == 0 ? FHeight : AFirstRow + ARowCount;
  for (int y = AFirstRow; y < last; ++y) CollectRow(colors, y);
}

void TKvImage::CollectRow(TKvUniqueColors& AColors, int AY) {
  PKvPixel row = FPixels + static_cast<ptrdiff_t>(AY) * FWidth;
  for (int x = 0; x < FWidth; ++x) {
    const TKvStdRGBColor c = row[x].GetStdRGB();
    AColors.Add(c.R, c.G, c.B);
  }
}

double TKvImage::AddError(const TKvLinRGBColor& A, const TKvLinRGBColor& B) {
  // Square by square into the total: the sum of the three first would round
  // otherwise.
  const double dr = A.R - B.R, dg = A.G - B.G, db = A.B - B.B;
  FErrorTotal += dr * dr;
  FErrorTotal += dg * dg;
  FErrorTotal += db * db;
  return FErrorTotal;
}

std::unique_ptr<TKvBitmap> TKvImage::CreateIndexedBitmap(int AWidth, int AHeight, TKvPalette* APalette,
                                                         bool AAllowOneBit) {
  const int count = APalette ? APalette->GetCount() : 0;
  if (count > 256) RaiseInternalError();
  if (count > 16) return std::make_unique<TKvBitmap8>(AWidth, AHeight, APalette);
  if (AAllowOneBit && count <= 2) return std::make_unique<TKvBitmap1>(AWidth, AHeight, nullptr);
  return std::make_unique<TKvBitmap4>(AWidth, AHeight, APalette);
}
