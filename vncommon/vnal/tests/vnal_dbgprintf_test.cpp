/*
 * Tests a ring of text lines in named shared memory, which one process writes and another reads.
 * The memory holds the data length, a guard word, the data area and a second guard word, 12 bytes
 * on top of the data. The data area is made of cells of 39 bytes, the first of which holds a
 * marker. CVNAL_TargetDbgPrintf writes lines and retires the oldest when room runs out, and
 * CVNAL_HostDbgPrintf copies out what is left, oldest first. The tests read through ReadHere in
 * this process or through a helper program, and some damage the memory directly to see how each
 * side reacts.
 */
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ipc/process.h"
#include "platform/ipc/shared_memory.h"
#include "vncommon/vnal/tests/vnal_test_support.h"
#include "vncommon/vnal/vnal_dbgprintf.h"

namespace {

using namespace std::chrono_literals;
using vnal_test::PrintCapture;

// What the helper reported; the defaults count as a failed read, so a helper that did not start or
// left no output is not taken for success.
struct ReadResult {
    bool ok = false;
    DWORD size = 0;
    DWORD count = 0;
    std::string text;
};

class VnalPrintRingTest : public vnal_test::VnalTest {
protected:
    // Reads the ring from a second process, as the debug log does.
    ReadResult ReadInOtherProcess(const std::string& name, DWORD bufferSize) {
        // The process number and a counter make the file name unique across test programs and
        // across reads within one test.
        const std::string output = ::testing::TempDir() + "vnal_ring_" + std::to_string(getpid()) +
                                   "_" + std::to_string(++reads_);
        auto helper = platform::Process::Start(
            VNAL_TEST_HELPER, {"ring-read", name, std::to_string(bufferSize), output});
        EXPECT_NE(helper, nullptr);
        ReadResult result;
        if (!helper) return result;
        EXPECT_EQ(Finish(*helper), 0u);
        std::ifstream in(output, std::ios::binary);
        int ok = 0;
        in >> ok >> result.size >> result.count;
        // Takes the one separator byte after the numbers. Skipping white space instead would also
        // eat blanks or line ends at the start of the text.
        in.get();
        result.ok = ok != 0;
        std::ostringstream text;
        text << in.rdbuf();
        result.text = text.str();
        std::remove(output.c_str());
        return result;
    }

    // Reads in two steps: a call without a buffer gives the size needed, and the second call fills
    // a buffer of that size.
    static std::string ReadHere(const char16_t* name) {
        CVNAL_HostDbgPrintf reader;
        EXPECT_TRUE(reader.Open(name));
        DWORD size = 0;
        EXPECT_TRUE(reader.Read(nullptr, &size, nullptr));
        std::vector<char> buffer(size);
        DWORD count = 0;
        EXPECT_TRUE(reader.Read(buffer.data(), &size, &count));
        // Equal only if the text ends in a zero and has none inside, so the zeros that separate
        // lines in the ring must not reach the reader.
        EXPECT_EQ(std::strlen(buffer.data()), count);
        return std::string(buffer.data(), count);
    }

    int reads_ = 0;
};

TEST(VnalPrintRingSize, DataLengthIsAWholeNumberOfCells) {
    struct Case {
        DWORD requested;
        DWORD length;
    };
    // Takes off 12 bytes and rounds down to whole cells of 39: 1000 - 12 = 988, which holds 25
    // cells or 975 bytes. Fewer than two cells gives 0, since the marker cell would leave no room
    // for text. 11 and 0 are below the 12 bytes, where an unsigned subtraction would wrap around.
    for (const Case& c : {Case{1000, 975}, Case{12 + 78, 78}, Case{12 + 78 + 38, 78},
                          Case{12 + 117, 117}, Case{12 + 77, 0}, Case{12, 0}, Case{11, 0},
                          Case{0, 0}}) {
        EXPECT_EQ(VNAL_DbgPrintfDataLength(c.requested), c.length) << c.requested;
    }
}

TEST_F(VnalPrintRingTest, RefusesASizeWithoutRoomForTextAndReadsTheLayoutItWrote) {
    CVNAL_TargetDbgPrintf tooSmall;
    EXPECT_FALSE(tooSmall.Init(12 + 77, u"VnalRing", false));
    // A writer whose Init failed can still be called; it drops the line and returns 0.
    EXPECT_EQ(tooSmall.Printf("lost\n"), 0);

    CVNAL_TargetDbgPrintf writer;
    ASSERT_TRUE(writer.Init(1000, u"VnalRing", false));
    EXPECT_EQ(writer.DataLength(), 975u);
    auto memory = platform::SharedMemory::Open(u"VnalRing");
    ASSERT_NE(memory, nullptr);
    ASSERT_GE(memory->Size(), 987u);
    const auto* bytes = static_cast<const BYTE*>(memory->Data());
    DWORD words[2];
    // Copied instead of read through a DWORD pointer, because the second guard at 8 + 975 = 983 is
    // not aligned.
    std::memcpy(words, bytes, 8);
    EXPECT_EQ(words[0], 975u);
    EXPECT_EQ(words[1], 0x0BADF00Du);
    std::memcpy(words, bytes + 8 + 975, 4);
    EXPECT_EQ(words[0], 0x0BADF00Du);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 8)), VNAL_DPRINTF_MARKER);
    // The cell after the marker starts with a zero as long as no line has been written.
    EXPECT_EQ(bytes[8 + 39], 0);
}

