/*
 * These are the menu commands and the real file dialogs behind FileDialogs(). An action asks
 * through those hooks; an empty answer stops it, otherwise the chosen folder is stored as the path
 * or palette path setting before the load or save runs. The region and batch commands go through
 * function hooks that do nothing until the main window sets them. The save-as classes share
 * DoExecute and SaveResult and differ only in SavePicture, while a TFileSetWriter collects the
 * result and its frames and commits them together.
 */
#include "app/qt/KvActions.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMimeData>
#include <filesystem>

#include "app/KvControls.h"
#include "app/KvGraphics.h"
#include "app/qt/KvQtPictures.h"
#include "app/qt/KvViews.h"
#include "core/KvBitmap.h"
#include "core/KvStream.h"
#include "rtl/KvClasses.h"
#include "shell/noxShellBaseExtensionFilters.h"
#include "shell/qt/noxShellDataOffer.h"
#include "shell/qt/noxShellDialogs.h"
#include "shell/qt/noxShellFilters.h"

// Both stay empty until assigned, and the region and batch actions test them before calling.
std::function<void(QWidget*, TKvSource&, TRect&, TKvDestEngineOptions*)> RunRegionDialog;
std::function<void(QWidget*, TKvSourceFiles*, TKvDest&)> RunBatchDialog;

namespace {

QString Q(const std::string& A) { return QString::fromStdString(A); }

// A cancelled dialog gives an empty QString, which becomes the empty string that means cancelled.
std::string RealOpenFile(QWidget* AOwner, const std::string& AFilter, const std::string& AInitialDir) {
  return QFileDialog::getOpenFileName(AOwner, QString(), Q(AInitialDir), FilterToQtFilterString(AFilter))
      .toStdString();
}

// The folder of a chosen file, with its trailing delimiter.
std::string FolderOf(const std::string& AFileName) { return ExtractFilePath(AFileName); }

// The name offered for a file made from the source's picture.
std::string OfferedName(TKvSource* ASource, const std::string& AExt) {
  // Without a source, an empty name is passed on to KvOfferedFileName.
  return KvOfferedFileName(ASource ? ASource->GetFileName() : std::string(), AExt);
}

// A file that a save would replace, also one the dialog could not show.
bool FileExists(const std::string& AFileName) {
  // symlink_status counts a dangling link as a file that exists. An error other than not-found
  // yields type none, which also counts as existing, so the save asks rather than replacing
  // without a word.
  std::error_code LError;
  return std::filesystem::symlink_status(AFileName, LError).type() != std::filesystem::file_type::not_found;
}

TnoxShellDataOffer ClipboardOffer() {
  const QMimeData* LData = QApplication::clipboard()->mimeData();
  // With no clipboard data, an exception is thrown instead of an empty offer being returned.
  if (!LData) throw EOleSysError("The clipboard cannot be read", static_cast<HRESULT>(0x800401D3u));
  return OfferFromMimeData(LData);
}

}  // namespace

std::string SaveFileDialog(QWidget* AOwner, const std::string& AFilter, const std::string& AInitialDir,
                           const std::string& AFileName, const std::string& ADefaultExt) {
  std::string LFolder = AInitialDir, LName = AFileName;
  // The loop runs until the user accepts a file or cancels; each No to the replace question opens
  // the dialog again.
  for (;;) {
    QFileDialog LDialog(AOwner, QString(), Q(KvShownFileName(LFolder)), FilterToQtFilterString(AFilter));
    LDialog.setAcceptMode(QFileDialog::AcceptSave);
    LDialog.setDefaultSuffix(Q(ADefaultExt));
    if (!LName.empty()) LDialog.selectFile(Q(KvShownFileName(LName)));
    // Cancelling, or accepting with no file, returns the empty string.
    if (LDialog.exec() != QDialog::Accepted || LDialog.selectedFiles().isEmpty()) return std::string();
    const std::string LAnswer = LDialog.selectedFiles().first().toStdString();
    // This rebuilds the full name that was offered, adding "/" only when the folder lacks one:
    // "/pics" and "a.png" give "/pics/a.png".
    const std::string LOffered =
        LFolder.empty() ? LName : LFolder + (LFolder.back() == '/' ? "" : "/") + LName;
    const std::string LFile = KvAnsweredFileName(LOffered, LAnswer);
    // The dialog asked before replacing a file it showed; one under bytes it
    // could not show is asked for here, and No goes back to the dialog.
    if (LFile == LAnswer || !FileExists(LFile)) return LFile;
    const QString LText = Q(KvShownFileName(ExtractFileName(LFile))) + " already exists.\nDo you want to replace it?";
    if (ShowShellMessageBox(AOwner, QString(), LText, QString(), QString(), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2,
                            nullptr) == IDYES)
      return LFile;
    // After a No, the dialog reopens in the file's folder with its name, keeping its original
    // bytes.
    LFolder = ExtractFilePath(LFile);
    LName = ExtractFileName(LFile);
  }
}

