#include "app/qt/MainFormUnit.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <exception>
#include <filesystem>

#include "app/KvControls.h"
#include "app/KvDestEngines.h"
#include "app/qt/BatchConvertFormUnit.h"
#include "app/qt/RegionFormUnit.h"
#include "shell/noxShellBaseExtension.h"
#include "shell/qt/noxShellDataOffer.h"
#include "shell/qt/noxShellDialogs.h"
#include "shell/qt/noxShellForm.h"
#include "shell/qt/noxShellFormUtils.h"
#include "shell/qt/noxShellMenus.h"

namespace {

QString Q(const std::string& A) { return QString::fromStdString(A); }

class TKvQtTimer : public TKvTimer {
public:
  TKvQtTimer() {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      try {
        Fire();
      } catch (...) {
        // The documents report their own failures; a tick never throws out.
      }
    });
  }
  void SetInterval(int AMilliseconds) override { FTimer.setInterval(AMilliseconds); }
  void SetEnabled(bool AEnabled) override {
    if (AEnabled)
      FTimer.start();
    else
      FTimer.stop();
  }
  bool GetEnabled() const override { return FTimer.isActive(); }

private:
  QTimer FTimer;
};

void ShowError(QWidget* AOwner, const std::exception& E) {
  ShowExceptionBox(AOwner, E, QString(), QString(), QString(), 0, dynamic_cast<const EWarning*>(&E) ? 3 : 1);
}

}  // namespace

std::string& ProductVersionValue() {
  static std::string LVersion;
  return LVersion;
}
std::string GetProductVersion() { return ProductVersionValue(); }
void SetProductVersion(const std::string& AVersion) { ProductVersionValue() = AVersion; }

std::unique_ptr<TKvTimer> TKvQtTimerFactory::CreateTimer() { return std::make_unique<TKvQtTimer>(); }

void TKvQtTimerFactory::Post(std::function<void()> AHandler) {
  QMetaObject::invokeMethod(
      &FReceiver,
      [LHandler = std::move(AHandler)] {
        try {
          LHandler();
        } catch (...) {
          // The documents report their own failures; a handler never throws out.
        }
      },
      Qt::QueuedConnection);
}

// ---- file list ----

TKvSourceFileList::TKvSourceFileList(QWidget* AParent) : QListWidget(AParent) { UseVisibleScrollBars(*this); }

void TKvSourceFileList::mousePressEvent(QMouseEvent* AEvent) {
  FPressed = AEvent->button() == Qt::LeftButton;
  FRowBeforePress = currentRow();
  QListWidget::mousePressEvent(AEvent);
}

void TKvSourceFileList::mouseReleaseEvent(QMouseEvent* AEvent) {
  const bool LPicked = FPressed && AEvent->button() == Qt::LeftButton;
  FPressed = false;
  QListWidget::mouseReleaseEvent(AEvent);
  // The file is loaded once the button is up: a click on an entry (the one
  // shown too, which loads it again), or a drag that moved the list.
  const int LRow = currentRow();
  if (!LPicked || LRow < 0) return;
  const QModelIndex LUnder = indexAt(AEvent->position().toPoint());
  if (LRow != FRowBeforePress || (LUnder.isValid() && LUnder.row() == LRow)) LoadRow(LRow);
}

void TKvSourceFileList::keyPressEvent(QKeyEvent* AEvent) {
  const int LBefore = currentRow();
  const int LKey = AEvent->key();
  const bool LChoose = AEvent->modifiers() == Qt::NoModifier &&
                       (LKey == Qt::Key_Space || LKey == Qt::Key_Return || LKey == Qt::Key_Enter);
  if (LChoose) {
    AEvent->accept();
  } else {
    QListWidget::keyPressEvent(AEvent);
  }
  const int LRow = currentRow();
  if (LRow >= 0 && (LChoose || LRow != LBefore)) LoadRow(LRow);
}

void TKvSourceFileList::LoadRow(int ARow) {
  if (!FFiles || !FSource || ARow < 0 || ARow >= static_cast<int>(FFiles->GetFiles().size())) return;
  std::exception_ptr LFailure;
  try {
    FSource->LoadFromFile(FFiles->GetFiles()[static_cast<size_t>(ARow)]);
  } catch (const std::exception&) {
    LFailure = std::current_exception();
  }
  // A file that failed shows nothing: one refused before it was read leaves
  // the picture of another file, which is not shown under its name. An
  // import the user declined leaves the picture shown before.
  if (LFailure && (FSource->GetPicture() || !FSource->GetFileName().empty())) FSource->Close();
  // Whatever came of it, the list stays on the file picked, so that the
  // next arrow key goes on past it rather than back to it.
  if (ARow < count()) setCurrentRow(ARow, QItemSelectionModel::ClearAndSelect);
  if (!LFailure) return;
  // The box tells of the failure over the window as it stays.
  try {
    std::rethrow_exception(LFailure);
  } catch (const std::exception& E) {
    ShowError(window(), E);
  }
}

TKvSourceFileList::~TKvSourceFileList() { SetSourceFiles(nullptr); }

void TKvSourceFileList::SetSourceFiles(TKvSourceFiles* AFiles) {
  if (AFiles == FFiles) return;
  if (FFiles) FFiles->RemoveClient(this);
  FFiles = AFiles;
  if (FFiles) FFiles->AddClient(this);
  SourceFilesChanged();
}

