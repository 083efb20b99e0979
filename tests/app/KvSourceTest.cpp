#include "app/KvSource.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "KvHostileFolder.h"
#include "KvKilledSave.h"
#include "KvTestFolders.h"
#include "app/KvAppUnits.h"
#include "app/KvBatchThread.h"
#include "app/KvDest.h"
#include "app/KvSavePlatformCommon.h"
#include "app/KvSourceEngines.h"
#include "app/KvTestServices.h"
#include "bitmap/B32.h"
#include "core/KvBitmap.h"
#include "core/KvPalette.h"
#include "core/KvPictureDecoder.h"
#include "rtl/KvClasses.h"

namespace fs = std::filesystem;

namespace {

struct TNotice {
  std::string Kind;
  TBitmap32* Picture;
  TKvPalette256* Palette;
  TKvPalette256* Palette2;
};

class TRecordingClient : public TObject, public IKvSourceClient, public IKvSourceFilesClient {
public:
  void PictureChanged(TBitmap32* APicture) override { Notices.push_back({"Picture", APicture, nullptr, nullptr}); }
  void SourceChanged(TBitmap32* APicture, TKvPalette256* APalette, TKvPalette256* APalette2) override {
    Notices.push_back({"Source", APicture, APalette, APalette2});
  }
  void SourceFilesChanged() override { ++FilesChanged; }
  std::vector<TNotice> Notices;
  int FilesChanged = 0;
};

class TSourceTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitializeAppCore();
    Folder = fs::temp_directory_path() / ("kvsource_" + std::to_string(::getpid()));
    fs::remove_all(Folder);
    fs::create_directories(Folder);
  }
  void TearDown() override { fs::remove_all(Folder); }

  // A 6 x 4 picture of four colours, left half red and blue, right half green and white.
  std::string MakePng(const std::string& AName) {
    std::vector<uint8_t> LIndexes(24);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) LIndexes[y * 6 + x] = static_cast<uint8_t>((x < 3 ? 0 : 2) + (y < 2 ? 0 : 1));
    const std::string LName = (Folder / AName).string();
    WriteIndexedPng(LName, 6, 4, {0xFF0000, 0x0000FF, 0x00FF00, 0xFFFFFF}, LIndexes);
    return LName;
  }

  // An uncompressed 24-bit BMP of 2 x 2 pixels.
  std::string MakeBmp(const std::string& AName) {
    std::vector<uint8_t> LFile(54 + 16, 0);
    auto Put32 = [&](size_t AOffset, uint32_t AValue) {
      for (int i = 0; i < 4; ++i) LFile[AOffset + i] = static_cast<uint8_t>(AValue >> (8 * i));
    };
    LFile[0] = 'B';
    LFile[1] = 'M';
    Put32(2, static_cast<uint32_t>(LFile.size()));
    Put32(10, 54);
    Put32(14, 40);
    Put32(18, 2);
    Put32(22, 2);
    LFile[26] = 1;
    LFile[28] = 24;
    for (size_t i = 54; i < LFile.size(); ++i) LFile[i] = 0x80;
    const std::string LName = (Folder / AName).string();
    std::ofstream(LName, std::ios::binary).write(reinterpret_cast<const char*>(LFile.data()),
                                                  static_cast<std::streamsize>(LFile.size()));
    return LName;
  }

  fs::path Folder;
};

// An importer that accepts files with the extension ".zzz".
class TZzzImporter : public TKvSourceEngineOf<TZzzImporter> {
public:
  using TKvSourceEngineOf::TKvSourceEngineOf;
  static TKvMatchFlags Match(TKvLoadSource& ASource) { return ASource.GetExtension() == ".zzz" ? mfExtension : 0; }
  std::unique_ptr<TKvBitmap> Decode() override { throw Exception("not used"); }
};

class TFixedChooser : public TKvImportChooser {
public:
  std::unique_ptr<TBitmap32> Choose(TKvLoadSource& ASource, TKvSourceEngineList& AEngines) override {
    SeenName = ASource.GetFileName();
    SeenCount = AEngines.GetCount();
    if (!Answer) return nullptr;
    auto LBitmap = std::make_unique<TBitmap32>(3, 2);
    LBitmap->Clear(0xFF123456);
    return LBitmap;
  }
  bool Answer = true;
  std::string SeenName;
  int SeenCount = 0;
};

}  // namespace

