/*
 * Gathers what the windows share: settings kept as strings under the current user's registry key,
 * the listing of picture files in a folder, the sizing of a converter's result from a source
 * picture, nearest-neighbour zoom, and the action rules that give each menu command its caption,
 * shortcut, enabled, checked and visible state. An action rule registers as a client of the source
 * file list, source and destination it is given, asks them and the desktop clipboard each time it
 * is queried, and clears a pointer when told that component is freed. TKvActionUpdater runs an
 * update handler on a UI timer so those queries are repeated while the program idles.
 */
#include "app/KvControls.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/KvAppServices.h"
#include "app/KvDest.h"
#include "app/KvGraphics.h"
#include "bitmap/B32.h"
#include "core/KvBitmap.h"
#include "core/KvPalette.h"
#include "core/KvStream.h"
#include "rtl/KvSysUtils.h"
#include "shell/noxShellBaseExtensionSystem.h"

namespace fs = std::filesystem;

namespace {

// Only ASCII letters change, byte by byte; the unsigned char cast keeps bytes above 127 from
// reaching toupper as negative values.
std::string UpperAscii(std::string A) {
  for (char& c : A) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return A;
}

}  // namespace

// Any exception from the read, such as a value never written, yields an empty string instead of
// reaching the caller.
std::string ReadSetting(const std::string& AName) {
  try {
    return RegReadString(GetCurrentUserKey(), KovrelRegistryKey, AName);
  } catch (...) {
    return std::string();
  }
}

// Unlike ReadSetting, a failing write is not caught here: its exception reaches the caller.
void WriteSetting(const std::string& AName, const std::string& AValue) {
  RegWriteString(GetCurrentUserKey(), KovrelRegistryKey, AName, AValue);
}

std::string GetPathSetting() { return ReadSetting("Path"); }
void SetPathSetting(const std::string& AValue) { WriteSetting("Path", AValue); }
std::string GetPalettePathSetting() { return ReadSetting("PalettePath"); }
void SetPalettePathSetting(const std::string& AValue) { WriteSetting("PalettePath", AValue); }
std::string GetBatchPathSetting() { return ReadSetting("BatchPath"); }
void SetBatchPathSetting(const std::string& AValue) { WriteSetting("BatchPath", AValue); }
std::string GetLastPlatformSetting() { return ReadSetting("LastPlatform"); }
std::string GetLastModeSetting() { return ReadSetting("LastMode"); }
void SetLastPlatformModeSetting(const std::string& APlatform, const std::string& AMode) {
  RegWriteStrings(GetCurrentUserKey(), KovrelRegistryKey, {{"LastPlatform", APlatform}, {"LastMode", AMode}});
}

// The last '.', '/' or '\\' decides: only a dot after every separator starts an extension, so
// "a.jpg/photo" is no picture while "photo.JpEg" is one.
bool IsPictureFile(const std::string& AFileName) {
  const size_t LDot = AFileName.find_last_of("./\\");
  if (LDot == std::string::npos || AFileName[LDot] != '.') return false;
  const std::string LExt = UpperAscii(AFileName.substr(LDot));
  return LExt == ".JPG" || LExt == ".JPEG" || LExt == ".BMP" || LExt == ".PNG" || LExt == ".GIF";
}

// Entries are appended to AList without clearing it; folders are skipped, and a failure to open or
// advance the listing is returned as an error code rather than thrown.
std::error_code ScanFolder(const std::string& AFolder, std::vector<std::string>& AList, bool ANamesOnly) {
  std::string LFolder = AFolder;
  // The trailing delimiter lets full paths be built as LFolder + LName; an empty text becomes "/".
  if (LFolder.empty() || LFolder.back() != '/') LFolder += '/';
  std::error_code LError;
  fs::directory_iterator LIt(LFolder, LError);
  if (LError) return LError;
  for (; LIt != fs::directory_iterator(); LIt.increment(LError)) {
    if (LError) return LError;
    if (LIt->is_directory(LError)) continue;
    const std::string LName = LIt->path().filename().string();
    if (!IsPictureFile(LName)) continue;
    AList.push_back(ANamesOnly ? LName : LFolder + LName);
  }
  return {};
}

// Walks upward to the nearest folder that exists: "/a/b/c/" tries "/a/b/c", then "/a/b", and so
// on; the size check keeps "/" whole, the root stops the walk as its own parent, and a relative
// "x/y" with neither existing ends empty.
std::string FindExistingFolder(const std::string& APath) {
  std::string LPath = APath;
  while (!LPath.empty()) {
    if (LPath.size() > 1 && LPath.back() == '/') LPath.pop_back();
    std::error_code LError;
    if (fs::is_directory(LPath, LError)) return LPath;
    const std::string LParent = fs::path(LPath).parent_path().string();
    if (LParent == LPath) break;
    LPath = LParent;
  }
  return std::string();
}

