/*
 * TKvSource holds the loaded picture, its palette and used colours, a file name and a region, and
 * hands its clients a picture of that region together with the palette. Files, streams, offered
 * bitmaps and importers all fill the document and then call Update(true), which rebuilds the
 * region picture and notifies clients; any failure empties the document and tells clients so.
 * TKvSourceFiles keeps a folder's files, sorted without regard to case, and follows a TKvSource as
 * one of its clients. TKvPaletteList gathers palette files, keeps GigaScreen-shaped palettes in a
 * list of their own, and lives in a global made by InitKvPaletteList and freed by
 * DoneKvPaletteList.
 */
#include "app/KvSource.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/KvControls.h"
#include "app/KvSourceEngines.h"
#include "bitmap/B32.h"
#include "core/KvPalette.h"
#include "rtl/KvClasses.h"
#include "rtl/KvReadFile.h"

namespace fs = std::filesystem;

namespace {

// Bytes are compared after std::tolower, and a name that is a prefix of the other sorts first:
// "Abc" equals "aBC", and "abc" sorts before "ABCD".
int CompareTextAscii(const std::string& A, const std::string& B) {
  const size_t LCount = std::min(A.size(), B.size());
  for (size_t i = 0; i < LCount; ++i) {
    const int LA = std::tolower(static_cast<unsigned char>(A[i]));
    const int LB = std::tolower(static_cast<unsigned char>(B[i]));
    if (LA != LB) return LA < LB ? -1 : 1;
  }
  return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

std::string BareFileName(const std::string& AFileName) { return fs::path(AFileName).filename().string(); }

// The kinds the picture decoders read; any other goes to the importers.
bool IsPictureKind(uint8_t AKind) { return AKind >= kvftBMP && AKind <= kvftGIF; }

// The kind of a picture stream; streams too short to tell are no picture.
uint8_t SafeDetectFileType(std::istream& AStream) {
  try {
    return DetectFileType(AStream);
  } catch (const EReadError&) {
    // The stream's error flags are cleared, so LoadFromFile can still pass the same stream to the
    // importers.
    AStream.clear();
    return kvftUnknown;
  }
}

// Null until InitKvPaletteList and again after DoneKvPaletteList; PaletteList throws while it is
// null.
std::unique_ptr<TKvPaletteList> GPaletteList;

}  // namespace

// TKvClientList

void TKvClientList::Add(TObject* AClient) { FItems.push_back(AClient); }

// Only the first match is removed; since Add does not check for duplicates, a client added twice
// is still listed after one Remove.
void TKvClientList::Remove(TObject* AClient) {
  auto LIt = std::find(FItems.begin(), FItems.end(), AClient);
  if (LIt != FItems.end()) FItems.erase(LIt);
}

bool TKvClientList::Contains(TObject* AClient) const {
  return std::find(FItems.begin(), FItems.end(), AClient) != FItems.end();
}

// TKvSource

TKvSource::TKvSource() = default;

TKvSource::~TKvSource() {
  // Clients implementing IKvFreeNotification learn of the destruction, so holders such as
  // TKvSourceFiles can drop their pointer.
  TObject* LSelf = this;
  FClients.Notify<IKvFreeNotification>([&](IKvFreeNotification& C) { C.FreeNotification(LSelf); });
}

void TKvSource::AddClient(TObject* AClient) {
  FClients.Add(AClient);
  // A new source client gets the current state at once instead of waiting for the next change;
  // other objects are only listed.
  if (IKvSourceClient* LClient = dynamic_cast<IKvSourceClient*>(AClient)) {
    LClient->PictureChanged(FPicture.get());
    LClient->SourceChanged(FRegionPicture, FPalette.get(), FUsedColors.get());
  }
}

void TKvSource::RemoveClient(TObject* AClient) { FClients.Remove(AClient); }

// Neither FRegion nor the clients are touched here; callers handle both.
void TKvSource::ClearDocument() {
  FFileName.clear();
  FRegionPicture = nullptr;
  FRegionCopy.reset();
  FPicture.reset();
  FPalette.reset();
  FUsedColors.reset();
}

// Unlike ClearDocument, this also zeroes the region and tells every client that there is no
// picture, palette or used colours.
void TKvSource::FailLoad() {
  ClearDocument();
  FRegion = TRect{};
  FClients.Notify<IKvSourceClient>([](IKvSourceClient& C) {
    C.PictureChanged(nullptr);
    C.SourceChanged(nullptr, nullptr, nullptr);
  });
}

namespace {

std::string FolderOfFile(const std::string& AFileName) {
  const std::string LFolder = std::filesystem::path(AFileName).parent_path().string();
  // A bare file name has an empty parent, so the current folder is the one settled.
  return LFolder.empty() ? "." : LFolder;
}

// Settles the interrupted saves of AFolder, telling AOnNotice (when there is
// one) what the user must know, in one message.
void SettleFolderTelling(const std::string& AFolder, const TKvNoticeHandler& AOnNotice) {
  // Without a handler the saves are settled without collecting notices; otherwise notices "A" and
  // "B" reach the handler once as "A\nB", and none means no call.
  if (!AOnNotice) return SettleInterruptedSaves(AFolder);
  std::vector<std::string> LNotices;
  SettleInterruptedSaves(AFolder, &LNotices);
  std::string LText;
  for (const std::string& LNotice : LNotices) LText += (LText.empty() ? "" : "\n") + LNotice;
  if (!LText.empty()) AOnNotice(LText);
}

}  // namespace

void TKvSource::LoadFromFile(const std::string& AFileName) {
  // A save of this file (or of a set it belongs to) that was interrupted is
  // finished or undone first, so the file opens whole, old or new. Saves
  // through a link write where it leads, so that folder is settled as well.
  SettleFolderTelling(FolderOfFile(AFileName), FOnNotice);
  const std::string LTarget = FollowFileLinks(AFileName);
  // The target's folder is settled only when it differs, so no folder is settled twice.
  if (FolderOfFile(LTarget) != FolderOfFile(AFileName)) SettleFolderTelling(FolderOfFile(LTarget), FOnNotice);
  // Opened once, refusing at once whatever is no regular file; the kind found
  // at its start sends this one opening to a picture decoder or to the
  // importers.
  TKvFileInStream LFile(AFileName);
  const uint8_t LKind = SafeDetectFileType(LFile);
  if (IsPictureKind(LKind)) {
    // Only the bare name is kept, so FFileName holds no folder.
    LoadPicture(BareFileName(AFileName), LFile, LKind);
  } else {
    TKvFileLoadSource LSource(AFileName, LFile);
    Import(LSource, AFileName);
  }
}

void TKvSource::LoadFromStream(const std::string& AName, std::istream& AStream) {
  LoadPicture(AName, AStream, SafeDetectFileType(AStream));
}

void TKvSource::LoadPicture(const std::string& AName, std::istream& AStream, uint8_t AKind) {
  // The check comes before ClearDocument, so a refused kind leaves the current picture and its
  // clients as they were.
  if (!IsPictureKind(AKind)) throw Exception("Unknown image type");
  ClearDocument();
  FFileName = AName;
  // Any failure in decoding or in Update empties the document through FailLoad before the
  // exception moves on.
  try {
    DecodePicture(AStream, AKind, FPicture, FPalette, FUsedColors, kvdoAll);
    if (!FPicture) throw Exception("Unknown image type");
    Update(true);
  } catch (...) {
    FailLoad();
    throw;
  }
}

void TKvSource::LoadWithImporter(const std::string& AFileName) {
  TKvFileLoadSource LSource(AFileName);
  Import(LSource, AFileName);
}

void TKvSource::Import(TKvFileLoadSource& ASource, const std::string& AFileName) {
  // An empty file or a file no engine accepts throws before the document is touched.
  if (ASource.GetSize() == 0) throw Exception("Unknown image type");
  std::unique_ptr<TKvSourceEngineList> LEngines = ASource.FindEngines();
  if (LEngines->GetCount() == 0) throw Exception("Unknown image type");
  // With no chooser, or a chooser that returns no picture, Import returns quietly and the old
  // document stays.
  if (!FImportChooser) return;
  std::unique_ptr<TBitmap32> LPicture = FImportChooser->Choose(ASource, *LEngines);
  if (!LPicture) return;
  ClearDocument();
  FFileName = BareFileName(AFileName);
  FPicture = std::move(LPicture);
  Update(true);
}

void TKvSource::LoadFromBitmapHandle(const std::string& AName, const TnoxOfferBitmap& ABitmap) {
  ClearDocument();
  FFileName = AName;
  try {
    // The offered pixels seen as a 32-bit picture (B, G, R, unused bytes).
    TKvSourceImage LImage;
    LImage.Width = ABitmap.Width;
    LImage.Height = ABitmap.Height;
    LImage.BitCount = 32;
    LImage.Stride = ABitmap.Width * 4;
    // Sizes are multiplied in 64 bits so a large width and height cannot overflow: a 100 x 50
    // bitmap must bring exactly 5000 pixels.
    if (ABitmap.Width <= 0 || ABitmap.Height <= 0 ||
        static_cast<int64_t>(ABitmap.Width) * ABitmap.Height != static_cast<int64_t>(ABitmap.Pixels.size()))
      throw Exception("Unknown image type");
    LImage.Pixels.resize(ABitmap.Pixels.size() * 4);
    for (size_t i = 0; i < ABitmap.Pixels.size(); ++i) {
      const uint32_t LPixel = ABitmap.Pixels[i];
      // Bytes are taken low first: the pixel 0x11223344 gives 44, 33, 22, and the fourth byte is
      // always set to 0, whatever the top byte held.
      LImage.Pixels[i * 4 + 0] = static_cast<uint8_t>(LPixel);
      LImage.Pixels[i * 4 + 1] = static_cast<uint8_t>(LPixel >> 8);
      LImage.Pixels[i * 4 + 2] = static_cast<uint8_t>(LPixel >> 16);
      LImage.Pixels[i * 4 + 3] = 0;
    }
    DecodeBitmap(LImage, FPicture, FPalette, FUsedColors, kvdoBitmap | kvdoPalette | kvdoUsedColors);
    if (!FPicture) throw Exception("Unknown image type");
    Update(true);
  } catch (...) {
    FailLoad();
    throw;
  }
}

bool TKvSource::CanLoadFrom(const TnoxShellDataOffer& AOffer) {
  return TnoxShellDataObjectHDropFormatHelper::CanLoadFrom(AOffer) ||
         TnoxShellDataObjectBitmapFormatHelper::CanLoadFrom(AOffer);
}

void TKvSource::LoadFromDataObject(const TnoxShellDataOffer& AOffer) {
  // A bitmap is preferred when both forms are offered; it loads under the name "Unnamed", and a
  // null detached bitmap loads nothing.
  if (TnoxShellDataObjectBitmapFormatHelper::CanLoadFrom(AOffer)) {
    TnoxShellDataObjectBitmapFormatHelper LHelper;
    LHelper.LoadFrom(AOffer);
    std::unique_ptr<TnoxOfferBitmap> LBitmap = LHelper.DetachBitmap();
    if (LBitmap) LoadFromBitmapHandle("Unnamed", *LBitmap);
  } else if (TnoxShellDataObjectHDropFormatHelper::CanLoadFrom(AOffer)) {
    TnoxShellDataObjectHDropFormatHelper LHelper;
    LHelper.LoadFrom(AOffer);
    // Of several dropped files only the first is loaded.
    if (!LHelper.GetFiles().empty()) LoadFromFile(LHelper.GetFiles().front());
  }
}

void TKvSource::Close() {
  // Update(true) then tells clients there is no picture; FRegion keeps its old value, as Update
  // resets it only when a picture exists.
  ClearDocument();
  Update(true);
}

void TKvSource::SetRegion(const TRect& ARect) {
  // An unchanged region rebuilds nothing; a new one sends clients only SourceChanged.
  if (ARect == FRegion) return;
  FRegion = ARect;
  Update(false);
}

// FRegionPicture points either into FPicture or into FRegionCopy, both owned here, so it stays
// valid only until the next Update or ClearDocument.
void TKvSource::Update(bool AWholePicture) {
  if (AWholePicture && FPicture) FRegion = TRect{0, 0, FPicture->GetWidth(), FPicture->GetHeight()};
  FRegionCopy.reset();
  FRegionPicture = nullptr;
  if (FPicture) {
    // The whole picture drawn opaquely onto white is the picture itself, so
    // it is handed out as it is: a huge picture is not held twice.
    if (FRegion == FPicture->BoundsRect() && FPicture->GetDrawMode() == dmOpaque) {
      FRegionPicture = FPicture.get();
    } else {
      // The copy, at least 0 x 0, is filled with white and the picture drawn shifted so the
      // region's corner lands at 0,0: region (10,20)-(110,70) gives a 100 x 50 copy with the
      // picture drawn at (-10,-20), and any part outside the picture stays white.
      FRegionCopy = std::make_unique<TBitmap32>(std::max(0, FRegion.Width()), std::max(0, FRegion.Height()));
      FRegionCopy->Clear(0xFFFFFFFF);
      FPicture->DrawTo(FRegionCopy.get(), -FRegion.Left, -FRegion.Top);
      FRegionPicture = FRegionCopy.get();
    }
  }
  // PictureChanged goes out only for whole-picture updates, SourceChanged every time.
  if (AWholePicture) FClients.Notify<IKvSourceClient>([&](IKvSourceClient& C) { C.PictureChanged(FPicture.get()); });
  FClients.Notify<IKvSourceClient>(
      [&](IKvSourceClient& C) { C.SourceChanged(FRegionPicture, FPalette.get(), FUsedColors.get()); });
}

// TKvSourceFiles

TKvSourceFiles::~TKvSourceFiles() {
  TObject* LSelf = this;
  FClients.Notify<IKvFreeNotification>([&](IKvFreeNotification& C) { C.FreeNotification(LSelf); });
  // Unregistering from the source keeps it from calling back into a destroyed object.
  SetSource(nullptr);
}

void TKvSourceFiles::NotifyChanged() {
  FClients.Notify<IKvSourceFilesClient>([](IKvSourceFilesClient& C) { C.SourceFilesChanged(); });
}

void TKvSourceFiles::OpenFolder(const std::string& AFolder) {
  try {
    // Interrupted saves are settled first, so the list shows whole files.
    SettleFolderTelling(AFolder, FOnNotice);
    FFiles.clear();
    ScanFolder(AFolder, FFiles, false);
    // The stable sort keeps the scan order of names that differ only in case.
    std::stable_sort(FFiles.begin(), FFiles.end(),
                     [](const std::string& A, const std::string& B) { return CompareTextAscii(A, B) < 0; });
    // The picture shown stays until a file of the list replaces it: the
    // first one may need the import dialog, which can be cancelled. A folder
    // without pictures leaves nothing to show.
    if (FFiles.empty() && FSource) FSource->Close();
    NotifyChanged();
  } catch (...) {
    // On failure the list is emptied, the source closed and clients told before the exception
    // moves on.
    FFiles.clear();
    if (FSource) FSource->Close();
    NotifyChanged();
    throw;
  }
}

void TKvSourceFiles::Clear() {
  FFiles.clear();
  NotifyChanged();
}

void TKvSourceFiles::SetSource(TKvSource* ASource) {
  // The old source is left before the new one is joined; setting the same source again does
  // nothing.
  if (ASource == FSource) return;
  if (FSource) FSource->RemoveClient(this);
  FSource = ASource;
  if (FSource) FSource->AddClient(this);
}

void TKvSourceFiles::FreeNotification(TObject* AComponent) {
  // The source is being destroyed, so the pointer is forgotten and the destructor's
  // SetSource(nullptr) does not reach it.
  if (AComponent == FSource) FSource = nullptr;
}

// Palettes

bool IsGigaScreenPalette(const TKvPalette256& APalette) {
  // The palette needs exactly 256 entries, black at 0 and 136 and white at 255, and as a 16 x 16
  // grid it must mirror across its diagonal: entry 18 (row 1, column 2) must equal entry 33 (row
  // 2, column 1).
  if (APalette.Count != 256) return false;
  const TKvStdRGBColor LBlack{0, 0, 0};
  const TKvStdRGBColor LWhite{255, 255, 255};
  if (APalette.GetStdRGB(0) != LBlack || APalette.GetStdRGB(136) != LBlack || APalette.GetStdRGB(255) != LWhite)
    return false;
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j)
      if (APalette.GetStdRGB(i * 16 + j) != APalette.GetStdRGB(j * 16 + i)) return false;
  return true;
}