void TKvSourceFileList::SourceFilesChanged() {
  clear();
  if (FFiles)
    for (const std::string& LFile : FFiles->GetFiles())
      addItem(QString::fromStdString(std::filesystem::path(LFile).filename().string()));
  // The first file is selected and loaded at once.
  if (count() > 0) {
    setCurrentRow(0);
    LoadRow(0);
  }
}

// ---- the Parameters panel's frame ----

TKvParametersScroll::TKvParametersScroll(QWidget* AParent) : QScrollArea(AParent) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBar(new TKvScrollBar(Qt::Vertical, this));
  // The frame is no stop of Tab; the controls inside are.
  setFocusPolicy(Qt::NoFocus);
  FFocusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* ANow) {
    if (ANow && widget() && widget()->isAncestorOf(ANow)) ShowWhole(ANow);
  });
  qApp->installEventFilter(this);
}

TKvParametersScroll::~TKvParametersScroll() {
  // The controls inside go after this part of the frame: their focus and
  // events no longer reach it.
  disconnect(FFocusWatch);
  qApp->removeEventFilter(this);
}

int TKvParametersScroll::BarWidth() const {
  return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
}

void TKvParametersScroll::Arrange(const std::function<int(int)>& AArrange) {
  QWidget* LPanel = widget();
  if (!LPanel) return;
  const int LWidth = width(), LHeight = height();
  // The panel's height does not depend on its width, so one try with the
  // whole width tells whether the bar is needed.
  int LNeeded = AArrange(LWidth);
  const bool LBar = LNeeded > LHeight;
  if (LBar) LNeeded = AArrange(LWidth - BarWidth());
  setVerticalScrollBarPolicy(LBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  LPanel->resize(LBar ? LWidth - BarWidth() : LWidth, std::max(LNeeded, LHeight));
  KeepTheWheelFromTakingTheFocus();
}

void TKvParametersScroll::ShowWhole(QWidget* AControl) {
  // The whole control with half a line around it, not only its text cursor.
  const int LMargin = fontMetrics().height() / 2;
  const QRect LRect(AControl->mapTo(widget(), QPoint(0, 0)), AControl->size());
  QScrollBar* LBar = verticalScrollBar();
  const int LTop = LRect.top() - LMargin, LBottom = LRect.bottom() + 1 + LMargin;
  if (LTop < LBar->value())
    LBar->setValue(LTop);
  else if (LBottom > LBar->value() + viewport()->height())
    LBar->setValue(std::min(LTop, LBottom - viewport()->height()));
}

namespace {

// The controls whose value the wheel would change.
bool TakesTheWheel(const QWidget* AWidget) {
  return qobject_cast<const QComboBox*>(AWidget) || qobject_cast<const QAbstractSlider*>(AWidget) ||
         qobject_cast<const QAbstractSpinBox*>(AWidget) || qobject_cast<const QLineEdit*>(AWidget);
}

}  // namespace

void TKvParametersScroll::KeepTheWheelFromTakingTheFocus() {
  // A control that took the focus from the wheel would have it before the
  // wheel reaches the filter below, and change its value.
  if (!widget()) return;
  for (QWidget* W : widget()->findChildren<QWidget*>())
    if (W->focusPolicy() == Qt::WheelFocus) W->setFocusPolicy(Qt::StrongFocus);
}

bool TKvParametersScroll::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AEvent->type() != QEvent::Wheel) return false;
  auto* LWidget = qobject_cast<QWidget*>(AWatched);
  if (!LWidget || !widget() || !widget()->isAncestorOf(LWidget)) return false;
  // Over a caption or the panel itself the wheel climbs to the frame, which scrolls.
  QWidget* LControl = LWidget;
  while (LControl != widget() && !TakesTheWheel(LControl)) LControl = LControl->parentWidget();
  if (LControl == widget()) return false;
  const QWidget* LFocus = QApplication::focusWidget();
  if (LControl->hasFocus() || (LFocus && LControl->isAncestorOf(LFocus))) return false;
  // A control without the focus never changes by the wheel.
  if (verticalScrollBar()->isVisible()) QCoreApplication::sendEvent(verticalScrollBar(), AEvent);
  return true;
}

// ---- main window ----

template <class T>
T* TMainForm::AddAction(T* AAction, TKvSourceFiles* AFiles, TKvSource* ASource, TKvDest* ADest) {
  if constexpr (std::is_base_of_v<TKvSourceDestAction, T>) {
    AAction->SetSourceFiles(AFiles);
    AAction->SetSource(ASource);
    AAction->SetDest(ADest);
  } else {
    (void)AFiles, (void)ASource, (void)ADest;
  }
  AAction->AfterConstruction();
  AAction->setShortcutContext(Qt::WindowShortcut);
  addAction(AAction);
  Actions.push_back(AAction);
  return AAction;
}

TMainForm::TMainForm(TKvTimerFactory* ATimers, TKvWorkerLauncher* AWorkers) : TnoxShellUIForm() {
  setAutoFillBackground(true);
  QPalette LPalette = palette();
  LPalette.setColor(QPalette::Window, LPalette.color(QPalette::Base));
  setPalette(LPalette);
  setWindowTitle("Kovrel");
  SetSizeable(true);
  if (!ATimers) {
    FOwnTimers = std::make_unique<TKvQtTimerFactory>();
    ATimers = FOwnTimers.get();
  }
  if (!AWorkers) {
    FOwnWorkers = std::make_unique<TKvThreadWorkerLauncher>(ATimers);
    AWorkers = FOwnWorkers.get();
  }
  MakeDocuments(*ATimers, *AWorkers);
  MainMenu = new QMenuBar(this);
  MakeViews();
  MakePlatformLists();
  MakeActions();
  LinkDocuments();
  BuildMenus();
  ConnectLists();
  ScreenChange();

  setAcceptDrops(true);
  FIdleUpdate = std::make_unique<TKvActionUpdater>(*ATimers, [this] { UpdateActions(); });
  UpdateActions();
}

