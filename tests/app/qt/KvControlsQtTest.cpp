// Option controls, palette controls, the option panel's sections and store,
// the picture views and the flicker box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QWheelEvent>
#include <fstream>

#include "app/KvTestServices.h"
#include "app/qt/KvAppQtTestSupport.h"
#include "app/qt/KvControls.h"
#include "app/qt/KvEngineUI.h"
#include "app/qt/KvViews.h"
#include "core/KvBitmap.h"
#include "platforms/KvPlatformUnits.h"

namespace {

// Gives each test a running application, installs the test's own presenter for modal windows, and
// makes a fresh parent widget for the controls it builds.
class ControlsTest : public ::testing::Test {
protected:
  void SetUp() override {
    EnsureApplication();
    EnsureAppStarted();
    // The presenter in place before the test is kept in FOld so that TearDown can put it back.
    FOld = SetModalPresenter(&Presenter);
    FParent = std::make_unique<QWidget>();
  }
  void TearDown() override {
    // The parent and every control under it go first, while the test's presenter is still the one
    // installed.
    FParent.reset();
    SetModalPresenter(FOld);
  }
  TTestPresenter Presenter;
  TnoxShellModalPresenter* FOld = nullptr;
  // Owns every control a test creates with FParent.get() as parent; TearDown resets it.
  std::unique_ptr<QWidget> FParent;
};

// setText starts a 2000 ms timer, and OnChange fires only when the change applies. Text that
// differs only by surrounding blanks from the pending text starts nothing.
TEST_F(ControlsTest, EditFiresOnceAfterTheDelayAndIgnoresBlanks) {
  TKvEdit LEdit(FParent.get());
  int LFired = 0;
  LEdit.OnChange = [&](QObject*) { ++LFired; };
  LEdit.setText("12");
  EXPECT_TRUE(LEdit.GetTimer()->isActive());
  EXPECT_EQ(LEdit.GetTimer()->interval(), 2000);
  // The timer is stopped by hand so that its tick never comes during the test; ApplyChange below
  // does what the tick would do.
  LEdit.GetTimer()->stop();
  LEdit.setText("  12 ");
  EXPECT_FALSE(LEdit.GetTimer()->isActive());  // blanks restart nothing
  EXPECT_EQ(LFired, 0);
  LEdit.ApplyChange();  // the timer's tick, or leaving the edit
  EXPECT_EQ(LFired, 1);
  // A second ApplyChange with no new text fires nothing: the pending change was used up by the
  // first.
  LEdit.ApplyChange();
  EXPECT_EQ(LFired, 1);
  EXPECT_EQ(LEdit.GetTrimmedText(), "12");
}

// The edit holds values from 1 to 2048; text that is empty, unparsable or out of range reads as a
// value clamped into that range.
TEST_F(ControlsTest, IntEditClampsDefaultsAndHidesSmallValues) {
  TKvIntEdit LEdit(FParent.get(), 1, 2048);
  int LFired = 0;
  LEdit.OnChange = [&](QObject*) { ++LFired; };
  // A value set from code neither fires OnChange nor leaves a change pending.
  LEdit.SetValue(100);
  EXPECT_EQ(LFired, 0);
  EXPECT_FALSE(LEdit.IsChangePending());
  LEdit.setText("");  // the user clears it: the default 0 is clamped to 1
  EXPECT_EQ(LEdit.GetValue(), 1);
  // Writing the clamped value back replaces the empty text with "1".
  LEdit.SetValue(LEdit.GetValue());
  EXPECT_EQ(LEdit.text().toStdString(), "1");
  // A change typed before a SetValue from code still fires.
  EXPECT_TRUE(LEdit.IsChangePending());
  LEdit.ApplyChange();
  EXPECT_EQ(LFired, 1);
  // Text that does not parse reads as 1, as empty text does.
  LEdit.setText("abc");
  EXPECT_EQ(LEdit.GetValue(), 1);
  // 99999 is above the upper bound and reads as 2048.
  LEdit.setText("99999");
  EXPECT_EQ(LEdit.GetValue(), 2048);

  TKvIntEdit LEmpty(FParent.get(), 0, 10);
  // Values at or below EmptyThreshold show as empty text: 0 and 1 give "", 2 gives "2".
  LEmpty.EmptyThreshold = 1;
  const std::pair<int, const char*> LCases[] = {{0, ""}, {1, ""}, {2, "2"}};
  for (auto [LValue, LText] : LCases) {
    LEmpty.SetValue(LValue);
    EXPECT_EQ(LEmpty.text().toStdString(), LText) << LValue;
  }
}

// With the inverse flag the related widget is disabled only while item 0 is current. Any other
// item, or no item at all (index -1), enables it.
TEST_F(ControlsTest, InverseRelatedControlIsOffOnlyForItsItem) {
  TKvComboBox LCombo(FParent.get());
  LCombo.addItems({"None", "A", "B"});
  QWidget LRelated(FParent.get());
  LCombo.setCurrentIndex(0);
  // The relation applies as soon as it is added: item 0 is current, so the widget is off at once.
  LCombo.AddRelated(0, &LRelated, true);
  EXPECT_FALSE(LRelated.isEnabled());
  LCombo.setCurrentIndex(2);
  EXPECT_TRUE(LRelated.isEnabled());
  LCombo.setCurrentIndex(-1);
  EXPECT_TRUE(LRelated.isEnabled());
}

// The bar and its edit mirror each other. A position set from code fires OnChange once and writes
// the edit; typed text moves the bar only when the edit's change applies, and that fires OnChange
// once more.
TEST_F(ControlsTest, TrackBarAndEditFollowEachOtherAndFireOnce) {
  TKvTrackBar LBar(FParent.get(), 1);
  LBar.SetRange(0, 100);
  int LFired = 0;
  LBar.OnChange = [&](QObject*) { ++LFired; };
  LBar.SetPosition(40);
  EXPECT_EQ(LFired, 1);
  EXPECT_EQ(LBar.GetEdit()->text().toStdString(), "40");
  LBar.GetEdit()->setText("30");
  EXPECT_EQ(LBar.GetPosition(), 40);  // not before the delay
  LBar.GetEdit()->ApplyChange();
  EXPECT_EQ(LBar.GetPosition(), 30);
  EXPECT_EQ(LFired, 2);
  // Disabling the bar disables its edit too.
  LBar.setEnabled(false);
  EXPECT_FALSE(LBar.GetEdit()->isEnabled());
}

// An empty grid is 81 x 81. With 20 colours in 16 x 2 = 32 cells, the 12 cells with no colour are
// crossed.
TEST_F(ControlsTest, PaletteGridSizesAndCrossesMissingCells) {
  TKvDestPalette LGrid(FParent.get());
  EXPECT_EQ(LGrid.size(), QSize(81, 81));
  TKvPalette256 LPalette;
  for (int i = 0; i < 20; ++i) LPalette.AddRGB(static_cast<uint8_t>(i * 10), 0, 0);
  LGrid.SetColCount(16);
  LGrid.SetRowCount(2);
  LGrid.SetPalette(&LPalette);
  EXPECT_EQ(LGrid.CrossedCellCount(), 12);
  const QImage LImage = LGrid.RenderImage();
  // The mask drops alpha. Pixel (3, 3) lies in the first cell, and colour 0 was added as RGB (0,
  // 0, 0).
  EXPECT_EQ(LImage.pixel(3, 3) & 0xFFFFFF, 0u);  // colour 0 is black
  // A null palette empties the grid.
  LGrid.ResultPaletteChanged(nullptr, 0, 0);
  EXPECT_EQ(LGrid.GetPalette().GetCount(), 0);

  TKvPaletteIndexLabel LLabel(FParent.get());
  // A second index of -1 shows only the first; 0 shows both, separated by ", ".
  LLabel.ResultPaletteChanged(nullptr, 5, -1);
  EXPECT_EQ(LLabel.GetCaption().toStdString(), "5");
  LLabel.ResultPaletteChanged(nullptr, 5, 0);
  EXPECT_EQ(LLabel.GetCaption().toStdString(), "5, 0");
}

// A panel over options of the test's own, with no sections yet.
struct TPanelFixture {
  // The options are created first because the panel's description is built over a raw pointer to
  // them.
  explicit TPanelFixture(QWidget* AParent) {
    Options = TKvDestEngineOptions::Create();
    Panel = std::make_unique<TKvDestEngineUIPanel>(AParent, std::make_unique<TKvDestEngineUIEx>(Options.get()));
  }
  std::unique_ptr<TKvDestEngineOptions> Options;
  // Declared after Options, so it is destroyed first, while the options it points at still exist.
  std::unique_ptr<TKvDestEngineUIPanel> Panel;
};

// The options are set before the sections are added, so each control starts from the converter's
// value.
TEST_F(ControlsTest, ColorUsageAndMaxChangeCountKeepTheConverterValues) {
  TPanelFixture F(FParent.get());
  F.Options->ColorUsage = cuBrightOnly;
  F.Options->HAMMaxChangeCount = 4;
  F.Panel->AddColorUsageSection(false);
  F.Panel->AddHamSection(true, true, true, true);
  EXPECT_EQ(F.Panel->ColorUsageCombo->currentText().toStdString(), "Bright only");
  EXPECT_EQ(F.Panel->HamBars[3]->GetPosition(), 4);
  // The store is bracketed by BeginUpdate and EndUpdate; Modified stays false because every stored
  // value equals the one already held.
  F.Options->BeginUpdate();
  F.Panel->StoreOptions();
  F.Options->EndUpdate();
  EXPECT_FALSE(F.Options->Modified);
  EXPECT_EQ(F.Options->ColorUsage, cuBrightOnly);
  EXPECT_EQ(F.Options->HAMMaxChangeCount, 4);
  // The count can be raised again after lowering it.
  F.Panel->HamBars[3]->SetPosition(1);
  F.Panel->HamBars[3]->SetPosition(6);
  EXPECT_EQ(F.Panel->HamBars[3]->GetPosition(), 6);
  F.Panel->StoreOptions();
  EXPECT_EQ(F.Options->HAMMaxChangeCount, 6);
  EXPECT_EQ(F.Panel->HamLabels[1]->GetCaption().toStdString(), "Prev lines:");
}

// With default options the section has no aspect combo. With pa2p276_1 set, it lists only these
// three aspects, and the set one is current.
TEST_F(ControlsTest, PositionSectionListsOnlyTheAspectsThatMatter) {
  {
    TPanelFixture F(FParent.get());
    F.Panel->AddPositionSection();
    EXPECT_EQ(F.Panel->AspectCombo, nullptr);
  }
  TPanelFixture F(FParent.get());
  F.Options->PixelAspect = pa2p276_1;
  F.Options->BorderColor = 0x112233;
  F.Panel->AddPositionSection();
  ASSERT_NE(F.Panel->AspectCombo, nullptr);
  QStringList LItems;
  for (int i = 0; i < F.Panel->AspectCombo->count(); ++i) LItems << F.Panel->AspectCombo->itemText(i);
  EXPECT_EQ(LItems, QStringList({"1:1", "2:1", "2.276:1"}));
  EXPECT_EQ(F.Panel->AspectCombo->currentText().toStdString(), "2.276:1");
  // 0x112233 is shown as 0x332211: the red and blue bytes trade places between the options and the
  // colour box.
  EXPECT_EQ(F.Panel->BorderColorBox->GetColor(), 0x332211u);
}

// The mode combo lists the given modes in the given order. The edit button is enabled only while
// pmCustom is current.
TEST_F(ControlsTest, ModeAndUsageSections) {
  TPanelFixture F(FParent.get());
  F.Options->PaletteMode = pmGray;
  F.Panel->AddPaletteModeSection(PaletteModes(pmGray, pmColor17Of256, pmColor64Of256, pmCustom));
  QStringList LItems;
  for (int i = 0; i < F.Panel->ModeCombo->count(); ++i) LItems << F.Panel->ModeCombo->itemText(i);
  EXPECT_EQ(LItems, QStringList({"Gray", "Color (17 from 256)", "Color (64 from 256, slow)", "Custom"}));
  ASSERT_NE(F.Panel->EditButton, nullptr);
  EXPECT_FALSE(F.Panel->EditButton->isEnabled());
  F.Panel->ModeCombo->SetMode(pmCustom);
  EXPECT_TRUE(F.Panel->EditButton->isEnabled());

  TPanelFixture G(FParent.get());
  G.Options->PaletteUsage = puBlackAndColors15;
  // A usage that is not among the offered ones makes the section throw EOSError with code 87.
  try {
    G.Panel->AddPaletteUsageSection(PaletteUsages(puColors15, puColors16));
    FAIL() << "puBlackAndColors15 is not offered";
  } catch (const EOSError& E) {
    EXPECT_EQ(E.ErrorCode, 87u);
    EXPECT_EQ(E.Message(), "System Error.  Code: 87.\nInvalid parameter.");  // the one form of OS errors
  }
}

// Item 0 of the method combo turns off the five diffusion controls only; lightness and saturation
// stay usable.
TEST_F(ControlsTest, NoDitheringDisablesOnlyTheDiffusionControls) {
  TPanelFixture F(FParent.get());
  F.Panel->AddDitheringSection(true);
  F.Panel->DitherMethodCombo->setCurrentIndex(0);
  for (QWidget* W : {static_cast<QWidget*>(F.Panel->ErrorDiffusionBar), static_cast<QWidget*>(F.Panel->ErrorDiffusionLabel),
                     static_cast<QWidget*>(F.Panel->LimitInsideCheckBox), static_cast<QWidget*>(F.Panel->LimitBoundaryCheckBox),
                     static_cast<QWidget*>(F.Panel->SerpentineCheckBox)})
    EXPECT_FALSE(W->isEnabled());
  EXPECT_TRUE(F.Panel->LightnessBar->isEnabled());
  EXPECT_TRUE(F.Panel->SaturationBar->isEnabled());
  EXPECT_EQ(F.Panel->DitherMethodCombo->count(), 9);
}

// A picture larger than the limits is scaled to keep its shape: 4000 x 3000 becomes 2048 x 3000 *
// 2048 / 4000 = 1536. A height of 4 is raised to 8. The options follow the edits.
TEST_F(ControlsTest, SizeFromSourceKeepsShapeWithinLimits) {
  TPanelFixture F(FParent.get());
  F.Panel->AddDimensionSection(false);
  const struct {
    int W, H, EW, EH;
  } LCases[] = {{4000, 3000, 2048, 1536}, {1000, 4, 1000, 8}};
  for (const auto& C : LCases) {
    F.Panel->UpdateDimensionFromSource(C.W, C.H);
    EXPECT_EQ(F.Panel->WidthEdit->GetValue(), C.EW);
    EXPECT_EQ(F.Panel->HeightEdit->GetValue(), C.EH);
    EXPECT_EQ(F.Options->GetWidth(), C.EW);
  }
  // With the lock checked, a new source leaves the size alone: the width stays at the 1000 from
  // the last case.
  F.Panel->LockCheckBox->setChecked(true);
  F.Panel->UpdateDimensionFromSource(100, 100);
  EXPECT_EQ(F.Panel->WidthEdit->GetValue(), 1000);
}

// With a document attached, ApplyCount counts the restarts the panel asks for. Only a store that
// changes the options counts, and changes made between BeginUpdate and EndUpdate count once, at
// EndUpdate.
TEST_F(ControlsTest, PanelRestartsOnlyOnARealChange) {
  // Timers and workers here run only when the test drives them.
  TManualTimerFactory LTimers;
  TManualLauncher LWorkers{LTimers};
  TKvDest LDest(LTimers, LWorkers);
  LDest.SetEngine(DestEngineClass<TTestFramesEngine>());
  TKvDestEngineUIPanel LPanel(FParent.get(), LDest.CreateUI());
  LPanel.SetDest(&LDest);
  // SetDest passes the document on to the panel's controls.
  EXPECT_EQ(LPanel.ErrorDiffusionBar->GetDest(), &LDest);
  // The first store may bring the options in line with the controls; a
  // second one with nothing changed restarts nothing.
  LPanel.ControlChanged(nullptr);
  LPanel.ApplyCount = 0;
  LPanel.ControlChanged(nullptr);
  EXPECT_EQ(LPanel.ApplyCount, 0);
  // Index 3 of the method combo maps to dmBurkes, and the change reaches the document's options at
  // once.
  LPanel.DitherMethodCombo->setCurrentIndex(3);
  EXPECT_EQ(LPanel.ApplyCount, 1);
  EXPECT_EQ(LDest.GetOptions()->DitherMethod, dmBurkes);
  LPanel.SerpentineCheckBox->click();
  EXPECT_EQ(LPanel.ApplyCount, 2);
  LPanel.BeginUpdate();
  LPanel.DitherMethodCombo->setCurrentIndex(4);
  EXPECT_EQ(LPanel.ApplyCount, 2);
  LPanel.EndUpdate();
  EXPECT_EQ(LPanel.ApplyCount, 3);
  // The same border colour chosen again repaints but starts nothing.
  TKvDestEngineUIPanel::ColorChooser = [](QWidget*, uint32_t&) { return true; };
  LPanel.BorderColorButton->click();
  EXPECT_EQ(LPanel.ApplyCount, 3);
  // Detaches the panel from the document before the locals are destroyed.
  LPanel.SetDest(nullptr);
}

// Two views share one scroll link. A picture smaller than the client area is centred with no bars;
// a larger one shows both bars, and scrolling either view moves the other.
TEST_F(ControlsTest, ViewCentresSmallPicturesAndScrollsLargeOnesTogether) {
  TKvDestOriginalImage A(FParent.get()), B(FParent.get());
  A.resize(200, 150);
  B.resize(200, 150);
  FParent->show();
  TKvBaseDestImageScroll LLink;
  A.SetScrollLink(&LLink);
  B.SetScrollLink(&LLink);
  TBitmap32 LSmall;
  LSmall.SetSize(50, 40);
  A.SetPicture(&LSmall);
  EXPECT_FALSE(A.HorzBarVisible());
  EXPECT_FALSE(A.VertBarVisible());
  // The 50 x 40 picture's origin is half the free space on each side.
  EXPECT_EQ(A.PictureOrigin(), QPoint((A.ClientWidth() - 50) / 2, (A.ClientHeight() - 40) / 2));
  TBitmap32 LLarge;
  LLarge.SetSize(1000, 800);
  LLarge.Clear(0xFF102030);
  A.SetPicture(&LLarge);
  B.SetPicture(&LLarge);
  ASSERT_TRUE(A.HorzBarVisible());
  ASSERT_TRUE(A.VertBarVisible());
  // A new bar starts in the middle.
  EXPECT_NEAR(A.GetHorzPos(), (1000 - A.ClientWidth()) / 2, 1);
  A.SetHorzPos(10);
  A.SetVertPos(20);
  EXPECT_EQ(B.GetHorzPos(), 10);
  EXPECT_EQ(B.GetVertPos(), 20);
  A.RenderBuffer();
  // The mask drops alpha: the rendered pixel is the picture's fill colour.
  EXPECT_EQ(A.GetBuffer().pixel(5, 5) & 0xFFFFFF, 0x102030u);
  // One wheel notch scrolls three lines of 8 pixels.
  QWheelEvent LWheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
  QApplication::sendEvent(A.viewport(), &LWheel);
  // 20 + 3 * 8 = 44, and the linked view follows.
  EXPECT_EQ(A.GetVertPos(), 20 + 3 * 8);
  EXPECT_EQ(B.GetVertPos(), 20 + 3 * 8);
  // Detaches A from the link before the link, declared after the views, is destroyed.
  A.SetScrollLink(nullptr);
}

// The view stretches the result by its aspect and scale. A null result while busy shows the wait
// state with progress.
TEST_F(ControlsTest, ResultViewShowsWaitAndStretchesToTheAspect) {
  TKvDestImage LView(FParent.get());
  LView.resize(600, 600);
  FParent->show();
  TBitmap32 LResult;
  LResult.SetSize(256, 192);
  LView.ResultChanged(TKvSize{12, 5}, 1, &LResult, nullptr, false);
  ASSERT_NE(LView.GetPicture(), nullptr);
  EXPECT_EQ(LView.GetPicture()->GetWidth(), 256);
  // 256 x 192 with {12, 5} at scale 1 keeps the width; 192 * 12 / 5 = 460.8 is shown as 461.
  EXPECT_EQ(LView.GetPicture()->GetHeight(), 461);
  LView.ResultChanged(TKvSize{1, 2}, 2, &LResult, nullptr, false);
  // {1, 2} at scale 2 gives 256 * 2 * 2 = 1024.
  EXPECT_EQ(LView.GetPicture()->GetWidth(), 1024);
  LView.ResultChanged(TKvSize{1, 1}, 1, nullptr, nullptr, true);
  EXPECT_TRUE(LView.IsBusy());
  LView.ProgressChanged(10, 3);
  EXPECT_EQ(LView.GetProgressMax(), 10);
  // Rendering must also work while busy.
  LView.RenderBuffer();
}

// A box over an empty list shows no frame, even when asked for frame 0. A box of 4 x 2 frames at
// zoom 3 is 12 x 6, and its pacing thread shows frames in turn until it is stopped.
TEST_F(ControlsTest, FlickerBoxShowsOnlyFramesItHas) {
  TKvBitmapList LFrames;
  TKvFlickBox LEmpty(FParent.get(), 10, 10, &LFrames, 1);
  LEmpty.StartThread();
  LEmpty.ShowFrame(0);
  EXPECT_EQ(LEmpty.GetShownFrame(), -1);
  LEmpty.StopThread();

  TKvPalette256 LPalette;
  LPalette.AddRGB(0, 0, 0);
  LPalette.AddRGB(255, 255, 255);
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<TKvBitmap> LFrame = std::make_unique<TKvBitmap8>(4, 2, &LPalette);
    // Frame 0 gets index 0 (black) at (0, 0), frame 1 gets index 1 (white).
    LFrame->SetPixel(0, 0, i);
    LFrames.Add(LFrame);
  }
  TKvFlickBox LBox(FParent.get(), 4, 2, &LFrames, 3);
  EXPECT_EQ(LBox.size(), QSize(12, 6));
  ASSERT_EQ(LBox.GetFrameCount(), 2);
  // At zoom 3, (2, 2) lies in the 3 x 3 block of source pixel (0, 0), which frame 1 set to white.
  EXPECT_EQ(LBox.GetFrame(1)->GetPixel(2, 2) & 0xFFFFFF, 0xFFFFFFu);
  LBox.StartThread();
  // The pacing thread asks the GUI thread to show frames in turn.
  // A loaded machine may start the thread late: wait up to ten seconds. By
  // then several requests may be queued, so any of the box's frames may be
  // the one shown.
  for (int i = 0; i < 2000 && LBox.GetShownFrame() < 0; ++i) {
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(LBox.GetShownFrame(), 0);
  EXPECT_LT(LBox.GetShownFrame(), 2);
  LBox.StopThread();
  // Once StopThread returns, the box reports no running thread.
  EXPECT_FALSE(LBox.IsThreadRunning());
}

}  // namespace

