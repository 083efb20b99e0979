// The first reading of files whose size several modes share, where nothing
// but the bytes tells the mode: pictures of several kinds converted by the
// program's own converters and named without the extension that names the
// mode, dumps one byte short, and bytes of code or noise of those sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "KvTestHarness.h"
#include "importers/KvEveryModeWalk.h"
#include "importers/KvTestPictures.h"
#include "platforms/KvPlatformAmstradCPC.h"
#include "platforms/KvSavePlatformAmstradCPC.h"
#include "platforms/KvSavePlatformBBCMicro.h"
#include "platforms/KvSavePlatformElectronikaMS0515.h"
#include "platforms/KvSavePlatformSAMCoupe.h"
#include "platforms/KvSavePlatformZxSpectrum.h"
#include "platforms/KvPlatformZxSpectrum.h"

namespace {

// Thin lines all over: lines one pixel wide across the picture, slanting and
// straight, and rings, in white and yellow on black.
std::unique_ptr<TBitmap32> LineArt(int AWidth, int AHeight) {
  auto p = SolidPicture(AWidth, AHeight, 0x000000);
  auto put = [&](int x, int y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < AWidth && y < AHeight) *p->GetPixelPtr(x, y) = 0xFF000000u | c;
  };
  for (int k = -AHeight; k < AWidth; k += 13)
    for (int y = 0; y < AHeight; ++y) put(k + y * 2 / 3, y, 0xFFFFFF);
  for (int y = 7; y < AHeight; y += 29)
    for (int x = 0; x < AWidth; ++x) put(x, y, 0xFFFF00);
  for (int r = 10; r < AHeight / 2; r += 17)
    for (int a = 0; a < 720; ++a)
      put(AWidth / 2 + static_cast<int>(r * std::cos(a * 3.14159265 / 360) * AWidth / AHeight),
          AHeight / 2 + static_cast<int>(r * std::sin(a * 3.14159265 / 360)), 0xFFFFFF);
  return p;
}

const struct {
  const char* Name;
  std::unique_ptr<TBitmap32> (*Draw)(int, int);
  TKvDitherMethod Dither;
} Kinds[] = {
    {"title card", TitleCard, dmFloydSteinberg},
    {"photograph", Photograph, dmFloydSteinberg},
    {"mostly flat", MostlyFlat, dmFloydSteinberg},
    {"dithered background", DitheredBackground, dmFloydSteinberg},
    {"few colours", FewColours, dmNone},
    {"line art", LineArt, dmNone},
};

// A mode of a machine, the file its converter writes and the importer of it.
struct TModeCase {
  const TKvDestEngineClass* Class;
  const char* Importer;
  const char* Name;  // the name the file is opened under
};

std::vector<TModeCase> ModeCases() {
  const std::string bbc = "KvOpenPlatformBBCMicro::TKvBBCMicro";
  static const std::string names[] = {bbc + "0Engine", bbc + "1Engine", bbc + "2Engine", bbc + "4Engine",
                                      bbc + "5Engine"};
  return {
      {&DestEngineClass<TKvBBCMicro0Engine>(), names[0].c_str(), "TITLE"},
      {&DestEngineClass<TKvBBCMicro1Engine>(), names[1].c_str(), "TITLE"},
      {&DestEngineClass<TKvBBCMicro2Engine>(), names[2].c_str(), "pic.dat"},
      {&DestEngineClass<TKvBBCMicro4Engine>(), names[3].c_str(), "SCREEN"},
      {&DestEngineClass<TKvBBCMicro5Engine>(), names[4].c_str(), "pic.dat"},
      {&DestEngineClass<TKvMS0515Engine>(), "KvOpenPlatformElectronikaMS0515::TKvMS0515Engine", "pic.scr"},
      {&DestEngineClass<TKvMS0515HiResolutionEngine>(), "KvOpenPlatformElectronikaMS0515::TKvMS0515BWEngine",
       "pic.scr"},
      {&DestEngineClass<TKvAmstradCPCMode0Engine>(), "TKvAmstradCPCMode0SourceEngine", "pic.scr"},
      {&DestEngineClass<TKvAmstradCPCMode1Engine>(), "TKvAmstradCPCMode1SourceEngine", "pic.scr"},
      {&DestEngineClass<TKvAmstradCPCMode2Engine>(), "TKvAmstradCPCMode2SourceEngine", "pic.scr"},
      {&DestEngineClass<TKvZxSpectrumEngine>(), "TKvZxSpectrumColorEngine", "pic.bin"},
      {&DestEngineClass<TKvZxSpectrumEngine>(), "TKvZxSpectrumColorEngine", "pic.bmp"},
  };
}

// The screen file the conversion wrote, as the machine keeps it without a
// header: a CPC screen without its header, display block and palette file,
// so that nothing but the pixels tells the mode.
TKvTestBytes ScreenFile(const TKvConversion& AConverted, const TKvDestEngineClass& AClass) {
  TKvTestBytes f = AConverted.File(0);
  if (AClass.GetPlatformName() != "Amstrad CPC") return f;
  f.erase(f.begin(), f.begin() + AmsdosHeaderSize);
  f.resize(CPCScrBodySize);
  for (int block = 0; block < 8; ++block) std::fill_n(f.begin() + 2048 * block + 2000, 48, 0);
  return f;
}

}  // namespace