TEST_F(TSourceTest, LoadsByContentAndTellsClients) {
  TKvSource LSource;
  TRecordingClient LClient;
  LSource.AddClient(&LClient);
  ASSERT_EQ(LClient.Notices.size(), 2u);  // a new client hears both notices at once
  EXPECT_EQ(LClient.Notices[0].Kind, "Picture");
  EXPECT_EQ(LClient.Notices[1].Picture, nullptr);

  // A PNG named .bmp is read as PNG, with its colour table as palette.
  LSource.LoadFromFile(MakePng("picture.bmp"));
  EXPECT_EQ(LSource.GetFileName(), "picture.bmp");
  ASSERT_NE(LSource.GetPicture(), nullptr);
  EXPECT_EQ(LSource.GetPicture()->GetWidth(), 6);
  ASSERT_NE(LSource.GetPalette(), nullptr);
  EXPECT_EQ(LSource.GetPalette()->Count, 4);
  EXPECT_EQ(LSource.GetRegion(), Rect(0, 0, 6, 4));
  ASSERT_EQ(LClient.Notices.size(), 4u);
  EXPECT_EQ(LClient.Notices[2].Kind, "Picture");
  EXPECT_EQ(LClient.Notices[3].Picture, LSource.GetRegionPicture());
  EXPECT_EQ(LClient.Notices[3].Palette, LSource.GetPalette());
  EXPECT_EQ(LClient.Notices[3].Palette2, LSource.GetUsedColors());

  // The region cuts the picture; setting it again says nothing.
  LSource.SetRegion(Rect(3, 2, 6, 4));
  ASSERT_EQ(LClient.Notices.size(), 5u);
  EXPECT_EQ(LClient.Notices[4].Kind, "Source");
  EXPECT_EQ(LSource.GetRegionPicture()->GetWidth(), 3);
  EXPECT_EQ(LSource.GetRegionPicture()->GetPixel(0, 0), 0xFFFFFFFFu);  // the white corner
  LSource.SetRegion(Rect(3, 2, 6, 4));
  EXPECT_EQ(LClient.Notices.size(), 5u);

  // A BMP named .scr is read as BMP.
  LSource.LoadFromFile(MakeBmp("screen.scr"));
  EXPECT_EQ(LSource.GetFileName(), "screen.scr");
  EXPECT_EQ(LSource.GetPicture()->GetWidth(), 2);
  EXPECT_EQ(LSource.GetRegion(), Rect(0, 0, 2, 2));

  LSource.Close();
  EXPECT_EQ(LSource.GetPicture(), nullptr);
  EXPECT_EQ(LSource.GetFileName(), "");
  EXPECT_EQ(LClient.Notices.back().Picture, nullptr);
  LSource.RemoveClient(&LClient);
}

TEST_F(TSourceTest, FailedLoadEmptiesTheDocument) {
  TKvSource LSource;
  LSource.LoadFromFile(MakePng("good.png"));
  TRecordingClient LClient;
  LSource.AddClient(&LClient);
  LClient.Notices.clear();

  // A damaged PNG: the document is cleared, told, and the error propagates.
  std::vector<uint8_t> LBytes = ReadFileBytes(MakePng("bad.png"));
  LBytes.resize(LBytes.size() / 2);
  const std::string LBad = (Folder / "bad.png").string();
  std::ofstream(LBad, std::ios::binary).write(reinterpret_cast<const char*>(LBytes.data()),
                                                static_cast<std::streamsize>(LBytes.size()));
  EXPECT_ANY_THROW(LSource.LoadFromFile(LBad));
  EXPECT_EQ(LSource.GetPicture(), nullptr);
  ASSERT_EQ(LClient.Notices.size(), 2u);
  EXPECT_EQ(LClient.Notices[0].Picture, nullptr);
  EXPECT_EQ(LClient.Notices[1].Picture, nullptr);

  // A stream of another type is refused without touching the document.
  LSource.LoadFromFile(MakePng("again.png"));
  std::istringstream LText("this is no picture at all");
  try {
    LSource.LoadFromStream("x", LText);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "Unknown image type");
  }
  EXPECT_NE(LSource.GetPicture(), nullptr);
  EXPECT_THROW(LSource.LoadFromFile((Folder / "missing.png").string()), Exception);
  LSource.RemoveClient(&LClient);
}

