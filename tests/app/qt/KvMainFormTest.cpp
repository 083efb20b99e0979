// The main window driven end to end: open, convert with every converter of
// the common platform, save pictures and native files, paste, batch.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QLineEdit>
#include <QFileDialog>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QStyleOptionComboBox>
#include <QtTest/qtestspontaneevent.h>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "KvHostileFolder.h"
#include "KvKilledSave.h"
#include "app/KvControls.h"
#include "app/KvTestServices.h"
#include "app/qt/BatchConvertFormUnit.h"
#include "app/qt/KvEngineUI.h"
#include "app/qt/MainFormUnit.h"
#include "app/qt/KvAppQtTestSupport.h"
#include "core/KvPictureDecoder.h"
#include "platforms/KvPlatformUnits.h"
#include "shell/qt/noxShellDataOffer.h"
#include "shell/qt/noxShellDialogs.h"
#include "shell/qt/noxShellLabel.h"
#include "shell/qt/noxShellSettingsStore.h"

namespace fs = std::filesystem;

namespace {

struct TDecoded {
  int Width = 0, Height = 0, Colors = 0;
};

TDecoded Decode(const fs::path& AFile) {
  std::ifstream LStream(AFile, std::ios::binary);
  std::unique_ptr<TBitmap32> LBitmap;
  std::unique_ptr<TKvPalette256> LPalette, LUsed;
  DecodePicture(LStream, LBitmap, LPalette, LUsed, 7);
  return TDecoded{LBitmap->GetWidth(), LBitmap->GetHeight(), LPalette ? LPalette->GetCount() : 0};
}

class MainFormTest : public ::testing::Test {
protected:
  void SetUp() override {
    EnsureApplication();
    EnsureAppStarted();
    FOldPresenter = SetModalPresenter(&Presenter);
    Folder = MakeTempFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    Form = noxCreateForm<TMainForm>(&Timers, &Workers);
    FileDialogs().OpenFile = [this](QWidget*, const std::string&, const std::string&) { return NextFile; };
    FileDialogs().SaveFile = [this](QWidget*, const std::string&, const std::string&, const std::string& AName,
                                    const std::string&) {
      OfferedNames.push_back(AName);
      return NextFile;
    };
  }
  void TearDown() override {
    Form.reset();
    SetModalPresenter(FOldPresenter);
  }

  // Runs the stages until the result is there.
  void WaitForResult() {
    for (int i = 0; i < 20 && (Form->Dest()->IsFitting() || Form->Dest()->IsConverting()); ++i) Timers.Tick();
    Form->UpdateActions();
  }

  void SelectMode(const std::string& APlatform, const std::string& AMode) {
    const int p = Form->PlatformCombo->findText(QString::fromStdString(APlatform));
    ASSERT_GE(p, 0) << APlatform;
    Form->PlatformCombo->setCurrentIndex(p);
    const int m = Form->ScreenCombo->findText(QString::fromStdString(AMode));
    ASSERT_GE(m, 0) << AMode;
    Form->ScreenCombo->setCurrentIndex(m);
    WaitForResult();
  }

  void Open(const fs::path& AFile) {
    NextFile = AFile.string();
    Form->UpdateActions();
    Form->OpenAction->Execute();
    WaitForResult();
  }

