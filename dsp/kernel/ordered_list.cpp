/*
 * Keeps doubly linked lists of items in two forms: one joined by pointers in ordinary memory, the
 * other by 32-bit handles that a ListAllocator hands out and maps. The public functions check the
 * list argument, then call the same template, Ops, with the policy that turns a handle into a
 * node. Ops tests that neighbours point back at each other before it relies on a link, so a
 * mismatch stops the operation. A node also carries a key, which orders sorted inserts and decides
 * whether a callback walk visits the node.
 */
#include "dsp/kernel/ordered_list.h"

#include <atomic>
#include <cstring>
#include <new>

namespace dsp {
namespace {

// One implementation for both flavours. A policy maps handles to nodes (null for a bad
// handle), allocates and frees nodes.

struct PlainPolicy {
    using Handle = ListNode*;
    using Item = void*;
    using Node = ListNode;
    using Header = List;

    Node* At(Handle h) const { return h; }
    Handle NewNode() const { return new (std::nothrow) ListNode{}; }
    void FreeNode(Handle h) const { delete h; }
};

struct SharedPolicy {
    using Handle = std::uint32_t;
    using Item = std::uint32_t;
    using Node = SharedListNode;
    using Header = SharedList;

    ListAllocator& allocator;

    Node* At(Handle h) const {
        // Handle 0 is the null link, and a misaligned handle cannot be a node, so both are turned
        // away before the allocator is asked to map them.
        if (h == 0 || h % alignof(Node) != 0) return nullptr;
        return static_cast<Node*>(allocator.Map(h, sizeof(Node)));
    }
    Handle NewNode() const {
        const Handle h = allocator.Allocate(sizeof(Node));
        // A node that can be allocated but not mapped is given back here. Ops::NewNode relies on
        // this: it writes through At(h) without a null test.
        if (h != 0 && At(h) == nullptr) {
            allocator.Free(h);
            return 0;
        }
        return h;
    }
    void FreeNode(Handle h) const { allocator.Free(h); }
};

// Relaxed order makes the single read or write of a key atomic, but orders no other memory around
// it. Code that needs the item or the links to be visible together with the key must get that
// elsewhere.
std::uint32_t LoadKey(const std::uint32_t& key) {
    return std::atomic_ref<const std::uint32_t>(key).load(std::memory_order_relaxed);
}
void StoreKey(std::uint32_t& key, std::uint32_t value) {
    std::atomic_ref<std::uint32_t>(key).store(value, std::memory_order_relaxed);
}

// What a walk does with a node whose callback asks for removal. Unlink takes it out and frees it;
// Retire leaves it linked and allocated and sets its key to 0, so later walks pass over it.
enum class Removal { Unlink, Retire };

// Works on either form through the policy P. H{} is the null handle in both: a null pointer or 0.
// Nothing here keeps state or takes a lock; `ok` starts true in the caller and is only ever turned
// false.
template <class P>
struct Ops {
    using H = typename P::Handle;
    using Item = typename P::Item;
    using Node = typename P::Node;
    using Header = typename P::Header;

    // The node after `from` (which is `fromNode`), or null at the end; `ok` turns false when the
    // next node does not link back, which is how cycles and stray handles show.
    static Node* StepNext(const P& p, H from, const Node* fromNode, H& next, bool& ok) {
        next = fromNode->next;
        if (next == H{}) return nullptr;
        Node* n = p.At(next);
        // Null with `ok` still true means the end of the list; null with `ok` false means a broken
        // link. InsertSorted needs the difference, while the searches treat both as not found.
        if (n == nullptr || n->prev != from) {
            ok = false;
            return nullptr;
        }
        return n;
    }
    static Node* StepPrev(const P& p, H from, const Node* fromNode, H& prev, bool& ok) {
        prev = fromNode->prev;
        if (prev == H{}) return nullptr;
        Node* n = p.At(prev);
        if (n == nullptr || n->next != from) {
            ok = false;
            return nullptr;
        }
        return n;
    }
    static Node* Head(const P& p, const Header& list, bool& ok) {
        if (list.head == H{}) return nullptr;
        Node* n = p.At(list.head);
        // The first node must have no predecessor. An empty list also returns null but leaves `ok`
        // true, so a push can tell it from a damaged head.
        if (n == nullptr || n->prev != H{}) ok = false;
        return ok ? n : nullptr;
    }
    static Node* Tail(const P& p, const Header& list, bool& ok) {
        if (list.tail == H{}) return nullptr;
        Node* n = p.At(list.tail);
        if (n == nullptr || n->next != H{}) ok = false;
        return ok ? n : nullptr;
    }