// The source files, the source and the result, linked to each other.
void TMainForm::MakeDocuments(TKvTimerFactory& ATimers, TKvWorkerLauncher& AWorkers) {
  FSourceFiles = std::make_unique<TKvSourceFiles>();
  FSource = std::make_unique<TKvSource>();
  FSource->SetImportChooser(&FImportChooser);
  FSourceFiles->SetSource(FSource.get());
  // Saves interrupted in a folder that could not be made whole are told of
  // once, as the folder is listed or a file of it opened.
  const TKvNoticeHandler LTell = [this](const std::string& AText) {
    ShowShellMessageBox(this, QString(), Q(AText), QString(), QString(), MB_ICONWARNING, nullptr);
  };
  FSource->SetOnNotice(LTell);
  FSourceFiles->SetOnNotice(LTell);
  FDest = std::make_unique<TKvDest>(ATimers, AWorkers);
  FDest->SetSource(FSource.get());
  FDest->SetOnError([this](std::exception_ptr AError) {
    try {
      std::rethrow_exception(AError);
    } catch (const std::exception& E) {
      ShowError(this, E);
    } catch (...) {
    }
  });
}

// The file list (hidden until files come) and the source and result views, which scroll together.
void TMainForm::MakeViews() {
  FilesLabel = new TLabel(this);
  FilesLabel->SetCaption("Files");
  FileList = new TKvSourceFileList(this);
  FilesLabel->SetFocusControl(FileList);
  FilesLabel->hide();
  FileList->hide();
  FileList->SetSource(FSource.get());

  FViewScroll = std::make_unique<TKvBaseDestImageScroll>();
  SourceLabel = new TLabel(this);
  SourceLabel->SetCaption("Source");
  SourceView = new TKvDestOriginalImage(this);
  SourceView->SetDest(FDest.get());
  SourceView->SetScrollLink(FViewScroll.get());
  SourceView->setContextMenuPolicy(Qt::ActionsContextMenu);
  ResultLabel = new TLabel(this);
  ResultLabel->SetCaption("Result");
  ResultView = new TKvDestImage(this);
  ResultView->SetDest(FDest.get());
  ResultView->SetScrollLink(FViewScroll.get());
  ResultView->setContextMenuPolicy(Qt::ActionsContextMenu);
  ResultView->OnDblClick = [this] { ViewHideSourceMenuItemClick(); };
}

// The Parameters panel with the platform and screen lists, on the last platform and mode used.
void TMainForm::MakePlatformLists() {
  ParametersScroll = new TKvParametersScroll(this);
  ParametersPanel = new QWidget();
  ParametersScroll->setWidget(ParametersPanel);
  FParametersLabel = new TLabel(ParametersPanel);
  FParametersLabel->SetCaption("Parameters");
  FCommonSeparator = new TKvSeparator(ParametersPanel);
  FCommonSeparator->SetCaption("Common");
  FPlatformLabel = new TLabel(ParametersPanel);
  FPlatformLabel->SetCaption("&Platform:");
  PlatformCombo = new TnoxShellComboBox(ParametersPanel);
  FPlatformLabel->SetFocusControl(PlatformCombo);
  TKvDestEngineList& LEngines = DestEngineList();
  for (int i = 0; i < LEngines.GetCount(); ++i) PlatformCombo->addItem(Q(LEngines.GetString(i)));
  {
    const int LIndex = LEngines.IndexOf(GetLastPlatformSetting());
    PlatformCombo->setCurrentIndex(LIndex >= 0 ? LIndex : (PlatformCombo->count() > 0 ? 0 : -1));
  }
  PlatformCombo->setMaxVisibleItems(std::max(1, PlatformCombo->count()));
  FScreenLabel = new TLabel(ParametersPanel);
  FScreenLabel->SetCaption("&Screen:");
  ScreenCombo = new TnoxShellComboBox(ParametersPanel);
  FScreenLabel->SetFocusControl(ScreenCombo);
  if (PlatformCombo->currentIndex() >= 0) {
    TKvDestSubTypes& LModes = LEngines.GetSubTypes(PlatformCombo->currentIndex());
    for (int i = 0; i < LModes.GetCount(); ++i) ScreenCombo->addItem(Q(LModes.GetString(i)));
    const int LIndex = LModes.IndexOf(GetLastModeSetting());
    ScreenCombo->setCurrentIndex(LIndex >= 0 ? LIndex : (ScreenCombo->count() > 0 ? 0 : -1));
  }
  ScreenCombo->setMaxVisibleItems(std::max(1, ScreenCombo->count()));
}

