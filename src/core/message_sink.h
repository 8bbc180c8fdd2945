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
};

class RecordingMessageSink final : public MessageSink {
  public:
    void show(std::string_view message) override { messages.emplace_back(message); }
    std::vector<std::string> messages;
};

}  // namespace tarvelo
