#include "trace/trace_index.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <variant>

#include "trace/blf.h"
#include "trace/capture.h"
#include "trace_frames.h"

namespace tarvelo::trace {
namespace {

namespace fs = std::filesystem;
using testing_support::makeFrame;

// Frames enough for many checkpoints, of every kind the format tests use, in time order.
std::vector<TraceFrame> manyFrames(std::size_t n) {
    const std::vector<TraceFrame> kinds = testing_support::frameTable(true);
    std::vector<TraceFrame> frames;
    frames.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        TraceFrame f = kinds[i % kinds.size()];
        f.timeNs = 1'700'000'000'000'000'000 + static_cast<std::int64_t>(i) * 1'000'000;
        f.id = (f.id + static_cast<std::uint32_t>(i)) & (f.has(kExtended) ? 0x1FFFFFFF : 0x7FF);
        if (f.has(kError)) {
            f.id = 0x80;
        }
        frames.push_back(f);
    }
    return frames;
}

class TraceIndexTest : public testing::TestWithParam<TraceFormat> {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("tarvelo-trace-index-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string pathFor(TraceFormat format) {
        const char* suffix = format == TraceFormat::Candump   ? "log"
                             : format == TraceFormat::Asc     ? "asc"
                             : format == TraceFormat::Trc     ? "trc"
                             : format == TraceFormat::Blf     ? "blf"
                             : format == TraceFormat::Capture ? "tvcap"
                                                              : "csv";
        return (dir / (std::string("t.") + suffix)).string();
    }
    std::string write(TraceFormat format, const std::vector<TraceFrame>& frames) {
        const std::string path = pathFor(format);
        std::string error;
        auto writer = createTraceWriter(path, format, error);
        EXPECT_TRUE(writer) << error;
        writer->write(frames.data(), frames.size());
        EXPECT_TRUE(writer->finish());
        return path;
    }
    std::string writeText(const char* name, const std::string& text) {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::vector<TraceFrame> fullRead(const std::string& path, TraceFormat format,
                                            ReadSummary* summary = nullptr) {
        std::vector<TraceFrame> frames;
        const ReadSummary s =
            readTraceFile(path, format, [&](const TraceFrame& f) { frames.push_back(f); });
        if (summary) {
            *summary = s;
        }
        return frames;
    }
    static std::unique_ptr<TraceIndex> built(const std::string& path,
                                             std::optional<TraceFormat> format = {}) {
        std::string error;
        auto index = TraceIndex::open(path, format, error);
        EXPECT_TRUE(index) << error;
        if (index) {
            index->build();
        }
        return index;
    }

    fs::path dir;
};

// Row i of the index is frame i of a whole-file read: keys for every frame, and frames
// read back at checkpoints, across them and at the end.
TEST_P(TraceIndexTest, EveryFrameAsAWholeReadGivesIt) {
    const TraceFormat format = GetParam();
    const std::vector<TraceFrame> frames = manyFrames(3000);
    const std::string path = write(format, frames);
    ReadSummary summary;
    const std::vector<TraceFrame> all = fullRead(path, format, &summary);
    // GVRET has no error or remote frames: its writer leaves them out.
    const auto held = format != TraceFormat::Gvret
                          ? frames.size()
                          : static_cast<std::size_t>(std::count_if(
                                frames.begin(), frames.end(), [](const TraceFrame& f) {
                                    return !f.has(kError) && !f.has(kRemote);
                                }));
    ASSERT_EQ(all.size(), held);
    auto index = built(path, format);
    ASSERT_TRUE(index->complete());
    EXPECT_EQ(index->error(), "");
    ASSERT_EQ(index->frameCount(), all.size());
    EXPECT_EQ(index->skipped().summary(), summary.skipped.summary());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const FrameKey k = index->key(i);
        ASSERT_EQ(k.id, all[i].id) << i;
        ASSERT_EQ(k.channel, all[i].channel) << i;
        ASSERT_EQ(k.flags, all[i].flags) << i;
    }
    std::vector<TraceFrame> got;
    for (const auto& [first, count] : std::vector<std::pair<std::uint64_t, std::size_t>>{
             {0, 1}, {255, 2}, {256, 256}, {1000, 700}, {2990, 50}, {0, 3000}, {3000, 5}}) {
        ASSERT_TRUE(index->read(first, count, got));
        const std::size_t expect =
            std::min<std::size_t>(count, all.size() - std::min<std::size_t>(first, all.size()));
        ASSERT_EQ(got.size(), expect) << first;
        for (std::size_t j = 0; j < got.size(); ++j) {
            ASSERT_EQ(got[j], all[first + j]) << first + j;
        }
    }
    // Times: the first frame at or after a time, between frames and on one.
    EXPECT_EQ(index->frameAtOrAfter(all[1234].timeNs), 1234u);
    EXPECT_EQ(index->frameAtOrAfter(all[1234].timeNs - 1), 1234u);
    EXPECT_EQ(index->frameAtOrAfter(all[0].timeNs - 1'000'000'000), 0u);
    EXPECT_EQ(index->frameAtOrAfter(all.back().timeNs + 1), all.size());
    EXPECT_LE(index->memoryBytes(), 8 * all.size() + (2u << 20));
}

// Lines longer than the format's limit, placed so that many cross a block boundary of
// the index's whole pass (1 MiB) or of its re-reads from checkpoints (64 KiB from each
// checkpoint) and others fall inside a block: one rule holds for all of them, so the
// rows the index serves are the frames of a whole read, in every text format.
TEST_P(TraceIndexTest, LongLinesAcrossBlockBoundariesGiveTheSameRows) {
    const TraceFormat format = GetParam();
    if (format == TraceFormat::Blf || format == TraceFormat::Capture) {
        GTEST_SKIP() << "not a text format";
    }
    const std::string written = write(format, manyFrames(40'000));
    std::ifstream in(written, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::size_t limit = format == TraceFormat::Candump ? 200
                              : format == TraceFormat::Asc   ? 2048
                                                             : 1024;
    // Every 40th frame line again, padded with spaces past the limit (before its CR,
    // if any): the whole read and the index must agree on it wherever it falls.
    std::string out;
    std::size_t lineNo = 0;
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = text.find('\n', begin);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string_view line(text.data() + begin, end - begin);
        out.append(line);
        if (++lineNo % 40 == 0) {
            std::string_view body = line.substr(0, line.find_last_not_of("\r\n") + 1);
            std::string padded(body);
            padded.resize(std::max(body.size(), limit + 1 + lineNo % 7), ' ');
            padded.append(line.substr(body.size()));
            out.append(padded);
        }
        begin = end;
    }
    ASSERT_GT(out.size(), 2u << 20);
    const std::string path =
        writeText((std::string("long.") + (format == TraceFormat::Candump ? "log"
                                           : format == TraceFormat::Asc   ? "asc"
                                           : format == TraceFormat::Trc   ? "trc"
                                                                          : "csv"))
                      .c_str(),
                  out);
    const std::vector<TraceFrame> all = fullRead(path, format);
    auto index = built(path, format);
    ASSERT_TRUE(index->complete());
    ASSERT_EQ(index->frameCount(), all.size());
    std::vector<TraceFrame> got;
    for (std::uint64_t first = 0; first < all.size(); first += 1000) {
        ASSERT_TRUE(index->read(first, 1000, got));
        ASSERT_EQ(got.size(), std::min<std::size_t>(1000, all.size() - first)) << first;
        for (std::size_t j = 0; j < got.size(); ++j) {
            ASSERT_EQ(got[j], all[first + j]) << first + j;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TextFormats, TraceIndexTest,
                         testing::Values(TraceFormat::Candump, TraceFormat::Asc, TraceFormat::Trc,
                                         TraceFormat::Csv, TraceFormat::Gvret, TraceFormat::Blf,
                                         TraceFormat::Capture),
                         [](const auto& info) { return std::string(formatName(info.param)); });

class TraceIndexEdges : public TraceIndexTest {};

TEST_F(TraceIndexEdges, EmptyOneFrameNoLastNewlineAndBadLines) {
    auto empty = built(writeText("empty.log", ""));
    EXPECT_EQ(empty->frameCount(), 0u);
    EXPECT_TRUE(empty->complete());
    std::vector<TraceFrame> got;
    EXPECT_TRUE(empty->read(0, 10, got));
    EXPECT_TRUE(got.empty());

    auto one = built(writeText("one.log", "(1.000000) can0 123#11"));  // no line end
    ASSERT_EQ(one->frameCount(), 1u);
    ASSERT_TRUE(one->read(0, 5, got));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, 0x123u);

    const std::string path = writeText("bad.log",
                                       "(1.000000) can0 100#\n"
                                       "not a frame\n"
                                       "(2.000000) can1 200#22\n"
                                       "\n"
                                       "(3.000000) can0 300#33 T\n");
    auto bad = built(path);
    ASSERT_EQ(bad->frameCount(), 3u);
    EXPECT_EQ(bad->skipped().skipped, 1u);
    EXPECT_EQ(bad->skipped().where, (std::vector<std::uint64_t>{2}));
    EXPECT_EQ(bad->key(2).flags, kTx);
    EXPECT_EQ(bad->key(1).channel, 1);
    // A candump log's interface names, for an export that keeps them.
    using Names = std::vector<std::pair<std::uint8_t, std::string>>;
    EXPECT_EQ(bad->channelNames(), (Names{{0, "can0"}, {1, "can1"}}));
    auto named = built(writeText("named.log", "(1.000000) vcan0 100#\n(2.000000) any 200#\n"));
    EXPECT_EQ(named->channelNames(), (Names{{0, "vcan0"}, {1, "any"}}));
}

TEST_F(TraceIndexEdges, NotATraceOpensWithWhatCanBeRead) {
    std::string error;
    EXPECT_FALSE(TraceIndex::open((dir / "none.log").string(), {}, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
    EXPECT_FALSE(TraceIndex::open(writeText("x.bin", "?"), {}, error));
    EXPECT_NE(error.find("unknown trace format"), std::string::npos);
    auto text = built(writeText("readme.asc", "This is not\na trace at all\n"));
    EXPECT_EQ(text->frameCount(), 0u);
    EXPECT_EQ(text->error(), "");
}

// BLF objects straddle containers (the writer fills each to 128 KiB): every frame is
// still frame i of a whole read, also the ones that begin in one container and end in
// the next, and a file cut short in the middle of a container gives what it holds.
TEST_F(TraceIndexEdges, BlfAcrossContainersAndCutShort) {
    const std::vector<TraceFrame> frames = manyFrames(30'000);
    const std::string path = write(TraceFormat::Blf, frames);
    auto index = built(path);
    ASSERT_EQ(index->frameCount(), frames.size());
    std::vector<TraceFrame> got;
    for (std::uint64_t first = 0; first < frames.size(); first += 1237) {
        ASSERT_TRUE(index->read(first, 300, got));
        for (std::size_t j = 0; j < got.size(); ++j) {
            ASSERT_EQ(got[j], frames[first + j]) << first + j;
        }
    }
    fs::resize_file(path, fs::file_size(path) * 2 / 3);
    const std::vector<TraceFrame> kept = fullRead(path, TraceFormat::Blf);
    auto cut = built(path);
    ASSERT_EQ(cut->frameCount(), kept.size());
    ASSERT_TRUE(cut->read(kept.size() - 5, 10, got));
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got.back(), kept.back());
    auto notBlf = built(writeText("text.blf", "no BLF at all"));
    EXPECT_EQ(notBlf->frameCount(), 0u);
    EXPECT_EQ(notBlf->skipped().summary("bytes").empty(), false);
}

// Selected frames a batch at a time, and search both ways by identifier and data.
TEST_F(TraceIndexEdges, ReadSelectedAndFind) {
    const std::vector<TraceFrame> frames = manyFrames(3000);
    auto index = built(write(TraceFormat::Candump, frames));
    FrameSelection odd;
    odd.reset(frames.size());
    for (std::uint64_t f = 1; f < frames.size(); f += 2) {
        odd.select(f);
    }
    odd.finish();
    std::vector<TraceFrame> batch;
    std::vector<TraceFrame> all;
    std::uint64_t next = 100;
    while (readSelected(*index, next, 2000, &odd, batch, 64)) {
        all.insert(all.end(), batch.begin(), batch.end());
    }
    EXPECT_EQ(next, 2000u);
    ASSERT_EQ(all.size(), 950u);
    EXPECT_EQ(all.front(), frames[101]);
    EXPECT_EQ(all.back(), frames[1999]);

    const std::uint32_t id = frames[1234].id;
    std::uint64_t firstWithId = 0;
    while (frames[firstWithId].id != id) {
        ++firstWithId;
    }
    EXPECT_EQ(findFrame(*index, 0, true, id, DataPattern{}, nullptr), firstWithId);
    EXPECT_EQ(findFrame(*index, frames.size(), false, id, DataPattern{}, nullptr),
              std::optional<std::uint64_t>(
                  frames.size() - 1 -
                  (std::find_if(frames.rbegin(), frames.rend(),
                                [&](const TraceFrame& f) { return f.id == id; }) -
                   frames.rbegin())));
    const auto pattern = std::get<DataPattern>(DataPattern::parse("??"));
    const auto withData = findFrame(*index, 0, true, std::nullopt, pattern, &odd);
    ASSERT_TRUE(withData);
    EXPECT_TRUE(odd.selected(*withData));
    EXPECT_GT(frames[*withData].length, 0);
    EXPECT_FALSE(findFrame(*index, 0, true, 0x1FFFFFFFu - 1, DataPattern{}, nullptr));
}

// Reading while the build goes on: every frame indexed so far reads right at once.
TEST_F(TraceIndexEdges, ReadWhileBuilding) {
    const std::vector<TraceFrame> frames = manyFrames(100'000);
    const std::string path = write(TraceFormat::Candump, frames);
    std::string error;
    auto index = TraceIndex::open(path, {}, error);
    ASSERT_TRUE(index);
    std::thread builder([&] { index->build(); });
    std::vector<TraceFrame> got;
    while (!index->complete()) {
        const std::uint64_t n = index->frameCount();
        if (n > 0) {
            ASSERT_TRUE(index->read(n - 1, 1, got));
            ASSERT_EQ(got.size(), 1u);
            ASSERT_EQ(got[0], frames[n - 1]);
        }
    }
    builder.join();
    EXPECT_EQ(index->frameCount(), frames.size());
}

// Cancelled half-way: the build stops there, and what was indexed stays readable.
TEST_F(TraceIndexEdges, CancelHalfWay) {
    const std::vector<TraceFrame> frames = manyFrames(100'000);
    const std::string path = write(TraceFormat::Asc, frames);
    std::string error;
    auto index = TraceIndex::open(path, {}, error);
    ASSERT_TRUE(index);
    index->build([&] {
        if (index->bytesIndexed() > index->fileSize() / 2) {
            index->cancel();
        }
    });
    EXPECT_TRUE(index->complete());
    EXPECT_TRUE(index->cancelled());
    const std::uint64_t n = index->frameCount();
    EXPECT_GT(n, frames.size() / 3);
    EXPECT_LT(n, frames.size() * 2 / 3);
    EXPECT_LT(index->bytesIndexed(), index->fileSize());
    std::vector<TraceFrame> got;
    ASSERT_TRUE(index->read(n - 300, 300, got));
    ASSERT_EQ(got.size(), 300u);
    for (std::size_t j = 0; j < got.size(); ++j) {
        EXPECT_EQ(got[j], frames[n - 300 + j]);
    }
}

// Waits (without sleeping a fixed time) until `done` or the deadline.
template <class Done>
bool waitUntil(Done&& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Where each unit a following reader takes whole ends, with the frames complete there:
// a candump line, a capture record, a BLF top-level object (a container of objects).
std::vector<std::pair<std::size_t, std::size_t>> unitEnds(TraceFormat format,
                                                          const std::string& bytes) {
    std::vector<std::pair<std::size_t, std::size_t>> ends;
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) {
            v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
        }
        return v;
    };
    if (format == TraceFormat::Candump) {
        std::size_t frames = 0;
        for (std::size_t at = bytes.find('\n'); at != std::string::npos;
             at = bytes.find('\n', at + 1)) {
            ends.emplace_back(at + 1, ++frames);
        }
    } else if (format == TraceFormat::Capture) {
        std::size_t frames = 0;
        for (std::size_t at = kCaptureHeaderSize; at < bytes.size();) {
            const auto length = static_cast<unsigned char>(bytes[at]);
            const bool remote = (static_cast<unsigned char>(bytes[at + 1]) & kRemote) != 0;
            at += kCaptureRecordHead + (remote ? 0 : length);
            ends.emplace_back(at, ++frames);
        }
    } else {
        for (std::size_t at = u32(4); at + 16 <= bytes.size();) {
            const std::uint32_t size = u32(at + 8);
            at += size + size % 4;
            SkipReport ignored;
            ends.emplace_back(at, readBlf(bytes.substr(0, at), ignored).size());
        }
    }
    return ends;
}

class TraceIndexFollow : public TraceIndexTest {};

// A file that grows while it is followed, appended in pieces of ever other sizes, so
// that the ends fall inside lines, records, BLF headers and containers: after every
// append the index holds exactly the frames of the whole units there, each the frame
// a whole-file read of the finished file gives, and once the following stops it is the
// whole file's index.
TEST_P(TraceIndexFollow, AfterEveryAppendTheIndexHoldsTheWholeUnitsSoFar) {
    const TraceFormat format = GetParam();
    const std::vector<TraceFrame> frames = manyFrames(format == TraceFormat::Blf ? 8000 : 900);
    const std::string finished = write(format, frames);
    std::ifstream in(finished, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const std::vector<TraceFrame> all = fullRead(finished, format);
    const auto ends = unitEnds(format, bytes);
    ASSERT_EQ(ends.back(), std::make_pair(bytes.size(), all.size()));
    ASSERT_GT(ends.size(), format == TraceFormat::Blf ? 2u : 800u);

    const std::string path =
        (dir / (std::string("grow.") + (format == TraceFormat::Candump ? "log"
                                        : format == TraceFormat::Blf   ? "blf"
                                                                       : "tvcap")))
            .string();
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(out);
    std::string error;
    auto index = TraceIndex::openFollowing(path, format, error);
    ASSERT_TRUE(index) << error;
    EXPECT_TRUE(index->following());
    std::thread builder([&] { index->build(); });

    const std::vector<std::size_t> pieces =
        format == TraceFormat::Blf ? std::vector<std::size_t>{1, 7, 61, 499, 997, 3, 2039}
                                   : std::vector<std::size_t>{1, 2, 3, 5, 8, 13, 17, 29};
    // A filter that keeps up with the growth, as a following window's does.
    const FrameFilter filter = std::get<FrameFilter>(FrameFilter::parse("100-3FF ext"));
    FrameSelection growing;
    std::size_t at = 0;
    std::size_t unit = 0;
    std::vector<TraceFrame> got;
    for (std::size_t k = 0; at < bytes.size(); ++k) {
        const std::size_t n = std::min(pieces[k % pieces.size()], bytes.size() - at);
        ASSERT_EQ(std::fwrite(bytes.data() + at, 1, n, out), n);
        ASSERT_EQ(std::fflush(out), 0);
        at += n;
        index->notifyGrown();
        while (unit < ends.size() && ends[unit].first <= at) {
            ++unit;
        }
        const std::size_t expected = unit == 0 ? 0 : ends[unit - 1].second;
        ASSERT_TRUE(waitUntil([&] { return index->frameCount() >= expected; })) << at;
        ASSERT_EQ(index->frameCount(), expected) << "after " << at << " bytes";
        EXPECT_FALSE(index->complete());
        index->filterOn(filter, expected, growing);
        ASSERT_EQ(growing.frames(), expected);
        if (expected > 0 && k % 16 == 0) {
            const std::uint64_t first = expected > 300 ? expected - 300 : 0;
            ASSERT_TRUE(index->read(first, 300, got));
            ASSERT_EQ(got.size(), expected - first);
            for (std::size_t j = 0; j < got.size(); ++j) {
                ASSERT_EQ(got[j], all[first + j]) << first + j;
            }
            ASSERT_EQ(index->key(expected - 1).id, all[expected - 1].id);
        }
    }
    std::fclose(out);
    index->stopFollowing();
    builder.join();
    EXPECT_TRUE(index->complete());
    EXPECT_FALSE(index->following());
    EXPECT_EQ(index->error(), "");
    ASSERT_EQ(index->frameCount(), all.size());
    ASSERT_TRUE(index->read(0, all.size(), got));
    EXPECT_EQ(got, all);
    EXPECT_EQ(index->frameAtOrAfter(all[500].timeNs), 500u);

    FrameSelection whole;
    index->filter(filter, all.size(), whole);
    ASSERT_GT(whole.count(), 0u);
    ASSERT_EQ(growing.count(), whole.count());
    for (std::uint64_t i = 0; i < all.size(); ++i) {
        ASSERT_EQ(growing.selected(i), whole.selected(i)) << i;
        ASSERT_EQ(growing.rowOfFrame(i), whole.rowOfFrame(i)) << i;
    }
    for (std::uint64_t row = 0; row < whole.count(); ++row) {
        ASSERT_EQ(growing.frameOfRow(row), whole.frameOfRow(row)) << row;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, TraceIndexFollow,
                         testing::Values(TraceFormat::Candump, TraceFormat::Capture,
                                         TraceFormat::Blf),
                         [](const auto& info) { return std::string(formatName(info.param)); });

// A last line without its end waits while the file is followed, and is read as a whole
// read reads it once the following stops; a build waiting at the end stops at once when
// cancelled.
TEST_F(TraceIndexEdges, FollowingEndsWithTheLastLineOrACancel) {
    const std::string path = writeText("partial.log", "(1.000000) can0 123#11\n(2.000000) can0 12");
    std::string error;
    auto index = TraceIndex::openFollowing(path, std::nullopt, error);
    ASSERT_TRUE(index) << error;
    std::thread builder([&] { index->build(); });
    ASSERT_TRUE(waitUntil([&] { return index->frameCount() == 1; }));
    { std::ofstream(path, std::ios::binary | std::ios::app) << "4#22"; }
    index->stopFollowing();
    builder.join();
    EXPECT_TRUE(index->complete());
    EXPECT_EQ(index->frameCount(), 2u);
    EXPECT_EQ(index->key(1).id, 0x124u);

    auto waiting = TraceIndex::openFollowing(path, std::nullopt, error);
    std::thread stuck([&] { waiting->build(); });
    ASSERT_TRUE(waitUntil([&] { return waiting->frameCount() == 1; }));
    waiting->cancel();
    stuck.join();
    EXPECT_TRUE(waiting->complete());
}

}  // namespace
}  // namespace tarvelo::trace
