// The host's VirtualASIO server with its clients: the block as an outside reader sees it, late
// buffers and client presence, one client at a time, and clients that distrust the header.
#include "kivo/virtualasio/win32_bridge_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "kivo/virtualasio/bridge_client.h"
#include "kivo/virtualasio/tests/bridge_fixture.h"
#include "platform/eventlog/message_box.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/process.h"
#include "platform/ipc/shared_memory.h"
#include "platform/sync/wait.h"

namespace kivo::virtualasio {
namespace {

using testing::AwaitWord;
using testing::LiveSamples;
using testing::ObjectMode;
using testing::ObjectPath;

// The host server hands over one frame at a time, so each Period ends a block and either switches
// or finds the client late.
constexpr DWORD kFrame = 64;

// Holds one server and the peers a test starts. Message boxes and late reports are collected under
// lock_, since they may arrive on another thread than the test's, and the tests call PollClient
// themselves to choose when client presence is looked at again.
class Win32BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousBox_ = platform::SetMessageBoxSink(
            [this](const platform::MessageBoxRequest& request) {
                std::lock_guard<std::mutex> hold(lock_);
                boxes_.push_back(request);
                return 1;
            },
            false);
        server_.SetLateReport([this](DWORD late) {
            std::lock_guard<std::mutex> hold(lock_);
            // The thread is kept with the count so a test can show that the report did not run on
            // the thread doing the periods.
            reports_.push_back({late, std::this_thread::get_id()});
        });
    }
    void TearDown() override {
        for (auto& process : processes_) {
            // A hanging or started peer waits on an event that nobody sets, so it has to be
            // killed. The wait then makes sure it is gone before the events are released.
            if (!process->HasEnded()) process->Terminate(1);
            process->Wait();
        }
        // Last holder now that the peers are gone: the events go with it.
        readyEvents_.clear();
        platform::SetMessageBoxSink(previousBox_, false);
    }

    void Open(DWORD channels) {
        ASSERT_EQ(server_.Open(channels, kFrame, u"Host App"), S_OK);
        ASSERT_EQ(server_.SetSamplingRate(48000, 0, 0, 0), S_OK);
    }
    // One engine period; `write` is called between its two halves as a kernel would.
    template <class Write>
    void Period(Write&& write) {
        // The host's order within a period: FromHost settles where the engine works, the kernels
        // write there, and ToHost closes the period. The position moves on by one frame of 64
        // samples.
        server_.FromHost(position_);
        write();
        server_.ToHost(position_);
        position_ += kFrame;
    }
    void Period() {
        Period([] {});
    }
    VirtualASIOHeader& Header() { return *server_.Header(); }
    std::int32_t Offset() const { return offsets_[dsp::kOffsetVirtualAsio]; }

    // Starts the peer client and waits until it is started (or refused).
    platform::Process* StartPeer(std::vector<std::string> arguments) {
        const std::string readyName = "peer ready " + std::to_string(readyEvents_.size());
        // Has to exist before the process starts: the peer opens it by name and exits at once when
        // it is not there.
        auto ready = platform::NamedEvent::Create(
            std::u16string(readyName.begin(), readyName.end()), platform::ResetMode::Manual, false);
        EXPECT_TRUE(ready);
        // The peer takes the event's name from its last argument, whatever the mode, so it is
        // added after the caller's own.
        arguments.push_back(readyName);
        auto process = platform::Process::Start(TARN_VASIO_PEER, arguments);
        EXPECT_TRUE(process);
        if (!process) return nullptr;
        processes_.push_back(std::move(process));
        platform::Process* started = processes_.back().get();
        // The peer sets it on every path; the bound only turns a broken peer into a failure.
        EXPECT_EQ(platform::WaitOne(*ready, std::chrono::seconds(20)).status,
                  platform::WaitStatus::Signaled);
        readyEvents_.push_back(std::move(ready));
        return started;
    }

    // Declared first, so the prefix is set before the server names anything and is removed after
    // the other members are gone.
    testing::ScopedIpcPrefix prefix_;
    // The server works on this table, and Offset() reads it, so it comes before server_ and
    // outlives it.
    std::array<std::int32_t, dsp::kOffsetTableSize> offsets_{};
    CWin32VNASIOBridgeEngineServer server_{EngineOffsetTable(offsets_), nullptr, {0}};
    LONGLONG position_ = 0;
    std::mutex lock_;
    std::vector<platform::MessageBoxRequest> boxes_;
    std::vector<std::pair<DWORD, std::thread::id>> reports_;
    std::vector<std::unique_ptr<platform::Process>> processes_;
    std::vector<std::unique_ptr<platform::NamedEvent>> readyEvents_;
    platform::MessageBoxSink previousBox_;
};

