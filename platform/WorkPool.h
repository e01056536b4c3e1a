#pragma once
// Runs independent pieces of work on several threads and hands their results
// back on the calling thread in the order the work was given, so that what a
// caller prints from them is the same whatever the number of threads.

#include <cstddef>
#include <functional>

// The number of processors this process may run on (at least 1).
unsigned ProcessorCount();

// Each thread allocates from a heap of its own, which the C library grows a
// page at a time; each step changes the process's memory map, which every
// other thread then waits for. After this call (once, at the start of a
// program whose threads allocate much), the calling thread's heap and each
// worker's, when the worker starts, take their room in one step and keep it.
void UseHeapForThreads();

// Threads kept for several rounds of work, so that a caller with many
// rounds (a walk level by level, a closure read in steps) starts its
// threads once. A pool of jobs <= 1 has none; threads are started as the
// rounds first need them, and stopped when the pool goes. Rounds of one pool
// run one after another, each from the thread that owns the pool.
class CWorkPool {
 public:
  explicit CWorkPool(unsigned jobs);
  ~CWorkPool();
  CWorkPool(const CWorkPool&) = delete;
  CWorkPool& operator=(const CWorkPool&) = delete;
  unsigned Jobs() const { return m_nJobs; }

  // Runs helperBody on up to `helpers` of the pool's threads (fewer when no
  // more could be started) while the calling thread runs callerBody, and
  // returns when all of them have returned. Neither may throw.
  void Round(std::size_t helpers, const std::function<void()>& helperBody, const std::function<void()>& callerBody);

 private:
  struct CImpl;
  unsigned m_nJobs;
  CImpl* m_pImpl;
};

// Calls work(i) for every i in [0, count) on up to jobs threads and, on the
// calling thread, deliver(i) for each i in increasing order, each as soon as
// work(i) and every earlier deliver have finished. Work runs at most
// `window` items ahead of delivery, so results wait in memory for a bounded
// number of items. With jobs <= 1 (or count <= 1) no thread is started:
// work(i) and deliver(i) alternate on the calling thread.
//
// work must be safe to run on several threads at once (the calling thread
// runs some of it too, while it waits for the next item to deliver); deliver
// is never run concurrently with itself. An exception thrown by work(i) is
// rethrown on the calling thread in place of deliver(i), after which no further
// item is delivered (the threads finish the items they had begun).
void RunInOrder(unsigned jobs, std::size_t count, const std::function<void(std::size_t)>& work,
                const std::function<void(std::size_t)>& deliver, std::size_t window = 0);
// The same on the threads of pool (up to pool.Jobs() of them).
void RunInOrder(CWorkPool& pool, std::size_t count, const std::function<void(std::size_t)>& work,
                const std::function<void(std::size_t)>& deliver, std::size_t window = 0);

// Calls work(i) for every i in [0, count) on up to jobs threads, the calling
// thread among them, in no particular order, and returns when all are done.
// For work whose results are kept by index and looked at afterwards. With
// jobs <= 1 (or count <= 1) no thread is started. The first exception thrown
// by work is rethrown once the threads have stopped; items not yet begun
// are then left undone.
void RunAll(unsigned jobs, std::size_t count, const std::function<void(std::size_t)>& work);
// The same on the threads of pool.
void RunAll(CWorkPool& pool, std::size_t count, const std::function<void(std::size_t)>& work);
