// The CPC importers on files built here: the ranking among the candidates,
// companion files, the decoders' corner cases and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "KvTestHarness.h"
#include "importers/KvEveryModeWalk.h"
#include "importers/KvOpenPlatformAmstradCPC.h"
#include "platforms/KvPlatformAmstradCPC.h"
#include "platforms/KvSavePlatformAmstradCPC.h"
#include "platforms/KvPlatformZxSpectrum.h"

namespace {

using TNamedFiles = std::map<std::string, std::vector<uint8_t>>;

// AName opened with the files of AFiles beside it (itself among them).
struct TCpcProbe : TKvProbe {
  TCpcProbe(const std::string& AName, const TNamedFiles& AFiles) : TKvProbe(AName, AFiles.at(AName), AFiles) {}
  // CPC candidates, best first.
  std::vector<std::string> Cpc() const {
    std::vector<std::string> r;
    for (const std::string& n : Classes())
      if (n.find("AmstradCPC") != std::string::npos) r.push_back(n);
    return r;
  }
};

std::vector<uint8_t> Saved(TKvAmstradCPCStream& AStream, const std::string& AName) {
  AStream.StoreFileName(AName);
  return std::vector<uint8_t>(AStream.GetMemory(), AStream.GetMemory() + AStream.GetSize());
}

TKvPalette256& Hardware() {
  static TKvPalette256 p;
  if (p.Count == 0) BuildCPCPalette(p, ptCPCGateArray);
  return p;
}

// Colours of AFirmware numbers; the palette lives until the next call.
const TKvPalette256& Pens(std::initializer_list<int> AFirmware) {
  static TKvPalette256 p;
  p.Clear();
  for (int k : AFirmware) p.AddStdRGB(Hardware().GetStdRGB(k));
  return p;
}

// A standard screen of mode AMode with pens 3, 24, 9, 1 and its ".pal".
std::vector<uint8_t> CpcScrFile(int AMode, const std::string& AName) {
  TKvAmstradCPCScrStream s(static_cast<uint8_t>(AMode), Hardware(), Pens({3, 24, 9, 1}), 0);
  s.Body()[0] = 0x88;  // mode 0: pixel 0 pen 3; mode 1: pixel 0 pen 3
  return Saved(s, AName);
}
std::vector<uint8_t> PalFile(int AMode, const std::string& AName) {
  TKvAmstradCPCPalStream s(static_cast<uint8_t>(AMode), Hardware(), Pens({3, 24, 9, 1}), 0);
  return Saved(s, AName);
}

const std::string M0 = "TKvAmstradCPCMode0SourceEngine";
const std::string M1 = "TKvAmstradCPCMode1SourceEngine";
const std::string M0Ex = "TKvAmstradCPCMode0ExSourceEngine";
const std::string M1Ex = "TKvAmstradCPCMode1ExSourceEngine";
const std::string HGB = "TKvAmstradCPCMode2HGBSourceEngine";
const std::string B0 = "TKvAmstradCPCModeB0SourceEngine";
const std::string B1 = "TKvAmstradCPCModeB1SourceEngine";
const std::string MR = "TKvAmstradCPCModeRSourceEngine";
const std::string M5 = "TKvAmstradCPCMode5SourceEngine";

TEST(KvOpenPlatformAmstradCPC, StandardScreenRanking) {
  {
    // The 512 x 256 reading, of the same size, only under its own extension.
    TCpcProbe p("a.scr", {{"a.scr", CpcScrFile(1, "a.scr")}});
    EXPECT_EQ(p.Cpc(), (std::vector<std::string>{M1}));
    EXPECT_EQ(p.Flags(M1), 11);
  }
  {
    // The ".pal" decides the mode; the screen's own mode byte is not read.
    TCpcProbe p("a.scr", {{"a.scr", CpcScrFile(1, "a.scr")}, {"a.pal", PalFile(0, "a.pal")}});
    EXPECT_EQ(p.Cpc(), (std::vector<std::string>{M0}));
    EXPECT_EQ(p.Flags(M0), 11);
  }
  {
    TCpcProbe p("a.bin", {{"a.bin", CpcScrFile(1, "a.bin")}});
    EXPECT_EQ(p.Flags(M1), 9);
  }
  {
    // Without the unused tail of the last block.
    auto d = CpcScrFile(1, "a.scr");
    d.resize(16464);
    TKvAmstradCPCStream h("scr", 0xC000, 16336, 0xC7D0, 2);
    std::memcpy(d.data(), Saved(h, "a.scr").data(), 128);
    TCpcProbe p("a.scr", {{"a.scr", d}});
    EXPECT_EQ(p.Flags(M1), 11);
  }
}

// A screen as the machine saves it: the header's length field 0 and the
// addresses the saving program chose. Row 0 starts with the byte 0x88: pen 3
// in modes 0 and 1, pen 1 in mode 2.
std::vector<uint8_t> MachineScr(uint16_t ALoad, uint16_t AExec) {
  TKvAmstradCPCStream s("scr", ALoad, 16384, AExec, 2);
  s.Body()[0] = 0x88;
  auto d = Saved(s, "a.scr");
  d[19] = d[20] = 0;
  UpdateAmsdosChecksum(d.data());
  return d;
}

// Its ".pal": length field 0, the mode, the colour cycling settings, then
// pens 0..3 as the hardware colours of firmware colours 0, 26, 6 and 15.
std::vector<uint8_t> MachinePal(uint8_t AMode, uint8_t ACycling) {
  TKvAmstradCPCStream s("pal", 0x2000, 239, 0, 2);
  uint8_t* b = s.Body();
  b[0] = AMode;
  b[1] = ACycling;
  b[2] = 25;
  const uint8_t pens[4] = {0x54, 0x4B, 0x4C, 0x4E};
  for (int i = 0; i < 4; ++i) std::memset(b + 3 + 12 * i, pens[i], 12);
  auto d = Saved(s, "a.pal");
  d[19] = d[20] = 0;
  UpdateAmsdosChecksum(d.data());
  return d;
}

// A file, the CPC readings its probe offers (best first) and the first
// one's flags; no readings: none is offered.
struct TCpcReading {
  const char* What;
  std::string Name;
  TNamedFiles Files;
  std::vector<std::string> Candidates;
  TKvMatchFlags Flags;
};

// Checks the probe of AReading's file, then hands the first reading's
// picture to ACheck.
void CheckFirstCpcReading(const TCpcReading& AReading, const std::function<void(TKvBitmap&)>& ACheck) {
  SCOPED_TRACE(AReading.What);
  TCpcProbe p(AReading.Name, AReading.Files);
  EXPECT_EQ(p.Cpc(), AReading.Candidates);
  if (AReading.Candidates.empty()) return;
  ASSERT_NE(p.First(), nullptr);
  EXPECT_EQ(p.First()->ClassType().GetClassName(), AReading.Candidates[0]);
  EXPECT_EQ(p.First()->MatchFlags, AReading.Flags);
  ACheck(*p.First()->Decode());
}

TEST(KvOpenPlatformAmstradCPC, ScreensSavedByTheMachineAndOtherTools) {
  const std::string M2 = "TKvAmstradCPCMode2SourceEngine";
  auto bare = [](std::vector<uint8_t> AFile) { return std::vector<uint8_t>(AFile.begin() + 128, AFile.end()); };
  struct Case {
    TCpcReading Reading;
    int Width, Firmware;  // and the firmware colour of its pixel (0, 0)
  } cases[] = {
      {{"machine, .pal of mode 0", "a.scr", {{"a.scr", MachineScr(0x4000, 0x4000)}, {"a.pal", MachinePal(0, 255)}},
        {M0}, 11},
       160, 15},
      {{"machine, run address 0, .pal of mode 2", "a.scr",
        {{"a.scr", MachineScr(0x4000, 0)}, {"a.pal", MachinePal(2, 0)}}, {M2}, 11},
       640, 26},
      {{"machine, no .pal: mode 1, start-up inks", "a.scr", {{"a.scr", MachineScr(0x4000, 0x4000)}}, {M1, M0, M2}, 11},
       320, 6},
      {{"machine, another extension", "a.bin", {{"a.bin", MachineScr(0xC000, 0)}}, {M1, M0, M2}, 9}, 320, 6},
      {{"bare", "a.scr", {{"a.scr", bare(MachineScr(0, 0))}}, {M1, M0, M2}, 10}, 320, 6},
      {{"bare, with .pal", "a.scr", {{"a.scr", bare(MachineScr(0, 0))}, {"a.pal", MachinePal(0, 0)}}, {M0}, 10},
       160, 15},
      {{"bare, with this program's display block", "a.scr", {{"a.scr", bare(CpcScrFile(0, "a.scr"))}}, {M0}, 10},
       160, 1},
      {{"bare, another extension", "a.bin", {{"a.bin", bare(MachineScr(0, 0))}}, {}, 0}, 0, 0},
  };
  for (const Case& c : cases)
    CheckFirstCpcReading(c.Reading, [&c](TKvBitmap& b) {
      EXPECT_EQ(b.Width, c.Width);
      EXPECT_EQ(b.Height, 200);
      EXPECT_EQ(b.Palette->GetStdRGB(b.GetPixel(0, 0)), Hardware().GetStdRGB(c.Firmware));
    });
  // The other modes are offered below, each with the start-up inks.
  TCpcProbe p("a.scr", {{"a.scr", MachineScr(0x4000, 0x4000)}});
  EXPECT_EQ(p.Flags(M0), mfExtension);
  auto b = p.Find(M0)->Decode();
  EXPECT_EQ(b->Width, 160);
  EXPECT_EQ(b->Palette->GetStdRGB(b->GetPixel(0, 0)), Hardware().GetStdRGB(6));
  EXPECT_EQ(b->Palette->GetStdRGB(15), Hardware().GetStdRGB(16));
}

// Pixel AX of the row holding AByte, of mode AMode, takes pen APen.
void PutCPCPixel(uint8_t& AByte, int AMode, int AX, int APen) {
  if (AMode == 0)
    PutCPCMode0Pixel(AByte, AX, APen);
  else if (AMode == 1)
    PutCPCMode1Pixel(AByte, AX, APen);
  else
    PutCPCMode2Pixel(AByte, AX, APen);
}

// The drawn scene in AMode (16, 4 or 2 pens) over ARows rows of ABytes
// bytes starting at AOffset(y) in ABody.
void DrawCPCScene(uint8_t* ABody, int AMode, int ARows, int ABytes, int64_t (*AOffset)(int)) {
  const int perByte = 2 << AMode, width = ABytes * perByte;
  for (int y = 0; y < ARows; ++y)
    for (int x = 0; x < width; ++x)
      PutCPCPixel(ABody[AOffset(y) + x / perByte], AMode, x, DrawnScenePen(x, y, width, ARows, 1 << (4 >> AMode)));
}

// A screen drawn in AMode, saved on the machine without a ".pal" and without
// this program's display block: ABodySize bytes of the screen memory behind
// the header.
std::vector<uint8_t> DrawnScr(int AMode, uint16_t ABodySize = 16384) {
  TKvAmstradCPCStream s("scr", 0xC000, ABodySize, 0, 2);
  DrawCPCScene(s.Body(), AMode, 200, 80, CPCScrRowOffset);
  return Saved(s, "a.scr");
}

TEST(KvOpenPlatformAmstradCPC, AScreenThatTellsNoModeOpensInTheModeItWasDrawnIn) {
  const std::string M2 = "TKvAmstradCPCMode2SourceEngine";
  const std::string byMode[3] = {M0, M1, M2};
  for (int mode = 0; mode <= 2; ++mode) {
    SCOPED_TRACE(mode);
    const std::vector<uint8_t> file = DrawnScr(mode);
    TCpcProbe p("a.scr", {{"a.scr", file}});
    ASSERT_EQ(p.Cpc().size(), 3u);
    EXPECT_EQ(p.Cpc()[0], byMode[mode]);
    EXPECT_EQ(p.First()->MatchFlags, 11);
    EXPECT_EQ(p.First()->Decode()->Width, 160 << mode);
    // The other modes stay on offer; without its header the same.
    for (int other = 0; other <= 2; ++other)
      if (other != mode) {
        EXPECT_EQ(p.Flags(byMode[other]), mfExtension);
      }
    TCpcProbe bare("a.scr", {{"a.scr", std::vector<uint8_t>(file.begin() + 128, file.end())}});
    EXPECT_EQ(bare.Cpc()[0], byMode[mode]);
  }
  // A blank screen tells nothing: the machine's start-up mode.
  EXPECT_EQ(ChooseCPCScreenMode(TKvBytes(std::vector<uint8_t>(16384).data(), 16384)), 1);
}

// A screen of mode AMode made of a fine dither of pens APenA and APenB, by
// turns along the rows and from row to row (or, AColumns, in alternate
// columns), with the drawn scene as a figure of AFigureBytes bytes by
// AFigureBytes * 5 / 2 rows at its middle.
std::vector<uint8_t> DitheredScreen(int AMode, int APenA, int APenB, bool AColumns, int AFigureBytes) {
  const int perByte = 2 << AMode, width = 80 * perByte, w = AFigureBytes * perByte, h = AFigureBytes * 5 / 2;
  std::vector<uint8_t> s(16384);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < width; ++x) {
      const int fx = x - (width - w) / 2, fy = y - (200 - h) / 2;
      const bool figure = fx >= 0 && fx < w && fy >= 0 && fy < h;
      const int dither = (x + (AColumns ? 0 : y)) & 1 ? APenB : APenA;
      const int pen = figure ? DrawnScenePen(fx, fy, w, h, 1 << (4 >> AMode)) : dither;
      PutCPCPixel(s[static_cast<size_t>(CPCScrRowOffset(y) + x / perByte)], AMode, x, pen);
    }
  return s;
}

