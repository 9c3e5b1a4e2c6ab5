#!/usr/bin/python3
# Waits on an L24 RTP stream (stereo unless CHANNELS says otherwise) for its first sounding frame
# and prints the RTP timestamp that frame carries and its samples, so a host can tell when a
# known frame reached a peer.
#
#   rtp_first_frame.py GROUP PORT INTERFACE SECONDS [CHANNELS]
#
# Prints "first TIMESTAMP SAMPLE..." (one sample a channel) and exits 0, or "none" and exits 1
# after SECONDS. With CHANNELS "any" the first RTP packet will do, silent or not: it prints
# "packet TIMESTAMP" (a host's wait until a stream arrives at all).
import socket, struct, sys, time

group, port, iface, limit = sys.argv[1], int(sys.argv[2]), sys.argv[3], float(sys.argv[4])
any_packet = len(sys.argv) > 5 and sys.argv[5] == "any"
channels = 2 if len(sys.argv) <= 5 or any_packet else int(sys.argv[5])
if not 2 <= channels <= 64:
    sys.exit("rtp_first_frame.py: CHANNELS is 2 to 64")
size = 3 * channels
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
sock.bind((group, port))
mreq = struct.pack("4s4si", socket.inet_aton(group), socket.inet_aton("0.0.0.0"),
                   socket.if_nametoindex(iface))
sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
deadline = time.monotonic() + limit


def sample(b):
    v = b[0] << 16 | b[1] << 8 | b[2]
    return v - (1 << 24) if v & 0x800000 else v


while True:
    left = deadline - time.monotonic()
    if left <= 0:
        break
    sock.settimeout(left)
    try:
        packet = sock.recv(2048)
    except socket.timeout:
        break
    if len(packet) < 12 or packet[0] >> 6 != 2:
        continue
    at = 12 + 4 * (packet[0] & 0x0F)
    if packet[0] & 0x10:  # a header extension
        if len(packet) < at + 4:
            continue
        at += 4 + 4 * struct.unpack("!H", packet[at + 2:at + 4])[0]
    timestamp = struct.unpack("!I", packet[4:8])[0]
    if any_packet:
        print("packet %d" % timestamp, flush=True)
        sys.exit(0)
    payload = packet[at:]
    for frame in range(len(payload) // size):
        at = size * frame
        if any(payload[at:at + size]):
            samples = [sample(payload[at + 3 * c:at + 3 * c + 3]) for c in range(channels)]
            print("first %d %s" % ((timestamp + frame) % (1 << 32),
                                   " ".join(str(v) for v in samples)), flush=True)
            sys.exit(0)
print("none", flush=True)
sys.exit(1)
