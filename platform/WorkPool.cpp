#include "platform/WorkPool.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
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

// See UseHeapForThreads. The calling thread's heap takes its room in one
// step, and the whole 2 MB pieces of that room are marked for huge pages:
// where the system gives them (transparent huge pages on request), memory
// first touched there costs one fault per 2 MB instead of one per 4 KB page,
// which is most of what reading a big closure on one thread spends in the
// kernel. The piece the heap begins in stays in small pages, so a thread
// that allocates little takes no more memory than before.
void PrimeThreadHeap() {
  void* volatile block = std::malloc(kPrimeBytes);
  if (block != nullptr) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto at = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t begin = (at + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (at + kPrimeBytes) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
  std::free(block);
}

}  // namespace

void UseHeapForThreads() {
  // Blocks this large come from the heaps, and freed memory stays with them.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(4 * kPrimeBytes));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(32 * kPrimeBytes));
  PrimeThreadHeap();
}

struct CWorkPool::CImpl {
  std::mutex lock;
  std::condition_variable wake;  // a round began, or the pool stops
  std::condition_variable done;  // the round's last helper returned
  std::vector<std::thread> threads;
  std::uint64_t generation = 0;  // rounds begun
  std::size_t helpers = 0;       // how many threads the round wants
  std::size_t running = 0;       // helpers of the round not yet returned
  const std::function<void()>* body = nullptr;
  bool stop = false;

  // Thread index, whose first round is the one after round `seen`: it waits
  // for that round, runs it when it is among the round's helpers, and so on.
  void Worker(std::size_t index, std::uint64_t seen) {
    PrimeThreadHeap();
    std::unique_lock hold(lock);
    for (;;) {
      wake.wait(hold, [&] { return stop || generation != seen; });
      if (stop) return;
      seen = generation;
      if (index >= helpers) continue;
      const std::function<void()>* run = body;
      hold.unlock();
      (*run)();
      hold.lock();
      if (--running == 0) done.notify_one();
    }
  }
};

CWorkPool::CWorkPool(unsigned jobs) : m_nJobs(jobs == 0 ? 1 : jobs), m_pImpl(new CImpl) {}

CWorkPool::~CWorkPool() {
  {
    std::lock_guard hold(m_pImpl->lock);
    m_pImpl->stop = true;
  }
  m_pImpl->wake.notify_all();
  for (std::thread& t : m_pImpl->threads) t.join();
  delete m_pImpl;
}

void CWorkPool::Round(std::size_t helpers, const std::function<void()>& helperBody,
                      const std::function<void()>& callerBody) {
  CImpl& impl = *m_pImpl;
  helpers = std::min<std::size_t>(helpers, m_nJobs > 1 ? m_nJobs : 0);
  if (helpers == 0) {
    callerBody();
    return;
  }
  // The round is begun before any missing thread is started: the threads
  // there are take it at once, and each new one as soon as it runs, instead
  // of all waiting until the last is started.
  std::uint64_t round = 0;
  {
    std::lock_guard hold(impl.lock);
    impl.body = &helperBody;
    impl.helpers = helpers;
    impl.running = helpers;
    round = ++impl.generation;
  }
  impl.wake.notify_all();
  while (impl.threads.size() < helpers) {
    const std::size_t index = impl.threads.size();
    try {
      impl.threads.emplace_back([&impl, index, round] { impl.Worker(index, round - 1); });
    } catch (...) {
      // A thread that could not be started: those there are do the work.
      std::lock_guard hold(impl.lock);
      impl.running -= helpers - index;
      impl.helpers = index;
      break;
    }
  }
  callerBody();
  std::unique_lock hold(impl.lock);
  impl.done.wait(hold, [&] { return impl.running == 0; });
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
  CWorkPool pool(jobs);
  RunInOrder(pool, count, work, deliver, window);
}

void RunInOrder(CWorkPool& pool, std::size_t count, const std::function<void(std::size_t)>& work,
                const std::function<void(std::size_t)>& deliver, std::size_t window) {
  const unsigned jobs = pool.Jobs();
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
  // i % window once item i - window has been delivered, and the caller waits
  // only for the item it delivers next. No lock. A worker that runs a whole
  // window ahead sleeps until a quarter of the window has been delivered
  // since, not until the one item it waits for is: when delivery is the
  // slower side, waking a worker per item would cost a system call per item
  // on the delivering thread. A sleeping side is woken only when it said it
  // sleeps, each on a 32-bit atomic of its own.
  struct CSlot {
    std::atomic<int> done{0};  // the item in the slot has been worked
    std::exception_ptr error;
  };
  std::vector<CSlot> slots(window);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> delivered{0};  // items delivered
  std::atomic<int> epoch{0};              // bumped to wake the sleeping workers
  std::atomic<int> sleepers{0};           // workers asleep on epoch, or going to be
  std::atomic<int> callerWaits{0};        // the caller sleeps on a slot's done
  std::atomic<bool> stop{false};
  const std::size_t wakeEvery = std::max<std::size_t>(1, window / 4);

  // Marks item n's slot done, and wakes the caller if it sleeps on it.
  auto finish = [&](CSlot& slot) {
    slot.done.store(1);
    if (callerWaits.load() != 0) slot.done.notify_one();
  };

  std::function<void()> worker = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= count) return;
      CSlot& slot = slots[i % window];
      while (delivered.load() + window <= i && !stop.load()) {
        const int seen = epoch.load();
        sleepers.fetch_add(1);
        if (delivered.load() + window <= i && !stop.load()) epoch.wait(seen);
        sleepers.fetch_sub(1);
      }
      if (stop.load()) return;
      try {
        work(i);
      } catch (...) {
        slot.error = std::current_exception();
      }
      finish(slot);
    }
  };

  std::exception_ptr failure;
  const std::function<void()> caller = [&] {
    try {
      for (std::size_t i = 0; i < count; ++i) {
        CSlot& slot = slots[i % window];
        // While the item to deliver is not done, this thread works items of
        // the window itself rather than sleep: small items would otherwise
        // cost a sleep and a wake-up each.
        while (slot.done.load() == 0) {
          std::size_t n = next.load();
          if (n >= count || n >= i + window || !next.compare_exchange_weak(n, n + 1)) {
            if (n >= count || n >= i + window) {
              // Every item of the window is taken: wait for this one.
              callerWaits.store(1);
              if (slot.done.load() == 0) slot.done.wait(0);
              callerWaits.store(0);
            }
            continue;
          }
          // Item n - window is delivered already (n < i + window).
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
        delivered.store(i + 1);
        if ((i + 1) % wakeEvery == 0 && sleepers.load() != 0) {
          epoch.fetch_add(1);
          epoch.notify_all();
        }
      }
    } catch (...) {
      // A deliver that threw.
      if (!failure) failure = std::current_exception();
    }
    stop.store(true);
    epoch.fetch_add(1);
    epoch.notify_all();
  };
  pool.Round(threads, worker, caller);
  if (failure) std::rethrow_exception(failure);
}

void RunAll(unsigned jobs, std::size_t count, const std::function<void(std::size_t)>& work) {
  if (jobs <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }
  CWorkPool pool(jobs);
  RunAll(pool, count, work);
}

void RunAll(CWorkPool& pool, std::size_t count, const std::function<void(std::size_t)>& work) {
  const unsigned jobs = pool.Jobs();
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
  const std::function<void()> run = [&] {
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
  pool.Round(threads - 1, run, run);
  if (failure) std::rethrow_exception(failure);
}
