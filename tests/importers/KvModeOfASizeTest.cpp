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
#include "platforms/KvPlatformAmstradCPC.h"
#include "platforms/KvSavePlatformAmstradCPC.h"
#include "platforms/KvSavePlatformBBCMicro.h"
#include "platforms/KvSavePlatformElectronikaMS0515.h"
#include "platforms/KvSavePlatformSAMCoupe.h"
#include "platforms/KvSavePlatformZxSpectrum.h"
#include "platforms/KvPlatformZxSpectrum.h"

namespace {

uint32_t NextRandom(uint32_t& ASeed) { return (ASeed = ASeed * 1103515245u + 12345u) >> 16; }

void FillRect(TBitmap32& APicture, int AX, int AY, int AW, int AH, uint32_t AColor) {
  for (int y = std::max(0, AY); y < std::min(APicture.GetHeight(), AY + AH); ++y)
    for (int x = std::max(0, AX); x < std::min(APicture.GetWidth(), AX + AW); ++x)
      *APicture.GetPixelPtr(x, y) = 0xFF000000u | AColor;
}

// A title card: coloured blocks above and below lines of text, its glyphs
// of two or three strokes in cells of a 36th of the width (as a picture's
// text falls, not on the bytes of the screen).
std::unique_ptr<TBitmap32> TitleCard(int AWidth, int AHeight) {
  auto p = SolidPicture(AWidth, AHeight, 0x000000);
  FillRect(*p, 0, 0, AWidth, AHeight / 8, 0xFF0000);
  FillRect(*p, AWidth / 10, AHeight * 7 / 8, AWidth * 8 / 10, AHeight / 16, 0xFFFF00);
  const int cw = std::max(4, AWidth / 36), ch = 8;
  uint32_t s = 7;
  for (int line = 0; line < 8; ++line)
    for (int col = 2; col < 34; ++col) {
      if (NextRandom(s) % 7 == 0) continue;  // a space
      const int x0 = col * AWidth / 36, y0 = AHeight / 5 + line * 2 * ch;
      const uint32_t ink = line % 3 == 0 ? 0xFFFF00 : 0xFFFFFF;
      for (int k = 0; k < 3; ++k) switch (NextRandom(s) % 4) {
          case 0:
            FillRect(*p, x0, y0 + 1, std::max(1, cw / 6), ch - 2, ink);
            break;
          case 1:
            FillRect(*p, x0 + cw - 1 - cw / 4, y0 + 1, std::max(1, cw / 6), ch - 2, ink);
            break;
          case 2:
            FillRect(*p, x0, y0 + 1 + 3 * (NextRandom(s) % 3), cw - cw / 4, 1, ink);
            break;
          default:
            FillRect(*p, x0 + cw / 3, y0 + 1, std::max(1, cw / 6), ch - 2, ink);
            break;
        }
    }
  return p;
}

// Mostly one flat colour with a circle and a box.
std::unique_ptr<TBitmap32> MostlyFlat(int AWidth, int AHeight) {
  auto p = SolidPicture(AWidth, AHeight, 0xFF0000);
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x) {
      const int dx = (x - AWidth / 3) * 256 / AWidth, dy = (y - AHeight / 2) * 256 / AHeight;
      if (dx * dx + dy * dy < 40 * 40) *p->GetPixelPtr(x, y) = 0xFFFFFF00u;
    }
  FillRect(*p, AWidth * 2 / 3, AHeight / 3, AWidth / 6, AHeight / 4, 0x000000);
  return p;
}