    // Links both neighbours of `node` check out: it is where the list says it is.
    static bool Linked(const P& p, const Header& list, H node, const Node* n) {
        // At an end there is no neighbour to ask, so the list's own head or tail must name the
        // node. A single node has to pass both end tests.
        if (n->prev == H{}) {
            if (list.head != node) return false;
        } else {
            const Node* prev = p.At(n->prev);
            if (prev == nullptr || prev->next != node) return false;
        }
        if (n->next == H{}) return list.tail == node;
        const Node* next = p.At(n->next);
        return next != nullptr && next->prev == node;
    }

    // Call only after Linked has accepted the node, since the neighbours are mapped here without a
    // null test. With A, B, C, removing B sets A's next to C and C's prev to A. B keeps its own
    // links and is still to be freed by the caller.
    static void Unlink(const P& p, Header& list, const Node* n) {
        if (n->prev == H{}) {
            list.head = n->next;
        } else {
            p.At(n->prev)->next = n->next;
        }
        if (n->next == H{}) {
            list.tail = n->prev;
        } else {
            p.At(n->next)->prev = n->prev;
        }
    }

    static H NewNode(const P& p, Item item, Node*& n) {
        const H h = p.NewNode();
        if (h == H{}) return H{};
        n = p.At(h);
        n->prev = H{};
        n->next = H{};
        n->item = item;
        // ForEach passes over key 0, so a pushed node is not handed to callbacks until
        // ListRenumber or some other write gives it another key.
        n->key = 0;
        return h;
    }

    static H PushFront(const P& p, Header& list, Item item) {
        bool ok = true;
        // The old head is checked before anything is allocated, so a failure on either step leaves
        // the list unchanged and nothing to free.
        Node* head = Head(p, list, ok);
        if (!ok) return H{};
        Node* n = nullptr;
        const H h = NewNode(p, item, n);
        if (h == H{}) return H{};
        n->next = list.head;
        if (head != nullptr) {
            head->prev = h;
        } else {
            // The list was empty, so the new node is the tail as well.
            list.tail = h;
        }
        list.head = h;
        return h;
    }

    static H PushBack(const P& p, Header& list, Item item) {
        bool ok = true;
        Node* tail = Tail(p, list, ok);
        if (!ok) return H{};
        Node* n = nullptr;
        const H h = NewNode(p, item, n);
        if (h == H{}) return H{};
        n->prev = list.tail;
        if (tail != nullptr) {
            tail->next = h;
        } else {
            list.head = h;
        }
        list.tail = h;
        return h;
    }

    // After `after` (null: at the head).
    static H InsertAfter(const P& p, Header& list, H after, Item item) {
        if (after == H{}) return PushFront(p, list, item);
        Node* a = p.At(after);
        // Linked also proves that the node after `after` can be mapped, which is why its prev is
        // written below without a test.
        if (a == nullptr || !Linked(p, list, after, a)) return H{};
        Node* n = nullptr;
        const H h = NewNode(p, item, n);
        if (h == H{}) return H{};
        n->prev = after;
        n->next = a->next;
        if (a->next == H{}) {
            list.tail = h;
        } else {
            p.At(a->next)->prev = h;
        }
        a->next = h;
        return h;
    }

    static H InsertBefore(const P& p, Header& list, H node, Item item) {
        // With no node to go before, or an empty list, the item is appended; in the empty case
        // `node` is not looked at.
        if (node == H{} || list.head == H{}) return PushBack(p, list, item);
        const Node* n = p.At(node);
        if (n == nullptr || !Linked(p, list, node, n)) return H{};
        // For the first node prev is null, which InsertAfter takes as a push to the front.
        return InsertAfter(p, list, n->prev, item);
    }

    // Walks back from the tail to the last node whose key is not greater, and inserts after it, so
    // equal keys stay in the order they were added. With keys 1, 3, 5 and a new 3, the walk passes
    // 5, stops at the old 3 and gives 1, 3, 3, 5. It assumes the keys already ascend.
    static H InsertSorted(const P& p, Header& list, Item item, std::uint32_t key) {
        bool ok = true;
        H at = list.tail;
        Node* n = Tail(p, list, ok);
        while (n != nullptr && n->key > key) {
            H prev{};
            n = StepPrev(p, at, n, prev, ok);
            // When the walk passes the head, `at` becomes null and the item goes to the front.
            at = prev;
        }
        // A broken link also ends the walk with a null node, so without this test the item would
        // go in at an unchecked place.
        if (!ok) return H{};
        const H h = InsertAfter(p, list, at, item);
        if (h != H{}) p.At(h)->key = key;
        return h;
    }

