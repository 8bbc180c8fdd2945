// The socketcand decoder on any bytes, split at any point: it never crashes, keeps its
// memory bounded, and every frame it yields is a valid CAN frame that is written back
// as a message it reads the same way, as far as the protocol can say it: a remote
// frame carries no data, an error frame only its classes ("< error CLASS TIME >"), and
// an error frame is not something to send.
#include <cstdint>
#include <string_view>
#include <vector>

#include "can/socketcand/socketcand_codec.h"

using namespace tarvelo::socketcand;

namespace {

void check(const Frame& f, bool sendMessageKind) {
    const std::uint32_t limit = f.extended || f.error ? 0x1FFFFFFFu : 0x7FFu;
    if (f.length > 8 || f.id > limit) {
        __builtin_trap();
    }
    Frame expected = f;
    if (f.error) {
        if (sendMessageKind) {
            return;
        }
        expected.extended = true;
        expected.remote = false;
        expected.length = 0;
        expected.data = {};
    } else if (f.remote) {
        expected.data = {};
    }
    Decoder again;
    std::vector<Message> out;
    again.feed(sendMessageKind ? sendMessage(f) : frameMessage(f), out);
    if (out.size() != 1 || !(out[0].frame == expected)) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Decoder decoder(64);
    std::vector<Message> out;
    const std::size_t split = size > 0 ? data[0] % (size + 1) : 0;
    decoder.feed(bytes.substr(0, split), out);
    decoder.feed(bytes.substr(split), out);
    for (const Message& m : out) {
        if (m.kind == Message::Kind::Frame) {
            check(m.frame, false);
        } else if (m.kind == Message::Kind::Send) {
            check(m.frame, true);
        }
    }
    return 0;
}
