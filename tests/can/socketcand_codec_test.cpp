// The socketcand protocol codec: every message kind, both hex cases, fields missing
// and extra, garbage between and inside messages, messages split across reads.
#include "can/socketcand/socketcand_codec.h"

#include <gtest/gtest.h>

namespace tarvelo::socketcand {
namespace {

// Builds a classic data frame whose length is the byte count. Bytes past the length and the remote
// and error fields keep the Frame defaults.
Frame frame(std::uint32_t id, bool extended, std::vector<std::uint8_t> bytes,
            std::int64_t timeUs = 0) {
    Frame f;
    f.id = id;
    f.extended = extended;
    f.length = static_cast<std::uint8_t>(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        f.data[i] = bytes[i];
    }
    f.timeUs = timeUs;
    return f;
}

struct ParseCase {
    const char* inside;
    // The comments in the table below give the reason each malformed case is rejected.
    std::optional<Message::Kind> kind;  // nothing: not a well-formed message
};

TEST(SocketcandCodec, MessageKindsAndMalformedOnes) {
    // "bcmmode" parses as Other: it is well formed but not a kind the codec names. " error could
    // not open bus " is the text form of error; " error 004 1.000000 " in the next test is an
    // error frame.
    const ParseCase cases[] = {
        {" hi ", Message::Kind::Hi},
        {" ok ", Message::Kind::Ok},
        {" echo ", Message::Kind::Echo},
        {" rawmode ", Message::Kind::RawMode},
        {" open can0 ", Message::Kind::Open},
        {" error could not open bus ", Message::Kind::Error},
        {" frame 123 1.000000 11 ", Message::Kind::Frame},
        {" send 123 1 11 ", Message::Kind::Send},
        {" bcmmode ", Message::Kind::Other},
        {" hi there ", std::nullopt},                               // extra field
        {" open ", std::nullopt},                                   // missing bus
        {" frame 123 ", std::nullopt},                              // missing time
        {" frame 123 1.5 11 ", std::nullopt},                       // time needs six decimals
        {" frame 123 1.000000 1 ", std::nullopt},                   // half a byte
        {" frame 123 1.000000 112233445566778899 ", std::nullopt},  // nine bytes
        {" frame XYZ 1.000000 11 ", std::nullopt},
        {" frame 123456789 1.000000 11 ", std::nullopt},   // nine digits
        {" frame 123 1.000000 11 22 ", std::nullopt},      // data is one word
        {" send 123 2 11 ", std::nullopt},                 // fewer bytes than the DLC
        {" send 123 1 11 22 ", std::nullopt},              // more
        {" send 123 9 1 2 3 4 5 6 7 8 9 ", std::nullopt},  // DLC above 8
        {" send 123 1 123 ", std::nullopt},                // a byte of three digits
        {" send 123 ", std::nullopt},
        {" frame 40000FFF 0.000000  ", std::nullopt},  // flags say standard, id says not
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const ParseCase& c : cases) {
        const auto m = parseMessage(c.inside);
        ASSERT_EQ(m.has_value(), c.kind.has_value()) << "'" << c.inside << "'";
        if (m) {
            EXPECT_EQ(m->kind, *c.kind) << "'" << c.inside << "'";
        }
    }
    // For open, text is the bus name; for error, it is everything after the keyword.
    EXPECT_EQ(parseMessage(" open can1 ")->text, "can1");
    EXPECT_EQ(parseMessage(" error could not open bus ")->text, "could not open bus");
}

// Turns a frame into a remote request. The requested DLC goes into length while no data bytes are
// set.
Frame remoteOf(Frame f, std::uint8_t dlc) {
    f.remote = true;
    f.length = dlc;
    return f;
}

// An error frame carries its class in id, marked extended, with no data bytes.
Frame errorOf(std::uint32_t classes, std::int64_t timeUs) {
    Frame f = frame(classes, true, {}, timeUs);
    f.error = true;
    return f;
}

TEST(SocketcandCodec, WorkedExamplesOfFrames) {
    struct Case {
        const char* inside;
        Frame expected;
    };
    Frame remote = frame(0x123, false, {});
    remote.remote = true;
    Frame extRemote = frame(0x01ABCDEF, true, {});
    extRemote.remote = true;
    // The flag form of an error frame keeps its eight data bytes and stays standard, unlike
    // errorOf's daemon form.
    Frame error = frame(0x4, false, {0, 0, 0, 0, 0, 0, 0, 0}, 1'000'000);
    error.error = true;
    const Case cases[] = {
        {" frame 123 1700000000.250000 11223344 ",
         frame(0x123, false, {0x11, 0x22, 0x33, 0x44}, 1'700'000'000'250'000)},
        {" frame 1ABCDEF0 23.000001  ", frame(0x1ABCDEF0, true, {}, 23'000'001)},
        {" frame 00000005 5.000000 AA ", frame(0x5, true, {0xAA}, 5'000'000)},
        {" frame 7ff 0.000000 aabbccddeeff0011 ",
         frame(0x7FF, false, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x11})},
        {" frame 800 0.000000 01 ", frame(0x800, true, {0x01})},  // above 7FF
        // The SocketCAN flags in the identifier: remote, extended and remote, error.
        {" frame 40000123 0.000000  ", remote},
        {" frame C1ABCDEF 0.000000  ", extRemote},
        {" frame 20000004 1.000000 0000000000000000 ", error},
        // As the daemon writes remote and error frames: "rtr ID TIME DLC", "error CLASS TIME".
        {" rtr 6F0 2.000000 4 ", remoteOf(frame(0x6F0, false, {}, 2'000'000), 4)},
        {" rtr 1ABCDEF0 2.000000 0 ", remoteOf(frame(0x1ABCDEF0, true, {}, 2'000'000), 0)},
        {" rtr 00000005 2.000000 8 ", remoteOf(frame(0x5, true, {}, 2'000'000), 8)},
        {" error 004 1.000000 ", errorOf(0x4, 1'000'000)},
        {" sendrtr 6F0 3 ", remoteOf(frame(0x6F0, false, {}), 3)},
    };
    for (const Case& c : cases) {
        const auto m = parseMessage(c.inside);
        ASSERT_TRUE(m) << c.inside;
        EXPECT_EQ(m->frame, c.expected) << c.inside;
    }
}

TEST(SocketcandCodec, SendAsAClientWritesItUpperOrLowerCase) {
    // "a" is read as 0x0A, and lowercase hex is accepted as well.
    auto m = parseMessage(" send 7FF 2 a bb ");  // python-can writes bytes unpadded
    ASSERT_TRUE(m);
    EXPECT_EQ(m->frame, frame(0x7FF, false, {0x0A, 0xBB}));
    m = parseMessage(" send 1abcdef0 1 11 ");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->frame, frame(0x1ABCDEF0, true, {0x11}));
    // The one-digit id "5" is standard, while "00000005" above is extended.
    m = parseMessage(" send 5 0 ");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->frame, frame(0x5, false, {}));
}

TEST(SocketcandCodec, WrittenMessagesReadBack) {
    // The separator goes before each "<": a reader that skips one character after the
    // last whole message it parsed skips the separator, never a message's "<".
    struct Written {
        std::string text;
        const char* expected;
    };
    // Written ids are uppercase: three digits for standard, eight for extended, even 0x5 as
    // "00000005". Times have six decimals, and error classes are three digits, as in "040".
    const Written written[] = {
        {frameMessage(frame(0x123, false, {0x11, 0x22}, 1'700'000'000'250'000)),
         " < frame 123 1700000000.250000 1122 >"},
        {frameMessage(frame(0x5, true, {}, 23'000'001)), " < frame 00000005 23.000001  >"},
        // Remote and extended frames carry no flag bits in the identifier.
        {frameMessage(remoteOf(frame(0x6F0, false, {}, 1'000'000), 2)), " < rtr 6F0 1.000000 2 >"},
        {frameMessage(remoteOf(frame(0x1ABCDEF0, true, {}, 1'000'000), 8)),
         " < rtr 1ABCDEF0 1.000000 8 >"},
        {frameMessage(frame(0x1FFFFFFF, true, {0xAA}, 1'000'000)),
         " < frame 1FFFFFFF 1.000000 AA >"},
        {frameMessage(errorOf(0x40, 1'000'000)), " < error 040 1.000000 >"},
        {sendMessage(frame(0x1ABCDEF0, true, {0x01, 0xFF})), " < send 1ABCDEF0 2 01 FF >"},
        {sendMessage(remoteOf(frame(0x6F0, false, {}), 3)), " < sendrtr 6F0 3 >"},
        {openMessage("can0"), " < open can0 >"},
        {errorMessage("no such bus"), " < error no such bus >"},
    };
    for (const Written& w : written) {
        EXPECT_EQ(w.text, w.expected);
    }
    const std::vector<Frame> frames = {frame(0x0, false, {}),
                                       remoteOf(frame(0x123, false, {}), 0),
                                       remoteOf(frame(0x1ABCDEF0, true, {}), 5),
                                       frame(0x7FF, false, {1, 2, 3}),
                                       frame(0x1FFFFFFF, true, {1, 2, 3, 4, 5, 6, 7, 8}),
                                       frame(0x1, true, {9})};
    // Each frame is written both ways and fed to one decoder. The frame message keeps timeUs,
    // while the send message carries no time and reads back as 0.
    for (const Frame& f : frames) {
        std::vector<Message> out;
        Decoder d;
        d.feed(frameMessage(f) + sendMessage(f), out);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].frame, f);
        Frame sent = f;
        sent.timeUs = 0;
        EXPECT_EQ(out[1].frame, sent);
    }
    const Frame error = errorOf(0x20, 5'000'000);
    std::vector<Message> out;
    Decoder d;
    d.feed(frameMessage(error), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].frame, error);
}

