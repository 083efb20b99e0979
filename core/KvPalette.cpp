/*
 * Implements palette colour searching and editing: the CIE94, CMC and CIEDE2000 colour differences
 * on L, a, b values, the growable colour table behind TKvPalette256, the palette's whole-table,
 * add, lookup and normalise operations, and a hash lookup for repeated unique adds. Every change
 * meant to be seen goes through Changed, which fires OnChange only outside a BeginUpdate/EndUpdate
 * bracket. Nearest-colour searches scan every entry and keep the first strict minimum, with the
 * Lab-based ones sharing ScanLab. The CIE94 and CMC references precompute the searched colour's
 * weights once, so a scan pays only the per-entry part. AddDistantColors, AddColorPair and
 * MergeColors build a palette of limited size out of candidate colours.
 */
#include "core/KvPalette.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>

#include "core/KvColorDistance.h"

// Declared [[noreturn]] in the header, so callers may use it as the last step of a failing branch.
void RaiseInternalError() { throw Exception("Internal error"); }

namespace {

// The hue angles in the formulas below are in degrees, while std::sin and std::cos take radians.
constexpr double kDegToRad = std::numbers::pi / 180.0;

// Everything of a CIE94 difference that depends only on the colour searched
// for.
struct TCIE94Ref {
  double L, a, b;
  TKvCIE94Weights W;
  // Lab values travel in a TKvLinRGBColor, with L in R, a in G and b in B, as in every Lab
  // function here.
  explicit TCIE94Ref(const TKvLinRGBColor& lab) : L(lab.R), a(lab.G), b(lab.B), W(CIE94Weights(lab)) {}
  // The squared CIE94 difference. The weights come only from the reference colour, so Diff(x)
  // measured from y generally differs from Diff(y) measured from x.
  double Diff(const TKvLinRGBColor& lab2) const {
    const double dL = L - lab2.R;
    const double C2 = std::sqrt(lab2.G * lab2.G + lab2.B * lab2.B);
    const double dC = W.C1 - C2;
    const double da = a - lab2.G, db = b - lab2.B;
    // The squared hue change is what is left of the a/b change after removing the chroma change.
    // Rounding can push it slightly below zero, which would make sqrt return NaN.
    const double dH2 = da * da + db * db - dC * dC;
    const double dH = dH2 >= 0 ? std::sqrt(dH2) : 0.0;
    // With kL = 1 and SL = 1, the lightness change enters the sum without division.
    const double t1 = dC / W.SC, t2 = dH / W.SH;
    const double d = dL * dL + t1 * t1 + t2 * t2;
    return d < 0 ? 0.0 : d;
  }
};

// The same for CMC.
struct TCMCRef {
  double L, a, b;
  TKvCMCWeights W;
  explicit TCMCRef(const TKvLinRGBColor& lab) : L(lab.R), a(lab.G), b(lab.B), W(CMCWeights(lab)) {}
  // The squared CMC difference, again weighted by the reference colour alone.
  double Diff(const TKvLinRGBColor& lab2) const {
    const double C2 = std::sqrt(lab2.G * lab2.G + lab2.B * lab2.B);
    const double da = lab2.G - a, db = lab2.B - b, dC = C2 - W.C1;
    double dH2 = da * da + db * db - dC * dC;
    if (dH2 < 0) dH2 = 0;
    // Dividing by 2·SL is the lightness factor l = 2 of the 2:1 setting.
    const double tL = (lab2.R - L) / (2 * W.SL), tC = dC / W.SC;
    return tL * tL + tC * tC + dH2 / (W.SH * W.SH);
  }
};

// 25^7 as the single-precision constant the formula was tuned with.
constexpr double kPow25_7 = static_cast<double>(6103515625.0f);

// x^7 in four multiplications: x² and x³ first, then x³·x³·x.
inline double Pow7(double x) {
  const double x2 = x * x, x3 = x2 * x;
  return x3 * x3 * x;
}

// Full CIEDE2000 difference, not squared, with kL = kC = kH = 1. Both colours' a values are
// stretched by the same factor G before hue and chroma are taken.
double DE2000(const TKvLinRGBColor& lab1, const TKvLinRGBColor& lab2) {
  const double L1 = lab1.R, a1 = lab1.G, b1 = lab1.B;
  const double L2 = lab2.R, a2 = lab2.G, b2 = lab2.B;
  const double C1 = std::sqrt(a1 * a1 + b1 * b1), C2 = std::sqrt(a2 * a2 + b2 * b2);
  const double Cm7 = Pow7((C1 + C2) / 2);
  // G approaches 0.5 for nearly neutral pairs (small mean chroma) and 0 for strongly coloured
  // pairs.
  const double G = 0.5 * (1 - std::sqrt(Cm7 / (Cm7 + kPow25_7)));
  const double a1p = (1 + G) * a1, a2p = (1 + G) * a2;
  const double C1p = std::sqrt(a1p * a1p + b1 * b1), C2p = std::sqrt(a2p * a2p + b2 * b2);
  const double h1p = HueAngle(a1p, b1), h2p = HueAngle(a2p, b2);
  const double dLp = L2 - L1, dCp = C2p - C1p;
  const double CC = C1p * C2p;
  double dhp = 0;
  // When either adjusted chroma is zero, the hue is undefined and the hue difference stays 0.
  // Otherwise the difference is wrapped into −180..180; for example, h1p = 350 and h2p = 10 give
  // −340 + 360 = 20.
  if (CC != 0) {
    dhp = h2p - h1p;
    if (dhp > 180)
      dhp -= 360;
    else if (dhp < -180)
      dhp += 360;
  }
  const double dHp = 2 * std::sqrt(CC) * std::sin(dhp * kDegToRad / 2);
  const double Lm = (L1 + L2) / 2, Cmp = (C1p + C2p) / 2;
  double Hm;
  // Mean hue, taken around the short arc. For h1p = 350 and h2p = 10, the gap of 340 exceeds 180
  // and the sum 360 is not below 360, so Hm = (360 − 360) / 2 = 0.
  if (CC == 0)
    Hm = h1p + h2p;
  else if (std::fabs(h1p - h2p) <= 180)
    Hm = (h1p + h2p) / 2;
  else if (h1p + h2p < 360)
    Hm = (h1p + h2p + 360) / 2;
  else
    Hm = (h1p + h2p - 360) / 2;
  const double T = 1 - 0.17 * std::cos((Hm - 30) * kDegToRad) + 0.24 * std::cos(2 * Hm * kDegToRad) +
                   0.32 * std::cos((3 * Hm + 6) * kDegToRad) - 0.20 * std::cos((4 * Hm - 63) * kDegToRad);
  const double t = (Hm - 275) / 25;
  const double dTheta = 30 * std::exp(-t * t);
  const double Cmp7 = Pow7(Cmp);
  const double RC = 2 * std::sqrt(Cmp7 / (Cmp7 + kPow25_7));
  const double Lm50 = (Lm - 50) * (Lm - 50);
  const double SL = 1 + 0.015 * Lm50 / std::sqrt(20 + Lm50);
  const double SC = 1 + 0.045 * Cmp;
  const double SH = 1 + 0.015 * Cmp * T;
  // Rotation term: it couples the chroma and hue changes only near Hm = 275, where dTheta peaks at
  // 30 degrees.
  const double RT = -std::sin(2 * dTheta * kDegToRad) * RC;
  const double tL = dLp / SL, tC = dCp / SC, tH = dHp / SH;
  return std::sqrt(tL * tL + tC * tC + tH * tH + RT * tC * tH);
}

}  // namespace

