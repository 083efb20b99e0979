/*
 * Converts pictures to Agat ".fil" files in thirteen modes of four families: Agat-7 colour, Agat-9
 * colour, monochrome and a 128x128 HAM mode. It registers thirteen engines. The AgatModes table
 * gives each mode's size, frame length and frame mode byte, and whether it is a two-frame
 * Gigascreen or an interlaced layout. AgatKindByte and the files class turn a mode and its palette
 * type into a header, a trailer and one or two frame files. ConvertMode routes each mode by family
 * to a monochrome, HAM, one-frame colour or two-frame colour conversion. Each conversion fills the
 * screen over the main file's data, writes a palette into the trailers and hands the streams to
 * the caller.
 */
#include "platforms/KvSavePlatformAgat.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "bitmap/B32.h"
#include "core/KvErrors.h"
#include "core/KvFlicker.h"
#include "core/KvKMeans.h"
#include "core/KvPaletteRGB.h"
#include "platforms/KvPlatformAgat.h"
#include "shell/noxShellBaseExtension.h"

// Gigascreen entries share FrameLength and FrameMode with their one-frame neighbour, and their
// file holds two such frames. The HAM entry's 8960 bytes are 8192 plus 768, which is room for
// StoreBandPalette's 24 bytes per band over 32 bands of 4 rows.
const TKvAgatMode AgatModes[13] = {
    {.Name = "64x64x4",
     .Zoom = 2,
     .Width = 64,
     .Height = 64,
     .FrameLength = 2048,
     .FrameMode = AgatMode64x64x4,
     .Family = TKvAgatFamily::Agat7},
    {.Name = "64x64x8 Gigascreen",
     .Zoom = 2,
     .Width = 64,
     .Height = 64,
     .FrameLength = 2048,
     .FrameMode = AgatMode64x64x4,
     .Family = TKvAgatFamily::Agat7,
     .Gigascreen = true},
    {.Name = "128x128x4",
     .Width = 128,
     .Height = 128,
     .FrameLength = 8192,
     .FrameMode = AgatMode128x128x4,
     .Family = TKvAgatFamily::Agat7},
    {.Name = "128x128x8 Gigascreen",
     .Width = 128,
     .Height = 128,
     .FrameLength = 8192,
     .FrameMode = AgatMode128x128x4,
     .Family = TKvAgatFamily::Agat7,
     .Gigascreen = true},
    {.Name = "128x128x4 HAM",
     .Width = 128,
     .Height = 128,
     .FrameLength = 8960,
     .FrameMode = AgatMode128x128x4,
     .Family = TKvAgatFamily::HAM},
    {.Name = "128x256x4",
     .Width = 128,
     .Height = 256,
     .FrameLength = 16384,
     .FrameMode = AgatMode128x256x4,
     .Family = TKvAgatFamily::Agat7,
     .Interlaced = true},
    {.Name = "128x256x8 Gigascreen",
     .Width = 128,
     .Height = 256,
     .FrameLength = 16384,
     .FrameMode = AgatMode128x256x4,
     .Family = TKvAgatFamily::Agat7,
     .Gigascreen = true,
     .Interlaced = true},
    {.Name = "256x256x1",
     .Width = 256,
     .Height = 256,
     .FrameLength = 8192,
     .FrameMode = AgatMode256x256x1,
     .Family = TKvAgatFamily::Mono},
    {.Name = "256x256x2 Gigascreen",
     .Width = 256,
     .Height = 256,
     .FrameLength = 8192,
     .FrameMode = AgatMode256x256x1,
     .Family = TKvAgatFamily::Mono,
     .Gigascreen = true},
    {.Name = "256x256x2",
     .Width = 256,
     .Height = 256,
     .FrameLength = 16384,
     .FrameMode = AgatMode256x256x2,
     .Family = TKvAgatFamily::Agat9,
     .Interlaced = true},
    {.Name = "256x256x4 Gigascreen",
     .Width = 256,
     .Height = 256,
     .FrameLength = 16384,
     .FrameMode = AgatMode256x256x2,
     .Family = TKvAgatFamily::Agat9,
     .Gigascreen = true,
     .Interlaced = true},
    {.Name = "512x256x1",
     .Width = 512,
     .Height = 256,
     .FrameLength = 16384,
     .FrameMode = AgatMode512x256x1,
     .Family = TKvAgatFamily::Mono,
     .Interlaced = true},
    {.Name = "512x256x2 Gigascreen",
     .Width = 512,
     .Height = 256,
     .FrameLength = 16384,
     .FrameMode = AgatMode512x256x1,
     .Family = TKvAgatFamily::Mono,
     .Gigascreen = true,
     .Interlaced = true},
};

