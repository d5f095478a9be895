/*
 * Implements the GCD-style C API as thin wrappers: each call checks its object through require(),
 * throwing std::logic_error for null, then forwards to DispatchQueue, DispatchGroup,
 * DispatchSemaphore or DispatchSource. Timed calls go through DispatchReactor timers on the shared
 * clock.
 */
#include "platform/dispatch/dispatch.h"

#include <stdexcept>
#include <string>

#include "platform/dispatch/DispatchReactor.h"

namespace lumra {

namespace {

template <typename T>
const T& require(const T& object, const char* call) {
  // A null queue, group, semaphore or source is reported by the name of the call that received it.
  if (!object) throw std::logic_error(std::string(call) + ": null object");
  // The object is returned so the check and the forwarded call fit in one expression.
  return object;
}

}  // namespace

dispatch_queue_t dispatch_get_main_queue() { return DispatchQueue::mainQueue(); }

dispatch_queue_t dispatch_get_global_queue(long identifier, unsigned long) {
  // The flags argument is not used.
  return DispatchQueue::globalQueue(identifier);
}

dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr) {
  // A null attribute (DISPATCH_QUEUE_SERIAL) gives a serial queue, and a null label becomes an
  // empty one.
  return DispatchQueue::create(label ? label : "", attr && attr->concurrent);
}

const char* dispatch_queue_get_label(const dispatch_queue_t& queue) {
  if (queue) return queue->label().c_str();
  // A null queue means the current queue, or an empty label on a thread that runs none.
  DispatchQueue* current = DispatchQueue::current();
  return current ? current->label().c_str() : "";
}

void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block) {
  require(queue, "dispatch_async")->async(std::move(block));
}

void dispatch_sync(const dispatch_queue_t& queue, const dispatch_block_t& block) {
  require(queue, "dispatch_sync")->sync(block);
}

void dispatch_barrier_async(const dispatch_queue_t& queue, dispatch_block_t block) {
  // The barrier flag is passed as true; whether it has any effect is decided by the queue.
  require(queue, "dispatch_barrier_async")->async(std::move(block), true);
}

void dispatch_barrier_sync(const dispatch_queue_t& queue, const dispatch_block_t& block) {
  require(queue, "dispatch_barrier_sync")->sync(block, true);
}

void dispatch_after(dispatch_time_t when, const dispatch_queue_t& queue, dispatch_block_t block) {
  require(queue, "dispatch_after");
  if (!block) throw std::logic_error("dispatch_after: no block");
  // A FOREVER deadline is dropped without scheduling anything, so the block is released at once.
  if (when == DISPATCH_TIME_FOREVER) return;
  DispatchReactor::shared().scheduleTimer(
      DispatchTimeToUptime(when),
      [queue, block = std::move(block)]() mutable { queue->async(std::move(block)); });
}

void dispatch_suspend(const dispatch_queue_t& queue) {
  require(queue, "dispatch_suspend")->suspend();
}

void dispatch_resume(const dispatch_queue_t& queue) { require(queue, "dispatch_resume")->resume(); }

void dispatch_queue_set_specific(const dispatch_queue_t& queue, const void* key, void* context,
                                 dispatch_function_t destructor) {
  require(queue, "dispatch_queue_set_specific")->setSpecific(key, context, destructor);
}

void* dispatch_queue_get_specific(const dispatch_queue_t& queue, const void* key) {
  return require(queue, "dispatch_queue_get_specific")->getSpecific(key);
}

void* dispatch_get_specific(const void* key) {
  DispatchQueue* current = DispatchQueue::current();
  return current ? current->getSpecific(key) : nullptr;
}

// Groups need no checks, so creation is a plain allocation.
dispatch_group_t dispatch_group_create() { return std::make_shared<DispatchGroup>(); }

