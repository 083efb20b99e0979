/*
 * Converts a picture into two alternating frames whose mixture shows a colour. Each pixel is
 * matched by error diffusion to a mixture or to a black, gray or white search entry. Where the two
 * frames differ, TKvFlickMap decides which frame carries the lighter part: it keeps every visited
 * pixel's per-frame values and balances them against the neighbours. Each scan writes the mixture
 * index to the result and target, the base colours to the two frames, and the row's mirror to
 * MirrorX, which is cleared at the end.
 */
#include "core/KvFlicker.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The side of a mixture palette; "Internal error" unless its count is a
// perfect square.
int MixSide(const TKvPalette256& AMixPalette) {
  // Rounds the square root, so 16 gives 4, while 15 rounds to 4 and fails the square check; an
  // empty palette fails through n == 0.
  const int n = static_cast<int>(Round(std::sqrt(static_cast<double>(AMixPalette.Count))));
  if (n * n != AMixPalette.Count || n == 0) RaiseInternalError();
  return n;
}

// Black, 50 % gray and white in linear light.
void FillSearchPalette(TKvPalette256& APalette) {
  // Indexes 0, 1 and 2 are what the scans read as black, the half-tone and white.
  APalette.Clear();
  APalette.AddLinRGB(LinRGBBlack);
  APalette.AddLinRGB({0.5, 0.5, 0.5});
  APalette.AddLinRGB(LinRGBWhite);
}

// The base palette: the diagonal entries of a mixture palette.
void FillBasePalette(TKvPalette256& ABase, const TKvPalette256& AMixPalette, int N) {
  ABase.Clear();
  // Entry i * N + i mixes base colour i with itself; for N = 4, entries 0, 5, 10 and 15 are taken.
  for (int i = 0; i < N; ++i) ABase.AddStdRGB(AMixPalette.GetStdRGB(i * N + i));
}

struct TFlickerScan {
  TKvDitherMethod Method;
  bool Serpentine;
  double Strength;
  // ErrorDiffusion is a percentage: 75 scales every diffused error by 0.75.
  explicit TFlickerScan(TKvDestEngineOptions& AOptions)
      : Method(AOptions.DitherMethod),
        Serpentine(AOptions.Serpentine),
        Strength(AOptions.ErrorDiffusion / 100.0) {}
};

}  // namespace

// ---------------------------------------------------------------------------
// TKvFlickMap

TKvFlickMap::TKvFlickMap(int AWidth, int AHeight) : FWidth(AWidth), FHeight(AHeight) {
  if (AWidth < 0 || AHeight < 0) RaiseInternalError();
  // Each pixel holds two values, one per frame, stored at picture columns; they start at zero, so
  // an unvisited pixel counts as equal in both frames.
  FState.assign(static_cast<size_t>(AWidth) * static_cast<size_t>(AHeight) * 2, 0.0);
  // The pixels within distance 20 that a scan from the left has visited: the
  // rows above, and the same row to the left.
  for (int dy = -20; dy <= -1; ++dy)
    for (int dx = 20; dx >= -20; --dx)
      if (dx * dx + dy * dy <= 400) FTable[FCount++] = {dx, dy, dx * dx + dy * dy};
  // A row above is visited whole whatever its scan direction, and GetState mirrors X, so "left"
  // here is always behind the scan.
  for (int dx = -1; dx >= -20; --dx) FTable[FCount++] = {dx, 0, dx * dx};
  // Bubble sort by distance; equal distances keep their order.
  int last = FCount - 1;
  bool swapped = true;
  while (swapped && last > 0) {
    swapped = false;
    for (int j = 0; j < last; ++j)
      if (FTable[j].D2 > FTable[j + 1].D2) {
        std::swap(FTable[j], FTable[j + 1]);
        swapped = true;
      }
    --last;
  }
}