TKvPaletteList::TKvPaletteList() = default;
TKvPaletteList::~TKvPaletteList() = default;

void TKvPaletteList::NotifyChanged() {
  FClients.Notify<IKvPaletteListClient>([](IKvPaletteListClient& C) { C.PaletteListChanged(); });
}

void TKvPaletteList::LoadFolder(const std::string& AFolder) {
  std::error_code LError;
  fs::directory_iterator LIt(AFolder, LError);
  // A folder that cannot be opened, or an iteration error, ends the scan quietly; whatever was
  // loaded is still sorted, and folders are skipped.
  if (!LError)
    for (; LIt != fs::directory_iterator(); LIt.increment(LError)) {
      if (LError) break;
      if (LIt->is_directory(LError)) continue;
      try {
        LoadPalette(LIt->path().string());
      } catch (...) {
        // A palette file that cannot be read is left out.
      }
    }
  SortByName();
}

TKvPalette256* TKvPaletteList::LoadPalette(const std::string& AFileName) {
  auto LPalette = std::make_unique<TKvPalette256>();
  LPalette->LoadFromFile(AFileName);
  return Add(std::move(LPalette));
}

// The returned pointer is owned by the list.
TKvPalette256* TKvPaletteList::Add(std::unique_ptr<TKvPalette256> APalette) {
  TKvPalette256* LResult = APalette.get();
  bool LReplaced = false;
  // A palette whose file name and name both match an existing one, ignoring case, replaces it in
  // place; only FItems is searched, and a replacement stays in FItems.
  for (auto& LItem : FItems)
    if (CompareTextAscii(LItem->FileName, APalette->FileName) == 0 &&
        CompareTextAscii(LItem->Name, APalette->Name) == 0) {
      LItem = std::move(APalette);
      LReplaced = true;
      break;
    }
  if (!LReplaced) {
    if (IsGigaScreenPalette(*APalette))
      FGigaItems.push_back(std::move(APalette));
    else
      FItems.push_back(std::move(APalette));
  }
  NotifyChanged();
  return LResult;
}