// A fine dither of black and white over the whole picture, with a small
// figure drawn in the middle.
std::unique_ptr<TBitmap32> DitheredBackground(int AWidth, int AHeight) {
  auto p = SolidPicture(AWidth, AHeight, 0);
  for (int y = 0; y < AHeight; ++y)
    for (int x = (y & 1); x < AWidth; x += 2) *p->GetPixelPtr(x, y) = 0xFFFFFFFFu;
  // Its left half in black and white, its right half in colours too.
  static const uint32_t pens[2][4] = {{0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF},
                                      {0x000000, 0xFF0000, 0xFFFF00, 0xFFFFFF}};
  const int w = AWidth / 3, h = AHeight / 3, x0 = (AWidth - w) / 2, y0 = (AHeight - h) / 2;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      *p->GetPixelPtr(x0 + x, y0 + y) = 0xFF000000u | pens[x >= w / 2][DrawnScenePen(x, y, w, h, 4)];
  return p;
}

std::unique_ptr<TBitmap32> Photograph(int AWidth, int AHeight) { return GradientPicture(AWidth, AHeight, 3); }

// Two colours only: white blocks of a few sizes on black.
std::unique_ptr<TBitmap32> FewColours(int AWidth, int AHeight) {
  auto p = SolidPicture(AWidth, AHeight, 0x000000);
  for (int k = 0; k < 6; ++k)
    FillRect(*p, AWidth * (1 + 3 * k) / 20, AHeight * (k % 3 + 1) / 5, AWidth / (6 + k), AHeight / (5 + k % 2), 0xFFFFFF);
  return p;
}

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
    {"Elektronika MC 0515", "640x200x1", "few colours",
     "white blocks on black: the colour reading shows them as white and black cells of bytes FF and 00, the same "
     "blocks at half the width, but for a cell at either side of a block; the colour screen comes first"},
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

// A landscape photograph: a sky whose light falls off, a sun with its
// glow, hills against it, a tree, ground with a texture, and the grain of
// film over all of it.
std::unique_ptr<TBitmap32> Landscape(int AWidth, int AHeight, uint32_t ASeed) {
  auto p = std::make_unique<TBitmap32>(AWidth, AHeight);
  uint32_t s = ASeed;
  const double sunX = 0.2 + 0.6 * (ASeed % 7) / 7.0, hill = 0.55 + 0.1 * (ASeed % 3);
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x) {
      const double u = static_cast<double>(x) / AWidth, v = static_cast<double>(y) / AHeight;
      double r, g, b;
      const double ridge = hill + 0.08 * std::sin(u * 9 + ASeed) + 0.04 * std::sin(u * 23 + 2 * ASeed);
      if (v < ridge) {
        r = 90 + 120 * v, g = 140 + 90 * v, b = 230 - 40 * v;
        const double d = std::hypot(u - sunX, (v - 0.2) * AHeight / AWidth);
        if (d < 0.07) {
          r = 255, g = 240, b = 180;
        } else if (d < 0.12) {
          const double t = (d - 0.07) / 0.05;
          r = r * t + 255 * (1 - t), g = g * t + 220 * (1 - t);
        }
      } else {
        const double t = (v - ridge) / (1 - ridge);
        r = 60 + 80 * t + 30 * std::sin(u * 40 + v * 30);
        g = 110 - 40 * t + 25 * std::sin(u * 31 - v * 17);
        b = 40 + 20 * t;
      }
      const double tx = u - 0.7, ty = v - 0.5;
      if (std::hypot(tx * 1.5, ty) < 0.15) r = 30 + 40 * (ty + 0.15), g = 80 + 60 * (0.15 - ty), b = 30;
      if (std::fabs(tx) < 0.015 && v > 0.6 && v < 0.85) r = 90, g = 60, b = 30;
      const int n = static_cast<int>(NextRandom(s) % 25) - 12;
      auto c = [n](double AValue) { return static_cast<uint32_t>(std::clamp(static_cast<int>(AValue) + n, 0, 255)); };
      *p->GetPixelPtr(x, y) = 0xFF000000u | (c(r) << 16) | (c(g) << 8) | c(b);
    }
  return p;
}

