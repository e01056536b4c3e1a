#include "platform/WorkPool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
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

  // Workers take items by counting up `next` and wait only when they are a
  // whole window ahead of delivery; the caller waits only for the item it
  // delivers next. No lock: each wait is on one atomic value.
  struct CSlot {
    std::atomic<bool> done{false};
    std::exception_ptr error;
  };
  std::vector<CSlot> slots(window);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> delivered{0};
  std::atomic<bool> stop{false};

  auto worker = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= count) return;
      for (;;) {
        const std::size_t d = delivered.load();
        if (stop.load() || i < d + window) break;
        delivered.wait(d);
      }
      if (stop.load()) return;
      CSlot& slot = slots[i % window];
      try {
        work(i);
      } catch (...) {
        slot.error = std::current_exception();
      }
      slot.done.store(true);
      slot.done.notify_one();
    }
  };

  std::vector<std::thread> pool;
  pool.reserve(threads);
  std::exception_ptr failure;
  try {
    for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
    for (std::size_t i = 0; i < count; ++i) {
      CSlot& slot = slots[i % window];
      slot.done.wait(false);
      if (slot.error) {
        failure = slot.error;
        break;
      }
      slot.done.store(false);
      deliver(i);
      delivered.store(i + 1);
      delivered.notify_all();
    }
  } catch (...) {
    // A deliver that threw, or a thread that could not be started.
    if (!failure) failure = std::current_exception();
  }
  stop.store(true);
  delivered.fetch_add(1);
  delivered.notify_all();
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}