TEST_F(TSourceTest, OtherFilesGoThroughTheImporters) {
  TKvSource LSource;
  TFixedChooser LChooser;
  LSource.SetImportChooser(&LChooser);
  const std::string LEmpty = (Folder / "empty.zzz").string();
  std::ofstream(LEmpty).close();
  const std::string LOther = (Folder / "other.yyy").string();
  std::ofstream(LOther) << "0123456789";
  const std::string LZzz = (Folder / "pic.zzz").string();
  std::ofstream(LZzz) << "0123456789";

  for (const std::string& LName : {LEmpty, LOther, LZzz}) {
    try {
      LSource.LoadFromFile(LName);
      EXPECT_EQ(LName, LZzz);
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), "Unknown image type") << LName;
    }
    if (LName == LOther) RegisterSourceEngine(SourceEngineClass<TZzzImporter>());
  }
  // The importer's picture becomes the source, without palettes.
  EXPECT_EQ(LChooser.SeenName, "pic.zzz");
  EXPECT_EQ(LChooser.SeenCount, 1);
  EXPECT_EQ(LSource.GetFileName(), "pic.zzz");
  ASSERT_NE(LSource.GetPicture(), nullptr);
  EXPECT_EQ(LSource.GetPicture()->GetWidth(), 3);
  EXPECT_EQ(LSource.GetPalette(), nullptr);

  // A declined import leaves the document as it was.
  LChooser.Answer = false;
  LSource.LoadFromFile(LZzz);
  EXPECT_EQ(LSource.GetPicture()->GetWidth(), 3);
  FinalizeAppCore();
}

TEST_F(TSourceTest, DataOffersPreferTheBitmap) {
  TKvSource LSource;
  auto LBitmap = std::make_shared<TnoxOfferBitmap>();
  LBitmap->Width = 2;
  LBitmap->Height = 1;
  LBitmap->Pixels = {0xFF102030, 0xFF405060};
  TnoxShellDataOffer LOffer;
  LOffer.Bitmap = LBitmap;
  LOffer.HasFiles = true;
  LOffer.Files = {MakePng("a.png"), MakeBmp("b.bmp"), MakePng("c.png")};
  EXPECT_TRUE(TKvSource::CanLoadFrom(LOffer));
  LSource.LoadFromDataObject(LOffer);
  EXPECT_EQ(LSource.GetFileName(), "Unnamed");
  EXPECT_EQ(LSource.GetPicture()->GetPixel(1, 0), 0xFF405060u);
  ASSERT_NE(LSource.GetPalette(), nullptr);
  EXPECT_EQ(LSource.GetPalette()->Count, 2);

  // Of a list of files only the first is loaded.
  LOffer.Bitmap.reset();
  LSource.LoadFromDataObject(LOffer);
  EXPECT_EQ(LSource.GetFileName(), "a.png");
  EXPECT_FALSE(TKvSource::CanLoadFrom(TnoxShellDataOffer{}));
}

TEST_F(TSourceTest, FolderListsItsPicturesAndClosesTheSourceOnlyWhenItHasNone) {
  TKvSource LSource;
  LSource.LoadFromFile(MakePng("loaded.png"));
  fs::create_directories(Folder / "pics");
  std::ofstream((Folder / "pics" / "b.PNG").string()) << "x";
  std::ofstream((Folder / "pics" / "A.gif").string()) << "x";
  std::ofstream((Folder / "pics" / "c.txt").string()) << "x";
  TKvSourceFiles LFiles;
  LFiles.SetSource(&LSource);
  TRecordingClient LClient;
  LFiles.AddClient(&LClient);
  EXPECT_EQ(LClient.FilesChanged, 0);  // registering sends nothing
  LFiles.OpenFolder((Folder / "pics").string());
  EXPECT_EQ(LClient.FilesChanged, 1);
  // The list's first file replaces the picture when it loads, not before.
  EXPECT_NE(LSource.GetPicture(), nullptr);
  ASSERT_EQ(LFiles.GetFiles().size(), 2u);
  EXPECT_EQ(fs::path(LFiles.GetFiles()[0]).filename(), "A.gif");
  EXPECT_EQ(fs::path(LFiles.GetFiles()[1]).filename(), "b.PNG");
  LFiles.OpenFolder((Folder / "nothing-here").string());
  EXPECT_TRUE(LFiles.GetFiles().empty());
  EXPECT_EQ(LSource.GetPicture(), nullptr);
  LFiles.RemoveClient(&LClient);
}

