#include "core/KvClock.h"

#include <ctime>

namespace {

// The time of the innermost override; nullptr: the local time.
const TKvDateTime* GFixedTime = nullptr;

}  // namespace

TKvDateTime KvClockNow() {
  if (GFixedTime) return *GFixedTime;
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

TKvClockOverride::TKvClockOverride(const TKvDateTime& ATime) : FTime(ATime), FSaved(GFixedTime) {
  GFixedTime = &FTime;
}

TKvClockOverride::~TKvClockOverride() { GFixedTime = FSaved; }