// Each side is first scaled by its share of the pixel aspect ratio over its larger part, so only
// one side shrinks: ratio 2:1 turns 320x200 into 320x100. With a largest size of 256x192 that is
// fitted to 256x80; then each side is raised on its own to at least 8 and the converter's least
// size.
TKvSize SourceResultSize(const TKvDestEngineOptions& AOptions, int AWidth, int AHeight) {
  const TKvSize LAspect = AOptions.GetPixelAspectRatio();
  const double M = std::max(LAspect.Width, LAspect.Height);
  int w = static_cast<int>(Round(AWidth * LAspect.Width / M));
  int h = static_cast<int>(Round(AHeight * LAspect.Height / M));
  const TKvPictureSizes LSizes = AOptions.GetPictureSizes();
  const TKvSize LMax = LSizes.Most;
  if (w > LMax.Width || h > LMax.Height) {
    const TKvSize LFit = FitSourceInResult(w, h, LMax.Width, LMax.Height);
    w = LFit.Width;
    h = LFit.Height;
  }
  // A result of a few pixels shows nothing of the picture: a smaller one is
  // enlarged to this.
  constexpr int LLeastSide = 8;
  return TKvSize{std::max({w, LLeastSide, LSizes.Least.Width}), std::max({h, LLeastSide, LSizes.Least.Height})};
}

// The largest size of the source's proportions inside AWidth x AHeight: full width first, and full
// height when that overflows. 400x300 into 256x256 gives 256x192; 300x400 gives 341 tall, so
// 192x256. A zero source side gives 0x0, and a side rounded to 0 becomes 1.
TKvSize FitSourceInResult(double ASourceW, double ASourceH, int AWidth, int AHeight) {
  if (ASourceW == 0 || ASourceH == 0) return TKvSize{0, 0};
  int64_t LW = AWidth;
  int64_t LH = Round(AWidth * ASourceH / ASourceW);
  if (LH > AHeight) {
    LH = AHeight;
    LW = Round(AHeight * ASourceW / ASourceH);
  }
  if (LW == 0) LW = 1;
  if (LH == 0) LH = 1;
  return TKvSize{static_cast<int32_t>(LW), static_cast<int32_t>(LH)};
}

// The opposite fit: the smallest size of the source's proportions that covers AWidth x AHeight.
// 400x300 against 256x256 first gives height 192, too short, so the result is 341x256.
TKvSize FitResultInSource(double ASourceW, double ASourceH, int AWidth, int AHeight) {
  if (ASourceW == 0 || ASourceH == 0) return TKvSize{0, 0};
  int64_t LW = AWidth;
  int64_t LH = Round(AWidth * ASourceH / ASourceW);
  if (LH < AHeight) {
    LH = AHeight;
    LW = Round(AHeight * ASourceW / ASourceH);
  }
  if (LW == 0) LW = 1;
  if (LH == 0) LH = 1;
  return TKvSize{static_cast<int32_t>(LW), static_cast<int32_t>(LH)};
}

// The resampler is set before the empty check, so it holds for ASource even when nothing is drawn;
// ADest gets its new size in every case.
void ZoomToSize(int AWidth, int AHeight, TBitmap32& ADest, TBitmap32& ASource, int AZoom) {
  ADest.SetSize(AWidth * AZoom, AHeight * AZoom);
  ASource.SetResamplerClassName("TNearestResampler");
  if (ADest.Empty() || ASource.Empty()) return;
  ASource.DrawToRect(&ADest, ADest.BoundsRect(), ASource.BoundsRect());
}

// At zoom 1 the picture is copied through Assign rather than resampled.
void ZoomBitmap32(TBitmap32& ADest, TBitmap32& ASource, int AZoom) {
  if (AZoom == 1) {
    ADest.Assign(&ASource);
    return;
  }
  ZoomToSize(ASource.GetWidth(), ASource.GetHeight(), ADest, ASource, AZoom);
}

// Tags a PNG with the program's Software text and asks for compression level 9.
void SetPngSoftwareText(TPngImage& APng) {
  APng.AddTextChunk("Software", "Kovrel");
  APng.SetCompressionLevel(9);
}

// ---- Actions ----