namespace {

// A palette loaded while the combo is open adds an item without moving the current one or firing
// OnChange. The fixed combo compares each listed palette with the source palette and offers only
// some of them.
TEST_F(ControlsTest, PaletteListsRefillWhenPalettesArriveAndOfferOnlyStrictSubsets) {
  const auto LFolder = MakeTempFolder("palettes");
  // Writes a JASC-PAL file of ACount colours, the red going up by 10 and green and blue at 0.
  auto LWrite = [&](const std::string& AName, int ACount) {
    std::ofstream LFile(LFolder / AName);
    LFile << "JASC-PAL\r\n0100\r\n" << ACount << "\r\n";
    for (int i = 0; i < ACount; ++i) LFile << i * 10 << " 0 0\r\n";
  };
  LWrite("fourteen.pal", 14);
  LWrite("fifteen.pal", 15);
  TKvPaletteComboBox LCombo(FParent.get());
  LCombo.FillItems();
  LCombo.setCurrentIndex(3);
  int LFired = 0;
  LCombo.OnChange = [&](QObject*) { ++LFired; };
  const int LBefore = LCombo.count();
  // The pointer LoadPalette returns is the object stored with the palette's item.
  TKvPalette256* L14 = PaletteList().LoadPalette((LFolder / "fourteen.pal").string());
  TKvPalette256* L15 = PaletteList().LoadPalette((LFolder / "fifteen.pal").string());
  EXPECT_EQ(LCombo.count(), LBefore + 2);
  EXPECT_EQ(LCombo.currentIndex(), 3);
  EXPECT_EQ(LFired, 0);

  TKvPalette256 LSource;
  for (int i = 0; i < 16; ++i) LSource.AddRGB(static_cast<uint8_t>(i * 10), 0, 0);
  TKvFixedPaletteComboBox LFixed(FParent.get());
  TKvDestPalette LGrid(FParent.get());
  LFixed.SetSourcePalette(&LSource);
  LFixed.SetLinkedPalette(&LGrid);
  // Item 0 is "None", so the 14-colour palette is at 1 or later; the 15-colour one is not listed
  // at all.
  EXPECT_GE(LFixed.IndexOfObject(reinterpret_cast<intptr_t>(L14)), 1);
  EXPECT_EQ(LFixed.IndexOfObject(reinterpret_cast<intptr_t>(L15)), -1);
  // Picking a palette also shows it in the linked grid.
  LFixed.SetPalette(L14);
  EXPECT_EQ(LGrid.GetPalette().GetCount(), 14);
  LFixed.setCurrentIndex(0);  // "None" empties the grid
  EXPECT_EQ(LGrid.GetPalette().GetCount(), 0);
}

}  // namespace

