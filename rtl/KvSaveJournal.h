// The journal of a save of several files and the settling of saves that were
// interrupted. Qt-free.
//
// A journal lives in the user's own private state folder, never beside the
// pictures, where anyone's archive can put files: only what this program
// wrote for this user is trusted. It names every folder the save writes in
// (by path and by which folder it is) and, for every file, the temporary,
// the backup and the target, with the identity of each file the save leaves
// or acts on and what it holds (size and digest). It is written ahead: each
// record is on the disk before the step it guards is taken, and the journal
// itself (the file and its name in the state folder) before the first file
// of the set is made, so whatever a power cut keeps of the folders, the
// journal proves it. Every step of settling is derived afresh from the
// journal and what the folders hold, and the journal goes last, so settling
// cut short is finished by the next one.
//
// Settling acts on a file only while it is still what the save left there,
// works inside the save's folders through their handles and never follows a
// link. It deletes or overwrites a file only where the journal proves that
// the content it holds is kept elsewhere in the set, or is the content the
// save's decided end drops (the old content of a finished save, the new one
// of a save undone); what it cannot prove it keeps, and tells once. A notice
// names only files that are there, says which file of the set is changed,
// missing or not as the rest of its set, which hidden file holds what, and
// that renaming that file to the file's name gets its content back.
//
// The cases, each a row the code follows: the row's name is on the lines
// that do it and in its test, and the function that decides it is named in
// brackets. A file's row decides its steps and whether the set reaches its
// end; what the user is told of a file comes from the same look at its
// names that its row is decided on (Told). In debug builds settling checks,
// before it acts, that no step deletes or overwrites a file but where the
// journal proves its content kept or dropped by the save's end; and a save
// checks each record it writes against the order the reader follows
// (KTransitions), so that one table holds both sides.
//
// Journals [SettleJournal, ReadJournal; the order of records: KTransitions]
//   J1  readable, and the listed folder is a folder of it, or holds hidden
//       files it names (a copy)    -> settled by the rows below; it goes once
//                                     settled and told (without a caller that
//                                     can tell, it waits for one)
//   J2  damaged: a record out of the save's own order (a step recorded
//       twice, a file of another save, a count past its limit) or bytes
//       past one that cannot be read
//                                  -> settles nothing and goes; the hidden
//                                     files are then told as O1
//   J3  cut short in its last record (a power cut)
//                                  -> read up to its last whole record
//   J4  can never settle anything more: holds no whole first field (a power
//       cut before its first flush), names no file, or every folder of it
//       is gone from its path and it records the set whole, cannot prove a
//       copy (an earlier form) or no copy was listed for a month [NeverSettles]
//                                  -> goes, telling nothing (hidden files in
//                                     a copy listed later are told as O1)
//   J5  locked: a save is writing it; or naming no file while a save is
//       making its journal (a save holds the journal folder's shared lock
//       from before it makes its journal until it holds it, and one naming
//       no file goes only under the folder's exclusive lock) [Start]
//                                  -> left; it accounts for its hidden files
//   J6  no regular file of this user up to 1 MB, or of a form not known
//                                  -> not read, left as it is
// Folders of a save [SettleSave, FindFolder]
//   G1  at its path, the very folder (device and inode)
//                                  -> settled by what the journal recorded of
//                                     each file: its identity
//   G2  the listed folder holds hidden files the journal names but is none
//       of its folders (copied, or moved to another file system)
//                                  -> settled by what its files hold (size
//                                     and digest); a journal of a form before
//                                     the digests proves nothing there: the
//                                     hidden files are told, "the folder has
//                                     moved since" [LeftIn]
//   G3  gone from its path         -> nothing there, nothing told from here:
//                                     where it is now, its hidden files are
//                                     told as O1 once it is listed
//   G4  cannot be looked at now    -> the journal waits for a later look
// A file replaced by a rename [PlanMoved]. "Proven" is the identity recorded
// (G1) or the digest (G2): the temporary holds the new content, the backup
// the old, the target the save's new file or its old one.
//   U1  temporary proven in a set undone, or, at either end, one the save was
//       still writing (no W: it holds part of a content never finished)
//                                  -> it goes
//   Undone (no D, or U after it):
//   U2  backup proven; target missing or the save's new file
//                                  -> the backup back over the target
//   U3  backup proven; target anything else (the user's)
//                                  -> nothing (S1)
//   U4  no backup; target the save's new file where the journal recorded none
//                                  -> the target goes
//   U5  no backup; target the save's new file where the journal recorded an
//       old one (its backup removed since), or none at all (a journal the
//       folder does not bear out)  -> nothing (S1)
//   U6  no backup proven; target missing where the journal recorded an old
//       one                        -> nothing (S1)
//   U7  no old file recorded for the target, but a regular file under its
//       backup name (a journal the folder does not bear out)
//                                  -> nothing (S1)
//   Finished (D, and E when the set is whole):
//   F1  target the save's new file -> stays; a proven temporary beside it (a
//                                     copied folder holds both) goes
//   F2  temporary proven; target missing, or the old file proven (not moved
//       aside yet)                 -> the temporary over the target
//   F3  temporary proven; target anything else
//                                  -> nothing (S1)
//   F4  no temporary proven; target not the new file
//                                  -> nothing (S1)
//   B1  backup proven, target the new file (as planned)
//                                  -> the backup goes
//   B2  backup or temporary there but not proven (changed since, a link, no
//       record), in any row    -> never touched; a regular one is told: it
//                                     may hold the earlier or new content
// A file with other names, written in place through every name that still
// holds it (the backup a whole copy of its old content, recorded by K)
// [PlanInPlace, InPlaceNames]:
//   I1  no K: nothing was written into the target (and the set is undone:
//       no finish is recorded before K)
//                                  -> the temporary goes; the backup goes
//                                     only while the target is the very file
//                                     recorded (its content is kept there),
//                                     else B2 and nothing more (S1)
//   I2  undone, K: names holding the old content stay, the new or a copy cut
//       short gets the backup copied in; then the temporary and the backup go
//   I3  finished, K: names holding the new content stay, the old or a copy
//       cut short gets the temporary copied in; then both go. A name is told
//       by the bytes of the backup and the temporary, and where the backup
//       is gone (a settling cut short), by the digest of the old content
//   I4  a name holding neither (the user's), or the copy to write it from gone
//                                  -> nothing (S1)
// A set as a whole [SettleItems, Told]
//   S1  a file of it cannot reach the save's end (U3, U5, U6, U7, F3, F4, I1
//       with B2, I4)
//                                  -> no step for any file of the set: each
//                                     file not as the end wants it, or with a
//                                     hidden file beside it, is told which
//                                     content its name holds (changed,
//                                     missing, earlier, new) and which hidden
//                                     file holds, or may hold, the other
// Hidden files no journal accounts for [TellUnaccounted, TToldFiles]
//   O1  a regular file of the program's naming (".kovrel-<save>-<n>.bak" or
//       ".tmp") that no readable journal names (a damaged or planted
//       journal, a copied folder, a journal gone)
//                                  -> never touched; told once, whenever it
//                                     came: in one notice a listing, naming
//                                     them sorted, ten at most and how many
//                                     more. Each file told is remembered in
//                                     the state folder by a key of the file
//                                     as it is, until a listing of its folder
//                                     no longer finds it so; past a bound,
//                                     those of the folders listed longest ago
//                                     are forgotten first
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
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
// is recorded before it is taken, and a file the save made once it is whole;
// each record that guards a step is flushed to the disk before the step.
// Without a usable state folder the save keeps its records in memory only (a
// failure is still undone; an interruption then leaves its leftovers, which
// listings tell of).
class TKvSaveJournal {
public:
  TKvSaveJournal();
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
  // backup of ATarget (short names of the save's own, whatever the target's,
  // so a name at the file system's limit saves too) and flushes the journal:
  // the temporary may be made from then on. It also starts reading what the
  // target holds, beside the writing of the temporary, for RecordOld and
  // RecordInPlace.
  bool AddItem(size_t AFolder, const std::string& ATarget);
  // The temporary, written whole, and what it holds.
  bool RecordWritten(size_t AItem, const TKvFileIdentity& ATemp, const TKvFileContent& AContent);
  // These record what the target holds too (read while it is ATarget); the
  // step they guard is taken once Flush has put them on the disk.
  bool RecordOld(size_t AItem, const TKvFileIdentity& ATarget);
  bool RecordNew(size_t AItem);
  // Records the target's other names in its folder too, so settling writes
  // the file through any of them that still holds it.
  bool RecordInPlace(size_t AItem, const TKvFileIdentity& ATarget);
  // Flushed: the backup is trusted from here on.
  bool RecordBackupKept(size_t AItem, const TKvFileIdentity& ABackup);
  bool RecordRewritten(size_t AItem, const TKvFileIdentity& ATarget);
  // From here on an interrupted save is finished, not undone (once flushed);
  // Undo takes that back after a failure, flushed at once.
  bool RecordFinish();
  bool RecordUndo();
  // Every file is in place and flushed: only the hidden files are left to go.
  bool RecordWhole();
  // Puts every record so far on the disk (the journal's name in the state
  // folder too, the first time); false, errno set, when it cannot.
  bool Flush();
  // Flushes the folders written to disk.
  void SyncFolders();