// A photograph of a textured surface (foliage, rock): value noise of six
// octaves, its colours drifting over the picture.
double LatticeValue(int X, int Y, uint32_t ASeed) {
  uint32_t h = static_cast<uint32_t>(X) * 374761393u + static_cast<uint32_t>(Y) * 668265263u + ASeed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return ((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
}
double SmoothNoise(double U, double V, uint32_t ASeed) {
  const int x = static_cast<int>(std::floor(U)), y = static_cast<int>(std::floor(V));
  const double fx = U - x, fy = V - y, sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const double top = LatticeValue(x, y, ASeed) * (1 - sx) + LatticeValue(x + 1, y, ASeed) * sx;
  const double bottom = LatticeValue(x, y + 1, ASeed) * (1 - sx) + LatticeValue(x + 1, y + 1, ASeed) * sx;
  return top * (1 - sy) + bottom * sy;
}
std::unique_ptr<TBitmap32> Texture(int AWidth, int AHeight, uint32_t ASeed) {
  auto p = std::make_unique<TBitmap32>(AWidth, AHeight);
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x) {
      const double u = x * 320.0 / AWidth, v = y * 200.0 / AHeight;
      double n = 0, amplitude = 0.5, frequency = 1 / 40.0;
      for (uint32_t octave = 0; octave < 6; ++octave, amplitude *= 0.55, frequency *= 2)
        n += amplitude * SmoothNoise(u * frequency, v * frequency, ASeed + octave);
      const double t = SmoothNoise(u / 60.0, v / 60.0, ASeed + 99);
      auto c = [](double AValue) { return static_cast<uint32_t>(std::clamp(static_cast<int>(AValue), 0, 255)); };
      *p->GetPixelPtr(x, y) = 0xFF000000u | (c(n * 300 * (0.6 + t)) << 16) | (c(n * 260 + 40 * t) << 8) |
                              c(n * 200 * (1.4 - t));
    }
  return p;
}

std::unique_ptr<TBitmap32> Landscape1(int AWidth, int AHeight) { return Landscape(AWidth, AHeight, 1); }
std::unique_ptr<TBitmap32> Landscape2(int AWidth, int AHeight) { return Landscape(AWidth, AHeight, 5); }
std::unique_ptr<TBitmap32> Texture1(int AWidth, int AHeight) { return Texture(AWidth, AHeight, 1); }
std::unique_ptr<TBitmap32> Texture2(int AWidth, int AHeight) { return Texture(AWidth, AHeight, 7); }

// A plasma: bands of colour that wind over the whole picture, their light
// and dark parts a few tens of pixels across (busier than blocks of 8).
std::unique_ptr<TBitmap32> Plasma(int AWidth, int AHeight) {
  auto p = std::make_unique<TBitmap32>(AWidth, AHeight);
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x) {
      const double u = x * 320.0 / AWidth, v = y * 200.0 / AHeight;
      const double t =
          std::sin(u / 16) + std::sin(v / 8) + std::sin((u + v) / 16) + std::sin(std::hypot(u - 160, v - 100) / 8);
      auto c = [](double AValue) {
        return static_cast<uint32_t>(std::clamp(static_cast<int>(128 + 127 * AValue), 0, 255));
      };
      *p->GetPixelPtr(x, y) = 0xFF000000u | (c(std::sin(t * 3.14159)) << 16) | (c(std::sin(t * 3.14159 + 2.09)) << 8) |
                              c(std::sin(t * 3.14159 + 4.19));
    }
  return p;
}

