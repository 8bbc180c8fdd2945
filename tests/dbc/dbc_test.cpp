/*
 * Tests the DBC reader, the signal codec and the CSV number text. The reader tests pass text to
 * parse, or a path to load, and check the LoadResult. They look at its database, at its errors
 * (each names a line and a 1-based column, and the rest of the file still loads) and at its notes
 * (one per kind of oddity, with a count). The codec tests build signals with sig, put them in a
 * Message and check decode, decodeAll, encode and encodeRaw against bytes worked out by hand,
 * including short frames and multiplexing. The last group checks plainNumber, valueText,
 * physicalText and signalDecimals.
 */
#include "dbc/dbc.h"
#include "dbc/signal_csv.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace tarvelo::dbc {
namespace {

// Every statement the reader takes, as tools write them.
constexpr std::string_view kSample = R"(VERSION "1.0"

NS_ :
	NS_DESC_
	CM_
	BA_DEF_
	VAL_TABLE_

BS_:

BU_: Engine Gateway

VAL_TABLE_ Gears 0 "P" 1 "R" 2 "N" 3 "D" ;

BO_ 256 EngineData: 8 Engine
 SG_ Speed : 0|16@1+ (0.01,0) [0|655.35] "km/h" Gateway
 SG_ Temp : 23|8@0- (1,-40) [-40|215] "degC" Gateway,Engine
 SG_ Gear : 24|2@1+ (1,0) [0|3] "" Gateway

BO_ 2566844901 Diag: 8 Gateway
 SG_ Value1 m1 : 16|16@1+ (1,0) [0|0] "" Engine
 SG_ Mode M : 0|8@1+ (1,0) [0|0] "" Engine
 SG_ Value2 m2 : 16|32@1- (0.5,1.5e1) [0|0] "" Engine
 SG_ Real : 32|32@1- (1,0) [0|0] "" Engine

BO_ 3221225472 VECTOR__INDEPENDENT_SIG_MSG: 0 Vector__XXX
 SG_ Orphan : 0|8@1+ (1,0) [0|0] "" Vector__XXX

CM_ "database comment";
CM_ BO_ 256 "Engine's
two-line comment";
CM_ SG_ 256 Speed "vehicle \"speed\"";
BA_DEF_ BO_ "GenMsgCycleTime" INT 0 10000;
BA_DEF_ BO_ "VFrameFormat" ENUM "StandardCAN","ExtendedCAN","reserved","StandardCAN_FD";
BA_DEF_DEF_ "GenMsgCycleTime" 0;
BA_DEF_DEF_ "VFrameFormat" "StandardCAN";
BA_ "GenMsgCycleTime" BO_ 256 100;
BA_ "VFrameFormat" BO_ 2566844901 3;
VAL_ 256 Gear 0 "P" 1 "R" 2 "N" 3 "D" ;
VAL_ 3221225472 Orphan 1 "x" ;
SIG_VALTYPE_ 2566844901 Real : 1;
)";