// The actions, each given the documents it works on, and the dialogs they run unless a test set its own.
void TMainForm::MakeActions() {
  OpenAction = AddAction(new TKvOpenAction(this), FSourceFiles.get(), FSource.get(), nullptr);
  OpenFolderAction = AddAction(new TKvOpenFolderAction(this), FSourceFiles.get(), nullptr, nullptr);
  PasteAction = AddAction(new TKvPasteAction(this), nullptr, FSource.get(), nullptr);
  RegionAction = AddAction(new TKvRegionAction(this), nullptr, FSource.get(), FDest.get());
  CloseAction = AddAction(new TKvCloseAction(this), FSourceFiles.get(), FSource.get(), nullptr);
  BatchAction = AddAction(new TKvBatchConvertAction(this), FSourceFiles.get(), FSource.get(), FDest.get());
  OpenPaletteAction = AddAction(new TKvOpenPaletteAction(this), nullptr, nullptr, nullptr);
  SavePaletteAction = AddAction(new TKvSavePaletteAction(this), nullptr, nullptr, nullptr);
  SavePaletteAction->SetSource(FSource.get());
  CopyAction = AddAction(new TKvDestCopyAction(this), nullptr, nullptr, FDest.get());
  PasteResultAction = AddAction(new TKvDestPasteAction(this), nullptr, nullptr, FDest.get());
  SaveBmpAction = AddAction(new TKvDestSaveAsBmpAction(this), nullptr, FSource.get(), FDest.get());
  SavePngAction = AddAction(new TKvDestSaveAsPngAction(this), nullptr, FSource.get(), FDest.get());
  SaveGifAction = AddAction(new TKvDestSaveAsGifAction(this), nullptr, FSource.get(), FDest.get());
  for (int i = 0; i < 5; ++i)
    SaveScrActions[i] = AddAction(new TKvDestSaveAsScrAction(this, i), nullptr, FSource.get(), FDest.get());
  for (int i = 0; i < 5; ++i)
    ZoomActions[i] = AddAction(new TKvDestViewZoomAction(this, i + 1), nullptr, nullptr, FDest.get());
  NativePARAction = AddAction(new TKvDestViewNativePARAction(this), nullptr, nullptr, FDest.get());
  FlickerAction = AddAction(new TKvDestViewNativeImageAction(this), nullptr, nullptr, FDest.get());

  if (!RunRegionDialog) RunRegionDialog = ShowRegionDialog;
  if (!RunBatchDialog)
    RunBatchDialog = [](QWidget*, TKvSourceFiles* AFiles, TKvDest& ADest) {
      auto LForm = noxCreateForm<TKvBatchConvertForm>(AFiles, ADest);
      LForm->ShowModal();
    };
}

// The window follows the file list and the source.
void TMainForm::LinkDocuments() {
  // The window shows the list before the list loads its first file, so an
  // import dialog for that file opens over the window as it will stay.
  FSourceFiles->AddClient(this);
  FileList->SetSourceFiles(FSourceFiles.get());
  FSource->AddClient(this);
}

// A platform or screen chosen in the lists changes the converter; a failure is shown, not thrown.
void TMainForm::ConnectLists() {
  const auto Shown = [this](void (TMainForm::*AChange)()) {
    return [this, AChange](int) {
      try {
        (this->*AChange)();
      } catch (const std::exception& E) {
        ShowError(this, E);
      }
    };
  };
  connect(PlatformCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, Shown(&TMainForm::PlatformChange));
  connect(ScreenCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, Shown(&TMainForm::ScreenChange));
}

TMainForm::~TMainForm() {
  qApp->removeEventFilter(this);
  FIdleUpdate.reset();
  if (FSource) FSource->RemoveClient(this);
  if (FSourceFiles) FSourceFiles->RemoveClient(this);
  // The views and the panel leave the documents before the documents go.
  delete EnginePanel;
  EnginePanel = nullptr;
  delete SourceView;
  delete ResultView;
  delete FileList;
  for (TnoxShellAction* A : Actions) delete A;
  Actions.clear();
  FViewScroll.reset();
  FDest.reset();
  FSourceFiles.reset();
  FSource.reset();
}

void TMainForm::AfterConstruction() {
  TnoxShellUIForm::AfterConstruction();
  RefreshUI();
}

void TMainForm::BuildMenus() {
  QMenu* LFile = MainMenu->addMenu("&File");
  LFile->addAction(OpenAction);
  LFile->addAction(OpenFolderAction);
  LFile->addAction(PasteAction);
  LFile->addAction(CloseAction);
  LFile->addSeparator();
  LFile->addAction(BatchAction);
  QMenu* LResult = MainMenu->addMenu("&Result");
  LResult->addAction(RegionAction);
  LResult->addSeparator();
  LResult->addAction(OpenPaletteAction);
  LResult->addAction(SavePaletteAction);
  LResult->addSeparator();
  LResult->addAction(CopyAction);
  LResult->addAction(PasteResultAction);
  LResult->addSeparator();
  LResult->addAction(SaveBmpAction);
  LResult->addAction(SavePngAction);
  LResult->addAction(SaveGifAction);
  for (auto* A : SaveScrActions) LResult->addAction(A);
  QMenu* LView = MainMenu->addMenu("&View");
  HideSourceMenuItem = LView->addAction("&Hide source");
  HideSourceMenuItem->setShortcut(QKeySequence("Ctrl+H"));
  HideSourceMenuItem->setCheckable(true);
  connect(HideSourceMenuItem, &QAction::triggered, this, [this] { ViewHideSourceMenuItemClick(); });
  LView->addAction(NativePARAction);
  LView->addAction(FlickerAction);
  LView->addSeparator();
  for (auto* A : ZoomActions) LView->addAction(A);
  QMenu* LHelp = MainMenu->addMenu("&Help");
  QAction* LAbout = LHelp->addAction("About");
  connect(LAbout, &QAction::triggered, this, [this] { AboutMenuItemClick(); });
  // Alt with a menu's letter opens that menu from anywhere in the window: no
  // caption of the Parameters panel takes these letters. F10, and Alt
  // pressed and released alone, open the first menu; from there the arrows
  // walk the menus, Enter chooses and Escape returns to the window.
  auto* LMenuKey = new QAction(this);
  LMenuKey->setShortcut(QKeySequence(Qt::Key_F10));
  LMenuKey->setShortcutContext(Qt::WindowShortcut);
  connect(LMenuKey, &QAction::triggered, this, [this] { OpenFirstMenu(); });
  addAction(LMenuKey);
  qApp->installEventFilter(this);

  SourceView->addAction(OpenAction);
  SourceView->addAction(PasteAction);
  SourceView->addAction(RegionAction);
  SourceView->addAction(CloseAction);
  ResultView->addAction(CopyAction);
  ResultView->addAction(PasteResultAction);
  ResultView->addAction(SaveBmpAction);
  ResultView->addAction(SavePngAction);
  ResultView->addAction(SaveGifAction);
  for (auto* A : SaveScrActions) ResultView->addAction(A);
}