// Pipes under the names of pictures and palettes, as an unpacked archive
// leaves them, are refused at once by every way a file is opened, with an
// error that names the file: the Files list and File > Open, a drop or a
// pasted file list, a palette file opened or dropped. The picture shown
// stays. The palettes folder loads the palettes beside a pipe, and an
// importer's companion that is a pipe reads as missing.
TEST_F(TSourceTest, PipesNamedLikePicturesAndPalettesAreRefusedAtOnce) {
  fs::create_directories(Folder / "Palettes");
  std::vector<fs::path> pipes;
  for (const fs::path name : {"x.bmp", "pic.scr", "shot.png", "colours.pal", "Palettes/dark.pal"}) {
    pipes.push_back(Folder / name);
    MakePipeNamed(pipes.back());
  }
  auto refusal = [](const fs::path& APipe) {
    return "Cannot open file \"" + APipe.string() + "\". It is a pipe, not a regular file.";
  };
  TKvSource source;
  source.LoadFromFile(MakePng("shown.png"));
  TKvPaletteList palettes;
  TnoxShellDataOffer dropped;
  dropped.HasFiles = true;
  dropped.Files = {pipes[2].string(), MakeBmp("b.bmp")};
  const struct {
    const char* way;
    const fs::path& pipe;
    std::function<void()> open;
  } cases[] = {
      {"a picture's name", pipes[0], [&] { source.LoadFromFile(pipes[0].string()); }},
      {"a native screen's name", pipes[1], [&] { source.LoadFromFile(pipes[1].string()); }},
      {"a drop or a pasted file list", pipes[2], [&] { source.LoadFromDataObject(dropped); }},
      {"a palette opened or dropped", pipes[3], [&] { palettes.LoadPalette(pipes[3].string()); }},
      {"a picture read as a palette", pipes[0], [&] { TKvPalette256().LoadFromFile(pipes[0].string()); }},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOfPromptCall(c.open, pipes), refusal(c.pipe)) << c.way;
  EXPECT_EQ(source.GetFileName(), "shown.png");
  EXPECT_NE(source.GetPicture(), nullptr);

  std::ofstream(Folder / "Palettes" / "grey.pal") << "JASC-PAL\r\n0100\r\n2\r\n0 0 0\r\n128 128 128\r\n";
  EXPECT_EQ(ErrorOfPromptCall([&] { palettes.LoadFolder((Folder / "Palettes").string()); }, pipes), "");
  ASSERT_EQ(palettes.GetCount(), 1);
  EXPECT_EQ(palettes.GetItem(0)->Name, "grey.pal");

  bool companionFound = true;
  std::ofstream(Folder / "colours.scr") << std::string(6912, '\0');
  EXPECT_EQ(ErrorOfPromptCall(
                [&] {
                  TKvFileLoadSource screen((Folder / "colours.scr").string());
                  companionFound = screen.GetFile("colours.pal") != nullptr || screen.GetFile("COLOURS.PAL");
                },
                pipes),
            "");
  EXPECT_FALSE(companionFound);
}

