"""python-can's socketcand client against Tarvelo's server.

Usage: socketcand_python_peer.py PORT COUNT OUTFILE

Opens can0 (Tarvelo's CAN1), receives COUNT frames and writes each as a line
"ID LENGTH DATA SECONDS.MICROSECONDS" (hex, upper case) to OUTFILE; then sends the
frames listed below, which Tarvelo's simulated bench carries to CAN2. The warnings
python-can logged meanwhile go to OUTFILE.warnings, one "KIND COUNT" line each:
bad_data (bytes outside any message, discarded), incomplete (a read ended inside a
message), unparsed (a message that is not a data frame, such as "< rtr ... >"), other.

python-can 4.1's socketcand client cannot say everything a frame is:
- on receiving it makes every frame extended (the wire's identifier width is not
  kept), so only the identifier's value is compared;
- on sending it writes the bare identifier: an extended frame with an identifier of
  0x7FF or below arrives as a standard one;
- it reads only "< frame ... >": remote frames ("< rtr ... >") and error frames are
  logged as messages it could not parse and dropped.
"""
import logging
import sys
import time

import can

SENDS = [
    (0x123, False, bytes([0x11, 0x22])),
    (0x7FF, False, bytes()),
    (0x1ABCDEF0, True, bytes(range(8))),
    (0x1FFFFFFF, True, bytes([0xFF])),
    (0x00000005, True, bytes([0xA5, 0x5A, 0x01])),  # arrives as standard 0x005
]


class WarningCounter(logging.Handler):
    KINDS = (
        ("Bad data", "bad_data"),
        ("Got incomplete message", "incomplete"),
        ("Could not parse ascii message", "unparsed"),
    )

    def __init__(self):
        super().__init__(logging.WARNING)
        self.counts = {"bad_data": 0, "incomplete": 0, "unparsed": 0, "other": 0}

    def emit(self, record):
        text = record.getMessage()
        if text.startswith("Invalid Frame"):
            return  # said again for every unparsed message
        for prefix, kind in self.KINDS:
            if text.startswith(prefix):
                self.counts[kind] += 1
                return
        self.counts["other"] += 1


def main():
    logger = logging.getLogger("can")
    logger.setLevel(logging.WARNING)
    logger.propagate = False
    counter = WarningCounter()
    logger.addHandler(counter)
    port, count, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    bus = can.Bus(interface="socketcand", channel="can0", host="127.0.0.1", port=port)
    got = []
    deadline = time.time() + 120
    while len(got) < count and time.time() < deadline:
        m = bus.recv(1.0)
        if m is not None:
            got.append(m)
    with open(out, "w") as f:
        for m in got:
            f.write(f"{m.arbitration_id:X} {m.dlc} {m.data.hex().upper()} {m.timestamp:.6f}\n")
    for can_id, extended, data in SENDS:
        bus.send(can.Message(arbitration_id=can_id, is_extended_id=extended, data=data))
    bus.shutdown()
    with open(out + ".warnings", "w") as f:
        for kind, n in counter.counts.items():
            f.write(f"{kind} {n}\n")
    return 0 if len(got) == count else 1


if __name__ == "__main__":
    sys.exit(main())