  TTestPresenter Presenter;
  TnoxShellModalPresenter* FOldPresenter = nullptr;
  TManualTimerFactory Timers;
  TManualLauncher Workers{Timers};
  std::unique_ptr<TMainForm> Form;
  fs::path Folder;
  std::string NextFile;
  std::vector<std::string> OfferedNames;
};

TEST_F(MainFormTest, OpensConvertsWithEveryCommonModeAndSavesPictures) {
  const fs::path LPicture = Folder / "photo.png";
  ASSERT_TRUE(MakeTestImage(40, 30).save(QString::fromStdString(LPicture.string())));
  Open(LPicture);
  ASSERT_NE(Form->Source()->GetPicture(), nullptr);
  EXPECT_EQ(Form->Source()->GetPicture()->GetWidth(), 40);
  EXPECT_EQ(Form->windowTitle().toStdString(), "photo.png - Kovrel");

  std::vector<std::string> LModes;
  const int LCommon = DestEngineList().IndexOf("Common");
  ASSERT_EQ(LCommon, 0);
  for (int i = 0; i < DestEngineList().GetSubTypes(LCommon).GetCount(); ++i)
    LModes.push_back(DestEngineList().GetSubTypes(LCommon).GetString(i));
  EXPECT_EQ(LModes.size(), 3u);
  int LIndex = 0, LPalettes = 0;
  for (const std::string& LMode : LModes) {
    SCOPED_TRACE(LMode);
    SelectMode("Common", LMode);
    if (TKvPaletteComboBox* LCombo = Form->EnginePanel->PaletteCombo) {
      // The user picks a palette kind in the panel: the conversion restarts.
      LCombo->setCurrentIndex(LCombo->findText("RGB222"));
      WaitForResult();
      EXPECT_EQ(Form->Dest()->GetOptions()->PaletteType, ptRGB222);
    }
    ASSERT_NE(Form->Dest()->GetResultBitmap(), nullptr);
    EXPECT_EQ(GetLastModeSetting(), LMode);
    EXPECT_TRUE(Form->SaveBmpAction->isEnabled());
    const std::string LBase = (Folder / ("out_" + std::to_string(LIndex++))).string();
    int LSaved = 0;
    for (TKvDestSaveAsBmpAction* LAction : {static_cast<TKvDestSaveAsBmpAction*>(Form->SaveBmpAction),
                                            static_cast<TKvDestSaveAsBmpAction*>(Form->SavePngAction),
                                            static_cast<TKvDestSaveAsBmpAction*>(Form->SaveGifAction)}) {
      if (!LAction->isEnabled()) continue;
      NextFile = LBase + "." + LAction->GetExtension();
      LAction->Execute();
      const TDecoded D = Decode(NextFile);
      EXPECT_EQ(D.Width, Form->Dest()->GetResultBitmap()->Width);
      EXPECT_EQ(D.Height, Form->Dest()->GetResultBitmap()->Height);
      ++LSaved;
    }
    EXPECT_GE(LSaved, 2);
    // The result's palette is offered under the picture's name too.
    Form->UpdateActions();
    if (Form->SavePaletteAction->isEnabled()) {
      NextFile = LBase + ".pal";
      Form->SavePaletteAction->Execute();
      EXPECT_EQ(OfferedNames.back(), "photo.pal");
      EXPECT_TRUE(fs::exists(NextFile));
      ++LPalettes;
    }
  }
  EXPECT_GT(LPalettes, 0);
  EXPECT_EQ(Presenter.Count, 0) << (Presenter.Titles.empty() ? "" : Presenter.Titles.front());
  ASSERT_FALSE(OfferedNames.empty());
  EXPECT_EQ(OfferedNames.front(), "photo.bmp");
}

TEST_F(MainFormTest, SavesFramesAndNativeFilesWithTheirSideFiles) {
  const fs::path LPicture = Folder / "pic.png";
  ASSERT_TRUE(MakeTestImage(16, 8).save(QString::fromStdString(LPicture.string())));
  Open(LPicture);
  SelectMode("Test platform", "Frames");
  ASSERT_NE(Form->Dest()->GetResultBitmap(), nullptr);
  ASSERT_NE(Form->Dest()->GetFrames(), nullptr);

  NextFile = (Folder / "x.png").string();
  Form->SavePngAction->Execute();
  for (const char* LName : {"x.png", "x.0.png", "x.1.png"}) {
    SCOPED_TRACE(LName);
    const TDecoded D = Decode(Folder / LName);
    EXPECT_EQ(D.Width, 16);
    EXPECT_EQ(D.Colors, 2);
  }
  NextFile = (Folder / "x.gif").string();
  Form->SaveGifAction->Execute();
  EXPECT_EQ(Decode(Folder / "x.1.gif").Height, 8);

  EXPECT_TRUE(Form->SaveScrActions[0]->isVisible());
  EXPECT_FALSE(Form->SaveScrActions[1]->isVisible());
  EXPECT_EQ(Form->SaveScrActions[0]->text().toStdString(), "Save as &SCR/ATT...");
  EXPECT_EQ(Form->SaveScrActions[0]->shortcut(), QKeySequence("Ctrl+S"));
  NextFile = (Folder / "pic.scr").string();
  Form->SaveScrActions[0]->Execute();
  EXPECT_EQ(ReadFileBytes((Folder / "pic.scr").string()).size(), 4u);
  EXPECT_EQ(ReadFileBytes((Folder / "pic.att").string()).size(), 2u);
  EXPECT_EQ(OfferedNames.back(), "pic.scr");
  EXPECT_EQ(Presenter.Count, 0);

  // The flicker display shows the frames over the result.
  Form->FlickerAction->Execute();
  WaitForResult();
  ASSERT_NE(Form->ResultView->GetFlickBox(), nullptr);
  EXPECT_EQ(Form->ResultView->GetFlickBox()->GetFrameCount(), 2);
  Form->FlickerAction->Execute();
  WaitForResult();
  EXPECT_EQ(Form->ResultView->GetFlickBox(), nullptr);
}

// A directory in the way of a later file of the result: the box names that
// file, and no file of the result is written, frames and side files alike.
TEST_F(MainFormTest, AFailedSaveWritesNoFileOfTheResult) {
  const fs::path LPicture = Folder / "pic.png";
  ASSERT_TRUE(MakeTestImage(16, 8).save(QString::fromStdString(LPicture.string())));
  Open(LPicture);
  SelectMode("Test platform", "Frames");
  ASSERT_NE(Form->Dest()->GetFrames(), nullptr);
  const fs::path out = Folder / "out";
  const struct {
    TnoxShellAction* action;
    const char* file;
    const char* blocked;
  } cases[] = {{Form->SavePngAction, "x.png", "x.0.png"},
               {Form->SaveGifAction, "x.gif", "x.1.gif"},
               {Form->SaveScrActions[0], "x.scr", "x.att"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocked);
    fs::remove_all(out);
    fs::create_directories(out / c.blocked);
    std::string shown;
    Presenter.OnShow = [&](TnoxShellBaseUIForm& AForm) {
      shown = dynamic_cast<TnoxShellMessageBoxForm&>(AForm).CopyAsText().toStdString();
      return 1;
    };
    NextFile = (out / c.file).string();
    Form->UpdateActions();
    c.action->Execute();
    EXPECT_NE(shown.find("Cannot create file \"" + (out / c.blocked).string() + "\""), std::string::npos) << shown;
    std::vector<std::string> written;
    for (const auto& e : fs::directory_iterator(out)) written.push_back(e.path().filename().string());
    EXPECT_EQ(written, std::vector<std::string>{c.blocked});
  }
  Presenter.OnShow = nullptr;
}

TEST_F(MainFormTest, PastesAPictureFromTheClipboardAndCopiesTheResult) {
  QApplication::clipboard()->setImage(MakeTestImage(24, 20));
  Form->UpdateActions();
  ASSERT_TRUE(Form->PasteAction->isEnabled());
  Form->PasteAction->Execute();
  WaitForResult();
  ASSERT_NE(Form->Source()->GetPicture(), nullptr);
  EXPECT_EQ(Form->Source()->GetPicture()->GetWidth(), 24);
  EXPECT_EQ(Form->Source()->GetPicture()->GetHeight(), 20);
  SelectMode("Test platform", "Frames");
  ASSERT_TRUE(Form->CopyAction->isEnabled());
  Form->CopyAction->Execute();
  const QImage LCopied = QApplication::clipboard()->image();
  EXPECT_EQ(LCopied.width(), Form->Dest()->GetResultBitmap()->Width);
  // The copied result can be pasted back into the result.
  Form->UpdateActions();
  ASSERT_TRUE(Form->PasteResultAction->isEnabled());
  EXPECT_EQ(Form->PasteResultAction->shortcut(), QKeySequence("Ctrl+Shift+V"));
  Form->PasteResultAction->Execute();
  WaitForResult();
  EXPECT_EQ(Presenter.Count, 0);
  ASSERT_NE(Form->Dest()->GetResultBitmap(), nullptr);
  // A pasted picture is offered under the name "Unnamed".
  NextFile.clear();
  Form->SaveBmpAction->Execute();
  ASSERT_FALSE(OfferedNames.empty());
  EXPECT_EQ(OfferedNames.back(), "Unnamed.bmp");
}

namespace {

// Clipboard data that offers a picture and counts every time its picture is
// taken out.
class TCountingMimeData : public QMimeData {
public:
  QStringList formats() const override { return {"application/x-qt-image", "image/png"}; }
  bool hasFormat(const QString& AFormat) const override { return formats().contains(AFormat); }
  mutable int Taken = 0;

protected:
  QVariant retrieveData(const QString& AFormat, QMetaType AType) const override {
    ++Taken;
    return QMimeData::retrieveData(AFormat, AType);
  }
};

}  // namespace

TEST_F(MainFormTest, PasteActionsAskOnlyWhetherAPictureIsOffered) {
  ASSERT_TRUE(MakeTestImage(16, 16).save(QString::fromStdString((Folder / "p.png").string())));
  Open(Folder / "p.png");
  SelectMode("Test platform", "Frames");
  auto* LData = new TCountingMimeData;
  QApplication::clipboard()->setMimeData(LData);
  const QMimeData* LOnClipboard = QApplication::clipboard()->mimeData();
  ASSERT_EQ(LOnClipboard, LData);
  for (int i = 0; i < 3; ++i) Form->UpdateActions();
  EXPECT_TRUE(Form->PasteAction->isEnabled());
  EXPECT_TRUE(Form->PasteResultAction->isEnabled());
  EXPECT_EQ(LData->Taken, 0);
  const TnoxShellDataOffer LProbe = ProbeOfferFromMimeData(LData);
  EXPECT_TRUE(LProbe.BitmapOffered);
  EXPECT_EQ(LProbe.Bitmap, nullptr);
  EXPECT_EQ(LData->Taken, 0);
  QApplication::clipboard()->clear();
  Timers.Tick();  // the idle update runs on a timer of the injected factory
  EXPECT_FALSE(Form->PasteAction->isEnabled());
  EXPECT_TRUE(Form->CopyAction->isEnabled());
}

namespace {

// The width a caption needs: its text with the accelerator marks taken out.
int CaptionWidth(const QWidget* AWidget, QString AText) {
  AText.replace(QRegularExpression("&(.)"), "\\1");
  return QFontMetrics(AWidget->font()).horizontalAdvance(AText);
}

// The width a list needs for its longest entry with its glyph. The text is
// measured by its drawn extent, as the list sizes itself: the advance can be
// a pixel wider (the trailing bearing of the last character).
int ListWidth(const QComboBox* ACombo) {
  const QFontMetrics LMetrics(ACombo->font());
  int LText = 0;
  bool LIcons = false;
  for (int i = 0; i < ACombo->count(); ++i) {
    LText = std::max(LText, LMetrics.boundingRect(ACombo->itemText(i)).width());
    LIcons = LIcons || !ACombo->itemIcon(i).isNull();
  }
  if (LIcons) LText += ACombo->iconSize().width() + 4;
  QStyleOptionComboBox LOption;
  LOption.initFrom(ACombo);
  return ACombo->style()
      ->sizeFromContents(QStyle::CT_ComboBox, &LOption, QSize(LText, LMetrics.height()), ACombo)
      .width();
}

// Every list, check box and caption of the widget is as wide as its text
// needs and lies inside its parent.
void ExpectWhole(QWidget* AParent, const std::string& AWhere) {
  for (QWidget* W : AParent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!W->isVisibleTo(AParent)) continue;
    const std::string LName = AWhere + " / " + W->metaObject()->className();
    if (auto* C = qobject_cast<QCheckBox*>(W)) {
      EXPECT_GE(C->width(), C->sizeHint().width()) << LName << " " << C->text().toStdString();
      EXPECT_GE(C->width(), 13 + CaptionWidth(C, C->text())) << LName << " " << C->text().toStdString();
      EXPECT_GE(C->height(), C->sizeHint().height()) << LName << " " << C->text().toStdString();
    } else if (auto* K = qobject_cast<QComboBox*>(W)) {
      EXPECT_GE(K->width(), ListWidth(K)) << LName << " " << K->currentText().toStdString();
    } else if (auto* L = dynamic_cast<TLabel*>(W)) {
      EXPECT_GE(L->width(), CaptionWidth(L, L->GetCaption())) << LName << " " << L->GetCaption().toStdString();
    } else {
      continue;
    }
    EXPECT_GE(W->x(), 0) << LName;
    EXPECT_LE(W->x() + W->width(), AParent->width()) << LName;
  }
}

}  // namespace

TEST_F(MainFormTest, EveryPanelShowsEveryCaptionWholeAndListsOpenFully) {
  // Every converter of the program, not only those of the tests.
  Form.reset();
  InitializePlatforms();
  Form = noxCreateForm<TMainForm>(&Timers, &Workers);
  Form->show();
  TKvDestEngineList& LEngines = DestEngineList();
  ASSERT_EQ(Form->PlatformCombo->count(), LEngines.GetCount());
  EXPECT_GT(LEngines.GetCount(), 2);
  EXPECT_EQ(Form->PlatformCombo->maxVisibleItems(), Form->PlatformCombo->count());
  // The open list shows every platform without scrolling.
  Form->PlatformCombo->showPopup();
  QApplication::processEvents();
  EXPECT_EQ(Form->PlatformCombo->view()->verticalScrollBar()->maximum(), 0);
  Form->PlatformCombo->hidePopup();
  const TnoxShellUI& UI = *Form->GetShellUI();
  // One panel width for every mode, so the views never move.
  const int LPanelWidth = Form->ParametersScroll->width();
  for (int p = 0; p < LEngines.GetCount(); ++p) {
    Form->PlatformCombo->setCurrentIndex(p);
    // What a changed list does in its own time has happened.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    QApplication::processEvents();
    EXPECT_EQ(Form->ScreenCombo->x() + Form->ScreenCombo->width(), Form->ParametersPanel->width() - UI.MarginX)
        << LEngines.GetString(p);
    const int LModes = LEngines.GetSubTypes(p).GetCount();
    ASSERT_EQ(Form->ScreenCombo->count(), LModes);
    EXPECT_EQ(Form->ScreenCombo->maxVisibleItems(), LModes);
    for (int m = 0; m < LModes; ++m) {
      Form->ScreenCombo->setCurrentIndex(m);
      const std::string LWhere = LEngines.GetString(p) + " " + LEngines.GetSubTypes(p).GetString(m);
      ASSERT_NE(Form->EnginePanel, nullptr) << LWhere;
      ExpectWhole(Form->ParametersPanel, LWhere);
      ExpectWhole(Form->EnginePanel, LWhere);
      EXPECT_GE(Form->ParametersScroll->x(), 0) << LWhere;
      EXPECT_EQ(Form->ParametersScroll->width(), LPanelWidth) << LWhere;
      // A scroll bar, when the panel needs one, takes no more than its own width.
      EXPECT_GE(Form->ParametersPanel->width(), LPanelWidth - Form->ParametersScroll->BarWidth()) << LWhere;
      // "P&alette:" stands beside the palette list whenever there is one.
      const TKvLabel* LCaption = Form->EnginePanel->PaletteLabel;
      if (const QComboBox* LList = Form->EnginePanel->PaletteListControl(); LList && LCaption) {
        EXPECT_LE(std::abs(LCaption->y() + LCaption->height() / 2 - (LList->y() + LList->height() / 2)), 2) << LWhere;
      }
    }
    Form->ScreenCombo->showPopup();
    EXPECT_EQ(Form->ScreenCombo->view()->verticalScrollBar()->maximum(), 0) << LEngines.GetString(p);
    Form->ScreenCombo->hidePopup();
  }
}

