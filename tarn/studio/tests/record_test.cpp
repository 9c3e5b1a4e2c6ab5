// The record path over the recording fake manager and kernel: request lists, queued record
// packets, their collection and conversion, delivery with the tickets done, and the flush.

#include <gtest/gtest.h>
#include <log4cxx/appenderskeleton.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/loggingevent.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/streaming/audio_data.h"
#include "vncommon/heaps/fixed_size_heap.h"
#include "tarn/studio/studio.h"
#include "tarn/studio/tests/fake_studio_manager.h"

namespace record_test_log {
using namespace log4cxx;

// Keeps the messages logged while a test runs, so that the test can count them and look at their
// text. AppenderSkeleton needs the object and cast macros below for log4cxx's own type lookup.
class RecordCapture : public AppenderSkeleton {
public:
    DECLARE_LOG4CXX_OBJECT(RecordCapture)
    BEGIN_LOG4CXX_CAST_MAP()
    LOG4CXX_CAST_ENTRY(RecordCapture)
    LOG4CXX_CAST_ENTRY_CHAIN(AppenderSkeleton)
    END_LOG4CXX_CAST_MAP()

    void append(const spi::LoggingEventPtr& event, helpers::Pool&) override {
        // Messages can come from the studio's threads while the test thread searches the list.
        std::lock_guard lock(mutex_);
        lines_.push_back(event->getRenderedMessage());
    }
    void close() override {}
    // The rendered message is stored as it is, so no layout has to be set on this appender.
    bool requiresLayout() const override { return false; }
    // Returns copies of the lines, so the caller holds nothing that a later append could move.
    // Lines are never removed, so counts add up over a whole test.
    std::vector<std::string> Matching(const std::string& text) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& line : lines_)
            if (line.find(text) != std::string::npos) out.push_back(line);
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};
IMPLEMENT_LOG4CXX_OBJECT(RecordCapture)

}  // namespace record_test_log

namespace tarn::studio {
namespace {

using fakes::FakeStudioManager;
using platform::com::ComPtr;

// Only Data1 is set, and the checks on answered tickets compare just that field.
GUID Ticket(BYTE n) {
    GUID g{};
    g.Data1 = n;
    return g;
}

// One delivery, copied out of the studio's buffer object. For interleaved data the length counts
// the samples of both channels: 8 frames of 16 bits are 16 samples and 32 bytes. The user
// parameter, kept in last, is 1 on the final packet of a ranged request and 0 on those before it.
struct Delivered {
    LONGLONG sac;
    ULONG length;
    ULONG_PTR last;
    GUID ticket;
    std::vector<BYTE> bytes;
};

// Collects what the studio hands over. The mutex guards both lists against calls from the studio's
// threads; the tests read them without it, once Settle has returned.
class RecordClient : public fakes::Counted<ITarnRecordDataClient> {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    HRESULT DeliverRecordData(ITarnAudioData2* data) override {
        Delivered d{};
        data->GetSAC(&d.sac);
        data->GetLength(&d.length);
        data->GetUserParam(&d.last);
        data->GetTicket(&d.ticket);
        tagTarnStreamDataType type{};
        data->GetDataType(&type);
        void* bytes = nullptr;
        data->GetData(&bytes);
        // Bytes per sample of the delivered type. Anything not listed counts as 1 byte, which the
        // 8-bit requests rely on.
        const ULONG bps = type == TarnSDT_32BIT ? 4 : type == TarnSDT_24BIT ? 3 : type == 2 ? 2 : 1;
        const auto* b = static_cast<const BYTE*>(bytes);
        // The bytes are copied during the call, so the checks do not depend on the buffer once it
        // has gone back.
        d.bytes.assign(b, b + d.length * bps);
        std::lock_guard lock(m);
        delivered.push_back(std::move(d));
        return S_OK;
    }
    HRESULT RecordRequestDone(GUID ticket) override {
        std::lock_guard lock(m);
        done.push_back(ticket);
        return S_OK;
    }
    HRESULT NotifyRecordValue(ULONG, ULONG) override { return S_OK; }
    std::mutex m;
    std::vector<Delivered> delivered;
    std::vector<GUID> done;
};

// Sets up a studio, reached through ITarnRecord, with a fake manager, a memory manager, a client
// and a log capture. A test adds requests, sets the record mode, lets interrupts queue packets,
// fills them through the manager and settles before it looks at the client.
class RecordTest : public ::testing::Test {
protected:
    // The appender pointer is what owns the capture; capture_ is a plain pointer for searching it.
    // The capture must stay declared before the appender, since members are initialised in
    // declaration order and the second is built from the first.
    RecordTest() : capture_(new record_test_log::RecordCapture), appender_(capture_) {
        log4cxx::Logger::getLogger("Tarn.Studio")->addAppender(appender_);
        EXPECT_EQ(CreateMemoryManagerInstance(nullptr, IID_ITarnMemoryManager,
                                              memory_.ReleaseAndGetVoidAddressOf()),
                  S_OK);
        manager_.memory = memory_.Get();
        EXPECT_EQ(CreateStudioInstance(nullptr, IID_ITarnRecord, record_.ReleaseAndGetVoidAddressOf()),
                  S_OK);
        studio_ = fakes::StudioOf(record_.Get());
        // Interrupt passes the same value to the manager, so the two have to be changed together.
        studio_->SetData(0x20);
        EXPECT_EQ(studio_->Attach(&manager_), S_OK);
        studio_->Transport().SetStopWaitTimeout(0);
        record_->SetRecordDataClient(&client_);
    }
    // The client is declared after the studio's pointer and would be destroyed before it, so it is
    // detached and the studio released here, while all members still exist. The appender comes off
    // last, because the logger outlives the test and would go on feeding it.
    ~RecordTest() override {
        record_->SetRecordDataClient(nullptr);
        record_.Reset();
        log4cxx::Logger::getLogger("Tarn.Studio")->removeAppender(appender_);
    }
    // One interrupt, then both threads have done what it asked of them, then the next
    // interrupt hands over what they finished.
    void Interrupt() {
        // The count goes up by one with each interrupt. Tests that call the manager directly use
        // the same counter, so it never repeats or runs back.
        manager_.Interrupt(0x20, ++count_);
        studio_->ReceiveThread()->Synchronize(5000);
    }
    // Also waits for the send thread. Delivery needs two rounds, which is why the tests call this
    // at least twice before they check the client.
    void Settle() {
        Interrupt();
        studio_->SendThread()->Synchronize(5000);
    }
    // Lists packet sizes in the order they were queued. The list spans several interrupts until a
    // test clears it.
    std::vector<ULONG> QueuedSizes() {
        std::vector<ULONG> out;
        for (const auto& p : manager_.recordQueued) out.push_back(p.samples);
        return out;
    }

