#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets, corpus/<target>/<name>, and the outcome each
seed is written to reach, seed-outcomes.txt, which the replay test checks.

A seed of a lock-link target is the target's parameter bytes (see FuzzTargets.h) followed by the line script:
bursts of a length byte and that many bytes, the lock silent past any timeout between two
bursts. Replies that follow one another without a timeout share a burst: a read that got
all it asked for leaves the silence after it to the next read. Run it again after changing
a seed.

The seeds of the profile and journal targets are files as a technician would have them.
"""

import json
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
# A port where nothing answers: both identify attempts, then the listening for late replies.
SILENT_PORT = (SILENCE, SILENCE, SILENCE)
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


def journal_record(record_id, action, outcome="done", settings_read=None, settings_written=None, **fields):
    """One record as the journal writes it: every key, compact, ASCII only."""
    def settings(raw):
        if raw is None:
            return None
        return {"bytes": " ".join(f"{b:02X}" for b in raw), "door_sensor_open": bool(raw[0] & 1),
                "presence_nc": bool(raw[0] & 2), "t1": raw[1], "t2": raw[2], "t3": raw[3],
                "n": raw[4] if 1 <= raw[4] <= 3 else None}
    record = {"id": record_id, "time": "2024-05-01T10:22:33.123Z", "program": "kasetron-cli", "version": "3.2.0",
              "user": "technik", "host": "laptop", "action": action, "outcome": outcome, "step": None,
              "port": "COM3", "device": "/dev/ttyUSB0", "usb_vendor_id": "0403", "usb_product_id": "6001",
              "usb_serial": "A10K3ZQ1", "device_word": 65, "firmware_before": 2, "firmware_after": 2,
              "settings_read": settings(settings_read), "settings_written": settings(settings_written),
              "card1": None, "card2": None, "image_sha256": None}
    record.update(fields)
    return json.dumps(record, separators=(",", ":"), ensure_ascii=True).encode()


def lines(*records, end=b"\n"):
    return b"".join(record + end for record in records)


READ_RECORD = journal_record("20240501-102233123-4f9a2c", "read", settings_read=SETTINGS, card1="3f2a", card2="9c01")
WRITE_RECORD = journal_record("20240501-102240007-00a1b2", "write", settings_read=SETTINGS,
                              settings_written=bytes([0x03, 0x32, 0x3C, 0x12, 0x01, 0xFF, 0xFF, 0xFF]))
UPGRADE_RECORD = journal_record("20240501-102301500-ffffff", "upgrade", firmware_before=1, user="\u0141ukasz",
                                image_sha256="ab" * 32)
NO_LOCK_RECORD = journal_record("20240501-110000000-123456", "identify", "no_lock", port=None, device=None,
                                usb_vendor_id=None, usb_product_id=None, usb_serial=None, device_word=None,
                                firmware_before=None, firmware_after=None)
COMM_ERROR_RECORD = journal_record("20240501-110500000-654321", "standard", "comm_error", step="write")
READ_JSON = (b'{"port": "COM3", "device": "/dev/ttyUSB0", "version": "3.2", "firmware": 2, "device_word": 65, '
             b'"door_sensor_open": false, "presence_nc": false, "t1": 40, "t1_readout": "= 4,0 sek", '
             b'"t2": 60, "t2_readout": "= 10min 00sek", "t3": 18, "t3_readout": "= 3min 00sek", "n": 1, '
             b'"card1": "00000000000000000000", "card2": "00000000000000000000", '
             b'"settings_bytes": "00 28 3C 12 01 FF FF FF"}\n')
GARBAGE = bytes((7 * i * i + 13) % 256 for i in range(300))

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
        "settings-reply-then-ack": (DONE, command(2, SETTINGS_REPLY + ACK_FRAME)),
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
        "lock-on-com3": (DONE, connect(*SILENT_PORT, *SILENT_PORT, IDENTIFY_REPLY, present=0b111)),
        "bad-crc-then-good": (DONE, connect(bad_crc(IDENTIFY_REPLY) + IDENTIFY_REPLY, present=0b1)),
        "mask-zero": (REFUSED, connect(IDENTIFY_REPLY, mask=0, port_before=5)),
        "com32-only": (DONE, connect(IDENTIFY_REPLY, mask=1 << 31)),
        "com5-open-lock-on-com5": (DONE, connect(*SILENT_PORT, IDENTIFY_REPLY, present=0b10001, port_before=5)),
        "com1-unconfigurable": (DONE, connect(IDENTIFY_REPLY, present=0b11, unconfigurable=0b1)),
        "short-write-on-com1": (DONE, connect(IDENTIFY_REPLY, present=0b11, opts=options(short_write=1))),
        "no-lock": (REFUSED, connect(present=0b1111)),
        "silent-com32-only": (REFUSED, connect(mask=1 << 31)),
        "late-after-silence": (REFUSED, connect(SILENCE, SILENCE, IDENTIFY_REPLY, present=0b1)),
        "answer-after-a-lost-request": (DONE, connect(SILENCE, IDENTIFY_REPLY, present=0b1)),
        "late-answer-then-in-time": (DONE, connect(SILENCE, IDENTIFY_REPLY * 3, present=0b1)),
        "late-answer-and-late-third": (REFUSED, connect(SILENCE, IDENTIFY_REPLY * 2, IDENTIFY_REPLY, present=0b1)),
    },
    "read_settings": {
        "settings-reply": (DONE, read_settings(SETTINGS_REPLY)),
        "nak-then-settings": (DONE, read_settings(NAK_FRAME, SETTINGS_REPLY)),
        "short-data": (COMM_ERR, read_settings(frame(SETTINGS[:5]))),
        "long-data-128": (COMM_ERR, read_settings(frame(bytes(range(128))))),
        "short-data-then-settings": (DONE, read_settings(frame(SETTINGS[:5]) + SETTINGS_REPLY)),
        "identify-reply-then-settings": (DONE, read_settings(IDENTIFY_REPLY + SETTINGS_REPLY)),
        "bad-crc-thrice": (COMM_ERR, read_settings(*[bad_crc(SETTINGS_REPLY)] * 3)),
        "silence": (COMM_ERR, read_settings()),
        "flags-like-nak": (DONE, read_settings(frame(bytes([NAK]) + SETTINGS[1:] + CARD1 + CARD2))),
    },
    "profile": {
        "read-json-output": (DONE, READ_JSON),
        "some-fields": (DONE, b'{\n  "door_sensor_open": true,\n  "t1": 50,\n  "n": null\n}\n'),
        "byte-order-mark-crlf": (DONE, b'\xef\xbb\xbf{"t2": 0,\r\n"t3": 255}\r\n'),
        "unknown-key": (REFUSED, b'{"t1": 50, "t4": 1}'),
        "out-of-range": (REFUSED, b'{"n": 4}'),
        "fraction": (REFUSED, b'{"t2": 1.5e1}'),
        "key-twice": (REFUSED, b'{"t1": 5, "t1": 6}'),
        "malformed-line-3": (REFUSED, b'{\n  "t1": 5,\n  "t2" 6\n}\n'),
        "nested": (REFUSED, b'{"t1": [[[[{"n": 1}]]]]}'),
        "garbage": (REFUSED, GARBAGE),
    },
    "journal": {
        "records": (DONE, lines(READ_RECORD, WRITE_RECORD, UPGRADE_RECORD, NO_LOCK_RECORD, COMM_ERROR_RECORD)),
        "torn-last-line": (DONE, lines(READ_RECORD) + WRITE_RECORD[:57]),
        "torn-then-appended": (DONE, lines(READ_RECORD) + WRITE_RECORD[:57] + b"\n" + lines(UPGRADE_RECORD)),
        "crlf-and-blank-lines": (DONE, lines(READ_RECORD, b"", WRITE_RECORD, end=b"\r\n")),
        "fields-disagree-with-bytes": (REFUSED, lines(WRITE_RECORD.replace(b'"t1":50', b'"t1":51'))),
        "wrong-types": (REFUSED, lines(READ_RECORD.replace(b'"device_word":65', b'"device_word":"65"'),
                                        READ_RECORD.replace(b'"port":"COM3"', b'"port":"COM33"'))),
        "garbage": (REFUSED, GARBAGE),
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
