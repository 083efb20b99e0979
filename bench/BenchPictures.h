// Pictures the benchmarks convert besides the photo-like one: a smooth
// gradient, a plasma (midpoint displacement from a fixed seed, so every run
// and every machine sees the same picture), picture files, and a real
// photograph where one is installed.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bitmap/B32.h"
#include "core/KvPalette.h"
#include "core/KvPictureDecoder.h"

// Red across, green down, blue along the other diagonal, without noise:
// every neighbour differs by at most a level or two.
inline std::unique_ptr<TBitmap32> GradientPicture(int AWidth, int AHeight) {
  auto b = std::make_unique<TBitmap32>(AWidth, AHeight);
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x) {
      const uint32_t r = uint32_t(x * 255 / (AWidth - 1));
      const uint32_t g = uint32_t(y * 255 / (AHeight - 1));
      const uint32_t bl = uint32_t((AWidth - 1 - x + y) * 255 / (AWidth + AHeight - 2));
      *b->GetPixelPtr(x, y) = 0xFF000000u | (r << 16) | (g << 8) | bl;
    }
  return b;
}

// A plasma: each channel a fractal height field made by diamond-square
// midpoint displacement on a square of 2^k + 1 that covers the picture, the
// displacement halving at every level, then stretched to 0..255.
inline std::unique_ptr<TBitmap32> PlasmaPicture(int AWidth, int AHeight, uint32_t ASeed = 1) {
  int side = 1;
  while (side < std::max(AWidth, AHeight)) side *= 2;
  const int n = side + 1;
  std::mt19937 rng(ASeed);
  auto b = std::make_unique<TBitmap32>(AWidth, AHeight);
  for (int ch = 0; ch < 3; ++ch) {
    std::vector<double> h(size_t(n) * size_t(n), 0.0);
    auto at = [&](int x, int y) -> double& { return h[size_t(y) * size_t(n) + size_t(x)]; };
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int y : {0, side})
      for (int x : {0, side}) at(x, y) = unit(rng);
    double amplitude = 1.0;
    for (int step = side; step > 1; step /= 2) {
      const int half = step / 2;
      for (int y = half; y < n; y += step)
        for (int x = half; x < n; x += step)
          at(x, y) = (at(x - half, y - half) + at(x + half, y - half) + at(x - half, y + half) +
                      at(x + half, y + half)) / 4 + amplitude * unit(rng);
      for (int y = 0; y < n; y += half)
        for (int x = (y / half) % 2 == 0 ? half : 0; x < n; x += step) {
          double sum = 0;
          int count = 0;
          for (const auto& [dx, dy] : {std::pair{-half, 0}, std::pair{half, 0}, std::pair{0, -half}, std::pair{0, half}}) {
            const int sx = x + dx, sy = y + dy;
            if (sx < 0 || sy < 0 || sx >= n || sy >= n) continue;
            sum += at(sx, sy);
            ++count;
          }
          at(x, y) = sum / count + amplitude * unit(rng);
        }
      amplitude /= 2;
    }
    double lo = at(0, 0), hi = lo;
    for (int y = 0; y < AHeight; ++y)
      for (int x = 0; x < AWidth; ++x) {
        lo = std::min(lo, at(x, y));
        hi = std::max(hi, at(x, y));
      }
    const double scale = hi > lo ? 255.0 / (hi - lo) : 0.0;
    const int shift = 16 - 8 * ch;
    for (int y = 0; y < AHeight; ++y)
      for (int x = 0; x < AWidth; ++x) {
        const auto v = uint32_t(std::lround((at(x, y) - lo) * scale));
        uint32_t& p = *b->GetPixelPtr(x, y);
        p = (ch == 0 ? 0xFF000000u : p) | (v << shift);
      }
  }
  return b;
}

// A BMP, PNG, GIF or JPEG file as the program opens it.
inline std::unique_ptr<TBitmap32> LoadPictureFile(const std::string& AFileName) {
  std::ifstream f(AFileName, std::ios::binary);
  if (!f) throw std::runtime_error("cannot open " + AFileName);
  std::unique_ptr<TBitmap32> bitmap;
  std::unique_ptr<TKvPalette256> palette, used;
  DecodePicture(f, bitmap, palette, used, kvdoBitmap);
  if (!bitmap) throw std::runtime_error("cannot decode " + AFileName);
  return bitmap;
}

// A real photograph where one is installed: "coffee" (600x400) from Debian's
// python3-skimage data; empty when it is not there.
inline std::string InstalledPhotograph() {
  const std::string path = "/usr/lib/python3/dist-packages/skimage/data/coffee.png";
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) ? path : std::string();
}