TEST_F(MainFormTest, ZoomCentresNewScrollBarsAndKeepsOldOnesRelative) {
  ASSERT_TRUE(MakeTestImage(200, 160).save(QString::fromStdString((Folder / "z.png").string())));
  Form->resize(1000, 800);
  Form->show();
  Open(Folder / "z.png");
  SelectMode("Test platform", "Frames");
  const std::vector<TKvSourceDestImage*> LViews = {Form->SourceView, Form->ResultView};
  for (TKvSourceDestImage* V : LViews) ASSERT_FALSE(V->VertBarVisible());
  auto LZoom = [&](int AZoom) {
    Form->ZoomActions[AZoom - 1]->Execute();
    WaitForResult();
    QApplication::processEvents();
  };
  // Both views get their bars at once; each starts in the middle, even
  // though the views scroll together.
  LZoom(4);
  std::vector<double> LRelative;
  for (TKvSourceDestImage* V : LViews) {
    ASSERT_TRUE(V->VertBarVisible());
    QScrollBar* B = V->verticalScrollBar();
    EXPECT_EQ(B->value(), B->maximum() / 2);
    LRelative.push_back(double(B->value()) / V->ContentHeight());
  }
  // Zoomed further, each bar keeps its relative position.
  LZoom(5);
  for (size_t i = 0; i < LViews.size(); ++i)
    EXPECT_EQ(LViews[i]->verticalScrollBar()->value(),
              static_cast<int>(std::nearbyint(LViews[i]->ContentHeight() * LRelative[i])));
}

// The result view takes the source view's position when its bars are set up
// again: through a resize while a conversion runs, and when that conversion's
// result, of another size than the one shown, arrives.
TEST_F(MainFormTest, ResultViewFollowsTheSourceViewThroughResizesAndNewResults) {
  ASSERT_TRUE(MakeTestImage(300, 200).save(QString::fromStdString((Folder / "a.png").string())));
  ASSERT_TRUE(MakeTestImage(260, 240).save(QString::fromStdString((Folder / "b.png").string())));
  Form->resize(1000, 800);
  Form->show();
  Open(Folder / "a.png");
  SelectMode("Common", "B/W");
  Form->ZoomActions[3]->Execute();
  WaitForResult();
  QApplication::processEvents();
  auto LExpectSame = [&](const char* AWhen) {
    EXPECT_EQ(Form->ResultView->GetHorzPos(), Form->SourceView->GetHorzPos()) << AWhen;
    EXPECT_EQ(Form->ResultView->GetVertPos(), Form->SourceView->GetVertPos()) << AWhen;
  };
  Form->SourceView->SetHorzPos(40);
  Form->SourceView->SetVertPos(30);
  LExpectSame("scrolled");
  // Another picture: its fit is shown while the old result waits for the new.
  Workers.Hold = true;
  NextFile = (Folder / "b.png").string();
  Form->OpenAction->Execute();
  for (int i = 0; i < 3 && Form->Dest()->IsFitting(); ++i) {
    Workers.FinishNext();
    Timers.Tick();
  }
  ASSERT_TRUE(Form->Dest()->IsConverting());
  ASSERT_TRUE(Form->ResultView->IsBusy());
  ASSERT_NE(Form->SourceView->ContentHeight(), Form->ResultView->ContentHeight());
  Form->SourceView->SetVertPos(100);
  for (const QSize LSize : {QSize(1100, 700), QSize(900, 900)}) {
    Form->resize(LSize);
    QApplication::processEvents();
    LExpectSame("resized");
  }
  Workers.FinishNext();
  Workers.Hold = false;
  WaitForResult();
  QApplication::processEvents();
  ASSERT_FALSE(Form->ResultView->IsBusy());
  EXPECT_EQ(Form->SourceView->ContentHeight(), Form->ResultView->ContentHeight());
  LExpectSame("converted");
}

TEST_F(MainFormTest, FileMenuHoldsTheFileActionsOnly) {
  QMenu* LFile = Form->MainMenu->actions().front()->menu();
  ASSERT_NE(LFile, nullptr);
  std::vector<QAction*> LItems;
  for (QAction* A : LFile->actions())
    if (!A->isSeparator()) LItems.push_back(A);
  EXPECT_EQ(LItems, (std::vector<QAction*>{Form->OpenAction, Form->OpenFolderAction, Form->PasteAction,
                                           Form->CloseAction, Form->BatchAction}));
}

TEST_F(MainFormTest, BatchConvertsAFolderAndLogsEveryFile) {
  const fs::path LSource = Folder / "in", LDest = Folder / "out" / "deeper";
  fs::create_directories(LSource);
  ASSERT_TRUE(MakeTestImage(20, 10).save(QString::fromStdString((LSource / "a.png").string())));
  ASSERT_TRUE(MakeTestImage(12, 12).save(QString::fromStdString((LSource / "b.bmp").string())));
  std::ofstream(LSource / "broken.gif") << "this is no picture";
  SelectMode("Test platform", "Frames");
  SetPathSetting(LSource.string());
  SetBatchPathSetting(LDest.string());

  std::vector<std::string> LLog;
  std::string LButtonAtEnd;
  Presenter.OnShow = [&](TnoxShellBaseUIForm& AForm) {
    auto& F = dynamic_cast<TKvBatchConvertForm&>(AForm);
    EXPECT_NE(F.SourceEdit, nullptr);
    EXPECT_EQ(F.FormatCombo->currentText().toStdString(), "Native");
    F.FormatCombo->setCurrentIndex(1);  // PNG
    F.StartConversion();
    F.GetThread()->WaitFor();
    F.PollThread();
    const QStringList LLines = F.LogMemo->toPlainText().split('\n', Qt::SkipEmptyParts);
    for (const QString& L : LLines) LLog.push_back(L.toStdString());
    LButtonAtEnd = F.CancelButton->text().toStdString();
    return 2;
  };
  Form->UpdateActions();
  Form->BatchAction->Execute();
  std::sort(LLog.begin(), LLog.end());
  ASSERT_EQ(LLog.size(), 3u);
  EXPECT_EQ(LLog[0], "a.png: OK, saved as a.png, a.0.png, a.1.png");
  EXPECT_EQ(LLog[1], "b.bmp: OK, saved as b.png, b.0.png, b.1.png");
  EXPECT_EQ(LLog[2], "broken.gif: Unknown image type");
  EXPECT_EQ(LButtonAtEnd, "Close");
  for (const char* LName : {"a.png", "a.0.png", "a.1.png", "b.png", "b.1.png"})
    EXPECT_TRUE(fs::exists(LDest / LName)) << LName;
  EXPECT_EQ(Decode(LDest / "a.png").Width, 20);
  EXPECT_FALSE(fs::exists(LDest / "broken.png"));
}

TEST_F(MainFormTest, BatchNamesNativeFilesAsTheInteractiveSaveDoes) {
  fs::create_directories(Folder / "in");
  const fs::path LPicture = Folder / "in" / "my p.png";
  ASSERT_TRUE(MakeTestImage(8, 8).save(QString::fromStdString(LPicture.string())));
  Open(LPicture);
  SelectMode("Test platform", "Frames");
  fs::create_directories(Folder / "saved");
  NextFile = (Folder / "saved" / "my p.scr").string();
  Form->SaveScrActions[0]->Execute();
  TKvBatchThread LThread({LPicture.string()}, "-", (Folder / "out").string(), *Form->Dest(), 3);
  LThread.WaitFor();
  EXPECT_EQ(LThread.TakeLogLine(), "my p.png: OK, saved as my_p.scr, my_p.att");
  // Both adjust the name the same way, side files included.
  for (const char* LName : {"my_p.scr", "my_p.att"}) {
    EXPECT_TRUE(fs::exists(Folder / "out" / LName)) << LName;
    EXPECT_TRUE(fs::exists(Folder / "saved" / LName)) << LName;
  }
  // Native mode writes no flicker frames.
  EXPECT_FALSE(fs::exists(Folder / "out" / "my p.0.bmp"));
  EXPECT_FALSE(fs::exists(Folder / "out" / "my_p.0.bmp"));
}

