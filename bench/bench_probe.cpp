// The importer probe on files whose readings tie: the whole probe
// (FindEngines, which decodes and measures the tied readings and those on the
// size alone) against matching and ranking alone (MatchEngines), on a ZX
// screen under ".bin" (6 readings), a QL screen under ".scr" (5), 16 KB of
// ROM-like bytes under ".bin" (15), and a 20 KB BBC Micro screen dump under a
// name that tells no mode (its three readings, modes 0, 1 and 2, each decoded
// and weighed). Run on one core, as the Import dialog's probe runs:
//   taskset -c 0 build/bench/bench_probe
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/KvSourceEngines.h"
#include "importers/KvImporterUnits.h"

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

void Probe(benchmark::State& AState, const std::string& AName, const std::vector<uint8_t>& ABytes, bool AContent) {
  InitializeImporters();
  TKvMemoryLoadSource source(AName, ABytes.data(), static_cast<int32_t>(ABytes.size()), false);
  for (auto _ : AState) {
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

BENCHMARK(BM_ProbeZxScreenBin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchZxScreenBin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProbeQLScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchQLScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProbeRom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchRom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProbeBbcDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchBbcDump)->Unit(benchmark::kMillisecond);

}  // namespace
