// The journal of a save of several files and the settling of saves that were
// interrupted. Qt-free.
//
// A journal lives in the user's own private state folder, never beside the
// pictures, where anyone's archive can put files: only what this program
// wrote for this user is trusted. It names every folder the save writes in
// (by path and by which folder it is) and, for every file, the temporary,
// the backup and the target, with the identity of each file the save leaves
// or acts on. Settling acts on a file only while it is still what the save
// left there, works inside the save's folders through their handles and never
// follows a link. Every step of it is derived afresh from the journal and
// what the folders hold, and the journal goes last, so settling cut short is
// finished by the next one. A folder is found by which folder it is as well
// as by its path, so a folder moved since is settled where it is now.
//
// A folder copied, or moved to another file system, is no longer the same
// folder. The journal records what each file of the save holds (its size and
// digest), so such a folder, listed with the leftovers that came along, is
// settled where every file it acts on still holds the recorded bytes. Where
// the journal cannot prove that (a journal of an earlier version), and for a
// folder of the save that is no longer at its path at all, the user is told
// which hidden file may hold what, once, and the journal goes; the folders
// still in reach are settled all the same. A folder that merely cannot be
// looked at now is waited for.
//
// Where a file of the save changed since (the user edited or replaced it),
// that file is left as the user left it, and so is every hidden leftover
// that may hold the only copy of its earlier or its new content: the user is
// told which one holds what, once, and the journal goes.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rtl/KvSha256.h"

// What tells a file apart from any file put under its name later: which file
// it is (device and inode), its kind, its size and when its data last changed.
struct TKvFileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  uint32_t Kind = 0;  // the file-type bits of the mode
  int64_t Size = 0;
  int64_t Seconds = 0;
  int64_t Nanoseconds = 0;

  static TKvFileIdentity Of(const struct stat& AStat);
  bool SameFile(const TKvFileIdentity& AOther) const {
    return Device == AOther.Device && Inode == AOther.Inode;
  }
  bool operator==(const TKvFileIdentity&) const = default;
};

// What a file holds, as far as a copy of it still shows: its size and digest.
struct TKvFileContent {
  int64_t Size = 0;
  TKvSha256Digest Digest{};

  static TKvFileContent Of(const void* AData, size_t ACount);
  bool operator==(const TKvFileContent&) const = default;
};

// One file of a save: its target, temporary and backup (plain names in the
// folder of that index) and what the save did so far.
struct TKvSaveItem {
  size_t Folder = 0;
  std::string Target;
  std::string Temp;
  std::string Backup;
  std::optional<TKvFileIdentity> Written;     // the temporary, written whole
  std::optional<TKvFileIdentity> Old;         // the target before the save
  bool New = false;                           // no file was there
  bool InPlace = false;                       // Old is written in place
  std::vector<std::string> Links;             // in place: the other names of Old in its folder
  std::optional<TKvFileIdentity> BackupKept;  // in place: the whole copy of the old content
  std::optional<TKvFileIdentity> Rewritten;   // in place: the target holding the new content
  std::optional<TKvFileContent> NewContent;   // what the temporary is to hold
  std::optional<TKvFileContent> OldContent;   // what the target held before the save
};

// The journal of one save. A step that changes a file the save did not make
// is recorded before it is taken, and a file the save made once it is whole.
// Without a usable state folder the save keeps its records in memory only (a
// failure is still undone; an interruption then leaves its leftovers).
class TKvSaveJournal {
public:
  TKvSaveJournal() = default;
  ~TKvSaveJournal();
  TKvSaveJournal(const TKvSaveJournal&) = delete;
  TKvSaveJournal& operator=(const TKvSaveJournal&) = delete;

  // The index of the folder APath, opened on its first use, when interrupted
  // saves that wrote there are settled first; -1 (errno set) when it cannot
  // be opened. The journal file is started with the first folder.
  int AddFolder(const std::string& APath);
  int FolderHandle(size_t AFolder) const { return FFolders[AFolder].Handle; }

