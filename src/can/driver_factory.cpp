/*
 * Turns the driver text into a DriverChoice and builds the backend it names. parseDriverChoice
 * splits off the kind at the first colon, fills only the fields that kind uses, and on failure
 * returns a one-line reason, leaving `choice` as it was. createDriver builds a driver behind the
 * VCI_* calls from a choice. createBackend builds the simulated and SocketCAN adapters natively,
 * and otherwise wraps a created driver in a VciBackend unless that driver already derives from
 * CanBackend. The Qt factory is one function-local static that registerQtDriverFactory replaces
 * and createDriver reads.
 */
#include "can/driver_factory.h"

#include <charconv>

#include "can/slcan/slcan_adapter.h"
#include "can/socketcand/socketcand_adapter.h"
#include "can/vci_backend.h"
#include "can/vendor/vendor_library.h"
#ifdef __linux__
#include "can/socketcan/socketcan_adapter.h"
#endif

namespace tarvelo {

namespace {

QtDriverFactory& qtFactory() {
    static QtDriverFactory factory;
    return factory;
}

// Splits at every comma and keeps empty pieces, so parseChannels can reject them: "a,,b" gives
// three parts, "a," gives "a" and "", and "" gives one empty part.
std::vector<std::string_view> splitList(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t comma = text.find(',');
        parts.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(comma + 1);
    }
}

// One or two non-empty names.
bool parseChannels(std::string_view list, std::vector<std::string>& out, std::string& error) {
    const auto parts = splitList(list);
    // "can0,can1,can2" fails here, before any name is stored.
    if (parts.size() > 2) {
        error = "at most two channels";
        return false;
    }
    for (std::string_view p : parts) {
        if (p.empty()) {
            error = "an empty channel name";
            return false;
        }
        out.emplace_back(p);
    }
    return true;
}

}  // namespace

std::string_view driverChoiceSyntax() {
    return "sim, vendor:PATH, socketcan:IFACE[,IFACE], slcan:PORT[@BAUD][,PORT[@BAUD]], "
           "qt:PLUGIN:IFACE[,IFACE] or socketcand:HOST[:PORT]:BUS[,BUS]";
}

bool parseDriverChoice(std::string_view text, DriverChoice& choice, std::string& error) {
    DriverChoice parsed;
    // Only the first colon separates the kind, so the rest may hold more colons (socketcand, qt).
    // "sim:x" matches no branch and is reported as an unknown driver.
    const std::size_t colon = text.find(':');
    const std::string_view kind = text.substr(0, colon);
    const std::string_view rest =
        colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    const bool hasRest = colon != std::string_view::npos;
    std::string why;
    bool ok = false;
    if (kind == "sim" && !hasRest) {
        ok = true;
    } else if (kind == "vendor") {
        parsed.kind = DriverChoice::Kind::Vendor;
        parsed.library = std::string(rest);
        // Both "vendor" and "vendor:" fail here with the example path in the message.
        ok = !parsed.library.empty();
        why = "vendor needs the library's path, as in vendor:/usr/lib/libcan.so";
    } else if (kind == "socketcan") {
        parsed.kind = DriverChoice::Kind::SocketCan;
        ok = hasRest && parseChannels(rest, parsed.channels, why);
        for (const std::string& name : parsed.channels) {
            // Linux interface names hold at most 15 characters. Every name is checked, and the
            // last name that is too long sets the message.
            if (name.size() > 15) {
                ok = false;
                why = "interface name '" + name + "' is too long";
            }
        }
        // Without a colon, this message replaces anything set above.
        if (!hasRest) {
            why = "socketcan needs an interface, as in socketcan:can0";
        }
    } else if (kind == "slcan") {
        parsed.kind = DriverChoice::Kind::Slcan;
        std::vector<std::string> ports;
        ok = hasRest && parseChannels(rest, ports, why);
        for (const std::string& port : ports) {
            // The last '@' splits the port from the speed: "COM3@500000" gives port "COM3" at
            // 500000, and a port without '@' keeps kDefaultSlcanBaud. at == 0 catches "@9600",
            // which parseChannels let through because it is not empty. The first bad speed stops
            // the loop.
            const std::size_t at = port.rfind('@');
            std::uint32_t baud = kDefaultSlcanBaud;
            if (at != std::string::npos) {
                const std::string_view digits = std::string_view(port).substr(at + 1);
                const auto [end, ec] =
                    std::from_chars(digits.data(), digits.data() + digits.size(), baud);
                if (ec != std::errc{} || end != digits.data() + digits.size() || baud == 0 ||
                    at == 0) {
                    ok = false;
                    why = "bad serial speed in '" + port + "'";
                    break;
                }
            }
            parsed.channels.push_back(port.substr(0, at));
            parsed.serialBaud.push_back(baud);
        }
        if (!hasRest) {
            why = "slcan needs a serial port, as in slcan:/dev/ttyACM0";
        }
    } else if (kind == "socketcand") {
        // HOST[:PORT]:BUS[,BUS]: the buses after the last colon, the port before it when
        // that part is all digits.
        parsed.kind = DriverChoice::Kind::Socketcand;
        why = "socketcand needs a host and a bus, as in socketcand:bench.local:can0";
        // With "bench.local:9000:can0,can1", the last colon leaves "bench.local:9000" before the
        // buses. A colon in that part splits off a port, so the host is "bench.local" and the port
        // is 9000. "bench.local:can0" keeps port 29536. last > 0 requires something before the bus
        // list.
        const std::size_t last = rest.rfind(':');
        if (hasRest && last != std::string_view::npos && last > 0) {
            std::string_view where = rest.substr(0, last);
            parsed.port = 29536;
            const std::size_t portColon = where.rfind(':');
            bool portOk = true;
            if (portColon != std::string_view::npos) {
                const std::string_view digits = where.substr(portColon + 1);
                unsigned value = 0;
                const auto [end, ec] =
                    std::from_chars(digits.data(), digits.data() + digits.size(), value);
                // Any text after a colon in the host part must be a whole number from 1 to 65535.
                // Otherwise the choice fails with "bad port".
                portOk = ec == std::errc{} && end == digits.data() + digits.size() && value > 0 &&
                         value <= 65535;
                if (!portOk) {
                    why = "bad port in '" + std::string(where) + "'";
                }
                // Stored even when invalid, but then portOk makes ok false and nothing is kept.
                parsed.port = static_cast<std::uint16_t>(value);
                where = where.substr(0, portColon);
            }
            parsed.host = std::string(where);
            ok = portOk && !parsed.host.empty() &&
                 parseChannels(rest.substr(last + 1), parsed.channels, why);
        }
    } else if (kind == "qt") {
        parsed.kind = DriverChoice::Kind::Qt;
        // The plugin lies between the first and second colon: "qt:socketcan:can0" gives plugin
        // "socketcan" and channels ["can0"].
        const std::size_t second = rest.find(':');
        parsed.plugin = std::string(rest.substr(0, second));
        ok = hasRest && second != std::string_view::npos && !parsed.plugin.empty() &&
             parseChannels(rest.substr(second + 1), parsed.channels, why);
        // A channel error from parseChannels takes precedence over the generic example.
        if (why.empty()) {
            why = "qt needs a plugin and an interface, as in qt:socketcan:can0";
        }
    }
    if (!ok) {
        // Only cases that set no reason get here: an empty text, an unknown kind, or "sim" with a
        // suffix. The full syntax is appended to the message.
        if (why.empty()) {
            why = text.empty() ? "no driver named" : "unknown driver '" + std::string(text) + "'";
            why += " (expected " + std::string(driverChoiceSyntax()) + ")";
        }
        error = why;
        return false;
    }
    // The choice is assigned as a whole and only on success, so a failed parse never leaves a
    // half-filled choice behind.
    choice = std::move(parsed);
    return true;
}

