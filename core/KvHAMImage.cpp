/*
 * Plans a palette for every row of a picture and then dithers the picture with those palettes. The
 * plan starts from one palette per row, built on all workers, then repeats a pass: it links the
 * entries of each pair of adjacent lines into chains that keep their colour across the transition
 * and, if asked, limits how many transitions may change anything. It then reorders entries so that
 * linked entries share an index, gives each row colour to its nearest entry, and moves every chain
 * to the mean of its pixels. Chains that got no pixels, and lines with free entries, take the
 * worst-served colours. Passes stop once nothing changes, or after MaxPasses with one final
 * relinking. Convert walks the rows in order, reports the first palette and each set of change
 * records to the hooks, picks the nearest line entry per pixel and diffuses the error.
 */
#include "core/KvHAMImage.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "core/KvColorDistance.h"
#include "core/KvKMeans.h"
#include "core/KvThreadJobLoop.h"

namespace {

// Squared distance in linear RGB, using the linear fields that SetColor and the pixel collection
// fill in.
inline double SqrDist(const TKvHAMColor& A, const TKvHAMColor& B) { return LinSqrDist(A.R, A.G, A.B, B.R, B.G, B.B); }

inline double SqrDist(const TKvHAMPixel& P, const TKvHAMColor& C) { return LinSqrDist(P.R, P.G, P.B, C.R, C.G, C.B); }

// Tests the standard RGB value, so only an exact 0,0,0 entry counts as black.
bool IsBlack(const TKvPalette256& P, int AIndex) {
  const TKvStdRGBColor c = P.GetStdRGB(AIndex);
  return c.R == 0 && c.G == 0 && c.B == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Colours and lines

TKvHAMColor::TKvHAMColor(TKvHAMLine* AOwner) : Owner(AOwner) {
  // The line owns its entries and deletes them in its destructor, so more than K can never be
  // appended.
  if (Owner->GetCount() >= Owner->Owner->FColorsPerLine) RaiseInternalError();
  Owner->FColors.push_back(this);
}

// Keeps both forms: the standard bytes for palettes and comparisons, the linear values for every
// distance and mean.
void TKvHAMColor::SetColor(const TKvStdRGBColor& AColor) {
  SR = AColor.R;
  SG = AColor.G;
  SB = AColor.B;
  R = StdToLin(AColor.R);
  G = StdToLin(AColor.G);
  B = StdToLin(AColor.B);
}

// Position in the owner's entry list, found by linear search; -1 if the entry is not in it.
int TKvHAMColor::GetIndex() const {
  const auto& v = Owner->FColors;
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i] == this) return static_cast<int>(i);
  return -1;
}

TKvHAMLine::TKvHAMLine(TKvHAMPalette* AOwner, TKvImage& AImage, int ARow)
    : TKvHAMLine(AOwner, AImage, ARow, TDetached{}) {
  Owner->FLines.push_back(this);
}

TKvHAMLine::TKvHAMLine(TKvHAMPalette* AOwner, TKvImage& AImage, int ARow, TDetached) : Owner(AOwner) {
  for (int x = 0; x < AImage.GetWidth(); ++x) {
    const TKvStdRGBColor s = AImage.GetPixels(x, ARow)->GetStdRGB();
    bool found = false;
    for (TKvHAMPixel& p : FPixels)
      if (p.SR == s.R && p.SG == s.G && p.SB == s.B) {
        ++p.Count;
        found = true;
        break;
      }
    // A colour not seen yet in this row starts with count 1; the search is linear in the distinct
    // colours found so far.
    if (!found) FPixels.push_back({StdToLin(s.R), StdToLin(s.G), StdToLin(s.B), s.R, s.G, s.B, 1});
  }
}

TKvHAMLine::~TKvHAMLine() {
  // The line also removes itself from the owner's list, which lets the owner's cleanup loops run
  // until the list is empty.
  for (auto it = FColors.rbegin(); it != FColors.rend(); ++it) delete *it;
  auto& lines = Owner->FLines;
  lines.erase(std::remove(lines.begin(), lines.end(), this), lines.end());
}

TKvHAMColor* TKvHAMLine::AddColor(const TKvStdRGBColor& AColor) {
  auto* c = new TKvHAMColor(this);
  c->SetColor(AColor);
  return c;
}

