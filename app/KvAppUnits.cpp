#include "app/KvAppUnits.h"

#include "app/KvDestEngines.h"
#include "app/KvSavePlatformCommon.h"
#include "app/KvSource.h"
#include "app/KvSourceEngines.h"
#include "bitmap/B32_UnitInit.h"
#include "core/KvBitmap.h"

#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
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

#if defined(__GLIBC__)
// The heap's next stretch in huge pages. A first conversion touches a few
// hundred kilobytes of heap that nothing touched before, and each fresh
// page costs a fault (over 10 us on a virtual machine); a huge page costs
// one for 2 MB. A block of the stretch's size grows the heap's top by it,
// untouched, and is freed at once; a block kept for good takes the part
// below the first huge page boundary, so that the blocks carved from the
// top next begin on it; the rest is marked for transparent huge pages (a
// hint: where the system ignores it, the pages stay small). Only where the
// block came from the top of the heap: under another allocator, or when a
// free block elsewhere served the head, nothing is marked.
void HeapTopInHugePages() {
#if defined(__SANITIZE_ADDRESS__)
  return;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return;
#endif
#endif
  constexpr uintptr_t HugePage = uintptr_t{2} << 20;
  // Room for the fresh heap of a first preview; a larger stretch gained no
  // speed and only added to the resident memory (a huge page counts whole
  // once touched).
  constexpr size_t Stretch = size_t{4} << 20;
  void* block = std::malloc(Stretch);
  if (!block) return;
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0));
  std::free(block);
  if (end < start + Stretch || end - start > Stretch + HugePage) return;
  const uintptr_t aligned = (start + HugePage - 1) & ~(HugePage - 1);
  if (aligned > start) {
    // A chunk of exactly aligned - start bytes, header included; only its
    // header is ever written.
    static void* head = nullptr;
    head = std::malloc(aligned - start - sizeof(size_t));
    if (reinterpret_cast<uintptr_t>(head) != start) {
      std::free(head);
      head = nullptr;
      return;
    }
  }
  madvise(reinterpret_cast<void*>(aligned), (end - aligned) & ~(HugePage - 1), MADV_HUGEPAGE);
}
#endif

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
  KeepConversionHeap();
#if defined(__GLIBC__)
  // Once per process: each call would take another stretch.
  [[maybe_unused]] static const bool heapMarked = (HeapTopInHugePages(), true);
#endif
  InitializeBitmapLibrary();
  AppCoreUnits().Initialize();
}

void FinalizeAppCore() { AppCoreUnits().Finalize(); }
