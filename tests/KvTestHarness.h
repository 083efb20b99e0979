// What many test programs share: the message of a raised exception, test
// pictures, converting a picture with a mode, comparing two bitmaps pixel by
// pixel, and probing a file image made in memory against the importers.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/KvDestEngines.h"
#include "app/KvSourceEngines.h"
#include "bitmap/B32.h"
#include "core/KvBitmap.h"
#include "core/KvDestEngineOptions.h"
#include "core/KvDestProgress.h"
#include "core/KvStream.h"
#include "importers/KvImporterUnits.h"
#include "rtl/KvSysUtils.h"

// The message of the exception AWork raises; "<no exception>" when it ends
// normally.
inline std::string MessageOf(const std::function<void()>& AWork) {
  try {
    AWork();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "<no exception>";
}

// Pictures -------------------------------------------------------------------

// A smooth colour gradient with a little deterministic noise.
inline std::unique_ptr<TBitmap32> GradientPicture(int AWidth, int AHeight, uint32_t ASeed = 1) {
  auto b = std::make_unique<TBitmap32>(AWidth, AHeight);
  uint32_t s = ASeed;
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x) {
      s = s * 1664525u + 1013904223u;
      const int n = static_cast<int>((s >> 24) % 41) - 20;
      auto clamp = [](int v) { return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
      const uint32_t r = clamp(x * 255 / (AWidth - 1) + n);
      const uint32_t g = clamp(y * 255 / (AHeight - 1) + n);
      const uint32_t bl = clamp(255 - (x + y) * 255 / (AWidth + AHeight - 2) + n);
      *b->GetPixelPtr(x, y) = 0xFF000000u | (r << 16) | (g << 8) | bl;
    }
  return b;
}

inline std::unique_ptr<TBitmap32> SolidPicture(int AWidth, int AHeight, uint32_t AColor) {
  auto b = std::make_unique<TBitmap32>(AWidth, AHeight);
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x) *b->GetPixelPtr(x, y) = 0xFF000000u | AColor;
  return b;
}

// Black and white only: black with a white pixel in every third column, the
// white columns moving one place on every third row.
inline std::unique_ptr<TBitmap32> BlackWhitePicture(int AWidth, int AHeight) {
  auto b = std::make_unique<TBitmap32>(AWidth, AHeight);
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x) *b->GetPixelPtr(x, y) = ((x + y / 3) % 3 == 0) ? 0xFFFFFFFFu : 0xFF000000u;
  return b;
}

// The primaries, black and white, for pictures of a few flat colours.
inline const TKvStdRGBColor Red{255, 0, 0}, Green{0, 255, 0}, Blue{0, 0, 255}, Black{0, 0, 0}, White{255, 255, 255};

// The pen of pixel (X, Y) of a picture drawn as pixel art is: flat areas,
// a circle, a framed box, a dithered patch and lone pixels, in APens pens
// (the scene is laid out on 320 x 200 and scaled to AWidth x AHeight).
inline int DrawnScenePen(int X, int Y, int AWidth, int AHeight, int APens) {
  const int sx = X * 320 / AWidth, sy = Y * 200 / AHeight;
  int pen = sy < 40 ? 1 : sy < 120 ? 2 : 4;
  if ((sx - 240) * (sx - 240) + (sy - 50) * (sy - 50) < 625) pen = 3;
  if (sy >= 130 && sy < 160 && sx >= 40 && sx < 100) pen = (X + Y) & 1 ? 4 : 5;
  if (sx >= 120 && sx < 200 && sy >= 80 && sy < 150)
    pen = sx == 120 || sx == 199 || sy == 80 || sy == 149 ? 0 : sx >= 150 && sx < 170 && sy >= 100 && sy < 115 ? 7 : 6;
  if (sy < 40 && (sx * 7 + sy * 13) % 97 == 0) pen = 7;
  return pen % APens;
}

// Converting -----------------------------------------------------------------

struct TKvConversion {
  std::unique_ptr<TKvDestEngineOptions> Options;  // the mode's own; empty when the caller gave options
  std::unique_ptr<TKvBitmap> Preview;
  std::unique_ptr<TKvStreamList> Streams;
  // The progress the conversion reported by its end: its steps, and how many
  // of them were done.
  int32_t Steps = 0, StepsDone = 0;
  bool Aborted = false;  // it ended in the silent abort (ConvertAborted)
  const uint8_t* Bytes(int i) const { return Streams->GetStream(i)->GetMemory(); }
  int64_t Size(int i) const { return Streams->GetStream(i)->GetSize(); }
  // A copy of stream i's bytes.
  std::vector<uint8_t> File(int i) const { return std::vector<uint8_t>(Bytes(i), Bytes(i) + Size(i)); }
};

