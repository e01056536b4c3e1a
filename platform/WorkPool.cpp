#include "platform/WorkPool.h"

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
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

namespace {

constexpr std::size_t kPrimeBytes = std::size_t{8} << 20;

// See UseHeapForThreads.
void PrimeThreadHeap() {
  void* volatile block = std::malloc(kPrimeBytes);
  std::free(block);
}

}  // namespace

void UseHeapForThreads() {
  // Blocks this large come from the heaps, and freed memory stays with them.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(4 * kPrimeBytes));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(32 * kPrimeBytes));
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
  if (window == 0) window = threads * 64;
  window = std::max(window, threads);

  // Workers take items by counting up `next`; item i goes into slot
  // i % window once the item before it in that slot has been delivered, and
  // the caller waits only for the item it delivers next. No lock. Each wait
  // is on a 32-bit atomic of its own (wider ones share a waiting place with
  // others and wake threads that did not ask), so a delivery wakes at most
  // the one worker waiting for that slot.
  struct CSlot {
    std::atomic<int> turn{0};  // how many items of this slot were delivered (mod 2^32)
    std::atomic<int> done{0};  // the item in the slot has been worked
    std::exception_ptr error;
  };
  std::vector<CSlot> slots(window);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};

  auto worker = [&] {
    PrimeThreadHeap();
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= count) return;
      CSlot& slot = slots[i % window];
      const int mine = static_cast<int>(static_cast<unsigned>(i / window));
      for (int turn = slot.turn.load(); turn != mine && !stop.load(); turn = slot.turn.load()) {
        slot.turn.wait(turn);
      }
      if (stop.load()) return;
      try {
        work(i);
      } catch (...) {
        slot.error = std::current_exception();
      }
      slot.done.store(1);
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
      // While the item to deliver is not done, this thread works items of
      // the window itself rather than sleep: small items would otherwise
      // cost a sleep and a wake-up each.
      while (slot.done.load() == 0) {
        std::size_t n = next.load();
        if (n >= count || n >= i + window || !next.compare_exchange_weak(n, n + 1)) {
          if (n >= count || n >= i + window) slot.done.wait(0);
          continue;
        }
        // The item before n in its slot is delivered already (n < i + window).
        CSlot& own = slots[n % window];
        try {
          work(n);
        } catch (...) {
          own.error = std::current_exception();
        }
        own.done.store(1);
      }
      if (slot.error) {
        failure = slot.error;
        break;
      }
      slot.done.store(0);
      deliver(i);
      slot.turn.fetch_add(1);
      slot.turn.notify_one();
    }
  } catch (...) {
    // A deliver that threw, or a thread that could not be started.
    if (!failure) failure = std::current_exception();
  }
  stop.store(true);
  for (CSlot& slot : slots) {
    slot.turn.fetch_add(1);
    slot.turn.notify_all();
  }
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}

void RunAll(unsigned jobs, std::size_t count, const std::function<void(std::size_t)>& work) {
  if (jobs <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }
  const std::size_t threads = std::min<std::size_t>(jobs, count);
  // Items are taken a few at a time: enough for each thread to get several
  // turns, so that unequal items even out.
  const std::size_t chunk = std::max<std::size_t>(1, count / (threads * 8));
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex failureLock;
  std::exception_ptr failure;
  auto run = [&] {
    for (;;) {
      const std::size_t from = next.fetch_add(chunk);
      if (from >= count) return;
      const std::size_t to = std::min(count, from + chunk);
      for (std::size_t i = from; i < to; ++i) {
        if (failed.load()) return;
        try {
          work(i);
        } catch (...) {
          std::lock_guard hold(failureLock);
          if (!failure) failure = std::current_exception();
          failed.store(true);
          return;
        }
      }
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  try {
    for (std::size_t t = 1; t < threads; ++t) {
      pool.emplace_back([&] {
        PrimeThreadHeap();
        run();
      });
    }
  } catch (...) {
    // A thread that could not be started: the others and this one do the work.
  }
  run();
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}
