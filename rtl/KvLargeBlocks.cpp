#include "rtl/KvLargeBlocks.h"

#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Under the address sanitizer every block stays an ordinary allocation, so
// that reads past a buffer's end are still caught.
constexpr bool AddressSanitized =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

constexpr size_t PlainAlignment = 64;

void* PlainAlloc(size_t ASize) {
  const size_t size = ASize == 0 ? PlainAlignment : (ASize + PlainAlignment - 1) & ~(PlainAlignment - 1);
  if (size < ASize) return nullptr;
  return std::aligned_alloc(PlainAlignment, size);
}

constexpr size_t HugePage = size_t{2} << 20;
// The usual region: room for the buffers of a preview-sized conversion.
constexpr size_t StandardRegion = size_t{32} << 20;
// Blocks are whole pages, so that a block never shares a page with another.
constexpr size_t Granule = 4096;

std::atomic<TKvLargeBlockObserver> GObserver{nullptr};

void Observe(int64_t ADelta) {
  if (const TKvLargeBlockObserver observer = GObserver.load(std::memory_order_relaxed)) observer(ADelta);
}

size_t RoundUp(size_t AValue, size_t AStep) { return (AValue + AStep - 1) / AStep * AStep; }

struct TRegion {
  char* Base = nullptr;
  size_t Size = 0;
  std::map<size_t, size_t> Free;  // offset -> length, no two adjacent
  std::map<size_t, size_t> Used;  // offset -> length

  bool Empty() const { return Used.empty(); }
};

class TLargeBlocks {
public:
  void* Alloc(size_t ASize) {
    if (ASize > SIZE_MAX - HugePage) return nullptr;
    const size_t need = RoundUp(ASize, Granule);
    std::lock_guard<std::mutex> lock(FLock);
    for (TRegion& r : FRegions)
      if (void* p = Take(r, need)) return p;
    // A block that no region holds is larger than an empty one kept for the
    // next conversion: that one goes back first, since a conversion with
    // blocks this large would only hold its pages idle.
    for (auto it = FRegions.begin(); it != FRegions.end();)
      if (it->Empty()) {
        munmap(it->Base, it->Size);
        it = FRegions.erase(it);
      } else {
        ++it;
      }
    TRegion region;
    region.Size = std::max(StandardRegion, RoundUp(need, HugePage));
    region.Base = MapRegion(region.Size);
    if (!region.Base) return nullptr;
    region.Free.emplace(0, region.Size);
    FRegions.push_back(std::move(region));
    return Take(FRegions.back(), need);
  }

  void ReleaseFreePages() {
    std::lock_guard<std::mutex> lock(FLock);
    for (const TRegion& r : FRegions) {
      if (r.Empty()) continue;
      for (const auto& [offset, length] : r.Free) {
        const size_t first = RoundUp(offset, HugePage), end = (offset + length) / HugePage * HugePage;
        if (end > first) madvise(r.Base + first, end - first, MADV_DONTNEED);
      }
    }
  }

  // False when P is not a block of a region.
  bool Release(void* P) {
    std::lock_guard<std::mutex> lock(FLock);
    const auto at = std::find_if(FRegions.begin(), FRegions.end(), [P](const TRegion& r) {
      return P >= static_cast<void*>(r.Base) && P < static_cast<void*>(r.Base + r.Size);
    });
    if (at == FRegions.end()) return false;
    TRegion& r = *at;
    const auto used = r.Used.find(static_cast<size_t>(static_cast<char*>(P) - r.Base));
    if (used == r.Used.end()) std::abort();  // not a block's start: the heap is corrupt
    size_t offset = used->first, length = used->second;
    r.Used.erase(used);
    Observe(-static_cast<int64_t>(length));
    auto next = r.Free.lower_bound(offset);
    if (next != r.Free.end() && next->first == offset + length) {
      length += next->second;
      next = r.Free.erase(next);
    }
    if (next != r.Free.begin() && std::prev(next)->first + std::prev(next)->second == offset)
      std::prev(next)->second += length;
    else
      r.Free.emplace_hint(next, offset, length);
    if (r.Empty() && !KeepEmpty(r)) {
      munmap(r.Base, r.Size);
      FRegions.erase(at);
    }
    return true;
  }

private:
  std::mutex FLock;
  std::vector<TRegion> FRegions;

