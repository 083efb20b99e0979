// The region dialog and its source view: size, handles, flips, moving, the
// greyed and patterned display, and the region action of the main window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include "app/KvTestServices.h"
#include "app/qt/KvAppQtTestSupport.h"
#include "app/qt/MainFormUnit.h"
#include "app/qt/RegionFormUnit.h"
#include "core/KvThreadJob.h"

namespace {

// Each test runs with a 320 x 200 picture loaded into Source, and with dialogs shown through
// Presenter, whose OnShow runs in place of a modal loop. FOld keeps the previous presenter so that
// TearDown can put it back.
class RegionTest : public ::testing::Test {
protected:
  void SetUp() override {
    EnsureApplication();
    EnsureAppStarted();
    FOld = SetModalPresenter(&Presenter);
    const auto LFile = MakeTempFolder("region") / "pic.png";
    MakeTestImage(320, 200).save(QString::fromStdString(LFile.string()));
    Source.LoadFromFile(LFile.string());
  }
  void TearDown() override { SetModalPresenter(FOld); }
  TTestPresenter Presenter;
  TnoxShellModalPresenter* FOld = nullptr;
  TKvSource Source;
};

TEST_F(RegionTest, DialogFitsThePictureAndEscKeepsTheMovedRegion) {
  auto LForm = noxCreateForm<TRegionForm>(&Source);
  TnoxShellUI* UI = LForm->GetShellUI();
  // The client area is the picture plus a margin on each side, so 320 + 2 * MarginX across and 200
  // + 2 * MarginY down.
  EXPECT_EQ(LForm->GetLayoutClientWidth(), 320 + 2 * UI->MarginX);
  EXPECT_EQ(LForm->GetLayoutClientHeight(), 200 + 2 * UI->MarginY);
  // Dragging handle 5 from (160, 100) to (170, 110) moves the whole region by (10, 10). The modal
  // result is still 1 after Esc, so Esc here does not undo the move.
  Presenter.OnShow = [](TnoxShellBaseUIForm& AForm) {
    auto& F = dynamic_cast<TRegionForm&>(AForm);
    F.GetView()->BeginDrag(5, QPoint(160, 100));
    F.GetView()->DragTo(170, 110);
    QKeyEvent LEsc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&F, &LEsc);
    EXPECT_EQ(F.GetModalResult(), 1);
    return F.GetModalResult();
  };
  TRect LRect{100, 50, 200, 150};
  TKvDestEngineOptions* LNoOptions = nullptr;
  // Execute takes LRect by reference and writes the region back into it: {100, 50, 200, 150} moved
  // by (10, 10) gives {110, 60, 210, 160}.
  LForm->Execute(LRect, LNoOptions);
  EXPECT_EQ(LRect, (TRect{110, 60, 210, 160}));
}

TEST_F(RegionTest, HandlesKeepEightPixelsFlipAndStayInside) {
  TKvSourceImageView LView(nullptr);
  LView.SetSource(&Source);
  EXPECT_EQ(LView.GetRegion(), (TRect{0, 0, 320, 200}));
  LView.SetRegion(TRect{100, 50, 200, 150});
  LView.BeginDrag(4, QPoint(100, 100));
  // Handle 4 drags the left edge. A left edge at 195 would leave 200 - 195 = 5 pixels, so it stops
  // at 200 - 8 = 192.
  LView.DragTo(195, 100);  // the left edge cannot come closer than 8
  EXPECT_EQ(LView.GetRegion(), (TRect{192, 50, 200, 150}));
  // At x = 250 the dragged edge passes the right edge at 200. The handle becomes 6 and the region
  // runs from 200 to 250.
  LView.DragTo(250, 100);  // past the right edge: the edges swap
  EXPECT_EQ(LView.GetDragHandle(), 6);
  EXPECT_EQ(LView.GetRegion(), (TRect{200, 50, 250, 150}));
  LView.SetRegion(TRect{100, 50, 200, 150});
  LView.BeginDrag(5, QPoint(150, 100));
  // The drag adds (250, -150) and the region keeps its 100 x 100 size. It is pushed back inside
  // 320 x 200, giving {220, 0, 320, 100}.
  LView.DragTo(400, -50);
  EXPECT_EQ(LView.GetRegion(), (TRect{220, 0, 320, 100}));
  LView.SetSource(nullptr);
}

