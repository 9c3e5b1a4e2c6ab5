// The least the two-channel road must do, for the engine's cost to be set against it: in network
// namespaces of its own joined by a veth pair, the demo's receivers (GStreamer and ffmpeg) in the
// peer namespace on the source's group and its GStreamer sender playing into the sink's group;
// here a real-time thread woken every 64 samples sends the period's L24 packets (48 frames, then
// the period's last 16, as the engine's source does) on a raw socket of the local end, and takes
// the record's packets from a UDP socket. With --threads 3 the work has the engine's shape: a
// timer thread wakes a period thread, which takes the record's packets and wakes a sending thread.
// At the end it says what each of its threads used, from /proc, in shares of a processor.
//
//   road_floor [--seconds N] [--threads 1|3] [--sender PATH]
//
// Run it as the demo runs (root, or a user allowed unprivileged namespaces), on the same machine
// under the same load, and set its figures beside the engine's threads'.

#include <arpa/inet.h>
#include <linux/futex.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/net_namespaces.h"

namespace {

using platform::testing::NetNamespaces;

// A period lasts 64 / 48000 s, about 1.33 ms, so there are 750 a second. As 64 is not a multiple
// of 48, each period makes two packets: 48 frames with 288 payload bytes, then 16 frames with 96,
// at 2 channels of 3 bytes.
constexpr unsigned kRate = 48000, kPeriod = 64, kPacket = 48, kChannels = 2;
constexpr const char* kCardAddress = "192.0.2.2";
// The same group is written out again in the Ethernet address in Road::Open, in the GStreamer
// arguments and in the SDP text, the last two with the port as well. They have to change together,
// or the receivers listen where nothing is sent.
constexpr std::uint32_t kSourceGroup = 0xEF011302;  // 239.1.19.2, port 5006
constexpr std::uint16_t kSourcePort = 5006;
constexpr const char* kSinkGroup = "239.1.19.1";  // port 5004
constexpr std::uint16_t kSinkPort = 5004;

struct Settings {
    double seconds = 20;
    int threads = 1;
    std::string sender;
};

// A wake word: one waiter, woken by one setter.
struct Wake {
    // 1 means a wake is pending, 0 that none is. It is a flag and not a count: two Sets before the
    // next Wait let the waiter through once.
    std::atomic<std::uint32_t> word{0};
    void Set() {
        // The store comes before the system call, so a waiter that is just about to sleep finds
        // the word changed. Release here pairs with acquire in Wait, so what the setter wrote
        // earlier, such as the stop flag, is visible to the woken thread.
        word.store(1, std::memory_order_release);
        syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
    void Wait() {
        // The exchange takes the wake and clears it in one step. If it finds 0, the kernel sleeps
        // only while the word is still 0, so a Set that lands between the two calls is not lost.
        // The loop tests again after a spurious return.
        while (word.exchange(0, std::memory_order_acquire) == 0)
            syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
    }
};

// Ones' complement sum of big-endian 16-bit words, with the carries folded back in before the
// inversion: a sum of 0x2FFFD folds to 0xFFFD + 2 = 0xFFFF and gives 0. The length must be even,
// as the 20-byte IP header is, because a last odd byte is not added.
std::uint16_t Checksum(const std::uint8_t* data, std::size_t length) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2) sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// Writes the low 16 bits in network order whatever the host's byte order, dropping higher bits;
// the sequence number and lengths pass through here.
void Put16(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v >> 8);
    at[1] = static_cast<std::uint8_t>(v);
}
void Put32(std::uint8_t* at, std::uint32_t v) {
    Put16(at, v >> 16);
    Put16(at + 2, v);
}

