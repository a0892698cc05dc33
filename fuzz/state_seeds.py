#!/usr/bin/env python3
"""Writes the hand-made seeds of the stateful fuzz targets into fuzz/corpus/:
device scripts (see fuzz/scripted_peer.h) for an exchange that succeeds, and
for the late, stale, split, duplicated and malformed replies the targets are
about. Files are named after their content, like collect_seeds' ones."""
import os
import struct
import sys

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")

# Stream moves: kind in the low three bits; reply flags in the high ones.
REPLY, RAW, DRAIN, PAUSE, CLOSE, DATA = range(6)
SPLIT, TWICE, OTHER_CODE, BAD_LENGTH = 0x10, 0x20, 0x40, 0x80
# Datagram moves.
ANSWER, DGRAM, IGNORE = range(3)
EARLY = 0x80


def reply(status=1, payload=b"", flags=0):
    return bytes([REPLY | flags, status, len(payload)]) + payload


def raw(data):
    return bytes([RAW, len(data)]) + data


def pause(ms=3):
    return bytes([PAUSE | (ms << 3)])


def drain(ms=3):
    return bytes([DRAIN | (ms << 3)])


def data(sixteens):
    return bytes([DATA, sixteens])


def answer(payload=b"", flags=0):
    return bytes([ANSWER | flags, len(payload)]) + payload


def dgram(data):
    return bytes([DGRAM, len(data)]) + data


def keep(target, content):
    h = 1469598103934665603
    for b in content:
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "%016x" % h), "wb") as f:
        f.write(content)


def command_exchange():
    picks = bytes([3, 0, 1, 2])
    keep("command_exchange", picks + reply() * 3)
    keep("command_exchange", picks + reply() + pause() + pause() + reply() + reply())  # late
    keep("command_exchange", picks + reply(flags=TWICE) + reply() + reply())  # duplicated
    keep("command_exchange", picks + reply(flags=SPLIT) + reply() + reply())  # split
    keep("command_exchange", picks + reply(flags=BAD_LENGTH) + reply() + reply())  # malformed
    keep("command_exchange", picks + reply(flags=OTHER_CODE) + reply() + reply())  # another command's
    keep("command_exchange", picks + reply(251) + reply(254) + reply(252))  # refusals
    keep("command_exchange", picks + raw(b"\x10\x01\x00\x00") + reply() + CLOSE.to_bytes(1, "big"))
    keep("command_exchange", bytes([1, 4]) + reply() * 17)  # the seventeen IP filter frames
    keep("command_exchange", bytes([2, 6, 7]) + reply(payload=bytes(40)) + reply(payload=bytes(648)[:255]))


def login_exchange():
    challenge = reply(payload=b"\x11\x22\x33\x44")
    for how in (0x00, 0x01, 0x02, 0x03, 0x05, 0x07):
        keep("login_exchange", bytes([how]) + challenge + reply())
    keep("login_exchange", bytes([0x1A, 0, 5, 1]) + challenge + reply() + reply() + reply())
    keep("login_exchange", bytes([0x0B, 1]) + challenge + reply() + reply(flags=TWICE))
    keep("login_exchange", bytes([0x02]) + challenge + reply(251))  # wrong password
    keep("login_exchange", bytes([0x02]) + challenge + pause() + pause() + reply())  # late verdict
    keep("login_exchange", bytes([0x02]) + reply(payload=b"\x11\x22", flags=SPLIT) + reply())


def netstat_page(n, continuation):
    return struct.pack("<HH", n, continuation) + b"".join(
        struct.pack("<IHHIBBBB", 0x0100007F, 4900 + i, 13316, 0x0200007F, 1, 0, 0, 0) for i in range(n))


def netstat_paging():
    keep("netstat_paging", b"\x00\x04\x01" + answer(netstat_page(2, 1)) + answer(netstat_page(3, 0)))
    keep("netstat_paging", b"\x00\x09\x02" + answer(netstat_page(3, 7)) + answer(netstat_page(3, 9))
         + answer(netstat_page(4, 0)))
    keep("netstat_paging", b"\x00\x04\x01" + answer(netstat_page(0, 5)) + answer(netstat_page(2, 0)))
    # A device that keeps announcing more without sending any.
    keep("netstat_paging", b"\x00\x00\x00" + answer(netstat_page(0, 1)) * 4)
    keep("netstat_paging", b"\x00\x0f\x02" + answer(netstat_page(15, 0)[:100]))
    keep("netstat_paging", b"\x00\x04\x02" + answer(netstat_page(2, 1), TWICE) + answer(netstat_page(3, 0)))
    keep("netstat_paging", b"\x00\x04\x02" + bytes([IGNORE]) + answer(netstat_page(2, 1), EARLY)
         + answer(netstat_page(2, 0)))


def search_reply(app, model, mac, reported, status=0):
    return struct.pack(">BBHI", 0x81, status, 24, 0) + struct.pack("<IH", app, model) + mac + reported


