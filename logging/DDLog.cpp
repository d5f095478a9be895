#include "logging/DDLog.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/Foundation/NoDestructor.h"

namespace lumra {

namespace {

// Queue-specific keys (their addresses): one marks the logging queue, the other every queue of a
// registered logger.
const char kLoggingQueueMarkKey = 0;
const char kLoggerQueueMarkKey = 0;

constexpr long kMaxQueuedMessages = 1000;

// Posted by the application object as it ends (UIApplicationWillTerminateNotification).
constexpr const char* kWillTerminateNotification = "UIApplicationWillTerminateNotification";

struct DDLoggerNode {
  std::shared_ptr<DDLogger> logger;
  dispatch_queue_t loggerQueue;
};

struct ClassLevel {
  std::function<int()> get;
  std::function<void(int)> set;
};

using MessageList = std::vector<std::shared_ptr<const DDLogMessage>>;

// Most messages handed to the loggers at once: their back-pressure slots come back after each
// such part, so that callers go on logging while the loggers write the rest of a long batch.
constexpr std::size_t kMaxMessagesPerDistribution = 128;

// A message waiting in a batch, and whether it holds a back-pressure slot.
struct Pending {
  std::shared_ptr<const DDLogMessage> message;
  bool holdsSlot;
};

// Messages waiting on the logging queue in one block. Asynchronous messages join the batch at the
// tail of the logging queue while it is open; anything else queued on the logging queue closes
// it first, so that the queue order stays the order of the calls.
struct Batch {
  std::vector<Pending> messages;
};

struct Core {
  Core()
      : loggingQueue(dispatch_queue_create("cocoa.lumberjack", DISPATCH_QUEUE_SERIAL)),
        group(dispatch_group_create()),
        processorCount(std::max(1L, ::sysconf(_SC_NPROCESSORS_CONF))) {
    registry.reserve(4);
    dispatch_queue_set_specific(loggingQueue, &kLoggingQueueMarkKey,
                                const_cast<char*>(&kLoggingQueueMarkKey), nullptr);
    // Whatever is still queued gets written before the application ends.
    NSNotificationCenter::defaultCenter().addObserver(
        &kLoggingQueueMarkKey, [](const NSNotification&) { DDLog::flushLog(); },
        kWillTerminateNotification, nullptr);
  }

  const dispatch_queue_t loggingQueue;
  const dispatch_group_t group;
  const long processorCount;
  // Read and changed only on the logging queue.
  std::vector<DDLoggerNode> registry;

  std::mutex batchMutex;
  // The batch at the tail of the logging queue that still takes messages, if any.
  std::shared_ptr<Batch> openBatch;
  // The back-pressure semaphore: slots free for messages queued but not yet distributed.
  long freeSlots = kMaxQueuedMessages;
  long slotWaiters = 0;
  std::condition_variable slotFreed;
  // Distributed messages left for the logging threads to free, one for each message they make:
  // memory goes back to the threads that allocated it, rather than every message crossing the
  // allocator's thread lines, and a freed message's blocks serve the next one at once (freed in
  // bulk, they would overflow the allocator's per-thread caches).
  std::vector<MessageList> spent;

