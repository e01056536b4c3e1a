#include "platform/WorkPool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

unsigned ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

void RunInOrder(unsigned jobs, std::size_t count, const std::function<void(std::size_t)>& work,
                const std::function<void(std::size_t)>& deliver, std::size_t window) {
  if (jobs <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      work(i);
      deliver(i);
    }
    return;
  }
  const std::size_t threads = std::min<std::size_t>(jobs, count);
  if (window == 0) window = threads * 16;
  window = std::max(window, threads);

  // The state of each item of the current window: done, and what it threw.
  struct CSlot {
    bool done = false;
    std::exception_ptr error;
  };
  std::vector<CSlot> slots(window);
  std::mutex mutex;
  std::condition_variable itemDone;   // a worker finished an item
  std::condition_variable roomMade;   // delivery moved on
  std::size_t next = 0;               // the next item a worker takes
  std::size_t delivered = 0;          // items delivered so far
  bool stop = false;

  auto worker = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      roomMade.wait(lock, [&] { return stop || next >= count || next < delivered + window; });
      if (stop || next >= count) return;
      const std::size_t i = next++;
      lock.unlock();
      std::exception_ptr error;
      try {
        work(i);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      CSlot& slot = slots[i % window];
      slot.done = true;
      slot.error = error;
      itemDone.notify_all();
    }
  };

  std::vector<std::thread> pool;
  pool.reserve(threads);
  std::exception_ptr failure;
  try {
    for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
    std::unique_lock lock(mutex);
    while (delivered < count) {
      CSlot& slot = slots[delivered % window];
      itemDone.wait(lock, [&] { return slot.done; });
      const std::exception_ptr error = slot.error;
      slot = CSlot{};
      if (error) {
        failure = error;
        break;
      }
      lock.unlock();
      try {
        deliver(delivered);
      } catch (...) {
        failure = std::current_exception();
        lock.lock();
        break;
      }
      lock.lock();
      ++delivered;
      roomMade.notify_all();
    }
    stop = true;
    roomMade.notify_all();
  } catch (...) {
    // A thread that could not be started: the ones running finish, and the
    // failure goes to the caller.
    std::lock_guard lock(mutex);
    stop = true;
    roomMade.notify_all();
    if (!failure) failure = std::current_exception();
  }
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}