// The family decides first and the palette type second. HAM and monochrome ignore the type, Agat-7
// tells 4096 colours and gray apart, and Agat-9 also separates the WRGB kinds. For example, Agat-9
// with ptGrayWRGB gives AgatKindGrayWRGB, and Agat-7 with ptGray16 gives AgatKindGray.
uint8_t AgatKindByte(const TKvAgatMode& AMode, TKvPaletteType APaletteType) {
  switch (AMode.Family) {
    case TKvAgatFamily::HAM:
      return AgatKindHAM;
    case TKvAgatFamily::Mono:
      return AgatKindColor;
    case TKvAgatFamily::Agat7:
      if (APaletteType == ptColored4096) return AgatKind4096;
      if (APaletteType == ptGray8 || APaletteType == ptGray16) return AgatKindGray;
      return AgatKindColor;
    case TKvAgatFamily::Agat9:
      switch (APaletteType) {
        case ptColoredWRGB:
          return AgatKindWRGB;
        case ptColored4096:
          return AgatKind4096;
        case ptGrayBRGB:
          return AgatKindGray;
        case ptGrayWRGB:
          return AgatKindGrayWRGB;
        default:
          return AgatKindColor;
      }
  }
  // Reached only for a family value outside the four cases above.
  return AgatKindColor;
}

// ---------------------------------------------------------------------------
// The file

void TKvFilStream::InitFile(int ALength, uint8_t AMode, uint8_t AKind, const std::string& AComment) {
  // The stream is sized for the data plus header and trailer, and zeroed whole before the header
  // takes the data length and the trailer takes the mode, kind and comment. Bytes nobody writes
  // therefore stay 0.
  SetSize(ALength + AgatFilExtraSize);
  std::memset(GetMemory(), 0, static_cast<size_t>(ALength + AgatFilExtraSize));
  InitAgatFilHeader(GetHeader(), static_cast<uint16_t>(ALength));
  InitAgatFilTrailer(GetTrailer(), AMode, AKind, AComment);
}

uint8_t* TKvFilStream::GetData() { return GetMemory() + AgatFilHeaderSize; }

// The trailer is the last AgatFilTrailerSize bytes, so it moves with the size if the size changes
// after InitFile.
uint8_t* TKvFilStream::GetTrailer() { return GetMemory() + GetSize() - AgatFilTrailerSize; }

int TKvFilStream::GetDataLength() { return static_cast<int>(GetSize()) - AgatFilExtraSize; }

void TKvFilStream::StoreFileName(const std::string& AFileName) {
  // A stream too small to hold header and trailer is left untouched.
  if (GetSize() < AgatFilExtraSize) return;
  std::string name = AFileName;
  // Only the last extension is removed: "pic.v1.png" keeps "pic.v1".
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  const std::u32string s = AgatUtf8ToChars(name);
  uint8_t* h = GetHeader();
  // The whole name field is padded with 0xA0 first. A short name leaves padding after it, and a
  // long one is cut at AgatFilNameLength characters.
  std::memset(h, 0xA0, AgatFilNameLength);
  for (size_t i = 0; i < s.size() && i < static_cast<size_t>(AgatFilNameLength); ++i) h[i] = EncodeAgatChar(s[i]);
}

// ---------------------------------------------------------------------------
// Screens

void TKvAgat7_128x128HAMScreen::SetPixel(int X, int Y, int AValue) {
  // Rows whose bit 2 is set, rows 4 to 7 of every 8, take indexes 8 to 15, so neighbouring bands
  // use the two halves of the 16 entries. For Y = 5, an index 3 is stored as 11.
  TKvScreen4::SetPixel(X, Y, (Y & 4) ? AValue + 8 : AValue);
}

void TKvAgat7_128x128HAMScreen::StoreBandPalette(int ABand, const TKvPaletteRGB& ARGB, const TKvPalette256& APalette) {
  // A band keeps at most 8 colours, the size of one half of the entries.
  if (APalette.Count > 8) RaiseInternalError();
  // The band palettes sit after the Height rows of pixels, 24 bytes per band: three level indexes
  // on ARGB's grid for each of up to 8 colours.
  uint8_t* p = Data + Height * Stride + 24 * ABand;
  for (int k = 0; k < APalette.Count; ++k) ARGB.GetLevelIndexes(APalette.GetStdRGB(k), p[3 * k], p[3 * k + 1], p[3 * k + 2]);
}

// The family picks the screen's bits per pixel: 4 for Agat-7, 2 for Agat-9 and 1 for monochrome,
// each told whether the mode is interlaced and two-frame. HAM has its own screen, which takes
// neither flag.
std::unique_ptr<TKvBitmapData> MakeAgatScreen(const TKvAgatMode& M, uint8_t* AData) {
  switch (M.Family) {
    case TKvAgatFamily::Agat7:
      return std::make_unique<TKvAgatScreen<TKvScreen4, 4>>(M.Width, M.Height, AData, M.Interlaced, M.Gigascreen);
    case TKvAgatFamily::Agat9:
      return std::make_unique<TKvAgatScreen<TKvScreen2, 2>>(M.Width, M.Height, AData, M.Interlaced, M.Gigascreen);
    case TKvAgatFamily::Mono:
      return std::make_unique<TKvAgatScreen<TKvScreen1, 1>>(M.Width, M.Height, AData, M.Interlaced, M.Gigascreen);
    case TKvAgatFamily::HAM:
      return std::make_unique<TKvAgat7_128x128HAMScreen>(M.Width, M.Height, AData);
  }
  RaiseInternalError();
}