double* TKvFlickMap::GetState(int X, int Y) {
  // A place off the picture gives nullptr, and callers skip it; X counts in scan direction and
  // maps to the stored column.
  if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return nullptr;
  const int x = FMirror ? FWidth - 1 - X : X;
  return &FState[(static_cast<size_t>(Y) * static_cast<size_t>(FWidth) + static_cast<size_t>(x)) * 2];
}

void TKvFlickMap::SetState(int X, int Y, double AFrame0, double AFrame1) {
  double* s = GetState(X, Y);
  if (!s) return;
  s[0] = AFrame0;
  s[1] = AFrame1;
}

bool TKvFlickMap::DefaultPhase(int X, int Y) const {
  const int x = FMirror ? FWidth - 1 - X : X;
  // A checkerboard on the picture column, so the fallback phase does not change with the scan
  // direction.
  return ((x ^ Y) & 1) == 0;
}

bool TKvFlickMap::Decide(int X, int Y) {
  double s0 = 0, s1 = 0;
  auto add = [&](int AX, int AY) {
    if (const double* s = GetState(AX, AY)) {
      s0 += s[0];
      s1 += s[1];
    }
  };
  // Sums the per-frame values of the left, upper-left and upper neighbours. For example, (1,0),
  // (1,0) and (0,1) give 2 against 1, and the answer false puts the light in frame 1, against the
  // neighbours' excess.
  add(X - 1, Y);
  add(X - 1, Y - 1);
  add(X, Y - 1);
  if (s0 > s1) return false;
  if (s0 < s1) return true;
  // On a tie, the nearest distance that holds any pixel with unequal frames is found in the sorted
  // table.
  for (int e = 0; e < FCount; ++e) {
    const double* s = GetState(X + FTable[e].DX, Y + FTable[e].DY);
    if (!s || s[0] == s[1]) continue;
    // The whole ring of this distance decides.
    const int d2 = FTable[e].D2;
    int first = e;
    while (first > 0 && FTable[first - 1].D2 == d2) --first;
    s0 = s1 = 0;
    for (int r = first; r < FCount && FTable[r].D2 == d2; ++r) add(X + FTable[r].DX, Y + FTable[r].DY);
    if (s0 > s1) return false;
    if (s0 < s1) return true;
    // A tie over that ring ends the search, and no farther ring is tried.
    break;
  }
  return DefaultPhase(X, Y);
}

// ---------------------------------------------------------------------------
// Conversions

std::unique_ptr<TKvBitmap> ConvertBWFlicker(TKvImage& AImage, bool* AAbort, TKvDestEngineOptions& AOptions,
                                            TKvData* ATarget) {
  AImage.Adjust(AOptions.LightnessFix, AOptions.SaturationFix);
  const TFlickerScan s(AOptions);
  AImage.MakeGray();
  const int W = AImage.GetWidth(), H = AImage.GetHeight();
  TKvPalette256 search;
  FillSearchPalette(search);
  TKvPalette256 bw;
  bw.AddLinRGB(LinRGBBlack);
  bw.AddLinRGB(LinRGBWhite);
  // The result holds search indexes, so it shows the half-tone, while the two frames use the
  // black-and-white palette.
  std::unique_ptr<TKvBitmap> result = TKvImage::CreateIndexedBitmap(W, H, &search, false);
  TKvBitmap* f0 = result->AddFrame(&bw);
  TKvBitmap* f1 = result->AddFrame(&bw);
  TKvFlickMap map(W, H);
  AImage.SetMirror(false);
  for (int y = 0; y < H; ++y) {
    const bool mirror = AImage.GetMirror();
    result->MirrorX = mirror;
    if (ATarget) ATarget->MirrorX = mirror;
    map.SetMirror(mirror);
    for (int x = 0; x < W; ++x) {
      if (Aborted(AAbort)) Abort();
      PKvPixel px = AImage.GetPixels(x, y);
      const int i = search.FindNearestByGray(*px);
      result->SetPixel(x, y, i);
      int a = 0, b = 0;
      // White lights both frames, black neither, and the half-tone lights only the frame Decide
      // picks.
      if (i == 2) {
        a = b = 1;
      } else if (i == 1) {
        if (map.Decide(x, y))
          a = 1;
        else
          b = 1;
      }
      map.SetState(x, y, a, b);
      // The target takes 0 to 3: frame 0's bit times 2 plus frame 1's bit.
      if (ATarget) ATarget->SetPixel(x, y, a * 2 + b);
      // The frames' own MirrorX is not set, so their column is mirrored here, while the result and
      // the target take the scan column under the row's MirrorX.
      const int tx = mirror ? W - 1 - x : x;
      f0->SetPixel(tx, y, a);
      f1->SetPixel(tx, y, b);
      const TKvLinRGBColor old = px->GetLinRGB();
      const double g = search.GetLinGray(i);
      px->SetLinRGB(search.GetLinRGB(i));
      // The error is taken from the gray of the chosen entry. A pixel of gray 0.3 that becomes
      // black, at strength 0.75, passes 0.225 per channel to the kernel's taps.
      AImage.DiffuseError(x, y, s.Method,
                          {(old.R - g) * s.Strength, (old.G - g) * s.Strength, (old.B - g) * s.Strength});
    }
    // Serpentine scanning reverses the direction of the next row; the map follows it through
    // SetMirror at the row's start.
    if (s.Serpentine) AImage.SetMirror(!AImage.GetMirror());
  }
  result->MirrorX = false;
  if (ATarget) ATarget->MirrorX = false;
  return result;
}

