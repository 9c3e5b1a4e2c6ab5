// The host's side of the playback engine's shared blocks, in a process of its own. It opens the
// blocks by name and reads and writes them at the documented byte offsets, without the
// engine's structure definitions, so that a layout that moved would show here.
//
//   fresh                                 every record as the engine leaves it at creation
//   setup <track> <start> <offset>        sets a track up to play (start time, time offset,
//                                         de-click off, start position = start, disabled 0)
//   lengths <track> <forward> <backward> <position> <started> <has data>
//   interrupt <periods> <position> <samples per period>
//
// Exit 0 when every check holds; otherwise 1 and the first failed check on stderr.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "platform/ipc/shared_memory.h"

namespace {

// Record i of a block starts at i times its stride, so playback track 2 starts at byte 704. Count
// times stride is also the least size accepted for a block: 408 * 352 = 143616 bytes for playback,
// 384 * 96 = 36864 for record.
constexpr std::size_t kPlaybackTracks = 408;
constexpr std::size_t kPlaybackStride = 352;
constexpr std::size_t kRecordTracks = 384;
constexpr std::size_t kRecordStride = 96;
constexpr std::size_t kInterruptInfoSize = 536;
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

// The mapping and a byte pointer into it are kept together, so that the bytes stay mapped while
// offsets are read through the pointer.
struct Block {
    std::unique_ptr<platform::SharedMemory> memory;
    unsigned char* bytes = nullptr;
};

// The name is passed twice because the block is opened by its UTF-16 name while fprintf prints a
// narrow one. A block larger than size is accepted; on failure bytes stays null.
bool Open(const char16_t* name, const char* printable, std::size_t size, Block& block) {
    block.memory = platform::SharedMemory::Open(name);
    if (!block.memory) {
        std::fprintf(stderr, "cannot open %s\n", printable);
        return false;
    }
    if (block.memory->Size() < size) {
        std::fprintf(stderr, "%s holds %zu bytes, not %zu\n", printable, block.memory->Size(), size);
        return false;
    }
    block.bytes = static_cast<unsigned char*>(block.memory->Data());
    return true;
}

// T sets how many bytes are read, so it must match the field's width. Copying with memcpy puts no
// alignment or aliasing demands on the address.
template <class T>
T Get(const unsigned char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
// Callers spell T out, because a plain 0 would deduce int and write four bytes: at offset 136 that
// would also clear the active disabled byte at 137.
template <class T>
void Put(unsigned char* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

// Latches at the first mismatch, so later ones print nothing, and decides the exit code of the
// checking modes.
bool g_ok = true;
// Both values must have the same type for T to deduce, which is why callers widen narrow fields to
// int or int64 first. A mismatch does not stop the caller; the remaining checks still run,
// silently.
template <class T>
void Expect(const char* what, std::size_t record, T got, T want) {
    if (got == want || !g_ok) return;
    std::fprintf(stderr, "%s of record %zu: %lld, expected %lld\n", what, record,
                 static_cast<long long>(got), static_cast<long long>(want));
    g_ok = false;
}

// Holds only before a setup run, which clears the disabled byte expected to be 1 here.
int Fresh(Block& playback, Block& record, Block& interrupt) {
    for (std::size_t i = 0; i < kPlaybackTracks; ++i) {
        const unsigned char* r = playback.bytes + i * kPlaybackStride;
        Expect("track index", i, Get<std::int32_t>(r + 0), static_cast<std::int32_t>(i));
        Expect("current position", i, Get<std::int64_t>(r + 128), kInt64Min);
        Expect("disabled", i, int{Get<std::uint8_t>(r + 136)}, 1);
        Expect("active disabled", i, int{Get<std::uint8_t>(r + 137)}, 1);
        Expect("varispeed filter", i, int{Get<std::uint8_t>(r + 140)}, 1);
        Expect("fade-in pending", i, int{Get<std::uint8_t>(r + 20)}, 1);
        Expect("loop length", i, Get<std::int32_t>(r + 200), 4096);
        Expect("active loop length", i, Get<std::int32_t>(r + 204), 4096);
        Expect("loop countdown", i, Get<std::int32_t>(r + 208), 64);
        Expect("loop periods", i, Get<std::int32_t>(r + 212), 64);
        Expect("ForwardLength", i, Get<std::int32_t>(r + 240), 0);
        Expect("forward keep", i, Get<std::int32_t>(r + 248), 65536);
        Expect("backward keep", i, Get<std::int32_t>(r + 252), 65536);
        Expect("has data", i, int{Get<std::uint8_t>(r + 344)}, 0);
    }
    for (std::size_t i = 0; i < kRecordTracks; ++i) {
        const unsigned char* r = record.bytes + i * kRecordStride;
        Expect("record track index", i, Get<std::int32_t>(r + 0), static_cast<std::int32_t>(i));
        Expect("record time offset", i, Get<std::int64_t>(r + 8), std::int64_t{0});
        Expect("record disabled", i, int{Get<std::uint8_t>(r + 56)}, 1);
        Expect("record active disabled", i, int{Get<std::uint8_t>(r + 57)}, 1);
        Expect("record free length", i, Get<std::int32_t>(r + 60), 0);
        Expect("last recorded position", i, Get<std::int64_t>(r + 80), kInt64Min);
    }
    // Covers all 536 bytes, including the event name and bytes 524 to 527, which the interrupt
    // mode does not look at.
    for (std::size_t at = 0; at < kInterruptInfoSize; ++at) {
        Expect("interrupt info byte", at, int{interrupt.bytes[at]}, 0);
    }
    return g_ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A missing or unknown mode exits with 2, apart from the 1 of a failed check.
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    // A missing argument counts as 0. Base 0 also takes hexadecimal, and reads a leading zero as
    // octal, so 010 is 8.
    const auto arg = [&](int i) -> std::int64_t { return i < argc ? std::strtoll(argv[i], nullptr, 0) : 0; };

    Block playback, record, interrupt;
    // Every mode needs all three blocks to exist, even if it uses one. The first that fails to
    // open ends the run.
    if (!Open(u"SM_PlaybackVars", "SM_PlaybackVars", kPlaybackTracks * kPlaybackStride, playback) ||
        !Open(u"SM_RecordVars", "SM_RecordVars", kRecordTracks * kRecordStride, record) ||
        !Open(u"SM_PlaybackInterruptInfo", "SM_PlaybackInterruptInfo", kInterruptInfoSize, interrupt)) {
        return 1;
    }

    if (mode == "fresh") return Fresh(playback, record, interrupt);

    if (mode == "setup") {
        // The track number goes into the address unchecked, so it must be from 0 to 407.
        unsigned char* r = playback.bytes + static_cast<std::size_t>(arg(2)) * kPlaybackStride;
        Put<std::int64_t>(r + 24, arg(3));   // start time
        Put<std::int64_t>(r + 40, arg(3));   // start position
        Put<std::int64_t>(r + 112, arg(4));  // time offset
        Put<std::uint8_t>(r + 56, 0);        // de-click
        Put<std::uint8_t>(r + 136, 0);       // disabled
        return 0;
    }

    if (mode == "lengths") {
        const std::size_t track = static_cast<std::size_t>(arg(2));
        const unsigned char* r = playback.bytes + track * kPlaybackStride;
        Expect("ForwardLength", track, std::int64_t{Get<std::int32_t>(r + 240)}, arg(3));
        Expect("backward length", track, std::int64_t{Get<std::int32_t>(r + 244)}, arg(4));
        Expect("current position", track, Get<std::int64_t>(r + 128), arg(5));
        Expect("started", track, std::int64_t{Get<std::uint8_t>(r + 8)}, arg(6));
        Expect("has data", track, std::int64_t{Get<std::uint8_t>(r + 344)}, arg(7));
        // Takes no argument: a fresh record holds 1 here and setup does not write this byte, so
        // the 0 has to come from the engine's side.
        Expect("active disabled", track, int{Get<std::uint8_t>(r + 137)}, 0);
        return g_ok ? 0 : 1;
    }

    if (mode == "interrupt") {
        const char16_t name[] = u"RTX_Playback_Event";
        // The size includes the terminator, 19 units or 38 bytes, so a longer name with the same
        // beginning does not match.
        if (std::memcmp(interrupt.bytes, name, sizeof name) != 0) {
            std::fprintf(stderr, "the period event's name is not at offset 0\n");
            return 1;
        }
        // The slot must still be 0, so this mode passes once per block: the handle stored below
        // makes a second run fail here.
        Expect("host handle slot", 0, std::int64_t{Get<std::uint32_t>(interrupt.bytes + 512)}, std::int64_t{0});
        Expect("samples per period", 0, std::int64_t{Get<std::uint32_t>(interrupt.bytes + 516)}, arg(4));
        Expect("period count", 0, std::int64_t{Get<std::uint32_t>(interrupt.bytes + 520)}, arg(2));
        Expect("period position", 0, Get<std::int64_t>(interrupt.bytes + 528), arg(3));
        // The host stores its event handle in its slot.
        Put<std::uint32_t>(interrupt.bytes + 512, 0x1234);
        return g_ok ? 0 : 1;
    }
    return 2;
}