// Runs mode AClass on APicture with AOptions into AResult as a caller runs a
// conversion, its abort flag set from the start when AAbort, with the source
// picture's own palette ASourcePalette (or none). The files and the progress
// the conversion leaves stay in AResult when it raises.
inline void RunConversion(TKvConversion& AResult, const TKvDestEngineClass& AClass, TBitmap32& APicture,
                          TKvDestEngineOptions& AOptions, bool AAbort, TKvPalette256* ASourcePalette) {
  TKvDestProgress progress;
  bool abort = AAbort;
  TKvConvertArgs args{&abort, APicture, ASourcePalette, nullptr, AOptions, progress, AResult.Streams};
  try {
    AResult.Preview = AClass.Convert(args);
  } catch (...) {
    progress.GetProgress(AResult.Steps, AResult.StepsDone);
    throw;
  }
  progress.GetProgress(AResult.Steps, AResult.StepsDone);
}

// A conversion of mode AClass about to run with the mode's default options,
// changed by ASetup.
template <class TSetup>
TKvConversion WithDefaultOptions(const TKvDestEngineClass& AClass, TSetup ASetup) {
  TKvConversion r;
  r.Options = AClass.Create()->CreateOptions();
  ASetup(*r.Options);
  return r;
}

// Runs mode AClass on APicture with its default options, changed by ASetup
// first.
template <class TSetup>
TKvConversion ConvertPicture(const TKvDestEngineClass& AClass, TBitmap32& APicture, TSetup ASetup) {
  TKvConversion r = WithDefaultOptions(AClass, ASetup);
  RunConversion(r, AClass, APicture, *r.Options, false, nullptr);
  return r;
}
inline TKvConversion ConvertPicture(const TKvDestEngineClass& AClass, TBitmap32& APicture) {
  return ConvertPicture(AClass, APicture, [](TKvDestEngineOptions&) {});
}

// Runs mode AClass on APicture with the caller's options AOptions (which it
// may change, as a conversion does), and the source picture's palette
// ASourcePalette.
inline TKvConversion ConvertWithOptions(const TKvDestEngineClass& AClass, TBitmap32& APicture,
                                        TKvDestEngineOptions& AOptions, TKvPalette256* ASourcePalette = nullptr) {
  TKvConversion r;
  RunConversion(r, AClass, APicture, AOptions, false, ASourcePalette);
  return r;
}

// Runs mode AClass on APicture as ConvertPicture does, with the abort flag
// set from the start: Aborted tells whether the conversion ended in the
// silent abort, and what it left (its files) stays in the result. Any other
// error is raised.
template <class TSetup>
TKvConversion ConvertAborted(const TKvDestEngineClass& AClass, TBitmap32& APicture, TSetup ASetup) {
  TKvConversion r = WithDefaultOptions(AClass, ASetup);
  try {
    RunConversion(r, AClass, APicture, *r.Options, true, nullptr);
  } catch (const EAbort&) {
    r.Aborted = true;
  }
  return r;
}
inline TKvConversion ConvertAborted(const TKvDestEngineClass& AClass, TBitmap32& APicture) {
  return ConvertAborted(AClass, APicture, [](TKvDestEngineOptions&) {});
}

// Comparing ------------------------------------------------------------------

// The little-endian word at byte AOffset of a header or body a converter
// wrote.
inline uint16_t WordAt(const uint8_t* AData, int AOffset) {
  return static_cast<uint16_t>(AData[AOffset] | (AData[AOffset + 1] << 8));
}

// The colour shown at (X, Y): through the palette of an indexed bitmap that
// has one, else the bitmap's own colour.
inline TKvStdRGBColor ShownColor(TKvBitmap& ABitmap, int X, int Y) {
  if (ABitmap.BitCount <= 8 && ABitmap.Palette->GetCount() >= 2)
    return ABitmap.Palette->GetStdRGB(ABitmap.GetPixel(X, Y));
  return ABitmap.GetPixelStdRGB(X, Y);
}

// The pixels of the area both bitmaps cover whose stored values (palette
// indexes, or packed colours) differ.
inline int CountIndexDiffs(TKvData& A, TKvData& B) {
  int diffs = 0;
  for (int y = 0; y < std::min(A.Height, B.Height); ++y)
    for (int x = 0; x < std::min(A.Width, B.Width); ++x) diffs += A.GetPixel(x, y) != B.GetPixel(x, y);
  return diffs;
}

// The pixels of the area both bitmaps cover whose shown colours differ.
inline int CountColorDiffs(TKvBitmap& A, TKvBitmap& B) {
  int diffs = 0;
  for (int y = 0; y < std::min(A.Height, B.Height); ++y)
    for (int x = 0; x < std::min(A.Width, B.Width); ++x) diffs += !(ShownColor(A, x, y) == ShownColor(B, x, y));
  return diffs;
}

// The pixels that differ in shown colour when AByColor, else in stored value.
inline int CountColorOrIndexDiffs(TKvBitmap& A, TKvBitmap& B, bool AByColor) {
  return AByColor ? CountColorDiffs(A, B) : CountIndexDiffs(A, B);
}

// Probing --------------------------------------------------------------------

using TKvTestBytes = std::vector<uint8_t>;

