// Importers of the Amstrad CPC pictures: the standard and overscan ".scr"
// screens with their ".pal" or ".kit" palettes, the 512 x 256 ".hgb", the
// per-line colour "Mode 5" (".cm5" with ".gfx") and the two-frame pictures
// described by a ".pph" with ".eve" and ".odd".
#pragma once

#include <memory>
#include <string>

#include "app/KvSourceEngines.h"
#include "platforms/KvPlatformAmstradCPC.h"

// What every CPC importer keeps: the picture data inside the load source.
class TKvBaseAmstradCPCSourceEngine : public TKvSourceEngine {
public:
  using TKvSourceEngine::TKvSourceEngine;

protected:
  // The four 27-colour kinds, Gate Array (sRGB) chosen.
  void SetCPCPaletteTypes();
  TKvBytes FData;  // the body after the header
};

// The screen modes 0..2; a screen that tells none is read with the
// firmware's start-up inks, in the mode its picture reads best in
// (ChooseCPCScreenMode).
constexpr int CPCMaxScreenMode = 2;
constexpr int CPCDefaultScreenMode = 1;
extern const uint8_t CPCFirmwareDefaultInks[16];

// The mode in which the standard screen ABody (at least its 200 visible
// rows) reads as a picture, by the rules every choice among the modes of a
// layout goes through (ChooseModeOfTheBytes in app/KvReadingOrder.h): the
// one mode whose layout does not cut the picture's areas (flat areas, a
// dither of whole bytes each of one pen among them, shown as stripes; the
// halves of a byte that go together), if one is left; of the modes left,
// for text laid out on the bytes, mode 2 where its neighbouring pixels go
// together clearly more than the bits of a pen of the other modes; else, by
// the picture's own measures, the one mode the grid leaves over a figure
// drawn on a background of two bytes by turns that fills a quarter of the
// screen or more, the one whose runs of equal pixels cross the byte
// boundaries as they run inside a byte (the start-up mode unless another
// clearly does better), mode 0 where it does that in what is drawn over the
// background and flat areas bear it out, else mode 2 as for text; the
// start-up mode where the areas cut the mode chosen.
int ChooseCPCScreenMode(const TKvBytes& ABody);
// Whether the 16 KB ABody is laid out as a standard screen: mostly one value
// in the unused ends of the eight 2 KB blocks, a picture in the rows whose
// bytes agree with the row below (or, dithered line by line, with the one
// two rows below) more than with bytes one or two rows of another machine's
// screen apart.
bool ReadsAsCPCScreen(const TKvBytes& ABody);

// Where the mode and the pens of a standard screen come from.
enum TKvCPCScreenInks { ciPalFile, ciDisplayBlock, ciFirmware };

// A standard screen file as found: the body behind its header (or the whole
// file without one), the mode and where it and the pens come from.
struct TKvCPCScreenLayout {
  bool Valid = false;  // false: the file is no standard screen
  TKvBytes Body;
  bool Header = false;
  bool ByLayout = false;  // a bare screen under another extension, taken by its layout
  int Mode = CPCDefaultScreenMode;
  TKvCPCScreenInks Inks = ciFirmware;
  TKvBytes Pal;  // the ".pal" body, for ciPalFile
};
// The standard screen of the file, worked out once for all the CPC classes
// that the probe asks and the engines it makes.
const TKvCPCScreenLayout& CPCScreenLayout(TKvLoadSource& ASource);

// An overscan screen: this program's own file, with the colours of its
// ".pal" or ".kit" beside it or of the body (an invalid companion makes it no
// screen), or one as other tools write it. Their pictures' rows lie where
// this program's do (from 0x0200 to 0x7EC0): an AMSDOS file of any type
// whose body loads over them is read from the memory it loads into (the
// common converters' 0x7F80 bytes from 0x0170, a body from the picture's
// first row, 0x7CC0 bytes from 0x0200; other starts and lengths where the
// layout bears them out), and a body of one of those lengths, or this
// program's, without a header where its layout or BASIC program tells it.
// The mode comes from a ".pal" beside it, else from the MODE statement of
// the BASIC program at 0x0170 where the body holds it, else from the
// picture; the colours from the ".pal", else from where this program keeps
// them where the body holds them (ciDisplayBlock: the Plus words in Plus,
// else the gate-array bytes), else the start-up inks.
struct TKvCPCOverscanLayout {
  bool Valid = false;  // false: the file is no overscan screen
  TKvBytes Body;
  int64_t Base = CPCOverscanLoadAddress;  // the address of Body's first byte
  bool Header = false;
  bool ByLayout = false;  // a bare body under another extension, taken by its layout
  int Mode = CPCDefaultScreenMode;
  bool ModeTold = false;
  TKvCPCScreenInks Inks = ciFirmware;
  TKvBytes Pal;   // the ".pal" body, for ciPalFile
  TKvBytes Plus;  // 16 CPC Plus palette words, when the file holds them
};
// The overscan screen of the file, worked out once as the standard one.
const TKvCPCOverscanLayout& CPCOverscanLayout(TKvLoadSource& ASource);

// The screens: a ".pal" body, or 16 CPC Plus palette words, when present.
class TKvAmstradCPCSourceEngine : public TKvBaseAmstradCPCSourceEngine {
public:
  TKvAmstradCPCSourceEngine(TKvLoadSource& ASource, int AMode, bool AOverscan);
  std::unique_ptr<TKvBitmap> Decode() override;

protected:
  int FMode;
  bool FOverscan;
  int64_t FBase = 0;  // the address of FData's first byte, for an overscan
  TKvCPCScreenInks FInks = ciDisplayBlock;  // standard screens without a ".pal"
  TKvBytes FPal;   // a ".pal" body
  TKvBytes FPlus;  // 16 CPC Plus palette words
};

