#pragma once
// Lists whose nodes come from one pool allocated up front, so that moving an entry from one
// list to another, or taking it out, never allocates or frees memory: a period can shuffle
// packets between a track's lists as often as it likes. A node is allocated when an entry
// enters the engine and freed when the entry leaves it; in between it is linked into at most
// one list, or held on its own (a track's current packet).
//
// Not thread-safe: every list of one pool is changed under one lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace kivo {

inline constexpr std::int32_t kNoNode = -1;

template <class T>
class PoolList;

template <class T>
class NodePool {
public:
    // Capacity() is 0 when the nodes cannot be had.
    explicit NodePool(std::size_t capacity) {
        if (capacity == 0 || capacity > static_cast<std::size_t>(INT32_MAX)) return;
        nodes_.reset(new (std::nothrow) Node[capacity]);
        if (!nodes_) return;
        capacity_ = capacity;
        for (std::size_t i = capacity; i-- > 0;) {
            nodes_[i].next = free_;
            free_ = static_cast<std::int32_t>(i);
        }
        available_ = capacity;
    }
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

    // A node holding `value`, unlinked; kNoNode when the pool is exhausted.
    std::int32_t Allocate(const T& value) {
        if (free_ == kNoNode) return kNoNode;
        const std::int32_t node = free_;
        free_ = nodes_[node].next;
        nodes_[node].value = value;
        nodes_[node].prev = nodes_[node].next = kNoNode;
        --available_;
        return node;
    }
    // The node must be unlinked.
    void Free(std::int32_t node) {
        nodes_[node].next = free_;
        free_ = node;
        ++available_;
    }

    T& operator[](std::int32_t node) { return nodes_[node].value; }
    const T& operator[](std::int32_t node) const { return nodes_[node].value; }

    std::size_t Capacity() const { return capacity_; }
    std::size_t Available() const { return available_; }

private:
    friend class PoolList<T>;
    struct Node {
        T value{};
        std::int32_t prev = kNoNode;
        std::int32_t next = kNoNode;
    };
    std::unique_ptr<Node[]> nodes_;
    std::size_t capacity_ = 0;
    std::size_t available_ = 0;
    std::int32_t free_ = kNoNode;
};

// A doubly linked list of nodes of one pool.
template <class T>
class PoolList {
public:
    PoolList() = default;
    explicit PoolList(NodePool<T>* pool) : pool_(pool) {}
    void Bind(NodePool<T>* pool) { pool_ = pool; }

    bool IsEmpty() const { return head_ == kNoNode; }
    std::size_t Count() const { return count_; }
    std::int32_t Head() const { return head_; }
    std::int32_t Tail() const { return tail_; }
    std::int32_t Next(std::int32_t node) const { return pool_->nodes_[node].next; }
    std::int32_t Prev(std::int32_t node) const { return pool_->nodes_[node].prev; }
    T& operator[](std::int32_t node) { return (*pool_)[node]; }

    void PushFront(std::int32_t node) {
        auto& n = pool_->nodes_[node];
        n.prev = kNoNode;
        n.next = head_;
        if (head_ != kNoNode) pool_->nodes_[head_].prev = node; else tail_ = node;
        head_ = node;
        ++count_;
    }
    void PushBack(std::int32_t node) {
        auto& n = pool_->nodes_[node];
        n.next = kNoNode;
        n.prev = tail_;
        if (tail_ != kNoNode) pool_->nodes_[tail_].next = node; else head_ = node;
        tail_ = node;
        ++count_;
    }
    // Unlinks and returns the node (kNoNode for an empty list); the node stays allocated.
    std::int32_t PopFront() { return head_ == kNoNode ? kNoNode : Unlink(head_); }
    std::int32_t PopBack() { return tail_ == kNoNode ? kNoNode : Unlink(tail_); }
    std::int32_t Unlink(std::int32_t node) {
        auto& n = pool_->nodes_[node];
        if (n.prev != kNoNode) pool_->nodes_[n.prev].next = n.next; else head_ = n.next;
        if (n.next != kNoNode) pool_->nodes_[n.next].prev = n.prev; else tail_ = n.prev;
        n.prev = n.next = kNoNode;
        --count_;
        return node;
    }

private:
    NodePool<T>* pool_ = nullptr;
    std::int32_t head_ = kNoNode;
    std::int32_t tail_ = kNoNode;
    std::size_t count_ = 0;
};

}  // namespace kivo