// The writer that attaches never makes the buffer: the reading side owns it, so a killed writer
// leaves nothing behind. It lays a fresh ring over whatever the buffer held.
TEST_F(VnalPrintRingTest, AttachesOnlyToABufferTheReaderMadeAndLaysAFreshRingOverIt) {
    CVNAL_TargetDbgPrintf writer;
    EXPECT_FALSE(writer.Attach(u"VnalAttach", true));
    // The failed Attach must not have created the memory on its way.
    EXPECT_EQ(platform::SharedMemory::Open(u"VnalAttach"), nullptr);
    EXPECT_EQ(writer.Printf("lost\n"), 0);

    auto made = platform::SharedMemory::Create(u"VnalAttach", 1000);
    ASSERT_NE(made, nullptr);
    // No marker or valid length survives this, so the read below works only if Attach lays out the
    // whole ring again.
    std::memset(made->Data(), 'x', made->Size());  // what an earlier writer left
    ASSERT_TRUE(writer.Attach(u"VnalAttach", true));
    EXPECT_EQ(writer.DataLength(), VNAL_DbgPrintfDataLength(static_cast<DWORD>(made->Size())));
    EXPECT_EQ(writer.Printf("attached\n"), 9);
    EXPECT_EQ(ReadHere(u"VnalAttach"), "attached\n");

    writer.Close();
    // The writer has already let go, so this drops the last hold on the memory and its name goes
    // with it.
    made.reset();
    EXPECT_EQ(platform::SharedMemory::Open(u"VnalAttach"), nullptr);
}

TEST_F(VnalPrintRingTest, AnotherProcessReadsTheLinesOldestFirst) {
    CVNAL_TargetDbgPrintf writer;
    ASSERT_TRUE(writer.Init(1000, nullptr, true));  // "DPRINF_MEMORY"
    EXPECT_EQ(writer.Printf("first %d\n", 1), 8);
    EXPECT_EQ(writer.PrintfW(u"%s %I64d\n", u"second", 2LL), 9);
    EXPECT_EQ(writer.Printf("%s", ""), 0);

    const ReadResult query = ReadInOtherProcess("-", 0);
    EXPECT_TRUE(query.ok);
    // The 975 data bytes plus one for the closing zero.
    EXPECT_EQ(query.size, 976u);
    const ReadResult read = ReadInOtherProcess("DPRINF_MEMORY", 976);
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.text, "first 1\nsecond 2\n");
    EXPECT_EQ(read.count, read.text.size());
}

TEST_F(VnalPrintRingTest, WrapsAndRetiresTheOldestWholeLines) {
    CVNAL_TargetDbgPrintf writer;
    // Six cells, 234 bytes of data. The marker takes one cell, which leaves 195 bytes for lines
    // and their zeros.
    ASSERT_TRUE(writer.Init(12 + 6 * 39, u"VnalRing", true));
    const DWORD room = writer.DataLength() - VNAL_DPRINTF_CELL_SIZE;
    std::vector<std::string> lines;
    for (int i = 0; i < 60; ++i) {
        // Lengths from 5 to 61 bytes with the terminator, so lines start anywhere in a cell.
        const std::string line = "L" + std::to_string(i) + std::string(static_cast<std::size_t>(i * 7 % 57), '.') + "\n";
        ASSERT_EQ(writer.Printf("%s", line.c_str()), static_cast<int>(line.size()));
        lines.push_back(line);

        // What is read is the newest lines, whole, in order.
        const std::string text = ReadHere(u"VnalRing");
        std::string expected;
        std::size_t kept = 0;
        // Walks back from the newest line and adds lines as long as they fit in what was read. If
        // the ring gave back part of a line, the sum stops short of the text and the comparison
        // fails.
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            if (text.size() < expected.size() + it->size()) break;
            expected = *it + expected;
            ++kept;
        }
        ASSERT_EQ(text, expected) << "after line " << i;
        // A stored line also needs its zero, hence one byte more for each line kept.
        EXPECT_LE(text.size() + kept, room);
        EXPECT_GE(kept, 1u);
    }
    const ReadResult read = ReadInOtherProcess("VnalRing", writer.DataLength() + 1);
    EXPECT_TRUE(read.ok);
    // The helper and this process must see the same text once the writer rests.
    EXPECT_EQ(read.text, ReadHere(u"VnalRing"));
    EXPECT_NE(read.text.find(lines.back()), std::string::npos);
}