void TKvHAMLine::GetPalette(TKvPalette256& APalette) const {
  APalette.Clear();
  for (const TKvHAMColor* c : FColors) APalette.AddStdRGB(c->GetStdRGB());
}

// The two lines must hold the same number of entries; Align has put each linked entry at the same
// index in both.
void TKvHAMLine::GetChanges(const TKvHAMLine& ANext, TKvHAMChange* AChanges) const {
  if (GetCount() != ANext.GetCount()) RaiseInternalError();
  const int c = Owner->FMaxChanges;
  const TKvStdRGBColor first = ANext.GetCount() > 0 ? ANext.GetColor(0)->GetStdRGB() : TKvStdRGBColor{};
  // Every record starts as a filler (index 0, colour of the next line's entry 0, NoChange 1); real
  // changes overwrite them from the front.
  for (int i = 0; i < c; ++i) AChanges[i] = {0, first.R, first.G, first.B, 1};
  int n = 0;
  for (int e = Owner->FFirstChangeable; e < GetCount(); ++e) {
    // An entry with a Next keeps its colour; only unlinked entries change, and each takes the
    // colour of the next line's entry at the same index. Example: C = 3 with entries 2 and 5
    // unlinked gives records 2, 5 and one filler.
    if (GetColor(e)->Next) continue;
    // More changes than records would run past the buffer.
    if (n >= c) RaiseInternalError();
    const TKvStdRGBColor s = ANext.GetColor(e)->GetStdRGB();
    AChanges[n++] = {e, s.R, s.G, s.B, 0};
  }
}

// Bubble sort that swaps only on a strictly greater length, so chains of equal length keep the
// order Fill added them in.
void TKvHAMUnusedList::SortByLength() {
  bool swapped = true;
  int last = GetCount() - 1;
  while (swapped && last > 0) {
    swapped = false;
    for (int i = 0; i < last; ++i)
      if (FItems[size_t(i)].Length > FItems[size_t(i) + 1].Length) {
        std::swap(FItems[size_t(i)], FItems[size_t(i) + 1]);
        swapped = true;
      }
    --last;
  }
}

// ---------------------------------------------------------------------------
// Planning

TKvHAMPalette::TKvHAMPalette(bool* AAbort, TKvImage& AImage, TKvPalette* AAllowed, int AColorsPerLine,
                             int AMaxChanges, int ALimit, TKvPaletteUsage AUsage)
    : FColorsPerLine(AColorsPerLine),
      FMaxChanges(AMaxChanges),
      FUsage(AUsage),
      FFirstChangeable(AUsage == puColors15 || AUsage == puBlackAndColors15 ? 1 : 0),
      FAllowed(AAllowed) {
  if (AColorsPerLine < 1 || AMaxChanges < 0) RaiseInternalError();
  try {
    if (FAllowed) FAllowed->UpdateCache();
    BuildFirstPalettes(AAbort, AImage);
    const int L = GetLineCount();
    bool settled = false;
    // One pass per loop; FPasses ends as the number of passes run.
    for (FPasses = 0; FPasses < MaxPasses;) {
      if (Aborted(AAbort)) Abort();
      ++FPasses;
      // Links are rebuilt from scratch each pass, since Recompute and Fill have moved the colours
      // they were chosen by.
      Reset();
      // Bottom-up: Link may add entries to either line so their counts match; an entry added to
      // the lower line can make it differ from the line below, which CountsDiffer reports.
      for (int y = L - 2; y >= 0; --y) Link(*FLines[size_t(y)], *FLines[size_t(y) + 1]);
      // LimitLines requires equal counts on every pair, so it waits for a pass in which the counts
      // already agree.
      if (ALimit != 0 && !CountsDiffer()) LimitLines(ALimit);
      for (int y = L - 2; y >= 0; --y) Align(*FLines[size_t(y)], *FLines[size_t(y) + 1]);
      Assign();
      // All three steps are run before the test: Recompute uses the sums from Assign, and Fill
      // uses them to find chains that received no pixel.
      const bool recomputed = Recompute();
      const bool counts = CountsDiffer();
      const bool filled = Fill();
      if (!recomputed && !counts && !filled) {
        settled = true;
        break;
      }
    }
    if (!settled) {
      // Out of passes: link the lines once more for the colours they hold
      // now, so the changes between them stay within C.
      Reset();
      for (int y = L - 2; y >= 0; --y) Link(*FLines[size_t(y)], *FLines[size_t(y) + 1]);
      if (CountsDiffer()) RaiseInternalError();
      if (ALimit != 0) LimitLines(ALimit);
      for (int y = L - 2; y >= 0; --y) Align(*FLines[size_t(y)], *FLines[size_t(y) + 1]);
    }
    // C filler records; GetChangeBuffer hands this buffer to GetChanges for every row.
    FChanges.assign(static_cast<size_t>(FMaxChanges), TKvHAMChange{0, 0, 0, 0, 1});
  } catch (...) {
    while (!FLines.empty()) delete FLines.back();
    throw;
  }
}