TEST_F(MainFormTest, DroppingOneFolderOpensItAsTheFileList) {
  ASSERT_TRUE(MakeTestImage(8, 8).save(QString::fromStdString((Folder / "one.png").string())));
  ASSERT_TRUE(MakeTestImage(12, 6).save(QString::fromStdString((Folder / " 0first.png").string())));
  TnoxShellDataOffer LOffer;
  LOffer.HasFiles = true;
  LOffer.Files = {Folder.string()};
  Form->DropOffer(LOffer);
  EXPECT_EQ(Form->SourceFiles()->GetFiles().size(), 2u);
  EXPECT_TRUE(Form->FileList->isVisibleTo(Form.get()));
  // The first file of the folder is selected and loaded at once.
  WaitForResult();
  EXPECT_EQ(Form->FileList->currentRow(), 0);
  ASSERT_NE(Form->Source()->GetPicture(), nullptr);
  EXPECT_EQ(Form->Source()->GetPicture()->GetWidth(), 12);
  // Clicking the selected entry loads it again.
  Form->Source()->Close();
  ASSERT_EQ(Form->Source()->GetPicture(), nullptr);
  Form->show();
  Form->FileList->show();
  const QPoint LAt = Form->FileList->visualItemRect(Form->FileList->item(0)).center();
  QMouseEvent LPress(QEvent::MouseButtonPress, LAt, Form->FileList->viewport()->mapToGlobal(LAt), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
  QMouseEvent LRelease(QEvent::MouseButtonRelease, LAt, Form->FileList->viewport()->mapToGlobal(LAt),
                       Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(Form->FileList->viewport(), &LPress);
  QApplication::sendEvent(Form->FileList->viewport(), &LRelease);
  WaitForResult();
  ASSERT_NE(Form->Source()->GetPicture(), nullptr);
  EXPECT_EQ(Form->Source()->GetPicture()->GetWidth(), 12);
  LOffer.Files = {(Folder / "one.png").string()};
  Form->DropOffer(LOffer);
  WaitForResult();
  EXPECT_TRUE(Form->SourceFiles()->GetFiles().empty());
  ASSERT_NE(Form->Source()->GetPicture(), nullptr);
}

// A folder browsed from the keyboard: Down goes from its first picture to its
// last, one entry a press, past a pipe named like a picture, a file of random
// bytes named .png and a PNG cut in half, and Up walks back alike. A file
// that fails shows its error over the window as it stays: the list on that
// file, no picture, the bare title.
TEST_F(MainFormTest, ArrowKeysGoOnPastFilesThatFailToOpen) {
  THangGuard LGuard;
  const fs::path LPics = Folder / "pics";
  fs::create_directories(LPics);
  const auto LSave = [](const QImage& AImage, const fs::path& AFile) {
    ASSERT_TRUE(AImage.save(QString::fromStdString(AFile.string())));
  };
  LSave(MakeTestImage(8, 8), LPics / "a.png");
  MakePipeNamed(LPics / "b.png");
  std::string LRandom(1000, '\0');
  uint32_t LSeed = 12345;
  for (char& c : LRandom) {
    LSeed = LSeed * 1103515245u + 12345u;
    c = static_cast<char>(LSeed >> 24);
  }
  std::ofstream(LPics / "c.png", std::ios::binary) << LRandom;
  LSave(MakeTestImage(9, 8), Folder / "whole.png");
  std::vector<uint8_t> LCut = ReadFileBytes((Folder / "whole.png").string());
  LCut.resize(LCut.size() / 2);
  std::ofstream(LPics / "d.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(LCut.data()), static_cast<std::streamsize>(LCut.size()));
  LSave(MakeTestImage(10, 8), LPics / "e.png");
  LSave(MakeTestImage(12, 8), LPics / "f.png");
  const struct {
    const char* Name;
    int Width;          // 0: the file fails
    const char* Error;  // what its box says
  } LEntries[] = {{"a.png", 8, ""},
                  {"b.png", 0, "It is a pipe, not a regular file."},
                  {"c.png", 0, "Unknown image type"},
                  {"d.png", 0, ""},
                  {"e.png", 10, ""},
                  {"f.png", 12, ""}};
  struct TBox {
    std::string Text;
    int Row;
    bool Picture;
  };
  std::vector<TBox> LBoxes;
  Presenter.OnShow = [&](TnoxShellBaseUIForm& AForm) {
    LBoxes.push_back({dynamic_cast<TnoxShellMessageBoxForm&>(AForm).CopyAsText().toStdString(),
                      Form->FileList->currentRow(), Form->Source()->GetPicture() != nullptr});
    return 1;
  };
  Form->show();
  Form->DropOffer(TnoxShellDataOffer{true, {LPics.string()}, nullptr, false});
  WaitForResult();
  TKvSourceFileList* LList = Form->FileList;
  ASSERT_EQ(LList->count(), 6);
  const auto LExpectOn = [&](int ARow, const std::string& AWhere) {
    const auto& LEntry = LEntries[ARow];
    EXPECT_EQ(LList->currentRow(), ARow) << AWhere;
    EXPECT_EQ(LList->selectedItems(), QList<QListWidgetItem*>{LList->item(ARow)}) << AWhere;
    if (LEntry.Width > 0) {
      EXPECT_TRUE(LBoxes.empty()) << AWhere;
      ASSERT_NE(Form->Source()->GetPicture(), nullptr) << AWhere;
      EXPECT_EQ(Form->Source()->GetPicture()->GetWidth(), LEntry.Width) << AWhere;
      EXPECT_EQ(Form->windowTitle().toStdString(), std::string(LEntry.Name) + " - Kovrel") << AWhere;
      ASSERT_NE(Form->Dest()->GetResultBitmap(), nullptr) << AWhere;
    } else {
      ASSERT_EQ(LBoxes.size(), 1u) << AWhere;
      EXPECT_NE(LBoxes[0].Text.find(LEntry.Error), std::string::npos) << AWhere << ": " << LBoxes[0].Text;
      EXPECT_EQ(LBoxes[0].Row, ARow) << AWhere;
      EXPECT_FALSE(LBoxes[0].Picture) << AWhere;
      EXPECT_EQ(Form->Source()->GetPicture(), nullptr) << AWhere;
      EXPECT_EQ(Form->windowTitle().toStdString(), "Kovrel") << AWhere;
      EXPECT_EQ(Form->Dest()->GetResultBitmap(), nullptr) << AWhere;
    }
    LBoxes.clear();
  };
  const auto LPress = [&](int AKey) {
    QKeyEvent LEvent(QEvent::KeyPress, AKey, Qt::NoModifier);
    QApplication::sendEvent(LList, &LEvent);
    WaitForResult();
  };
  LExpectOn(0, "opened");
  for (int i = 1; i < 6; ++i) {
    LPress(Qt::Key_Down);
    LExpectOn(i, std::string("Down to ") + LEntries[i].Name);
  }
  for (int i = 4; i >= 0; --i) {
    LPress(Qt::Key_Up);
    LExpectOn(i, std::string("Up to ") + LEntries[i].Name);
  }
  Presenter.OnShow = nullptr;
}

// A folder holding a save that was killed after putting its picture in
// place, the picture then replaced by the user's own: dropping the folder
// tells the user in a message box which hidden file keeps the earlier
// picture; dropping it again tells nothing more.
TEST_F(MainFormTest, DroppingAFolderTellsOfAnInterruptedSaveTheUserChangedSince) {
  const fs::path LState = Folder / "state", LPics = Folder / "pics";
  fs::create_directories(LState);
  fs::permissions(LState, fs::perms::owner_all);
  TKvSaveJournalFolderOverride LJournals(LState.string());
  fs::create_directories(LPics);
  for (const char* LName : {"a.png", "a.0.png"})
    ASSERT_TRUE(MakeTestImage(8, 8).save(QString::fromStdString((LPics / LName).string())));
  ASSERT_TRUE(SaveKilledAfterPut({{(LPics / "a.png").string(), "new"}, {(LPics / "a.0.png").string(), "new"}}, 0));
  ASSERT_TRUE(MakeTestImage(12, 6).save(QString::fromStdString((Folder / "mine.png").string())));
  fs::rename(Folder / "mine.png", LPics / "a.png");
  std::vector<std::string> LShown;
  Presenter.OnShow = [&](TnoxShellBaseUIForm& AForm) {
    LShown.push_back(dynamic_cast<TnoxShellMessageBoxForm&>(AForm).CopyAsText().toStdString());
    return 1;
  };
  TnoxShellDataOffer LOffer;
  LOffer.HasFiles = true;
  LOffer.Files = {LPics.string()};
  Form->DropOffer(LOffer);
  WaitForResult();
  Form->DropOffer(LOffer);
  WaitForResult();
  Presenter.OnShow = nullptr;
  ASSERT_EQ(LShown.size(), 1u);
  EXPECT_NE(LShown[0].find("The save of a.png in " + fs::canonical(LPics).string() +
                           " was interrupted and the file has changed since. Its earlier content is kept in "),
            std::string::npos)
      << LShown[0];
  EXPECT_EQ(Form->SourceFiles()->GetFiles().size(), 2u);
}

TEST_F(MainFormTest, UnknownLastPlatformFallsBackToTheFirst) {
  SetLastPlatformModeSetting("No such platform", "Frames");
  auto LForm = noxCreateForm<TMainForm>(&Timers, &Workers);
  EXPECT_EQ(LForm->PlatformCombo->currentIndex(), 0);
  LForm.reset();
  SetLastPlatformModeSetting("Test platform", "Frames");
  auto LForm2 = noxCreateForm<TMainForm>(&Timers, &Workers);
  EXPECT_EQ(LForm2->PlatformCombo->currentText().toStdString(), "Test platform");
  EXPECT_EQ(LForm2->ScreenCombo->currentText().toStdString(), "Frames");
}

}  // namespace

namespace {

// The program's own timers and threads: the result arrives while the event
// loop runs.
TEST(MainFormThreads, ConvertsWithQtTimersAndWorkerThreads) {
  EnsureApplication();
  EnsureAppStarted();
  TTestPresenter LPresenter;
  TnoxShellModalPresenter* LOld = SetModalPresenter(&LPresenter);
  const fs::path LFile = MakeTempFolder("threads") / "t.png";
  ASSERT_TRUE(MakeTestImage(64, 48).save(QString::fromStdString(LFile.string())));
  {
    auto LForm = noxCreateForm<TMainForm>();
    LForm->Source()->LoadFromFile(LFile.string());
    for (int i = 0; i < 500 && !LForm->Dest()->GetResultBitmap(); ++i) {
      QApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(LForm->Dest()->GetResultBitmap(), nullptr);
    EXPECT_NE(LForm->ResultView->GetPicture(), nullptr);
    EXPECT_NE(LForm->SourceView->GetPicture(), nullptr);
    // A new picture while converting: the old work is dropped safely.
    LForm->Source()->LoadFromFile(LFile.string());
  }
  EXPECT_EQ(LPresenter.Count, 0);
  SetModalPresenter(LOld);
}

}  // namespace

namespace {

TEST_F(MainFormTest, BatchGivesOriginalPaletteThePicturesOwnPalette) {
  const fs::path LSource = Folder / "in", LDest = Folder / "out";
  fs::create_directories(LSource);
  QImage LIndexed(16, 16, QImage::Format_Indexed8);
  LIndexed.setColorTable({qRgb(0, 0, 0), qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)});
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) LIndexed.setPixel(x, y, static_cast<uint>((x / 4 + y / 4) & 3));
  ASSERT_TRUE(LIndexed.save(QString::fromStdString((LSource / "indexed.png").string())));
  // More colours than a palette holds: no palette of its own.
  ASSERT_TRUE(MakeTestImage(64, 64).save(QString::fromStdString((LSource / "rgb.png").string())));
  SelectMode("Common", "Original palette");
  TKvBatchThread LThread({}, LSource.string(), LDest.string(), *Form->Dest(), 2);
  LThread.WaitFor();
  std::vector<std::string> LLog;
  for (std::string L = LThread.TakeLogLine(); !L.empty(); L = LThread.TakeLogLine()) LLog.push_back(L);
  std::sort(LLog.begin(), LLog.end());
  EXPECT_EQ(LLog, (std::vector<std::string>{"indexed.png: OK, saved as indexed.gif", "rgb.png: OK, saved as rgb.bmp"}));
  // The picture with a palette converts to it and so has a GIF form; the
  // one without converts to true colour, which GIF mode writes as BMP.
  ASSERT_TRUE(fs::exists(LDest / "indexed.gif"));
  EXPECT_EQ(Decode(LDest / "indexed.gif").Colors, 4);
  EXPECT_TRUE(fs::exists(LDest / "rgb.bmp"));
}

TEST_F(MainFormTest, BatchOverAnEmptyFolderEndsAtOnce) {
  fs::create_directories(Folder / "empty");
  SetPathSetting((Folder / "empty").string());
  Presenter.OnShow = [&](TnoxShellBaseUIForm& AForm) {
    auto& F = dynamic_cast<TKvBatchConvertForm&>(AForm);
    F.StartConversion();
    F.GetThread()->WaitFor();
    F.PollThread();
    EXPECT_EQ(F.CancelButton->text().toStdString(), "Close");
    EXPECT_TRUE(F.LogMemo->toPlainText().isEmpty());
    // Another batch may follow.
    EXPECT_TRUE(F.ConvertButton->isEnabled());
    return 2;
  };
  Form->UpdateActions();
  Form->BatchAction->Execute();
  EXPECT_EQ(Presenter.Count, 1);
}

}  // namespace

namespace {

TEST_F(MainFormTest, ViewsFillTheLeftPartAndHidingTheSourceGivesTheResultAllOfIt) {
  Form->resize(1200, 900);
  Form->RefreshUI();
  TnoxShellUI* UI = Form->GetShellUI();
  EXPECT_FALSE(Form->FileList->isVisibleTo(Form.get()));
  EXPECT_EQ(Form->SourceView->x(), UI->MarginX);
  EXPECT_EQ(Form->SourceView->height(), Form->ResultView->height());
  EXPECT_LT(Form->SourceView->y() + Form->SourceView->height(), Form->ResultView->y());
  EXPECT_LE(Form->ResultView->x() + Form->ResultView->width(), Form->ParametersScroll->x());
  const int LHalf = Form->ResultView->height();
  Form->ViewHideSourceMenuItemClick();
  EXPECT_TRUE(Form->HideSource);
  EXPECT_FALSE(Form->SourceView->isVisibleTo(Form.get()));
  EXPECT_TRUE(Form->HideSourceMenuItem->isChecked());
  EXPECT_GT(Form->ResultView->height(), LHalf * 3 / 2);
  Form->ViewHideSourceMenuItemClick();
  EXPECT_EQ(Form->ResultView->height(), LHalf);
  // Changing the platform selects its first mode and remembers both.
  Form->PlatformCombo->setCurrentIndex(Form->PlatformCombo->findText("Test platform"));
  EXPECT_EQ(GetLastPlatformSetting(), "Test platform");
  EXPECT_EQ(GetLastModeSetting(), "Frames");
  EXPECT_FALSE(Form->ScreenCombo->isEnabled());
}

}  // namespace

namespace {

TEST_F(MainFormTest, AboutShowsTheProgramAndItsVersion) {
  SetProductVersion("1.2.3");
  std::string LInstruction;
  Presenter.OnShow = [&](TnoxShellBaseUIForm& AForm) {
    LInstruction = dynamic_cast<TAboutForm&>(AForm).MainInstruction.toStdString();
    return 1;
  };
  Form->AboutMenuItemClick();
  EXPECT_EQ(Presenter.Titles.back(), "About");
  EXPECT_EQ(LInstruction, "Kovrel 1.2.3");
  SetProductVersion("");
}

}  // namespace

TEST_F(MainFormTest, PlatformNeutralConversionsShowTheProgressBar) {
  const fs::path LPicture = Folder / "wide.png";
  ASSERT_TRUE(MakeTestImage(64, 48).save(QString::fromStdString(LPicture.string())));
  Open(LPicture);
  for (const std::string LMode : {"B/W", "Palette"}) {
    SCOPED_TRACE(LMode);
    SelectMode("Common", LMode);
    Workers.Hold = true;
    Form->Dest()->Invalidate(false);
    ASSERT_TRUE(Form->Dest()->IsConverting());
    // The converter runs; its thread has not yet ended when the view asks.
    Workers.Last()->Run();
    Timers.Tick();
    EXPECT_TRUE(Form->ResultView->IsBusy());
    EXPECT_GT(Form->ResultView->GetProgressPosition(), 0);
    EXPECT_GT(Form->ResultView->GetProgressMax(), 0);
    Workers.FinishNext(false);
    Workers.Hold = false;
    WaitForResult();
    EXPECT_NE(Form->Dest()->GetResultBitmap(), nullptr);
  }
}

// What the toolkit does with a key before it reaches a widget (its
// shortcuts), then the key as the keyboard sends it to the focused widget.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k, Qt::KeyboardModifiers mods,
                                               const QString& text, bool autorep, ushort count);