// Chroma of the reference colour, then SC = 1 + 0.045·C1 and SH = 1 + 0.015·C1. For example, C1 =
// 20 gives SC = 1.9 and SH = 1.3.
TKvCIE94Weights CIE94Weights(const TKvLinRGBColor& ALab) {
  const double C1 = std::sqrt(ALab.G * ALab.G + ALab.B * ALab.B);
  return {C1, 1 + 0.045 * C1, 1 + 0.015 * C1};
}

// CMC weights from the reference colour's lightness, chroma and hue.
TKvCMCWeights CMCWeights(const TKvLinRGBColor& ALab) {
  const double L = ALab.R, a = ALab.G, b = ALab.B;
  const double C1 = std::sqrt(a * a + b * b);
  const double H1 = HueAngle(a, b);
  const double C14 = C1 * C1 * C1 * C1;
  const double F = std::sqrt(C14 / (C14 + 1900));
  // The hue term T uses one cosine between 164 and 345 degrees and another outside that band.
  const double T = (H1 >= 164 && H1 <= 345) ? 0.56 + std::fabs(0.2 * std::cos((H1 + 168) * kDegToRad))
                                            : 0.36 + std::fabs(0.4 * std::cos((H1 + 35) * kDegToRad));
  const double SC = 0.0638 * C1 / (1 + 0.0131 * C1) + 0.638;
  // Below L = 16 the lightness weight is fixed at 0.511. The last field, SH, blends SC and SC·T by
  // F, which grows with chroma.
  return {C1, L < 16 ? 0.511 : 0.040975 * L / (1 + 0.01765 * L), SC, SC * (F * T + 1 - F)};
}

// The argument order matters: ALab1 supplies the weights.
double ColorDiffCIE94(const TKvLinRGBColor& ALab1, const TKvLinRGBColor& ALab2) {
  return TCIE94Ref(ALab1).Diff(ALab2);
}

double ColorDiffCIEDE2000(const TKvLinRGBColor& ALab1, const TKvLinRGBColor& ALab2) {
  return DE2000(ALab1, ALab2);
}

double ColorDiffCMC(const TKvLinRGBColor& ALab1, const TKvLinRGBColor& ALab2) {
  return TCMCRef(ALab1).Diff(ALab2);
}

