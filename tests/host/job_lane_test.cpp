// The lane the page's commands and the account calls run on: one thread, in
// order, a job's fault never stopping the next, and its end joining it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "host/commands/job_lane.h"

using reda::host::JobLane;
using namespace std::chrono_literals;

TEST(JobLane, RunsJobsInOrderOnOneThreadPastAFaultAndJoinsAtItsEnd) {
    std::mutex m;
    std::vector<int> ran;
    std::vector<std::thread::id> threads;
    std::atomic<bool> last_started{false}, last_done{false};
    {
        JobLane lane;
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(lane.submit([&, i] {
                {
                    std::lock_guard lock(m);
                    ran.push_back(i);
                    threads.push_back(std::this_thread::get_id());
                }
                if (i == 1) throw std::runtime_error("a fault in one job");
            }));
        }
        // Still running when the lane ends: it waits until the end has
        // begun (the lane is closed before it is joined).
        ASSERT_TRUE(lane.submit([&] {
            last_started = true;
            for (int i = 0; i < 5000 && !lane.closed(); ++i) std::this_thread::sleep_for(1ms);
            last_done = true;
        }));
        for (int i = 0; i < 5000 && !last_started; ++i) std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(last_started);
    }
    EXPECT_TRUE(last_done);  // the end waited for the running job
    ASSERT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
    for (auto id : threads) EXPECT_EQ(id, threads[0]);
    EXPECT_NE(threads[0], std::this_thread::get_id());
}

TEST(JobLane, OnceClosedQueuedJobsAreDroppedAndNewOnesRefused) {
    std::atomic<int> ran{0};
    std::atomic<bool> started{false};
    std::mutex gate;
    {
        JobLane lane;
        std::unique_lock hold(gate);
        ASSERT_TRUE(lane.submit([&] {
            started = true;
            std::lock_guard wait(gate);
            ++ran;
        }));
        for (int i = 0; i < 2000 && !started; ++i) std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(started);
        ASSERT_TRUE(lane.submit([&] { ++ran; }));  // queued behind the running one
        lane.close();
        EXPECT_FALSE(lane.submit([&] { ++ran; }));
        EXPECT_TRUE(lane.closed());
        hold.unlock();
    }
    EXPECT_EQ(ran, 1);  // the running job finished; the queued one never ran
}