TEST(DbcReader, ReadsEveryStatement) {
    const LoadResult r = parse(kSample);
    // The streamed text is only evaluated when the assertion fails, so front() is only called on a
    // non-empty list.
    ASSERT_TRUE(r.errors.empty()) << r.errors.front().text();
    const Database& db = r.database;
    EXPECT_EQ(db.version, "1.0");
    EXPECT_EQ(db.nodes, (std::vector<std::string>{"Engine", "Gateway"}));
    ASSERT_EQ(db.messages.size(), 2u) << "the independent signals are skipped";

    // The lookup by identifier takes the extended flag as well; 256 is a standard identifier.
    const Message* engine = db.message(256, false);
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->name, "EngineData");
    EXPECT_EQ(engine->sender, "Engine");
    // The CM_ BO_ text spans two lines of kSample, and its line break is kept in the comment.
    EXPECT_EQ(engine->comment, "Engine's\ntwo-line comment");
    // Set by BA_ "GenMsgCycleTime" BO_ 256 100.
    EXPECT_EQ(engine->cycleTimeMs, 100u);
    // EngineData has no VFrameFormat value of its own, and the default is "StandardCAN".
    EXPECT_FALSE(engine->fd);
    const Signal* temp = engine->signal("Temp");
    ASSERT_TRUE(temp);
    // "23|8@0-" gives start bit 23, @0 gives Motorola order and '-' gives a signed value; the
    // offset comes from "(1,-40)".
    EXPECT_EQ(temp->startBit, 23u);
    EXPECT_EQ(temp->order, ByteOrder::BigEndian);
    EXPECT_TRUE(temp->isSigned);
    EXPECT_EQ(temp->offset, -40);
    EXPECT_EQ(temp->unit, "degC");
    // Receivers keep the order written in "Gateway,Engine".
    EXPECT_EQ(temp->receivers, (std::vector<std::string>{"Gateway", "Engine"}));
    // The escaped quotes of the CM_ SG_ text are unescaped.
    EXPECT_EQ(engine->signal("Speed")->comment, "vehicle \"speed\"");
    EXPECT_EQ(engine->signal("Gear")->values.at(3), "D");

    const Message* diag = db.message("Diag");
    ASSERT_TRUE(diag);
    EXPECT_TRUE(diag->extended);
    // 2566844901 is 0x80000000 + 0x18FEF1E5: the top bit marks the identifier as extended and is
    // removed from id.
    EXPECT_EQ(diag->id, 0x18FEF1E5u);
    EXPECT_EQ(db.message(0x18FEF1E5, true), diag);
    // The same number without the extended flag finds nothing.
    EXPECT_EQ(db.message(0x18FEF1E5, false), nullptr);
    // BA_ "VFrameFormat" value 3 picks the fourth ENUM entry, "StandardCAN_FD".
    EXPECT_TRUE(diag->fd);
    // Diag has no BA_ of its own, so the default of 0 applies.
    EXPECT_FALSE(diag->cycleTimeMs);
    EXPECT_TRUE(diag->signal("Mode")->isMultiplexor);
    EXPECT_EQ(diag->signal("Value1")->multiplexor, "Mode") << "the multiplexor came after it";
    // The offset is written as 1.5e1 in the file, which is 15.
    EXPECT_EQ(diag->signal("Value2")->offset, 15);
    // SIG_VALTYPE_ ... : 1 marks Real as a 32-bit float.
    EXPECT_EQ(diag->signal("Real")->type, ValueType::Float32);
}