TAboutForm::TAboutForm(QWidget* AOwner) : TnoxShellCustomDialogForm(AOwner, nullptr) {
  setWindowTitle("About");
  MainInstruction = QString("Kovrel ") + Q(GetProductVersion());
  AddOKButton(QString(), true, true)->setFocus();
}

QIcon TAboutForm::GetDialogIcon(int32_t AWidth, int32_t AHeight) { return LoadStockIcon(4, AWidth, AHeight); }

void TMainForm::AboutMenuItemClick() {
  try {
    auto LForm = noxCreateForm<TAboutForm>(this);
    LForm->ShowDialog(nullptr);
  } catch (const std::exception& E) {
    ShowError(this, E);
  }
}

void TMainForm::OpenFirstMenu() {
  if (!MainMenu->actions().isEmpty()) MainMenu->setActiveAction(MainMenu->actions().front());
}

namespace {

// A key that types: a letter, digit or sign (a synthetic event may carry no
// text, so the key code counts too).
bool TypesACharacter(const QKeyEvent& AKey) {
  const QString LText = AKey.text();
  if (!LText.isEmpty()) return LText.at(0).isPrint();
  return AKey.key() >= Qt::Key_Space && AKey.key() <= Qt::Key_AsciiTilde;
}

}  // namespace

bool TMainForm::eventFilter(QObject* AWatched, QEvent* AEvent) {
  // Key events climb from the focused control to the window; only those of
  // this window count, and a lone Alt is one with nothing pressed in between.
  // A key that makes a shortcut (a menu's or a caption's Alt+letter, Ctrl+O)
  // never reaches the controls as a key press: the shortcut override asked
  // of the focused control first is what tells of it.
  const QEvent::Type LType = AEvent->type();
  if (LType != QEvent::KeyPress && LType != QEvent::KeyRelease && LType != QEvent::ShortcutOverride &&
      LType != QEvent::MouseButtonPress && LType != QEvent::WindowDeactivate)
    return false;
  auto* LWidget = qobject_cast<QWidget*>(AWatched);
  if (!LWidget) return false;
  const auto* LKey = (LType == QEvent::KeyPress || LType == QEvent::KeyRelease || LType == QEvent::ShortcutOverride)
                         ? static_cast<QKeyEvent*>(AEvent)
                         : nullptr;
  if (LWidget->window() != this) {
    // Escape closes a menu of the bar and leaves the bar as well, so that the
    // next key goes to the control that had the focus, not to the bar.
    auto* LMenu = qobject_cast<QMenu*>(LWidget);
    if (LType == QEvent::KeyPress && LKey->key() == Qt::Key_Escape && LMenu &&
        MainMenu->actions().contains(LMenu->menuAction()))
      QMetaObject::invokeMethod(this, [this] { LeaveMenuBar(); }, Qt::QueuedConnection);
    // A letter in any open menu skips greyed items: "Save as &PNG..." and a
    // greyed "&Paste" of the Result menu share theirs.
    return LType == QEvent::KeyPress && LMenu && ChooseMenuItemByLetter(*LMenu, *LKey);
  }
  if (LKey && LKey->key() == Qt::Key_Alt) {
    if (LKey->isAutoRepeat() || LType == QEvent::ShortcutOverride) return false;
    if (LType == QEvent::KeyPress) {
      // Whether the key's own modifier is reported with it depends on the
      // platform: only the others count.
      FAltAlone = (LKey->modifiers() & ~(Qt::AltModifier | Qt::KeypadModifier)) == Qt::NoModifier;
    } else if (FAltAlone) {
      FAltAlone = false;
      OpenFirstMenu();
    }
    return false;
  }
  if (LType != QEvent::KeyRelease) FAltAlone = false;
  // Alt with a letter no menu or caption takes does nothing: it never types
  // into a list or an edit. Ctrl+Alt stays the keyboard's own (AltGr).
  if (LType == QEvent::KeyPress &&
      (LKey->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier)) == Qt::AltModifier &&
      TypesACharacter(*LKey))
    return true;
  return false;
}

void TMainForm::LeaveMenuBar() {
  if (QApplication::activePopupWidget() || (!MainMenu->hasFocus() && !MainMenu->activeAction())) return;
  QKeyEvent LEscape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(MainMenu, &LEscape);
}

void TMainForm::UpdateActions() {
  for (TnoxShellAction* A : Actions) {
    try {
      A->Update();
    } catch (...) {
    }
  }
}

void TMainForm::UpdateCaption() {
  const std::string LName = FSource ? FSource->GetFileName() : std::string();
  setWindowTitle(LName.empty() ? QString("Kovrel") : Q(LName) + " - Kovrel");
}

