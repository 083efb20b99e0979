// Profi ".grf" pictures written by the converter open again through the
// importer probe as the best candidate; damaged headers give no candidate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/KvThreadJob.h"
#include "KvTestHarness.h"
#include "platforms/KvPlatformProfi.h"
#include "platforms/KvSavePlatformProfi.h"

namespace {

// The class name that the probe reports for the Profi importer, used to pick that candidate out of
// the probe's list.
const char* const kProfi = "KvOpenPlatformProfi::TKvProfiEngine";

// Pixel (x, y) read straight from the file's documented layout, without the
// importer or the shared header routines: the palette index (for the
// two-colour kind 1 for a light pixel), and with a palette of its own the
// colour that the header gives that index.
int ProfiLayoutIndex(const std::vector<uint8_t>& d, int x, int y, TKvStdRGBColor& AColor) {
  // The 16-bit little-endian value at bytes 6-7 is the byte length of one pixel row.
  const int L = d[6] | (d[7] << 8);
  // Pixel rows start after d[8] header blocks of 128 bytes each, and a count of 0 is read as 1.
  // With d[8] = 0 and L = 64, row 2 starts at byte 128 + 128 = 256.
  const uint8_t* row = d.data() + (d[8] == 0 ? 1 : d[8]) * 128 + static_cast<size_t>(y) * L;
  int v;
  // Kind 8 packs eight pixels per byte, leftmost pixel in the high bit. The other kind stores a
  // bitmap byte followed by an attribute byte for each 8-pixel cell.
  if (d[4] == 8) {
    v = (row[x / 8] >> (7 - x % 8)) & 1;
  } else {
    const uint8_t a = row[x / 8 * 2 + 1];
    // Ink is attribute bits 0-2 plus 8 when bit 6 is set, and paper is bits 3-5 plus 8 when bit 7
    // is set. For example, a = 0x4A gives ink 2 + 8 = 10 and paper 1.
    const int ink = (a & 7) + 8 * ((a >> 6) & 1), paper = ((a >> 3) & 7) + 8 * (a >> 7);
    v = (row[x / 8 * 2] >> (7 - x % 8)) & 1 ? ink : paper;
  }
  // Palette type 19 means the header holds a palette of its own, one byte per index starting at
  // byte 10. Other types leave AColor untouched.
  if (d[9] == 19) {
    static const uint8_t k8[8] = {0, 36, 73, 109, 146, 182, 219, 255}, k4[4] = {0, 85, 170, 255};
    const uint8_t b = d[static_cast<size_t>(10 + v)];
    // Bits 2-4 and bits 5-7 each pick one of eight levels, and bits 0-1 pick one of four levels. A
    // byte of 0xFF therefore gives (255, 255, 255).
    AColor = StdRGBColor(k8[(b >> 2) & 7], k8[b >> 5], k4[b & 3]);
  }
  return v;
}

TEST(KvProfiRoundTrip, BothKindsAndWidths) {
  // Holds the processor count at one while this object is in scope.
  TKvProcessorCountOverride one(1);
  struct {
    TKvPaletteType Type;
    TKvPaletteMode Mode;
    int Bits;
    const char* Kind;
  } cases[] = {{ptColored15, pmBlackWhite, 1, "B/W"},    {ptColored15, pmGray, 4, "color"},
               {ptColored15, pmColor, 4, "color"},       {ptColored16of256, pmBlackWhite, 4, "palette"},
               {ptColored16of256, pmGray, 4, "palette"}, {ptColored16of256, pmColor, 4, "palette"}};
  // Width 500 is not a multiple of 8, so the last byte or cell of each row is only partly used.
  // The width also seeds the gradient, so each width gets a different picture.
  for (int width : {512, 500}) {
    auto pic = GradientPicture(width, 24, static_cast<uint32_t>(width));
    for (auto& c : cases) {
      SCOPED_TRACE(std::to_string(width) + " " + std::to_string(c.Type) + " " + std::to_string(c.Mode));
      auto r = ConvertPicture(DestEngineClass<TKvProfiEngine>(), *pic, [&](TKvDestEngineOptions& o) {
        o.SetPaletteType(c.Type);
        o.SetPaletteMode(c.Mode);
        o.UpdatePalette();
      });
      TKvProbe probe("pic.grf", std::vector<uint8_t>(r.Bytes(0), r.Bytes(0) + r.Size(0)));
      ASSERT_GT(probe.List->GetCount(), 0);
      TKvSourceEngine* e = probe.List->GetEngine(0);
      ASSERT_EQ(e->ClassType().GetClassName(), kProfi);
      // The file matches by header, by its ".grf" extension and by its size.
      EXPECT_EQ(e->MatchFlags, mfHeader | mfExtension | mfSize);
      EXPECT_EQ(e->Description, "Profi " + std::to_string(width) + "x24x" + std::to_string(c.Bits) + " " + c.Kind +
                                    " image");
      EXPECT_EQ(e->PixelAspect, pa3_4);
      auto decoded = e->Decode();
      TKvBitmap& preview = *r.Preview;
      ASSERT_EQ(decoded->Width, width);
      ASSERT_EQ(decoded->Height, 24);
      // "15 colors" keeps the importer's own levels; the pixels match.
      const bool colors = c.Type == ptColored16of256;
      EXPECT_EQ(CountIndexDiffs(*decoded, preview), 0);
      if (colors) {
        EXPECT_EQ(CountColorDiffs(*decoded, preview), 0);
      }
      const std::vector<uint8_t> file(r.Bytes(0), r.Bytes(0) + r.Size(0));
      int layoutDiffs = 0;
      for (int y = 0; y < 24; ++y)
        for (int x = 0; x < width; ++x) {
          TKvStdRGBColor color{};
          if (ProfiLayoutIndex(file, x, y, color) != preview.GetPixel(x, y)) ++layoutDiffs;
          // For the 15-colour kind, color keeps its default value and is not compared.
          if (colors && !(color == preview.Palette->GetStdRGB(preview.GetPixel(x, y)))) ++layoutDiffs;
        }
      EXPECT_EQ(layoutDiffs, 0) << "read from the layout";
    }
  }
}

std::vector<uint8_t> ProfiFile(int AWidth, int AHeight, bool AColor) {
  std::vector<uint8_t> d(128, 0);
  if (AColor)
    InitProfiColorGrfHeader(d.data(), AWidth, AHeight);
  else
    InitProfiGrfHeader(d.data(), AWidth, AHeight);
  // The rest of the file after the 128-byte header is filled with 0x5A up to the size that the
  // mono or colour sizing routine gives.
  d.resize(static_cast<size_t>(AColor ? ProfiColorGrfFileSize(AWidth, AHeight) : ProfiMonoGrfFileSize(AWidth, AHeight)),
           0x5A);
  return d;
}

TEST(KvProfiRoundTrip, BadFilesGiveNoCandidate) {
  // Writes AValue little-endian at AOffset. Byte 0 holds the width, 2 the height and 6 the row
  // length L.
  auto set16 = [](std::vector<uint8_t> d, int AOffset, int AValue) {
    d[AOffset] = static_cast<uint8_t>(AValue);
    d[AOffset + 1] = static_cast<uint8_t>(AValue >> 8);
    return d;
  };
  auto at = [](std::vector<uint8_t> d, int AOffset, uint8_t AValue) {
    d[AOffset] = AValue;
    return d;
  };
  auto cut = [](std::vector<uint8_t> d, size_t ASize) {
    d.resize(ASize);
    return d;
  };
  // A 40x10 colour file, which every corrupt case below alters.
  const auto good = ProfiFile(40, 10, true);
  struct {
    const char* What;
    std::vector<uint8_t> Bytes;
    bool Offered;
  } cases[] = {
      {"good", good, true},
      {"good mono", ProfiFile(40, 10, false), true},
      {"longer", cut(good, good.size() + 7), true},
      {"one byte short", cut(good, good.size() - 1), false},
      {"header only", cut(good, 128), false},
      {"empty", {}, false},
      {"rows shorter than the kind", set16(good, 6, 9), false},
      {"palette type 1", at(good, 9, 1), false},
      {"kind 2", at(good, 4, 2), false},
      {"height past the end", set16(good, 2, 11), false},
      {"height x L wraps 32 bits", set16(set16(good, 2, 0xFFFF), 6, 0xFFFF), false},
      {"zero width", set16(good, 0, 0), false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.What);
    TKvProbe probe("x.grf", c.Bytes);
    TKvSourceEngine* e = probe.Find(kProfi);
    EXPECT_EQ(e != nullptr, c.Offered);
    if (e) {
      // Any candidate the probe offers must also decode.
      EXPECT_NE(e->Decode(), nullptr);
    }
  }
  // Without the extension the header still counts.
  TKvProbe other("x.bin", good);
  EXPECT_EQ(other.Flags(kProfi), mfHeader | mfSize);
}

}  // namespace
