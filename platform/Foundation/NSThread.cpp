/*
 * Gives each OS thread one shared NSThread object, reached through a thread-local pointer, and
 * lets callers start threads, cancel them and run blocks on their run loops. A started thread's
 * body binds its object to its thread id, which also binds its run loop to that owner. The main
 * thread's object lives in process-wide state and is bound only when setMainThread runs; threads
 * not started here are adopted on their first currentThread call. performOnThread queues a block
 * on the target run loop and, when waiting, blocks on a PerformCompletion that the queued lambda
 * or its PerformSignal releases.
 */
#include "platform/Foundation/NSThread.h"

#include <atomic>
#include <exception>
#include <limits>
#include <stdexcept>

#include "platform/Foundation/NoDestructor.h"

namespace lumra {

namespace {

// The id stays default-constructed, which matches no running thread, until setMainThread stores
// one, so isMainThread is false everywhere before registration.
struct MainThreadState {
  std::mutex mutex;
  std::shared_ptr<NSThread> thread;
  std::atomic<std::thread::id> id;
};

MainThreadState& mainState() {
  static NoDestructor<MainThreadState> state;
  return *state;
}

// Holds a reference for the life of the thread, which lets currentThread return a reference to it.
thread_local std::shared_ptr<NSThread> tlsCurrentThread;

// Releases a waiting performer when its block ran, threw, or was dropped unrun.
struct PerformCompletion {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::exception_ptr error;

  void finish(std::exception_ptr e) {
    {
      std::lock_guard lock(mutex);
      // Only the first finish counts: the queued lambda calls it after the block, and the
      // PerformSignal destructor calls it again when the lambda is destroyed, which then does
      // nothing.
      if (done) return;
      done = true;
      error = std::move(e);
    }
    cv.notify_all();
  }
};

// Lives only inside the queued lambda, so its destructor runs when the lambda is destroyed,
// whether the lambda ran or was dropped unrun; the second case is how a waiter is released.
struct PerformSignal {
  explicit PerformSignal(std::shared_ptr<PerformCompletion> c) : completion(std::move(c)) {}
  std::shared_ptr<PerformCompletion> completion;
  ~PerformSignal() { completion->finish(nullptr); }
};

std::uint64_t NextNameStamp() {
  static std::atomic<std::uint64_t> stamps{0};
  // Pre-increment makes the first stamp 1, and each call gives a fresh value, so no two names
  // share a stamp.
  return ++stamps;
}

}  // namespace

NSThread::NSThread(Token, std::function<void()> main, std::string name)
    : main_(std::move(main)), name_(std::move(name)), nameStamp_(NextNameStamp()) {}

NSThread::~NSThread() = default;

std::shared_ptr<NSThread> NSThread::create(std::function<void()> main, std::string name) {
  return std::make_shared<NSThread>(Token{}, std::move(main), std::move(name));
}

void NSThread::detachNewThread(std::function<void()> block) { create(std::move(block))->start(); }

std::shared_ptr<NSThread> NSThread::startRunLoopThread(std::string name) {
  auto thread = create(
      [] {
        // Inside the body, currentThread is the new thread's own object, because body() set the
        // thread-local before calling it.
        std::shared_ptr<NSThread> self = currentThread();
        std::shared_ptr<NSRunLoop> loop = self->runLoop();
        // The loop runs with no deadline; cancel() posts an empty block that makes runMode return,
        // so the loop condition is checked again.
        const Date forever{std::numeric_limits<TimeInterval>::infinity()};
        while (!self->isCancelled()) loop->runMode(NSDefaultRunLoopMode, forever);
      },
      std::move(name));
  thread->start();
  return thread;
}

const std::shared_ptr<NSThread>& NSThread::currentThread() {
  if (!tlsCurrentThread) {
    if (isMainThread()) {
      tlsCurrentThread = mainThread();
    } else {
      // An adopted thread gets no body, so start() on it throws, and it is marked started and
      // executing because it is already running.
      auto adopted = create(nullptr);
      adopted->bind(std::this_thread::get_id());
      {
        std::lock_guard lock(adopted->mutex_);
        adopted->started_ = true;
        adopted->executing_ = true;
      }
      tlsCurrentThread = std::move(adopted);
    }
  }
  return tlsCurrentThread;
}

std::shared_ptr<NSThread> NSThread::mainThread() {
  MainThreadState& state = mainState();
  std::lock_guard lock(state.mutex);
  if (!state.thread) {
    state.thread = create(nullptr, "main");
    std::lock_guard threadLock(state.thread->mutex_);
    state.thread->started_ = true;
    state.thread->executing_ = true;
  }
  return state.thread;
}

bool NSThread::isMainThread() { return mainState().id.load() == std::this_thread::get_id(); }

void NSThread::setMainThread() {
  MainThreadState& state = mainState();
  std::thread::id self = std::this_thread::get_id();
  // Fetched before taking state.mutex because mainThread() locks that same non-recursive mutex.
  std::shared_ptr<NSThread> main = mainThread();
  {
    std::lock_guard lock(state.mutex);
    if (state.id.load() == self) return;
    // Registration from a second thread is refused, so the main object stays bound to one id.
    if (state.id.load() != std::thread::id()) {
      throw std::logic_error("NSThread::setMainThread: another thread is already the main thread");
    }
    state.id.store(self);
  }
  main->bind(self);
  tlsCurrentThread = std::move(main);
}

void NSThread::bind(std::thread::id id) {
  std::shared_ptr<NSRunLoop> loop;
  {
    std::lock_guard lock(mutex_);
    id_ = id;
    bound_ = true;
    // The loop is copied under the lock and bound after the lock is released, so bindOwner runs
    // without mutex_ held.
    loop = runLoop_;
  }
  if (loop) loop->bindOwner(id);
}

void NSThread::start() {
  {
    std::lock_guard lock(mutex_);
    if (!main_ || started_) {
      throw std::logic_error("NSThread::start: the thread was started before or has no body");
    }
    started_ = true;
  }
  // The lambda holds a shared_ptr to the object, so the object stays alive while the detached
  // thread runs, even after every caller dropped theirs.
  std::thread([self = shared_from_this()] { self->body(); }).detach();
}

void NSThread::body() {
  tlsCurrentThread = shared_from_this();
  bind(std::this_thread::get_id());
  std::function<void()> main;
  {
    std::lock_guard lock(mutex_);
    executing_ = true;
    // Moving the body out leaves main_ empty, so it cannot run twice.
    main = std::move(main_);
  }
  main();
  // Destroying the body here releases what it captured before waiters learn that the thread
  // finished.
  main = nullptr;
  {
    std::lock_guard lock(mutex_);
    executing_ = false;
    finished_ = true;
  }
  finishedCv_.notify_all();
  tlsCurrentThread.reset();
}

void NSThread::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  // The empty block only wakes the loop; a body that never runs its loop has to poll isCancelled
  // itself.
  runLoop()->performBlock([] {});
}

