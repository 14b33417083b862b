#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_listener_connection.c into
corpus/listener_connection: chunk sequences a client may send after its
channel is open (the harness puts the real channel and token ids into a
leading MSG or CLO chunk)."""

import os
import struct
import sys


def u32(v):
    return struct.pack("<I", v)


def chunk(kind, chunk_type, payload):
    return kind + chunk_type + u32(len(payload) + 8) + payload


def symmetric(kind, chunk_type, seq, rid, body, channel=0, token=0):
    return chunk(kind, chunk_type, u32(channel) + u32(token) + u32(seq) + u32(rid) + body)


REQUEST_HEADER = (b"\x00\x00" + b"\x00" * 8 + u32(9) + u32(0) + u32(0xFFFFFFFF) + u32(0) + b"\x00\x00\x00")
READ = (b"\x01\x00\x77\x02" + REQUEST_HEADER + struct.pack("<d", 0.0) + u32(0) + u32(1)
        + b"\x01\x01\x01\x00" + u32(13) + u32(0xFFFFFFFF) + b"\x00\x00" + u32(0xFFFFFFFF))
CLOSE = b"\x01\x00\xc4\x01" + REQUEST_HEADER
ABORT = u32(0x800A0000) + u32(0xFFFFFFFF)
NONE_CAPS = b"http://kestrix.org/Kx/SecurityPolicy#NONE"
# OpenSecureChannelRequest: encoding id 446, header, version, renew (1),
# mode None (1), no nonce, lifetime.
OPEN_RENEW = b"\x01\x00\xbe\x01" + REQUEST_HEADER + u32(0) + u32(1) + u32(1) + u32(0xFFFFFFFF) + u32(600000)
HELLO = chunk(b"HEL", b"F", u32(0) + u32(65536) + u32(65536) + u32(0) + u32(0) + u32(3) + b"x:y")

SEEDS = {
    "read": symmetric(b"MSG", b"F", 52, 2, READ),
    "read_twice": symmetric(b"MSG", b"F", 52, 2, READ) + symmetric(b"MSG", b"F", 53, 3, READ, 1, 1),
    "read_in_two_chunks": symmetric(b"MSG", b"C", 52, 2, READ[:20]) + symmetric(b"MSG", b"F", 53, 2, READ[20:], 1, 1),
    "abort_after_chunk": symmetric(b"MSG", b"C", 52, 2, READ[:20]) + symmetric(b"MSG", b"A", 53, 2, ABORT, 1, 1),
    "close": symmetric(b"CLO", b"F", 52, 2, CLOSE),
    "second_hello": HELLO,
    "short_size": b"MSGF" + u32(4),
    "garbage": bytes(range(256)),
    # A renewal whose policy URI differs from the configured one in letter
    # case only: accepted with the configured spelling.
    "renew_policy_in_capitals": chunk(b"OPN", b"F", u32(1) + u32(len(NONE_CAPS)) + NONE_CAPS + u32(0xFFFFFFFF)
                                      + u32(0xFFFFFFFF) + u32(52) + u32(2) + OPEN_RENEW),
    # Part of a chunk, then nothing: the listener's stalled-chunk limit.
    "stalled_chunk": symmetric(b"MSG", b"F", 52, 2, READ)[:30],
}


def main(argv):
    outdir = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus",
                                                         "listener_connection")
    os.makedirs(outdir, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