// Each band of 4 rows gets up to 8 colours, quantized on the RGB444 grid from a window reaching
// HAMPrevLines rows above and below the band. Every pixel of the band is then error-diffused to
// the nearest of them. The screen, when given, receives each band's palette and indexes, and the
// 24-bit preview receives the colours.
std::unique_ptr<TKvBitmap> TKvAgat7_128x128HAMImage::ConvertHAM(bool* AAbort, TKvDestEngineOptions& AOptions,
                                                                 TKvAgat7_128x128HAMScreen* AScreen) {
  Adjust(AOptions.LightnessFix, AOptions.SaturationFix);
  FErrorTotal = 0;
  // ErrorDiffusion is a percentage: 80 passes on 0.8 of each pixel's error.
  const double strength = AOptions.ErrorDiffusion / 100.0;
  // UsedColors collects the distinct colours chosen, and is dropped if it overflows.
  UsedColors = std::make_unique<TKvPalette256>();
  auto result = std::make_unique<TKvBitmap24>(FWidth, FHeight);
  auto rgb = TKvPaletteRGB::CreateType(ptRGB444, false);
  TKvPalette256 band;
  TKvImage bandImage(FWidth, 4);
  TKvQuantization quantization;
  FMirror = false;
  const int extra = AOptions.HAMPrevLines;
  for (int b = 0; b < FHeight / 4; ++b) {
    if (Aborted(AAbort)) Abort();
    // With HAMPrevLines 2 on 128 rows, band 0 gives first -2 and count 8, trimmed to rows 0 to 5.
    // Band 31 gives first 122 and count 8, trimmed to the 6 rows ending at 127.
    int first = 4 * b - extra;
    int count = 2 * extra + 4;
    if (first < 0) {
      count += first;
      first = 0;
    }
    if (first + count > FHeight) count = FHeight - first;
    // The rows as they stand now: the error of the bands above included.
    bandImage.SetHeight(count);
    bandImage.CopyRows(*this, first);
    // The band palette is chosen and stored before any of the band's pixels is written, and the
    // indexes written below refer to it.
    quantization.Quantize(AAbort, bandImage, 8, false, band, nullptr, rgb.get());
    if (AScreen) AScreen->StoreBandPalette(b, *rgb, band);
    for (int y = 4 * b; y < 4 * b + 4; ++y) {
      // Mirroring is set per row on both the preview and the screen, so serpentine rows land at
      // the right x.
      result->MirrorX = FMirror;
      if (AScreen) AScreen->MirrorX = FMirror;
      for (int x = 0; x < FWidth; ++x) {
        if (Aborted(AAbort)) Abort();
        PKvPixel p = GetPixels(x, y);
        const int k = band.FindNearestByMetric(AOptions.ColorDiffMethod, *p);
        result->SetPixel(x, y, static_cast<int>(band.GetRGBQuad(k)));
        if (UsedColors) {
          // Once ETooManyColors is thrown, the list is reset and skipped for the rest of the
          // picture by the check above.
          try {
            UsedColors->AddUniqueStdRGB(band.GetStdRGB(k));
          } catch (ETooManyColors&) {
            UsedColors.reset();
          }
        }
        if (AScreen) AScreen->SetPixel(x, y, k);
        // The error is taken from the pixel's value before it is overwritten with the chosen
        // colour.
        const TKvLinRGBColor old = p->GetLinRGB();
        const TKvLinRGBColor c = band.GetLinRGB(k);
        AddError(old, c);
        p->SetLinRGB(c);
        DiffuseError(x, y, AOptions.DitherMethod,
                     TKvLinRGBColor{(old.R - c.R) * strength, (old.G - c.G) * strength, (old.B - c.B) * strength});
      }
      // Serpentine dithering flips the direction after every row, across band borders too.
      if (AOptions.Serpentine) FMirror = !FMirror;
    }
  }
  // The used colours are sorted by gray, and the mirror flags are cleared so that later writes are
  // not mirrored.
  if (UsedColors) UsedColors->SortByGray(0);
  FMirror = false;
  result->MirrorX = false;
  if (AScreen) AScreen->MirrorX = false;
  return result;
}

// ---------------------------------------------------------------------------
// Options