TEST(KvOpenPlatformAmstradCPC, APictureMostlyOfAFineDitherOpensInItsMode) {
  // Dithers that modes 0 and 1 both read as a fine dither of two pens (and
  // mode 2 too, for pens 0 and 15 of mode 0 or 0 and 3 of mode 1): the
  // figure alone tells the mode, however small a share of the screen it is.
  const struct {
    int Mode, PenA, PenB;
    bool Columns;
  } cases[] = {
      {0, 0, 5, false}, {0, 0, 15, false}, {0, 5, 10, false}, {0, 1, 10, true},  {0, 15, 0, true},
      {1, 1, 2, false}, {1, 0, 3, false},  {1, 2, 1, true},   {1, 3, 0, true},
  };
  const std::string byMode[2] = {M0, M1};
  for (const auto& c : cases)
    for (int figure : {8, 32}) {
      SCOPED_TRACE(testing::Message() << "mode " << c.Mode << ", pens " << c.PenA << " and " << c.PenB
                                      << (c.Columns ? " in columns" : "") << ", figure of " << figure << " bytes");
      TKvAmstradCPCStream s("scr", 0xC000, 16384, 0, 2);
      const std::vector<uint8_t> screen = DitheredScreen(c.Mode, c.PenA, c.PenB, c.Columns, figure);
      std::copy(screen.begin(), screen.end(), s.Body());
      TCpcProbe p("a.scr", {{"a.scr", Saved(s, "a.scr")}});
      ASSERT_NE(p.First(), nullptr);
      EXPECT_EQ(p.First()->ClassType().GetClassName(), byMode[c.Mode]);
      EXPECT_EQ(p.First()->MatchFlags, 11);
      auto b = p.First()->Decode();
      const int middle = 80 << c.Mode, pens = 1 << (4 >> c.Mode), w = figure * (2 << c.Mode), h = figure * 5 / 2;
      EXPECT_EQ(b->GetPixel(middle, 100), DrawnScenePen(w / 2, 100 - (200 - h) / 2, w, h, pens));
      EXPECT_EQ(b->GetPixel(3, 0), c.PenB);
    }
}

