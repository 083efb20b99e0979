// Native pixel containers: screens over caller memory and bitmaps.
#include "core/KvBitmap.h"

#include "bitmap/B32.h"
#include "core/KvColor.h"
#include "core/KvPalette.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Builds a palette of ACount entries where entry i is RGB (i, 2i, 200), so entry 1 is 0x0102C8 and
// entry 0 is 0x0000C8, the colours the later checks expect.
std::unique_ptr<TKvPalette256> Palette(int ACount) {
  auto p = std::make_unique<TKvPalette256>();
  for (int i = 0; i < ACount; ++i) p->AddRGB(static_cast<uint8_t>(i), static_cast<uint8_t>(2 * i), 200);
  return p;
}

}  // namespace

TEST(KvScreens, PackingOfEachDepth) {
  std::vector<uint8_t> mem(64, 0);
  // Ten 1-bit pixels need 10 bits, so a screen row is 2 bytes; screens add no padding.
  TKvScreen1 s1(10, 2, mem.data());
  EXPECT_EQ(s1.Stride, 2);
  // Only the low bit of 5 is kept, and pixel 0 is the high bit of its byte, giving 0x80.
  s1.SetPixel(0, 0, 5);
  s1.SetPixel(9, 0, 1);
  s1.SetPixel(1, 1, 1);
  EXPECT_EQ(mem[0], 0x80);
  EXPECT_EQ(mem[1], 0x40);
  EXPECT_EQ(mem[2], 0x40);  // row 1 follows row 0 (top-down)
  EXPECT_EQ(s1.GetPixel(9, 0), 1);
  s1.SetPixel(0, 0, 0);
  EXPECT_EQ(mem[0], 0x00);

  std::fill(mem.begin(), mem.end(), 0);
  TKvScreen2 s2(5, 1, mem.data());
  EXPECT_EQ(s2.Stride, 2);
  s2.SetPixel(3, 0, 6);  // the low 2 bits: 2
  // Pixel 0 takes the top two bits (3 gives 0xC0) and pixel 3 the lowest two (2), so the byte
  // reads 0xC2.
  s2.SetPixel(0, 0, 3);
  EXPECT_EQ(mem[0], 0xC2);
  EXPECT_EQ(s2.GetPixel(3, 0), 2);

  std::fill(mem.begin(), mem.end(), 0);
  TKvScreen4 s4(3, 2, mem.data());
  EXPECT_EQ(s4.Stride, 2);
  // 0x1A keeps only its low nibble A, placed in the high nibble of row 1's first byte (mem[2]);
  // pixel 1 adds B below it.
  s4.SetPixel(0, 1, 0x1A);
  s4.SetPixel(1, 1, 0xB);
  EXPECT_EQ(mem[2], 0xAB);
  EXPECT_EQ(s4.GetPixel(0, 1), 0xA);

  std::fill(mem.begin(), mem.end(), 0);
  TKvScreen8 s8(3, 2, mem.data());
  // Row 1 starts at byte 3, so (2, 1) is byte 5 and 300 wraps to 44.
  s8.SetPixel(2, 1, 300);
  EXPECT_EQ(mem[5], 300 & 255);

  std::fill(mem.begin(), mem.end(), 0);
  TKvScreen16 s16(3, 2, mem.data());
  EXPECT_EQ(s16.Stride, 6);
  // (1, 1) sits at 1 * 6 + 1 * 2 = 8, stored low byte first, and the bits above 16 are dropped.
  s16.SetPixel(1, 1, 0x12345);
  EXPECT_EQ(mem[8], 0x45);
  EXPECT_EQ(mem[9], 0x23);
  EXPECT_EQ(s16.GetPixel(1, 1), 0x2345);

  // Mirrored addressing.
  std::fill(mem.begin(), mem.end(), 0);
  TKvScreen8 m(4, 1, mem.data());
  // With MirrorX, column 0 is addressed as the last column, byte 3.
  m.MirrorX = true;
  m.SetPixel(0, 0, 9);
  EXPECT_EQ(mem[3], 9);
  EXPECT_EQ(m.GetPixel(0, 0), 9);
}

