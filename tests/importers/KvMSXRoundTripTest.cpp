// SCREEN 2, 3 and 4 files written in every palette mode open again through
// the importer probe, as the best candidate, with the preview's colours.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "KvTestHarness.h"
#include "importers/MSXTestFiles.h"
#include "platforms/KvSavePlatformMSX.h"

namespace {

// Names join the type number, mode number and extension. For example, AType 1, mode 3 and "sc4"
// give "t1m3.sc4"; snprintf truncates any name longer than 47 characters.
std::string FileName(int AType, int AMode, const char* AExt) {
  char name[48];
  std::snprintf(name, sizeof name, "t%dm%d.%s", AType, AMode, AExt);
  return name;
}

void ExpectScreenRoundTrip(const TKvConversion& AConversion, const std::string& AName, const std::string& AImporter,
                     TKvPaletteType AType = ptMSX9938) {
  SCOPED_TRACE(AName);
  // Only the conversion's first stream is opened, under AName.
  TKvTestFiles files(AName, MSXBytes(AConversion.Bytes(0), AConversion.Size(0)));
  ExpectMSXRoundTrip(files, *AConversion.Preview, AImporter, AType, true);
}

TEST(KvMSXRoundTrip, Screen2) {
  // SCREEN 2 converts a 256x192 gradient, while SCREEN 3 below uses 64x48.
  auto pic = GradientPicture(256, 192, 31);
  for (TKvPaletteMode mode : {pmBlackWhite, pmGray, pmColor}) {
    auto r = ConvertPicture(DestEngineClass<TKvMSXScr2Engine>(), *pic,
                            [&](TKvDestEngineOptions& o) { o.SetPaletteMode(mode); });
    ExpectScreenRoundTrip(r, FileName(0, mode, "sc2"), "TKvSC2Engine");
  }
}

TEST(KvMSXRoundTrip, Screen3) {
  auto pic = GradientPicture(64, 48, 32);
  for (TKvPaletteMode mode : {pmBlackWhite, pmGray, pmColor}) {
    auto r = ConvertPicture(DestEngineClass<TKvMSXScr3Engine>(), *pic,
                            [&](TKvDestEngineOptions& o) { o.SetPaletteMode(mode); });
    ExpectScreenRoundTrip(r, FileName(0, mode, "sc3"), "TKvSC3Engine");
  }
}

// Every palette mode is converted under the given palette type, and the same type is expected on
// reopening.
void Screen4RoundTrips(TKvPaletteType AType) {
  auto pic = GradientPicture(256, 192, 33);
  for (TKvPaletteMode mode : {pmBlackWhite, pmGray, pmColor, pmCustom}) {
    auto r = ConvertPicture(DestEngineClass<TKvMSXScr4Engine>(), *pic, [&](TKvDestEngineOptions& o) {
      o.SetPaletteType(AType);
      o.SetPaletteMode(mode);
      if (mode == pmCustom) {
        // Value-initialised, so every mask entry other than the first stays zero.
        TKvColorMask mask{};
        mask[0] = 0x81;  // two of the hardware colours chosen by hand
        o.SetColorMask(mask);
      }
      // UpdatePalette runs after the type, mode and mask are all set, so it sees every choice.
      o.UpdatePalette();
    });
    ExpectScreenRoundTrip(r, FileName(AType, mode, "sc4"), "TKvSC4Engine", AType);
  }
}

TEST(KvMSXRoundTrip, Screen4V9938Levels) { Screen4RoundTrips(ptMSX9938); }
TEST(KvMSXRoundTrip, Screen4V9958Levels) { Screen4RoundTrips(ptMSX9958); }

}  // namespace