TEST_F(Win32BridgeTest, AnOutsideReaderFindsTheHeaderAtItsOffsets) {
    Open(8);
    // A kernel writes the first sample of client input 1 in the engine's half.
    Period([&] {
        // The record's buffer is an address in the engine's own space. LiveSamples turns it into a
        // pointer and adds the current offset, which before the first hand-over lies in half 1.
        float* samples = LiveSamples(*server_.LiveIn(1), Offset(), kFrame);
        ASSERT_NE(samples, nullptr);
        samples[0] = 1.5f;
        server_.LiveIn(1)->writtenFlag = 1;
    });
    TimeCodeRecord record;
    record.syncMode = 3;
    record.counterVLI = 0x1122334455667788ULL;
    record.interruptCount = 9;
    ASSERT_EQ(server_.WriteTimeCode(record), S_OK);
    ASSERT_EQ(server_.WriteMidTimeCode({0xAABBCCDD00112233ULL, 5}), S_OK);

    // The process id in the name keeps test runs side by side from writing the same file.
    const std::string out = ::testing::TempDir() + "vasio_header_" + std::to_string(::getpid());
    // The reader is a separate program that opens the block through its path, so its offsets do
    // not come from the C++ struct and a moved field shows up as a wrong value.
    auto reader = platform::Process::Start(
        TARN_PYTHON, {TARN_VASIO_READER, ObjectPath(kVirtualASIOMemoryName), out});
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->Wait(), platform::WaitStatus::Signaled);
    ASSERT_EQ(reader->ExitCode(), 0u);
    std::map<std::string, std::string> fields;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
        // The reader prints one name=value pair a line; a line without an equals sign is skipped.
        const auto equals = line.find('=');
        if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    std::remove(out.c_str());
    // The length is 8 x 65536 + 688 = 524976 bytes. area2, the first output half, comes after two
    // input halves of 8 x 4096 floats: 688 + 262144 = 262832.
    const std::map<std::string, std::string> expected = {
        {"total_length", std::to_string(8 * 65536 + 688)},
        {"channel_count", "8"},
        {"channel_capacity", "4096"},
        {"frame_size", "64"},
        {"sampling_rate", "48000"},
        {"buffer_toggle", "1"},
        {"produced_count", "1"},
        {"consumed_count", "0"},
        {"late_count", "0"},
        {"channels_at_rate", "8"},
        {"buffer_size", "64"},
        {"channel_stride", "4096"},
        {"input_latency", "64"},
        {"output_latency", "64"},
        {"sample_position", "64"},
        {"sync_mode", "3"},
        {"counter_vli", std::to_string(0x1122334455667788ULL)},
        {"tc_int_count", "9"},
        {"mid_counter_lxi", std::to_string(0xAABBCCDD00112233ULL)},
        {"mid_tc_int_count", "5"},
        {"application_name", "Host App"},
        {"area0", "688"},
        {"area2", std::to_string(688 + 2 * 8 * 4096 * 4)},
        {"input1_first", "1.5"},
        {"fits", "1"},
    };
    // A field the reader did not print compares as empty and fails like a wrong one.
    for (const auto& [name, value] : expected) EXPECT_EQ(fields[name], value) << name;

    // Only this user reaches the block and its events.
    for (const char16_t* name : {kVirtualASIOMemoryName, kVirtualASIOBufferSwitchEventName,
                                 kVirtualASIOTimeCodeEventName, kVirtualASIOMidTimeCodeEventName}) {
        // ObjectMode gives 0 when the object does not exist, so a missing object fails here as
        // well as one open to others.
        EXPECT_EQ(ObjectMode(name), 0600u);
    }
}

