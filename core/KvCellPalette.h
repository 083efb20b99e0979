// Candidates of an attribute cell: the colours one attribute can show, and
// the list that owns them. Converters build the lists for their hardware's
// attribute rules and subclass the candidate to carry more per-pair data.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/KvColor.h"
#include "core/KvPalette.h"

// A candidate's search flag, read as a bool. Every flag made, set or freed
// anywhere moves one count on, so a search can keep the flags of a list it
// read for as long as the count stays where it was.
class TKvCellFlag {
public:
  TKvCellFlag(bool AValue = true) : FValue(AValue) { Touch(); }
  TKvCellFlag(const TKvCellFlag& A) : FValue(A.FValue) { Touch(); }
  ~TKvCellFlag() { Touch(); }
  TKvCellFlag& operator=(bool AValue) {
    FValue = AValue;
    Touch();
    return *this;
  }
  TKvCellFlag& operator=(const TKvCellFlag& A) { return *this = A.FValue; }
  operator bool() const { return FValue; }
  static uint64_t Changes() { return FChanges.load(std::memory_order_acquire); }

private:
  static void Touch() { FChanges.fetch_add(1, std::memory_order_acq_rel); }
  bool FValue;
  static inline std::atomic<uint64_t> FChanges{0};
};

class TKvCellPalette {
public:
  // Colours A and B: entries AIndexA and AIndexB of APalette, copied whole.
  // Both must lie within APalette's count; they may be equal.
  TKvCellPalette(TKvPalette256& APalette, int AIndexA, int AIndexB);
  virtual ~TKvCellPalette();
  TKvCellPalette(const TKvCellPalette&) = delete;
  TKvCellPalette& operator=(const TKvCellPalette&) = delete;

  // Entry 0 is colour A, entry 1 colour B; fully cached, so that search jobs
  // on several threads only read it.
  std::unique_ptr<TKvPalette256> Palette;
  // Per channel |A - B| in linear light; scales the cell's deferred error and
  // its inner diffusion.
  TKvLinRGBColor Range{0, 0, 0};
  // Searches skip a candidate whose flag is False.
  TKvCellFlag Enabled = true;
  // Where A and B came from; the converters encode the attribute from them.
  int IndexA = 0;
  int IndexB = 0;

protected:
  // An empty candidate (no colours, Enabled) for subclasses with their own
  // colour logic.
  TKvCellPalette();
  // Copies the two entries and caches every form the searches read.
  void AddPair(TKvPalette256& APalette, int AIndexA, int AIndexB);
  void ComputeRange();
};

class TKvCellPaperIncPalette : public TKvCellPalette {
public:
  // A plain pair: PaperIncFlag False and PaperIncValue 0.
  TKvCellPaperIncPalette(TKvPalette256& APalette, int AIndexA, int AIndexB);
  // With AFlag the candidate stands for a single-colour cell whose encoding the
  // converter picks from AValue; its range is zero whatever the colours.
  TKvCellPaperIncPalette(TKvPalette256& APalette, int AIndexA, int AIndexB, bool AFlag, uint8_t AValue);

  bool PaperIncFlag = false;
  uint8_t PaperIncValue = 0;
};

// The colours of a list's candidates in the form the cell search reads them:
// each distinct linear colour of the list once, and per candidate its
// entries in palette order with their linear values.
struct TKvCellSearchEntry {
  double R, G, B, Gray;
  int Color;  // the entry's place in TKvCellSearchTable::Colors
};

struct TKvCellSearchTable {
  std::vector<TKvLinRGBColor> Colors;
  std::vector<TKvCellSearchEntry> Entries;
  // Candidate k's entries are Entries[First[k]] .. Entries[First[k + 1] - 1].
  std::vector<int> First;
  // When every candidate has one or two entries: per candidate the places
  // in Colors of its first and of its last entry (the same place for one).
  // Empty otherwise.
  std::vector<int32_t> PairA, PairB;
  int GetCount(int AIndex) const { return First[static_cast<size_t>(AIndex) + 1] - First[static_cast<size_t>(AIndex)]; }
  const TKvCellSearchEntry* GetEntries(int AIndex) const { return &Entries[static_cast<size_t>(First[static_cast<size_t>(AIndex)])]; }
};

class TKvCellPaletteList {
public:
  TKvCellPaletteList() = default;
  virtual ~TKvCellPaletteList();
  TKvCellPaletteList(const TKvCellPaletteList&) = delete;
  TKvCellPaletteList& operator=(const TKvCellPaletteList&) = delete;

  // Takes ownership; returns the candidate's index.
  int Add(std::unique_ptr<TKvCellPalette> APalette);
  int GetCount() const { return static_cast<int>(FList.size()); }
  // Unchecked: 0 <= AIndex < GetCount().
  TKvCellPalette* GetPalette(int AIndex) const { return FList[static_cast<size_t>(AIndex)].get(); }
  // Frees candidate AIndex and closes the gap. Unchecked.
  void Delete(int AIndex);
  // Frees the candidates from the last to the first.
  void Clear();

  // Moves on with every Add, Delete or Clear of any list: a search made
  // ahead holds for a list's candidates (same addresses, same colours) for
  // as long as it stays where it was.
  static uint64_t Changes() { return FChanges.load(std::memory_order_acquire); }

  // The search table of the candidates as they are now, made again after
  // Add, Delete or Clear; so a candidate's colours stay as they were made
  // while it is in a list. Called on the converting thread: search jobs only
  // read the table it returns.
  const TKvCellSearchTable& GetSearchTable();

private:
  void Changed() {
    FTableValid = false;
    FChanges.fetch_add(1, std::memory_order_acq_rel);
  }

  std::vector<std::unique_ptr<TKvCellPalette>> FList;
  TKvCellSearchTable FTable;
  bool FTableValid = false;
  static inline std::atomic<uint64_t> FChanges{0};
};
