// Pictures of the kinds people convert, drawn from formulas at any size:
// photographs (a landscape, a texture, a gradient with grain), a plasma,
// colour patches on the attribute cells, text on black and on grey, a few
// flat colours, a dithered background, bands and a sky of rows of one colour
// each, a drawn figure; two ways to make more of them: a picture drawn at a
// size of its own fitted to another by the mean of the pixels each covers,
// and a picture turned to black and white only; and a ZX Spectrum screen
// with some of its drawn cells hidden under equal INK and PAPER.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "KvTestHarness.h"
#include "platforms/KvPlatformZxSpectrum.h"

// The next number of a fixed pseudo-random sequence, from ASeed.
inline uint32_t NextRandom(uint32_t& ASeed) { return (ASeed = ASeed * 1103515245u + 12345u) >> 16; }

// Fills the part of a rectangle that lies in the picture with AColor.
inline void FillRect(TBitmap32& APicture, int AX, int AY, int AW, int AH, uint32_t AColor) {
  for (int y = std::max(0, AY); y < std::min(APicture.GetHeight(), AY + AH); ++y)
    for (int x = std::max(0, AX); x < std::min(APicture.GetWidth(), AX + AW); ++x)
      *APicture.GetPixelPtr(x, y) = 0xFF000000u | AColor;
}