TKvHAMPalette::~TKvHAMPalette() {
  while (!FLines.empty()) delete FLines.back();
}

void TKvHAMPalette::BuildFirstPalettes(bool* AAbort, TKvImage& AImage) {
  const int K = FColorsPerLine;
  // A negative height is treated as zero rows.
  const int H = std::max(AImage.GetHeight(), 0);
  // A row's line and first palette depend on that row alone: the rows are
  // planned on all processors, each worker taking the next row left (some
  // rows cost many times others), and their lines joined in order
  // afterwards.
  std::vector<std::unique_ptr<TKvHAMLine>> lines(static_cast<size_t>(H));
  // The scratch of one worker.
  struct TPlanner {
    std::unique_ptr<TKvImage> Row;
    TKvQuantization Quant;
    TKvPalette256 P;
    TKvPalette256 Black;
    TPlanner() { Black.AddRGB(0, 0, 0); }
  };
  TKvPerWorker<TPlanner> planners;
  TKvLoop rows;
  rows.Count = H;
  // One row per chunk, so a worker that finishes a cheap row takes the next one.
  rows.Parts = H;
  rows.Abort = AAbort;
  KvFor(rows, [&](const TKvChunk& ARow) {
    TPlanner& scratch = planners[ARow.Worker];
    const int y = static_cast<int>(ARow.First);
    if (Aborted(AAbort)) Abort();
    TKvPalette256& P = scratch.P;
    try {
      P.Clear();
      // If the row has at most K distinct colours (black included where required), they are used
      // exactly and no quantizing is needed.
      for (int x = 0; x < AImage.GetWidth(); ++x) P.AddUniqueStdRGB(AImage.GetPixels(x, y)->GetStdRGB());
      P.SortByGray(0);
      // Both black usages put black in entry 0 when the row's darkest colour is not already black.
      if ((FUsage == puColors15 || FUsage == puBlackAndColors15) && !(P.Count > 0 && IsBlack(P, 0)))
        P.InsertColor(0, 0, 0, 0);
      if (P.Count > K) P.Clear();
    } catch (const EAbort&) {
      throw;
    } catch (const Exception&) {
      P.Clear();
    }
    if (P.Count == 0) {
      if (!scratch.Row) scratch.Row = std::make_unique<TKvImage>(AImage.GetWidth(), 1);
      TKvImage& row = *scratch.Row;
      row.CopyRows(AImage, y);
      switch (FUsage) {
        case puColors15:
          // K - 1 colours are quantized so that black can take entry 0 without exceeding K.
          scratch.Quant.Quantize(AAbort, row, K - 1, false, P, nullptr, FAllowed);
          if (!(P.Count > 0 && IsBlack(P, 0))) P.InsertColor(0, 0, 0, 0);
          break;
        case puBlackAndColors15:
          scratch.Quant.Quantize(AAbort, row, K, false, P, &scratch.Black, FAllowed);
          break;
        case puColors16:
          scratch.Quant.Quantize(AAbort, row, K, false, P, nullptr, FAllowed);
          break;
        default:
          RaiseInternalError();
      }
    }
    if (P.Count > K) RaiseInternalError();
    // Detached, so workers never touch FLines at the same time; the lines are joined in row order
    // below.
    std::unique_ptr<TKvHAMLine> line(new TKvHAMLine(this, AImage, y, TKvHAMLine::TDetached{}));
    for (int i = 0; i < P.Count; ++i) line->AddColor(P.GetStdRGB(i));
    lines[static_cast<size_t>(y)] = std::move(line);
  });
  FLines.reserve(FLines.size() + lines.size());
  // FLines takes ownership of each line here.
  for (std::unique_ptr<TKvHAMLine>& line : lines) FLines.push_back(line.release());
}

