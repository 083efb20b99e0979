// The gigascreen classes and converters: candidate lists, the two-frame and
// MGH files, safe mode and the canonical cells of one mixture.
#include <gtest/gtest.h>

#include <cstring>

#include "core/KvThreadJob.h"
#include "core/KvTuning.h"
#include "platforms/KvPlatformZxSpectrum.h"
#include "platforms/KvSavePlatformZxSpectrum.h"
#include "KvTestHarness.h"

namespace {

// Each case builds the gigascreen palette for one colour usage and safe-mode setting. It then
// checks every candidate of the list against a palette built by Setup from the same four indices,
// so the list's counts, slots and index ranges must agree with what Setup computes.
TEST(KvZxGigascreen, CandidateListsFollowTheColourUsage) {
  // One row of the table: the usage, the safe-mode flag and the inclusive range every paper and
  // ink index must stay in, for example 8 to 15 for bright only.
  struct {
    TKvColorUsage Usage;
    bool Same;
    int Min, Max;
  } cases[] = {{cuDarkAndBright, false, 0, 15},
               {cuDarkOnly, false, 0, 7},
               {cuBrightOnly, false, 8, 15},
               {cuDarkAndBright, true, 0, 15},
               {cuDarkOnly, true, 0, 7}};
  for (auto& c : cases) {
    TKvZxSpectrumGigascreenEngineOptions o;
    o.SetColorUsage(c.Usage);
    o.SetSafeMode(c.Same);
    o.BuildZxGigaPalette(false);
    TKvZxSpectrumGigascreenPaletteList l(c.Usage, *o.GetPalette(), c.Same);
    ASSERT_GT(l.GetCandidateCount(), 0);
    // Starting at 4 means the first candidate may have at most four colours; after that, no
    // candidate may have more colours than the one before it.
    int last = 4;
    for (int i = 0; i < l.GetCandidateCount(); ++i) {
      const TKvZxGigaCandidate& c0 = l.GetCandidate(i);
      TKvZxSpectrumGigascreenPalette full(*o.GetPalette());
      full.Setup(c0.Paper1, c0.Ink1, c0.Paper2, c0.Ink2);
      ASSERT_EQ(full.GetColorCount(), c0.Count);
      // Slots maps the k-th colour of a candidate to an entry of the list's shared mixture table,
      // so each candidate points into that table.
      for (int k = 0; k < c0.Count; ++k) ASSERT_EQ(l.GetMixEntries()[c0.Slots[k]], full.Entries[k]);
      TKvZxSpectrumGigascreenPalette* p = &full;
      for (int v : {p->Paper1, p->Ink1, p->Paper2, p->Ink2}) {
        EXPECT_GE(v, c.Min);
        EXPECT_LE(v, c.Max);
      }
      EXPECT_LE(p->Paper1, p->Ink1);
      EXPECT_LE(p->Paper2, p->Ink2);
      EXPECT_LE(p->GetColorCount(), last);  // most colours first
      last = p->GetColorCount();
      if (c.Same) {
        EXPECT_EQ(p->Paper1, p->Paper2);
        EXPECT_EQ(p->Ink1, p->Ink2);
        EXPECT_LE(p->GetColorCount(), 3);
      }
      // Every colour a candidate can show must be found in the union palette, where IndexOfStdRGB
      // gives a negative value for a missing colour.
      for (int k = 0; k < p->GetColorCount(); ++k) EXPECT_GE(l.GetUnionPalette().IndexOfStdRGB(p->Palette->GetStdRGB(k)), 0);
    }
  }
  TKvZxSpectrumGigascreenEngineOptions o;
  o.BuildZxGigaPalette(false);
  TKvZxSpectrumGigascreenPalette one(*o.GetPalette());
  // Four equal indices collapse to a single colour, while paper 0 with ink 7 in both frames yields
  // three colours.
  one.Setup(3, 3, 3, 3);
  EXPECT_EQ(one.GetColorCount(), 1);
  one.Setup(0, 7, 0, 7);
  EXPECT_EQ(one.GetColorCount(), 3);
  EXPECT_EQ(one.Codes[1], 1);  // black with white: paper, then ink
}

TEST(KvZxGigascreen, MghHeaderAndTwoScreenFile) {
  auto pic = GradientPicture(256, 16, 41);
  for (int32_t border : {0xFFFFFF, 0x0000FF}) {
    auto r = ConvertPicture(DestEngineClass<TKvZxSpectrumGigascreenEngine>(), *pic, [&](TKvDestEngineOptions& o) {
      o.SetColorUsage(cuDarkOnly);
      o.SetBorderColor(border);
    });
    ASSERT_EQ(r.Streams->GetCount(), 2);
    // Stream 0 holds two frames back to back, 2 × 6912 = 13824 bytes; the second frame's bitmap
    // starts at 6912 and its attributes at 13056.
    ASSERT_EQ(r.Size(0), 13824);
    // 14080 = 256 header bytes + 2 × 6144 bitmap bytes + 2 × 768 attribute bytes, which matches
    // the offsets 256, 6400, 12544 and 13312 compared below.
    ASSERT_EQ(r.Size(1), 14080);
    const uint8_t* img = r.Bytes(0);
    const uint8_t* mg8 = r.Bytes(1);
    EXPECT_EQ(std::memcmp(mg8, "MGH\x01\x08", 5), 0);
    // Header bytes 5 and 6 both carry the border: white gives 7 and pure blue gives 1.
    EXPECT_EQ(mg8[5], border == 0xFFFFFF ? 7 : 1);
    EXPECT_EQ(mg8[6], mg8[5]);
    EXPECT_EQ(mg8[255], 255);
    // The same bitmaps and attributes.
    EXPECT_EQ(std::memcmp(mg8 + 256, img, 6144), 0);
    // The MGH stream puts both bitmaps first and then both attribute blocks, while stream 0 keeps
    // each frame's bitmap and attributes together.
    EXPECT_EQ(std::memcmp(mg8 + 6400, img + 6912, 6144), 0);
    EXPECT_EQ(std::memcmp(mg8 + 12544, img + 6144, 768), 0);
    EXPECT_EQ(std::memcmp(mg8 + 12544 + 768, img + 13056, 768), 0);
    // The preview palette is rebuilt with the ordering flags.
    EXPECT_TRUE(r.Options->GetPalette()->Colors[1 * 16 + 0].Skip);
  }
  // Each multigigascreen mode has its own file size and writes its Height value into byte 4 of the
  // file.
  struct {
    const TKvDestEngineClass* Class;
    int64_t Size;
    uint8_t Height;
  } modes[] = {{&DestEngineClass<TKvZxSpectrumMultiGigascreen4Engine>(), 15616, 4},
               {&DestEngineClass<TKvZxSpectrumMultiGigascreen2Engine>(), 18688, 2},
               {&DestEngineClass<TKvZxSpectrumMultiGigascreen1Engine>(), 19456, 1}};
  for (auto& m : modes) {
    auto r = ConvertPicture(*m.Class, *pic, [](TKvDestEngineOptions& o) { o.SetPaletteMode(pmGray); });
    ASSERT_EQ(r.Size(0), m.Size);
    EXPECT_EQ(r.Bytes(0)[4], m.Height);
  }
}

TEST(KvZxGigascreen, SafeModeSharesEveryAttribute) {
  auto pic = GradientPicture(256, 16, 42);
  auto safe = [](TKvDestEngineOptions& o) { o.SetSafeMode(true); };
  auto g = ConvertPicture(DestEngineClass<TKvZxSpectrumGigascreenEngine>(), *pic, safe);
  // A 256×16 picture covers 64 attribute cells, and safe mode requires both frames to carry the
  // same byte in each cell.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(g.Bytes(0)[6144 + i], g.Bytes(0)[13056 + i]) << i;
  auto m1 = ConvertPicture(DestEngineClass<TKvZxSpectrumMultiGigascreen1Engine>(), *pic, safe);
  // The multigigascreen file is checked the same way, by comparing blocks at pairs of offsets byte
  // for byte.
  for (int i = 0; i < 2 * 16; ++i) EXPECT_EQ(m1.Bytes(0)[18688 + i], m1.Bytes(0)[19072 + i]);
  for (int i = 0; i < 16 * 16; ++i) EXPECT_EQ(m1.Bytes(0)[12544 + i], m1.Bytes(0)[15616 + i]);
}

TEST(KvZxGigascreen, BlackWhiteMixtureBecomesOneAttributeInAChessboard) {
  // The colour of black shown with white, without dithering.
  TKvZxSpectrumGigascreenEngineOptions o;
  o.BuildZxGigaPalette(false);
  // The whole picture is painted with palette entry 7 of the gigascreen palette.
  const TKvStdRGBColor gray = o.GetPalette()->GetStdRGB(7);
  // Two character rows: the second is walked mirrored and shows the same
  // chessboard.
  auto pic = SolidPicture(256, 16, (uint32_t(gray.R) << 16) | (uint32_t(gray.G) << 8) | gray.B);
  // Error diffusion is turned off so that no error spreads between pixels, and every cell must get
  // the same pattern, which the loops below check.
  auto r = ConvertPicture(DestEngineClass<TKvZxSpectrumGigascreenEngine>(), *pic,
                          [](TKvDestEngineOptions& p) { p.SetErrorDiffusion(0); });
  const uint8_t* d = r.Bytes(0);
  for (int cx = 0; cx < 64; ++cx) {
    EXPECT_EQ(d[6144 + cx], ZxAttribute(0, 7)) << cx;
    EXPECT_EQ(d[13056 + cx], ZxAttribute(0, 7)) << cx;
  }
  // For example, row 0 expects 0x55 in frame 1 and therefore 0xAA in frame 2, and row 1 expects
  // the reverse.
  for (int y = 0; y < 16; ++y)
    for (int c = 0; c < 32; ++c) {
      // ZxRowOffset maps pixel row y to its bitmap offset, and the second frame's bitmap starts
      // 6912 bytes later.
      const uint8_t a = d[ZxRowOffset(y) + c], b = d[6912 + ZxRowOffset(y) + c];
      EXPECT_EQ(a ^ b, 0xFF);                       // each pixel ink in one frame
      EXPECT_TRUE(a == 0x55 || a == 0xAA);           // a chessboard
      EXPECT_EQ(a, (y & 1) ? 0xAA : 0x55);             // frame 1: ink where x + y is odd
    }
}

// Each override holds only inside its braces, so the first run uses one processor and the second
// uses four; the two files must match byte for byte.
TEST(KvZxGigascreen, SameFilesWithOneAndManyProcessors) {
  auto pic = GradientPicture(256, 16, 43);
  auto setup = [](TKvDestEngineOptions& o) { o.SetColorUsage(cuBrightOnly); };
  for (const TKvDestEngineClass* c :
       {&DestEngineClass<TKvZxSpectrumGigascreenEngine>(), &DestEngineClass<TKvZxSpectrumMultiGigascreen1Engine>()}) {
    TKvConversion one, many;
    {
      TKvProcessorCountOverride p(1);
      one = ConvertPicture(*c, *pic, setup);
    }
    {
      TKvProcessorCountOverride p(4);
      many = ConvertPicture(*c, *pic, setup);
    }
    ASSERT_EQ(one.Size(0), many.Size(0));
    EXPECT_EQ(std::memcmp(one.Bytes(0), many.Bytes(0), static_cast<size_t>(one.Size(0))), 0) << c->GetModeName();
  }
}

}  // namespace