void TKvPaletteList::RemoveGenerated() {
  // Only FItems is filtered; FGigaItems keeps its palettes.
  FItems.erase(std::remove_if(FItems.begin(), FItems.end(),
                              [](const std::unique_ptr<TKvPalette256>& P) { return P->Generated; }),
               FItems.end());
  NotifyChanged();
}

void TKvPaletteList::AddClient(TObject* AClient) {
  FClients.Add(AClient);
  // A new list client is told at once, so it fills itself without waiting for a change.
  if (IKvPaletteListClient* LClient = dynamic_cast<IKvPaletteListClient*>(AClient)) LClient->PaletteListChanged();
}

void TKvPaletteList::SortByName() {
  // Neighbours swap only when strictly greater, so equal names keep their order.
  bool LSwapped = true;
  // Bubble sort over FItems only, with no notice to clients: names "b", "A", "a" end as "A", "a",
  // "b".
  while (LSwapped) {
    LSwapped = false;
    for (size_t i = 0; i + 1 < FItems.size(); ++i)
      if (CompareTextAscii(FItems[i]->Name, FItems[i + 1]->Name) > 0) {
        std::swap(FItems[i], FItems[i + 1]);
        LSwapped = true;
      }
  }
}

TKvPaletteList& PaletteList() {
  if (!GPaletteList) throw Exception("Internal error");
  return *GPaletteList;
}

bool HasPaletteList() { return GPaletteList != nullptr; }

std::string GetProgramFolder() {
  std::error_code LError;
  // The program's path comes from the /proc/self/exe link; on failure the empty result makes
  // InitKvPaletteList read "Palettes/" relative to the current folder.
  const fs::path LExe = fs::read_symlink("/proc/self/exe", LError);
  if (LError) return std::string();
  std::string LFolder = LExe.parent_path().string();
  // A trailing slash is ensured so names can be appended directly.
  if (LFolder.empty() || LFolder.back() != '/') LFolder += '/';
  return LFolder;
}

void InitKvPaletteList() {
  GPaletteList = std::make_unique<TKvPaletteList>();
  GPaletteList->LoadFolder(GetProgramFolder() + "Palettes/");
}

void DoneKvPaletteList() { GPaletteList.reset(); }
