#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "KvTestHarness.h"
#include "importers/KvOpenPlatformMSX.h"
#include "importers/MSXTestFiles.h"
#include "platforms/KvPlatformMSX.h"
#include "rtl/KvSysUtils.h"

namespace {




// Palette entries: entry i has the levels ((i + s) % 8, (i / 2 + s) % 8, 7 - (i + s) % 8).
TKvTestBytes Entries(int ACount, int ASeed = 0) {
  TKvTestBytes e;
  for (int i = 0; i < ACount; ++i) {
    const int r = (i + ASeed) % 8, g = (i / 2 + ASeed) % 8, b = 7 - (i + ASeed) % 8;
    e.push_back(static_cast<uint8_t>((r << 4) | b));
    e.push_back(static_cast<uint8_t>(g));
  }
  return e;
}

void Put(TKvTestBytes& AFile, int AOffset, const TKvTestBytes& AData) { std::copy(AData.begin(), AData.end(), AFile.begin() + AOffset); }

TKvStdRGBColor Level(int r, int g, int b, bool v9958 = false) {
  auto l = [v9958](int v) { return v9958 ? Std5ToByte[Level3To5[v]] : Std3ToByte[v]; };
  return StdRGBColor(l(r), l(g), l(b));
}

const uint8_t kRoutine[34] = {0x06, 0x10, 0x16, 0x00, 0x21, 0x22, 0xC0, 0x7E, 0xCB, 0x27, 0xCB, 0x27,
                              0xCB, 0x27, 0xCB, 0x27, 0x4F, 0x23, 0x5E, 0x23, 0x7E, 0x81, 0xDD, 0x21,
                              0x4D, 0x01, 0xCD, 0x5F, 0x01, 0x14, 0x23, 0x10, 0xE6, 0xC9};

// An RGB palette file: entry i is (i % 8, 7 - i % 8, i / 2).
TKvTestBytes RgbPaletteFile() {
  TKvTestBytes f(89, 0);
  f[0] = 0xFE;
  f[1] = 0x00;
  f[2] = 0xC0;
  f[3] = 0x51;
  f[4] = 0xC0;
  f[5] = 0x00;
  f[6] = 0xC0;
  std::memcpy(f.data() + 7, kRoutine, sizeof kRoutine);
  for (int i = 0; i < 16; ++i) {
    f[41 + 3 * i] = static_cast<uint8_t>(i % 8);
    f[42 + 3 * i] = static_cast<uint8_t>(7 - i % 8);
    f[43 + 3 * i] = static_cast<uint8_t>(i / 2);
  }
  return f;
}

TEST(KvOpenPlatformMSX, ProbeRanking) {
  struct Row {
    std::string Name;
    TKvTestBytes File;
    std::vector<std::pair<std::string, TKvMatchFlags>> Offered;  // best first
    std::vector<std::string> Absent;
  };
  auto sc5 = BsaveDump(30375);
  Put(sc5, 7 + 0x7680, Entries(16));
  const Row rows[] = {
      {"x.sc2", BsaveDump(14343), {{"TKvSC2Engine", 11}, {"TKvSC4Engine", 9}}, {"TKvSC3Engine"}},
      {"x.dat", BsaveDump(14343), {{"TKvSC2Engine", 9}, {"TKvSC4Engine", 9}}, {"TKvSC3Engine"}},
      {"x.sc4", BsaveDump(16391), {{"TKvSC4Engine", 11}, {"TKvSC2Engine", 9}, {"TKvSC3Engine", 9}}, {}},
      {"x.sc3", BsaveDump(1543), {{"TKvSC3Engine", 11}}, {"TKvSC2Engine"}},
      {"x.dat", BsaveDump(1543), {{"TKvSC3Engine", 9}}, {}},
      {"x.sc5", sc5, {{"TKvSC5Engine", 11}, {"TKvSC6Engine", 9}}, {"TKvSC7Engine"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name + " " + std::to_string(r.File.size()));
    TKvProbe probe(r.Name, r.File);
    int last = -1;
    for (const auto& [cls, flags] : r.Offered) {
      EXPECT_EQ(probe.Flags(cls), flags) << cls;
      const int pos = probe.Position(cls);
      EXPECT_GT(pos, last) << cls;
      last = pos;
    }
    EXPECT_EQ(probe.Position(r.Offered.front().first), 0);
    for (const std::string& cls : r.Absent) EXPECT_EQ(probe.Position(cls), -1) << cls;
  }
}

// A dump of ARows rows of ARowBytes, row y filled with the byte y, then
// ATail more bytes.
TKvTestBytes RowsDump(int ARows, int ARowBytes, const TKvTestBytes& ATail = {}) {
  TKvTestBytes d = BsaveDump(7 + ARows * ARowBytes + static_cast<int>(ATail.size()));
  for (int y = 0; y < ARows; ++y) std::memset(d.data() + 7 + y * ARowBytes, y, static_cast<size_t>(ARowBytes));
  Put(d, 7 + ARows * ARowBytes, ATail);
  return d;
}

TEST(KvOpenPlatformMSX, DumpsOfPartOfTheScreen) {
  // Saved from the first rows of video memory, perhaps with the palette
  // right after them: under its own extension each opens as its mode, with
  // as many rows as it holds, above any reading of another mode.
  struct Row {
    std::string Name;
    TKvTestBytes File;
    std::string Importer;
    int Height;
    int Pixel1;  // the value of pixel (1, Height - 1)
  };
  const Row rows[] = {
      {"x.sc5", RowsDump(192, 128), "TKvSC5Engine", 192, 191 & 15},
      {"x.sc5", RowsDump(64, 128), "TKvSC5Engine", 64, 63 & 15},
      {"x.sc5", RowsDump(64, 128, Entries(16, 3)), "TKvSC5Engine", 64, 63 & 15},
      {"x.sc6", RowsDump(10, 128, Entries(4, 3)), "TKvSC6Engine", 10, (9 >> 4) & 3},
      {"x.sc7", RowsDump(100, 256), "TKvSC7Engine", 100, 99 & 15},
      {"x.sc8", RowsDump(192, 256), "TKvSC8Engine", 192, 191},
      {"x.sc8", RowsDump(64, 256), "TKvSC8Engine", 64, 63},
      {"x.sca", RowsDump(212, 256), "TKvSCAEngine", 212, -1},
      {"x.scc", RowsDump(50, 256), "TKvSCCEngine", 50, -1},
      {"x.scc", RowsDump(1, 256), "TKvSCCEngine", 1, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name + " " + std::to_string(r.File.size()));
    TKvProbe probe(r.Name, r.File);
    ASSERT_NE(probe.First(), nullptr);
    EXPECT_EQ(probe.First()->ClassType().GetClassName(), r.Importer);
    EXPECT_EQ(probe.First()->MatchFlags & (mfHeader | mfExtension), mfHeader | mfExtension);
    auto b = probe.First()->Decode();
    EXPECT_EQ(b->Height, r.Height);
    EXPECT_EQ(probe.First()->Height, r.Height);
    if (r.Pixel1 >= 0) {
      EXPECT_EQ(b->GetPixel(1, r.Height - 1), r.Pixel1);
    }
  }
  {
    // The palette bytes after the rows are read; without them, the default.
    TKvProbe with("x.sc5", RowsDump(64, 128, Entries(16, 3)));
    auto b = with.First()->Decode();
    EXPECT_EQ(b->Palette->GetStdRGB(1), Level(4, 3, 3));
    TKvProbe without("x.sc5", RowsDump(64, 128));
    b = without.First()->Decode();
    EXPECT_EQ(b->Palette->GetStdRGB(4), Level(1, 1, 7));
    TKvProbe screen6("x.sc6", RowsDump(10, 128, Entries(4, 3)));
    b = screen6.First()->Decode();
    EXPECT_EQ(b->Palette->GetStdRGB(0), Level(3, 3, 4));
  }
  {
    // Padding after the rows the header gives is no row of the picture.
    auto padded = RowsDump(64, 128, TKvTestBytes(200, 0x55));
    padded[3] = 0xFF;
    padded[4] = 0x1F;
    TKvProbe probe("x.sc5", padded);
    ASSERT_NE(probe.Find("TKvSC5Engine"), nullptr);
    EXPECT_EQ(probe.Find("TKvSC5Engine")->Height, 64);
  }
  {
    // A second page of as many rows makes it interlaced.
    TKvTestFiles f("pic.sc5", RowsDump(64, 128));
    f.Add("pic.s15", BsaveDump(7 + 64 * 128, 0x22));
    auto e = f.Open(SourceEngineClass<TKvSC5Engine>());
    EXPECT_EQ(e->Height, 128);
    auto b = e->Decode();
    EXPECT_EQ(b->GetPixel(0, 127), 2);
    EXPECT_EQ(b->GetPixel(1, 126), 63 & 15);
  }
  {
    // Under another extension only the whole screens are known by size:
    // 192 rows of SCREEN 8 are the size of SCREEN 12's short dump.
    TKvProbe probe("x.bin", RowsDump(192, 256));
    EXPECT_EQ(probe.Position("TKvSC8Engine"), -1);
    EXPECT_EQ(probe.Position("TKvSCCEngine"), 0);
  }
}

TEST(KvOpenPlatformMSX, PalettesAfterAPartOfTheScreen) {
  const TKvTestBytes e16 = Entries(16, 3);
  TKvTestBytes dirty = e16;
  for (size_t i = 0; i < dirty.size(); i += 2) {
    dirty[i] |= 0x88;
    dirty[i + 1] |= 0xF8;
  }
  TKvTestBytes whole = BsaveDump(30375);
  Put(whole, 7 + 0x7680, dirty);
  // What lies where a palette would be and is none, though its bits the
  // palette registers use would make one: a table of other colours (5-bit
  // red, green and blue), and the pixels of a whole page's hidden rows.
  TKvTestBytes table = BsaveDump(32775);
  for (int i = 0; i < 48; ++i) table[static_cast<size_t>(7 + 0x7680 + i)] = static_cast<uint8_t>((i * 11 + i / 3) % 32);
  TKvTestBytes page = BsaveDump(32775);
  for (int i = 0; i < 0x8000; ++i)
    page[static_cast<size_t>(7 + i)] = static_cast<uint8_t>(0x11 * ((i % 128 / 4 + i / 128) % 16));
  const TKvTestBytes hidden(page.begin() + 7 + 0x7680, page.begin() + 7 + 0x7680 + 32);
  struct {
    const char* What;
    TKvTestBytes File;
    int Entry;
    TKvStdRGBColor Color;
  } cases[] = {
      {"16 entries", RowsDump(64, 128, e16), 1, Level(4, 3, 3)},
      // Colours 1 to 15 alone, colour 0 black.
      {"15 entries", RowsDump(64, 128, TKvTestBytes(e16.begin() + 2, e16.end())), 1, Level(4, 3, 3)},
      {"15 entries, colour 0", RowsDump(64, 128, TKvTestBytes(e16.begin() + 2, e16.end())), 0, Level(0, 0, 0)},
      {"15 entries, colour 15", RowsDump(64, 128, TKvTestBytes(e16.begin() + 2, e16.end())), 15, Level(2, 2, 5)},
      // The palette registers ignore the unused bits.
      {"unused bits set", RowsDump(64, 128, dirty), 1, Level(4, 3, 3)},
      {"unused bits set, whole screen", whole, 1, Level(4, 3, 3)},
      // One entry repeated is a record's padding: the default palette.
      {"padding", RowsDump(64, 128, TKvTestBytes(32, 0x1A)), 4, Level(1, 1, 7)},
      {"16 entries less a byte", RowsDump(64, 128, TKvTestBytes(e16.begin(), e16.end() - 1)), 4, Level(1, 1, 7)},
      // The default palette for what is no palette.
      {"table of 5-bit colours", table, 4, Level(1, 1, 7)},
      {"pixels of the hidden rows", page, 4, Level(1, 1, 7)},
      {"pixels after a part of the screen", RowsDump(64, 128, hidden), 4, Level(1, 1, 7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TKvProbe probe("x.sc5", c.File);
    ASSERT_EQ(probe.First()->ClassType().GetClassName(), "TKvSC5Engine");
    EXPECT_EQ(probe.First()->Decode()->Palette->GetStdRGB(c.Entry), c.Color);
  }
}

TEST(KvOpenPlatformMSX, DumpsWithoutTheirHeader) {
  auto bare = [](int ARows, int ARowBytes, const TKvTestBytes& ATail = {}) {
    const TKvTestBytes d = RowsDump(ARows, ARowBytes, ATail);
    return TKvTestBytes(d.begin() + 7, d.end());
  };
  const TKvTestBytes e16 = Entries(16, 3), e15(e16.begin() + 2, e16.end());
  struct {
    std::string Name;
    TKvTestBytes File;
    std::string Importer;
    int Height;
    TKvMatchFlags Flags;
    int Pixel1;  // the value of pixel (1, Height - 1), -1: not checked
  } cases[] = {
      {"x.sr5", bare(212, 128), "TKvSC5Engine", 212, mfExtension | mfSize, 211 & 15},
      // 54 rows: the size of a ZX screen, which comes after.
      {"x.sr5", bare(54, 128), "TKvSC5Engine", 54, mfExtension, 53 & 15},
      {"x.sr5", bare(128, 128, e15), "TKvSC5Engine", 128, mfExtension, 127 & 15},
      {"x.sc5", TKvTestBytes(32768, 0x11), "TKvSC5Engine", 212, mfExtension | mfSize, 1},
      {"x.sr6", bare(100, 128), "TKvSC6Engine", 100, mfExtension, (99 >> 4) & 3},
      {"x.sr7", bare(212, 256), "TKvSC7Engine", 212, mfExtension | mfSize, 211 & 15},
      {"x.sr8", bare(100, 256), "TKvSC8Engine", 100, mfExtension, 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name + " " + std::to_string(c.File.size()));
    TKvProbe probe(c.Name, c.File);
    ASSERT_NE(probe.First(), nullptr);
    EXPECT_EQ(probe.First()->ClassType().GetClassName(), c.Importer);
    EXPECT_EQ(probe.First()->MatchFlags, c.Flags);
    auto b = probe.First()->Decode();
    EXPECT_EQ(b->Height, c.Height);
    EXPECT_EQ(b->GetPixel(1, c.Height - 1), c.Pixel1);
  }
  EXPECT_EQ(TKvProbe("x.sr5", bare(128, 128, e15)).First()->Decode()->Palette->GetStdRGB(1), Level(4, 3, 3));
  // Not a whole number of rows, too many, under a shared or a foreign
  // extension, or beginning with the header's marker: no dump.
  TKvTestBytes marked = bare(100, 128);
  marked[0] = 0xFE;
  for (const auto& [name, file] : std::vector<std::pair<std::string, TKvTestBytes>>{
           {"x.sr5", TKvTestBytes(6913, 0)}, {"x.sr5", bare(213, 128)}, {"x.pic", bare(100, 256)},
           {"x.dat", bare(212, 128)}, {"x.sr5", marked}, {"x.sr5", TKvTestBytes{}}}) {
    SCOPED_TRACE(name + " " + std::to_string(file.size()));
    TKvTestFiles f(name, file);
    for (const TKvSourceEngineClass* cls : MSXSourceEngineClasses())
      if (cls->GetClassName().rfind("TKvSC", 0) == 0) {
        EXPECT_EQ(cls->Match(f), 0) << cls->GetClassName();
      }
  }
}

TEST(KvOpenPlatformMSX, BadInputsGiveNoCandidate) {
  auto execWord = BsaveDump(14343);
  execWord[5] = 1;
  auto startWord = BsaveDump(14343);
  startWord[1] = 0x10;
  auto noMarker = BsaveDump(14343);
  noMarker[0] = 0;
  // Dumps of part of a screen need a whole BSAVE header from address 0.
  TKvTestBytes marked(16384, 0);
  marked[0] = 0xFE;
  auto partLoad = BsaveDump(8199);
  partLoad[2] = 0x40;
  auto partEnd = BsaveDump(8199);
  partEnd[4] = 0x3F;
  const struct {
    std::string Name;
    TKvTestBytes File;
  } cases[] = {
      {"x.dat", BsaveDump(14342)},  {"x.dat", BsaveDump(14344)},  {"x.dat", BsaveDump(16390)}, {"x.dat", BsaveDump(1542)},
      {"x.dat", BsaveDump(1544)},   {"x.dat", BsaveDump(30374)},  {"x.dat", execWord},    {"x.dat", startWord},
      {"x.sc2", BsaveDump(14342)},  {"x.sc3", BsaveDump(1542)},   {"x.sc5", BsaveDump(134)},   {"x.sc7", BsaveDump(262)},
      {"x.sc8", BsaveDump(262)},    {"x.scc", BsaveDump(262)},    {"x.sca", BsaveDump(262)},   {"x.sc6", BsaveDump(134)},
      {"x.sc2", noMarker},     {"x.sc2", TKvTestBytes{}},      {"x.sc5", TKvTestBytes{0xFE}},  {"x.pic", marked},
      {"x.sc5", partLoad},     {"x.sc8", partEnd},
      {"x.sc2", TKvTestBytes(6, 0xFE)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name + " " + std::to_string(c.File.size()));
    TKvTestFiles f(c.Name, c.File);
    for (const TKvSourceEngineClass* cls : MSXSourceEngineClasses()) EXPECT_EQ(cls->Match(f), 0) << cls->GetClassName();
  }
}

TEST(KvOpenPlatformMSX, GarbageDumpsDecodeWithinBounds) {
  // Files of every accepted size, full of noise, under every own extension.
  uint32_t s = 7;
  for (const char* ext : {".sc2", ".sc3", ".sc4", ".sc5", ".sc6", ".sc7", ".sc8", ".s05", ".sr5", ".grp", ".pic"})
    for (int size : {1543, 14343, 16391, 20000, 27143, 30375, 32775, 54279, 64135, 64167, 70000}) {
      TKvTestBytes b(static_cast<size_t>(size));
      for (uint8_t& v : b) v = static_cast<uint8_t>((s = s * 1103515245u + 12345u) >> 24);
      b[0] = 0xFE;
      TKvTestFiles f(std::string("g") + ext, b);
      for (const TKvSourceEngineClass* cls : MSXSourceEngineClasses()) {
        if (cls->Match(f) == 0) continue;
        auto e = cls->Create(f);
        auto bitmap = e->Decode();
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->Width, e->Width);
        EXPECT_EQ(bitmap->Height, e->Height);
      }
    }
}

TEST(KvOpenPlatformMSX, DescriptionsAndPaletteDefaults) {
  // A 1543-byte SCREEN 3 dump has no palette: MSX1 colours.
  TKvTestFiles sc3("a.sc3", BsaveDump(1543));
  auto e3 = sc3.Open(SourceEngineClass<TKvSC3Engine>());
  EXPECT_EQ(e3->Description, "MSX 64x48x4 screen 3 image");
  EXPECT_EQ(e3->PixelAspect, pa1p138_1);
  EXPECT_EQ(e3->GetPaletteTypeCount(), 0);
  e3->Decode();
  EXPECT_EQ(e3->Palette->GetStdRGB(1), StdRGBColor(1, 1, 1));
  EXPECT_EQ(e3->Palette->GetStdRGB(9), StdRGBColor(255, 137, 125));

  // SCREEN 2 of 0x4000 data bytes with an all-zero palette block: MSX2 with
  // the MSX2 default palette.
  TKvTestFiles sc2("a.sc2", BsaveDump(16391));
  auto e2 = sc2.Open(SourceEngineClass<TKvSC2Engine>());
  EXPECT_EQ(e2->Description, "MSX2 256x192x4 screen 2 image");
  ASSERT_EQ(e2->GetPaletteTypeCount(), 2);
  e2->Decode();
  EXPECT_EQ(e2->Palette->GetStdRGB(2), Level(1, 6, 1));
  EXPECT_EQ(e2->Palette->GetStdRGB(13), Level(6, 2, 5));
  TKvTestFiles sc2s("a.sc2", BsaveDump(14343));
  auto e2s = sc2s.Open(SourceEngineClass<TKvSC2Engine>());
  EXPECT_EQ(e2s->Description, "MSX 256x192x4 screen 2 image");

  // A palette inside the dump, under both level scales.
  auto file = BsaveDump(30375);
  Put(file, 7 + 0x7680, Entries(16, 3));
  TKvTestFiles sc5("a.sc5", file);
  auto e5 = sc5.Open(SourceEngineClass<TKvSC5Engine>());
  EXPECT_EQ(e5->Description, "MSX2 256x212x4 screen 5 image");
  e5->Decode();
  EXPECT_EQ(e5->Palette->GetStdRGB(0), Level(3, 3, 4));
  e5->PaletteType = ptMSX9958;
  e5->Decode();
  EXPECT_EQ(e5->Palette->GetStdRGB(0), Level(3, 3, 4, true));

  TKvTestFiles sc6("a.sc6", BsaveDump(27143));
  auto e6 = sc6.Open(SourceEngineClass<TKvSC6Engine>());
  EXPECT_EQ(e6->Description, "MSX2 512x212x2 screen 6 image");
  EXPECT_EQ(e6->PixelAspect, pa1p138_2);
  e6->Decode();
  ASSERT_EQ(e6->Palette->GetCount(), 4);
  EXPECT_EQ(e6->Palette->GetStdRGB(3), Level(3, 7, 3));
}

TEST(KvOpenPlatformMSX, SidePaletteVariants) {
  const TKvTestBytes a = Entries(16, 1), b = Entries(16, 2), c = Entries(16, 4), d = Entries(16, 5);
  TKvTestBytes bad = Entries(16, 6);
  bad[3] = 8;
  const TKvTestBytes black(32, 0);
  TKvTestBytes side;
  for (const TKvTestBytes* p : std::initializer_list<const TKvTestBytes*>{&a, &b, &a, &bad, &c, &black, &b, &d}) side.insert(side.end(), p->begin(), p->end());
  TKvTestFiles f("pic.sr5", BsaveDump(27143));
  f.Add("pic.pl5", side);
  auto e = f.Open(SourceEngineClass<TKvSC5Engine>());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Variants, (std::vector<std::string>{"Variant 1", "Variant 2", "Variant 5", "Variant 8"}));
  e->Decode();
  EXPECT_EQ(e->Palette->GetStdRGB(0), Level(1, 1, 6));
  e->VariantName = "Variant 5";
  e->Decode();
  EXPECT_EQ(e->Palette->GetStdRGB(0), Level(4, 4, 3));
  TKvPalette256 v;
  e->GetVariantPalette(3, v);
  ASSERT_EQ(v.GetCount(), 16);
  EXPECT_EQ(v.GetStdRGB(0), Level(5, 5, 2));
  e->VariantName = "Variant 3";
  EXPECT_THROW(e->Decode(), Exception);

  // Eight equal palettes give one variant; a black first palette none at all.
  TKvTestBytes same;
  for (int k = 0; k < 8; ++k) same.insert(same.end(), a.begin(), a.end());
  TKvTestFiles g("pic.sr5", BsaveDump(27143));
  g.Add("PIC.PL5", same);
  EXPECT_EQ(g.Open(SourceEngineClass<TKvSC5Engine>())->Variants, std::vector<std::string>{"Variant 1"});
  TKvTestBytes blackFirst = same;
  std::fill(blackFirst.begin(), blackFirst.begin() + 32, 0);
  TKvTestFiles h("pic.sr5", BsaveDump(27143));
  h.Add("pic.pl5", blackFirst);
  auto eh = h.Open(SourceEngineClass<TKvSC5Engine>());
  EXPECT_TRUE(eh->Variants.empty());
  eh->Decode();
  EXPECT_EQ(eh->Palette->GetStdRGB(4), Level(1, 1, 7));  // the MSX2 default
  // A 32-byte side file: one palette, no variant list.
  TKvTestFiles k("pic.sr6", BsaveDump(27143));
  k.Add("pic.pl6", TKvTestBytes(a.begin(), a.end()));
  auto ek = k.Open(SourceEngineClass<TKvSC6Engine>());
  EXPECT_TRUE(ek->Variants.empty());
  ek->Decode();
  ASSERT_EQ(ek->Palette->GetCount(), 4);
  EXPECT_EQ(ek->Palette->GetStdRGB(0), Level(1, 1, 6));
}

TEST(KvOpenPlatformMSX, RgbPaletteFiles) {
  auto mutate = [](int AIndex, uint8_t AValue) {
    TKvTestBytes f = RgbPaletteFile();
    f[static_cast<size_t>(AIndex)] = AValue;
    return f;
  };
  TKvTestBytes longer = RgbPaletteFile();
  longer.push_back(0);
  TKvTestBytes shorter = RgbPaletteFile();
  shorter.pop_back();
  const struct {
    TKvTestBytes Pal;
    bool Used;
  } cases[] = {{RgbPaletteFile(), true}, {shorter, false}, {longer, false}, {mutate(20, 0x00), false},
               {mutate(88, 8), false},   {mutate(6, 0), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Pal.size());
    TKvTestFiles f("pic.s02", BsaveDump(14343));
    f.Add("pic.pal", c.Pal);
    auto e = f.Open(SourceEngineClass<TKvSC2Engine>());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Description.rfind("MSX2", 0) == 0, c.Used);
    e->Decode();
    EXPECT_EQ(e->Palette->GetStdRGB(9), c.Used ? Level(1, 6, 4) : StdRGBColor(255, 137, 125));
  }
  // ".s04" is not SCREEN 4's own extension, yet its RGB palette file is used.
  TKvTestFiles s4("pic.s04", BsaveDump(14343));
  s4.Add("pic.pal", RgbPaletteFile());
  auto e4 = s4.Open(SourceEngineClass<TKvSC4Engine>());
  EXPECT_EQ(e4->MatchFlags, 0);  // set by the probe, not by Open
  EXPECT_EQ(SourceEngineClass<TKvSC4Engine>().Match(s4), mfHeader | mfSize);
  e4->Decode();
  EXPECT_EQ(e4->Palette->GetStdRGB(9), Level(1, 6, 4));
}

TEST(KvOpenPlatformMSX, SecondPages) {
  TKvTestBytes main = BsaveDump(30375, 0x11), page = BsaveDump(27143, 0x22);
  {
    TKvTestFiles f("pic.sc5", main);
    f.Add("pic.s15", page);
    auto e = f.Open(SourceEngineClass<TKvSC5Engine>());
    EXPECT_EQ(e->Height, 424);
    EXPECT_EQ(e->PixelAspect, pa2p276_1);
    EXPECT_EQ(e->Description, "MSX2 256x424x4 screen 5 interlaced image");
    auto b = e->Decode();
    EXPECT_EQ(b->GetPixel(0, 0), 1);
    EXPECT_EQ(b->GetPixel(0, 1), 2);
    EXPECT_EQ(b->GetPixel(0, 423), 2);
    TKvTestFiles g("pic.sc5", main);
    g.Add("pic.s15", BsaveDump(27142, 0x22));
    EXPECT_EQ(g.Open(SourceEngineClass<TKvSC5Engine>())->Height, 212);
  }
  {
    // By name: PIC0.S05 pairs with PIC1.S05 and then finds PIC.pal.
    TKvTestFiles f("PIC0.S05", BsaveDump(27143, 0x11));
    f.Add("PIC1.S05", page);
    f.Add("PIC.pal", RgbPaletteFile());
    auto e = f.Open(SourceEngineClass<TKvSC5Engine>());
    EXPECT_EQ(e->Height, 424);
    e->Decode();
    EXPECT_EQ(e->Palette->GetStdRGB(9), Level(1, 6, 4));
    // A second page of the wrong size: 212 lines, and only PIC0.pal is asked for.
    TKvTestFiles g("PIC0.S05", BsaveDump(27143, 0x11));
    g.Add("PIC1.S05", BsaveDump(27144, 0x22));
    g.Add("PIC.pal", RgbPaletteFile());
    auto eg = g.Open(SourceEngineClass<TKvSC5Engine>());
    EXPECT_EQ(eg->Height, 212);
    eg->Decode();
    EXPECT_EQ(eg->Palette->GetStdRGB(4), Level(1, 1, 7));
  }
  {
    // SCREEN 8 with a second page: rows of the two pages alternate.
    TKvTestFiles f("pic.sc8", BsaveDump(54279, 0x33));
    f.Add("pic.s18", BsaveDump(54279, 0x44));
    auto e = f.Open(SourceEngineClass<TKvSC8Engine>());
    auto b = e->Decode();
    EXPECT_EQ(b->BitCount, 8);
    EXPECT_EQ(b->Height, 424);
    EXPECT_EQ(b->GetPixel(5, 2), 0x33);
    EXPECT_EQ(b->GetPixel(5, 3), 0x44);
  }
}

// A SCREEN 2 or 4 dump of 16391 bytes: white-on-black patterns cleared, one
// solid sprite pattern (number 0) and the given sprite records.
TKvTestBytes SpriteDump(bool AScreen4, const std::vector<std::array<uint8_t, 4>>& ASprites,
                 const std::vector<uint8_t>& ALineColors = {}) {
  TKvTestBytes f = BsaveDump(16391);
  for (int i = 0; i < 768; ++i) f[7 + 0x1800 + i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 6144; ++i) f[7 + 0x2000 + i] = 0xF1;
  for (int i = 0; i < 32; ++i) f[7 + 0x3800 + i] = 0xFF;  // pattern 0: all set
  const int attr = AScreen4 ? 0x1E00 : 0x1B00;
  for (size_t s = 0; s < ASprites.size(); ++s)
    for (int k = 0; k < 4; ++k) f[7 + attr + 4 * s + k] = ASprites[s][static_cast<size_t>(k)];
  f[7 + attr + 4 * ASprites.size()] = 216;
  if (AScreen4)
    for (size_t s = 0; s < ALineColors.size(); ++s)
      for (int l = 0; l < 16; ++l) f[7 + attr - 512 + 16 * s + l] = ALineColors[s];
  return f;
}

TEST(KvOpenPlatformMSX, Sprites) {
  // A 16391-byte ".sc2" draws its sprites; the same bytes as ".s02" or ".grp" do not.
  const TKvTestBytes one = SpriteDump(false, {{9, 20, 0, 6}});
  for (const char* name : {"a.sc2", "a.s02", "a.grp"}) {
    TKvTestFiles f(name, one);
    auto b = f.Open(SourceEngineClass<TKvSC2Engine>())->Decode();
    const bool drawn = std::string(name) == "a.sc2";
    EXPECT_EQ(b->GetPixel(20, 10), drawn ? 6 : 1) << name;  // row Y + 1 is the sprite's first line
    EXPECT_EQ(b->GetPixel(20, 9), 1) << name;
    EXPECT_EQ(b->GetPixel(35, 25), drawn ? 6 : 1) << name;
    EXPECT_EQ(b->GetPixel(36, 25), 1) << name;
    EXPECT_EQ(b->GetPixel(20, 26), 1) << name;
  }
  // Y 208 ends the list in SCREEN 2 only.
  {
    TKvTestFiles f2("a.sc2", SpriteDump(false, {{208, 0, 0, 6}, {9, 20, 0, 7}}));
    EXPECT_EQ(f2.Open(SourceEngineClass<TKvSC2Engine>())->Decode()->GetPixel(20, 10), 1);
    TKvTestFiles f4("a.sc4", SpriteDump(true, {{208, 0, 0, 0}, {9, 20, 0, 0}}, {6, 7}));
    EXPECT_EQ(f4.Open(SourceEngineClass<TKvSC4Engine>())->Decode()->GetPixel(20, 10), 7);
  }
  // A fifth sprite on a line (SCREEN 2) is not drawn, even where the others
  // leave the pixel free; SCREEN 4 draws up to eight.
  {
    std::vector<std::array<uint8_t, 4>> five;
    for (int s = 0; s < 5; ++s) five.push_back({9, static_cast<uint8_t>(40 * s), 0, static_cast<uint8_t>(2 + s)});
    TKvTestFiles f2("a.sc2", SpriteDump(false, five));
    auto b2 = f2.Open(SourceEngineClass<TKvSC2Engine>())->Decode();
    EXPECT_EQ(b2->GetPixel(120, 10), 5);
    EXPECT_EQ(b2->GetPixel(160, 10), 1);
    TKvTestFiles f4("a.sc4", SpriteDump(true, five, {2, 3, 4, 5, 6}));
    EXPECT_EQ(f4.Open(SourceEngineClass<TKvSC4Engine>())->Decode()->GetPixel(160, 10), 6);
  }
  // SCREEN 4: colour 0 covers; a sprite with bit 6 ORs its colour into an
  // earlier sprite's, and draws nothing on its own.
  {
    TKvTestFiles f("a.sc4", SpriteDump(true, {{9, 100, 0, 0}, {9, 20, 0, 0}, {9, 28, 0, 0}}, {0x40 | 3, 0, 0x40 | 6}));
    auto b = f.Open(SourceEngineClass<TKvSC4Engine>())->Decode();
    EXPECT_EQ(b->GetPixel(20, 10), 0);
    EXPECT_EQ(b->GetPixel(30, 10), 6);
    EXPECT_EQ(b->GetPixel(40, 10), 6);
    EXPECT_EQ(b->GetPixel(100, 10), 1);
  }
}

// One sprite of the bitmap screens: pattern 0 solid, at Y 9 and X 20 (sprite
// lines 10..25), ALineColor on every line; the list ends after it.
void PutSolidSprite(TKvTestBytes& AFile, int AAttrTable, int APatternTable, uint8_t ALineColor) {
  for (int i = 0; i < 32; ++i) AFile[static_cast<size_t>(7 + APatternTable + i)] = 0xFF;
  const size_t a = static_cast<size_t>(7 + AAttrTable);
  AFile[a] = 9;
  AFile[a + 1] = 20;
  AFile[a + 2] = 0;
  AFile[a + 4] = 216;
  for (int l = 0; l < 16; ++l) AFile[a - 512 + static_cast<size_t>(l)] = ALineColor;
}

TEST(KvOpenPlatformMSX, InterlacedSpritesFollowThePairsOfLines) {
  TKvTestBytes main = BsaveDump(32775, 0x11);
  PutSolidSprite(main, 0x7600, 0x7800, 5);
  TKvTestFiles f("pic.sc5", main);
  f.Add("pic.s15", BsaveDump(27143, 0x22));
  auto e = f.Open(SourceEngineClass<TKvSC5Engine>());
  ASSERT_EQ(e->Height, 424);
  auto b = e->Decode();
  for (int y = 0; y < 424; ++y) {
    const bool inside = y / 2 >= 10 && y / 2 <= 25;
    ASSERT_EQ(b->GetPixel(20, y), inside ? 5 : ((y & 1) ? 2 : 1)) << y;
  }
  // Without the second page the same dump shows the sprite on lines 10..25.
  TKvTestFiles g("pic.sc5", main);
  auto bg = g.Open(SourceEngineClass<TKvSC5Engine>())->Decode();
  EXPECT_EQ(bg->GetPixel(20, 10), 5);
  EXPECT_EQ(bg->GetPixel(20, 26), 1);
}

TEST(KvOpenPlatformMSX, Screen8WithSprites) {
  TKvTestBytes plain = BsaveDump(54279, 0x49);
  TKvTestFiles f("a.sc8", plain);
  auto b = f.Open(SourceEngineClass<TKvSC8Engine>())->Decode();
  EXPECT_EQ(b->BitCount, 8);
  EXPECT_EQ(b->GetPixel(0, 0), 0x49);

  TKvTestBytes full = BsaveDump(64135, 0x49);
  PutSolidSprite(full, 0xFA00, 0xF000, 8);
  for (const char* name : {"a.sc8", "a.s08"}) {
    TKvTestFiles g(name, full);
    auto e = g.Open(SourceEngineClass<TKvSC8Engine>());
    auto d = e->Decode();
    if (std::string(name) == "a.s08") {
      EXPECT_EQ(d->BitCount, 8);
      continue;
    }
    EXPECT_EQ(d->BitCount, 24);
    EXPECT_EQ(static_cast<uint32_t>(d->GetPixel(0, 0)), e->Palette->GetRGBQuad(0x49));
    EXPECT_EQ(d->GetPixelStdRGB(20, 10), Level(7, 4, 2));  // sprite colour 8
  }
}

TEST(KvOpenPlatformMSX, WideScreensAndTheirSprites) {
  // SCREEN 6: four pixels a byte, the top bits on the left; sprites cover
  // two pixels each, colour bits 2-3 on the left and 0-1 on the right.
  TKvTestBytes sc6 = BsaveDump(32775);
  sc6[7] = 0x1B;  // 0, 1, 2, 3
  PutSolidSprite(sc6, 0x7600, 0x7800, 0x06);  // 01 10
  TKvTestFiles f6("a.sc6", sc6);
  auto b6 = f6.Open(SourceEngineClass<TKvSC6Engine>())->Decode();
  EXPECT_EQ(b6->Width, 512);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(b6->GetPixel(x, 0), x);
  EXPECT_EQ(b6->GetPixel(40, 10), 1);
  EXPECT_EQ(b6->GetPixel(41, 10), 2);

  // SCREEN 7: two pixels a byte, the high nibble on the left; a sprite pixel
  // covers two.
  TKvTestBytes sc7 = BsaveDump(64167);
  sc7[7] = 0x5A;
  PutSolidSprite(sc7, 0xFA00, 0xF000, 0x0C);
  Put(sc7, 7 + 0xFA80, Entries(16));
  TKvTestFiles f7("a.sc7", sc7);
  auto e7 = f7.Open(SourceEngineClass<TKvSC7Engine>());
  EXPECT_EQ(e7->Description, "MSX2 512x212x4 screen 7 image");
  auto b7 = e7->Decode();
  EXPECT_EQ(b7->GetPixel(0, 0), 5);
  EXPECT_EQ(b7->GetPixel(1, 0), 10);
  EXPECT_EQ(b7->GetPixel(40, 10), 12);
  EXPECT_EQ(b7->GetPixel(41, 10), 12);
  EXPECT_EQ(b7->GetPixel(72, 10), 0);
  EXPECT_EQ(b7->Palette->GetStdRGB(1), Level(1, 0, 6));
}

// Video memory of a bitmap screen saved from address 0 up to AEnd
// (exclusive), behind a BSAVE header of load address 0 that ends at
// AHeaderEnd (0: none): byte k holds its row's number k / ARowBytes, in the
// visible rows and in the rows of pixels past them alike.
TKvTestBytes NumberedVram(int AEnd, int ARowBytes, int AHeaderEnd = 0) {
  TKvTestBytes f(static_cast<size_t>(AEnd));
  for (int k = 0; k < AEnd; ++k) f[static_cast<size_t>(k)] = static_cast<uint8_t>(k / ARowBytes);
  if (AHeaderEnd == 0) return f;
  TKvTestBytes header(7);
  InitBsaveHeader(header.data(), AHeaderEnd + 1, 0);
  f.insert(f.begin(), header.begin(), header.end());
  return f;
}

TEST(KvOpenPlatformMSX, DumpsUpToThePaletteTableShowTheirVisibleRows) {
  // Memory saved up to the palette table: the visible rows, then hidden
  // rows and the sprite tables. Each opens first as its screen and shows
  // what its visible rows saved alone show.
  const struct {
    std::string Name;
    int PaletteTable, RowBytes;
    bool Header;
    std::string Importer;
    TKvMatchFlags Flags;
  } cases[] = {
      {"x.sc5", 0x7680, 128, false, "TKvSC5Engine", mfExtension | mfSize},
      {"x.sr5", 0x7680, 128, false, "TKvSC5Engine", mfExtension | mfSize},
      {"x.sc6", 0x7680, 128, false, "TKvSC6Engine", mfExtension | mfSize},
      {"x.sc7", 0xFA80, 256, false, "TKvSC7Engine", mfExtension | mfSize},
      {"x.ge7", 0xFA80, 256, false, "TKvSC7Engine", mfExtension | mfSize},
      {"x.sc8", 0xFA80, 256, false, "TKvSC8Engine", mfExtension | mfSize},
      {"x.sca", 0xFA80, 256, false, "TKvSCAEngine", mfExtension | mfSize},
      {"x.scc", 0xFA80, 256, false, "TKvSCCEngine", mfExtension | mfSize},
      // Behind a BSAVE header: SCREEN 8's exact size, which SCREEN 7's
      // own extension outranks.
      {"x.sc5", 0x7680, 128, true, "TKvSC5Engine", mfHeader | mfExtension},
      {"x.sc7", 0xFA80, 256, true, "TKvSC7Engine", mfHeader | mfExtension},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name + (c.Header ? " with a header" : ""));
    TKvProbe whole(c.Name, NumberedVram(c.PaletteTable, c.RowBytes, c.Header ? c.PaletteTable - 1 : 0));
    ASSERT_NE(whole.First(), nullptr);
    EXPECT_EQ(whole.First()->ClassType().GetClassName(), c.Importer);
    EXPECT_EQ(whole.First()->MatchFlags, c.Flags);
    const int visible = 212 * c.RowBytes;
    TKvProbe rows(c.Name, NumberedVram(visible, c.RowBytes, c.Header ? visible - 1 : 0));
    ASSERT_EQ(rows.First()->ClassType().GetClassName(), c.Importer);
    auto shown = whole.First()->Decode();
    auto alone = rows.First()->Decode();
    ASSERT_EQ(shown->Width, alone->Width);
    ASSERT_EQ(shown->Height, 212);
    EXPECT_EQ(alone->Height, 212);
    EXPECT_EQ(shown->BitCount, alone->BitCount);
    EXPECT_EQ(CountColorDiffs(*shown, *alone), 0);
  }
  // A byte more or less than the memory below the palette table is no
  // such dump, and another name says nothing of the memory.
  for (const auto& [name, size] : std::vector<std::pair<std::string, int>>{
           {"x.sc5", 0x7680 - 1}, {"x.sc5", 0x7680 + 1}, {"x.sc7", 0xFA80 - 1}, {"x.sc7", 0xFA80 + 1},
           {"x.bin", 0x7680}, {"x.dat", 0xFA80}, {"x.pic", 0xFA80}}) {
    SCOPED_TRACE(name + " " + std::to_string(size));
    TKvTestFiles f(name, NumberedVram(size, 128));
    for (const TKvSourceEngineClass* cls : MSXSourceEngineClasses())
      if (cls->GetClassName().rfind("TKvSC", 0) == 0) {
        EXPECT_EQ(cls->Match(f), 0) << cls->GetClassName();
      }
  }
}