    static bool Remove(const P& p, Header& list, H node, Item& item) {
        if (node == H{}) return false;
        const Node* n = p.At(node);
        if (n == nullptr || !Linked(p, list, node, n)) return false;
        Unlink(p, list, n);
        // The item is copied out before the node is freed. On a false return `item` is left as it
        // was.
        item = n->item;
        p.FreeNode(node);
        return true;
    }

    // Returns a null or 0 item when nothing was removed, which looks the same as removing a node
    // that held such an item.
    static Item RemoveNode(const P& p, Header& list, H node) {
        Item item{};
        Remove(p, list, node, item);
        return item;
    }

    // Walks from the head, so the first match wins when an item is in the list twice. The
    // predicate gets the node's handle as well as the item.
    template <class Pred>
    static H Find(const P& p, const Header& list, Pred&& pred) {
        bool ok = true;
        H at = list.head;
        for (Node* n = Head(p, list, ok); n != nullptr;) {
            if (pred(n->item, at)) return at;
            H next{};
            n = StepNext(p, at, n, next, ok);
            at = next;
        }
        return H{};
    }

    // Searches from the tail, so among equal keys the last node is found: with keys 1, 3, 3 it is
    // the second 3.
    static H FindKey(const P& p, const Header& list, std::uint32_t key) {
        bool ok = true;
        H at = list.tail;
        for (Node* n = Tail(p, list, ok); n != nullptr;) {
            if (n->key == key) return at;
            H prev{};
            n = StepPrev(p, at, n, prev, ok);
            at = prev;
        }
        return H{};
    }

    // Replaces the keys with positions counted from 0 at the head, so three nodes get 0, 1, 2
    // whatever they held before. A broken link ends the pass, leaving the keys beyond it
    // unchanged.
    static void Renumber(const P& p, const Header& list) {
        bool ok = true;
        H at = list.head;
        std::uint32_t key = 0;
        for (Node* n = Head(p, list, ok); n != nullptr;) {
            n->key = key++;
            H next{};
            n = StepNext(p, at, n, next, ok);
            at = next;
        }
    }

    // Returns the result of the last callback made, or 0 if none was. Both bits may be set in one
    // result: the removal is done first, then the walk stops.
    template <class Callback>
    static std::int32_t ForEach(const P& p, Header& list, Callback&& callback, Removal removal) {
        std::int32_t last = 0;
        bool ok = true;
        if (Head(p, list, ok) == nullptr) return 0;
        H expectedPrev{};  // the last node still linked before the current one
        H at = list.head;
        while (at != H{}) {
            Node* n = p.At(at);
            // Checked by hand instead of through StepNext because the node before may just have
            // been freed. With A, B, C and B unlinked, expectedPrev stays A, and Unlink has set
            // C's prev to A, so C passes.
            if (n == nullptr || n->prev != expectedPrev) break;
            // Read before the callback, because the node may be freed before the walk moves on.
            const H next = n->next;
            if (LoadKey(n->key) == 0) {
                expectedPrev = at;
                at = next;
                continue;
            }
            const std::int32_t result = callback(n->item);
            last = result;
            if (result & kListRemove) {
                if (removal == Removal::Retire) {
                    StoreKey(n->key, 0);
                    // A retired node is still in the chain, so the next node's prev must name it.
                    expectedPrev = at;
                } else if (!Linked(p, list, at, n)) {
                    break;
                } else {
                    Unlink(p, list, n);
                    p.FreeNode(at);
                }
            } else {
                expectedPrev = at;
            }
            if (result & kListStop) break;
            // Results with neither bit set move on like 0 does: staying on the node would call
            // it again for ever.
            at = next;
        }
        return last;
    }