TKvAgat7Engine64x64Options::TKvAgat7Engine64x64Options() {
  SetPaletteType(ptColored16);
  SetPaletteMode(pmColor);
  SetPixelAspect(pa1_0p75);
  ModeColorCount = 16;
}

// Rebuilds the result palette from the palette type and mode on every call unless UpdateCount is
// positive. Table types get Agat tables, and "4096 colors" picks entries from the RGB444 grid; its
// colour modes are left empty here.
void TKvAgat7Engine64x64Options::UpdatePalette() {
  if (UpdateCount > 0) return;
  const auto type = PaletteType;
  // Only the 4096-colour type has a hardware palette; every other type leaves it empty.
  HardwarePalette.reset();
  if (type == ptColored4096) HardwarePalette = TKvPaletteRGB::CreateType(ptRGB444, false);
  TKvPalette256& palette = *GetPalette();
  palette.Clear();
  if (IsAgatPaletteType(type)) {
    switch (PaletteMode) {
      case pmBlackWhite:
        BuildAgatBlackWhitePalette(palette, type);
        break;
      case pmGray:
        BuildAgatGrayPalette(palette, type);
        break;
      case pmColorBright:
      case pmColor:
      case pmCustom:
        BuildAgatPalette(palette, type);
        break;
      default:
        RaiseUnsupportedOption();
    }
  } else if (type == ptColored4096) {
    const TKvPalette& hardware = *HardwarePalette;
    const TKvStdRGBColor black = hardware.GetStdRGB(0);
    const TKvStdRGBColor white = hardware.GetStdRGB(hardware.GetCount() - 1);
    switch (PaletteMode) {
      case pmBlackWhite:
        palette.AddUniqueStdRGB(black);
        palette.AddUniqueStdRGB(white);
        break;
      case pmGray:
        // Four grays are black, the grid colours nearest 1/3 and 2/3 gray, and white. Otherwise
        // the 16 entries at indexes 0, 273, ..., 4095 are taken.
        if (ModeColorCount == 4) {
          palette.AddUniqueStdRGB(black);
          for (double g : {1.0 / 3, 2.0 / 3})
            palette.AddUniqueStdRGB(hardware.GetStdRGB(hardware.FindNearest(TKvLinRGBColor{g, g, g})));
          palette.AddUniqueStdRGB(white);
        } else {
          for (int k = 0; k < 16; ++k) palette.AddUniqueStdRGB(hardware.GetStdRGB(k * 273));
        }
        break;
      case pmColorBright:
      case pmColor:
      case pmCustom:
        // The colour modes leave the palette empty here, and the conversion quantizes into it.
        break;
      default:
        RaiseUnsupportedPalette();
    }
  } else {
    RaiseUnsupportedPalette();
  }
  // Two-frame modes replace the base colours by their mixtures, limited by MaxFlickering. The base
  // is copied out first so that the palette can be refilled from it.
  if (Gigascreen && palette.Count > 0) {
    TKvPalette256 base;
    base.Assign(&palette);
    palette.FillMixtures(&base, MaxFlickering, ModeColorCount);
  }
}

TKvAgat7Engine64x64ExOptions::TKvAgat7Engine64x64ExOptions() {
  Gigascreen = true;
  SetPaletteType(ptColored16);
}

TKvAgat7Engine128x256Options::TKvAgat7Engine128x256Options() { SetPixelAspect(pa8_3); }

TKvAgat7Engine128x256ExOptions::TKvAgat7Engine128x256ExOptions() { SetPixelAspect(pa8_3); }

TKvAgat7Engine256x256Options::TKvAgat7Engine256x256Options() { SetPaletteMode(pmBlackWhite); }

// Agat-9 works with 4 base colours instead of Agat-7's 16.
TKvAgat9Engine256x256Options::TKvAgat9Engine256x256Options() {
  SetPaletteType(ptColoredBRGB);
  SetPaletteMode(pmColorBright);
  SetErrorDiffusion(80);
  ModeColorCount = 4;
}

TKvAgat9Engine256x256ExOptions::TKvAgat9Engine256x256ExOptions() { Gigascreen = true; }

TKvAgat9Engine512x256Options::TKvAgat9Engine512x256Options() {
  SetPaletteType(ptColored16);
  SetPixelAspect(pa2_3);
  SetErrorDiffusion(90);
}

// ---------------------------------------------------------------------------
// Panels

namespace {
void AddAgatCommentSection(TKvDestEngineUIEx& APanel) {
  APanel.AddCommentSeparator();
  APanel.AddCommentEdit();
}
}  // namespace