// Pictures whose mode the bytes do not tell, and why: the mode stays on
// offer, after the reading the ranks and the registration put first.
struct TKvUntold {
  const char* Platform;
  const char* Mode;
  const char* Kind;
  const char* Reason;
};
const TKvUntold Untold[] = {
    {"Amstrad CPC", "2 640x200x1", "dithered background",
     "a checker that every mode reads as a checker, flat areas in pens 0 and 1 of mode 2, which every mode reads "
     "flat (bytes 00 and FF), and a dither of lone dots: read in mode 1, the dots are lone dots of a pen of "
     "their own and the figure's sides a column of another, a picture of four pens as whole as mode 2's of two; "
     "no area, no edge and no unit tells the modes apart, and mode 1 is the machine's start-up mode"},
    {"Amstrad CPC", "2 640x200x1", "few colours",
     "white blocks on black: bytes 00 and FF, flat in every mode, but for a byte at either side of a block, which "
     "every mode shows as a column a byte wide of a pen of its own; the start-up mode comes first"},
};

const TKvUntold* FindUntold(const TKvDestEngineClass& AClass, const char* AKind) {
  for (const TKvUntold& u : Untold)
    if (AClass.GetPlatformName() == u.Platform && AClass.GetModeName() == u.Mode && std::string(AKind) == u.Kind)
      return &u;
  return nullptr;
}

TEST(KvModeOfASize, PicturesOpenFirstInTheModeTheyWereDrawnIn) {
  for (const TModeCase& m : ModeCases())
    for (const auto& kind : Kinds) {
      SCOPED_TRACE(testing::Message() << m.Class->GetPlatformName() << " " << m.Class->GetModeName() << ", "
                                      << kind.Name << ", " << m.Name);
      auto options = m.Class->Create()->CreateOptions();
      auto picture = kind.Draw(options->GetWidth(), options->GetHeight());
      const TKvConversion converted = ConvertPicture(
          *m.Class, *picture, [&kind](TKvDestEngineOptions& AOptions) { AOptions.SetDitherMethod(kind.Dither); });
      TKvProbe p(m.Name, ScreenFile(converted, *m.Class));
      ASSERT_NE(p.First(), nullptr);
      if (const TKvUntold* untold = FindUntold(*m.Class, kind.Name))
        EXPECT_GT(p.Position(m.Importer), 0) << untold->Reason;
      else
        EXPECT_EQ(p.First()->ClassType().GetClassName(), m.Importer);
    }
}

