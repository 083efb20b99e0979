/*
 * Tests the settings accessors, picture-file filtering, folder scanning and lookup, aspect-ratio
 * fitting and pixel zooming. The settings test swaps a global settings store in through
 * SetCurrentUserKey and sets it back to null at the end, so later tests never reach a store that
 * has gone out of scope. Each folder test builds a fresh temporary folder and removes it when
 * done.
 */
#include "app/KvControls.h"

#include "app/KvAppUnits.h"
#include "bitmap/B32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "KvTestFolders.h"
#include "rtl/KvSysUtils.h"
#include "shell/noxShellBaseExtensionSystem.h"

namespace fs = std::filesystem;

namespace {

// Store where each operation throws: reads with a plain Exception and writes with an EOSError, so
// the test can see which failure reaches the caller.
class TFailingStore : public TnoxSettingsStore {
public:
  bool ReadString(const std::string&, const std::string&, std::string&) override { throw Exception("unreadable"); }
  void WriteString(const std::string&, const std::string&, const std::string&) override {
    throw EOSError(5, "Access is denied.");
  }
  void WriteStrings(const std::string&, const std::vector<std::pair<std::string, std::string>>&) override {
    throw EOSError(5, "Access is denied.");
  }
};


// Writes one byte so the file exists with content; the temporary stream closes at the end of the
// statement.
void Touch(const fs::path& APath) { std::ofstream(APath) << "x"; }

}  // namespace

TEST(KvSettings, AccessorsReadAndWriteTheirOwnValues) {
  TnoxMemorySettingsStore LStore;
  // The settings functions read and write through this global store rather than taking it as an
  // argument; with the store empty, the path getter gives an empty string.
  SetCurrentUserKey(&LStore);
  EXPECT_EQ(GetPathSetting(), "");
  SetPathSetting("/pictures");
  SetPalettePathSetting("/palettes");
  SetBatchPathSetting("/out");
  SetLastPlatformModeSetting("Common", "B/W");
  std::string LValue;
  // Reads the raw store to prove that the setter wrote the value under the program's key with the
  // value name Path.
  ASSERT_TRUE(LStore.ReadString("Software\\Noxwell Software\\Kovrel", "Path", LValue));
  EXPECT_EQ(LValue, "/pictures");
  EXPECT_EQ(RegReadString(&LStore, KovrelRegistryKey, "PalettePath"), "/palettes");
  EXPECT_EQ(RegReadString(&LStore, KovrelRegistryKey, "BatchPath"), "/out");
  EXPECT_EQ(GetLastPlatformSetting(), "Common");
  EXPECT_EQ(GetLastModeSetting(), "B/W");

  // Reading never fails; a failed write reaches the caller.
  TFailingStore LFailing;
  SetCurrentUserKey(&LFailing);
  EXPECT_EQ(GetPathSetting(), "");
  EXPECT_THROW(SetPathSetting("x"), EOSError);
  // Reset so that no later test uses a store that is destroyed when this test returns.
  SetCurrentUserKey(nullptr);
}

TEST(KvControls, IsPictureFileLooksAtTheExtensionOnly) {
  struct Case { const char* Name; bool Expected; };
  // Matching ignores case and accepts only jpg, jpeg, png, bmp and gif; a bare name with no dot
  // does not count, and neither does a dot in a folder part of the path.
  const Case LCases[] = {{"a.jpg", true}, {"a.JPEG", true}, {"b.Png", true}, {"c.bmp", true}, {"d.gif", true},
                         {"e.jpe", false}, {"f.tif", false}, {"png", false}, {"dir.png/file", false},
                         {"x.scr", false}};
  for (const Case& LCase : LCases) EXPECT_EQ(IsPictureFile(LCase.Name), LCase.Expected) << LCase.Name;
}