    platform::testing::TempRegistry registry_;
    record_test_log::RecordCapture* capture_;
    log4cxx::AppenderPtr appender_;
    FakeStudioManager manager_;
    ComPtr<ITarnMemoryManager> memory_;
    ComPtr<ITarnRecord> record_;
    CStudio* studio_ = nullptr;
    RecordClient client_;
    ULONG count_ = 0;
};

// Both ends of a range belong to it, so 0-9999 and 9999-19999 clash over one sample while 0-9999
// and 10000-19999 do not. An open request shares its list with no other, whichever comes first. In
// the last case 100-299 exactly fills the hole between its neighbours.
TEST(RecordRequestList, RangesKeepOrderAndShareNoSample) {
    struct Req {
        bool ranged;
        LONGLONG start, end;
        bool accepted;
    };
    const struct {
        const char* name;
        std::vector<Req> sequence;
    } cases[] = {
        {"adjacent in order", {{true, 0, 9999, true}, {true, 10000, 19999, true}}},
        {"adjacent reversed", {{true, 10000, 19999, true}, {true, 0, 9999, true}}},
        {"overlap refused",
         {{true, 0, 9999, true}, {true, 10000, 19999, true}, {true, 5000, 15000, false}}},
        {"shared last sample", {{true, 0, 9999, true}, {true, 9999, 19999, false}}},
        {"shared first sample", {{true, 10000, 19999, true}, {true, 0, 10000, false}}},
        {"open after ranged", {{true, 0, 9999, true}, {false, 0, 0, false}}},
        {"ranged after open", {{false, 0, 0, true}, {true, 0, 9999, false}}},
        {"open after open", {{false, 0, 0, true}, {false, 0, 0, false}}},
        {"gap between", {{true, 0, 99, true}, {true, 300, 399, true}, {true, 100, 299, true}}},
    };
    for (const auto& c : cases) {
        std::vector<CTarnRecordDataRequest*> list;
        for (const Req& r : c.sequence) {
            auto* q = new CTarnRecordDataRequest{};
            q->ranged = r.ranged;
            q->start = r.start;
            q->end = r.end;
            const bool ok = InsertRecordRequest(list, q);
            EXPECT_EQ(ok, r.accepted) << c.name << " " << r.start << "-" << r.end;
            // An accepted request stays in the list and is deleted with it at the end; a refused
            // one still belongs to the caller.
            if (!ok) delete q;
        }
        // Strictly less, because the end is inclusive: an equal value would be a shared sample.
        for (std::size_t i = 1; i < list.size(); ++i)
            EXPECT_LT(list[i - 1]->end, list[i]->start) << c.name;
        for (auto* q : list) delete q;
    }
}

TEST_F(RecordTest, RequestsTheBuffersCannotBeBuiltFromAreRefused) {
    const struct {
        const char* name;
        ULONG stream;
        // A plain number, so that types outside the enumeration, 7 and -1, can be listed and cast
        // for the call.
        LONG type;
        ULONG bufferSize;
        HRESULT result;
    } cases[] = {
        {"float", 0, TarnSDT_32BIT, 4096, S_OK},
        {"type 7", 1, 7, 4096, E_FAIL},
        {"type -1", 1, -1, 4096, E_FAIL},
        {"buffer size 0", 1, TarnSDT_16BIT, 0, E_FAIL},
        {"stream 384", 384, TarnSDT_16BIT, 4096, E_FAIL},
    };
    // The first case is accepted and occupies stream 0. The others use different streams, so that
    // none of them is refused merely because an open request is already there.
    for (const auto& c : cases)
        EXPECT_EQ(record_->AddRecordDataRequest(Ticket(1), c.stream,
                                                static_cast<tagTarnStreamDataType>(c.type),
                                                c.bufferSize),
                  c.result)
            << c.name;
    // Halved to nothing, or one stream twice.
    EXPECT_EQ(record_->AddInterleavedRecordDataRequest(Ticket(2), 2, 3, TarnSDT_32BIT, 1), E_FAIL);
    EXPECT_EQ(record_->AddInterleavedRecordDataRequest(Ticket(2), 2, 2, TarnSDT_32BIT, 64), E_FAIL);
    // The end lies before the start. With inclusive ends, 10 to 10 would be the shortest range,
    // one sample.
    EXPECT_EQ(record_->AddRangedRecordDataRequest(Ticket(3), 4, TarnSDT_32BIT, 10, 9, 64), E_FAIL);
}

// Stream 6 is taken, so the pair's first half goes into stream 5 and has to come out again when
// the second half is refused. The later request on 5 and 7 succeeds because stream 5 was left
// free.
TEST_F(RecordTest, AnInterleavedRequestWhoseSecondInsertFailsLeavesNothing) {
    ASSERT_EQ(record_->AddRecordDataRequest(Ticket(1), 6, TarnSDT_32BIT, 1024), S_OK);
    EXPECT_EQ(record_->AddInterleavedRecordDataRequest(Ticket(2), 5, 6, TarnSDT_32BIT, 2048), E_FAIL);
    EXPECT_EQ(studio_->Record()->RequestCount(5), 0u);
    EXPECT_EQ(studio_->Record()->RequestCount(6), 1u);
    EXPECT_EQ(record_->AddInterleavedRecordDataRequest(Ticket(3), 5, 7, TarnSDT_32BIT, 2048), S_OK);
    // Both halves carry one ticket, so a single removal clears both streams.
    record_->RemoveRecordDataRequests(Ticket(3));
    EXPECT_EQ(studio_->Record()->RequestCount(5) + studio_->Record()->RequestCount(7), 0u);
}

// Packets are queued until the room left in a cache of 8192 is covered, rounded up. With 4096
// available and a size of 1024 there is room for 4096, which takes 4 packets; with 8000 available
// the remaining 192 still takes one; with 8192 there is no room and none is queued.
TEST_F(RecordTest, TheRecordCacheSetsHowManyPacketsAreQueued) {
    const struct {
        ULONG available, bufferSize;
        std::size_t packets;
    } cases[] = {
        {4096, 1024, 4},
        {0, 4096, 2},
        {8192, 1024, 0},
        {8000, 1024, 1},
    };
    studio_->RegisterRecordStream(0);
    studio_->Transport().SetMode(TarnSM_RECORD);
    BYTE n = 10;
    for (const auto& c : cases) {
        manager_.recordQueued.clear();
        manager_.recordAvailable = {c.available};
        ASSERT_EQ(record_->AddRecordDataRequest(Ticket(n), 0, TarnSDT_32BIT, c.bufferSize), S_OK);
        // The queue is checked straight after the manager's call, with no wait for a thread, so
        // queuing has to be complete when the interrupt returns.
        manager_.Interrupt(0x20, ++count_);
        EXPECT_EQ(manager_.recordQueued.size(), c.packets) << c.available << "/" << c.bufferSize;
        for (const auto& p : manager_.recordQueued) EXPECT_EQ(p.samples, c.bufferSize);
        // Frees the stream for the next case, since a second open request would be refused. Each
        // case has a ticket of its own.
        record_->RemoveRecordDataRequests(Ticket(n++));
    }
}

// The range 0-9999 holds 10000 samples, which makes two packets of 4096 and a last one of 1808.
TEST_F(RecordTest, ARangedRequestEndsWithAShortLastPacketAndIsDone) {
    studio_->RegisterRecordStream(0);
    ASSERT_EQ(record_->AddRangedRecordDataRequest(Ticket(1), 0, TarnSDT_8BIT, 0, 9999, 4096), S_OK);
    studio_->Transport().SetMode(TarnSM_RECORD);
    // Two interrupts are needed: the first fills the cache of 8192 with two packets, the second
    // adds the short one.
    Interrupt();
    Interrupt();
    EXPECT_EQ(QueuedSizes(), (std::vector<ULONG>{4096, 4096, 1808}));
    // However many packets it takes, the track gets one segment for the whole range.
    EXPECT_EQ(manager_.Calls("AddRecordSegment"),
              (std::vector<fakes::KernelCall>{{"AddRecordSegment", 0, 0, 9999}}));
    manager_.FillRecord(3);
    Settle();
    Settle();
    ASSERT_EQ(client_.delivered.size(), 3u);
    const LONGLONG sacs[] = {0, 4096, 8192};
    const ULONG lengths[] = {4096, 4096, 1808};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(client_.delivered[i].sac, sacs[i]);
        EXPECT_EQ(client_.delivered[i].length, lengths[i]);
        EXPECT_EQ(client_.delivered[i].last, i == 2 ? 1u : 0u);
    }
    // The ticket is answered once, after the last packet, and the request then leaves the list
    // without being removed by the host.
    ASSERT_EQ(client_.done.size(), 1u);
    EXPECT_EQ(client_.done[0].Data1, 1u);
    EXPECT_EQ(studio_->Record()->RequestCount(0), 0u);
    EXPECT_EQ(studio_->Record()->InFlight(), 0u);
}

// A packet the engine refused was never written: it holds what the pool's packet held before,
// another time's samples. None of it reaches the host; the positions it would have held are
// another packet's.
TEST_F(RecordTest, APacketTheEngineRefusedReachesNoHost) {
    studio_->RegisterRecordStream(0);
    // Leaves room for 128 samples, which is two packets of 64 at each interrupt.
    manager_.recordAvailable = {8192 - 128};
    ASSERT_EQ(record_->AddRecordDataRequest(Ticket(1), 0, TarnSDT_32BIT, 64), S_OK);
    studio_->Transport().SetMode(TarnSM_RECORD);
    Interrupt();
    ASSERT_EQ(QueuedSizes().size(), 2u);
    // The first round is recorded and goes back to the pool; the pool's packets are handed out
    // again with that recording still in them.
    manager_.FillRecord(2);
    Settle();
    Settle();
    // How many deliveries the first round made is read, not assumed; what counts is that they end
    // at position 128.
    const std::size_t first = client_.delivered.size();
    ASSERT_GT(first, 0u);
    EXPECT_EQ(client_.delivered.back().sac + client_.delivered.back().length, 128);
    manager_.recordQueued.clear();
    Interrupt();
    ASSERT_EQ(QueuedSizes().size(), 2u);
    // The older of the two packets is refused and the other is recorded. The recorded one
    // therefore takes the positions from 128 to 191, and the run must end at 192.
    manager_.RefuseRecord(1);
    manager_.FillRecord(1);
    Settle();
    Settle();
    // Only the recorded packet's positions, once each, in order.
    LONGLONG next = 128;
    for (std::size_t i = first; i < client_.delivered.size(); ++i) {
        EXPECT_EQ(client_.delivered[i].sac, next);
        next = client_.delivered[i].sac + client_.delivered[i].length;
    }
    EXPECT_EQ(next, 192);
    EXPECT_EQ(studio_->Record()->RefusedPackets(), 1u);
    EXPECT_EQ(capture_->Matching("a packet the engine refused went back unread").size(), 1u);
}

TEST_F(RecordTest, SamplesArriveConvertedAndInterleaved) {
    studio_->RegisterRecordStream(2);
    studio_->RegisterRecordStream(3);
    // Indexed by stream, so the entries for 2 and 3 matter here. They report a full cache while
    // the mode changes, so there is no room for a packet until the zeros below are in place.
    manager_.recordAvailable = {0, 0, 8192, 8192};
    ASSERT_EQ(record_->AddInterleavedRangedRecordDataRequest(Ticket(4), 2, 3, TarnSDT_16BIT, 0, 7,
                                                            16),
              S_OK);
    studio_->Transport().SetMode(TarnSM_RECORD);
    manager_.recordAvailable = {0, 0, 0, 0};
    Interrupt();
    // The buffer size of 16 is shared by two channels, so each gets a packet of 8, exactly the
    // range 0-7.
    ASSERT_EQ(QueuedSizes(), (std::vector<ULONG>{8, 8}));
    manager_.FillRecord(1);
    manager_.FillRecord(1, 0xFFFFFFFF, 0);  // the right channel's ramp runs 7 ahead
    Settle();
    Settle();
    ASSERT_EQ(client_.delivered.size(), 1u);
    const Delivered& d = client_.delivered[0];
    EXPECT_EQ(d.last, 1u);
    // 8 frames of two channels at 2 bytes a sample.
    ASSERT_EQ(d.bytes.size(), 32u);
    const auto* s = reinterpret_cast<const std::int16_t*>(d.bytes.data());
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(s[2 * i], i);
        EXPECT_EQ(s[2 * i + 1], 7 + i);
    }
    EXPECT_EQ(client_.done.size(), 1u);
}