// The probes of the standard and overscan screens of mode AMode.
TKvMatchFlags MatchCPCScreen(TKvLoadSource& ASource, int AMode);
TKvMatchFlags MatchCPCOverscan(TKvLoadSource& ASource, int AMode);
// The companion of the source with the extension AExt (".pal"), or nullptr.
const TKvLoadSourceRec* GetCPCCompanion(TKvLoadSource& ASource, const std::string& AExt);

template <class T, int AMode, bool AOverscan>
struct TKvCPCScreenSourceOf : TKvSourceEngineOf<T, TKvAmstradCPCSourceEngine> {
  explicit TKvCPCScreenSourceOf(TKvLoadSource& ASource)
      : TKvSourceEngineOf<T, TKvAmstradCPCSourceEngine>(ASource, AMode, AOverscan) {}
  static TKvMatchFlags Match(TKvLoadSource& ASource) {
    return AOverscan ? MatchCPCOverscan(ASource, AMode) : MatchCPCScreen(ASource, AMode);
  }
};

struct TKvAmstradCPCMode0SourceEngine final : TKvCPCScreenSourceOf<TKvAmstradCPCMode0SourceEngine, 0, false> {
  using TKvCPCScreenSourceOf::TKvCPCScreenSourceOf;
};
struct TKvAmstradCPCMode0ExSourceEngine final : TKvCPCScreenSourceOf<TKvAmstradCPCMode0ExSourceEngine, 0, true> {
  using TKvCPCScreenSourceOf::TKvCPCScreenSourceOf;
};
struct TKvAmstradCPCMode1SourceEngine final : TKvCPCScreenSourceOf<TKvAmstradCPCMode1SourceEngine, 1, false> {
  using TKvCPCScreenSourceOf::TKvCPCScreenSourceOf;
};
struct TKvAmstradCPCMode1ExSourceEngine final : TKvCPCScreenSourceOf<TKvAmstradCPCMode1ExSourceEngine, 1, true> {
  using TKvCPCScreenSourceOf::TKvCPCScreenSourceOf;
};
struct TKvAmstradCPCMode2SourceEngine final : TKvCPCScreenSourceOf<TKvAmstradCPCMode2SourceEngine, 2, false> {
  using TKvCPCScreenSourceOf::TKvCPCScreenSourceOf;
};
struct TKvAmstradCPCMode2ExSourceEngine final : TKvCPCScreenSourceOf<TKvAmstradCPCMode2ExSourceEngine, 2, true> {
  using TKvCPCScreenSourceOf::TKvCPCScreenSourceOf;
};

struct TKvAmstradCPCMode2HGBSourceEngine final
    : TKvSourceEngineOf<TKvAmstradCPCMode2HGBSourceEngine, TKvBaseAmstradCPCSourceEngine> {
  static const TKvSourceFormat Format;
  explicit TKvAmstradCPCMode2HGBSourceEngine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
};

struct TKvAmstradCPCMode5SourceEngine final
    : TKvSourceEngineOf<TKvAmstradCPCMode5SourceEngine, TKvBaseAmstradCPCSourceEngine> {
  static const TKvSourceFormat Format;
  explicit TKvAmstradCPCMode5SourceEngine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;

private:
  TKvBytes FGfx;
};

// The two-frame pictures: ".pph" type 3 (Mode R), 4 (B0) or 5 (B1).
class TKvBaseAmstradCPCModeBSourceEngine : public TKvBaseAmstradCPCSourceEngine {
public:
  TKvBaseAmstradCPCModeBSourceEngine(TKvLoadSource& ASource, uint8_t AType);
  static TKvMatchFlags MatchFrames(TKvLoadSource& ASource, uint8_t AType);

protected:
  // Palette2 := the pens, Palette := their mixtures.
  void BuildCPCFramePairPalette(int ACount);
  int FStoredWidth = 0;
  TKvBytes FEve;
  TKvBytes FOdd;
};

struct TKvAmstradCPCModeRSourceEngine final
    : TKvSourceEngineOf<TKvAmstradCPCModeRSourceEngine, TKvBaseAmstradCPCModeBSourceEngine> {
  explicit TKvAmstradCPCModeRSourceEngine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource) { return MatchFrames(ASource, 3); }
  std::unique_ptr<TKvBitmap> Decode() override;
};
struct TKvAmstradCPCModeB0SourceEngine final
    : TKvSourceEngineOf<TKvAmstradCPCModeB0SourceEngine, TKvBaseAmstradCPCModeBSourceEngine> {
  explicit TKvAmstradCPCModeB0SourceEngine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource) { return MatchFrames(ASource, 4); }
  std::unique_ptr<TKvBitmap> Decode() override;
};
struct TKvAmstradCPCModeB1SourceEngine final
    : TKvSourceEngineOf<TKvAmstradCPCModeB1SourceEngine, TKvBaseAmstradCPCModeBSourceEngine> {
  explicit TKvAmstradCPCModeB1SourceEngine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource) { return MatchFrames(ASource, 5); }
  std::unique_ptr<TKvBitmap> Decode() override;
};

void InitKvOpenPlatformAmstradCPC();