// Agat-9 offers its BRGB and WRGB tables and 4096 colours over 4 base colours. Agat-7 offers its
// gray, 8, 15 and 16 colour tables and 4096 colours over 16.
TKvAgatColorEngineUI::TKvAgatColorEngineUI(TKvDestEngineOptions* AOptions, TKvAgatFamily AFamily, bool AGigascreen)
    : TKvDestEngineUIEx(AOptions), Gigascreen(AGigascreen) {
  const bool agat9 = AFamily == TKvAgatFamily::Agat9;
  // A two-frame screen has no black-and-white mode, and its result grid
  // shows every mixture of the base colours.
  const int baseCount = agat9 ? 4 : 16;
  TKvPaletteModeSet modes = agat9 ? PaletteModes(pmGray, pmColorBright, pmColor) : PaletteModes(pmGray, pmColor);
  if (!Gigascreen) modes = modes | PaletteModes(pmBlackWhite);
  AddPositionSection();
  AddPaletteSeparator();
  const int kinds = AddCustomPaletteComboBox();
  if (agat9) {
    for (int t : {ptGrayBRGB, ptGrayWRGB, ptColoredBRGB, ptColoredWRGB, ptColored4096}) AddSectionItem(kinds, t);
  } else {
    for (int t : {ptGray8, ptGray16, ptColored8}) AddSectionItem(kinds, t);
    // The 15-colour kind is offered on one-frame Agat-7 panels only.
    if (!Gigascreen) AddSectionItem(kinds, ptColored15);
    for (int t : {ptColored16, ptColored4096}) AddSectionItem(kinds, t);
  }
  AddPaletteModeSection(modes);
  // Two-frame modes show baseCount by baseCount entries, one per mixture index; one-frame modes
  // show baseCount by 1.
  AddDestPalette(baseCount, Gigascreen ? baseCount : 1, true);
  AddFixedPaletteSection(16, 1);
  if (Gigascreen) AddMaxFlickeringSection();
  AddDitheringSection(false);
  AddAgatCommentSection(*this);
}

// This panel has no palette sections, only position, dithering and comment.
TKvAgat7Engine256x256UI::TKvAgat7Engine256x256UI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  AddPositionSection();
  AddDitheringSection(false);
  AddAgatCommentSection(*this);
}

TKvAgat7_128x128HAMEngineUI::TKvAgat7_128x128HAMEngineUI(TKvDestEngineOptions* AOptions)
    : TKvDestEngineUIEx(AOptions) {
  AddPositionSection();
  AddPaletteSeparator();
  // A 16 by 16 grid for the destination palette, followed by the setting for the rows around each
  // band.
  AddDestPalette(16, 16, true);
  AddHamSection(HamSettings(hsPrevLines));
  AddDitheringSection(false);
  AddAgatCommentSection(*this);
}

// ---------------------------------------------------------------------------
// Conversions

namespace {

// The base colours of a mode: 16 for Agat-7, 4 for Agat-9.
int AgatBaseCount(const TKvAgatMode& AMode) { return AMode.Family == TKvAgatFamily::Agat9 ? 4 : 16; }

// The kinds with a table that a family converts with.
bool IsAgatTypeOf(const TKvAgatMode& AMode, TKvPaletteType AType) {
  // Agat-9 converts with its four BRGB and WRGB tables, gray or coloured; Agat-7 with its 8, 15
  // and 16 colour and gray tables. "4096 colors" is in neither list and takes its own path.
  if (AMode.Family == TKvAgatFamily::Agat9)
    return AType == ptColoredBRGB || AType == ptColoredWRGB || AType == ptGrayBRGB || AType == ptGrayWRGB;
  return AType == ptColored15 || AType == ptColored8 || AType == ptColored16 || AType == ptGray8 ||
         AType == ptGray16;
}

bool IsAgatGrayType(TKvPaletteType AType) {
  return AType == ptGray8 || AType == ptGray16 || AType == ptGrayBRGB || AType == ptGrayWRGB;
}

// The files of one conversion: the ".fil" file of the mode, for a two-frame
// mode with a file per frame under it, and the screen over its data. The
// screens hold exactly the mode's picture.
class TKvAgatFiles {
public:
  // A two-frame mode gets a main file holding both frames back to back, its frame mode moved by
  // AgatGigaModeOffset, plus two frame files under it. A one-frame mode gets the main file only.
  // Either way, the screen writes into the main file's data.
  TKvAgatFiles(const TKvAgatMode& AMode, TKvConvertArgs& AArgs) {
    const TKvDestEngineOptions& options = AArgs.Options;
    const uint8_t kind = AgatKindByte(AMode, options.PaletteType);
    auto main = std::make_unique<TKvFilStream>("fil");
    if (AMode.Gigascreen) {
      main->InitFile(2 * AMode.FrameLength, static_cast<uint8_t>(AMode.FrameMode + AgatGigaModeOffset), kind,
                     options.Comment);
      for (int i = 0; i < 2; ++i) {
        auto frame = std::make_unique<TKvFilStream>(i == 0 ? "0.fil" : "1.fil");
        frame->InitFile(AMode.FrameLength, AMode.FrameMode, kind, options.Comment);
        FFrames[i] = frame.get();
        main->AddSubStream(std::move(frame));
      }
    } else {
      main->InitFile(AMode.FrameLength, AMode.FrameMode, kind, options.Comment);
    }
    // The screen is made before the main stream moves into the list. Moving the unique_ptr keeps
    // the object, so FMain and the screen's data pointer stay valid.
    Screen = MakeAgatScreen(AMode, main->GetData());
    FMain = main.get();
    FStreams->Add(std::move(main));
  }