namespace {

// The pair's half-tone is excluded by the flicker limit: it is no colour the
// screen may show. Each pixel takes the nearer of the two colours on the gray
// scale from AColorA to AColorB and shows it in both frames, so the frames,
// the target and the preview all hold the same solid colours.
std::unique_ptr<TKvBitmap> ConvertSolidPair(TKvImage& AImage, bool* AAbort, TKvDestEngineOptions& AOptions,
                                            TKvData* ATarget, TKvPalette256& AMixPalette, int n, int AColorA,
                                            int AColorB) {
  // Diagonal mixture indexes keep each pixel solid: with n = 4 and colours 1 and 3, ConvertBW
  // chooses between 5 and 15.
  auto result = AImage.ConvertBW(AAbort, AOptions, ATarget, &AMixPalette, AColorA * n + AColorA, AColorB * n + AColorB);
  TKvPalette256 base;
  FillBasePalette(base, AMixPalette, n);
  TKvBitmap* f0 = result->AddFrame(&base);
  TKvBitmap* f1 = result->AddFrame(&base);
  for (int y = 0; y < result->Height; ++y)
    for (int x = 0; x < result->Width; ++x) {
      const int v = result->GetPixel(x, y);
      // For a diagonal index v, both v / n and v % n give the same base colour, so both frames
      // show it.
      f0->SetPixel(x, y, v / n);
      f1->SetPixel(x, y, v % n);
    }
  return result;
}

}  // namespace

