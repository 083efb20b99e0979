/*
 * Builds cell candidates by copying two palette colours into a private palette and measuring their
 * linear gap per channel, and keeps them in a list that owns them. Add, Delete and Clear each mark
 * the list's search table stale. The next GetSearchTable call rebuilds it: it stores each distinct
 * colour once, records each candidate's span of entries, and fills PairA and PairB only when every
 * candidate has one or two entries.
 */
#include "core/KvCellPalette.h"

#include <array>
#include <bit>
#include <cmath>
#include <map>

TKvCellPalette::TKvCellPalette() : Palette(std::make_unique<TKvPalette256>()) {}

TKvCellPalette::TKvCellPalette(TKvPalette256& APalette, int AIndexA, int AIndexB) : TKvCellPalette() {
  AddPair(APalette, AIndexA, AIndexB);
  ComputeRange();
}

TKvCellPalette::~TKvCellPalette() = default;

void TKvCellPalette::AddPair(TKvPalette256& APalette, int AIndexA, int AIndexB) {
  IndexA = AIndexA;
  IndexB = AIndexB;
  Palette->AddColor(*APalette.GetPColor(AIndexA));
  Palette->AddColor(*APalette.GetPColor(AIndexB));
  // The cache is refreshed once, after both colours are in.
  Palette->UpdateCache();
}

void TKvCellPalette::ComputeRange() {
  // Reads entries 0 and 1, so AddPair must run first. For example, A.R 0.8 and B.R 0.2 give
  // Range.R 0.6.
  const TKvLinRGBColor a = Palette->GetPColor(0)->GetLinRGB();
  const TKvLinRGBColor b = Palette->GetPColor(1)->GetLinRGB();
  Range = TKvLinRGBColor{std::fabs(a.R - b.R), std::fabs(a.G - b.G), std::fabs(a.B - b.B)};
}

TKvCellPaperIncPalette::TKvCellPaperIncPalette(TKvPalette256& APalette, int AIndexA, int AIndexB)
    : TKvCellPalette(APalette, AIndexA, AIndexB) {}

TKvCellPaperIncPalette::TKvCellPaperIncPalette(TKvPalette256& APalette, int AIndexA, int AIndexB, bool AFlag,
                                               uint8_t AValue)
    : TKvCellPalette() {
  AddPair(APalette, AIndexA, AIndexB);
  // The flagged path skips ComputeRange, so Range keeps its zero default.
  if (AFlag) {
    PaperIncFlag = true;
    PaperIncValue = AValue;
  } else {
    ComputeRange();
  }
}

TKvCellPaletteList::~TKvCellPaletteList() { Clear(); }

int TKvCellPaletteList::Add(std::unique_ptr<TKvCellPalette> APalette) {
  Changed();
  FList.push_back(std::move(APalette));
  return static_cast<int>(FList.size()) - 1;
}

void TKvCellPaletteList::Delete(int AIndex) {
  Changed();
  FList.erase(FList.begin() + AIndex);
}

void TKvCellPaletteList::Clear() {
  Changed();
  while (!FList.empty()) FList.pop_back();
}

const TKvCellSearchTable& TKvCellPaletteList::GetSearchTable() {
  if (FTableValid) return FTable;
  FTable.Colors.clear();
  FTable.Entries.clear();
  // The leading 0 opens candidate 0's span; each candidate then pushes its end.
  FTable.First.assign(1, 0);
  // Colours are told apart by their bits: equal bits give equal distances.
  using TKey = std::array<uint64_t, 3>;
  std::map<TKey, int> places;
  for (const auto& c : FList) {
    const TKvPalette256& p = *c->Palette;
    for (int i = 0; i < p.Count; ++i) {
      const TKvLinRGBColor& v = p.Colors[i].GetLinRGB();
      const TKey key{std::bit_cast<uint64_t>(v.R), std::bit_cast<uint64_t>(v.G), std::bit_cast<uint64_t>(v.B)};
      // try_emplace keeps the first place, so a repeated colour reuses its earlier index in
      // Colors.
      const auto [at, added] = places.try_emplace(key, static_cast<int>(FTable.Colors.size()));
      if (added) FTable.Colors.push_back(v);
      FTable.Entries.push_back({v.R, v.G, v.B, p.Colors[i].GetLinGray(), at->second});
    }
    FTable.First.push_back(static_cast<int>(FTable.Entries.size()));
  }
  FTable.PairA.clear();
  FTable.PairB.clear();
  bool pairs = true;
  // Stops at the first candidate with zero or more than two entries.
  for (size_t k = 0; pairs && k + 1 < FTable.First.size(); ++k) {
    const int first = FTable.First[k], n = FTable.First[k + 1] - first;
    pairs = n == 1 || n == 2;
    if (!pairs) break;
    FTable.PairA.push_back(FTable.Entries[static_cast<size_t>(first)].Color);
    // With one entry, first + n - 1 equals first, so PairA and PairB hold the same place.
    FTable.PairB.push_back(FTable.Entries[static_cast<size_t>(first + n - 1)].Color);
  }
  if (!pairs) {
    // Drops the pairs already pushed before the failing candidate.
    FTable.PairA.clear();
    FTable.PairB.clear();
  }
  FTableValid = true;
  return FTable;
}