// ---------------------------------------------------------------------------
// TKvPalette

int TKvPalette::FindNearestStdRGB(const TKvStdRGBColor& AColor) const {
  // The sRGB bytes are converted to linear values, and the search then uses the palette's own
  // FindNearest.
  return FindNearest({StdToLin(AColor.R), StdToLin(AColor.G), StdToLin(AColor.B)});
}

// ---------------------------------------------------------------------------
// TKvPaletteColors

TKvPaletteColors::TKvPaletteColors() { Reserve(MinCapacity); }

// The table is allocated with calloc in Reserve, so it is freed with free.
TKvPaletteColors::~TKvPaletteColors() { std::free(FData); }

// Grows by doubling from at least MinCapacity, capped at MaxColors. For example, capacity 4 and
// ACount 5 give 8, while ACount 700 doubles up to 1024 and is then cut to 729.
void TKvPaletteColors::Reserve(int ACount) {
  if (ACount <= FCapacity) return;
  int n = std::max(FCapacity, MinCapacity);
  while (n < ACount) n *= 2;
  n = std::min(n, TKvPalette256::MaxColors);
  // A request above MaxColors cannot be met even at the cap.
  if (n < ACount) RaiseInternalError();
  auto* data = static_cast<TKvColor*>(std::calloc(static_cast<size_t>(n), sizeof(TKvColor)));
  if (!data) throw EOutOfMemory("Out of memory");
  // Only the old capacity's bytes are copied; calloc has already zeroed the new room.
  if (FCapacity > 0) std::memcpy(static_cast<void*>(data), FData, sizeof(TKvColor) * static_cast<size_t>(FCapacity));
  std::free(FData);
  FData = data;
  FCapacity = n;
}

// ---------------------------------------------------------------------------
// TKvPalette256

TKvPalette256::TKvPalette256() = default;

// Calls nest: each BeginUpdate needs a matching EndUpdate.
void TKvPalette256::BeginUpdate() { ++UpdateCount; }

// Only the outermost EndUpdate notifies, and it does so once for every change made inside the
// bracket.
void TKvPalette256::EndUpdate() {
  --UpdateCount;
  if (UpdateCount == 0) Changed();
}

// Notifications while an update is open are dropped, not queued; EndUpdate covers them.
void TKvPalette256::Changed() {
  if (UpdateCount == 0 && OnChange) OnChange(this);
}

// Assign copies the colours together with the name, file name and Generated flag.
std::unique_ptr<TKvPalette> TKvPalette256::Clone() const {
  auto p = std::make_unique<TKvPalette256>();
  p->Assign(this);
  return p;
}

// Each of APalette's colours is looked up by a linear scan, so the cost is the product of the two
// counts.
bool TKvPalette256::ContainsColors(const TKvPalette256* APalette) const {
  if (!APalette || APalette->Count == 0) return false;
  for (int i = 0; i < APalette->Count; ++i)
    if (IndexOfStdRGB(APalette->Colors[i].GetStdRGB()) < 0) return false;
  return true;
}

// Squared distance gives the same order as distance, so no square root is taken. The strict <
// keeps the earliest of equal entries.
int TKvPalette256::FindNearest(const TKvLinRGBColor& AColor) const {
  if (Count <= 0) return -1;
  int best = 0;
  double bestD = LinSqrDist(Colors[0].GetLinRGB(), AColor);
  for (int i = 1; i < Count; ++i) {
    const double d = LinSqrDist(Colors[i].GetLinRGB(), AColor);
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  }
  return best;
}

int TKvPalette256::FindNearestByGray(const TKvColor& AColor) const {
  return FindNearestGray(AColor.GetLinGray());
}

// An unlisted metric yields index 0.
int TKvPalette256::FindNearestByMetric(TKvColorMetric AMetric, const TKvColor& AColor) const {
  switch (AMetric) {
    case cmLinearRGB: return FindNearestColor(AColor);
    case cmLab: return FindNearestLab(AColor);
    case cmCIE94: return FindNearestCIE94(AColor);
    case cmCIEDE2000: return FindNearestCIEDE2000(AColor);
    case cmCMC: return FindNearestCMC(AColor);
    default: return 0;
  }
}

// Filling each entry's cache here lets later searches only read.
void TKvPalette256::UpdateCache() const {
  for (int i = 0; i < Count; ++i) Colors[i].UpdateCache();
}

// An already empty palette sends no notification.
void TKvPalette256::Clear() {
  if (Count > 0) {
    Count = 0;
    Changed();
  }
}