std::string SelectFolder(QWidget* AOwner, const std::string& AInitialFolder, bool ANoNewFolder) {
  QFileDialog::Options LOptions = QFileDialog::ShowDirsOnly;
  (void)ANoNewFolder;
  // The picker starts at the folder FindExistingFolder gives for AInitialFolder; cancelling
  // returns the empty string.
  return QFileDialog::getExistingDirectory(AOwner, QString(), Q(FindExistingFolder(AInitialFolder)), LOptions)
      .toStdString();
}

TKvFileDialogs& FileDialogs() {
  // The set is built once and returned by reference, so its members can be replaced.
  static TKvFileDialogs LDialogs{RealOpenFile, SaveFileDialog, SelectFolder};
  return LDialogs;
}

const TKvActionDesktop& QtActionDesktop() {
  // The probe reports false when the clipboard has no data; otherwise it fills AOffer and reports
  // true.
  static const TKvActionDesktop LDesktop{[](TnoxShellDataOffer& AOffer) {
                                           const QMimeData* LData = QApplication::clipboard()->mimeData();
                                           if (!LData) return false;
                                           AOffer = ProbeOfferFromMimeData(LData);
                                           return true;
                                         },
                                         IsDwmFlushAvailable()};
  return LDesktop;
}

// The caption, shortcut and checkable flag are read from the rule once, here; a shortcut is set
// only when the rule gives one.
TKvRuleAction::TKvRuleAction(QObject* AOwner, TKvActionKind AKind, int AIndex)
    : TnoxShellAction(AOwner), FRule(AKind, AIndex) {
  FRule.SetDesktop(&QtActionDesktop());
  setText(Q(FRule.GetDefaultCaption()));
  if (!FRule.GetShortCut().empty()) setShortcut(QKeySequence(Q(FRule.GetShortCut())));
  setCheckable(FRule.IsCheckable());
}

QString TKvRuleAction::QueryCaption() { return Q(FRule.QueryCaption()); }

// ---- source actions ----

void TKvOpenAction::DoExecute() {
  TnoxShellFilterArray LFilter;
  LFilter.AddWithDescription("*.bmp;*.png;*.jpg;*.gif", "Images");
  LFilter.Add("*.bmp");
  LFilter.Add("*.png");
  LFilter.Add("*.jpg");
  LFilter.Add("*.gif");
  LFilter.AddWithDescription("*.*", "Any file");
  const std::string LFile = FileDialogs().OpenFile(GetErrorOwnerWindow(), LFilter.GetFilter(), GetPathSetting());
  if (LFile.empty()) return;
  SetPathSetting(FolderOf(LFile));
  // A single opened file replaces a loaded folder list, so that list is cleared first, and only
  // when it holds files.
  if (SourceFiles() && !SourceFiles()->GetFiles().empty()) SourceFiles()->Clear();
  Source()->LoadFromFile(LFile);
}

void TKvOpenFolderAction::DoExecute() {
  const std::string LFolder = FileDialogs().SelectFolder(GetErrorOwnerWindow(), GetPathSetting(), true);
  if (LFolder.empty()) return;
  SetPathSetting(LFolder);
  SourceFiles()->OpenFolder(LFolder);
}

void TKvPasteAction::DoExecute() { Source()->LoadFromDataObject(ClipboardOffer()); }

void TKvRegionAction::DoExecute() {
  if (!RunRegionDialog) return;
  // The region is edited in a copy, which is written back to the source once the dialog returns.
  TRect LRect = Source()->GetRegion();
  RunRegionDialog(GetErrorOwnerWindow(), *Source(), LRect, Dest()->GetOptions());
  Source()->SetRegion(LRect);
}

void TKvCloseAction::DoExecute() {
  Source()->Close();
  // The file list may be absent, so it is cleared only when it exists.
  if (SourceFiles()) SourceFiles()->Clear();
}

void TKvBatchConvertAction::DoExecute() {
  if (RunBatchDialog) RunBatchDialog(GetErrorOwnerWindow(), SourceFiles(), *Dest());
}

// ---- palettes ----

