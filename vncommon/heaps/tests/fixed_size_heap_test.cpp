/*
 * Checks the fixed-size heap through its public interface: size rounding, alignment, refusal of
 * bad frees, statistics, region growth and release, the registry, and use from several threads.
 * The single-threaded tests derive exact counts from 64 KiB regions and 16-byte slot alignment, so
 * changing either constant changes the expected numbers. Since the registry spans the process,
 * tests of its totals compare against values read beforehand instead of assuming that no other
 * heap exists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/hresult.h"
#include "vncommon/heaps/fixed_size_heap.h"

namespace {

bool IsAligned(const void* p, std::size_t alignment) {
    return reinterpret_cast<std::uintptr_t>(p) % alignment == 0;
}

// Copies each line, as the view need not outlive the callback. An empty result means that the heap
// wrote nothing.
std::vector<std::u16string> Dump(const CVNFixedSizeAllocHeap& heap) {
    std::vector<std::u16string> lines;
    heap.DumpStatistics([&](std::u16string_view line) { lines.emplace_back(line); });
    return lines;
}

// Compares addresses without dereferencing the argument, which lets a test ask about a heap it has
// already destroyed.
bool IsRegistered(const CVNFixedSizeAllocHeap* heap) {
    bool found = false;
    ForEachHeap([&](const CVNFixedSizeAllocHeap& h) { found = found || &h == heap; });
    return found;
}

}  // namespace

TEST(FixedSizeHeap, ElementSizeIsRoundedToEightAndBoundsRequests) {
    struct Case {
        std::size_t constructed;
        std::size_t element;
    };
    // Size 0 is a valid case: the element size stays 0, Alloc(0) still yields a distinct slot, and
    // Alloc(1) is already too large.
    const Case cases[] = {{0, 0}, {1, 8}, {8, 8}, {12, 16}, {16, 16}, {17, 24}, {60, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.constructed);
        CVNFixedSizeAllocHeap heap(c.constructed, u"sizes");
        EXPECT_EQ(heap.ElementSize(), c.element);
        void* fits = heap.Alloc(c.element);
        ASSERT_NE(fits, nullptr);
        // Fills the whole rounded size, so under AddressSanitizer a slot opened for fewer bytes
        // would be reported.
        std::memset(fits, 0xA5, c.element);
        EXPECT_EQ(heap.Alloc(c.element + 1), nullptr);
        EXPECT_EQ(heap.LiveCount(), 1);
        EXPECT_TRUE(heap.Free(fits));
        EXPECT_EQ(heap.LiveCount(), 0);
    }
}

TEST(FixedSizeHeap, EveryElementIsAlignedForAnyType) {
    // The sizes cover padded slots (24 in a stride of 32), several regions (4096 gives 16 slots
    // each, so 50 elements need four) and one region per element (70000).
    for (std::size_t size : {1u, 8u, 12u, 24u, 40u, 60u, 100u, 4096u, 70000u}) {
        SCOPED_TRACE(size);
        CVNFixedSizeAllocHeap heap(size);
        std::vector<void*> elements;
        for (int i = 0; i < 50; ++i) {
            void* p = heap.Alloc(size);
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(IsAligned(p, alignof(std::max_align_t)));
            EXPECT_TRUE(IsAligned(p, 16));
            elements.push_back(p);
        }
        for (void* p : elements) EXPECT_TRUE(heap.Free(p));
        EXPECT_TRUE(heap.Walk());
    }
}

TEST(FixedSizeHeap, NameIsKeptAndBounded) {
    CVNFixedSizeAllocHeap unnamed(12);
    EXPECT_EQ(std::u16string(unnamed.Name()), u"");
    const std::u16string longName(400, u'x');
    CVNFixedSizeAllocHeap named(12, longName.c_str());
    // The name buffer holds 256 characters, one of which is the terminator.
    EXPECT_EQ(std::u16string(named.Name()), longName.substr(0, 255));
}

TEST(FixedSizeHeap, MemoryIsTakenOnFirstUseOnly) {
    CVNFixedSizeAllocHeap heap(24, u"lazy");
    EXPECT_FALSE(heap.HasHeap());
    EXPECT_EQ(heap.GetStatistics(), HeapStatistics{});
    EXPECT_TRUE(Dump(heap).empty());
    EXPECT_EQ(heap.Compact(), 0u);
    // An oversized request is turned down before any region is taken, so the heap still counts as
    // unused.
    EXPECT_EQ(heap.Alloc(25), nullptr);
    EXPECT_FALSE(heap.HasHeap());
    void* p = heap.Alloc(1);
    EXPECT_TRUE(heap.HasHeap());
    heap.Free(p);
}

TEST(FixedSizeHeap, FreeRefusesWhatIsNotAnElementInUse) {
    CVNFixedSizeAllocHeap heap(32);
    CVNFixedSizeAllocHeap other(32);
    void* a = heap.Alloc(32);
    void* b = heap.Alloc(32);
    void* foreign = other.Alloc(32);
    // Aligned like a real element, so only the region lookup can tell that it is foreign.
    alignas(16) std::byte local[64];

    EXPECT_TRUE(heap.Free(nullptr));
    EXPECT_FALSE(heap.Free(foreign));
    EXPECT_FALSE(heap.Free(local));
    // Lies inside a live 32-byte slot but not at its start, so the offset check refuses it.
    EXPECT_FALSE(heap.Free(static_cast<std::byte*>(a) + 16));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(heap.LiveCount(), 2);

    EXPECT_TRUE(heap.Free(a));
    // The slot is still inside a region of the heap; its cleared in-use bit is what gives the
    // second free away.
    EXPECT_FALSE(heap.Free(a));  // twice
    EXPECT_EQ(heap.LiveCount(), 1);
    EXPECT_TRUE(heap.Walk());

    // A freed element is handed out again.
    EXPECT_EQ(heap.Alloc(8), a);
    heap.Free(a);
    heap.Free(b);
    other.Free(foreign);
}

TEST(FixedSizeHeap, StatisticsFollowAllocationsAndFrees) {
    CVNFixedSizeAllocHeap heap(12, u"stats");
    std::vector<void*> elements;
    for (int i = 0; i < 10; ++i) elements.push_back(heap.Alloc(12));
    for (int i = 0; i < 4; ++i) heap.Free(elements[i]);

    const HeapStatistics s = heap.GetStatistics();
    // Size 12 becomes element size 16 and stride 16. Ten slots are carved and four freed, leaving
    // six busy and four on the free list.
    EXPECT_EQ(s.regions, 1u);
    EXPECT_EQ(s.busyEntries, 6u);
    EXPECT_EQ(s.freeEntries, 4u);
    EXPECT_EQ(s.busyBytes, 6u * 16);
    EXPECT_EQ(s.freeBytes, 4u * 16);
    EXPECT_EQ(s.uncommittedRanges, 1u);
    // Freed slots remain carved, so all ten count against the region: 65536 - 160 = 65376.
    EXPECT_EQ(s.uncommittedBytes, 64u * 1024 - 10 * 16);

    DWORD regions = 0, busy = 0, free = 0, ranges = 0;
    ULONGLONG busyBytes = 0, freeBytes = 0, uncommittedBytes = 0;
    heap.GetStatistics(regions, busy, free, ranges, busyBytes, freeBytes, uncommittedBytes);
    EXPECT_EQ((HeapStatistics{regions, busy, free, ranges, busyBytes, freeBytes, uncommittedBytes}), s);

    ULONGLONG committed = 0, uncommitted = 0;
    heap.GetRegionTotals(committed, uncommitted);
    // Committed covers busy and freed slots alike, hence ten and not six.
    EXPECT_EQ(committed, 10u * 16);
    EXPECT_EQ(uncommitted, s.uncommittedBytes);

    // regions; busy: count, bytes / element size, bytes / count; the same for free and
    // uncommitted (a zero count divides as one).
    const auto lines = Dump(heap);
    ASSERT_EQ(lines.size(), 1u);
    // Busy is 96 bytes: 96 / 16 = 6 and 96 / 6 = 16. Free is 64 bytes: 4 and 16. The uncarved tail
    // is 65376 / 16 = 4086 and 65376 / 1.
    EXPECT_EQ(lines[0], u"1\t6\t6\t16\t4\t4\t16\t1\t4086\t65376\t");

    for (int i = 4; i < 10; ++i) heap.Free(elements[i]);
    EXPECT_TRUE(heap.Walk());
}

TEST(FixedSizeHeap, RegionsGrowAndCompactReleasesIdleOnes) {
    CVNFixedSizeAllocHeap heap(1024);  // 64 elements a region
    std::vector<void*> elements;
    // Three full regions take 192 elements and the fourth takes the remaining 8.
    for (int i = 0; i < 200; ++i) elements.push_back(heap.Alloc(1024));
    EXPECT_EQ(heap.GetStatistics().regions, 4u);
    // Every region still has an element in use, so none may be released.
    EXPECT_EQ(heap.Compact(), 0u);

    // Empty the first three regions and keep one element of the last.
    for (int i = 0; i < 199; ++i) heap.Free(elements[i]);
    EXPECT_EQ(heap.Compact(), 3u * 64 * 1024);
    const HeapStatistics s = heap.GetStatistics();
    EXPECT_EQ(s.regions, 1u);
    EXPECT_EQ(s.busyEntries, 1u);
    // The last region had 8 slots carved and one is still held, so 7 remain free; the other 192
    // freed slots left the list along with their regions.
    EXPECT_EQ(s.freeEntries, 7u);
    EXPECT_TRUE(heap.Walk());

    // Slots of released regions are gone from the free list; new ones come from kept regions.
    for (int i = 0; i < 100; ++i) elements[i] = heap.Alloc(1024);
    // The 100 allocations use the 7 free slots, then the 56 uncarved ones of the kept region, then
    // 37 from a new region.
    EXPECT_TRUE(heap.Walk());
    for (int i = 0; i < 100; ++i) heap.Free(elements[i]);
    heap.Free(elements[199]);
    EXPECT_EQ(heap.LiveCount(), 0);
}

TEST(FixedSizeHeap, LargeElementsGoBackToTheSystemWhenFreed) {
    CVNFixedSizeAllocHeap heap(1 << 20);
    // One MiB exceeds the 64 KiB region size, so each element gets a region with a single slot.
    void* a = heap.Alloc(1 << 20);
    void* b = heap.Alloc(1 << 20);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::memset(a, 1, 1 << 20);
    EXPECT_EQ(heap.GetStatistics().regions, 2u);
    heap.Free(a);
    EXPECT_EQ(heap.GetStatistics().regions, 1u);
    // The slot of a one-slot region never enters the free list, because the region is released at
    // once.
    EXPECT_EQ(heap.GetStatistics().freeEntries, 0u);
    heap.Free(b);
}

TEST(FixedSizeHeap, DestroyingWithLiveElementsReleasesEverything) {
    ULONGLONG committedBefore = 0, uncommittedBefore = 0;
    GetAllHeapsRegionTotals(committedBefore, uncommittedBefore);
    const ULONGLONG inUseBefore = GetAllHeapsBytesInUse();
    {
        auto heap = std::make_unique<CVNFixedSizeAllocHeap>(60, u"CTarnRecordXXX");
        EXPECT_TRUE(IsRegistered(heap.get()));
        // These elements are deliberately never freed; destroying the heap has to give their
        // memory back.
        for (int i = 0; i < 3; ++i) ASSERT_NE(heap->Alloc(60), nullptr);
        // Size 60 is rounded to 64, and the total counts rounded sizes.
        EXPECT_EQ(GetAllHeapsBytesInUse(), inUseBefore + 3 * 64);
        const CVNFixedSizeAllocHeap* raw = heap.get();
        heap.reset();
        EXPECT_FALSE(IsRegistered(raw));
    }
    EXPECT_EQ(GetAllHeapsBytesInUse(), inUseBefore);
    ULONGLONG committed = 0, uncommitted = 0;
    GetAllHeapsRegionTotals(committed, uncommitted);
    // Compares the sum of both parts, which is the total size of all regions however much of them
    // is carved.
    EXPECT_EQ(committed + uncommitted, committedBefore + uncommittedBefore);
}

TEST(FixedSizeHeap, RegistryTotalsAndDump) {
    CVNFixedSizeAllocHeap heap(40, u"totals");
    const ULONGLONG before = GetAllHeapsBytesInUse();
    void* a = heap.Alloc(40);
    void* b = heap.Alloc(40);
    // Counts element sizes, 2 * 40, and not the 48-byte strides.
    EXPECT_EQ(GetAllHeapsBytesInUse(), before + 80);

    std::vector<std::u16string> lines;
    DumpAllHeapsStatistics([&](std::u16string_view line) { lines.emplace_back(line); });
    ASSERT_EQ(lines.size(), 1u);
    // Seven tab-terminated numbers.
    EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), u'\t'), 7);

    heap.Free(a);
    heap.Free(b);
    // A lower bound, since other registered heaps may release regions in the same call.
    EXPECT_GE(CompactAllHeaps(), 64u * 1024);
    EXPECT_EQ(heap.GetStatistics().regions, 0u);
}

// Many threads share one heap; each checks that nobody else wrote into its elements.
TEST(FixedSizeHeap, ConcurrentAllocateAndFree) {
    // With 8 threads holding at most 64 elements each, at most 512 slots are ever carved. That
    // fits in one region of 1365, so the threads contend for the same free list.
    CVNFixedSizeAllocHeap heap(48, u"concurrent");
    constexpr int kThreads = 8;
    constexpr int kRounds = 5000;
    std::atomic<int> corrupt{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Seeding with the thread number makes each thread's random sequence repeatable,
            // though not the interleaving between threads.
            std::mt19937 random(static_cast<unsigned>(t));
            std::vector<std::uint64_t*> held;
            for (int i = 0; i < kRounds; ++i) {
                // An empty list forces an allocation, so the other branch never takes a remainder
                // by zero.
                if (held.size() < 64 && (held.empty() || random() % 2 == 0)) {
                    auto* p = static_cast<std::uint64_t*>(heap.Alloc(48));
                    if (p == nullptr) {
                        ++failed;
                        continue;
                    }
                    // Fills all 48 bytes with one tag, thread number above and round below: thread
                    // 3 in round 5 writes 0x0000000300000005.
                    for (int w = 0; w < 6; ++w) p[w] = (static_cast<std::uint64_t>(t) << 32) | i;
                    held.push_back(p);
                } else {
                    const std::size_t k = random() % held.size();
                    std::uint64_t* p = held[k];
                    for (int w = 1; w < 6; ++w) {
                        // Catches both a partly overwritten element, whose words differ, and one
                        // filled completely by another thread, whose upper half differs.
                        corrupt += p[w] != p[0] || (p[0] >> 32) != static_cast<std::uint64_t>(t);
                    }
                    if (!heap.Free(p)) ++failed;
                    // The last entry fills the gap, so removal is constant time; order does not
                    // matter here.
                    held[k] = held.back();
                    held.pop_back();
                }
            }
            for (std::uint64_t* p : held) heap.Free(p);
        });
    }
    // Diagnostics walk the heaps meanwhile.
    std::atomic<bool> done{false};
    std::thread walker([&] {
        while (!done) {
            GetAllHeapsBytesInUse();
            // Must hold at any moment, because each Alloc and Free completes its bookkeeping
            // before releasing the heap's lock.
            EXPECT_TRUE(heap.Walk());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (auto& t : threads) t.join();
    // Set only after the workers are joined, so the diagnostics can overlap their whole run.
    done = true;
    walker.join();
    EXPECT_EQ(corrupt, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(heap.LiveCount(), 0);
    EXPECT_TRUE(heap.Walk());
}

// Heaps come and go on some threads while others walk the registry.
TEST(FixedSizeHeap, RegistryIsSafeAcrossThreads) {
    std::atomic<bool> done{false};
    std::vector<std::thread> makers;
    for (int t = 0; t < 4; ++t) {
        makers.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                // Sizes run from 16 to 79, and each heap lives for one iteration, so registry
                // entries appear and vanish constantly.
                CVNFixedSizeAllocHeap heap(16 + i % 64, u"transient");
                heap.Free(heap.Alloc(8));
            }
        });
    }
    std::thread walker([&] {
        while (!done) {
            DumpAllHeapsStatistics([](std::u16string_view) {});
            // May hit a heap between its Alloc and Free; the region is then busy and has to be
            // left in place.
            CompactAllHeaps();
            ULONGLONG c = 0, u = 0;
            GetAllHeapsRegionTotals(c, u);
        }
    });
    for (auto& t : makers) t.join();
    done = true;
    walker.join();
    // All makers are joined by now, so a heap still found under this name would mean that a
    // destructor failed to unregister it.
    int transient = 0;
    ForEachHeap([&](const CVNFixedSizeAllocHeap& h) {
        transient += std::u16string(h.Name()) == u"transient";
    });
    EXPECT_EQ(transient, 0);
}
