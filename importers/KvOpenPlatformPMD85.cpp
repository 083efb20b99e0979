#include "importers/KvOpenPlatformPMD85.h"

#include "core/KvBitmap.h"
#include "platforms/KvPlatformPMD85.h"

namespace KvOpenPlatformPMD85 {

namespace {

// The screen in ABits read with palette kind AType, which names it.
void SetUpScreen(TKvSourceEngine& AEngine, TKvPaletteType AType, int ABits) {
  const std::string LKind = std::string(" ") + PaletteTypeNames[AType];
  AEngine.SetFormat({.Platform = "PMD 85", .Width = 288, .Height = 256, .Bits = ABits, .Kind = LKind.c_str()});
  AEngine.PaletteType = AType;
}

}  // namespace

TKvPMD85Engine::TKvPMD85Engine(TKvLoadSource& ASource, TKvPaletteType AType) : TKvSourceEngine(ASource) {
  SetUpScreen(*this, AType, 2);
}

TKvMatchFlags TKvPMD85Engine::MatchScreen(TKvLoadSource& ASource, char ALetter) {
  const char LExt[] = {'.', '8', '5', ALetter, 0};
  return MatchExactSize(ASource, PMD85FileSize, {LExt});
}

std::unique_ptr<TKvBitmap> TKvPMD85Engine::Decode() {
  BuildPMD85Palette(nullptr, *Palette, PaletteType);
  const TKvBytes data = GetBytes();
  auto LBitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  for (int y = 0; y < 256; ++y) {
    // Written a byte of the row at a time, two pixels, the left one in the
    // high nibble: the probe decodes all six colour readings of a file of
    // this size.
    uint8_t* line = LBitmap->GetScanline(y);
    for (int j = 0; j < 48; ++j) {
      const uint8_t b = data.U8(y * 64 + j);
      int LIndex = (b >> 6) + 1;
      // "Standard" has two colours: attributes 2 and 3 repeat 0 and 1.
      if (LIndex >= Palette->Count) LIndex -= 2;
      for (int k = 0; k < 6; k += 2) {
        const int left = (b >> k) & 1 ? LIndex : 0, right = (b >> (k + 1)) & 1 ? LIndex : 0;
        line[(j * 6 + k) / 2] = static_cast<uint8_t>(left << 4 | right);
      }
    }
  }
  return LBitmap;
}

TKvPMD85HEngine::TKvPMD85HEngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  SetUpScreen(*this, ptPMD85H, 3);
}

TKvMatchFlags TKvPMD85HEngine::Match(TKvLoadSource& ASource) {
  return MatchExactSize(ASource, PMD85FileSize, {".85h"});
}

std::unique_ptr<TKvBitmap> TKvPMD85HEngine::Decode() {
  BuildPMD85ColorAcePalette(*Palette);
  const TKvBytes data = GetBytes();
  auto LBitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  for (int i = 0; i < 128; ++i)
    for (int j = 0; j < 48; ++j) {
      const uint8_t e = data.U8(2 * i * 64 + j);
      const uint8_t o = data.U8((2 * i + 1) * 64 + j);
      const int c = DecodeColorAceColor(e, o);
      for (int k = 0; k < 6; ++k) {
        LBitmap->SetPixel(j * 6 + k, 2 * i, (e >> k) & 1 ? c : 0);
        LBitmap->SetPixel(j * 6 + k, 2 * i + 1, (o >> k) & 1 ? c : 0);
      }
    }
  return LBitmap;
}

}  // namespace KvOpenPlatformPMD85

void InitKvOpenPlatformPMD85() {
  using namespace KvOpenPlatformPMD85;
  RegisterSourceEngines<TKvPMD85AEngine, TKvPMD85BEngine, TKvPMD85CEngine, TKvPMD85DEngine, TKvPMD85EEngine,
                        TKvPMD85FEngine, TKvPMD85HEngine>();
}