void TKvHAMPalette::Reset() {
  for (TKvHAMLine* l : FLines) {
    l->Frozen = false;
    for (TKvHAMColor* c : l->FColors) {
      c->SumR = c->SumG = c->SumB = 0;
      c->SumCount = 0;
      c->Prev = c->Next = c->CandidatePrev = c->CandidateNext = nullptr;
    }
  }
}

void TKvHAMPalette::Link(TKvHAMLine& AUpper, TKvHAMLine& ALower) {
  const int F = FFirstChangeable;
  const int E = std::min(AUpper.GetCount(), ALower.GetCount());
  // Only K - C - F pairs are linked; the remaining entries of the lower line are the ones allowed
  // to change. Example: K = 16, C = 3, F = 1 links 12 pairs.
  const int keep = FColorsPerLine - FMaxChanges - F;
  for (int round = 0; round < keep; ++round) {
    TKvHAMColor* bi = nullptr;
    TKvHAMColor* bj = nullptr;
    double bd = 0;
    for (int i = F; i < E; ++i) {
      TKvHAMColor* ci = AUpper.GetColor(i);
      if (ci->Next) continue;
      for (int j = F; j < E; ++j) {
        TKvHAMColor* cj = ALower.GetColor(j);
        if (cj->Prev) continue;
        const double d = SqrDist(*ci, *cj);
        // Each round links the globally nearest free pair; ties keep the first pair found.
        if (!bi || d < bd) {
          bi = ci;
          bj = cj;
          bd = d;
        }
      }
    }
    if (!bi) break;
    bi->Next = bi->CandidateNext = bj;
    bj->Prev = bj->CandidatePrev = bi;
  }
  auto firstFree = [F](TKvHAMLine& ALine, bool ANoNext) -> TKvHAMColor* {
    for (int i = F; i < ALine.GetCount(); ++i) {
      TKvHAMColor* c = ALine.GetColor(i);
      if (ANoNext ? !c->Next : !c->Prev) return c;
    }
    return nullptr;
  };
  // The shorter line gets a copy of an unlinked entry of the longer one, linked to it, so the copy
  // costs no change.
  while (AUpper.GetCount() > ALower.GetCount()) {
    TKvHAMColor* c = firstFree(AUpper, true);
    if (!c) RaiseInternalError();
    TKvHAMColor* d = ALower.AddColor(c->GetStdRGB());
    c->Next = c->CandidateNext = d;
    d->Prev = d->CandidatePrev = c;
  }
  while (ALower.GetCount() > AUpper.GetCount()) {
    TKvHAMColor* c = firstFree(ALower, false);
    if (!c) RaiseInternalError();
    TKvHAMColor* u = AUpper.AddColor(c->GetStdRGB());
    u->Next = u->CandidateNext = c;
    c->Prev = c->CandidatePrev = u;
  }
}

