#pragma once
// Block allocation for lists: nodes are carved from blocks chained through their first word,
// so a list allocates once per block and frees everything at once.

#include <cstddef>
#include <new>

#include "platform/core/types.h"

// Offset of the elements in a block, after the link to the previous block.
inline constexpr std::size_t VNAL_LIST_BLOCK_HEADER = sizeof(void*);

// Allocates count * elementSize bytes after the link word, puts the block in front of *chain
// and returns it. Null when the size overflows or memory runs out.
void* VNAL_ListNewBlock(void** chain, UINT count, UINT elementSize);
// Frees a chain block by block.
void FreeBlockChain(void* chain);

// A doubly linked list of values whose nodes come from blocks of `blockSize` nodes. Freed
// nodes are reused; blocks go only when the list does.
template <class T>
class VNAL_List {
    struct Node {
        Node* next;
        Node* prev;
        T value;
    };

public:
    using POSITION = void*;

    explicit VNAL_List(UINT blockSize = 10) : blockSize_(blockSize ? blockSize : 1) {}
    ~VNAL_List() {
        RemoveAll();
        FreeBlockChain(blocks_);
    }
    VNAL_List(const VNAL_List&) = delete;
    VNAL_List& operator=(const VNAL_List&) = delete;

    std::size_t GetCount() const { return count_; }
    bool IsEmpty() const { return count_ == 0; }

    // Callers check IsEmpty first.
    T& GetHead() { return head_->value; }
    T& GetTail() { return tail_->value; }

    // Null when no node could be had.
    POSITION AddHead(const T& value) {
        Node* node = NewNode(value);
        if (!node) return nullptr;
        node->next = head_;
        if (head_) head_->prev = node; else tail_ = node;
        head_ = node;
        return node;
    }
    POSITION AddTail(const T& value) {
        Node* node = NewNode(value);
        if (!node) return nullptr;
        node->prev = tail_;
        if (tail_) tail_->next = node; else head_ = node;
        tail_ = node;
        return node;
    }
    T RemoveHead() { return Take(head_); }
    T RemoveTail() { return Take(tail_); }
    void RemoveAt(POSITION position) { Take(static_cast<Node*>(position)); }
    void RemoveAll() {
        while (head_) Take(head_);
    }

    POSITION GetHeadPosition() const { return head_; }
    POSITION GetTailPosition() const { return tail_; }
    // Returns the value at `position` and moves it on (null past the end).
    T& GetNext(POSITION& position) {
        Node* node = static_cast<Node*>(position);
        position = node->next;
        return node->value;
    }
    T& GetPrev(POSITION& position) {
        Node* node = static_cast<Node*>(position);
        position = node->prev;
        return node->value;
    }
    T& GetAt(POSITION position) { return static_cast<Node*>(position)->value; }

private:
    Node* NewNode(const T& value) {
        if (!free_) {
            auto* block = static_cast<unsigned char*>(
                VNAL_ListNewBlock(&blocks_, blockSize_, static_cast<UINT>(sizeof(Node))));
            if (!block) return nullptr;
            auto* nodes = reinterpret_cast<Node*>(block + VNAL_LIST_BLOCK_HEADER);
            for (UINT i = 0; i < blockSize_; ++i) {
                nodes[i].next = free_;
                free_ = &nodes[i];
            }
        }
        Node* node = free_;
        free_ = node->next;
        ::new (static_cast<void*>(&node->value)) T(value);
        node->next = node->prev = nullptr;
        ++count_;
        return node;
    }
    T Take(Node* node) {
        if (node->prev) node->prev->next = node->next; else head_ = node->next;
        if (node->next) node->next->prev = node->prev; else tail_ = node->prev;
        T value = static_cast<T&&>(node->value);
        node->value.~T();
        node->next = free_;
        free_ = node;
        --count_;
        return value;
    }

    // The nodes start right after the link word of a block.
    static_assert(alignof(Node) <= VNAL_LIST_BLOCK_HEADER, "over-aligned list values");

    const UINT blockSize_;
    void* blocks_ = nullptr;
    Node* free_ = nullptr;
    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    std::size_t count_ = 0;
};
