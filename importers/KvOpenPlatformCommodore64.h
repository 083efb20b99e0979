// Importers of Commodore 64 paint-program files: plain bitmap files of many
// programs recognised by exact size and load address, run-length packed
// files recognised by unpacking, and character-set pictures. Every file is a
// C64 program file: a little-endian load address, then the memory image.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/KvSourceEngines.h"
#include "core/KvBitmap.h"

// The files this unit reads in the layout of a plain file: the plain files of
// each picture kind, recognised by their size and load address, and the
// packed files, recognised by the number of bytes they unpack to and
// unpacked on the first Decode into a zero-filled buffer with the layout of
// a plain file (data that ends early leaves zeros).
enum TKvC64File : uint8_t {
  cfHiResBW,
  cfLoRes,
  cfLoResPmg,
  cfHiRes,
  cfHiResGigascreen,
  cfAmica,        // ".ami"
  cfKoalaPacked,  // ".gg"
  cfDoodlePacked  // ".jj"
};

// Shared set-up: offers the "Dark" and "Light" palettes and completes the
// description as "Commodore 64 WxHxBits<program> image".
class TKvCommodore64CommonEngine : public TKvSourceEngine {
public:
  explicit TKvCommodore64CommonEngine(TKvLoadSource& ASource);
  static TKvMatchFlags MatchFile(TKvLoadSource& ASource, TKvC64File AFile);

protected:
  // The 16 C64 colours of the chosen palette kind.
  void BuildPalette();
  // Geometry and the description; AProgram carries its leading blank.
  void SetUp(int AWidth, int AHeight, int ABits, TKvPixelAspect APixelAspect, const std::string& AProgram);
  // The picture of a file of kind AFile and, in a plain file, its parts
  // where the row of its size and load address places them.
  void SetUpFile(TKvC64File AFile);
  // A packed file's data unpacked (once) and its parts found there.
  void UnpackFile(TKvC64File AFile);

  TKvBytes FData;                // the whole file, load address included
  std::vector<uint8_t> FBuffer;  // a packed file's data, unpacked
  // The parts of the picture.
  uint8_t FBackground = 0;
  TKvBytes FBitmap;
  TKvBytes FScreen;
  TKvBytes FColor;
  int FColorStep = 1;  // 0: one colour byte serves every cell
  TKvBytes FBitmap2;   // the second frame's
  TKvBytes FScreen2;
};

