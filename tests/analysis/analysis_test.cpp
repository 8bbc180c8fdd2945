#include <gtest/gtest.h>

#include "analysis/bus_stats.h"
#include "analysis/decimate.h"
#include "analysis/frame_bits.h"
#include "analysis/frame_clock.h"
#include "analysis/id_table.h"

namespace tarvelo::analysis {
namespace {

TEST(FrameBits, WorkedExamples) {
    struct Case {
        bool extended;
        bool remote;
        std::uint32_t bytes;
        std::uint32_t plain;
        std::uint32_t worst;
    };
    const Case cases[] = {
        {false, false, 8, 111, 135}, {true, false, 8, 131, 160}, {false, false, 0, 47, 55},
        {true, false, 0, 67, 80},    {false, true, 8, 47, 55},   {false, false, 12, 111, 135},
    };
    for (const Case& c : cases) {
        const FrameBits b = classicFrameBits(c.extended, c.remote, c.bytes);
        EXPECT_EQ(b.plain, c.plain) << c.extended << c.remote << c.bytes;
        EXPECT_EQ(b.worstCase, c.worst) << c.extended << c.remote << c.bytes;
    }
    // A 500 kbit/s bus carrying 1,000 standard 8-byte frames a second: 22.2 % of it
    // without stuffing, 27 % at worst.
    const FrameBits b = classicFrameBits(false, false, 8);
    EXPECT_DOUBLE_EQ(1000.0 * b.plain / 500'000, 0.222);
    EXPECT_DOUBLE_EQ(1000.0 * b.worstCase / 500'000, 0.27);
}

constexpr std::int64_t kT0 = 1'765'533'600'000'000'000;
constexpr std::int64_t kMs = 1'000'000;

trace::TraceFrame frame(std::int64_t ms, std::uint32_t id, std::uint8_t channel = 0,
                        std::uint8_t flags = 0,
                        std::initializer_list<std::uint8_t> data = {1, 2, 3}) {
    trace::TraceFrame f;
    f.timeNs = kT0 + ms * kMs;
    f.id = id;
    f.channel = channel;
    f.flags = flags;
    std::size_t i = 0;
    for (std::uint8_t b : data) {
        f.data[i++] = b;
    }
    f.length = f.dlc = static_cast<std::uint8_t>(data.size());
    return f;
}

// Rows by (channel, identifier, format); cycle times over the window; rates over whole
// seconds; time since last seen at the snapshot's "now".
TEST(IdTable, RowsCyclesRatesAndAge) {
    IdTable table;
    for (int k = 0; k < 30; ++k) {
        table.add(frame(k * 100, 0x100));         // every 100 ms
        table.add(frame(k * 100 + 7, 0x100, 1));  // the same id on CAN2
        table.add(frame(k * 100, 0x100, 0, trace::kExtended));
    }
    table.add(frame(3000, 0x200));
    table.add(frame(3010, 0x200));
    table.add(frame(3040, 0x200));
    std::vector<IdRow> rows;
    table.snapshot(kT0 + 3500 * kMs, rows);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].id, 0x100u);
    EXPECT_EQ(rows[1].channel, 1);
    EXPECT_TRUE(rows[2].extended);
    EXPECT_EQ(rows[0].count, 30u);
    EXPECT_DOUBLE_EQ(rows[0].cycleLastMs, 100);
    EXPECT_DOUBLE_EQ(rows[0].cycleMeanMs, 100);
    EXPECT_DOUBLE_EQ(rows[0].framesPerSecond, 10);
    EXPECT_EQ(rows[0].sinceLastMs, 600);
    EXPECT_DOUBLE_EQ(rows[3].cycleMinMs, 10);
    EXPECT_DOUBLE_EQ(rows[3].cycleMaxMs, 30);
    EXPECT_DOUBLE_EQ(rows[3].cycleMeanMs, 20);
    EXPECT_EQ(rows[3].sinceLastMs, 460);
    // Quiet for two seconds: no rate any more.
    table.snapshot(kT0 + 6000 * kMs, rows);
    EXPECT_EQ(rows[0].framesPerSecond, 0);
    table.clear();
    table.snapshot(kT0, rows);
    EXPECT_TRUE(rows.empty());
}

// The window holds the last kWindow intervals: an early long gap falls out of it.
TEST(IdTable, TheCycleWindowSlides) {
    IdTable table;
    table.add(frame(0, 0x1));
    std::int64_t t = 1000;  // a 1 s gap first
    for (std::size_t k = 0; k < IdTable::kWindow + 1; ++k, t += 10) {
        table.add(frame(t, 0x1));
    }
    std::vector<IdRow> rows;
    table.snapshot(kT0 + t * kMs, rows);
    EXPECT_DOUBLE_EQ(rows[0].cycleMaxMs, 10);
}

TEST(IdTable, ChangedBytesAreStamped) {
    IdTable table;
    table.add(frame(0, 0x1, 0, 0, {1, 2, 3}));
    table.add(frame(10, 0x1, 0, 0, {1, 9, 3}));
    table.add(frame(20, 0x1, 0, 0, {1, 9, 3, 4}));
    std::vector<IdRow> rows;
    table.snapshot(kT0 + 20 * kMs, rows);
    const auto& changed = rows[0].byteChangedNs;
    EXPECT_EQ(changed[0], 0) << "never changed";
    EXPECT_EQ(changed[1], kT0 + 10 * kMs);
    EXPECT_EQ(changed[2], 0);
    EXPECT_EQ(changed[3], kT0 + 20 * kMs) << "a new byte counts as changed";
}

TEST(IdTable, ThousandsOfIdentifiers) {
    IdTable table;
    for (std::uint32_t id = 0; id < 5000; ++id) {
        table.add(frame(id, id, static_cast<std::uint8_t>(id % 2)));
        table.add(frame(id + 1, id, static_cast<std::uint8_t>(id % 2)));
    }
    std::vector<IdRow> rows;
    table.snapshot(kT0, rows);
    ASSERT_EQ(rows.size(), 5000u);
    for (std::uint32_t id = 0; id < 5000; ++id) {
        ASSERT_EQ(rows[id].id, id);
        ASSERT_EQ(rows[id].count, 2u);
    }
}

}  // namespace
}  // namespace tarvelo::analysis