TEST(KvBitmaps, LayoutIsBottomUpWithPaddedRows) {
  auto pal = Palette(4);
  // Three 8-bit pixels take 3 bytes, and bitmap rows are padded to a multiple of 4.
  TKvBitmap8 b(3, 2, pal.get());
  EXPECT_EQ(b.Stride, 4);
  EXPECT_EQ(b.BitCount, 8);
  EXPECT_EQ(b.Palette->Count, 4);
  // The bitmap keeps its own copy of the palette, not the caller's object.
  EXPECT_NE(b.Palette.get(), pal.get());
  b.SetPixel(1, 0, 3);
  // Bitmaps are bottom-up, so row 0 starts at Stride * (Height - 1) = 4.
  EXPECT_EQ(b.Data[4 + 1], 3);  // row 0 is the last row in memory
  EXPECT_EQ(b.GetScanline(0), b.Data + 4);
  ASSERT_NE(b.GetHandle(), nullptr);
  EXPECT_EQ(b.GetHandle()->ColorTable.size(), 4u);
  b.MirrorX = true;
  // Row 1 is the first row in memory, and mirrored column 0 is column 2.
  b.SetPixel(0, 1, 2);
  EXPECT_EQ(b.Data[2], 2);

  // A 1-bit bitmap with no palette gets a black and white colour table.
  TKvBitmap1 one(10, 1, nullptr);
  EXPECT_EQ(one.Stride, 4);
  EXPECT_EQ(one.GetHandle()->ColorTable, (std::vector<uint32_t>{0x000000, 0xFFFFFF}));
  TKvBitmap4 four(3, 1, pal.get());
  four.SetPixel(1, 0, 0x1F);
  EXPECT_EQ(four.Data[0], 0x0F);
  // Two 24-bit pixels take 6 bytes, padded to 8; pixels are stored blue, green, red.
  TKvBitmap24 rgb(2, 1);
  EXPECT_EQ(rgb.Stride, 8);
  // The top byte is dropped: 0x56 lands at byte 3 and 0x12 at byte 5.
  rgb.SetPixel(1, 0, 0x7F123456);
  EXPECT_EQ(rgb.Data[3], 0x56);
  EXPECT_EQ(rgb.Data[5], 0x12);
  EXPECT_EQ(rgb.GetPixel(1, 0), 0x123456);
  EXPECT_EQ(rgb.GetPixelStdRGB(1, 0), StdRGBColor(0x12, 0x34, 0x56));

  // Three 15-bit pixels fit in 6 bytes, padded to 8; 24-bit pictures have no colour table.
  EXPECT_EQ(GetDIBStride(3, 15), 8);
  EXPECT_EQ(GetDIBColorCount(4), 16);
  EXPECT_EQ(GetDIBColorCount(24), 0);
}

TEST(KvBitmaps, PixelColours) {
  auto pal = Palette(3);
  pal->Colors[1].SetStdRGB(StdRGBColor(255, 0, 0));
  TKvBitmap1 one(2, 1, pal.get());
  one.SetPixel(0, 0, 1);
  // A set bit is white whatever the palette holds.
  EXPECT_EQ(one.GetPixelStdRGB(0, 0), StdRGBColor(255, 255, 255));
  EXPECT_EQ(one.GetPixelStdRGB(1, 0), StdRGBColor(0, 0, 0));
  TKvBitmap8 eight(1, 1, pal.get());
  eight.SetPixel(0, 0, 1);
  EXPECT_EQ(eight.GetPixelStdRGB(0, 0), StdRGBColor(255, 0, 0));
  // An index the palette does not hold is black, as ToBitmap32 shows it,
  // and nothing past the palette is read.
  eight.SetPixel(0, 0, 200);
  EXPECT_EQ(eight.GetPixelStdRGB(0, 0), StdRGBColor(0, 0, 0));
  TKvBitmap4 four(1, 1, pal.get());
  four.SetPixel(0, 0, 15);
  // Index 15 is past the three entries, so it shows black.
  EXPECT_EQ(four.GetPixelStdRGB(0, 0), StdRGBColor(0, 0, 0));
}