TEST_F(VnalPrintRingTest, DropsALineLongerThanTheRingAndCutsAt256Characters) {
    CVNAL_TargetDbgPrintf small;
    ASSERT_TRUE(small.Init(12 + 6 * 39, u"VnalSmall", false));
    ASSERT_EQ(small.Printf("kept\n"), 5);
    // 234 - 39 = 195 characters, which with the zero need 196 bytes.
    const std::string tooLong(small.DataLength() - VNAL_DPRINTF_CELL_SIZE, 'x');  // no room for its zero
    EXPECT_EQ(small.Printf("%s", tooLong.c_str()), 0);
    EXPECT_EQ(ReadHere(u"VnalSmall"), "kept\n");  // nothing was retired for it
    // One less, 194 characters: with its zero this fills the 195 bytes exactly, so the earlier
    // line has to go.
    const std::string fits(small.DataLength() - VNAL_DPRINTF_CELL_SIZE - 1, 'y');
    EXPECT_EQ(small.Printf("%s", fits.c_str()), static_cast<int>(fits.size()));
    EXPECT_EQ(ReadHere(u"VnalSmall"), fits);

    CVNAL_TargetDbgPrintf large;
    ASSERT_TRUE(large.Init(4000, u"VnalLarge", false));
    // The limit of 256 includes the zero, so 255 characters are stored and returned.
    EXPECT_EQ(large.Printf("%s", std::string(300, 'z').c_str()), 255);
    EXPECT_EQ(large.Write(std::string(300, 'w')), 255);
    // No line end is added to a line that was cut, so the two run together.
    EXPECT_EQ(ReadHere(u"VnalLarge"), std::string(255, 'z') + std::string(255, 'w'));
}

TEST_F(VnalPrintRingTest, ACorruptedGuardMakesTheRingUnusableWithoutStoppingTheCaller) {
    struct Case {
        std::size_t guardOffset;  // from the end of the data area when past 8
        const char* message;
    };
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "before" : "after");
        // Made anew in each turn, so the console text of the first turn does not count in the
        // second.
        PrintCapture capture;
        CVNAL_TargetDbgPrintf writer;
        ASSERT_TRUE(writer.Init(1000, u"VnalGuarded", true));
        ASSERT_EQ(writer.Printf("before the damage\n"), 18);
        {
            auto memory = platform::SharedMemory::Open(u"VnalGuarded");
            ASSERT_NE(memory, nullptr);
            auto* bytes = static_cast<BYTE*>(memory->Data());
            // Offset 4 is in the guard before the data and 8 + 975 in the one after it. Flipping
            // all bits changes the byte whatever it held.
            bytes[before ? 4 : 8 + 975] ^= 0xFF;
        }
        EXPECT_EQ(writer.Printf("dropped\n"), 0);
        EXPECT_FALSE(writer.IsUsable());
        EXPECT_EQ(writer.Printf("also dropped\n"), 0);
        // Two lines were dropped but the message is there once, because the writer stays unusable
        // after the first finding.
        EXPECT_EQ(capture.Console(), before ? "Circular buffer corrupted: before\n"
                                            : "Circular buffer corrupted: after\n");
        // The damage stops the writer, not the reader: lines written earlier can still be fetched.
        EXPECT_EQ(ReadInOtherProcess("VnalGuarded", 976).text, "before the damage\n");
    }

    // Without the check the writer goes on.
    CVNAL_TargetDbgPrintf unchecked;
    ASSERT_TRUE(unchecked.Init(1000, u"VnalUnchecked", false));
    {
        auto memory = platform::SharedMemory::Open(u"VnalUnchecked");
        static_cast<BYTE*>(memory->Data())[4] = 0;
    }
    EXPECT_EQ(unchecked.Printf("written\n"), 8);
    EXPECT_TRUE(unchecked.IsUsable());
}

