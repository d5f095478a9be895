#include "logging/DDLog.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "platform/Foundation/NoDestructor.h"

namespace lumra {

namespace {

// Queue-specific keys (their addresses): one marks the logging queue, the other every queue of a
// registered logger.
const char kLoggingQueueMarkKey = 0;
const char kLoggerQueueMarkKey = 0;

constexpr long kMaxQueuedMessages = 1000;

struct DDLoggerNode {
  std::shared_ptr<DDLogger> logger;
  dispatch_queue_t loggerQueue;
};

struct ClassLevel {
  std::function<int()> get;
  std::function<void(int)> set;
};

struct Core {
  Core()
      : loggingQueue(dispatch_queue_create("cocoa.lumberjack", DISPATCH_QUEUE_SERIAL)),
        group(dispatch_group_create()),
        semaphore(dispatch_semaphore_create(kMaxQueuedMessages)),
        processorCount(std::max(1L, ::sysconf(_SC_NPROCESSORS_CONF))) {
    registry.reserve(4);
    dispatch_queue_set_specific(loggingQueue, &kLoggingQueueMarkKey,
                                const_cast<char*>(&kLoggingQueueMarkKey), nullptr);
  }

  const dispatch_queue_t loggingQueue;
  const dispatch_group_t group;
  const dispatch_semaphore_t semaphore;
  const long processorCount;
  // Read and changed only on the logging queue.
  std::vector<DDLoggerNode> registry;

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

// Hands one message to every logger. Logging queue only. One logger, or one processor, runs the
// loggers one after the other on their queues; otherwise they run in parallel and are joined.
void Distribute(const std::shared_ptr<const DDLogMessage>& message) {
  Core& c = core();
  if (c.processorCount < 2 || c.registry.size() < 2) {
    for (const DDLoggerNode& node : c.registry) {
      dispatch_sync(node.loggerQueue, [&] { node.logger->logMessage(message); });
    }
    return;
  }
  for (const DDLoggerNode& node : c.registry) {
    dispatch_group_async(c.group, node.loggerQueue,
                         [logger = node.logger, message] { logger->logMessage(message); });
  }
  dispatch_group_wait(c.group, DISPATCH_TIME_FOREVER);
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
    dispatch_async(c.loggingQueue,
                   [logMessage = std::move(logMessage)] { Distribute(logMessage); });
    return;
  }
  dispatch_semaphore_wait(c.semaphore, DISPATCH_TIME_FOREVER);
  if (asynchronously) {
    dispatch_async(c.loggingQueue, [logMessage = std::move(logMessage)] {
      Distribute(logMessage);
      dispatch_semaphore_signal(core().semaphore);
    });
  } else {
    dispatch_sync(c.loggingQueue, [&] {
      Distribute(logMessage);
      dispatch_semaphore_signal(core().semaphore);
    });
  }
}

void DDLog::addLogger(std::shared_ptr<DDLogger> logger) {
  if (!logger) return;
  dispatch_async(core().loggingQueue, [logger = std::move(logger)] {
    dispatch_queue_t queue = logger->loggerQueue();
    if (!queue) queue = dispatch_queue_create(logger->loggerName().c_str(), DISPATCH_QUEUE_SERIAL);
    MarkLoggerQueue(queue, true);
    core().registry.push_back({logger, queue});
    dispatch_async(queue, [logger] { logger->didAddLogger(); });
  });
}

void DDLog::removeLogger(const std::shared_ptr<DDLogger>& logger) {
  if (!logger) return;
  dispatch_async(core().loggingQueue, [logger] {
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
  dispatch_async(core().loggingQueue, [] {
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
  dispatch_sync(core().loggingQueue, [] {
    Core& c = core();
    for (const DDLoggerNode& node : c.registry) {
      dispatch_group_async(c.group, node.loggerQueue, [logger = node.logger] { logger->flush(); });
    }
    dispatch_group_wait(c.group, DISPATCH_TIME_FOREVER);
  });
}

dispatch_queue_t DDLog::loggingQueue() { return core().loggingQueue; }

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
