// The windows as they open on a small laptop screen, and the Parameters panel
// as the user steps through every platform and mode.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <tuple>

#include "app/KvTestServices.h"
#include "app/qt/KvAppQtTestSupport.h"
#include "app/qt/KvEngineUI.h"
#include "app/qt/MainFormUnit.h"
#include "app/qt/RegionFormUnit.h"
#include "platforms/KvPlatformUnits.h"
#include "shell/qt/noxShellFormUtils.h"

namespace {

// A 1366 x 768 monitor whose bottom 40 lines hold a task bar, and a window
// manager that frames windows with a title bar.
const TnoxRect LaptopWork = noxRect(0, 0, 1366, 728);
const QMargins TitledFrame(1, 24, 1, 1);

bool Inside(const TnoxRect& AInner, const TnoxRect& AOuter) {
  return AInner.Left >= AOuter.Left && AInner.Top >= AOuter.Top && AInner.Right <= AOuter.Right &&
         AInner.Bottom <= AOuter.Bottom;
}

class ScreenFitTest : public ::testing::Test {
protected:
  void SetUp() override {
    EnsureApplication();
    EnsureAppStarted();
    FOld = SetModalPresenter(&Presenter);
    SetMonitorSource([] {
      TnoxMonitorInfo m;
      m.Monitor = noxRect(0, 0, 1366, 768);
      m.Work = LaptopWork;
      m.Flags = MONITORINFOF_PRIMARY;
      return TnoxMonitorList{m};
    });
    SetSeenFrameMargins(TitledFrame);
  }
  void TearDown() override {
    SetSeenFrameMargins(QMargins());
    SetMonitorSource(nullptr);
    SetModalPresenter(FOld);
  }
  TTestPresenter Presenter;
  TnoxShellModalPresenter* FOld = nullptr;
  TManualTimerFactory Timers;
  TManualLauncher Workers{Timers};
};

TEST_F(ScreenFitTest, MainWindowFitsTheWorkAreaWithItsTitleBar) {
  // The frame known before the window opens, and learnt only once it shows.
  for (const QMargins& LKnownFrame : {TitledFrame, QMargins()}) {
    SetSeenFrameMargins(LKnownFrame);
    auto LForm = noxCreateForm<TMainForm>(&Timers, &Workers);
    EXPECT_TRUE(Inside(GetWindowRect(LForm.get()), LaptopWork));
    LForm->show();
    QApplication::processEvents();
    EXPECT_TRUE(Inside(GetWindowRect(LForm.get()), LaptopWork)) << LKnownFrame.top();
    // Nor can the user be kept from making it fit.
    const QMargins LFrame = GetFrameMargins(LForm.get());
    EXPECT_LE(LForm->minimumWidth() + LFrame.left() + LFrame.right(), LaptopWork.Width());
    EXPECT_LE(LForm->minimumHeight() + LFrame.top() + LFrame.bottom(), LaptopWork.Height());
    LForm->hide();
  }
}

TEST_F(ScreenFitTest, RegionDialogFitsAndStartsCentred) {
  TKvSource LSource;
  const auto LFile = MakeTempFolder("screenfit") / "big.png";
  MakeTestImage(2048, 1536).save(QString::fromStdString(LFile.string()));
  LSource.LoadFromFile(LFile.string());
  auto LForm = noxCreateForm<TRegionForm>(&LSource);
  EXPECT_TRUE(Inside(GetWindowRect(LForm.get()), LaptopWork));
  LForm->show();
  QApplication::processEvents();
  TKvSourceImageView* V = LForm->GetView();
  ASSERT_TRUE(V->HorzBarVisible() && V->VertBarVisible());
  // A newly needed bar starts in the middle of its range.
  EXPECT_NEAR(V->GetHorzPos(), V->horizontalScrollBar()->maximum() / 2, 1);
  EXPECT_NEAR(V->GetVertPos(), V->verticalScrollBar()->maximum() / 2, 1);
  EXPECT_EQ(V->horizontalScrollBar()->maximum(), 2048 - V->viewport()->width());
  LForm->hide();
}

// The window on the laptop screen with a panel taller than it.
std::unique_ptr<TMainForm> OpenTallPanel(TManualTimerFactory& ATimers, TManualLauncher& AWorkers) {
  InitializePlatforms();
  auto LForm = noxCreateForm<TMainForm>(&ATimers, &AWorkers);
  LForm->show();
  LForm->activateWindow();
  QApplication::processEvents();
  LForm->PlatformCombo->setCurrentIndex(LForm->PlatformCombo->findText("Vector-06C"));
  LForm->ScreenCombo->setCurrentIndex(LForm->ScreenCombo->findText("256x256x4"));
  QApplication::processEvents();
  EXPECT_EQ(LForm->ScreenCombo->currentText(), "256x256x4");
  return LForm;
}

// Every scroll bar of the window shows where it is: the handle, at the end
// of the groove, stands out from the groove at the other end. The window's
// white background left the views' and the file list's handles near white.
TEST_F(ScreenFitTest, EveryScrollBarsHandleStandsOutFromItsGroove) {
  auto LForm = OpenTallPanel(Timers, Workers);
  // A folder of long names, larger than the list, and its first picture
  // zoomed past the views.
  const auto LFolder = MakeTempFolder("scroll_bars");
  for (int i = 0; i < 60; ++i)
    MakeTestImage(200, 150).save(QString::fromStdString(
        (LFolder / ("picture number " + std::to_string(100 + i) + " of a long series of pictures taken on a long journey.png")).string()));
  LForm->SourceFiles()->OpenFolder(LFolder.string());
  for (int i = 0; i < 20; ++i) Timers.Tick();
  LForm->Dest()->SetUserZoom(5);
  QApplication::processEvents();
  QList<QScrollBar*> LBars;
  for (QScrollBar* LBar : LForm->findChildren<QScrollBar*>())
    if (LBar->isVisible() && LBar->maximum() > LBar->minimum()) LBars << LBar;
  const std::vector<std::pair<QAbstractScrollArea*, Qt::Orientation>> LExpected = {
      {LForm->ParametersScroll, Qt::Vertical}, {LForm->SourceView, Qt::Horizontal},
      {LForm->SourceView, Qt::Vertical},       {LForm->ResultView, Qt::Horizontal},
      {LForm->ResultView, Qt::Vertical},       {LForm->FileList, Qt::Horizontal},
      {LForm->FileList, Qt::Vertical}};
  for (const auto& [LArea, LOrientation] : LExpected) {
    QScrollBar* LBar = LOrientation == Qt::Vertical ? LArea->verticalScrollBar() : LArea->horizontalScrollBar();
    EXPECT_TRUE(LBars.contains(LBar)) << LArea->metaObject()->className() << " " << LOrientation;
  }
  for (QScrollBar* LBar : LBars) {
    // A point inside the handle at the end of the groove, which the groove
    // shows once the handle is at the other end.
    LBar->setValue(LBar->maximum());
    QStyleOptionSlider LOption;
    LOption.initFrom(LBar);
    LOption.subControls = QStyle::SC_All;
    LOption.orientation = LBar->orientation();
    LOption.minimum = LBar->minimum();
    LOption.maximum = LBar->maximum();
    LOption.sliderPosition = LOption.sliderValue = LBar->value();
    LOption.singleStep = LBar->singleStep();
    LOption.pageStep = LBar->pageStep();
    const QRect LEnd = LBar->style()->subControlRect(QStyle::CC_ScrollBar, &LOption, QStyle::SC_ScrollBarSlider, LBar);
    const QPoint LInside = LBar->orientation() == Qt::Vertical ? QPoint(LEnd.center().x(), LEnd.bottom() - 3)
                                                               : QPoint(LEnd.right() - 3, LEnd.center().y());
    const QColor LHandle = LBar->grab().toImage().pixelColor(LInside * LBar->devicePixelRatioF());
    LBar->setValue(LBar->minimum());
    const QColor LGroove = LBar->grab().toImage().pixelColor(LInside * LBar->devicePixelRatioF());
    EXPECT_GE(LGroove.lightness() - LHandle.lightness(), 64)
        << LBar->parentWidget()->parentWidget()->metaObject()->className() << " " << LBar->orientation() << ": "
        << LGroove.name().toStdString() << " " << LHandle.name().toStdString();
  }
  LForm->hide();
}

// On a tall panel that scrolls, the wheel over a list or a track bar that has
// not the focus moves the panel and changes no option, as the mouse sends it
// (the widget under it would take the focus first); a list with the focus
// still takes the wheel.
TEST_F(ScreenFitTest, WheelOverUnfocusedControlsScrollsThePanelAndChangesNothing) {
  auto LForm = OpenTallPanel(Timers, Workers);
  QScrollBar* LBar = LForm->ParametersScroll->verticalScrollBar();
  ASSERT_TRUE(LBar->isVisible());
  QComboBox* LList = nullptr;
  QSlider* LSlider = nullptr;
  for (QWidget* W : LForm->EnginePanel->findChildren<QWidget*>()) {
    if (!W->isVisibleTo(LForm.get()) || !W->isEnabled()) continue;
    if (auto* C = qobject_cast<QComboBox*>(W); C && !LList && C->count() > 2) LList = C;
    if (auto* S = qobject_cast<QSlider*>(W); S && !LSlider) LSlider = S;
  }
  ASSERT_NE(LList, nullptr);
  ASSERT_NE(LSlider, nullptr);
  LForm->ResultView->setFocus();
  const auto LWheel = [](QWidget* AControl, int ADelta) {
    const QPointF LAt = QRectF(AControl->rect()).center();
    QWheelEvent LEvent(LAt, AControl->mapToGlobal(LAt), QPoint(), QPoint(0, ADelta), Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&LEvent);
    qApp->notify(AControl, &LEvent);
    QApplication::processEvents();
  };
  const auto LOptions = [&] {
    return std::make_tuple(LList->currentIndex(), LSlider->value(), LForm->Dest()->IsFitting(),
                           LForm->Dest()->IsConverting());
  };
  for (QWidget* LControl : {static_cast<QWidget*>(LList), static_cast<QWidget*>(LSlider)}) {
    SCOPED_TRACE(LControl->metaObject()->className());
    LBar->setValue(LBar->maximum() / 2);
    const auto LBefore = LOptions();
    const int LPosition = LBar->value();
    LWheel(LControl, -120);
    EXPECT_GT(LBar->value(), LPosition);
    LWheel(LControl, 120);
    LWheel(LControl, 120);
    EXPECT_LT(LBar->value(), LPosition);
    EXPECT_EQ(LOptions(), LBefore);
    EXPECT_FALSE(LControl->hasFocus());
  }
  LList->setFocus();
  const int LIndex = LList->currentIndex();
  const int LPosition = LBar->value();
  LWheel(LList, LIndex + 1 < LList->count() ? -120 : 120);
  EXPECT_NE(LList->currentIndex(), LIndex);
  EXPECT_EQ(LBar->value(), LPosition);
  LForm->hide();
}

// Every pixel of the widget lies inside each of its parents and inside the
// window: the user sees all of it.
bool ShownWhole(const QWidget* AWidget, const QWidget* AWindow) {
  const QRect LRect(AWidget->mapTo(AWindow, QPoint(0, 0)), AWidget->size());
  for (const QWidget* P = AWidget->parentWidget(); P && P != AWindow; P = P->parentWidget())
    if (!QRect(P->mapTo(AWindow, QPoint(0, 0)), P->size()).contains(LRect)) return false;
  return AWindow->rect().contains(LRect);
}

// A 1280 x 720 screen with a task bar, the window framed by a title bar: for
// every registered mode, the wheel over the Parameters panel brings every
// control of the mode's panel into view, and Tab reaches every control that
// takes the focus, each shown whole as it gets the focus.
void ExpectEveryPanelReachable(TManualTimerFactory& ATimers, TManualLauncher& AWorkers) {
  SetMonitorSource([] {
    TnoxMonitorInfo m;
    m.Monitor = noxRect(0, 0, 1280, 720);
    m.Work = noxRect(0, 0, 1280, 680);
    m.Flags = MONITORINFOF_PRIMARY;
    return TnoxMonitorList{m};
  });
  InitializePlatforms();
  auto LForm = noxCreateForm<TMainForm>(&ATimers, &AWorkers);
  LForm->show();
  LForm->activateWindow();
  QApplication::processEvents();
  ASSERT_LE(LForm->height(), 680);
  TKvDestEngineList& LEngines = DestEngineList();
  auto LWheel = [&](int ADelta) {
    // Over the panel's left margin, half-way down the window.
    const QPoint LAt(LForm->ParametersPanel->mapTo(LForm.get(), QPoint(2, 0)).x(), LForm->height() / 2);
    QWidget* LTarget = LForm->childAt(LAt);
    if (!LTarget) LTarget = LForm.get();
    QWheelEvent LEvent(LTarget->mapFrom(LForm.get(), LAt), LForm->mapToGlobal(LAt), QPoint(), QPoint(0, ADelta),
                       Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // As the mouse sends it: what the widget under it leaves goes to its parents.
    QSpontaneKeyEvent::setSpontaneous(&LEvent);
    qApp->notify(LTarget, &LEvent);
  };
  int LScrolled = 0;
  for (int p = 0; p < LEngines.GetCount(); ++p)
    for (int m = 0; m < LEngines.GetSubTypes(p).GetCount(); ++m) {
      const std::string LWhere = LEngines.GetString(p) + " / " + LEngines.GetSubTypes(p).GetString(m);
      LForm->PlatformCombo->setCurrentIndex(p);
      LForm->ScreenCombo->setCurrentIndex(m);
      QApplication::processEvents();
      TKvDestEngineUIPanel* LPanel = LForm->EnginePanel;
      ASSERT_NE(LPanel, nullptr) << LWhere;
      std::vector<QWidget*> LControls, LFocusable;
      for (QWidget* W : LPanel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (W->isVisibleTo(LForm.get())) LControls.push_back(W);
      for (QWidget* W : LPanel->findChildren<QWidget*>())
        if (W->isVisibleTo(LForm.get()) && W->isEnabledTo(LForm.get()) && (W->focusPolicy() & Qt::TabFocus) &&
            !W->focusProxy())
          LFocusable.push_back(W);
      // The wheel, from the top of the panel down to its end.
      for (int i = 0; i < 40; ++i) LWheel(120);
      std::set<QWidget*> LSeen;
      QPoint LWas(-1, -1);
      for (int i = 0; i < 200 && LPanel->mapTo(LForm.get(), QPoint(0, 0)) != LWas; ++i) {
        if (i == 1) ++LScrolled;
        LWas = LPanel->mapTo(LForm.get(), QPoint(0, 0));
        for (QWidget* W : LControls)
          if (ShownWhole(W, LForm.get())) LSeen.insert(W);
        LWheel(-120);
      }
      for (QWidget* W : LControls)
        EXPECT_TRUE(LSeen.count(W)) << LWhere << ": " << W->metaObject()->className() << " at " << W->y()
                                    << " never shown whole by the wheel";
      // Tab, from the platform list through the panel.
      LForm->PlatformCombo->setFocus(Qt::TabFocusReason);
      std::set<QWidget*> LFocused;
      for (size_t i = 0; i < LFocusable.size() + 6; ++i) {
        QWidget* LFocus = QApplication::focusWidget();
        ASSERT_NE(LFocus, nullptr) << LWhere;
        QKeyEvent LTab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(LFocus, &LTab);
        LFocus = QApplication::focusWidget();
        if (!LFocus || !LPanel->isAncestorOf(LFocus)) continue;
        LFocused.insert(LFocus);
        EXPECT_TRUE(ShownWhole(LFocus, LForm.get()))
            << LWhere << ": " << LFocus->metaObject()->className() << " at " << LFocus->y() << " took the focus unseen";
      }
      for (QWidget* W : LFocusable)
        EXPECT_TRUE(LFocused.count(W)) << LWhere << ": " << W->metaObject()->className() << " never took the focus";
    }
  // Some panels do not fit the screen: the test is not an empty walk.
  EXPECT_GT(LScrolled, 0);
  LForm->hide();
}

TEST_F(ScreenFitTest, EveryPanelReachableAt1280x720) { ExpectEveryPanelReachable(Timers, Workers); }

// The same at 1920 x 1080 scaled by 1.5: the program itself runs with the
// scale factor, which only takes effect when the application starts.
TEST_F(ScreenFitTest, EveryPanelReachableAtScale150) {
  if (qgetenv("QT_SCALE_FACTOR") == "1.5") {
    ASSERT_DOUBLE_EQ(qApp->devicePixelRatio(), 1.5);
    ExpectEveryPanelReachable(Timers, Workers);
    return;
  }
  const std::string LSelf = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string LCommand =
      "QT_SCALE_FACTOR=1.5 '" + LSelf + "' --gtest_filter=ScreenFitTest.EveryPanelReachableAtScale150";
  EXPECT_EQ(std::system(LCommand.c_str()), 0);
}

// The window's minimum is what its panel needs, not what the screen has: at
// its minimum the chosen converter's panel shows whole with no room to spare
// (the window follows a short panel down and a tall one up), or, when the
// panel is taller than the screen allows, the window fills the work area and
// the panel scrolls. It was 129 characters high, 930 pixels on a 1920 x 1080
// screen, whatever the panel.
TEST_F(ScreenFitTest, TheWindowsMinimumIsWhatItsPanelNeeds) {
  InitializePlatforms();
  const TnoxRect LFullHdWork = noxRect(0, 0, 1920, 1040);
  for (const TnoxRect& LWork : {LaptopWork, LFullHdWork}) {
    SetMonitorSource([LWork] {
      TnoxMonitorInfo m;
      m.Monitor = noxRect(0, 0, LWork.Width(), LWork.Height() + 40);
      m.Work = LWork;
      m.Flags = MONITORINFOF_PRIMARY;
      return TnoxMonitorList{m};
    });
    auto LForm = noxCreateForm<TMainForm>(&Timers, &Workers);
    LForm->show();
    QApplication::processEvents();
    const TnoxShellUI& UI = *LForm->GetShellUI();
    const QMargins LFrame = GetFrameMargins(LForm.get());
    std::vector<int> LHeights;
    for (const auto& [LPlatform, LMode] : {std::pair{"Common", "B/W"}, std::pair{"Vector-06C", "256x256x4"}}) {
      LForm->PlatformCombo->setCurrentIndex(LForm->PlatformCombo->findText(LPlatform));
      LForm->ScreenCombo->setCurrentIndex(LForm->ScreenCombo->findText(LMode));
      QApplication::processEvents();
      const std::string LWhere = std::to_string(LWork.Height()) + " " + LPlatform + " " + LMode;
      ASSERT_EQ(LForm->ScreenCombo->currentText().toStdString(), LMode) << LWhere;
      LForm->resize(LForm->minimumSize());
      QApplication::processEvents();
      const int LWindowHeight = LForm->height() + LFrame.top() + LFrame.bottom();
      LHeights.push_back(LWindowHeight);
      EXPECT_LE(LWindowHeight, LWork.Height()) << LWhere;
      EXPECT_LE(LForm->width() + LFrame.left() + LFrame.right(), LWork.Width()) << LWhere;
      // Views beside the panel, as wide as the file list.
      EXPECT_GE(LForm->SourceView->width(), UI.CharsToWidth(20)) << LWhere;
      EXPECT_GT(LForm->SourceView->height(), UI.LinesToHeight(2)) << LWhere;
      const QRect LControls = LForm->EnginePanel->childrenRect();
      const int LLowest = LForm->EnginePanel->mapTo(LForm.get(), LControls.bottomLeft()).y();
      if (LWindowHeight < LWork.Height()) {
        // The whole panel, with its margin below and nothing more.
        EXPECT_EQ(LForm->ParametersScroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff) << LWhere;
        EXPECT_LE(LLowest + UI.MarginX, LForm->height()) << LWhere;
        EXPECT_GE(LLowest + UI.MarginX + 2, LForm->height()) << LWhere;
      } else {
        EXPECT_EQ(LForm->ParametersScroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn) << LWhere;
      }
    }
    // The short panel lets the window be shorter than the tall one.
    EXPECT_LT(LHeights[0], LHeights[1]) << LWork.Height();
    // The file list, once it shows, takes no width from the views.
    const auto LFolder = MakeTempFolder("minimum");
    MakeTestImage(20, 10).save(QString::fromStdString((LFolder / "a.png").string()));
    LForm->SourceFiles()->OpenFolder(LFolder.string());
    QApplication::processEvents();
    ASSERT_TRUE(LForm->FileList->isVisible());
    LForm->resize(LForm->minimumSize());
    QApplication::processEvents();
    EXPECT_GE(LForm->SourceView->width(), UI.CharsToWidth(20)) << LWork.Height();
    LForm->hide();
  }
}

}  // namespace
