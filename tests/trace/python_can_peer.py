"""python-can as an independent peer for the trace formats.

  python_can_peer.py read FORMAT FILE   prints each message python-can reads, one a line
  python_can_peer.py write FORMAT FILE  writes the fixed message set below with python-can
  python_can_peer.py write-named FORMAT FILE  the same on channels named vcan0 and vcan1

A printed line: time (6 decimals), channel, identifier (hex), std/ext, data/remote/error,
fd or classic, brs, esi, rx/tx, dlc, data (hex).
"""
import sys

import can

# python-can's ASC reader gives times since the measurement's start unless asked for
# the absolute ones.
READERS = {
    "candump": can.CanutilsLogReader,
    "asc": lambda path: can.ASCReader(path, relative_timestamp=False),
    "trc": can.TRCReader,
    "blf": can.BLFReader,
}
WRITERS = {
    "candump": can.CanutilsLogWriter,
    "asc": can.ASCWriter,
    "trc": can.TRCWriter,
    "blf": can.BLFWriter,
}


def describe(msg):
    return "%.6f %s %x %s %s %s %d %d %s %d %s" % (
        msg.timestamp,
        msg.channel,
        msg.arbitration_id,
        "ext" if msg.is_extended_id else "std",
        "error" if msg.is_error_frame else ("remote" if msg.is_remote_frame else "data"),
        "fd" if msg.is_fd else "classic",
        msg.bitrate_switch,
        msg.error_state_indicator,
        "rx" if msg.is_rx else "tx",
        msg.dlc,
        bytes(msg.data).hex() if msg.data is not None and not msg.is_remote_frame else "",
    )


MESSAGES = [
    can.Message(timestamp=1767225599.999999, channel=0, arbitration_id=0x123, is_extended_id=False,
                data=[0x11, 0x22, 0x33]),
    can.Message(timestamp=1767225600.000001, channel=1, arbitration_id=0x1FFFFFFF, is_extended_id=True,
                data=[1, 2, 3, 4, 5, 6, 7, 8], is_rx=False),
    can.Message(timestamp=1767225600.5, channel=0, arbitration_id=0x7FF, is_extended_id=False, dlc=0, data=[]),
    can.Message(timestamp=1767225601.25, channel=1, arbitration_id=0x55, is_extended_id=False,
                is_remote_frame=True, dlc=0),
    can.Message(timestamp=1767225602.0, channel=0, arbitration_id=0x18FEF100, is_extended_id=True,
                is_fd=True, bitrate_switch=True, error_state_indicator=False, data=bytes(range(12))),
    can.Message(timestamp=1767225603.0, channel=1, arbitration_id=0x100, is_extended_id=False,
                is_fd=True, bitrate_switch=False, error_state_indicator=True, data=bytes(range(64))),
]


def main():
    mode, fmt, path = sys.argv[1:4]
    # A name ending in .gz: python-can's own gzip layer, which picks the format by the
    # suffix before .gz.
    compressed = path.endswith(".gz")
    if mode == "read":
        reader = (can.LogReader(path, **({"relative_timestamp": False} if fmt == "asc" else {}))
                  if compressed else READERS[fmt](path))
        for msg in reader:
            print(describe(msg))
    else:
        with (can.Logger(path) if compressed else WRITERS[fmt](path)) as writer:
            for msg in MESSAGES:
                if mode == "write-named":
                    msg.channel = "vcan%d" % msg.channel
                # python-can's TRC writer takes neither remote nor FD frames.
                if fmt == "trc" and (msg.is_remote_frame or msg.is_fd):
                    continue
                writer.on_message_received(msg)


main()
