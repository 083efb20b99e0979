/*
 * Checks the UlaPlus export engines: the gray ramps, the 17-colour layout, how a candidate pair or
 * single becomes an attribute byte and a pixel, and the 64 palette bytes appended to the file. It
 * also covers the clustering quantizer behind the slow 64-of-256 mode. UsedCandidates builds a
 * candidate list, gives some candidates pixel counts by a fixed rule and prunes the rest;
 * ExpectLayout checks the 64-entry result against the rules a layout must keep. Several tests run
 * once on one worker and once on four and require identical palettes and files, while others abort
 * through a flag and check what is left behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "core/KvThreadJob.h"
#include "core/KvTuning.h"
#include "platforms/KvPlatformUnits.h"
#include "platforms/KvPlatformZxSpectrum.h"
#include "platforms/KvSavePlatformZxSpectrumUlaPlus.h"
#include "platforms/UlaPlusTestPictures.h"
#include "KvTestHarness.h"

namespace {

// The classic engine, writing 6976-byte files.
const TKvDestEngineClass& Classic() { return DestEngineClass<TKvULAPlusEngine>(); }
// The Timex extended engine, writing 12352-byte files.
const TKvDestEngineClass& Timex() { return DestEngineClass<TKvULAPlusTimexEngine>(); }

// Every palette entry as its RGB quad, in order, so that whole palettes can be compared.
std::vector<uint32_t> Quads(const TKvPalette256& APalette) {
  std::vector<uint32_t> r;
  for (int i = 0; i < APalette.Count; ++i) r.push_back(APalette.GetRGBQuad(i));
  return r;
}

// A palette of colours given as $RRGGBB.
void FillQuads(TKvPalette256& APalette, const std::vector<uint32_t>& AQuads) {
  APalette.Clear();
  for (uint32_t q : AQuads) APalette.AddRGB(uint8_t(q >> 16), uint8_t(q >> 8), uint8_t(q));
}

// Repeats g in all three bytes, e.g. Gray(109) = 0x6D6D6D.
uint32_t Gray(int g) { return uint32_t(g) * 0x010101u; }

TEST(KvSavePlatformZxSpectrumUlaPlus, LastPlatformWithItsTwoModes) {
  InitializePlatforms();
  TKvDestEngineList& l = DestEngineList();
  const int p = l.IndexOf("ZX Spectrum UlaPlus");
  // The UlaPlus platform must be registered last of all.
  ASSERT_EQ(p, l.GetCount() - 1);
  ASSERT_EQ(l.GetSubTypes(p).GetCount(), 2);
  EXPECT_EQ(l.GetSubTypes(p).GetString(0), "256x192x8 (8x8)");
  EXPECT_EQ(l.GetSubTypes(p).GetString(1), "256x192x8 (8x1)");
}

TEST(KvSavePlatformZxSpectrumUlaPlus, GrayRampsAndLayouts) {
  TKvPalette256 p;
  // The ptV11 ramp and the ptV10 ramp differ only in their third gray, 182 against 146.
  BuildUlaPlusGrayPalette(p, ptV11, 0);
  EXPECT_EQ(Quads(p), (std::vector<uint32_t>{Gray(0), Gray(109), Gray(182), Gray(255)}));
  BuildUlaPlusGrayPalette(p, ptV10, 0);
  EXPECT_EQ(Quads(p), (std::vector<uint32_t>{Gray(0), Gray(109), Gray(146), Gray(255)}));
  BuildUlaPlusGrayPalette(p, ptV11, 4);  // eight grays, the inexact ones nearest first
  EXPECT_EQ(p.Count, 8);
  // ptV11Gray is refused with EOSError.
  EXPECT_THROW(BuildUlaPlusGrayPalette(p, ptV11Gray, 0), EOSError);

  // Src colour i is (i, i, i); every two of them share a CLUT, the earlier
  // one as paper.
  for (int n : {9, 10, 17}) {
    SCOPED_TRACE(n);
    TKvPalette256 l;
    for (int i = 0; i < n; ++i) l.AddRGB(uint8_t(i), uint8_t(i), uint8_t(i));
    // Up to 9 colours fit in 16 entries; 10 or 17 take 48, three CLUTs each of 8 paper and 8 ink
    // entries.
    UlaPlusLayout17(l);
    ASSERT_EQ(l.Count, n > 9 ? 48 : 16);
    // Entry e as its gray value, or -1 for a Skip filler.
    auto at = [&](int e) { return l.Colors[e].Skip ? -1 : int(l.GetStdRGB(e).R); };
    // Every pair i < j must appear with i among the paper entries 16k..16k+7 and j among the ink
    // entries 16k+8..16k+15 of some CLUT k.
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j) {
        bool found = false;
        for (int k = 0; k * 16 < l.Count && !found; ++k)
          for (int a = 0; a < 8 && !found; ++a)
            for (int b = 0; b < 8 && !found; ++b) found = at(16 * k + a) == i && at(16 * k + 8 + b) == j;
        EXPECT_TRUE(found) << i << "," << j;
      }
    // With ten colours, colour 8 is both paper 0 of CLUT 2 and ink 7 of CLUT 0, and entry 34 is a
    // filler.
    if (n == 10) {
      EXPECT_EQ(at(32), 8);      // paper 0 of CLUT 2
      EXPECT_EQ(at(8 + 7), 8);   // ink 7 of CLUT 0
      EXPECT_EQ(at(32 + 2), -1);  // a filler
    }
  }
  TKvPalette256 big;
  for (int i = 0; i < 18; ++i) big.AddRGB(uint8_t(i), 0, 0);
  // 18 colours are one more than the layout takes, so it throws.
  EXPECT_THROW(UlaPlusLayout17(big), EOSError);
}

// The attribute and pixel each candidate kind writes, the palette bytes, and
// the two-colour fallback.
TEST(KvSavePlatformZxSpectrumUlaPlus, AttributesPaletteBytesAndFallback) {
  TKvPalette256 layout;
  // 64 distinct reds, entry i at red 4 * i, so that CLUT k spans entries 16k..16k+15 with the
  // paper half first.
  for (int i = 0; i < 64; ++i) layout.AddRGB(uint8_t(i * 4), 0, 0);
  auto pic = SolidPicture(256, 192, 0);
  // 8x8 cells over a black picture.
  TKvULAPlusImage image(8, 8, *pic);
  std::vector<uint8_t> data(6976, 0);
  TKvULAPlusScreen screen(data.data());
  struct {
    int A, B;
    bool Single;
    uint8_t Value;
    int Attr, Pixel;
  } cases[] = {{17, 26, false, 0, 0x4A, 1}, {43, 43, true, 0, 0x83, 1}, {20, 20, true, 1, 0x60, 0}};
  for (auto& c : cases) {
    std::unique_ptr<TKvCellPalette> cand;
    if (c.Single)
      cand = std::make_unique<TKvCellPaperIncPalette>(layout, c.A, c.B, true, c.Value);
    else
      cand = std::make_unique<TKvCellPalette>(layout, c.A, c.B);
    image.SetCellAttr(&screen, 3, 2, cand.get());
    image.SetTargetPixel(&screen, 24, 16, cand.get(), 1);
    EXPECT_EQ(data[6144 + 2 * 32 + 3], c.Attr) << c.A;
    EXPECT_EQ(screen.GetPixel(24, 16), c.Pixel) << c.A;
  }
  // Entries 15 and 16 lie in CLUTs 0 and 1, so no single attribute can hold both.
  TKvCellPalette split(layout, 15, 16);
  EXPECT_THROW(image.SetCellAttr(&screen, 0, 0, &split), EOSError);

  // File byte 0 is ink 0 of CLUT 0 (layout entry 8), byte 8 its paper 0.
  TKvPalette256 full;
  BuildUlaPlusPalette(full, ptV11);
  TKvPalette256 l2;
  // Layout entry i is full entry (i * 5 + 1) % 256, so the written bytes can be checked as
  // full-palette indices.
  for (int i = 0; i < 64; ++i) l2.AddColor(full.Colors[(i * 5 + 1) % 256]);
  l2.Colors[63].Skip = true;
  std::vector<uint8_t> file(6976, 0xEE);
  WriteUlaPlusPalette(l2, full, file.data(), 6976);
  // Layout entry 8 gives (8 * 5 + 1) % 256 = 41.
  EXPECT_EQ(file[6912], (8 * 5 + 1) % 256);
  EXPECT_EQ(file[6912 + 8], 1);
  EXPECT_EQ(file[6912 + 48 + 7], 0xEE);  // ink 7 of CLUT 3 is a filler: its byte stays
  // Only the last 64 bytes are written; byte 6911, just before them, is untouched.
  EXPECT_EQ(file[6911], 0xEE);
  l2.Colors[0].SetStdRGB({1, 2, 3});
  // A colour missing from the full palette makes the write throw.
  EXPECT_THROW(WriteUlaPlusPalette(l2, full, file.data(), 6976), Exception);

  // Dark Src 9 and light Src 3 share only CLUT 1, with light as the paper.
  std::vector<uint8_t> d2(12352, 0);
  TKvULAPlusExtendedScreen tscreen(d2.data());
  int dark = 9, light = 3;
  bool inverted = false;
  FindUlaPlusTwoColorAttribute(tscreen, 1, dark, light, inverted);
  EXPECT_TRUE(inverted);
  // Src 9 becomes layout entry 24, ink 0 of CLUT 1 (16 + 8 + 0), and Src 3 becomes entry 19, paper
  // 3 of CLUT 1; inverted is set because light is on the paper side.
  EXPECT_EQ(dark, 24);
  EXPECT_EQ(light, 19);
  // Every attribute byte becomes 0x58: CLUT 1, paper 3 and ink 0.
  EXPECT_EQ(std::count(d2.begin() + 6144, d2.begin() + 12288, 0x58), 6144);
  // In two-colour mode the screen accepts the chosen entries: dark reads back as pixel 1, and any
  // other value such as 5 throws.
  tscreen.TwoColorMode = true;
  tscreen.TwoColorDark = dark;
  tscreen.TwoColorLight = light;
  tscreen.TwoColorInverted = inverted;
  tscreen.SetPixel(0, 0, dark);
  EXPECT_EQ(tscreen.GetPixel(0, 0), 1);
  EXPECT_THROW(tscreen.SetPixel(0, 0, 5), EOSError);
}

// A candidate list of the used entries of a palette of ACount colours, with
// counts given per candidate index (pairs only unless ASingles).
std::unique_ptr<TKvULAPlusPreparePaletteList> UsedCandidates(TKvPalette256& APalette, int ACount, int AUsed,
                                                             bool ASingles) {
  FillQuads(APalette, UlaPlusTestColors(ACount));
  auto list = std::make_unique<TKvULAPlusPreparePaletteList>(APalette);
  // ACount singles plus ACount * (ACount - 1) / 2 pairs, e.g. 20 colours give 210 candidates.
  EXPECT_EQ(list->GetCount(), ACount + ACount * (ACount - 1) / 2);
  int used = 0;
  for (int i = 0; i < list->GetCount() && used < AUsed; ++i) {
    TKvULAPlusColor* c = list->GetPalette(i);
    // Skips candidates of the other kind and every pair whose i * 7 % 3 == 1, which spreads the
    // used pairs over the list; the counts vary with i, so the candidates differ in weight.
    if (c->IsSingle() != ASingles || (!ASingles && (i * 7) % 3 == 1)) continue;
    c->PaperCount = 10 + i % 17;
    c->InkCount = ASingles ? 0 : 5 + i % 11;
    ++used;
  }
  // After Prune exactly AUsed candidates must remain, so the list needs at least that many
  // eligible candidates.
  list->Prune();
  EXPECT_EQ(list->GetCount(), AUsed);
  return list;
}

// Every layout has 64 entries: fillers are Skip with a zero quad, and every other entry is a
// colour of AAllowed.
void ExpectLayout(const TKvPalette256& AResult, const TKvPalette256& AAllowed) {
  ASSERT_EQ(AResult.Count, 64);
  for (int i = 0; i < 64; ++i) {
    if (AResult.Colors[i].Skip)
      EXPECT_EQ(AResult.GetRGBQuad(i), 0u);
    else
      EXPECT_GE(AAllowed.IndexOfStdRGB(AResult.GetStdRGB(i)), 0) << i;
  }
  // Each group sorted by gray, its fillers last.
  for (int g = 0; g < 8; ++g)
    for (int i = 8 * g; i + 1 < 8 * g + 8; ++i)
      if (!AResult.Colors[i + 1].Skip) {
        EXPECT_FALSE(AResult.Colors[i].Skip);
        EXPECT_LE(AResult.GetLinGray(i), AResult.GetLinGray(i + 1));
      }
}

int UsedEntries(const TKvPalette256& AResult) {
  int n = 0;
  for (int i = 0; i < AResult.Count; ++i) n += AResult.Colors[i].Skip ? 0 : 1;
  return n;
}

TEST(KvULAPlusQuantization, ClustersPairsAndSingles) {
  TKvPalette256 full;
  BuildUlaPlusPalette(full, ptV11);
  struct {
    int Colors, Used;
    bool Singles;
  } cases[] = {{20, 40, false}, {40, 40, true}, {30, 120, false}};
  // Pairs from 20 and 30 colours, and singles from 40.
  for (auto& c : cases) {
    SCOPED_TRACE(c.Used);
    TKvPalette256 work, result;
    auto list = UsedCandidates(work, c.Colors, c.Used, c.Singles);
    TKvULAPlusQuantization q;
    // With no abort flag, the quantizer writes a 64-entry layout into result, taking its colours
    // from full.
    q.Quantize(nullptr, list.get(), false, result, &full);
    ExpectLayout(result, full);
    // Flat cells only: the singles are spread out over the CLUTs.
    if (c.Singles) {
      EXPECT_GT(UsedEntries(result), 32);
    }
    // Every case must use more than 16 entries.
    EXPECT_GT(UsedEntries(result), 16);
  }
}

// With few used candidates the clustering deals them out; the groups then
// hold exactly the dealt colours instead of black fillers.
TEST(KvULAPlusQuantization, FewColoursKeepTheirColours) {
  TKvPalette256 full, work, result;
  BuildUlaPlusPalette(full, ptV11);
  // 12 colours with 20 used pairs.
  auto list = UsedCandidates(work, 12, 20, false);
  std::set<uint32_t> wanted;
  // Collects every colour named by a used pair.
  for (int i = 0; i < list->GetCount(); ++i) {
    wanted.insert(work.GetRGBQuad(list->GetPalette(i)->IndexA));
    wanted.insert(work.GetRGBQuad(list->GetPalette(i)->IndexB));
  }
  TKvULAPlusQuantization q;
  q.Quantize(nullptr, list.get(), false, result, &full);
  ExpectLayout(result, full);
  std::set<uint32_t> got;
  for (int i = 0; i < 64; ++i)
    if (!result.Colors[i].Skip) got.insert(result.GetRGBQuad(i));
  // The non-filler entries are exactly those colours, with no others.
  EXPECT_EQ(got, wanted);
  // Every dealt pair has its paper and its ink in one CLUT.
  for (int i = 0; i < list->GetCount(); ++i) {
    const uint32_t a = work.GetRGBQuad(list->GetPalette(i)->IndexA), b = work.GetRGBQuad(list->GetPalette(i)->IndexB);
    bool found = false;
    // Only CLUTs 0..3 are searched, at 16 entries each.
    for (int k = 0; k < 4; ++k) {
      bool pa = false, ib = false;
      for (int m = 0; m < 8; ++m) {
        pa = pa || (!result.Colors[16 * k + m].Skip && result.GetRGBQuad(16 * k + m) == a);
        ib = ib || (!result.Colors[16 * k + 8 + m].Skip && result.GetRGBQuad(16 * k + 8 + m) == b);
      }
      found = found || (pa && ib);
    }
    EXPECT_TRUE(found) << i;
  }
}

TEST(KvULAPlusQuantization, SamePaletteOnOneAndManyWorkers) {
  TKvPalette256 full;
  BuildUlaPlusPalette(full, ptV11);
  std::vector<uint32_t> results[2];
  int n = 0;
  // The override lasts for the whole loop, so both runs use ULAPlusMinJobWork 0.
  const TKvTuningOverride jobs(&TKvTuning::ULAPlusMinJobWork, 0);
  for (int workers : {1, 4}) {
    TKvProcessorCountOverride count(workers);
    TKvPalette256 work, result;
    auto list = UsedCandidates(work, 30, 150, false);
    TKvULAPlusQuantization q;
    q.Quantize(nullptr, list.get(), false, result, &full);
    results[n++] = Quads(result);
  }
  // The worker count must not change the palette.
  EXPECT_EQ(results[0], results[1]);
}

// The whole slow mode: first pass, clustering and final pass give the same
// palette and file on one processor and on several.
TEST(KvSavePlatformZxSpectrumUlaPlus, SlowModeSameOnOneAndManyWorkers) {
  auto pic = UlaPlusPairPicture(12);
  const TKvTuningOverride jobs(&TKvTuning::ULAPlusMinJobWork, 0);
  std::vector<uint32_t> palettes[2];
  std::vector<uint8_t> files[2];
  int n = 0;
  for (int workers : {1, 4}) {
    TKvProcessorCountOverride count(workers);
    // pmColor64Of256 selects the slow mode.
    auto r = ConvertPicture(Classic(), *pic, [](TKvDestEngineOptions& o) { o.SetPaletteMode(pmColor64Of256); });
    palettes[n] = Quads(*r.Options->GetPalette());
    files[n++].assign(r.Bytes(0), r.Bytes(0) + r.Size(0));
  }
  // The slow mode's palette has 64 entries.
  EXPECT_EQ(palettes[0].size(), 64u);
  EXPECT_EQ(palettes[0], palettes[1]);
  EXPECT_EQ(files[0], files[1]);
}

TEST(KvULAPlusQuantization, AbortLeavesTheResultAlone) {
  TKvPalette256 full, work, result;
  BuildUlaPlusPalette(full, ptV11);
  // A marker entry shows whether the result was touched.
  result.AddRGB(1, 2, 3);
  auto list = UsedCandidates(work, 20, 40, false);
  bool abort = true;
  TKvULAPlusQuantization q;
  // A flag that is already true aborts with EAbort and leaves the marker in place.
  EXPECT_THROW(q.Quantize(&abort, list.get(), false, result, &full), EAbort);
  EXPECT_EQ(Quads(result), std::vector<uint32_t>{0x010203u});

  // An abort in the middle of the first pass.
  class TAbortingPass : public TKvULAPlusQuantizationImage {
  public:
    using TKvULAPlusQuantizationImage::TKvULAPlusQuantizationImage;
    // Raises the flag once 10 steps are reported done, so the pass aborts partway through.
    void ReportProgress(TKvDestProgress*, int, int ADone) override {
      if (ADone == 10) *Flag = true;
    }
    bool* Flag = nullptr;
  };
  auto pic = UlaPlusPairPicture(6);
  auto options = Classic().Create()->CreateOptions();
  FillQuads(*options->GetPalette(), UlaPlusTestColors(6));
  // 8x8 cells over the six-colour picture.
  TAbortingPass pass(8, 8, *pic);
  bool flag = false;
  pass.Flag = &flag;
  TKvDestProgress progress;
  EXPECT_THROW(pass.Convert(&flag, *options, &progress, nullptr), EAbort);
}

// The first pass counts the pixels of the candidates the cells use.
TEST(KvULAPlusQuantization, FirstPassCountsUsedCandidates) {
  auto pic = UlaPlusPairPicture(6);
  auto options = Classic().Create()->CreateOptions();
  FillQuads(*options->GetPalette(), UlaPlusTestColors(6));
  TKvULAPlusQuantizationImage pass(8, 8, *pic);
  TKvDestProgress progress;
  // No abort flag, and no handler for the last argument.
  pass.Convert(nullptr, *options, &progress, nullptr);
  TKvULAPlusPreparePaletteList* used = pass.GetColors();
  ASSERT_GT(used->GetCount(), 0);
  int64_t pixels = 0;
  for (int i = 0; i < used->GetCount(); ++i) {
    const TKvULAPlusColor* c = used->GetPalette(i);
    EXPECT_GT(c->PaperCount + c->InkCount, 0);
    pixels += c->PaperCount + c->InkCount;
  }
  // Paper and ink counts together cover the 256 * 192 pixels exactly once.
  EXPECT_EQ(pixels, 256 * 192);
  int32_t total = 0, done = 0;
  progress.GetProgress(total, done);
  // The first pass reports its 768 cells as done out of 768 * 3 / 2 = 1152 total steps.
  EXPECT_EQ(total, 768 * 3 / 2);
  EXPECT_EQ(done, 768);
}

TEST(KvSavePlatformZxSpectrumUlaPlus, FilesAndProgress) {
  auto pic = UlaPlusPairPicture(12);
  struct {
    const TKvDestEngineClass* Class;
    TKvPaletteMode Mode;
    int Size;
  } cases[] = {{&Classic(), pmColor17Of256, 6976},
               {&Timex(), pmColor17Of256, 12352},
               {&Classic(), pmCustom, 6976},
               {&Classic(), pmColor64Of256, 6976}};
  for (auto& c : cases) {
    // Traced by size plus mode.
    SCOPED_TRACE(c.Size + c.Mode);
    auto r = ConvertPicture(*c.Class, *pic, [&](TKvDestEngineOptions& o) { o.SetPaletteMode(c.Mode); });
    ASSERT_EQ(r.Streams->GetCount(), 1);
    EXPECT_EQ(r.Streams->GetExtension(0), "scr");
    ASSERT_EQ(r.Size(0), c.Size);
    EXPECT_EQ(r.Preview->Width, 256);
    // The slow mode gives a 64-entry palette and the other modes 48.
    EXPECT_EQ(r.Options->GetPalette()->Count, c.Mode == pmColor64Of256 ? 64 : 48);
  }
  auto small = UlaPlusFlatPicture(3);
  auto s = ConvertPicture(Classic(), *small, [](TKvDestEngineOptions& o) { o.SetPaletteMode(pmCustom); });
  // A three-colour flat picture in custom mode takes 3 * 768 = 2304 steps, all of them done.
  EXPECT_EQ(s.Steps, 3 * 768);
  EXPECT_EQ(s.StepsDone, 3 * 768);
}

// A picture of a few flat colours of the hardware comes out exactly in the
// slow mode: its few singles are dealt to the CLUTs and keep their colours.
TEST(KvSavePlatformZxSpectrumUlaPlus, FewFlatColoursExactInTheSlowMode) {
  auto pic = UlaPlusFlatPicture(5);
  auto r = ConvertPicture(Classic(), *pic, [](TKvDestEngineOptions& o) { o.SetPaletteMode(pmColor64Of256); });
  int wrong = 0;
  for (int y = 0; y < 192; ++y)
    for (int x = 0; x < 256; ++x)
      wrong += r.Preview->Palette->GetRGBQuad(r.Preview->GetPixel(x, y)) != (*pic->GetPixelPtr(x, y) & 0xFFFFFFu);
  EXPECT_EQ(wrong, 0);
}

TEST(KvSavePlatformZxSpectrumUlaPlus, AbortWritesNoPalette) {
  auto pic = UlaPlusPairPicture(12);
  for (const TKvDestEngineClass* cls : {&Classic(), &Timex()}) {
    auto r = ConvertAborted(*cls, *pic, [](TKvDestEngineOptions& o) { o.SetPaletteMode(pmColor64Of256); });
    EXPECT_TRUE(r.Aborted);
    ASSERT_TRUE(r.Streams);
    TKvStream& s = *r.Streams->GetStream(0);
    // After an abort, the 64 palette bytes at the end of the stream stay zero.
    EXPECT_EQ(std::count(s.GetMemory() + s.GetSize() - 64, s.GetMemory() + s.GetSize(), 0), 64);
  }
}

TEST(KvSavePlatformZxSpectrumUlaPlus, GrayModes) {
  TKvProcessorCountOverride one(1);
  auto pic = GradientPicture(256, 192, 9);
  // The ramp: four grays in CLUT 0.
  auto r = ConvertPicture(Classic(), *pic, [](TKvDestEngineOptions& o) { o.SetPaletteMode(pmGray); });
  // The gray ramp is flagged as a gray palette and fills 16 entries.
  EXPECT_TRUE(r.Options->UseAsGrayPalette);
  EXPECT_EQ(r.Options->GetPalette()->Count, 16);
  // Seventeen kept colours leave no room: two colours in one attribute.
  auto f = ConvertPicture(Timex(), *pic, [](TKvDestEngineOptions& o) {
    o.SetPaletteMode(pmGray);
    TKvPalette256 fixed;
    // 17 fixed colours, the layout's limit.
    FillQuads(fixed, UlaPlusTestColors(17));
    o.SetFixedPalette(&fixed);
  });
  ASSERT_EQ(f.Size(0), 12352);
  // Every attribute byte equals the first, so one two-colour attribute covers the whole screen;
  // the preview palette has 48 entries.
  const uint8_t attr = f.Bytes(0)[6144];
  EXPECT_EQ(std::count(f.Bytes(0) + 6144, f.Bytes(0) + 12288, attr), 6144);
  EXPECT_EQ(f.Preview->Palette->GetCount(), 48);
}

TEST(KvSavePlatformZxSpectrumUlaPlus, OptionsAndPanel) {
  auto e = Timex().Create();
  auto o = e->CreateOptions();
  // The Timex engine's defaults.
  EXPECT_EQ(o->PaletteType, ptV11);
  EXPECT_EQ(o->PaletteMode, pmColor17Of256);
  EXPECT_EQ(o->ErrorDiffusion, 80);
  EXPECT_EQ(o->GetCellHeight(), 1);
  EXPECT_FALSE(o->LimitErrorAtBlockBoundary);
  EXPECT_EQ(o->DitherMethod, dmJarvisJudiceNinke);
  EXPECT_EQ(o->GetPalette()->Count, 256);
  EXPECT_EQ(o->GetHardwarePalette()->GetCount(), 256);
  o->SetPaletteMode(pmGray);
  // After the switch to gray, UpdatePalette shrinks the palette to four entries.
  o->UpdatePalette();
  EXPECT_EQ(o->GetPalette()->Count, 4);
  auto ui = e->CreateUI(o.get());
  auto& panel = dynamic_cast<TKvDestEngineUIEx&>(*ui);
  using K = TKvPanelSectionKind;
  std::vector<K> kinds;
  for (auto& s : panel.GetSections()) kinds.push_back(s.Kind);
  EXPECT_EQ(kinds, (std::vector<K>{K::Position, K::PaletteSeparator, K::CustomPaletteComboBox, K::PaletteMode,
                                   K::DestPalette, K::FixedPalette, K::Dithering}));
  // The custom palette combo offers ptV10, ptV11 and ptV11Gray, in that order.
  EXPECT_EQ(panel.GetSections()[2].Items, (std::vector<int>{ptV10, ptV11, ptV11Gray}));
  EXPECT_EQ(panel.GetSections()[3].Set, (1u << 1) | (1u << 8) | (1u << 9) | (1u << 17));
  TKvPalette256 scratch;
  int columns = 5;
  // The edited palette holds all 256 entries, and columns is overwritten with 0.
  EXPECT_EQ(panel.GetEditedPalette(scratch, columns)->GetCount(), 256);
  EXPECT_EQ(columns, 0);
}

}  // namespace
