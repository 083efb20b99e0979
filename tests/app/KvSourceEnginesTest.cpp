#include "app/KvSourceEngines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include <unistd.h>

#include "KvTestHarness.h"
#include "KvTestFolders.h"
#include "core/KvBitmap.h"
#include "rtl/KvSysUtils.h"

namespace fs = std::filesystem;

namespace {

// An importer whose answer (and, when set, its plausibility) is set by the
// test; N tells the classes apart.
template <int N>
class TFakeImporter : public TKvSourceEngineOf<TFakeImporter<N>> {
public:
  using TKvSourceEngineOf<TFakeImporter<N>>::TKvSourceEngineOf;
  static inline std::function<TKvMatchFlags(TKvLoadSource&)> Answer;
  static inline double Score = NAN;
  static inline int Measured = 0;
  static TKvMatchFlags Match(TKvLoadSource& ASource) { return Answer ? Answer(ASource) : 0; }
  std::unique_ptr<TKvBitmap> Decode() override { throw Exception("not used"); }
  double Plausibility() override {
    ++Measured;
    return std::isnan(Score) ? TKvSourceEngine::Plausibility() : Score;
  }
};

using TImporterA = TFakeImporter<1>;
using TImporterB = TFakeImporter<2>;
using TImporterC = TFakeImporter<3>;
using TImporterD = TFakeImporter<4>;

class TThrowingImporter : public TKvSourceEngineOf<TThrowingImporter> {
public:
  explicit TThrowingImporter(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) { throw std::runtime_error("x"); }
  static TKvMatchFlags Match(TKvLoadSource&) { return mfHeader; }
  std::unique_ptr<TKvBitmap> Decode() override { throw Exception("not used"); }
};

std::vector<const TKvSourceEngineClass*> Classes() {
  return {&SourceEngineClass<TImporterA>(), &SourceEngineClass<TThrowingImporter>(), &SourceEngineClass<TImporterB>(),
          &SourceEngineClass<TImporterC>(), &SourceEngineClass<TImporterD>()};
}

template <class T>
void Reset() {
  T::Answer = nullptr;
  T::Score = NAN;
  T::Measured = 0;
}

void ResetAnswers() {
  Reset<TImporterA>();
  Reset<TImporterB>();
  Reset<TImporterC>();
  Reset<TImporterD>();
}

// An importer that decodes to the bitmap the test gives.
class TPictureImporter : public TKvSourceEngineOf<TPictureImporter> {
public:
  using TKvSourceEngineOf::TKvSourceEngineOf;
  static inline std::function<std::unique_ptr<TKvBitmap>()> Picture;
  std::unique_ptr<TKvBitmap> Decode() override { return Picture(); }
};

// A 4-bit picture of AWidth x AHeight whose pixel (x, y) is APen(x, y).
std::unique_ptr<TKvBitmap> Picture4(int AWidth, int AHeight, const std::function<int(int, int)>& APen) {
  TKvPalette256 palette;
  palette.FillRGB8();
  palette.FillRGB8();
  auto b = std::make_unique<TKvBitmap4>(AWidth, AHeight, &palette);
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x) b->SetPixel(x, y, APen(x, y));
  return b;
}

// 16 pens at random.
int NoisePen(int x, int y) {
  uint32_t s = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u;
  s ^= s >> 15;
  s *= 0x2C1B3C6Du;
  s ^= s >> 12;
  s *= 0x297A2D39u;
  s ^= s >> 15;
  return static_cast<int>(s & 15);
}

std::vector<uint8_t> HobetaFile(const std::vector<uint8_t>& APayload) {
  const uint16_t LLength = static_cast<uint16_t>(APayload.size());
  const uint16_t LSectors = static_cast<uint16_t>(256 * ((LLength + 255) / 256));
  std::vector<uint8_t> LFile(17 + LSectors, 0);
  std::memcpy(LFile.data(), "screen  C", 9);
  LFile[11] = LLength & 0xFF; LFile[12] = LLength >> 8;
  LFile[13] = LSectors & 0xFF; LFile[14] = LSectors >> 8;
  unsigned LSum = 0;
  for (unsigned i = 0; i <= 14; ++i) LSum += LFile[i] * 257u + i;
  LFile[15] = LSum & 0xFF; LFile[16] = (LSum >> 8) & 0xFF;
  for (size_t i = 0; i < APayload.size(); ++i) LFile[17 + i] = APayload[i];
  return LFile;
}


void WriteFile(const fs::path& APath, const std::vector<uint8_t>& ABytes) {
  std::ofstream(APath, std::ios::binary).write(reinterpret_cast<const char*>(ABytes.data()),
                                                static_cast<std::streamsize>(ABytes.size()));
}

}  // namespace