TEST_F(RegionTest, DisplayGreysTheUnusedPartAndPatternsCells) {
  // The display is built with one and with four processors, and the results must be equal. Each
  // TKvProcessorCountOverride lasts one pass.
  for (int LProcessors : {1, 4}) {
    TKvProcessorCountOverride LOverride(LProcessors);
    TKvSourceImageView LView(nullptr);
    LView.SetSource(&Source);
    // A 160 x 200 target of 8 x 8 cells, fitted into the whole picture.
    LView.SetTarget(160, 200, 1, 1, poFitResultInSource, 8, 8);
    // The picture is 320 / 200 = 1.6 wide and the target 160 / 200 = 0.8, so the height sets the
    // fit. The used part is 160 pixels wide, centred at x = 80 to 240.
    EXPECT_EQ(LView.UsedArea(), (TRect{80, 0, 240, 200}));
    TBitmap32* D = LView.GetDisplayImage();
    TBitmap32* P = Source.GetPicture();
    // A pixel counts as grey when R, G and B are equal. Pixel (10, 10) lies left of x = 80, in the
    // unused part.
    auto Gray = [](uint32_t c) { return ((c >> 16) & 0xFF) == ((c >> 8) & 0xFF) && ((c >> 8) & 0xFF) == (c & 0xFF); };
    EXPECT_TRUE(Gray(D->GetScanLine(10)[10]));
    // Cells start at x = 80, so x = 83 falls in cell column 0 and x = 91 in column 1. y = 3 falls
    // in row 0 and y = 11 in row 1. Cells next to cell (0, 0) are darkened.
    EXPECT_EQ(D->GetScanLine(3)[83], P->GetScanLine(3)[83]);  // cell (0, 0) as it is
    EXPECT_NE(D->GetScanLine(3)[91], P->GetScanLine(3)[91]);  // cell (1, 0) darker
    EXPECT_NE(D->GetScanLine(11)[83], P->GetScanLine(11)[83]);  // cell (0, 1) darker
    LView.SetSource(nullptr);
  }
}

// The display of every kind of placement and cell pattern, with regions
// inside, across and beyond the picture, as the view has always shown it.
TEST_F(RegionTest, DisplayIsPinnedForEveryPlacementAndPattern) {
  // Each case gives the target, pixel aspect, placement, cell size and region, with the hash of
  // the exact display they produce.
  struct TCase {
    int TargetWidth, TargetHeight, AX, AY;
    TKvPosition Position;
    int CellWidth, CellHeight;
    TRect Region;
    uint64_t Hash;
  };
  const TCase LCases[] = {
      {0, 0, 1, 1, poFitSourceInResult, 0, 0, {40, 30, 250, 170}, 0xcf82f2c0aa581d8eull},        // no target: the region in colour
      {160, 200, 1, 1, poFitResultInSource, 8, 8, {0, 0, 320, 200}, 0x16674500a614e68dull},      // checkerboard of cells
      {256, 192, 1, 1, poFitSourceInResult, 8, 1, {10, 10, 300, 190}, 0x5417fb8599b5ea82ull},    // stripes
      {128, 96, 12, 5, poCentred, 4, 4, {0, 0, 320, 200}, 0xed5df853795cd7bcull},                // centred, wide pixels
      {200, 150, 1, 1, poStretched, 6, 6, {50, 20, 310, 200}, 0xb9bde3652955d741ull},            // stretched
      {256, 192, 1, 1, poFitResultInSource, 8, 8, {-20, -10, 340, 220}, 0xe50fdcc037e0ef41ull},  // region beyond the picture
      {256, 192, 1, 1, poFitResultInSource, 2, 8, {0, 0, 320, 200}, 0xabb6d2a1c8204ad9ull},      // cells too narrow for a pattern
      {64, 48, 5, 12, poFitSourceInResult, 3, 3, {7, 3, 311, 197}, 0xbbe765e44e87060full},       // tall pixels, small cells
  };
  for (int LProcessors : {1, 4})
    for (const TCase& C : LCases) {
      SCOPED_TRACE(::testing::Message() << LProcessors << " processors, target " << C.TargetWidth << "x"
                                        << C.TargetHeight << " position " << C.Position);
      TKvProcessorCountOverride LOverride(LProcessors);
      TKvSourceImageView LView(nullptr);
      LView.SetSource(&Source);
      LView.SetRegion(C.Region);
      LView.SetTarget(C.TargetWidth, C.TargetHeight, C.AX, C.AY, C.Position, C.CellWidth,
                      C.CellHeight);
      const TBitmap32* D = LView.GetDisplayImage();
      // These are the 64-bit FNV-1a offset basis and prime, applied to whole 32-bit pixels. Any
      // change to any display pixel changes the hash.
      uint64_t LHash = 1469598103934665603ull;
      for (int y = 0; y < D->GetHeight(); ++y)
        for (int x = 0; x < D->GetWidth(); ++x) {
          LHash ^= D->GetScanLine(y)[x];
          LHash *= 1099511628211ull;
        }
      EXPECT_EQ(LHash, C.Hash);
      LView.SetSource(nullptr);
    }
}