TEST_F(TSourceTest, PaletteListReplacesAndSeparatesGigaScreenTables) {
  class TListClient : public TObject, public IKvPaletteListClient {
  public:
    void PaletteListChanged() override { ++Count; }
    int Count = 0;
  };
  TKvPaletteList LList;
  TListClient LClient;
  LList.AddClient(&LClient);
  EXPECT_EQ(LClient.Count, 1);

  auto Make = [](const std::string& AFile, const std::string& AName, int AColors) {
    auto LPalette = std::make_unique<TKvPalette256>();
    LPalette->FileName = AFile;
    LPalette->Name = AName;
    for (int i = 0; i < AColors; ++i) LPalette->AddRGB(static_cast<uint8_t>(i), 0, 0);
    return LPalette;
  };
  LList.Add(Make("/p/one.pal", "One", 2));
  LList.Add(Make("/p/two.pal", "Two", 3));
  TKvPalette256* LNew = LList.Add(Make("/P/ONE.PAL", "one", 5));
  ASSERT_EQ(LList.GetCount(), 2);
  EXPECT_EQ(LList.GetItem(0), LNew);  // replaced in place
  EXPECT_EQ(LList.GetItem(0)->Count, 5);

  // A symmetric table of 16 x 16 mixtures goes to the gigascreen list.
  auto LGiga = std::make_unique<TKvPalette256>();
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) {
      const int LLevel = (i == 15 && j == 15) ? 255 : (i * j) % 200;
      LGiga->AddRGB(static_cast<uint8_t>(LLevel), static_cast<uint8_t>(i + j), static_cast<uint8_t>(LLevel));
    }
  LGiga->Colors[0].InitRGB(0, 0, 0);
  LGiga->Colors[136].InitRGB(0, 0, 0);
  LGiga->Colors[255].InitRGB(255, 255, 255);
  EXPECT_TRUE(IsGigaScreenPalette(*LGiga));
  LList.Add(std::move(LGiga));
  EXPECT_EQ(LList.GetCount(), 2);
  EXPECT_EQ(LList.GetGigaScreenCount(), 1);

  LList.GetItem(1)->Generated = true;
  LList.RemoveGenerated();
  EXPECT_EQ(LList.GetCount(), 1);
  EXPECT_EQ(LClient.Count, 6);
  LList.RemoveClient(&LClient);
}

namespace {

// A run-length BMP of AWidth x AHeight that holds one short run of colour 1
// on its bottom line and ends at once: a few dozen bytes for any size.
std::string TinyRle8Bmp(int32_t AWidth, int32_t AHeight) {
  std::string LFile(54 + 8, '\0');
  auto Put32 = [&](size_t AOffset, uint32_t AValue) {
    for (int i = 0; i < 4; ++i) LFile[AOffset + i] = static_cast<char>(AValue >> (8 * i));
  };
  const std::string LRows = {10, 1, 0, 0, 0, 1};  // ten of colour 1, end of line, end of picture
  LFile += LRows;
  LFile[0] = 'B';
  LFile[1] = 'M';
  Put32(2, static_cast<uint32_t>(LFile.size()));
  Put32(10, 54 + 8);
  Put32(14, 40);
  Put32(18, static_cast<uint32_t>(AWidth));
  Put32(22, static_cast<uint32_t>(AHeight));
  LFile[26] = 1;
  LFile[28] = 8;
  Put32(30, 1);  // RLE8
  Put32(34, static_cast<uint32_t>(LRows.size()));
  Put32(46, 2);
  Put32(54, 0x000000);
  Put32(58, 0xFFFFFF);
  return LFile;
}

}  // namespace

TEST_F(TSourceTest, HugePictureIsHeldOnce) {
  TKvSource LSource;
  TRecordingClient LClient;
  LSource.AddClient(&LClient);
  std::istringstream LStream(TinyRle8Bmp(8000, 8000));
  LSource.LoadFromStream("huge.bmp", LStream);
  TBitmap32* LPicture = LSource.GetPicture();
  ASSERT_NE(LPicture, nullptr);
  EXPECT_EQ(LPicture->GetWidth(), 8000);
  EXPECT_EQ(LPicture->GetHeight(), 8000);
  EXPECT_EQ(LPicture->GetPixel(9, 7999), 0xFFFFFFFFu);
  EXPECT_EQ(LPicture->GetPixel(10, 7999), 0xFF000000u);
  // The whole picture is its own region: no second copy.
  EXPECT_EQ(LSource.GetRegionPicture(), LPicture);
  EXPECT_EQ(LClient.Notices.back().Picture, LPicture);
  // A part of it is a copy; the whole again is the picture again.
  LSource.SetRegion(Rect(0, 7990, 20, 8000));
  ASSERT_NE(LSource.GetRegionPicture(), LPicture);
  EXPECT_EQ(LSource.GetRegionPicture()->GetWidth(), 20);
  EXPECT_EQ(LSource.GetRegionPicture()->GetPixel(9, 9), 0xFFFFFFFFu);
  LSource.SetRegion(Rect(0, 0, 8000, 8000));
  EXPECT_EQ(LSource.GetRegionPicture(), LPicture);
  EXPECT_EQ(LClient.Notices.back().Picture, LPicture);
  LSource.RemoveClient(&LClient);
}

