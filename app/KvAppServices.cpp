#include "app/KvAppServices.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "rtl/KvSysUtils.h"

std::string KvDemangledName(const std::type_info& AType) {
  int LStatus = 0;
  char* LName = abi::__cxa_demangle(AType.name(), nullptr, nullptr, &LStatus);
  std::string LResult = (LStatus == 0 && LName) ? std::string(LName) : std::string(AType.name());
  std::free(LName);
  return LResult;
}

namespace {

// The job runs on a thread of its own. AOnEnded is posted once the job has
// returned and the worker counts as finished; the flag it carries, read and
// cleared only on the UI thread, drops it when the worker went first.
class TKvThreadWorker : public TKvWorker {
public:
  TKvThreadWorker(std::function<void()> AJob, std::function<void()> AOnEnded, TKvTimerFactory* AUiThread) {
    // Started here, not among the members: the thread reads FFinished and
    // FAlive, which are all made by now, whatever order the members are
    // declared in. The destructor joins it before any member goes.
    FThread = std::thread([this, LJob = std::move(AJob), LOnEnded = std::move(AOnEnded), LAlive = FAlive, AUiThread] {
      LJob();
      FFinished.store(true, std::memory_order_release);
      if (LOnEnded)
        AUiThread->Post([LOnEnded, LAlive] {
          if (*LAlive) LOnEnded();
        });
    });
  }
  ~TKvThreadWorker() override {
    *FAlive = false;
    WaitFor();
  }
  bool Finished() const override { return FFinished.load(std::memory_order_acquire); }
  void WaitFor() override {
    if (FThread.joinable()) FThread.join();
  }

private:
  std::atomic<bool> FFinished{false};
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
  std::thread FThread;
};

}  // namespace

std::unique_ptr<TKvWorker> TKvThreadWorkerLauncher::Launch(std::function<void()> AJob,
                                                           std::function<void()> AOnEnded) {
  if (AOnEnded && !FUiThread) throw Exception("Internal error");
  return std::make_unique<TKvThreadWorker>(std::move(AJob), std::move(AOnEnded), FUiThread);
}
