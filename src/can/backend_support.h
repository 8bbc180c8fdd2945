// What the backends share: filling a board-information text field, and the one-byte
// registers of adapters that have none of their own (reads give 0, writes are kept),
// so that the device-information and relay dialogs work and show nothing made up.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "can/vci.h"

namespace tarvelo {

// Copies `text` into a fixed field, cut to leave room for the terminating NUL.
inline void copyBoardText(char* field, std::size_t size, std::string_view text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// The hardware-type line of a backend with no identity of its own: its name and its
// channels, "SocketCAN can0,can1".
inline std::string backendDescription(std::string name, const std::vector<std::string>& channels) {
    for (std::size_t i = 0; i < channels.size(); ++i) {
        name += (i == 0 ? " " : ",") + channels[i];
    }
    return name;
}

// A backend's reason for its last failed open or initialisation.
// Thread contract: guarded by its own mutex; any thread may call it.
class FailureReason {
  public:
    // Keeps `text` and returns 0, the failed call's result.
    std::uint32_t fail(std::string text) {
        std::lock_guard lock(m_mutex);
        m_text = std::move(text);
        return 0;
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_text.clear();
    }
    std::string text() const {
        std::lock_guard lock(m_mutex);
        return m_text;
    }

  private:
    mutable std::mutex m_mutex;
    std::string m_text;
};

// Thread contract: guarded by its own mutex; any thread may call it.
class LocalRegisters {
  public:
    std::uint32_t read(std::uint32_t refType, void* data) {
        if (refType != kReferenceRegister) {
            return 0;
        }
        std::lock_guard lock(m_mutex);
        auto* b = static_cast<std::uint8_t*>(data);
        b[0] = m_values[b[0]];
        return 1;
    }
    std::uint32_t write(std::uint32_t refType, const void* data) {
        if (refType != kReferenceRegister) {
            return 0;
        }
        std::lock_guard lock(m_mutex);
        const auto* b = static_cast<const std::uint8_t*>(data);
        m_values[b[0]] = b[1];
        return 1;
    }

  private:
    std::mutex m_mutex;
    std::array<std::uint8_t, 256> m_values{};
};

}  // namespace tarvelo