TEST(KvOpenPlatformAmstradCPC, ALoadingScreenWithoutTheLast32Bytes) {
  // Loaders keep the screen without the unused end of its last block on
  // disk: the body is 16352 bytes.
  TCpcProbe p("a.scr", {{"a.scr", DrawnScr(0, 16352)}});
  ASSERT_GT(p.Count(), 0);
  EXPECT_EQ(p.Cpc()[0], M0);
  EXPECT_EQ(p.First()->MatchFlags, 11);
  auto b = p.First()->Decode();
  EXPECT_EQ(b->GetPixel(0, 199), DrawnScenePen(0, 199, 160, 200, 16));
  // One byte more or less is no screen.
  for (uint16_t size : {16351, 16353}) EXPECT_TRUE(TCpcProbe("a.scr", {{"a.scr", DrawnScr(0, size)}}).Cpc().empty());
}

TEST(KvOpenPlatformAmstradCPC, HgbRanking) {
  {
    TKvAmstradCPCStream s("hgb", 0, 16384, 0, 2);
    // The standard screen readings of the same bytes come after it.
    TCpcProbe p("a.hgb", {{"a.hgb", Saved(s, "a.hgb")}});
    EXPECT_EQ(p.Position(HGB), 0);
    EXPECT_EQ(p.Flags(HGB), 11);
  }
  {
    TCpcProbe p("a.hgb", {{"a.hgb", std::vector<uint8_t>(16384)}});
    EXPECT_EQ(p.Position(HGB), 0);
    EXPECT_EQ(p.Flags(HGB), 10);
    for (int i = 1; i < p.List->GetCount(); ++i) EXPECT_LE(p.List->GetEngine(i)->MatchFlags, 8);
  }
}

std::vector<uint8_t> OverscanFile(const std::string& AName, int AMode, bool APlus) {
  std::unique_ptr<TKvPalette> hw;
  if (APlus)
    hw = TKvPaletteRGB::CreateBits(4, 4, 4, false);
  else
    hw = Hardware().Clone();
  TKvPalette256 pens;
  pens.AddRGB(255, 255, 255);
  pens.AddRGB(255, 0, 0);
  const TKvPalette256& LColours = APlus ? pens : Pens({3, 24});
  TKvAmstradCPCScrExStream s(static_cast<uint8_t>(AMode), *hw, LColours, 0);
  s.Body()[144] = 0x80;  // pixel 0 of row 0: pen 1
  return Saved(s, AName);
}

TEST(KvOpenPlatformAmstradCPC, OverscanScreens) {
  {
    TCpcProbe p("o.scr", {{"o.scr", OverscanFile("o.scr", 1, false)}});
    EXPECT_EQ(p.Cpc(), (std::vector<std::string>{M1Ex}));
    EXPECT_EQ(p.Flags(M1Ex), 11);
    TKvSourceEngine* e = p.Find(M1Ex);
    EXPECT_EQ(e->GetPaletteTypeCount(), 4);
    auto b = e->Decode();
    EXPECT_EQ(b->Palette->GetStdRGB(b->GetPixel(0, 0)), Hardware().GetStdRGB(24));
    EXPECT_EQ(e->Description, "Amstrad CPC 384x272x2 Mode 1 Overscan image");
  }
  {
    // Plus words inside the file, no ".kit": white and red.
    TCpcProbe p("o.scr", {{"o.scr", OverscanFile("o.scr", 0, true)}});
    TKvSourceEngine* e = p.Find(M0Ex);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetPaletteTypeCount(), 0);
    auto b = e->Decode();
    EXPECT_EQ(b->Palette->GetStdRGB(0), StdRGBColor(255, 255, 255));
    EXPECT_EQ(b->Palette->GetStdRGB(1), StdRGBColor(255, 0, 0));
    EXPECT_EQ(b->GetPixel(0, 0), 1);
  }
  {
    // A ".kit" overrides the embedded words; one above 4095 rejects the file.
    TKvAmstradCPCKitStream kit;
    kit.Body()[0] = 0xF0;
    auto good = Saved(kit, "o.kit");
    TCpcProbe p("o.scr", {{"o.scr", OverscanFile("o.scr", 0, true)}, {"o.kit", good}});
    auto b = p.Find(M0Ex)->Decode();
    EXPECT_EQ(b->Palette->GetStdRGB(0), StdRGBColor(255, 0, 0));
    kit.Body()[1] = 0x10;
    TCpcProbe q("o.scr", {{"o.scr", OverscanFile("o.scr", 0, true)}, {"o.kit", Saved(kit, "o.kit")}});
    EXPECT_TRUE(q.Cpc().empty());
  }
}

TEST(KvOpenPlatformAmstradCPC, PaletteBytesOutsideTheTable) {
  auto pal = PalFile(0, "a.pal");
  pal[128 + 3] = 0x41;        // pen 0: a second grey byte
  pal[128 + 3 + 12] = 0x20;   // pen 1: no colour at all
  TKvAmstradCPCPalStream fix(0, Hardware(), Pens({0}), 0);
  std::memcpy(fix.Body(), pal.data() + 128, 239);
  TCpcProbe p("a.scr", {{"a.scr", CpcScrFile(0, "a.scr")}, {"a.pal", Saved(fix, "a.pal")}});
  auto b = p.Find(M0)->Decode();
  EXPECT_EQ(b->Palette->GetStdRGB(0), Hardware().GetStdRGB(13));
  EXPECT_EQ(b->Palette->GetStdRGB(1), Hardware().GetStdRGB(0));
}

// A ".pph" of type AType, width AWidth, with frames of AFrameLength bytes.
TNamedFiles FramePair(uint8_t AType, int AWidth, int AFrameLength, const std::string& AExt = ".pph") {
  const TKvPalette256& pens = Pens({1, 2, 3, 4});
  const uint8_t t = AType == 3 ? 4 : AType;
  TKvAmstradCPCPphStream pph(t, static_cast<uint16_t>(AWidth), 272, Hardware(), pens);
  pph.Body()[0] = AType;
  if (AType != 5) pph.Body()[6 + 15] = 40;  // a pen number without a colour
  TNamedFiles f;
  f["p" + AExt] = Saved(pph, "p" + AExt);
  for (const char* e : {"eve", "odd"}) {
    TKvAmstradCPCStream s(e, 0x4000, static_cast<uint16_t>(AFrameLength), 0, 2);
    s.Body()[0] = std::string(e) == "eve" ? 0x08 : 0xA0;  // mode 0 left pixels: pen 2 and pen 5
    f[std::string("p.") + e] = Saved(s, std::string("p.") + e);
  }
  return f;
}

TEST(KvOpenPlatformAmstradCPC, TwoFramePictures) {
  {
    TCpcProbe p("p.pph", FramePair(4, 384, 26112));
    EXPECT_EQ(p.Cpc(), (std::vector<std::string>{B0}));
    EXPECT_EQ(p.Flags(B0), 11);
    TKvSourceEngine* e = p.Find(B0);
    EXPECT_EQ(e->Width, 192);
    auto b = e->Decode();
    EXPECT_EQ(b->GetPixel(0, 0), 2 * 16 + 5);
    EXPECT_EQ(b->GetFrames()->GetBitmap(0)->GetPixel(0, 0), 2);
    EXPECT_EQ(b->GetFrames()->GetBitmap(1)->GetPixel(0, 0), 5);
    EXPECT_EQ(e->Palette2->GetStdRGB(15), Hardware().GetStdRGB(0));
    EXPECT_EQ(e->Palette2->GetStdRGB(2), Hardware().GetStdRGB(3));
  }
  {
    TCpcProbe p("p.pph", FramePair(5, 384, 26112));
    EXPECT_EQ(p.Cpc(), (std::vector<std::string>{B1}));
    EXPECT_EQ(p.Find(B1)->Decode()->Width, 384);
  }
  {
    TCpcProbe p("p.pph", FramePair(3, 200, 200 * 272 / 4));
    EXPECT_EQ(p.Cpc(), (std::vector<std::string>{MR}));
    TKvSourceEngine* e = p.Find(MR);
    auto b = e->Decode();
    EXPECT_EQ(b->Width, 201);
    EXPECT_EQ(e->Description, "Amstrad CPC 201x272x8 Mode R image");
  }
  {
    TCpcProbe p("p.bin", FramePair(4, 384, 26112, ".bin"));
    EXPECT_EQ(p.Flags(B0), 9);
  }
}