TEST(KvSourceProbe, RanksHeaderFirstThenExtensionNameAndSize) {
  ResetAnswers();
  std::vector<uint8_t> LData(6912, 0);
  TKvMemoryLoadSource LSource("pic.SCR", LData.data(), static_cast<int32_t>(LData.size()), false);
  EXPECT_EQ(LSource.GetExtension(), ".scr");
  TImporterA::Answer = [](TKvLoadSource&) -> TKvMatchFlags { return mfExtension | mfSize; };  // 5
  TImporterB::Answer = [](TKvLoadSource&) -> TKvMatchFlags { return mfHeader; };              // 8
  TImporterC::Answer = [](TKvLoadSource&) -> TKvMatchFlags { return 0; };
  TImporterD::Answer = [](TKvLoadSource&) -> TKvMatchFlags { return mfName | mfSize | mfExtension; };  // 7

  auto LList = LSource.FindEngines(Classes());
  ASSERT_EQ(LList->GetCount(), 3);  // the throwing class is left out silently
  EXPECT_EQ(&LList->GetEngine(0)->ClassType(), &SourceEngineClass<TImporterB>());
  EXPECT_EQ(LList->GetEngine(0)->Rank, 8);
  EXPECT_EQ(&LList->GetEngine(1)->ClassType(), &SourceEngineClass<TImporterD>());
  EXPECT_EQ(LList->GetEngine(1)->Rank, 7);
  EXPECT_EQ(&LList->GetEngine(2)->ClassType(), &SourceEngineClass<TImporterA>());
  EXPECT_EQ(LList->GetEngine(2)->MatchFlags, mfExtension | mfSize);
  EXPECT_EQ(LList->GetEngine(2)->FileName, "pic.SCR");
  EXPECT_EQ(LList->GetEngine(2)->Description, "(anonymous namespace)::TFakeImporter<1>");
  EXPECT_EQ(LSource.GetInner(), nullptr);

  // A layout test bears a reading out, but proves less than a header.
  TImporterA::Answer = [](TKvLoadSource&) -> TKvMatchFlags { return mfLayout | mfSize; };
  TImporterB::Answer = [](TKvLoadSource&) -> TKvMatchFlags { return mfSize; };
  TImporterD::Answer = [](TKvLoadSource&) -> TKvMatchFlags { return mfHeader; };
  LList = LSource.MatchEngines(Classes());
  ASSERT_EQ(LList->GetCount(), 3);
  EXPECT_EQ(&LList->GetEngine(0)->ClassType(), &SourceEngineClass<TImporterD>());
  EXPECT_EQ(&LList->GetEngine(1)->ClassType(), &SourceEngineClass<TImporterA>());
  EXPECT_EQ(LList->GetEngine(1)->Rank, 5);

  // Equal ranks keep registration order.
  TImporterB::Answer = [](TKvLoadSource&) -> TKvMatchFlags { return mfSize; };
  TImporterD::Answer = [](TKvLoadSource&) -> TKvMatchFlags { return mfSize; };
  TImporterA::Answer = [](TKvLoadSource&) -> TKvMatchFlags { return mfSize; };
  LList = LSource.MatchEngines(Classes());
  ASSERT_EQ(LList->GetCount(), 3);
  EXPECT_EQ(&LList->GetEngine(0)->ClassType(), &SourceEngineClass<TImporterA>());
  EXPECT_EQ(&LList->GetEngine(1)->ClassType(), &SourceEngineClass<TImporterB>());
  EXPECT_EQ(&LList->GetEngine(2)->ClassType(), &SourceEngineClass<TImporterD>());
  ResetAnswers();
}

TEST(KvSourceProbe, ASizeMatchUnderAForeignExtensionComesAfterTheOwnExtension) {
  ResetAnswers();
  std::vector<uint8_t> LData(16512, 0);
  TKvMemoryLoadSource LSource("pic.scr", LData.data(), static_cast<int32_t>(LData.size()), false);
  // A generic load header and the size (9), the own extension (5), a
  // format's header alone (8), the size alone (1).
  TImporterA::Answer = [](TKvLoadSource&) -> TKvMatchFlags { return mfHeader | mfSize; };
  TImporterB::Answer = [](TKvLoadSource&) -> TKvMatchFlags { return mfExtension | mfSize; };
  TImporterC::Answer = [](TKvLoadSource&) -> TKvMatchFlags { return mfHeader; };
  TImporterD::Answer = [](TKvLoadSource&) -> TKvMatchFlags { return mfSize; };
  auto LList = LSource.MatchEngines(Classes());
  ASSERT_EQ(LList->GetCount(), 4);
  EXPECT_EQ(&LList->GetEngine(0)->ClassType(), &SourceEngineClass<TImporterC>());
  EXPECT_EQ(&LList->GetEngine(1)->ClassType(), &SourceEngineClass<TImporterB>());
  EXPECT_EQ(&LList->GetEngine(2)->ClassType(), &SourceEngineClass<TImporterA>());
  EXPECT_EQ(LList->GetEngine(2)->Rank, 9);  // the rank itself stays
  EXPECT_EQ(&LList->GetEngine(3)->ClassType(), &SourceEngineClass<TImporterD>());

  // A name pattern is more than the size; without an own-extension reader the
  // ranks alone decide.
  TImporterA::Answer = [](TKvLoadSource&) -> TKvMatchFlags { return mfHeader | mfName | mfSize; };
  LList = LSource.MatchEngines(Classes());
  EXPECT_EQ(&LList->GetEngine(0)->ClassType(), &SourceEngineClass<TImporterA>());
  TImporterA::Answer = [](TKvLoadSource&) -> TKvMatchFlags { return mfHeader | mfSize; };
  TImporterB::Answer = nullptr;
  LList = LSource.MatchEngines(Classes());
  ASSERT_EQ(LList->GetCount(), 3);
  EXPECT_EQ(&LList->GetEngine(0)->ClassType(), &SourceEngineClass<TImporterA>());
  EXPECT_EQ(&LList->GetEngine(1)->ClassType(), &SourceEngineClass<TImporterC>());
  ResetAnswers();
}

