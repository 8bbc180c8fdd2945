// CAN databases in the DBC format: reading one, and decoding and encoding the signals
// of its messages. Plain C++, no locale, no Qt.
//
// The grammar read (one statement per line unless a quoted text spans lines; words
// are separated by blanks; numbers are C-locale decimals with an optional exponent):
//
//   VERSION "text"
//   NS_ : <names on the following indented lines>
//   BS_ : [baud : btr1 , btr2]
//   BU_ : node node ...
//   BO_ <id> <name> : <length> <sender>
//      bit 31 of <id> marks a 29-bit identifier; VECTOR__INDEPENDENT_SIG_MSG is skipped
//    SG_ <name> [M | m<n> | m<n>M] : <start>|<length>@<1|0><+|-> (<factor>,<offset>)
//        [<min>|<max>] "<unit>" <receiver>[,<receiver>...]
//      @1 little-endian (Intel): <start> is the least significant bit;
//      @0 big-endian (Motorola): <start> is the most significant bit, bits numbered
//      7..0 in byte 0, 15..8 in byte 1 (the "sawtooth")
//   VAL_TABLE_ <table> <value> "<text>" ... ;
//   VAL_ <id> <signal> <value> "<text>" ... ;
//   SIG_VALTYPE_ <id> <signal> : <1 = 32-bit float | 2 = 64-bit double> ;
//   SG_MUL_VAL_ <id> <signal> <multiplexor> <lo>-<hi>[, <lo>-<hi>...] ;
//   CM_ [BU_ <node> | BO_ <id> | SG_ <id> <signal> | EV_ <name>] "<text>" ;
//   BA_DEF_ [BU_|BO_|SG_|EV_] "<name>" <INT|HEX|FLOAT|STRING|ENUM ...> ;
//   BA_DEF_DEF_ "<name>" <value> ;
//   BA_ "<name>" [BU_ <node> | BO_ <id> | SG_ <id> <signal> | EV_ <name>] <value> ;
//   other statements (EV_, BO_TX_BU_, SIG_GROUP_, ...) are skipped whole.
//
// The attributes read are GenMsgCycleTime (a message's cycle in ms) and VFrameFormat
// (an FD message). A file in UTF-8 is read as it is; one that is not valid UTF-8 is
// taken as Latin-1 and converted.
//
// Errors and recovery. A statement that cannot be read is an error (line, column,
// why) and is skipped up to the next line that starts with a statement keyword; a
// statement keyword at the start of a line always starts a new statement, so a
// statement that lacks its ";" never takes the next message or its signals.
//
// What real databases hold that a strict reading refuses is read as the common tools
// read it and said in one note per kind for the whole file (the line of the first,
// and how many), not as errors:
//   - an identifier above 0x7FF without bit 31 is a 29-bit identifier;
//   - CM_, BA_, VAL_ and SIG_VALTYPE_ statements about a message or signal the file
//     does not define are left out;
//   - a message defined again with an identifier already used is left out with its
//     signals (the first definition decodes);
//   - a signal longer than 64 bits (a reserved or padding field) is left out;
//   - a signal whose name an earlier signal of its message has (reserved fields) is
//     read as NAME_2 (NAME_3, ...: the first name still free); statements naming it
//     (CM_, VAL_) are about the first;
//   - a name that starts with a digit ("2ndGear") is a name;
//   - an attribute value without quotes (True, False) is read as its text.
// Signal values: an integer signal whose factor and offset are whole numbers is
// written exactly from its raw bits (64-bit values included, see valueText()); a
// value that is not finite is written nan, inf or -inf.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelo::dbc {

enum class ByteOrder : std::uint8_t { LittleEndian, BigEndian };
enum class ValueType : std::uint8_t { Integer, Float32, Float64 };

struct Signal {
    // What decoding reads first, together.
    std::uint32_t startBit = 0;  // as written in the file
    std::uint32_t length = 1;    // 1..64 bits
    ByteOrder order = ByteOrder::LittleEndian;
    bool isSigned = false;
    ValueType type = ValueType::Integer;
    // Multiplexing: a multiplexor switches the signals that name it.
    bool isMultiplexor = false;
    // The multiplexor's place in the message's signals, -1 before the reader set it
    // (decoding then looks it up by name).
    std::int32_t multiplexorIndex = -1;
    double factor = 1;
    double offset = 0;
    // The multiplexor this signal depends on (empty: always present) and the values
    // of it for which the signal is present.
    std::string multiplexor;
    std::map<std::int64_t, std::string> values;  // value table: raw value -> text
    std::vector<std::pair<std::uint64_t, std::uint64_t>> multiplexValues;  // ranges