// A null source empties the palette. Assigning a palette to itself changes nothing but still
// notifies.
void TKvPalette256::AssignColors(const TKvPalette* APalette) {
  if (!APalette) {
    Count = 0;
  } else if (APalette != this) {
    if (auto p = dynamic_cast<const TKvPalette256*>(APalette)) {
      Colors.Reserve(p->Count);
      Count = p->Count;
      // A TKvPalette256 source is copied record for record, so cached forms, Skip and UseCount
      // come along. The name and file name stay.
      std::memcpy(static_cast<void*>(Colors.Data()), p->Colors.Data(), sizeof(TKvColor) * static_cast<size_t>(Count));
    } else {
      Count = 0;
      const int n = APalette->GetCount();
      // Any other palette type is rebuilt from its linear colours, so each entry starts with fresh
      // flags and counts.
      for (int i = 0; i < n; ++i) AppendRaw().InitLinRGB(APalette->GetLinRGB(i));
    }
    // The colours now come from elsewhere, so this palette no longer counts as generated.
    Generated = false;
  }
  Changed();
}

// Like AssignColors for a TKvPalette256, but the name, file name and Generated flag are copied
// too.
void TKvPalette256::Assign(const TKvPalette256* APalette) {
  if (!APalette) {
    Count = 0;
  } else if (APalette != this) {
    Colors.Reserve(APalette->Count);
    Count = APalette->Count;
    std::memcpy(static_cast<void*>(Colors.Data()), APalette->Colors.Data(),
                sizeof(TKvColor) * static_cast<size_t>(Count));
    FileName = APalette->FileName;
    Name = APalette->Name;
    Generated = APalette->Generated;
  }
  Changed();
}

// Compares entry by entry in order, so the same colours in another order differ. A null palette
// equals an empty one.
bool TKvPalette256::SameColors(const TKvPalette256* APalette) const {
  if (!APalette) return Count == 0;
  if (APalette->Count != Count) return false;
  for (int i = 0; i < Count; ++i)
    if (Colors[i].GetRGBQuad() != APalette->Colors[i].GetRGBQuad()) return false;
  return true;
}

void TKvPalette256::MakeGray() {
  for (int i = 0; i < Count; ++i) Colors[i].MakeGray();
}

void TKvPalette256::ClearSkipFlags() {
  for (int i = 0; i < Count; ++i) Colors[i].Skip = false;
}

// Bubble sort by linear gray from AStart on; entries before AStart stay where they are. The strict
// > never swaps equal grays, so their order is kept.
void TKvPalette256::SortByGray(int AStart) {
  if (AStart < 0) AStart = 0;
  bool swapped = true;
  while (swapped) {
    swapped = false;
    for (int i = AStart; i + 1 < Count; ++i) {
      if (Colors[i].GetLinGray() > Colors[i + 1].GetLinGray()) {
        std::swap(Colors[i], Colors[i + 1]);
        swapped = true;
      }
    }
  }
  Changed();
}

void TKvPalette256::CheckRoom() const {
  if (Count >= MaxColors) throw ETooManyColors();
}

// CheckRoom runs first, so Reserve(Count + 1) never asks for more than MaxColors.
TKvColor& TKvPalette256::AppendRaw() {
  CheckRoom();
  Colors.Reserve(Count + 1);
  TKvColor& c = Colors[Count++];
  c.Clear();
  return c;
}

int TKvPalette256::AddRGB(uint8_t AR, uint8_t AG, uint8_t AB) {
  return AddStdRGB({AR, AG, AB});
}

// The returned index, Count − 1, is the slot just appended.
int TKvPalette256::AddStdRGB(const TKvStdRGBColor& AColor) {
  const TKvStdRGBColor c = AColor;  // AColor may live in the table that grows
  AppendRaw().InitStdRGB(c);
  Changed();
  return Count - 1;
}

int TKvPalette256::AddLinRGB(const TKvLinRGBColor& AColor) {
  const TKvLinRGBColor c = AColor;  // AColor may live in the table that grows
  AppendRaw().InitLinRGB(c);
  Changed();
  return Count - 1;
}

int TKvPalette256::AddColor(const TKvColor& AColor) {
  const TKvColor c = AColor;  // AColor may live in the table that grows
  AppendRaw() = c;
  Changed();
  return Count - 1;
}

void TKvPalette256::InsertColor(int AIndex, uint8_t AR, uint8_t AG, uint8_t AB) {
  InsertStdRGB(AIndex, {AR, AG, AB});
}

// An index equal to Count appends. The room check precedes the index check.
void TKvPalette256::InsertStdRGB(int AIndex, const TKvStdRGBColor& AColor) {
  CheckRoom();
  if (AIndex < 0 || AIndex > Count) RaiseInternalError();
  const TKvStdRGBColor color = AColor;  // AColor may live in the table that grows
  Colors.Reserve(Count + 1);
  // Entries from AIndex up are shifted one place. For example, Count 3 and AIndex 1 move entries
  // 1..2 to 2..3.
  std::memmove(static_cast<void*>(&Colors[AIndex + 1]), &Colors[AIndex],
               sizeof(TKvColor) * static_cast<size_t>(Count - AIndex));
  ++Count;
  Colors[AIndex].Clear();
  Colors[AIndex].InitStdRGB(color);
  Changed();
}