namespace {

std::unique_ptr<TBitmap32> Landscape2(int AWidth, int AHeight) { return Landscape(AWidth, AHeight, 5); }
std::unique_ptr<TBitmap32> Texture2(int AWidth, int AHeight) { return Texture(AWidth, AHeight, 7); }

// Colour bands with a dark disc and a light box, drawn at 640 x 480 and
// fitted to AWidth x AHeight by the mean of the pixels each one covers.
std::unique_ptr<TBitmap32> FittedBands(int AWidth, int AHeight) {
  auto large = SolidPicture(640, 480, 0);
  static const uint32_t colours[] = {0xFF0000, 0xFF8000, 0xFFFF00, 0x00C000, 0x0080FF, 0x4000C0, 0xC000C0, 0xFFFFFF};
  for (int k = 0; k < 8; ++k) FillRect(*large, 0, k * 60, 640, 60, colours[k]);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      if ((x - 200) * (x - 200) + (y - 240) * (y - 240) < 110 * 110) *large->GetPixelPtr(x, y) = 0xFF202020u;
  FillRect(*large, 380, 120, 180, 220, 0xE0E0E0);
  return FitByMean(*large, AWidth, AHeight);
}

// A ZX screen of one attribute for every cell, bright white paper and black
// ink, over a photograph dithered to black and white (Floyd-Steinberg), as
// loading screens in one colour are.
TKvTestBytes OneAttributeScreen(uint32_t ASeed) {
  const auto picture = DitheredToBlackAndWhite(*Landscape(256, 192, ASeed));
  TKvTestBytes screen(ZxScreenSize, 0);
  for (int y = 0; y < 192; ++y)
    for (int x = 0; x < 256; ++x)
      if (*picture->GetPixelPtr(x, y) == 0xFF000000u)
        screen[static_cast<size_t>(ZxRowOffset(y) + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
  std::fill(screen.begin() + ZxBitmapSize, screen.end(), 0x78);
  return screen;
}

}  // namespace

// More pictures of the kinds people make, each converted by the program and
// named without the extension that tells the mode: photographs dithered
// through every mode of a size, colour patches drawn on the attribute
// cells, colour bands fitted from a larger picture, text on a grey ground,
// a plasma dithered all over to one bit a pixel (bytes as varied as code's),
// mostly flat pictures without a dither; each opens first in its mode. The
// SAM Coupé's screens are the machine's own files of the screen and its
// palette block, of one size in modes 3 and 4.
TEST(KvModeOfASize, PhotographsPatchesBandsAndTextOpenFirstInTheirMode) {
  const std::string bbc = "KvOpenPlatformBBCMicro::TKvBBCMicro";
  const std::string zx = "TKvZxSpectrumColorEngine";
  const std::string mc = "KvOpenPlatformElectronikaMS0515::TKvMS0515";
  const std::string sam = "KvOpenPlatformSAMCoupe::TKvSAMCoupeMode";
  using TDraw = std::unique_ptr<TBitmap32> (*)(int, int);
  const struct {
    const TKvDestEngineClass* Class;
    std::string Importer;
    const char* Name;
    std::vector<TDraw> Pictures;
    TKvDitherMethod Dither;
    int Stream = 0;  // the file of the conversion: the SAM Coupé screen with its palette block
  } cases[] = {
      {&DestEngineClass<TKvZxSpectrumEngine>(), zx, "loading.bin", {ColourPatches}, dmNone},
      {&DestEngineClass<TKvZxSpectrumEngine>(), zx, "SCREEN", {FittedBands, TextOnGrey, Landscape1, Texture1},
       dmFloydSteinberg},
      {&DestEngineClass<TKvBBCMicro0Engine>(), bbc + "0Engine", "SCREEN", {Landscape1, Texture1, Texture2, Plasma},
       dmFloydSteinberg},
      {&DestEngineClass<TKvBBCMicro0Engine>(), bbc + "0Engine", "SCREEN", {MostlyFlat}, dmNone},
      {&DestEngineClass<TKvBBCMicro1Engine>(), bbc + "1Engine", "SCREEN", {Landscape1, Texture1, Texture2},
       dmFloydSteinberg},
      {&DestEngineClass<TKvBBCMicro2Engine>(), bbc + "2Engine", "SCREEN", {Landscape1, Texture1, Texture2},
       dmFloydSteinberg},
      {&DestEngineClass<TKvBBCMicro4Engine>(), bbc + "4Engine", "SCREEN", {Landscape1, Texture1, Texture2, Plasma},
       dmFloydSteinberg},
      {&DestEngineClass<TKvBBCMicro5Engine>(), bbc + "5Engine", "SCREEN", {Landscape1, Texture1, Texture2},
       dmFloydSteinberg},
      {&DestEngineClass<TKvMS0515HiResolutionEngine>(), mc + "BWEngine", "pic",
       {Landscape1, Landscape2, Texture1, Plasma}, dmFloydSteinberg},
      {&DestEngineClass<TKvMS0515Engine>(), mc + "Engine", "pic", {Landscape1, Texture1}, dmFloydSteinberg},
      {&DestEngineClass<TKvAmstradCPCMode2Engine>(), "TKvAmstradCPCMode2SourceEngine", "pic.scr", {MostlyFlat}, dmNone},
      {&DestEngineClass<KvSavePlatformSAMCoupe::TKvSAMCoupeMode3Engine>(), sam + "3SS3Engine", "pic",
       {Landscape1, Texture1, TextOnGrey, TitleCard, Plasma}, dmFloydSteinberg, 1},
      {&DestEngineClass<KvSavePlatformSAMCoupe::TKvSAMCoupeMode3Engine>(), sam + "3SS3Engine", "pic",
       {TextOnGrey, TitleCard, FewColours}, dmNone, 1},
      {&DestEngineClass<KvSavePlatformSAMCoupe::TKvSAMCoupeMode4Engine>(), sam + "4SS4Engine", "pic",
       {Landscape1, Texture1, TextOnGrey, TitleCard, Plasma, LineArt}, dmFloydSteinberg, 1},
      {&DestEngineClass<KvSavePlatformSAMCoupe::TKvSAMCoupeMode4Engine>(), sam + "4SS4Engine", "pic",
       {Plasma, ColourPatches, DitheredBackground, FewColours}, dmNone, 1},
  };
  for (const auto& c : cases)
    for (size_t k = 0; k < c.Pictures.size(); ++k) {
      SCOPED_TRACE(testing::Message() << c.Class->GetPlatformName() << " " << c.Class->GetModeName() << ", picture "
                                      << k << ", dither " << static_cast<int>(c.Dither) << ", " << c.Name);
      auto options = c.Class->Create()->CreateOptions();
      auto picture = c.Pictures[k](options->GetWidth(), options->GetHeight());
      const TKvConversion converted = ConvertPicture(
          *c.Class, *picture, [&c](TKvDestEngineOptions& AOptions) { AOptions.SetDitherMethod(c.Dither); });
      TKvProbe p(c.Name, c.Stream ? converted.File(c.Stream) : ScreenFile(converted, *c.Class));
      ASSERT_NE(p.First(), nullptr);
      EXPECT_EQ(p.First()->ClassType().GetClassName(), c.Importer);
    }
}

// Pictures whose every row is one colour (bands, a sky), converted without
// a dither or with the ordered one, and drawn pictures of the MC 0515 black
// and white screen: each opens first in the mode that wrote it, named
// without its extension. Rows of one colour have no edges along them in a
// mode of fewer, wider pixels, where another mode's narrower pixels show
// them as stripes: that is no sign the stripes are the picture. The MC 0515
// colour reading of a black and white screen takes its pixel bytes for
// attributes.
TEST(KvModeOfASize, RowsOfOneColourAndDrawnBlackAndWhiteScreensOpenInTheirMode) {
  const std::string bbc = "KvOpenPlatformBBCMicro::TKvBBCMicro";
  using TDraw = std::unique_ptr<TBitmap32> (*)(int, int);
  const std::vector<TDraw> rows = {HorizontalBands, RowGradient};
  const struct {
    const TKvDestEngineClass* Class;
    std::string Importer;
    std::vector<TDraw> Pictures;
    int Stream = 0;  // the file of the conversion: the SAM Coupé screen with its palette block
  } cases[] = {
      {&DestEngineClass<TKvBBCMicro1Engine>(), bbc + "1Engine", rows},
      {&DestEngineClass<TKvBBCMicro2Engine>(), bbc + "2Engine", rows},
      {&DestEngineClass<TKvBBCMicro5Engine>(), bbc + "5Engine", rows},
      {&DestEngineClass<KvSavePlatformSAMCoupe::TKvSAMCoupeMode4Engine>(),
       "KvOpenPlatformSAMCoupe::TKvSAMCoupeMode4SS4Engine", rows, 1},
      {&DestEngineClass<TKvMS0515HiResolutionEngine>(), "KvOpenPlatformElectronikaMS0515::TKvMS0515BWEngine",
       {ColourPatches, HorizontalBands, FewColours, TextOnGrey, TitleCard}},
  };
  for (const auto& c : cases)
    for (size_t k = 0; k < c.Pictures.size(); ++k)
      for (TKvDitherMethod dither : {dmNone, dmOrdered2x2}) {
        SCOPED_TRACE(testing::Message() << c.Class->GetPlatformName() << " " << c.Class->GetModeName() << ", picture "
                                        << k << ", dither " << static_cast<int>(dither));
        auto options = c.Class->Create()->CreateOptions();
        auto picture = c.Pictures[k](options->GetWidth(), options->GetHeight());
        const TKvConversion converted = ConvertPicture(
            *c.Class, *picture, [dither](TKvDestEngineOptions& AOptions) { AOptions.SetDitherMethod(dither); });
        TKvProbe p("SCREEN", converted.File(c.Stream));
        ASSERT_NE(p.First(), nullptr);
        EXPECT_EQ(p.First()->ClassType().GetClassName(), c.Importer);
      }
}

// ZX title screens whose cells hide drawn pixels under equal INK and PAPER
// (a "press a key" line, a caption the program shows later, a figure a
// painter hid), from a few cells to most of the screen: on the machine those
// cells show one colour, and the file opens as the standard screen, named
// as loaders keep such screens, or behind a +3DOS header.
TEST(KvModeOfASize, ZxScreensWithCellsHiddenUnderEqualInkAndPaperOpenAsTheStandardScreen) {
  const struct {
    const char* What;
    std::unique_ptr<TBitmap32> (*Draw)(int, int);
  } pictures[] = {{"lines on black", TitleCard}, {"a caption on grey", TextOnGrey}, {"a figure", DrawnFigure}};
  for (const auto& picture : pictures)
    for (TKvDitherMethod dither : {dmNone, dmFloydSteinberg, dmOrdered2x2}) {
      auto drawn = picture.Draw(256, 192);
      auto setDither = [dither](TKvDestEngineOptions& AOptions) { AOptions.SetDitherMethod(dither); };
      const TKvTestBytes saved = ConvertPicture(DestEngineClass<TKvZxSpectrumEngine>(), *drawn, setDither).File(0);
      for (int share : {1, 5, 20, 50, 80}) {
        SCOPED_TRACE(testing::Message() << picture.What << ", dither " << static_cast<int>(dither) << ", " << share
                                        << "% hidden");
        TKvTestBytes screen = saved;
        ASSERT_GT(HideZxCells(screen, share), 0);
        const std::pair<const char*, TKvTestBytes> files[] = {
            {"loading.bin", screen}, {"SCREEN", screen}, {"TITLE.scr", Plus3DosFile(screen)}};
        for (const auto& [name, bytes] : files) {
          TKvProbe p(name, bytes);
          ASSERT_NE(p.First(), nullptr) << name;
          EXPECT_EQ(p.First()->ClassType().GetClassName(), "TKvZxSpectrumColorEngine") << name;
        }
      }
    }
}

// A ZX screen of one attribute over a dithered photograph opens as the
// standard screen, not as a Spectra reading whose other colours hide half of
// it.
TEST(KvModeOfASize, AOneAttributeZxScreenOpensAsTheStandardScreen) {
  for (uint32_t seed : {1u, 5u, 11u})
    for (const char* name : {"loading.bin", "SCREEN"}) {
      SCOPED_TRACE(testing::Message() << seed << " " << name);
      TKvProbe p(name, OneAttributeScreen(seed));
      ASSERT_NE(p.First(), nullptr);
      EXPECT_EQ(p.First()->ClassType().GetClassName(), "TKvZxSpectrumColorEngine");
    }
}

// Capitals of 8 x 8 pixels, a byte a row with its leftmost pixel in bit 7,
// strokes one pixel wide (as the ZX Spectrum draws its text); Bold doubles
// every stroke to the right (as the BBC Micro and the CPC draw theirs).
uint8_t GlyphRow(char AChar, int ARow, bool ABold) {
  static const uint8_t glyphs[26][7] = {
      {0x18, 0x24, 0x42, 0x42, 0x7E, 0x42, 0x42}, {0x7C, 0x42, 0x42, 0x7C, 0x42, 0x42, 0x7C},
      {0x3C, 0x42, 0x40, 0x40, 0x40, 0x42, 0x3C}, {0x78, 0x44, 0x42, 0x42, 0x42, 0x44, 0x78},
      {0x7E, 0x40, 0x40, 0x7C, 0x40, 0x40, 0x7E}, {0x7E, 0x40, 0x40, 0x7C, 0x40, 0x40, 0x40},
      {0x3C, 0x42, 0x40, 0x4E, 0x42, 0x42, 0x3C}, {0x42, 0x42, 0x42, 0x7E, 0x42, 0x42, 0x42},
      {0x3E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x3E}, {0x02, 0x02, 0x02, 0x02, 0x42, 0x42, 0x3C},
      {0x44, 0x48, 0x50, 0x60, 0x50, 0x48, 0x44}, {0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x7E},
      {0x42, 0x66, 0x5A, 0x42, 0x42, 0x42, 0x42}, {0x42, 0x62, 0x52, 0x4A, 0x46, 0x42, 0x42},
      {0x3C, 0x42, 0x42, 0x42, 0x42, 0x42, 0x3C}, {0x7C, 0x42, 0x42, 0x7C, 0x40, 0x40, 0x40},
      {0x3C, 0x42, 0x42, 0x42, 0x4A, 0x44, 0x3A}, {0x7C, 0x42, 0x42, 0x7C, 0x48, 0x44, 0x42},
      {0x3C, 0x42, 0x40, 0x3C, 0x02, 0x42, 0x3C}, {0x7F, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08},
      {0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x3C}, {0x42, 0x42, 0x42, 0x42, 0x24, 0x24, 0x18},
      {0x42, 0x42, 0x42, 0x42, 0x5A, 0x66, 0x42}, {0x42, 0x24, 0x18, 0x18, 0x18, 0x24, 0x42},
      {0x41, 0x22, 0x14, 0x08, 0x08, 0x08, 0x08}, {0x7E, 0x04, 0x08, 0x10, 0x20, 0x40, 0x7E},
  };
  if (AChar < 'A' || AChar > 'Z' || ARow < 0 || ARow > 6) return 0;
  const uint8_t r = glyphs[AChar - 'A'][ARow];
  return ABold ? static_cast<uint8_t>(r | (r >> 1)) : r;
}

// A screen full of text: every character row of 8 pixels a line of words in
// cells of 8 pixels, each line in the next of AInks, on black.
std::unique_ptr<TBitmap32> DenseText(int AWidth, int AHeight, bool ABold, const std::vector<uint32_t>& AInks) {
  auto p = SolidPicture(AWidth, AHeight, 0x000000);
  uint32_t s = 11;
  for (int line = 0; line < AHeight / 8; ++line) {
    const uint32_t ink = AInks[static_cast<size_t>(line) % AInks.size()];
    for (int col = 0; col < AWidth / 8; ++col) {
      const char c = NextRandom(s) % 6 == 0 ? ' ' : static_cast<char>('A' + NextRandom(s) % 26);
      for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k)
          if (GlyphRow(c, r, ABold) & (0x80 >> k)) *p->GetPixelPtr(col * 8 + k, line * 8 + r) = 0xFF000000u | ink;
    }
  }
  return p;
}

// Dense text, drawn as each machine draws its text, is a screen: it opens,
// first in the mode it was drawn in, though its letters keep to the bytes
// (their edges gather at the same few places of a byte in every mode).
TEST(KvModeOfASize, DenseTextOpensFirstInItsMode) {
  const uint32_t white = 0xFFFFFF, yellow = 0xFFFF00, red = 0xFF0000;
  const std::string bbc = "KvOpenPlatformBBCMicro::TKvBBCMicro";
  const struct {
    const TKvDestEngineClass* Class;
    std::string Importer;
    const char* Name;
    bool Bold;
    std::vector<uint32_t> Inks;
  } cases[] = {
      {&DestEngineClass<TKvBBCMicro0Engine>(), bbc + "0Engine", "SCREEN", true, {white}},
      {&DestEngineClass<TKvBBCMicro1Engine>(), bbc + "1Engine", "SCREEN", true, {white, yellow, red}},
      {&DestEngineClass<TKvBBCMicro4Engine>(), bbc + "4Engine", "SCREEN", true, {white}},
      {&DestEngineClass<TKvAmstradCPCMode2Engine>(), "TKvAmstradCPCMode2SourceEngine", "pic.scr", true, {white}},
      {&DestEngineClass<TKvAmstradCPCMode1Engine>(), "TKvAmstradCPCMode1SourceEngine", "pic.scr", true,
       {white, yellow, red}},
      {&DestEngineClass<TKvZxSpectrumEngine>(), "TKvZxSpectrumColorEngine", "pic.bin", false, {white}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Class->GetPlatformName() + " " + c.Class->GetModeName());
    auto options = c.Class->Create()->CreateOptions();
    auto picture = DenseText(options->GetWidth(), options->GetHeight(), c.Bold, c.Inks);
    const TKvConversion converted =
        ConvertPicture(*c.Class, *picture, [](TKvDestEngineOptions& AOptions) { AOptions.SetDitherMethod(dmNone); });
    TKvProbe p(c.Name, ScreenFile(converted, *c.Class));
    ASSERT_NE(p.First(), nullptr);
    EXPECT_EQ(p.First()->ClassType().GetClassName(), c.Importer);
  }
}

// A CPC screen of mode 0 whose background is two bytes by turns along every
// row, each a flat pen (F0 pen 5, 0C pen 10), with a figure in the middle
// however small, or none; without a header, display block or palette file.
TEST(KvModeOfASize, ACPCBackgroundOfTwoFlatBytesByTurnsOpensInMode0) {
  // The byte of two mode 0 pixels of pens ALeft and ARight.
  auto mode0Byte = [](int ALeft, int ARight) {
    int b = 0;
    while (GetCPCMode0Pixel(static_cast<uint8_t>(b), 0) != ALeft ||
           GetCPCMode0Pixel(static_cast<uint8_t>(b), 1) != ARight)
      ++b;
    return static_cast<uint8_t>(b);
  };
  ASSERT_EQ(mode0Byte(GetCPCMode0Pixel(0xF0, 0), GetCPCMode0Pixel(0xF0, 0)), 0xF0);
  // The figure's width in bytes and height in rows.
  for (const auto& [bytes, rows] : {std::pair{24, 80}, {24, 8}, {4, 40}, {2, 20}, {1, 8}, {0, 0}}) {
    SCOPED_TRACE(testing::Message() << bytes << " x " << rows);
    TKvTestBytes screen(CPCScrBodySize);
    for (int y = 0; y < 200; ++y)
      for (int c = 0; c < 80; ++c) {
        const int w = 2 * bytes, fx = 2 * c - (80 - bytes), fy = y - 60;
        const bool figure = fx >= 0 && fx < w && fy >= 0 && fy < rows;
        screen[static_cast<size_t>(CPCScrRowOffset(y) + c)] =
            figure  ? mode0Byte(DrawnScenePen(fx, fy, w, rows, 16), DrawnScenePen(fx + 1, fy, w, rows, 16))
            : c % 2 ? 0x0C
                    : 0xF0;
      }
    TKvProbe p("title.scr", screen);
    ASSERT_NE(p.First(), nullptr);
    EXPECT_EQ(p.First()->ClassType().GetClassName(), "TKvAmstradCPCMode0SourceEngine");
    EXPECT_GE(p.Position("TKvAmstradCPCMode1SourceEngine"), 1);
  }
}

// A BBC Micro dump saved with its last byte's address as the end lacks that
// byte: it opens in its mode, the byte read as zero.
TEST(KvModeOfASize, ABBCDumpOneByteShortOpensAsItsPicture) {
  const std::string bbc = "KvOpenPlatformBBCMicro::TKvBBCMicro";
  const struct {
    const TKvDestEngineClass* Class;
    std::string Importer;
  } cases[] = {{&DestEngineClass<TKvBBCMicro1Engine>(), bbc + "1Engine"},
               {&DestEngineClass<TKvBBCMicro5Engine>(), bbc + "5Engine"},
               {&DestEngineClass<TKvBBCMicro0Engine>(), bbc + "0Engine"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Importer);
    auto options = c.Class->Create()->CreateOptions();
    auto picture = MostlyFlat(options->GetWidth(), options->GetHeight());
    TKvTestBytes whole = ConvertPicture(*c.Class, *picture).File(0);
    whole.back() = 0x5A;
    TKvTestBytes shortDump(whole.begin(), whole.end() - 1);
    whole.back() = 0;
    TKvProbe full("SCREEN", whole), cut("SCREEN", shortDump);
    ASSERT_NE(cut.First(), nullptr);
    EXPECT_EQ(cut.First()->ClassType().GetClassName(), c.Importer);
    EXPECT_EQ(cut.Classes(), full.Classes());
    auto a = full.Find(c.Importer)->Decode(), b = cut.First()->Decode();
    EXPECT_EQ(CountIndexDiffs(*a, *b), 0);
  }
  // Two bytes short is no dump.
  EXPECT_EQ(TKvProbe("SCREEN", TKvTestBytes(20478, 0xF0)).Position(bbc + "1Engine"), -1);
}

// Bytes of code: Z80 and 6502 instructions with their operands, tables of
// addresses and runs of zeros, as program banks and ROMs hold them.
TKvTestBytes CodeBytes(size_t ASize, uint32_t ASeed) {
  static const uint8_t ops[] = {0x3E, 0x21, 0xCD, 0xC9, 0x7E, 0x23, 0x10, 0x18, 0x20, 0x28, 0xC3, 0x11, 0x01, 0x77,
                                0xA9, 0x85, 0xA5, 0x8D, 0xAD, 0x20, 0x60, 0xD0, 0xF0, 0x4C, 0xE8, 0xC8, 0xB1, 0x91};
  TKvTestBytes b;
  uint32_t s = ASeed;
  while (b.size() < ASize) {
    const uint32_t r = NextRandom(s);
    if (r % 40 == 0) {
      for (int i = 0; i < 32; ++i) b.push_back(0);  // a cleared buffer
    } else if (r % 40 == 1) {
      const uint16_t base = static_cast<uint16_t>(NextRandom(s));
      for (int i = 0; i < 16; ++i)
        b.push_back(static_cast<uint8_t>(base + 3 * i)), b.push_back(static_cast<uint8_t>(base >> 8));
    } else {
      b.push_back(ops[r % std::size(ops)]);
      for (uint32_t k = NextRandom(s) % 3; k > 0; --k) b.push_back(static_cast<uint8_t>(NextRandom(s)));
    }
  }
  b.resize(ASize);
  return b;
}

TKvTestBytes NoiseBytes(size_t ASize, uint32_t ASeed) {
  TKvTestBytes b(ASize);
  for (uint8_t& v : b) v = static_cast<uint8_t>(NextRandom(ASeed) >> 3);
  return b;
}

// A CPC disk file: the AMSDOS header for a body of ALength bytes loaded at
// ALoad, then ABody, then zeros to ASize bytes.
TKvTestBytes AmsdosFile(const TKvTestBytes& ABody, uint16_t ALoad, uint16_t ALength, size_t ASize) {
  TKvAmstradCPCStream s("bin", ALoad, ALength, ALoad, 2);
  std::copy(ABody.begin(), ABody.begin() + ALength, s.Body());
  TKvTestBytes f(s.GetMemory(), s.GetMemory() + s.GetSize());
  f.resize(ASize);
  return f;
}

// Bytes of code or noise of the sizes of these screens are no screen: no
// reading on their size alone, or on a header that tells no more than a
// screen's length, is offered.
TEST(KvModeOfASize, CodeAndNoiseOfTheseSizesAreNoScreen) {
  const struct {
    const char* What;
    const char* Name;
    TKvTestBytes File;
  } cases[] = {
      {"noise of a large BBC dump", "BANK", NoiseBytes(20480, 1)},
      {"code of a large BBC dump", "BANK", CodeBytes(20480, 2)},
      {"noise of a small BBC dump", "CODE", NoiseBytes(10240, 3)},
      {"code of a small BBC dump", "CODE", CodeBytes(10240, 4)},
      {"noise of an MC 0515 screen", "prog.dat", NoiseBytes(16000, 5)},
      {"code of an MC 0515 screen", "prog.dat", CodeBytes(16000, 6)},
      {"noise of a ZX screen", "code.bin", NoiseBytes(6912, 7)},
      {"code of a ZX screen", "code.bin", CodeBytes(6912, 8)},
      {"a code bank with one record more", "BANK1.BIN", AmsdosFile(CodeBytes(16384, 9), 0x4000, 0x4000, 16640)},
      {"a ROM image to the end of its block", "ROM.BIN", AmsdosFile(CodeBytes(16384, 10), 0xC000, 0x4000, 17408)},
      {"noise with a screen's header", "DATA.BIN", AmsdosFile(NoiseBytes(16384, 11), 0x4000, 0x4000, 16512)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TKvProbe p(c.Name, c.File);
    std::string offered;
    for (const std::string& n : p.Classes()) offered += n + " ";
    EXPECT_EQ(p.Count(), 0) << offered;
  }
}

namespace {

// The files of the walk that come first as another reading of the same rank
// under a name that tells nothing, and why.
struct TKvSameBytes {
  const char* Platform;
  const char* Mode;     // the start of the mode's name; empty: every mode
  const char* Reading;  // the reading that comes first instead
  const char* Reason;
};
// Why these readings come first though another mode wrote the file: the
// bytes are the same layout, or the readers declare no grid of a byte to
// weigh them on and they keep the order of registration and of how well each
// picture holds together.
const char* const OtherMachines =
    "a reading of another machine's screen of the same size, laid out otherwise (other row lengths, other pixels "
    "to a byte, colour in other places): no grid of a byte is common to both, and each picture holds together "
    "about as well";
const char* const OtherPixelWidths =
    "the same rows of bytes read with pixels of other widths (SCREEN 5 and 6, SCREEN 7 and 8, SCREEN 8 and 12): a "
    "picture read with wider pixels is the same picture at a fraction of the width, each pixel's colour made of "
    "neighbours, with no area cut into stripes; the readers declare no grid of a byte";
const TKvSameBytes SameBytes[] = {
    {"Irisha", "", "KvOpenPlatformElectronikaMS0515::TKvMS0515BWEngine",
     "the same layout: 640 x 200 pixels of one bit, 80 bytes a row"},
    {"ZX Spectrum", "256x384x4 Interlaced", "TKvZxSpectrumGigaEngine",
     "two standard screens one after the other: the fields of an interlaced picture or the frames of a flicker "
     "picture, the same layout whose first reading is the flicker picture"},
    {"ZX Spectrum", "256x192x4 Multicolor", "KvOpenPlatformElementZX::TKvElementZXHRCEngine", OtherMachines},
    {"Timex", "256x192x4", "KvOpenPlatformElementZX::TKvElementZXHRCEngine", OtherMachines},
    {"Timex", "256x384x4 Interlaced", "KvOpenPlatformPP01::TKvPP01Engine", OtherMachines},
    {"PMD 85", "", "TKvBK0010BKSBWSourceEngine", OtherMachines},
    {"PMD 85", "", "TKvBK0010PICSourceEngine", OtherMachines},
    {"PMD 85", "", "KvOpenPlatformLvov::TKvLvovEngine", OtherMachines},
    {"BK-0011", "", "KvOpenPlatformPMD85::TKvPMD85HEngine", OtherMachines},
    {"MSX", "4 ", "TKvSC2Engine",
     "SCREEN 2 and SCREEN 4 files hold the same pattern and colour tables; SCREEN 4 differs in its sprites alone"},
    {"MSX", "6 ", "TKvSC5Engine", OtherPixelWidths},
    {"MSX", "8 256x212", "TKvSC7Engine", OtherPixelWidths},
    {"MSX", "8 256x424", "TKvSCCEngine", OtherPixelWidths},
    {"MSX", "12 ", "TKvSC8Engine", OtherPixelWidths},
    {"MSX", "7 512x424", "TKvSC8Engine",
     "the odd lines alone show in the default palette, which gives both colours of a black-and-white picture as "
     "black (its palette is in the even lines' file): a reading of one colour goes after one that shows the bytes"},
};

const TKvSameBytes* FindSameBytes(const TKvWalkCase& ACase, const std::string& AReading) {
  for (const TKvSameBytes& s : SameBytes)
    if (ACase.Platform == s.Platform && ACase.Mode.rfind(s.Mode, 0) == 0 && AReading == s.Reading) return &s;
  return nullptr;
}

std::string NeutralName(const std::string& AName) {
  const size_t dot = AName.find_last_of('.');
  return (dot == std::string::npos ? AName : AName.substr(0, dot)) + ".dat";
}

// Each file of AResult, opened under a name that tells nothing, comes first
// as the reading it comes first as under its own name, wherever both are
// offered with the same rank.
void ExpectTheModeFirst(const TKvWalkCase& ACase, const TKvWalkResult& AResult) {
  for (size_t f = 0; f < AResult.Files.size(); ++f) {
    SCOPED_TRACE(AResult.Files[f].Name);
    auto own = OpenWalkFile(AResult, f);
    auto ownList = own->FindEngines();
    if (ownList->GetCount() == 0) continue;
    const TKvSourceEngine& wrote = *ownList->GetEngine(0);
    TKvWalkResult renamed;
    for (const TKvWalkFile& file : AResult.Files) renamed.Files.push_back(file);
    renamed.Files[f].Name = NeutralName(renamed.Files[f].Name);
    auto neutral = OpenWalkFile(renamed, f);
    auto list = neutral->FindEngines();
    int at = -1;
    for (int i = 0; i < list->GetCount(); ++i)
      if (&list->GetEngine(i)->ClassType() == &wrote.ClassType()) at = i;
    if (at <= 0) continue;
    const TKvSourceEngine& first = *list->GetEngine(0);
    if (first.Rank != list->GetEngine(at)->Rank) continue;
    const std::string reading = first.ClassType().GetClassName();
    if (FindSameBytes(ACase, reading)) continue;
    ADD_FAILURE() << "first as " << reading << ", not as " << wrote.ClassType().GetClassName();
  }
}

class KvEveryModeOfASize : public ::testing::TestWithParam<int> {};

TEST_P(KvEveryModeOfASize, FilesOpenFirstAsTheModeThatWroteThem) {
  ForEveryCaseOfGroup(GetParam(), ExpectTheModeFirst);
}

INSTANTIATE_TEST_SUITE_P(Modes, KvEveryModeOfASize, ::testing::Range(0, static_cast<int>(EveryModeCaseGroups().size())),
                         [](const ::testing::TestParamInfo<int>& AInfo) { return ModeTestName(AInfo.param); });

}  // namespace