  // The lowest free span that holds ALength bytes, or nullptr.
  static void* Take(TRegion& ARegion, size_t ALength) {
    for (auto it = ARegion.Free.begin(); it != ARegion.Free.end(); ++it) {
      if (it->second < ALength) continue;
      const size_t offset = it->first, rest = it->second - ALength;
      ARegion.Free.erase(it);
      if (rest > 0) ARegion.Free.emplace(offset + ALength, rest);
      ARegion.Used.emplace(offset, ALength);
      Observe(static_cast<int64_t>(ALength));
      return ARegion.Base + offset;
    }
    return nullptr;
  }

  // An empty region stays mapped when it has the standard size and no other
  // empty one does: the next conversion finds its pages already there.
  bool KeepEmpty(const TRegion& ARegion) const {
    if (ARegion.Size != StandardRegion) return false;
    for (const TRegion& r : FRegions)
      if (&r != &ARegion && r.Empty()) return false;
    return true;
  }

  // ASize bytes (a multiple of the huge page) starting on a huge page.
  static char* MapRegion(size_t ASize) {
    const size_t span = ASize + HugePage;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t base = (start + HugePage - 1) & ~(uintptr_t{HugePage} - 1);
    const size_t head = base - start, tail = span - head - ASize;
    if (head > 0) munmap(raw, head);
    if (tail > 0) munmap(reinterpret_cast<char*>(base) + ASize, tail);
    // A hint only: refused, the region is ordinary memory.
    madvise(reinterpret_cast<void*>(base), ASize, MADV_HUGEPAGE);
    return reinterpret_cast<char*>(base);
  }
};

// Never destroyed: blocks may be freed by other objects' destructors at exit.
TLargeBlocks& Blocks() {
  static TLargeBlocks* blocks = new TLargeBlocks;
  return *blocks;
}

}  // namespace

void* KvAllocLarge(size_t ASize) {
  if (AddressSanitized || ASize < KvLargeBlockMin) return PlainAlloc(ASize);
  return Blocks().Alloc(ASize);
}

void KvFreeLarge(void* P) {
  if (P && (AddressSanitized || !Blocks().Release(P))) std::free(P);
}

void KvReleaseFreePages() {
  if (!AddressSanitized) Blocks().ReleaseFreePages();
}

void KvObserveLargeBlocks(TKvLargeBlockObserver AObserver) { GObserver.store(AObserver); }

void KvHeapTopInHugePages() {
#if defined(__GLIBC__)
  static const bool marked = [] {
    if (AddressSanitized) return false;
    // Room for the fresh heap of a first preview; a larger stretch gained
    // no speed and only added to the resident memory (a huge page counts
    // whole once touched).
    constexpr size_t Stretch = size_t{4} << 20;
    void* block = std::malloc(Stretch);
    if (!block) return false;
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0));
    std::free(block);
    if (end < start + Stretch || end - start > Stretch + HugePage) return false;
    const uintptr_t aligned = RoundUp(start, HugePage);
    if (aligned > start) {
      // A chunk of exactly aligned - start bytes, header included, never
      // freed; only its header is ever written.
      static void* head = nullptr;
      head = std::malloc(aligned - start - sizeof(size_t));
      if (reinterpret_cast<uintptr_t>(head) != start) {
        std::free(head);
        head = nullptr;
        return false;
      }
    }
    // A hint: where the system ignores it, the pages stay small.
    return madvise(reinterpret_cast<void*>(aligned), (end - aligned) / HugePage * HugePage, MADV_HUGEPAGE) == 0;
  }();
  (void)marked;
#endif
}