// 320x200 hires without colours: one bitmap of 25 x 40 cells, 8 bytes each.
class TKvCommodore64CommonHiResBWEngine : public TKvCommodore64CommonEngine {
public:
  explicit TKvCommodore64CommonHiResBWEngine(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
};

// 160x200 multicolour: per cell the background, the two nibbles of the
// screen byte and the low nibble of the colour byte.
class TKvCommodore64CommonLoResEngine : public TKvCommodore64CommonEngine {
public:
  using TKvCommodore64CommonEngine::TKvCommodore64CommonEngine;
  std::unique_ptr<TKvBitmap> Decode() override;
};

// 320x200 hires with ink (high nibble) and paper (low nibble) per cell.
class TKvCommodore64CommonHiResEngine : public TKvCommodore64CommonEngine {
public:
  using TKvCommodore64CommonEngine::TKvCommodore64CommonEngine;
  std::unique_ptr<TKvBitmap> Decode() override;
};

// Two hires colour frames shown alternately, decoded over their mixtures.
class TKvCommodore64CommonHiResGigascreenEngine : public TKvCommodore64CommonEngine {
public:
  using TKvCommodore64CommonEngine::TKvCommodore64CommonEngine;
  std::unique_ptr<TKvBitmap> Decode() override;
};

// A file of kind AFile, decoded as TCommon decodes its parts.
template <class T, class TCommon, TKvC64File AFile>
struct TKvCommodore64FileOf : TKvSourceEngineOf<T, TCommon> {
  explicit TKvCommodore64FileOf(TKvLoadSource& ASource) : TKvSourceEngineOf<T, TCommon>(ASource) {
    this->SetUpFile(AFile);
  }
  static TKvMatchFlags Match(TKvLoadSource& ASource) { return TKvCommodore64CommonEngine::MatchFile(ASource, AFile); }
  std::unique_ptr<TKvBitmap> Decode() override {
    this->UnpackFile(AFile);
    return TCommon::Decode();
  }
};

struct TKvCommodore64HiResBWEngine
    : TKvCommodore64FileOf<TKvCommodore64HiResBWEngine, TKvCommodore64CommonHiResBWEngine, cfHiResBW> {
  using TKvCommodore64FileOf::TKvCommodore64FileOf;
};
struct TKvCommodore64LoResEngine
    : TKvCommodore64FileOf<TKvCommodore64LoResEngine, TKvCommodore64CommonLoResEngine, cfLoRes> {
  using TKvCommodore64FileOf::TKvCommodore64FileOf;
};
struct TKvCommodore64LoResPmgEngine
    : TKvCommodore64FileOf<TKvCommodore64LoResPmgEngine, TKvCommodore64CommonLoResEngine, cfLoResPmg> {
  using TKvCommodore64FileOf::TKvCommodore64FileOf;
};
struct TKvCommodore64HiResEngine
    : TKvCommodore64FileOf<TKvCommodore64HiResEngine, TKvCommodore64CommonHiResEngine, cfHiRes> {
  using TKvCommodore64FileOf::TKvCommodore64FileOf;
};
struct TKvCommodore64HiResGigascreenEngine
    : TKvCommodore64FileOf<TKvCommodore64HiResGigascreenEngine, TKvCommodore64CommonHiResGigascreenEngine,
                           cfHiResGigascreen> {
  using TKvCommodore64FileOf::TKvCommodore64FileOf;
};
struct TKvCommodore64LoResAmiEngine
    : TKvCommodore64FileOf<TKvCommodore64LoResAmiEngine, TKvCommodore64CommonLoResEngine, cfAmica> {
  using TKvCommodore64FileOf::TKvCommodore64FileOf;
};
struct TKvCommodore64LoResGgEngine
    : TKvCommodore64FileOf<TKvCommodore64LoResGgEngine, TKvCommodore64CommonLoResEngine, cfKoalaPacked> {
  using TKvCommodore64FileOf::TKvCommodore64FileOf;
};
struct TKvCommodore64HiResJJEngine
    : TKvCommodore64FileOf<TKvCommodore64HiResJJEngine, TKvCommodore64CommonHiResEngine, cfDoodlePacked> {
  using TKvCommodore64FileOf::TKvCommodore64FileOf;
};

// Run readers of the packed formats. They walk the data after the load
// address and deliver one unpacked byte per call; false when the data ends
// or its terminator is reached. A run is the escape byte followed by the
// count and the value (ACountFirst) or by the value and the count; a count
// of 0 ends the data, and a literal escape byte is a run of length 1.
template <uint8_t AEscape, bool ACountFirst>
class TKvRunReader {
public:
  void Init(const TKvBytes& AFile) {
    FData = AFile.Size() >= 2 ? AFile.Sub(2) : TKvBytes();
    FOffset = 0;
    FCount = 0;
  }

  bool ReadByte(uint8_t& AByte) {
    if (FCount > 0) {
      AByte = FValue;
      --FCount;
      return true;
    }
    if (!FData.Has(FOffset, 1)) return false;
    AByte = FData.U8(FOffset++);
    if (AByte != AEscape) return true;
    uint8_t LPair[2];
    for (int i = 0; i < 2; ++i) {
      if (!FData.Has(FOffset, 1)) return false;
      LPair[i] = FData.U8(FOffset);
      if (LPair[i] == 0 && i == (ACountFirst ? 0 : 1)) {  // the terminator
        FOffset = FData.Size();
        return false;
      }
      ++FOffset;
    }
    FValue = LPair[ACountFirst ? 1 : 0];
    FCount = LPair[ACountFirst ? 0 : 1] - 1;
    AByte = FValue;
    return true;
  }

private:
  TKvBytes FData;       // after the load address
  int64_t FOffset = 0;  // of the next byte
  int32_t FCount = 0;   // repeats of FValue left
  uint8_t FValue = 0;
};

// C2 count value.
using TKvAmicaRunReader = TKvRunReader<0xC2, true>;
// FE value count; packed Koala Painter and Doodle files.
using TKvPackedRunReader = TKvRunReader<0xFE, false>;

// 160x400 multicolour character-set picture: 50 x 40 character codes and a
// set of 256 characters of 8 bytes.
struct TKvCommodore64Lp3Engine : TKvSourceEngineOf<TKvCommodore64Lp3Engine, TKvCommodore64CommonEngine> {
  static const TKvSourceFormat Format;
  explicit TKvCommodore64Lp3Engine(TKvLoadSource& ASource);
  static TKvMatchFlags Match(TKvLoadSource& ASource);
  std::unique_ptr<TKvBitmap> Decode() override;
};

// The importer classes of this unit in registration order.
const std::vector<const TKvSourceEngineClass*>& Commodore64SourceEngineClasses();
// Unit start-up: registers the classes above, in order.
void InitKvOpenPlatformCommodore64();