TEST_F(TSourceTest, PictureBeyondTheLimitNamesItsSize) {
  TKvSource LSource;
  std::istringstream LStream(TinyRle8Bmp(8193, 8193));
  try {
    LSource.LoadFromStream("huge.bmp", LStream);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_NE(E.Message().find("8193 x 8193"), std::string::npos) << E.Message();
    EXPECT_NE(E.Message().find(std::to_string(KvMaxPicturePixels())), std::string::npos) << E.Message();
  }
  EXPECT_EQ(LSource.GetPicture(), nullptr);
}

namespace {

// Runs a batch of the folder ASource (made when missing) into ADest, and
// returns its log.
std::vector<std::string> RunFolderBatch(const fs::path& ASource, const fs::path& ADest) {
  fs::create_directories(ASource);
  TManualTimerFactory timers;
  TManualLauncher workers{timers};
  TKvDest dest(timers, workers);
  dest.SetEngine(DestEngineClass<TKvCustomBWEngine>());
  TKvBatchThread batch({}, ASource.string(), ADest.string(), dest, 0, &workers);
  batch.WaitFor();
  std::vector<std::string> log;
  for (std::string line = batch.TakeLogLine(); !line.empty(); line = batch.TakeLogLine()) log.push_back(line);
  return log;
}

}  // namespace

// A save of a picture and its two frames killed between its renames: opening
// any file of the set, listing its folder, or a batch into it (from a folder
// with nothing to convert, so only its start can settle it) finds the old set
// or the new one whole, and nothing else in the folder.
TEST_F(TSourceTest, OpeningAFileSettlesAnInterruptedSaveBesideIt) {
  const std::vector<std::string> names = {"a.png", "a.0.png", "a.1.png"};
  const std::string oldBytes = FileText(MakePng("old.png"));
  const std::string newBytes = FileText(MakeBmp("new.bmp"));
  enum TBy { Opening, Listing, Batch };
  const struct {
    int DieAfter;
    bool New;
    TBy By;
  } cases[] = {{0, false, Opening}, {1, false, Listing}, {2, true, Opening}, {0, false, Listing},
               {2, true, Listing},  {1, false, Batch},   {2, true, Batch}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.DieAfter) + (c.By == Opening ? " opened" : c.By == Listing ? " listed" : " batch"));
    const fs::path dir = Folder / "set";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& n : names) {
      std::ofstream(dir / n, std::ios::binary) << oldBytes;
      files.push_back({(dir / n).string(), newBytes});
    }
    ASSERT_TRUE(SaveKilledAfterPut(files, static_cast<size_t>(c.DieAfter)));
    ASSERT_GT(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);

    if (c.By == Batch) {
      RunFolderBatch(Folder / "empty", dir);  // from a folder with nothing to convert
    } else if (c.By == Listing) {
      TKvSourceFiles list;
      list.OpenFolder(dir.string());
      EXPECT_EQ(list.GetFiles().size(), 3u);
    } else {
      TKvSource source;
      source.LoadFromFile((dir / "a.1.png").string());
      ASSERT_NE(source.GetPicture(), nullptr);
      EXPECT_EQ(source.GetPicture()->GetWidth(), c.New ? 2 : 6);
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a.0.png", "a.1.png", "a.png"}));
    for (const std::string& n : names) EXPECT_TRUE(FileText((dir / n).string()) == (c.New ? newBytes : oldBytes)) << n;
  }
}

namespace {

// Whether the journal folder AState holds a journal (the hidden files told
// of are remembered there too).
bool HoldsAJournal(const fs::path& AState) {
  for (const auto& e : fs::directory_iterator(AState))
    if (e.path().extension() == ".journal") return true;
  return false;
}

}  // namespace

