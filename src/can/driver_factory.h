// Choosing and creating the backend behind the VCI_* calls from its text:
//   sim                                   the built-in simulated adapter
//   vendor:PATH                           a driver library exporting the VCI_* calls
//   socketcan:IFACE[,IFACE]               Linux SocketCAN interfaces
//   slcan:PORT[@BAUD][,PORT[@BAUD]]       serial adapters speaking SLCAN
//   qt:PLUGIN:IFACE[,IFACE]               a Qt Serial Bus plugin
// Channel c of the program is the c-th name in the list.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "can/can_backend.h"
#include "can/can_driver.h"
#include "can/sim/sim_adapter.h"

namespace tarvelo {

struct DriverChoice {
    enum class Kind { Sim, Vendor, SocketCan, Slcan, Qt, Socketcand };
    Kind kind = Kind::Sim;
    std::string library;                    // vendor
    std::string plugin;                     // qt
    std::vector<std::string> channels;      // interfaces or serial ports, CAN1 first
    std::vector<std::uint32_t> serialBaud;  // slcan: per port
    std::string host;                       // socketcand
    std::uint16_t port = 0;                 // socketcand
    bool operator==(const DriverChoice&) const = default;
};

inline constexpr std::uint32_t kDefaultSlcanBaud = 115200;

// The syntax above, for help and error texts.
std::string_view driverChoiceSyntax();

// On failure returns false and sets `error` to one line.
bool parseDriverChoice(std::string_view text, DriverChoice& choice, std::string& error);

// Creates the chosen driver behind the VCI_* calls; nullptr with `error` set (one line
// naming what is missing) when it cannot be had.
std::shared_ptr<CanDriver> createDriver(const DriverChoice& choice, const SimOptions& simOptions,
                                        std::string& error);
// The chosen backend for the program: those that speak the native interface (the
// simulated adapter, SocketCAN, Qt Serial Bus) natively, the others on their VCI_*
// calls; nullptr with `error` set when it cannot be had.
std::shared_ptr<CanBackend> createBackend(const DriverChoice& choice, const SimOptions& simOptions,
                                          std::string& error);

// The Qt Serial Bus backend lives in a library of its own (the only one in can/ that
// uses Qt); the program registers its factory at start.
using QtDriverFactory = std::function<std::shared_ptr<CanDriver>(
    const std::string& plugin, const std::vector<std::string>& interfaces, std::string& error)>;
void registerQtDriverFactory(QtDriverFactory factory);

}  // namespace tarvelo