TEST_F(Win32BridgeTest, FrameSizesTheHalvesCannotHoldAreRefused) {
    Open(2);
    // A half holds 4096 samples a channel, so 4097 is the first size refused. The period after it
    // shows that the old size stayed in force.
    EXPECT_EQ(server_.SetFrameSize(4097), E_FAIL);
    Period();
    EXPECT_EQ(LoadShared(Header().blockLength), kFrame);
    EXPECT_EQ(server_.SetFrameSize(4096), S_OK);
    // The first buffer must be acknowledged, or the next period would be late, with no switch to
    // publish the new length.
    Header().acknowledgeCount = Header().switchCount;
    Period();
    EXPECT_EQ(LoadShared(Header().blockLength), 4096u);
    EXPECT_EQ(server_.SetBufferSize(128), E_FAIL);
    // A second server cannot take the name of the first.
    std::array<std::int32_t, dsp::kOffsetTableSize> offsets{};
    // It has an offset table of its own, so the failure below comes from the name and not from
    // shared state.
    CWin32VNASIOBridgeEngineServer other(EngineOffsetTable(offsets), nullptr, {0});
    EXPECT_EQ(other.Open(2, kFrame, u""), E_FAIL);
}

TEST_F(Win32BridgeTest, ClientQueriesCheckTheirArguments) {
    CWin32VNASIOBridgeEngineClient client;
    float* address = nullptr;
    DWORD rate = 0;
    EXPECT_EQ(client.Open(), E_FAIL);  // no block yet
    EXPECT_EQ(client.GetOutputBuffer(0, 0, &address), E_FAIL);
    EXPECT_EQ(client.GetSamplingRate(&rate), E_FAIL);
    Open(8);
    Period();
    ASSERT_EQ(client.Open(), S_OK);
    // The client has its own mapping of the block, so addresses are compared with its base and not
    // with the server's.
    const BYTE* block = client.Block();
    struct Case {
        DWORD channel;
        DWORD half;
        bool output;
        HRESULT result;
        std::size_t offset;
    };
    // Channel 1 of input half 1 lies one half and one channel in: 688 + 131072 + 16384 = 148144.
    // Half 2 and channel 8 are the first values past the end.
    const Case cases[] = {
        {0, 0, false, S_OK, 688},
        {1, 1, false, S_OK, 688 + 8 * 4096 * 4 + 4096 * 4},
        {7, 0, true, S_OK, 688 + 2 * 8 * 4096 * 4 + 7 * 4096 * 4},
        {0, 2, true, E_FAIL, 0},
        {8, 0, true, E_FAIL, 0},
        {8, 0, false, E_FAIL, 0},
    };
    for (const Case& c : cases) {
        address = nullptr;
        const HRESULT result = c.output ? client.GetOutputBuffer(c.channel, c.half, &address)
                                        : client.GetInputBuffer(c.channel, c.half, &address);
        EXPECT_EQ(result, c.result) << c.channel << " " << c.half;
        if (c.result == S_OK) {
            EXPECT_EQ(reinterpret_cast<const BYTE*>(address), block + c.offset);
        }
    }
    EXPECT_EQ(client.GetOutputBuffer(0, 0, nullptr), E_FAIL);
    DWORD inputs = 0, outputs = 0, size = 0;
    EXPECT_EQ(client.GetChannelCounts(&inputs, &outputs), S_OK);
    EXPECT_EQ(client.GetBufferSize(&size), S_OK);
    EXPECT_EQ(client.GetSamplingRate(&rate), S_OK);
    EXPECT_EQ(std::vector<DWORD>({inputs, outputs, size, rate}),
              std::vector<DWORD>({8, 8, kFrame, 48000}));
    // Open alone marks the client as present, without Start, and Close takes the mark away again.
    EXPECT_EQ(LoadShared(Header().clientPresent), 1u);
    client.Close();
    EXPECT_EQ(LoadShared(Header().clientPresent), 0u);
}

