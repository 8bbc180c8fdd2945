// Choosing and creating the backend behind the VCI_* calls from its command-line text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "can/can_driver.h"
#include "can/sim/sim_adapter.h"

namespace tarvelo {

struct DriverChoice {
    enum class Kind { Sim };
    Kind kind = Kind::Sim;
    std::string argument;  // the text after "kind:", for backends that take one
};

// The backend names that parseDriverChoice accepts, for help and error texts.
std::string_view driverChoiceSyntax();

// Parses "sim". On failure returns false and sets `error` to one line.
bool parseDriverChoice(std::string_view text, DriverChoice& choice, std::string& error);

// Creates the chosen backend; nullptr with `error` set when it cannot be had.
std::shared_ptr<CanDriver> createDriver(const DriverChoice& choice, const SimOptions& simOptions,
                                        std::string& error);

}  // namespace tarvelo
