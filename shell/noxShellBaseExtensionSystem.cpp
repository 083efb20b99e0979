/*
 * Keeps string settings in a locked in-memory map from key path to name to value. It routes the
 * current-user root through an atomic pointer that falls back to a process-wide memory store.
 * Reads and writes are wrapped so that a failed read quietly gives the empty string, while a write
 * without a root raises. It also expands %NAME% environment references, serves a fixed version
 * record built on first use, and turns failed resource calls into EOutOfResources.
 */
#include "shell/noxShellBaseExtensionSystem.h"

#include <atomic>
#include <cstdlib>

bool TnoxMemorySettingsStore::ReadString(const std::string& AKey, const std::string& AName, std::string& AValue) {
  std::lock_guard<std::mutex> l(FLock);
  auto k = FKeys.find(AKey);
  if (k == FKeys.end()) return false;
  auto v = k->second.find(AName);
  if (v == k->second.end()) return false;
  AValue = v->second;
  return true;
}

void TnoxMemorySettingsStore::WriteString(const std::string& AKey, const std::string& AName,
                                          const std::string& AValue) {
  std::lock_guard<std::mutex> l(FLock);
  FKeys[AKey][AName] = AValue;
}

void TnoxMemorySettingsStore::WriteStrings(const std::string& AKey,
                                           const std::vector<std::pair<std::string, std::string>>& ANamesAndValues) {
  // The lock is held across the whole loop, so a reader sees all the pairs or none of them; a name
  // repeated in the list keeps its last value.
  std::lock_guard<std::mutex> l(FLock);
  for (const auto& [name, value] : ANamesAndValues) FKeys[AKey][name] = value;
}

bool TnoxMemorySettingsStore::HasKey(const std::string& AKey) const {
  std::lock_guard<std::mutex> l(FLock);
  return FKeys.count(AKey) != 0;
}

namespace {

TnoxMemorySettingsStore& ProcessStore() {
  // The store is created on the first call and never deleted, so it stays usable even during
  // static destruction; a function-local static makes that creation thread-safe.
  static auto* s = new TnoxMemorySettingsStore;
  return *s;
}

std::atomic<HKEY> CurrentUserKey{nullptr};

}  // namespace

HKEY GetCurrentUserKey() {
  HKEY k = CurrentUserKey.load();
  // An installed null falls back to the process store, so this never returns null.
  return k ? k : &ProcessStore();
}

void SetCurrentUserKey(HKEY AStore) { CurrentUserKey.store(AStore); }

std::string RegReadString(HKEY ARoot, const std::string& ASubKey, const std::string& AName) {
  if (!ARoot) return {};
  std::string value;
  try {
    // A false return for a missing key or value and a thrown std::exception both give the empty
    // string.
    if (!ARoot->ReadString(ASubKey, AName, value)) return {};
  } catch (const std::exception&) {
    return {};  // reading never raises: a failed read is the empty string
  }
  // The value is cut at its first NUL, so "ab\0cd" reads as "ab".
  if (auto nul = value.find('\0'); nul != std::string::npos) value.resize(nul);
  return value;
}

void RegWriteString(HKEY ARoot, const std::string& ASubKey, const std::string& AName, const std::string& AValue) {
  if (!ARoot) RegCheck(ERROR_INVALID_HANDLE);
  ARoot->WriteString(ASubKey, AName, AValue);
}

void RegWriteStrings(HKEY ARoot, const std::string& ASubKey,
                     const std::vector<std::pair<std::string, std::string>>& ANamesAndValues) {
  if (!ARoot) RegCheck(ERROR_INVALID_HANDLE);
  ARoot->WriteStrings(ASubKey, ANamesAndValues);
}

void RegCheck(uint32_t ACode) {
  if (ACode != 0) RaiseOSError(ACode);
}

std::string ExpandEnvironment(const std::string& AText) {
  std::string out;
  size_t i = 0;
  while (i < AText.size()) {
    // With X unset and B set to "1", "%X%B%" gives "%X1": "%X" is kept and i stays on the second
    // percent, which then opens B.
    const size_t open = AText.find('%', i);
    if (open == std::string::npos) break;
    const size_t close = AText.find('%', open + 1);
    if (close == std::string::npos) break;
    out.append(AText, i, open - i);
    const std::string name = AText.substr(open + 1, close - open - 1);
    // An empty name, as in "%%", is never looked up and takes the keep branch, so "%%" stays "%%".
    const char* v = name.empty() ? nullptr : std::getenv(name.c_str());
    if (v) {
      out += v;
      i = close + 1;
    } else {
      // Keep the unknown name; its closing "%" may open the next name.
      out.append(AText, open, close - open);
      i = close;
    }
  }
  // The tail after the last pair, including an unpaired percent, is copied unchanged.
  out.append(AText, i, std::string::npos);
  return out;
}

namespace {

TnoxSystemVersion& VersionRecord() {
  // The lambda runs once, thread-safely, on first use; ReadSystemVersion only forces that run.
  static TnoxSystemVersion v = [] {
    TnoxSystemVersion r;
    r.Major = 5;
    r.Minor = 1;
    r.Build = 2600;
    return r;
  }();
  return v;
}

}  // namespace

void ReadSystemVersion() { (void)VersionRecord(); }
const TnoxSystemVersion& GetSystemVersion() { return VersionRecord(); }
bool IsWindowsVistaOrLater() { return GetSystemVersion().Major >= 6; }

void RaiseOutOfResources() { throw EOutOfResources("OutOfResources"); }

void RaiseLastResourceError(uint32_t ACode) {
  const std::string text = ACode ? SysErrorMessage(ACode) : std::string();
  // A zero code, or a code without message text, falls back to the plain "OutOfResources" error.
  if (text.empty()) RaiseOutOfResources();
  throw EOutOfResources(text);
}