TEST_F(VnalPrintRingTest, ReaderAnswersWithItsMessagesAndNeverWritesPastTheBuffer) {
    CVNAL_HostDbgPrintf closed;
    char text[64];
    DWORD size = sizeof text;
    // Not 0, so that the check below shows that a failed read sets the count.
    DWORD count = 99;
    EXPECT_FALSE(closed.Open(u"VnalMissing"));
    EXPECT_FALSE(closed.Read(text, &size, &count));
    EXPECT_STREQ(text, "Tessel Dump buffer not found\r\n");
    EXPECT_EQ(count, 0u);

    CVNAL_TargetDbgPrintf writer;
    ASSERT_TRUE(writer.Init(1000, u"VnalRing", false));
    writer.Printf("line\n");
    CVNAL_HostDbgPrintf reader;
    ASSERT_TRUE(reader.Open(u"VnalRing"));
    // One byte short of the 976 needed. The refusal is written into the caller's buffer as text.
    std::vector<char> buffer(975, 'q');
    size = 975;
    EXPECT_FALSE(reader.Read(buffer.data(), &size, &count));
    EXPECT_STREQ(buffer.data(), "Buffer Size too small\r\n");
    char tiny[4] = {'q', 'q', 'q', 'q'};
    size = sizeof tiny;
    EXPECT_FALSE(reader.Read(tiny, &size, &count));
    // With four bytes the message is cut to three characters and its zero.
    EXPECT_EQ(std::string(tiny, 4), std::string("Buf\0", 4));
    EXPECT_FALSE(reader.Read(nullptr, nullptr, nullptr));

    const ReadResult other = ReadInOtherProcess("VnalRing", 975);
    EXPECT_FALSE(other.ok);
    EXPECT_EQ(other.text, "Buffer Size too small\r\n");

    // A ring whose marker was overwritten reads as empty.
    {
        auto memory = platform::SharedMemory::Open(u"VnalRing");
        // The data starts at offset 8, so this is the second character of the marker.
        static_cast<BYTE*>(memory->Data())[9] = '!';
    }
    buffer.assign(976, 'q');
    size = 976;
    EXPECT_TRUE(reader.Read(buffer.data(), &size, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(buffer[0], 0);
}

TEST_F(VnalPrintRingTest, ReaderRefusesALengthThatDoesNotFitTheMemory) {
    struct Case {
        DWORD length;
        bool opens;
    };
    // The memory has 987 - 12 = 975 bytes for data. 976 is not a whole number of cells, 39 * 30 =
    // 1170 is but does not fit, and 39 and 0 are below the two-cell minimum.
    for (const Case& c : {Case{975, true}, Case{976, false}, Case{0x7FFFFFF0u, false},
                          Case{39 * 30, false}, Case{39, false}, Case{0, false}}) {
        auto memory = platform::SharedMemory::Create(u"VnalForged", 987);
        ASSERT_NE(memory, nullptr);
        // Writes the length alone, without guards or marker, so Open has to decide by the length.
        std::memcpy(memory->Data(), &c.length, 4);
        CVNAL_HostDbgPrintf reader;
        EXPECT_EQ(reader.Open(u"VnalForged"), c.opens) << c.length;
        if (c.opens) {
            DWORD size = 0;
            EXPECT_TRUE(reader.Read(nullptr, &size, nullptr));
            EXPECT_EQ(size, c.length + 1);
        }
    }
}

TEST_F(VnalPrintRingTest, EchoesOnTheConsoleWhenAsked) {
    PrintCapture capture;
    CVNAL_TargetDbgPrintf writer;
    ASSERT_TRUE(writer.Init(1000, u"VnalRing", false));
    writer.Printf("quiet\n");
    // Applies from the next line on: the ring gets both lines, the console just the second.
    writer.SetEcho(true);
    writer.Printf("loud %d\n", 1);
    EXPECT_EQ(capture.Console(), "loud 1\n");
    EXPECT_EQ(ReadHere(u"VnalRing"), "quiet\nloud 1\n");
}

TEST_F(VnalPrintRingTest, AnotherProcessReadsWhileLinesAreWritten) {
    CVNAL_TargetDbgPrintf writer;
    // A ring of 780 bytes wraps every few lines, so reads often meet a writer that is retiring old
    // ones.
    ASSERT_TRUE(writer.Init(12 + 20 * 39, u"VnalBusy", false));
    auto helper = platform::Process::Start(
        VNAL_TEST_HELPER, {"ring-read-loop", "VnalBusy", std::to_string(writer.DataLength() + 1), "300"});
    ASSERT_NE(helper, nullptr);
    // Writes for as long as the helper reads; the upper bound ends the loop if the helper hangs.
    for (int i = 0; !helper->HasEnded() && i < 200000; ++i) {
        writer.Printf("line %d %s\n", i, std::string(static_cast<std::size_t>(i % 90), '-').c_str());
    }
    // The exit code carries the helper's verdict on what it read.
    EXPECT_EQ(Finish(*helper), 0u);
}

}  // namespace
