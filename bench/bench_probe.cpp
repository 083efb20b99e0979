// The importer probe on files whose readings tie: the whole probe
// (FindEngines, which decodes and measures the tied readings and those on the
// size alone) against matching and ranking alone (MatchEngines), on a ZX
// screen under ".bin" (6 readings), a QL screen under ".scr" (5), 16 KB of
// ROM-like bytes under ".bin" (15), a 20 KB BBC Micro screen dump under a
// name that tells no mode (its three readings, modes 0, 1 and 2, each decoded
// and weighed), and two Amstrad CPC screens of 16 KB without their disk
// header under names that tell no mode: the CPC reader chooses the mode from
// the pixels, and every 16 KB reading (18) is decoded and weighed. Run on one
// core, as the Import dialog's probe runs:
//   taskset -c 0 build/bench/bench_probe
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ZxBenchConversion.h"
#include "app/KvSourceEngines.h"
#include "importers/KvImporterUnits.h"
#include "platforms/KvPlatformAmstradCPC.h"
#include "platforms/KvSavePlatformAmstradCPC.h"

namespace {

// Flat areas, edges and a dithered patch in bytes, as screens hold them.
std::vector<uint8_t> ScreenLikeBytes(size_t ASize) {
  std::vector<uint8_t> b(ASize);
  for (size_t i = 0; i < ASize; ++i) {
    const size_t row = i / 64, col = i % 64;
    b[i] = row % 40 < 20 ? (col < 30 ? 0x00 : 0xFF) : (row & 1 ? 0x55 : 0xAA);
    if (col == 40) b[i] = 0x18;
  }
  return b;
}

// A mode 1 dump: bands of the four colours with a dithered band and
// blocks, in the machine's character-cell order (8 bytes down a cell, then
// the next cell along the row).
std::vector<uint8_t> BbcMode1Dump() {
  std::vector<uint8_t> b(20480);
  auto put = [&b](int AX, int AY, int AColor) {
    const size_t at = static_cast<size_t>((AY / 8) * 640 + (AX / 4) * 8 + AY % 8);
    const int bit = 3 - AX % 4;
    b[at] = static_cast<uint8_t>(b[at] | ((AColor >> 1) & 1) << (bit + 4) | (AColor & 1) << bit);
  };
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 320; ++x) {
      int color = y < 64 ? 1 : y < 128 ? ((x + y) & 1 ? 2 : 0) : y < 192 ? 3 : 2;
      if ((x / 40 + y / 32) % 3 == 0) color = (x / 8 + y / 8) % 4;
      put(x, y, color);
    }
  return b;
}

std::vector<uint8_t> RomLikeBytes(size_t ASize) {
  std::vector<uint8_t> b(ASize);
  uint32_t s = 1;
  for (uint8_t& v : b) v = static_cast<uint8_t>((s = s * 1103515245u + 12345u) >> 24);
  return b;
}

// A fine dither of black and white all over, with a figure in the four
// pens in the middle: blocks, a ring and a dithered patch.
std::unique_ptr<TBitmap32> DitheredBackgroundPicture(int AWidth, int AHeight) {
  static const uint32_t pens[4] = {0x000000, 0xFF0000, 0xFFFF00, 0xFFFFFF};
  auto p = std::make_unique<TBitmap32>(AWidth, AHeight);
  const int w = AWidth / 3, h = AHeight / 3, x0 = (AWidth - w) / 2, y0 = (AHeight - h) / 2;
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x) {
      uint32_t c = (x + y) & 1 ? pens[3] : pens[0];
      const int fx = x - x0, fy = y - y0;
      if (fx >= 0 && fx < w && fy >= 0 && fy < h) {
        const int dx = fx - w * 2 / 3, dy = fy - h / 3, r = dx * dx + dy * dy;
        c = fy < h / 4 ? pens[1] : fy < h / 2 ? pens[2] : pens[0];
        if (r > h * h / 25 && r < h * h / 12) c = pens[3];
        if (fx > w / 8 && fx < w / 3 && fy > h * 2 / 3 && fy < h * 7 / 8) c = pens[(x + y) & 1 ? 1 : 2];
      }
      *p->GetPixelPtr(x, y) = 0xFF000000u | c;
    }
  return p;
}

