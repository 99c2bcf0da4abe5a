#include "readers/block_hand_over.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quarrow::readers {
namespace {

// The converting side sees every set filled before the end or the failure,
// in the order filled, and only then the end or the failure as thrown.
TEST(BlockHandOver, SetsComeInTheOrderFilledBeforeTheEndOrTheFailure) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failure" : "end");
    BlockHandOver hand(2);
    std::vector<size_t> fetched;
    std::thread fetcher([&] {
      for (int block = 0; block < 5; ++block) {
        const std::optional<size_t> set = hand.take_free();
        ASSERT_TRUE(set);
        fetched.push_back(*set);
        hand.put_filled(*set);
      }
      if (fails)
        hand.put_failure(std::make_exception_ptr(std::runtime_error("fetch failed")));
      else
        hand.put_end();
    });
    std::vector<size_t> taken;
    bool failed = false;
    try {
      while (const std::optional<size_t> set = hand.take_filled()) {
        taken.push_back(*set);
        hand.give_back(*set);
      }
    } catch (const std::runtime_error& e) {
      failed = true;
      EXPECT_STREQ(e.what(), "fetch failed");
    }
    fetcher.join();
    EXPECT_EQ(failed, fails);
    EXPECT_EQ(taken, fetched);
    EXPECT_EQ(taken.size(), 5u);
  }
}

// A fetching thread waiting for a free set ends once the converting side
// stops (it left early: a value cut off, a failure of its own).
TEST(BlockHandOver, StopEndsAFetcherWaitingForAFreeSet) {
  BlockHandOver hand(1);
  std::optional<size_t> second = 0;
  std::thread fetcher([&] {
    const std::optional<size_t> set = hand.take_free();
    ASSERT_TRUE(set);
    hand.put_filled(*set);
    second = hand.take_free();  // waits: the only set is not given back
  });
  ASSERT_TRUE(hand.take_filled());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  hand.stop();
  fetcher.join();
  EXPECT_FALSE(second);
}

}  // namespace
}  // namespace quarrow::readers