namespace {

// A key as the window system delivers it: the shortcuts first, then the
// control with the focus (or the open menu). AText is what the key types.
void SendKey(QEvent::Type AType, int AKey, Qt::KeyboardModifiers AModifiers = Qt::NoModifier,
             const QString& AText = QString()) {
  QWidget* LTarget = QApplication::activePopupWidget();
  if (!LTarget) LTarget = QApplication::focusWidget();
  ASSERT_NE(LTarget, nullptr);
  QKeyEvent LEvent(AType, AKey, AModifiers, AText);
  QSpontaneKeyEvent::setSpontaneous(&LEvent);
  if (AType == QEvent::KeyPress && qt_sendShortcutOverrideEvent(LTarget, LEvent.timestamp(), AKey, AModifiers,
                                                                AText, false, 1))
    return;
  qApp->notify(LTarget, &LEvent);
}

void Press(int AKey, Qt::KeyboardModifiers AModifiers = Qt::NoModifier, const QString& AText = QString()) {
  SendKey(QEvent::KeyPress, AKey, AModifiers, AText);
  SendKey(QEvent::KeyRelease, AKey, AModifiers, AText);
  QApplication::processEvents();
}

// Alt held, a key with what it types, Alt let go.
void PressWithAlt(int AKey, const QString& AText) {
  SendKey(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
  Press(AKey, Qt::AltModifier, AText);
  SendKey(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
  QApplication::processEvents();
}

TEST_F(MainFormTest, F10AndAltOpenTheMenusAndEscapeReturnsToTheWindow) {
  Form->show();
  Form->activateWindow();
  QApplication::processEvents();
  Form->PlatformCombo->setFocus();
  QApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), Form->PlatformCombo);
  const QList<QAction*> LMenus = Form->MainMenu->actions();
  ASSERT_EQ(LMenus.size(), 4);
  // F10 opens the first menu; the arrows walk to the next one.
  Press(Qt::Key_F10);
  EXPECT_EQ(Form->MainMenu->activeAction(), LMenus[0]);
  EXPECT_TRUE(LMenus[0]->menu()->isVisible());
  Press(Qt::Key_Right);
  EXPECT_EQ(Form->MainMenu->activeAction(), LMenus[1]);
  EXPECT_TRUE(LMenus[1]->menu()->isVisible());
  for (int i = 0; i < 3 && (QApplication::activePopupWidget() || Form->MainMenu->hasFocus()); ++i)
    Press(Qt::Key_Escape);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  EXPECT_EQ(QApplication::focusWidget(), Form->PlatformCombo);
  // One Escape leaves the bar too: the next key goes to the list.
  Press(Qt::Key_F10);
  ASSERT_TRUE(LMenus[0]->menu()->isVisible());
  Press(Qt::Key_Escape);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  EXPECT_EQ(Form->MainMenu->activeAction(), nullptr);
  EXPECT_EQ(QApplication::focusWidget(), Form->PlatformCombo);
  const int LPlatform = Form->PlatformCombo->currentIndex();
  Press(Qt::Key_Down);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  EXPECT_EQ(Form->PlatformCombo->currentIndex(), LPlatform + 1);
  Press(Qt::Key_Up);
  ASSERT_EQ(Form->PlatformCombo->currentIndex(), LPlatform);
  // A lone Alt does the same; the arrows walk to the last menu and Enter
  // chooses its first item.
  SendKey(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
  SendKey(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
  QApplication::processEvents();
  EXPECT_EQ(Form->MainMenu->activeAction(), LMenus[0]);
  EXPECT_TRUE(LMenus[0]->menu()->isVisible());
  Press(Qt::Key_Left);
  EXPECT_TRUE(LMenus[3]->menu()->isVisible());
  Press(Qt::Key_Down);
  Press(Qt::Key_Return);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  ASSERT_FALSE(Presenter.Titles.empty());
  EXPECT_EQ(Presenter.Titles.back(), "About");
  // Alt held for another key opens nothing.
  SendKey(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
  Press(Qt::Key_X, Qt::AltModifier);
  SendKey(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
  QApplication::processEvents();
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  EXPECT_EQ(Form->MainMenu->activeAction(), nullptr);
  // Alt with a caption's letter moves the focus to its control and opens
  // nothing either; a lone Alt after it still opens the first menu.
  for (const auto& [LLetter, LControl] : {std::pair<int, QWidget*>{Qt::Key_S, Form->ScreenCombo},
                                          std::pair<int, QWidget*>{Qt::Key_P, Form->PlatformCombo}}) {
    SendKey(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    Press(LLetter, Qt::AltModifier);
    SendKey(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), LControl);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(Form->MainMenu->activeAction(), nullptr);
  }
  SendKey(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
  SendKey(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
  QApplication::processEvents();
  EXPECT_EQ(Form->MainMenu->activeAction(), LMenus[0]);
  EXPECT_TRUE(LMenus[0]->menu()->isVisible());
  for (int i = 0; i < 3 && (QApplication::activePopupWidget() || Form->MainMenu->hasFocus()); ++i)
    Press(Qt::Key_Escape);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  QStringList LCaptions;
  for (QAction* A : LMenus) LCaptions << A->text();
  EXPECT_EQ(LCaptions, (QStringList{"&File", "&Result", "&View", "&Help"}));
}

// File > Open folder while the keyboard is in a view: the Files list takes
// it, so the arrow keys browse the folder at once, down and up.
TEST_F(MainFormTest, AfterOpenFolderTheArrowKeysBrowseTheFiles) {
  const fs::path LPics = Folder / "pics";
  fs::create_directories(LPics);
  const std::pair<const char*, int> LFiles[] = {{"a.png", 8}, {"b.png", 10}, {"c.png", 12}};
  for (const auto& [LName, LWidth] : LFiles)
    ASSERT_TRUE(MakeTestImage(LWidth, 6).save(QString::fromStdString((LPics / LName).string())));
  ASSERT_TRUE(MakeTestImage(20, 6).save(QString::fromStdString((Folder / "photo.png").string())));
  Form->resize(1000, 800);
  Form->show();
  Form->activateWindow();
  Open(Folder / "photo.png");
  Form->SourceView->setFocus(Qt::OtherFocusReason);
  QApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), Form->SourceView);
  FileDialogs().SelectFolder = [&](QWidget*, const std::string&, bool) { return LPics.string(); };
  Form->UpdateActions();
  Form->OpenFolderAction->trigger();
  WaitForResult();
  EXPECT_EQ(QApplication::focusWidget(), Form->FileList);
  const std::pair<int, int> LSteps[] = {{Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Up, 1}, {Qt::Key_Up, 0}};
  for (const auto& [LKey, LRow] : LSteps) {
    Press(LKey);
    WaitForResult();
    const std::string LWhere = "row " + std::to_string(LRow);
    EXPECT_EQ(Form->FileList->currentRow(), LRow) << LWhere;
    EXPECT_EQ(Form->Source()->GetFileName(), LFiles[LRow].first) << LWhere;
    ASSERT_NE(Form->Source()->GetPicture(), nullptr) << LWhere;
    EXPECT_EQ(Form->Source()->GetPicture()->GetWidth(), LFiles[LRow].second) << LWhere;
  }
}

// In the Result menu "&Paste" and "Save as &PNG..." share P: while both can
// be chosen, P moves between them and chooses neither; with Paste greyed, P
// chooses Save as PNG. C, Copy's alone, chooses Copy.
TEST_F(MainFormTest, AMenuLetterMovesBetweenTheItemsThatShareItAndSkipsGreyedOnes) {
  ASSERT_TRUE(MakeTestImage(16, 8).save(QString::fromStdString((Folder / "pic.png").string())));
  Form->show();
  Form->activateWindow();
  QApplication::processEvents();
  Open(Folder / "pic.png");
  ASSERT_NE(Form->Dest()->GetResultBitmap(), nullptr);
  QMenu* LResult = Form->MainMenu->actions()[1]->menu();
  ASSERT_EQ(LResult->title(), "&Result");
  const auto LOpenResultMenu = [&] {
    Form->UpdateActions();
    PressWithAlt(Qt::Key_R, "r");
    ASSERT_EQ(QApplication::activePopupWidget(), LResult);
  };
  const auto LCloseMenus = [&] {
    for (int i = 0; i < 3 && (QApplication::activePopupWidget() || Form->MainMenu->hasFocus()); ++i)
      Press(Qt::Key_Escape);
    ASSERT_EQ(QApplication::activePopupWidget(), nullptr);
  };
  QApplication::clipboard()->setImage(MakeTestImage(4, 4));
  LOpenResultMenu();
  ASSERT_TRUE(Form->PasteResultAction->isEnabled());
  for (QAction* LItem : {static_cast<QAction*>(Form->PasteResultAction), static_cast<QAction*>(Form->SavePngAction),
                         static_cast<QAction*>(Form->PasteResultAction)}) {
    Press(Qt::Key_P, Qt::NoModifier, "p");
    EXPECT_EQ(QApplication::activePopupWidget(), LResult);
    EXPECT_EQ(LResult->activeAction(), LItem) << LItem->text().toStdString();
  }
  EXPECT_TRUE(OfferedNames.empty());
  LCloseMenus();

  QApplication::clipboard()->clear();
  LOpenResultMenu();
  ASSERT_FALSE(Form->PasteResultAction->isEnabled());
  NextFile.clear();
  Press(Qt::Key_P, Qt::NoModifier, "p");
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  EXPECT_EQ(OfferedNames, std::vector<std::string>{"pic.png"});
  LCloseMenus();

  LOpenResultMenu();
  Press(Qt::Key_C, Qt::NoModifier, "c");
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  EXPECT_FALSE(QApplication::clipboard()->image().isNull());
  EXPECT_EQ(Presenter.Count, 0);
}

// The letter Alt takes from a caption ("Me&thod:" gives T), 0 for none.
QChar MnemonicOf(const std::string& ACaption) {
  const QKeySequence LKey = QKeySequence::mnemonic(QString::fromStdString(ACaption));
  return LKey.isEmpty() ? QChar() : QChar(static_cast<char16_t>(LKey[0].key()));
}

// Alt with the letter of a menu opens it from any list of the window; any
// other Alt+letter or digit, with any list focused, changes nothing and
// converts nothing (it used to type into the list: Alt+V on the platforms
// picked "Vector-06C"). The panels come from the program's own converters.
TEST_F(MainFormTest, MenuMnemonicsOpenTheirMenusAndOtherAltLettersTypeNothing) {
  // The timers of the closed window go with it.
  Form.reset();
  Timers.Timers.clear();
  InitializePlatforms();
  Form = noxCreateForm<TMainForm>(&Timers, &Workers);
  ASSERT_TRUE(MakeTestImage(64, 48).save(QString::fromStdString((Folder / "f.png").string())));
  Form->show();
  Form->activateWindow();
  QApplication::processEvents();
  const QList<QAction*> LMenus = Form->MainMenu->actions();
  ASSERT_EQ(LMenus.size(), 4);
  const struct {
    const char* Platform;
    const char* Mode;  // the first of the platform's modes whose name holds it
  } LModes[] = {{"ZX Spectrum", ""}, {"ZX Spectrum", "Giga"}, {"MSX", "10 "}, {"Vector-06C", ""}};
  for (const auto& LMode : LModes) {
    Form->PlatformCombo->setCurrentIndex(Form->PlatformCombo->findText(LMode.Platform));
    Form->ScreenCombo->setCurrentIndex(Form->ScreenCombo->findText(LMode.Mode, Qt::MatchContains));
    Open(Folder / "f.png");
    const std::string LWhere = Form->PlatformCombo->currentText().toStdString() + " " +
                               Form->ScreenCombo->currentText().toStdString();
    std::vector<QComboBox*> LLists = {Form->PlatformCombo, Form->ScreenCombo};
    for (QComboBox* L : Form->EnginePanel->findChildren<QComboBox*>())
      if (L->isVisibleTo(Form.get()) && L->isEnabled()) LLists.push_back(L);
    ASSERT_GT(LLists.size(), 2u) << LWhere;
    const auto LIndexes = [&] {
      std::vector<int> L;
      for (QComboBox* C : LLists) L.push_back(C->currentIndex());
      return L;
    };
    const std::vector<int> LBefore = LIndexes();
    const int32_t LGeneration = Form->Dest()->GetResultGeneration();
    const int LLaunches = Workers.LaunchCount;
    for (QComboBox* LList : LLists) {
      const std::string LAt = LWhere + ", " + LList->currentText().toStdString() + " focused";
      // Each menu's letter opens it; Escape returns to the list.
      for (int m = 0; m < 4; ++m) {
        LList->setFocus();
        QApplication::processEvents();
        const QChar LLetter = MnemonicOf(LMenus[m]->text().toStdString());
        PressWithAlt(LLetter.unicode(), QString(LLetter.toLower()));
        EXPECT_EQ(QApplication::activePopupWidget(), LMenus[m]->menu()) << LAt << ", Alt+" << LLetter.toLatin1();
        Press(Qt::Key_Escape);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << LAt;
        EXPECT_EQ(QApplication::focusWidget(), LList) << LAt;
      }
      // Letters and a digit that are no menu's: Alt+U may move the focus to a
      // caption's list, and nothing else happens.
      for (const auto& [LKey, LText] : {std::pair{Qt::Key_V, "v"}, std::pair{Qt::Key_U, "u"},
                                        std::pair{Qt::Key_J, "j"}, std::pair{Qt::Key_2, "2"}}) {
        LList->setFocus();
        QApplication::processEvents();
        PressWithAlt(LKey, LText);
        if (QWidget* LPopup = QApplication::activePopupWidget()) {
          EXPECT_EQ(LPopup, LMenus[2]->menu()) << LAt << ", Alt+" << LText;
          Press(Qt::Key_Escape);
        }
      }
    }
    Timers.Tick();
    EXPECT_EQ(LIndexes(), LBefore) << LWhere;
    EXPECT_EQ(Form->Dest()->GetResultGeneration(), LGeneration) << LWhere;
    EXPECT_EQ(Workers.LaunchCount, LLaunches) << LWhere;
  }
}

// No caption of any converter's panel, nor the platform and screen lists',
// takes the letter of a menu: Alt with it would not open the menu.
TEST_F(MainFormTest, NoPanelCaptionTakesAMenusMnemonic) {
  InitializePlatforms();
  std::map<QChar, std::string> LTaken;
  for (QAction* A : Form->MainMenu->actions()) {
    const QChar L = MnemonicOf(A->text().toStdString());
    ASSERT_FALSE(L.isNull()) << A->text().toStdString();
    EXPECT_TRUE(LTaken.emplace(L, A->text().toStdString()).second) << A->text().toStdString();
  }
  ASSERT_EQ(LTaken.size(), 4u);
  for (QWidget* W : Form->findChildren<QWidget*>())
    if (const auto* L = dynamic_cast<const TLabel*>(W);
        L && (L->GetFocusControl() == Form->PlatformCombo || L->GetFocusControl() == Form->ScreenCombo)) {
      EXPECT_EQ(LTaken.count(MnemonicOf(L->GetCaption().toStdString())), 0u) << L->GetCaption().toStdString();
    }
  TKvDestEngineList& LEngines = DestEngineList();
  int LCaptions = 0;
  for (int p = 0; p < LEngines.GetCount(); ++p)
    for (int m = 0; m < LEngines.GetSubTypes(p).GetCount(); ++m) {
      const TKvDestEngineClass* LClass = LEngines.GetSubTypes(p).GetObject(m);
      ASSERT_NE(LClass, nullptr);
      auto LEngine = LClass->Create();
      auto LOptions = LEngine->CreateOptions();
      auto LUI = LEngine->CreateUI(LOptions.get());
      const auto* LPanel = dynamic_cast<const TKvDestEngineUIEx*>(LUI.get());
      if (!LPanel) continue;
      const std::string LWhere = LEngines.GetString(p) + " " + LEngines.GetSubTypes(p).GetString(m);
      const std::vector<TKvPanelSection>& LSections = LPanel->GetSections();
      for (size_t i = 0; i < LSections.size(); ++i)
        for (const TKvPanelControlInfo& C : SectionControls(LSections[i], static_cast<int>(i), *LOptions).Controls) {
          const QChar L = MnemonicOf(C.Text);
          if (L.isNull()) continue;
          ++LCaptions;
          EXPECT_EQ(LTaken.count(L), 0u) << LWhere << ": \"" << C.Text << "\" takes the letter of \""
                                         << (LTaken.count(L) ? LTaken[L] : "") << "\"";
        }
    }
  EXPECT_GT(LCaptions, 0);
}

// Tab reaches the two views, and the view that has the focus shows it; the
// picture itself is drawn as before.
TEST_F(MainFormTest, ViewsShowTheFocusWhenTabReachesThem) {
  ASSERT_TRUE(MakeTestImage(64, 48).save(QString::fromStdString((Folder / "f.png").string())));
  Form->resize(1000, 800);
  Form->show();
  Form->activateWindow();
  Open(Folder / "f.png");
  QApplication::processEvents();
  Form->PlatformCombo->setFocus();
  auto LTabTo = [&](QWidget* AView) {
    for (int i = 0; i < 60 && QApplication::focusWidget() != AView; ++i) Press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), AView);
  };
  auto LShot = [](TKvSourceDestImage* AView) { return AView->viewport()->grab().toImage(); };
  LTabTo(Form->SourceView);
  const QImage LSourceFocused = LShot(Form->SourceView), LResultUnfocused = LShot(Form->ResultView);
  LTabTo(Form->ResultView);
  const QImage LSourceUnfocused = LShot(Form->SourceView), LResultFocused = LShot(Form->ResultView);
  for (const auto& [LFocused, LUnfocused] : {std::pair{LSourceFocused, LSourceUnfocused},
                                             std::pair{LResultFocused, LResultUnfocused}}) {
    ASSERT_EQ(LFocused.size(), LUnfocused.size());
    int LChanged = 0;
    for (int y = 0; y < LFocused.height(); ++y)
      for (int x = 0; x < LFocused.width(); ++x)
        if (LFocused.pixel(x, y) != LUnfocused.pixel(x, y)) {
          ++LChanged;
          // A cue along the edges, not over the middle of the view.
          EXPECT_TRUE(x < 4 || y < 4 || x >= LFocused.width() - 4 || y >= LFocused.height() - 4) << x << "," << y;
        }
    EXPECT_GT(LChanged, LFocused.width());
  }
}

}  // namespace

namespace {

// The window's platform and mode, its converter and its panel agree.
void ExpectWindowInStep(TMainForm& AForm, const std::string& APlatform) {
  EXPECT_EQ(AForm.PlatformCombo->currentText().toStdString(), APlatform);
  ASSERT_NE(AForm.Dest()->GetEngine(), nullptr);
  EXPECT_EQ(AForm.Dest()->GetEngine()->ClassType().GetPlatformName(), APlatform);
  EXPECT_EQ(AForm.Dest()->GetEngine()->ClassType().GetModeName(), AForm.ScreenCombo->currentText().toStdString());
  ASSERT_NE(AForm.EnginePanel, nullptr);
  EXPECT_EQ(AForm.EnginePanel->GetOptions(), AForm.Dest()->GetOptions());
}

void PutSettingsFile(const QString& AFile, const QByteArray& ABytes) {
  QFile LFile(AFile);
  ASSERT_TRUE(LFile.open(QIODevice::WriteOnly));
  LFile.write(ABytes);
}

// The settings file of the program for the life of a test, and the boxes
// its reports show.
class MainFormSettingsTest : public MainFormTest {
protected:
  void SetUp() override {
    MainFormTest::SetUp();
    CloseForm();
    FOldStore = GetCurrentUserKey();
    SettingsFile = SettingsFolder.filePath("Kovrel.ini");
  }
  void TearDown() override {
    CloseForm();
    Store.reset();
    SetCurrentUserKey(FOldStore);
    MainFormTest::TearDown();
  }
  void UseSettingsFile() {
    Store = std::make_unique<TnoxIniSettingsStore>(SettingsFile);
    SetCurrentUserKey(Store.get());
  }
  // The timers of a closed window are gone: the next window starts a new list.
  void CloseForm() {
    Form.reset();
    Timers.Timers.clear();
  }
  // Runs the queued reports.
  int Reports() {
    QCoreApplication::processEvents();
    return Presenter.Count;
  }

  QTemporaryDir SettingsFolder;
  QString SettingsFile;
  std::unique_ptr<TnoxIniSettingsStore> Store;
  HKEY FOldStore = nullptr;
};

// Whatever the settings file is like, the window opens and converts; a file
// it cannot write is reported once.
TEST_F(MainFormSettingsTest, TheWindowOpensWhateverTheSettingsFileIsLike) {
  const QByteArray LPlatform = "[Software]\nNoxwell%20Software\\Kovrel\\LastPlatform=Test platform\n";
  const bool LRoot = ::geteuid() == 0;
  const struct {
    const char* Name;
    QByteArray Bytes;   // empty: a directory in the file's place
    QFile::Permissions Permissions;
    const char* Platform;
    int Reports;
  } LCases[] = {
      {"a line without a value", LPlatform + "abc\n", QFile::ReadOwner | QFile::WriteOwner, "Test platform", 0},
      {"random bytes", QByteArray("\x8f\x00\x13[\xfe=\x01\n\xc3\x28\x7f", 11), QFile::ReadOwner | QFile::WriteOwner,
       "Common", 0},
      {"a read-only file", LPlatform, QFile::ReadOwner, "Test platform", LRoot ? 0 : 1},
      {"an unreadable file", LPlatform, {}, LRoot ? "Test platform" : "Common", LRoot ? 0 : 1},
      {"a directory", QByteArray(), {}, "Common", 1},
  };
  for (const auto& LCase : LCases) {
    SCOPED_TRACE(LCase.Name);
    QDir(SettingsFile).removeRecursively();
    QFile::remove(SettingsFile);
    if (LCase.Bytes.isEmpty()) {
      ASSERT_TRUE(QDir().mkpath(SettingsFile));
    } else {
      PutSettingsFile(SettingsFile, LCase.Bytes);
      ASSERT_TRUE(QFile::setPermissions(SettingsFile, LCase.Permissions));
    }
    Presenter.Count = 0;
    UseSettingsFile();
    ASSERT_NO_THROW(Form = noxCreateForm<TMainForm>(&Timers, &Workers));
    ExpectWindowInStep(*Form, LCase.Platform);
    EXPECT_EQ(Reports(), LCase.Reports);
    Open([&] {
      const fs::path LPicture = Folder / "pic.png";
      MakeTestImage(16, 8).save(QString::fromStdString(LPicture.string()));
      return LPicture;
    }());
    EXPECT_NE(Form->Dest()->GetResultBitmap(), nullptr);
    CloseForm();
    QFile::setPermissions(SettingsFile, QFile::ReadOwner | QFile::WriteOwner);
  }
}

// The settings file turns unwritable while the window is open: a change of
// platform still brings the new platform's converter and panel, the failure
// is reported once, and once the file can be written again it is.
TEST_F(MainFormSettingsTest, APlatformChangeCompletesWhenTheSettingsCannotBeStored) {
  UseSettingsFile();
  Form = noxCreateForm<TMainForm>(&Timers, &Workers);
  ASSERT_TRUE(QFile::exists(SettingsFile));
  ASSERT_TRUE(QFile::remove(SettingsFile));
  ASSERT_TRUE(QDir().mkpath(SettingsFile));

  SelectMode("Test platform", "Frames");
  ExpectWindowInStep(*Form, "Test platform");
  EXPECT_EQ(GetLastPlatformSetting(), "Test platform");
  SelectMode("Common", DestEngineList().GetSubTypes(0).GetString(1));
  ExpectWindowInStep(*Form, "Common");
  EXPECT_EQ(Reports(), 1);

  ASSERT_TRUE(QDir(SettingsFile).removeRecursively());
  SelectMode("Test platform", "Frames");
  ExpectWindowInStep(*Form, "Test platform");
  EXPECT_EQ(Reports(), 1);
  const QSettings LWritten(SettingsFile, QSettings::IniFormat);
  EXPECT_EQ(LWritten.value("Software/Noxwell Software/Kovrel/LastPlatform").toString(), "Test platform");
  EXPECT_EQ(LWritten.value("Software/Noxwell Software/Kovrel/LastMode").toString(), "Frames");
}

}  // namespace

namespace {

// Save as takes any name the file system does, up to its limit.
// Answers the real file dialogs as the user would: each one shown runs the
// next step, which reads the name offered and accepts or cancels the dialog.
class TFileDialogUser : public QObject {
public:
  TFileDialogUser() { qApp->installEventFilter(this); }
  ~TFileDialogUser() override { qApp->removeEventFilter(this); }
  // Accepts the dialog with the name offered, or with AName in its place.
  void Accept(const QString& AName = QString()) {
    FSteps.push_back([AName](QFileDialog& ADialog, QLineEdit& AEdit) {
      if (!AName.isNull()) AEdit.setText(AName);
      // Save, as the user presses it (the file dialog's own accept is hidden).
      static_cast<QDialog&>(ADialog).accept();
    });
  }
  void Cancel() { FSteps.push_back([](QFileDialog& ADialog, QLineEdit&) { ADialog.reject(); }); }
  std::vector<QString> Offered;  // the name in each dialog as it opened
  int Left() const { return static_cast<int>(FSteps.size()); }

protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    auto* LDialog = qobject_cast<QFileDialog*>(AWatched);
    if (!LDialog || AEvent->type() != QEvent::Show) return false;
    QMetaObject::invokeMethod(this, [this, LDialog] {
      auto* LEdit = LDialog->findChild<QLineEdit*>("fileNameEdit");
      if (!LEdit || FSteps.empty()) {
        ADD_FAILURE() << "a file dialog the test did not expect";
        LDialog->reject();
        return;
      }
      Offered.push_back(LEdit->text());
      auto LStep = std::move(FSteps.front());
      FSteps.erase(FSteps.begin());
      LStep(*LDialog, *LEdit);
    }, Qt::QueuedConnection);
    return false;
  }

private:
  std::vector<std::function<void(QFileDialog&, QLineEdit&)>> FSteps;
};

// A picture whose name holds bytes that are no UTF-8, opened from the Files
// list, saved through the real dialogs: the files take the picture's bytes
// wherever the user left the name as offered, also around a word the user
// added; the dialog shows U+FFFD for them. A file under those bytes that a
// save would replace is asked for: No goes back to the dialog, Yes replaces.
TEST_F(MainFormTest, SavesKeepTheBytesOfThePicturesName) {
  const std::string LStem = "caf\xE9-\xFF";
  const QString LShownStem = QString::fromUtf8("caf\uFFFD-\uFFFD");
  const fs::path LPics = Folder / "pics", LOut = Folder / "out";
  fs::create_directories(LPics);
  fs::create_directories(LOut);
  ASSERT_TRUE(MakeTestImage(16, 8).save(QString::fromStdString((Folder / "pic.png").string())));
  fs::rename(Folder / "pic.png", LPics / (LStem + ".png"));
  const std::string LPlatform = GetLastPlatformSetting(), LMode = GetLastModeSetting();
  const std::string LPath = GetPathSetting(), LPalettePath = GetPalettePathSetting();
  Form->DropOffer(TnoxShellDataOffer{true, {LPics.string()}, nullptr, false});
  WaitForResult();
  ASSERT_EQ(Form->Source()->GetFileName(), LStem + ".png");
  SetPathSetting(LOut.string() + "/");
  SetPalettePathSetting(LOut.string() + "/");
  FileDialogs().SaveFile = SaveFileDialog;
  TFileDialogUser LUser;
  const auto LSave = [&](TnoxShellAction* AAction) {
    Form->UpdateActions();
    ASSERT_TRUE(AAction->isEnabled()) << AAction->text().toStdString();
    AAction->Execute();
  };
  const auto LSaved = [&] {
    std::set<std::string> LNames;
    for (const auto& e : fs::directory_iterator(LOut)) LNames.insert(e.path().filename().string());
    return LNames;
  };
  // As offered: the palette of a common mode, then every file of a result
  // with frames and native files.
  SelectMode("Common", "Palette");
  LUser.Accept();
  LSave(Form->SavePaletteAction);
  SelectMode("Test platform", "Frames");
  for (TnoxShellAction* LAction : std::initializer_list<TnoxShellAction*>{
           Form->SaveBmpAction, Form->SavePngAction, Form->SaveGifAction, Form->SaveScrActions[0]}) {
    LUser.Accept();
    LSave(LAction);
  }
  EXPECT_EQ(LUser.Offered, (std::vector<QString>{LShownStem + ".pal", LShownStem + ".bmp", LShownStem + ".png",
                                                 LShownStem + ".gif", LShownStem + ".scr"}));
  std::set<std::string> LExpected;
  for (const char* LExt : {".pal", ".bmp", ".0.bmp", ".1.bmp", ".png", ".0.png", ".1.png", ".gif", ".0.gif", ".1.gif",
                           ".scr", ".att"})
    LExpected.insert(LStem + LExt);
  EXPECT_EQ(LSaved(), LExpected);
  EXPECT_EQ(Decode(LOut / (LStem + ".png")).Width, 16);
  // A word added before the extension.
  LUser.Accept(LShownStem + " small.png");
  LSave(Form->SavePngAction);
  EXPECT_TRUE(fs::exists(LOut / (LStem + " small.png")));
  EXPECT_TRUE(fs::exists(LOut / (LStem + " small.1.png")));
  EXPECT_EQ(Presenter.Count, 0);
  // The file offered is there: No, then Cancel, keeps it; Yes replaces it.
  std::ofstream(LOut / (LStem + ".png"), std::ios::trunc) << "the user's";
  std::vector<std::string> LAsked;
  int32_t LAnswer = IDNO;
  Presenter.OnShow = [&](TnoxShellBaseUIForm& AForm) {
    LAsked.push_back(dynamic_cast<TnoxShellMessageBoxForm&>(AForm).CopyAsText().toStdString());
    return LAnswer;
  };
  LUser.Accept();
  LUser.Cancel();
  LSave(Form->SavePngAction);
  ASSERT_EQ(LAsked.size(), 1u);
  EXPECT_NE(LAsked[0].find((LShownStem + ".png already exists.").toStdString()),
            std::string::npos)
      << LAsked[0];
  EXPECT_EQ(ReadFileBytes((LOut / (LStem + ".png")).string()).size(), 10u);
  LAnswer = IDYES;
  LUser.Accept();
  LSave(Form->SavePngAction);
  EXPECT_EQ(LAsked.size(), 2u);
  EXPECT_EQ(Decode(LOut / (LStem + ".png")).Width, 16);
  EXPECT_EQ(LUser.Left(), 0);
  Presenter.OnShow = nullptr;
  // The next window of the program starts where it would without this test.
  SetLastPlatformModeSetting(LPlatform, LMode);
  SetPathSetting(LPath);
  SetPalettePathSetting(LPalettePath);
}

TEST_F(MainFormTest, SaveAsTakesANameAtTheFileSystemsLimit) {
  const fs::path LPicture = Folder / "pic.png";
  ASSERT_TRUE(MakeTestImage(16, 8).save(QString::fromStdString(LPicture.string())));
  Open(LPicture);
  ASSERT_NE(Form->Dest()->GetResultBitmap(), nullptr);
  const std::string LName = std::string(251, 'r') + ".png";
  NextFile = (Folder / LName).string();
  Form->SavePngAction->Execute();
  EXPECT_EQ(Presenter.Count, 0) << (Presenter.Titles.empty() ? "" : Presenter.Titles.front());
  EXPECT_EQ(Decode(Folder / LName).Width, Form->Dest()->GetResultBitmap()->Width);
}

}  // namespace
