/*
 * Presents several sources of files behind one FindFirst/FindNext/FindClose enumeration that fills
 * a TnoxSearchRec per entry: a folder on disk, dropped file lists, a single file name, built
 * file-group descriptors, and shell folders, id-lists and shell-item arrays. Records come from
 * stat or from descriptor bytes, and attribute helpers convert between file attributes and shell
 * attributes. FindFirst allocates a handle that FindNext advances, OpenStream and OpenFolder act
 * on the handle's current entry, and FindClose deletes it. A locked registry holds the list
 * classes in order, and CreateFileListFrom builds the first one whose CanLoadFrom accepts an
 * offer.
 */
#include "shell/noxShellBaseExtensionFileLists.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>

#include "rtl/KvUtf8.h"
#include "shell/noxShellBaseExtensionStreams.h"

namespace fs = std::filesystem;

// Every non-folder gets SFGAO_STREAM, which is what lets ShellAttrToFileAttr tell a real folder
// from a file.
uint32_t FileAttrToShellAttr(uint32_t AAttr) {
  uint32_t r = 0;
  if (AAttr & FILE_ATTRIBUTE_READONLY) r |= SFGAO_READONLY;
  if (AAttr & FILE_ATTRIBUTE_HIDDEN) r |= SFGAO_HIDDEN;
  if (AAttr & FILE_ATTRIBUTE_SYSTEM) r |= SFGAO_SYSTEM;
  if (AAttr & FILE_ATTRIBUTE_DIRECTORY)
    r |= SFGAO_FOLDER | SFGAO_BROWSABLE | SFGAO_HASSUBFOLDER;
  else
    r |= SFGAO_STREAM;
  if (AAttr & FILE_ATTRIBUTE_COMPRESSED) r |= SFGAO_COMPRESSED;
  if (AAttr & FILE_ATTRIBUTE_ENCRYPTED) r |= SFGAO_ENCRYPTED;
  return r;
}

// A directory needs the folder flag without the stream flag. When no bit maps, the result is
// FILE_ATTRIBUTE_NORMAL, so 0 never comes out; e.g. SFGAO_FOLDER | SFGAO_STREAM alone gives
// FILE_ATTRIBUTE_NORMAL.
uint32_t ShellAttrToFileAttr(uint32_t AShellAttr) {
  uint32_t r = 0;
  if (AShellAttr & SFGAO_READONLY) r |= FILE_ATTRIBUTE_READONLY;
  if (AShellAttr & SFGAO_HIDDEN) r |= FILE_ATTRIBUTE_HIDDEN;
  if (AShellAttr & SFGAO_SYSTEM) r |= FILE_ATTRIBUTE_SYSTEM;
  if ((AShellAttr & SFGAO_FOLDER) && !(AShellAttr & SFGAO_STREAM)) r |= FILE_ATTRIBUTE_DIRECTORY;
  if (AShellAttr & SFGAO_COMPRESSED) r |= FILE_ATTRIBUTE_COMPRESSED;
  if (AShellAttr & SFGAO_ENCRYPTED) r |= FILE_ATTRIBUTE_ENCRYPTED;
  return r ? r : FILE_ATTRIBUTE_NORMAL;
}

