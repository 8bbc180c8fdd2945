// Our decoding and encoding against canmatrix's, on databases and frames made here:
// Intel and Motorola signals at every start bit that fits in 8 bytes, 1 to 64 bits,
// signed and unsigned, with factors and offsets; floats and doubles; multiplexed
// messages; standard and extended identifiers.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "dbc/dbc.h"
#include "support/run_command.h"

namespace tarvelo::dbc {
namespace {

using testing_support::runCommand;

// A factor or offset as an exact decimal: digits / 10^scale.
struct Decimal {
    // Example: {125, 3} is 125 / 10^3, written as "0.125". {-10, 0} is written as "-10".
    std::int64_t digits;
    int scale;
    std::string text() const {
        std::string s = std::to_string(std::llabs(digits));
        if (scale > 0) {
            // Zeros are padded in front so at least one digit stays before the point. For 5 at
            // scale 1, "5" becomes "05" and then "0.5".
            s.insert(
                0,
                static_cast<std::size_t>(std::max<int>(0, scale + 1 - static_cast<int>(s.size()))),
                '0');
            s.insert(s.size() - static_cast<std::size_t>(scale), ".");
        }
        return (digits < 0 ? "-" : "") + s;
    }
};

struct Scaling {
    Decimal factor;
    Decimal offset;
};
// Factor and offset pairs, picked by index from the signal's position so that neighbouring signals
// get different scalings.
const Scaling kScalings[] = {
    {{1, 0}, {0, 0}},   {{5, 1}, {-10, 0}},   {{1, 2}, {0, 0}},
    {{2, 0}, {100, 0}}, {{125, 3}, {-40, 0}},
};

struct Generated {
    std::string text;
    // These are in the same order as the BO_ sections, so index m names the m-th message.
    std::vector<std::pair<std::uint32_t, bool>> messages;  // id, extended
};

std::string signalLine(const std::string& name, const char* mux, std::uint32_t start,
                       std::uint32_t length, bool motorola, bool isSigned, const Scaling& s) {
    // "@0" is Motorola byte order and "@1" is Intel. "-" marks a signed signal. `mux` is empty for
    // a plain signal, "M" for the multiplexor, and "m<k>" for a signal present when the
    // multiplexor is k.
    return " SG_ " + name + " " + mux + ": " + std::to_string(start) + "|" +
           std::to_string(length) + "@" + (motorola ? "0" : "1") + (isSigned ? "-" : "+") + " (" +
           s.factor.text() + "," + s.offset.text() + ") [0|0] \"\" Node\n";
}

Generated generate() {
    Generated g;
    g.text = "VERSION \"\"\n\nBU_: Node\n\n";
    std::string valueTypes;
    std::uint32_t n = 0;
    const auto addMessage = [&](const std::string& body) {
        // Example: n = 3 is odd, so it is extended with identifier 0x10003. n = 2 is standard with
        // identifier 2. Past 0x7FF, every message is extended.
        const bool extended = n % 2 == 1 || n > 0x7FF;
        const std::uint32_t id = extended ? 0x10000 + n : n;
        // DBC marks an extended identifier by setting bit 31 in the number written after BO_.
        g.text += "BO_ " + std::to_string(extended ? id | 0x80000000u : id) + " M" +
                  std::to_string(n) + ": 8 Node\n" + body + "\n";
        g.messages.push_back({id, extended});
        ++n;
        // The identifier as written is returned, because SIG_VALTYPE_ lines must refer to it that
        // way.
        return std::to_string(extended ? id | 0x80000000u : id);
    };
    for (bool motorola : {false, true}) {
        for (std::uint32_t length = 1; length <= 64; ++length) {
            // Each length L allows 65 − L positions, so each byte order adds 2080 single-signal
            // messages.
            for (std::uint32_t first = 0; first + length <= 64; ++first) {
                // Intel: `first` is the lowest bit; Motorola: the highest, counted from
                // the top of byte 0.
                const std::uint32_t start = motorola ? first / 8 * 8 + (7 - first % 8) : first;
                // Signedness alternates with the sum, so each length meets both kinds.
                const bool isSigned = (first + length) % 2 == 0;
                addMessage(signalLine("S", "", start, length, motorola, isSigned,
                                      kScalings[(first + length) % std::size(kScalings)]));
            }
        }
    }
    for (bool motorola : {false, true}) {
        for (std::uint32_t first : {0u, 8u, 24u, 32u}) {
            // Each `first` is a multiple of 8, so the Motorola start is first + 7, the top bit of
            // that byte.
            const std::uint32_t start = motorola ? first / 8 * 8 + 7 : first;
            const std::string id =
                addMessage(signalLine("F", "", start, 32, motorola, true, kScalings[first % 2]));
            // In a SIG_VALTYPE_ line, value type 1 means a 32-bit float and 2 means a 64-bit
            // double.
            valueTypes += "SIG_VALTYPE_ " + id + " F : 1;\n";
        }
        const std::string id =
            addMessage(signalLine("D", "", motorola ? 7 : 0, 64, motorola, true, kScalings[0]));
        valueTypes += "SIG_VALTYPE_ " + id + " D : 2;\n";
    }
    // Twenty multiplexed messages alternate byte order. A, B and C overlap from byte 2 onward, and
    // only the one matching the multiplexor value is present.
    for (int m = 0; m < 20; ++m) {
        const bool motorola = m % 2 == 1;
        std::string body =
            signalLine("Mux", "M", motorola ? 7 : 0, 8, motorola, false, kScalings[0]);
        body +=
            signalLine("Always", "", motorola ? 15 : 8, 8, motorola, m % 3 == 0, kScalings[m % 5]);
        body +=
            signalLine("A", "m0", motorola ? 23 : 16, 16, motorola, true, kScalings[(m + 1) % 5]);
        body +=
            signalLine("B", "m1", motorola ? 23 : 16, 32, motorola, false, kScalings[(m + 2) % 5]);
        body +=
            signalLine("C", "m2", motorola ? 39 : 32, 12, motorola, true, kScalings[(m + 3) % 5]);
        addMessage(body);
    }
    // The value-type lines follow all the BO_ sections.
    g.text += valueTypes;
    return g;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    // Lowercase, two digits per byte, in the same form the peer's output uses.
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

class CanmatrixPeer : public testing::Test {
  protected:
    void SetUp() override {
        // The test is skipped, not failed, when canmatrix cannot be imported.
        if (std::system("/usr/bin/python3 -c 'import canmatrix' >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "python3-canmatrix is not installed (scripts/setup installs it)";
        }
        // The process id keeps concurrent runs in separate directories.
        dir = std::filesystem::temp_directory_path() /
              ("tarvelo-dbc-peer-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        generated = generate();
        std::ofstream(dir / "generated.dbc") << generated.text;
        // Our parser reads the same text that was written for canmatrix.
        loaded = parse(generated.text);
        ASSERT_TRUE(loaded.errors.empty()) << loaded.errors[0].text();
        ASSERT_EQ(loaded.database.messages.size(), generated.messages.size());
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::vector<std::string> peer(const std::string& mode, const std::string& input) {
        std::ofstream(dir / "input.txt") << input;
        // Expects one output line per input line. Callers check the count before pairing lines
        // with frames.
        const std::string out = runCommand(
            std::string("/usr/bin/python3 ") + TARVELO_CANMATRIX_PEER + " " + mode + " " +
                (dir / "generated.dbc").string() + " " + (dir / "input.txt").string(),
            false);
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    std::filesystem::path dir;
    Generated generated;
    LoadResult loaded;
};

// 100,000 random frames: the same signals present, the same raw values, the same
// physical values.
TEST_F(CanmatrixPeer, DecodesTheSameAsCanmatrix) {
    // A fixed seed makes every run use the same frames.
    std::mt19937_64 random(11);
    struct Frame {
        const Message* message;
        std::array<std::uint8_t, 8> data;
    };
    std::vector<Frame> frames(100'000);
    std::string input;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Every message once, then at random.
        const std::size_t m =
            i < generated.messages.size() ? i : random() % generated.messages.size();
        const auto [id, extended] = generated.messages[m];
        frames[i].message = loaded.database.message(id, extended);
        for (auto& b : frames[i].data) {
            b = static_cast<std::uint8_t>(random());
        }
        // Each input line holds the hex identifier, 1 or 0 for extended, and 16 hex digits of
        // data.
        input += (std::ostringstream() << std::hex << id).str() + (extended ? " 1 " : " 0 ") +
                 hex(frames[i].data) + "\n";
    }
    const std::vector<std::string> theirs = peer("decode", input);
    ASSERT_EQ(theirs.size(), frames.size());
    std::vector<Decoded> ours;
    std::size_t compared = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(frames[i].message->name + " " + hex(frames[i].data));
        decodeAll(*frames[i].message, frames[i].data, ours);
        std::map<std::string, std::pair<std::string, double>> expected;
        std::istringstream items(theirs[i]);
        // Each item reads name:raw:physical. `a` and `b` are the two colons, and the physical
        // value is parsed from after `b`.
        for (std::string item; items >> item;) {
            const std::size_t a = item.find(':');
            const std::size_t b = item.find(':', a + 1);
            expected[item.substr(0, a)] = {item.substr(a + 1, b - a - 1),
                                           std::strtod(item.c_str() + b + 1, nullptr)};
        }
        ASSERT_EQ(ours.size(), expected.size()) << theirs[i];
        for (const Decoded& d : ours) {
            const auto it = expected.find(d.signal->name);
            ASSERT_NE(it, expected.end()) << d.signal->name;
            // Raw values are compared only for integer signals. Unsigned ones are printed through
            // uint64 so a set top bit reads as a large positive number.
            if (d.signal->type == ValueType::Integer) {
                const std::string raw =
                    d.signal->isSigned ? std::to_string(d.value.raw)
                                       : std::to_string(static_cast<std::uint64_t>(d.value.raw));
                ASSERT_EQ(raw, it->second.first) << d.signal->name;
            }
            const double want = it->second.second;
            // A float pattern that is NaN must decode as NaN on both sides, since NaN never
            // compares equal.
            if (std::isnan(want)) {
                ASSERT_TRUE(std::isnan(d.value.physical)) << d.signal->name;
            } else {
                // The tolerance is absolute near zero and relative for large values.
                ASSERT_NEAR(d.value.physical, want, 1e-9 + std::fabs(want) * 1e-12)
                    << d.signal->name;
            }
            ++compared;
        }
    }
    // Multiplexed messages decode several signals each, so there are more comparisons than frames.
    EXPECT_GT(compared, frames.size());
}

// Random values of every signal, given to both as exact decimals: the same bytes.
// A value of more than 52 bits is beyond a double, so ours is written raw there.
TEST_F(CanmatrixPeer, EncodesTheSameAsCanmatrix) {
    std::mt19937_64 random(5);
    struct Case {
        const Message* message;
        std::array<std::uint8_t, 8> ours{};
    };
    std::vector<Case> cases;
    std::string input;
    for (std::size_t m = 0; m < generated.messages.size(); ++m) {
        const auto [id, extended] = generated.messages[m];
        Case c{loaded.database.message(id, extended)};
        std::string line =
            (std::ostringstream() << std::hex << id).str() + (extended ? " 1" : " 0");
        // The selector 0, 1 or 2 picks which of A, B or C is present, and it becomes the
        // multiplexor's value.
        const std::uint64_t selector = random() % 3;
        for (const Signal& s : c.message->signalList) {
            // Signals bound to another multiplexor value are left out of both our encoding and the
            // peer's input.
            if (!s.multiplexValues.empty() && s.multiplexValues[0].first != selector) {
                continue;
            }
            std::string value;
            if (s.type != ValueType::Integer) {
                const double v =
                    std::ldexp(static_cast<double>(random() % 2'000'001) - 1'000'000, -8);
                value = std::to_string(v);
                ASSERT_TRUE(encode(s, std::strtod(value.c_str(), nullptr), c.ours));
            } else {
                std::uint64_t raw = s.isMultiplexor ? selector : random();
                const std::uint64_t mask = s.length >= 64 ? ~0ull : (1ull << s.length) - 1;
                raw &= mask;
                std::int64_t signedRaw = static_cast<std::int64_t>(raw);
                // Sign extension example: length 4 and raw 1010b has its top bit set, so it
                // becomes raw | ~0xF = −6.
                if (s.isSigned && s.length < 64 && (raw >> (s.length - 1)) & 1) {
                    signedRaw = static_cast<std::int64_t>(raw | ~mask);
                }
                const Scaling* scaling = nullptr;
                // Recovers the exact decimal behind the parsed factor and offset, so the value can
                // be written without rounding.
                for (const Scaling& k : kScalings) {
                    if (k.factor.text() == (std::ostringstream() << s.factor).str() ||
                        std::fabs(std::strtod(k.factor.text().c_str(), nullptr) - s.factor) <
                            1e-15) {
                        if (std::fabs(std::strtod(k.offset.text().c_str(), nullptr) - s.offset) <
                            1e-15) {
                            scaling = &k;
                        }
                    }
                }
                ASSERT_TRUE(scaling);
                // physical = raw * factor + offset, exactly, in units of 10^-scale.
                const int scale = std::max(scaling->factor.scale, scaling->offset.scale);
                // 128 bits are used because a full 64-bit raw times factor digits can overflow 64
                // bits.
                __extension__ __int128 units =
                    (s.isSigned ? static_cast<__int128>(signedRaw) : static_cast<__int128>(raw)) *
                    scaling->factor.digits;
                for (int k = scaling->factor.scale; k < scale; ++k) {
                    units *= 10;
                }
                __extension__ __int128 offsetUnits = scaling->offset.digits;
                for (int k = scaling->offset.scale; k < scale; ++k) {
                    offsetUnits *= 10;
                }
                // Example: factor {125, 3}, offset {−40, 0}, raw 100 gives 12500 + (−40000) =
                // −27500 units, which is written as "-27.500".
                units += offsetUnits;
                const bool negative = units < 0;
                __extension__ unsigned __int128 magnitude =
                    negative ? static_cast<unsigned __int128>(-units)
                             : static_cast<unsigned __int128>(units);
                std::string digits;
                do {
                    digits.insert(digits.begin(),
                                  static_cast<char>('0' + static_cast<int>(magnitude % 10)));
                    magnitude /= 10;
                } while (magnitude > 0);
                // Zeros are padded until there is a digit before the point. For example, 5 units
                // at scale 3 becomes "0.005".
                while (static_cast<int>(digits.size()) <= scale) {
                    digits.insert(digits.begin(), '0');
                }
                if (scale > 0) {
                    digits.insert(digits.size() - static_cast<std::size_t>(scale), ".");
                }
                value = (negative ? "-" : "") + digits;
                if (s.length > 52) {
                    ASSERT_TRUE(encodeRaw(s, raw, c.ours));
                } else {
                    ASSERT_TRUE(encode(s, std::strtod(value.c_str(), nullptr), c.ours));
                }
            }
            line += " " + s.name + "=" + value;
        }
        input += line + "\n";
        cases.push_back(c);
    }
    const std::vector<std::string> theirs = peer("encode", input);
    ASSERT_EQ(theirs.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Our bytes must match canmatrix's byte for byte, in the same hex form.
        ASSERT_EQ(hex(cases[i].ours), theirs[i]) << cases[i].message->name;
    }
}

}  // namespace
}  // namespace tarvelo::dbc