// Patches of the ZX colours, each three cells wide and two high, as ZX
// pictures are drawn on the attribute cells.
std::unique_ptr<TBitmap32> ColourPatches(int AWidth, int AHeight) {
  static const uint32_t colours[] = {0x000000, 0x0000D7, 0xD70000, 0xD700D7, 0x00D700, 0x00D7D7, 0xD7D700,
                                     0xD7D7D7, 0x0000FF, 0xFF0000, 0x00FF00, 0xFFFF00, 0xFFFFFF};
  auto p = SolidPicture(AWidth, AHeight, 0);
  uint32_t s = 3;
  for (int y = 0; y < AHeight; y += 16)
    for (int x = 0; x < AWidth; x += 24) FillRect(*p, x, y, 24, 16, colours[NextRandom(s) % std::size(colours)]);
  return p;
}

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
  auto p = std::make_unique<TBitmap32>(AWidth, AHeight);
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x) {
      uint32_t sum[3] = {}, n = 0;
      for (int sy = y * 480 / AHeight; sy < (y + 1) * 480 / AHeight; ++sy)
        for (int sx = x * 640 / AWidth; sx < (x + 1) * 640 / AWidth; ++sx, ++n)
          for (int c = 0; c < 3; ++c) sum[c] += (*large->GetPixelPtr(sx, sy) >> (16 - 8 * c)) & 0xFF;
      *p->GetPixelPtr(x, y) = 0xFF000000u | (sum[0] / n << 16) | (sum[1] / n << 8) | sum[2] / n;
    }
  return p;
}

// Lines of words in black, every fourth line in white, on a mid grey, the
// letters of two or three strokes as a picture's text falls (not on the
// bytes).
std::unique_ptr<TBitmap32> TextOnGrey(int AWidth, int AHeight) {
  auto p = SolidPicture(AWidth, AHeight, 0x909090);
  uint32_t s = 9;
  const int cw = std::max(5, AWidth / 42), ch = 10;
  for (int line = 0; line * ch * 3 / 2 + ch < AHeight - 4; ++line)
    for (int col = 1; (col + 1) * cw < AWidth; ++col) {
      if (NextRandom(s) % 6 == 0) continue;  // a space
      const int x0 = col * cw + 3, y0 = 4 + line * ch * 3 / 2;
      const uint32_t ink = line % 4 == 3 ? 0xFFFFFF : 0x000000;
      for (int k = 0; k < 3; ++k) switch (NextRandom(s) % 4) {
          case 0:
            FillRect(*p, x0, y0, std::max(1, cw / 5), ch - 2, ink);
            break;
          case 1:
            FillRect(*p, x0 + cw - 2 - cw / 5, y0, std::max(1, cw / 5), ch - 2, ink);
            break;
          case 2:
            FillRect(*p, x0, y0 + 4 * static_cast<int>(NextRandom(s) % 3), cw - 2, 1, ink);
            break;
          default:
            FillRect(*p, x0 + cw / 3, y0, std::max(1, cw / 5), ch - 2, ink);
            break;
        }
    }
  return p;
}

// A ZX screen of one attribute for every cell, bright white paper and black
// ink, over a photograph dithered to black and white (Floyd-Steinberg), as
// loading screens in one colour are.
TKvTestBytes OneAttributeScreen(uint32_t ASeed) {
  auto picture = Landscape(256, 192, ASeed);
  std::vector<double> grey(256 * 192);
  for (size_t i = 0; i < grey.size(); ++i) {
    const uint32_t c = *picture->GetPixelPtr(static_cast<int>(i % 256), static_cast<int>(i / 256));
    grey[i] = (((c >> 16) & 0xFF) * 77 + ((c >> 8) & 0xFF) * 150 + (c & 0xFF) * 29) / 256.0;
  }
  TKvTestBytes screen(ZxScreenSize, 0);
  for (int y = 0; y < 192; ++y)
    for (int x = 0; x < 256; ++x) {
      const size_t i = static_cast<size_t>(y) * 256 + static_cast<size_t>(x);
      const double error = grey[i] - (grey[i] < 128 ? 0 : 255);
      if (grey[i] < 128) screen[static_cast<size_t>(ZxRowOffset(y) + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
      if (x + 1 < 256) grey[i + 1] += error * 7 / 16;
      if (y + 1 < 192) {
        if (x > 0) grey[i + 255] += error * 3 / 16;
        grey[i + 256] += error * 5 / 16;
        if (x + 1 < 256) grey[i + 257] += error / 16;
      }
    }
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