// A SCREEN 5 page of 256 rows saved whole, as a sheet of sprites is: a
// scene, and in the rows from 212 on, where the sprite and palette tables
// would be, strips of short bars in colours 1 to 7 (AColors(x, y) gives the
// colour of a bar, 0 between them). The header ends at AHeaderEnd.
template <class TColors>
TKvTestBytes SpriteSheetPage(int AHeaderEnd, TColors AColors) {
  TKvTestBytes f(7 + 0x8000);
  InitBsaveHeader(f.data(), AHeaderEnd + 1, 0);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const int pixel = y < 212 ? DrawnScenePen(x, y, 256, 212, 8) : AColors(x, y);
      f[static_cast<size_t>(7 + 128 * y + x / 2)] |= static_cast<uint8_t>(x % 2 ? pixel : pixel << 4);
    }
  return f;
}

// The colours of short bars: 6 pixels of one colour and 2 of the background
// 0, the colour changing from bar to bar and row to row.
int ShortBars(int x, int y) { return x % 8 < 6 ? 1 + (x / 8 + y) % 7 : 0; }

// The pixels of a decoded SCREEN 5 page that differ from its scene.
int PixelsOffTheScene(TKvBitmap& ABitmap) {
  int off = 0;
  for (int y = 0; y < 212; ++y)
    for (int x = 0; x < 256; ++x) off += ABitmap.GetPixel(x, y) != DrawnScenePen(x, y, 256, 212, 8);
  return off;
}

