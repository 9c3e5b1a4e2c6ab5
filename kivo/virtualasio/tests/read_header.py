#!/usr/bin/env python3
"""Reads the VirtualASIO block's header the way an outside client would.

usage: read_header.py <object file> <output file>

The object file is the platform layer's file behind "SM_VirtualASIO": its data (the block)
starts at the offset stored as a 32-bit word at byte 24 of the file. The block's fields are read
at their documented offsets and written as name=value lines.
"""
import mmap
import struct
import sys

FIELDS = [  # offset, format, name
    (0, "<I", "total_length"),
    (4, "<I", "channel_count"),
    (8, "<I", "channel_capacity"),
    (12, "<i", "input_latency"),
    (16, "<i", "output_latency"),
    (20, "<I", "frame_size"),
    (28, "<I", "sampling_rate"),
    (32, "<I", "buffer_toggle"),
    (36, "<I", "produced_count"),
    (40, "<I", "consumed_count"),
    (44, "<I", "late_count"),
    (48, "<I", "channels_at_rate"),
    (52, "<I", "buffer_size"),
    (56, "<I", "channel_stride"),
    (60, "<I", "connected_flag"),
    (64, "<Q", "sample_position"),
    (608, "<I", "sync_mode"),
    (616, "<Q", "counter_lxi"),
    (624, "<Q", "counter_lri"),
    (632, "<Q", "counter_vli"),
    (640, "<I", "ltc_word"),
    (652, "<I", "vitc_word"),
    (664, "<I", "tc_int_count"),
    (672, "<Q", "mid_counter_lxi"),
    (680, "<I", "mid_tc_int_count"),
]
HEADER_SIZE = 688
NAME_OFFSET, NAME_UNITS = 88, 260


def main():
    path, out = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
        (data,) = struct.unpack_from("<I", m, 24)
        lines = []
        for offset, fmt, name in FIELDS:
            (value,) = struct.unpack_from(fmt, m, data + offset)
            lines.append(f"{name}={value}")
        raw = m[data + NAME_OFFSET:data + NAME_OFFSET + 2 * NAME_UNITS]
        name = raw.decode("utf-16-le").split("\0", 1)[0]
        lines.append(f"application_name={name}")
        (total,) = struct.unpack_from("<I", m, data)
        (channels,) = struct.unpack_from("<I", m, data + 4)
        (capacity,) = struct.unpack_from("<I", m, data + 8)
        area = channels * capacity * 4
        for index in range(4):
            lines.append(f"area{index}={HEADER_SIZE + index * area}")
        # The first sample of client-input channel 1, half A, as the engine wrote it.
        (first,) = struct.unpack_from("<f", m, data + HEADER_SIZE + capacity * 4)
        lines.append(f"input1_first={first:g}")
        lines.append(f"fits={int(HEADER_SIZE + 4 * area <= total <= len(m) - data)}")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