// Each malformed statement is reported where it is, and skipped; the rest loads.
TEST(DbcReader, ErrorsNameTheLineAndColumnAndTheRestLoads) {
    // column is 1-based: "BO_ x Name" reports the 'x' at column 5. says is a substring the error
    // message must contain.
    struct Case {
        std::string_view statement;
        std::size_t column;
        std::string_view says;
    };
    const Case cases[] = {
        {" SG_ A : 0|8@1+ (1,0) [0|0] \"\" X", 2, "before any message"},
        {"BO_ x Name: 8 X", 5, "expected the identifier"},
        {"BO_ 1 M: 99 X", 10, "up to 64"},
        {" SG_ B : 0|8@2+ (1,0) [0|0] \"\" X", 14, "byte order"},
        {" SG_ B : 0|0@1+ (1,0) [0|0] \"\" X", 12, "no bits"},
        {" SG_ B : 0|8@1* (1,0) [0|0] \"\" X", 15, "'+' or '-'"},
        {" SG_ B : 0|8@1+ (1;0) [0|0] \"\" X", 19, "expected ','"},
        {" SG_ B : 508|8@1+ (1,0) [0|0] \"\" X", 10, "past 64 bytes"},
        {" SG_ B x7 : 0|8@1+ (1,0) [0|0] \"\" X", 2, "multiplexing mark"},
        {"SIG_VALTYPE_ 256 Speed : 1;", 26, "float needs 32"},
        {"CM_ XX_ \"c\";", 5, "BU_, BO_, SG_ or EV_"},
        {"42", 1, "cannot start"},
        {"CM_ \"unterminated", 5, "in quotes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        // A message first for those that need one, then the bad statement on line 4,
        // then one good message.
        const bool first = c.says == "before any message";
        std::string text = first ? "VERSION \"\"\n\n\n"
                                 : "BO_ 256 M: 8 X\n SG_ Speed : 0|16@1+ (1,0) [0|0] \"\" X\n\n";
        text +=
            std::string(c.statement) + "\nBO_ 512 Good: 8 X\n SG_ G : 0|8@1+ (1,0) [0|0] \"\" X\n";
        const LoadResult r = parse(text);
        // When the count is wrong, 1 % size shows the second error if there are two or more,
        // otherwise the first.
        ASSERT_EQ(r.errors.size(), 1u)
            << (r.errors.empty() ? "" : r.errors[1 % r.errors.size()].text());
        EXPECT_EQ(r.errors[0].line, 4u) << r.errors[0].text();
        EXPECT_EQ(r.errors[0].column, c.column) << r.errors[0].text();
        EXPECT_NE(r.errors[0].message.find(c.says), std::string::npos) << r.errors[0].text();
        ASSERT_TRUE(r.database.message("Good"));
        EXPECT_TRUE(r.database.message("Good")->signal("G"));
    }
}

// What real databases hold that a strict reading refuses is read as the common tools
// read it, and said in one note per kind for the file: an identifier above 0x7FF
// without the extended flag is extended; statements about messages or signals the file
// does not define, a message defined again and signals over 64 bits are left out;
// names starting with a digit and attribute values without quotes are read.
TEST(DbcReader, OdditiesOfRealDatabasesAreReadAndNotedOncePerKind) {
    const LoadResult r = parse(
        "BO_ 2048 Big: 8 X\n"
        " SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\n"
        "BO_ 419430400 Huge: 8 X\n"
        " SG_ T : 0|8@1+ (1,0) [0|0] \"\" X\n"
        "VAL_ 2048 Nope 1 \"a\" ;\n"
        "VAL_ 2048 Nada 1 \"a\" ;\n"
        "CM_ SG_ 99 S \"no such message\";\n"
        "VAL_ 2048 S 1 \"one\" ;\n"
        "BO_ 2048 Again: 8 X\n"
        " SG_ Other : 8|8@1+ (1,0) [0|0] \"\" X\n"
        "BO_ 300 Digits: 16 X\n"
        " SG_ 2ndGear : 0|8@1+ (1,0) [0|0] \"\" X\n"
        " SG_ Padding : 8|72@1+ (1,0) [0|0] \"\" X\n"
        " SG_ After : 80|8@1+ (1,0) [0|0] \"\" X\n"
        " SG_ After : 88|8@1+ (1,0) [0|0] \"\" X\n"
        " SG_ After : 96|8@1+ (1,0) [0|0] \"\" X\n"
        "BA_DEF_ BO_ \"Flag\" ENUM \"False\",\"True\";\n"
        "BA_ \"Flag\" BO_ 300 True;\n");
    // Everything here goes to the notes; none of it counts as an error.
    EXPECT_TRUE(r.errors.empty()) << r.errors.front().text();
    ASSERT_TRUE(r.database.message("Big"));
    EXPECT_TRUE(r.database.message("Big")->extended);
    // Only the flag is set; the identifier stays 2048 and does not get the top bit.
    EXPECT_EQ(r.database.message("Big")->id, 2048u);
    // The VAL_ for the defined signal S still applies after the two that were left out.
    EXPECT_EQ(r.database.message("Big")->signal("S")->values.at(1), "one");
    std::vector<std::string> notes;
    for (const Error& e : r.notes) {
        notes.push_back(std::to_string(e.line) + ": " + e.message);
    }
    // The duplicate message is dropped with its signals, so Other does not join Big.
    EXPECT_EQ(r.database.message("Big")->signalList.size(), 1u) << "Again's signals are not added";
    EXPECT_FALSE(r.database.message("Again"));
    ASSERT_TRUE(r.database.message("Digits"));
    EXPECT_TRUE(r.database.message("Digits")->signal("2ndGear"));
    // The 72-bit Padding is left out, but the signals after it still load.
    EXPECT_FALSE(r.database.message("Digits")->signal("Padding"));
    EXPECT_TRUE(r.database.message("Digits")->signal("After"));
    ASSERT_TRUE(r.database.message("Digits")->signal("After_3"));
    // The second and third After become After_2 and After_3 and keep their own start bits.
    EXPECT_EQ(r.database.message("Digits")->signal("After_2")->startBit, 88u);
    EXPECT_EQ(r.database.message("Digits")->signal("After_3")->startBit, 96u);
    // As strings, "12: ..." sorts before "1: ..." because '2' comes before ':', which gives the
    // order below.
    std::sort(notes.begin(), notes.end());
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "12: names that start with a digit were read as names",
                         "13: signals longer than 64 bits (reserved or padding fields) were left "
                         "out",
                         "15: signals named like an earlier one of their message were read as "
                         "NAME_2, NAME_3, ... (2 times)",
                         "18: attribute values without quotes (True, False, ...) were read as text",
                         "1: identifiers above 0x7FF without the extended flag were read as "
                         "extended (3 times)",
                         "5: statements about signals the file does not define were left out (2 "
                         "times)",
                         "7: statements about messages the file does not define were left out",
                         "9: messages defined again with an identifier already used were left "
                         "out (the first definition is kept)"}));
}

