#include "rtl/KvClasses.h"

#include "rtl/KvReadFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

std::string OSErrorText(int AErr) { return std::strerror(AErr); }

}  // namespace

int64_t TStream::GetSize() {
  const int64_t pos = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

int64_t TStream::Remaining() {
  const int64_t rest = GetSize() - GetPosition();
  return rest > 0 ? rest : 0;
}

void TStream::ReadBuffer(void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return;
  if (Read(ABuffer, ACount) != ACount) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return;
  if (Write(ABuffer, ACount) != ACount) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& ASource, int64_t ACount) {
  if (ACount == 0) {
    ASource.SetPosition(0);
    ACount = ASource.GetSize();
  }
  const int64_t total = ACount;
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(ACount, 1 << 16)));
  while (ACount > 0) {
    const int64_t n = std::min<int64_t>(ACount, static_cast<int64_t>(buf.size()));
    ASource.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    ACount -= n;
  }
  return total;
}

// ---------------------------------------------------------------------------

int64_t TMemoryStream::Read(void* ABuffer, int64_t ACount) {
  const int64_t size = GetSize();
  if (ACount <= 0 || FPosition >= size) return 0;
  const int64_t n = std::min(ACount, size - FPosition);
  std::memcpy(ABuffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  const int64_t end = FPosition + ACount;
  if (end > GetSize()) SetSize(end);
  std::memcpy(FData.data() + FPosition, ABuffer, static_cast<size_t>(ACount));
  FPosition = end;
  return ACount;
}

int64_t TMemoryStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  int64_t base = 0;
  if (AOrigin == soCurrent) base = FPosition;
  else if (AOrigin == soEnd) base = GetSize();
  const int64_t pos = base + AOffset;
  if (pos < 0) throw EStreamError("Invalid stream position");
  FPosition = pos;
  return FPosition;
}

void TMemoryStream::SetSize(int64_t ANewSize) {
  if (ANewSize < 0) ANewSize = 0;
  try {
    FData.resize(static_cast<size_t>(ANewSize), 0);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("Out of memory");
  } catch (const std::length_error&) {
    throw EOutOfMemory("Out of memory");
  }
  if (FPosition > ANewSize) FPosition = ANewSize;
}

void TMemoryStream::Clear() {
  FData.clear();
  FData.shrink_to_fit();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& AStream) {
  AStream.SetPosition(0);
  const int64_t size = AStream.GetSize();
  SetSize(size);
  if (size > 0) AStream.ReadBuffer(FData.data(), size);
  FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& AFileName) {
  TFileStream f(AFileName, fmOpenRead | fmShareDenyNone);
  LoadFromStream(f);
}

void TMemoryStream::SaveToStream(TStream& AStream) {
  if (!FData.empty()) AStream.WriteBuffer(FData.data(), GetSize());
}

void TMemoryStream::SaveToFile(const std::string& AFileName) {
  SaveBytesToFile(AFileName, GetMemory(), GetSize());
}

// ---------------------------------------------------------------------------

