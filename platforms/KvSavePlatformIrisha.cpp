/*
 * Converts a picture to a black-and-white Irisha screen written into a "pic" stream, and registers
 * the 320- and 640-pixel modes.
 */
#include "platforms/KvSavePlatformIrisha.h"

#include "bitmap/B32.h"
#include "core/KvErrors.h"
#include "core/KvImage.h"
#include "core/KvStream.h"
#include "shell/noxShellBaseExtension.h"

std::unique_ptr<TKvBitmap> ConvertIrisha(TKvConvertArgs& AArgs, int AWidth) {
  TBitmap32& bitmap = AArgs.Bitmap;
  auto streams = std::make_unique<TKvStreamList>();
  // The stream holds AWidth / 8 bytes per row for 200 rows; for example, width 320 gives 40 × 200
  // = 8000 bytes.
  uint8_t* data = streams->NewStream("pic", AWidth / 8 * 200)->GetMemory();
  TKvImage image(bitmap);
  TKvIrishaScreen screen(bitmap.GetWidth(), bitmap.GetHeight(), data);
  auto result = image.ConvertBW(AArgs.Abort, AArgs.Options, &screen, nullptr, 0, 1);
  AArgs.Streams = std::move(streams);
  return result;
}

void InitKvSavePlatformIrisha() { RegisterDestEngines<TKvIrisha320Engine, TKvIrisha640Engine>(); }