std::string StreamCaptionText(TKvStream& AStream) {
  std::string T;
  // A named std::function lets the visit call itself: extensions are joined depth first with '/',
  // upper-cased, and "RAW" stands for an empty one, so "scr" with sub-streams "bin" and "" gives
  // "SCR/BIN/RAW".
  std::function<void(TKvStream&)> LVisit = [&](TKvStream& S) {
    if (!T.empty()) T += "/";
    T += S.GetExtension().empty() ? std::string("RAW") : UpperAscii(S.GetExtension());
    for (int j = 0; j < S.GetSubStreamCount(); ++j) LVisit(*S.GetSubStream(j));
  };
  LVisit(AStream);
  return T;
}

TKvActionRule::TKvActionRule(TKvActionKind AKind, int AIndex) : FKind(AKind), FIndex(AIndex) {}

// Setting each link to null takes the rule off the client list of whatever it was attached to.
TKvActionRule::~TKvActionRule() {
  SetSourceFiles(nullptr);
  SetSource(nullptr);
  SetDest(nullptr);
}

// Setting the same component again does nothing; otherwise the rule leaves the old component's
// clients before joining the new one's. SetSource and SetDest follow the same steps.
void TKvActionRule::SetSourceFiles(TKvSourceFiles* AFiles) {
  if (AFiles == FSourceFiles) return;
  if (FSourceFiles) FSourceFiles->RemoveClient(this);
  FSourceFiles = AFiles;
  if (FSourceFiles) FSourceFiles->AddClient(this);
}

void TKvActionRule::SetSource(TKvSource* ASource) {
  if (ASource == FSource) return;
  if (FSource) FSource->RemoveClient(this);
  FSource = ASource;
  if (FSource) FSource->AddClient(this);
}

void TKvActionRule::SetDest(TKvDest* ADest) {
  if (ADest == FDest) return;
  if (FDest) FDest->RemoveClient(this);
  FDest = ADest;
  if (FDest) FDest->AddClient(this);
}

// Only the pointer is cleared: the component going away is not asked to remove the rule.
void TKvActionRule::FreeNotification(TObject* AComponent) {
  if (AComponent == FSourceFiles) FSourceFiles = nullptr;
  if (AComponent == FSource) FSource = nullptr;
  if (AComponent == FDest) FDest = nullptr;
}

// Only the three fixed-format saves have an extension here; the SaveAsScr caption comes from the
// destination's streams instead.
std::string TKvActionRule::GetExtension() const {
  switch (FKind) {
    case TKvActionKind::SaveAsBmp: return "bmp";
    case TKvActionKind::SaveAsPng: return "png";
    case TKvActionKind::SaveAsGif: return "gif";
    default: return std::string();
  }
}

// ViewZoom's caption carries its factor, FIndex: 2 gives "Zoom x&2". SaveAsScr has none here
// because QueryCaption builds it.
std::string TKvActionRule::GetDefaultCaption() const {
  switch (FKind) {
    case TKvActionKind::Open: return "&Open...";
    case TKvActionKind::OpenFolder: return "Open &folder...";
    case TKvActionKind::Paste: return "&Paste";
    case TKvActionKind::Region: return "&Select region...";
    case TKvActionKind::Close: return "&Close";
    case TKvActionKind::BatchConvert: return "&Batch convert...";
    case TKvActionKind::OpenPalette: return "&Open palette...";
    case TKvActionKind::SavePalette: return "&Save palette as...";
    case TKvActionKind::DestCopy: return "&Copy";
    case TKvActionKind::DestPaste: return "&Paste";
    case TKvActionKind::SaveAsBmp:
    case TKvActionKind::SaveAsPng:
    case TKvActionKind::SaveAsGif: return "Save as &" + UpperAscii(GetExtension()) + "...";
    case TKvActionKind::SaveAsScr: return std::string();
    case TKvActionKind::ViewZoom: return "Zoom x&" + std::to_string(FIndex);
    case TKvActionKind::ViewNativePAR: return "&Native pixel aspect ratio";
    case TKvActionKind::ViewNativeImage: return "&Show flickering images";
  }
  return std::string();
}

std::string TKvActionRule::GetShortCut() const {
  switch (FKind) {
    case TKvActionKind::Open: return "Ctrl+O";
    case TKvActionKind::Paste: return "Ctrl+V";
    case TKvActionKind::Region: return "Ctrl+R";
    case TKvActionKind::DestCopy: return "Ctrl+C";
    case TKvActionKind::DestPaste: return "Ctrl+Shift+V";
    case TKvActionKind::SaveAsBmp: return "Ctrl+Shift+S";
    // Only the first native save, index 0, takes Ctrl+S.
    case TKvActionKind::SaveAsScr: return FIndex == 0 ? "Ctrl+S" : "";
    case TKvActionKind::ViewZoom: return "Ctrl+" + std::to_string(FIndex);
    case TKvActionKind::ViewNativePAR: return "Ctrl+P";
    case TKvActionKind::ViewNativeImage: return "Ctrl+F";
    default: return std::string();
  }
}