TEST(KvOpenPlatformAmstradCPC, ModeFive) {
  std::vector<uint8_t> cm5(2049, 0x54), gfx(18432, 0);
  cm5[0] = 0x4B;      // pen 3: bright white
  cm5[1 + 8] = 0x4C;  // row 1, pen 2: bright red
  gfx[72] = 0x08;     // row 1, pixel 0: pen 2
  gfx[1] = 0x88;      // row 0, pixel 4: pen 3
  {
    TCpcProbe p("m.cm5", {{"m.cm5", cm5}, {"m.gfx", gfx}});
    TKvSourceEngine* e = p.Find(M5);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->MatchFlags, 10);
    auto b = e->Decode();
    EXPECT_EQ(b->GetPixel(0, 1), 6);
    EXPECT_EQ(b->GetPixel(4, 0), 26);
    EXPECT_EQ(b->GetPixel(5, 0), 0);
  }
  TCpcProbe q("m.cm5", {{"m.cm5", cm5}});
  EXPECT_EQ(q.Find(M5), nullptr);
}

TEST(KvOpenPlatformAmstradCPC, BadInput) {
  auto noCpc = [](const TCpcProbe& p) { return p.Cpc(); };
  std::vector<std::pair<std::string, TNamedFiles>> cases;
  {
    auto d = CpcScrFile(1, "a.scr");
    d.pop_back();
    cases.push_back({"16511 bytes", {{"a.scr", d}}});
  }
  {
    auto d = OverscanFile("a.scr", 1, false);
    d.push_back(0);
    cases.push_back({"32401 bytes", {{"a.scr", d}}});
  }
  {
    auto d = OverscanFile("a.scr", 1, false);
    d[67] ^= 1;
    cases.push_back({"checksum", {{"a.scr", d}}});
  }
  {
    auto pal = PalFile(1, "a.pal");
    pal[67] ^= 1;
    cases.push_back({"bad pal beside an overscan", {{"a.scr", OverscanFile("a.scr", 1, false)}, {"a.pal", pal}}});
  }
  cases.push_back({"empty", {{"a.scr", {}}}});
  cases.push_back({"pph width 388", FramePair(4, 388, 388 * 68)});
  cases.push_back({"pph width 382", FramePair(4, 382, 382 * 68)});
  {
    auto f = FramePair(4, 384, 26112);
    f["p.eve"].pop_back();
    cases.push_back({"short eve", f});
  }
  {
    auto f = FramePair(4, 384, 26112);
    f.erase("p.odd");
    cases.push_back({"no odd", f});
  }
  for (const auto& [what, files] : cases) {
    const std::string name = files.count("a.scr") ? "a.scr" : "p.pph";
    TCpcProbe p(name, files);
    EXPECT_TRUE(noCpc(p).empty()) << what;
  }
  // A ".pal" of no mode beside a standard screen is passed over: the screen's
  // own display block tells the mode.
  auto pal = PalFile(1, "a.pal");
  pal[128] = 7;
  TCpcProbe p("a.scr", {{"a.scr", CpcScrFile(0, "a.scr")}, {"a.pal", pal}});
  EXPECT_EQ(p.Cpc(), (std::vector<std::string>{M0}));
}

TEST(KvOpenPlatformAmstradCPC, ScreenPensAbove26AreColourZero) {
  auto d = CpcScrFile(0, "a.scr");
  d[128 + 6097] = 27;
  d[128 + 6098] = 0xFF;
  // Keep the header valid: only the body changed.
  TCpcProbe p("a.scr", {{"a.scr", d}});
  auto b = p.Find(M0)->Decode();
  EXPECT_EQ(b->Palette->GetStdRGB(0), Hardware().GetStdRGB(0));
  EXPECT_EQ(b->Palette->GetStdRGB(1), Hardware().GetStdRGB(0));
  EXPECT_EQ(b->Palette->GetStdRGB(2), Hardware().GetStdRGB(9));
  EXPECT_EQ(p.Find(M0)->Description, "Amstrad CPC 160x200x4 Mode 0 image");
}


// Overscan screens as other tools write them: 0x7F80 bytes loaded at
// 0x0170, a BASIC program "10 MODE n:CALL &1AD" (or without the MODE), the
// scene drawn in ADrawn, and the colours as Plus words at 0x0801 (blue,
// white, red, green, four times), as gate-array bytes at 0x7F00 (firmware
// colours 0, 26, 6, 18, then 1), or none.
// ASize bytes of noise.
std::vector<uint8_t> CPCNoise(size_t ASize, unsigned ASeed) {
  std::mt19937 g(ASeed);
  std::vector<uint8_t> b(ASize);
  for (uint8_t& v : b) v = static_cast<uint8_t>(g());
  return b;
}

enum TOverscanColors { ocNone, ocPlus, ocGateArray };
std::vector<uint8_t> OtherOverscanBody(int ADrawn, int ASaysMode, TOverscanColors AColors) {
  std::vector<uint8_t> b(0x7F80);
  std::vector<uint8_t> line = {0, 0, 10, 0};
  if (ASaysMode >= 0) line.insert(line.end(), {0xAD, 0x20, static_cast<uint8_t>(0x0E + ASaysMode), 0x01});
  line.insert(line.end(), {0x83, 0x20, 0x1C, 0xAD, 0x01, 0x00});
  line[0] = static_cast<uint8_t>(line.size());
  std::copy(line.begin(), line.end(), b.begin());
  DrawCPCScene(b.data(), ADrawn, 272, 96, CPCOverscanRowOffset);
  for (int i = 0; i < 16; ++i) {
    const uint16_t plus[4] = {0x000F, 0x0FFF, 0x00F0, 0x0F00};
    if (AColors == ocPlus) {
      b[CPCOverscanPlusOffset + 2 * i] = static_cast<uint8_t>(plus[i % 4]);
      b[CPCOverscanPlusOffset + 2 * i + 1] = static_cast<uint8_t>(plus[i % 4] >> 8);
    }
    const int firmware[5] = {0, 26, 6, 18, 1};
    if (AColors == ocGateArray) b[CPCOverscanColorsOffset + i] = CPCFirmwareToHardware[firmware[std::min(i, 4)]];
  }
  return b;
}
std::vector<uint8_t> WithAmsdosHeader(const std::vector<uint8_t>& ABody, uint8_t AType, const std::string& AName) {
  TKvAmstradCPCStream s("scr", 0x0170, static_cast<uint16_t>(ABody.size()), 0x01AD, AType);
  std::copy(ABody.begin(), ABody.end(), s.Body());
  return Saved(s, AName);
}

const std::string M2 = "TKvAmstradCPCMode2SourceEngine";
const std::string M2Ex = "TKvAmstradCPCMode2ExSourceEngine";

