#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Foundation/NSRunLoop.h"

namespace lumra {

// A thread of the process (NSThread), each with its own run loop. The main thread is the one the
// process registers with setMainThread() at start-up (PlatformInit does it); no thread becomes main
// by asking first. Threads not started through NSThread get an object on first use.
class NSThread : public std::enable_shared_from_this<NSThread> {
 public:
  // A thread that will run `main` once start() is called.
  static std::shared_ptr<NSThread> create(std::function<void()> main, std::string name = {});
  // Makes and starts a thread running `block` (detachNewThreadSelector / WithBlock).
  static void detachNewThread(std::function<void()> block);
  // Starts a long-lived worker that runs its loop in the default mode until cancel() is called.
  // Work reaches it through performOnThread or its runLoop().
  static std::shared_ptr<NSThread> startRunLoopThread(std::string name);

  // The object of the calling thread.
  static const std::shared_ptr<NSThread>& currentThread();
  // The main thread's object; it exists (unbound) before registration.
  static std::shared_ptr<NSThread> mainThread();
  // True only on the registered main thread.
  static bool isMainThread();
  // Registers the calling thread as the main thread; call it first thing in main(). Calling it
  // again on the same thread does nothing; from another thread it throws std::logic_error.
  static void setMainThread();

  ~NSThread();
  NSThread(const NSThread&) = delete;
  NSThread& operator=(const NSThread&) = delete;

  // Launches the thread. Throws std::logic_error when it was started before or has no body (the
  // main thread and adopted threads).
  void start();
  // Asks the thread to end: sets isCancelled and wakes its run loop in the common modes, so a
  // thread that runs its loop (startRunLoopThread) notices. The body decides when to return.
  void cancel();
  bool isCancelled() const;
  bool isExecuting() const;
  bool isFinished() const;
  // Blocks until the body returned. For shutdown and tests; never call it on the thread itself.
  void waitUntilFinished();

  std::string name() const;
  void setName(std::string name);
  // Stamp of the current name, unique among every thread's names and changes of name: whoever
  // keeps a copy of the name can tell without the lock whether it still holds.
  std::uint64_t nameStamp() const { return nameStamp_.load(std::memory_order_acquire); }

  // This thread's run loop, made on first use. Usable from any thread to post work to it.
  std::shared_ptr<NSRunLoop> runLoop();

 private:
  struct Token {
    explicit Token() = default;
  };

 public:
  NSThread(Token, std::function<void()> main, std::string name);

 private:
  void bind(std::thread::id id);
  void body();

  mutable std::mutex mutex_;
  std::condition_variable finishedCv_;
  std::function<void()> main_;
  std::string name_;
  std::atomic<std::uint64_t> nameStamp_;
  std::thread::id id_;
  bool bound_ = false;
  bool started_ = false;
  bool executing_ = false;
  bool finished_ = false;
  bool cancelled_ = false;
  std::shared_ptr<NSRunLoop> runLoop_;
};

// Runs `block` on the main thread. With waitUntilDone on the main thread it runs inline at once;
// otherwise it is queued on the main run loop for `modes` (default: the common modes) and, when
// waiting, the caller blocks until it ran (an exception it throws is rethrown to the waiter).
// A waiter is also released when the block is dropped without running (its loop went away).
void performOnMainThread(std::function<void()> block, bool waitUntilDone,
                         std::vector<std::string> modes = {NSRunLoopCommonModes});
// The same for any thread's run loop (performSelector:onThread:withObject:waitUntilDone:modes:).
void performOnThread(const std::shared_ptr<NSThread>& thread, std::function<void()> block,
                     bool waitUntilDone, std::vector<std::string> modes = {NSRunLoopCommonModes});

}  // namespace lumra