// A save of a picture and its frame killed after putting the picture in
// place, then the picture replaced by a file of the user's: a listing tells
// the user once, in words, which hidden file keeps the earlier picture and
// which the new frame, and a batch into the folder says the same in its
// log. Those files stay.
TEST_F(TSourceTest, ASaveTheUserChangedSinceItWasKilledIsToldOfOnce) {
  const fs::path state = Folder / "state";
  fs::create_directories(state);
  fs::permissions(state, fs::perms::owner_all);
  TKvSaveJournalFolderOverride journals(state.string());
  const std::string oldBytes = FileText(MakePng("old.png"));
  const std::string newBytes = FileText(MakeBmp("new.bmp"));
  for (const bool byBatch : {false, true}) {
    SCOPED_TRACE(byBatch ? "batch" : "listing");
    const fs::path dir = Folder / "set";
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* n : {"a.png", "a.0.png"}) std::ofstream(dir / n, std::ios::binary) << oldBytes;
    ASSERT_TRUE(SaveKilledAfterPut({{(dir / "a.png").string(), newBytes}, {(dir / "a.0.png").string(), newBytes}}, 0));
    std::ofstream(Folder / "mine.png", std::ios::binary) << "the user's picture";
    fs::rename(Folder / "mine.png", dir / "a.png");

    std::vector<std::string> told;
    if (byBatch) {
      told = RunFolderBatch(Folder / "empty", dir);
    } else {
      TKvSourceFiles list;
      list.SetOnNotice([&](const std::string& AText) { told.push_back(AText); });
      list.OpenFolder(dir.string());
      list.OpenFolder(dir.string());
      EXPECT_EQ(list.GetFiles().size(), 2u);  // the hidden file is no picture of the list
    }
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().rfind(".kovrel-", 0) == 0) left.push_back(e.path());
    std::sort(left.begin(), left.end());
    ASSERT_EQ(left.size(), 2u);
    const std::string folder = fs::canonical(dir).string();
    // The set cannot be made whole: both files are told of, and every
    // content stays where it is.
    const std::vector<std::string> notices = {
        "The save of a.png in " + folder +
            " was interrupted and the file has changed since. Its earlier content is kept in the hidden file " +
            folder + "/" + left[0].filename().string() + ". Renaming that file to a.png gets its content back.",
        "The save of a.0.png in " + folder +
            " was interrupted and the file still holds its earlier content, not the new one. Its new content is "
            "kept in the hidden file " + folder + "/" + left[1].filename().string() +
            ". Renaming that file to a.0.png gets its content back."};
    EXPECT_EQ(told, byBatch ? notices : std::vector<std::string>{notices[0] + "\n" + notices[1]});
    EXPECT_EQ(FileText(left[0]), oldBytes);
    EXPECT_EQ(FileText(left[1]), newBytes);
    EXPECT_EQ(FileText(dir / "a.png"), "the user's picture");
    EXPECT_EQ(FileText(dir / "a.0.png"), oldBytes);
    EXPECT_FALSE(HoldsAJournal(state));
  }
}

// A save of a picture and its frame killed after putting the picture in
// place. Its folder copied elsewhere and the original removed: a listing of
// the copy, or a batch into it, finds the old set whole there and tells
// nothing. The frame saved through a link into another folder, that folder
// renamed away and a new one made at its path: the picture's folder is
// settled and the new folder stays as it is; listed where it is now, the
// folder that went tells once, in words, of the hidden file that may keep
// the frame's new content.
TEST_F(TSourceTest, AFolderCopiedAwayIsSettledThereAndOneGoneIsToldOfOnce) {
  const fs::path state = Folder / "state";
  fs::create_directories(state);
  fs::permissions(state, fs::perms::owner_all);
  TKvSaveJournalFolderOverride journals(state.string());
  const std::string oldBytes = FileText(MakePng("old.png"));
  const std::string newBytes = FileText(MakeBmp("new.bmp"));
  const auto tell = [&](bool AByBatch, const fs::path& ADir) {
    if (AByBatch) return RunFolderBatch(Folder / "empty", ADir);
    std::vector<std::string> told;
    TKvSourceFiles list;
    list.SetOnNotice([&](const std::string& AText) { told.push_back(AText); });
    list.OpenFolder(ADir.string());
    list.OpenFolder(ADir.string());
    return told;
  };
  for (const bool byBatch : {false, true}) {
    SCOPED_TRACE(byBatch ? "batch" : "listing");
    const fs::path dir = Folder / "set", copy = Folder / "elsewhere" / "set", other = Folder / "frames";
    for (const fs::path& one : {dir, Folder / "elsewhere", other, Folder / "renamed"}) fs::remove_all(one);
    fs::create_directories(dir);
    for (const char* n : {"a.png", "a.0.png"}) std::ofstream(dir / n, std::ios::binary) << oldBytes;
    ASSERT_TRUE(SaveKilledAfterPut({{(dir / "a.png").string(), newBytes}, {(dir / "a.0.png").string(), newBytes}}, 0));
    CopyFolderAway(dir, copy);
    EXPECT_EQ(tell(byBatch, copy), std::vector<std::string>());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(copy)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a.0.png", "a.png"}));
    for (const char* n : {"a.png", "a.0.png"}) EXPECT_EQ(FileText(copy / n), oldBytes) << n;
    EXPECT_FALSE(HoldsAJournal(state));

    fs::create_directories(dir);
    fs::create_directories(other);
    std::ofstream(dir / "a.png", std::ios::binary) << oldBytes;
    fs::create_symlink("../frames/a.0.png", dir / "a.0.png");
    ASSERT_TRUE(SaveKilledAfterPut({{(dir / "a.png").string(), newBytes}, {(dir / "a.0.png").string(), newBytes}}, 0));
    const std::string folder = fs::canonical(other).string();
    fs::rename(other, Folder / "renamed");
    fs::create_directories(other);
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(Folder / "renamed")) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(tell(byBatch, dir), std::vector<std::string>());
    EXPECT_EQ(FileText(dir / "a.png"), oldBytes);
    EXPECT_TRUE(fs::is_empty(other));
    EXPECT_FALSE(HoldsAJournal(state));
    EXPECT_EQ(tell(byBatch, Folder / "renamed"),
              std::vector<std::string>{"The hidden file " + fs::canonical(kept[0]).string() +
                                       " was left by an interrupted save that no record of this program accounts "
                                       "for. It may hold the new content of a file of that save, and is left as it "
                                       "is: renaming it to that file's name gets that content back."});
    EXPECT_EQ(FileText(kept[0]), newBytes);
    EXPECT_EQ(tell(byBatch, Folder / "renamed"), std::vector<std::string>());
  }
}

