#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "common/closing_set.hpp"

namespace corbelwick {
namespace {

TEST(ClosingSetTest, CloseEndsWhatIsRecordedAndRefusesWhatComesAfter) {
    ClosingSet<int> set;
    ASSERT_TRUE(set.add(1));
    ASSERT_TRUE(set.add(2));
    ASSERT_TRUE(set.add(3));
    set.remove(2);
    EXPECT_FALSE(set.closed());

    std::vector<int> ended;
    set.close([&](int member) { ended.push_back(member); });
    EXPECT_EQ(ended, (std::vector<int>{1, 3}));
    EXPECT_TRUE(set.closed());
    EXPECT_FALSE(set.add(4)) << "a member after the close escapes it";
    EXPECT_EQ(set.size(), 2u);

    // A later close ends those still recorded, and only those.
    set.remove(1);
    ended.clear();
    set.close([&](int member) { ended.push_back(member); });
    EXPECT_EQ(ended, (std::vector<int>{3}));
}

// Nothing escapes the end: whatever threads add while another closes, each member is
// either refused or ended.
TEST(ClosingSetTest, AMemberAddedDuringTheCloseIsEitherEndedOrRefused) {
    ClosingSet<int> set;
    constexpr int kRacers = 4;
    constexpr int kEach = 2000;
    std::atomic<bool> go{false};
    std::vector<std::vector<int>> accepted(kRacers);
    std::vector<std::thread> racers;
    for (int racer = 0; racer < kRacers; ++racer)
        racers.emplace_back([&, racer] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kEach; ++i) {
                int member = racer * kEach + i;
                if (set.add(member)) accepted[racer].push_back(member);
            }
        });
    std::set<int> ended;
    go = true;
    // Closed while they are adding, most likely; before or after, the promise is the same.
    while (set.size() < 100) std::this_thread::yield();
    set.close([&](int member) { ended.insert(member); });
    for (auto& racer : racers) racer.join();

    std::set<int> all_accepted;
    for (auto const& some : accepted) all_accepted.insert(some.begin(), some.end());
    EXPECT_EQ(all_accepted, ended);
}

// Nothing is ended after it is gone: a remove() that meets a close under way returns only
// once the close has finished ending, so its owner cannot give the member up before.
TEST(ClosingSetTest, RemoveWaitsForACloseThatIsEndingMembers) {
    ClosingSet<int> set;
    ASSERT_TRUE(set.add(7));
    std::promise<void> ending;
    std::promise<void> finish;
    std::atomic<bool> ended{false};
    std::thread closer([&] {
        set.close([&](int) {
            ending.set_value();
            finish.get_future().wait();
            ended = true;
        });
    });
    ending.get_future().wait();
    auto removed = std::async(std::launch::async, [&] {
        set.remove(7);
        return ended.load();
    });
    EXPECT_EQ(removed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    finish.set_value();
    EXPECT_TRUE(removed.get()) << "remove() returned while its member was being ended";
    closer.join();
}

}  // namespace
}  // namespace corbelwick
