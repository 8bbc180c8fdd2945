#include "can/driver_factory.h"

namespace tarvelo {

std::string_view driverChoiceSyntax() {
    return "sim";
}

bool parseDriverChoice(std::string_view text, DriverChoice& choice, std::string& error) {
    if (text == "sim") {
        choice = DriverChoice{DriverChoice::Kind::Sim, {}};
        return true;
    }
    error = text.empty() ? "no driver named" : "unknown driver '" + std::string(text) + "'";
    error += " (expected: " + std::string(driverChoiceSyntax()) + ")";
    return false;
}

std::shared_ptr<CanDriver> createDriver(const DriverChoice& choice, const SimOptions& simOptions,
                                        std::string& error) {
    switch (choice.kind) {
        case DriverChoice::Kind::Sim:
            return std::make_shared<SimAdapter>(simOptions);
    }
    error = "unsupported driver";
    return nullptr;
}

}  // namespace tarvelo
