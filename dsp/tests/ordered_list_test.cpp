/*
 * Checks a doubly linked list of keyed items in two flavours: a plain one built from C++ pointers,
 * and a shared one whose nodes are 32-bit handles resolved through a FakeCoreMemory. Each test
 * builds a list, drives it through the List functions, then compares the item order, the items a
 * callback saw and the returned values. The shared tests can also make allocations fail and count
 * the live ones, so leaks show up. Keys decide both the place of a sorted insert and whether a
 * walk visits a node, since key 0 is skipped.
 */
#include "dsp/kernel/ordered_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dsp/tests/fake_core_memory.h"

namespace dsp {
namespace {

using test::FakeCoreMemory;

// Items are small integers; the plain flavour carries them as pointers.
void* P(std::uintptr_t i) { return reinterpret_cast<void*>(i); }
std::uintptr_t I(void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Answering 0 tells a walk to carry on and keep the node, so this callback only records what it
// was given.
std::int32_t Collect(void* item, void* context) {
    static_cast<std::vector<std::uintptr_t>*>(context)->push_back(I(item));
    return 0;
}

// Every item from the head, key-0 nodes included.
std::vector<std::uintptr_t> Items(const List* list) {
    // Follows the links directly instead of using ListForEach, which would hide key-0 nodes. There
    // is no cycle guard, so the list must be intact.
    std::vector<std::uintptr_t> items;
    for (ListNode* n = list->head; n != nullptr; n = n->next) items.push_back(I(n->item));
    return items;
}

// Handle 0 ends the list here, as nullptr does in the plain flavour. A cycle would make this loop
// run for ever, so the damaged-list test doesn't call it while a link is broken.
std::vector<std::uint32_t> Items(FakeCoreMemory& mem, std::uint32_t list) {
    std::vector<std::uint32_t> items;
    for (std::uint32_t n = mem.At<SharedList>(list)->head; n != 0;) {
        const SharedListNode* node = mem.At<SharedListNode>(n);
        items.push_back(node->item);
        n = node->next;
    }
    return items;
}

TEST(OrderedList, SortedInsertKeepsKeysAscendingAndEqualKeysInArrivalOrder) {
    List* list = ListCreate("registred Kernel", 3);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->name, "registred Kernel");
    EXPECT_EQ(list->flags, 3u);
    ListInsertSorted(list, P(1), 5);
    ListInsertSorted(list, P(2), 3);
    ListNode* second5 = ListInsertSorted(list, P(3), 5);
    ListInsertSorted(list, P(4), 1);
    EXPECT_EQ(Items(list), (std::vector<std::uintptr_t>{4, 2, 1, 3}));
    // Items 1 and 3 both have key 5; the lookup gives the node of item 3, the later of the two.
    EXPECT_EQ(ListFindKey(list, 5), second5);
    EXPECT_EQ(ListFindKey(list, 7), nullptr);
    // A key not smaller than the tail's appends; smaller than all becomes the head.
    ListInsertSorted(list, P(5), 9);
    ListInsertSorted(list, P(6), 0);
    EXPECT_EQ(Items(list), (std::vector<std::uintptr_t>{6, 4, 2, 1, 3, 5}));
    // Inserts at both ends must leave the outer links null, which a forward comparison of items
    // can't show for head->prev.
    EXPECT_EQ(list->head->prev, nullptr);
    EXPECT_EQ(list->tail->next, nullptr);
    ListDestroy(list, nullptr, nullptr);
}

TEST(OrderedList, PushInsertRemoveFindAndRenumber) {
    List* list = ListCreate("saved Module", 0);
    EXPECT_EQ(ListPopFront(list), nullptr);
    EXPECT_EQ(ListPopBack(list), nullptr);
    ListNode* b = ListInsertBefore(list, nullptr, P(2));  // empty: appends
    ListPushBack(list, P(3));
    ListPushFront(list, P(1));
    ListInsertBefore(list, b, P(7));
    ListInsertBefore(list, list->head, P(0));
    EXPECT_EQ(Items(list), (std::vector<std::uintptr_t>{0, 1, 7, 2, 3}));
    // A node placed by position gets key 0 here, so a ListForEach would pass over it.
    EXPECT_EQ(b->key, 0u);

    ListPushBack(list, P(7));
    ListRemoveItem(list, P(7));  // the first one only
    EXPECT_EQ(Items(list), (std::vector<std::uintptr_t>{0, 1, 2, 3, 7}));
    // Removing an item that isn't in the list changes nothing.
    ListRemoveItem(list, P(42));
    EXPECT_EQ(Items(list).size(), 5u);

    auto isThree = [](void* item, void*) { return I(item) == 3 ? 1 : 0; };
    ListNode* three = ListFind(list, isThree, nullptr);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(I(ListRemoveNode(list, three)), 3u);
    // Item 0 is carried as a null pointer, the same answer an empty list gives. The comparison
    // with {1, 2} below is what proves a node was really taken off.
    EXPECT_EQ(I(ListPopFront(list)), 0u);
    EXPECT_EQ(I(ListPopBack(list)), 7u);
    EXPECT_EQ(Items(list), (std::vector<std::uintptr_t>{1, 2}));

    // Renumbering counts from 0 at the head, so the two nodes left get keys 0 and 1.
    ListRenumber(list);
    EXPECT_EQ(list->head->key, 0u);
    EXPECT_EQ(list->tail->key, 1u);

    std::vector<std::uintptr_t> destroyed;
    // Destroying hands over the key-0 head too, unlike ListForEach, so item 1 is in the result.
    // The lambda drops Collect's return value because this callback returns nothing.
    ListDestroy(list, [](void* item, void* c) { Collect(item, c); }, &destroyed);
    EXPECT_EQ(destroyed, (std::vector<std::uintptr_t>{1, 2}));
}

TEST(OrderedList, NullArgumentsAnswerNothing) {
    EXPECT_EQ(ListPushBack(nullptr, P(1)), nullptr);
    EXPECT_EQ(ListInsertSorted(nullptr, P(1), 1), nullptr);
    EXPECT_EQ(ListPopFront(nullptr), nullptr);
    EXPECT_EQ(ListFind(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(ListForEach(nullptr, Collect, nullptr), 0);
    ListDestroy(nullptr, nullptr, nullptr);
    List* list = ListCreate("x", 0);
    // An existing list with no callback is also a harmless call: find answers null and the walk
    // answers 0.
    EXPECT_EQ(ListFind(list, nullptr, nullptr), nullptr);
    EXPECT_EQ(ListForEach(list, nullptr, nullptr), 0);
    ListDestroy(list, nullptr, nullptr);
}

TEST(OrderedList, WalkSkipsKeyZeroNodes) {
    // Key-0 nodes arrive by three routes: push back, push front and a sorted insert with key 0.
    // Only items 5 and 2, with keys 2 and 4, are visited, in key order.
    List* list = ListCreate("used filters", 1);
    ListPushBack(list, P(1));
    ListInsertSorted(list, P(2), 4);
    ListPushFront(list, P(3));
    ListInsertSorted(list, P(4), 0);
    ListInsertSorted(list, P(5), 2);
    std::vector<std::uintptr_t> called;
    ListForEach(list, Collect, &called);
    EXPECT_EQ(called, (std::vector<std::uintptr_t>{5, 2}));
    ListDestroy(list, nullptr, nullptr);
}

// Items 1, 2, 3 with keys 1, 2, 3; item 2's callback answers `result`, the others 0.
struct WalkCase {
    // Becomes the suffix of the generated test's name, so it must be unique and hold no spaces or
    // punctuation.
    const char* name;
    std::int32_t result;
    std::vector<std::uintptr_t> called;
    std::vector<std::uintptr_t> left;
};

class OrderedListWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(OrderedListWalk, ResultSteersTheWalk) {
    const WalkCase& c = GetParam();
    List* list = ListCreate("used filters", 1);
    for (std::uintptr_t i = 1; i <= 3; ++i) ListInsertSorted(list, P(i), static_cast<std::uint32_t>(i));
    // The callback captures nothing, so the answer to give and the log of calls both reach it
    // through the context pointer.
    struct Ctx {
        std::int32_t result;
        std::vector<std::uintptr_t> called;
    } ctx{c.result, {}};
    auto callback = [](void* item, void* context) -> std::int32_t {
        auto& x = *static_cast<Ctx*>(context);
        x.called.push_back(I(item));
        if (x.called.size() > 10) return kListStop;  // a walk stuck on one node
        return I(item) == 2 ? x.result : 0;
    };
    const std::int32_t last = ListForEach(list, callback, &ctx);
    EXPECT_EQ(ctx.called, c.called);
    EXPECT_EQ(Items(list), c.left);
    // The walk returns the answer of the last callback made. If it ended at item 2 that is the
    // case's result; if it went on to item 3 it is 0.
    EXPECT_EQ(last, c.called.back() == 2 ? c.result : 0);
    ListDestroy(list, nullptr, nullptr);
}

// Bit 0 of the answer stops the walk and bit 1 removes the node, independently. So 3 does both, -1
// has every bit set and acts like 3, and 6 (4 + 2) removes and moves on.
INSTANTIATE_TEST_SUITE_P(
    Results, OrderedListWalk,
    testing::Values(WalkCase{"Next", 0, {1, 2, 3}, {1, 2, 3}},
                    WalkCase{"Remove", 2, {1, 2, 3}, {1, 3}},
                    WalkCase{"Stop", 1, {1, 2}, {1, 2, 3}},
                    WalkCase{"RemoveAndStop", 3, {1, 2}, {1, 3}},
                    WalkCase{"FilterFailure", -1, {1, 2}, {1, 3}},
                    // Neither low bit: used to call the same node for ever.
                    WalkCase{"OtherBitsMoveOn", 4, {1, 2, 3}, {1, 2, 3}},
                    WalkCase{"OtherBitsWithRemove", 6, {1, 2, 3}, {1, 3}}),
    [](const testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

// ---- shared flavour

TEST(SharedOrderedList, CreateCopiesTheNameAndDestroyFreesEverything) {
    FakeCoreMemory mem;
    char name[] = "registred filters";
    const std::uint32_t list = ListCreate(name, 0, mem);
    ASSERT_NE(list, 0u);
    // Overwriting the caller's buffer shows whether the list kept its own copy of the name.
    std::strcpy(name, "changed");
    const SharedList* header = mem.At<SharedList>(list);
    // 17 characters and the terminator make 18 bytes.
    EXPECT_STREQ(mem.At<char>(header->name, 18), "registred filters");
    // Keys run down from 4 to 1 while items run up from 101, so each insert lands at the head and
    // the order comes out reversed.
    for (std::uint32_t i = 1; i <= 4; ++i) ListInsertSorted(list, 100 + i, 5 - i, mem);
    EXPECT_EQ(Items(mem, list), (std::vector<std::uint32_t>{104, 103, 102, 101}));
    std::vector<std::uint32_t> destroyed;
    ListDestroy(
        list, [](std::uint32_t item, void* c) { static_cast<std::vector<std::uint32_t>*>(c)->push_back(item); },
        &destroyed, mem);
    EXPECT_EQ(destroyed, (std::vector<std::uint32_t>{104, 103, 102, 101}));
    EXPECT_EQ(mem.LiveAllocations(), 0u);
}

TEST(SharedOrderedList, FailedAllocationsLeaveNothingBehind) {
    FakeCoreMemory mem;
    mem.FailAfter(1);  // the header, not the name
    EXPECT_EQ(ListCreate("used filters", 1, mem), 0u);
    EXPECT_EQ(mem.LiveAllocations(), 0u);

    mem.FailAfter(-1);
    const std::uint32_t list = ListCreate("used filters", 1, mem);
    ListInsertSorted(list, 7, 1, mem);
    // From here the next allocation fails. Both inserts must answer 0 and leave the list with item
    // 7 alone.
    mem.FailAfter(0);
    EXPECT_EQ(ListInsertSorted(list, 8, 2, mem), 0u);
    EXPECT_EQ(ListPushFront(list, 9, mem), 0u);
    EXPECT_EQ(Items(mem, list), (std::vector<std::uint32_t>{7}));
    mem.FailAfter(-1);
    ListDestroy(list, nullptr, nullptr, mem);
    EXPECT_EQ(mem.LiveAllocations(), 0u);
}

TEST(SharedOrderedList, OperationsMatchThePlainFlavour) {
    FakeCoreMemory mem;
    const std::uint32_t list = ListCreate("used filters", 1, mem);
    ListInsertSorted(list, 1, 5, mem);
    ListInsertSorted(list, 2, 3, mem);
    const std::uint32_t second5 = ListInsertSorted(list, 3, 5, mem);
    ListInsertSorted(list, 4, 1, mem);
    EXPECT_EQ(Items(mem, list), (std::vector<std::uint32_t>{4, 2, 1, 3}));
    EXPECT_EQ(ListFindKey(list, 5, mem), second5);

    ListPushFront(list, 9, mem);
    // Puts a key-0 node between two nodes of key 5, so the walk below has to skip one in the
    // middle as well as one at the head.
    ListInsertBefore(list, second5, 8, mem);
    EXPECT_EQ(Items(mem, list), (std::vector<std::uint32_t>{9, 4, 2, 1, 8, 3}));

    std::vector<std::uint32_t> called;
    ListForEach(
        list,
        [](std::uint32_t item, void* c) -> std::int32_t {
            static_cast<std::vector<std::uint32_t>*>(c)->push_back(item);
            return item == 2 ? kListRemove : 0;
        },
        &called, mem);
    EXPECT_EQ(called, (std::vector<std::uint32_t>{4, 2, 1, 3}));  // 9 and 8 have key 0
    EXPECT_EQ(Items(mem, list), (std::vector<std::uint32_t>{9, 4, 1, 8, 3}));

    auto isOne = [](std::uint32_t item, void*, ListAllocator&, std::uint32_t) { return item == 1 ? 1 : 0; };
    const std::uint32_t one = ListFind(list, isOne, nullptr, mem);
    EXPECT_EQ(mem.At<SharedListNode>(one)->item, 1u);
    EXPECT_EQ(ListRemoveNode(list, one, mem), 1u);
    ListRemoveItem(list, 8, mem);
    EXPECT_EQ(ListPopFront(list, mem), 9u);
    EXPECT_EQ(ListPopBack(list, mem), 3u);
    EXPECT_EQ(Items(mem, list), (std::vector<std::uint32_t>{4}));
    ListRenumber(list, mem);
    EXPECT_EQ(mem.At<SharedListNode>(mem.At<SharedList>(list)->head)->key, 0u);
    ListDestroy(list, nullptr, nullptr, mem);
    EXPECT_EQ(mem.LiveAllocations(), 0u);
}

TEST(SharedOrderedList, RetiringWalkZeroesTheKeyAndKeepsTheLinks) {
    FakeCoreMemory mem;
    const std::uint32_t list = ListCreate("used filters", 1, mem);
    for (std::uint32_t i = 1; i <= 3; ++i) ListInsertSorted(list, i, i, mem);
    // Taken after the inserts, so an equal count later proves the retired node was not freed.
    const std::size_t allocations = mem.LiveAllocations();
    auto removeTwo = [](std::uint32_t item, void* c) -> std::int32_t {
        static_cast<std::vector<std::uint32_t>*>(c)->push_back(item);
        return item == 2 ? -1 : 0;
    };
    std::vector<std::uint32_t> first, second;
    // The first walk retires item 2 and stops there. The second skips it, its key now being 0, and
    // goes on to item 3, while the links still hold all three.
    ListForEachRetiring(list, removeTwo, &first, mem);
    ListForEachRetiring(list, removeTwo, &second, mem);
    EXPECT_EQ(first, (std::vector<std::uint32_t>{1, 2}));  // -1 also stops
    EXPECT_EQ(second, (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(Items(mem, list), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(mem.LiveAllocations(), allocations);
    ListDestroy(list, nullptr, nullptr, mem);
}

// A list in shared memory can be damaged by the other side; walks must end anyway.
TEST(SharedOrderedList, DamagedListsEndTheWalk) {
    FakeCoreMemory mem;
    const std::uint32_t list = ListCreate("used filters", 1, mem);
    for (std::uint32_t i = 1; i <= 3; ++i) ListInsertSorted(list, i, i, mem);
    SharedList* header = mem.At<SharedList>(list);
    const std::uint32_t head = header->head;
    SharedListNode* tail = mem.At<SharedListNode>(header->tail);
    auto count = [](std::uint32_t, void* c) -> std::int32_t {
        ++*static_cast<int*>(c);
        return 0;
    };
    // Never matching forces the search through the whole list, so only its own limit can end it on
    // the cycle.
    auto never = [](std::uint32_t, void*, ListAllocator&, std::uint32_t) { return 0; };

    tail->next = head;  // a cycle back to the head
    int calls = 0;
    ListForEach(list, count, &calls, mem);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(ListFind(list, never, nullptr, mem), 0u);
    // The head now has key 0, which is why the next walk makes 2 calls instead of 3.
    ListRenumber(list, mem);  // keys 0, 1, 2 now

    tail->next = 0x7FFFFFF0;  // a stray handle
    calls = 0;
    ListForEachRetiring(list, count, &calls, mem);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(ListPushBack(list, 9, mem), 0u);  // the tail doesn't end the list
    tail->next = 0;

    mem.At<SharedListNode>(head)->prev = header->tail;  // back link into a cycle
    EXPECT_EQ(ListForEach(list, count, &calls, mem), 0);
    // Key 99 is absent, so the lookup can't finish early on a match and has to cope with the bad
    // back link.
    EXPECT_EQ(ListFindKey(list, 99, mem), 0u);
    mem.At<SharedListNode>(head)->prev = 0;

    EXPECT_EQ(ListForEach(list + 2, count, &calls, mem), 0);  // misaligned header
    // Both broken links were put back above, so this destroy works on a whole list and every
    // allocation can be accounted for.
    ListDestroy(list, nullptr, nullptr, mem);
    EXPECT_EQ(mem.LiveAllocations(), 0u);
}

}  // namespace
}  // namespace dsp