// A statement that lacks its ";" ends where the next line starts a statement: the next
// message and its signals are read as written, never added to the message before.
TEST(DbcReader, AStatementWithoutItsSemicolonNeverTakesTheNextMessage) {
    const LoadResult r = parse(
        "BO_ 256 M: 8 X\n"
        " SG_ Speed : 0|16@1+ (1,0) [0|0] \"\" X\n"
        "CM_ SG_ 256 Speed \"no semicolon\"\n"
        "BO_ 512 Good: 8 X\n"
        " SG_ G : 0|8@1+ (1,0) [0|0] \"\" X\n"
        "VAL_ 256 Speed 1 \"one\"\n"
        "BO_ 768 Third: 8 X\n"
        " SG_ T : 8|8@1+ (1,0) [0|0] \"\" X\n");
    ASSERT_EQ(r.errors.size(), 2u);
    EXPECT_EQ(r.errors[0].line, 4u) << r.errors[0].text();
    EXPECT_EQ(r.errors[1].line, 7u) << r.errors[1].text();
    ASSERT_TRUE(r.database.message("M"));
    // The unterminated comment did not pull the BO_ 512 line or its signal into M.
    EXPECT_EQ(r.database.message("M")->signalList.size(), 1u);
    ASSERT_TRUE(r.database.message("Good"));
    EXPECT_TRUE(r.database.message("Good")->signal("G"));
    ASSERT_TRUE(r.database.message("Third"));
    EXPECT_TRUE(r.database.message("Third")->signal("T"));
}

TEST(DbcReader, Latin1IsConvertedAndAMissingFileIsOneError) {
    // A lone 0xB0 byte is not valid UTF-8, so the text is read as Latin-1. The literal is split
    // after "\xB0" so that the hex escape does not take in the 'C'.
    const LoadResult r = parse(
        "BO_ 1 M: 8 X\n SG_ T : 0|8@1+ (1,0) [0|0] \"\xB0"
        "C\" X\n");
    ASSERT_TRUE(r.errors.empty());
    EXPECT_EQ(r.database.messages[0].signalList[0].unit,
              "\xC2\xB0"
              "C");
    // Text that is already UTF-8 is kept byte for byte, not converted a second time.
    const LoadResult utf8 = parse(
        "BO_ 1 M: 8 X\n SG_ T : 0|8@1+ (1,0) [0|0] \"\xC2\xB0"
        "C\" X\n");
    EXPECT_EQ(utf8.database.messages[0].signalList[0].unit,
              "\xC2\xB0"
              "C");
    // A file that cannot be opened gives exactly one error, "cannot open " followed by the path.
    const LoadResult missing = load("/nonexistent/file.dbc");
    ASSERT_EQ(missing.errors.size(), 1u);
    EXPECT_EQ(missing.errors[0].text(), "cannot open /nonexistent/file.dbc");
}