bool NSThread::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool NSThread::isExecuting() const {
  std::lock_guard lock(mutex_);
  return executing_;
}

bool NSThread::isFinished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void NSThread::waitUntilFinished() {
  std::unique_lock lock(mutex_);
  // The predicate covers a thread that had already finished and spurious wake-ups.
  finishedCv_.wait(lock, [this] { return finished_; });
}

std::string NSThread::name() const {
  std::lock_guard lock(mutex_);
  return name_;
}

void NSThread::setName(std::string name) {
  std::lock_guard lock(mutex_);
  name_ = std::move(name);
  nameStamp_.store(NextNameStamp(), std::memory_order_release);
}

std::shared_ptr<NSRunLoop> NSThread::runLoop() {
  std::lock_guard lock(mutex_);
  if (!runLoop_) {
    runLoop_ = std::make_shared<NSRunLoop>(NSRunLoop::Token{});
    // An unbound thread's loop gets its owner later, when bind copies runLoop_.
    if (bound_) runLoop_->bindOwner(id_);
  }
  return runLoop_;
}

void performOnMainThread(std::function<void()> block, bool waitUntilDone,
                         std::vector<std::string> modes) {
  if (waitUntilDone && NSThread::isMainThread()) {
    block();
    return;
  }
  performOnThread(NSThread::mainThread(), std::move(block), waitUntilDone, std::move(modes));
}

void performOnThread(const std::shared_ptr<NSThread>& thread, std::function<void()> block,
                     bool waitUntilDone, std::vector<std::string> modes) {
  if (!thread) throw std::logic_error("performOnThread: no thread");
  // A thread waiting on its own loop would never return, because the loop cannot run the block
  // while its thread is blocked here, so the block runs inline.
  if (waitUntilDone && thread == NSThread::currentThread()) {
    block();
    return;
  }
  if (!waitUntilDone) {
    thread->runLoop()->performInModes(std::move(modes), std::move(block));
    return;
  }
  auto completion = std::make_shared<PerformCompletion>();
  auto signal = std::make_shared<PerformSignal>(completion);
  thread->runLoop()->performInModes(
      std::move(modes), [block = std::move(block), signal = std::move(signal), completion] {
        try {
          block();
          completion->finish(nullptr);
        } catch (...) {
          completion->finish(std::current_exception());
        }
      });
  std::unique_lock lock(completion->mutex);
  completion->cv.wait(lock, [&] { return completion->done; });
  // An exception thrown by the block on the other thread surfaces here, in the waiter.
  if (completion->error) std::rethrow_exception(completion->error);
}

}  // namespace lumra