// For each transition, the unlinked entries are paired greedily as candidates and the sum of all
// candidate distances becomes the upper line's cost.
void TKvHAMPalette::LimitLines(int ALimit) {
  const int L = GetLineCount();
  const int F = FFirstChangeable;
  for (int y = L - 2; y >= 0; --y) {
    TKvHAMLine& up = *FLines[size_t(y)];
    TKvHAMLine& lo = *FLines[size_t(y) + 1];
    if (up.GetCount() != lo.GetCount()) RaiseInternalError();
    for (;;) {
      TKvHAMColor* bi = nullptr;
      TKvHAMColor* bj = nullptr;
      double bd = 0;
      for (int i = F; i < up.GetCount(); ++i) {
        TKvHAMColor* ci = up.GetColor(i);
        if (ci->CandidateNext) continue;
        for (int j = F; j < lo.GetCount(); ++j) {
          TKvHAMColor* cj = lo.GetColor(j);
          if (cj->CandidatePrev) continue;
          const double d = SqrDist(*ci, *cj);
          if (!bi || d < bd) {
            bi = ci;
            bj = cj;
            bd = d;
          }
        }
      }
      if (!bi) break;
      bi->CandidateNext = bj;
      bj->CandidatePrev = bi;
    }
    double cost = 0;
    for (int i = F; i < up.GetCount(); ++i) {
      const TKvHAMColor* c = up.GetColor(i);
      if (c->CandidateNext) cost += SqrDist(*c, *c->CandidateNext);
    }
    up.Cost = cost;
  }
  // Each round takes the cheapest unfrozen transition and makes all its candidate links real, so
  // nothing changes there; this leaves at most ALimit - 1 transitions with changes.
  for (int round = 0; round < L - ALimit; ++round) {
    TKvHAMLine* best = nullptr;
    for (int y = L - 2; y >= 0; --y) {
      TKvHAMLine* l = FLines[size_t(y)];
      if (l->Frozen) continue;
      if (!best || l->Cost < best->Cost) best = l;
    }
    if (!best) RaiseInternalError();
    for (int i = F; i < best->GetCount(); ++i) {
      TKvHAMColor* c = best->GetColor(i);
      if (c->Next) continue;
      TKvHAMColor* n = c->CandidateNext;
      // A candidate must still be free in the lower line and point back, or the links would no
      // longer pair one to one.
      if (!n || n->Prev || n->CandidatePrev != c) RaiseInternalError();
      c->Next = n;
      n->Prev = c;
    }
    best->Frozen = true;
  }
}

// Moves into upper position e the entry linked to lower entry e, or the first unlinked upper entry
// when lower entry e is new; rotate shifts the skipped entries down one place in their order.
void TKvHAMPalette::Align(TKvHAMLine& AUpper, TKvHAMLine& ALower) {
  auto& v = AUpper.FColors;
  const int n = std::min(AUpper.GetCount(), ALower.GetCount());
  // Entries below FFirstChangeable stay in place; lines are aligned bottom-up, so each lower
  // line's order is already final.
  for (int e = FFirstChangeable; e < n && e < FColorsPerLine; ++e) {
    TKvHAMColor* want = ALower.GetColor(e)->Prev;
    int from = -1;
    if (want) {
      for (int i = e; i < AUpper.GetCount(); ++i)
        if (v[size_t(i)] == want) {
          from = i;
          break;
        }
    } else {
      for (int i = e; i < AUpper.GetCount(); ++i)
        if (!v[size_t(i)]->Next) {
          from = i;
          break;
        }
    }
    if (from < 0) RaiseInternalError();
    if (from != e) std::rotate(v.begin() + e, v.begin() + from, v.begin() + from + 1);
  }
}

void TKvHAMPalette::Assign() {
  for (TKvHAMLine* l : FLines) {
    // A line without entries has no nearest entry to receive its pixels.
    if (l->GetCount() == 0) continue;
    for (const TKvHAMPixel& p : l->FPixels) {
      TKvHAMColor* best = nullptr;
      double bd = 0;
      for (TKvHAMColor* c : l->FColors) {
        const double d = SqrDist(p, *c);
        if (!best || d < bd) {
          best = c;
          bd = d;
        }
      }
      // Sums are weighted by how often each colour occurs in the row.
      best->SumR += p.R * p.Count;
      best->SumG += p.G * p.Count;
      best->SumB += p.B * p.Count;
      best->SumCount += p.Count;
    }
  }
}

bool TKvHAMPalette::Recompute() {
  bool changed = false;
  TKvColor mean;
  for (TKvHAMLine* l : FLines)
    for (int i = FFirstChangeable; i < l->GetCount(); ++i) {
      TKvHAMColor* first = l->GetColor(i);
      // Only chain heads are handled; the head collects the whole chain's sums, its own included.
      if (first->Prev) continue;
      for (TKvHAMColor* c = first->Next; c; c = c->Next) {
        first->SumR += c->SumR;
        first->SumG += c->SumG;
        first->SumB += c->SumB;
        first->SumCount += c->SumCount;
      }
      // A chain without pixels keeps its colour here and is left to Fill.
      if (first->SumCount <= 0) continue;
      const double n = first->SumCount;
      mean.Clear();
      mean.InitLinRGB({first->SumR / n, first->SumG / n, first->SumB / n});
      TKvStdRGBColor target;
      if (FAllowed) {
        // With an allowed palette, the mean is snapped to its nearest entry, so chain colours stay
        // within that palette.
        const int k = FAllowed->FindNearestByMetric(cmLinearRGB, mean);
        if (k < 0) RaiseInternalError();
        target = FAllowed->GetStdRGB(k);
      } else {
        target = mean.GetStdRGB();
      }
      for (TKvHAMColor* c = first; c; c = c->Next)
        if (!(c->GetStdRGB() == target)) {
          c->SetColor(target);
          changed = true;
        }
    }
  return changed;
}

