#include "platform/WorkPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct CPoolCase {
  const char* name;
  unsigned jobs;
  std::size_t count;
  std::size_t window;
};

class RunInOrderTest : public ::testing::TestWithParam<CPoolCase> {};

// Items are delivered in order and exactly once whatever the threads and
// the window; work that finishes out of order (later items are quicker)
// still comes back in order.
TEST_P(RunInOrderTest, DeliversEveryItemOnceInOrder) {
  const CPoolCase& c = GetParam();
  std::vector<int> results(c.count, -1);
  std::vector<std::size_t> order;
  std::atomic<int> calls{0};
  const std::thread::id caller = std::this_thread::get_id();
  bool deliveredOnCaller = true;
  RunInOrder(
      c.jobs, c.count,
      [&](std::size_t i) {
        ++calls;
        if (i % 7 == 0) std::this_thread::yield();
        results[i] = static_cast<int>(i * 3);
      },
      [&](std::size_t i) {
        deliveredOnCaller = deliveredOnCaller && std::this_thread::get_id() == caller;
        EXPECT_EQ(results[i], static_cast<int>(i * 3));
        order.push_back(i);
      },
      c.window);
  EXPECT_EQ(calls.load(), static_cast<int>(c.count));
  ASSERT_EQ(order.size(), c.count);
  for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(deliveredOnCaller);
}

INSTANTIATE_TEST_SUITE_P(Pools, RunInOrderTest,
                         ::testing::Values(CPoolCase{"OneThread", 1, 50, 0}, CPoolCase{"Nothing", 8, 0, 0},
                                           CPoolCase{"OneItem", 8, 1, 0}, CPoolCase{"MoreThreadsThanItems", 16, 5, 0},
                                           CPoolCase{"Many", 8, 5000, 0}, CPoolCase{"WindowOfOne", 4, 300, 1},
                                           CPoolCase{"SmallWindow", 8, 1000, 3}),
                         [](const ::testing::TestParamInfo<CPoolCase>& p) { return std::string(p.param.name); });

// Work never runs further ahead of delivery than the window.
TEST(RunInOrder, WorkStaysWithinTheWindow) {
  std::atomic<std::size_t> delivered{0};
  std::atomic<bool> ahead{false};
  RunInOrder(
      8, 2000,
      [&](std::size_t i) {
        if (i >= delivered.load() + 10) ahead = true;
      },
      [&](std::size_t i) { delivered = i + 1; }, 10);
  EXPECT_FALSE(ahead.load());
}

// A delivery slower than the work: the workers run a window ahead and sleep
// until delivery has caught up; none is left asleep, and none runs further
// ahead than the window (never smaller than the threads), whatever its size.
TEST(RunInOrder, WorkersWaitingOnASlowDeliveryAreAllWoken) {
  for (const auto& [jobs, asked] : {std::pair<unsigned, std::size_t>{2, 1}, {3, 3}, {4, 5}, {8, 8}, {8, 16}, {8, 64}}) {
    const std::size_t window = std::max<std::size_t>(asked, jobs);
    SCOPED_TRACE(window);
    std::atomic<std::size_t> delivered{0};
    std::atomic<bool> ahead{false};
    std::vector<std::size_t> order;
    RunInOrder(
        jobs, 1500,
        [&](std::size_t i) {
          if (i >= delivered.load() + window) ahead = true;
        },
        [&](std::size_t i) {
          if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
          order.push_back(i);
          delivered = i + 1;
        },
        asked);
    EXPECT_FALSE(ahead.load());
    ASSERT_EQ(order.size(), 1500u);
    for (std::size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i);
  }
}

// An item's exception reaches the caller in that item's place: everything
// before it was delivered, nothing after it.
TEST(RunInOrder, AnItemsExceptionReachesTheCallerInItsPlace) {
  for (unsigned jobs : {1u, 6u}) {
    std::vector<std::size_t> order;
    EXPECT_THROW(RunInOrder(
                     jobs, 100,
                     [](std::size_t i) {
                       if (i == 40) throw std::runtime_error("item 40");
                     },
                     [&](std::size_t i) { order.push_back(i); }),
                 std::runtime_error)
        << jobs;
    ASSERT_EQ(order.size(), 40u) << jobs;
    EXPECT_EQ(order.back(), 39u) << jobs;
  }
}

TEST(RunInOrder, ADeliverExceptionStopsTheRun) {
  std::size_t last = 0;
  EXPECT_THROW(RunInOrder(
                   4, 100, [](std::size_t) {},
                   [&](std::size_t i) {
                     last = i;
                     if (i == 10) throw std::logic_error("deliver 10");
                   }),
               std::logic_error);
  EXPECT_EQ(last, 10u);
}

// Every item runs once, whatever the threads and however unequal the items.
TEST(RunAll, RunsEveryItemOnce) {
  for (const auto& [jobs, count] : {std::pair<unsigned, std::size_t>{1, 10}, {8, 0}, {8, 1}, {16, 5}, {8, 5000},
                                    {3, 1000}}) {
    std::vector<std::atomic<int>> runs(count);
    RunAll(jobs, count, [&](std::size_t i) {
      if (i % 97 == 0) std::this_thread::yield();
      ++runs[i];
    });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << jobs << " " << count << " " << i;
  }
}

TEST(RunAll, AnItemsExceptionReachesTheCaller) {
  for (unsigned jobs : {1u, 6u}) {
    EXPECT_THROW(RunAll(jobs, 500,
                        [](std::size_t i) {
                          if (i == 123) throw std::runtime_error("item 123");
                        }),
                 std::runtime_error)
        << jobs;
  }
}

// One pool through rounds of both kinds and of every size, an exception
// among them: every item runs once, each round's results come in order, the
// pool starts no more threads than its jobs allow, and keeps them.
TEST(WorkPool, RoundsOfEveryKindShareTheThreads) {
  for (unsigned jobs : {1u, 2u, 7u}) {
    SCOPED_TRACE(jobs);
    CWorkPool pool(jobs);
    std::mutex lock;
    std::set<std::thread::id> seen;
    auto note = [&] {
      std::lock_guard hold(lock);
      seen.insert(std::this_thread::get_id());
    };
    for (std::size_t count : {0, 1, 2, 50, 3, 1000, 6}) {
      std::vector<std::atomic<int>> runs(count);
      RunAll(pool, count, [&](std::size_t i) {
        note();
        ++runs[i];
      });
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << count << " " << i;
      std::vector<std::size_t> delivered;
      RunInOrder(
          pool, count, [&](std::size_t) { note(); }, [&](std::size_t i) { delivered.push_back(i); }, 4);
      ASSERT_EQ(delivered.size(), count);
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(delivered[i], i);
      EXPECT_THROW(RunAll(pool, count + 2, [](std::size_t i) {
                     if (i == 1) throw std::runtime_error("item 1");
                   }),
                   std::runtime_error);
    }
    // Its own threads and this one; a pool of one job has none.
    EXPECT_LE(seen.size(), jobs + 1);
    if (jobs == 1) {
      EXPECT_EQ(seen.size(), 1u);
    }
  }
}

TEST(ProcessorCount, AtLeastOne) { EXPECT_GE(ProcessorCount(), 1u); }

}  // namespace
