/*
 * Turns a socketcand client's bytes into session state and answers. feed decodes the bytes, puts
 * each completed message behind those already waiting, and resume acts on the queue in order until
 * a send finds the worker's queue full. act keeps the order the protocol needs: a bus is opened
 * once, and rawmode and send are only accepted after that. Every answer is added to the output
 * string, which the server drains.
 */
#include "core/serve/socketcand_session.h"

#include <algorithm>

namespace tarvelo {

using socketcand::Message;

namespace {

// Only "can0" and "can1" are known, as channels 0 and 1; any other name gives -1, which act
// answers with an error.
int channelOfBus(std::string_view bus) {
    if (bus == "can0") {
        return 0;
    }
    if (bus == "can1") {
        return 1;
    }
    return -1;
}

}  // namespace

SocketcandSession::SocketcandSession(std::uint32_t origin, bool allowSend)
    : m_origin(origin), m_allowSend(allowSend) {}

// m_scratch only holds the messages these bytes complete. An overlong message, whether finished or
// still arriving, ends the session before they are queued. The decoder's dropped count only grows,
// so m_malformedSeen records how many have been answered and each malformed message gets exactly
// one error: dropped going from 2 to 3 adds one answer.
bool SocketcandSession::feed(std::string_view bytes, const SendFrame& send) {
    m_scratch.clear();
    m_decoder.feed(bytes, m_scratch);
    if (m_decoder.overlong() > 0 || m_decoder.inOverlong()) {
        return false;
    }
    for (const std::uint64_t malformed = m_decoder.dropped(); m_malformedSeen < malformed;
         ++m_malformedSeen) {
        say(socketcand::errorMessage("could not parse the message"));
    }
    // New messages go behind any that are still waiting, so a blocked send is never overtaken.
    m_pending.insert(m_pending.end(), m_scratch.begin(), m_scratch.end());
    resume(send);
    return true;
}

void SocketcandSession::resume(const SendFrame& send) {
    // Stops at the first message act refuses. That message stays at the front and is tried again
    // on the next resume.
    while (!m_pending.empty() && act(m_pending.front(), send)) {
        m_pending.pop_front();
    }
}

// Returns true whenever the message is used up, including when it is answered with an error; only
// a send the worker has no room for returns false.
bool SocketcandSession::act(const Message& m, const SendFrame& send) {
    switch (m.kind) {
        case Message::Kind::Open:
            if (m_channel >= 0) {
                say(socketcand::errorMessage("a bus is open already"));
            } else if (const int channel = channelOfBus(m.text); channel < 0) {
                // Only the first 16 characters of the client's bus name go into the answer, so its
                // text can lengthen the reply only a little.
                say(socketcand::errorMessage("could not open bus " + m.text.substr(0, 16) +
                                             ": this server has can0 (CAN1) and can1 (CAN2)"));
            } else {
                m_channel = channel;
                say(socketcand::okMessage());
            }
            return true;
        case Message::Kind::RawMode:
            if (m_channel < 0) {
                say(socketcand::errorMessage("open a bus first"));
            } else {
                m_raw = true;
                // Counted on every answer, a repeated rawmode included, so that each answer gets
                // its own quiet time before frames.
                ++m_rawAnswers;
                say(socketcand::okMessage());
            }
            return true;
        case Message::Kind::Echo:
            say(socketcand::echoMessage());
            return true;
        case Message::Kind::Send:
            if (m_channel < 0) {
                say(socketcand::errorMessage("open a bus first"));
            } else if (!m_allowSend) {
                say(socketcand::errorMessage(
                    "sending is off on this server (Tarvelo --serve-allow-send)"));
            } else if (m.frame.error) {
                say(socketcand::errorMessage("error frames cannot be sent"));
            } else if (!send({m_channel, frameOfRecord(socketcand::recordOf(m.frame), 0),
                              m_origin})) {
                return false;
            } else {
                ++m_sent;
            }
            return true;
        case Message::Kind::Other: {
            // An empty text or one of spaces only makes find_first_not_of return npos, and min
            // turns that into the size, so word comes out empty. For "  bcmmode x", from is 2 and
            // word is "bcmmode".
            const std::size_t from = std::min(m.text.find_first_not_of(' '), m.text.size());
            const std::string word = m.text.substr(from, m.text.find(' ', from) - from);
            if (word == "bcmmode") {
                m_raw = false;  // the mode after "open": no frames unasked
                say(socketcand::okMessage());
            } else {
                say(socketcand::errorMessage("unknown command " + word.substr(0, 16)));
            }
            return true;
        }
        default:  // "hi", "ok", "error", "frame": a server's words
            say(socketcand::errorMessage("unexpected message from a client"));
            return true;
    }
}

}  // namespace tarvelo
