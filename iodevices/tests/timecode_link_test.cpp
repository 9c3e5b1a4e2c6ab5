// The timecode link: the order of writes and what reaches the block, creation from either side,
// and two processes: Vorak's side publishing flat out while Tarn's takes each copy after the
// event, and Tarn rewriting the LTC output word while Vorak's side takes it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "iodevices/tests/timecode_link_pattern.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/sync/wait.h"

namespace {

using namespace std::chrono_literals;
using channel::TimeCodeSharedBlock;

class LinkTest : public ipc_test::IpcTest {
protected:
    static std::unique_ptr<platform::Process> StartHelper(
        const std::vector<std::string>& arguments) {
        auto process = platform::Process::Start(TIMECODE_LINK_HELPER, arguments);
        EXPECT_NE(process, nullptr);
        return process;
    }
    static TimeCodeSharedBlock Read(const CRTXTimeCode& link) {
        TimeCodeSharedBlock b{};
        EXPECT_TRUE(link.ReadBlock(&b));
        return b;
    }
    static std::vector<BYTE> Bytes(const TimeCodeSharedBlock& b, std::size_t from, std::size_t to) {
        const BYTE* p = reinterpret_cast<const BYTE*>(&b);
        return {p + from, p + to};
    }
    static bool Signalled(CRTXTimeCode& link) {
        return platform::WaitOne(*link.InterruptEvent(), 0ms).status ==
               platform::WaitStatus::Signaled;
    }
};

TEST_F(LinkTest, PublishBeforeCreateDoesNothing) {
    CRTXTimeCode writer;
    writer.Publish(0, 1, 2, 3);  // nothing to write to yet
    CRTXTimeCode reader;
    ASSERT_EQ(reader.Create(), S_OK);
    EXPECT_FALSE(Signalled(reader));
    EXPECT_EQ(+Read(reader).ui32FrameNumber, 0u);
    EXPECT_FALSE(writer.TakeLtcOutputWord(nullptr));
}

TEST_F(LinkTest, CreateTwiceAndFromEitherSide) {
    CRTXTimeCode reader;
    ASSERT_EQ(reader.Create(), S_OK);
    ASSERT_EQ(reader.Create(), S_OK);  // already there: nothing new
    CRTXTimeCode writer;
    ASSERT_EQ(writer.Create(), S_OK);
    ASSERT_TRUE(reader.WriteLtcOutputWord(link_test::Word(1, 2, 3, 4)));
    writer.Publish(1, 10, 0, 5);
    EXPECT_TRUE(Signalled(reader));
    EXPECT_EQ(+Read(reader).ui32FrameNumber, 5u);
    ULONGLONG w = 0;
    ASSERT_TRUE(writer.TakeLtcOutputWord(&w));
    EXPECT_EQ(w, link_test::Word(1, 2, 3, 4));

    // Closing one side leaves the other's block; the closed side can create again.
    writer.Close();
    EXPECT_FALSE(writer.IsCreated());
    writer.Publish(0, 1, 1, 1);
    EXPECT_EQ(+Read(reader).ui32FrameNumber, 5u);
    ASSERT_EQ(writer.Create(), S_OK);
    writer.Publish(0, 1, 1, 6);
    EXPECT_EQ(+Read(reader).ui32FrameNumber, 6u);
}

// Events reach the block at the first mid-frame publication after the frame boundary that ends
// their record period; a frame-boundary publication leaves the records alone.
TEST_F(LinkTest, RecordsFollowTheRecordPeriods) {
    CRTXTimeCode writer, reader;
    ASSERT_EQ(writer.Create(), S_OK);
    ASSERT_EQ(reader.Create(), S_OK);
    const ULONGLONG first = link_test::Word(0, 0, 0, 1), second = link_test::Word(0, 0, 0, 2);
    const ULONGLONG pulse = link_test::Word(0, 0, 0, 3);
    writer.StoreLtcEvent(100, 0, reinterpret_cast<const BYTE*>(&first));
    writer.StoreLtcEvent(200, 1, reinterpret_cast<const BYTE*>(&second));
    writer.StoreVliEvent(300, 0, reinterpret_cast<const BYTE*>(&pulse));
    writer.Publish(0, 0, 0, 1);
    EXPECT_EQ(+Read(reader).LtcRecord.ui64LtcWord, 0u);  // the period is still open
    writer.Publish(1, 0, 0, 2);
    const TimeCodeSharedBlock atBoundary = Read(reader);
    EXPECT_EQ(Bytes(atBoundary, 37, 77), std::vector<BYTE>(40, 0));
    EXPECT_EQ(+atBoundary.ui32FrameTick, 1u);
    writer.Publish(0, 0, 0, 3);
    TimeCodeSharedBlock b = Read(reader);
    EXPECT_EQ(+b.ui32FrameTick, 0u);
    const channel::TimeCodeEventRecord ltc = b.LtcRecord, vli = b.VliRecord;
    EXPECT_EQ(+ltc.ui64LtcWord, second);  // only the later of two events of one period
    EXPECT_EQ(+ltc.ui64SamplePosition, (1ull << 32) | 200);
    EXPECT_EQ(+ltc.ui32Sequence, 1u);
    EXPECT_EQ(+vli.ui64LtcWord, pulse);
    EXPECT_EQ(+vli.ui32Sequence, 0u);

    // A period with an LTC event and no pulse: the VLI record stays as it was.
    const ULONGLONG third = link_test::Word(0, 0, 0, 4);
    writer.StoreLtcEvent(400, 0, reinterpret_cast<const BYTE*>(&third));
    writer.Publish(1, 0, 0, 4);
    const TimeCodeSharedBlock before = Read(reader);
    writer.Publish(0, 0, 0, 5);
    b = Read(reader);
    EXPECT_EQ(+b.LtcRecord.ui32Sequence, 2u);
    EXPECT_EQ(Bytes(b, 57, 77), Bytes(before, 57, 77));
    // A period with no event at all: neither record moves, not even back to an older slot.
    writer.Publish(1, 0, 0, 6);
    writer.Publish(0, 0, 0, 7);
    EXPECT_EQ(Bytes(Read(reader), 37, 77), Bytes(b, 37, 77));
}

TEST_F(LinkTest, HeaderNameAndStatus) {
    CRTXTimeCode writer, reader;
    ASSERT_EQ(writer.Create(), S_OK);
    ASSERT_EQ(reader.Create(), S_OK);
    const std::string forty(40, 'x');
    writer.SetReferenceSelection(1, forty.c_str());
    writer.SetReferenceSourcePresent(1);
    writer.SetReferenceSignalPresent(1);
    writer.Publish(1, 0, 0, 1);
    TimeCodeSharedBlock b = Read(reader);
    EXPECT_EQ(std::string(b.header.szReferenceName, 32), std::string(31, 'x') + '\0');
    EXPECT_EQ(+b.header.bExternalReferenceSelected, 1);

    struct Case {
        BYTE internal, source, signal, mismatch;
        bool locked;
        const char* text;
        const char* name;
    } const cases[] = {
        {0, 0, 1, 0, false, "Ref Source Missing", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
        {0, 1, 0, 0, false, "Ref Signal Missing", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
        {0, 1, 1, 1, false, "Ref Frame Rate Mismatch", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
        {1, 1, 1, 0, true, "", "Internal"},
    };
    for (const Case& c : cases) {
        writer.SetInternalReference(c.internal);
        writer.SetReferenceSourcePresent(c.source);
        writer.SetReferenceSignalPresent(c.signal);
        writer.SetReferenceRateMismatch(c.mismatch);
        writer.Publish(0, 0, 0, 2);
        const TimeCodeSharedBlock copy = Read(reader);
        const TimeCodeReferenceStatus s = ReadReferenceStatus(copy);
        EXPECT_EQ(s.locked, c.locked);
        EXPECT_EQ(s.statusText, c.text);
        EXPECT_EQ(s.nameInUse, c.name);
        EXPECT_TRUE(s.externalSelected);
    }

    // A name without its terminator in the block is read within its 32 bytes.
    TimeCodeSharedBlock raw{};
    std::memset(raw.header.szReferenceName, 'y', sizeof raw.header.szReferenceName);
    raw.header.bRefSourcePresent = 1;
    EXPECT_EQ(ReadReferenceStatus(raw).nameInUse.size(), 32u);
}

// Vorak's side publishes flat out in another process while this one, Tarn's side, takes a copy
// at each signal: every copy taken comes whole from one publication.
TEST_F(LinkTest, EveryCopyTakenComesWholeFromOnePublication) {
    CRTXTimeCode reader;
    ASSERT_EQ(reader.Create(), S_OK);
    auto writer = StartHelper({"writer", "100000", "30"});
    ASSERT_NE(writer, nullptr);
    unsigned long taken = 0, refused = 0, torn = 0;
    DWORD last = 0;
    bool backwards = false;
    for (;;) {
        const bool ended = writer->HasEnded();
        if (platform::WaitOne(*reader.InterruptEvent(), 45ms).status ==
            platform::WaitStatus::Signaled) {
            TimeCodeSharedBlock b;
            if (!reader.ReadBlock(&b)) {
                ++refused;
            } else {
                ++taken;
                if (!link_test::IsWhole(b)) ++torn;
                if (b.ui32FrameNumber < last) backwards = true;
                last = b.ui32FrameNumber;
            }
        } else if (ended) {
            break;
        }
    }
    EXPECT_EQ(Finish(*writer), 0u);
    EXPECT_GT(taken, 0u);
    EXPECT_EQ(torn, 0u) << taken << " taken, " << refused << " refused";
    EXPECT_FALSE(backwards);
    EXPECT_EQ(last, 100000u);  // the last publication is read whole once the writer is done
}

// This process, Tarn's side, rewrites the output word across minute, hour and day rollovers
// while Vorak's side in another process takes it: it never takes half of one word and half of
// the next.
TEST_F(LinkTest, TheOutputWordIsNeverTakenTorn) {
    CRTXTimeCode tarn;
    ASSERT_EQ(tarn.Create(), S_OK);
    auto vorak = StartHelper({"ltc-reader", "30"});
    ASSERT_NE(vorak, nullptr);
    for (int round = 0; round < 200000; ++round) {
        for (const ULONGLONG w : link_test::kOutputWords) ASSERT_TRUE(tarn.WriteLtcOutputWord(w));
    }
    ASSERT_TRUE(tarn.WriteLtcOutputWord(link_test::kEndWord));
    EXPECT_EQ(Finish(*vorak), 0u);
}

}  // namespace
