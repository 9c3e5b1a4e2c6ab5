/*
 * Turns stretches of float rings into RTP frames and puts received frames back into rings, writing
 * and reading fields byte by byte so that the host's byte order does not matter. The sender copies
 * a prepared header, packs the samples behind it, then patches lengths, checksum, sequence number
 * and timestamp. The receiver checks the header, finds where the audio begins and ends, and
 * unpacks it at a position derived from the timestamp. State kept between packets lives in the
 * caller's source or sink, without locking.
 */
#include "rtp_stream_plain.h"

#include <string.h>

static void put16(uint8_t* at, uint32_t v) {
    at[0] = (uint8_t)(v >> 8);
    at[1] = (uint8_t)v;
}

static void put32(uint8_t* at, uint32_t v) {
    at[0] = (uint8_t)(v >> 24);
    at[1] = (uint8_t)(v >> 16);
    at[2] = (uint8_t)(v >> 8);
    at[3] = (uint8_t)v;
}

static uint32_t get16(const uint8_t* at) { return (uint32_t)at[0] << 8 | at[1]; }

static uint32_t get32(const uint8_t* at) {
    return (uint32_t)at[0] << 24 | (uint32_t)at[1] << 16 | (uint32_t)at[2] << 8 | at[3];
}

/* The checksum field must be zero on entry, as it is summed with the rest of the 20 bytes. Carries
   fold back into the low 16 bits: 0x2FFFE becomes 0x10000, then 1, and the result is 0xFFFE. */
static uint16_t ip_checksum(const uint8_t* ip) {
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += get16(ip + i);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint16_t)~sum;
}

/* NaN to 0, scaled, clipped, truncated. */
static int32_t scale(float x, float full, float high) {
    /* NaN is the one value that differs from itself. It must go before the cast, since converting
       NaN or an out-of-range float to an integer is undefined; 1.0 as L16 scales to 32768 and
       clips to 32767. */
    x = x == x ? x * full : 0.0f;
    x = x < -full ? -full : x;
    x = x > high ? high : x;
    return (int32_t)x;
}

/* Reads one unbroken stretch, so the caller splits at the ring's end; the returned pointer lets
   the second stretch continue where the first stopped. */
static uint8_t* pack(float* const* rings, uint32_t first, uint32_t samples, uint32_t channels,
                     uint32_t word, uint8_t* out) {
    if (word == 2) {
        for (uint32_t s = first; s < first + samples; ++s) {
            for (uint32_t c = 0; c < channels; ++c, out += 2) {
                const int32_t v = scale(rings[c][s], 32768.0f, 32767.0f);
                out[0] = (uint8_t)(v >> 8);
                out[1] = (uint8_t)v;
            }
        }
    } else {
        for (uint32_t s = first; s < first + samples; ++s) {
            for (uint32_t c = 0; c < channels; ++c, out += 3) {
                const int32_t v = scale(rings[c][s], 8388608.0f, 8388607.0f);
                out[0] = (uint8_t)(v >> 16);
                out[1] = (uint8_t)(v >> 8);
                out[2] = (uint8_t)v;
            }
        }
    }
    return out;
}

static const uint8_t* unpack(const uint8_t* in, float* const* rings, uint32_t first,
                             uint32_t samples, uint32_t channels, uint32_t word) {
    if (word == 2) {
        for (uint32_t s = first; s < first + samples; ++s) {
            for (uint32_t c = 0; c < channels; ++c, in += 2)
                rings[c][s] = (float)(int16_t)(in[0] << 8 | in[1]) * 0x1.0p-15f;
        }
    } else {
        for (uint32_t s = first; s < first + samples; ++s) {
            for (uint32_t c = 0; c < channels; ++c, in += 3) {
                /* The bytes sit at the top of the word so that their sign lands in bit 31 and the
                   shift by 8 extends it: FF FF FF becomes 0xFFFFFF00, then -1. */
                const uint32_t u = (uint32_t)in[0] << 24 | (uint32_t)in[1] << 16 |
                                   (uint32_t)in[2] << 8;
                rings[c][s] = (float)((int32_t)u >> 8) * 0x1.0p-23f;
            }
        }
    }
    return in;
}