TEST(SocketcandCodec, DecoderSplitsAcrossReadsAndSkipsGarbage) {
    // "<frame 1 2 3>" is malformed and counted. "< unclosed " meets the next "<" before any ">",
    // so it is dropped and "< echo >" is still parsed.
    const std::string stream =
        "< hi >\n  junk < ok >< frame 123 1.000000 11 ><frame 1 2 3>< rawmode >< unclosed "
        "< echo >";
    // Every split point gives the same messages.
    for (std::size_t split = 0; split <= stream.size(); ++split) {
        Decoder d;
        std::vector<Message> out;
        // Split 0 and split stream.size() each feed one empty piece, so empty input must also
        // leave the decoder's state intact.
        d.feed(std::string_view(stream).substr(0, split), out);
        d.feed(std::string_view(stream).substr(split), out);
        ASSERT_EQ(out.size(), 5u) << split;
        EXPECT_EQ(out[0].kind, Message::Kind::Hi);
        EXPECT_EQ(out[1].kind, Message::Kind::Ok);
        EXPECT_EQ(out[2].kind, Message::Kind::Frame);
        EXPECT_EQ(out[3].kind, Message::Kind::RawMode);
        EXPECT_EQ(out[4].kind, Message::Kind::Echo);
        EXPECT_EQ(d.dropped(), 2u) << "the bad frame and the unclosed message";
        // Bytes outside any message, such as the newline and "junk", count as skipped.
        EXPECT_GT(d.skippedBytes(), 0u);
    }
}

TEST(SocketcandCodec, AnOverlongMessageIsDroppedAndCountedWithoutGrowing) {
    // The million-byte message dwarfs the 64 given to the decoder. After the drop, the rest up to
    // its ">" is discarded, not parsed as a new message.
    Decoder d(64);
    std::vector<Message> out;
    d.feed("< frame " + std::string(1'000'000, 'A'), out);
    d.feed(" >< ok >", out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, Message::Kind::Ok);
    EXPECT_EQ(d.dropped(), 1u);
}

}  // namespace
}  // namespace tarvelo::socketcand