  // The halves of the combined data into the frame files, and APalette
  // (when given) into every trailer; then the files go to the caller.
  void Finish(TKvConvertArgs& AArgs, const TKvPalette256* APalette) {
    // For 128x256 two-frame, the main data is 32768 bytes: frame 0 gets bytes 0 to 16383, and
    // frame 1 gets bytes 16384 to 32767.
    if (FFrames[0]) {
      const int length = FFrames[0]->GetDataLength();
      for (int i = 0; i < 2; ++i)
        std::memcpy(FFrames[i]->GetData(), FMain->GetData() + i * length, static_cast<size_t>(length));
    }
    if (APalette) {
      WriteAgatFilPalette(FMain->GetTrailer(), *APalette);
      for (TKvFilStream* f : FFrames)
        if (f) WriteAgatFilPalette(f->GetTrailer(), *APalette);
    }
    // The stream list is handed over here, so Finish runs once, after the screen is filled.
    AArgs.Streams = std::move(FStreams);
  }

  std::unique_ptr<TKvBitmapData> Screen;

private:
  std::unique_ptr<TKvStreamList> FStreams = std::make_unique<TKvStreamList>();
  TKvFilStream* FMain = nullptr;
  TKvFilStream* FFrames[2] = {nullptr, nullptr};
};

// What the colour conversions start from: the palettes rebuilt for the
// options, the picture adjusted once, and for "4096 colors" the fixed colours
// on the 4 bits per channel the file keeps, so that fixed colours off that
// grid convert as the colours the machine will show for them.
struct TKvAgatColorJob {
  // Members are built in declaration order: the files exist and the image is copied before the
  // body runs, and Result and Fixed bind to the options' palettes after Image.
  TKvAgatColorJob(const TKvAgatMode& AMode, TKvConvertArgs& AArgs)
      : Options(AArgs.Options),
        Type(Options.PaletteType),
        BaseCount(AgatBaseCount(AMode)),
        Files(AMode, AArgs),
        Image(AArgs.Bitmap) {
    // The palettes are rebuilt for the current options before the conversion reads them.
    Options.UpdatePalette();
    AdjustOnce(Image, Options);
    if (Type == ptColored4096) SnapToAgatFilLevels(Fixed);
  }