void TKvOpenPaletteAction::DoExecute() {
  TnoxShellFilterArray LFilter;
  LFilter.AddWithDescription("*.pal;*.act;*.gpl;*.png;*.bmp;*.gif", "Palettes");
  for (const char* p : {"*.pal", "*.act", "*.gpl", "*.png", "*.bmp", "*.gif"}) LFilter.Add(p);
  const std::string LFile =
      FileDialogs().OpenFile(GetErrorOwnerWindow(), LFilter.GetFilter(), GetPalettePathSetting());
  if (LFile.empty()) return;
  SetPalettePathSetting(FolderOf(LFile));
  PaletteList().LoadPalette(LFile);
}

bool TKvSavePaletteAction::QueryEnabled() {
  // The rule is handed the palette on each query; the QPointer turns null once the palette object
  // is destroyed, and the rule then gets null.
  FRule.SetPalette(FDestPalette ? &FDestPalette->GetPalette() : nullptr);
  return FRule.QueryEnabled();
}

void TKvSavePaletteAction::DoExecute() {
  TnoxShellFilterArray LFilter;
  LFilter.Add("*.pal");
  const std::string LFile = FileDialogs().SaveFile(GetErrorOwnerWindow(), LFilter.GetFilter(), GetPalettePathSetting(),
                                                   OfferedName(FRule.GetSource(), ".pal"), "pal");
  if (LFile.empty()) return;
  SetPalettePathSetting(FolderOf(LFile));
  FDestPalette->GetPalette().SaveToFile(LFile);
}

// ---- result actions ----

void TKvDestCopyAction::DoExecute() {
  // The clipboard is cleared before the image is set.
  QApplication::clipboard()->clear();
  QApplication::clipboard()->setImage(KvBitmapToQImage(*Dest()->GetResultBitmap()));
}

void TKvDestPasteAction::DoExecute() { Dest()->PasteResult(ClipboardOffer()); }

void TKvDestSaveAsBmpAction::SavePicture(TKvBitmap& ABitmap, const std::string& AFileName, TFileSetWriter& AFiles) {
  SaveKvBitmapBMP(ABitmap, AFileName, AFiles);
}

void TKvDestSaveAsPngAction::SavePicture(TKvBitmap& ABitmap, const std::string& AFileName, TFileSetWriter& AFiles) {
  SaveKvBitmapPNG(ABitmap, AFileName, AFiles);
}

void TKvDestSaveAsGifAction::SavePicture(TKvBitmap& ABitmap, const std::string& AFileName, TFileSetWriter& AFiles) {
  SaveKvBitmapGIF(ABitmap, AFileName, AFiles);
}

void TKvDestSaveAsBmpAction::SaveResult(const std::string& AFileName) {
  // The writer collects every file; an exception before Commit means Commit is never reached.
  TFileSetWriter files;
  SavePicture(*Dest()->GetResultBitmap(), AFileName, files);
  if (TKvBitmapList* frames = Dest()->GetFrames())
    for (int i = 0; i < frames->GetCount(); ++i) SavePicture(*frames->GetBitmap(i), KvFrameFileName(AFileName, i), files);
  files.Commit();
}

void TKvDestSaveAsBmpAction::DoExecute() {
  // The filter takes the extension with "*." in front, while the dialog's default suffix takes it
  // bare.
  const std::string e = GetExtension();
  TnoxShellFilterArray LFilter;
  LFilter.Add("*." + e);
  const std::string LFile = FileDialogs().SaveFile(GetErrorOwnerWindow(), LFilter.GetFilter(), GetPathSetting(),
                                                   OfferedName(Source(), "." + e), e);
  if (LFile.empty()) return;
  SetPathSetting(FolderOf(LFile));
  SaveResult(LFile);
}

void TKvDestSaveAsScrAction::DoExecute() {
  // The stream is the one at this action's StreamIndex in the result.
  TKvStream* S = Dest()->GetStreams()->GetStream(StreamIndex);
  const std::string e = S->GetExtension();
  TnoxShellFilterArray LFilter;
  const std::string LPlatform =
      Dest()->GetEngine() ? Dest()->GetEngine()->ClassType().GetPlatformName() : std::string();
  LFilter.AddWithDescription("*." + e, LPlatform + " image");
  const std::string LFile = FileDialogs().SaveFile(GetErrorOwnerWindow(), LFilter.GetFilter(), GetPathSetting(),
                                                   OfferedName(Source(), "." + e), e);
  if (LFile.empty()) return;
  SetPathSetting(FolderOf(LFile));
  SaveKvStream(*S, LFile);
}

void TKvDestViewZoomAction::DoExecute() { Dest()->SetUserZoom(Zoom); }

void TKvDestViewNativePARAction::DoExecute() { Dest()->SetSquarePixels(!Dest()->GetSquarePixels()); }

void TKvDestViewNativeImageAction::DoExecute() { Dest()->SetShowFlicker(!Dest()->GetShowFlicker()); }