TEST(KvSourceProbe, TheContentOrdersTiesAndPutsNoiseOnTheSizeAloneLast) {
  std::vector<uint8_t> LData(64, 0);
  TKvMemoryLoadSource LSource("x.dat", LData.data(), static_cast<int32_t>(LData.size()), false);
  struct TReading {
    TKvMatchFlags Flags;
    double Score;
  };
  const struct {
    const char* What;
    TReading A, B, C, D;
    std::string Order;
  } cases[] = {
      // Pictures first; one clearly better than a first that is no clear
      // picture goes before it; noise on the size alone last.
      {"ties", {mfSize, 0.05}, {mfSize, 0.6}, {mfSize, 0.2}, {mfSize, 0.8}, "BDCA"},
      {"two clear pictures are a real tie", {mfSize, 0.5}, {mfSize, 0.9}, {0, 0}, {0, 0}, "AB"},
      {"not clearly better", {mfSize, 0.1}, {mfSize, 0.14}, {0, 0}, {0, 0}, "AB"},
      // A load header does not keep bytes that give no picture above one.
      {"no picture with a load header", {mfHeader | mfSize, -1}, {mfSize, 0.5}, {0, 0}, {0, 0}, "BA"},
      {"noise under the own extension stays", {mfExtension, -1}, {mfSize, 0.5}, {0, 0}, {0, 0}, "AB"},
      // A reading the file bears out keeps its place however plain its
      // picture: the score orders readings of equal evidence only.
      {"a plain picture laid out as its format's", {mfLayout | mfSize, 0.05}, {mfSize, 0.2}, {mfSize, 0.25}, {0, 0},
       "ABC"},
      {"a plain picture behind its header", {mfHeader | mfSize, 0.05}, {mfSize, 0.5}, {0, 0}, {0, 0}, "AB"},
      {"equal evidence", {mfLayout | mfSize, 0.05}, {mfLayout | mfSize, 0.5}, {0, 0}, {0, 0}, "BA"},
      // Bytes that give no picture at all in a reading go after the noise
      // another reading makes of them.
      {"tied readings that are no picture", {mfHeader, -1}, {mfHeader, 0.05}, {mfHeader, 0.5}, {0, 0}, "CBA"},
      {"nothing is a picture", {mfSize, -1}, {mfSize, 0.05}, {0, 0}, {0, 0}, "BA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    ResetAnswers();
    auto set = [](auto* AClass, const TReading& AReading) {
      using T = std::remove_pointer_t<decltype(AClass)>;
      T::Answer = [f = AReading.Flags](TKvLoadSource&) { return f; };
      T::Score = AReading.Score;
    };
    set(static_cast<TImporterA*>(nullptr), c.A);
    set(static_cast<TImporterB*>(nullptr), c.B);
    set(static_cast<TImporterC*>(nullptr), c.C);
    set(static_cast<TImporterD*>(nullptr), c.D);
    auto LList = LSource.FindEngines(Classes());
    std::string order;
    for (int i = 0; i < LList->GetCount(); ++i) {
      const TKvSourceEngineClass& k = LList->GetEngine(i)->ClassType();
      order += &k == &SourceEngineClass<TImporterA>()   ? 'A'
               : &k == &SourceEngineClass<TImporterB>() ? 'B'
               : &k == &SourceEngineClass<TImporterC>() ? 'C'
                                                        : 'D';
    }
    EXPECT_EQ(order, c.Order);
  }
  // A reading neither tied nor on the size alone is not decoded.
  ResetAnswers();
  TImporterA::Answer = [](TKvLoadSource&) -> TKvMatchFlags { return mfHeader; };
  TImporterB::Answer = [](TKvLoadSource&) -> TKvMatchFlags { return mfSize; };
  LSource.FindEngines(Classes());
  EXPECT_EQ(TImporterA::Measured, 0);
  EXPECT_EQ(TImporterB::Measured, 1);
  ResetAnswers();
}

TEST(KvSourceEngine, PlausibilityOfTheDecodedPicture) {
  std::vector<uint8_t> LData(64, 0);
  TKvMemoryLoadSource LSource("x.dat", LData.data(), static_cast<int32_t>(LData.size()), false);
  const struct {
    const char* What;
    std::function<std::unique_ptr<TKvBitmap>()> Picture;
    bool IsPicture;
  } cases[] = {
      {"drawn", [] { return Picture4(320, 200, [](int x, int y) { return DrawnScenePen(x, y, 320, 200, 8); }); }, true},
      {"one colour", [] { return Picture4(64, 64, [](int, int) { return 5; }); }, true},
      {"one row", [] { return Picture4(64, 1, NoisePen); }, true},
      {"noise", [] { return Picture4(256, 192, NoisePen); }, false},
      {"noise in two pens", [] { return Picture4(256, 192, [](int x, int y) { return NoisePen(x, y) & 1; }); }, false},
      {"nothing decoded", [] { return std::unique_ptr<TKvBitmap>(); }, false},
      {"decoding fails", []() -> std::unique_ptr<TKvBitmap> { RaiseTruncatedData(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TPictureImporter::Picture = c.Picture;
    // An engine measures its picture once.
    TPictureImporter LEngine(LSource);
    EXPECT_EQ(LEngine.Plausibility() >= MinPicturePlausibility, c.IsPicture) << LEngine.Plausibility();
  }
  // Text is never a picture, whatever it decodes to.
  const std::string LText = "\tld a,(hl)\n\tinc hl\n\tdjnz loop\t; next\n";
  TKvMemoryLoadSource LTextSource("x.z80", reinterpret_cast<const uint8_t*>(LText.data()),
                                  static_cast<int32_t>(LText.size()), false);
  TPictureImporter LTextEngine(LTextSource);
  TPictureImporter::Picture = cases[0].Picture;
  EXPECT_LT(LTextEngine.Plausibility(), MinPicturePlausibility);
  TPictureImporter::Picture = nullptr;
}

// The plausibility counts how often each colour occurs and sums their
// shares in the order of the colours' values: its figures are pinned bit for
// bit, for the first readings of every probe rest on them.
TEST(KvSourceEngine, PicturePlausibilityIsPinned) {
  auto photo = [] {
    auto b = std::make_unique<TKvBitmap24>(300, 200);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 300; ++x)
        b->SetPixel(x, y,
                    (x * 255 / 299) << 16 | (y * 255 / 199) << 8 |
                        (NoisePen(x, y) * 3));
    return b;
  };
  const struct {
    const char *What;
    std::unique_ptr<TKvBitmap> Picture;
    double Plausibility;
  } cases[] = {
      {"drawn",
       Picture4(320, 200,
                [](int x, int y) { return DrawnScenePen(x, y, 320, 200, 8); }),
       0x1.61f9bf5e16e5ap-1},
      {"noise", Picture4(256, 192, NoisePen), 0x1.5302569d134d2p-10},
      {"a photograph of many colours", photo(), 0x1.9316984594838p-9},
      {"tall and narrow",
       Picture4(3, 70000, [](int x, int y) { return (x + y / 7) % 3; }),
       -0x1.24a525b327ea3p-4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(PicturePlausibility(*c.Picture), c.Plausibility);
  }
}

namespace {

// Every figure of a grid fit, for comparing fits bit for bit.
std::vector<double> GridFigures(const TKvGridFit& AFit) {
  std::vector<double> r{AFit.Spread,       AFit.FigureSpread,
                        static_cast<double>(AFit.Edges), static_cast<double>(AFit.FigureEdges),
                        AFit.FlatAreas,    AFit.HalvesOneWay,
                        AFit.HalvesAgree,  AFit.Repeats,
                        AFit.PlacesDiffer, static_cast<double>(AFit.PlacePixels),
                        static_cast<double>(AFit.PlaceColours), static_cast<double>(AFit.Unit),
                        AFit.Cells ? 1.0 : 0.0, AFit.Packed ? 1.0 : 0.0,
                        AFit.Coherence,    AFit.Grain,
                        AFit.OneColour ? 1.0 : 0.0};
  return r;
}

}  // namespace

// The measures read the rows of the plain bitmaps from their memory a byte
// at a time, of any other (here a mirrored one) through GetPixel, and count
// an indexed picture's colours by index: one picture gives the same figures
// bit for bit in every layout, with two pens of one colour, rows that end
// inside a byte, and row pairs that follow one another or lie apart.
TEST(KvSourceEngine, TheMeasuresReadEveryBitmapLayoutAlike) {
  // Pens 8 to 15 show the colours of pens 0 to 7.
  TKvPalette256 palette;
  for (int i = 0; i < 16; ++i)
    palette.AddRGB(i & 4 ? 255 : 0, i & 2 ? 255 : 0, i & 1 ? 255 : 0);
  for (const auto& size : {std::pair{203, 100}, std::pair{203, 1000}, std::pair{1026, 300}})
    for (const int pens : {2, 16}) {
      // Plain copies: the lambdas below capture them, which clang does not
      // allow of structured bindings.
      const int width = size.first, height = size.second;
      SCOPED_TRACE(testing::Message() << width << "x" << height << ", " << pens << " pens");
      auto pen = [&](int x, int y) {
        return (DrawnScenePen(x, y, width, height, 8) + (NoisePen(x / 3, y / 2) < 3 ? 8 : 0)) % pens;
      };
      std::vector<std::unique_ptr<TKvBitmap>> layouts;
      auto draw = [&](std::unique_ptr<TKvBitmap> ABitmap, bool AMirrored) {
        ABitmap->MirrorX = AMirrored;
        const bool trueColour = ABitmap->BitCount > 8;
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x)
            ABitmap->SetPixel(x, y, trueColour ? static_cast<int>(palette.GetRGBQuad(pen(x, y))) : pen(x, y));
        layouts.push_back(std::move(ABitmap));
      };
      for (const bool mirrored : {false, true}) {
        if (pens == 2) draw(std::make_unique<TKvBitmap1>(width, height, &palette), mirrored);
        draw(std::make_unique<TKvBitmap4>(width, height, &palette), mirrored);
        draw(std::make_unique<TKvBitmap8>(width, height, &palette), mirrored);
        draw(std::make_unique<TKvBitmap24>(width, height), mirrored);
      }
      TKvBitmap& first = *layouts.front();
      const double plausibility = PicturePlausibility(first);
      const std::vector<double> fit = GridFigures(MeasureGridFit(first, 16, 4, false)),
                                cells = GridFigures(MeasureGridFit(first, 8, 8, true));
      for (const auto& b : layouts) {
        SCOPED_TRACE(testing::Message() << b->BitCount << " bits" << (b->MirrorX ? ", mirrored" : ""));
        EXPECT_EQ(PicturePlausibility(*b), plausibility);
        EXPECT_EQ(GridFigures(MeasureGridFit(*b, 16, 4, false)), fit);
        EXPECT_EQ(GridFigures(MeasureGridFit(*b, 8, 8, true)), cells);
      }
    }
}

TEST(KvSourceEngine, LooksLikeText) {
  auto text = [](const std::string& A) {
    return LooksLikeText(TKvBytes(reinterpret_cast<const uint8_t*>(A.data()), static_cast<int64_t>(A.size())));
  };
  const std::string LSource = "loop:\tld a,(hl)\r\n\tdjnz loop\r\n";
  EXPECT_TRUE(text(LSource));
  EXPECT_TRUE(text("; \xD0\xBA\xD0\xB0\xD1\x80\xD1\x82\xD0\xB8\xD0\xBD\xD0\xBA\xD0\xB0 drawn\n"));  // UTF-8
  EXPECT_FALSE(text(LSource + std::string(1, '\0') + LSource));
  EXPECT_FALSE(text("\xFF\xFE\x80\x90 ld a,b\n"));
  EXPECT_FALSE(text(""));
  std::string LMostly = LSource + LSource + LSource;
  LMostly[3] = LMostly[9] = LMostly[20] = static_cast<char>(0x9F);  // 3 stray bytes in 96
  EXPECT_TRUE(text(LMostly));
  LMostly[30] = LMostly[40] = static_cast<char>(0x9F);
  EXPECT_FALSE(text(LMostly));
  // Past ASCII only well-formed UTF-8 is text: a line of one sequence over
  // and over reads as text exactly when the sequence is a character.
  const struct {
    const char* bytes;
    bool character;
  } sequences[] = {
      {"\xC3\xA9", true},  {"\xE2\x82\xAC", true}, {"\xF0\x9F\x8E\xA8", true},
      {"\xC0\xAF", false}, {"\xC1\xBF", false},      // leads of overlong forms only
      {"\xE0\x80\xAF", false}, {"\xED\xA0\x80", false},  // overlong, a surrogate
      {"\xF4\x90\x80\x80", false}, {"\xF5\x80\x80\x80", false},  // past U+10FFFF
      {"\x1B[0m", false},  // a control character
  };
  for (const auto& c : sequences) {
    std::string line = "; ";
    for (int i = 0; i < 20; ++i) line += c.bytes;
    EXPECT_EQ(text(line + "\n"), c.character) << line;
  }
}

TEST(KvSourceProbe, UnwrapsPlus3DosAndHobetaWhenNothingMatches) {
  ResetAnswers();
  std::vector<uint8_t> LPayload(6912);
  for (size_t i = 0; i < LPayload.size(); ++i) LPayload[i] = static_cast<uint8_t>(i * 7);
  // The inner file is seen as "file.dat": only header and size answers remain.
  TImporterA::Answer = [&](TKvLoadSource& S) -> TKvMatchFlags {
    if (S.GetExtension() == ".scr") return mfExtension;
    if (S.GetFileName() == "file.dat" && S.GetSize() == 6912 &&
        std::memcmp(S.GetData(), LPayload.data(), LPayload.size()) == 0)
      return mfSize;
    return 0;
  };

  struct Case { const char* Name; std::vector<uint8_t> File; bool Unwraps; };
  std::vector<Case> LCases;
  LCases.push_back({"plus3", Plus3DosFile(LPayload), true});
  LCases.push_back({"hobeta", HobetaFile(LPayload), true});
  auto LBadSum = HobetaFile(LPayload);
  LBadSum[15] ^= 1;
  LCases.push_back({"hobeta with a wrong sum", LBadSum, false});
  auto LBadSize = Plus3DosFile(LPayload);
  LBadSize[11] ^= 1;
  LCases.push_back({"plus3 with a wrong size", LBadSize, false});
  LCases.push_back({"plus3 header alone", Plus3DosFile({}), false});  // exactly 128 bytes
  auto LShortSectors = HobetaFile(LPayload);
  LShortSectors.pop_back();
  LCases.push_back({"hobeta one byte short", LShortSectors, false});

  for (Case& LCase : LCases) {
    TKvMemoryLoadSource LSource("outer.$c", LCase.File.data(), static_cast<int32_t>(LCase.File.size()), false);
    auto LList = LSource.FindEngines(Classes());
    EXPECT_EQ(LList->GetCount(), LCase.Unwraps ? 1 : 0) << LCase.Name;
    EXPECT_EQ(LSource.GetInner() != nullptr, LCase.Unwraps) << LCase.Name;
    if (LCase.Unwraps) {
      EXPECT_EQ(LList->GetEngine(0)->Source, LSource.GetInner());
      EXPECT_EQ(LSource.GetInner()->GetExtension(), ".dat");
      // A second probe does not unwrap again.
      EXPECT_EQ(LSource.FindEngines(Classes())->GetCount(), 0) << LCase.Name;
    }
  }

  // An outer file that matches by itself is never unwrapped.
  auto LFile = HobetaFile(LPayload);
  TKvMemoryLoadSource LNamed("x.scr", LFile.data(), static_cast<int32_t>(LFile.size()), false);
  auto LList = LNamed.FindEngines(Classes());
  ASSERT_EQ(LList->GetCount(), 1);
  EXPECT_EQ(LList->GetEngine(0)->MatchFlags, mfExtension);
  EXPECT_EQ(LNamed.GetInner(), nullptr);
  ResetAnswers();
}

TEST(KvFileLoadSource, ReadsTheFileAndCompanionsOfItsFolderOnly) {
  const fs::path LFolder = MakeTempFolder("files");
  WriteFile(LFolder / "Picture.SCR", {1, 2, 3});
  WriteFile(LFolder / "picture.pal", {9, 8});
  fs::create_directories(LFolder / "sub");
  WriteFile(LFolder / "sub" / "x.pal", {7});
  WriteFile(LFolder.parent_path() / ("kvsrc_outside_" + std::to_string(::getpid())), {5});

  TKvFileLoadSource LSource((LFolder / "Picture.SCR").string());
  EXPECT_EQ(LSource.GetFileName(), "Picture.SCR");
  EXPECT_EQ(LSource.GetExtension(), ".scr");
  ASSERT_EQ(LSource.GetSize(), 3);
  EXPECT_EQ(LSource.GetData()[2], 3);

  // The opened file comes from the cache whatever the case of the name.
  fs::remove(LFolder / "Picture.SCR");
  const TKvLoadSourceRec* LSelf = LSource.GetFile("PICTURE.scr");
  ASSERT_NE(LSelf, nullptr);
  EXPECT_EQ(LSelf->Data, LSource.GetData());

  // Companion names are matched without regard to case; earlier records stay valid.
  const TKvLoadSourceRec* LPal = LSource.GetFile("PICTURE.PAL");
  ASSERT_NE(LPal, nullptr);
  EXPECT_EQ(LPal->Ext, ".pal");
  EXPECT_EQ(LPal->Size, 2);
  EXPECT_EQ(LSource.GetData()[0], 1);

  // Names that would leave the folder give nothing.
  for (const std::string& LName : {std::string("sub/x.pal"), std::string("../kvsrc_outside_") + std::to_string(::getpid()),
                                  std::string(".."), std::string(""), std::string("/etc/passwd"),
                                  std::string("..\\x.pal"), std::string("missing.kit")})
    EXPECT_EQ(LSource.GetFile(LName), nullptr) << LName;

  // A missing file gives an empty source.
  TKvFileLoadSource LMissing((LFolder / "none.scr").string());
  EXPECT_EQ(LMissing.GetSize(), 0);
  EXPECT_EQ(LMissing.GetData(), nullptr);
  fs::remove(LFolder.parent_path() / ("kvsrc_outside_" + std::to_string(::getpid())));
  fs::remove_all(LFolder);
}

namespace {

// What the classes of one unit work out about a file is worked out once:
// the probe asks every class, then makes engines of those that match.
struct TKeptLayout {
  int Rows = 0;
};
struct TKeptOther {
  int Rows = 0;
};
struct TKeptA : TKvSourceEngineOf<TKeptA> {
  static inline int WorkedOut = 0;
  explicit TKeptA(TKvLoadSource& ASource) : TKvSourceEngineOf(ASource) { Rows = Layout(ASource).Rows; }
  static const TKeptLayout& Layout(TKvLoadSource& ASource) {
    return ASource.Kept<TKeptLayout>([&ASource] { return TKeptLayout{++WorkedOut * 100 + ASource.GetSize()}; });
  }
  static TKvMatchFlags Match(TKvLoadSource& ASource) { return Layout(ASource).Rows ? mfSize : 0; }
  int Rows;
};
struct TKeptB : TKvSourceEngineOf<TKeptB> {
  using TKvSourceEngineOf::TKvSourceEngineOf;
  static TKvMatchFlags Match(TKvLoadSource& ASource) { return TKeptA::Layout(ASource).Rows ? mfSize : 0; }
};

}  // namespace

TEST(KvLoadSource, KeepsWhatTheImportersWorkOutOncePerFile) {
  std::vector<uint8_t> LData(7, 0);
  TKvMemoryLoadSource LSource("a.bin", LData.data(), 7, false);
  const std::vector<const TKvSourceEngineClass*> LClasses{&SourceEngineClass<TKeptA>(), &SourceEngineClass<TKeptB>()};
  auto LList = LSource.MatchEngines(LClasses);
  ASSERT_EQ(LList->GetCount(), 2);
  EXPECT_EQ(TKeptA::WorkedOut, 1);
  EXPECT_EQ(static_cast<TKeptA*>(LList->GetEngine(0))->Rows, 107);
  // Another kind is worked out apart; another file afresh.
  EXPECT_EQ(LSource.Kept<TKeptOther>([] { return TKeptOther{5}; }).Rows, 5);
  EXPECT_EQ(TKeptA::Layout(LSource).Rows, 107);
  TKvMemoryLoadSource LOther("b.bin", LData.data(), 3, false);
  EXPECT_EQ(TKeptA::Layout(LOther).Rows, 203);
  TKeptA::WorkedOut = 0;
}

TEST(KvSourceEngine, HelpersForImporters) {
  std::vector<uint8_t> LData(4, 0);
  TKvMemoryLoadSource LSource("a.scr", LData.data(), 4, false);
  TImporterA LEngine(LSource);
  EXPECT_EQ(LEngine.Palette->Count, 0);
  EXPECT_EQ(LEngine.ColorCount, 16);
  EXPECT_EQ(LEngine.PixelAspect, pa1_1);

  int LPaper = 0, LInk = 0;
  TKvSourceEngine::DecodeZxAttribute(0x47, LPaper, LInk);
  EXPECT_EQ(LInk, 15);
  EXPECT_EQ(LPaper, 8);
  TKvSourceEngine::DecodeZxAttribute(0xC7, LPaper, LInk);
  EXPECT_EQ(LInk, 15);
  EXPECT_EQ(LPaper, 8);
  TKvSourceEngine::DecodeZxAttribute(0x3A, LPaper, LInk);
  EXPECT_EQ(LInk, 2);
  EXPECT_EQ(LPaper, 7);

  LEngine.SetZxSpectrumPalette(0xCD);
  ASSERT_EQ(LEngine.Palette->Count, 16);
  EXPECT_EQ(LEngine.Palette->GetStdRGB(2), StdRGBColor(0xCD, 0, 0));
  EXPECT_EQ(LEngine.Palette->GetStdRGB(5), StdRGBColor(0, 0xCD, 0xCD));
  EXPECT_EQ(LEngine.Palette->GetStdRGB(14), StdRGBColor(255, 255, 0));

  LEngine.SetMonoGigaScreenPalette();
  EXPECT_EQ(LEngine.ColorCount, 2);
  ASSERT_EQ(LEngine.Palette2->Count, 2);
  EXPECT_EQ(LEngine.Palette->Count, 4);

  const uint8_t LBytes[] = {0x01, 0x80, 0xF0};
  uint8_t LOut[3] = {};
  TKvSourceEngine::ReadBytesReversed(LOut, LBytes);
  EXPECT_EQ(LOut[0], 0x80);
  EXPECT_EQ(LOut[1], 0x01);
  EXPECT_EQ(LOut[2], 0x0F);

  LEngine.Width = 256;
  LEngine.Height = 192;
  LEngine.Bits = 4;
  EXPECT_EQ(LEngine.GetSizeText(), " 256x192x4");
}

TEST(KvSourceEngine, PixelWritersFollowTheirBitOrder) {
  TKvBitmap8 LMain(16, 2, nullptr);
  TKvBitmap8 LPlaneA(16, 2, nullptr);
  TKvBitmap8 LPlaneB(16, 2, nullptr);
  auto Row = [](TKvBitmap8& B, int Y, int AFrom, int ACount) {
    std::string LText;
    for (int x = AFrom; x < AFrom + ACount; ++x) LText += std::to_string(B.GetPixel(x, Y)) + ",";
    return LText;
  };
  // 8 pixels a byte from bit 7, and from bit 0.
  TKvSourceEngine::PutPlanes2x1(&LMain, &LPlaneA, &LPlaneB, 0x81, 0x03, 1, 0, 8);
  EXPECT_EQ(Row(LMain, 0, 8, 8), "2,0,0,0,0,0,1,3,");
  EXPECT_EQ(Row(LPlaneA, 0, 8, 8), "1,0,0,0,0,0,0,1,");
  TKvSourceEngine::PutPlanes2x1Lsb(&LMain, nullptr, nullptr, 0x81, 0x03, 0, 1, 3);
  EXPECT_EQ(Row(LMain, 1, 0, 4), "3,1,0,0,");  // only three pixels written
  // 2-bit and 4-bit forms.
  TKvSourceEngine::PutPixels2Bit(&LMain, 0x1B, 0, 0, 4);
  EXPECT_EQ(Row(LMain, 0, 0, 4), "0,1,2,3,");
  TKvSourceEngine::PutPixels4Bit(&LMain, 0x5A, 2, 0, 2);
  EXPECT_EQ(Row(LMain, 0, 4, 2), "10,5,");  // the low nibble first
  TKvSourceEngine::PutPlanes2x2(&LMain, nullptr, nullptr, 0xE4, 0x1B, 2, 1, 4);
  EXPECT_EQ(Row(LMain, 1, 8, 4), "12,9,6,3,");
  // Ink and paper.
  TKvSourceEngine::PutInkPaperByte(&LMain, 0xA0, 7, 9, 0, 0, 8);
  EXPECT_EQ(Row(LMain, 0, 0, 4), "9,7,9,7,");
  TKvSourceEngine::PutInkPaperNibble(&LMain, 0x5F, 1, 2, 3, 0, 8);
  EXPECT_EQ(Row(LMain, 0, 12, 4), "1,2,1,2,");
  TKvSourceEngine::PutInkPaperPlanes(&LMain, &LPlaneA, &LPlaneB, 0x80, 0x00, 1, 2, 3, 4, 1, 1, 1);
  EXPECT_EQ(Row(LMain, 1, 8, 1), "35,");
  // A row writes what it holds; pixels beyond the bitmap are skipped.
  const uint8_t LBytes[] = {0xFF, 0x00, 0x55};
  TKvSourceEngine::PutPixels2BitRow(&LMain, LBytes, 3, 0);
  EXPECT_EQ(Row(LMain, 0, 12, 4), "3,3,3,3,");
}

namespace {

// A declared importer: its Format makes both its picture and its Match.
struct TDeclaredImporter : TKvSourceEngineOf<TDeclaredImporter> {
  static const TKvSourceFormat Format;
  using TKvSourceEngineOf::TKvSourceEngineOf;
};
const TKvSourceFormat TDeclaredImporter::Format{.Platform = "Test", .Width = 16, .Height = 8, .Bits = 1,
                                                .Kind = " B/W", .PixelAspect = pa2_1, .Size = 16, .Extensions = {".tst"}};

// The same picture, but recognised by a header: its own Match hides the
// Format's.
struct TDeclaredHeaderImporter : TKvSourceEngineOf<TDeclaredHeaderImporter> {
  static constexpr TKvSourceFormat Format{.Platform = "Test", .Width = 16, .Height = 8, .Bits = 1};
  using TKvSourceEngineOf::TKvSourceEngineOf;
  static TKvMatchFlags Match(TKvLoadSource& ASource) {
    return ASource.GetBytes().Same(0, "T", 1) ? WithOwnExtension(ASource, mfHeader, {".tst", ".tsx"}) : 0;
  }
};

}  // namespace

TEST(KvSourceEngine, DeclaredImportersTakeTheirPictureAndMatchFromTheFormat) {
  struct Case {
    const char* Name;
    size_t Size;
    TKvMatchFlags Sized, Headed;
  } cases[] = {
      {"a.tst", 16, mfSize | mfExtension, mfHeader | mfExtension},
      {"A.TST", 16, mfSize | mfExtension, mfHeader | mfExtension},
      {"a.tsx", 16, mfSize, mfHeader | mfExtension},
      {"a.bin", 16, mfSize, mfHeader},
      {"tst", 16, mfSize, mfHeader},  // no extension at all
      {"a.tst", 17, 0, mfHeader | mfExtension},
      {"a.tst", 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(c.Size, 'T');
    TKvMemoryLoadSource source(c.Name, bytes.data(), static_cast<int32_t>(bytes.size()), false);
    EXPECT_EQ(SourceEngineClass<TDeclaredImporter>().Match(source), c.Sized) << c.Name << " " << c.Size;
    EXPECT_EQ(SourceEngineClass<TDeclaredHeaderImporter>().Match(source), c.Headed) << c.Name << " " << c.Size;
  }

  std::vector<uint8_t> bytes(16, 0);
  TKvMemoryLoadSource source("a.tst", bytes.data(), 16, false);
  auto engine = SourceEngineClass<TDeclaredImporter>().Create(source);
  EXPECT_EQ(engine->Width, 16);
  EXPECT_EQ(engine->Height, 8);
  EXPECT_EQ(engine->Bits, 1);
  EXPECT_EQ(engine->PixelAspect, pa2_1);
  EXPECT_EQ(engine->Description, "Test 16x8x1 B/W image");
  EXPECT_EQ(engine->GetBytes().Data(), bytes.data());
  EXPECT_EQ(SourceEngineClass<TDeclaredHeaderImporter>().Create(source)->Description, "Test 16x8x1 image");
}
