/*
 * Keeps running CAN bus health: error counts by kind, overruns, bus-off entries, the controller's
 * error counters and its state. BusHealthCounter fills these either from Linux SocketCAN error
 * frames (errorFrame) or from adapter ErrorInfo records (errorRecord), and both go through the
 * same setters. Each setter takes the mutex on its own, and snapshot() hands out a copy.
 * errorFrameOf goes the other way: it builds the class and data bits that errorFrame reads back as
 * the same kind or state.
 */
#include "can/bus_health.h"

#include "can/vci.h"

namespace tarvelo {

// Sums only the six bus-error kinds; ArbitrationLost and Controller counts are kept but are not
// counted as error frames.
std::uint64_t BusHealth::errorFrames() const {
    std::uint64_t sum = 0;
    for (BusErrorKind k : {BusErrorKind::Bit, BusErrorKind::Stuff, BusErrorKind::Form,
                           BusErrorKind::Crc, BusErrorKind::Ack, BusErrorKind::Other}) {
        sum += count(k);
    }
    return sum;
}

// Applies the CAN fault confinement thresholds. More than 255 transmit errors is bus-off, either
// counter at 128 or more is passive, and 96 or more is warning. For example, tx 100 and rx 130
// gives Passive, and tx 100 and rx 20 gives Warning.
ControllerState stateFromCounters(int txErrors, int rxErrors) {
    if (txErrors > 255) {
        return ControllerState::BusOff;
    }
    const int worst = txErrors > rxErrors ? txErrors : rxErrors;
    if (worst >= 128) {
        return ControllerState::Passive;
    }
    return worst >= 96 ? ControllerState::Warning : ControllerState::Active;
}

void BusHealthCounter::error(BusErrorKind kind, std::uint64_t count) {
    std::lock_guard lock(m_mutex);
    m_health.errors[static_cast<std::size_t>(kind)] += count;
}

void BusHealthCounter::setState(ControllerState state) {
    std::lock_guard lock(m_mutex);
    // busOffs counts entries into bus-off, so repeated BusOff reports while already off add
    // nothing.
    if (state == ControllerState::BusOff && m_health.state != ControllerState::BusOff) {
        ++m_health.busOffs;
    }
    m_health.state = state;
}

void BusHealthCounter::setCounters(int txErrors, int rxErrors) {
    std::lock_guard lock(m_mutex);
    m_health.txErrors = txErrors;
    m_health.rxErrors = rxErrors;
}

void BusHealthCounter::overrun(std::uint64_t frames) {
    std::lock_guard lock(m_mutex);
    m_health.overruns += frames;
}

void BusHealthCounter::reset() {
    std::lock_guard lock(m_mutex);
    m_health = BusHealth{};
}

BusHealth BusHealthCounter::snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_health;
}

namespace {

// linux/can/error.h: data[1] controller status, data[2] protocol error type,
// data[3] its location, data[6]/data[7] the transmit/receive error counters.
constexpr std::uint8_t kCtrlRxOverflow = 0x01;
constexpr std::uint8_t kCtrlTxOverflow = 0x02;
// Each status pair holds the receive and transmit bits of the same level, so either direction sets
// the state.
constexpr std::uint8_t kCtrlWarning = 0x04 | 0x08;
constexpr std::uint8_t kCtrlPassive = 0x10 | 0x20;
constexpr std::uint8_t kCtrlActive = 0x40;
constexpr std::uint8_t kProtBit = 0x01 | 0x08 | 0x10;
constexpr std::uint8_t kProtForm = 0x02;
constexpr std::uint8_t kProtStuff = 0x04;
constexpr std::uint8_t kLocCrcSequence = 0x08;
constexpr std::uint8_t kLocCrcDelimiter = 0x18;

// The one class an error frame on the bus is counted under.
BusErrorKind busErrorKind(std::uint32_t classes, const std::uint8_t* d) {
    // The order decides: no-ack wins over any protocol detail, and a CRC location wins over the
    // error type. Among types the order is Bit, then Stuff, then Form. A kBusError frame with no
    // protocol class ends as Other.
    if (classes & can_error::kNoAck) {
        return BusErrorKind::Ack;
    }
    if (classes & can_error::kProtocol) {
        if (d[3] == kLocCrcSequence || d[3] == kLocCrcDelimiter) {
            return BusErrorKind::Crc;
        }
        if (d[2] & kProtBit) {
            return BusErrorKind::Bit;
        }
        if (d[2] & kProtStuff) {
            return BusErrorKind::Stuff;
        }
        if (d[2] & kProtForm) {
            return BusErrorKind::Form;
        }
    }
    return BusErrorKind::Other;
}

}  // namespace

ErrorFrameBits errorFrameOf(BusErrorKind kind) {
    ErrorFrameBits e;
    switch (kind) {
        case BusErrorKind::Bit:
            e.classes = can_error::kProtocol;
            // 0x01 is one of the kProtBit bits, so busErrorKind reads this back as Bit.
            e.data[2] = 0x01;
            break;
        case BusErrorKind::Stuff:
            e.classes = can_error::kProtocol;
            e.data[2] = kProtStuff;
            break;
        case BusErrorKind::Form:
            e.classes = can_error::kProtocol;
            e.data[2] = kProtForm;
            break;
        case BusErrorKind::Crc:
            e.classes = can_error::kProtocol;
            // Only the location is set; busErrorKind checks it before the type, so this reads back
            // as Crc.
            e.data[3] = kLocCrcSequence;
            break;
        case BusErrorKind::Ack:
            e.classes = can_error::kNoAck;
            break;
        case BusErrorKind::ArbitrationLost:
            e.classes = can_error::kLostArbitration;
            break;
        case BusErrorKind::Controller:
            e.classes = can_error::kTransceiver;
            break;
        case BusErrorKind::Other:
            e.classes = can_error::kBusError;
            break;
    }
    return e;
}

