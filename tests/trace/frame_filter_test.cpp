#include "trace/frame_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace tarvelo::trace {
namespace {

// Holds just the three values FrameFilter::matches takes, so a test frame needs no data bytes.
struct Frame {
    std::uint32_t id;
    std::uint8_t channel;
    std::uint8_t flags;
};

// A few frames that tell the terms apart.
constexpr Frame kStd100{0x100, 0, 0};
constexpr Frame kStd1FF{0x1FF, 0, 0};
constexpr Frame kStd200{0x200, 0, 0};
constexpr Frame kStd7E8Can2{0x7E8, 1, 0};
constexpr Frame kStd7E8Tx{0x7E8, 0, kTx};
constexpr Frame kExt100{0x100, 0, kExtended};
constexpr Frame kRemote123{0x123, 0, kRemote};
constexpr Frame kErrorFrame{0x80, 0, kError | kExtended};
constexpr Frame kFd456Can2{0x456, 1, kFd | kBrs};

struct Case {
    const char* expression;
    std::vector<Frame> pass;
    std::vector<Frame> fail;
};

// Lets GoogleTest name a failing parameter by its expression rather than by its raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << '"' << c.expression << '"';
}

class FrameFilterTest : public ::testing::TestWithParam<Case> {};

TEST_P(FrameFilterTest, PassesWhatItSays) {
    const Case& c = GetParam();
    const auto parsed = FrameFilter::parse(c.expression);
    ASSERT_TRUE(std::holds_alternative<FrameFilter>(parsed)) << std::get<std::string>(parsed);
    const FrameFilter& f = std::get<FrameFilter>(parsed);
    for (const Frame& fr : c.pass) {
        EXPECT_TRUE(f.matches(fr.id, fr.channel, fr.flags)) << std::hex << fr.id;
    }
    for (const Frame& fr : c.fail) {
        EXPECT_FALSE(f.matches(fr.id, fr.channel, fr.flags)) << std::hex << fr.id;
    }
}

// Empty or separator-only expressions pass everything, and a bare identifier matches standard and
// extended frames alike. id:mask compares id & mask, so 0x7E8 & 0x7F0 gives 0x7E0, and mask 0
// passes all. ~ rejects a masked match, and that rejection wins over a range holding the id, as
// 100-1FF 100~7FF shows. can2 is channel index 1, and words and hex are case-insensitive. In std
// remote, ext data the standard data frame kStd100 also passes, so the words are not read as
// pairs.
INSTANTIATE_TEST_SUITE_P(
    Expressions, FrameFilterTest,
    ::testing::Values(
        Case{"", {kStd100, kErrorFrame, kFd456Can2}, {}}, Case{" , ", {kStd100}, {}},
        Case{"100", {kStd100, kExt100}, {kStd1FF}},
        Case{"100-1FF 7E8", {kStd100, kStd1FF, kRemote123, kStd7E8Can2}, {kStd200, kFd456Can2}},
        Case{"7E0:7F0 can2 rx", {kStd7E8Can2}, {kStd7E8Tx, kStd100}},
        Case{"7e0:7f0, CAN1", {kStd7E8Tx}, {kStd7E8Can2}},
        Case{"123~7FF 456~7FF", {kStd100, kErrorFrame}, {kRemote123, kFd456Can2}},
        Case{"100-1FF 100~7FF", {kStd1FF}, {kStd100, kExt100}},
        Case{"100:0", {kStd100, kStd200}, {}},
        Case{"std remote, ext data", {kRemote123, kExt100, kStd100}, {kErrorFrame}},
        Case{"error", {kErrorFrame}, {kStd100, kRemote123}}, Case{"fd", {kFd456Can2}, {kStd100}},
        Case{"classic tx", {kStd7E8Tx}, {kStd100, kFd456Can2}},
        Case{"1FFFFFFF", {{0x1FFFFFFF, 0, kExtended}}, {kStd100}}));

