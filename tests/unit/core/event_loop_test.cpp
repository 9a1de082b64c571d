/*
 * Checks that the loop runs tasks in order on its own thread, keeps timers by due time, survives a
 * throwing task and refuses work once stopped. Tests post from their own thread and then wait on a
 * promise before they look at results. The last test covers the watches that tell late work
 * whether its owner still lives.
 */
#include "core/event_loop.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "core/lifetime.hpp"

using namespace std::chrono_literals;
using tiquel::core::EventLoop;

namespace {

// Waits until the loop has run everything posted before this call.
void drain(EventLoop& loop) {
    // Capturing this local by reference holds because the wait keeps the frame alive until the
    // task has set it.
    std::promise<void> done;
    loop.post([&] { done.set_value(); });
    done.get_future().wait();
}

}  // namespace

TEST(EventLoop, RunsTasksInPostingOrder) {
    EventLoop loop;
    // No mutex is needed: the promise in drain orders these writes before the reads below.
    std::vector<int> seen;  // touched only on the loop thread
    for (int i = 0; i < 100; ++i) loop.post([&seen, i] { seen.push_back(i); });
    drain(loop);
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[std::size_t(i)], i);
}

TEST(EventLoop, TimersFireByDueTimeAndCanBeCancelled) {
    EventLoop loop;
    std::mutex m;
    std::vector<std::string> seen;
    std::promise<void> last;
    auto note = [&](std::string s) {
        std::lock_guard lock(m);
        seen.push_back(std::move(s));
    };
    // Posted first but due last, so it can release the test once the other notes are in.
    loop.post_after(60ms, [&] {
        note("60");
        last.set_value();
    });
    loop.post_after(20ms, [&] { note("20"); });
    const auto cancelled = loop.post_after(40ms, [&] { note("40"); });
    loop.post([&] { note("now"); });
    loop.cancel(cancelled);
    last.get_future().wait();
    std::lock_guard lock(m);
    EXPECT_EQ(seen, (std::vector<std::string>{"now", "20", "60"}));
}

TEST(EventLoop, AFailingTaskDoesNotStopTheLoop) {
    EventLoop loop;
    loop.post([] { throw std::runtime_error("falla"); });
    bool ran = false;
    loop.post([&] { ran = true; });
    drain(loop);
    EXPECT_TRUE(ran);
}

TEST(EventLoop, RefusesWorkAfterStop) {
    EventLoop loop;
    loop.stop();
    EXPECT_FALSE(loop.post([] {}));
    // A refused timer gets 0 instead of a usable id.
    EXPECT_EQ(loop.post_after(1ms, [] {}), 0u);
}

// Work that comes back after its object ended does nothing: the watch says so, after an
// explicit end and after the object is gone.
TEST(Lifetime, AWatchTellsWhetherItsObjectStillLives) {
    auto owner = std::make_unique<tiquel::core::Lifetime>();
    const auto watch = owner->watch();
    const auto copy = watch;
    EXPECT_TRUE(watch);
    EXPECT_TRUE(copy);
    owner->end();
    EXPECT_FALSE(watch);
    auto other = std::make_unique<tiquel::core::Lifetime>();
    const auto later = other->watch();
    other.reset();
    EXPECT_FALSE(later);
}