ErrorFrameBits errorFrameOf(ControllerState state) {
    ErrorFrameBits e;
    switch (state) {
        case ControllerState::BusOff:
            e.classes = can_error::kBusOff;
            break;
        case ControllerState::Passive:
            e.classes = can_error::kController;
            e.data[1] = kCtrlPassive;
            break;
        case ControllerState::Warning:
            e.classes = can_error::kController;
            e.data[1] = kCtrlWarning;
            break;
        case ControllerState::Active:
            e.classes = can_error::kController;
            e.data[1] = kCtrlActive;
            break;
        case ControllerState::Unknown:
            break;
    }
    return e;
}

void BusHealthCounter::errorFrame(std::uint32_t classes, const std::uint8_t* data,
                                  std::size_t size) {
    // The payload is copied into a zeroed 8-byte array, so a short payload reads as zeros and the
    // indexing below needs no size test.
    std::uint8_t d[8] = {};
    for (std::size_t i = 0; i < size && i < 8; ++i) {
        d[i] = data[i];
    }
    if (classes & can_error::kLostArbitration) {
        error(BusErrorKind::ArbitrationLost);
    }
    if (classes & (can_error::kNoAck | can_error::kProtocol | can_error::kBusError)) {
        error(busErrorKind(classes, d));
    }
    if (classes & (can_error::kTxTimeout | can_error::kTransceiver)) {
        error(BusErrorKind::Controller);
    }
    // An overflow counts as a controller error, and a receive overflow also counts as an overrun.
    // Passive is tested before Warning and Active, so a frame reporting several levels takes the
    // worst.
    if (classes & can_error::kController) {
        if (d[1] & (kCtrlRxOverflow | kCtrlTxOverflow)) {
            error(BusErrorKind::Controller);
        }
        if (d[1] & kCtrlRxOverflow) {
            overrun();
        }
        if (d[1] & kCtrlPassive) {
            setState(ControllerState::Passive);
        } else if (d[1] & kCtrlWarning) {
            setState(ControllerState::Warning);
        } else if (d[1] & kCtrlActive) {
            setState(ControllerState::Active);
        }
    }
    // Per the layout above, d[6] is the transmit counter and d[7] the receive counter. They set
    // the state only while none is known, so a state the frame reported earlier in this call wins.
    if (classes & can_error::kCounters) {
        setCounters(d[6], d[7]);
        std::lock_guard lock(m_mutex);
        if (m_health.state == ControllerState::Unknown) {
            m_health.state = stateFromCounters(d[6], d[7]);
        }
    }
    // Handled last, so bus-off or a restart overrides any state set above from the same frame.
    if (classes & can_error::kBusOff) {
        setState(ControllerState::BusOff);
    } else if (classes & can_error::kRestarted) {
        setState(ControllerState::Active);
    }
}

// detail[1] and detail[2] are the receive and transmit counters, and detail[0] is the error
// capture byte. The flags only raise the counter-derived state: bus-off and passive replace it,
// and warning lifts Active only. For example, the warning flag with tx 10 and rx 0 gives Warning,
// while with tx 130 the state stays Passive.
void BusHealthCounter::errorRecord(const ErrorInfo& record) {
    const std::uint32_t flags = record.errorCode;
    const int rx = record.detail[1];
    const int tx = record.detail[2];
    setCounters(tx, rx);
    ControllerState state = stateFromCounters(tx, rx);
    if (flags & kErrInfoBusOff) {
        state = ControllerState::BusOff;
    } else if (flags & kErrInfoPassive) {
        state = ControllerState::Passive;
    } else if ((flags & kErrInfoWarning) && state == ControllerState::Active) {
        state = ControllerState::Warning;
    }
    setState(state);
    if (flags & kErrInfoOverrun) {
        overrun();
        error(BusErrorKind::Controller);
    }
    if (flags & kErrInfoArbitrationLost) {
        error(BusErrorKind::ArbitrationLost);
    }
    if (flags & kErrInfoBusError) {
        const std::uint8_t capture = record.detail[0];
        // The low five bits are the error location and the top two the type. Locations 0x08, 0x18
        // and 0x19 decide first. Otherwise capture >> 6 is 0..3 for an 8-bit byte, so it always
        // indexes kByType; for example, 0x80 >> 6 = 2 gives Stuff.
        const std::uint8_t segment = capture & 0x1F;
        BusErrorKind kind = BusErrorKind::Other;
        if (segment == 0x08 || segment == 0x18) {
            kind = BusErrorKind::Crc;
        } else if (segment == 0x19) {
            kind = BusErrorKind::Ack;
        } else {
            constexpr BusErrorKind kByType[4] = {BusErrorKind::Bit, BusErrorKind::Form,
                                                 BusErrorKind::Stuff, BusErrorKind::Other};
            kind = kByType[capture >> 6];
        }
        error(kind);
    }
}

}  // namespace tarvelo
