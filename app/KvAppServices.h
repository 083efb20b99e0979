// What the Qt-free application frame needs from its platform, handed in from
// outside: timers, worker threads, the settings store and the class names of
// engines. The program supplies Qt and std::thread implementations; tests
// supply timers fired by hand and workers they run themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

// The readable name of a class ("TKvCustomBWEngine"), from its type_info.
std::string KvDemangledName(const std::type_info& AType);

// A repeating timer of the UI thread. OnTimer runs on the UI thread.
class TKvTimer {
public:
  virtual ~TKvTimer() = default;
  virtual void SetInterval(int AMilliseconds) = 0;
  virtual void SetEnabled(bool AEnabled) = 0;
  virtual bool GetEnabled() const = 0;
  void SetOnTimer(std::function<void()> AHandler) { FOnTimer = std::move(AHandler); }
  // Runs the handler; what the platform's timer calls on each tick.
  void Fire() {
    if (FOnTimer) FOnTimer();
  }

private:
  std::function<void()> FOnTimer;
};

// What the UI thread offers the documents: its timers, and its queue, through
// which another thread has something done on the UI thread.
class TKvTimerFactory {
public:
  virtual ~TKvTimerFactory() = default;
  virtual std::unique_ptr<TKvTimer> CreateTimer() = 0;
  // Runs AHandler on the UI thread, after what waits there already. Callable
  // from any thread; a handler still waiting when the factory goes is dropped.
  virtual void Post(std::function<void()> AHandler) = 0;
};

// A started worker. Finished() turns true once its job has returned; the
// destructor waits for the job to end.
class TKvWorker {
public:
  virtual ~TKvWorker() = default;
  virtual bool Finished() const = 0;
  virtual void WaitFor() = 0;
};

// Starts jobs off the UI thread. A job must not throw. AOnEnded, when given,
// runs on the UI thread once the job has returned and Finished() answers
// true, unless the worker was destroyed before: so a document hears of its
// worker's end instead of asking again and again.
class TKvWorkerLauncher {
public:
  virtual ~TKvWorkerLauncher() = default;
  virtual std::unique_ptr<TKvWorker> Launch(std::function<void()> AJob, std::function<void()> AOnEnded) = 0;
  std::unique_ptr<TKvWorker> Launch(std::function<void()> AJob) { return Launch(std::move(AJob), nullptr); }
};

// The launcher of the program: one std::thread per job. The end of a job is
// told through the UI thread's queue of AUiThread; a launcher without one
// starts only jobs whose end nobody is told.
class TKvThreadWorkerLauncher : public TKvWorkerLauncher {
public:
  explicit TKvThreadWorkerLauncher(TKvTimerFactory* AUiThread = nullptr) : FUiThread(AUiThread) {}
  using TKvWorkerLauncher::Launch;
  std::unique_ptr<TKvWorker> Launch(std::function<void()> AJob, std::function<void()> AOnEnded) override;

private:
  TKvTimerFactory* FUiThread;
};