bool TKvHAMPalette::CountsDiffer() const {
  for (size_t y = 1; y < FLines.size(); ++y)
    if (FLines[y]->GetCount() != FLines[y - 1]->GetCount()) return true;
  return false;
}

int TKvHAMPalette::WorstPixel(const TKvHAMLine& ALine, double& AValue) const {
  AValue = 0;
  int worst = -1;
  for (int p = 0; p < ALine.GetPixelCount(); ++p) {
    const TKvHAMPixel& px = ALine.GetPixel(p);
    double nd = std::numeric_limits<double>::infinity();
    for (const TKvHAMColor* c : ALine.FColors) nd = std::min(nd, SqrDist(px, *c));
    // With no entries every pixel scores 0, so the first pixel is returned.
    if (ALine.FColors.empty()) nd = 0;
    const double v = px.Count * nd;
    if (worst < 0 || v > AValue) {
      worst = p;
      AValue = v;
    }
  }
  return worst;
}

bool TKvHAMPalette::Fill() {
  bool changed = false;
  FUnused.Clear();
  for (int y = 0; y < GetLineCount(); ++y) {
    TKvHAMLine* l = FLines[size_t(y)];
    for (int i = FFirstChangeable; i < l->GetCount(); ++i) {
      TKvHAMColor* first = l->GetColor(i);
      if (first->Prev) continue;
      bool empty = true;
      int length = 0;
      for (TKvHAMColor* c = first; c; c = c->Next) {
        ++length;
        if (c->SumCount != 0) empty = false;
      }
      // A chain is unused only when none of its entries got a pixel on any of its lines.
      if (empty) FUnused.Add({y, first, length});
    }
  }
  FUnused.SortByLength();
  for (int u = 0; u < FUnused.GetCount(); ++u) {
    const TKvHAMUnused& chain = *FUnused.GetItem(u);
    double bestValue = 0;
    const TKvHAMPixel* bestPixel = nullptr;
    for (TKvHAMColor* c = chain.First; c; c = c->Next) {
      double v;
      const int p = WorstPixel(*c->Owner, v);
      if (p < 0) continue;
      // Recoloured chains change the distances seen by later WorstPixel calls, so later chains go
      // after other pixels.
      if (!bestPixel || v > bestValue) {
        bestValue = v;
        bestPixel = &c->Owner->GetPixel(p);
      }
    }
    // A value of 0 means every pixel is already matched exactly, and the chain is left unchanged.
    if (bestPixel && bestValue > 0) {
      const TKvStdRGBColor s{bestPixel->SR, bestPixel->SG, bestPixel->SB};
      for (TKvHAMColor* c = chain.First; c; c = c->Next) c->SetColor(s);
      changed = true;
    }
  }
  for (TKvHAMLine* l : FLines) {
    // Free entries take the worst-served pixel one at a time; each addition changes the line's
    // count, which the next pass relinks.
    while (l->GetCount() < FColorsPerLine) {
      double v;
      const int p = WorstPixel(*l, v);
      if (p < 0) break;
      const TKvHAMPixel& px = l->GetPixel(p);
      l->AddColor({px.SR, px.SG, px.SB});
      changed = true;
    }
  }
  return changed;
}

// ---------------------------------------------------------------------------
// Conversion

TKvHAMImage::~TKvHAMImage() = default;

// Default hooks do nothing; converters override them to record line tables.
void TKvHAMImage::StoreInitialPalette(TKvPalette*, TKvPalette256&) {}

void TKvHAMImage::StorePaletteChange(TKvPalette*, int, const TKvStdRGBColor&, int) {}