TEST(KvControls, ScanFolderListsPictureFilesOfOneFolder) {
  const fs::path LFolder = MakeTempFolder("scan");
  Touch(LFolder / "one.png");
  Touch(LFolder / "two.JPG");
  Touch(LFolder / "note.txt");
  // A folder named like a picture must be skipped, and its inner picture must not show up, so the
  // scan does not descend into subfolders.
  fs::create_directories(LFolder / "sub.png");
  Touch(LFolder / "sub.png" / "inner.bmp");

  std::vector<std::string> LNames;
  // With the last argument true the list gets bare file names; order is not promised, hence the
  // sort.
  ScanFolder(LFolder.string(), LNames, true);
  std::sort(LNames.begin(), LNames.end());
  EXPECT_EQ(LNames, (std::vector<std::string>{"one.png", "two.JPG"}));

  std::vector<std::string> LFull{"kept"};
  // A trailing separator is accepted, false yields full paths, and results are appended after what
  // the list already holds.
  ScanFolder(LFolder.string() + "/", LFull, false);
  ASSERT_EQ(LFull.size(), 3u);
  EXPECT_EQ(LFull[0], "kept");
  EXPECT_EQ(fs::path(LFull[1]).parent_path(), LFolder);

  std::vector<std::string> LNone;
  ScanFolder((LFolder / "missing").string(), LNone, true);
  EXPECT_TRUE(LNone.empty());
  fs::remove_all(LFolder);
}

TEST(KvControls, FindExistingFolderClimbsToTheNearestParent) {
  const fs::path LFolder = MakeTempFolder("find");
  // Missing parts are dropped one level at a time until an existing folder is reached, and a
  // trailing separator is trimmed; an empty path or a missing relative one gives an empty string.
  EXPECT_EQ(FindExistingFolder((LFolder / "gone" / "deeper").string()), LFolder.string());
  EXPECT_EQ(FindExistingFolder(LFolder.string() + "/"), LFolder.string());
  EXPECT_EQ(FindExistingFolder(""), "");
  EXPECT_EQ(FindExistingFolder("relative-missing-folder"), "");
  fs::remove_all(LFolder);
}

TEST(KvControls, AspectFitsKeepTheShape) {
  struct Case { double W, H; int FW, FH; TKvSize In, Cover; };
  // Worked example for the first row: 4000x3000 fitted into 2048x2048 scales by the smaller ratio
  // 2048/4000 = 0.512 to give 2048x1536, while covering scales by the larger ratio 2048/3000 to
  // 2730.67, rounded to 2731. A zero side gives 0x0, and the 1000x1 row keeps a side that would
  // shrink below one pixel at 1.
  const Case LCases[] = {
      {4000, 3000, 2048, 2048, {2048, 1536}, {2731, 2048}},
      {1000, 4, 2048, 2048, {2048, 8}, {512000, 2048}},
      {0, 10, 100, 100, {0, 0}, {0, 0}},
      {10, 10, 100, 50, {50, 50}, {100, 100}},
      {1000, 1, 10, 10, {10, 1}, {10000, 10}},
  };
  for (const Case& C : LCases) {
    EXPECT_EQ(FitSourceInResult(C.W, C.H, C.FW, C.FH), C.In) << C.W << "x" << C.H;
    EXPECT_EQ(FitResultInSource(C.W, C.H, C.FW, C.FH), C.Cover) << C.W << "x" << C.H;
  }
}

TEST(KvControls, ZoomRepeatsEveryPixelAsABlock) {
  InitializeAppCore();
  TBitmap32 LSource(2, 1);
  LSource.GetBits()[0] = 0xFF112233;
  LSource.GetBits()[1] = 0xFF445566;
  TBitmap32 LZoomed;
  // Each source pixel becomes a 3x3 block, so the 2x1 source turns into 6x3, with columns 0 to 2
  // from the first pixel and 3 to 5 from the second; factor 1 is a plain copy.
  ZoomBitmap32(LZoomed, LSource, 3);
  ASSERT_EQ(LZoomed.GetWidth(), 6);
  ASSERT_EQ(LZoomed.GetHeight(), 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(LZoomed.GetPixel(x, y), x < 3 ? 0xFF112233u : 0xFF445566u);
  TBitmap32 LCopy;
  ZoomBitmap32(LCopy, LSource, 1);
  EXPECT_EQ(LCopy.GetWidth(), 2);
  EXPECT_EQ(LCopy.GetPixel(1, 0), 0xFF445566u);
  TBitmap32 LStretched;
  // The result is the requested 4x2 size times the zoom, giving 8x4, so (7,3) is its last pixel
  // and comes from the right-hand source pixel.
  ZoomToSize(4, 2, LStretched, LSource, 2);
  EXPECT_EQ(LStretched.GetWidth(), 8);
  EXPECT_EQ(LStretched.GetPixel(7, 3), 0xFF445566u);
}