namespace tarvelo::analysis {
namespace {

// A 500 kbit/s bus carrying 1,000 standard 8-byte frames a second on CAN1, a few error
// frames among them; CAN2 quiet.
TEST(BusStats, RatesLoadAndErrorClasses) {
    BusStats stats;
    const std::int64_t t0 = 1'765'533'600'000'000'000;
    for (int i = 0; i <= 2000; ++i) {
        trace::TraceFrame f;
        f.timeNs = t0 + static_cast<std::int64_t>(i) * 1'000'000;
        f.id = 0x123;
        f.length = f.dlc = 8;
        stats.add(f);
    }
    trace::TraceFrame error;
    error.flags = trace::kError;
    error.id = 0x40 | 0x80;  // bus-off and bus error
    error.timeNs = t0 + 2'000'500'000;
    stats.add(error);
    const ChannelStats can1 = stats.channel(0, t0 + 2'001'000'000);
    EXPECT_DOUBLE_EQ(can1.framesPerSecond, 1000);
    EXPECT_DOUBLE_EQ(can1.peakFramesPerSecond, 1000);
    EXPECT_DOUBLE_EQ(BusStats::load(can1, 500'000, false), 0.222);
    EXPECT_DOUBLE_EQ(BusStats::load(can1, 500'000, true), 0.27);
    EXPECT_EQ(can1.frames, 2002u);
    EXPECT_EQ(can1.errorFrames, 1u);
    EXPECT_EQ(can1.errorsByClass[6], 1u);
    EXPECT_EQ(can1.errorsByClass[7], 1u);
    EXPECT_EQ(can1.errorsByClass[0], 0u);
    EXPECT_EQ(stats.channel(1, t0).frames, 0u);
    // Quiet for two seconds: no rate, the peak stays.
    const ChannelStats later = stats.channel(0, t0 + 5'000'000'000);
    EXPECT_EQ(later.framesPerSecond, 0);
    EXPECT_DOUBLE_EQ(later.peakFramesPerSecond, 1000);
    EXPECT_EQ(BusStats::load(later, 0, false), 0);
}

// CAN FD frames take the bus for their arbitration at the nominal rate and their data
// phase at the data rate: 1,000 standard 64-byte frames with BRS a second at 500 kbit/s
// and 2 Mbit/s take 333 us each (29 + 550 / 4 = 166.5 nominal bits' time), 33.3 %;
// with the data rate unknown they count at the nominal rate.
TEST(BusStats, FdFramesCountTheirDataPhaseAtTheDataRate) {
    const std::int64_t t0 = 1'765'533'600'000'000'000;
    const auto run = [&](BusStats& stats) {
        for (int i = 0; i <= 1000; ++i) {
            trace::TraceFrame f;
            f.timeNs = t0 + static_cast<std::int64_t>(i) * 1'000'000;
            f.flags = trace::kFd | trace::kBrs;
            f.length = 64;
            f.dlc = 15;
            stats.add(f);
        }
        return stats.channel(0, t0 + 1'000'000'000);
    };
    BusStats known;
    known.setBitRates(0, 500'000, 2'000'000);
    const ChannelStats s = run(known);
    EXPECT_NEAR(BusStats::load(s, 500'000, false), 0.333, 1e-9);
    // At worst a stuff bit in four: 17 / 4 = 4 in the arbitration, (5 + 512) / 4 = 129 in
    // the data: 29 + 4 + (550 + 129) / 4 = 202.75 bits' time.
    EXPECT_NEAR(BusStats::load(s, 500'000, true), 0.4055, 1e-9);
    BusStats unknown;
    EXPECT_NEAR(BusStats::load(run(unknown), 500'000, false), 1.158, 1e-9);
}

}  // namespace
}  // namespace tarvelo::analysis

namespace tarvelo::analysis {
namespace {

// Per pixel column the lowest and highest value survive, in time order, with the
// nearest point outside the range on each side.
// Now on the frames' clock: the wall clock while frames arrive within a second of their
// stamps; their own clock when it is another (an hour behind, or ahead), following a
// clock that steps within a window.
TEST(FrameClock, FollowsTheClockThatStampedTheFrames) {
    constexpr std::int64_t kS = 1'000'000'000;
    constexpr std::int64_t kWall = 1'800'000'000 * kS;
    FrameClock clock;
    EXPECT_EQ(clock.now(kWall), kWall);
    clock.arrived(kWall - kS / 20, kWall);  // 50 ms of delivery: the same clock
    EXPECT_EQ(clock.now(kWall + kS), kWall + kS);
    for (const std::int64_t offset : {3600 * kS, -3600 * kS, 2 * kS}) {
        SCOPED_TRACE(offset);
        clock.reset();
        clock.arrived(kWall - offset - kS / 10, kWall);  // this one 100 ms late
        clock.arrived(kWall - offset + kS / 2, kWall + kS / 2);
        EXPECT_EQ(clock.now(kWall + kS), kWall - offset + kS);
    }
    // The frames' clock steps forward by a minute: followed at once; back by a minute
    // (they seem older): followed once a whole window has passed.
    for (const std::int64_t step : {60 * kS, -60 * kS}) {
        SCOPED_TRACE(step);
        clock.reset();
        std::int64_t frame = 0;
        for (std::int64_t t = 0; t <= 12; ++t) {
            frame = kWall - 3600 * kS + t * kS + (t >= 4 ? step : 0);
            clock.arrived(frame, kWall + t * kS);
            if (t == 6) {
                EXPECT_EQ(clock.now(kWall + t * kS), step > 0 ? frame : frame - step);
            }
        }
        EXPECT_EQ(clock.now(kWall + 12 * kS), frame);
    }
}

TEST(Decimation, KeepsEachColumnsExtremesInOrder) {
    std::vector<PlotPoint> points;
    std::uint32_t seed = 1;
    for (int i = 0; i < 100'000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        points.push_back({i * 0.01, static_cast<double>(seed >> 8) / 1e3});
    }
    points[50'123].v = 1e9;  // a one-sample spike
    std::vector<PlotPoint> out;
    const double t0 = 100.0, t1 = 900.0;
    const int columns = 400;
    decimateMinMax(points, t0, t1, columns, out);
    ASSERT_FALSE(out.empty());
    EXPECT_LE(out.size(), 4u * columns + 2);
    EXPECT_LT(out.front().t, t0);
    EXPECT_GT(out.back().t, t1);
    for (std::size_t i = 1; i < out.size(); ++i) {
        ASSERT_LT(out[i - 1].t, out[i].t);
    }
    const double perColumn = (t1 - t0) / columns;
    for (int c = 0; c < columns; ++c) {
        double low = 1e300, high = -1e300;
        for (const PlotPoint& p : points) {
            if (p.t >= t0 + c * perColumn && p.t < t0 + (c + 1) * perColumn && p.t <= t1) {
                low = std::min(low, p.v);
                high = std::max(high, p.v);
            }
        }
        bool sawLow = false, sawHigh = false;
        for (const PlotPoint& p : out) {
            sawLow |= p.v == low;
            sawHigh |= p.v == high;
        }
        ASSERT_TRUE(sawLow && sawHigh) << "column " << c;
    }
    bool spike = false;
    for (const PlotPoint& p : out) {
        spike |= p.v == 1e9;
    }
    EXPECT_TRUE(spike);

    decimateMinMax(points, 5.0, 5.0, columns, out);
    EXPECT_TRUE(out.empty()) << "an empty range";
    decimateMinMax({}, t0, t1, columns, out);
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace tarvelo::analysis
