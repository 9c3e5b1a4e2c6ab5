#!/usr/bin/env python3
"""Writes the event log block "SM_VNEventLogger" from outside, as the engine's writer does.

usage: event_block_writer.py <object file> <count>

The object file is the platform layer's file behind the block: its data starts at the offset
stored as a 32-bit word at byte 24 of the file. The block is a header of 32 bytes (running,
capacity, count, frequency low and high, time offset low and high, bufferFull; 32-bit words,
little-endian), then `capacity` records of 20 bytes (time as a double in microseconds, id,
kind, start, descriptor, value). The writer fills every slot there is room for with events of
id 50, starting and stopping in turn, then stores `count` as the header's count, however large,
and marks the buffer full when that count passes the capacity.
"""
import mmap
import struct
import sys

HEADER = 32
RECORD = struct.Struct("<diBBHI")


def main():
    path, count = sys.argv[1], int(sys.argv[2])
    with open(path, "r+b") as f, mmap.mmap(f.fileno(), 0) as m:
        (data,) = struct.unpack_from("<I", m, 24)
        (running, capacity) = struct.unpack_from("<II", m, data)
        if running != 1:
            print("the log is not running", file=sys.stderr)
            return 1
        for slot in range(min(count, capacity)):
            start = 1 if slot % 2 == 0 else 0
            RECORD.pack_into(m, data + HEADER + slot * RECORD.size, 10.0 * slot, 50, 0, start, 0,
                             slot)
        struct.pack_into("<I", m, data + 8, count)
        if count > capacity:
            struct.pack_into("<I", m, data + 28, 1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
