#include "importers/KvOpenPlatformATMTurbo.h"

#include "core/KvBitmap.h"
#include "platforms/KvPlatformATMTurbo.h"
#include "platforms/KvPlatformProfi.h"

namespace {
// A file kept on a disk may run on to the end of its last sector.
constexpr int64_t ATMGrfSectorSize = 256;
}  // namespace

TKvATMTurboMultiColorEngine::TKvATMTurboMultiColorEngine(TKvLoadSource& ASource)
    : TKvSourceEngineOf(ASource),
      FHeader(ASource.GetBytes().Sub(0, ATMGrfHeaderSize)),
      FData(ASource.GetBytes().Sub(ATMGrfHeaderSize)) {
  SetFormat({.Platform = "ATM Turbo", .Width = 8 * FHeader.U8(130), .Height = FHeader.U8(131), .Bits = 4,
             .Kind = " multicolor", .PixelAspect = pa1_2});
}

TKvMatchFlags TKvATMTurboMultiColorEngine::Match(TKvLoadSource& ASource) {
  const TKvBytes file = ASource.GetBytes();
  if (file.Size() < ATMGrfHeaderSize + 1 || !CheckATMGrfHeader(file, file.Size())) return 0;
  const int64_t LCount = static_cast<int64_t>(file.U8(130)) * file.U8(131);
  const TKvBytes LRuns = file.Sub(ATMGrfHeaderSize + LCount);
  bool LExact = false;
  int64_t LUsed = 0;
  if (!CheckATMGrfRuns(LRuns, LCount, LExact, &LUsed)) return 0;
  // Palette digits and a size are little to go by: the first rows of a
  // headerless screen of another machine can look like them. The header is
  // taken as one when it bears the mark this program writes after the
  // palette, or when the runs end the file (but for a disk sector's padding)
  // as every writer of the layout ends it. Otherwise the file is offered on
  // its extension and its size alone, below the reading of its own
  // extension.
  const bool LMarked = file.Same(48, "GRF", 3);
  const bool LEnded = LExact && LRuns.Size() - LUsed < ATMGrfSectorSize;
  if (!LMarked && !LEnded) return WithOwnExtension(ASource, LExact ? mfSize : 0, {".grf"});
  return WithOwnExtension(ASource, LExact ? mfHeader | mfSize : mfHeader, {".grf"});
}

std::unique_ptr<TKvBitmap> TKvATMTurboMultiColorEngine::Decode() {
  static const uint8_t kLevels[4] = {0, 85, 170, 255};
  Palette->Clear();
  for (int i = 0; i < 16; ++i) {
    const int e = 3 * i;  // green, red, blue digits
    Palette->AddRGB(kLevels[(FHeader.U8(e + 1) - '0') & 3], kLevels[(FHeader.U8(e) - '0') & 3],
                    kLevels[(FHeader.U8(e + 2) - '0') & 3]);
  }
  ColorCount = 16;
  auto LBitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  const int LColumns = FHeader.U8(130);
  const int64_t LCount = static_cast<int64_t>(LColumns) * Height;
  // The runs yield one attribute per pixel byte, then 0 once they end.
  const TKvBytes LRuns = FData.Sub(LCount);
  int64_t LRun = 0;
  int LLeft = 0;
  uint8_t LValue = 0;
  for (int c = 0; c < LColumns; ++c)
    for (int y = 0; y < Height; ++y) {
      while (LLeft == 0 && LRuns.Has(LRun, 2)) {
        LLeft = LRuns.U8(LRun);
        LValue = LRuns.U8(LRun + 1);
        LRun += 2;
      }
      uint8_t LAttr = 0;
      if (LLeft > 0) {
        LAttr = LValue;
        --LLeft;
      }
      int LPaper, LInk;
      DecodeProfiAttribute(LAttr, LPaper, LInk);
      PutInkPaperByte(LBitmap.get(), FData.U8(static_cast<int64_t>(c) * Height + y), LPaper, LInk, c, y, 8);
    }
  return LBitmap;
}

const std::vector<const TKvSourceEngineClass*>& ATMTurboSourceEngineClasses() {
  return SourceEngineClassesOf<TKvATMTurboMultiColorEngine>();
}

void InitKvOpenPlatformATMTurbo() { RegisterSourceEngines(ATMTurboSourceEngineClasses()); }
