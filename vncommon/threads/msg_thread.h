#pragma once
// Message threads: a thread with a queue of three-word messages {id, data, value} that it
// dispatches through per-class message maps. Posting takes its record from a fixed-size heap
// and never waits for the handler, so the audio interrupt may post and go on.
//
// Id 0 ends the thread, id 1 sets the event given as data; other ids are the owning class's.
//
// A class that overrides any of the hooks must stop the thread in its own destructor: the base
// destructor runs after the derived part is gone and the thread must not call into it then.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

#include "platform/core/types.h"
#include "platform/sync/critical_section.h"
#include "platform/sync/event.h"
#include "platform/sync/thread.h"
#include "platform/sync/thread_ref.h"
#include "vncommon/heaps/fixed_size_heap.h"

inline constexpr DWORD MSG_THREAD_QUIT = 0;
inline constexpr DWORD MSG_THREAD_SYNC = 1;

// Creation flag of Start: the thread waits for ResumeThread before it runs.
inline constexpr DWORD CREATE_SUSPENDED = 0x4;

struct CVNMessageData {
    DWORD id;
    DWORD_PTR data;
    DWORD value;
};

// The heap "CVNMessageData" that every message record comes from.
CVNFixedSizeAllocHeap& MessageDataHeap();
// A record for a queue's Add or AddFront; null when the heap has none (or size is too big).
CVNMessageData* AllocMessageData(std::size_t size = sizeof(CVNMessageData));
void FreeMessageData(CVNMessageData* message);

namespace vn_threads_detail {
// Makes the next `count` record allocations fail, for tests of the failure path.
void FailMessageAllocationsForTesting(int count);
// A sync message that was taken out of a queue without being handled.
void DiscardSyncMessage(DWORD_PTR data);
}  // namespace vn_threads_detail

// The queue of one or several message threads. Posting is safe from any thread.
class CVNMessageQueue {
public:
    CVNMessageQueue();
    // Frees every queued record.
    virtual ~CVNMessageQueue();
    CVNMessageQueue(const CVNMessageQueue&) = delete;
    CVNMessageQueue& operator=(const CVNMessageQueue&) = delete;

    // Queue a record from AllocMessageData (taking it over) at the tail or the head and wake a
    // thread. False for null.
    virtual bool Add(CVNMessageData* message);
    virtual bool AddFront(CVNMessageData* message);

    // False when no record can be had. PostFront refuses id 0: a quit cannot jump the queue.
    bool Post(DWORD id, DWORD_PTR data, DWORD value);
    bool PostFront(DWORD id, DWORD_PTR data, DWORD value);

    // The head record (the caller frees it with FreeMessageData), or null when empty.
    CVNMessageData* RemoveHead();
    // Removes a queued record (as passed to Add or seen by ForEach) without freeing it. False
    // when it is not in this queue.
    bool Remove(CVNMessageData* message);
    // Removes and frees every message whose id lies in [first, last], compared as signed
    // numbers, each handed first to `discard` (under the queue's lock) to free what its data
    // owns; how many.
    int RemoveRange(DWORD first, DWORD last, void (*discard)(const CVNMessageData&) = nullptr);
    void Clear();
    int GetCount() const;
    bool IsEmpty() const { return GetCount() == 0; }

    // Visits the queued messages from the head, under the lock; stop by returning false.
    template <class Visit>
    void ForEach(Visit&& visit) const;

    // The queue's lock: while it is held no message can be taken from the queue.
    void Lock() { lock_.Enter(); }
    void Unlock() { lock_.Leave(); }

    // Set after every post.
    platform::Event& WakeEvent() { return event_; }

    struct Node;

private:
    friend class CVNMsgThread;

    // Unlinks the messages of [first, last] up to and including the first quit (kept apart)
    // from the head; with the lock held.
    Node* TakeRangeLocked(DWORD first, DWORD last, Node*& quit);
    void LinkBackLocked(Node* node);
    // Unlinks and frees the queued sync message that carries `data`; false when there is none.
    bool RemoveSync(DWORD_PTR data);
    void Discard(Node* node);
    static Node* NextOf(const Node* node);

    mutable platform::CriticalSection lock_;
    platform::Event event_{platform::ResetMode::Auto};
    Node* head_ = nullptr;  // lock_
    Node* tail_ = nullptr;  // lock_
    int count_ = 0;         // lock_
};

class CVNMsgThread;

// Handler of a message: (data, value), on the thread object that dispatches it.
struct VNMessageMapEntry {
    DWORD id;
    void (*handler)(CVNMsgThread& thread, DWORD_PTR data, DWORD value);
};

struct VNMessageMap {
    const VNMessageMap* (*base)();  // the base class's map; the root returns itself
    const VNMessageMapEntry* entries;  // ends with an entry of id 0
};

namespace vn_threads_detail {
template <class T, void (T::*Handler)(DWORD_PTR, DWORD)>
void InvokeHandler(CVNMsgThread& thread, DWORD_PTR data, DWORD value) {
    (static_cast<T&>(thread).*Handler)(data, value);
}
}  // namespace vn_threads_detail