    // Each node is freed before its item reaches the callback. Keys are not looked at, so retired
    // nodes are handed over too. A head that fails its link check ends the loop, which would
    // otherwise never finish.
    template <class Callback>
    static void Destroy(const P& p, Header& list, Callback&& callback) {
        Item item{};
        while (list.head != H{} && Remove(p, list, list.head, item)) {
            callback(item);
        }
    }
};

using Plain = Ops<PlainPolicy>;
using Shared = Ops<SharedPolicy>;

// Null for handle 0, a misaligned handle or one the allocator does not map; the shared functions
// then return 0 or do nothing.
SharedList* MapHeader(ListAllocator& allocator, std::uint32_t list) {
    if (list == 0 || list % alignof(SharedList) != 0) return nullptr;
    return static_cast<SharedList*>(allocator.Map(list, sizeof(SharedList)));
}

}  // namespace

// ---- plain ----------------------------------------------------------------------------------

List* ListCreate(const char* name, std::uint32_t flags) {
    List* list = new (std::nothrow) List{};
    if (list == nullptr) return nullptr;
    list->name = name;
    list->flags = flags;
    return list;
}

ListNode* ListPushFront(List* list, void* item) {
    return list ? Plain::PushFront({}, *list, item) : nullptr;
}

ListNode* ListPushBack(List* list, void* item) {
    return list ? Plain::PushBack({}, *list, item) : nullptr;
}

ListNode* ListInsertBefore(List* list, ListNode* node, void* item) {
    return list ? Plain::InsertBefore({}, *list, node, item) : nullptr;
}

ListNode* ListInsertSorted(List* list, void* item, std::uint32_t key) {
    return list ? Plain::InsertSorted({}, *list, item, key) : nullptr;
}

void* ListRemoveNode(List* list, ListNode* node) {
    return list ? Plain::RemoveNode({}, *list, node) : nullptr;
}

void* ListPopFront(List* list) {
    // An empty list has a null head, which Remove refuses, so the result is null.
    return list ? Plain::RemoveNode({}, *list, list->head) : nullptr;
}

void* ListPopBack(List* list) {
    return list ? Plain::RemoveNode({}, *list, list->tail) : nullptr;
}

void ListRemoveItem(List* list, void* item) {
    if (list == nullptr) return;
    const PlainPolicy p{};
    // Removes the first match only. When there is none, Find gives null and RemoveNode does
    // nothing.
    Plain::RemoveNode(p, *list, Plain::Find(p, *list, [&](void* i, ListNode*) { return i == item; }));
}

ListNode* ListFind(List* list, ListPredicate predicate, void* context) {
    if (list == nullptr || predicate == nullptr) return nullptr;
    return Plain::Find({}, *list,
                       [&](void* item, ListNode*) { return predicate(item, context) != 0; });
}

ListNode* ListFindKey(List* list, std::uint32_t key) {
    return list ? Plain::FindKey({}, *list, key) : nullptr;
}

void ListRenumber(List* list) {
    if (list) Plain::Renumber({}, *list);
}

std::int32_t ListForEach(List* list, ListCallback callback, void* context) {
    if (list == nullptr || callback == nullptr) return 0;
    return Plain::ForEach({}, *list, [&](void* item) { return callback(item, context); },
                          Removal::Unlink);
}

void ListDestroy(List* list, ListDestroyCallback callback, void* context) {
    if (list == nullptr) return;
    Plain::Destroy({}, *list, [&](void* item) {
        if (callback) callback(item, context);
    });
    delete list;
}

// ---- shared ---------------------------------------------------------------------------------

std::uint32_t ListCreate(const char* name, std::uint32_t flags, ListAllocator& allocator) {
    const std::uint32_t list = allocator.Allocate(sizeof(SharedList));
    SharedList* header = MapHeader(allocator, list);
    // Covers both failures: no memory, where `list` is 0, and memory that cannot be mapped, which
    // has to be given back.
    if (header == nullptr) {
        if (list != 0) allocator.Free(list);
        return 0;
    }
    *header = SharedList{};
    header->flags = flags;
    if (name != nullptr) {
        const std::size_t bytes = std::strlen(name) + 1;
        const std::uint32_t copy =
            bytes <= UINT32_MAX ? allocator.Allocate(static_cast<std::uint32_t>(bytes)) : 0;
        void* text = copy != 0 ? allocator.Map(copy, bytes) : nullptr;
        if (text == nullptr) {
            if (copy != 0) allocator.Free(copy);
            // A list whose name cannot be stored is not created at all, so the header goes back
            // too.
            allocator.Free(list);
            return 0;
        }
        std::memcpy(text, name, bytes);
        header->name = copy;
    }
    return list;
}

std::uint32_t ListPushFront(std::uint32_t list, std::uint32_t item, ListAllocator& allocator) {
    SharedList* h = MapHeader(allocator, list);
    return h ? Shared::PushFront({allocator}, *h, item) : 0;
}

std::uint32_t ListPushBack(std::uint32_t list, std::uint32_t item, ListAllocator& allocator) {
    SharedList* h = MapHeader(allocator, list);
    return h ? Shared::PushBack({allocator}, *h, item) : 0;
}

std::uint32_t ListInsertBefore(std::uint32_t list, std::uint32_t node, std::uint32_t item,
                               ListAllocator& allocator) {
    SharedList* h = MapHeader(allocator, list);
    return h ? Shared::InsertBefore({allocator}, *h, node, item) : 0;
}

std::uint32_t ListInsertSorted(std::uint32_t list, std::uint32_t item, std::uint32_t key,
                               ListAllocator& allocator) {
    SharedList* h = MapHeader(allocator, list);
    return h ? Shared::InsertSorted({allocator}, *h, item, key) : 0;
}

std::uint32_t ListRemoveNode(std::uint32_t list, std::uint32_t node, ListAllocator& allocator) {
    SharedList* h = MapHeader(allocator, list);
    return h ? Shared::RemoveNode({allocator}, *h, node) : 0;
}

std::uint32_t ListPopFront(std::uint32_t list, ListAllocator& allocator) {
    SharedList* h = MapHeader(allocator, list);
    return h ? Shared::RemoveNode({allocator}, *h, h->head) : 0;
}

std::uint32_t ListPopBack(std::uint32_t list, ListAllocator& allocator) {
    SharedList* h = MapHeader(allocator, list);
    return h ? Shared::RemoveNode({allocator}, *h, h->tail) : 0;
}

void ListRemoveItem(std::uint32_t list, std::uint32_t item, ListAllocator& allocator) {
    SharedList* h = MapHeader(allocator, list);
    if (h == nullptr) return;
    const SharedPolicy p{allocator};
    Shared::RemoveNode(p, *h, Shared::Find(p, *h, [&](std::uint32_t i, std::uint32_t) {
                           return i == item;
                       }));
}

std::uint32_t ListFind(std::uint32_t list, SharedListPredicate predicate, void* context,
                       ListAllocator& allocator) {
    SharedList* h = MapHeader(allocator, list);
    if (h == nullptr || predicate == nullptr) return 0;
    return Shared::Find({allocator}, *h, [&](std::uint32_t item, std::uint32_t node) {
        return predicate(item, context, allocator, node) != 0;
    });
}

std::uint32_t ListFindKey(std::uint32_t list, std::uint32_t key, ListAllocator& allocator) {
    SharedList* h = MapHeader(allocator, list);
    return h ? Shared::FindKey({allocator}, *h, key) : 0;
}

void ListRenumber(std::uint32_t list, ListAllocator& allocator) {
    SharedList* h = MapHeader(allocator, list);
    if (h) Shared::Renumber({allocator}, *h);
}

std::int32_t ListForEach(std::uint32_t list, SharedListCallback callback, void* context,
                         ListAllocator& allocator) {
    SharedList* h = MapHeader(allocator, list);
    if (h == nullptr || callback == nullptr) return 0;
    return Shared::ForEach({allocator}, *h,
                           [&](std::uint32_t item) { return callback(item, context); },
                           Removal::Unlink);
}

// Nodes marked for removal keep their memory and their handles, so the list does not shrink here;
// they are freed when a remove, a pop or ListDestroy takes them out.
std::int32_t ListForEachRetiring(std::uint32_t list, SharedListCallback callback, void* context,
                                 ListAllocator& allocator) {
    SharedList* h = MapHeader(allocator, list);
    if (h == nullptr || callback == nullptr) return 0;
    return Shared::ForEach({allocator}, *h,
                           [&](std::uint32_t item) { return callback(item, context); },
                           Removal::Retire);
}

void ListDestroy(std::uint32_t list, SharedListDestroyCallback callback, void* context,
                 ListAllocator& allocator) {
    SharedList* h = MapHeader(allocator, list);
    if (h == nullptr) return;
    Shared::Destroy({allocator}, *h, [&](std::uint32_t item) {
        if (callback) callback(item, context);
    });
    // The name is an allocation of its own, and its handle is in the header, so it must be freed
    // before the header is.
    if (h->name != 0) allocator.Free(h->name);
    allocator.Free(list);
}

}  // namespace dsp