// Open has to succeed before Send or Receive is called. After that the two touch separate members:
// Send has the header, sequence, position and sent_, Receive the ring, its index and received_.
// That is why the three-thread shape can run them on different threads without a lock, as long as
// each has one caller at a time.
class Road {
public:
    bool Open(std::string* why) {
        // Protocol 0: a socket that only sends, so none of the link's traffic is copied to it.
        packet_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
        if (packet_ < 0) return *why = "no raw socket", false;
        // Zeroed, and filled to at most IFNAMSIZ - 1 characters, so the name stays
        // null-terminated.
        ifreq request{};
        std::strncpy(request.ifr_name, NetNamespaces::kLocalInterface, IFNAMSIZ - 1);
        if (ioctl(packet_, SIOCGIFINDEX, &request) != 0) return *why = "no local interface", false;
        // The index is copied out before the next ioctl because the reply fields of ifreq share
        // one union: the MAC address overwrites it.
        index_ = request.ifr_ifindex;
        if (ioctl(packet_, SIOCGIFHWADDR, &request) != 0) return *why = "no MAC", false;
        std::uint8_t* h = header_;
        const std::uint8_t group[6] = {0x01, 0x00, 0x5E, 0x01, 0x13, 0x02};
        std::memcpy(h, group, 6);
        std::memcpy(h + 6, request.ifr_hwaddr.sa_data, 6);
        Put16(h + 12, ETH_P_IP);
        std::uint8_t* ip = h + 14;
        // Version 4 and a header of 5 words, 20 bytes. Bytes not set here stay zero from the
        // member's initialiser, among them the IP checksum, which must be zero when Send sums the
        // header, and the UDP checksum, where zero means none in IPv4.
        ip[0] = 0x45;
        ip[1] = 34 << 2;  // the source's DSCP
        ip[8] = 32;
        ip[9] = IPPROTO_UDP;
        // inet_addr gives network order and Put32 expects a host value, hence the ntohl.
        Put32(ip + 12, ntohl(inet_addr(kCardAddress)));
        Put32(ip + 16, kSourceGroup);
        std::uint8_t* udp = ip + 20;
        Put16(udp, kSourcePort);
        Put16(udp + 2, kSourcePort);
        std::uint8_t* rtp = udp + 8;
        // RTP version 2 with no padding, extension or contributing sources, so the header is 12
        // bytes. The payload type 98 below has to match the receivers' caps and SDP.
        rtp[0] = 0x80;
        rtp[1] = 98;
        Put32(rtp + 8, 0x1919);

        // Nonblocking, so that Receive can drain the queue and come back without holding up a
        // real-time thread.
        record_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int yes = 1;
        setsockopt(record_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(kSinkPort);
        // Binding to the group's address and not to the wildcard keeps out datagrams sent to the
        // same port at another address.
        at.sin_addr.s_addr = inet_addr(kSinkGroup);
        if (bind(record_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
            return *why = "cannot bind the record's socket", false;
        ip_mreq join{};
        join.imr_multiaddr.s_addr = inet_addr(kSinkGroup);
        // The interface is chosen by its address, so the address must already be on the local end
        // when Open runs; main adds it right after creating the namespaces.
        join.imr_interface.s_addr = inet_addr(kCardAddress);
        if (setsockopt(record_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0)
            return *why = "cannot join the record's group", false;
        return true;
    }

    // The period's packets, as the engine's source cuts them.
    void Send() {
        // With 64 frames the loop runs twice. The first packet is 54 + 288 = 342 bytes, the size
        // of the frame buffer, and the second 54 + 96 = 150.
        unsigned left = kPeriod;
        while (left > 0) {
            const unsigned frames = std::min(left, kPacket);
            std::uint8_t frame[14 + 20 + 8 + 12 + kPacket * kChannels * 3];
            std::memcpy(frame, header_, 54);
            const std::size_t total = 54 + frames * kChannels * 3;
            std::uint8_t* ip = frame + 14;
            // The lengths leave out the outer headers: for 342 bytes, IP says 328 (less 14 of
            // Ethernet) and UDP says 308 (less 20 more). The IP length is written before the
            // checksum that covers it.
            Put16(ip + 2, static_cast<std::uint32_t>(total - 14));
            Put16(ip + 10, Checksum(ip, 20));
            Put16(ip + 20 + 4, static_cast<std::uint32_t>(total - 34));
            std::uint8_t* rtp = ip + 28;
            // The sequence number goes up by one a packet and wraps at 65536, while the timestamp
            // goes up by the frames carried, 48 and then 16, and wraps at 32 bits.
            Put16(rtp + 2, sequence_++);
            Put32(rtp + 4, static_cast<std::uint32_t>(position_));
            std::uint8_t* out = rtp + 12;
            for (unsigned n = 0; n < frames; ++n)
                for (unsigned c = 0; c < kChannels; ++c) {
                    // The left channel counts frames and the right carries the negative of the
                    // same count, so frame 1 goes out as 00 00 01 and FF FF FF. Only the low 24
                    // bits are sent.
                    const std::uint32_t v = static_cast<std::uint32_t>(position_ + n) * (c ? -1u : 1u);
                    *out++ = static_cast<std::uint8_t>(v >> 16);
                    *out++ = static_cast<std::uint8_t>(v >> 8);
                    *out++ = static_cast<std::uint8_t>(v);
                }
            sockaddr_ll to{};
            to.sll_family = AF_PACKET;
            to.sll_ifindex = index_;
            to.sll_halen = 6;
            std::memcpy(to.sll_addr, frame, 6);
            // A packet the socket does not take whole is not tried again and not counted. The
            // sequence and position move on regardless, so the stream keeps its timing and a
            // receiver sees a gap.
            if (sendto(packet_, frame, total, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to),
                       sizeof to) == static_cast<ssize_t>(total))
                ++sent_;
            position_ += frames;
            left -= frames;
        }
    }

    // Every record packet that came, its samples taken as a sink would.
    void Receive() {
        std::uint8_t buffer[1500];
        for (;;) {
            const ssize_t got = recv(record_, buffer, sizeof buffer, MSG_DONTWAIT);
            // This ends the drain on the -1 of an empty queue, and also on a datagram with nothing
            // beyond the 12-byte RTP header.
            if (got <= 12) return;
            ++received_;
            // Each big-endian sample goes to the top 24 bits of a 32-bit integer, which puts its
            // sign in place, and is divided by 2^31: 40 00 00 becomes 0x40000000 and then 0.5. The
            // bound leaves out an incomplete sample at the end.
            for (ssize_t i = 12; i + 2 < got; i += 3)
                ring_[(ringAt_++) % ring_.size()] =
                    static_cast<float>(static_cast<std::int32_t>(
                        std::uint32_t{buffer[i]} << 24 | std::uint32_t{buffer[i + 1]} << 16 |
                        std::uint32_t{buffer[i + 2]} << 8)) /
                    2147483648.0f;
        }
    }

    // Plain counters, each raised by the one thread that runs its method; main reads them after
    // the joins.
    std::uint64_t sent_ = 0, received_ = 0;

private:
    int packet_ = -1, record_ = -1, index_ = 0;
    std::uint8_t header_[54] = {};
    std::uint16_t sequence_ = 0;
    std::uint64_t position_ = 0;
    std::vector<float> ring_ = std::vector<float>(4096);
    std::size_t ringAt_ = 0;
};

// A thread's user and system time so far, in clock ticks, from /proc.
bool ThreadTimes(pid_t tid, unsigned long* user, unsigned long* system) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The thread's name stands in parentheses and may itself hold spaces or parentheses, so fields
    // are counted from the last closing one. Two characters on is the state.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // State is field 3; utime and stime are 14 and 15.
    for (int i = 3; i < 14 && fields >> field; ++i) {
    }
    return static_cast<bool>(fields >> *user >> *system);
}

bool RealTime(int priority) {
    // Applies to the calling thread. On false the thread keeps the scheduling it had, and the
    // callers carry on and report it.
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

// tid stays 0 for a thread that was never started, which is how the report knows to leave it out.
struct ThreadFigures {
    const char* name;
    pid_t tid = 0;
    unsigned long user0 = 0, system0 = 0, user = 0, system = 0;
};

// Must run on the thread being measured, as it takes the caller's id. The time used so far is kept
// as the base that End subtracts.
void Start(ThreadFigures& f) {
    f.tid = static_cast<pid_t>(syscall(SYS_gettid));
    ThreadTimes(f.tid, &f.user0, &f.system0);
}
// Runs before the thread exits, while its entry under /proc/self/task still exists. Afterwards
// user and system hold differences, so a second call would subtract the base from fresh totals,
// not add to them.
void End(ThreadFigures& f) {
    ThreadTimes(f.tid, &f.user, &f.system);
    f.user -= f.user0;
    f.system -= f.system0;
}

timespec Add(timespec t, long ns) {
    t.tv_nsec += ns;
    // Keeps tv_nsec below one second, as clock_nanosleep requires: 999,000,000 + 1,333,333 becomes
    // one second more and 333,333 ns.
    while (t.tv_nsec >= 1'000'000'000) {
        t.tv_nsec -= 1'000'000'000;
        ++t.tv_sec;
    }
    return t;
}

bool WriteWav(const std::string& path, double seconds) {
    const auto frames = static_cast<std::uint32_t>(seconds * kRate);
    std::ofstream out(path, std::ios::binary);
    // The value's bytes go out in host order, which matches WAV's little-endian fields on a
    // little-endian machine.
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t bytes = frames * kChannels * 3;
    out.write("RIFF", 4);
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the format chunk, 8 of the
    // data chunk's header and then the samples.
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(kChannels);
    u32(kRate);
    u32(kRate * kChannels * 3);
    u16(kChannels * 3);
    u16(24);
    out.write("data", 4);
    u32(bytes);
    for (std::uint32_t n = 0; n < frames; ++n)
        for (unsigned c = 0; c < kChannels; ++c) {
            // The same counting pattern as Road::Send, but from 1 and little-endian as WAV stores
            // it: the first frame is 01 00 00 and FF FF FF.
            const std::uint32_t v = (n + 1) * (c ? -1u : 1u);
            const char b[3] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16)};
            out.write(b, 3);
        }
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
#ifdef ROAD_FLOOR_SENDER
    // A default set at build time; --sender on the command line replaces it.
    s.sender = ROAD_FLOOR_SENDER;
#endif
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--seconds") s.seconds = std::atof(argv[i + 1]);
        else if (name == "--threads") s.threads = std::atoi(argv[i + 1]);
        else if (name == "--sender") s.sender = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: road_floor [--seconds N] [--threads 1|3] [--sender PATH]\n");
            return 2;
        }
    }
    // atof and atoi give 0 for text that is not a number, so such arguments are refused here too.
    if (s.seconds <= 0 || s.seconds > 600 || (s.threads != 1 && s.threads != 3)) {
        std::fprintf(stderr, "road_floor: --seconds from 0 to 600, --threads 1 or 3\n");
        return 2;
    }
    std::string why;
    auto spaces = NetNamespaces::Create(&why);
    if (!spaces || !spaces->AddLocalAddress(std::string(kCardAddress) + "/24")) {
        std::fprintf(stderr, "road_floor: no namespaces: %s\n", why.c_str());
        return 2;
    }
    const std::string dir = spaces->Directory();
    // The receivers and the sender stand for other machines, ahead of other work where allowed.
    bool rt = false;
    // Tried on a thread that ends at once, so the main thread's own scheduling is left alone.
    std::thread([&] { rt = RealTime(1); }).join();
    const std::vector<std::string> ahead =
        rt ? std::vector<std::string>{"chrt", "--rr", "1"} : std::vector<std::string>{};
    const auto peer = [&](std::vector<std::string> argv, const char* log) {
        argv.insert(argv.begin(), ahead.begin(), ahead.end());
        return spaces->StartInPeer(argv, dir + "/" + log);
    };
    // RTP does not describe its own format, so the caps state it: payload 98, L24, 48 kHz and 2
    // channels, as Road sends it.
    peer({"gst-launch-1.0", "-e", "udpsrc", "address=239.1.19.2", "port=5006",
          std::string("multicast-iface=") + NetNamespaces::kPeerInterface,
          "caps=application/x-rtp,media=audio,clock-rate=48000,encoding-name=L24,channels=2,"
          "payload=98",
          "!", "rtpL24depay", "!", "audioconvert", "!", "audio/x-raw,format=S24LE", "!", "wavenc",
          "!", "filesink", "location=" + dir + "/gst.wav"},
         "gst.log");
    // The temporary stream closes at the end of the statement, so the file is complete before
    // ffmpeg is started on it.
    std::ofstream(dir + "/road.sdp") << "v=0\r\no=- 1 1 IN IP4 " << kCardAddress
                                     << "\r\ns=Road Out\r\nc=IN IP4 239.1.19.2/32\r\nt=0 0\r\n"
                                     << "m=audio 5006 RTP/AVP 98\r\na=rtpmap:98 L24/48000/2\r\n";
    peer({"ffmpeg", "-nostdin", "-loglevel", "warning", "-protocol_whitelist", "file,udp,rtp",
          "-i", dir + "/road.sdp", "-c:a", "pcm_s24le", "-y", dir + "/ffmpeg.wav"},
         "ffmpeg.log");
    // Five seconds longer than the run, to cover the two seconds of starting up and leave some
    // over. With no sender, or if the file cannot be written, the run goes on without the record's
    // traffic.
    if (!s.sender.empty() && WriteWav(dir + "/played.wav", s.seconds + 5))
        peer({"/usr/bin/python3", s.sender, dir + "/played.wav", kSinkGroup,
              std::to_string(kSinkPort), NetNamespaces::kPeerInterface},
             "sender.log");
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the peers start

    // Comes before Road::Open because a socket belongs to the network namespace its thread is in
    // when it is made. Threads started from here on inherit the namespace.
    if (!spaces->EnterLocal()) {
        std::fprintf(stderr, "road_floor: cannot enter the local namespace\n");
        return 2;
    }
    Road road;
    if (!road.Open(&why)) {
        std::fprintf(stderr, "road_floor: %s\n", why.c_str());
        return 2;
    }
    // Whole nanoseconds: 1,333,333 for a period of 1,333,333.3. Over the default 20 s, 15,000
    // periods, the lost thirds add up to about 5 microseconds.
    const long periodNs = 1'000'000'000L * kPeriod / kRate;
    const auto periods = static_cast<long>(s.seconds * kRate / kPeriod);
    std::atomic<bool> stop{false};
    Wake periodWake, sendWake;
    ThreadFigures timer{"timer"}, period{"period"}, sender{"sender"};
    long late = 0;
    bool realTime = true;

    // Woken every 64 samples by the clock: all the work (one thread), or the period's wake.
    std::thread clock([&] {
        realTime = RealTime(10) && realTime;
        Start(timer);
        timespec due{};
        clock_gettime(CLOCK_MONOTONIC, &due);
        for (long n = 0; n < periods; ++n) {
            // Each deadline is reckoned from the last deadline and not from the time of waking, so
            // a late wake does not push back the ones after it.
            due = Add(due, periodNs);
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            // Late means woken more than a whole period after the deadline, when the next one has
            // already passed.
            if ((now.tv_sec - due.tv_sec) * 1'000'000'000L + now.tv_nsec - due.tv_nsec > periodNs)
                ++late;
            if (s.threads == 1) {
                road.Send();
                road.Receive();
            } else {
                periodWake.Set();
            }
        }
        End(timer);
        // The flag is set before the wake, so the period thread cannot wake for the last time and
        // miss it. With one thread nobody is waiting and the wake does nothing.
        stop = true;
        periodWake.Set();
    });
    std::thread periodThread, sendThread;
    if (s.threads == 3) {
        periodThread = std::thread([&] {
            realTime = RealTime(10) && realTime;
            Start(period);
            for (;;) {
                // The clock is already running when this thread starts; a wake set before the
                // first Wait stays in the word and is taken then.
                periodWake.Wait();
                if (stop) break;
                road.Receive();
                sendWake.Set();
            }
            End(period);
            // Passes the stop on: without this last wake the sending thread would sleep for good
            // and its join would not return.
            sendWake.Set();
        });
        sendThread = std::thread([&] {
            // One step below the other two, so on a shared processor the clock and the period
            // thread go first.
            realTime = RealTime(9) && realTime;
            Start(sender);
            for (;;) {
                sendWake.Wait();
                if (stop) break;
                road.Send();
            }
            End(sender);
        });
    }
    clock.join();
    if (periodThread.joinable()) periodThread.join();
    if (sendThread.joinable()) sendThread.join();
    spaces->LeaveLocal();

    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    // The nominal length of the run, from whole periods: 15,000 x 64 / 48000 = 20 s.
    const double span = static_cast<double>(periods) * kPeriod / kRate;
    std::printf("road_floor: %d thread%s%s, %.1f s, %ld periods (%ld woken late), %llu packets "
                "sent, %llu received\n",
                s.threads, s.threads == 1 ? "" : "s",
                realTime ? " at real-time priority" : " (real-time priority refused)", span,
                periods, late, static_cast<unsigned long long>(road.sent_),
                static_cast<unsigned long long>(road.received_));
    double total = 0;
    for (const ThreadFigures* f : {&timer, &period, &sender}) {
        if (f->tid == 0) continue;
        // Ticks to seconds, then a share of the run: at 100 ticks a second, 50 ticks over 20 s is
        // 0.5 s, or 2.5 %.
        const double user = f->user / ticks / span * 100, system = f->system / ticks / span * 100;
        total += user + system;
        std::printf("  %-7s %5.1f %% of a processor (user %.1f %%, system %.1f %%)\n", f->name,
                    user + system, user, system);
    }
    std::printf("  all     %5.1f %% of a processor\n", total);
    return 0;
}
