#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets, corpus/<target>/<name>, and the outcome each
seed is written to reach, seed-outcomes.txt, which the replay test checks.

A seed is the target's parameter bytes (see FuzzTargets.h) followed by the line script:
bursts of a length byte and that many bytes, the lock silent past any timeout between two
bursts. Replies that follow one another without a timeout share a burst: a read that got
all it asked for leaves the silence after it to the next read. Run it again after changing
a seed.
"""

import pathlib
import shutil

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE / "corpus"
OUTCOMES = HERE / "seed-outcomes.txt"

# The outcomes as the replay test names them: the operation did its work, refused it
# without a CommErr (no lock found, a payload too long for Transact), or threw CommErr.
DONE, REFUSED, COMM_ERR = "done", "refused", "commerr"

ACK, NAK = 0x06, 0x15
CMD_READ_SETTINGS = 0x6B
CMD_ENROL = 0x53
ALL_PORTS = 0xFFFFFFFF


def crc16(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def frame(body, length=None):
    length = len(body) + 4 if length is None else length
    head = bytes([length >> 8, length & 0xFF]) + bytes(body)
    crc = crc16(head)
    return head + bytes([crc & 0xFF, crc >> 8])


def bad_crc(good):
    return good[:-1] + bytes([good[-1] ^ 0xFF])


def le16(value):
    return bytes([value & 0xFF, value >> 8])


def be16(value):
    return bytes([value >> 8, value & 0xFF])


def be32(value):
    return value.to_bytes(4, "big")


def script(*bursts):
    return b"".join(bytes([len(burst)]) + burst for burst in bursts)


def options(port_closed=False, short_write=0):
    return bytes([(1 if port_closed else 0) | (short_write << 1)])


ACK_FRAME = frame([ACK])
NAK_FRAME = frame([NAK])
SILENCE = b""
SETTINGS = bytes([0x01, 0x28, 0x3C, 0x12, 0x02, 0xFF, 0xFF, 0xFF])
CARD1 = bytes(range(10))
CARD2 = bytes([0xAB] * 10)
SETTINGS_REPLY = frame(SETTINGS + CARD1 + CARD2)
LENGTH_4 = bytes([0x00, 0x04, ACK, 0x00])
LENGTH_133 = bytes([0x00, 0x85]) + bytes(131)
IDENTIFY_REPLY = frame(le16(0x08E8) + le16(0x0041) + le16(5))
SWAPPED_TYPE = frame(be16(0x08E8) + le16(0x0041) + le16(5))
ELEVEN_BYTES = frame(le16(0x08E8) + le16(0x0041) + le16(5) + b"\x00")
# Ten bytes with a right CRC whose length field is not 00 0A.
LENGTH_HIGH_BYTE_WRONG = frame(le16(0x08E8) + le16(0x0041) + le16(5), length=0x010A)
LENGTH_LOW_BYTE_WRONG = frame(le16(0x08E8) + le16(0x0041) + le16(5), length=0x000B)


def transact(command, reply_length, *bursts, payload_length=0, opts=options()):
    return bytes([command]) + opts + be16(payload_length) + be16(reply_length) + b"\x30" + script(*bursts)


def command(operation, *bursts, code=0x4B, word=0, opts=options()):
    return bytes([operation]) + opts + bytes([code]) + be16(word) + b"\x40" + script(*bursts)


def identify(calls, *bursts, opts=options()):
    return opts + bytes([calls - 1]) + be16(0x0102) + be16(0x0304) + script(*bursts)


def connect(*bursts, mask=ALL_PORTS, present=ALL_PORTS, unconfigurable=0, port_before=0, opts=options()):
    return opts + bytes([port_before]) + be32(mask) + be32(present) + be32(unconfigurable) + script(*bursts)


def read_settings(*bursts, opts=options()):
    return opts + b"\x5A" + script(*bursts)


SEEDS = {
    "transact": {
        "ack-reply-1": (DONE, transact(CMD_ENROL, 1, ACK_FRAME)),
        "settings-reply-28": (DONE, transact(CMD_READ_SETTINGS, 28, SETTINGS_REPLY)),
        "nak-reply-1": (DONE, transact(CMD_ENROL, 1, NAK_FRAME)),
        "nak-nak-data-28": (DONE, transact(CMD_READ_SETTINGS, 28, NAK_FRAME + NAK_FRAME + SETTINGS_REPLY)),
        "bad-crc-thrice": (COMM_ERR, transact(CMD_READ_SETTINGS, 28, *[bad_crc(SETTINGS_REPLY)] * 3)),
        "length-4-then-ack": (DONE, transact(CMD_ENROL, 1, LENGTH_4, ACK_FRAME)),
        "length-133-then-ack": (DONE, transact(CMD_ENROL, 1, LENGTH_133, ACK_FRAME)),
        "truncated-then-ack": (DONE, transact(CMD_ENROL, 1, ACK_FRAME[:3], ACK_FRAME)),
        "length-only-then-ack": (DONE, transact(CMD_ENROL, 1, ACK_FRAME[:1], ACK_FRAME[:2], ACK_FRAME)),
        "ack-with-extra-bytes": (DONE, transact(CMD_ENROL, 1, ACK_FRAME + b"\x00\x07\x55")),
        "short-data-28": (DONE, transact(CMD_READ_SETTINGS, 28, frame(b"\x01\x02\x03"))),
        "long-data-128": (DONE, transact(CMD_READ_SETTINGS, 28, frame(bytes(range(128))))),
        "payload-522": (DONE, transact(0x59, 1, ACK_FRAME, payload_length=522)),
        "payload-523": (REFUSED, transact(0x59, 1, ACK_FRAME, payload_length=523)),
        "silence": (COMM_ERR, transact(CMD_ENROL, 1)),
        "short-write": (COMM_ERR, transact(CMD_ENROL, 1, ACK_FRAME, opts=options(short_write=1))),
        "port-closed": (COMM_ERR, transact(CMD_ENROL, 1, ACK_FRAME, opts=options(port_closed=True))),
    },
    "command": {
        "write-settings-ack": (DONE, command(1, ACK_FRAME)),
        "enrol-nak": (COMM_ERR, command(2, NAK_FRAME, ACK_FRAME)),
        "upgrade-start-ack": (DONE, command(3, ACK_FRAME)),
        "upgrade-block-13-ack": (DONE, command(4, ACK_FRAME, word=13)),
        "upgrade-finish-bad-crc-then-ack": (DONE, command(5, bad_crc(ACK_FRAME), ACK_FRAME)),
        "two-data-bytes": (COMM_ERR, command(0, frame([ACK, ACK]))),
        "other-status-byte": (COMM_ERR, command(0, frame([0x07]))),
        "payload-523": (COMM_ERR, command(0, ACK_FRAME, word=523)),
        "silence": (COMM_ERR, command(2)),
    },
    "identify": {
        "good-reply": (DONE, identify(1, IDENTIFY_REPLY)),
        "swapped-type": (REFUSED, identify(1, SWAPPED_TYPE)),
        "nine-bytes": (REFUSED, identify(1, IDENTIFY_REPLY[:9])),
        "eleven-bytes-then-good": (DONE, identify(3, ELEVEN_BYTES, IDENTIFY_REPLY)),
        "bad-crc-then-good": (DONE, identify(2, bad_crc(IDENTIFY_REPLY) + IDENTIFY_REPLY)),
        "port-closed": (REFUSED, identify(1, IDENTIFY_REPLY, opts=options(port_closed=True))),
        "length-high-byte-wrong": (REFUSED, identify(1, LENGTH_HIGH_BYTE_WRONG)),
        "length-low-byte-wrong": (REFUSED, identify(1, LENGTH_LOW_BYTE_WRONG)),
    },
    "connect": {
        "lock-on-com1": (DONE, connect(IDENTIFY_REPLY)),
        "lock-on-com3": (DONE, connect(SILENCE, SILENCE, SILENCE, SILENCE, IDENTIFY_REPLY, present=0b111)),
        "bad-crc-then-good": (DONE, connect(bad_crc(IDENTIFY_REPLY) + IDENTIFY_REPLY, present=0b1)),
        "mask-zero": (REFUSED, connect(IDENTIFY_REPLY, mask=0, port_before=5)),
        "com32-only": (DONE, connect(IDENTIFY_REPLY, mask=1 << 31)),
        "com5-open-lock-on-com5": (DONE, connect(SILENCE, SILENCE, IDENTIFY_REPLY, present=0b10001, port_before=5)),
        "com1-unconfigurable": (DONE, connect(IDENTIFY_REPLY, present=0b11, unconfigurable=0b1)),
        "short-write-on-com1": (DONE, connect(IDENTIFY_REPLY, present=0b11, opts=options(short_write=1))),
        "no-lock": (REFUSED, connect(present=0b1111)),
        "silent-com32-only": (REFUSED, connect(mask=1 << 31)),
    },
    "read_settings": {
        "settings-reply": (DONE, read_settings(SETTINGS_REPLY)),
        "nak-then-settings": (DONE, read_settings(NAK_FRAME, SETTINGS_REPLY)),
        "short-data": (DONE, read_settings(frame(SETTINGS[:5]))),
        "long-data-128": (DONE, read_settings(frame(bytes(range(128))))),
        "bad-crc-thrice": (COMM_ERR, read_settings(*[bad_crc(SETTINGS_REPLY)] * 3)),
        "silence": (COMM_ERR, read_settings()),
        "flags-like-nak": (DONE, read_settings(frame(bytes([NAK]) + SETTINGS[1:] + CARD1 + CARD2))),
    },
}


def main():
    outcomes = []
    for target, seeds in SEEDS.items():
        folder = CORPUS / target
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        for name, (outcome, data) in seeds.items():
            (folder / name).write_bytes(data)
            outcomes.append(f"{target}/{name} {outcome}\n")
    OUTCOMES.write_text("".join(outcomes))


if __name__ == "__main__":
    main()