std::unique_ptr<TKvBitmap> ConvertFlicker2(TKvImage& AImage, bool* AAbort, TKvDestEngineOptions& AOptions,
                                           TKvData* ATarget, TKvPalette256& AMixPalette, int AColorA,
                                           int AColorB) {
  const int n = MixSide(AMixPalette);
  // A colour outside the n base colours would index past the mixture palette.
  if (AColorA < 0 || AColorA >= n || AColorB < 0 || AColorB >= n) RaiseInternalError();
  // The mixtures flag the pair in either order; the ordered entry decides.
  if (AMixPalette.Colors[std::min(AColorA, AColorB) * n + std::max(AColorA, AColorB)].Skip)
    return ConvertSolidPair(AImage, AAbort, AOptions, ATarget, AMixPalette, n, AColorA, AColorB);
  AImage.Adjust(AOptions.LightnessFix, AOptions.SaturationFix);
  const TFlickerScan s(AOptions);
  AImage.MakeGray();
  const int W = AImage.GetWidth(), H = AImage.GetHeight();
  TKvPalette256 base;
  FillBasePalette(base, AMixPalette, n);
  TKvPalette256 search;
  FillSearchPalette(search);
  std::unique_ptr<TKvBitmap> result = TKvImage::CreateIndexedBitmap(W, H, &AMixPalette, false);
  TKvBitmap* f0 = result->AddFrame(&base);
  TKvBitmap* f1 = result->AddFrame(&base);
  TKvFlickMap map(W, H);
  AImage.SetMirror(false);
  for (int y = 0; y < H; ++y) {
    const bool mirror = AImage.GetMirror();
    result->MirrorX = mirror;
    if (ATarget) ATarget->MirrorX = mirror;
    map.SetMirror(mirror);
    for (int x = 0; x < W; ++x) {
      if (Aborted(AAbort)) Abort();
      PKvPixel px = AImage.GetPixels(x, y);
      const int i = search.FindNearestByGray(*px);
      // B stands for the search's white and A for its black, whatever their own grays; the
      // half-tone shows A in one frame and B in the other.
      int p = AColorA, q = AColorA;
      if (i == 2) {
        p = q = AColorB;
      } else if (i == 1) {
        if (map.Decide(x, y))
          p = AColorB;
        else
          q = AColorB;
      }
      result->SetPixel(x, y, p * n + q);
      if (ATarget) ATarget->SetPixel(x, y, p * n + q);
      const int tx = mirror ? W - 1 - x : x;
      f0->SetPixel(tx, y, p);
      f1->SetPixel(tx, y, q);
      // The map records which frame shows B, so Decide alternates B across the picture.
      map.SetState(x, y, p == AColorB ? 1.0 : 0.0, q == AColorB ? 1.0 : 0.0);
      const TKvLinRGBColor old = px->GetLinRGB();
      const double g = search.GetLinGray(i);
      px->SetLinRGB(search.GetLinRGB(i));
      AImage.DiffuseError(x, y, s.Method,
                          {(old.R - g) * s.Strength, (old.G - g) * s.Strength, (old.B - g) * s.Strength});
    }
    if (s.Serpentine) AImage.SetMirror(!AImage.GetMirror());
  }
  result->MirrorX = false;
  if (ATarget) ATarget->MirrorX = false;
  return result;
}

