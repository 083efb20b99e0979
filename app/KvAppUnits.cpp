#include "app/KvAppUnits.h"

#include "app/KvDestEngines.h"
#include "app/KvSavePlatformCommon.h"
#include "app/KvSource.h"
#include "app/KvSourceEngines.h"
#include "bitmap/B32_UnitInit.h"
#include "core/KvBitmap.h"
#include "core/KvThreadJob.h"

#include "rtl/KvLargeBlocks.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// A conversion allocates and frees tens of megabytes of buffers. By default
// the C library gives much of that back to the system as it is freed, and
// the next conversion faults every page in again: over 10 us a page on a
// virtual machine, a tenth of a preview's time and more on more threads.
// Freed memory is kept for the next conversion instead: blocks up to 32 MB
// (the most the heap serves) come from the heap, and a heap is given back
// only when 128 MB of it lies free at its end.
void KeepConversionHeap() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
}

}  // namespace

TKvUnitInitList& AppCoreUnits() {
  static TKvUnitInitList LList("application frame", {
                                                        {"KvDestEngines", &InitKvDestEngines, &DoneKvDestEngines},
                                                        {"KvSavePlatformCommon", &InitKvSavePlatformCommon},
                                                        {"KvSourceEngines", &InitKvSourceEngines, &DoneKvSourceEngines},
                                                        {"KvControls", &InitKvPaletteList, &DoneKvPaletteList},
                                                    });
  return LList;
}

void InitializeAppCore() {
  KvPrepareThreadPool();
  KeepConversionHeap();
  KvHeapTopInHugePages();
  InitializeBitmapLibrary();
  AppCoreUnits().Initialize();
}

void FinalizeAppCore() { AppCoreUnits().Finalize(); }
