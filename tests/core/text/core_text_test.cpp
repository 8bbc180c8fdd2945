// The core's translation seam: texts as written without a translator, the window's
// translator's texts with one, arguments placed where the translation puts them.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "core/record/log_report.h"
#include "core/text/core_text.h"
#include "core/text/log_row.h"
#include "core/text/status_texts.h"

namespace tarvelo {
namespace {

// Every test shares the one process-wide translator, so TearDown removes it with an empty language
// and function; otherwise a table installed here would stay in force for later tests.
class CoreTextTest : public testing::Test {
  protected:
    void TearDown() override { setCoreTranslator({}, {}); }

    // A translator from a table, counting how often it is asked.
    void install(std::map<std::string, std::string> table) {
        // The counter is shared with the lambda through shared_ptr, so it stays alive as long as
        // the installed translator holds it, even after a later install points this member
        // elsewhere.
        asked = std::make_shared<std::atomic<int>>(0);
        setCoreTranslator("xx", [table = std::move(table), asked = asked](const char* source) {
            ++*asked;
            const auto it = table.find(source);
            // An empty result stands for "no translation"; the report-header test expects such a
            // text, like the CAN2 line, to stay as written.
            return it == table.end() ? std::string() : it->second;
        });
    }
    std::shared_ptr<std::atomic<int>> asked;
};

TEST_F(CoreTextTest, WithoutATranslatorTheTextsAreAsWritten) {
    const char* source = "  接收";
    // EXPECT_EQ on two const char* compares the pointers, so this checks that tr hands back the
    // caller's own pointer.
    EXPECT_EQ(CoreText::tr(source), source) << "the very same text, nothing copied";
    // Without a translator, %1 and %2 are filled in order, with CAN1 and then 3.
    EXPECT_EQ(CoreText::tr("%1：丢失%2帧", {"CAN1", "3"}), "CAN1：丢失3帧");
    EXPECT_EQ(coreLanguage(), "");
}

TEST_F(CoreTextTest, TheTranslatorsTextsReachRowsReportAndStatus) {
    install({{"  接收", "  Rx"},
             {" 扩展帧", " Ext"},
             {"CAN通信数据记录", "CAN record"},
             {"CAN1波特率：%1", "CAN1 bit rate: %1"},
             {"%1时%2分%3秒", "%1:%2:%3"},
             {"%1：丢失%2帧", "%2 frames lost at %1"}});
    LogEntry entry{};
    entry.direction = Direction::Received;
    entry.frame.flags = trace::kExtended;
    LogText cell;
    formatLogCell(0, entry, kColumnDirection, cell);
    EXPECT_EQ(cell.view(), "  Rx");
    formatLogCell(0, entry, kColumnFrameType, cell);
    EXPECT_EQ(cell.view(), " Ext");

    ReportInput input;
    input.baudText1 = "500Kbps";
    const std::string header = reportHeader(input);
    EXPECT_NE(header.find("\r\nCAN record\r\nCAN1 bit rate: 500Kbps\r\n"), std::string::npos)
        << header;
    EXPECT_NE(header.find("CAN2波特率："), std::string::npos) << "an unknown text stays as written";

    // 3,723,000 ms is 1 h 2 min 3 s, put through the translated "%1:%2:%3" pattern.
    EXPECT_EQ(elapsedText(3'723'000), "01:02:03");
    EXPECT_EQ(CoreText::tr("%1：丢失%2帧", {"CAN1", "3"}), "3 frames lost at CAN1")
        << "the arguments go where the translation puts them";
    EXPECT_EQ(coreLanguage(), "xx");
}

TEST_F(CoreTextTest, EachTextIsAskedForOnceAndItsTextStaysValidAcrossSwitches) {
    install({{"  接收", "  Rx"}});
    const char* first = CoreText::tr("  接收");
    const int after = asked->load();
    // This is a pointer comparison again: the second call returns the kept text, and the counter
    // shows the translator was not asked.
    EXPECT_EQ(CoreText::tr("  接收"), first);
    EXPECT_EQ(asked->load(), after) << "kept, not asked again";
    setCoreTranslator({}, {});
    EXPECT_STREQ(CoreText::tr("  接收"), "  接收");
    // STREQ reads through the pointer obtained before the translator was removed, so kept
    // translations must outlive a switch.
    EXPECT_STREQ(first, "  Rx") << "a text handed out before the switch is still readable";
}

// Four readers format the direction cell in a loop while the main thread installs and removes the
// translator 200 times. Every read must be one whole text, never a mix.
TEST_F(CoreTextTest, ThreadsTranslateWhileTheLanguageSwitches) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&stop] {
            LogEntry entry{};
            LogText cell;
            while (!stop) {
                formatLogCell(0, entry, kColumnDirection, cell);
                const std::string_view v = cell.view();
                // ASSERT inside the lambda returns only from the lambda, so it ends that reader's
                // loop on the first bad value.
                ASSERT_TRUE(v == "  接收" || v == "  Rx") << v;
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        if (i % 2 == 0) {
            install({{"  接收", "  Rx"}});
        } else {
            setCoreTranslator({}, {});
        }
    }
    stop = true;
    for (std::thread& t : readers) {
        t.join();
    }
}

}  // namespace
}  // namespace tarvelo
