// One socketcand client as the server sees it, without the socket: the bytes it
// sent, what it asked for (a bus, raw mode, frames to send) and the answers to
// write back. The server's thread owns each session; so does a fuzzer.
//
// Bounded whatever the client sends: a message longer than kMaxMessage ends the
// session; bytes between messages are counted, not kept; messages read wait in a
// queue only while a send has no room in the worker's queue, and the server does not
// read the client again until they are done.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "can/socketcand/socketcand_codec.h"
#include "can/vci_backend.h"
#include "core/bus/remote_sends.h"

namespace tarvelo {

class SocketcandSession {
  public:
    // Inside its brackets, the longest message the protocol needs is a "send" of
    // eight bytes (39 characters); anything much longer is not a socketcand client.
    static constexpr std::size_t kMaxMessage = 128;

    // Hands a frame to the worker; false when its queue has no room now.
    using SendFrame = std::function<bool(const RemoteSends::Entry&)>;

    // `origin` tags the frames this client sends (never 0).
    SocketcandSession(std::uint32_t origin, bool allowSend);

    // Bytes from the client, acted on at once as far as the worker's queue allows.
    // False when the session must end (a message past the limit).
    bool feed(std::string_view bytes, const SendFrame& send);
    // Acts on the messages still waiting; call again when the worker may have room.
    void resume(const SendFrame& send);
    bool waiting() const { return !m_pending.empty(); }

    // The opened bus as a channel (0 for can0, 1 for can1), -1 before "open".
    int channel() const { return m_channel; }
    // In raw mode: it wants every frame of its channel.
    bool wantsFrames() const { return m_raw; }
    // Counts the "rawmode" commands answered, so that the server can hold frames back
    // briefly after each answer.
    std::uint64_t rawModeAnswers() const { return m_rawAnswers; }
    std::uint32_t origin() const { return m_origin; }

    // Answers waiting to be written; the server takes bytes from the front.
    std::string& output() { return m_out; }
    std::uint64_t framesSent() const { return m_sent; }

  private:
    // False when the message must wait (a send without room).
    bool act(const socketcand::Message& m, const SendFrame& send);
    void say(const std::string& text) { m_out += text; }

    std::uint32_t m_origin;
    bool m_allowSend;
    socketcand::Decoder m_decoder{kMaxMessage};
    std::uint64_t m_malformedSeen = 0;
    std::deque<socketcand::Message> m_pending;
    std::vector<socketcand::Message> m_scratch;
    std::string m_out;
    int m_channel = -1;
    bool m_raw = false;
    std::uint64_t m_rawAnswers = 0;
    std::uint64_t m_sent = 0;
};

}  // namespace tarvelo
