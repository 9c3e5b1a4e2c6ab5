#pragma once
// Small doubly linked lists ordered by an integer key (a priority or a first channel), in two
// flavours with the same operations:
//  - plain: nodes are heap blocks and links are pointers; for lists private to one process.
//  - shared: nodes live in memory handed out by a ListAllocator and links are 32-bit handles
//    (core addresses), so that a list built by one process can be walked by another. Header and
//    node keep their 16-byte layouts.
//
// Every walk checks that each step's back link points where it came from, so a damaged list
// (a cycle, a stray handle) ends the operation instead of looping or reading astray.
// Operations return 0 or null for a null list, a null required argument, a failed allocation
// (the list is then unchanged) or a damaged list.

#include <cstddef>
#include <cstdint>

namespace dsp {

// Result bits of a walk callback. Any other bits mean "go on".
inline constexpr std::int32_t kListStop = 0x1;    // stop after this node
inline constexpr std::int32_t kListRemove = 0x2;  // take this node out of the list

// ---- plain flavour --------------------------------------------------------------------------

struct ListNode {
    ListNode* prev;
    ListNode* next;
    void* item;
    std::uint32_t key;
};

struct List {
    ListNode* head;
    ListNode* tail;
    const char* name;  // not owned
    std::uint32_t flags;
};

using ListCallback = std::int32_t (*)(void* item, void* context);
using ListPredicate = int (*)(void* item, void* context);
using ListDestroyCallback = void (*)(void* item, void* context);

List* ListCreate(const char* name, std::uint32_t flags);
// New nodes have key 0, which walks skip.
ListNode* ListPushFront(List* list, void* item);
ListNode* ListPushBack(List* list, void* item);
// Before `node`; appends for a null node or an empty list.
ListNode* ListInsertBefore(List* list, ListNode* node, void* item);
// Keys ascend from head to tail; an equal key goes behind the nodes already holding it.
ListNode* ListInsertSorted(List* list, void* item, std::uint32_t key);
// Frees the node and returns its item.
void* ListRemoveNode(List* list, ListNode* node);
void* ListPopFront(List* list);
void* ListPopBack(List* list);
// Removes the first node (from the head) holding `item`.
void ListRemoveItem(List* list, void* item);
// First node from the head for which predicate(item, context) is non-zero.
ListNode* ListFind(List* list, ListPredicate predicate, void* context);
// The node nearest the tail holding `key`.
ListNode* ListFindKey(List* list, std::uint32_t key);
// Keys become 0, 1, 2, ... from the head.
void ListRenumber(List* list);
// Calls callback(item, context) from the head for every node whose key is not 0; the result's
// kListRemove bit unlinks and frees the node, its kListStop bit ends the walk. Returns the last
// callback result (0 when none was called).
std::int32_t ListForEach(List* list, ListCallback callback, void* context);
// Pops every node from the head, handing each item to `callback` when one is given, then frees
// the header.
void ListDestroy(List* list, ListDestroyCallback callback, void* context);

// ---- shared flavour -------------------------------------------------------------------------

struct SharedListNode {
    std::uint32_t prev;
    std::uint32_t next;
    std::uint32_t item;
    std::uint32_t key;
};
static_assert(sizeof(SharedListNode) == 16);
static_assert(offsetof(SharedListNode, prev) == 0);
static_assert(offsetof(SharedListNode, next) == 4);
static_assert(offsetof(SharedListNode, item) == 8);
static_assert(offsetof(SharedListNode, key) == 12);

struct SharedList {
    std::uint32_t head;
    std::uint32_t tail;
    std::uint32_t name;  // handle of a copy of the name
    std::uint32_t flags;
};
static_assert(sizeof(SharedList) == 16);
static_assert(offsetof(SharedList, head) == 0);
static_assert(offsetof(SharedList, tail) == 4);
static_assert(offsetof(SharedList, name) == 8);
static_assert(offsetof(SharedList, flags) == 12);

// Where the nodes of shared lists come from. Handles are 32-bit, 0 is none.
class ListAllocator {
public:
    virtual std::uint32_t Allocate(std::uint32_t size) = 0;  // 0 on failure
    virtual void Free(std::uint32_t handle) = 0;
    // The memory of `bytes` bytes at `handle`, or null when the handle does not name such memory.
    virtual void* Map(std::uint32_t handle, std::size_t bytes) = 0;

protected:
    ~ListAllocator() = default;
};

using SharedListCallback = std::int32_t (*)(std::uint32_t item, void* context);
using SharedListPredicate = int (*)(std::uint32_t item, void* context, ListAllocator& allocator,
                                    std::uint32_t node);
using SharedListDestroyCallback = void (*)(std::uint32_t item, void* context);

// Copies `name` (with its terminator) into the allocator's memory; fails as a whole when it can't.
std::uint32_t ListCreate(const char* name, std::uint32_t flags, ListAllocator& allocator);
std::uint32_t ListPushFront(std::uint32_t list, std::uint32_t item, ListAllocator& allocator);
std::uint32_t ListPushBack(std::uint32_t list, std::uint32_t item, ListAllocator& allocator);
std::uint32_t ListInsertBefore(std::uint32_t list, std::uint32_t node, std::uint32_t item,
                               ListAllocator& allocator);
std::uint32_t ListInsertSorted(std::uint32_t list, std::uint32_t item, std::uint32_t key,
                               ListAllocator& allocator);
std::uint32_t ListRemoveNode(std::uint32_t list, std::uint32_t node, ListAllocator& allocator);
std::uint32_t ListPopFront(std::uint32_t list, ListAllocator& allocator);
std::uint32_t ListPopBack(std::uint32_t list, ListAllocator& allocator);
void ListRemoveItem(std::uint32_t list, std::uint32_t item, ListAllocator& allocator);
std::uint32_t ListFind(std::uint32_t list, SharedListPredicate predicate, void* context,
                       ListAllocator& allocator);
std::uint32_t ListFindKey(std::uint32_t list, std::uint32_t key, ListAllocator& allocator);
void ListRenumber(std::uint32_t list, ListAllocator& allocator);
std::int32_t ListForEach(std::uint32_t list, SharedListCallback callback, void* context,
                         ListAllocator& allocator);
void ListDestroy(std::uint32_t list, SharedListDestroyCallback callback, void* context,
                 ListAllocator& allocator);

// ListForEach for lists that several threads walk at once: a node whose callback asks for its
// removal is retired in place (its key becomes 0, so no walk calls it again) instead of being
// unlinked under the other walkers. The links are never written, so the allocator's Allocate and
// Free are not called. The node itself goes when the list is next changed by its owner.
std::int32_t ListForEachRetiring(std::uint32_t list, SharedListCallback callback, void* context,
                                 ListAllocator& allocator);

}  // namespace dsp
