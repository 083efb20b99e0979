// The first reading of files whose name tells nothing and whose size many
// formats share: a plain ZX screen under a generic name, and look-alikes
// (text, bytes as random as a ROM's, fonts) that are no picture at all.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KvTestHarness.h"
#include "platforms/KvPlatformZxSpectrum.h"

namespace {


// A ZX screen drawn as pixel art: the scene's two pens as the bitmap, an
// ink and paper per cell row.
TKvTestBytes DrawnZxScreen() {
  TKvTestBytes s(ZxScreenSize, 0);
  for (int y = 0; y < 192; ++y)
    for (int x = 0; x < 256; ++x)
      if (DrawnScenePen(x, y, 256, 192, 2)) s[static_cast<size_t>(ZxRowOffset(y) + x / 8)] |= 0x80 >> (x % 8);
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < 32; ++c) s[static_cast<size_t>(6144 + 32 * r + c)] = static_cast<uint8_t>(((r / 3) << 3) | (7 - r / 4));
  return s;
}

// Assembler source of ASize bytes.
TKvTestBytes SourceText(size_t ASize) {
  static const char* const lines[] = {"\tld a,(hl)\n", "loop:\tinc hl\n", "\tdjnz loop\t; next byte\n",
                                      "\tcall print\n", "\tret\n", "; draws the title screen\n"};
  TKvTestBytes t;
  for (size_t i = 0; t.size() < ASize; ++i) t.insert(t.end(), lines[i % 6], lines[i % 6] + std::strlen(lines[i % 6]));
  t.resize(ASize);
  return t;
}

TKvTestBytes RandomBytes(size_t ASize, uint32_t ASeed) {
  TKvTestBytes b(ASize);
  for (uint8_t& v : b) v = static_cast<uint8_t>((ASeed = ASeed * 1103515245u + 12345u) >> 24);
  return b;
}

// A cartridge image: its "AB" header with an entry address, then code.
TKvTestBytes CartridgeImage(size_t ASize, uint32_t ASeed) {
  TKvTestBytes r = RandomBytes(ASize, ASeed);
  const uint8_t header[] = {'A', 'B', 0x10, 0x40, 0, 0, 0, 0};
  std::copy(std::begin(header), std::end(header), r.begin());
  return r;
}

// Glyphs of 8 rows drawn with two or three strokes, the first and last row
// empty, as fonts are.
TKvTestBytes Font(size_t ASize) {
  TKvTestBytes f;
  for (uint32_t s = 5; f.size() < ASize;) {
    uint8_t g[8] = {};
    for (int k = 0; k < 3; ++k) {
      s = s * 1103515245u + 12345u;
      switch ((s >> 24) % 6) {
        case 0: for (int r = 1; r < 7; ++r) g[r] |= 0x40; break;
        case 1: for (int r = 1; r < 7; ++r) g[r] |= 0x04; break;
        case 2: g[1] |= 0x7C; break;
        case 3: g[3] |= 0x7C; break;
        case 4: g[6] |= 0x7C; break;
        default: for (int r = 1; r < 7; ++r) g[r] |= static_cast<uint8_t>(0x80 >> r); break;
      }
    }
    f.insert(f.end(), g, g + 8);
  }
  f.resize(ASize);
  return f;
}

}  // namespace

TEST(KvFirstReading, AZxScreenUnderAGenericNameIsAPlainScreen) {
  const TKvTestBytes screen = DrawnZxScreen();
  for (const char* name : {"title.bin", "title.dat", "title", "title.scr"}) {
    SCOPED_TRACE(name);
    TKvProbe p(name, screen);
    ASSERT_NE(p.First(), nullptr);
    EXPECT_EQ(p.First()->ClassType().GetClassName(), "TKvZxSpectrumColorEngine");
    EXPECT_GE(p.First()->Plausibility(), MinPicturePlausibility);
  }
}

TEST(KvFirstReading, LookAlikesAreNoPicture) {
  const struct {
    const char* Name;
    TKvTestBytes File;
  } cases[] = {
      {"screen.scr", SourceText(6912)},    {"game.dat", SourceText(16384)}, {"text.bin", SourceText(32768)},
      {"rom.bin", RandomBytes(16384, 1)},  {"rom.bin", RandomBytes(32768, 2)}, {"x.dat", RandomBytes(49152, 3)},
      {"font.bin", Font(2048)},            {"font.fnt", Font(3072)},
      // Cartridge images and memory banks: code, not screens.
      {"game.rom", CartridgeImage(16384, 4)}, {"game.rom", CartridgeImage(32768, 5)},
      {"bank.nxi", RandomBytes(16384, 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Name << " " << c.File.size());
    TKvProbe p(c.Name, c.File);
    for (int i = 0; i < p.Count(); ++i)
      EXPECT_LT(p.List->GetEngine(i)->Plausibility(), MinPicturePlausibility)
          << p.List->GetEngine(i)->ClassType().GetClassName();
  }
  // Assembler source named as the processor's snapshots is offered as
  // nothing, whatever its size.
  for (size_t size : {20000u, 49182u, 300000u}) EXPECT_EQ(TKvProbe("main.z80", SourceText(size)).Count(), 0) << size;
  // A font of the size of a multicolour picture: that reading is noise and,
  // where it is offered at all, comes after the bitmap reading of the same
  // bytes.
  TKvProbe font("font.fnt", Font(6144));
  if (TKvSourceEngine* mtl = font.Find("TKvZxSpectrumMulticolorMTLEngine")) {
    EXPECT_LT(mtl->Plausibility(), MinPicturePlausibility);
    EXPECT_EQ(font.Position("TKvZxSpectrumMulticolorMTLEngine"), font.Count() - 1);
  }
}

// A headerless SCREEN 5 dump whose first rows happen to read as another
// machine's header (palette digits, a size, attribute runs that cover it):
// the reading of its own extension comes first.
TEST(KvFirstReading, AChanceHeaderDoesNotOutrankTheOwnExtension) {
  TKvTestBytes dump(212 * 128);
  for (int y = 0; y < 212; ++y)
    for (int x = 0; x < 128; ++x) {
      const int pen = y < 30 ? 3 : DrawnScenePen(2 * x, y, 256, 212, 16);
      dump[static_cast<size_t>(128 * y + x)] = static_cast<uint8_t>(0x11 * pen);
    }
  dump[130] = dump[131] = 0x32;  // 50 x 50 cells, whose runs of 51 overshoot
  for (const char* name : {"title.sr5", "title.sc5"}) {
    TKvProbe p(name, dump);
    ASSERT_NE(p.First(), nullptr) << name;
    EXPECT_EQ(p.First()->ClassType().GetClassName(), "TKvSC5Engine") << name;
  }
}