def search_loop():
    one = search_reply(0x80003002, 0x4512, b"\x00\x60\xe9\x01\x02\x03", b"\x7f\x00\x00\x02")
    other = search_reply(0x80004001, 0x4513, b"\x00\x60\xe9\x09\x08\x07", b"\x0a\x00\x00\x05")
    keep("search_loop", b"\x01\x00" + bytes([IGNORE]) + dgram(one))
    keep("search_loop", b"\x02\x00" + bytes([IGNORE]) + dgram(one) + dgram(one) + dgram(other))
    keep("search_loop", b"\x02\x01" + bytes([IGNORE]) + dgram(other))  # the search procedure stops it
    keep("search_loop", b"\x02\x00" + answer(b"\x7f\x00\x00\x02") + answer(b"", EARLY | TWICE))
    keep("search_loop", b"\x01\x00" + bytes([IGNORE]) + dgram(one[:20]) + dgram(b"\x81\x05" + one[2:]))


def upload_loop():
    image = bytes(range(64))
    head = bytes([0x40, len(image) // 16, 1, 0]) + image  # answered start, upgrade time-out 2 ms
    keep("upload_loop", head + reply() + drain() + drain() + raw(b"\x08\x01\x00\x00"))
    keep("upload_loop", head + reply(251))
    keep("upload_loop", head + reply() + drain() + raw(b"\x08\xfe\x00\x00"))
    keep("upload_loop", head + reply() + drain() + raw(b"\x08\x01\x00\x01\x00"))
    keep("upload_loop", bytes([0x41, 4, 1, 0]) + image + drain() + drain() + raw(b"\x08\x01\x00\x00"))
    keep("upload_loop", bytes([0x40, 4, 8, 0]) + image + reply() + drain())  # announces more than it has
    keep("upload_loop", bytes([0x40, 4, 1, 3]) + image + reply() + drain())  # cancelled
    keep("upload_loop", bytes([0x02, 0, 4, 0]) + reply(payload=struct.pack(">I", 160)) + data(10))
    keep("upload_loop", bytes([0x02, 0, 4, 0]) + reply(payload=struct.pack(">I", 160)) + data(4) + pause() + data(6))
    keep("upload_loop", bytes([0x02, 0, 0, 0]) + reply(payload=struct.pack(">I", 40)) + data(1))
    keep("upload_loop", bytes([0x03, 0, 2, 0]) + reply(0, struct.pack(">I", 64)) + data(4))
    keep("upload_loop", bytes([0x04, 2, 0, 0]) + image[:32] + drain() + raw(b"\x14\x01\x00\x00"))


def firmware(sections, size, body=b""):
    f = bytearray(b"*FRM" + bytes(60))
    for kind, offset, length in sections:
        f += struct.pack("<HHII4x", kind, 0, offset, length)
    f += body
    f += bytes(max(0, size - len(f)))
    return bytes(f)


def firmware_upload():
    good = firmware([(1, 96, 32), (3, 128, 16)], 144, b"KERNEL\x00")
    script = (reply() + drain() + raw(b"\x05\x01\x00\x00") + drain() + raw(b"\x08\x01\x00\x00") + drain()
              + raw(b"\x08\x01\x00\x00"))
    for how in (0x00, 0x08, 0x0A, 0x0B):
        for f in (good, firmware([(1, 96, 32), (3, 128, 100)], 144), firmware([(2, 96, 48), (1, 96, 0)], 144),
                  firmware([(4, 96, 16), (3, 112, 16)], 144), good[:80]):
            keep("firmware_upload", bytes([how]) + struct.pack(">H", len(f)) + f + script)
    keep("firmware_upload", b"\x08" + struct.pack(">H", len(good)) + good + reply() + drain() + CLOSE.to_bytes(1, "big"))


def ppp_config_walk():
    def entry(count):
        p = bytearray(176)
        p[2] = count
        p[4:8] = b"\x01\x02\x03\x04"
        p[8:14] = b"ppp0\x00\x00"
        return bytes(p)
    keep("ppp_config_walk", b"\x00" + reply(payload=entry(3)) + reply(payload=entry(3)))
    keep("ppp_config_walk", b"\x00" + reply(payload=entry(16)) + reply(payload=entry(16)) * 14)
    keep("ppp_config_walk", b"\x00" + reply(payload=entry(200)) + reply(payload=entry(0)) * 3)
    keep("ppp_config_walk", b"\x00" + reply(payload=entry(0)))
    keep("ppp_config_walk", b"\x00" + reply(payload=entry(5)) + reply(payload=entry(5)[:40]) + reply())
    keep("ppp_config_walk", b"\x03" + reply(payload=entry(1)))
    keep("ppp_config_walk", b"\x10" + reply(payload=entry(1), flags=SPLIT))


if __name__ == "__main__":
    for make in (command_exchange, login_exchange, netstat_paging, search_loop, upload_loop, firmware_upload,
                 ppp_config_walk):
        make()
    sys.exit(0)
