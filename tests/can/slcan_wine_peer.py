"""An SLCAN adapter on a pseudo-terminal, reached from Wine as a COM port.

Makes a pty, links Wine's COM port name (argv[1], a dosdevices path such as
$WINEPREFIX/dosdevices/com9) to it, answers every command with CR, sends two frames
once the channel is opened ("O"), and prints each frame line it receives until
argv[2] lines came or 20 s passed."""
import os
import select
import sys
import time

link, wanted = sys.argv[1], int(sys.argv[2])
master, slave = os.openpty()
if os.path.lexists(link):
    os.remove(link)
os.symlink(os.ttyname(slave), link)
print("ready", flush=True)
received = []
pending = b""
deadline = time.time() + 20
while len(received) < wanted and time.time() < deadline:
    ready, _, _ = select.select([master], [], [], 0.1)
    if not ready:
        continue
    pending += os.read(master, 4096)
    while b"\r" in pending:
        line, pending = pending.split(b"\r", 1)
        text = line.decode("ascii", "replace")
        if text[:1] in ("t", "T", "r", "R"):
            received.append(text)
            os.write(master, b"z\r" if text[:1] in ("t", "r") else b"Z\r")
        else:
            os.write(master, b"\r")
            if text == "O":
                os.write(master, b"t1232AABB\rT1ABCDEF0101\r")
for text in received:
    print(text, flush=True)
os.remove(link)
