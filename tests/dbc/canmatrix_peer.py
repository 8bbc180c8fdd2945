#!/usr/bin/python3
"""canmatrix as an independent decoder and encoder for the DBC tests.

  canmatrix_peer.py decode DB.dbc FRAMES   FRAMES: lines "ID EXT HEXDATA" (ID in hex,
      EXT 0/1); prints a line per frame: "name:raw:physical" for each decoded signal,
      separated by spaces (raw is "-" for a float signal).
  canmatrix_peer.py encode DB.dbc VALUES   VALUES: lines "ID EXT name=value ..." with
      exact decimal physical values; prints the encoded bytes of each line in hex.
"""
import decimal
import sys

import canmatrix
import canmatrix.formats


def frame_of(db, ident, ext):
    return db.frame_by_id(canmatrix.ArbitrationId(int(ident, 16), extended=ext == "1"))


def main():
    mode, path, lines = sys.argv[1], sys.argv[2], sys.argv[3]
    db = canmatrix.formats.loadp_flat(path)
    out = []
    with open(lines) as f:
        for line in f:
            parts = line.split()
            frame = frame_of(db, parts[0], parts[1])
            if mode == "decode":
                decoded = frame.decode(bytearray.fromhex(parts[2]))
                items = []
                for name, value in decoded.items():
                    raw = "-" if value.signal.is_float else str(value.raw_value)
                    items.append("%s:%s:%s" % (name, raw, value.phys_value))
                out.append(" ".join(items))
            else:
                # Frame.encode packs raw values: the signal's own phys2raw makes them.
                values = {}
                for item in parts[2:]:
                    name, text = item.split("=")
                    signal = frame.signal_by_name(name)
                    raw = signal.phys2raw(decimal.Decimal(text))
                    values[name] = float(raw) if signal.is_float else raw
                out.append(frame.encode(values).hex())
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