// A signal that runs past its message's length loads (it decodes from frames long
// enough) and is said in the notes, not among what could not be read.
TEST(DbcReader, ASignalPastItsMessagesEndIsNoted) {
    // Short has 2 bytes. Fits uses bits 0..7. Over uses bits 8..23, which is 3 bytes. BigEnd
    // starts at bit 23, the top bit of byte 2, and runs down through byte 2, so it also needs 3
    // bytes.
    const LoadResult r = parse(
        "BO_ 100 Short: 2 X\n"
        " SG_ Fits : 0|8@1+ (1,0) [0|0] \"\" X\n"
        " SG_ Over : 8|16@1+ (1,0) [0|0] \"\" X\n"
        " SG_ BigEnd : 23|8@0+ (1,0) [0|0] \"\" X\n");
    EXPECT_TRUE(r.errors.empty());
    ASSERT_EQ(r.database.messages.at(0).signalList.size(), 3u);
    ASSERT_EQ(r.notes.size(), 1u) << "one note per message";
    EXPECT_EQ(r.notes[0].text(),
              "message Short (2 bytes): signals Over, BigEnd need up to 3 bytes; each is decoded "
              "only from frames long enough");
    // With a single signal past the end, the note is worded in the singular and gives the exact
    // byte count.
    const LoadResult one = parse(
        "BO_ 100 Short: 2 X\n"
        " SG_ Over : 8|16@1+ (1,0) [0|0] \"\" X\n");
    ASSERT_EQ(one.notes.size(), 1u);
    EXPECT_EQ(one.notes[0].text(),
              "message Short (2 bytes): signal Over needs 3 bytes; it is decoded only from "
              "frames that long");
}

// Builds a signal named "S" with the given layout and scaling; every other field keeps its
// default.
Signal sig(std::uint32_t start, std::uint32_t length, ByteOrder order, bool isSigned = false,
           double factor = 1, double offset = 0) {
    Signal s;
    s.name = "S";
    s.startBit = start;
    s.length = length;
    s.order = order;
    s.isSigned = isSigned;
    s.factor = factor;
    s.offset = offset;
    return s;
}

// Worked out bit by bit; each encodes back to the same bytes.
TEST(DbcCodec, DecodesAndEncodesWorkedExamples) {
    constexpr auto LE = ByteOrder::LittleEndian;
    constexpr auto BE = ByteOrder::BigEndian;
    struct Case {
        const char* what;
        Signal signal;
        std::vector<std::uint8_t> data;
        std::int64_t raw;
        double physical;
    };
    // For "signed, extended", the 12 bits 0xFFF read as -1, and -1 * 0.5 + 10 = 9.5. For "Motorola
    // 16 bits", 0x1234 = 4660 and 4660 * 0.1 = 466. "signed Motorola" reads bits 3..0 of 0x08 as
    // 1000, which is -8. "Intel in an FD frame" covers bits 500..511, the last 12 bits of 64
    // bytes.
    const Case cases[] = {
        // bits 12..19: the high nibble of byte 1, then the low nibble of byte 2
        {"Intel across bytes", sig(12, 8, LE), {0x00, 0xF0, 0x0A}, 0xAF, 175},
        // MSB at byte 1 bit 4: byte 1 bits 4..0 (10101), byte 2 bits 7..5 (101)
        {"Motorola across bytes", sig(12, 8, BE), {0x00, 0x15, 0xA0}, 0xAD, 173},
        {"Motorola in one byte", sig(7, 8, BE), {0x5A}, 0x5A, 90},
        {"Motorola 16 bits", sig(7, 16, BE, false, 0.1), {0x12, 0x34}, 0x1234, 466.0},
        {"Intel 64 bits",
         sig(0, 64, LE),
         {1, 2, 3, 4, 5, 6, 7, 8},
         0x0807060504030201,
         0x0807060504030201 * 1.0},
        {"Motorola 64 bits",
         sig(7, 64, BE),
         {1, 2, 3, 4, 5, 6, 7, 8},
         0x0102030405060708,
         0x0102030405060708 * 1.0},
        {"signed, extended", sig(0, 12, LE, true, 0.5, 10), {0xFF, 0x0F}, -1, 9.5},
        {"signed, positive", sig(0, 12, LE, true), {0xFF, 0x07}, 2047, 2047},
        {"signed Motorola", sig(3, 4, BE, true), {0x08}, -8, -8},
        {"one bit", sig(13, 1, LE), {0x00, 0x20}, 1, 1},
        {"Intel in an FD frame", sig(500, 12, LE), std::vector<std::uint8_t>(64, 0xFF), 0xFFF,
         4095},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Message m;
        m.signalList.push_back(c.signal);
        // decode gives an empty optional when there is no value to read; each case here has one.
        const std::optional<Value> v = decode(m, m.signalList[0], c.data);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->raw, c.raw);
        EXPECT_DOUBLE_EQ(v->physical, c.physical);
        std::vector<std::uint8_t> out(c.data.size(), 0);
        // For the 64-byte frame, every bit is set and then only the signal's bits are cleared. The
        // encode below must set them back while leaving the other 500 bits alone.
        if (c.data.size() == 64) {
            out.assign(64, 0xFF);  // the other bits are set too
            encodeRaw(c.signal, 0, out);
        }
        // A 64-bit raw value is beyond a double's precision: written raw.
        ASSERT_TRUE(c.signal.length == 64
                        ? encodeRaw(c.signal, static_cast<std::uint64_t>(c.raw), out)
                        : encode(c.signal, c.physical, out));
        EXPECT_EQ(out, c.data);
    }
}

