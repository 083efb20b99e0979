/*
 * Converts pictures for the UKNC into an 8-colour PCX file. The screen collects three bit planes
 * per row in memory, and the conversion fills them through SetPixel. WriteTo then emits the
 * 128-byte header followed by the run-length encoded plane lines. The palette mode chooses either
 * a black-and-white conversion or an indexed one against an RGB- or GRB-ordered 8-colour palette.
 */
#include "platforms/KvSavePlatformUKNC.h"

#include "bitmap/B32.h"
#include "core/KvErrors.h"
#include "core/KvImage.h"
#include "core/KvStream.h"
#include "platforms/KvPlatformUKNC.h"
#include "shell/noxShellBaseExtension.h"

// ---------------------------------------------------------------------------
// Screen and encoder

TKvUKNCPCXScreen::TKvUKNCPCXScreen(int AWidth, int AHeight, bool AMono)
    : TKvScreen4(AWidth, AHeight, nullptr), BytesPerLine((AWidth + 7) / 8), Mono(AMono) {
  InitUkncPcxHeader(Header, AWidth, AHeight);
  // Each row holds three plane lines. A 640-pixel width gives 80 bytes per line, so 288 rows take
  // 3 * 80 * 288 = 69120 bytes.
  Planes.assign(static_cast<size_t>(3) * BytesPerLine * AHeight, 0);
  // Data points into Planes, so Planes must keep its size for as long as the screen is drawn on.
  Data = Planes.data();
}

void TKvUKNCPCXScreen::SetPixel(int X, int Y, int AValue) {
  // In mono mode the light value 1 becomes 7 and sets all three planes, so black-and-white output
  // uses colours 0 and 7.
  if (Mono && AValue != 0) AValue = 7;
  X = MX(X);
  // The leftmost pixel is bit 0, so X = 10 touches bit 2 of byte 1 in each plane line.
  const uint8_t mask = static_cast<uint8_t>(1 << (X & 7));
  uint8_t* p = Data + static_cast<int64_t>(Y) * 3 * BytesPerLine + X / 8;
  for (int plane = 0; plane < 3; ++plane, p += BytesPerLine)
    *p = static_cast<uint8_t>((AValue >> plane) & 1 ? (*p | mask) : (*p & ~mask));
}

namespace {

// The pending literal or run of the encoder.
class TPcxEncoder {
public:
  explicit TPcxEncoder(std::vector<uint8_t>& AOut) : FOut(AOut) {}
  void AddPcxByte(uint8_t b) {
    // A pending literal that meets its own value becomes a run of two.
    if (FLiteral && b == FValue) {
      FLiteral = false;
      FCount = 2;
    } else if (FCount > 0 && b == FValue) {
      // 63 is the largest count that 0xC0 | n can hold, so the run is written at once and the next
      // equal byte starts afresh.
      if (++FCount == 63) FlushPcxRun();
    } else {
      FlushPcxRun();
      FValue = b;
      // A byte of 0xC0 or more must be written as a run even when alone, so it starts at count 1;
      // a single one comes out as 0xC1 followed by the byte.
      if (b < 0xC0)
        FLiteral = true;
      else
        FCount = 1;
    }
  }
  void FlushPcxRun() {
    // Writes the pending literal or run, or nothing when none is pending, and resets the state.
    // For example, bytes 05 05 05 come out as C3 05.
    if (FLiteral) {
      FOut.push_back(FValue);
    } else if (FCount > 0) {
      FOut.push_back(static_cast<uint8_t>(0xC0 | FCount));
      FOut.push_back(FValue);
    }
    FLiteral = false;
    FCount = 0;
  }

private:
  std::vector<uint8_t>& FOut;
  uint8_t FValue = 0;
  bool FLiteral = false;
  int FCount = 0;
};

}  // namespace

std::vector<uint8_t> EncodePcxLines(const uint8_t* AData, int64_t ASize, int ABytesPerLine) {
  std::vector<uint8_t> out;
  TPcxEncoder encoder(out);
  for (int64_t i = 0; i < ASize; ++i) {
    encoder.AddPcxByte(AData[i]);
    // Flushing at each line end keeps every run inside one plane line; with 80 bytes per line,
    // byte index 79 closes the first line.
    if ((i + 1) % ABytesPerLine == 0) encoder.FlushPcxRun();
  }
  // Writes whatever is still pending from a last partial line.
  encoder.FlushPcxRun();
  return out;
}

void TKvUKNCPCXScreen::WriteTo(TKvStream& AStream) {
  AStream.Write(Header, sizeof(Header));
  const std::vector<uint8_t> body =
      EncodePcxLines(Planes.data(), static_cast<int64_t>(Planes.size()), BytesPerLine);
  AStream.Write(body.data(), static_cast<int64_t>(body.size()));
}

// ---------------------------------------------------------------------------
// Options, panel and engine

TKvUKNCEngineOptions::TKvUKNCEngineOptions() {
  SetPaletteMode(pmGRB);
  SetPixelAspect(pa2_3);
  SetErrorDiffusion(90);
}

TKvUKNCEngineUI::TKvUKNCEngineUI(TKvDestEngineOptions* AOptions) : TKvDestEngineUIEx(AOptions) {
  AddDimensionSection(true);
  AddPositionSection(PixelAspects(pa0p6_1, pa2_3, pa1_1));
  AddPaletteSeparator();
  AddPaletteModeSection(PaletteModes(pmBlackWhite, pmRGB, pmGRB));
  AddGrayPaletteCheckBox();
  AddDitheringSection(false);
}

std::unique_ptr<TKvBitmap> TKvUKNCEngine::Convert(TKvConvertArgs& AArgs) {
  TKvDestEngineOptions& options = AArgs.Options;
  const int width = AArgs.Bitmap.GetWidth(), height = AArgs.Bitmap.GetHeight();
  TKvPalette256 palette;
  // Black-and-white mode also gets the GRB palette, but ConvertBW does not use it.
  if (options.PaletteMode == pmRGB)
    palette.FillRGB8();
  else
    palette.FillGRB8();
  TKvImage image(AArgs.Bitmap);
  TKvUKNCPCXScreen screen(width, height, options.PaletteMode == pmBlackWhite);
  std::unique_ptr<TKvBitmap> result;
  if (options.PaletteMode == pmBlackWhite)
    result = image.ConvertBW(AArgs.Abort, options, &screen, nullptr, 0, 1);
  else
    result = image.ConvertIndexed(AArgs.Abort, options, &screen, palette, nullptr);
  auto streams = std::make_unique<TKvStreamList>();
  // The stream starts at size 0 and grows as WriteTo writes the header and the body.
  screen.WriteTo(*streams->NewStream("pcx", 0));
  // The list is handed to AArgs only after the file has been fully written.
  AArgs.Streams = std::move(streams);
  return result;
}

void InitKvSavePlatformUKNC() { RegisterDestEngines<TKvUKNCEngine>(); }