void TMainForm::SourceFilesChanged() {
  const bool LVisible = FSourceFiles && !FSourceFiles->GetFiles().empty();
  FilesLabel->setVisible(LVisible);
  FileList->setVisible(LVisible);
  // A folder just opened is browsed from the keyboard at once: the arrow
  // keys go to its list, not to the control that had them before.
  if (LVisible) FileList->setFocus(Qt::OtherFocusReason);
  ApplyMinSize();
  if (CanArrange()) ArrangeViews();
}

void TMainForm::ViewHideSourceMenuItemClick() {
  HideSource = !HideSource;
  SourceLabel->setVisible(!HideSource);
  SourceView->setVisible(!HideSource);
  if (HideSourceMenuItem) HideSourceMenuItem->setChecked(HideSource);
  if (CanArrange()) ArrangeViews();
}

void TMainForm::PlatformChange() {
  const int LPlatform = PlatformCombo->currentIndex();
  if (LPlatform < 0) return;
  TKvDestSubTypes& LModes = DestEngineList().GetSubTypes(LPlatform);
  {
    const QSignalBlocker LBlocker(ScreenCombo);
    ScreenCombo->clear();
    for (int i = 0; i < LModes.GetCount(); ++i) ScreenCombo->addItem(Q(LModes.GetString(i)));
    ScreenCombo->setCurrentIndex(ScreenCombo->count() > 0 ? 0 : -1);
  }
  ScreenCombo->setMaxVisibleItems(std::max(1, ScreenCombo->count()));
  ScreenCombo->setEnabled(LModes.GetCount() > 1);
  ScreenChange();
}

void TMainForm::ScreenChange() {
  if (FInScreenChange) return;
  const int LPlatform = PlatformCombo->currentIndex(), LMode = ScreenCombo->currentIndex();
  if (LPlatform < 0 || LMode < 0) return;
  FInScreenChange = true;
  setUpdatesEnabled(false);
  FDest->BeginUpdate();
  try {
    delete EnginePanel;
    EnginePanel = nullptr;
    SavePaletteAction->SetDestPalette(nullptr);
    const TKvDestEngineClass* LClass = DestEngineList().GetSubTypes(LPlatform).GetObject(LMode);
    FDest->SetEngine(*LClass);
    EnginePanel = new TKvDestEngineUIPanel(ParametersPanel, FDest->CreateUI());
    EnginePanel->SetSource(FSource.get());
    EnginePanel->SetDest(FDest.get());
    EnginePanel->UpdateControls();
    EnginePanel->CheckOptions();
    if (TKvDestPalette* LStrip = EnginePanel->GetResultPaletteStrip()) {
      SavePaletteAction->SetDestPalette(LStrip);
      LStrip->setContextMenuPolicy(Qt::ActionsContextMenu);
      if (!EnginePanel->IsResultStripReadOnly()) LStrip->addAction(OpenPaletteAction);
      LStrip->addAction(SavePaletteAction);
    }
    EnginePanel->OnArrangeRequest = [this] {
      if (CanArrange()) ArrangeControls();
    };
    EnginePanel->show();
  } catch (...) {
    FDest->EndUpdate();
    setUpdatesEnabled(true);
    FInScreenChange = false;
    throw;
  }
  FDest->EndUpdate();
  if (IsInitialized()) RefreshUI();
  setUpdatesEnabled(true);
  FInScreenChange = false;
  // The platform goes with its screen, so that the pair stays whole.
  SetLastPlatformModeSetting(PlatformCombo->currentText().toStdString(), ScreenCombo->currentText().toStdString());
}

namespace {

// The character counts of the window's sizes suit narrow fonts; with a wider
// one they would exceed a small screen, and a window must fit the screen it
// opens on.
TnoxSize CapToWorkArea(const QWidget* AForm, TnoxSize ASize, bool AClient) {
  TnoxMonitorInfo LInfo;
  if (!GetMonitorInfo(MonitorFromWindow(AForm), LInfo)) return ASize;
  const QMargins LFrame = AClient ? GetFrameMargins(AForm) : QMargins();
  ASize.Width = std::min(ASize.Width, LInfo.Work.Width() - LFrame.left() - LFrame.right());
  ASize.Height = std::min(ASize.Height, LInfo.Work.Height() - LFrame.top() - LFrame.bottom());
  return ASize;
}

}  // namespace

TnoxSize TMainForm::GetMinSize() {
  TnoxShellUI& UI = *GetShellUI();
  const int LMenu = MainMenu->sizeHint().height();
  // Views as wide as the file list, each a few lines high, with their labels,
  // and the file list beside them while it shows.
  int LViewsWidth = 2 * UI.MarginX + UI.CharsToWidth(20);
  if (FileList->isVisibleTo(this)) LViewsWidth += FileList->width() + UI.MarginX;
  const int LViewsHeight = 2 * UI.MarginY + UI.UnrelatedSpacingY + 2 * UI.LabelSpacingY + SourceLabel->height() +
                           ResultLabel->height() + 2 * UI.LinesToHeight(3);
  const QMargins LFrame = GetFrameMargins(this);
  // The panel's frame has its width, bar included, from ResizeControls.
  const TnoxSize LClient{LViewsWidth + ParametersScroll->width(),
                         LMenu + std::max(LViewsHeight, FParametersNeed)};
  return CapToWorkArea(this,
                       TnoxSize{LClient.Width + LFrame.left() + LFrame.right(),
                                LClient.Height + LFrame.top() + LFrame.bottom()},
                       false);
}