namespace {

// A panel built from a full description makes one control per section and starts each from the
// options. Controls of the sections not described stay null.
TEST_F(ControlsTest, PanelBuildsEverySectionOfItsDescription) {
  auto LOptions = TKvDestEngineOptions::Create();
  LOptions->PaletteType = ptColoredLinear;
  LOptions->PaletteMode = pmColor;
  LOptions->BorderIndex = 1;
  LOptions->Comment = "hello";
  auto LDescription = std::make_unique<TKvDestEngineUIEx>(LOptions.get());
  // The description is filled before it goes to the panel; the panel builds its controls from it
  // in its constructor.
  LDescription->AddZxPaletteSection(PaletteModes(pmBlackWhite, pmColor));
  LDescription->AddPaletteIndexLabel();
  // The returned section index is where AddSectionItem adds each item's value and caption;
  // BorderIndex 1 selects "Blue".
  const int LBorder = LDescription->AddBorderColorComboBoxEx();
  LDescription->AddSectionItem(LBorder, 0, "Black");
  LDescription->AddSectionItem(LBorder, 1, "Blue");
  LDescription->AddColorUsageSection(true);
  LDescription->AddMaxFlickeringSection();
  LDescription->AddStyleSection();
  LDescription->AddSafeModeCheckBox();
  // Only the first and last of the four flags are set, so bars 0 and 3 exist and bar 1 is null.
  LDescription->AddHamSection(true, false, false, true);
  LDescription->AddFileFormatSeparator();
  LDescription->AddFileFormatCheckBox("Write the header");
  LDescription->AddCommentSeparator();
  LDescription->AddCommentEdit();
  TKvDestEngineUIPanel LPanel(FParent.get(), std::move(LDescription));
  ASSERT_NE(LPanel.CustomPaletteCombo, nullptr);
  EXPECT_EQ(LPanel.CustomPaletteCombo->currentText().toStdString(), "Linear");
  ASSERT_NE(LPanel.ModeCombo, nullptr);
  EXPECT_EQ(LPanel.ModeCombo->count(), 2);
  ASSERT_NE(LPanel.DestPalette, nullptr);
  EXPECT_EQ(LPanel.DestPalette->GetRowCount(), 1);
  EXPECT_TRUE(LPanel.DestPalette->DropRefused);
  EXPECT_NE(LPanel.PaletteIndexLabel, nullptr);
  ASSERT_NE(LPanel.BorderIndexCombo, nullptr);
  EXPECT_EQ(LPanel.BorderIndexCombo->currentText().toStdString(), "Blue");
  EXPECT_EQ(LPanel.ColorUsageCombo->count(), 4);
  EXPECT_NE(LPanel.MaxFlickeringBar, nullptr);
  EXPECT_NE(LPanel.StyleCombo, nullptr);
  EXPECT_NE(LPanel.SafeModeCheckBox, nullptr);
  EXPECT_NE(LPanel.HamBars[0], nullptr);
  EXPECT_EQ(LPanel.HamBars[1], nullptr);
  EXPECT_NE(LPanel.HamBars[3], nullptr);
  ASSERT_NE(LPanel.FileFormatCheckBox, nullptr);
  EXPECT_EQ(LPanel.FileFormatCheckBox->text().toStdString(), "Write the header");
  ASSERT_NE(LPanel.CommentEdit, nullptr);
  EXPECT_EQ(LPanel.CommentEdit->GetTrimmedText(), "hello");
  // What the panel shows is what the options hold.
  LOptions->BeginUpdate();
  LPanel.StoreOptions();
  LOptions->EndUpdate();
  EXPECT_FALSE(LOptions->Modified);
  // Index 2 of the style combo maps to gsMixed, and the choice reaches the options at once.
  LPanel.StyleCombo->setCurrentIndex(2);
  EXPECT_EQ(LOptions->GigaStyle, gsMixed);
  TnoxShellUI LUI(FParent.get(), 96, 96);
  LPanel.resize(400, 1000);
  // The controls are sized before they are placed.
  LPanel.ResizeControls(LUI);
  int LTop = 0;
  // ArrangeControls places the controls from LTop down and moves LTop below the last one.
  LPanel.ArrangeControls(LUI, LTop);
  EXPECT_GT(LTop, 0);
  EXPECT_GT(LPanel.CommentEdit->y(), LPanel.CommentSeparator->y());
}

}  // namespace