TEST(KvOpenPlatformAmstradCPC, OverscanScreensOfOtherTools) {
  const TKvStdRGBColor white{255, 255, 255}, red{255, 0, 0};
  const TKvStdRGBColor fw26 = Hardware().GetStdRGB(26), fw6 = Hardware().GetStdRGB(6);
  struct Case {
    TCpcReading Reading;
    int Width;
    TKvStdRGBColor Top, Middle;  // pens 1 and 2 of the scene, at (4, 0) and (4, 100)
  } cases[] = {
      {{"MODE 0, Plus words", "o.scr", {{"o.scr", WithAmsdosHeader(OtherOverscanBody(0, 0, ocPlus), 0, "o.scr")}},
        {M0Ex}, 11},
       192, white, red},
      {{"a binary file's header, MODE 1, gate-array colours, another extension", "o.bin",
        {{"o.bin", WithAmsdosHeader(OtherOverscanBody(1, 1, ocGateArray), 2, "o.bin")}}, {M1Ex}, 9},
       384, fw26, fw6},
      {{"no MODE: the mode of the picture, the start-up inks", "o.scr",
        {{"o.scr", WithAmsdosHeader(OtherOverscanBody(0, -1, ocNone), 0, "o.scr")}}, {M0Ex, M1Ex, M2Ex}, 11},
       192, Hardware().GetStdRGB(24), Hardware().GetStdRGB(20)},
      {{"no header, MODE 1, Plus words", "o.scr", {{"o.scr", OtherOverscanBody(1, 1, ocPlus)}}, {M1Ex}, 10},
       384, white, red},
      {{"no header, no MODE, gate-array colours", "o.scr", {{"o.scr", OtherOverscanBody(0, -1, ocGateArray)}},
        {M0Ex, M1Ex, M2Ex}, 10},
       192, fw26, fw6},
      {{"a .pal beside tells the mode and the pens", "o.scr",
        {{"o.scr", WithAmsdosHeader(OtherOverscanBody(0, 1, ocPlus), 0, "o.scr")}, {"o.pal", MachinePal(0, 0)}},
        {M0Ex}, 11},
       192, fw26, fw6},
      {{"no header, MODE 2, no colours", "o.scr", {{"o.scr", OtherOverscanBody(2, 2, ocNone)}}, {M2Ex}, 10},
       768, Hardware().GetStdRGB(24), Hardware().GetStdRGB(1)},
  };
  for (const Case& c : cases)
    CheckFirstCpcReading(c.Reading, [&c](TKvBitmap& b) {
      EXPECT_EQ(b.Width, c.Width);
      EXPECT_EQ(b.Height, 272);
      EXPECT_EQ(b.Palette->GetStdRGB(b.GetPixel(4, 0)), c.Top);
      EXPECT_EQ(b.Palette->GetStdRGB(b.GetPixel(4, 100)), c.Middle);
    });
}

TEST(KvOpenPlatformAmstradCPC, OverscanLookAlikesAreNoCPCScreen) {
  auto header = WithAmsdosHeader(OtherOverscanBody(1, 1, ocPlus), 0, "o.scr");
  header[67] ^= 1;
  auto load = WithAmsdosHeader(OtherOverscanBody(1, 1, ocPlus), 0, "o.scr");
  load[21] = 0;
  load[67] -= 0x70;  // the sum kept right: only the load address is wrong
  const struct {
    const char* What;
    std::string Name;
    std::vector<uint8_t> File;
  } cases[] = {
      {"random, 32 KB", "o.scr", CPCNoise(32768, 3)},
      {"random, 32 KB, another extension", "o.bin", CPCNoise(32768, 4)},
      {"random, the body's size", "o.scr", CPCNoise(0x7F80, 5)},
      {"blank, the body's size", "o.scr", std::vector<uint8_t>(0x7F80)},
      {"the header's sum wrong", "o.scr", header},
      {"loaded elsewhere", "o.scr", load},
  };
  for (const auto& c : cases) EXPECT_TRUE(TCpcProbe(c.Name, {{c.Name, c.File}}).Cpc().empty()) << c.What;
}


// Letters of 8 x 8 pixels with strokes two pixels wide, as screen fonts draw
// them, the bottom row empty.
const std::map<char, std::array<uint8_t, 8>>& Letters() {
  static const std::map<char, std::array<uint8_t, 8>> f = {
      {'A', {0x3C, 0x66, 0x66, 0x7E, 0x66, 0x66, 0x66, 0}}, {'D', {0x7C, 0x66, 0x66, 0x66, 0x66, 0x66, 0x7C, 0}},
      {'E', {0x7E, 0x60, 0x60, 0x7C, 0x60, 0x60, 0x7E, 0}}, {'G', {0x3C, 0x66, 0x60, 0x6E, 0x66, 0x66, 0x3C, 0}},
      {'I', {0x3C, 0x18, 0x18, 0x18, 0x18, 0x18, 0x3C, 0}}, {'K', {0x66, 0x6C, 0x78, 0x70, 0x78, 0x6C, 0x66, 0}},
      {'L', {0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x7E, 0}}, {'N', {0x66, 0x76, 0x7E, 0x7E, 0x6E, 0x66, 0x66, 0}},
      {'O', {0x3C, 0x66, 0x66, 0x66, 0x66, 0x66, 0x3C, 0}}, {'P', {0x7C, 0x66, 0x66, 0x7C, 0x60, 0x60, 0x60, 0}},
      {'R', {0x7C, 0x66, 0x66, 0x7C, 0x78, 0x6C, 0x66, 0}}, {'S', {0x3C, 0x66, 0x60, 0x3C, 0x06, 0x66, 0x3C, 0}},
      {'T', {0x7E, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0}}, {'W', {0x66, 0x66, 0x66, 0x7E, 0x7E, 0x76, 0x62, 0}},
      {'Y', {0x66, 0x66, 0x66, 0x3C, 0x18, 0x18, 0x18, 0}},
  };
  return f;
}

// Lines of text, each (character row, text) centred, in mode 2 on a 16 KB
// screen: ABytesPerRow bytes a pixel row, the next row AStride bytes on
// (2048 on the CPC, one row on other machines' linear screens).
std::vector<uint8_t> TextScreen(std::initializer_list<std::pair<int, const char*>> ALines,
                                int64_t (*AOffset)(int) = CPCScrRowOffset, int ABytesPerRow = 80) {
  std::vector<uint8_t> s(16384);
  for (const auto& [row, text] : ALines) {
    const int length = static_cast<int>(std::strlen(text));
    for (int c = 0; c < length; ++c) {
      const auto it = Letters().find(text[c]);
      if (it == Letters().end()) continue;
      for (int r = 0; r < 8; ++r)
        s[static_cast<size_t>(AOffset(row * 8 + r) + (ABytesPerRow - length) / 2 + c)] = it->second[r];
    }
  }
  return s;
}

TEST(KvOpenPlatformAmstradCPC, SparseTextReadsInMode2) {
  // The byte places show no mode: text keeps to its bytes in every mode. Its
  // strokes tell mode 2.
  const std::vector<uint8_t> screens[] = {
      TextScreen({{12, "PRESS ANY KEY"}}),
      TextScreen({{10, "LOADING"}, {14, "PLEASE WAIT"}}),
  };
  for (const auto& s : screens) {
    EXPECT_EQ(ChooseCPCScreenMode(TKvBytes(s)), 2);
    TCpcProbe p("a.scr", {{"a.scr", s}});
    ASSERT_NE(p.First(), nullptr);
    EXPECT_EQ(p.First()->ClassType().GetClassName(), M2);
  }
  // The same letters in one pen of mode 1 or 0 stay in their modes' family:
  // the bits of a pen go together.
  for (int mode : {0, 1}) {
    std::vector<uint8_t> s = TextScreen({{10, "LOADING"}, {14, "PLEASE WAIT"}});
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 80; ++x) {
        uint8_t& b = s[static_cast<size_t>(CPCScrRowOffset(y) + x)];
        const uint8_t glyph = b;
        b = 0;
        // The glyph's left half in this byte, each pixel pen 3 (mode 1) or 15 (mode 0).
        for (int k = 0; k < (2 << mode); ++k)
          if (glyph & (0x80 >> k)) mode ? PutCPCMode1Pixel(b, k, 3) : PutCPCMode0Pixel(b, k, 15);
      }
    EXPECT_NE(ChooseCPCScreenMode(TKvBytes(s)), 2) << mode;
  }
}

// The rows of a linear screen of 64 bytes a row.
int64_t LinearRowOffset(int Y) { return 64 * Y; }