void TMainForm::ApplyMinSize() {
  if (!IsInitialized() || GetBoundsUpdateLevel() > 0) return;
  const TnoxSize LMin = GetMinSize();
  setMinimumSize(std::max(0, LMin.Width - FrameWidth()), std::max(0, LMin.Height - FrameHeight()));
}

TnoxSize TMainForm::GetInitialClientSize() {
  TnoxShellUI* UI = GetShellUI();
  return CapToWorkArea(this, TnoxSize{UI->CharsToWidth(160), UI->CharsToWidth(129)}, true);
}

int TMainForm::ParametersWidth(TnoxShellUI& UI) {
  const QString LFont = UI.Font.key() + QString(" %1 %2").arg(UI.DpiX).arg(UI.MarginX);
  if (FParametersWidth > 0 && LFont == FParametersWidthFont) return FParametersWidth;
  int LWidth = std::max(UI.CharsToWidth(63), 2 * UI.MarginX + 360);
  TKvDestEngineList& LEngines = DestEngineList();
  // The lists' row with the longest mode name of any platform.
  TnoxShellComboBox LModes(ParametersPanel);
  LModes.hide();
  LModes.setFont(ScreenCombo->font());
  for (int p = 0; p < LEngines.GetCount(); ++p)
    for (int m = 0; m < LEngines.GetSubTypes(p).GetCount(); ++m) LModes.addItem(Q(LEngines.GetSubTypes(p).GetString(m)));
  const int LListsRow = UI.MarginX + FPlatformLabel->width() + UI.LabelSpacingX + PlatformCombo->width() +
                        UI.UnrelatedSpacingX + FScreenLabel->width() + UI.LabelSpacingX +
                        LModes.sizeHint().width() + UI.MarginX;
  LWidth = std::max(LWidth, LListsRow);
  // Every converter's panel as it starts.
  for (int p = 0; p < LEngines.GetCount(); ++p)
    for (int m = 0; m < LEngines.GetSubTypes(p).GetCount(); ++m) {
      const TKvDestEngineClass* LClass = LEngines.GetSubTypes(p).GetObject(m);
      if (!LClass) continue;
      try {
        std::unique_ptr<TKvDestEngine> LEngine = LClass->Create();
        std::unique_ptr<TKvDestEngineOptions> LOptions = LEngine->CreateOptions();
        TKvDestEngineUIPanel LPanel(ParametersPanel, LEngine->CreateUI(LOptions.get()));
        LPanel.hide();
        LPanel.ResizeControls(UI);
        LWidth = std::max(LWidth, LPanel.GetRequiredWidth());
      } catch (...) {
        // A panel that cannot be built here fails again, with its message,
        // when the user picks its mode.
      }
    }
  FParametersWidth = LWidth;
  FParametersWidthFont = LFont;
  return LWidth;
}

void TMainForm::ResizeControls() {
  TnoxShellUIForm::ResizeControls();
  TnoxShellUI& UI = *GetShellUI();
  FileList->resize(UI.CharsToWidth(20), FileList->height());
  for (TLabel* L : {FilesLabel, SourceLabel, ResultLabel, FParametersLabel, FPlatformLabel, FScreenLabel})
    L->AdjustBounds();
  FCommonSeparator->AdjustBounds();
  // The lists are never narrower than their longest entry.
  PlatformCombo->resize(std::max(UI.CharsToWidth(20), PlatformCombo->sizeHint().width()),
                        PlatformCombo->sizeHint().height());
  ScreenCombo->resize(ScreenCombo->width(), ScreenCombo->sizeHint().height());
  if (EnginePanel) EnginePanel->ResizeControls(UI);
  // Wide enough for whatever the lists and any converter's controls need,
  // also while the scroll bar shows.
  ParametersScroll->resize(ParametersWidth(UI) + ParametersScroll->BarWidth(), ParametersScroll->height());
}

void TMainForm::ArrangeControls() {
  TnoxShellUIForm::ArrangeControls();
  const int LMenuHeight = MainMenu->sizeHint().height();
  MainMenu->setGeometry(0, 0, width(), LMenuHeight);
  ParametersScroll->setGeometry(width() - ParametersScroll->width(), LMenuHeight, ParametersScroll->width(),
                                height() - LMenuHeight);
  ArrangeViews();
  LayoutParameters();
}

void TMainForm::ArrangeViews() {
  TnoxShellUI& UI = *GetShellUI();
  const int LTop = MainMenu->sizeHint().height();
  const int CW = width() - ParametersScroll->width(), CH = height() - LTop;
  int LLeft = UI.MarginX, LWidth = CW - UI.MarginX;
  if (FileList->isVisibleTo(this)) {
    FilesLabel->move(0, LTop + UI.MarginY);
    FileList->setGeometry(UI.MarginX, FilesLabel->y() + FilesLabel->height() + UI.LabelSpacingY, FileList->width(),
                          LTop + CH - UI.MarginY - (FilesLabel->y() + FilesLabel->height() + UI.LabelSpacingY));
    FilesLabel->move(UI.MarginX + (FileList->width() - FilesLabel->width()) / 2, FilesLabel->y());
    LLeft = 2 * UI.MarginX + FileList->width();
    LWidth = CW - LLeft - UI.MarginX;
  }
  LWidth = std::max(LWidth, 10);
  if (HideSource) {
    const int H = CH - 2 * UI.MarginY - UI.LabelSpacingY - ResultLabel->height();
    ResultView->setGeometry(LLeft, LTop + CH - UI.MarginY - H, LWidth, std::max(H, 10));
  } else {
    const int H = std::max(10, (CH - 2 * UI.MarginY - UI.UnrelatedSpacingY - 2 * UI.LabelSpacingY -
                                SourceLabel->height() - ResultLabel->height()) /
                                   2);
    SourceLabel->move(LLeft + (LWidth - SourceLabel->width()) / 2, LTop + UI.MarginY);
    SourceView->setGeometry(LLeft, SourceLabel->y() + SourceLabel->height() + UI.LabelSpacingY, LWidth, H);
    ResultView->setGeometry(LLeft, LTop + CH - UI.MarginY - H, LWidth, H);
  }
  ResultLabel->move(LLeft + (LWidth - ResultLabel->width()) / 2,
                    ResultView->y() - UI.LabelSpacingY - ResultLabel->height());
}