TEST(DbcCodec, FloatsValueTablesAndClamping) {
    Signal f = sig(0, 32, ByteOrder::LittleEndian);
    f.type = ValueType::Float32;
    Message m;
    m.signalList.push_back(f);
    std::array<std::uint8_t, 8> data{0x00, 0x00, 0xC0, 0x3F};  // 1.5f
    EXPECT_EQ(decode(m, m.signalList[0], data)->physical, 1.5);
    // With start bit 7 and Motorola order, the 64 bits fill the frame most significant byte first.
    Signal d = sig(7, 64, ByteOrder::BigEndian);
    d.type = ValueType::Float64;
    std::array<std::uint8_t, 8> out{};
    // encode returns false only when it cannot write; an 8-byte buffer holds all 64 bits.
    ASSERT_TRUE(encode(d, -2.25, out));
    EXPECT_EQ(out, (std::array<std::uint8_t, 8>{0xC0, 0x02, 0, 0, 0, 0, 0, 0}));
    m.signalList.push_back(d);
    EXPECT_EQ(decode(m, m.signalList[1], out)->physical, -2.25);

    Signal gear = sig(0, 2, ByteOrder::LittleEndian);
    gear.values = {{0, "P"}, {3, "D"}};
    m.signalList.push_back(gear);
    // The 2-bit signal reads 3 from 0x03, and the value table gives its text.
    std::array<std::uint8_t, 1> one{0x03};
    ASSERT_TRUE(decode(m, m.signalList[2], one)->text);
    EXPECT_EQ(*decode(m, m.signalList[2], one)->text, "D");
    // rawOfText looks a text up in the value table; an unknown text gives an empty optional.
    EXPECT_EQ(rawOfText(gear, "P"), 0);
    EXPECT_FALSE(rawOfText(gear, "X"));

    // Out-of-range values are clamped to what the bits hold.
    std::array<std::uint8_t, 2> two{};
    // 300 does not fit in an unsigned byte, so it is stored as 255.
    ASSERT_TRUE(encode(sig(0, 8, ByteOrder::LittleEndian), 300, two));
    EXPECT_EQ(two[0], 0xFF);
    // -300 is below the signed 8-bit minimum of -128, stored as 0x80.
    ASSERT_TRUE(encode(sig(0, 8, ByteOrder::LittleEndian, true), -300, two));
    EXPECT_EQ(two[0], 0x80);
    // 1.26 / 0.1 = 12.6, which rounds to raw 13 rather than being cut to 12.
    ASSERT_TRUE(encode(sig(0, 8, ByteOrder::LittleEndian, false, 0.1), 1.26, two));
    EXPECT_EQ(two[0], 13) << "to the nearest step";
}

