// The main window: the three documents, the file list, the two views scrolled
// together, the Parameters panel with the platform and screen lists and the
// chosen converter's option panel, the actions and menus, and dropping of
// pictures, file lists and folders.
#pragma once

#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "app/KvDest.h"
#include "app/KvSource.h"
#include "app/qt/KvActions.h"
#include "app/qt/KvControls.h"
#include "app/qt/KvEngineUI.h"
#include "app/qt/KvViews.h"
#include "app/qt/LoadScrFormUnit.h"
#include "shell/qt/noxShellDialogs.h"
#include "shell/qt/noxShellFormEx.h"

// The program's version, compiled into the program; empty when unknown.
std::string GetProductVersion();
void SetProductVersion(const std::string& AVersion);

// The About box: the program's name and version.
class TAboutForm : public TnoxShellCustomDialogForm {
public:
  explicit TAboutForm(QWidget* AOwner);
  QIcon GetDialogIcon(int32_t AWidth, int32_t AHeight) override;
};

// Qt timers of the GUI thread for the documents, and its event queue.
class TKvQtTimerFactory : public TKvTimerFactory {
public:
  std::unique_ptr<TKvTimer> CreateTimer() override;
  void Post(std::function<void()> AHandler) override;

private:
  // What posted handlers run in: the queue drops those still waiting when it
  // goes.
  QObject FReceiver;
};

// The list of the opened folder's pictures. A file is loaded only when the
// user picks it: a click on its entry (also on the entry already shown), the
// end of a drag over the entries, a key that moves the list (arrows, pages,
// typed letters) or Space or Enter on the current entry. The list that gains
// the focus, or whose current entry is set by the program, loads nothing.
// The list marks the file last picked: the file shown, a file that failed
// to open (nothing shown), or a file whose import the user cancelled (the
// picture before it stays shown), so the keys go on past it.
class TKvSourceFileList : public QListWidget, public TObject, public IKvSourceFilesClient {
public:
  explicit TKvSourceFileList(QWidget* AParent);
  ~TKvSourceFileList() override;
  void SetSourceFiles(TKvSourceFiles* AFiles);
  void SetSource(TKvSource* ASource) { FSource = ASource; }
  void SourceFilesChanged() override;
  // Loads the file of row ARow (nothing for a row out of range).
  void LoadRow(int ARow);

protected:
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;

private:
  TKvSourceFiles* FFiles = nullptr;
  TKvSource* FSource = nullptr;
  // The left button went down over the list, and the current row then.
  bool FPressed = false;
  int FRowBeforePress = -1;
};

// The frame of the Parameters panel: the panel scrolls vertically when it is
// taller than the window leaves it, and keeps its width. A control that takes
// the focus is scrolled into view. The wheel over a list, a track bar or an
// edit that has not the focus changes nothing: it scrolls the panel when the
// panel scrolls. A control with the focus takes the wheel.
class TKvParametersScroll : public QScrollArea {
public:
  explicit TKvParametersScroll(QWidget* AParent);
  ~TKvParametersScroll() override;
  // The width the vertical scroll bar takes when it shows.
  int BarWidth() const;
  // Lays out the panel: AArrange places its controls for a panel width and
  // answers the height they take; the bar shows when that is more than the
  // frame's height.
  void Arrange(const std::function<int(int)>& AArrange);
  // Scrolls so that the whole of a control of the panel shows.
  void ShowWhole(QWidget* AControl);

protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
  void KeepTheWheelFromTakingTheFocus();

  QMetaObject::Connection FFocusWatch;
};

class TMainForm : public TnoxShellUIForm, public TObject, public IKvSourceFilesClient, public IKvSourceClient {
public:
  // ATimers and AWorkers default to Qt timers and threads.
  TMainForm(TKvTimerFactory* ATimers = nullptr, TKvWorkerLauncher* AWorkers = nullptr);
  ~TMainForm() override;

  void AfterConstruction() override;
  // The least the window needs: the Parameters panel whole (as high as its
  // controls for the chosen converter, as wide as the widest converter's),
  // beside the file list while it shows and views that show a few lines;
  // within the screen's work area, where a taller panel scrolls.
  TnoxSize GetMinSize() override;
  TnoxSize GetInitialClientSize() override;
  void ResizeControls() override;
  void ArrangeControls() override;

  void PlatformChange();
  void ScreenChange();
  void ViewHideSourceMenuItemClick();
  void UpdateActions();
  void UpdateCaption();
  void AboutMenuItemClick();
  // Opens the first menu of the menu bar, for the keyboard.
  void OpenFirstMenu();
  // Takes the keyboard from the menu bar back to the control that had it.
  void LeaveMenuBar();

  // IKvSourceFilesClient / IKvSourceClient
  void SourceFilesChanged() override;
  void PictureChanged(TBitmap32*) override {}
  void SourceChanged(TBitmap32*, TKvPalette256*, TKvPalette256*) override { UpdateCaption(); }

  // Hands a dropped offer to the documents as a drop does.
  void DropOffer(const TnoxShellDataOffer& AOffer);