// Packs the bytes as 00RRGGBB, the layout GetRGBQuad returns. For example, 0x12, 0x34, 0x56 give
// 0x123456. An existing match gains a use instead of a new entry.
int TKvPalette256::AddUniqueRGB(uint8_t AR, uint8_t AG, uint8_t AB) {
  const uint32_t q = (uint32_t(AR) << 16) | (uint32_t(AG) << 8) | AB;
  for (int i = 0; i < Count; ++i) {
    if (Colors[i].GetRGBQuad() == q) {
      ++Colors[i].UseCount;
      return i;
    }
  }
  return AddRGB(AR, AG, AB);
}

// Every slot is marked free before the palette's existing entries are indexed.
TKvUniqueColors::TKvUniqueColors(TKvPalette256& APalette) : FPalette(APalette) {
  for (TSlot& s : FSlots) s.Place = -1;
  // Only the first entry of a colour is ever found.
  for (int i = 0; i < FPalette.Count; ++i) {
    TSlot& s = Find(FPalette.Colors[i].GetRGBQuad());
    if (s.Place < 0) s = {FPalette.Colors[i].GetRGBQuad(), i};
  }
}

// Linear probing that wraps around the table. With at most 729 entries in 2048 slots, a free slot
// always remains, so the probe ends.
TKvUniqueColors::TSlot& TKvUniqueColors::Find(uint32_t AQuad) {
  constexpr uint32_t mask = (uint32_t(1) << SlotBits) - 1;
  for (uint32_t at = SlotOf(AQuad);; at = (at + 1) & mask) {
    TSlot& s = FSlots[at];
    if (s.Place < 0 || s.Quad == AQuad) return s;
  }
}

// A colour already indexed gains a use, just as AddUniqueRGB would. A new colour is appended
// through AddRGB, which raises ETooManyColors on a full palette.
int TKvUniqueColors::Add(uint8_t AR, uint8_t AG, uint8_t AB) {
  TSlot& s = Find((uint32_t(AR) << 16) | (uint32_t(AG) << 8) | AB);
  if (s.Place >= 0) {
    ++FPalette.Colors[s.Place].UseCount;
    return s.Place;
  }
  const int i = FPalette.AddRGB(AR, AG, AB);
  // Found again by the bytes the entry gives back, as AddUniqueRGB finds it.
  TSlot& added = Find(FPalette.Colors[i].GetRGBQuad());
  if (added.Place < 0) added = {FPalette.Colors[i].GetRGBQuad(), i};
  return i;
}

int TKvPalette256::AddUniqueStdRGB(const TKvStdRGBColor& AColor) {
  return AddUniqueRGB(AColor.R, AColor.G, AColor.B);
}

// Uniqueness is judged on the rounded sRGB bytes. The exact linear value is then written into the
// entry, even into an existing one that matched.
int TKvPalette256::AddUniqueLinRGB(const TKvLinRGBColor& AColor) {
  const TKvLinRGBColor c = AColor;  // AColor may live in the table that grows
  const int i = AddUniqueStdRGB({LinToStdByte(c.R), LinToStdByte(c.G), LinToStdByte(c.B)});
  Colors[i].SetLinRGB(c);
  return i;
}

int TKvPalette256::AddUniqueColor(const TKvColor& AColor) {
  return AddUniqueLinRGB(AColor.GetLinRGB());
}

void TKvPalette256::AddColors(const TKvPalette* APalette) {
  if (!APalette) return;
  const int n = APalette->GetCount();
  for (int i = 0; i < n; ++i) AddLinRGB(APalette->GetLinRGB(i));
}

void TKvPalette256::AddUniqueColors(const TKvPalette* APalette) {
  if (!APalette) return;
  const int n = APalette->GetCount();
  for (int i = 0; i < n; ++i) AddUniqueLinRGB(APalette->GetLinRGB(i));
}

void TKvPalette256::AddSelectedColors(const TKvColorMask& AMask, const TKvPalette* APalette) {
  if (!APalette) return;
  // A mask byte at or past the palette's end selects nothing: reading that
  // entry would run off the palette.
  const int n = std::min<int>(APalette->GetCount(), static_cast<int>(AMask.size()));
  // AddUniqueLinRGB merges repeated selections into one entry and raises its use count.
  for (int i = 0; i < n; ++i)
    if (AMask[i] != 0) AddUniqueLinRGB(APalette->GetLinRGB(i));
}

// Later entries move down one place. For example, Count 5 and AIndex 1 move entries 2..4 to 1..3.
void TKvPalette256::Delete(int AIndex) {
  if (AIndex < 0 || AIndex >= Count) RaiseInternalError();
  std::memmove(static_cast<void*>(&Colors[AIndex]), &Colors[AIndex + 1],
               sizeof(TKvColor) * static_cast<size_t>(Count - AIndex - 1));
  --Count;
}