TEST(KvBitmaps, ToBitmap32AndScaledCopies) {
  auto pal = Palette(2);
  TKvBitmap8 b(4, 2, pal.get());
  b.SetPixel(0, 0, 1);
  b.SetPixel(3, 1, 7);  // beyond the palette
  // Scales 2 across and 3 down: 4 x 2 becomes 8 x 6, and every pixel is opaque.
  std::unique_ptr<TBitmap32> big = b.ToBitmap32(2, 3);
  ASSERT_EQ(big->GetWidth(), 8);
  ASSERT_EQ(big->GetHeight(), 6);
  // Row 2, column 1 comes from source (0, 0), index 1, which is palette entry 1.
  EXPECT_EQ(big->GetScanLine(2)[1], 0xFF0102C8u);
  // Row 3, column 6 comes from source (3, 1), index 7, which is outside the palette and shows
  // black.
  EXPECT_EQ(big->GetScanLine(3)[6], 0xFF000000u);
  EXPECT_EQ(big->GetScanLine(5)[7], 0xFF000000u);
  EXPECT_EQ(big->GetScanLine(0)[2], 0xFF0000C8u);
  EXPECT_THROW(b.ToBitmap32(0, 1), Exception);

  // The copy keeps the 8-bit class and the palette; column 2 comes from source column 0 and column
  // 3 from column 1.
  std::unique_ptr<TKvBitmap> scaled = b.CreateScaled(3, 1);
  ASSERT_NE(dynamic_cast<TKvBitmap8*>(scaled.get()), nullptr);
  EXPECT_EQ(scaled->Width, 12);
  EXPECT_EQ(scaled->GetPixel(2, 0), 1);
  EXPECT_EQ(scaled->GetPixel(3, 0), 0);
  EXPECT_EQ(scaled->Palette->Count, 2);
  EXPECT_THROW(b.CreateScaled(1, 0), Exception);

  TBitmap32 src;
  src.SetSize(2, 1);
  src.GetScanLine(0)[0] = 0x00ABCDEF;
  src.GetScanLine(0)[1] = 0xFF000001;
  // The source's alpha byte is ignored here and set to 0xFF again by ToBitmap32 below.
  auto t = TKvBitmap24::CreateFromBitmap32(src);
  EXPECT_EQ(t->GetPixel(0, 0), 0xABCDEF);
  EXPECT_EQ(t->GetPixel(1, 0), 1);
  EXPECT_EQ(t->ToBitmap32(1, 1)->GetScanLine(0)[0], 0xFFABCDEFu);
}

TEST(KvBitmaps, FramesListsAndHandles) {
  TKvBitmap24 b(3, 2);
  const struct {
    int colors;
    int bits;
  } cases[] = {{2, 1}, {16, 4}, {17, 8}, {256, 8}, {257, 24}, {-1, 24}};
  for (const auto& c : cases) {
    auto pal = c.colors >= 0 ? Palette(c.colors) : nullptr;
    TKvBitmap* f = b.AddFrame(pal.get());
    EXPECT_EQ(f->BitCount, c.bits) << c.colors;
    EXPECT_EQ(f->Width, 3);
  }
  EXPECT_EQ(b.GetFrames()->GetCount(), 6);
  std::unique_ptr<TKvBitmapList> frames = b.ReleaseFrames();
  EXPECT_EQ(b.GetFrames(), nullptr);
  EXPECT_EQ(frames->GetCount(), 6);

  std::unique_ptr<TKvBitmap> item = std::make_unique<TKvBitmap24>(1, 1);
  // Add takes ownership, returns the new index and leaves the pointer null.
  EXPECT_EQ(frames->Add(item), 6);
  EXPECT_EQ(item, nullptr);
  TKvBitmap32List l32;
  EXPECT_EQ(l32.GetCount(), 0);
  auto bmp = std::make_unique<TBitmap32>();
  EXPECT_EQ(l32.Add(bmp), 0);
  EXPECT_EQ(bmp, nullptr);

  std::unique_ptr<TKvDIBSection> dib = b.ReleaseHandle();
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(b.GetHandle(), nullptr);
  // The released section still holds the pixel memory that Data points into.
  EXPECT_EQ(dib->Bits.data(), b.Data);

  // Sizes no memory can hold fail cleanly, and an empty one says what is wrong.
  try {
    // 100000 x 100000 x 3 bytes cannot be allocated, which raises EOutOfResources.
    TKvBitmap24(100000, 100000);
    ADD_FAILURE() << "no error";
  } catch (const EOutOfResources& e) {
    EXPECT_EQ(e.Message(), "Out of memory");
  }
  try {
    TKvBitmap8(0, 5, nullptr);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "The picture is empty");
  }
}

TEST(KvBitmaps, OneBitWithoutPaletteShowsBlackAndWhite) {
  TKvBitmap1 b(2, 1, nullptr);
  b.SetPixel(1, 0, 1);
  auto shown = b.ToBitmap32(1, 1);
  EXPECT_EQ(shown->GetScanLine(0)[0], 0xFF000000u);
  EXPECT_EQ(shown->GetScanLine(0)[1], 0xFFFFFFFFu);
  auto pal = Palette(2);
  TKvBitmap1 c(2, 1, pal.get());
  c.SetPixel(1, 0, 1);
  // ToBitmap32 uses palette entry 1 when a palette is given.
  EXPECT_EQ(c.ToBitmap32(1, 1)->GetScanLine(0)[1], 0xFF0102C8u);
}

TEST(KvBitmaps, InvertPixels) {
  TKvBitmap1 b(9, 2, nullptr);
  b.SetPixel(8, 1, 1);
  // Every bit flips, including pixel 8, which lies in each row's second byte.
  InvertPixels(&b);
  EXPECT_EQ(b.GetPixel(8, 1), 0);
  EXPECT_EQ(b.GetPixel(0, 0), 1);
}
