#include "app/KvSaveFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <unistd.h>

#include "KvTestHarness.h"
#include "app/KvTestServices.h"
#include "platforms/KvSavePlatformSAMCoupe.h"
#include "rtl/KvClasses.h"

namespace fs = std::filesystem;

namespace {

// The interlaced SAM Coupé fields are a pair, x.odd.ss4 and x.eve.ss4: the
// second field's name replaces the first's whole two-part extension. A name
// the user gave without it loses only its last extension.
TEST(KvSaveFiles, SubStreamReplacesTheWholeExtensionOfItsParent) {
  auto picture = GradientPicture(256, 384, 6);
  auto r = ConvertPicture(DestEngineClass<KvSavePlatformSAMCoupe::TKvSAMCoupeMode4InterlacedEngine>(), *picture);
  TKvStream& odd = *r.Streams->GetStream(1);
  ASSERT_EQ(odd.GetSubStreamCount(), 1);
  TKvStream& eve = *odd.GetSubStream(0);

  const fs::path folder = fs::temp_directory_path() / ("kv_save_files_" + std::to_string(::getpid()));
  const struct {
    const char* Given;
    const char* Second;
  } cases[] = {{"x.odd.ss4", "x.eve.ss4"}, {"Pic.ODD.SS4", "Pic.eve.ss4"}, {"y.ss4", "y.eve.ss4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Given);
    fs::remove_all(folder);
    fs::create_directories(folder);
    EXPECT_EQ(SaveKvStream(odd, (folder / c.Given).string()), (folder / c.Given).string());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {c.Given, c.Second};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(ReadFileBytes((folder / c.Second).string()),
              std::vector<uint8_t>(eve.GetMemory(), eve.GetMemory() + eve.GetSize()));
  }
  fs::remove_all(folder);
}

}  // namespace