int TKvPalette256::IndexOfStdRGB(const TKvStdRGBColor& AColor) const {
  for (int i = 0; i < Count; ++i)
    if (Colors[i].GetStdRGB() == AColor) return i;
  return -1;
}

// Like IndexOfStdRGB, but a missing colour raises the internal error instead of returning −1.
int TKvPalette256::LocateStdRGB(const TKvStdRGBColor& AColor) const {
  const int i = IndexOfStdRGB(AColor);
  if (i < 0) RaiseInternalError();
  return i;
}

// Compares absolute linear-gray differences and keeps the first of equal ones. A palette of one
// entry or none yields 0.
int TKvPalette256::FindNearestGray(double AGray) const {
  if (Count <= 1) return 0;
  int best = 0;
  double bestD = std::fabs(Colors[0].GetLinGray() - AGray);
  for (int i = 1; i < Count; ++i) {
    const double d = std::fabs(Colors[i].GetLinGray() - AGray);
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  }
  return best;
}

// Entries with Skip set are ignored. If every entry is skipped, both indices stay −1 and ARange is
// 0.
void TKvPalette256::GetGrayRange(int& ADark, int& ABright, double& ARange) const {
  ADark = -1;
  ABright = -1;
  double lo = 0, hi = 0;
  for (int i = 0; i < Count; ++i) {
    if (Colors[i].Skip) continue;
    const double g = Colors[i].GetLinGray();
    if (ADark < 0 || g < lo) {
      ADark = i;
      lo = g;
    }
    if (ABright < 0 || g > hi) {
      ABright = i;
      hi = g;
    }
  }
  ARange = hi - lo;
}

// Scales the range so that its largest channel becomes 1; for example, a maximum of 0.5 doubles
// every channel. An all-black range is left as is to avoid dividing by zero.
void TKvPalette256::NormalizeToWhite(int AFirst, int ALast) {
  if (ALast == 0) ALast = Count - 1;
  double m = 0;
  for (int i = AFirst; i <= ALast; ++i) {
    const TKvLinRGBColor& c = Colors[i].GetLinRGB();
    m = std::max({m, c.R, c.G, c.B});
  }
  if (m == 0) return;
  for (int i = AFirst; i <= ALast; ++i) {
    const TKvLinRGBColor c = Colors[i].GetLinRGB();
    Colors[i].SetLinRGB({c.R / m, c.G / m, c.B / m});
  }
}

// Stretches the range away from white so that its smallest channel becomes 0. For example, a
// minimum of 0.2 gives k = 0.8, so a channel of 0.2 maps to 0 and a channel of 1 stays 1. Because
// m starts at 1, k is positive whenever the code reaches the division.
void TKvPalette256::NormalizeToBlack(int AFirst, int ALast) {
  if (ALast == 0) ALast = Count - 1;
  double m = 1;
  for (int i = AFirst; i <= ALast; ++i) {
    const TKvLinRGBColor& c = Colors[i].GetLinRGB();
    m = std::min({m, c.R, c.G, c.B});
  }
  if (m == 1) return;
  const double k = 1 - m;
  for (int i = AFirst; i <= ALast; ++i) {
    const TKvLinRGBColor c = Colors[i].GetLinRGB();
    Colors[i].SetLinRGB({1 - (1 - c.R) / k, 1 - (1 - c.G) / k, 1 - (1 - c.B) / k});
  }
}

// --- Lab-based searches ----------------------------------------------------

namespace {
// Shared scan for the Lab metrics. It reads each entry's Lab form and returns the first entry with
// the least value from diff.
template <class F>
int ScanLab(const TKvPalette256& p, F diff) {
  if (p.Count <= 0) return -1;
  int best = 0;
  double bestD = diff(p.Colors[0].GetLab());
  for (int i = 1; i < p.Count; ++i) {
    const double d = diff(p.Colors[i].GetLab());
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  }
  return best;
}
}  // namespace

int TKvPalette256::FindNearestLab(const TKvColor& AColor) const {
  const TKvLinRGBColor lab = AColor.GetLab();
  return ScanLab(*this, [&](const TKvLinRGBColor& e) { return LabSqrDist(lab, e); });
}

int TKvPalette256::FindNearestCIE94(const TKvColor& AColor) const {
  // Returns before the reference colour's Lab form and weights are built.
  if (Count <= 0) return -1;
  const TCIE94Ref ref(AColor.GetLab());
  return ScanLab(*this, [&](const TKvLinRGBColor& e) { return ref.Diff(e); });
}

int TKvPalette256::FindNearestCIEDE2000(const TKvColor& AColor) const {
  if (Count <= 0) return -1;
  const TKvLinRGBColor lab = AColor.GetLab();
  return ScanLab(*this, [&](const TKvLinRGBColor& e) { return DE2000(lab, e); });
}

