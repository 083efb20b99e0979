/*
 * Reads eLeMeNt ZX 512 x 192 screens: 192 rows of 64 pixel bytes, then at 12288 one attribute byte
 * for each 8 x 4 cell (3072 bytes). ".hrc" files hold the rows alone (12288 bytes, black and
 * white) or with Spectrum attributes (15360 bytes). ".hrxc" files add 32 blue-green-red colours at
 * 15360, and each attribute's low nibble picks the paper from the first 16 and its high nibble the
 * ink from the next 16. The layered engine pairs an ".hrxc1" file with the same-named ".hrxc2"
 * file and fills layer 1's paper 0 from layer 2.
 */
#include "importers/KvOpenPlatformElementZX.h"

#include <string>

#include "core/KvBitmap.h"

namespace KvOpenPlatformElementZX {

namespace {

constexpr int32_t kHrcMonoSize = 12288;
constexpr int32_t kHrcSize = 15360;
constexpr int32_t kHrxcSize = 15456;
constexpr int kAttributes = 12288;
constexpr int kPalette = 15360;

// The second layer of a ".hrxc1" file: the same name with ".hrxc2", of the
// same size; nullptr when there is none.
const TKvLoadSourceRec* SecondLayer(TKvLoadSource& ASource) {
  const std::string& LName = ASource.GetFileName();
  // The name needs at least 6 characters so that its last 6 (".hrxc1") can be swapped for
  // ".hrxc2".
  if (LName.size() < 6) return nullptr;
  const TKvLoadSourceRec* r = ASource.GetFile(LName.substr(0, LName.size() - 6) + ".hrxc2");
  // The other file counts only when it has data and exactly the HRXC size of 15456 bytes.
  return r && r->Data && r->Size == kHrxcSize ? r : nullptr;
}

// The pictures in ABits of the kind AKind.
constexpr TKvSourceFormat PictureFormat(int ABits, const char* AKind, int64_t ASize = 0, const char* AExt = nullptr) {
  return {.Platform = "eLeMeNt ZX", .Width = 512, .Height = 192, .Bits = ABits, .Kind = AKind, .PixelAspect = pa1_2,
          .Size = ASize, .Extensions = {AExt}};
}

// The 32 colours at 15360 (blue, green, red each) appended to APalette.
void AddHrxcPalette(TKvPalette256& APalette, const TKvBytes& AData) {
  for (int i = 0; i < 32; ++i) {
    const int e = kPalette + 3 * i;
    // Bytes are stored blue, green, red, so they are passed to AddRGB in reverse order.
    APalette.AddRGB(AData.U8(e + 2), AData.U8(e + 1), AData.U8(e));
  }
}

// The palette entry of pixel (x, y): a set bit shows the ink of the high
// nibble (entries 16..31), a clear one the paper of the low nibble (0..15).
int HrxcEntry(const TKvBytes& AData, int X, int Y) {
  // One attribute row covers 4 pixel rows. Pixel (100, 9) reads attribute 12288 + 2*64 + 12 =
  // 12428, and bit 3 of pixel byte 9*64 + 12 = 588.
  const uint8_t a = AData.U8(kAttributes + (Y / 4) * 64 + X / 8);
  const bool set = (AData.U8(Y * 64 + X / 8) >> (7 - (X & 7))) & 1;
  return set ? 16 + (a >> 4) : (a & 15);
}

}  // namespace

const TKvSourceFormat TKvElementZXHRXCEngine::Format = PictureFormat(4, " HRXC", kHrxcSize, ".hrxc");
const TKvSourceFormat TKvElementZXLayerHRXCEngine::Format = PictureFormat(8, " Layer HRXC");

TKvElementZXHRCEngine::TKvElementZXHRCEngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  // The 15360-byte size gets the 4-bit attribute reading, and 12288 bytes get the 1-bit one.
  SetFormat(PictureFormat(ASource.GetSize() == kHrcSize ? 4 : 1, " HRC"));
}