// Each message is checked by its start only, through rfind at position 0, and must hold no
// newline. Identifiers above 29 bits, such as 20000000, are refused.
TEST(FrameFilterErrors, OneLineSayingWhat) {
    const std::pair<const char*, const char*> cases[] = {
        {"1x3", "bad identifier '1x3'"},
        {"20000000", "bad identifier '20000000'"},
        {"123456789", "bad identifier '123456789'"},
        {"200-100", "range '200-100' runs backwards"},
        {"100-", "bad identifier in '100-'"},
        {":7FF", "bad identifier in ':7FF'"},
        {"can0", "channel 'can0' is not can1 to can64"},
        {"can65", "channel 'can65' is not can1 to can64"},
        {"rx ~", "bad identifier in '~'"},
    };
    for (const auto& [expression, start] : cases) {
        const auto parsed = FrameFilter::parse(expression);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << expression;
        const std::string& message = std::get<std::string>(parsed);
        EXPECT_EQ(message.rfind(start, 0), 0u) << expression << ": " << message;
        EXPECT_EQ(message.find('\n'), std::string::npos);
    }
}

// Message names from the caller's databases, looked up before hexadecimal.
TEST(FrameFilterNames, StandForTheirIdentifiers) {
    using Ids = std::vector<FrameFilter::NamedId>;
    // The second field of each NamedId is a channel bit mask: 0 stands for every channel, as EEC1
    // matching 0x100 on channel 1 shows, and 0b10 stands for the second channel only.
    const FrameFilter::NameLookup names = [](std::string_view name) {
        if (name == "Engine") {
            return Ids{{0x123, 0}};
        }
        if (name == "EEC1") {
            return Ids{{0xCF00400, 0}, {0x100, 0}};
        }
        if (name == "Brakes") {
            return Ids{{0x200, 0b10}};  // a database on the second channel only
        }
        return Ids{};
    };
    const auto engine = std::get<FrameFilter>(FrameFilter::parse("Engine can1", names));
    EXPECT_TRUE(engine.matches(0x123, 0, 0));
    EXPECT_FALSE(engine.matches(0x123, 1, 0));
    EXPECT_FALSE(engine.matches(0x124, 0, 0));
    // EEC1 is also valid hexadecimal, but the name is looked up first, so 0xEEC1 is not matched.
    const auto eec1 = std::get<FrameFilter>(FrameFilter::parse("EEC1", names));
    EXPECT_TRUE(eec1.matches(0xCF00400, 0, kExtended));
    EXPECT_TRUE(eec1.matches(0x100, 1, 0));
    EXPECT_FALSE(eec1.matches(0xEEC1, 0, kExtended)) << "the name, not the number";
    const auto brakes = std::get<FrameFilter>(FrameFilter::parse("Brakes", names));
    EXPECT_TRUE(brakes.matches(0x200, 1, 0));
    EXPECT_FALSE(brakes.matches(0x200, 0, 0)) << "0x200 is not Brakes on the first channel";
    // An unknown word that is not hex fails with a message listing the kinds of term accepted.
    const auto bad = FrameFilter::parse("Brake", names);
    ASSERT_TRUE(std::holds_alternative<std::string>(bad));
    EXPECT_EQ(std::get<std::string>(bad),
              "bad identifier 'Brake' (hexadecimal, up to 1FFFFFFF; a word such as rx, ext, "
              "can1; or a message name)");
}

TEST(DataPatternTest, WildcardsAnywhereInTheData) {
    const std::uint8_t data[] = {0x01, 0x12, 0xAB, 0x34, 0x56};
    const std::pair<const char*, bool> cases[] = {
        {"12 ?? 34", true}, {"12??34", true}, {"01", true}, {"?? ?? ?? ?? ??", true},
        {"12 34", false},   {"56 ??", false}, {"", true},   {"ab 34 56", true},
    };
    for (const auto& [text, hit] : cases) {
        const auto parsed = DataPattern::parse(text);
        ASSERT_TRUE(std::holds_alternative<DataPattern>(parsed)) << text;
        EXPECT_EQ(std::get<DataPattern>(parsed).matches(data, sizeof data), hit) << text;
    }
    for (const char* bad : {"1", "12 3", "GG", "1?"}) {
        EXPECT_TRUE(std::holds_alternative<std::string>(DataPattern::parse(bad))) << bad;
    }
}

}  // namespace
}  // namespace tarvelo::trace