// One channel's track lost a span the other recorded (the engine had no empty packet for it a
// while), so its packets start at other positions than its partner's. A host writes each buffer
// at its position: no position may come twice (the second would write the first's channel over
// with silence), and every frame holds both channels' samples of its own position, a channel's
// lost span silence.
struct PairCase {
    const char* name;
    LONGLONG leftFrom, rightFrom;  // where each channel's first packet starts
    std::size_t alignedPackets;    // filled before the right channel skips
    LONGLONG rightSkip;            // positions the right channel loses after them
};
class RecordPairTest : public RecordTest, public ::testing::WithParamInterface<PairCase> {};

// Records two streams that start at, or skip to, different positions, and rebuilds the result as
// one frame per position. The fake's samples count with the position, so the expected value of a
// recorded sample is its own position, and 0 stands for silence.
TEST_P(RecordPairTest, InterleavedChannelsArePairedByTheirPosition) {
    const PairCase& c = GetParam();
    studio_->RegisterRecordStream(2);
    studio_->RegisterRecordStream(3);
    manager_.recordAvailable = {0, 0, 8192, 8192};
    ASSERT_EQ(record_->AddInterleavedRecordDataRequest(Ticket(5), 2, 3, TarnSDT_16BIT, 16), S_OK);
    studio_->Transport().SetMode(TarnSM_RECORD);
    // Room for 48 samples in each channel. An interleaved size of 16 gives packets of 8, so that
    // is 6 packets a channel and 12 in all.
    manager_.recordAvailable = {0, 0, 8192 - 48, 8192 - 48};
    Interrupt();
    ASSERT_EQ(QueuedSizes(), std::vector<ULONG>(12, 8));
    // Well above 0, so no recorded sample in the run can be mistaken for silence.
    const LONGLONG base = 1000;
    manager_.recordPositions[2] = base + c.leftFrom;
    manager_.recordPositions[3] = base + c.rightFrom;
    manager_.FillRecord(c.alignedPackets);
    manager_.recordPositions[3] += c.rightSkip;
    // The filled packets alternate between the channels, so half of them are the right one's. With
    // 2 aligned packets its gap starts at 1000 + 8 * 1 = 1008, and a skip of 3 makes it go on at
    // 1011.
    const LONGLONG rightLost = base + 8 * static_cast<LONGLONG>(c.alignedPackets / 2);
    // Brings the total to 10, so each channel records 5 packets, or 40 samples, wherever the skip
    // falls.
    manager_.FillRecord(10 - c.alignedPackets);
    // Both tracks end their recording with an empty packet: nothing is held back after it.
    manager_.FillRecord(2, 0);
    Settle();
    Settle();

    // Inserting by position exposes a repeat: emplace fails when a frame for that position is
    // already there.
    std::map<LONGLONG, std::vector<std::int16_t>> frames;  // by position: left, right
    for (const Delivered& d : client_.delivered) {
        const auto* s = reinterpret_cast<const std::int16_t*>(d.bytes.data());
        ASSERT_EQ(d.bytes.size() % 4, 0u);
        for (std::size_t i = 0; i < d.bytes.size() / 4; ++i) {
            const LONGLONG at = d.sac + static_cast<LONGLONG>(i);
            EXPECT_TRUE(
                frames.emplace(at, std::vector<std::int16_t>{s[2 * i], s[2 * i + 1]}).second)
                << "position " << at << " delivered twice";
        }
    }
    // Recording ends 40 samples after its start, and for the right channel the skipped positions
    // come on top: with a skip of 11 it runs from 1000 to 1050.
    const LONGLONG leftEnd = base + c.leftFrom + 40;
    const LONGLONG rightEnd = base + c.rightFrom + c.rightSkip + 40;
    for (LONGLONG at = base + std::min(c.leftFrom, c.rightFrom); at < std::max(leftEnd, rightEnd);
         ++at) {
        const bool left = at >= base + c.leftFrom && at < leftEnd;
        const bool right = at >= base + c.rightFrom && at < rightEnd &&
                           (c.rightSkip == 0 || at < rightLost || at >= rightLost + c.rightSkip);
        // Such a position may be missing. If it was delivered all the same, it goes through the
        // checks below and both channels must be silent.
        if (!left && !right && frames.count(at) == 0) continue;  // neither channel was there
        ASSERT_EQ(frames.count(at), 1u) << at;
        EXPECT_EQ(frames[at][0], left ? static_cast<std::int16_t>(at) : 0) << at;
        EXPECT_EQ(frames[at][1], right ? static_cast<std::int16_t>(at) : 0) << at;
    }
}

