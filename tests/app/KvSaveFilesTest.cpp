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

// The name offered for a file made from a picture keeps the picture's bytes,
// also those that are no UTF-8.
TEST(KvSaveFiles, OfferedNameIsThePicturesStemInItsOwnBytes) {
  const struct {
    const char* Picture;
    const char* Ext;
    const char* Offered;
  } cases[] = {{"photo.png", ".bmp", "photo.bmp"},   {"", ".png", "Unnamed.png"},
               {"a.b.scr", ".gif", "a.b.gif"},       {"caf\xE9 \xFF.png", ".pal", "caf\xE9 \xFF.pal"},
               {"folder/pic.jpg", ".scr", "pic.scr"}};
  for (const auto& c : cases) EXPECT_EQ(KvOfferedFileName(c.Picture, c.Ext), c.Offered) << c.Picture;
}

// A name goes through a dialog that works in text: shown with U+FFFD for each
// byte that is no UTF-8, it gets its bytes back where the answer still reads
// as it was shown, at its beginning and its end; what was typed is UTF-8.
TEST(KvSaveFiles, AnsweredNameKeepsTheBytesOfWhatTheUserLeftAsShown) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    const char* Offered;
    std::string Shown;
    std::string Answer;
    const char* File;
  } cases[] = {
      {"/d/caf\xE9.png", "/d/caf" + fffd + ".png", "/d/caf" + fffd + ".png", "/d/caf\xE9.png"},
      // another folder, a word added, the name typed anew
      {"/d/caf\xE9.png", "", "/e/caf" + fffd + ".png", "/e/caf\xE9.png"},
      {"/d/caf\xE9.png", "", "/d/caf" + fffd + " small.png", "/d/caf\xE9 small.png"},
      {"/d/caf\xE9.png", "", "/d/summer.png", "/d/summer.png"},
      // offered without a folder, answered in the folder the dialog was in
      {"\xE9t\xE9.png", fffd + "t" + fffd + ".png", "/cwd/" + fffd + "t" + fffd + ".png", "/cwd/\xE9t\xE9.png"},
      // a sequence cut short, an overlong form and a stray continuation: a U+FFFD each byte
      {"\xE2\x82-\xC0\xAF-\x80.s", fffd + fffd + "-" + fffd + fffd + "-" + fffd + ".s",
       fffd + fffd + "-" + fffd + fffd + "-" + fffd + ".s", "\xE2\x82-\xC0\xAF-\x80.s"},
      // UTF-8 names, and a U+FFFD the user typed, stay as they are
      {"/d/\xC3\xA9t\xC3\xA9.png", "/d/\xC3\xA9t\xC3\xA9.png", "/d/\xC3\xA9t\xC3\xA9.png",
       "/d/\xC3\xA9t\xC3\xA9.png"},
      {"/d/a.png", "", "/d/a" + fffd + ".png", "/d/a\xEF\xBF\xBD.png"},
      // one of two bytes shown alike is removed: the other keeps its own
      {"\xE9\xE8.png", "", fffd + ".png", "\xE9.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Answer);
    if (!c.Shown.empty()) {
      EXPECT_EQ(KvShownFileName(c.Offered), c.Shown);
    }
    EXPECT_EQ(KvAnsweredFileName(c.Offered, c.Answer), c.File);
  }
}

}  // namespace