TEST_F(Win32BridgeTest, LateBuffersCountWhileTheMarkerExistsAndAreReportedOffThePeriod) {
    Open(2);
    // Stands in for a running client: the server judges presence by whether an object of this name
    // exists.
    auto marker = platform::NamedEvent::Create(kVirtualASIOHostClientMarkerName,
                                               platform::ResetMode::Manual, false);
    ASSERT_TRUE(marker);
    // The server looks for the marker in PollClient, so a marker made or removed between polls has
    // no effect until the next one.
    server_.PollClient();
    ASSERT_TRUE(server_.ClientMarkerSeen());
    Period();  // the first buffer goes out; the client never acknowledges it
    const DWORD toggle = LoadShared(Header().bufferIndex);
    // Stale client output in the engine's half.
    for (DWORD c = 0; c < 2; ++c) {
        std::fill_n(LiveSamples(*server_.LiveOut(c), Offset(), kFrame), kFrame, 7.0f);
    }
    std::thread::id periodThread;
    // The periods run on a thread of their own, so that its id can be told from that of the thread
    // that polls.
    std::thread engine([&] {
        periodThread = std::this_thread::get_id();
        for (int i = 0; i < 5; ++i) Period();
    });
    // The checks below read periodThread and the header after the join, when no period can still
    // be changing them.
    engine.join();
    EXPECT_EQ(LoadShared(Header().bufferIndex), toggle);
    EXPECT_EQ(LoadShared(Header().switchCount), 1u);
    // Each of the five periods finds the first buffer unacknowledged: the half and the switch
    // count stay as they were, and the drops rise to 5.
    EXPECT_EQ(LoadShared(Header().dropCount), 5u);
    EXPECT_EQ(server_.DropCount(), 5u);
    for (DWORD c = 0; c < 2; ++c) {
        // Five periods were late but two were silenced; after that the half already holds silence.
        EXPECT_EQ(server_.LiveOut(c)->counter, 2u);
        EXPECT_EQ(LiveSamples(*server_.LiveOut(c), Offset(), kFrame)[0], 0.0f);
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The periods themselves only count. The report waits for a poll, which keeps the callback
        // out of the engine's time.
        EXPECT_TRUE(reports_.empty());
    }
    server_.PollClient();
    {
        std::lock_guard<std::mutex> hold(lock_);
        // One report carries all five late buffers.
        ASSERT_EQ(reports_.size(), 1u);
        EXPECT_EQ(reports_[0].first, 5u);
        EXPECT_NE(reports_[0].second, periodThread);
    }
    // The client is gone: its marker with it, and late buffers no longer count.
    marker.reset();
    // Without this poll the server would go on counting for a client that has left.
    server_.PollClient();
    EXPECT_FALSE(server_.ClientMarkerSeen());
    for (int i = 0; i < 3; ++i) Period();
    EXPECT_EQ(server_.DropCount(), 5u);
    server_.PollClient();
    std::lock_guard<std::mutex> hold(lock_);
    // The last poll found no new late buffers, so it made no second report.
    EXPECT_EQ(reports_.size(), 1u);
}

TEST_F(Win32BridgeTest, AKilledClientStopsCounting) {
    Open(2);
    // This peer takes the first buffer and stays in its callback, so that buffer is never
    // acknowledged.
    platform::Process* peer = StartPeer({"hang"});
    ASSERT_NE(peer, nullptr);
    server_.PollClient();
    ASSERT_TRUE(server_.ClientMarkerSeen());
    Period();
    ASSERT_TRUE(AwaitWord(Header().switchCount, 1));
    Period();
    Period();
    // The first period handed its buffer over; the two after it were late.
    EXPECT_EQ(server_.DropCount(), 2u);
    // A killed process gets no chance to stop or close its client, so the server has to find out
    // from the next poll.
    ASSERT_TRUE(peer->Terminate(1));
    // The process must have ended before the poll, or its marker could still be there.
    ASSERT_EQ(peer->Wait(), platform::WaitStatus::Signaled);
    server_.PollClient();
    EXPECT_FALSE(server_.ClientMarkerSeen());
    Period();
    Period();
    EXPECT_EQ(server_.DropCount(), 2u);
}

TEST_F(Win32BridgeTest, OneClientAtATime) {
    Open(2);
    CWin32VNASIOBridgeEngineClient first;
    ASSERT_EQ(first.Open(), S_OK);
    ASSERT_EQ(first.Start(), S_OK);
    CWin32VNASIOBridgeEngineClient second;
    // Attaching to the block is open to a second client; Start is where it is turned away.
    ASSERT_EQ(second.Open(), S_OK);
    EXPECT_EQ(second.Start(), E_FAIL);
    {
        std::lock_guard<std::mutex> hold(lock_);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].text, u"There is already a Virtual ASIO client connected.");
        EXPECT_EQ(boxes_[0].caption, u"VNASIO Bridge");
        // The mask keeps the icon bits of the style, so the buttons chosen do not matter here.
        EXPECT_EQ(boxes_[0].style & 0xF0, platform::MB_ICONERROR);
    }
    second.Close();
    // Another process is refused too.
    platform::Process* peer = StartPeer({"start"});
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(peer->Wait(), platform::WaitStatus::Signaled);
    // The peer exits with 3 when Start is refused and with 2 when it cannot attach, so this shows
    // it got as far as Start.
    EXPECT_EQ(peer->ExitCode(), 3u);
    // The first runs on: it takes and acknowledges buffers.
    for (DWORD n = 1; n <= 3; ++n) {
        Period();
        // Waits for the answer before the next period, which would otherwise count as late if the
        // client's thread were slow.
        ASSERT_TRUE(AwaitWord(Header().acknowledgeCount, n));
    }
    EXPECT_EQ(server_.DropCount(), 0u);
}