    std::string name;
    double minimum = 0;
    double maximum = 0;
    std::string unit;
    std::vector<std::string> receivers;
    std::string comment;

    // The bytes a frame needs to hold the signal.
    std::uint32_t bytesNeeded() const;
};

struct Message {
    std::uint32_t id = 0;  // without the extended flag
    bool extended = false;
    bool fd = false;
    std::string name;
    std::uint32_t length = 8;  // bytes
    std::string sender;
    std::string comment;
    std::optional<std::uint32_t> cycleTimeMs;
    std::vector<Signal> signalList;  // "signals" is a word Qt takes

    const Signal* signal(std::string_view name) const;
};

struct Error {
    std::size_t line = 0;    // 1-based
    std::size_t column = 0;  // 1-based, in bytes
    std::string message;
    std::string text() const;  // "line 3, column 7: ..."
};

struct Database {
    std::string version;
    std::vector<std::string> nodes;
    std::vector<Message> messages;

    const Message* message(std::uint32_t id, bool extended) const;
    const Message* message(std::string_view name) const;
    // Makes message(id, extended) a lookup instead of a search; after changing
    // `messages`, call it again.
    void buildIndex();

  private:
    static std::uint32_t key(std::uint32_t id, bool extended) {
        return (id & 0x1FFFFFFF) | (extended ? 0x80000000u : 0);
    }
    // Open addressing, a power of two of slots, at most half of them used: each
    // holds a key and its message's index + 1 (0: empty).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_slots;
    std::size_t m_indexed = 0;  // messages.size() when the index was built
};

struct LoadResult {
    Database database;
    std::vector<Error> errors;  // what could not be read; the rest is in `database`
    // What was read but will not decode as the file seems to mean (a signal that runs
    // past its message's length: decoded only from frames long enough to hold it).
    std::vector<Error> notes;
    // Nothing could be read at all (the file could not be opened): errors.front() says why.
    bool unreadable() const {
        return database.messages.empty() && !errors.empty() && errors.front().line == 0;
    }
};

// Reads a database from the file's bytes. Never throws on bad input.
LoadResult parse(std::string_view bytes);
// Reads a file; a file that cannot be read gives one error at line 0.
LoadResult load(const std::string& path);

// ---- Decoding and encoding ----

// The raw bits of `signal` from a frame's data; nothing when the frame is too short
// to hold them. Signed signals are sign-extended.
std::optional<std::uint64_t> rawBits(const Signal& signal, std::span<const std::uint8_t> data);

struct Value {
    std::int64_t raw = 0;               // the integer as sent (signed when the signal is); for a
                                        // float signal, its bit pattern
    double physical = 0;                // raw * factor + offset, or the float's value
    const std::string* text = nullptr;  // the value table's text for raw, if any
};

// The value of `signal` in `data`; nothing when it is not present (beyond the frame's
// length, or multiplexed out: `message` gives its multiplexor).
std::optional<Value> decode(const Message& message, const Signal& signal,
                            std::span<const std::uint8_t> data);

// Every present signal of `message` in `data`, in the message's order.
struct Decoded {
    const Signal* signal;
    Value value;
};
void decodeAll(const Message& message, std::span<const std::uint8_t> data,
               std::vector<Decoded>& out);

// Writes `physical` into `data` as `signal`'s raw value: rounded to the nearest step,
// clamped to what the signal's bits hold. Returns false (data untouched) when the
// frame is too short for the signal.
bool encode(const Signal& signal, double physical, std::span<std::uint8_t> data);
// The same with a raw value (its low `length` bits).
bool encodeRaw(const Signal& signal, std::uint64_t raw, std::span<std::uint8_t> data);

// A value-table text to its raw value.
std::optional<std::int64_t> rawOfText(const Signal& signal, std::string_view text);

}  // namespace tarvelo::dbc