// A paint composes only the part the window shows; it is the same part of
// the whole display, wherever the view is scrolled to.
TEST_F(RegionTest, ViewPaintsTheShownPartOfTheDisplay) {
  TKvSourceImageView LView(nullptr);
  LView.SetSource(&Source);
  LView.SetTarget(160, 100, 1, 1, poFitResultInSource, 8, 8);
  // At 210 x 160 the view is smaller than the 320 x 200 picture, so both scroll bars are needed.
  LView.resize(210, 160);
  LView.show();
  QApplication::processEvents();
  ASSERT_TRUE(LView.HorzBarVisible() && LView.VertBarVisible());
  const TRect R = LView.GetRegion();
  // Around the handles the rectangle is drawn over the picture.
  auto LOnHandle = [&](int x, int y) {
    for (const int HX : {R.Left - 1, (R.Left - 1 + R.Right) / 2, R.Right})
      for (const int HY : {R.Top - 1, (R.Top - 1 + R.Bottom) / 2, R.Bottom})
        if (std::abs(x - HX) <= 6 && std::abs(y - HY) <= 6) return true;
    return false;
  };
  // (500, 500) lies past the scroll range, yet the visible area must still be exactly the client
  // size.
  for (const QPoint LScroll : {QPoint(0, 0), QPoint(37, 21), QPoint(500, 500), QPoint(90, 40)}) {
    LView.SetHorzPos(LScroll.x());
    LView.SetVertPos(LScroll.y());
    LView.RenderBuffer();
    const TRect A = LView.VisibleArea();
    EXPECT_EQ(A.Width(), LView.ClientWidth());
    EXPECT_EQ(A.Height(), LView.ClientHeight());
    const TBitmap32* D = LView.GetDisplayImage();
    const QImage& B = LView.GetBuffer();
    int LCompared = 0;
    for (int y = A.Top; y < A.Bottom; ++y)
      for (int x = A.Left; x < A.Right; ++x) {
        if (LOnHandle(x, y)) continue;
        const QPoint P = LView.ContentToClient(QPoint(x, y));
        // Only RGB is compared. ContentToClient maps display coordinates to the buffer for the
        // current scroll position.
        ASSERT_EQ(B.pixel(P) & 0xFFFFFF, D->GetScanLine(y)[x] & 0xFFFFFF) << x << "," << y;
        ++LCompared;
      }
    // Checks that the skipped handle areas did not leave most of the visible area unchecked.
    EXPECT_GT(LCompared, A.Width() * A.Height() / 2);
  }
  LView.SetSource(nullptr);
}

TEST_F(RegionTest, RegionActionGivesTheRegionToTheSource) {
  TManualTimerFactory LTimers;
  TManualLauncher LWorkers{LTimers};
  auto LForm = noxCreateForm<TMainForm>(&LTimers, &LWorkers);
  const auto LFile = MakeTempFolder("region3") / "p.png";
  MakeTestImage(64, 48).save(QString::fromStdString(LFile.string()));
  LForm->Source()->LoadFromFile(LFile.string());
  LForm->UpdateActions();
  ASSERT_TRUE(LForm->RegionAction->isEnabled());
  Presenter.OnShow = [](TnoxShellBaseUIForm& AForm) {
    auto& F = dynamic_cast<TRegionForm&>(AForm);
    // Handle 9 drags the bottom-right corner of the 64 x 48 picture to (32, 24). Returning 1
    // accepts, so the source gets {0, 0, 32, 24} and a region picture 32 wide.
    F.GetView()->BeginDrag(9, QPoint(64, 48));
    F.GetView()->DragTo(32, 24);
    return 1;
  };
  LForm->RegionAction->Execute();
  EXPECT_EQ(LForm->Source()->GetRegion(), (TRect{0, 0, 32, 24}));
  ASSERT_NE(LForm->Source()->GetRegionPicture(), nullptr);
  EXPECT_EQ(LForm->Source()->GetRegionPicture()->GetWidth(), 32);
}

}  // namespace