void TMainForm::LayoutParameters() {
  ParametersScroll->Arrange([this](int AWidth) { return PlaceParameters(AWidth); });
  // A converter whose panel needs another height gives the window another
  // minimum, once the layout that found it is over.
  if (FParametersNeed != FMinSizeNeed) {
    FMinSizeNeed = FParametersNeed;
    QMetaObject::invokeMethod(this, [this] { ApplyMinSize(); }, Qt::QueuedConnection);
  }
}

int TMainForm::PlaceParameters(int W) {
  TnoxShellUI& UI = *GetShellUI();
  ParametersPanel->resize(W, ParametersPanel->height());
  FParametersLabel->move((W - FParametersLabel->width()) / 2, UI.MarginY);
  const int LSepTop = FParametersLabel->y() + FParametersLabel->height() + UI.UnrelatedSpacingY;
  FCommonSeparator->setGeometry(UI.MarginX, LSepTop, W - 2 * UI.MarginX, FCommonSeparator->height());
  const int LComboTop = LSepTop + FCommonSeparator->height() + UI.UnrelatedSpacingY;
  FPlatformLabel->move(UI.MarginX, LComboTop);
  PlatformCombo->move(UI.MarginX + FPlatformLabel->width() + UI.LabelSpacingX, LComboTop);
  UI.CenterOnComboBox(FPlatformLabel, PlatformCombo);
  FScreenLabel->move(PlatformCombo->x() + PlatformCombo->width() + UI.UnrelatedSpacingX, LComboTop);
  const int LScreenLeft = FScreenLabel->x() + FScreenLabel->width() + UI.LabelSpacingX;
  ScreenCombo->setGeometry(LScreenLeft, LComboTop, std::max(20, W - UI.MarginX - LScreenLeft), ScreenCombo->height());
  UI.CenterOnComboBox(FScreenLabel, ScreenCombo);
  int LBottom = ScreenCombo->y() + ScreenCombo->height();
  FParametersNeed = LBottom + UI.MarginX;
  if (EnginePanel) {
    const int LTop = LBottom + UI.UnrelatedSpacingY;
    // The engine panel reaches MarginX from the bottom of the window's
    // space, or further down when its controls need more.
    const int LSpace = std::max(10, ParametersScroll->height() - UI.MarginX - LTop);
    EnginePanel->setGeometry(0, LTop, W, LSpace);
    int LPanelTop = 0;
    EnginePanel->ArrangeControls(UI, LPanelTop);
    const QRect LControls = EnginePanel->childrenRect();
    const int LControlsHeight = LControls.isEmpty() ? 0 : LControls.bottom() + 1;
    FParametersNeed = LTop + LControlsHeight + UI.MarginX;
    const int LHeight = std::max(LSpace, LControlsHeight);
    if (LHeight != LSpace) EnginePanel->resize(W, LHeight);
    LBottom = LTop + LHeight;
  }
  return LBottom + UI.MarginX;
}

// ---- drag and drop ----

bool TMainForm::CanAcceptDrop(const QMimeData* AData, Qt::DropActions AActions) const {
  if (!AData || !(AActions & Qt::CopyAction)) return false;
  try {
    return TKvSource::CanLoadFrom(ProbeOfferFromMimeData(AData));
  } catch (...) {
    return false;
  }
}

void TMainForm::dragEnterEvent(QDragEnterEvent* AEvent) {
  if (CanAcceptDrop(AEvent->mimeData(), AEvent->possibleActions())) {
    AEvent->setDropAction(Qt::CopyAction);
    AEvent->accept();
  } else {
    AEvent->ignore();
  }
}

void TMainForm::dragMoveEvent(QDragMoveEvent* AEvent) {
  if (CanAcceptDrop(AEvent->mimeData(), AEvent->possibleActions())) {
    AEvent->setDropAction(Qt::CopyAction);
    AEvent->accept();
  } else {
    AEvent->ignore();
  }
}

void TMainForm::dropEvent(QDropEvent* AEvent) {
  if (!CanAcceptDrop(AEvent->mimeData(), AEvent->possibleActions())) {
    AEvent->ignore();
    return;
  }
  AEvent->setDropAction(Qt::CopyAction);
  AEvent->accept();
  try {
    DropOffer(OfferFromMimeData(AEvent->mimeData()));
  } catch (const std::exception& E) {
    ShowError(this, E);
  }
}

void TMainForm::DropOffer(const TnoxShellDataOffer& AOffer) {
  if (!TKvSource::CanLoadFrom(AOffer)) return;
  std::error_code LError;
  if (!AOffer.Bitmap && AOffer.Files.size() == 1 && std::filesystem::is_directory(AOffer.Files[0], LError)) {
    FSourceFiles->OpenFolder(AOffer.Files[0]);
    return;
  }
  if (!FSourceFiles->GetFiles().empty()) FSourceFiles->Clear();
  FSource->LoadFromDataObject(AOffer);
}