std::unique_ptr<TKvBitmap> TKvHAMImage::Convert(bool* AAbort, TKvDestEngineOptions& AOptions, TKvScreen4* ATarget,
                                                TKvHAMPalette& APlan, TKvPalette256* ADisplayPalette) {
  Adjust(AOptions.LightnessFix, AOptions.SaturationFix);
  FErrorTotal = 0;
  const bool gray = AOptions.UseAsGrayPalette;
  if (gray) MakeGray();
  const TKvDitherMethod method = AOptions.DitherMethod;
  const TKvColorMetric metric = AOptions.ColorDiffMethod;
  const bool serpentine = AOptions.Serpentine;
  // ErrorDiffusion is a percentage; 100 diffuses the full error.
  const double strength = AOptions.ErrorDiffusion / 100.0;
  // The plan must have been made for a picture of this height.
  if (APlan.GetLineCount() != FHeight) RaiseInternalError();
  std::unique_ptr<TKvBitmap> result;
  try {
    if (ADisplayPalette)
      result = CreateIndexedBitmap(FWidth, FHeight, ADisplayPalette, false);
    else
      result = std::make_unique<TKvBitmap24>(FWidth, FHeight);
    FUsedPalette = std::make_unique<TKvPalette256>();
    // Each row the result and target get the same mirror flag as the working image, and serpentine
    // rows flip it.
    FMirror = false;
    TKvPalette256 LP;
    const int C = APlan.GetMaxChanges();
    for (int y = 0; y < FHeight; ++y) {
      result->MirrorX = FMirror;
      if (ATarget) ATarget->MirrorX = FMirror;
      APlan.GetLine(y)->GetPalette(LP);
      if (y == 0) {
        StoreInitialPalette(ADisplayPalette, LP);
      } else {
        // Every later row hands over exactly C records, fillers included, so hooks can write
        // tables of fixed size.
        TKvHAMChange* changes = APlan.GetChangeBuffer();
        APlan.GetLine(y - 1)->GetChanges(*APlan.GetLine(y), changes);
        for (int i = 0; i < C; ++i)
          StorePaletteChange(ADisplayPalette, changes[i].Index, {changes[i].R, changes[i].G, changes[i].B}, y);
      }
      if (LP.Count == 0 && FWidth > 0) RaiseInternalError();
      for (int x = 0; x < FWidth; ++x) {
        if (Aborted(AAbort)) Abort();
        PKvPixel px = GetPixels(x, y);
        // The index is into the line palette, which is what ATarget receives.
        const int i = gray ? LP.FindNearestByGray(*px) : LP.FindNearestByMetric(metric, *px);
        if (ATarget) ATarget->SetPixel(x, y, i);
        const TKvStdRGBColor s = LP.GetStdRGB(i);
        if (FUsedPalette) {
          try {
            FUsedPalette->AddUniqueStdRGB(s);
          } catch (const ETooManyColors&) {
            FUsedPalette.reset();
          }
        }
        TKvLinRGBColor chosen;
        double chosenGray;
        if (ADisplayPalette) {
          // The error is measured against the display palette's colour, the one actually shown.
          const int d = ADisplayPalette->LocateStdRGB(s);
          result->SetPixel(x, y, d);
          chosen = ADisplayPalette->GetLinRGB(d);
          chosenGray = ADisplayPalette->GetLinGray(d);
        } else {
          result->SetPixel(x, y, static_cast<int>(LP.GetRGBQuad(i)));
          chosen = LP.GetLinRGB(i);
          chosenGray = LP.GetLinGray(i);
        }
        const TKvLinRGBColor old = px->GetLinRGB();
        AddError(old, chosen);
        px->SetLinRGB(chosen);
        // In gray mode the error is diffused against the gray of the chosen colour.
        const TKvLinRGBColor c = gray ? TKvLinRGBColor{chosenGray, chosenGray, chosenGray} : chosen;
        DiffuseError(x, y, method,
                     {(old.R - c.R) * strength, (old.G - c.G) * strength, (old.B - c.B) * strength});
      }
      if (serpentine) FMirror = !FMirror;
    }
    if (FUsedPalette) FUsedPalette->SortByGray(0);
    // Flags are reset so later users of the result and target see no mirroring.
    result->MirrorX = false;
    if (ATarget) ATarget->MirrorX = false;
  } catch (...) {
    // On failure, no partial result or used palette is left behind.
    result.reset();
    FUsedPalette.reset();
    if (ATarget) ATarget->MirrorX = false;
    throw;
  }
  return result;
}