TEST(KvOpenPlatformMSX, SpriteSheetsShowTheirPictureWithoutSprites) {
  // Whole pages whose rows of pixels run over the sprite tables: the tables
  // hold no sprites, and the picture shows as its bytes are.
  auto uniformAt = [](int AFrom, int ATo, int AColor) {
    return [=](int x, int y) {
      const int k = 128 * y + x / 2;
      return k >= AFrom && k < ATo ? AColor : ShortBars(x, y);
    };
  };
  const struct {
    const char* What;
    TKvTestBytes File;
  } cases[] = {
      // Saved under the header of a picture and its palette.
      {"a header up to the palette", SpriteSheetPage(0x769F, ShortBars)},
      // Bars where the palette would be: the unused bits of the entries differ.
      {"bars over the palette", SpriteSheetPage(0x7FFF, ShortBars)},
      // One colour where the palette, the sprite attributes and their line
      // colours would be: the same record all through the attribute table.
      {"a run over the palette and the sprite tables", SpriteSheetPage(0x7FFF, uniformAt(0x7400, 0x76A0, 2))},
      // One colour over the palette, bars over the attributes and their line
      // colours, which set the bit the video chip leaves unused.
      {"a run over the palette", SpriteSheetPage(0x7FFF, uniformAt(0x7680, 0x76A0, 3))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TKvProbe probe("sheet.sc5", c.File);
    ASSERT_NE(probe.First(), nullptr);
    ASSERT_EQ(probe.First()->ClassType().GetClassName(), "TKvSC5Engine");
    auto b = probe.First()->Decode();
    ASSERT_EQ(b->Height, 212);
    EXPECT_EQ(PixelsOffTheScene(*b), 0);
  }
}

// A SCREEN 5 page as BASIC leaves it (header to 0x7FFF): a scene, the palette
// at 0x7680, every sprite parked below the screen (Y 217) in colour 15 with
// pattern 4 * s, then three sprites put on the screen in colours 10, 11 and
// 12, their patterns solid.
TKvTestBytes BasicSpritePage() {
  TKvTestBytes f = BsaveDump(32775);
  for (int y = 0; y < 212; ++y)
    for (int x = 0; x < 256; x += 2)
      f[static_cast<size_t>(7 + 128 * y + x / 2)] =
          static_cast<uint8_t>(DrawnScenePen(x, y, 256, 212, 8) << 4 | DrawnScenePen(x + 1, y, 256, 212, 8));
  Put(f, 7 + 0x7680, Entries(16));
  for (int s = 0; s < 32; ++s) {
    const TKvTestBytes record{217, 0, static_cast<uint8_t>(4 * s), 0};
    Put(f, 7 + 0x7600 + 4 * s, record);
    Put(f, 7 + 0x7400 + 16 * s, TKvTestBytes(16, 15));
  }
  for (int s = 0; s < 3; ++s) {
    const TKvTestBytes record{static_cast<uint8_t>(40 * s + 9), static_cast<uint8_t>(60 * s + 20),
                              static_cast<uint8_t>(4 * s), 0};
    Put(f, 7 + 0x7600 + 4 * s, record);
    Put(f, 7 + 0x7400 + 16 * s, TKvTestBytes(16, static_cast<uint8_t>(10 + s)));
    Put(f, 7 + 0x7800 + 32 * s, TKvTestBytes(32, 0xFF));
  }
  return f;
}

TEST(KvOpenPlatformMSX, SpritesOnlyFromPlausibleTables) {
  // What a program leaves is drawn; each fault of the tables alone, as
  // pixels make it, keeps every sprite off.
  auto with = [](int AOffset, TKvTestBytes ABytes, TKvTestBytes AFile = BasicSpritePage()) {
    Put(AFile, 7 + AOffset, ABytes);
    return AFile;
  };
  TKvTestBytes dirty = Entries(16);
  for (size_t i = 0; i < dirty.size(); ++i) dirty[i] |= i % 2 ? 0xF8 : 0x88;
  TKvTestBytes shortHeader = BasicSpritePage();
  InitBsaveHeader(shortHeader.data(), 0x76A0, 0);
  TKvTestBytes repeated;
  for (int s = 0; s < 32; ++s) repeated.insert(repeated.end(), {9, 20, 0, 0});
  const struct {
    const char* What;
    TKvTestBytes File;
    bool Drawn;
  } cases[] = {
      {"as BASIC leaves them", BasicSpritePage(), true},
      // The palette registers ignore the unused bits, set alike in every entry.
      {"palette with its unused bits set alike", with(0x7680, dirty), true},
      // A sprite parked off the screen shows nothing, whatever its colours.
      {"unused bit in a parked sprite's colours", with(0x7400 + 16 * 5 + 3, {0x1F}), true},
      {"the tables past the header's end", shortHeader, false},
      {"palette entries whose unused bits differ", with(0x7682, {0x88}), false},
      {"unused bit in a shown sprite's colours", with(0x7400 + 16 * 1 + 7, {0x1B}), false},
      {"one record all through the table", with(0x7600, repeated), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TKvTestFiles f("basic.sc5", c.File);
    auto b = f.Open(SourceEngineClass<TKvSC5Engine>())->Decode();
    if (c.Drawn) {
      // Sprite 1 covers (80..95, 50..65); the scene shows beside it.
      EXPECT_EQ(b->GetPixel(85, 55), 11);
      EXPECT_EQ(b->GetPixel(100, 55), DrawnScenePen(100, 55, 256, 212, 8));
    } else {
      EXPECT_EQ(PixelsOffTheScene(*b), 0);
    }
  }
  // The same in the SCREEN 2 of an MSX1: a colour with a bit that the chip
  // leaves unused is no sprite's.
  TKvTestFiles f("a.sc2", SpriteDump(false, {{9, 20, 0, 0x16}}));
  EXPECT_EQ(f.Open(SourceEngineClass<TKvSC2Engine>())->Decode()->GetPixel(20, 10), 1);
}

}  // namespace