  // Each keeps its record and appends it to the journal file; false (errno
  // set) when it cannot be written. AddItem names the temporary and the
  // backup of ATarget: short names of the save's own, whatever the target's,
  // so a name at the file system's limit saves too; ANew is what its
  // temporary is to hold, recorded before the temporary is made.
  bool AddItem(size_t AFolder, const std::string& ATarget, const TKvFileContent& ANew);
  bool RecordWritten(size_t AItem, const TKvFileIdentity& ATemp);
  // Records what the target holds too (read while it is ATarget), before
  // anything is done to it.
  bool RecordOld(size_t AItem, const TKvFileIdentity& ATarget);
  bool RecordNew(size_t AItem);
  // Records the target's content and its other names in its folder too, so
  // settling writes the file through any of them that still holds it.
  bool RecordInPlace(size_t AItem, const TKvFileIdentity& ATarget);
  // Flushes the journal: the backup is trusted from here on.
  bool RecordBackupKept(size_t AItem, const TKvFileIdentity& ABackup);
  bool RecordRewritten(size_t AItem, const TKvFileIdentity& ATarget);
  // From here on an interrupted save is finished, not undone; Undo takes
  // that back after a failure.
  bool RecordFinish();
  bool RecordUndo();
  // Flushes the journal, or the folders written, to disk.
  void Sync();
  void SyncFolders();

  const std::vector<TKvSaveItem>& Items() const { return FItems; }
  // Undoes what the save did so far; false when it could not all be undone
  // (a file changed meanwhile), the journal then being left for a listing
  // to settle and tell.
  bool Undo();
  // Closes the folders and the journal, and removes the journal file when
  // ADone (the set is whole); the journal may then start a new save.
  void Close(bool ADone);

private:
  struct TFolder {
    std::string Path;
    TKvFileIdentity Identity;
    int Handle = -1;
  };
  bool Start();
  bool Append(const std::string& ARecord);
  // The record of what the target of AItem holds while it is ATarget; empty
  // when it cannot be read.
  std::string OldContentRecord(size_t AItem, const TKvFileIdentity& ATarget);

  std::vector<TFolder> FFolders;
  std::vector<TKvSaveItem> FItems;
  int FFile = -1;
  int FStateFolder = -1;
  std::string FName;
  std::string FSetId;
  bool FStarted = false;
};

// Finishes or undoes every interrupted save that wrote in AFolder (in every
// folder it wrote) and that no one is writing now, as the next save of its
// names would. Nothing here waits on a file or follows a link.
//
// A save whose files the user changed since, or whose folders moved where
// their files can no longer be told for the save's own, is settled as far as
// it may be; with ANotices, what it keeps hidden is told there in words, one
// notice for each such file, and its journal goes; without, the journal
// stays for a caller that can tell the user. A save that cannot be settled
// now (a folder that cannot be looked at, a name that cannot be looked at)
// is left whole for a later look.
void SettleInterruptedSaves(const std::string& AFolder, std::vector<std::string>* ANotices = nullptr);

// Copies the whole content of the regular file AFrom of the folder handle
// AFolder, while it is exactly AFromFile, into ATo of the same folder and
// flushes it to disk. ATo is created (never over an existing file) when
// AIntoFile is null, else written in place while it is that file (device and
// inode): from its first byte on, and cut to length only after the last, so
// a copy cut short leaves every byte of it either the new one or the one it
// had. Neither name is followed as a link, and neither open waits on a pipe
// or a device. AResult receives the identity of ATo as written. False,
// errno set, when it cannot.
bool CopyFileAt(int AFolder, const std::string& AFrom, const TKvFileIdentity& AFromFile, const std::string& ATo,
                const TKvFileIdentity* AIntoFile, TKvFileIdentity& AResult);

// Writes all ACount bytes to the file open as AHandle; false, errno set,
// when it cannot.
bool WriteAll(int AHandle, const void* AData, size_t ACount);

// For tests: journals are kept in AFolder while this lives, in place of
// $XDG_STATE_HOME/kovrel (or ~/.local/state/kovrel).
class TKvSaveJournalFolderOverride {
public:
  explicit TKvSaveJournalFolderOverride(const std::string& AFolder);
  ~TKvSaveJournalFolderOverride();
  TKvSaveJournalFolderOverride(const TKvSaveJournalFolderOverride&) = delete;
  TKvSaveJournalFolderOverride& operator=(const TKvSaveJournalFolderOverride&) = delete;

private:
  std::optional<std::string> FSaved;
};