namespace {

TEST(KvZxInterlaced, FirstVersionWritesEachAttributeTwice) {
  auto pic = GradientPicture(256, 32, 44);
  auto bw = ConvertPicture(DestEngineClass<TKvZxSpectrumInterlacedEngine>(), *pic,
                           [](TKvDestEngineOptions& o) { o.SetPaletteMode(pmBlackWhite); });
  const uint8_t* d = bw.Bytes(0);
  int set = 0;
  for (int i = 0; i < 768; ++i) {
    // All 768 attribute bytes of both frames hold 0x47, at 6144 in frame one and at 6912 + 6144 in
    // frame two.
    EXPECT_EQ(d[6144 + i], 0x47);
    EXPECT_EQ(d[6912 + 6144 + i], 0x47);
  }
  // Counting bitmap bytes other than 0 and 0x47 shows that the gradient left some pattern.
  for (int i = 0; i < 6144; ++i) set += d[i] != 0 && d[i] != 0x47;
  EXPECT_GT(set, 0);
  auto c = ConvertPicture(DestEngineClass<TKvZxSpectrumInterlacedEngine>(), *pic);
  // A 32-row picture with cells 16 rows high covers 2 × 32 = 64 attribute cells, and each of these
  // must match between the two frames.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(c.Bytes(0)[6144 + i], c.Bytes(0)[6912 + 6144 + i]);
  EXPECT_EQ(c.Bytes(0)[6144 + 64], 0x47);  // beyond the picture: as filled
  // The preview keeps the picture's 32 rows, even though the options report a height of 384.
  EXPECT_EQ(c.Preview->Height, 32);
}

TEST(KvZxInterlaced, SecondVersionStyles) {
  auto pic = GradientPicture(256, 16, 45);
  for (TKvGigaStyle style : {gsLines, gsChessboard, gsMixed}) {
    auto r = ConvertPicture(DestEngineClass<TKvZxSpectrumGigaInterlacedEngine1>(), *pic,
                            [&](TKvDestEngineOptions& o) { o.SetGigaStyle(style); });
    ASSERT_EQ(r.Preview->Width, 512);
    ASSERT_EQ(r.Preview->Height, 32);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 256; ++x) ASSERT_EQ(r.Preview->GetPixel(2 * x + 1, y), r.Preview->GetPixel(2 * x, y));
    int differ = 0;
    // Counts the first 64 attribute cells that differ between the frames: the chessboard style
    // must give none, and the other styles at least one.
    for (int i = 0; i < 64; ++i) differ += r.Bytes(0)[6144 + i] != r.Bytes(0)[6912 + 6144 + i];
    if (style == gsChessboard)
      EXPECT_EQ(differ, 0);
    else
      EXPECT_GT(differ, 0);
    // The display palette is the 16 colours again.
    EXPECT_EQ(r.Options->GetPalette()->Count, 16);
  }
}