  const std::vector<TKvSaveItem>& Items() const { return FItems; }
  // Undoes what the save did so far; false when it could not all be undone
  // (a file changed meanwhile), the journal then being left for a listing
  // to settle and tell.
  bool Undo();
  // Closes the folders and the journal, and removes the journal file when
  // ADone (the set is whole); the journal may then start a new save.
  void Close(bool ADone);

  // For tests that race a listing with a save: called once the journal file
  // is made, before the save holds it.
  static inline void (*MadeHook)() = nullptr;

private:
  struct TFolder {
    TKvFileIdentity Identity;
    int Handle = -1;
  };
  // What the target of an item held when the save began, read beside the
  // writing of its temporary.
  struct TOldRead;
  // The records written so far as the reader takes them, for debug builds.
  struct TOrder;
  bool Start();
  bool Append(const std::string& ARecord);
  // Whether ARecord, after the records written so far, is one the reader
  // takes there (KTransitions).
  bool InOrder(const std::string& ARecord);
  // The record of what the target of AItem holds while it is ATarget; empty
  // when it cannot be read.
  std::string OldContentRecord(size_t AItem, const TKvFileIdentity& ATarget);

  std::vector<TFolder> FFolders;
  std::vector<TKvSaveItem> FItems;
  std::vector<std::unique_ptr<TOldRead>> FOldReads;
  std::unique_ptr<TOrder> FOrder;
  int FFile = -1;
  int FStateFolder = -1;
  bool FStateFolderSynced = false;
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
// it may be; with ANotices, what it keeps is told there in words, one notice
// for each file of the set that is not whole, and its journal goes; without,
// the journal stays for a caller that can tell the user. So are the hidden
// files of AFolder that no journal accounts for, once: a few one by one,
// many in one notice. A save that cannot be settled now (a folder that
// cannot be looked at, a name that cannot be looked at) is left whole for a
// later look.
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

// Writes all ACount bytes and flushes them to the disk, as WriteAll and
// fsync do, and gives what they hold: the digest is made on a thread of its
// own meanwhile, where the bytes are many.
bool WriteAndSyncWithContent(int AHandle, const void* AData, size_t ACount, TKvFileContent& AContent);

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