  TKvDestEngineOptions& Options;
  const TKvPaletteType Type;
  const int BaseCount;
  TKvAgatFiles Files;
  TKvImage Image;
  TKvPalette256& Result = *Options.GetPalette();
  TKvPalette256& Fixed = *Options.GetFixedPalette();
  TKvPalette256 Trailer;  // what the files list
};

// Monochrome uses no palette options. A two-frame mode goes to ConvertBWFlicker, a one-frame mode
// goes to ConvertBW with indexes 0 and 1, and every trailer lists black and white.
std::unique_ptr<TKvBitmap> ConvertMono(const TKvAgatMode& AMode, TKvConvertArgs& AArgs) {
  TKvAgatFiles files(AMode, AArgs);
  TKvImage image(AArgs.Bitmap);
  auto result = AMode.Gigascreen ? ConvertBWFlicker(image, AArgs.Abort, AArgs.Options, files.Screen.get())
                                 : image.ConvertBW(AArgs.Abort, AArgs.Options, files.Screen.get(), nullptr, 0, 1);
  TKvPalette256 blackWhite;
  blackWhite.FillBlackWhite();
  files.Finish(AArgs, &blackWhite);
  return result;
}

std::unique_ptr<TKvBitmap> ConvertColor(const TKvAgatMode& AMode, TKvConvertArgs& AArgs) {
  TKvAgatColorJob job(AMode, AArgs);
  TKvDestEngineOptions& options = job.Options;
  TKvBitmapData* screen = job.Files.Screen.get();
  TKvPalette256& result = job.Result;
  const int n = job.BaseCount;
  std::unique_ptr<TKvBitmap> preview;
  if (IsAgatTypeOf(AMode, job.Type)) {
    // "15 colors" leaves colour 8 out of the pixels, not out of the file.
    TKvPalette256 table;
    BuildAgatPalette(table, job.Type == ptColored15 ? ptColored16 : job.Type);
    // Gray kinds and gray mode both make the conversion treat the palette as grays.
    if (IsAgatGrayType(job.Type) || options.PaletteMode == pmGray) options.SetUseAsGrayPalette(true);
    if (options.PaletteMode == pmBlackWhite) {
      // Black and white uses the table's darkest and brightest entries as the two indexes.
      int dark = 0, bright = 0;
      double range = 0;
      table.GetGrayRange(dark, bright, range);
      preview = job.Image.ConvertBW(AArgs.Abort, options, screen, &table, dark, bright);
    } else {
      // An empty result palette raises before the indexed conversion.
      if (result.Count == 0) RaiseColorCountOutOfRange();
      preview = job.Image.ConvertIndexed(AArgs.Abort, options, screen, result, &table);
    }
    // The trailer lists the whole table, so for "15 colors" it includes colour 8.
    job.Trailer.Assign(&table);
  } else if (job.Type == ptColored4096) {
    // The RGB444 grid, with its gray palette in gray mode, is where the 4096-colour choices come
    // from.
    auto rgb = TKvPaletteRGB::CreateType(ptRGB444, options.PaletteMode == pmGray);
    switch (options.PaletteMode) {
      case pmBlackWhite:
        preview = TKvDestEngine::ConvertColorPair(AArgs.Abort, job.Image, screen, n, options);
        break;
      case pmGray:
        // Where the grays merge to two levels, the screen takes the fixed
        // palette's own entries, which the trailer lists.
        preview = TKvDestEngine::ConvertReducedGray(AArgs.Abort, job.Image, screen, *rgb->GrayPalette, n, options);
        break;
      case pmColorBright:
      case pmColor: {
        const bool bright16 = options.PaletteMode == pmColorBright;
        // The bright mode needs 4 base colours, so only Agat-9 can use it. Its candidates are then
        // FillNearestGBR16's colours instead of the full grid.
        if (bright16 && n != 4) RaiseUnsupportedOption();
        TKvPalette256 bright;
        if (bright16) bright.FillNearestGBR16(rgb.get());
        TKvDestEngine::QuantizePalette(AArgs.Abort, job.Image, bright16 ? static_cast<TKvPalette&>(bright) : *rgb, n,
                                       options);
        // The picture's grays are fitted to the quantized result before indexing.
        job.Image.FitToPaletteGray(result);
        preview = job.Image.ConvertIndexed(AArgs.Abort, options, screen, result, nullptr);
        break;
      }
      default:
        RaiseUnsupportedOption();
    }
    // The trailer lists the quantized colours.
    job.Trailer.Assign(&result);
  } else {
    RaiseUnsupportedOption();
  }
  job.Files.Finish(AArgs, &job.Trailer);
  return preview;
}

// Each pixel becomes a mixture of two base colours, one per frame, indexed over n x n.
std::unique_ptr<TKvBitmap> ConvertColorGiga(const TKvAgatMode& AMode, TKvConvertArgs& AArgs) {
  TKvAgatColorJob job(AMode, AArgs);
  TKvDestEngineOptions& options = job.Options;
  TKvData* screen = job.Files.Screen.get();
  TKvPalette256& mixtures = job.Result;
  TKvPalette256& fixed = job.Fixed;
  const int n = job.BaseCount;
  std::unique_ptr<TKvBitmap> preview;
  if (IsAgatTypeOf(AMode, job.Type)) {
    TKvPalette256 table;
    BuildAgatPalette(table, job.Type);
    if (AMode.Family == TKvAgatFamily::Agat7) {
      // The frames and the file hold n base colours: a shorter palette is
      // repeated ("8 colors" twice).
      const int count = table.Count;
      // For "8 colors", 8 entries become 16, with indexes 8 to 15 repeating 0 to 7.
      for (int i = 0; table.Count < n; ++i) table.AddColor(table.Colors[i % count]);
      if (IsAgatGrayType(job.Type) || options.PaletteMode == pmGray) options.SetUseAsGrayPalette(true);
      // Agat-7 uses the mixtures UpdatePalette built, which must number n x n, 256 here.
      if (mixtures.Count != n * n) RaiseColorCountOutOfRange();
      preview = ConvertFlicker(job.Image, AArgs.Abort, options, screen, mixtures, &table);
    } else {
      // Agat-9 builds the mixtures of its 4 table colours here, over 4 x 4 indexes.
      mixtures.FillMixtures(&table, options.MaxFlickering, n);
      // A coloured table in gray mode flickers between the table's darkest and brightest entries.
      if ((job.Type == ptColoredBRGB || job.Type == ptColoredWRGB) && options.PaletteMode == pmGray) {
        options.SetUseAsGrayPalette(true);
        int dark = 0, bright = 0;
        double range = 0;
        table.GetGrayRange(dark, bright, range);
        preview = ConvertFlicker2(job.Image, AArgs.Abort, options, screen, mixtures, dark, bright);
      } else {
        if (IsAgatGrayType(job.Type) || options.PaletteMode == pmGray) options.SetUseAsGrayPalette(true);
        preview = ConvertFlicker(job.Image, AArgs.Abort, options, screen, mixtures, &table);
      }
    }
    job.Trailer.Assign(&table);
  } else if (job.Type == ptColored4096 && options.PaletteMode == pmGray) {
    options.SetUseAsGrayPalette(true);
    auto rgb = TKvPaletteRGB::CreateType(ptRGB444, true);
    TKvPalette256 grays;
    grays.Assign(rgb->GrayPalette.get());
    int dark = 0, bright = 0;
    // The fixed palette is merged to n grays taken from the grid's gray palette. merged picks the
    // branch below, and dark and bright feed ConvertFlicker2.
    const bool merged = fixed.MergeColors(&grays, n, dark, bright);
    // The mixtures come from the merged fixed palette over n, so that the
    // screen's split finds both frame colours in it.
    mixtures.FillMixtures(&fixed, options.MaxFlickering, n);
    // Agat-7, or merged grays, convert against all mixtures; otherwise Agat-9 flickers between
    // dark and bright.
    if (AMode.Family == TKvAgatFamily::Agat7 || merged) {
      job.Image.FitToPaletteGray(mixtures);
      preview = ConvertFlicker(job.Image, AArgs.Abort, options, screen, mixtures, nullptr);
    } else {
      preview = ConvertFlicker2(job.Image, AArgs.Abort, options, screen, mixtures, dark, bright);
    }
    // The trailer lists the merged fixed palette.
    job.Trailer.Assign(&fixed);
  } else if (job.Type == ptColored4096 &&
             (options.PaletteMode == pmColor || (options.PaletteMode == pmColorBright && n == 4))) {
    // The n base colours are quantized within MaxFlickering around the fixed palette, from the
    // grid or, in bright mode, from its GBR16 colours.
    const bool bright16 = options.PaletteMode == pmColorBright;
    auto rgb = TKvPaletteRGB::CreateType(ptRGB444, false);
    TKvPalette256 bright;
    if (bright16) bright.FillNearestGBR16(rgb.get());
    TKvPalette256 base;
    TKvQuantization quantization;
    quantization.QuantizeBounded(AArgs.Abort, job.Image, n, options.MaxFlickering, false, base, &fixed,
                                 bright16 ? static_cast<TKvPalette*>(&bright) : rgb.get());
    // Mixture indexes over n whatever the base's count, as the screen splits
    // them.
    mixtures.FillMixtures(&base, options.MaxFlickering, n);
    job.Image.FitToPaletteGray(mixtures);
    preview = ConvertFlicker(job.Image, AArgs.Abort, options, screen, mixtures, nullptr);
    // The fixed palette and the trailer both take the quantized base, so the options show the
    // colours written.
    fixed.Assign(&base);
    job.Trailer.Assign(&base);
  } else {
    RaiseUnsupportedOption();
  }
  job.Files.Finish(AArgs, &job.Trailer);
  return preview;
}

std::unique_ptr<TKvBitmap> ConvertHAM(const TKvAgatMode& AMode, TKvConvertArgs& AArgs) {
  TKvAgatFiles files(AMode, AArgs);
  TKvAgat7_128x128HAMImage image(AArgs.Bitmap);
  auto result =
      image.ConvertHAM(AArgs.Abort, AArgs.Options, static_cast<TKvAgat7_128x128HAMScreen*>(files.Screen.get()));
  // The options' palette shows the used colours only when that list did not overflow.
  if (image.UsedColors) AArgs.Options.GetPalette()->Assign(image.UsedColors.get());
  // The trailer's palette block stays empty: the bands carry the colours.
  files.Finish(AArgs, nullptr);
  return result;
}

}  // namespace

// Monochrome and HAM have their own conversions; the colour families split into two-frame and
// one-frame.
std::unique_ptr<TKvBitmap> TKvAgatEngine::ConvertMode(const TKvAgatMode& AMode, TKvConvertArgs& AArgs) {
  switch (AMode.Family) {
    case TKvAgatFamily::Mono:
      return ConvertMono(AMode, AArgs);
    case TKvAgatFamily::HAM:
      return ConvertHAM(AMode, AArgs);
    default:
      return AMode.Gigascreen ? ConvertColorGiga(AMode, AArgs) : ConvertColor(AMode, AArgs);
  }
}

// All thirteen engines are registered in one call.
void InitKvSavePlatformAgat() {
  RegisterDestEngines<TKvAgat7Engine64x64, TKvAgat7Engine64x64Ex, TKvAgat7Engine128x128, TKvAgat7Engine128x128Ex,
                      TKvAgat7Engine128x128HAM, TKvAgat7Engine128x256, TKvAgat7Engine128x256Ex, TKvAgat7Engine256x256,
                      TKvAgat7Engine256x256Ex, TKvAgat9Engine256x256, TKvAgat9Engine256x256Ex, TKvAgat9Engine512x256,
                      TKvAgat9Engine512x256Ex>();
}