TEST(KvZxInterlaced, NeighbourScoresAreSquaresOfSums) {
  // Frame 1 brighter in both cells, row by row: the frames of this cell are
  // exchanged, so that neighbours show their brighter frames in turn.
  TKvZxSpectrumGigaInterlacedImage::TMeasures T{}, O{};
  // T and O each hold 16 measures, and this test fills either the first eight or the second eight.
  // When the first half is 1 in both, the result is 2.
  for (int i = 0; i < 8; ++i) T[i] = O[i] = 1;
  EXPECT_EQ(TKvZxSpectrumGigaInterlacedImage::CompareWithLeft(T, O), 2);
  for (int i = 0; i < 8; ++i) {
    O[i] = 0;
    O[8 + i] = 1;
  }
  // Moving O's ones into its second half turns the result to 1.
  EXPECT_EQ(TKvZxSpectrumGigaInterlacedImage::CompareWithLeft(T, O), 1);
  // Equal rows: the edge columns decide, equal edges swap.
  TKvZxSpectrumGigaInterlacedImage::TMeasures Z{};
  // For all-zero measures the two comparisons disagree: 2 from the left and 0 from above.
  EXPECT_EQ(TKvZxSpectrumGigaInterlacedImage::CompareWithLeft(Z, Z), 2);
  EXPECT_EQ(TKvZxSpectrumGigaInterlacedImage::CompareWithUpper(Z, Z), 0);
  // Above: the last frame-1 row of the cell above next to this cell's first.
  TKvZxSpectrumGigaInterlacedImage::TMeasures U{};
  // U[7] is the last entry of U's first half.
  U[7] = 1;
  T[0] = 1;
  T[8] = 0;
  EXPECT_EQ(TKvZxSpectrumGigaInterlacedImage::CompareWithUpper(T, U), 1);  // rows that match stay
  U[7] = 0;
  U[15] = 1;
  // Moving U's one to the last entry of its second half turns the result to 2.
  EXPECT_EQ(TKvZxSpectrumGigaInterlacedImage::CompareWithUpper(T, U), 2);
}

}  // namespace

