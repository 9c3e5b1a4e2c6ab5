#!/usr/bin/python3
"""An independent MIDI time code coder built on mido, run by the codec's tests.

encode OUT FPS DROP H M S F FRAMES
    writes a full frame of H:M:S:F, then one forward quarter-frame cycle for every second frame
    of the FRAMES that follow (MIDI 1.0: a cycle carries the time of its first frame), one
    message per line as hex bytes.
decode IN OUT
    parses the hex bytes of IN (a MIDI byte stream) and writes one line per full frame
    ("F h m s f rate") and per completed set of eight quarter frames ("Q h m s f rate"), where
    rate is the two rate bits (0: 24, 1: 25, 2: 30 drop, 3: 30).
"""
import sys

import mido

RATE_BITS = {(24, 0): 0, (25, 0): 1, (30, 1): 2, (30, 0): 3}


def to_count(fps, drop, h, m, s, f):
    minutes = h * 60 + m
    count = (minutes * 60 + s) * fps + f
    if drop:
        count -= 2 * (minutes - minutes // 10)
    return count


def from_count(fps, drop, n):
    n %= 24 * 3600 * fps - (2 * (24 * 60 - 24 * 6) if drop else 0)
    if drop:
        per10 = 10 * 60 * fps - 18
        tens, rest = divmod(n, per10)
        if rest >= 2:
            n += 18 * tens + 2 * ((rest - 2) // (60 * fps - 2))
        else:
            n += 18 * tens
    f = n % fps
    s = n // fps % 60
    m = n // (fps * 60) % 60
    h = n // (fps * 3600)
    return h, m, s, f


def quarter_frames(fps, drop, h, m, s, f):
    rate = RATE_BITS[(fps, drop)]
    values = [f & 15, f >> 4, s & 15, s >> 4, m & 15, m >> 4, h & 15, (h >> 4) | (rate << 1)]
    return [mido.Message('quarter_frame', frame_type=i, frame_value=v) for i, v in enumerate(values)]


def encode(out, fps, drop, h, m, s, f, frames):
    rate = RATE_BITS[(fps, drop)]
    lines = []
    full = mido.Message('sysex', data=[0x7F, 0x7F, 0x01, 0x01, h | (rate << 5), m, s, f])
    lines.append(full.bytes())
    start = to_count(fps, drop, h, m, s, f)
    for k in range(0, frames, 2):
        for msg in quarter_frames(fps, drop, *from_count(fps, drop, start + k)):
            lines.append(msg.bytes())
    with open(out, 'w') as o:
        for b in lines:
            o.write(' '.join('%02x' % x for x in b) + '\n')


def decode(src, out):
    parser = mido.Parser()
    with open(src) as i:
        for line in i:
            parser.feed([int(x, 16) for x in line.split()])
    pieces = {}
    results = []
    for msg in parser:
        if msg.type == 'sysex' and len(msg.data) == 8 and msg.data[2:4] == (1, 1):
            hr, m, s, f = msg.data[4:8]
            results.append('F %d %d %d %d %d' % (hr & 0x1F, m, s, f, hr >> 5))
        elif msg.type == 'quarter_frame':
            pieces[msg.frame_type] = msg.frame_value
            if len(pieces) == 8:
                p = pieces
                f = p[0] | (p[1] << 4)
                s = p[2] | (p[3] << 4)
                m = p[4] | (p[5] << 4)
                h = p[6] | ((p[7] & 1) << 4)
                results.append('Q %d %d %d %d %d' % (h, m, s, f, p[7] >> 1))
                pieces = {}
    with open(out, 'w') as o:
        o.write(''.join(r + '\n' for r in results))


def main(argv):
    if argv[1] == 'encode':
        encode(argv[2], *[int(a) for a in argv[3:10]])
    elif argv[1] == 'decode':
        decode(argv[2], argv[3])
    else:
        return 2
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
