// The wall clock that files record (the creation stamp in a header), read in
// one place so that tests can fix it: a file written twice in a test is then
// the same file.
#pragma once

struct TKvDateTime {
  int Year, Month, Day, Hour, Minute, Second;
};

// The local time, or the time the innermost TKvClockOverride alive sets.
TKvDateTime KvClockNow();

// Test hook: fixes the clock at ATime while it lives and restores, when it
// goes, the clock as it was when it was made (even when the test fails).
// Overrides nest. Use it only while no conversion runs.
//
//   TKvClockOverride clock({2024, 5, 6, 7, 8, 9});
class TKvClockOverride {
public:
  explicit TKvClockOverride(const TKvDateTime& ATime);
  ~TKvClockOverride();
  TKvClockOverride(const TKvClockOverride&) = delete;
  TKvClockOverride& operator=(const TKvClockOverride&) = delete;

private:
  TKvDateTime FTime;
  const TKvDateTime* FSaved;
};
