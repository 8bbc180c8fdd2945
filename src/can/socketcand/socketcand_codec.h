// The socketcand protocol: the text that the Linux CAN project's daemon speaks over TCP
// to share CAN interfaces, as used between a client and a server in raw mode.
//
// Grammar. Every message is enclosed in angle brackets; the words inside are separated
// by single spaces; anything between messages (line breaks, spaces) is ignored:
//
//   message  = "<" SP word *(SP word) SP ">"
//   < hi >                      server, on connecting: the greeting
//   < ok >                      server: the last command was accepted
//   < error TEXT >              server: it was refused; TEXT may hold spaces
//   < echo >                    either side: a keep-alive, answered in kind
//   < open BUS >                client: use this bus (can0, can1, ...)
//   < rawmode >                 client: send me every frame of the bus
//   < frame ID SEC.USEC DATA >  server: a data frame of the bus, at that time
//   < rtr ID SEC.USEC DLC >     server: a remote frame of the bus
//   < error CLASS SEC.USEC >    server: an error frame (SocketCAN's error class bits)
//   < send ID DLC DATA... >     client: put a data frame on the bus
//   < sendrtr ID DLC >          client: put a remote frame on the bus
//
// ID is hexadecimal: 3 digits for a standard identifier, 8 for an extended one, which is
// how we write it. On reading, an identifier written with 8 digits, or above 7FF, is
// extended, and the SocketCAN flag bits are accepted in it (80000000 extended,
// 40000000 remote, 20000000 error frame), as some clients write them. In "frame", DATA is the bytes
// as one run of hex pairs (none for a frame without data); in "send", DLC is a hex digit and each
// byte is its own word of one or two hex digits. Upper and lower case hex are both read; ours is
// written in upper case.
//
// Worked examples:
//   "< frame 123 1700000000.250000 11223344 >"  standard 0x123, 4 bytes, t = 1.7e9 + 0.25 s
//   "< frame 1ABCDEF0 23.000001  >"           extended, no data ("  >": an empty DATA)
//   "< frame 00000005 5.000000 AA >"          extended 0x5 (8 digits)
//   "< send 7FF 2 a bb >"                      standard 0x7FF, bytes 0A BB
//   "< send 1ABCDEF0 1 11 >"                   extended (above 7FF), byte 11
//   "< rtr 6F0 2.000000 4 >"                   standard remote 0x6F0 asking for 4 bytes
//   "< error 004 1.000000 >"                   error frame, class 0x4 (controller)
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "can/vci.h"

namespace tarvelo::socketcand {

struct Frame {
    std::uint32_t id = 0;  // without flags
    bool extended = false;
    bool remote = false;
    bool error = false;
    std::uint8_t length = 0;  // data bytes, 0..8
    std::array<std::uint8_t, 8> data{};
    std::int64_t timeUs = 0;  // "frame": seconds and microseconds since 1970
    bool operator==(const Frame&) const = default;
};

struct Message {
    enum class Kind { Hi, Ok, Error, Echo, Open, RawMode, Frame, Send, Other };
    Kind kind = Kind::Other;
    std::string text;  // Error: its text; Open: the bus; Other: the message's words
    Frame frame;       // Frame and Send
};

// Between the protocol's frames and the driver's records: identifier, flags, length
// (at most 8) and data; the record's time fields are the caller's.
CanFrameRecord recordOf(const Frame& frame);
Frame frameOf(const CanFrameRecord& record);

// One message's text, without its brackets ("frame 123 1.000000 11"): nothing when it
// is not a well-formed message of the kind its first word names (a bad frame, a
// "send" with too many bytes). A first word that is not ours is Kind::Other.
std::optional<Message> parseMessage(std::string_view inside);

// Splits a byte stream into messages, across reads. Bytes outside brackets are
// skipped; a message longer than `maxMessage` characters is dropped whole and
// counted, as is a message that does not parse, and reading goes on after it.
class Decoder {
  public:
    explicit Decoder(std::size_t maxMessage = kDefaultMaxMessage) : m_max(maxMessage) {}
    static constexpr std::size_t kDefaultMaxMessage = 256;

    void feed(std::string_view bytes, std::vector<Message>& out);
    std::uint64_t dropped() const { return m_dropped; }         // too long or malformed
    std::uint64_t skippedBytes() const { return m_skipped; }    // outside any message
    std::uint64_t overlong() const { return m_overlongCount; }  // of dropped, too long
    // A message is open and already longer than the limit (its end not yet seen).
    bool inOverlong() const { return m_inside && m_overlong; }

  private:
    std::size_t m_max;
    std::string m_partial;
    bool m_inside = false;
    bool m_overlong = false;
    std::uint64_t m_dropped = 0;
    std::uint64_t m_skipped = 0;
    std::uint64_t m_overlongCount = 0;
};

// The messages as the two sides write them. Each starts with a space before its "<":
// python-can's reader skips one character after the last whole message of a read, and
// a space after each ">" would be left over as "bad data" at the end of every read;
// before the "<" it is what the skip takes, and a read that ends at a ">" leaves
// nothing behind. The greeting and the "ok", which clients compare whole as read in one
// piece, have no separator.
std::string hiMessage();
std::string okMessage();
std::string errorMessage(std::string_view text);
std::string echoMessage();
std::string openMessage(std::string_view bus);
std::string rawModeMessage();
std::string frameMessage(const Frame& frame);
// The same, appended to `out` (the server's output buffer) without a temporary text.
void appendFrameMessage(const Frame& frame, std::string& out);
std::string sendMessage(const Frame& frame);

}  // namespace tarvelo::socketcand