int TKvPalette256::FindNearestCMC(const TKvColor& AColor) const {
  if (Count <= 0) return -1;
  const TCMCRef ref(AColor.GetLab());
  return ScanLab(*this, [&](const TKvLinRGBColor& e) { return ref.Diff(e); });
}

// --- Growing a limited palette -----------------------------------------------

void TKvPalette256::AddDistantColors(const TKvPalette256* APalette, int AMaxCount) {
  // Moves colours from APalette into this palette until AMaxCount is reached or the candidates run
  // out.
  if (!APalette) return;
  auto cand = std::make_unique<TKvPalette256>();
  // Candidates are APalette's colours not already present by sRGB bytes, each kept once.
  for (int i = 0; i < APalette->Count; ++i)
    if (IndexOfStdRGB(APalette->Colors[i].GetStdRGB()) < 0)
      cand->AddUniqueLinRGB(APalette->Colors[i].GetLinRGB());
  // Each round scores every candidate by its largest squared distance to the current entries and
  // moves the highest-scoring one over. With an empty palette every score is 0, so candidate 0 is
  // taken.
  while (cand->Count > 0 && Count < AMaxCount) {
    int best = 0;
    for (int c = 0; c < cand->Count; ++c) {
      TKvColor& cc = cand->Colors[c];
      double m = 0;
      for (int i = 0; i < Count; ++i) {
        const double d = LinSqrDist(cc.GetLinRGB(), Colors[i].GetLinRGB());
        if (d > m) m = d;
      }
      cc.Scratch = m;
      // The entry at best always has its score from this round, since best never exceeds c.
      if (cc.Scratch > cand->Colors[best].Scratch) best = c;
    }
    AddUniqueColor(cand->Colors[best]);
    // The candidate is removed even if AddUniqueColor matched an existing entry, so the loop
    // always shrinks cand and ends.
    cand->Delete(best);
  }
}

void TKvPalette256::AddColorPair(const TKvPalette* APair, int AMaxCount, int& AIndex1,
                                 int& AIndex2) {
  // APair must hold exactly two colours. AIndex1 and AIndex2 receive the entries that stand for
  // them.
  if (!APair || APair->GetCount() != 2) RaiseInternalError();
  const TKvStdRGBColor P1 = APair->GetStdRGB(0), P2 = APair->GetStdRGB(1);
  if (Count == 0) {
    AssignColors(APair);
    AIndex1 = 0;
    AIndex2 = 1;
  } else if (Count > AMaxCount) {
    const TKvStdRGBColor n1 = Colors[FindNearestStdRGB(P1)].GetStdRGB();
    const TKvStdRGBColor n2 = Colors[FindNearestStdRGB(P2)].GetStdRGB();
    Clear();
    AddStdRGB(n1);
    AddStdRGB(n2);
    AIndex1 = 0;
    AIndex2 = 1;
  } else if (Count == AMaxCount) {
    AIndex1 = FindNearestStdRGB(P1);
    AIndex2 = FindNearestStdRGB(P2);
  } else {
    int n = Count;
    if (IndexOfStdRGB(P1) < 0) ++n;
    if (IndexOfStdRGB(P2) < 0) ++n;
    // n counts the entries after adding whichever of the pair is missing. If both fit, both are
    // added or matched.
    if (n <= AMaxCount) {
      AIndex1 = AddUniqueStdRGB(P1);
      AIndex2 = AddUniqueStdRGB(P2);
    } else {
      const int N1 = FindNearestStdRGB(P1);
      const TKvLinRGBColor l1{StdToLin(P1.R), StdToLin(P1.G), StdToLin(P1.B)};
      const TKvLinRGBColor l2{StdToLin(P2.R), StdToLin(P2.G), StdToLin(P2.B)};
      const double d1 = LinSqrDist(l1, Colors[N1].GetLinRGB());
      const double d2 = LinSqrDist(l2, Colors[N1].GetLinRGB());
      // Room for only one more: P1's nearest entry N1 stands in for whichever colour lies closer
      // to it, and the farther colour gets its own entry.
      if (d1 > d2) {
        AIndex1 = AddUniqueStdRGB(P1);
        AIndex2 = FindNearestStdRGB(P2);
      } else {
        AIndex1 = N1;
        AIndex2 = AddUniqueStdRGB(P2);
      }
    }
  }
}