size_t plain_rtp_send(struct plain_rtp_source* source, uint64_t position, uint32_t samples,
                      uint8_t* buffer, size_t size) {
    const uint32_t frame = source->channels * source->word;
    if (samples > source->packet_samples) samples = source->packet_samples;
    /* Checked before anything is written, so a refused call uses up no sequence number. */
    if (size < 54 + (size_t)frame * samples) return 0;
    memcpy(buffer, source->header, 54);
    const uint32_t index = (uint32_t)(position % source->ring_size);
    const uint32_t head =
        samples < source->ring_size - index ? samples : source->ring_size - index;
    uint8_t* out = pack(source->rings, index, head, source->channels, source->word, buffer + 54);
    if (samples > head)
        pack(source->rings, 0, samples - head, source->channels, source->word, out);
    const uint32_t bytes = frame * samples;
    const uint32_t total = 54 + bytes;
    /* IP's length leaves out the 14 Ethernet bytes, UDP's also the 20 of IP: 48 samples of stereo
       L16 are 192 bytes, 246 in total, 232 for IP and 212 for UDP. */
    put16(buffer + 16, total - 14);
    put16(buffer + 24, 0);
    put16(buffer + 24, ip_checksum(buffer + 14));
    put16(buffer + 38, total - 34);
    put16(buffer + 40, 0);
    put16(buffer + 44, source->sequence++);
    put32(buffer + 46, (uint32_t)position);
    ++source->packets;
    source->octets += bytes;
    return total;
}

int plain_rtp_receive(struct plain_rtp_sink* sink, const uint8_t* frame, size_t length,
                      uint64_t sac) {
    if (length < 54) return 0;
    const uint8_t* rtp = frame + 42;
    if ((rtp[0] & 0x20) || (rtp[0] >> 6) != 2) return 0;
    if ((rtp[1] & 0x7F) != (sink->payload_type & 0x7F)) return 0;
    if (get32(rtp + 8) != sink->ssrc) return 0;
    const uint16_t sequence = (uint16_t)get16(rtp + 2);
    if (sequence != (uint16_t)(sink->sequence + 1)) ++sink->wrong_sequence;
    /* Stored before the payload is measured, so a packet refused below for want of a whole sample
       still moves the expected number on. */
    sink->sequence = sequence;

    size_t payload = 54 + 4u * (rtp[0] & 0x0F);
    /* An extension takes a 4-byte header plus the 32-bit words it counts; if that header does not
       fit, the payload starts at the frame's end and the packet is refused. */
    if (rtp[0] & 0x10) payload = payload + 4 <= length ? payload + 4 + 4u * get16(frame + payload + 2)
                                                       : length;
    /* UDP's own length ends the audio, so Ethernet padding behind it is not taken for samples. */
    size_t end = 34 + (size_t)get16(frame + 38);
    if (end > length) end = length;
    const uint32_t wire = sink->channels * sink->word;
    uint32_t n = end > payload ? (uint32_t)((end - payload) / wire) : 0;
    if (n > sink->ring_size) n = sink->ring_size;
    if (n == 0) return 0;

    const uint32_t timestamp = get32(rtp + 4);
    if (timestamp != sink->last_timestamp + sink->last_samples) ++sink->wrong_timestamp;
    sink->last_timestamp = timestamp;
    sink->last_samples = n;

    const uint32_t low = (uint32_t)sac;
    uint64_t extended = (sac & 0xFFFFFFFF00000000ull) | timestamp;
    if (timestamp < 0x7FFFFFFF && low > 0x7FFFFFFF)
        extended += 0x100000000ull;
    else if (timestamp > 0x7FFFFFFF && low < 0x7FFFFFFF)
        extended -= 0x100000000ull;
    const uint64_t position = extended + sink->play_out_delay;
    const uint32_t index = (uint32_t)(position % sink->ring_size);
    const uint32_t head = n < sink->ring_size - index ? n : sink->ring_size - index;
    const uint8_t* in =
        unpack(frame + payload, sink->rings, index, head, sink->channels, sink->word);
    if (n > head) unpack(in, sink->rings, 0, n - head, sink->channels, sink->word);
    return 1;
}
