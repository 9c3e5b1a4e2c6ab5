// Cross-checks with independent coders: mido (run as its own program) reads what the generator
// sends and writes the MTC the decoder reads; libltc gives the frame fields of every word.
#include <ltc.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ipc/process.h"
#include "ravenna/applemidi/midi_mtc.h"
#include "ravenna/applemidi/tests/mtc_test_support.h"

namespace {

using namespace std::chrono_literals;

// The digits and drop flag of an LTC frame: its first eight data bytes without the user bits
// and the flags other than drop frame.
constexpr ULONGLONG kDigitMask = 0x03'0F'07'0F'07'0F'07'0Full | (1ull << 10);

ULONGLONG WordOf(const LTCFrame& frame) {
    ULONGLONG w = 0;
    std::memcpy(&w, &frame, sizeof w);
    return w & kDigitMask;
}

struct Rate {
    BYTE fps;
    bool drop;
    double real;
    LTC_TV_STANDARD standard;
    int startMinute;  // the runs start at 00:mm:58:00 and cross into the next minute
};

class PeerTest : public mtc_test::PrintTest {
protected:
    void SetUp() override {
        PrintTest::SetUp();
        char templ[] = "/tmp/mtc_peer.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        PrintTest::TearDown();
    }

    // Runs the peer and returns its output lines.
    std::vector<std::string> RunPeer(const std::vector<std::string>& arguments,
                                     const std::string& out) {
        std::vector<std::string> args = {MTC_PEER_SCRIPT};
        args.insert(args.end(), arguments.begin(), arguments.end());
        auto process = platform::Process::Start(MTC_PEER_PYTHON, args);
        EXPECT_NE(process, nullptr);
        if (!process) return {};
        if (process->Wait(60s) != platform::WaitStatus::Signaled) {
            process->Terminate(1);
            ADD_FAILURE() << "the peer did not finish";
            return {};
        }
        EXPECT_EQ(process->ExitCode(), 0u);
        std::vector<std::string> lines;
        std::ifstream in(out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    static LTCFrame Start(const Rate& r, int h, int m, int s, int f) {
        LTCFrame frame;
        ltc_frame_reset(&frame);
        frame.dfbit = r.drop ? 1 : 0;
        frame.hours_tens = h / 10, frame.hours_units = h % 10;
        frame.mins_tens = m / 10, frame.mins_units = m % 10;
        frame.secs_tens = s / 10, frame.secs_units = s % 10;
        frame.frame_tens = f / 10, frame.frame_units = f % 10;
        return frame;
    }

    std::string dir_;
};

const Rate kRates[] = {
    {24, false, 24.0, LTC_TV_FILM_24, 59},          {25, false, 25.0, LTC_TV_625_50, 59},
    {30, true, 30000.0 / 1001.0, LTC_TV_525_60, 0},  // into minute 1, whose first labels are
                                                     // skipped
    {30, true, 30000.0 / 1001.0, LTC_TV_525_60, 9}, {30, false, 30.0, LTC_TV_525_60, 59},
};

// Words one frame apart across a minute and an hour: what the generator sends, read by mido,
// is the same time at the start of every quarter-frame cycle.
TEST_F(PeerTest, GeneratedBytesDecodeInMidoToTheSameTimes) {
    for (const Rate& r : kRates) {
        SCOPED_TRACE(static_cast<int>(r.fps) + (r.drop ? 100 : 0));
        mtc_test::RecordingTransport transport;
        CMIDI_MTC codec(nullptr, &transport);
        LTCFrame frame = Start(r, 0, r.startMinute, 58, 0);
        std::vector<ULONGLONG> words;
        const double period = 1e9 / r.real;
        for (int n = 0; n < 4 * r.fps + 8; ++n) {
            words.push_back(WordOf(frame));
            codec.Generate(static_cast<DWORD>(words.back()), static_cast<DWORD>(words.back() >> 32),
                           static_cast<DWORD>(static_cast<ULONGLONG>(1e9 + n * period)), 1);
            ltc_frame_increment(&frame, r.fps, r.standard, 0);
        }
        // The list's zero delta times out, as the receiving port would take them.
        const std::string in = dir_ + "/sent.hex", out = dir_ + "/decoded.txt";
        {
            std::ofstream o(in);
            for (const mtc_test::Sent& s : transport.sent) {
                for (std::size_t i = 0; i < s.bytes.size(); ++i) {
                    if (!s.longForm && i % 3 == 2) continue;
                    char hex[4];
                    std::snprintf(hex, sizeof hex, "%02x ", s.bytes[i]);
                    o << hex;
                }
                o << "\n";
            }
        }
        const std::vector<std::string> decoded = RunPeer({"decode", in, out}, out);
        // First call: no period; second: rate known, no previous word; then halves from word 2.
        ASSERT_EQ(decoded.size(), (words.size() - 2) / 2);
        const int rateBits = r.fps == 24 ? 0 : r.fps == 25 ? 1 : r.drop ? 2 : 3;
        for (std::size_t k = 0; k < decoded.size(); ++k) {
            CMIDI_TimeCode expected;
            const ULONGLONG w = words[2 + 2 * k];
            expected.FromLtcWord(static_cast<DWORD>(w), static_cast<DWORD>(w >> 32), r.fps);
            char line[64];
            std::snprintf(line, sizeof line, "Q %d %d %d %d %d", expected.m_ui8Hours,
                          expected.m_ui8Minutes, expected.m_ui8Seconds, expected.m_ui8Frames,
                          rateBits);
            ASSERT_EQ(decoded[k], line) << k;
        }
    }
}

// MTC written by mido (a full frame, then a cycle every second frame) decodes to the LTC words
// libltc counts, once the decoder has taken the cycles' digits over.
TEST_F(PeerTest, MidoEncodedTimeCodeGivesLibltcWords) {
    for (const Rate& r : kRates) {
        SCOPED_TRACE(static_cast<int>(r.fps) + (r.drop ? 100 : 0));
        const int frames = 4 * r.fps;
        const std::string out = dir_ + "/encoded.hex";
        const std::vector<std::string> lines =
            RunPeer({"encode", out, std::to_string(r.fps), r.drop ? "1" : "0", "0",
                     std::to_string(r.startMinute), "58", "0", std::to_string(frames)},
                    out);
        ASSERT_EQ(lines.size(), 1u + 8u * static_cast<std::size_t>(frames / 2));

        mtc_test::RecordingSink sink;
        CMIDI_MTC codec(&sink, nullptr);
        DWORD t = 0;
        for (const std::string& line : lines) {
            std::vector<BYTE> bytes;
            std::istringstream in(line);
            for (std::string b; in >> b;)
                bytes.push_back(static_cast<BYTE>(std::stoul(b, nullptr, 16)));
            ASSERT_GE(bytes.size(), 2u);
            if (bytes[0] == 0xF0) {
                codec.ReceiveSysEx(0, bytes.data() + 1, static_cast<DWORD>(bytes.size() - 2), t, 0);
            } else {
                codec.ReceiveRTPMIDIPacket(0, bytes.data(), static_cast<DWORD>(bytes.size()),
                                           t += 10, 0);
            }
        }
        LTCFrame frame = Start(r, 0, r.startMinute, 58, 0);
        ASSERT_EQ(sink.events.size(), 1u + 2u * static_cast<std::size_t>(frames / 2));
        EXPECT_EQ(sink.events[0].ltcWord, WordOf(frame));
        EXPECT_EQ(sink.events[0].fromQuarterFrames, 0u);
        // Event 2k+1 closes the first half of the cycle of frame 2k, event 2k+2 its second half.
        for (int n = 0; n < frames; ++n) {
            if (n >= 2) {
                ASSERT_EQ(sink.events[1 + static_cast<std::size_t>(n)].ltcWord, WordOf(frame)) << n;
            }
            ltc_frame_increment(&frame, r.fps, r.standard, 0);
        }
    }
}

}  // namespace