std::unique_ptr<TKvBitmap> ConvertFlicker(TKvImage& AImage, bool* AAbort, TKvDestEngineOptions& AOptions,
                                          TKvData* ATarget, TKvPalette256& AMixPalette,
                                          TKvPalette256* ADisplayPalette) {
  AImage.Adjust(AOptions.LightnessFix, AOptions.SaturationFix);
  const TFlickerScan s(AOptions);
  const bool useGray = AOptions.UseAsGrayPalette;
  const TKvColorMetric metric = AOptions.ColorDiffMethod;
  TKvPalette256& P = AMixPalette;
  const int n = MixSide(P);
  if (useGray) AImage.MakeGray();

  // Each mixture maps to the mixture of the same colour whose two base
  // colours differ least in gray (itself unless one is strictly smaller,
  // the first on ties). The amplitude is read from the two base colours,
  // the diagonal entries.
  const int count = P.Count;
  // With n = 4, mixture 6 has base colours 1 and 2, and its amplitude is the gray gap between
  // entries 5 and 10.
  std::vector<double> amp(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const int a = i / n, b = i % n;
    amp[size_t(i)] = std::fabs(P.GetLinGray(a * n + a) - P.GetLinGray(b * n + b));
  }
  std::vector<int> remap(static_cast<size_t>(count));
  // Only a strictly smaller amplitude replaces the current choice. For example, if mixture 3 has
  // the same colour as mixture 6 but an amplitude of 0.8 against 0.3, then 3 maps to 6.
  for (int i = 0; i < count; ++i) {
    remap[size_t(i)] = i;
    double best = amp[size_t(i)];
    const TKvStdRGBColor ci = P.GetStdRGB(i);
    for (int j = 0; j < count; ++j) {
      if (j == i || !(P.GetStdRGB(j) == ci)) continue;
      if (amp[size_t(j)] < best) {
        remap[size_t(i)] = j;
        best = amp[size_t(j)];
      }
    }
  }

  const int W = AImage.GetWidth(), H = AImage.GetHeight();
  TKvPalette256 base;
  FillBasePalette(base, P, n);
  std::unique_ptr<TKvBitmap> result = TKvImage::CreateIndexedBitmap(W, H, &P, false);
  // With a display palette, the frames and the target use its indexes and not the base positions.
  TKvPalette* framePalette = ADisplayPalette ? static_cast<TKvPalette*>(ADisplayPalette) : &base;
  TKvBitmap* f0 = result->AddFrame(framePalette);
  TKvBitmap* f1 = result->AddFrame(framePalette);
  // Base colours as display indexes.
  std::vector<int> display(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    display[size_t(i)] = ADisplayPalette ? ADisplayPalette->LocateStdRGB(P.GetStdRGB(i * n + i)) : i;
  const int displaySide = ADisplayPalette ? ADisplayPalette->Count : n;
  P.UpdateCache();
  TKvFlickMap map(W, H);
  AImage.SetMirror(false);
  for (int y = 0; y < H; ++y) {
    const bool mirror = AImage.GetMirror();
    result->MirrorX = mirror;
    if (ATarget) ATarget->MirrorX = mirror;
    map.SetMirror(mirror);
    for (int x = 0; x < W; ++x) {
      if (Aborted(AAbort)) Abort();
      PKvPixel px = AImage.GetPixels(x, y);
      int k = useGray ? P.FindNearestByGray(*px) : P.FindNearestByMetric(metric, *px);
      // A search result outside the mixtures would index past amp and remap.
      if (k < 0 || k >= count) RaiseInternalError();
      k = remap[size_t(k)];
      result->SetPixel(x, y, k);
      int a = k / n, b = k % n;
      const double ga = P.GetLinGray(a * n + a), gb = P.GetLinGray(b * n + b);
      // Equal grays leave the order alone. Otherwise the pair is swapped so that the lighter
      // colour lands in frame 0 when Decide says true, and in frame 1 when it says false.
      if (ga != gb) {
        const bool lighterFirst = map.Decide(x, y);
        if ((lighterFirst && gb > ga) || (!lighterFirst && ga > gb)) {
          k = b * n + a;
          std::swap(a, b);
        }
      }
      // The map keeps each frame's gray, so Decide compares light, not counts.
      map.SetState(x, y, P.GetLinGray(a * n + a), P.GetLinGray(b * n + b));
      const TKvLinRGBColor old = px->GetLinRGB();
      const TKvLinRGBColor c = P.GetLinRGB(k);
      px->SetLinRGB(c);
      TKvLinRGBColor e;
      // In gray mode the error is taken from the mixture's gray on every channel; otherwise it is
      // taken channel by channel from its colour.
      if (useGray) {
        const double g = P.GetLinGray(k);
        e = {(old.R - g) * s.Strength, (old.G - g) * s.Strength, (old.B - g) * s.Strength};
      } else {
        e = {(old.R - c.R) * s.Strength, (old.G - c.G) * s.Strength, (old.B - c.B) * s.Strength};
      }
      const int da = display[size_t(a)], db = display[size_t(b)];
      // The target codes both frames as one number: display indexes 2 and 5 with a side of 16 give
      // 37.
      if (ATarget) ATarget->SetPixel(x, y, da * displaySide + db);
      const int tx = mirror ? W - 1 - x : x;
      f0->SetPixel(tx, y, da);
      f1->SetPixel(tx, y, db);
      AImage.DiffuseError(x, y, s.Method, e);
    }
    if (s.Serpentine) AImage.SetMirror(!AImage.GetMirror());
  }
  result->MirrorX = false;
  if (ATarget) ATarget->MirrorX = false;
  return result;
}