TEST(KvOpenPlatformAmstradCPC, ScreensUnderAnotherNameOpenByTheirLayout) {
  auto body = [](const std::vector<uint8_t>& AFile) { return std::vector<uint8_t>(AFile.begin() + 128, AFile.end()); };
  const std::string byMode[3] = {M0, M1, M2};
  for (int mode = 0; mode <= 2; ++mode) {
    SCOPED_TRACE(mode);
    TCpcProbe p("loading.bin", {{"loading.bin", body(DrawnScr(mode))}});
    ASSERT_NE(p.First(), nullptr);
    EXPECT_EQ(p.First()->ClassType().GetClassName(), byMode[mode]);
    EXPECT_EQ(p.First()->MatchFlags, mfLayout | mfSize);
    auto b = p.First()->Decode();
    EXPECT_EQ(b->Width, 160 << mode);
    EXPECT_EQ(b->GetPixel(4, 100), DrawnScenePen(4, 100, 160 << mode, 200, 1 << (4 >> mode)));
    // The other modes follow on the size alone.
    for (int other = 0; other <= 2; ++other) {
      if (other != mode) {
        EXPECT_EQ(p.Flags(byMode[other]), mfSize);
      }
    }
  }
  {
    TCpcProbe p("loading.bin", {{"loading.bin", TextScreen({{10, "LOADING"}, {14, "PLEASE WAIT"}})}});
    ASSERT_NE(p.First(), nullptr);
    EXPECT_EQ(p.First()->ClassType().GetClassName(), M2);
  }
  // Other 16 KB files: no CPC screen.
  std::vector<uint8_t> linear(16384), zx(16384);
  DrawCPCScene(linear.data(), 1, 256, 64, LinearRowOffset);
  for (int y = 0; y < 192; ++y)
    for (int x = 0; x < 256; ++x)
      if (DrawnScenePen(x, y, 256, 192, 2)) zx[static_cast<size_t>(ZxRowOffset(y) + x / 8)] |= 0x80 >> (x % 8);
  std::fill(zx.begin() + 6144, zx.begin() + 6912, 0x38);
  const struct {
    const char* What;
    std::vector<uint8_t> File;
  } others[] = {
      {"random", CPCNoise(16384, 7)},
      {"blank", std::vector<uint8_t>(16384)},
      {"a linear screen of 64 bytes a row", linear},
      {"text on a linear screen", TextScreen({{2, "PRESS ANY KEY"}, {6, "LOADING"}, {10, "PLEASE WAIT"},
                                             {14, "PRESS ANY KEY"}, {18, "LOADING"}, {22, "PLEASE WAIT"},
                                             {26, "PRESS ANY KEY"}, {30, "LOADING"}},
                                            LinearRowOffset, 64)},
      {"a ZX Spectrum screen in its 16 KB page", zx},
  };
  for (const auto& o : others) EXPECT_TRUE(TCpcProbe("loading.bin", {{"loading.bin", o.File}}).Cpc().empty()) << o.What;
}

// The number of colours APicture shows.
size_t ShownColors(TKvBitmap& APicture) {
  std::set<uint32_t> colors;
  for (int y = 0; y < APicture.Height; ++y)
    for (int x = 0; x < APicture.Width; ++x) colors.insert(APicture.Palette->GetRGBQuad(APicture.GetPixel(x, y)));
  return colors.size();
}

// Pixel (4, 100) of the scene drawn in AMode shows the start-up ink of its
// pen, and the picture more than one colour.
void ExpectSceneInStartUpInks(TKvBitmap& APicture, int AMode) {
  const int pen = DrawnScenePen(4, 100, 160 << AMode, 200, 1 << (4 >> AMode));
  EXPECT_EQ(APicture.Width, 160 << AMode);
  EXPECT_EQ(APicture.Palette->GetStdRGB(APicture.GetPixel(4, 100)),
            Hardware().GetStdRGB(CPCFirmwareDefaultInks[pen]));
  EXPECT_GT(ShownColors(APicture), 2u);
}

TEST(KvOpenPlatformAmstradCPC, TheDisplayBlockIsTakenOnlyWhereItIsThere) {
  // The program's own header (0xC000, run at 0xC7D0) over a screen of mode 1
  // saved without the last 48 bytes, and nothing where the display block
  // would be: a blank routine, a mode of 0 and 16 pens of colour 0.
  auto file = [](uint16_t AExec, bool ARoutine) {
    TKvAmstradCPCStream s("scr", 0xC000, 16336, AExec, 2);
    DrawCPCScene(s.Body(), 1, 200, 80, CPCScrRowOffset);
    if (ARoutine) std::memcpy(s.Body() + CPCScrRoutineOffset, CPCScrDisplayRoutine, sizeof CPCScrDisplayRoutine);
    return Saved(s, "a.scr");
  };
  for (const auto& [what, f] : {std::pair{"run at 0xC7D0", file(0xC7D0, false)},
                                std::pair{"run at 0", file(0, false)},
                                std::pair{"the routine with pens of one colour", file(0xC7D0, true)}}) {
    CheckFirstCpcReading({what, "a.scr", {{"a.scr", f}}, {M1, M0, "TKvAmstradCPCMode2SourceEngine"}, 11},
                         [](TKvBitmap& b) { ExpectSceneInStartUpInks(b, 1); });
  }
  // The routine as other converters write it names other addresses: the
  // border colour read from pen 0's byte, other firmware entries. Its block
  // gives the mode and the pens. An instruction changed is no routine.
  auto written = [](std::initializer_list<std::pair<int, uint8_t>> AChanges) {
    TKvAmstradCPCScrStream s(1, Hardware(), Pens({3, 24, 9, 1}), 0);
    DrawCPCScene(s.Body(), 1, 200, 80, CPCScrRowOffset);
    for (const auto& [at, value] : AChanges) s.Body()[CPCScrRoutineOffset + at] = value;
    return Saved(s, "a.scr");
  };
  const auto blockPens = [](TKvBitmap& b) {
    static constexpr int firmware[] = {3, 24, 9, 1};
    EXPECT_EQ(b.Width, 320);
    for (int pen = 0; pen < 4; ++pen) EXPECT_EQ(b.Palette->GetStdRGB(pen), Hardware().GetStdRGB(firmware[pen]));
  };
  CheckFirstCpcReading({"the border read from pen 0", "a.scr", {{"a.scr", written({{7, 0xD1}})}}, {M1}, 11}, blockPens);
  CheckFirstCpcReading({"other addresses throughout", "a.scr",
                        {{"a.scr", written({{1, 0xD0}, {2, 0x97}, {4, 0x0E}, {5, 0xBC}, {7, 0xE1}, {8, 0x97},
                                            {13, 0xBD}, {17, 0x97}, {24, 0xBD}, {34, 0x06}, {35, 0x00}})}},
                        {M1}, 11},
                       blockPens);
  for (const auto& [what, at, value] : {std::tuple{"another load", 0, uint8_t{0x2A}},
                                        std::tuple{"another loop count", 30, uint8_t{0x04}},
                                        std::tuple{"a return in place of the jump", 33, uint8_t{0xC9}}})
    CheckFirstCpcReading(
        {what, "a.scr", {{"a.scr", written({{at, value}})}}, {M1, M0, "TKvAmstradCPCMode2SourceEngine"}, 11},
        [](TKvBitmap& b) { ExpectSceneInStartUpInks(b, 1); });
  // A picture of one colour converted here keeps its block, though its pens
  // are all that colour: its pixels take one pen.
  TKvAmstradCPCScrStream flat(0, Hardware(), Pens({9}), 0);
  CheckFirstCpcReading({"one colour", "a.scr", {{"a.scr", Saved(flat, "a.scr")}}, {M0}, 11}, [](TKvBitmap& b) {
    EXPECT_EQ(b.Palette->GetStdRGB(b.GetPixel(80, 100)), Hardware().GetStdRGB(9));
  });
}

// The scene of a mode 0 loading screen whose flat areas are dithered line
// by line: each of their pens alternates with another one from row to row.
int LineDitheredPen(int X, int Y) {
  const int pen = DrawnScenePen(X, Y, 160, 200, 8);
  return pen == 1 || pen == 2 || pen == 4 ? pen + 8 * (Y & 1) : pen;
}

// ARows rows of mode 0 pixels drawn by APen, the rows at AOffset(y) of a
// 16 KB body, the rest blank.
std::vector<uint8_t> Mode0Screen(int ARows, int64_t (*AOffset)(int), const std::function<int(int, int)>& APen) {
  std::vector<uint8_t> s(16384);
  for (int y = 0; y < ARows; ++y)
    for (int x = 0; x < 160; ++x) PutCPCMode0Pixel(s[static_cast<size_t>(AOffset(y) + x / 2)], x, APen(x, y));
  return s;
}

