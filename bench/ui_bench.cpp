// The frame list's costs, offscreen: the display tick's own work (the model update
// and the scroll, not the paint that follows), painting a full screen of rows, and
// the time from start to the shown main window.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QPixmap>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <chrono>
#include <memory>

#include "core/bus/shared_state.h"
#include "core/bus/view_state.h"
#include "ui/command_ids.h"
#include "ui/frame_list_model.h"
#include "ui/frame_list_view.h"
#include "ui/id_view.h"
#include "ui/language.h"
#include "ui/main_frame.h"

namespace tarvelo {
namespace {

// A classic row, or with `fd` a 64-byte CAN FD row with bit-rate switch.
LogEntry sampleEntry(std::uint32_t i, bool fd = false) {
    LogEntry e;
    e.frame.id = 0x18FEF100 + (i % 64);
    e.frame.flags = static_cast<std::uint8_t>((i % 3 == 0 ? trace::kExtended : 0) |
                                              (fd ? trace::kFd | trace::kBrs : 0));
    e.frame.length = fd ? 64 : 8;
    e.frame.dlc = fd ? 15 : 8;
    e.frame.deviceTicks = i * 7;
    for (std::size_t b = 0; b < e.frame.length; ++b) {
        e.frame.data[b] = static_cast<std::uint8_t>(i + b);
    }
    e.channel = i & 1;
    return e;
}

// 40,000 frames a second arrive: 4,000 per 100 ms tick, on top of a log that starts
// with 100,000 rows and wraps as the program's does.
void BM_DisplayTick(benchmark::State& state) {
    std::atomic<std::int32_t> count{0};
    FrameLog log(count);
    for (std::uint32_t i = 0; i < 100'000; ++i) {
        log.append(sampleEntry(i));
    }
    FrameListModel model(log);
    FrameListView view(&model);
    view.resize(1000, 600);
    view.show();
    g_listedRowCount = 0;
    model.setRowCount(displayTick(log).rows);
    QApplication::processEvents();
    std::uint32_t next = 100'000;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 4000; ++i) {
            log.append(sampleEntry(next++));
        }
        state.ResumeTiming();
        const DisplayUpdate update = displayTick(log);
        if (update.changed) {
            model.setRowCount(update.rows);
            view.scrollToBottom();
        }
        state.PauseTiming();
        QApplication::processEvents();  // the paint, not measured here
        state.ResumeTiming();
    }
    g_listedRowCount = 0;
}
BENCHMARK(BM_DisplayTick)->Unit(benchmark::kMicrosecond);

// One full repaint of a 1000x600 list of rows into a pixmap; arg 0 is the program's
// list, arg 1 a plain table view with the default delegate over the same model, arg 2
// the program's list of 64-byte CAN FD rows.
void BM_PaintFullScreen(benchmark::State& state) {
    std::atomic<std::int32_t> count{0};
    FrameLog log(count);
    const bool fd = state.range(0) == 2;
    for (std::uint32_t i = 0; i < 2000; ++i) {
        log.append(sampleEntry(i, fd));
    }
    FrameListModel model(log);
    std::unique_ptr<QTableView> view;
    if (state.range(0) != 1) {
        view = std::make_unique<FrameListView>(&model);
    } else {
        view = std::make_unique<QTableView>();
        view->setModel(&model);
        view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
    }
    view->resize(1000, 600);
    view->show();
    g_listedRowCount = 0;
    model.setRowCount(displayTick(log).rows);
    view->scrollToBottom();
    QApplication::processEvents();
    QPixmap pixmap(view->viewport()->size());
    int rows = 0;
    for (auto _ : state) {
        view->viewport()->render(&pixmap);
        rows = view->rowAt(view->viewport()->height() - 1) - view->rowAt(0) + 1;
    }
    state.counters["visible_rows"] = rows;
    state.SetLabel(state.range(0) == 0   ? "frame list"
                   : state.range(0) == 1 ? "plain QTableView"
                                         : "frame list, CAN FD rows");
    g_listedRowCount = 0;
}
BENCHMARK(BM_PaintFullScreen)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The per-identifier view's 100 ms tick with 2,000 identifiers known and 4,000 new
// frames (40,000 a second): draining its ring, summing up and the model update (as
// BM_DisplayTick, not the paint that follows, which paint_ms reports for the visible
// rows of a 1000x400 view).
void BM_IdViewTick(benchmark::State& state) {
    FrameFanout fanout;
    IdView view(fanout);
    view.resize(1000, 400);
    view.show();
    std::vector<trace::TraceFrame> frames(4000);
    std::int64_t t = 1'765'533'600'000'000'000;
    const auto fill = [&] {
        for (std::size_t i = 0; i < frames.size(); ++i) {
            trace::TraceFrame& f = frames[i];
            f.timeNs = (t += 25'000);
            f.id = static_cast<std::uint32_t>(0x100 + (i * 7) % 2000);
            f.channel = static_cast<std::uint8_t>(i % 2);
            f.length = f.dlc = 8;
            f.data[0] = static_cast<std::uint8_t>(t >> 20);
        }
    };
    for (int k = 0; k < 3; ++k) {  // every identifier known
        fill();
        fanout.publish(frames.data(), frames.size());
        view.tick(t);
    }
    QPixmap pixmap(view.table()->viewport()->size());
    double paintSeconds = 0;
    std::int64_t ticks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fill();
        fanout.publish(frames.data(), frames.size());
        state.ResumeTiming();
        view.tick(t);
        state.PauseTiming();
        const auto a = std::chrono::steady_clock::now();
        view.table()->viewport()->render(&pixmap);
        paintSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
        ++ticks;
        state.ResumeTiming();
    }
    state.counters["ids"] = view.model()->rowCount();
    state.counters["paint_ms"] = 1000.0 * paintSeconds / static_cast<double>(ticks);
}
BENCHMARK(BM_IdViewTick)->Unit(benchmark::kMillisecond);

// From constructing the main window to its being shown (offscreen).
void BM_StartToShownWindow(benchmark::State& state) {
    for (auto _ : state) {
        auto frame = std::make_unique<CMainFrame>();
        frame->show();
        benchmark::DoNotOptimize(QTest::qWaitForWindowExposed(frame.get()));
        QApplication::processEvents();
        state.PauseTiming();
        frame.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartToShownWindow)->Unit(benchmark::kMillisecond)->Iterations(10);

// A language switch of the main window with its panels shown, until every window has
// taken the new texts (the events of the switch processed): Chinese to English and back
// is two switches per iteration.
void BM_LanguageSwitch(benchmark::State& state) {
    auto frame = std::make_unique<CMainFrame>();
    for (int id : {kCmdTransmitList, kCmdIdView, kCmdStatistics, kCmdSignals}) {
        frame->action(id)->trigger();
    }
    frame->show();
    benchmark::DoNotOptimize(QTest::qWaitForWindowExposed(frame.get()));
    QApplication::processEvents();
    // The first switch also loads the translation.
    const auto before = std::chrono::steady_clock::now();
    applyLanguage(Language::English);
    QApplication::processEvents();
    QApplication::processEvents();
    state.counters["first_switch_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
            .count();
    applyLanguage(Language::Chinese);
    QApplication::processEvents();
    for (auto _ : state) {
        for (const Language language : {Language::English, Language::Chinese}) {
            applyLanguage(language);
            QApplication::processEvents();
            QApplication::processEvents();
        }
    }
    state.counters["seconds_per_switch"] = benchmark::Counter(
        2, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LanguageSwitch)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace tarvelo