// A frame shorter than the message: a signal beyond it is not present, never garbage;
// nor is one whose multiplexor selects another.
TEST(DbcCodec, ShortFramesAndMultiplexing) {
    const LoadResult r = parse(kSample);
    const Message* diag = r.database.message("Diag");
    ASSERT_TRUE(diag);
    std::vector<Decoded> values;
    // Mode = 2 selects Value2, so Value1 is not reported. Value2 reads bytes 2..5 as 0x10.
    const std::array<std::uint8_t, 8> mode2{2, 0, 0x10, 0, 0, 0, 0, 0};
    decodeAll(*diag, mode2, values);
    std::vector<std::string> names;
    for (const Decoded& d : values) {
        names.push_back(d.signal->name);
    }
    // The names follow the file's order (Value1, Mode, Value2, Real) with Value1 left out.
    EXPECT_EQ(names, (std::vector<std::string>{"Mode", "Value2", "Real"}));
    EXPECT_DOUBLE_EQ(values[1].value.physical, 0x10 * 0.5 + 15);
    // decodeAll refills values rather than appending: three values before, one after. Value2 needs
    // bytes 2..5 and Real bytes 4..7, so neither fits in the first three bytes.
    decodeAll(*diag, std::span(mode2).first(3), values);
    EXPECT_EQ(values.size(), 1u) << "only Mode fits in three bytes";
    // Mode = 1 selects Value1, read little-endian from bytes 2..3. Value2 and Real need more than
    // four bytes.
    const std::array<std::uint8_t, 4> mode1{1, 0, 0x34, 0x12};
    decodeAll(*diag, mode1, values);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].signal->name, "Value1") << "in the message's order";
    EXPECT_EQ(values[0].value.raw, 0x1234);
    // With no bytes at all, not even the multiplexor can be read, so Value1 gives no value.
    EXPECT_FALSE(decode(*diag, *diag->signal("Value1"), std::span(mode1).first(0)));
    std::array<std::uint8_t, 2> small{};
    // Value2 ends in byte 5, so a 2-byte buffer cannot hold it and encode returns false.
    EXPECT_FALSE(encode(*diag->signal("Value2"), 1, small)) << "too short: untouched";
}

TEST(DbcReader, ExtendedMultiplexingTakesItsRanges) {
    // Sub is selected by Top = 1 and is itself a multiplexor. SG_MUL_VAL_ widens Leaf's selection
    // to the ranges 5-5 and 7-9 of Sub.
    const LoadResult r = parse(
        "BO_ 1 M: 8 X\n"
        " SG_ Top M : 0|8@1+ (1,0) [0|0] \"\" X\n"
        " SG_ Sub m1M : 8|8@1+ (1,0) [0|0] \"\" X\n"
        " SG_ Leaf m5 : 16|8@1+ (1,0) [0|0] \"\" X\n"
        "SG_MUL_VAL_ 1 Sub Top 1-1;\n"
        "SG_MUL_VAL_ 1 Leaf Sub 5-5, 7-9;\n");
    ASSERT_TRUE(r.errors.empty()) << r.errors[0].text();
    const Message& m = r.database.messages[0];
    EXPECT_EQ(m.signal("Leaf")->multiplexor, "Sub");
    // Builds a frame of Top, Sub and a payload byte, and reports whether Leaf decodes from it.
    const auto leaf = [&](std::uint8_t top, std::uint8_t sub) {
        const std::array<std::uint8_t, 3> data{top, sub, 0x42};
        return decode(m, *m.signal("Leaf"), data).has_value();
    };
    EXPECT_TRUE(leaf(1, 5));
    // Sub = 8 falls inside the range 7-9.
    EXPECT_TRUE(leaf(1, 8));
    EXPECT_FALSE(leaf(1, 6));
    EXPECT_FALSE(leaf(2, 5)) << "Sub itself is multiplexed out";
}

