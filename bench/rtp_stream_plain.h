/* A plain C RTP sender and receiver of L16 and L24 over float rings, as a careful engineer
 * writes them without a framework: the same Ethernet, IPv4, UDP and RTP headers, the same
 * header checks and the same conversion as the streams, and nothing more (no losses, margins,
 * arrival statistics or trace marks). The streams' benchmark sets them beside the streams. */
#ifndef TARN_BENCH_RTP_STREAM_PLAIN_H
#define TARN_BENCH_RTP_STREAM_PLAIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct plain_rtp_source {
    uint8_t header[54]; /* Ethernet, IPv4, UDP and RTP with every constant field set */
    float* const* rings;
    uint32_t ring_size;
    uint32_t channels;
    uint32_t word; /* 2: L16, 3: L24 */
    uint32_t packet_samples;
    uint16_t sequence;
    uint32_t packets;
    uint32_t octets;
};

/* One packet of `samples` samples from ring position `position` into `buffer`; its length,
 * or 0 when the buffer is too small. */
size_t plain_rtp_send(struct plain_rtp_source* source, uint64_t position, uint32_t samples,
                      uint8_t* buffer, size_t size);

struct plain_rtp_sink {
    float* const* rings;
    uint32_t ring_size;
    uint32_t channels;
    uint32_t word;
    uint8_t payload_type;
    uint32_t ssrc;
    uint32_t play_out_delay;
    uint16_t sequence;
    uint32_t last_timestamp;
    uint32_t last_samples;
    uint32_t wrong_sequence; /* accepted with a wrong number */
    uint32_t wrong_timestamp;
};

/* Places one received frame's audio in the rings at its timestamp plus the delay, the
 * timestamp extended around the sample counter `sac`; 1 when taken, 0 when refused. */
int plain_rtp_receive(struct plain_rtp_sink* sink, const uint8_t* frame, size_t length,
                      uint64_t sac);

#ifdef __cplusplus
}
#endif

#endif