// The lags cover a whole packet of 8, parts of a packet on either side, gaps in the run that are
// shorter and longer than a packet, and a start so far off that the two channels never overlap.
INSTANTIATE_TEST_SUITE_P(
    Lags, RecordPairTest,
    ::testing::Values(PairCase{"RightAWholePacketLate", 0, 8, 0, 0},
                      PairCase{"RightThreePositionsLate", 0, 3, 0, 0},
                      PairCase{"LeftFivePositionsLate", 5, 0, 0, 0},
                      PairCase{"RightLosesThreeInTheRun", 0, 0, 2, 3},
                      PairCase{"RightLosesMoreThanAPacketInTheRun", 0, 0, 2, 11},
                      PairCase{"RightFarAhead", 0, 1000, 0, 0}),
    [](const ::testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

TEST_F(RecordTest, AReferenceMismatchIsLoggedOncePerPacketWithItsValues) {
    // Switched on directly on the studio here; the playback test further down does it through the
    // registry.
    studio_->Record()->SetReferenceAudioCheck(true);
    studio_->RegisterRecordStream(0);
    ASSERT_EQ(record_->AddRecordDataRequest(Ticket(1), 0, TarnSDT_32BIT, 64), S_OK);
    manager_.recordAvailable = {8192 - 128};
    studio_->Transport().SetMode(TarnSM_RECORD);
    Interrupt();
    ASSERT_EQ(QueuedSizes().size(), 2u);
    // Sample 6 of the second packet is position 64 + 6 = 70. All samples from there to the
    // packet's end are wrong, yet one line is expected.
    manager_.FillRecord(2, 0xFFFFFFFF, 70);  // the second packet goes wrong from sample 6 on
    Settle();
    const auto lines = capture_->Matching("Audio is not as expected");
    ASSERT_EQ(lines.size(), 1u);
    // The line names the packet's first position, then the value found and the value expected at
    // the first wrong sample: 0x46 is 70, and 0x4d is 77, 7 ahead of it.
    EXPECT_NE(lines[0].find("SAC = 64, 0x4d != 0x46"), std::string::npos) << lines[0];
}

// The playback side of the reference media: what the host provides for stream 1 must count up.
TEST_F(RecordTest, ProvidedReferenceAudioIsCheckedForStreamOneOnly) {
    // Written before the second studio is created, so the setting is there whenever that studio
    // reads it.
    auto debug = platform::RegistryKey::LocalMachine().Create(u"Software\\Corvane\\Tarn\\Debug");
    ASSERT_TRUE(debug);
    debug.value.SetDword(u"EnableReferenceAudioCheck", 1);
    ComPtr<ITarnPlayback> playback;
    ASSERT_EQ(
        CreateStudioInstance(nullptr, IID_ITarnPlayback, playback.ReleaseAndGetVoidAddressOf()),
        S_OK);
    auto* studio = fakes::StudioOf(playback.Get());
    // Shares the manager with the fixture's studio, so it gets a different value from the 0x20
    // used there.
    studio->SetData(0x30);
    ASSERT_EQ(studio->Attach(&manager_), S_OK);
    constexpr ULONG kLength = 16;
    // Requests as the send thread lists them before it asks the host.
    for (BYTE n : {1, 2}) {
        // Handed over to the playback side, so the test keeps no pointer and does not delete it.
        // Ticket 1 stands for stream 1 and ticket 2 for stream 0, both covering the same
        // positions.
        auto* request = new CTarnPlaybackDataRequest;
        request->ticket = Ticket(n);
        request->stream = n == 1 ? 1 : 0;
        request->start = 1000;
        request->length = kLength;
        studio->Playback()->AddRequest(request);
    }
    struct Case {
        const char* name;
        BYTE ticket;
        LONG wrongAt;  // -1: the ramp is right
        tagTarnStreamDataType type;
        // A running total, as the capture is not emptied between cases. The wrong sample on stream
        // 1 raises it to 1, and the 1 in the later cases means that they added nothing.
        std::size_t lines;
    };
    for (const Case& c : {Case{"a right ramp", 1, -1, TarnSDT_32BIT, 0},
                          Case{"a wrong sample", 1, 5, TarnSDT_32BIT, 1},
                          Case{"another stream", 2, 5, TarnSDT_32BIT, 1},
                          Case{"another sample type", 1, 5, TarnSDT_16BIT, 1},
                          Case{"an unknown ticket", 9, 5, TarnSDT_32BIT, 1}}) {
        SCOPED_TRACE(c.name);
        ComPtr<ITarnAudioData2> data;
        ASSERT_EQ(memory_->GetTarnAudioData2(c.type, 1000, kLength, data.ReleaseAndGetAddressOf()),
                  S_OK);
        void* samples = nullptr;
        ASSERT_EQ(data->GetData(&samples), S_OK);
        // The 16-bit buffer is left unfilled: that type is not compared, so its content makes no
        // difference.
        if (c.type == TarnSDT_32BIT) {
            auto* s = static_cast<float*>(samples);
            for (ULONG i = 0; i < kLength; ++i)
                s[i] = static_cast<float>(1000 + i) / 32768.0f;
            if (c.wrongAt >= 0) s[c.wrongAt] = 0.5f;
        }
        // The check does no more than log: the call succeeds for wrong audio and for an unknown
        // ticket too.
        EXPECT_EQ(playback->ProvideAudioData(Ticket(c.ticket), data.Get(), nullptr), S_OK);
        EXPECT_EQ(capture_->Matching("ProvideAudioData: Audio is not as expected").size(), c.lines);
    }
    const auto lines = capture_->Matching("ProvideAudioData: Audio is not as expected");
    ASSERT_EQ(lines.size(), 1u);
    // The expected value is the position 1000 + 5 = 1005, or 0x3ed. The sample found is 0.5, which
    // scaled by 32768 is 16384, or 0x4000.
    EXPECT_NE(lines[0].find("SAC = 1000, 0x4000 != 0x3ed"), std::string::npos) << lines[0];
    // Nothing to check: still handed on.
    EXPECT_EQ(playback->ProvideAudioData(Ticket(1), nullptr, nullptr), S_OK);
}

// Record processes and their items come from the heap "CTarnRecordXXX", which the heaps' list
// shows by name: a process and one item per packet while the interrupt collects, none once
// the buffers are handed over.
TEST_F(RecordTest, RecordObjectsAreCountedInTheirNamedHeapWhileARecordRuns) {
    const CVNFixedSizeAllocHeap* heap = nullptr;
    ForEachHeap([&](const CVNFixedSizeAllocHeap& h) {
        if (std::u16string_view(h.Name()) == u"CTarnRecordXXX") heap = &h;
    });
    // The heap found by its name must be the very one the record objects are allocated from.
    ASSERT_EQ(heap, &RecordObjectHeap());
    EXPECT_GE(heap->ElementSize(), 60u);
    // Processes and packet items share this heap, so one element has to be large enough for
    // either.
    EXPECT_GE(heap->ElementSize(), sizeof(CTarnRecordProcess));
    EXPECT_GE(heap->ElementSize(), sizeof(CTarnRecordPacketToProcess));
    // Later counts are taken relative to this, so objects that were already alive do not disturb
    // them.
    const LONG before = heap->LiveCount();

    studio_->RegisterRecordStream(0);
    ASSERT_EQ(record_->AddRangedRecordDataRequest(Ticket(1), 0, TarnSDT_8BIT, 0, 9999, 4096), S_OK);
    studio_->Transport().SetMode(TarnSM_RECORD);
    Interrupt();
    Interrupt();
    ASSERT_EQ(manager_.recordQueued.size(), 3u);
    manager_.FillRecord(3);
    std::vector<LONG> seen;
    // Runs at each wait on a packet and so samples the heap in the middle of a collection. At the
    // first wait just the process exists; each packet collected before the next wait adds an item,
    // which gives 1, 2, 3.
    manager_.onWait = [&] { seen.push_back(heap->LiveCount() - before); };
    Interrupt();
    // The callback refers to locals of this test and must not be called after the collection it is
    // meant for.
    manager_.onWait = nullptr;
    EXPECT_EQ(seen, (std::vector<LONG>{1, 2, 3}));
    Settle();
    Settle();
    EXPECT_EQ(client_.delivered.size(), 3u);
    EXPECT_EQ(heap->LiveCount(), before);
    // The heap's own statistics have to agree with its live count once everything has been
    // returned.
    EXPECT_EQ(heap->GetStatistics().busyEntries, static_cast<DWORD>(before));
    EXPECT_TRUE(heap->Walk());
}

// A record heap with nothing to give leaves the packets in flight: the next interrupt collects
// them, and no sample is lost or handed over twice.
TEST_F(RecordTest, AnExhaustedRecordHeapDefersCollectionAndLosesNothing) {
    // Covers both kinds of allocation. Refused before the interrupt, it is the process that cannot
    // be made. Refused at the second wait, the process and the first item already exist, so it is
    // the second packet's item that fails.
    struct Case {
        const char* name;
        int atWait;  // the wait at which the next allocation is refused; 0 before the interrupt
    } cases[] = {{"no process", 0}, {"no item for the second packet", 2}};
    BYTE ticket = 1;
    LONGLONG start = 0;
    studio_->RegisterRecordStream(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client_.delivered.clear();
        client_.done.clear();
        manager_.recordQueued.clear();
        ASSERT_EQ(record_->AddRangedRecordDataRequest(Ticket(ticket), 0, TarnSDT_8BIT, start,
                                                      start + 9999, 4096),
                  S_OK);
        studio_->Transport().SetMode(TarnSM_RECORD);
        Interrupt();
        Interrupt();
        ASSERT_EQ(manager_.recordQueued.size(), 3u);
        manager_.FillRecord(3);
        int waits = 0;
        // The callback below cannot serve this case: its count is already 1 at the first wait and
        // never equals 0.
        if (c.atWait == 0) record_detail::FailRecordObjectAllocationsForTesting(1);
        manager_.onWait = [&] {
            if (++waits == c.atWait) record_detail::FailRecordObjectAllocationsForTesting(1);
        };
        Interrupt();
        manager_.onWait = nullptr;
        // Withdraws any refusal not yet used up, so the retry in the following interrupts can
        // allocate.
        record_detail::FailRecordObjectAllocationsForTesting(0);
        EXPECT_GT(studio_->Record()->InFlight(), 0u);
        // One round more than elsewhere, since the first has to collect what the refused interrupt
        // left behind.
        Settle();
        Settle();
        Settle();
        ASSERT_EQ(client_.delivered.size(), 3u);
        const ULONG lengths[] = {4096, 4096, 1808};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(client_.delivered[i].sac, start + 4096 * i);
            EXPECT_EQ(client_.delivered[i].length, lengths[i]);
        }
        ASSERT_EQ(client_.done.size(), 1u);
        EXPECT_EQ(client_.done[0].Data1, ticket);
        EXPECT_EQ(studio_->Record()->InFlight(), 0u);
        // Stops and settles so that the next case begins a new recording. Its range starts 10000
        // later, directly after this one, under a new ticket.
        studio_->Transport().SetMode(TarnSM_STOP);
        Settle();
        ++ticket;
        start += 10000;
    }
}

// A flush whose item cannot be made gives that request up: its packets go back to the pool
// and its ticket is still answered, once.
TEST_F(RecordTest, AFlushWithoutRoomForAnItemStillAnswersItsTicket) {
    const LONG before = RecordObjectHeap().LiveCount();
    studio_->RegisterRecordStream(0);
    // With no time allowed, the flush does not wait for packets that the engine still holds.
    studio_->Record()->SetFlushTimeout(std::chrono::milliseconds(0));
    ASSERT_EQ(record_->AddRangedRecordDataRequest(Ticket(7), 0, TarnSDT_8BIT, 0, 9999, 4096), S_OK);
    studio_->Transport().SetMode(TarnSM_RECORD);
    Interrupt();
    // After a single interrupt two packets of 4096 fill the cache, so the range's short last
    // packet is not queued yet.
    ASSERT_EQ(manager_.recordQueued.size(), 2u);
    // The stop's own check finds both packets still held (the first wait); the flush after it
    // finds them filled, and the first item it makes is refused.
    int waits = 0;
    manager_.onWait = [&] {
        if (++waits != 2) return;
        manager_.FillRecord(2);
        record_detail::FailRecordObjectAllocationsForTesting(1);
    };
    studio_->Transport().SetMode(TarnSM_STOP);
    Settle();
    Settle();
    manager_.onWait = nullptr;
    record_detail::FailRecordObjectAllocationsForTesting(0);
    EXPECT_EQ(waits, 3);
    // Both packets were filled, but their request was given up, so none of their samples may
    // arrive. The host still learns of the end through the ticket.
    EXPECT_TRUE(client_.delivered.empty());
    ASSERT_EQ(client_.done.size(), 1u);
    EXPECT_EQ(client_.done[0].Data1, 7u);
    EXPECT_EQ(studio_->Record()->InFlight(), 0u);
    EXPECT_EQ(studio_->Record()->RequestCount(0), 0u);
    // The process made for the flush must be returned as well, not just the packets.
    EXPECT_EQ(RecordObjectHeap().LiveCount(), before);
}

TEST_F(RecordTest, AFlushKeepsHeldPacketsAndAnswersEveryTicket) {
    studio_->RegisterRecordStream(0);
    studio_->RegisterRecordStream(1);
    studio_->Record()->SetFlushTimeout(std::chrono::milliseconds(0));
    ASSERT_EQ(record_->AddRecordDataRequest(Ticket(1), 0, TarnSDT_8BIT, 4096), S_OK);
    ASSERT_EQ(record_->AddRecordDataRequest(Ticket(2), 1, TarnSDT_8BIT, 4096), S_OK);
    studio_->Transport().SetMode(TarnSM_RECORD);
    Interrupt();
    // Two packets of 4096 for each of the two streams.
    ASSERT_EQ(manager_.recordQueued.size(), 4u);
    // One packet has been recorded when the stop comes and three are still held.
    manager_.FillRecord(1);
    studio_->Transport().SetMode(TarnSM_STOP);
    Settle();
    Settle();
    EXPECT_EQ(manager_.Count("FlushRecordTrack"), 2u);
    ASSERT_EQ(client_.delivered.size(), 1u);
    EXPECT_EQ(client_.delivered[0].length, 4096u);
    ASSERT_EQ(client_.done.size(), 2u);
    // The order of the two answers is left open. With two entries, a sum of 3 can only be tickets
    // 1 and 2, once each.
    EXPECT_EQ(client_.done[0].Data1 + client_.done[1].Data1, 3u);
    // The three held packets stay counted after the stop: the engine may still write to them, so
    // they cannot be reused yet.
    EXPECT_EQ(studio_->Record()->InFlight(), 3u);
    EXPECT_EQ(manager_.RecordHeld(), 3u);
    // Let go later, they go back to the pool and to no request.
    manager_.FillRecord(3);
    Settle();
    EXPECT_EQ(studio_->Record()->InFlight(), 0u);
    // Packets filled after the flush add no delivery, since their requests have already been
    // answered.
    EXPECT_EQ(client_.delivered.size(), 1u);
}

}  // namespace
}  // namespace tarn::studio