// Physical values in the CSV: plain decimals, never an exponent.
TEST(SignalCsvNumbers, ArePlainDecimals) {
    // 1e21 is written out in full, -0.0 loses its sign, and 0.1 + 0.2 keeps the digits that tell
    // it apart from 0.3.
    const std::pair<double, const char*> cases[] = {
        {87.5, "87.5"},
        {12, "12"},
        {-0.001, "-0.001"},
        {1e-7, "0.0000001"},
        {-0.0, "0"},
        {1e21, "1000000000000000000000"},
        {0.1 + 0.2, "0.30000000000000004"},
        {NAN, "nan"},  // not empty: an empty cell is a signal the frame does not carry
        {INFINITY, "inf"},
        {-INFINITY, "-inf"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(plainNumber(value), text) << value;
    }
}

// Integer signals with whole factors and offsets are written exactly from their raw
// bits, all 64 of them; anything else as its physical value.
TEST(SignalCsvNumbers, IntegerValuesAreExactToTheLastDigit) {
    struct Case {
        const char* name;
        std::uint32_t length;
        bool isSigned;
        double factor, offset;
        std::int64_t raw;
        const char* text;
    };
    // "u16 whole scaling" is 65535 * 2 - 100 = 130970. Twice 2^64 - 1 does not fit in 64 bits, so
    // it is written from its physical double, which rounds to 2^65.
    const Case cases[] = {
        {"u64 all ones", 64, false, 1, 0, -1, "18446744073709551615"},
        {"u64 2^53 + 1", 64, false, 1, 0, 9007199254740993, "9007199254740993"},
        {"s64 lowest", 64, true, 1, 0, INT64_MIN, "-9223372036854775808"},
        {"u16 whole scaling", 16, false, 2, -100, 0xFFFF, "130970"},
        {"s8", 8, true, 1, 0, -5, "-5"},
        {"u64 times 2 overflows 64 bits", 64, false, 2, 0, -1, "36893488147419103232"},
        {"u8 tenths", 8, false, 0.1, 0, 3, "0.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Signal s;
        s.length = c.length;
        s.isSigned = c.isSigned;
        s.factor = c.factor;
        s.offset = c.offset;
        Value v;
        v.raw = c.raw;
        // Works out physical as the codec would. A signed raw is used as is; an unsigned raw is
        // masked to its length, so raw -1 at 64 bits is 2^64 - 1.
        const double raw =
            c.isSigned ? static_cast<double>(c.raw)
                       : static_cast<double>(static_cast<std::uint64_t>(c.raw) &
                                             (c.length >= 64 ? ~0ULL : (1ULL << c.length) - 1));
        v.physical = raw * c.factor + c.offset;
        // valueText chooses between exact raw digits and the physical value from the signal's
        // type, length and scaling.
        EXPECT_EQ(valueText(s, v), c.text);
    }
    Signal f;
    f.length = 32;
    f.type = ValueType::Float32;
    Value nan;
    nan.physical = NAN;
    // A float signal writes NaN as "nan", not from its raw bits.
    EXPECT_EQ(valueText(f, nan), "nan");
}

// A physical value shows the decimals its factor and offset give, in every view and
// the CSV: never the float noise of raw * factor + offset.
TEST(SignalCsvNumbers, PhysicalValuesHaveTheirFactorsDecimals) {
    struct Case {
        double factor;
        double offset;
        std::uint64_t raw;
        const char* text;
    };
    // The decimals come from factor and offset. 0.0625 has four, so 16 * 0.0625 prints as
    // "1.0000". 0.05 has two, so 126 * 0.05 prints as "6.30". 1/3 never ends and is cut at nine.
    const Case cases[] = {
        {0.1, 0, 29277, "2927.7"},  // once "2927.7000000000003"
        {0.1, 0, 568, "56.8"},      // once "56.800000000000004"
        {0.1, 0, 63, "6.3"},        // once "6.300000000000001"
        {1, 0, 5, "5"},
        {1, -40, 0, "-40"},
        {0.0625, 0, 3, "0.1875"},
        {0.0625, 0, 16, "1.0000"},  // the signal's resolution, also on whole values
        {0.05, 0, 126, "6.30"},
        {0.001, 0, 1234, "1.234"},
        {1, -0.5, 0, "-0.5"},   // the offset's decimals count too
        {0.1, -0.1, 1, "0.0"},  // no "-0.0"
        {0.000000001, 0, 1, "0.000000001"},
        {1.0 / 3.0, 0, 3, "1.000000000"},  // at most nine
    };
    for (const Case& c : cases) {
        Signal s;
        s.factor = c.factor;
        s.offset = c.offset;
        // The length is set so that only factor and offset decide the text.
        s.length = 32;
        EXPECT_EQ(physicalText(s, static_cast<double>(c.raw) * c.factor + c.offset), c.text)
            << c.factor << " " << c.offset << " " << c.raw;
    }
    Signal f;
    f.type = ValueType::Float32;
    // -1 means a float signal has no fixed count of decimals.
    EXPECT_EQ(signalDecimals(f), -1);
    // physicalText then falls back to plainNumber.
    EXPECT_EQ(physicalText(f, 0.1f), plainNumber(0.1f)) << "a float signal's own digits";
}

}  // namespace
}  // namespace tarvelo::dbc