namespace {

// Each case converts twice, first with the default tuning and then with
// ZxGigaSkipHopelessCandidates off, and the two files must be identical.
TEST(KvZxGigascreen, SkippingHopelessCandidatesKeepsEveryResult) {
  auto pic = GradientPicture(256, 16, 46);
  struct {
    const TKvDestEngineClass* Class;
    TKvPaletteMode Mode;
    TKvDitherMethod Dither;
  } cases[] = {{&DestEngineClass<TKvZxSpectrumGigascreenEngine>(), pmColor, dmFloydSteinberg},
               {&DestEngineClass<TKvZxSpectrumGigascreenEngine>(), pmGray, dmFloydSteinberg},
               {&DestEngineClass<TKvZxSpectrumGigascreenEngine>(), pmColor, dmOrdered2x2},
               {&DestEngineClass<TKvZxSpectrumMultiGigascreen1Engine>(), pmColor, dmJarvisJudiceNinke},
               {&DestEngineClass<TKvZxSpectrumGigaInterlacedEngine1>(), pmColor, dmFloydSteinberg}};
  for (auto& c : cases) {
    auto setup = [&](TKvDestEngineOptions& o) {
      o.SetColorUsage(cuBrightOnly);
      o.SetPaletteMode(c.Mode);
      o.SetDitherMethod(c.Dither);
    };
    auto fast = ConvertPicture(*c.Class, *pic, setup);
    // The override lives until the end of the loop body, so the next case's first conversion runs
    // with the default again.
    const TKvTuningOverride everyTrial(&TKvTuning::ZxGigaSkipHopelessCandidates, false);
    auto slow = ConvertPicture(*c.Class, *pic, setup);
    ASSERT_EQ(fast.Size(0), slow.Size(0));
    EXPECT_EQ(std::memcmp(fast.Bytes(0), slow.Bytes(0), static_cast<size_t>(fast.Size(0))), 0)
        << c.Class->GetModeName() << " " << int(c.Mode) << " " << int(c.Dither);
  }
}

TEST(KvZxGigascreen, AbortRaisesTheSilentAbort) {
  auto pic = GradientPicture(256, 16, 47);
  for (const TKvDestEngineClass* c :
       {&DestEngineClass<TKvZxSpectrumGigascreenEngine>(), &DestEngineClass<TKvZxSpectrumMultiGigascreen1Engine>(),
        &DestEngineClass<TKvZxSpectrumGigaInterlacedEngine1>(), &DestEngineClass<TKvZxSpectrumBWGigascreenEngine>()}) {
    // Each of the four engines must report Aborted when its conversion is aborted.
    EXPECT_TRUE(ConvertAborted(*c, *pic).Aborted) << c->GetModeName();
  }
}

}  // namespace

