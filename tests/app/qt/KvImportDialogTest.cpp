// The import dialog over an importer of the test's own: the engine label,
// pixel size from the pixel aspect, disabled lists, palettes added once, and
// opening such a file from the main window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMimeData>
#include <QUrl>
#include <cstring>
#include <fstream>

#include "app/KvSource.h"
#include "app/KvTestServices.h"
#include "app/qt/KvAppQtTestSupport.h"
#include "app/qt/KvQtPictures.h"
#include "app/qt/LoadScrFormUnit.h"
#include "app/qt/MainFormUnit.h"

namespace {

// Files ending in ".tst" (or starting with "TST!"): an 8 x 8 4-bit picture with two palette variants,
// pixels twice as high as wide.
class TTestImporter : public TKvSourceEngine {
public:
  explicit TTestImporter(TKvLoadSource& ASource) : TKvSourceEngine(ASource) {
    Description = "Test screen";
    FileName = "test.tst";
    Width = 8;
    Height = 8;
    Bits = 4;
    PixelAspect = pa1_2;
    Palette = std::make_unique<TKvPalette256>();
    for (int i = 0; i < 4; ++i) Palette->AddRGB(static_cast<uint8_t>(i * 80), 0, 0);
    Variants = {"Dark", "Light"};
    VariantName = "Light";
  }
  const TKvSourceEngineClass& ClassType() const override { return SourceEngineClass<TTestImporter>(); }
  // Also files named like pictures whose content starts with "TST!".
  static TKvMatchFlags Match(TKvLoadSource& ASource) {
    if (ASource.GetExtension() == ".tst") return mfExtension;
    return ASource.GetSize() >= 4 && std::memcmp(ASource.GetData(), "TST!", 4) == 0 ? mfHeader : TKvMatchFlags(0);
  }
  std::unique_ptr<TKvBitmap> Decode() override {
    auto LResult = std::make_unique<TKvBitmap4>(Width, Height, Palette.get());
    for (int y = 0; y < Height; ++y)
      for (int x = 0; x < Width; ++x) LResult->SetPixel(x, y, (x + y) & 3);
    return LResult;
  }
  void GetVariantPalette(int AIndex, TKvPalette256& APalette) override {
    APalette.Clear();
    for (int i = 0; i < 4; ++i) APalette.AddRGB(static_cast<uint8_t>(i * 60 + AIndex * 10), 0, 0);
  }
};

class ImportDialogTest : public ::testing::Test {
protected:
  void SetUp() override {
    EnsureApplication();
    EnsureAppStarted();
    static bool LRegistered = false;
    if (!LRegistered) RegisterSourceEngine(SourceEngineClass<TTestImporter>());
    LRegistered = true;
    FOld = SetModalPresenter(&Presenter);
    File = (MakeTempFolder("import") / "pic.tst").string();
    std::ofstream(File) << "0123456789";
  }
  void TearDown() override { SetModalPresenter(FOld); }
  TTestPresenter Presenter;
  TnoxShellModalPresenter* FOld = nullptr;
  std::string File;
};

TEST_F(ImportDialogTest, ShowsTheEngineAndStretchesItsPixels) {
  TKvFileLoadSource LSource(File);
  auto LEngines = LSource.FindEngines();
  ASSERT_EQ(LEngines->GetCount(), 1);
  auto LForm = noxCreateForm<TLoadScrForm>(LSource, *LEngines);
  ASSERT_NE(LForm->EngineLabel, nullptr);
  EXPECT_EQ(LForm->TypeCombo, nullptr);
  EXPECT_EQ(LForm->EngineLabel->GetCaption().toStdString(), "Test screen");
  EXPECT_EQ(LForm->InfoLabel->GetCaption().toStdString(), "8x16x4");
  ASSERT_NE(LForm->GetPreview(), nullptr);
  EXPECT_EQ(LForm->GetPreview()->GetHeight(), 16);
  EXPECT_FALSE(LForm->PaletteCombo->isEnabled());
  EXPECT_EQ(LForm->PaletteCombo->count(), 0);
  EXPECT_TRUE(LForm->VariantCombo->isEnabled());
  EXPECT_EQ(LForm->VariantCombo->currentText().toStdString(), "Light");
  EXPECT_FALSE(LForm->CalculationCombo->isEnabled());
  LForm->SetPixelWidth(2);
  EXPECT_EQ(LForm->InfoLabel->GetCaption().toStdString(), "16x16x4");
  EXPECT_EQ(LForm->GetScaledPicture()->Width, 16);
  EXPECT_TRUE(LForm->SaveGifItem->isEnabled());
  // "Save image" starts in the opened file's folder with its name.
  std::string LFolder, LName;
  const auto LOldSave = FileDialogs().SaveFile;
  FileDialogs().SaveFile = [&](QWidget*, const std::string&, const std::string& AFolder, const std::string& AName,
                               const std::string&) {
    LFolder = AFolder;
    LName = AName;
    return std::string();
  };
  LForm->SaveImage(".png");
  FileDialogs().SaveFile = LOldSave;
  EXPECT_EQ(std::filesystem::path(LFolder), std::filesystem::path(File).parent_path() / "");
  EXPECT_EQ(LName, "pic.png");
}

TEST_F(ImportDialogTest, ImportingPalettesTwiceReplacesThem) {
  const int LBefore = PaletteList().GetCount();
  for (int i = 0; i < 2; ++i) {
    TKvFileLoadSource LSource(File);
    auto LEngines = LSource.FindEngines();
    auto LForm = noxCreateForm<TLoadScrForm>(LSource, *LEngines);
    Presenter.OnShow = [](TnoxShellBaseUIForm&) { return 101; };
    EXPECT_EQ(LForm->Execute(), nullptr);
    EXPECT_EQ(PaletteList().GetCount(), LBefore + 2);
  }
}

TEST_F(ImportDialogTest, OpeningTheFileFromTheWindowImportsThePicture) {
  TManualTimerFactory LTimers;
  TManualLauncher LWorkers{LTimers};
  auto LForm = noxCreateForm<TMainForm>(&LTimers, &LWorkers);
  Presenter.OnShow = [](TnoxShellBaseUIForm& AForm) {
    EXPECT_EQ(AForm.windowTitle().toStdString(), "Import");
    return 1;
  };
  FileDialogs().OpenFile = [this](QWidget*, const std::string&, const std::string&) { return File; };
  LForm->UpdateActions();
  LForm->OpenAction->Execute();
  ASSERT_NE(LForm->Source()->GetPicture(), nullptr);
  EXPECT_EQ(LForm->Source()->GetPicture()->GetWidth(), 8);
  EXPECT_EQ(LForm->Source()->GetPicture()->GetHeight(), 16);
  EXPECT_EQ(Presenter.Count, 1);
}

}  // namespace