// Header words a hostile writer may leave; the client must touch nothing they describe.
TEST_F(Win32BridgeTest, ClientsDistrustTheHeader) {
    Open(2);
    CWin32VNASIOBridgeEngineClient client;
    ASSERT_EQ(client.Open(), S_OK);
    ASSERT_EQ(client.StartProcessThread(), S_OK);  // no callback: it zeroes its output half
    // Opened by name so the test can signal the client itself, in place of the server's hand-over.
    auto bufferSwitch = platform::NamedEvent::Open(kVirtualASIOBufferSwitchEventName);
    ASSERT_TRUE(bufferSwitch);
    VirtualASIOHeader& header = Header();
    struct Case {
        const char* what;
        DWORD toggle, channels, stride, size;
        bool refused;
    };
    // With two channels a half is 2 x 4096 = 8192 samples. Three channels of 4096 need 12288 and
    // are refused, while one channel of 8192 fills the half exactly and is accepted.
    const Case cases[] = {
        {"toggle 5", 5, 2, 4096, 64, true},
        {"stride 10^9", 0, 2, 1000000000, 64, true},
        {"channels past the half", 1, 3, 4096, 64, true},
        {"buffer longer than a channel", 1, 2, 4096, 4097, true},
        {"the whole half as one channel", 1, 1, 8192, 8192, false},
        {"a sound buffer", 0, 2, 4096, 64, false},
    };
    DWORD refused = 0;
    DWORD produced = 0;
    for (const Case& c : cases) {
        StoreShared(header.bufferIndex, c.toggle);
        StoreShared(header.channelsAtRate, c.channels);
        StoreShared(header.channelStride, c.stride);
        StoreShared(header.blockLength, c.size);
        // Stored after the four words that describe the buffer, so a client that sees the new
        // count also sees those words. The event follows, to wake it.
        StoreShared(header.switchCount, ++produced);
        bufferSwitch->Set();
        // A refused buffer is acknowledged too, so the count moves on in each case and tells the
        // test that the client is done with the words.
        ASSERT_TRUE(AwaitWord(header.acknowledgeCount, produced)) << c.what;
        if (c.refused) ++refused;
        EXPECT_EQ(client.RefusedBuffers(), refused) << c.what;
        float* address = nullptr;
        // The address query checks the same words: even channel 0 of half 0 is refused while they
        // describe something outside the block.
        EXPECT_EQ(client.GetInputBuffer(0, 0, &address) == S_OK, !c.refused) << c.what;
    }
}

// A header whose channels x capacity x 16 bytes wraps past 64 bits describes halves far beyond
// the block: the client must not take it for a small block.
TEST_F(Win32BridgeTest, ClientsRefuseAGeometryWhoseSizeWraps) {
    struct Case {
        DWORD channels, capacity;
    };
    // Both products are 2^60, and times 16 that is 2^64, which wraps to 0 in 64 bits. The size
    // would then seem to be the header alone and fit the 4096 bytes.
    const Case cases[] = {{0x80000000u, 0x20000000u}, {0x40000000u, 0x40000000u}};
    constexpr DWORD kBlock = 4096;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        // Made without a server, which would hold this name. It is released at the end of each
        // round, so the next case can create it again.
        auto block = platform::SharedMemory::Create(kVirtualASIOMemoryName, kBlock);
        ASSERT_TRUE(block);
        auto& header = *static_cast<VirtualASIOHeader*>(block->Data());
        header.blockSize = kBlock;
        header.channelCount = c.channels;
        header.halfCapacity = c.capacity;
        // These three words describe a small buffer, two channels of 64 samples, so the refusal
        // has to come from the channel count and capacity.
        header.channelsAtRate = 2;
        header.channelStride = 64;
        header.blockLength = 64;
        CWin32VNASIOBridgeEngineClient client;
        EXPECT_EQ(client.Open(), E_FAIL);
        float* address = nullptr;
        // The failed Open must leave nothing usable behind, so a query for an address is refused
        // as well.
        EXPECT_EQ(client.GetInputBuffer(1, 1, &address), E_FAIL);
    }
}

}  // namespace
}  // namespace kivo::virtualasio