TEST(KvOpenPlatformAmstradCPC, ALoadingScreenDitheredLineByLine) {
  // Each row differs from the next; the rows two and eight below (the same
  // line of the next character row, 80 bytes on) agree.
  const std::vector<uint8_t> screen = Mode0Screen(200, CPCScrRowOffset, LineDitheredPen);
  CheckFirstCpcReading({"loading.bin", "loading.bin", {{"loading.bin", screen}},
                        {M0, M1, "TKvAmstradCPCMode2SourceEngine"}, mfLayout | mfSize},
                       [](TKvBitmap& b) {
                         for (int y : {10, 11, 100, 101})
                           EXPECT_EQ(b.Palette->GetStdRGB(b.GetPixel(4, y)),
                                     Hardware().GetStdRGB(CPCFirmwareDefaultInks[LineDitheredPen(4, y)]));
                       });
}

// The rows of a linear screen of 80 bytes a row.
int64_t Linear80RowOffset(int Y) { return 80 * Y; }

TEST(KvOpenPlatformAmstradCPC, LookAlikesDitheredLineByLineAreNoCPCScreen) {
  // The scene in bands of rows that keep clear of the unused ends of the
  // CPC's 2 KB blocks, as a linear screen of 80 bytes a row lays them out,
  // plain and dithered line by line; and tables.
  auto banded = [](bool ADithered) {
    return Mode0Screen(200, Linear80RowOffset, [ADithered](int x, int y) {
      const int band = y % 26;
      if (band < 2 || band > 21) return 0;
      return ADithered ? LineDitheredPen(x, y) : DrawnScenePen(x, y, 160, 200, 8);
    });
  };
  std::vector<uint8_t> sine(16384), squares(16384);
  for (size_t i = 0; i < 8192; ++i) {
    const int v = static_cast<int>(std::lround(32767 * std::sin(static_cast<double>(i) * 2 * 3.14159265358979 / 8192)));
    sine[2 * i] = static_cast<uint8_t>(v);
    sine[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
  for (size_t i = 0; i < squares.size(); ++i) squares[i] = static_cast<uint8_t>((i % 128) * (i % 128) >> 6);
  const struct {
    const char* What;
    std::vector<uint8_t> File;
  } cases[] = {
      {"a linear screen of 80 bytes a row", banded(false)},
      {"a linear screen of 80 bytes a row, dithered line by line", banded(true)},
      {"a table of sines", sine},
      {"a table of squares", squares},
  };
  for (const auto& c : cases) EXPECT_TRUE(TCpcProbe("table.bin", {{"table.bin", c.File}}).Cpc().empty()) << c.What;
}

// A placeholder loading screen in mode 1: bands of pen 2 at the top and the
// bottom, a box of pen 3, and between them a middle tone of pens 1 and 3 in
// alternate columns.
int PlaceholderPen(int X, int Y) {
  if (Y < 24 || Y >= 180) return 2;
  if (X >= 100 && X < 220 && Y >= 80 && Y < 120) return 3;
  return X & 1 ? 1 : 3;
}

TEST(KvOpenPlatformAmstradCPC, APlainLoadingScreenComesBeforeReadingsOfItsSizeAlone) {
  std::vector<uint8_t> s(16384);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x)
      PutCPCMode1Pixel(s[static_cast<size_t>(CPCScrRowOffset(y) + x / 4)], x, PlaceholderPen(x, y));
  TCpcProbe p("loading.bin", {{"loading.bin", s}});
  ASSERT_NE(p.First(), nullptr);
  EXPECT_EQ(p.First()->ClassType().GetClassName(), M1);
  EXPECT_EQ(p.First()->MatchFlags, mfLayout | mfSize);
  // It scores as low as noise, below a reading of its size alone.
  EXPECT_LT(p.First()->Plausibility(), MinPicturePlausibility);
  bool picturedBySize = false;
  for (int i = 1; i < p.Count(); ++i)
    picturedBySize = picturedBySize || (p.List->GetEngine(i)->MatchFlags == mfSize &&
                                         p.List->GetEngine(i)->Plausibility() >= MinPicturePlausibility);
  EXPECT_TRUE(picturedBySize);
  auto b = p.First()->Decode();
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{150, 100}, std::pair{40, 60}, std::pair{41, 60}})
    EXPECT_EQ(b->Palette->GetStdRGB(b->GetPixel(x, y)),
              Hardware().GetStdRGB(CPCFirmwareDefaultInks[PlaceholderPen(x, y)]));
}

// ALength bytes of the memory from ABase when ABody0170 is loaded at 0x0170
// (blank elsewhere).
std::vector<uint8_t> OverscanMemory(const std::vector<uint8_t>& ABody0170, int ABase, int ALength) {
  std::vector<uint8_t> memory(0x10000);
  std::copy(ABody0170.begin(), ABody0170.end(), memory.begin() + 0x0170);
  return std::vector<uint8_t>(memory.begin() + ABase, memory.begin() + ABase + ALength);
}

// AFile with its header's load address changed to ALoad.
std::vector<uint8_t> LoadedAt(std::vector<uint8_t> AFile, uint16_t ALoad) {
  AFile[21] = static_cast<uint8_t>(ALoad);
  AFile[22] = static_cast<uint8_t>(ALoad >> 8);
  UpdateAmsdosChecksum(AFile.data());
  return AFile;
}

// This program's overscan of mode 1 with the scene drawn and pens of
// firmware colours 3, 24, 9 and 1.
std::vector<uint8_t> DrawnOverscanFile() {
  TKvAmstradCPCScrExStream s(1, Hardware(), Pens({3, 24, 9, 1}), 0);
  DrawCPCScene(s.Body(), 1, 272, 96, CPCOverscanRowOffset);
  return Saved(s, "o.scr");
}

TEST(KvOpenPlatformAmstradCPC, OverscansReadFromTheMemoryTheyLoadInto) {
  const std::string M2Ex = "TKvAmstradCPCMode2ExSourceEngine";
  const TKvStdRGBColor fw26 = Hardware().GetStdRGB(26), fw6 = Hardware().GetStdRGB(6);
  const TKvStdRGBColor ink1 = Hardware().GetStdRGB(24), ink2 = Hardware().GetStdRGB(20);
  const auto picture = [](const std::vector<uint8_t>& ABody0170) { return OverscanMemory(ABody0170, 0x0200, 0x7CC0); };
  const auto headed = [](const std::vector<uint8_t>& ABody, uint16_t ALoad, const std::string& AName) {
    return LoadedAt(WithAmsdosHeader(ABody, 2, AName), ALoad);
  };
  const std::vector<uint8_t> own = DrawnOverscanFile(), ownBody(own.begin() + 128, own.end());
  struct Case {
    TCpcReading Reading;
    int Width;
    TKvStdRGBColor Top, Middle;  // pens 1 and 2 of the scene, at (4, 0) and (4, 100)
  } cases[] = {
      {{"saved from the picture's first row, a .pal of mode 0 beside", "o.bin",
        {{"o.bin", headed(picture(OtherOverscanBody(0, -1, ocNone)), 0x0200, "o.bin")}, {"o.pal", MachinePal(0, 0)}},
        {M0Ex}, mfHeader | mfSize},
       192, fw26, fw6},
      {{"saved from the picture's first row, nothing beside: the start-up inks", "o.bin",
        {{"o.bin", headed(picture(OtherOverscanBody(1, -1, ocNone)), 0x0200, "o.bin")}}, {M1Ex, M0Ex, M2Ex},
        mfHeader | mfSize},
       384, ink1, ink2},
      {{"the whole 32 KB from 0x0000, Plus words", "o.scr",
        {{"o.scr", headed(OverscanMemory(OtherOverscanBody(0, -1, ocPlus), 0, 0x8000), 0, "o.scr")}},
        {M0Ex, M1Ex, M2Ex}, mfHeader | mfSize | mfExtension},
       192, StdRGBColor(255, 255, 255), StdRGBColor(255, 0, 0)},
      {{"this program's body behind another header", "o.bin", {{"o.bin", headed(ownBody, 0x0170, "o.bin")}}, {M1Ex},
        mfHeader | mfSize},
       384, Hardware().GetStdRGB(24), Hardware().GetStdRGB(9)},
      {{"this program's body alone", "o.bin", {{"o.bin", ownBody}}, {M1Ex}, mfLayout | mfSize},
       384, Hardware().GetStdRGB(24), Hardware().GetStdRGB(9)},
      {{"this program's body alone under its own extension", "o.scr", {{"o.scr", ownBody}}, {M1Ex},
        mfExtension | mfSize},
       384, Hardware().GetStdRGB(24), Hardware().GetStdRGB(9)},
      {{"the picture alone", "o.bin", {{"o.bin", picture(OtherOverscanBody(0, -1, ocNone))}}, {M0Ex, M1Ex, M2Ex},
        mfLayout | mfSize},
       192, ink1, ink2},
  };
  for (const Case& c : cases)
    CheckFirstCpcReading(c.Reading, [&c](TKvBitmap& b) {
      EXPECT_EQ(b.Width, c.Width);
      EXPECT_EQ(b.Height, 272);
      EXPECT_EQ(b.Palette->GetStdRGB(b.GetPixel(4, 0)), c.Top);
      EXPECT_EQ(b.Palette->GetStdRGB(b.GetPixel(4, 100)), c.Middle);
    });
  // The body alone shows what the whole file shows.
  auto whole = TCpcProbe("o.scr", {{"o.scr", own}}).First()->Decode();
  auto alone = TCpcProbe("o.bin", {{"o.bin", ownBody}}).First()->Decode();
  EXPECT_EQ(CountColorDiffs(*whole, *alone), 0);
}