void registerQtDriverFactory(QtDriverFactory factory) {
    qtFactory() = std::move(factory);
}

std::shared_ptr<CanDriver> createDriver(const DriverChoice& choice, const SimOptions& simOptions,
                                        std::string& error) {
    switch (choice.kind) {
        case DriverChoice::Kind::Sim:
            return std::make_shared<SimAdapter>(simOptions);
        case DriverChoice::Kind::Vendor:
            return VendorLibrary::load(choice.library, error);
        case DriverChoice::Kind::SocketCan:
#ifdef __linux__
            return std::make_shared<SocketCanAdapter>(choice.channels);
#else
            error = "SocketCAN exists on Linux only";
            return nullptr;
#endif
        case DriverChoice::Kind::Slcan:
            return std::make_shared<SlcanAdapter>(choice.channels, choice.serialBaud);
        case DriverChoice::Kind::Socketcand:
            return std::make_shared<SocketcandAdapter>(choice.host, choice.port, choice.channels);
        case DriverChoice::Kind::Qt:
            // An empty std::function means no factory was registered. Calling it would throw, so
            // the error is reported instead.
            if (!qtFactory()) {
                error = "this build has no Qt Serial Bus backend";
                return nullptr;
            }
            return qtFactory()(choice.plugin, choice.channels, error);
    }
    // Reached only for a kind value outside the listed enumerators.
    error = "unsupported driver";
    return nullptr;
}

std::shared_ptr<CanBackend> createBackend(const DriverChoice& choice, const SimOptions& simOptions,
                                          std::string& error) {
    // Sim and SocketCAN are built here directly as native backends. createDriver would build the
    // same classes, but its result would go through the cast below.
    if (choice.kind == DriverChoice::Kind::Sim) {
        return std::make_shared<SimAdapter>(simOptions);
    }
#ifdef __linux__
    if (choice.kind == DriverChoice::Kind::SocketCan) {
        return std::make_shared<SocketCanAdapter>(choice.channels);
    }
#endif
    std::shared_ptr<CanDriver> driver = createDriver(choice, simOptions, error);
    if (!driver) {
        return nullptr;
    }
    // A backend that speaks the native interface itself is used natively.
    if (auto native = std::dynamic_pointer_cast<CanBackend>(driver)) {
        return native;
    }
    return std::make_shared<VciBackend>(std::move(driver));
}

}  // namespace tarvelo