  TKvSourceFiles* SourceFiles() const { return FSourceFiles.get(); }
  TKvSource* Source() const { return FSource.get(); }
  TKvDest* Dest() const { return FDest.get(); }
  TnoxShellComboBox* PlatformCombo = nullptr;
  TnoxShellComboBox* ScreenCombo = nullptr;
  TKvDestEngineUIPanel* EnginePanel = nullptr;
  TKvDestOriginalImage* SourceView = nullptr;
  TKvDestImage* ResultView = nullptr;
  TLabel* SourceLabel = nullptr;
  TLabel* ResultLabel = nullptr;
  TLabel* FilesLabel = nullptr;
  TKvSourceFileList* FileList = nullptr;
  // The panel of the parameters, inside its scrolling frame at the right.
  QWidget* ParametersPanel = nullptr;
  TKvParametersScroll* ParametersScroll = nullptr;
  QMenuBar* MainMenu = nullptr;
  bool HideSource = false;

  // The actions, by what they do.
  TKvOpenAction* OpenAction = nullptr;
  TKvOpenFolderAction* OpenFolderAction = nullptr;
  TKvPasteAction* PasteAction = nullptr;
  TKvRegionAction* RegionAction = nullptr;
  TKvCloseAction* CloseAction = nullptr;
  TKvBatchConvertAction* BatchAction = nullptr;
  TKvOpenPaletteAction* OpenPaletteAction = nullptr;
  TKvSavePaletteAction* SavePaletteAction = nullptr;
  TKvDestCopyAction* CopyAction = nullptr;
  TKvDestPasteAction* PasteResultAction = nullptr;
  TKvDestSaveAsBmpAction* SaveBmpAction = nullptr;
  TKvDestSaveAsPngAction* SavePngAction = nullptr;
  TKvDestSaveAsGifAction* SaveGifAction = nullptr;
  TKvDestSaveAsScrAction* SaveScrActions[5] = {};
  TKvDestViewZoomAction* ZoomActions[5] = {};
  TKvDestViewNativePARAction* NativePARAction = nullptr;
  TKvDestViewNativeImageAction* FlickerAction = nullptr;
  QAction* HideSourceMenuItem = nullptr;
  std::vector<TnoxShellAction*> Actions;

protected:
  // Watches the keys of the window for a lone Alt, an Alt+letter that is no
  // shortcut, Escape in a menu of the bar, and the letters typed in any open
  // menu of the program.
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
  void dragEnterEvent(QDragEnterEvent* AEvent) override;
  void dragMoveEvent(QDragMoveEvent* AEvent) override;
  void dropEvent(QDropEvent* AEvent) override;

private:
  // The steps of the constructor, in the order it takes them.
  void MakeDocuments(TKvTimerFactory& ATimers, TKvWorkerLauncher& AWorkers);
  void MakeViews();
  void MakePlatformLists();
  void MakeActions();
  void LinkDocuments();
  void ConnectLists();

  void ArrangeViews();
  void LayoutParameters();
  // Gives the window the minimum GetMinSize answers now.
  void ApplyMinSize();
  // Places the panel's controls at the panel width AWidth; answers the
  // height they need.
  int PlaceParameters(int AWidth);
  // The Parameters panel's width: the widest of every registered converter's
  // panel and of the lists' row with the longest platform and mode names, so
  // that the views never move when the mode changes. Measured once per font.
  int ParametersWidth(TnoxShellUI& UI);
  void BuildMenus();
  template <class T>
  T* AddAction(T* AAction, TKvSourceFiles* AFiles, TKvSource* ASource, TKvDest* ADest);
  bool CanAcceptDrop(const QMimeData* AData, Qt::DropActions AActions) const;

  std::unique_ptr<TKvTimerFactory> FOwnTimers;
  std::unique_ptr<TKvWorkerLauncher> FOwnWorkers;
  TKvImportDialogChooser FImportChooser;
  std::unique_ptr<TKvSourceFiles> FSourceFiles;
  std::unique_ptr<TKvSource> FSource;
  std::unique_ptr<TKvDest> FDest;
  std::unique_ptr<TKvBaseDestImageScroll> FViewScroll;
  TLabel* FParametersLabel = nullptr;
  TKvSeparator* FCommonSeparator = nullptr;
  TLabel* FPlatformLabel = nullptr;
  TLabel* FScreenLabel = nullptr;
  QMenu* FPalettePopup1 = nullptr;
  QMenu* FPalettePopup2 = nullptr;
  // The idle update of the actions, on a timer of the injected factory.
  std::unique_ptr<TKvActionUpdater> FIdleUpdate;
  bool FInScreenChange = false;
  // Alt is down and no other key or button was pressed since.
  bool FAltAlone = false;
  int FParametersWidth = 0;
  QString FParametersWidthFont;
  // The height the Parameters panel's controls take, as last laid out, and
  // the one the window's minimum was last given.
  int FParametersNeed = 0;
  int FMinSizeNeed = -1;
};