TKvMatchFlags TKvElementZXHRCEngine::Match(TKvLoadSource& ASource) {
  if (ASource.GetSize() != kHrcMonoSize && ASource.GetSize() != kHrcSize) return 0;
  return WithOwnExtension(ASource, mfSize, {".hrc"});
}

std::unique_ptr<TKvBitmap> TKvElementZXHRCEngine::Decode() {
  const TKvBytes data = GetBytes();
  if (Bits == 1) {
    SetMonoPalette(true);
    auto LBitmap = std::make_unique<TKvBitmap1>(Width, Height, Palette.get());
    // Each row copies 64 bytes, which is 512 pixels.
    for (int y = 0; y < Height; ++y) data.Read(y * 64, LBitmap->GetScanline(y), 64);
    return LBitmap;
  }
  SetZxSpectrumPalette(182);
  auto LBitmap = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
  for (int y = 0; y < Height; ++y)
    for (int c = 0; c < 64; ++c) {
      int LPaper, LInk;
      // Same 8 x 4 cell layout as HRXC, but the attribute is read the Spectrum way.
      DecodeZxAttribute(data.U8(kAttributes + (y / 4) * 64 + c), LPaper, LInk);
      PutInkPaperByte(LBitmap.get(), data.U8(y * 64 + c), LPaper, LInk, c, y, 8);
    }
  return LBitmap;
}

std::unique_ptr<TKvBitmap> TKvElementZXHRXCEngine::Decode() {
  const TKvBytes data = GetBytes();
  Palette->Clear();
  AddHrxcPalette(*Palette, data);
  // An 8-bit bitmap because entries reach 31, and 63 with a second layer.
  auto LBitmap = std::make_unique<TKvBitmap8>(Width, Height, Palette.get());
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) LBitmap->SetPixel(x, y, HrxcEntry(data, x, y));
  return LBitmap;
}

TKvElementZXLayerHRXCEngine::TKvElementZXLayerHRXCEngine(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) {
  // With no second layer FData2 stays empty, and Decode shows layer 1 alone.
  if (const TKvLoadSourceRec* r = SecondLayer(ASource)) FData2 = r->View();
}

TKvMatchFlags TKvElementZXLayerHRXCEngine::Match(TKvLoadSource& ASource) {
  // Only 15456-byte ".hrxc1" files with a matching ".hrxc2" qualify.
  if (ASource.GetSize() != kHrxcSize || ASource.GetExtension() != ".hrxc1" || !SecondLayer(ASource)) return 0;
  return mfSize | mfExtension;
}

std::unique_ptr<TKvBitmap> TKvElementZXLayerHRXCEngine::Decode() {
  const TKvBytes data = GetBytes();
  Palette->Clear();
  AddHrxcPalette(*Palette, data);
  // The second layer's 32 colours follow as entries 32..63.
  if (!FData2.Empty()) AddHrxcPalette(*Palette, FData2);
  ColorCount = 32;
  auto LBitmap = std::make_unique<TKvBitmap8>(Width, Height, Palette.get());
  // Layer 1's first paper colour is transparent: layer 2 shows there.
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      int v = HrxcEntry(data, x, y);
      // A layer-2 ink 5 under layer 1's paper 0 becomes entry 32 + 16 + 5 = 53.
      if (v == 0 && !FData2.Empty()) v = 32 + HrxcEntry(FData2, x, y);
      LBitmap->SetPixel(x, y, v);
    }
  return LBitmap;
}

}  // namespace KvOpenPlatformElementZX

const std::vector<const TKvSourceEngineClass*>& ElementZXSourceEngineClasses() {
  namespace unit = KvOpenPlatformElementZX;
  // The three engine classes, returned in one list that InitKvOpenPlatformElementZX registers.
  return SourceEngineClassesOf<unit::TKvElementZXHRCEngine, unit::TKvElementZXHRXCEngine,
                               unit::TKvElementZXLayerHRXCEngine>();
}

void InitKvOpenPlatformElementZX() { RegisterSourceEngines(ElementZXSourceEngineClasses()); }
