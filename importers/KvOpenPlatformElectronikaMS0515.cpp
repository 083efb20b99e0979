/*
 * Reads the 16000-byte Elektronika MS 0515 screen in two ways. As 320 x 200 colour, each row is 40
 * pairs of a pixel byte and its attribute byte. As 640 x 200 black and white, each row is 80 plain
 * bytes. The colour engine's Plausibility ranks the two readings of one file. It raises its score
 * when every attribute is written the converter's way, and drops it to NotAPictureScore when the
 * odd bytes are spread like the even ones.
 */
#include "importers/KvOpenPlatformElectronikaMS0515.h"

#include <algorithm>
#include <cstdlib>

#include "core/KvBitmap.h"

namespace KvOpenPlatformElectronikaMS0515 {

const TKvSourceFormat TKvMS0515Engine::Format{.Platform = "Elektronika MC 0515", .Width = 320, .Height = 200,
                                              .Bits = 4, .Size = 16000, .Extensions = {".scr"}};
const TKvSourceFormat TKvMS0515BWEngine::Format{.Platform = "Elektronika MC 0515", .Width = 640, .Height = 200,
                                                .Bits = 1, .Kind = " B/W", .PixelAspect = pa1_2, .Size = 16000,
                                                .Extensions = {".scr"}};

std::unique_ptr<TKvBitmap> TKvMS0515Engine::Decode() {
  SetZxSpectrumPalette(0xBC);
  const TKvBytes data = GetBytes();
  auto LBitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  int64_t p = 0;
  for (int y = 0; y < Height; ++y)
    for (int cx = 0; cx < 40; ++cx, p += 2) {
      int LPaper = 0, LInk = 0;
      DecodeZxAttribute(data.U8(p + 1), LPaper, LInk);
      PutInkPaperByte(LBitmap.get(), data.U8(p), LPaper, LInk, cx, y, 8);
    }
  return LBitmap;
}

bool TKvMS0515Engine::IsWrittenColorScreen(const TKvBytes& AData) {
  if (AData.Size() != Format.Size) return false;
  for (int64_t p = 1; p < AData.Size(); p += 2) {
    const uint8_t a = AData.U8(p);
    // A byte fails if bit 7 is set or if bits 3..5 are greater than bits 0..2. 0x47 (0 and 7)
    // passes, and 0x38 (7 and 0) fails.
    if ((a & 0x80) != 0 || ((a >> 3) & 7) > (a & 7)) return false;
  }
  return true;
}

bool TKvMS0515Engine::AttributesLikePixels(const TKvBytes& AData) {
  if (AData.Size() != Format.Size) return false;
  int64_t counts[2][256] = {};
  // Two histograms: counts[0] for even offsets (pixel bytes) and counts[1] for odd offsets
  // (attribute bytes).
  for (int64_t p = 0; p < AData.Size(); ++p) ++counts[p & 1][AData.U8(p)];
  int64_t apart = 0;
  // Each half holds 8000 bytes, so apart is at most 16000 and the ratio at most 1. Even bytes all
  // 0 and odd bytes all 0x47 give 1.0. Identical spreads give 0.
  for (int v = 0; v < 256; ++v) apart += std::abs(counts[0][v] - counts[1][v]);
  return static_cast<double>(apart) / static_cast<double>(AData.Size()) <= MaxAttributesLikePixels;
}

double TKvMS0515Engine::Plausibility() {
  const double picture = TKvSourceEngine::Plausibility();
  // A score already at or below NotAPictureScore is returned as it is, so neither test can lift
  // it.
  if (picture <= NotAPictureScore) return picture;
  // std::max keeps a higher base score but never lets a written colour screen fall below
  // ClearPicturePlausibility.
  if (IsWrittenColorScreen(GetBytes())) return std::max(picture, ClearPicturePlausibility);
  // Attribute bytes that occur as the pixel bytes beside them do are the
  // pixels of the black and white screen: read as colours they cannot be a
  // picture, however well the cells they make hold together (a black and
  // white screen of flat blocks makes flat cells).
  return AttributesLikePixels(GetBytes()) ? NotAPictureScore : picture;
}

std::unique_ptr<TKvBitmap> TKvMS0515BWEngine::Decode() {
  SetMonoPalette(false);
  auto LBitmap = std::make_unique<TKvBitmap1>(Width, Height, Palette.get());
  // Each row is 80 bytes: 640 pixels at one bit each.
  for (int y = 0; y < Height; ++y) ReadBytes(LBitmap->GetScanline(y), GetBytes().Row(y * 80, 80));
  return LBitmap;
}

}  // namespace KvOpenPlatformElectronikaMS0515

void InitKvOpenPlatformElectronikaMS0515() {
  using namespace KvOpenPlatformElectronikaMS0515;
  RegisterSourceEngines<TKvMS0515Engine, TKvMS0515BWEngine>();
}