// A CPC screen as a game's loading screen keeps it: APicture converted in
// mode 1 and fitted to its size, the 128-byte disk header cut off and the
// gaps where this program keeps its display block blank, so that nothing but
// the pixels tells the mode.
std::vector<uint8_t> CpcScreenDump(TBitmap32& APicture) {
  InitializeAppCore();
  const TKvDestEngineClass& mode1 = DestEngineClass<TKvAmstradCPCMode1Engine>();
  auto options = mode1.Create()->CreateOptions();
  options->UpdatePalette();
  auto fitted = FitAsWindow(APicture, *options);
  TKvDestProgress progress;
  bool abort = false;
  std::unique_ptr<TKvStreamList> streams;
  TKvConvertArgs args{&abort, *fitted, nullptr, nullptr, *options, progress, streams};
  mode1.Convert(args);
  const TKvStream& file = *streams->GetStream(0);
  std::vector<uint8_t> b(file.GetMemory() + AmsdosHeaderSize, file.GetMemory() + AmsdosHeaderSize + CPCScrBodySize);
  for (int block = 0; block < 8; ++block) std::fill_n(b.begin() + 2048 * block + 2000, 48, 0);
  return b;
}

const std::vector<uint8_t>& CpcPhotoScreen() {
  static const std::vector<uint8_t> b = CpcScreenDump(*PhotoLikePicture(1024, 768));
  return b;
}

const std::vector<uint8_t>& CpcDitheredScreen() {
  static const std::vector<uint8_t> b = CpcScreenDump(*DitheredBackgroundPicture(320, 200));
  return b;
}

void Probe(benchmark::State& AState, const std::string& AName, const std::vector<uint8_t>& ABytes, bool AContent) {
  InitializeImporters();
  for (auto _ : AState) {
    // A source of its own for every probe, as every file opened has: what the
    // importers work out about the file once (TKvLoadSource::Kept) is part of
    // the probe.
    TKvMemoryLoadSource source(AName, ABytes.data(), static_cast<int32_t>(ABytes.size()), false);
    auto list = AContent ? source.FindEngines() : source.MatchEngines(SourceEngineClasses());
    benchmark::DoNotOptimize(list->GetCount());
  }
}

void BM_ProbeZxScreenBin(benchmark::State& AState) { Probe(AState, "x.bin", ScreenLikeBytes(6912), true); }
void BM_MatchZxScreenBin(benchmark::State& AState) { Probe(AState, "x.bin", ScreenLikeBytes(6912), false); }
void BM_ProbeQLScreen(benchmark::State& AState) { Probe(AState, "x.scr", ScreenLikeBytes(32768), true); }
void BM_MatchQLScreen(benchmark::State& AState) { Probe(AState, "x.scr", ScreenLikeBytes(32768), false); }
void BM_ProbeRom(benchmark::State& AState) { Probe(AState, "x.bin", RomLikeBytes(16384), true); }
void BM_MatchRom(benchmark::State& AState) { Probe(AState, "x.bin", RomLikeBytes(16384), false); }
void BM_ProbeBbcDump(benchmark::State& AState) { Probe(AState, "TITLE", BbcMode1Dump(), true); }
void BM_MatchBbcDump(benchmark::State& AState) { Probe(AState, "TITLE", BbcMode1Dump(), false); }
void BM_ProbeCpcScreen(benchmark::State& AState) { Probe(AState, "title.bin", CpcPhotoScreen(), true); }
void BM_MatchCpcScreen(benchmark::State& AState) { Probe(AState, "title.bin", CpcPhotoScreen(), false); }
void BM_ProbeCpcDitheredScreen(benchmark::State& AState) { Probe(AState, "SCREEN", CpcDitheredScreen(), true); }
void BM_MatchCpcDitheredScreen(benchmark::State& AState) { Probe(AState, "SCREEN", CpcDitheredScreen(), false); }

BENCHMARK(BM_ProbeZxScreenBin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchZxScreenBin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProbeQLScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchQLScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProbeRom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchRom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProbeBbcDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchBbcDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProbeCpcScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchCpcScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProbeCpcDitheredScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchCpcDitheredScreen)->Unit(benchmark::kMillisecond);

}  // namespace
