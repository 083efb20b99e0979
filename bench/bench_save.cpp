// Saving a large file through the file-set writer (its journal written
// ahead and flushed at each step, the digests of the new bytes and of the
// file replaced) against what the bytes alone cost the disk: the same bytes
// written and flushed by a plain write, to a new file or over an old one.
// Arguments: the size in MB, and 1 where a file of that size is replaced. The files go
// to a folder of their own under the temporary folder (TMPDIR), the journals
// to one beside it; run it where the pictures would be saved.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "rtl/KvClasses.h"
#include "rtl/KvSaveJournal.h"

namespace {

namespace fs = std::filesystem;

// The folders of one run, removed when it ends.
struct TSaveFolders {
  TSaveFolders()
      : Root(fs::temp_directory_path() / ("kovrel_bench_save_" + std::to_string(::getpid()))),
        Files(Root / "files"),
        Journals(Root / "state") {
    fs::create_directories(Files);
    fs::create_directories(Journals);
    fs::permissions(Journals, fs::perms::owner_all);
  }
  ~TSaveFolders() {
    std::error_code ignored;
    fs::remove_all(Root, ignored);
  }
  const fs::path Root, Files, Journals;
};

// Bytes no file system can make smaller, the same in every run.
const std::vector<uint8_t>& Bytes(size_t ACount) {
  static std::vector<uint8_t> bytes;
  if (bytes.size() != ACount) {
    bytes.resize(ACount);
    std::mt19937_64 random(42);
    for (size_t i = 0; i + 8 <= ACount; i += 8) {
      const uint64_t word = random();
      for (int k = 0; k < 8; ++k) bytes[i + static_cast<size_t>(k)] = static_cast<uint8_t>(word >> (8 * k));
    }
  }
  return bytes;
}

size_t Megabytes(const benchmark::State& AState) { return static_cast<size_t>(AState.range(0)) << 20; }

// The bytes written and flushed to the disk: to a new file (argument 1: 0),
// or over a file of the same size, emptied first (1), as a plain write that
// keeps no copy of the old file replaces it.
void BM_WriteAndFlush(benchmark::State& AState) {
  const TSaveFolders folders;
  const std::vector<uint8_t>& bytes = Bytes(Megabytes(AState));
  const std::string name = (folders.Files / "plain.bin").string();
  const bool replacing = AState.range(1) != 0;
  const auto write = [&] {
    const int handle = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool written = handle >= 0 && WriteAll(handle, bytes.data(), bytes.size()) && ::fsync(handle) == 0;
    if (handle >= 0) ::close(handle);
    return written;
  };
  if (replacing) write();
  for (auto _ : AState) {
    if (!write()) {
      AState.SkipWithError("the file cannot be written");
      break;
    }
    if (!replacing) {
      AState.PauseTiming();
      ::unlink(name.c_str());
      AState.ResumeTiming();
    }
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * bytes.size()));
}

// The bytes saved over a file of the same size (argument 1: 1) or where no
// file is (0).
void BM_SaveBytesToFile(benchmark::State& AState) {
  const TSaveFolders folders;
  const TKvSaveJournalFolderOverride journals(folders.Journals.string());
  const std::vector<uint8_t>& bytes = Bytes(Megabytes(AState));
  const std::string name = (folders.Files / "saved.bin").string();
  const bool replacing = AState.range(1) != 0;
  if (replacing) SaveBytesToFile(name, bytes.data(), static_cast<int64_t>(bytes.size()));
  for (auto _ : AState) {
    SaveBytesToFile(name, bytes.data(), static_cast<int64_t>(bytes.size()));
    if (!replacing) {
      AState.PauseTiming();
      ::unlink(name.c_str());
      AState.ResumeTiming();
    }
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * bytes.size()));
}

BENCHMARK(BM_WriteAndFlush)->Args({64, 0})->Args({64, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveBytesToFile)->Args({64, 0})->Args({64, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