// APayload behind a +3DOS header that names its length, as the disk system
// keeps a file.
inline TKvTestBytes Plus3DosFile(const TKvTestBytes& APayload) {
  TKvTestBytes LFile(128 + APayload.size(), 0);
  std::memcpy(LFile.data(), "PLUS3DOS\x1A\x01\x00", 11);
  const uint32_t LSize = static_cast<uint32_t>(128 + APayload.size());
  for (int i = 0; i < 4; ++i) LFile[11 + i] = static_cast<uint8_t>(LSize >> (8 * i));
  unsigned LSum = 0;
  for (int i = 0; i < 127; ++i) LSum += LFile[i];
  LFile[127] = static_cast<uint8_t>(LSum);
  std::copy(APayload.begin(), APayload.end(), LFile.begin() + 128);
  return LFile;
}

// A file in memory with companion files beside it, found without regard to
// case as the file load source finds them.
class TKvTestFiles : public TKvMemoryLoadSource {
public:
  TKvTestFiles(const std::string& AName, TKvTestBytes AData)
      : TKvMemoryLoadSource(AName, nullptr, 0, false), FMain(std::move(AData)) {
    FData = FMain.data();
    FSize = static_cast<int32_t>(FMain.size());
  }
  void Add(const std::string& AName, TKvTestBytes AData) { FCompanions[Lower(AName)] = std::move(AData); }
  const TKvLoadSourceRec* GetFile(const std::string& AName) override {
    auto it = FCompanions.find(Lower(AName));
    if (it == FCompanions.end()) return nullptr;
    TKvLoadSourceRec& r = FRecords.emplace_back();
    r.Name = AName;
    r.Ext = LowerFileExt(AName);
    r.Data = it->second.data();
    r.Size = static_cast<int32_t>(it->second.size());
    return &r;
  }
  // The engine of AClass built as the probe does, or nullptr when it does
  // not match.
  std::unique_ptr<TKvSourceEngine> Open(const TKvSourceEngineClass& AClass) {
    if (AClass.Match(*this) == 0) return nullptr;
    return AClass.Create(*this);
  }

private:
  static std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  TKvTestBytes FMain;
  std::map<std::string, TKvTestBytes> FCompanions;
  std::deque<TKvLoadSourceRec> FRecords;
};

// The candidates for a file image: the registry's probe (with the +3DOS and
// Hobeta unwrapping) or, given a list of classes, only those classes asked
// in order.
struct TKvProbe {
  std::unique_ptr<TKvTestFiles> Source;
  std::unique_ptr<TKvSourceEngineList> List;

  TKvProbe(const std::string& AName, TKvTestBytes ABytes, const std::map<std::string, TKvTestBytes>& ACompanions = {}) {
    InitializeImporters();
    Open(AName, std::move(ABytes), ACompanions);
    List = Source->FindEngines();
  }
  TKvProbe(const std::string& AName, TKvTestBytes ABytes, const std::vector<const TKvSourceEngineClass*>& AClasses) {
    InitializeImporters();
    Open(AName, std::move(ABytes), {});
    List = Source->MatchEngines(AClasses);
  }
  const uint8_t* Data() const { return Source->GetData(); }
  int Count() const { return List->GetCount(); }
  // Class names of the candidates, best first.
  std::vector<std::string> Classes() const {
    std::vector<std::string> r;
    for (int i = 0; i < List->GetCount(); ++i) r.push_back(List->GetEngine(i)->ClassType().GetClassName());
    return r;
  }
  // The best candidate, or nullptr.
  TKvSourceEngine* First() const { return List->GetCount() ? List->GetEngine(0) : nullptr; }
  // The first candidate of class AClass, or nullptr.
  TKvSourceEngine* Find(const std::string& AClass) const {
    const int i = Position(AClass);
    return i >= 0 ? List->GetEngine(i) : nullptr;
  }
  // Its match flags; 0 when it is no candidate.
  TKvMatchFlags Flags(const std::string& AClass) const {
    const TKvSourceEngine* e = Find(AClass);
    return e ? e->MatchFlags : 0;
  }
  // Its position among the candidates; -1 when absent.
  int Position(const std::string& AClass) const {
    for (int i = 0; i < List->GetCount(); ++i)
      if (List->GetEngine(i)->ClassType().GetClassName() == AClass) return i;
    return -1;
  }

private:
  void Open(const std::string& AName, TKvTestBytes ABytes, const std::map<std::string, TKvTestBytes>& ACompanions) {
    Source = std::make_unique<TKvTestFiles>(AName, std::move(ABytes));
    for (const auto& [name, bytes] : ACompanions) Source->Add(name, bytes);
  }
};

// Every registered importer asked in order, without the +3DOS and Hobeta
// unwrapping.
struct TKvRegistryProbe : TKvProbe {
  TKvRegistryProbe(const std::string& AName, TKvTestBytes ABytes) : TKvProbe(AName, std::move(ABytes), Registered()) {}
  static const std::vector<const TKvSourceEngineClass*>& Registered() {
    InitializeImporters();
    return SourceEngineClasses();
  }
};