TFileStream::TFileStream(const std::string& AFileName, uint32_t AMode) : FFileName(AFileName) {
  if (AMode == fmCreate || (AMode & 0xFF00) == fmCreate) {
    TKvWriteFile file(AFileName, waReadWrite, wsEmpty);
    if (!file.IsOpen()) throw EFCreateError("Cannot create file \"" + AFileName + "\". " + file.GetReason());
    FHandle = file.Release();
    return;
  }
  const auto take = [this](TKvRegularFile& AFile) {
    if (!AFile.IsOpen()) AFile.RaiseOpenError();
    FHandle = AFile.Release();
  };
  if ((AMode & 3) == fmOpenWrite || (AMode & 3) == fmOpenReadWrite) {
    TKvWriteFile file(AFileName, (AMode & 3) == fmOpenWrite ? waWrite : waReadWrite);
    take(file);
  } else {
    TKvReadFile file(AFileName);
    take(file);
  }
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

int64_t TFileStream::Read(void* ABuffer, int64_t ACount) {
  int64_t done = 0;
  auto* p = static_cast<uint8_t*>(ABuffer);
  while (done < ACount) {
    const ssize_t n = ::read(FHandle, p + done, static_cast<size_t>(std::min<int64_t>(ACount - done, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Write(const void* ABuffer, int64_t ACount) {
  int64_t done = 0;
  const auto* p = static_cast<const uint8_t*>(ABuffer);
  while (done < ACount) {
    const ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(std::min<int64_t>(ACount - done, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  const int whence = AOrigin == soBeginning ? SEEK_SET : AOrigin == soCurrent ? SEEK_CUR : SEEK_END;
  const off_t r = ::lseek(FHandle, static_cast<off_t>(AOffset), whence);
  if (r < 0) throw EStreamError("Invalid stream position");
  return static_cast<int64_t>(r);
}

void TFileStream::SetSize(int64_t ANewSize) {
  if (::ftruncate(FHandle, static_cast<off_t>(ANewSize)) != 0)
    throw EWriteError("Stream write error");
  if (GetPosition() > ANewSize) Seek(ANewSize, soBeginning);
}

// ---------------------------------------------------------------------------

namespace {

[[noreturn]] void RaiseCreateError(const std::string& AFileName, int AErr) {
  throw EFCreateError("Cannot create file \"" + AFileName + "\". " + OSErrorText(AErr));
}

[[noreturn]] void RaiseWriteError(const std::string& AFileName, int AErr) {
  throw EWriteError("Cannot write file \"" + AFileName + "\". " + OSErrorText(AErr));
}

// A save through a link that leads to a pipe, a device or anything else
// that is not a file would replace it or wait on it.
[[noreturn]] void RaiseLinkToNoFile(const std::string& AFileName, const std::string& ATarget) {
  throw EFCreateError("Cannot create file \"" + AFileName + "\". It is a link to \"" + ATarget +
                      "\", which is not a regular file.");
}

std::string FolderOf(const std::string& AFileName) {
  const size_t slash = AFileName.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : AFileName.substr(0, slash);
}

std::string NameOf(const std::string& AFileName) {
  const size_t slash = AFileName.rfind('/');
  return slash == std::string::npos ? AFileName : AFileName.substr(slash + 1);
}

std::string PathInFolder(const std::string& AFolder, const std::string& AName) {
  return AFolder == "/" ? "/" + AName : AFolder + "/" + AName;
}

// As many symbolic links as the system itself follows in one path.
constexpr int KMaxLinksFollowed = 40;

// AFileName with every symbolic link of its last part followed. AErr is
// ELOOP when the links go round (a link to itself too) or the chain is
// longer than the system follows; ALinked tells whether a link was followed.
std::string FollowLinks(const std::string& AFileName, int& AErr, bool& ALinked) {
  std::string name = AFileName;
  AErr = 0;
  ALinked = false;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) {
      // A loop among the folders of the path; any other failure is left for
      // the save to report.
      if (errno == ELOOP) AErr = ELOOP;
      return name;
    }
    if (!S_ISLNK(st.st_mode)) return name;
    if (hops == KMaxLinksFollowed) {
      AErr = ELOOP;
      return name;
    }
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(name.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<size_t>(n) >= link.size()) return name;
    link.resize(static_cast<size_t>(n));
    name = link[0] == '/' ? link : PathInFolder(FolderOf(name), link);
    ALinked = true;
  }
}

}  // namespace

std::string FollowFileLinks(const std::string& AFileName) {
  int err = 0;
  bool linked = false;
  return FollowLinks(AFileName, err, linked);
}

TFileSetWriter::~TFileSetWriter() { Rollback(); }

void TFileSetWriter::Add(const std::string& AFileName, const void* AData, int64_t ACount) {
  int err = 0;
  bool linked = false;
  const std::string target = FollowLinks(AFileName, err, linked);
  if (err != 0) RaiseCreateError(AFileName, err);
  struct stat st {};
  if (linked && ::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) RaiseLinkToNoFile(AFileName, target);
  const int folder = FJournal.AddFolder(FolderOf(target));
  if (folder < 0) RaiseCreateError(AFileName, errno);
  const size_t index = FJournal.Items().size();
  const size_t count = static_cast<size_t>(std::max<int64_t>(ACount, 0));
  if (!FJournal.AddItem(static_cast<size_t>(folder), NameOf(target))) RaiseWriteError(AFileName, errno);
  const int dir = FJournal.FolderHandle(static_cast<size_t>(folder));
  const std::string temp = FJournal.Items()[index].Temp;
  const int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) RaiseCreateError(AFileName, errno);
  // A file that is replaced keeps its permissions; a new one gets the usual
  // ones (0666 less the umask) from open.
  if (::fstatat(dir, NameOf(target).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
    ::fchmod(fd, st.st_mode & 0777);
  // The data is on the disk before any rename can make it the target.
  TKvFileContent content;
  err = WriteAndSyncWithContent(fd, AData, count, content) ? 0 : errno;
  if (err == 0 && ::fstat(fd, &st) != 0) err = errno;
  // A full disk may show only when the data is flushed at close.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && !FJournal.RecordWritten(index, TKvFileIdentity::Of(st), content)) err = errno;
  if (err == 0) {
    try {
      FNames.push_back(AFileName);
      FIndexes.push_back(index);
      return;
    } catch (const std::bad_alloc&) {
      err = ENOMEM;
    }
  }
  ::unlinkat(dir, temp.c_str(), 0);
  RaiseWriteError(AFileName, err);
}

void TFileSetWriter::Put(size_t AIndex) {
  const size_t i = FIndexes[AIndex];
  const TKvSaveItem item = FJournal.Items()[i];
  const int dir = FJournal.FolderHandle(item.Folder);
  const bool last = AIndex + 1 == FIndexes.size();
  struct stat st {};
  const int statError = ::fstatat(dir, item.Target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
  const bool exists = statError == 0;
  const TKvFileIdentity old = TKvFileIdentity::Of(st);
  // A file with other names is written in place, so they all show the new
  // content. Writing in place is not atomic, so even the last file keeps a
  // whole copy of its old content until the set is complete.
  const bool inPlace = exists && S_ISREG(st.st_mode) && st.st_nlink > 1;
  TKvFileIdentity written;
  // What cannot be looked at cannot be recorded, nor put back: refused.
  if (!exists && statError != ENOENT) {
    Fail(AIndex, statError);
  } else if (!exists) {
    if (!FJournal.RecordNew(i)) Fail(AIndex, errno);
  } else if (inPlace) {
    if (!FJournal.RecordInPlace(i, old) || !FJournal.Flush() ||
        !CopyFileAt(dir, item.Target, old, item.Backup, nullptr, written) || !FJournal.RecordBackupKept(i, written))
      Fail(AIndex, errno);
  } else if (!FJournal.RecordOld(i, old)) {
    Fail(AIndex, errno);
  }
  if (last) {
    if (!FJournal.RecordFinish()) Fail(AIndex, errno);
    FFinishRecorded = true;
  }
  // Every record is on the disk before the step it guards.
  if (!FJournal.Flush()) Fail(AIndex, errno);
  if (inPlace) {
    // The temporary stays with the backup until the set is complete: while
    // both are there, a file cut short can be told from one the user changed.
    if (!CopyFileAt(dir, item.Temp, *item.Written, item.Target, &old, written) || !FJournal.RecordRewritten(i, written))
      Fail(AIndex, errno);
    return;
  }
  // A file that is there already is moved aside first, so it can be put back
  // when a later file fails. The last file needs no backup: once it is in
  // place nothing can fail any more, and a failed rename leaves the old file
  // untouched. A directory in the way is left for the rename to refuse.
  if (exists && !last && !S_ISDIR(st.st_mode) && ::renameat(dir, item.Target.c_str(), dir, item.Backup.c_str()) != 0)
    Fail(AIndex, errno);
  if (::renameat(dir, item.Temp.c_str(), dir, item.Target.c_str()) != 0) Fail(AIndex, errno);
}

void TFileSetWriter::Commit() {
  for (size_t k = 0; k < FIndexes.size(); ++k) {
    Put(k);
    if (AfterRenameHook) AfterRenameHook(k);
  }
  // The files are on the disk in their places before the journal says so,
  // and the hidden files gone before the journal goes: else a power cut
  // could leave hidden files that no journal accounts for.
  FJournal.SyncFolders();
  FJournal.RecordWhole();
  bool removed = false;
  for (const TKvSaveItem& item : FJournal.Items()) {
    const int dir = FJournal.FolderHandle(item.Folder);
    removed = ::unlinkat(dir, item.Backup.c_str(), 0) == 0 || removed;
    if (item.InPlace) removed = ::unlinkat(dir, item.Temp.c_str(), 0) == 0 || removed;
  }
  if (removed) FJournal.SyncFolders();
  FNames.clear();
  FIndexes.clear();
  FFinishRecorded = false;
  FJournal.Close(true);
}

void TFileSetWriter::Fail(size_t AIndex, int AErr) {
  const std::string name = FNames[AIndex];
  // The set is undone after all, even where the journal said it would be finished.
  if (FFinishRecorded) FJournal.RecordUndo();
  Rollback();
  RaiseCreateError(name, AErr);
}

void TFileSetWriter::Rollback() {
  // A set that cannot be undone because a file changed meanwhile keeps its
  // journal and leftovers for a later look.
  FJournal.Close(FJournal.Undo());
  FNames.clear();
  FIndexes.clear();
  FFinishRecorded = false;
}

std::vector<std::string> TFileSetWriter::GetFileNames() const { return FNames; }

void SaveBytesToFile(const std::string& AFileName, const void* AData, int64_t ACount) {
  TFileSetWriter files;
  files.Add(AFileName, AData, ACount);
  files.Commit();
}