namespace {

using K = TKvPanelSectionKind;

// Creates one engine and returns the kinds of its UI sections, in order. The options and UI reach
// the caller through AOptions and AUI, replacing what these held, so defaults and section details
// can still be checked after the engine itself is gone.
std::vector<K> PanelKinds(const TKvDestEngineClass& AClass, std::unique_ptr<TKvDestEngineOptions>& AOptions,
                          std::unique_ptr<TKvDestEngineUI>& AUI) {
  auto engine = AClass.Create();
  AOptions = engine->CreateOptions();
  AUI = engine->CreateUI(AOptions.get());
  std::vector<K> kinds;
  // The UI is cast to TKvDestEngineUIEx to reach GetSections.
  for (const TKvPanelSection& s : static_cast<TKvDestEngineUIEx&>(*AUI).GetSections()) kinds.push_back(s.Kind);
  return kinds;
}

TEST(KvZxGigascreen, PanelsAndDefaults) {
  std::unique_ptr<TKvDestEngineOptions> o;
  std::unique_ptr<TKvDestEngineUI> ui;
  // These ten sections are expected for all four gigascreen classes. The index checks below rely
  // on this order: s[2] is the custom palette combo box, s[3] the palette mode, s[4] the
  // destination palette and s[6] the colour usage.
  const std::vector<K> giga{K::Position,   K::PaletteSeparator, K::CustomPaletteComboBox, K::PaletteMode,
                            K::DestPalette, K::Calculation,     K::ColorUsage,            K::MaxFlickering,
                            K::SafeModeCheckBox, K::Dithering};
  for (const TKvDestEngineClass* c :
       {&DestEngineClass<TKvZxSpectrumGigascreenEngine>(), &DestEngineClass<TKvZxSpectrumMultiGigascreen4Engine>(),
        &DestEngineClass<TKvZxSpectrumMultiGigascreen2Engine>(), &DestEngineClass<TKvZxSpectrumMultiGigascreen1Engine>()}) {
    EXPECT_EQ(PanelKinds(*c, o, ui), giga) << c->GetModeName();
    EXPECT_EQ(o->GigaCalculation, gcLinear);
    EXPECT_EQ(o->PaletteMode, pmColor);
    EXPECT_EQ(o->MaxFlickering, 100);
    const auto& s = static_cast<TKvDestEngineUIEx&>(*ui).GetSections();
    EXPECT_EQ(s[2].Items, (std::vector<int>{ptPulsar, ptColoredLinear, ptAlone}));
    EXPECT_EQ(s[3].Set, 2050u);
    // The destination palette section shows 256 cells, matching the 256-entry palette checked
    // next.
    EXPECT_EQ(s[4].Columns * s[4].Rows, 256);
    EXPECT_FALSE(s[6].Flag);
    EXPECT_EQ(o->GetPalette()->Count, 256);
  }
  // After the loop, o holds the options of the last class, MultiGiga1, so only that class's dither
  // default is checked here.
  EXPECT_EQ(o->DitherMethod, dmJarvisJudiceNinke);  // "MultiGiga 8x1"
  EXPECT_EQ(PanelKinds(DestEngineClass<TKvZxSpectrumBWGigascreenEngine>(), o, ui),
            (std::vector<K>{K::Position, K::Dithering}));
  EXPECT_EQ(PanelKinds(DestEngineClass<TKvZxSpectrumGigaInterlacedEngine1>(), o, ui),
            (std::vector<K>{K::Position, K::PaletteSeparator, K::CustomPaletteComboBox, K::PaletteMode,
                            K::DestPalette, K::ColorUsage, K::Style, K::Dithering}));
  // o now holds the options of the second interlaced engine, whose palette has 16 colours.
  EXPECT_EQ(o->GetPalette()->Count, 16);
  // The first interlaced version shows the same sections as the plain engine.
  EXPECT_EQ(PanelKinds(DestEngineClass<TKvZxSpectrumInterlacedEngine>(), o, ui),
            PanelKinds(DestEngineClass<TKvZxSpectrumEngine>(), o, ui));
  auto v1 = DestEngineClass<TKvZxSpectrumInterlacedEngine>().Create()->CreateOptions();
  EXPECT_EQ(v1->GetWidth(), 256);
  EXPECT_EQ(v1->GetHeight(), 384);
  EXPECT_EQ(v1->GetCellHeight(), 16);
  EXPECT_EQ(v1->PixelAspect, pa2_1);
}

}  // namespace