// AFile as a copy off a disk keeps it: to the end of the record its body
// ends in, then ARecords more records of what the disk held after it.
std::vector<uint8_t> CopiedOffADisk(std::vector<uint8_t> AFile, size_t ARecords) {
  const std::vector<uint8_t> rest = CPCNoise((128 - AFile.size() % 128) % 128 + 128 * ARecords, 21);
  AFile.insert(AFile.end(), rest.begin(), rest.end());
  return AFile;
}

TEST(KvOpenPlatformAmstradCPC, DiskFilesLongerThanTheirHeaderSaysReadAsItSays) {
  TKvAmstradCPCStream hgb("hgb", 0, 16384, 0, 2);
  hgb.Body()[0] = 0x81;
  const struct {
    const char* What;
    std::string Name;
    TNamedFiles Files;
    std::vector<std::string> Copied;  // the files that keep more than their body
    size_t Records;
  } cases[] = {
      {"a screen and one record more", "a.scr", {{"a.scr", DrawnScr(0)}}, {"a.scr"}, 1},
      {"a screen to the end of its last block", "a.scr", {{"a.scr", DrawnScr(0)}}, {"a.scr"}, 7},
      {"a screen without its last 48 bytes, to the end of its record", "a.scr", {{"a.scr", DrawnScr(0, 16336)}},
       {"a.scr"}, 0},
      {"a .pal to the end of its record", "a.scr",
       {{"a.scr", MachineScr(0x4000, 0x4000)}, {"a.pal", MachinePal(0, 255)}}, {"a.pal"}, 0},
      {"this program's overscan to the end of its last block", "o.scr", {{"o.scr", DrawnOverscanFile()}},
       {"o.scr"}, 2},
      {"an overscan saved from its first row and one record more", "o.bin",
       {{"o.bin", LoadedAt(WithAmsdosHeader(OverscanMemory(OtherOverscanBody(0, -1, ocNone), 0x0200, 0x7CC0), 2,
                                            "o.bin"),
                           0x0200)}},
       {"o.bin"}, 1},
      {"a 512 x 256 picture and one record more", "a.hgb", {{"a.hgb", Saved(hgb, "a.hgb")}}, {"a.hgb"}, 1},
      {"a two-frame picture and its frames, each one record more", "p.pph", FramePair(4, 384, 384 * 272 / 4),
       {"p.pph", "p.eve", "p.odd"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TNamedFiles copied = c.Files;
    for (const std::string& name : c.Copied) copied[name] = CopiedOffADisk(copied[name], c.Records);
    TCpcProbe exact(c.Name, c.Files), longer(c.Name, copied);
    ASSERT_FALSE(exact.Cpc().empty());
    EXPECT_EQ(longer.Cpc(), exact.Cpc());
    ASSERT_NE(longer.First(), nullptr);
    EXPECT_EQ(longer.First()->MatchFlags, exact.First()->MatchFlags);
    auto a = exact.First()->Decode(), b = longer.First()->Decode();
    EXPECT_EQ(CountColorDiffs(*a, *b), 0);
  }
  // More than a copy off the disk keeps: not whole records, past the block
  // the body ends in; and a header that does not check.
  std::vector<uint8_t> unchecked = CopiedOffADisk(DrawnScr(0), 1);
  ++unchecked[67];
  std::vector<uint8_t> partRecord = DrawnScr(0);
  partRecord.resize(partRecord.size() + 100);
  for (const auto& [what, file] : {std::pair{"part of a record more", partRecord},
                                   std::pair{"past the block", CopiedOffADisk(DrawnScr(0), 8)},
                                   std::pair{"a header that does not check", unchecked}})
    EXPECT_TRUE(TCpcProbe("a.scr", {{"a.scr", file}}).Cpc().empty()) << what;
  EXPECT_TRUE(TCpcProbe("o.scr", {{"o.scr", CopiedOffADisk(DrawnOverscanFile(), 3)}}).Cpc().empty());
  for (size_t size : {16640, 17408, 32512})
    EXPECT_TRUE(TCpcProbe("a.scr", {{"a.scr", CPCNoise(size, static_cast<unsigned>(size))}}).Cpc().empty()) << size;
}

TEST(KvOpenPlatformAmstradCPC, OverscanMemoryLookAlikesAreNoCPCScreen) {
  const std::vector<uint8_t> drawn = OtherOverscanBody(0, 0, ocNone);
  const struct {
    const char* What;
    std::string Name;
    std::vector<uint8_t> File;
  } cases[] = {
      {"random, the picture's length", "o.scr", CPCNoise(0x7CC0, 11)},
      {"random, the picture's length, another extension", "o.bin", CPCNoise(0x7CC0, 12)},
      {"random, this program's body's length", "o.scr", CPCNoise(0x7E10, 13)},
      {"blank, the picture's length", "o.bin", std::vector<uint8_t>(0x7CC0)},
      {"random bytes over the rows from 0x0100", "o.bin",
       LoadedAt(WithAmsdosHeader(CPCNoise(0x7E00, 14), 2, "o.bin"), 0x0100)},
      {"loaded from after the first row", "o.bin",
       LoadedAt(WithAmsdosHeader(OverscanMemory(drawn, 0x0300, 0x7C00), 2, "o.bin"), 0x0300)},
      {"running on past the overscan's memory", "o.bin",
       WithAmsdosHeader(OverscanMemory(drawn, 0x0170, 0x9000), 2, "o.bin")},
  };
  for (const auto& c : cases) EXPECT_TRUE(TCpcProbe(c.Name, {{c.Name, c.File}}).Cpc().empty()) << c.What;
}

TEST(KvOpenPlatformAmstradCPC, OtherMachinesScreensOfItsSizesAreNoCPCScreen) {
  // Every other converter's file (of its defaults) under a name that tells
  // nothing: those of a size a bare CPC screen or overscan takes, and those
  // of the sizes a CPC file copied off a disk with more than its body takes.
  int seen = 0;
  for (const std::vector<int>& group : EveryModeCaseGroups()) {
    const TKvWalkCase& c = EveryModeCases().at(static_cast<size_t>(group[0]));
    if (c.Platform == "Amstrad CPC") continue;
    for (const TKvWalkFile& f : EveryModeResult(group[0]).Files) {
      const size_t n = f.Bytes.size();
      const bool copied = n % 128 == 0 && ((n > 16384 && n <= 17408) || (n > 0x7CC0 && n <= 33792));
      if (n != CPCScrBodySize && n != 0x7CC0 && n != CPCOverscanBodySize && n != 0x7F80 && !copied) continue;
      ++seen;
      EXPECT_TRUE(TCpcProbe("x.bin", {{"x.bin", f.Bytes}}).Cpc().empty()) << CaseTitle(c) << " " << f.Name;
    }
  }
  EXPECT_GT(seen, 0);
}

}  // namespace