namespace {

// Every name of a folder and what it holds, never following a link.
std::map<std::string, std::string> Holdings(const fs::path& AFolder) {
  std::map<std::string, std::string> LNames;
  for (const auto& LEntry : fs::directory_iterator(AFolder)) {
    const fs::file_status LStatus = fs::symlink_status(LEntry.path());
    LNames[LEntry.path().filename().string()] = fs::is_symlink(LStatus)    ? "link to " + fs::read_symlink(LEntry.path()).string()
                                                 : fs::is_regular_file(LStatus) ? FileText(LEntry.path().string())
                                                                                 : "other";
  }
  return LNames;
}

}  // namespace

// Folders an archive left with journals that name links out of the folder,
// the user's own file and pipes: listing one, opening a picture in it and a
// batch from one into another change nothing there or outside, and return.
TEST_F(TSourceTest, JournalsPlantedInAFolderChangeNothingWhoeverSettlesIt) {
  const fs::path LOutside = Folder / "outside", LPics = Folder / "pics", LDest = Folder / "dest";
  for (const fs::path& LDir : {LOutside, LPics, LDest}) fs::create_directories(LDir);
  std::ofstream(LOutside / "profile", std::ios::binary) << "the user's profile";
  const std::string LPicture = FileText(MakeBmp("title.bmp"));
  fs::rename(Folder / "title.bmp", LPics / "title.bmp");
  PlantHostileJournals(LPics, LOutside / "profile");
  PlantHostileJournals(LDest, LOutside / "profile");
  const auto LPicsBefore = Holdings(LPics), LDestBefore = Holdings(LDest);
  {
    THangGuard LGuard;
    TKvSourceFiles LList;
    LList.OpenFolder(LPics.string());
    EXPECT_EQ(LList.GetFiles().size(), 1u);
    TKvSource LSource;
    LSource.LoadFromFile((LPics / "title.bmp").string());
    EXPECT_NE(LSource.GetPicture(), nullptr);
    const std::vector<std::string> LLog = RunFolderBatch(LPics, LDest);
    ASSERT_FALSE(LLog.empty());
    EXPECT_EQ(LLog[0], "title.bmp: OK, saved as title.bmp");
  }
  EXPECT_EQ(Holdings(LPics), LPicsBefore);
  auto LDestAfter = Holdings(LDest);
  EXPECT_EQ(LDestAfter.erase("title.bmp"), 1u);
  EXPECT_EQ(LDestAfter, LDestBefore);
  EXPECT_EQ(Holdings(LOutside), (std::map<std::string, std::string>{{"profile", "the user's profile"}}));
}
