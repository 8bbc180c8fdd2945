#include "core/bus/transmit_schedule.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

namespace tarvelo {
namespace {

using Job = TransmitSchedule::Job;

Job job(std::uint32_t id, std::uint32_t periodMs, std::int32_t remaining, int channel = 0) {
    Job j;
    j.channel = channel;
    j.frame.id = id;
    j.periodUs = std::int64_t{periodMs} * 1000;
    j.remaining = remaining;
    return j;
}

// Every send as (millisecond, frame id), running the schedule at each whole millisecond
// of [from, to].
std::vector<std::pair<std::uint32_t, std::uint32_t>> run(TransmitSchedule& s, std::uint32_t from,
                                                         std::uint32_t to) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sends;
    for (std::uint32_t t = from; t != to + 1; ++t) {
        s.runDue(std::int64_t{t} * 1000,
                 [&](TransmitSchedule::JobId, const Job& j) { sends.emplace_back(t, j.frame.id); });
    }
    return sends;
}

using Sends = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

Sends operator+(Sends a, const Sends& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::map<std::uint32_t, std::vector<std::uint32_t>> byFrame(
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sends) {
    std::map<std::uint32_t, std::vector<std::uint32_t>> times;
    for (const auto& [t, id] : sends) {
        times[id].push_back(t);
    }
    return times;
}

TEST(TransmitScheduleTest, PeriodsCountsAndOneShotsTogether) {
    TransmitSchedule s(8);
    ASSERT_TRUE(s.set(0, job(0xA, 10, TransmitSchedule::kUntilStopped), 0));
    ASSERT_TRUE(s.set(1, job(0xB, 25, TransmitSchedule::kUntilStopped, 1), 0));
    ASSERT_TRUE(s.set(2, job(0xC, 0, 1), 5000));   // a one-shot
    ASSERT_TRUE(s.set(3, job(0xD, 10, 3), 2000));  // three sends
    const auto times = byFrame(run(s, 0, 100));
    EXPECT_EQ(times.at(0xA),
              (std::vector<std::uint32_t>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    EXPECT_EQ(times.at(0xB), (std::vector<std::uint32_t>{0, 25, 50, 75, 100}));
    EXPECT_EQ(times.at(0xC), (std::vector<std::uint32_t>{5}));
    EXPECT_EQ(times.at(0xD), (std::vector<std::uint32_t>{2, 12, 22}));
    EXPECT_EQ(s.size(), 2u) << "the one-shot and the counted job are done";
    EXPECT_EQ(s.nextDue(), 110'000);
}

TEST(TransmitScheduleTest, DisablingAndEnablingInTheMiddle) {
    TransmitSchedule s(4);
    s.set(0, job(0xA, 10, TransmitSchedule::kUntilStopped), 0);
    auto sends = run(s, 0, 35);
    s.remove(0);
    EXPECT_FALSE(s.contains(0));
    EXPECT_FALSE(s.nextDue());
    const auto quiet = run(s, 36, 49);
    EXPECT_TRUE(quiet.empty());
    s.set(0, job(0xA, 10, TransmitSchedule::kUntilStopped), 50'000);
    const auto again = run(s, 50, 70);
    EXPECT_EQ(byFrame(sends).at(0xA), (std::vector<std::uint32_t>{0, 10, 20, 30}));
    EXPECT_EQ(byFrame(again).at(0xA), (std::vector<std::uint32_t>{50, 60, 70}));
}

// A wake-up 47 ms late sends each overdue job once, then goes on one period from then:
// no burst of the missed sends.
TEST(TransmitScheduleTest, ALateWakeUpCatchesUpWithoutABurst) {
    TransmitSchedule s(4);
    s.set(0, job(0xA, 10, TransmitSchedule::kUntilStopped), 0);
    s.set(1, job(0xB, 3, TransmitSchedule::kUntilStopped), 0);
    EXPECT_EQ(s.runDue(0, [](TransmitSchedule::JobId, const Job&) {}), 2u);
    std::vector<std::uint32_t> late;
    EXPECT_EQ(s.runDue(47'000,
                       [&](TransmitSchedule::JobId, const Job& j) { late.push_back(j.frame.id); }),
              2u);
    EXPECT_EQ(late, (std::vector<std::uint32_t>{0xB, 0xA})) << "earliest due first";
    EXPECT_EQ(s.nextDue(), 50'000) << "B: 47 + 3";
    const auto times = byFrame(run(s, 48, 60));
    EXPECT_EQ(times.at(0xB), (std::vector<std::uint32_t>{50, 53, 56, 59}));
    EXPECT_EQ(times.at(0xA), (std::vector<std::uint32_t>{57}));
}

// The panel's jobs: the period is the least time since the last send, so a late send
// moves the next one; a period of 0 sends once per run, beside the other due jobs.
TEST(TransmitScheduleTest, PeriodsFromEachSendAndPeriodZeroOncePerRun) {
    TransmitSchedule s(4);
    Job fromSend = job(0xA, 10, 4);
    fromSend.keepPhase = false;
    s.set(0, fromSend, 0);
    s.set(1, job(0xB, 0, 3), 0);
    s.set(2, job(0xC, 0, 1), 0);
    std::vector<std::uint32_t> first;
    s.runDue(0, [&](TransmitSchedule::JobId, const Job& j) { first.push_back(j.frame.id); });
    EXPECT_EQ(first, (std::vector<std::uint32_t>{0xA, 0xB, 0xC}));
    Sends sends = run(s, 0, 0);
    sends = sends + run(s, 13, 13);
    const auto times = byFrame(sends + run(s, 20, 30));
    EXPECT_EQ(times.at(0xB), (std::vector<std::uint32_t>{0, 13})) << "one a run: 3 in all";
    EXPECT_EQ(times.at(0xA), (std::vector<std::uint32_t>{13, 23})) << "13 + 10, not 20";
    EXPECT_EQ(s.size(), 1u) << "A has one send left";
}

// Due times are microseconds: a 250 us period keeps its phase between whole
// milliseconds, and a late run sends once and goes on from the grid; a period counted
// from each send (the panel's) counts from the start of the send's millisecond.
TEST(TransmitScheduleTest, SubMillisecondDueTimes) {
    TransmitSchedule s(4);
    Job quarter = job(0xA, 0, TransmitSchedule::kUntilStopped);
    quarter.periodUs = 250;
    s.set(0, quarter, 100);
    Job fromSend = job(0xB, 1, 3);
    fromSend.keepPhase = false;
    s.set(1, fromSend, 1500);
    std::vector<std::pair<std::int64_t, std::uint32_t>> sends;
    const auto runAt = [&](std::int64_t us) {
        s.runDue(
            us, [&](TransmitSchedule::JobId, const Job& j) { sends.emplace_back(us, j.frame.id); });
    };
    for (std::int64_t us = 0; us <= 1100; us += 50) {
        runAt(us);
    }
    runAt(1580);  // 230 us late for A: once, then on its grid again
    runAt(1600);
    runAt(2000);
    runAt(2499);  // A more than a period behind: once, then one period from now
    using Sends = std::vector<std::pair<std::int64_t, std::uint32_t>>;
    EXPECT_EQ(sends, (Sends{{100, 0xA},
                            {350, 0xA},
                            {600, 0xA},
                            {850, 0xA},
                            {1100, 0xA},
                            {1580, 0xA},
                            {1580, 0xB},
                            {1600, 0xA},
                            {2000, 0xA},
                            {2000, 0xB},
                            {2499, 0xA}}));
    EXPECT_EQ(s.nextDue(), 2749) << "B is next due at 3000";
}

TEST(TransmitScheduleTest, ManyJobsComeInDueOrderAndTiesByTheirIds) {
    TransmitSchedule s(64);
    for (std::uint32_t id = 0; id < 64; ++id) {
        ASSERT_TRUE(s.set(id, job(id, 0, 1), ((id * 37) % 16) * 1000));
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> order;
    for (std::uint32_t t = 0; t < 16; ++t) {
        s.runDue(std::int64_t{t} * 1000, [&](TransmitSchedule::JobId id, const Job&) {
            order.emplace_back((id * 37) % 16, id);
        });
    }
    ASSERT_EQ(order.size(), 64u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_FALSE(s.set(64, job(1, 10, 1), 0)) << "beyond the capacity";
    EXPECT_FALSE(s.set(0, job(1, 10, 0), 0)) << "nothing to send";
    EXPECT_EQ(s.size(), 0u);
}

}  // namespace
}  // namespace tarvelo