bool TKvActionRule::IsCheckable() const {
  return FKind == TKvActionKind::ViewZoom || FKind == TKvActionKind::ViewNativePAR ||
         FKind == TKvActionKind::ViewNativeImage;
}

bool TKvActionRule::HasResult() const { return FDest && FDest->GetResultBitmap(); }

// False without a desktop or clipboard reader, or when the read fails; otherwise AAccepts judges
// what the clipboard offers.
bool TKvActionRule::ClipboardOffers(bool (*AAccepts)(const TnoxShellDataOffer&)) const {
  if (!FDesktop || !FDesktop->ReadClipboard) return false;
  TnoxShellDataOffer LOffer;
  return FDesktop->ReadClipboard(LOffer) && AAccepts(LOffer);
}

bool TKvActionRule::QueryEnabled() const {
  switch (FKind) {
    case TKvActionKind::Open: return FSource;
    case TKvActionKind::OpenFolder: return FSourceFiles;
    case TKvActionKind::Paste: return FSource && ClipboardOffers(&TKvSource::CanLoadFrom);
    case TKvActionKind::Region: return FSource && FDest && FSource->GetPicture();
    case TKvActionKind::Close:
      // Close is enabled while a folder's file list is open beside a source, or while the source
      // holds a picture.
      return (FSourceFiles && FSource && !FSourceFiles->GetFiles().empty()) || (FSource && FSource->GetPicture());
    case TKvActionKind::BatchConvert: return FDest;
    case TKvActionKind::OpenPalette: return true;
    case TKvActionKind::SavePalette: return FPalette && FPalette->GetCount() > 0;
    case TKvActionKind::DestCopy:
    case TKvActionKind::SaveAsBmp:
    case TKvActionKind::SaveAsPng:
    case TKvActionKind::ViewZoom:
    case TKvActionKind::ViewNativePAR: return HasResult();
    case TKvActionKind::DestPaste: return HasResult() && ClipboardOffers(&TKvDest::CanPaste);
    // A result of more than 8 bits per pixel cannot be offered as a GIF.
    case TKvActionKind::SaveAsGif: return HasResult() && FDest->GetResultBitmap()->BitCount <= 8;
    case TKvActionKind::SaveAsScr:
      // One SaveAsScr rule exists per possible stream; it is enabled only when the destination has
      // a stream at FIndex.
      return HasResult() && FDest->GetStreams() && FDest->GetStreams()->GetCount() > FIndex;
    case TKvActionKind::ViewNativeImage:
      // Without a desktop, flicker frames alone enable the command; with one, its flicker pacing
      // must be set as well.
      return FDest && FDest->HasFlickerFrames() && (!FDesktop || FDesktop->FlickerPacing);
  }
  return false;
}

bool TKvActionRule::QueryChecked() const {
  switch (FKind) {
    // Only the rule whose index equals the destination's user zoom shows checked.
    case TKvActionKind::ViewZoom: return FDest && FDest->GetUserZoom() == FIndex;
    case TKvActionKind::ViewNativePAR: return FDest && !FDest->GetSquarePixels();
    // QueryEnabled runs first, so FDest is known to be set before it is read.
    case TKvActionKind::ViewNativeImage: return QueryEnabled() && FDest->GetShowFlicker();
    default: return false;
  }
}

// SaveAsScr rules hide when no stream exists at their index; every other kind stays visible.
bool TKvActionRule::QueryVisible() const { return FKind != TKvActionKind::SaveAsScr || QueryEnabled(); }

std::string TKvActionRule::QueryCaption() const {
  if (FKind != TKvActionKind::SaveAsScr) return GetDefaultCaption();
  if (!QueryEnabled()) return std::string();
  // The caption names the stream at FIndex, for instance "Save as &SCR/BIN...".
  return "Save as &" + StreamCaptionText(*FDest->GetStreams()->GetStream(FIndex)) + "...";
}

// The timer fires AUpdate every IdleInterval from construction on; SetEnabled pauses or resumes
// it.
TKvActionUpdater::TKvActionUpdater(TKvTimerFactory& ATimers, std::function<void()> AUpdate)
    : FTimer(ATimers.CreateTimer()) {
  FTimer->SetInterval(IdleInterval);
  FTimer->SetOnTimer(std::move(AUpdate));
  FTimer->SetEnabled(true);
}

TKvActionUpdater::~TKvActionUpdater() = default;

void TKvActionUpdater::SetEnabled(bool AEnabled) { FTimer->SetEnabled(AEnabled); }
