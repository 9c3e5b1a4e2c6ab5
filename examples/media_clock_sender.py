#!/usr/bin/python3
# Sends a 24-bit WAV of any channel count as L24 RTP with GStreamer on the realtime clock with
# base time 0, so that its RTP timestamps are wall-clock samples, as a sender on the media clock
# stamps them. Beyond two channels they go unpositioned, in the file's order.
#
#   media_clock_sender.py WAV GROUP PORT INTERFACE
#
# Prints "first" with the RTP timestamp of the file's first frame as it starts, and "sent" with
# how the pipeline ended; exits 0 once every packet went out.
import sys, wave
import gi
gi.require_version("Gst", "1.0")
from gi.repository import Gst
Gst.init(None)
path, group, port, iface = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
w = wave.open(path, "rb")
channels, frames = w.getnchannels(), w.getnframes()
data = w.readframes(frames)
be = bytearray(len(data))
be[0::3], be[1::3], be[2::3] = data[2::3], data[1::3], data[0::3]
pipeline = Gst.parse_launch(
    "appsrc name=src format=time caps=audio/x-raw,format=S24BE,rate=48000,channels=%d,"
    "layout=interleaved%s "
    "! rtpL24pay pt=98 timestamp-offset=0 max-ptime=1000000 "
    "! udpsink host=%s port=%d multicast-iface=%s ttl-mc=15 sync=true"
    % (channels, ",channel-mask=(bitmask)0" if channels > 2 else "", group, port, iface))
clock = Gst.SystemClock.obtain()
clock.set_property("clock-type", Gst.ClockType.REALTIME)
pipeline.use_clock(clock)
pipeline.set_start_time(Gst.CLOCK_TIME_NONE)
pipeline.set_base_time(0)
src = pipeline.get_by_name("src")
pipeline.set_state(Gst.State.PLAYING)
start = clock.get_time() + 50 * Gst.MSECOND
start -= start % Gst.MSECOND
print("first", start * 48000 // Gst.SECOND % (1 << 32), flush=True)
step = 48 * channels * 3
for i in range(0, len(be) // step):
    buf = Gst.Buffer.new_wrapped(bytes(be[i * step:(i + 1) * step]))
    buf.pts = start + i * Gst.MSECOND
    buf.duration = Gst.MSECOND
    src.emit("push-buffer", buf)
src.emit("end-of-stream")
# The last packet goes out at its time: wait for it, and a little more.
msg = pipeline.get_bus().timed_pop_filtered((frames // 48000 + 10) * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
pipeline.set_state(Gst.State.NULL)
print("sent", msg.type if msg else "timeout", flush=True)
sys.exit(0 if msg and msg.type == Gst.MessageType.EOS else 1)