// The record is reset first. For an empty path, or a failed stat, it keeps only its name with Attr
// 0, and FillFromShellPath and GetFileGroupDescriptorW read that 0 as "not found". Read-only here
// means the calling process lacks write access.
void FillFromPath(const std::string& APath, TnoxSearchRec& ARec) {
  ARec = TnoxSearchRec();
  ARec.Name = APath;
  struct stat st;
  if (APath.empty() || ::stat(APath.c_str(), &st) != 0) return;
  uint32_t attr = 0;
  if (S_ISDIR(st.st_mode)) attr |= FILE_ATTRIBUTE_DIRECTORY;
  if (::access(APath.c_str(), W_OK) != 0) attr |= FILE_ATTRIBUTE_READONLY;
  const std::string leaf = fs::path(APath).filename().string();
  // A leaf such as ".profile" is hidden, while "." (size 1) and ".." are not.
  if (leaf.size() > 1 && leaf[0] == '.' && leaf != "..") attr |= FILE_ATTRIBUTE_HIDDEN;
  // NORMAL keeps Attr non-zero for a plain writable file, so Attr 0 can only mean stat failed.
  if (!attr) attr = FILE_ATTRIBUTE_NORMAL;
  ARec.Attr = attr;
  ARec.ShellAttr = FileAttrToShellAttr(attr);
  // The status-change time fills CreationTime, as stat offers no creation time here.
  ARec.LastWriteTime = UnixToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  ARec.LastAccessTime = UnixToFileTime(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  ARec.CreationTime = UnixToFileTime(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  ARec.Size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
}

namespace {

// Little-endian reads and writes, whatever the host's byte order. A file time is two 32-bit
// halves, low half first.
uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint64_t ReadFileTime(const uint8_t* p) { return ReadU32(p) | static_cast<uint64_t>(ReadU32(p + 4)) << 32; }
void WriteU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void WriteFileTime(uint8_t* p, uint64_t v) {
  WriteU32(p, static_cast<uint32_t>(v));
  WriteU32(p + 4, static_cast<uint32_t>(v >> 32));
}

// A zero-terminated UTF-16LE text of at most ACount units; a lone surrogate
// reads as U+FFFD.
std::string WideToUtf8(const uint8_t* p, int ACount) {
  std::string r;
  for (int i = 0; i < ACount; ++i) {
    uint32_t c = p[2 * i] | p[2 * i + 1] << 8;
    if (c == 0) break;
    // A high surrogate pairs only when a next unit lies inside ACount; e.g. D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate in the last unit drops to the
    // next branch and becomes U+FFFD.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < ACount) {
      const uint32_t d = p[2 * i + 2] | p[2 * i + 3] << 8;
      if (d >= 0xDC00 && d < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
        ++i;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AppendUtf8(r, c);
  }
  return r;
}

// The ANSI code page of this system's descriptors is Latin-1.
std::string AnsiToUtf8(const uint8_t* p, int ACount) {
  std::string r;
  // Each byte is taken as its own code point, so bytes 0x80 to 0xFF become two UTF-8 bytes. The
  // first zero byte or ACount ends the name.
  for (int i = 0; i < ACount && p[i]; ++i) AppendUtf8(r, p[i]);
  return r;
}

// UTF-16 units of a UTF-8 text; each byte where no character starts becomes
// U+FFFD.
std::vector<uint16_t> Utf8ToWide(const std::string& AText) {
  std::vector<uint16_t> r;
  for (size_t i = 0; i < AText.size();) {
    char32_t c = 0;
    // NextUtf8 advances i by at least one byte even on failure, so the loop always ends.
    if (!NextUtf8(AText, i, c)) c = 0xFFFD;
    // E.g. U+1F600 minus 0x10000 is 0xF600, which gives the pair D83D DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      r.push_back(static_cast<uint16_t>(0xD800 + (c >> 10)));
      r.push_back(static_cast<uint16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      r.push_back(static_cast<uint16_t>(c));
    }
  }
  return r;
}

// The fields both descriptor layouts share, in their first 72 bytes.
void FillFromDescriptorFields(const uint8_t* d, TnoxSearchRec& ARec) {
  // A field is read only when its bit in the leading flags word is set; the others keep the values
  // of the reset record.
  const uint32_t flags = ReadU32(d);
  if (flags & FD_ATTRIBUTES) ARec.Attr = ReadU32(d + 36);
  if (flags & FD_CREATETIME) ARec.CreationTime = ReadFileTime(d + 40);
  if (flags & FD_ACCESSTIME) ARec.LastAccessTime = ReadFileTime(d + 48);
  if (flags & FD_WRITESTIME) ARec.LastWriteTime = ReadFileTime(d + 56);
  // The size is stored high half first, at 64, with the low half at 68.
  if (flags & FD_FILESIZE) ARec.Size = static_cast<uint64_t>(ReadU32(d + 64)) << 32 | ReadU32(d + 68);
  // Entries from descriptors are always marked virtual, which GetNames reports through AAllReal.
  ARec.Attr |= FILE_ATTRIBUTE_VIRTUAL;
  ARec.ShellAttr = FileAttrToShellAttr(ARec.Attr);
}

constexpr uint32_t ErrorFileNotFound = 2;

// E.g. code 2 gives 0x80070002; only the low 16 bits of the code are kept.
HRESULT HResultFromOSError(uint32_t ACode) { return static_cast<HRESULT>(0x80070000u | (ACode & 0xFFFF)); }

}  // namespace

void FillFromFileDescriptorW(const uint8_t* ADescriptor, size_t ASize, TnoxSearchRec& ARec) {
  ARec = TnoxSearchRec();
  // The check comes after the reset, so a raised error leaves an empty record behind.
  if (!ADescriptor || ASize < static_cast<size_t>(FileDescriptorWSize)) RaiseInvalidMedium();
  // The name field starts at byte 72 and is read for at most 260 UTF-16 units, stopping early at a
  // zero unit.
  ARec.Name = WideToUtf8(ADescriptor + 72, 260);
  FillFromDescriptorFields(ADescriptor, ARec);
}

void FillFromFileDescriptorA(const uint8_t* ADescriptor, size_t ASize, TnoxSearchRec& ARec) {
  ARec = TnoxSearchRec();
  if (!ADescriptor || ASize < static_cast<size_t>(FileDescriptorASize)) RaiseInvalidMedium();
  // The same field read as 260 single bytes.
  ARec.Name = AnsiToUtf8(ADescriptor + 72, 260);
  FillFromDescriptorFields(ADescriptor, ARec);
}

void FillFromShellPath(const std::string& APath, TnoxSearchRec& ARec) {
  // Attr 0 after FillFromPath means stat failed, and CheckHResult raises it as a file-not-found
  // HRESULT.
  FillFromPath(APath, ARec);
  // A path the shell cannot find fails the attribute query.
  if (ARec.Attr == 0) CheckHResult(HResultFromOSError(ErrorFileNotFound));
  const bool folder = ARec.Attr & FILE_ATTRIBUTE_DIRECTORY;
  uint32_t shell = FileAttrToShellAttr(ARec.Attr) | SFGAO_FILESYSTEM;
  if (folder) shell |= SFGAO_FILESYSANCESTOR;
  // The shell attributes are masked to the queryable set, and Attr is then rebuilt from that
  // masked set so the two fields agree.
  ARec.ShellAttr = shell & ShellAttrQueryMask;
  ARec.Attr = ShellAttrToFileAttr(ARec.ShellAttr);
}

void RaiseOutOfFileList() { throw Exception("Out of file list"); }

// ---- base ----

TnoxFindHandle TnoxShellFileList::FindFirst(TnoxSearchRec& ARec) {
  // The base list is empty: with no handle, GetNames returns no names and IsSingleFile returns
  // false.
  ARec = TnoxSearchRec();
  return nullptr;
}
bool TnoxShellFileList::FindNext(TnoxFindHandle, TnoxSearchRec&) { return false; }
void TnoxShellFileList::FindClose(TnoxFindHandle AHandle) { delete AHandle; }
std::unique_ptr<TStream> TnoxShellFileList::OpenStream(TnoxFindHandle, const TnoxSearchRec&, uint32_t, bool) {
  return nullptr;
}
std::unique_ptr<TnoxShellFileList> TnoxShellFileList::OpenFolder(TnoxFindHandle, const TnoxSearchRec&) {
  return nullptr;
}

// Walks the list once, closing the handle on both the normal and the exception path. AAllReal
// turns false when any entry is virtual, and it stays true for an empty list.
std::vector<std::string> TnoxShellFileList::GetNames(bool& AAllReal) {
  std::vector<std::string> names;
  AAllReal = true;
  TnoxSearchRec rec;
  TnoxFindHandle h = FindFirst(rec);
  if (!h) return names;
  try {
    do {
      if (rec.Attr & FILE_ATTRIBUTE_VIRTUAL) AAllReal = false;
      names.push_back(rec.Name);
    } while (FindNext(h, rec));
  } catch (...) {
    FindClose(h);
    throw;
  }
  FindClose(h);
  return names;
}

// True only when the first entry is not a folder and there is no second entry. For a folder the &&
// skips FindNext, so the enumeration is never advanced.
bool TnoxShellFileList::IsSingleFile() {
  TnoxSearchRec rec;
  TnoxFindHandle h = FindFirst(rec);
  if (!h) return false;
  bool single = false;
  try {
    single = !(rec.Attr & FILE_ATTRIBUTE_DIRECTORY) && !FindNext(h, rec);
  } catch (...) {
    FindClose(h);
    throw;
  }
  FindClose(h);
  return single;
}

// ---- folders ----

namespace {

// Names are read once, when FindFirst runs. Index is the current entry, and Done is set once
// FindNext has run past the last one; after that OpenStream and OpenFolder raise.
struct TDirHandle : TnoxFindHandleData {
  std::vector<std::string> Names;
  size_t Index = 0;
  bool Done = false;
};

// Counts the entries of a list held elsewhere. At the end, Index stays on the last entry.
struct TIndexHandle : TnoxFindHandleData {
  int Count = 0;
  int Index = 0;
};

}  // namespace

namespace {

// The names of a folder's entries in name order (the order the listing of a
// folder takes here); a folder that cannot be read raises EOSError.
std::vector<std::string> FolderEntryNames(const std::string& AFolder) {
  std::vector<std::string> names;
  std::error_code ec;
  // An empty folder lists the current directory. Entry names are later appended to AFolder, which
  // WithDelimiter has ended with '/'.
  fs::directory_iterator it(AFolder.empty() ? fs::path(".") : fs::path(AFolder), ec);
  if (ec) RaiseOSError(ErrnoToOSError(ec.value()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) RaiseOSError(ErrnoToOSError(ec.value()));
    names.push_back(it->path().filename().string());
  }
  // Sorting gives a repeatable order, since directory_iterator leaves its order unspecified.
  std::sort(names.begin(), names.end());
  return names;
}

using TFillRoutine = void (*)(const std::string&, TnoxSearchRec&);

TnoxFindHandle FolderFindFirst(const std::string& AFolder, TFillRoutine AFill, TnoxSearchRec& ARec) {
  ARec = TnoxSearchRec();
  auto h = std::make_unique<TDirHandle>();
  h->Names = FolderEntryNames(AFolder);
  // An empty folder returns no handle, and the unique_ptr frees the handle data.
  if (h->Names.empty()) return nullptr;
  // The handle is released only after AFill returns, so a fill that throws leaves nothing
  // allocated.
  AFill(AFolder + h->Names[0], ARec);
  return h.release();
}

bool FolderFindNext(const std::string& AFolder, TFillRoutine AFill, TnoxFindHandle AHandle, TnoxSearchRec& ARec) {
  auto* h = static_cast<TDirHandle*>(AHandle);
  ARec = TnoxSearchRec();
  // With 3 names, the call made at Index 2 sets Done and returns false, and Index stays at 2.
  if (h->Index + 1 >= h->Names.size()) {
    h->Done = true;
    return false;
  }
  ++h->Index;
  AFill(AFolder + h->Names[h->Index], ARec);
  return true;
}

// The current name of a folder enumeration; "Out of file list" once it ended.
std::string FolderCurrent(const std::string& AFolder, TnoxFindHandle AHandle) {
  auto* h = static_cast<TDirHandle*>(AHandle);
  if (!h || h->Done || h->Index >= h->Names.size()) RaiseOutOfFileList();
  return AFolder + h->Names[h->Index];
}

// The current index of an indexed enumeration; "Out of file list" past the end.
int CurrentIndex(TnoxFindHandle AHandle) {
  auto* h = static_cast<TIndexHandle*>(AHandle);
  if (!h || h->Index >= h->Count) RaiseOutOfFileList();
  return h->Index;
}

// Moves an indexed enumeration on; at the end it stays on the last entry.
bool NextIndex(TnoxFindHandle AHandle) {
  auto* h = static_cast<TIndexHandle*>(AHandle);
  // E.g. with Count 2, the first call moves Index from 0 to 1 and returns true; the next call sees
  // 1 + 1 >= 2 and returns false with Index still 1.
  if (h->Index + 1 >= h->Count) return false;
  ++h->Index;
  return true;
}

// A non-empty path gets a trailing '/' so that path + name is a full path. An empty path stays
// empty, which means the current folder.
std::string WithDelimiter(std::string APath) {
  if (!APath.empty() && APath.back() != '/') APath += '/';
  return APath;
}

bool AllNames(const TnoxShellDataOffer& AOffer, bool (*APredicate)(const std::string&)) {
  // all_of is true on an empty range, so an offer without files is refused here explicitly.
  if (!AOffer.HasFiles || AOffer.Files.empty()) return false;
  return std::all_of(AOffer.Files.begin(), AOffer.Files.end(), APredicate);
}

bool IsAbsolutePath(const std::string& AName) { return !AName.empty() && AName[0] == '/'; }

bool IsRegularFile(const std::string& AName) {
  std::error_code ec;
  return !AName.empty() && fs::is_regular_file(fs::path(AName), ec);
}

}  // namespace

TnoxDirectoryFileList::TnoxDirectoryFileList(const std::string& APath) : FPath(WithDelimiter(APath)) {}

TnoxFindHandle TnoxDirectoryFileList::FindFirst(TnoxSearchRec& ARec) { return FolderFindFirst(FPath, FillFromPath, ARec); }

bool TnoxDirectoryFileList::FindNext(TnoxFindHandle AHandle, TnoxSearchRec& ARec) {
  return FolderFindNext(FPath, FillFromPath, AHandle, ARec);
}

void TnoxDirectoryFileList::FindClose(TnoxFindHandle AHandle) { delete AHandle; }

// Raises once the enumeration has ended. The stream opens the record's name, which FillFromPath
// set to the folder-joined path.
std::unique_ptr<TStream> TnoxDirectoryFileList::OpenStream(TnoxFindHandle AHandle, const TnoxSearchRec& ARec,
                                                           uint32_t AMode, bool) {
  if (!AHandle || static_cast<TDirHandle*>(AHandle)->Done) RaiseOutOfFileList();
  return std::make_unique<TnoxFileStream>(ARec.Name, AMode);
}

std::unique_ptr<TnoxShellFileList> TnoxDirectoryFileList::OpenFolder(TnoxFindHandle AHandle,
                                                                     const TnoxSearchRec& ARec) {
  if (!AHandle || static_cast<TDirHandle*>(AHandle)->Done) RaiseOutOfFileList();
  return std::make_unique<TnoxDirectoryFileList>(ARec.Name);
}

// ---- dropped files ----

bool TnoxDataObjectCF_HDROPFileList::CanLoadFrom(const TnoxShellDataOffer& AOffer) {
  return DataObjectHasFormat(AOffer, CF_HDROP, TYMED_HGLOBAL);
}

TnoxFindHandle TnoxDataObjectCF_HDROPFileList::FindFirst(TnoxSearchRec& ARec) {
  ARec = TnoxSearchRec();
  // An offer the format check refuses fails with DV_E_FORMATETC, raised through CheckHResult.
  if (!CanLoadFrom(FOffer)) CheckHResult(DV_E_FORMATETC);
  if (FOffer.Files.empty()) return nullptr;
  auto h = std::make_unique<TIndexHandle>();
  h->Count = static_cast<int>(FOffer.Files.size());
  FillFromPath(FOffer.Files[0], ARec);
  return h.release();
}

bool TnoxDataObjectCF_HDROPFileList::FindNext(TnoxFindHandle AHandle, TnoxSearchRec& ARec) {
  ARec = TnoxSearchRec();
  if (!NextIndex(AHandle)) return false;  // the handle stays on the last entry
  FillFromPath(FOffer.Files[static_cast<size_t>(static_cast<TIndexHandle*>(AHandle)->Index)], ARec);
  return true;
}

void TnoxDataObjectCF_HDROPFileList::FindClose(TnoxFindHandle AHandle) { delete AHandle; }

std::unique_ptr<TStream> TnoxDataObjectCF_HDROPFileList::OpenStream(TnoxFindHandle AHandle,
                                                                    const TnoxSearchRec& ARec, uint32_t AMode,
                                                                    bool) {
  // CurrentIndex raises when the handle has no current entry. An empty record name falls back to
  // the offered path at that index.
  const int i = CurrentIndex(AHandle);
  return std::make_unique<TnoxFileStream>(ARec.Name.empty() ? FOffer.Files[static_cast<size_t>(i)] : ARec.Name,
                                          AMode);
}

std::unique_ptr<TnoxShellFileList> TnoxDataObjectCF_HDROPFileList::OpenFolder(TnoxFindHandle AHandle,
                                                                              const TnoxSearchRec& ARec) {
  const int i = CurrentIndex(AHandle);
  return std::make_unique<TnoxDirectoryFileList>(ARec.Name.empty() ? FOffer.Files[static_cast<size_t>(i)]
                                                                   : ARec.Name);
}

// ---- the single file name ----

bool TnoxDataObjectCF_FILENAMEFileList::CanLoadFrom(const TnoxShellDataOffer& AOffer) {
  // Requires exactly one name, and that name must not be empty.
  return AOffer.HasFiles && AOffer.Files.size() == 1 && !AOffer.Files[0].empty();
}

namespace {

struct TDoneHandle : TnoxFindHandleData {
  bool Done = false;
};

}  // namespace

TnoxFindHandle TnoxDataObjectCF_FILENAMEFileList::FindFirst(TnoxSearchRec& ARec) {
  ARec = TnoxSearchRec();
  if (!CanLoadFrom(FOffer)) CheckHResult(DV_E_FORMATETC);
  FillFromPath(FOffer.Files[0], ARec);
  // There is one entry only, so the handle records nothing more than whether FindNext has run.
  return new TDoneHandle;
}

bool TnoxDataObjectCF_FILENAMEFileList::FindNext(TnoxFindHandle AHandle, TnoxSearchRec&) {
  // The first FindNext ends the enumeration, and OpenStream and OpenFolder raise from then on.
  static_cast<TDoneHandle*>(AHandle)->Done = true;
  return false;
}

std::unique_ptr<TStream> TnoxDataObjectCF_FILENAMEFileList::OpenStream(TnoxFindHandle AHandle,
                                                                       const TnoxSearchRec& ARec, uint32_t AMode,
                                                                       bool) {
  if (!AHandle || static_cast<TDoneHandle*>(AHandle)->Done) RaiseOutOfFileList();
  return std::make_unique<TnoxFileStream>(ARec.Name, AMode);
}

std::unique_ptr<TnoxShellFileList> TnoxDataObjectCF_FILENAMEFileList::OpenFolder(TnoxFindHandle AHandle,
                                                                                 const TnoxSearchRec& ARec) {
  if (!AHandle || static_cast<TDoneHandle*>(AHandle)->Done) RaiseOutOfFileList();
  return std::make_unique<TnoxDirectoryFileList>(ARec.Name);
}

// ---- file descriptors ----

bool TnoxDataObjectCF_FILEDESCRIPTORFileList::CanLoadFrom(const TnoxShellDataOffer& AOffer) {
  // Contents exist only for files, so a list naming a folder has no descriptors.
  return AllNames(AOffer, IsRegularFile);
}

// Builds a descriptor block: a 32-bit count, then one zeroed record of FileDescriptorWSize bytes
// per file, in the layout FillFromFileDescriptorW reads. A file that stat cannot read gets flags 0
// and only its name.
std::vector<uint8_t> TnoxDataObjectCF_FILEDESCRIPTORFileList::GetFileGroupDescriptorW(
    const TnoxShellDataOffer& AOffer) {
  if (!AOffer.HasFiles) CheckHResult(DV_E_FORMATETC);
  std::vector<uint8_t> group(4 + AOffer.Files.size() * FileDescriptorWSize, 0);
  WriteU32(group.data(), static_cast<uint32_t>(AOffer.Files.size()));
  for (size_t i = 0; i < AOffer.Files.size(); ++i) {
    uint8_t* d = group.data() + 4 + i * FileDescriptorWSize;
    TnoxSearchRec rec;
    FillFromPath(AOffer.Files[i], rec);
    // Attr is 0 only where stat failed, and then every field but the name stays zero.
    if (rec.Attr) {
      WriteU32(d, FD_ATTRIBUTES | FD_CREATETIME | FD_ACCESSTIME | FD_WRITESTIME | FD_FILESIZE);
      WriteU32(d + 36, rec.Attr);
      WriteFileTime(d + 40, rec.CreationTime);
      WriteFileTime(d + 48, rec.LastAccessTime);
      WriteFileTime(d + 56, rec.LastWriteTime);
      WriteU32(d + 64, static_cast<uint32_t>(rec.Size >> 32));
      WriteU32(d + 68, static_cast<uint32_t>(rec.Size));
    }
    // The name without its folder, cut to the 259 units the field holds.
    std::vector<uint16_t> name = Utf8ToWide(fs::path(AOffer.Files[i]).filename().string());
    // 259 units leave the final unit of the zeroed record as the terminator; e.g. a 300-unit name
    // keeps its first 259 units.
    if (name.size() > 259) name.resize(259);
    for (size_t k = 0; k < name.size(); ++k) {
      d[72 + 2 * k] = static_cast<uint8_t>(name[k]);
      d[73 + 2 * k] = static_cast<uint8_t>(name[k] >> 8);
    }
  }
  return group;
}

namespace {

// Keeps the block built at FindFirst, so every later entry is read from that same snapshot.
struct TDescriptorHandle : TIndexHandle {
  std::vector<uint8_t> Group;
};

void FillFromGroup(const TDescriptorHandle& AHandle, TnoxSearchRec& ARec) {
  // Entry Index starts after the 4-byte count; e.g. Index 2 sits at 4 + 2 * FileDescriptorWSize.
  // The remaining byte count is passed on so the size check can refuse a short record.
  const size_t offset = 4 + static_cast<size_t>(AHandle.Index) * FileDescriptorWSize;
  FillFromFileDescriptorW(AHandle.Group.data() + offset, AHandle.Group.size() - offset, ARec);
}

}  // namespace

TnoxFindHandle TnoxDataObjectCF_FILEDESCRIPTORFileList::FindFirst(TnoxSearchRec& ARec) {
  ARec = TnoxSearchRec();
  auto h = std::make_unique<TDescriptorHandle>();
  h->Group = GetFileGroupDescriptorW(FOffer);
  // The count is widened to 64 bits so that the size product below cannot overflow.
  const uint64_t count = ReadU32(h->Group.data());
  if (4 + count * FileDescriptorWSize > h->Group.size()) RaiseInvalidMedium();
  // Zero files give no handle, and the unique_ptr frees the block.
  if (count == 0) return nullptr;
  h->Count = static_cast<int>(count);
  FillFromGroup(*h, ARec);
  return h.release();
}

bool TnoxDataObjectCF_FILEDESCRIPTORFileList::FindNext(TnoxFindHandle AHandle, TnoxSearchRec& ARec) {
  ARec = TnoxSearchRec();
  if (!NextIndex(AHandle)) return false;
  FillFromGroup(*static_cast<TDescriptorHandle*>(AHandle), ARec);
  return true;
}

// Ignores the record and the mode: it opens the offer's file at the current index, read-only with
// sharing left open. at raises if the index lies past the files.
std::unique_ptr<TStream> TnoxDataObjectCF_FILEDESCRIPTORFileList::OpenStream(TnoxFindHandle AHandle,
                                                                             const TnoxSearchRec&, uint32_t,
                                                                             bool) {
  // The contents of the entry, read only.
  return std::make_unique<TnoxFileStream>(FOffer.Files.at(static_cast<size_t>(CurrentIndex(AHandle))),
                                          fmOpenRead | fmShareDenyNone);
}

std::unique_ptr<TnoxShellFileList> TnoxDataObjectCF_FILEDESCRIPTORFileList::OpenFolder(TnoxFindHandle,
                                                                                       const TnoxSearchRec&) {
  // Descriptor entries have no folders to open, so an empty base list is returned, which
  // enumerates nothing.
  return std::make_unique<TnoxShellFileList>();
}

// ---- shell folders and items ----

TnoxIShellFolderFileList::TnoxIShellFolderFileList(const std::string& AFolder) : FFolder(WithDelimiter(AFolder)) {}

// E.g. "/a" and "b" give "/a/b/".
TnoxIShellFolderFileList::TnoxIShellFolderFileList(const std::string& AFolder, const std::string& AChild)
    : FFolder(WithDelimiter(WithDelimiter(AFolder) + AChild)) {}

TnoxFindHandle TnoxIShellFolderFileList::FindFirst(TnoxSearchRec& ARec) {
  // Enumerates like the directory list, but each record gets shell attributes, and an entry that
  // stat cannot read raises.
  return FolderFindFirst(FFolder, FillFromShellPath, ARec);
}

bool TnoxIShellFolderFileList::FindNext(TnoxFindHandle AHandle, TnoxSearchRec& ARec) {
  return FolderFindNext(FFolder, FillFromShellPath, AHandle, ARec);
}

std::unique_ptr<TStream> TnoxIShellFolderFileList::OpenStream(TnoxFindHandle AHandle, const TnoxSearchRec&,
                                                              uint32_t, bool) {
  // The path is rebuilt from the folder and the handle rather than taken from the record; it
  // raises once the enumeration has ended.
  return std::make_unique<TnoxFileStream>(FolderCurrent(FFolder, AHandle), fmOpenRead);
}

std::unique_ptr<TnoxShellFileList> TnoxIShellFolderFileList::OpenFolder(TnoxFindHandle AHandle,
                                                                        const TnoxSearchRec&) {
  return std::make_unique<TnoxIShellFolderFileList>(FolderCurrent(FFolder, AHandle));
}

std::unique_ptr<TnoxShellFileList> TnoxIEnumShellItemsFileList::OpenFolder(TnoxFindHandle AHandle,
                                                                           const TnoxSearchRec&) {
  return std::make_unique<TnoxIEnumShellItemsFileList>(FolderCurrent(GetFolder(), AHandle));
}

// ---- id-list and shell-item arrays ----

bool TnoxDataObjectNamespaceFileList::CanLoadFrom(const TnoxShellDataOffer& AOffer) {
  return AllNames(AOffer, IsAbsolutePath);
}

TnoxFindHandle TnoxDataObjectNamespaceFileList::FindFirst(TnoxSearchRec& ARec) {
  ARec = TnoxSearchRec();
  // Without files the format error is raised. An empty file list gives no handle and no error, and
  // names that are not all absolute raise the format error.
  if (!FOffer.HasFiles) CheckHResult(DV_E_FORMATETC);
  if (FOffer.Files.empty()) return nullptr;
  if (!CanLoadFrom(FOffer)) CheckHResult(DV_E_FORMATETC);
  auto h = std::make_unique<TIndexHandle>();
  h->Count = static_cast<int>(FOffer.Files.size());
  FillFromShellPath(FOffer.Files[0], ARec);
  return h.release();
}

bool TnoxDataObjectNamespaceFileList::FindNext(TnoxFindHandle AHandle, TnoxSearchRec& ARec) {
  ARec = TnoxSearchRec();
  if (!NextIndex(AHandle)) return false;
  // Reads the name at the index NextIndex has just moved to.
  FillFromShellPath(CurrentName(AHandle), ARec);
  return true;
}

std::unique_ptr<TStream> TnoxDataObjectNamespaceFileList::OpenStream(TnoxFindHandle AHandle, const TnoxSearchRec&,
                                                                     uint32_t, bool) {
  return std::make_unique<TnoxFileStream>(CurrentName(AHandle), fmOpenRead);
}

// Raises through CurrentIndex when the handle has no current entry.
const std::string& TnoxDataObjectNamespaceFileList::CurrentName(TnoxFindHandle AHandle) const {
  return FOffer.Files[static_cast<size_t>(CurrentIndex(AHandle))];
}

uint32_t TnoxDataObjectCF_IDLISTFileList::GetFormat() { return CF_IDLIST; }

std::unique_ptr<TnoxShellFileList> TnoxDataObjectCF_IDLISTFileList::OpenFolder(TnoxFindHandle AHandle,
                                                                               const TnoxSearchRec&) {
  // Splits the current path into parent and leaf; the two-argument constructor joins them back
  // with '/' delimiters.
  const fs::path path(CurrentName(AHandle));
  return std::make_unique<TnoxIShellFolderFileList>(path.parent_path().string(), path.filename().string());
}

TnoxDataObjectShellItemArrayFileList::TnoxDataObjectShellItemArrayFileList(TnoxShellDataOffer AOffer)
    : TnoxDataObjectNamespaceFileList(std::move(AOffer)) {
  // An offer whose names are not all absolute raises E_INVALIDARG, so such a list is never
  // constructed.
  if (!CanLoadFrom(FOffer)) CheckHResult(E_INVALIDARG);
}

std::unique_ptr<TnoxShellFileList> TnoxDataObjectShellItemArrayFileList::OpenFolder(TnoxFindHandle AHandle,
                                                                                    const TnoxSearchRec&) {
  return std::make_unique<TnoxIEnumShellItemsFileList>(CurrentName(AHandle));
}

// ---- registry ----

namespace {

// Guards the registry vector for both registration and copying.
std::mutex RegistryLock;

template <class T>
std::unique_ptr<TnoxShellDataObjectFileList> CreateList(const TnoxShellDataOffer& AOffer) {
  return std::make_unique<T>(AOffer);
}

std::vector<TnoxShellDataObjectFileListClass>& Registry() {
  // Built on first call and never deleted. Its order is the order CreateFileListFrom tries the
  // classes in: the single name, then descriptors, dropped files, id-lists and shell-item arrays.
  static auto* r = new std::vector<TnoxShellDataObjectFileListClass>{
      {"CF_FILENAME", &TnoxDataObjectCF_FILENAMEFileList::CanLoadFrom, CreateList<TnoxDataObjectCF_FILENAMEFileList>},
      {"CF_FILEDESCRIPTOR", &TnoxDataObjectCF_FILEDESCRIPTORFileList::CanLoadFrom,
       CreateList<TnoxDataObjectCF_FILEDESCRIPTORFileList>},
      {"CF_HDROP", &TnoxDataObjectCF_HDROPFileList::CanLoadFrom, CreateList<TnoxDataObjectCF_HDROPFileList>},
      {"CF_IDLIST", &TnoxDataObjectCF_IDLISTFileList::CanLoadFrom, CreateList<TnoxDataObjectCF_IDLISTFileList>},
      {"ShellItemArray", &TnoxDataObjectShellItemArrayFileList::CanLoadFrom,
       CreateList<TnoxDataObjectShellItemArrayFileList>},
  };
  return *r;
}

}  // namespace

// Classes registered here are tried after the built-in ones, in the order they were registered.
void RegisterFileListClass(const TnoxShellDataObjectFileListClass& AClass) {
  std::lock_guard<std::mutex> l(RegistryLock);
  Registry().push_back(AClass);
}

// Returns a copy taken under the lock, so callers iterate without holding it and a concurrent
// registration does not affect them.
std::vector<TnoxShellDataObjectFileListClass> FileListClasses() {
  std::lock_guard<std::mutex> l(RegistryLock);
  return Registry();
}

// The first class whose CanLoadFrom accepts wins; e.g. an offer of one regular file matches
// CF_FILENAME before CF_FILEDESCRIPTOR. Returns null when no class accepts.
std::unique_ptr<TnoxShellDataObjectFileList> CreateFileListFrom(const TnoxShellDataOffer& AOffer) {
  for (const auto& c : FileListClasses())
    if (c.CanLoadFrom(AOffer)) return c.Create(AOffer);
  return nullptr;
}