// A title card: coloured blocks above and below lines of text, its glyphs
// of two or three strokes in cells of a 36th of the width (as a picture's
// text falls, not on the bytes of the screen).
inline std::unique_ptr<TBitmap32> TitleCard(int AWidth, int AHeight) {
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
inline std::unique_ptr<TBitmap32> MostlyFlat(int AWidth, int AHeight) {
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
inline std::unique_ptr<TBitmap32> DitheredBackground(int AWidth, int AHeight) {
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

// A photograph of smooth colours and grain.
inline std::unique_ptr<TBitmap32> Photograph(int AWidth, int AHeight) { return GradientPicture(AWidth, AHeight, 3); }

// Two colours only: white blocks of a few sizes on black.
inline std::unique_ptr<TBitmap32> FewColours(int AWidth, int AHeight) {
  auto p = SolidPicture(AWidth, AHeight, 0x000000);
  for (int k = 0; k < 6; ++k)
    FillRect(*p, AWidth * (1 + 3 * k) / 20, AHeight * (k % 3 + 1) / 5, AWidth / (6 + k), AHeight / (5 + k % 2), 0xFFFFFF);
  return p;
}

// A landscape photograph: a sky whose light falls off, a sun with its
// glow, hills against it, a tree, ground with a texture, and the grain of
// film over all of it.
inline std::unique_ptr<TBitmap32> Landscape(int AWidth, int AHeight, uint32_t ASeed) {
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
inline double LatticeValue(int X, int Y, uint32_t ASeed) {
  uint32_t h = static_cast<uint32_t>(X) * 374761393u + static_cast<uint32_t>(Y) * 668265263u + ASeed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return ((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
}
inline double SmoothNoise(double U, double V, uint32_t ASeed) {
  const int x = static_cast<int>(std::floor(U)), y = static_cast<int>(std::floor(V));
  const double fx = U - x, fy = V - y, sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const double top = LatticeValue(x, y, ASeed) * (1 - sx) + LatticeValue(x + 1, y, ASeed) * sx;
  const double bottom = LatticeValue(x, y + 1, ASeed) * (1 - sx) + LatticeValue(x + 1, y + 1, ASeed) * sx;
  return top * (1 - sy) + bottom * sy;
}
inline std::unique_ptr<TBitmap32> Texture(int AWidth, int AHeight, uint32_t ASeed) {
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

inline std::unique_ptr<TBitmap32> Landscape1(int AWidth, int AHeight) { return Landscape(AWidth, AHeight, 1); }
inline std::unique_ptr<TBitmap32> Texture1(int AWidth, int AHeight) { return Texture(AWidth, AHeight, 1); }

// A plasma: bands of colour that wind over the whole picture, their light
// and dark parts a few tens of pixels across (busier than blocks of 8).
inline std::unique_ptr<TBitmap32> Plasma(int AWidth, int AHeight) {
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
inline std::unique_ptr<TBitmap32> ColourPatches(int AWidth, int AHeight) {
  static const uint32_t colours[] = {0x000000, 0x0000D7, 0xD70000, 0xD700D7, 0x00D700, 0x00D7D7, 0xD7D700,
                                     0xD7D7D7, 0x0000FF, 0xFF0000, 0x00FF00, 0xFFFF00, 0xFFFFFF};
  auto p = SolidPicture(AWidth, AHeight, 0);
  uint32_t s = 3;
  for (int y = 0; y < AHeight; y += 16)
    for (int x = 0; x < AWidth; x += 24) FillRect(*p, x, y, 24, 16, colours[NextRandom(s) % std::size(colours)]);
  return p;
}

// Lines of words in black, every fourth line in white, on a mid grey, the
// letters of two or three strokes as a picture's text falls (not on the
// bytes).
inline std::unique_ptr<TBitmap32> TextOnGrey(int AWidth, int AHeight) {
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

// APicture fitted to AWidth x AHeight by the mean of the pixels each pixel
// covers (at least one, where the picture is enlarged).
inline std::unique_ptr<TBitmap32> FitByMean(TBitmap32& APicture, int AWidth, int AHeight) {
  const int w = APicture.GetWidth(), h = APicture.GetHeight();
  auto p = std::make_unique<TBitmap32>(AWidth, AHeight);
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x) {
      uint32_t sum[3] = {}, n = 0;
      const int y0 = y * h / AHeight, y1 = std::max(y0 + 1, (y + 1) * h / AHeight);
      const int x0 = x * w / AWidth, x1 = std::max(x0 + 1, (x + 1) * w / AWidth);
      for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx, ++n)
          for (int c = 0; c < 3; ++c) sum[c] += (*APicture.GetPixelPtr(sx, sy) >> (16 - 8 * c)) & 0xFF;
      *p->GetPixelPtr(x, y) = 0xFF000000u | (sum[0] / n << 16) | (sum[1] / n << 8) | sum[2] / n;
    }
  return p;
}

// APicture in black and white only: turned to grey and dithered to the two
// with Floyd-Steinberg, as one-colour loading screens are drawn.
inline std::unique_ptr<TBitmap32> DitheredToBlackAndWhite(TBitmap32& APicture) {
  const int w = APicture.GetWidth(), h = APicture.GetHeight();
  const size_t row = static_cast<size_t>(w);
  std::vector<double> grey(row * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t c = *APicture.GetPixelPtr(x, y);
      grey[static_cast<size_t>(y) * row + static_cast<size_t>(x)] =
          (((c >> 16) & 0xFF) * 77 + ((c >> 8) & 0xFF) * 150 + (c & 0xFF) * 29) / 256.0;
    }
  auto p = std::make_unique<TBitmap32>(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * row + static_cast<size_t>(x);
      const double error = grey[i] - (grey[i] < 128 ? 0 : 255);
      *p->GetPixelPtr(x, y) = grey[i] < 128 ? 0xFF000000u : 0xFFFFFFFFu;
      if (x + 1 < w) grey[i + 1] += error * 7 / 16;
      if (y + 1 < h) {
        if (x > 0) grey[i + row - 1] += error * 3 / 16;
        grey[i + row] += error * 5 / 16;
        if (x + 1 < w) grey[i + row + 1] += error / 16;
      }
    }
  return p;
}

// Sixteen bands of flat colours across the whole width, saturated and pale
// by turns, drawn at 320 x 200 and fitted to the mode's size.
inline std::unique_ptr<TBitmap32> HorizontalBands(int AWidth, int AHeight) {
  static const uint32_t colours[16] = {0xFF0000, 0xFFC0C0, 0xFF8000, 0xFFE0C0, 0xFFFF00, 0xFFFFC0,
                                       0x00C000, 0xC0FFC0, 0x00FFFF, 0xC0FFFF, 0x0000FF, 0xC0C0FF,
                                       0x8000FF, 0xE0C0FF, 0xFF00FF, 0xFFC0FF};
  auto large = SolidPicture(320, 200, 0);
  for (int k = 0; k < 16; ++k) FillRect(*large, 0, k * 200 / 16, 320, (k + 1) * 200 / 16 - k * 200 / 16, colours[k]);
  return FitByMean(*large, AWidth, AHeight);
}

// A sky, each row one colour, from deep blue at the top to light orange at
// the bottom, drawn at 640 x 480 and fitted to the mode's size.
inline std::unique_ptr<TBitmap32> RowGradient(int AWidth, int AHeight) {
  auto large = SolidPicture(640, 480, 0);
  const int top[3] = {0x10, 0x20, 0x80}, bottom[3] = {0xFF, 0xC8, 0x90};
  for (int y = 0; y < 480; ++y) {
    uint32_t c = 0;
    for (int k = 0; k < 3; ++k) c = c << 8 | static_cast<uint32_t>(top[k] + (bottom[k] - top[k]) * y / 479);
    FillRect(*large, 0, y, 640, 1, c);
  }
  return FitByMean(*large, AWidth, AHeight);
}

// A figure in a large area: the drawn scene (flat areas, a circle, a framed
// box, a dithered patch, lone pixels) over the whole picture in bright
// colours.
inline std::unique_ptr<TBitmap32> DrawnFigure(int AWidth, int AHeight) {
  static const uint32_t pens[8] = {0x000000, 0x0000FF, 0x00C000, 0xFF0000, 0x4040C0, 0xFFFF00, 0x00FFFF, 0xFFFFFF};
  auto p = SolidPicture(AWidth, AHeight, 0);
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x)
      *p->GetPixelPtr(x, y) = 0xFF000000u | pens[DrawnScenePen(x, y, AWidth, AHeight, 8)];
  return p;
}

// The ZX standard screen with PAPER := INK in APercent of its cells, or in
// every cell drawn where fewer are: cells whose pixel bytes are drawn (not
// all zero) in two colours, taken in an order of their own. Returns the
// cells hidden.
inline int HideZxCells(TKvTestBytes& AScreen, int APercent) {
  std::vector<int> cells;
  for (int cell = 0; cell < ZxAttrSize; ++cell) {
    const uint8_t attr = AScreen[static_cast<size_t>(ZxBitmapSize + cell)];
    bool drawn = false;
    for (int row = 0; row < 8; ++row)
      drawn |= AScreen[static_cast<size_t>(ZxRowOffset(cell / 32 * 8 + row) + cell % 32)] != 0;
    if (drawn && (attr & 7) != ((attr >> 3) & 7)) cells.push_back(cell);
  }
  const int count = std::min(static_cast<int>(cells.size()), (ZxAttrSize * APercent + 50) / 100);
  uint32_t seed = 17;
  for (size_t i = cells.size(); i > 1; --i)
    std::swap(cells[i - 1], cells[NextRandom(seed) % i]);
  for (int k = 0; k < count; ++k) {
    uint8_t& attr = AScreen[static_cast<size_t>(ZxBitmapSize + cells[static_cast<size_t>(k)])];
    attr = static_cast<uint8_t>((attr & 0xC7) | ((attr & 7) << 3));
  }
  return count;
}
