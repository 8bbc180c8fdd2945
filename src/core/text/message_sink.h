// Where a procedure's messages to the user go: message boxes in the program, a list
// in the tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvelo {

class MessageSink {
  public:
    virtual ~MessageSink() = default;
    // Shows `message` and returns when the user has acknowledged it.
    virtual void show(std::string_view message) = 0;
    // The details behind a message that is about to be shown (a driver's reason for a
    // failure), for the status bar and standard error rather than a box of its own.
    virtual void explain(std::string_view reason) { (void)reason; }
};

class RecordingMessageSink final : public MessageSink {
  public:
    void show(std::string_view message) override { messages.emplace_back(message); }
    void explain(std::string_view reason) override { reasons.emplace_back(reason); }
    std::vector<std::string> messages;
    std::vector<std::string> reasons;
};

}  // namespace tarvelo