  std::mutex classMutex;
  std::map<std::string, ClassLevel> classes;
};

// Never destroyed: pool threads may still log while the process exits.
Core& core() {
  static NoDestructor<Core> instance;
  return *instance;
}

// True on the logging queue or a registered logger's queue, where a blocking log call could wait
// for itself.
bool CalledFromLoggingPipeline() {
  if (!DispatchQueue::current()) return false;
  return dispatch_get_specific(&kLoggingQueueMarkKey) ||
         dispatch_get_specific(&kLoggerQueueMarkKey);
}

void MarkLoggerQueue(const dispatch_queue_t& queue, bool mark) {
  dispatch_queue_set_specific(queue, &kLoggerQueueMarkKey,
                              mark ? const_cast<char*>(&kLoggerQueueMarkKey) : nullptr, nullptr);
}

// Forgets the mark of a queue no remaining node uses. Logging queue only.
void UnmarkIfUnused(const dispatch_queue_t& queue) {
  const auto& registry = core().registry;
  bool used = std::any_of(registry.begin(), registry.end(),
                          [&](const DDLoggerNode& node) { return node.loggerQueue == queue; });
  if (!used) MarkLoggerQueue(queue, false);
}

// Hands messages to every logger, in order. Logging queue only. One logger, or one processor,
// runs the loggers one after the other on their queues; otherwise they run in parallel and are
// joined.
void Distribute(const MessageList& messages) {
  Core& c = core();
  if (c.processorCount < 2 || c.registry.size() < 2) {
    for (const DDLoggerNode& node : c.registry) {
      dispatch_sync(node.loggerQueue, [&] { node.logger->logMessages(messages); });
    }
    return;
  }
  for (const DDLoggerNode& node : c.registry) {
    dispatch_group_async(c.group, node.loggerQueue,
                         [logger = node.logger, &messages] { logger->logMessages(messages); });
  }
  dispatch_group_wait(c.group, DISPATCH_TIME_FOREVER);
}

// With batchMutex held: waits without limit for a free slot and takes it.
void TakeSlotLocked(std::unique_lock<std::mutex>& lock) {
  Core& c = core();
  ++c.slotWaiters;
  c.slotFreed.wait(lock, [&] { return c.freeSlots > 0; });
  --c.slotWaiters;
  --c.freeSlots;
}

// With batchMutex held.
void GiveBackSlotsLocked(long slots) {
  Core& c = core();
  c.freeSlots += slots;
  if (slots > 0 && c.slotWaiters > 0) c.slotFreed.notify_all();
}

// Logging queue: distributes the batch, including messages that join it meanwhile, until it is
// empty; then it stops taking messages. Messages go to the loggers in parts of at most
// kMaxMessagesPerDistribution, each part's slots coming back once it was distributed.
void RunBatch(const std::shared_ptr<Batch>& batch) {
  Core& c = core();
  std::vector<Pending> taken;
  for (;;) {
    std::vector<MessageList> idleSpent;  // freed after the lock is released
    {
      std::lock_guard lock(c.batchMutex);
      if (batch->messages.empty()) {
        if (c.openBatch == batch) {
          c.openBatch.reset();
          // Nobody is logging now: free them here.
          idleSpent.swap(c.spent);
        }
        return;
      }
      taken.swap(batch->messages);
    }
    for (std::size_t first = 0; first < taken.size(); first += kMaxMessagesPerDistribution) {
      const std::size_t end = std::min(taken.size(), first + kMaxMessagesPerDistribution);
      MessageList part;
      part.reserve(end - first);
      long slots = 0;
      for (std::size_t i = first; i < end; ++i) {
        part.push_back(std::move(taken[i].message));
        slots += taken[i].holdsSlot ? 1 : 0;
      }
      Distribute(part);
      std::lock_guard lock(c.batchMutex);
      GiveBackSlotsLocked(slots);
      c.spent.push_back(std::move(part));
    }
    taken.clear();
  }
}

// Adds an asynchronous message to the open batch, queueing a new batch when none is open. With
// takeSlot, first waits for a back-pressure slot.
void Enqueue(std::shared_ptr<const DDLogMessage> message, bool takeSlot) {
  Core& c = core();
  std::shared_ptr<const DDLogMessage> spent;  // freed after the lock is released
  std::unique_lock lock(c.batchMutex);
  if (!c.spent.empty()) {
    spent = std::move(c.spent.back().back());
    c.spent.back().pop_back();
    if (c.spent.back().empty()) c.spent.pop_back();
  }
  if (takeSlot) TakeSlotLocked(lock);
  if (!c.openBatch) {
    c.openBatch = std::make_shared<Batch>();
    // Queued under the lock, so that nothing else gets on the queue between the batch's opening
    // and its place on the queue.
    dispatch_async(c.loggingQueue, [batch = c.openBatch] { RunBatch(batch); });
  }
  c.openBatch->messages.push_back({std::move(message), takeSlot});
}

// Queues a block on the logging queue after every message logged before the call.
void AsyncInQueueOrder(std::function<void()> block) {
  Core& c = core();
  std::lock_guard lock(c.batchMutex);
  c.openBatch.reset();
  dispatch_async(c.loggingQueue, std::move(block));
}

}  // namespace

void DDLog::log(bool asynchronous, int level, int flag, int context, const char* file,
                const char* function, int line, const Value& tag, const char* format, ...) {
  if (!format) return;
  va_list args;
  va_start(args, format);
  logv(asynchronous, level, flag, context, file, function, line, tag, format, args);
  va_end(args);
}

void DDLog::logv(bool asynchronous, int level, int flag, int context, const char* file,
                 const char* function, int line, const Value& tag, const char* format,
                 va_list args) {
  if (!format) return;
  char buffer[512];
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(buffer, sizeof buffer, format, copy);
  va_end(copy);
  if (length < 0) return;
  std::string text;
  if (static_cast<std::size_t>(length) < sizeof buffer) {
    text.assign(buffer, static_cast<std::size_t>(length));
  } else {
    text.resize(static_cast<std::size_t>(length));
    std::vsnprintf(text.data(), text.size() + 1, format, args);
  }
  queueLogMessage(std::make_shared<const DDLogMessage>(std::move(text), level, flag, context, file,
                                                       function, line, tag, 0),
                  asynchronous);
}

void DDLog::queueLogMessage(std::shared_ptr<const DDLogMessage> logMessage, bool asynchronously) {
  if (!logMessage) return;
  Core& c = core();
  if (CalledFromLoggingPipeline()) {
    // No slot and no waiting: the queue this runs on may be the one that would free a slot.
    Enqueue(std::move(logMessage), false);
    return;
  }
  if (asynchronously) {
    Enqueue(std::move(logMessage), true);
    return;
  }
  {
    // Closing the open batch puts this message after every one queued before it.
    std::unique_lock lock(c.batchMutex);
    TakeSlotLocked(lock);
    c.openBatch.reset();
  }
  dispatch_sync(c.loggingQueue, [&] {
    Distribute(MessageList{std::move(logMessage)});
    std::lock_guard lock(c.batchMutex);
    GiveBackSlotsLocked(1);
  });
}

void DDLog::addLogger(std::shared_ptr<DDLogger> logger) {
  if (!logger) return;
  AsyncInQueueOrder([logger = std::move(logger)] {
    dispatch_queue_t queue = logger->loggerQueue();
    if (!queue) queue = dispatch_queue_create(logger->loggerName().c_str(), DISPATCH_QUEUE_SERIAL);
    MarkLoggerQueue(queue, true);
    core().registry.push_back({logger, queue});
    dispatch_async(queue, [logger] { logger->didAddLogger(); });
  });
}

void DDLog::removeLogger(const std::shared_ptr<DDLogger>& logger) {
  if (!logger) return;
  AsyncInQueueOrder([logger] {
    auto& registry = core().registry;
    auto it = std::find_if(registry.begin(), registry.end(),
                           [&](const DDLoggerNode& node) { return node.logger == logger; });
    if (it == registry.end()) return;
    dispatch_queue_t queue = it->loggerQueue;
    registry.erase(it);
    UnmarkIfUnused(queue);
    dispatch_async(queue, [logger] { logger->willRemoveLogger(); });
  });
}

void DDLog::removeAllLoggers() {
  AsyncInQueueOrder([] {
    std::vector<DDLoggerNode> nodes = std::move(core().registry);
    core().registry.clear();
    for (const DDLoggerNode& node : nodes) {
      MarkLoggerQueue(node.loggerQueue, false);
      dispatch_async(node.loggerQueue, [logger = node.logger] { logger->willRemoveLogger(); });
    }
  });
}

void DDLog::flushLog() {
  if (CalledFromLoggingPipeline()) return;
  {
    std::lock_guard lock(core().batchMutex);
    core().openBatch.reset();
  }
  dispatch_sync(core().loggingQueue, [] {
    Core& c = core();
    for (const DDLoggerNode& node : c.registry) {
      dispatch_group_async(c.group, node.loggerQueue, [logger = node.logger] { logger->flush(); });
    }
    dispatch_group_wait(c.group, DISPATCH_TIME_FOREVER);
  });
}

dispatch_queue_t DDLog::loggingQueue() { return core().loggingQueue; }

void DDLog::asyncInQueueOrder(std::function<void()> block) { AsyncInQueueOrder(std::move(block)); }

bool DDLog::isOnGlobalLoggingQueue() {
  return DispatchQueue::current() && dispatch_get_specific(&kLoggingQueueMarkKey);
}

void DDLog::registerClass(std::string className, std::function<int()> ddLogLevel,
                          std::function<void(int)> ddSetLogLevel) {
  if (!ddLogLevel || !ddSetLogLevel) return;
  Core& c = core();
  std::lock_guard lock(c.classMutex);
  c.classes[std::move(className)] = {std::move(ddLogLevel), std::move(ddSetLogLevel)};
}

bool DDLog::isRegisteredClass(const std::string& className) {
  Core& c = core();
  std::lock_guard lock(c.classMutex);
  return c.classes.count(className) > 0;
}

std::vector<std::string> DDLog::registeredClassNames() {
  Core& c = core();
  std::lock_guard lock(c.classMutex);
  std::vector<std::string> names;
  names.reserve(c.classes.size());
  for (const auto& [name, level] : c.classes) names.push_back(name);
  return names;
}

int DDLog::logLevelForClassWithName(const std::string& className) {
  std::function<int()> get;
  {
    Core& c = core();
    std::lock_guard lock(c.classMutex);
    auto it = c.classes.find(className);
    if (it == c.classes.end()) return -1;
    get = it->second.get;
  }
  return get();
}

void DDLog::setLogLevelForClassWithName(int logLevel, const std::string& className) {
  std::function<void(int)> set;
  {
    Core& c = core();
    std::lock_guard lock(c.classMutex);
    auto it = c.classes.find(className);
    if (it == c.classes.end()) return;
    set = it->second.set;
  }
  set(logLevel);
}

std::string_view DDFileNameFromPath(const char* path) {
  if (!path) return {};
  std::string_view text(path);
  std::size_t slash = text.rfind('/');
  std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

}  // namespace lumra