void dispatch_group_async(const dispatch_group_t& group, const dispatch_queue_t& queue,
                          dispatch_block_t block) {
  require(group, "dispatch_group_async");
  require(queue, "dispatch_group_async");
  if (!block) throw std::logic_error("dispatch_group_async: no block");
  // The group is entered before submitting, so a wait or notify made right after this call already
  // counts the block.
  group->enter();
  queue->async([group, block = std::move(block)] {
    block();
    // Leaving after the block is what lets group waiters see the block's work finished.
    group->leave();
  });
}

void dispatch_group_enter(const dispatch_group_t& group) {
  require(group, "dispatch_group_enter")->enter();
}

void dispatch_group_leave(const dispatch_group_t& group) {
  require(group, "dispatch_group_leave")->leave();
}

long dispatch_group_wait(const dispatch_group_t& group, dispatch_time_t timeout) {
  return require(group, "dispatch_group_wait")->wait(timeout);
}

void dispatch_group_notify(const dispatch_group_t& group, const dispatch_queue_t& queue,
                           dispatch_block_t block) {
  require(group, "dispatch_group_notify")
      ->notify(require(queue, "dispatch_group_notify"), std::move(block));
}

dispatch_semaphore_t dispatch_semaphore_create(long value) {
  // A negative starting value makes no semaphore; callers get null, and passing it on makes the
  // wait and signal calls throw.
  if (value < 0) return nullptr;
  return std::make_shared<DispatchSemaphore>(value);
}

long dispatch_semaphore_wait(const dispatch_semaphore_t& semaphore, dispatch_time_t timeout) {
  return require(semaphore, "dispatch_semaphore_wait")->wait(timeout);
}

long dispatch_semaphore_signal(const dispatch_semaphore_t& semaphore) {
  return require(semaphore, "dispatch_semaphore_signal")->signal();
}

dispatch_source_t dispatch_source_create(dispatch_source_type_t type, std::uintptr_t handle,
                                         unsigned long, const dispatch_queue_t& queue) {
  // The type is checked here because the source is built from its kind.
  if (!type) throw std::logic_error("dispatch_source_create: no source type");
  // The handle is narrowed to int; a null queue is passed through and DispatchSource::create picks
  // the default global queue.
  return DispatchSource::create(type->kind, static_cast<int>(handle), queue);
}

void dispatch_source_set_event_handler(const dispatch_source_t& source, dispatch_block_t handler) {
  require(source, "dispatch_source_set_event_handler")->setEventHandler(std::move(handler));
}

void dispatch_source_set_cancel_handler(const dispatch_source_t& source, dispatch_block_t handler) {
  require(source, "dispatch_source_set_cancel_handler")->setCancelHandler(std::move(handler));
}

void dispatch_source_set_timer(const dispatch_source_t& source, dispatch_time_t start,
                               std::uint64_t interval, std::uint64_t leeway) {
  require(source, "dispatch_source_set_timer")->setTimer(start, interval, leeway);
}

void dispatch_source_cancel(const dispatch_source_t& source) {
  require(source, "dispatch_source_cancel")->cancel();
}

long dispatch_source_testcancel(const dispatch_source_t& source) {
  // Cancellation is reported as 1 or 0.
  return require(source, "dispatch_source_testcancel")->isCancelled() ? 1 : 0;
}

unsigned long dispatch_source_get_data(const dispatch_source_t& source) {
  return require(source, "dispatch_source_get_data")->data();
}

std::uintptr_t dispatch_source_get_handle(const dispatch_source_t& source) {
  // A timer source reports -1 here, converted to std::uintptr_t.
  return static_cast<std::uintptr_t>(require(source, "dispatch_source_get_handle")->handle());
}

void dispatch_suspend(const dispatch_source_t& source) {
  // This overload and the resume one below apply to sources; their queue counterparts are above.
  require(source, "dispatch_suspend")->suspend();
}

void dispatch_resume(const dispatch_source_t& source) {
  require(source, "dispatch_resume")->resume();
}

}  // namespace lumra
