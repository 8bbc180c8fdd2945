"""An independent SLCAN peer for the interop test: python-can's slcan interface on the
given serial port sends three frames, then prints the three it receives, one a line:
identifier in hex, std/ext, data/remote, DLC and data in hex."""
import sys

import can

bus = can.interface.Bus(interface="slcan", channel=sys.argv[1], sleep_after_open=0)
try:
    for msg in (
        can.Message(arbitration_id=0x123, is_extended_id=False, data=[0xAA, 0xBB]),
        can.Message(arbitration_id=0x1ABCDEF0, is_extended_id=True, data=[1]),
        can.Message(arbitration_id=0x55, is_extended_id=False, is_remote_frame=True, dlc=4),
    ):
        bus.send(msg)
    received = 0
    while received < 3:
        msg = bus.recv(timeout=20)
        if msg is None:
            print("timeout")
            break
        print(
            "%x %s %s %d %s"
            % (
                msg.arbitration_id,
                "ext" if msg.is_extended_id else "std",
                "remote" if msg.is_remote_frame else "data",
                msg.dlc,
                bytes(msg.data).hex() if not msg.is_remote_frame else "",
            )
        )
        received += 1
finally:
    bus.shutdown()