// Merges APalette's colours into this palette within AMaxCount, rewriting APalette to the colours
// that came to represent it. ADark and ABright receive the entries nearest gray 0 and 1. It
// returns false when APalette ends with two colours or fewer, which are then replaced by that dark
// and bright pair.
bool TKvPalette256::MergeColors(TKvPalette256* APalette, int AMaxCount, int& ADark,
                                int& ABright) {
  const int C0 = Count;
  auto present = [this](const TKvColor& c) { return IndexOfStdRGB(c.GetStdRGB()) >= 0; };
  // With no room, APalette shrinks to its colours already present plus this palette's entries
  // nearest black and white, sorted by gray. An overfull palette takes that set as its colours.
  if (C0 >= AMaxCount) {
    auto s = std::make_unique<TKvPalette256>();
    for (int i = 0; i < APalette->Count; ++i)
      if (present(APalette->Colors[i])) s->AddUniqueStdRGB(APalette->Colors[i].GetStdRGB());
    if (Count > 0) {
      s->AddUniqueStdRGB(Colors[FindNearest(LinRGBBlack)].GetStdRGB());
      s->AddUniqueStdRGB(Colors[FindNearest(LinRGBWhite)].GetStdRGB());
    }
    s->SortByGray(0);
    APalette->Assign(s.get());
    if (C0 > AMaxCount) Assign(APalette);
  } else {
    int presentCount = 0;
    for (int i = 0; i < APalette->Count; ++i)
      if (present(APalette->Colors[i])) ++presentCount;
    // k is the free room plus the APalette colours already present. Since C0 < AMaxCount here, k
    // is at least 1.
    const int k = (AMaxCount - C0) + presentCount;
    // Room for one colour: the darkest colour D and the brightest colour B of APalette compete. If
    // B is closer than D to D's nearest entry, D is added first; otherwise B is. The second is
    // added only if room remains.
    if (k == 1) {
      APalette->SortByGray(0);
      if (APalette->Count > 0 && Count > 0) {
        const TKvColor D = APalette->Colors[0];
        const TKvColor B = APalette->Colors[APalette->Count - 1];
        const int dark = FindNearest(D.GetLinRGB());
        const double dD = LinSqrDist(D.GetLinRGB(), Colors[dark].GetLinRGB());
        const double dB = LinSqrDist(B.GetLinRGB(), Colors[dark].GetLinRGB());
        if (dB < dD) {
          AddUniqueStdRGB(D.GetStdRGB());
          if (Count < AMaxCount) AddUniqueStdRGB(B.GetStdRGB());
        } else {
          AddUniqueStdRGB(B.GetStdRGB());
          if (Count < AMaxCount) AddUniqueStdRGB(D.GetStdRGB());
        }
      }
      APalette->Clear();
    } else if (k >= 2) {
      auto T = std::make_unique<TKvPalette256>();
      for (int j = 0; j < k && APalette->Count > 0; ++j) {
        // Samples k colours spread evenly over gray; for example, k = 3 picks those nearest 0, 0.5
        // and 1.
        const int g = APalette->FindNearestGray(static_cast<double>(j) / (k - 1));
        T->AddUniqueStdRGB(APalette->Colors[g].GetStdRGB());
      }
      for (int i = 0; i < APalette->Count; ++i) {
        const TKvColor& c = APalette->Colors[i];
        // Each colour already present takes the place of the sample nearest its gray before being
        // added itself.
        if (present(c) && T->Count > 0) T->Delete(T->FindNearestGray(c.GetLinGray()));
      }
      for (int i = 0; i < APalette->Count; ++i) {
        const TKvColor& c = APalette->Colors[i];
        if (present(c)) T->AddUniqueStdRGB(c.GetStdRGB());
      }
      // The remaining places are filled greedily with the APalette colour whose least squared
      // distance to the chosen set is largest.
      while (T->Count < k && T->Count < APalette->Count) {
        int best = -1;
        double bestD = 0;
        for (int i = 0; i < APalette->Count; ++i) {
          const TKvColor& c = APalette->Colors[i];
          if (T->IndexOfStdRGB(c.GetStdRGB()) >= 0) continue;
          double m = std::numeric_limits<double>::infinity();
          for (int t = 0; t < T->Count; ++t) {
            const double d = LinSqrDist(c.GetLinRGB(), T->Colors[t].GetLinRGB());
            if (d < m) m = d;
          }
          if (best < 0 || m > bestD) {
            best = i;
            bestD = m;
          }
        }
        if (best < 0) break;
        T->AddUniqueStdRGB(APalette->Colors[best].GetStdRGB());
      }
      // APalette becomes the chosen set in gray order, and each of its colours is then added here,
      // or matched if already present.
      APalette->Assign(T.get());
      APalette->SortByGray(0);
      for (int i = 0; i < APalette->Count; ++i) AddUniqueStdRGB(APalette->Colors[i].GetStdRGB());
    }
    if (Count > AMaxCount) RaiseInternalError();
  }
  // Taken before APalette may be replaced below; it decides the return value.
  const int n = APalette->Count;
  // Only the entries added by this call are sorted; the first C0 keep their places.
  SortByGray(C0);
  ADark = FindNearestGray(0);
  ABright = FindNearestGray(1);
  if (n > 2) return true;
  const TKvStdRGBColor dark = Colors[ADark].GetStdRGB();
  const TKvStdRGBColor bright = Colors[ABright].GetStdRGB();
  APalette->Clear();
  APalette->AddUniqueStdRGB(dark);
  APalette->AddUniqueStdRGB(bright);
  return false;
}