namespace {

// What the window shows of its documents.
struct TWindowState {
  std::string FileName, Title;
  std::string ListEntry;  // the file list's highlighted entry
  TBitmap32* Picture = nullptr;
  QImage Source, Result;
  bool Busy = false;
};

TWindowState StateOf(TMainForm& AForm) {
  TWindowState L;
  L.FileName = AForm.Source()->GetFileName();
  L.Title = AForm.windowTitle().toStdString();
  L.Picture = AForm.Source()->GetPicture();
  // Copies: the views redraw into the same bitmaps.
  if (TBitmap32* P = AForm.SourceView->GetPicture()) L.Source = Bitmap32View(*P).copy();
  if (TBitmap32* P = AForm.ResultView->GetPicture()) L.Result = Bitmap32View(*P).copy();
  L.Busy = AForm.SourceView->IsBusy() || AForm.ResultView->IsBusy();
  if (const QListWidgetItem* LItem = AForm.FileList->currentItem(); LItem && LItem->isSelected())
    L.ListEntry = LItem->text().toStdString();
  return L;
}

void ExpectSameState(const TWindowState& A, const TWindowState& B, const std::string& AWhere) {
  EXPECT_EQ(A.FileName, B.FileName) << AWhere;
  EXPECT_EQ(A.Title, B.Title) << AWhere;
  EXPECT_EQ(A.Picture, B.Picture) << AWhere;
  EXPECT_FALSE(B.Source.isNull()) << AWhere;
  EXPECT_TRUE(A.Source == B.Source) << AWhere;
  EXPECT_TRUE(A.Result == B.Result) << AWhere;
  EXPECT_FALSE(B.Busy) << AWhere;
}

QMimeData* FileUrls(const std::vector<std::filesystem::path>& AFiles) {
  auto* LData = new QMimeData;
  QList<QUrl> LUrls;
  for (const auto& F : AFiles) LUrls << QUrl::fromLocalFile(QString::fromStdString(F.string()));
  LData->setUrls(LUrls);
  return LData;
}

// A click of the left button on row ARow of a list.
void ClickRow(QListWidget& AList, int ARow) {
  const QPoint LAt = AList.visualItemRect(AList.item(ARow)).center();
  for (const QEvent::Type LType : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent LEvent(LType, LAt, AList.viewport()->mapToGlobal(LAt), Qt::LeftButton,
                       LType == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(AList.viewport(), &LEvent);
  }
  QApplication::processEvents();
}

// Every way a file reaches the import dialog, over a converted photo: while
// the dialog is open the window keeps the photo, its result and its title;
// Cancel leaves them so; OK shows the imported picture.
TEST_F(ImportDialogTest, EveryRoadKeepsTheShownPictureUntilTheDialogReturnsOne) {
  TManualTimerFactory LTimers;
  TManualLauncher LWorkers{LTimers};
  auto LForm = noxCreateForm<TMainForm>(&LTimers, &LWorkers);
  const auto LFolder = MakeTempFolder("import_roads");
  const auto LPhoto = LFolder / "photo.png";
  MakeTestImage(40, 30).save(QString::fromStdString(LPhoto.string()));
  // A file list whose second entry, named like a picture, needs the dialog.
  const auto LList = LFolder / "list";
  std::filesystem::create_directories(LList);
  MakeTestImage(20, 10).save(QString::fromStdString((LList / "a.png").string()));
  std::ofstream(LList / "b.gif") << "TST!0123";
  // A folder whose first entry needs the dialog.
  const auto LScreens = LFolder / "screens";
  std::filesystem::create_directories(LScreens);
  std::ofstream(LScreens / "a.bmp") << "TST!0123";
  MakeTestImage(20, 10).save(QString::fromStdString((LScreens / "b.png").string()));
  std::string LNext;
  FileDialogs().OpenFile = [&](QWidget*, const std::string&, const std::string&) { return LNext; };
  FileDialogs().SelectFolder = [&](QWidget*, const std::string&, bool) { return LNext; };
  auto Settle = [&] {
    QApplication::processEvents();
    for (int i = 0; i < 20; ++i) LTimers.Tick();
    LForm->UpdateActions();
  };
  auto OpenFile = [&](const std::string& AFile) {
    LNext = AFile;
    LForm->UpdateActions();
    LForm->OpenAction->Execute();
  };
  struct TRoad {
    const char* Name;
    std::function<void()> Prepare;  // before the state is taken
    std::function<void()> Open;     // ends in the dialog
    const char* Imported;           // the file name an import gives
  };
  const std::vector<TRoad> LRoads = {
      {"open", nullptr, [&] { OpenFile(File); }, "pic.tst"},
      {"drop of one file", nullptr, [&] { LForm->DropOffer(TnoxShellDataOffer{true, {File}, nullptr, false}); },
       "pic.tst"},
      {"drop of several files", nullptr,
       [&] { LForm->DropOffer(TnoxShellDataOffer{true, {File, LPhoto.string()}, nullptr, false}); }, "pic.tst"},
      {"paste of a file", nullptr,
       [&] {
         QApplication::clipboard()->setMimeData(FileUrls({File}));
         LForm->UpdateActions();
         LForm->PasteAction->Execute();
       },
       "pic.tst"},
      {"entry of the file list",
       [&] {
         LNext = LList.string();
         LForm->OpenFolderAction->Execute();
         Settle();
       },
       [&] { ClickRow(*LForm->FileList, 1); }, "b.gif"},
      {"opened folder", nullptr,
       [&] {
         LNext = LScreens.string();
         LForm->UpdateActions();
         LForm->OpenFolderAction->Execute();
       },
       "a.bmp"},
      {"dropped folder", nullptr,
       [&] { LForm->DropOffer(TnoxShellDataOffer{true, {LScreens.string()}, nullptr, false}); }, "a.bmp"},
  };
  for (const TRoad& LRoad : LRoads)
    for (const int LAnswer : {2, 1}) {
      const std::string LWhere = std::string(LRoad.Name) + (LAnswer == 1 ? ", OK" : ", Cancel");
      OpenFile(LPhoto.string());
      Settle();
      ASSERT_EQ(LForm->Source()->GetFileName(), "photo.png") << LWhere;
      if (LRoad.Prepare) LRoad.Prepare();
      const TWindowState LBefore = StateOf(*LForm);
      const int LShown = Presenter.Count;
      Presenter.OnShow = [&](TnoxShellBaseUIForm& AForm) {
        EXPECT_EQ(AForm.windowTitle().toStdString(), "Import") << LWhere;
        Settle();
        ExpectSameState(LBefore, StateOf(*LForm), LWhere + ", while open");
        // A folder's list is on screen before its first file asks.
        EXPECT_EQ(LForm->FileList->isVisibleTo(LForm.get()), !LForm->SourceFiles()->GetFiles().empty()) << LWhere;
        return LAnswer;
      };
      LRoad.Open();
      Presenter.OnShow = nullptr;
      Settle();
      EXPECT_EQ(Presenter.Count, LShown + 1) << LWhere;
      const TWindowState LAfter = StateOf(*LForm);
      // The list marks the file the user tried, imported or not.
      if (LForm->FileList->count() > 0) {
        EXPECT_EQ(LAfter.ListEntry, LRoad.Imported) << LWhere;
      }
      if (LAnswer == 2) {
        ExpectSameState(LBefore, LAfter, LWhere);
      } else {
        EXPECT_EQ(LAfter.FileName, LRoad.Imported) << LWhere;
        EXPECT_EQ(LAfter.Title, std::string(LRoad.Imported) + " - Kovrel") << LWhere;
        ASSERT_NE(LAfter.Picture, nullptr) << LWhere;
        EXPECT_EQ(LAfter.Picture->GetHeight(), 16) << LWhere;
        EXPECT_FALSE(LAfter.Source.isNull()) << LWhere;
        EXPECT_FALSE(LAfter.Source == LBefore.Source) << LWhere;
      }
    }
}

// The user moves the file list to a native file by an arrow key or a click
// and cancels its import: the list stays on that file, as its current and
// only selected entry, the picture shown before stays, and the next key goes
// on past it, down and up alike. A folder whose first file is cancelled goes
// on from there too.
TEST_F(ImportDialogTest, ACancelledImportIsPassedByTheNextKey) {
  TManualTimerFactory LTimers;
  TManualLauncher LWorkers{LTimers};
  auto LForm = noxCreateForm<TMainForm>(&LTimers, &LWorkers);
  LForm->show();
  const auto LFolder = MakeTempFolder("cancelled_import");
  std::ofstream(LFolder / "a.bmp") << "TST!0123";
  MakeTestImage(20, 10).save(QString::fromStdString((LFolder / "b.png").string()));
  std::ofstream(LFolder / "c.gif") << "TST!0123";
  MakeTestImage(30, 10).save(QString::fromStdString((LFolder / "d.png").string()));
  FileDialogs().SelectFolder = [&](QWidget*, const std::string&, bool) { return LFolder.string(); };
  Presenter.OnShow = [](TnoxShellBaseUIForm&) { return 2; };
  TKvSourceFileList* LList = LForm->FileList;
  const auto LKey = [&](int AKey) {
    return [&, AKey] {
      QKeyEvent LEvent(QEvent::KeyPress, AKey, Qt::NoModifier);
      QApplication::sendEvent(LList, &LEvent);
    };
  };
  const struct {
    const char* Step;
    std::function<void()> Do;
    int Row;            // the entry marked
    const char* Shown;  // the file shown
    bool Asked;         // the import dialog came and was cancelled
  } LSteps[] = {
      {"opened", [&] { LForm->OpenFolderAction->Execute(); }, 0, "", true},
      {"Down to b.png", LKey(Qt::Key_Down), 1, "b.png", false},
      {"Down to c.gif", LKey(Qt::Key_Down), 2, "b.png", true},
      {"Down past c.gif", LKey(Qt::Key_Down), 3, "d.png", false},
      {"Up to c.gif", LKey(Qt::Key_Up), 2, "d.png", true},
      {"Up past c.gif", LKey(Qt::Key_Up), 1, "b.png", false},
      {"Up to a.bmp", LKey(Qt::Key_Up), 0, "b.png", true},
      {"Down past a.bmp", LKey(Qt::Key_Down), 1, "b.png", false},
      {"c.gif clicked", [&] { ClickRow(*LList, 2); }, 2, "b.png", true},
      {"Down past the click", LKey(Qt::Key_Down), 3, "d.png", false},
  };
  LForm->UpdateActions();
  for (const auto& LStep : LSteps) {
    const int LAsked = Presenter.Count;
    const TBitmap32* LPicture = LForm->Source()->GetPicture();
    LStep.Do();
    QApplication::processEvents();
    ASSERT_EQ(LList->count(), 4) << LStep.Step;
    EXPECT_EQ(Presenter.Count, LAsked + (LStep.Asked ? 1 : 0)) << LStep.Step;
    EXPECT_EQ(LForm->Source()->GetFileName(), LStep.Shown) << LStep.Step;
    if (LStep.Asked) {
      EXPECT_EQ(LForm->Source()->GetPicture(), LPicture) << LStep.Step;
    }
    EXPECT_EQ(LList->currentRow(), LStep.Row) << LStep.Step;
    EXPECT_EQ(LList->selectedItems(), QList<QListWidgetItem*>{LList->item(LStep.Row)}) << LStep.Step;
  }
  Presenter.OnShow = nullptr;
}

// The import dialog takes the window's activation while it is open and gives
// it back when it closes, and the window gives the focus back to the control
// that had it, as a real modal dialog does. A list that loaded a file when it
// got the focus back opened the dialog again at once, every time: the user
// could leave it only by importing the file refused. Files load on a user's
// pick alone.
TEST_F(ImportDialogTest, CancelledImportOpensNoSecondDialog) {
  TManualTimerFactory LTimers;
  TManualLauncher LWorkers{LTimers};
  auto LForm = noxCreateForm<TMainForm>(&LTimers, &LWorkers);
  LForm->show();
  LForm->activateWindow();
  QApplication::processEvents();
  const auto LFolder = MakeTempFolder("cancelled_twice");
  std::ofstream(LFolder / "a.bmp") << "TST!0123";
  MakeTestImage(20, 10).save(QString::fromStdString((LFolder / "b.png").string()));
  FileDialogs().SelectFolder = [&](QWidget*, const std::string&, bool) { return LFolder.string(); };
  int LDialogs = 0;
  Presenter.OnShow = [&](TnoxShellBaseUIForm& AForm) {
    // A dialog that keeps coming back is refused without the focus dance.
    if (++LDialogs > 5) return 2;
    AForm.show();
    AForm.activateWindow();
    QApplication::processEvents();
    AForm.hide();
    LForm->activateWindow();
    QApplication::processEvents();
    return 2;
  };
  const auto LSettle = [] {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  };
  TKvSourceFileList* LList = LForm->FileList;
  LForm->UpdateActions();
  LForm->OpenFolderAction->Execute();
  LSettle();
  EXPECT_EQ(LDialogs, 1) << "the folder's first file";
  LList->setFocus(Qt::OtherFocusReason);
  LSettle();
  ASSERT_EQ(QApplication::focusWidget(), LList);
  EXPECT_EQ(LDialogs, 1) << "the list got the focus";
  ClickRow(*LList, 0);
  LSettle();
  EXPECT_EQ(LDialogs, 2) << "the file clicked";
  LForm->PlatformCombo->setFocus(Qt::OtherFocusReason);
  LSettle();
  for (int i = 0; i < 60 && QApplication::focusWidget() != LList; ++i) {
    QKeyEvent LTab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(QApplication::focusWidget(), &LTab);
    LSettle();
  }
  ASSERT_EQ(QApplication::focusWidget(), LList);
  EXPECT_EQ(LDialogs, 2) << "Tab reached the list";
  // Nothing was loaded all along, and the list marks the file tried.
  EXPECT_EQ(LForm->Source()->GetPicture(), nullptr);
  EXPECT_EQ(LList->selectedItems(), QList<QListWidgetItem*>{LList->item(0)});
  // The user's own pick still loads: a key that moves the list.
  QKeyEvent LDown(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(LList, &LDown);
  LSettle();
  EXPECT_EQ(LForm->Source()->GetFileName(), "b.png");
  EXPECT_EQ(LDialogs, 2);
  QKeyEvent LUp(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  QApplication::sendEvent(LList, &LUp);
  LSettle();
  EXPECT_EQ(LDialogs, 3) << "Up to the native file";
  EXPECT_EQ(LForm->Source()->GetFileName(), "b.png");
  EXPECT_EQ(LList->currentRow(), 0);
  Presenter.OnShow = nullptr;
}

}  // namespace
