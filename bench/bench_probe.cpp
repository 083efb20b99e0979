// The importer probe on files whose readings tie: the whole probe
// (FindEngines, which decodes and measures the tied readings and those on the
// size alone) against matching and ranking alone (MatchEngines), on a ZX
// screen under ".bin" (6 readings), a QL screen under ".scr" (5) and 16 KB of
// ROM-like bytes under ".bin" (15).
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

BENCHMARK(BM_ProbeZxScreenBin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchZxScreenBin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProbeQLScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchQLScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProbeRom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchRom)->Unit(benchmark::kMillisecond);

}  // namespace