namespace {

// A fixed palette can be picked while a level table palette such as "RGB111" is chosen. The
// six-colour file loaded here is offered and, once picked, reaches both the document's options and
// the panel's grid.
TEST_F(ControlsTest, FixedPalettesAreOfferedFromLevelTablePalettesToo) {
  const auto LFolder = MakeTempFolder("fixedrgb");
  {
    std::ofstream LFile(LFolder / "six.pal");
    LFile << "JASC-PAL\r\n0100\r\n6\r\n0 0 0\r\n255 0 0\r\n0 255 0\r\n0 0 255\r\n255 255 255\r\n255 255 0\r\n";
  }
  TKvPalette256* LSix = PaletteList().LoadPalette((LFolder / "six.pal").string());
  TManualTimerFactory LTimers;
  TManualLauncher LWorkers{LTimers};
  TKvDest LDest(LTimers, LWorkers);
  const int LCommon = DestEngineList().IndexOf("Common");
  ASSERT_GE(LCommon, 0);
  const int LMode = DestEngineList().GetSubTypes(LCommon).IndexOf("Palette");
  ASSERT_GE(LMode, 0);
  // The engine is found by platform and mode name, as the user picks it.
  LDest.SetEngine(*DestEngineList().GetSubTypes(LCommon).GetObject(LMode));
  TKvDestEngineUIPanel LPanel(FParent.get(), LDest.CreateUI());
  LPanel.SetDest(&LDest);
  ASSERT_NE(LPanel.PaletteCombo, nullptr);
  ASSERT_NE(LPanel.FixedPaletteCombo, nullptr);
  // The fixed combo becomes usable once this palette is current.
  LPanel.PaletteCombo->setCurrentIndex(LPanel.PaletteCombo->findText("RGB111"));
  EXPECT_TRUE(LPanel.FixedPaletteCombo->isEnabled());
  const int LIndex = LPanel.FixedPaletteCombo->IndexOfObject(reinterpret_cast<intptr_t>(LSix));
  ASSERT_GE(LIndex, 1);
  LPanel.FixedPaletteCombo->setCurrentIndex(LIndex);
  EXPECT_EQ(LDest.GetOptions()->GetFixedPalette()->GetCount(), 6);
  EXPECT_EQ(LPanel.FixedPalette->GetPalette().GetCount(), 6);
  LPanel.SetDest(nullptr);
}

// The size edits show the size that is converted: the size taken from the
// picture and the size typed, each as the mode stores it (rounded up to its
// step, raised to the least size it takes), once the change applies.
TEST_F(ControlsTest, SizeEditsShowTheSizeThatIsConverted) {
  // Runs before any engine below is looked up by name.
  InitializePlatforms();
  struct TCase {
    const char* Platform;
    const char* Mode;
    int SourceW, SourceH;  // the picture's size ...
    int W, H;              // ... as the panel holds it
    const char* Typed;     // a width typed after it ...
    int TypedW;            // ... as it is held and shown
    int LeastH;            // the height 0 is held and shown at
  };
  // Each row is traced as a source size held as the panel's size, a typed width held and shown,
  // and the height 0 raised to its least value. For the MSX interlaced mode, 333 x 200 is held as
  // 294 x 200, 301 is held as 302, and 0 as 2.
  const TCase LCases[] = {
      {"MSX", "6 512x424x2 Interlaced", 333, 200, 294, 200, "301", 302, 2},
      {"Vector-06C", "256x256x4", 250, 99, 192, 99, "9", 16, 1},
      {"MSX V9990 VDP", "BP2 256x212x2", 333, 200, 296, 200, "3", 4, 1},
      {"MSX V9990 VDP", "BP6 256x212x6", 333, 200, 293, 200, "3", 3, 1},
  };
  // Each case builds its own timers, workers, document and panel, so nothing carries over from the
  // case before.
  for (const TCase& C : LCases) {
    SCOPED_TRACE(std::string(C.Platform) + " / " + C.Mode);
    const int LPlatform = DestEngineList().IndexOf(C.Platform);
    ASSERT_GE(LPlatform, 0);
    const int LMode = DestEngineList().GetSubTypes(LPlatform).IndexOf(C.Mode);
    ASSERT_GE(LMode, 0);
    TManualTimerFactory LTimers;
    TManualLauncher LWorkers{LTimers};
    TKvDest LDest(LTimers, LWorkers);
    LDest.SetEngine(*DestEngineList().GetSubTypes(LPlatform).GetObject(LMode));
    TKvDestEngineUIPanel LPanel(FParent.get(), LDest.CreateUI());
    LPanel.SetDest(&LDest);
    // The source size reaches both the edits and the document's options.
    LPanel.UpdateDimensionFromSource(C.SourceW, C.SourceH);
    const TKvDestEngineOptions& LOptions = *LDest.GetOptions();
    EXPECT_EQ(LPanel.WidthEdit->text().toStdString(), std::to_string(C.W));
    EXPECT_EQ(LPanel.HeightEdit->text().toStdString(), std::to_string(C.H));
    EXPECT_EQ(LOptions.GetWidth(), C.W);
    EXPECT_EQ(LOptions.GetHeight(), C.H);
    // Typed twice: the second time the held value does not change.
    for (int i = 0; i < 2; ++i) {
      LPanel.WidthEdit->setText(C.Typed);
      LPanel.WidthEdit->ApplyChange();
      EXPECT_EQ(LPanel.WidthEdit->text().toStdString(), std::to_string(C.TypedW));
      EXPECT_EQ(LOptions.GetWidth(), C.TypedW);
    }
    LPanel.HeightEdit->setText("0");
    LPanel.HeightEdit->ApplyChange();
    EXPECT_EQ(LPanel.HeightEdit->text().toStdString(), std::to_string(C.LeastH));
    EXPECT_EQ(LOptions.GetHeight(), C.LeastH);
    // Detaches the panel before the document, declared first, is destroyed.
    LPanel.SetDest(nullptr);
  }
}

}  // namespace
