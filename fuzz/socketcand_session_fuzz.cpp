// A socketcand client's bytes as the server takes them, in pieces of any size, with a
// worker's queue that is sometimes full: the session never crashes, ends only for an
// overlong message, keeps its waiting messages within what was fed, sends only valid
// frames of the bus it opened, and writes only whole messages back.
#include <cstdint>
#include <string_view>
#include <vector>

#include "can/socketcand/socketcand_codec.h"
#include "core/serve/socketcand_session.h"

using namespace tarvelo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const bool allowSend = (data[0] & 1) != 0;
    const std::uint8_t room = data[1];  // sends taken before the queue is full
    std::size_t taken = 0;
    SocketcandSession session(7, allowSend);
    const SocketcandSession::SendFrame send = [&](const RemoteSends::Entry& e) {
        const std::uint32_t limit = e.frame.has(trace::kExtended) ? 0x1FFFFFFFu : 0x7FFu;
        if (!allowSend || e.origin != 7 || e.channel != session.channel() || e.frame.length > 8 ||
            e.frame.has(trace::kFd) || e.frame.id > limit) {
            __builtin_trap();
        }
        return taken++ < room;
    };
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t piece = 1 + static_cast<std::uint8_t>(bytes[at]) % 61;
        if (!session.feed(bytes.substr(at, piece), send)) {
            break;
        }
        at += piece;
        if (taken >= room && at % 3 == 0) {
            taken = 0;  // the worker took some
            session.resume(send);
        }
    }
    // Every answer is a whole message the decoder reads back.
    socketcand::Decoder decoder;
    std::vector<socketcand::Message> out;
    decoder.feed(session.output(), out);
    if (decoder.dropped() != 0) {
        __builtin_trap();
    }
    return 0;
}
