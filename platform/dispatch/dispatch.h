#pragma once

// The GCD calls the app uses, with their original names, on our own queues (see DispatchQueue.h,
// DispatchSource.h, DispatchGroup.h and DispatchSemaphore.h for the guarantees). Times follow
// Clock::shared(). Misuse that would crash or deadlock the original (a null queue, dispatch_sync
// onto the queue the caller runs on, unbalanced resume or leave) throws std::logic_error.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/DispatchSource.h"
#include "platform/dispatch/DispatchTime.h"

namespace lumra {

using dispatch_queue_t = std::shared_ptr<DispatchQueue>;
using dispatch_source_t = std::shared_ptr<DispatchSource>;
using dispatch_group_t = std::shared_ptr<DispatchGroup>;
using dispatch_semaphore_t = std::shared_ptr<DispatchSemaphore>;
using dispatch_block_t = std::function<void()>;
using dispatch_function_t = void (*)(void*);

struct DispatchQueueAttr {
  bool concurrent;
};
using dispatch_queue_attr_t = const DispatchQueueAttr*;
inline constexpr DispatchQueueAttr kDispatchQueueConcurrentAttr{true};
inline constexpr dispatch_queue_attr_t DISPATCH_QUEUE_SERIAL = nullptr;
inline constexpr dispatch_queue_attr_t DISPATCH_QUEUE_CONCURRENT = &kDispatchQueueConcurrentAttr;

inline constexpr long DISPATCH_QUEUE_PRIORITY_HIGH = 2;
inline constexpr long DISPATCH_QUEUE_PRIORITY_DEFAULT = 0;
inline constexpr long DISPATCH_QUEUE_PRIORITY_LOW = -2;
inline constexpr long DISPATCH_QUEUE_PRIORITY_BACKGROUND = INT16_MIN;

// Passed to dispatch_queue_get_label for the label of the current queue.
inline constexpr std::nullptr_t DISPATCH_CURRENT_QUEUE_LABEL = nullptr;

struct DispatchSourceType {
  DispatchSource::Kind kind;
};
using dispatch_source_type_t = const DispatchSourceType*;
inline constexpr DispatchSourceType kDispatchSourceTypeRead{DispatchSource::Kind::kRead};
inline constexpr DispatchSourceType kDispatchSourceTypeWrite{DispatchSource::Kind::kWrite};
inline constexpr DispatchSourceType kDispatchSourceTypeTimer{DispatchSource::Kind::kTimer};
inline constexpr dispatch_source_type_t DISPATCH_SOURCE_TYPE_READ = &kDispatchSourceTypeRead;
inline constexpr dispatch_source_type_t DISPATCH_SOURCE_TYPE_WRITE = &kDispatchSourceTypeWrite;
inline constexpr dispatch_source_type_t DISPATCH_SOURCE_TYPE_TIMER = &kDispatchSourceTypeTimer;

// Queues.
// Blocks run on the main thread's run loop, in the common modes.
dispatch_queue_t dispatch_get_main_queue();
// A concurrent queue on the shared thread pool; priorities HIGH, DEFAULT, LOW and BACKGROUND
// (they share the pool). Other identifiers answer nullptr. `flags` is reserved.
dispatch_queue_t dispatch_get_global_queue(long identifier, unsigned long flags);
// A new serial (DISPATCH_QUEUE_SERIAL, i.e. nullptr) or concurrent queue; a null label is "".
dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr);
// The queue's label; with DISPATCH_CURRENT_QUEUE_LABEL, the label of the current queue ("" on a
// thread that runs no queue). Valid as long as the queue lives.
const char* dispatch_queue_get_label(const dispatch_queue_t& queue);

void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block);
void dispatch_sync(const dispatch_queue_t& queue, const dispatch_block_t& block);
// On a concurrent queue made with dispatch_queue_create the block runs alone, after the blocks
// before it; on other queues these are dispatch_async / dispatch_sync.
void dispatch_barrier_async(const dispatch_queue_t& queue, dispatch_block_t block);
void dispatch_barrier_sync(const dispatch_queue_t& queue, const dispatch_block_t& block);
// Submits `block` to `queue` once `when` has come on the shared clock; never for FOREVER.
void dispatch_after(dispatch_time_t when, const dispatch_queue_t& queue, dispatch_block_t block);

void dispatch_suspend(const dispatch_queue_t& queue);
void dispatch_resume(const dispatch_queue_t& queue);

// Queue-specific data, looked up by address. dispatch_get_specific reads the current queue's.
void dispatch_queue_set_specific(const dispatch_queue_t& queue, const void* key, void* context,
                                 dispatch_function_t destructor);
void* dispatch_queue_get_specific(const dispatch_queue_t& queue, const void* key);
void* dispatch_get_specific(const void* key);

// Groups.
dispatch_group_t dispatch_group_create();
void dispatch_group_async(const dispatch_group_t& group, const dispatch_queue_t& queue,
                          dispatch_block_t block);
void dispatch_group_enter(const dispatch_group_t& group);
void dispatch_group_leave(const dispatch_group_t& group);
// 0 once the group is empty, non-zero when `timeout` passed first.
long dispatch_group_wait(const dispatch_group_t& group, dispatch_time_t timeout);
void dispatch_group_notify(const dispatch_group_t& group, const dispatch_queue_t& queue,
                           dispatch_block_t block);

// Semaphores. A negative starting value answers nullptr.
dispatch_semaphore_t dispatch_semaphore_create(long value);
// 0 when a unit was taken, non-zero when `timeout` passed first.
long dispatch_semaphore_wait(const dispatch_semaphore_t& semaphore, dispatch_time_t timeout);
// Non-zero when a waiter was woken.
long dispatch_semaphore_signal(const dispatch_semaphore_t& semaphore);

// Sources: READ and WRITE watch the descriptor `handle`; TIMER ignores it. `mask` is unused. A
// null queue means the default global queue. The source starts suspended.
dispatch_source_t dispatch_source_create(dispatch_source_type_t type, std::uintptr_t handle,
                                         unsigned long mask, const dispatch_queue_t& queue);
void dispatch_source_set_event_handler(const dispatch_source_t& source, dispatch_block_t handler);
void dispatch_source_set_cancel_handler(const dispatch_source_t& source, dispatch_block_t handler);
void dispatch_source_set_timer(const dispatch_source_t& source, dispatch_time_t start,
                               std::uint64_t interval, std::uint64_t leeway);
void dispatch_source_cancel(const dispatch_source_t& source);
// Non-zero once the source is cancelled.
long dispatch_source_testcancel(const dispatch_source_t& source);
unsigned long dispatch_source_get_data(const dispatch_source_t& source);
std::uintptr_t dispatch_source_get_handle(const dispatch_source_t& source);
void dispatch_suspend(const dispatch_source_t& source);
void dispatch_resume(const dispatch_source_t& source);

}  // namespace lumra