// In the class: VN_DECLARE_MESSAGE_MAP(). In its source:
//   VN_BEGIN_MESSAGE_MAP(CMyThread, CVNMsgThread)
//       VN_ON_MESSAGE(MSG_MY_WORK, OnWork)
//   VN_END_MESSAGE_MAP()
// with `void OnWork(DWORD_PTR data, DWORD value)` a member of CMyThread.
#define VN_DECLARE_MESSAGE_MAP()                                \
protected:                                                      \
    static const VNMessageMap* GetThisMessageMap();             \
    const VNMessageMap* GetMessageMap() const override;         \
                                                                \
private:

#define VN_BEGIN_MESSAGE_MAP(Class, Base)                                             \
    const VNMessageMap* Class::GetMessageMap() const { return GetThisMessageMap(); } \
    const VNMessageMap* Class::GetThisMessageMap() {                                  \
        using ThisClass = Class;                                                      \
        using BaseClass = Base;                                                       \
        static const VNMessageMapEntry entries[] = {
#define VN_ON_MESSAGE(id, handler) \
    {static_cast<DWORD>(id), &vn_threads_detail::InvokeHandler<ThisClass, &ThisClass::handler>},
#define VN_END_MESSAGE_MAP()                                                    \
    { 0, nullptr }                                                              \
    }                                                                           \
    ;                                                                           \
    static const VNMessageMap map{&BaseClass::GetThisMessageMap, entries};     \
    return &map;                                                                \
    }

class CVNMsgThread {
public:
    // States passed to OnStateChange.
    enum State { StateStarting = 0, StateWaiting = 1, StateProcessing = 2, StateEnding = 3 };

    // With its own queue.
    CVNMsgThread();
    // On a given queue, owned (deleted with the thread) or shared; a null queue makes an owned
    // one.
    CVNMsgThread(CVNMessageQueue* queue, bool ownsQueue);
    // Stops the thread and waits for it before the queue goes.
    virtual ~CVNMsgThread();
    CVNMsgThread(const CVNMsgThread&) = delete;
    CVNMsgThread& operator=(const CVNMsgThread&) = delete;

    // Starts the thread (CREATE_SUSPENDED: it waits for ResumeThread). `alertable`: its waits
    // run procedures queued to it (timer completions). `initializeCom` is accepted for callers
    // that ask for a component apartment; threads here need none. False when already running
    // or when no thread can be made.
    bool Start(DWORD creationFlags = 0, std::size_t stackSize = 0, bool alertable = false,
               bool initializeCom = false);
    bool ResumeThread();

    // Ends the thread and waits until it is gone, however long its current handler takes (the
    // wait is reported through the debug output after a few seconds). From the thread itself
    // it only asks the thread to end and answers false.
    virtual bool Stop();

    // False without a queue or when no record can be had. PostFront refuses id 0.
    bool Post(DWORD id, DWORD_PTR data = 0, DWORD value = 0);
    bool PostFront(DWORD id, DWORD_PTR data = 0, DWORD value = 0);

    // Waits until everything queued before has been handled: true once it has; false on
    // time-out (INFINITE waits for ever), when the thread is not running or ends first, when
    // called from the thread itself, or when the post fails.
    bool Synchronize(DWORD milliseconds);

    // Removes and frees the queued messages of ids in [first, last], each handed first to
    // `discard` to free what its data owns; how many (0 without queue).
    int RemoveMessages(DWORD first, DWORD last,
                       void (*discard)(const CVNMessageData&) = nullptr);

    // Handles the queued messages of ids in [first, last] now, in the calling thread, holding
    // the queue's lock so that the thread takes none meanwhile. A quit message ends the walk
    // and goes to the tail of the queue.
    void DispatchPending(DWORD first, DWORD last);

    bool IsRunning() const;
    DWORD GetThreadId() const { return threadId_.load(std::memory_order_acquire); }
    platform::ThreadRef GetThreadRef() const;
    CVNMessageQueue* GetQueue() const { return queue_; }

protected:
    virtual bool OnInit() { return true; }
    virtual DWORD OnExit() { return 0; }
    virtual void OnBeforeDispatch(DWORD /*id*/) {}
    virtual void OnAfterDispatch(DWORD /*id*/) {}
    virtual void OnStateChange(int /*state*/) {}
    virtual const VNMessageMap* GetMessageMap() const;
    static const VNMessageMap* GetThisMessageMap();

    // Finds the id in the map chain from the most derived class and calls its handler between
    // OnBeforeDispatch and OnAfterDispatch; an id that no map handles is dropped.
    void Dispatch(const CVNMessageData& message);

private:
    void OnSync(DWORD_PTR data, DWORD value);
    DWORD ThreadProc();
    bool OnOwnThread() const;
    std::shared_ptr<platform::Thread> CurrentThread() const;

    CVNMessageQueue* queue_;
    bool ownsQueue_;
    platform::Event stopEvent_{platform::ResetMode::Auto};
    std::atomic<bool> stopRequested_{false};
    mutable std::mutex threadMutex_;
    std::shared_ptr<platform::Thread> thread_;  // threadMutex_
    std::atomic<DWORD> threadId_{0};
    bool alertable_ = false;
    bool initializeCom_ = false;
};

template <class Visit>
void CVNMessageQueue::ForEach(Visit&& visit) const {
    std::lock_guard lock(lock_);
    for (const Node* node = head_; node != nullptr; node = NextOf(node)) {
        if (!visit(*reinterpret_cast<const CVNMessageData*>(node))) break;
    }
}
