/*
 * Runs worker threads that take small records from a linked queue and hand them to handlers found
 * through a chain of message maps. Posting fills a record from a fixed-size heap, links it under
 * the queue's lock and sets an auto-reset event; the thread wakes, copies and frees each record,
 * then dispatches the copy until the queue is empty. Stopping uses a flag checked between messages
 * and an event that ends the wait, so messages may stay queued. Synchronize posts a message
 * carrying an event, and a process-wide set settles who deletes that event when the waiter gives
 * up first.
 */
#include "vncommon/threads/msg_thread.h"

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_set>

#include "platform/core/hresult.h"
#include "platform/sync/debug_output.h"
#include "platform/sync/wait.h"

struct CVNMessageQueue::Node {
    CVNMessageData message;  // first, so a record and its node share one address
    Node* prev;
    Node* next;
};

namespace {

using Node = CVNMessageQueue::Node;

// How many of the coming AllocMessageData calls must still fail; at zero allocation works
// normally.
std::atomic<int> g_failAllocations{0};

// Events of Synchronize calls that gave up waiting. Whoever is last to touch one (the handler
// that sets it, or the queue that drops its message unhandled) deletes it.
struct AbandonedSyncEvents {
    // Also held while a handler sets an event, so a waiter that wakes from it cannot delete the
    // event before Set has returned.
    std::mutex mutex;
    std::unordered_set<platform::Event*> events;
};

AbandonedSyncEvents& Abandoned() {
    static AbandonedSyncEvents abandoned;
    return abandoned;
}

// Both bounds are inclusive and compared as signed numbers: id 0xFFFFFFFF counts as -1, so it lies
// within [-5, 10] but not within [0, 10]. A range whose first exceeds its last matches nothing.
bool InRange(DWORD id, DWORD first, DWORD last) {
    const auto signedId = static_cast<LONG>(id);
    return signedId >= static_cast<LONG>(first) && signedId <= static_cast<LONG>(last);
}

// Valid only for records from AllocMessageData, which have room for the links behind the message.
Node* AsNode(CVNMessageData* message) { return reinterpret_cast<Node*>(message); }

// Only decides when Stop reports a slow handler; it does not limit how long Stop waits.
constexpr auto kStopReportDelay = std::chrono::seconds(5);

}  // namespace

CVNFixedSizeAllocHeap& MessageDataHeap() {
    // Blocks hold a whole node, links included, so putting a record into a queue needs no further
    // allocation.
    static CVNFixedSizeAllocHeap heap(sizeof(Node), u"CVNMessageData");
    return heap;
}

// The size is only checked against the limit; whatever is asked for, a full node is allocated.
CVNMessageData* AllocMessageData(std::size_t size) {
    if (size > sizeof(CVNMessageData)) return nullptr;
    int failures = g_failAllocations.load();
    // A failed exchange reloads the count, so the loop ends either with one failure claimed or
    // with none left. With a count of 2, the first call swaps 2 for 1, keeps failures at 2 and
    // returns null; the second does the same with 1, and the third finds 0 and allocates.
    while (failures > 0 && !g_failAllocations.compare_exchange_weak(failures, failures - 1)) {
    }
    if (failures > 0) return nullptr;
    void* memory = MessageDataHeap().Alloc(sizeof(Node));
    if (memory == nullptr) return nullptr;
    // The message starts zeroed, and id 0 is MSG_THREAD_QUIT, so the caller must fill the record
    // before queueing it.
    Node* node = new (memory) Node{};
    return &node->message;
}

void FreeMessageData(CVNMessageData* message) { MessageDataHeap().Free(message); }

namespace vn_threads_detail {

void FailMessageAllocationsForTesting(int count) { g_failAllocations.store(count); }

// Deletes the event only if its waiter has already given up. An event that is not in the set is
// left alone, because its Synchronize call may still be waiting on it.
void DiscardSyncMessage(DWORD_PTR data) {
    auto* event = reinterpret_cast<platform::Event*>(data);
    AbandonedSyncEvents& abandoned = Abandoned();
    std::lock_guard lock(abandoned.mutex);
    if (abandoned.events.erase(event) != 0) delete event;
}

}  // namespace vn_threads_detail

// ---- CVNMessageQueue ----------------------------------------------------------------------

CVNMessageQueue::CVNMessageQueue() {
    // Made before any queue, so they outlive every queue, static ones included.
    MessageDataHeap();
    Abandoned();
}

CVNMessageQueue::~CVNMessageQueue() { Clear(); }

Node* CVNMessageQueue::NextOf(const Node* node) { return node->next; }

bool CVNMessageQueue::Add(CVNMessageData* message) {
    if (message == nullptr) return false;
    Node* node = AsNode(message);
    {
        std::lock_guard lock(lock_);
        // In an empty queue both ends are null, so the node becomes head and tail at once.
        node->prev = tail_;
        node->next = nullptr;
        (tail_ ? tail_->next : head_) = node;
        tail_ = node;
        ++count_;
    }
    // Set after the lock is released, so the woken thread need not run straight into it. Several
    // posts may merge into one wake-up, which is why ThreadProc drains the queue instead of taking
    // one message per wake.
    event_.Set();
    return true;
}

bool CVNMessageQueue::AddFront(CVNMessageData* message) {
    if (message == nullptr) return false;
    Node* node = AsNode(message);
    {
        std::lock_guard lock(lock_);
        node->prev = nullptr;
        node->next = head_;
        (head_ ? head_->prev : tail_) = node;
        head_ = node;
        ++count_;
    }
    event_.Set();
    return true;
}

bool CVNMessageQueue::Post(DWORD id, DWORD_PTR data, DWORD value) {
    CVNMessageData* message = AllocMessageData();
    if (message == nullptr) return false;
    *message = {id, data, value};
    return Add(message);
}

bool CVNMessageQueue::PostFront(DWORD id, DWORD_PTR data, DWORD value) {
    // Refused here, before a record is taken; AddFront itself does not look at the id.
    if (id == MSG_THREAD_QUIT) return false;
    CVNMessageData* message = AllocMessageData();
    if (message == nullptr) return false;
    *message = {id, data, value};
    return AddFront(message);
}

CVNMessageData* CVNMessageQueue::RemoveHead() {
    std::lock_guard lock(lock_);
    Node* node = head_;
    if (node == nullptr) return nullptr;
    head_ = node->next;
    (head_ ? head_->prev : tail_) = nullptr;
    --count_;
    return &node->message;
}

// Searches the list by address and never reads the given record, so one that is not queued here
// simply yields false. The cost grows with the queue's length.
bool CVNMessageQueue::Remove(CVNMessageData* message) {
    if (message == nullptr) return false;
    Node* target = AsNode(message);
    std::lock_guard lock(lock_);
    for (Node* node = head_; node != nullptr; node = node->next) {
        if (node != target) continue;
        (node->prev ? node->prev->next : head_) = node->next;
        (node->next ? node->next->prev : tail_) = node->prev;
        --count_;
        return true;
    }
    return false;
}

// The caller must have unlinked the node already, since its memory goes back to the heap here.
void CVNMessageQueue::Discard(Node* node) {
    if (node->message.id == MSG_THREAD_SYNC) vn_threads_detail::DiscardSyncMessage(node->message.data);
    FreeMessageData(&node->message);
}

int CVNMessageQueue::RemoveRange(DWORD first, DWORD last,
                                 void (*discard)(const CVNMessageData&)) {
    std::lock_guard lock(lock_);
    int removed = 0;
    Node* node = head_;
    while (node != nullptr) {
        // Read before the node is freed. It also means that discard must not remove messages from
        // this queue, or the saved pointer could go stale.
        Node* next = node->next;
        if (InRange(node->message.id, first, last)) {
            (node->prev ? node->prev->next : head_) = next;
            (next ? next->prev : tail_) = node->prev;
            --count_;
            if (discard != nullptr) discard(node->message);
            Discard(node);
            ++removed;
        }
        node = next;
    }
    return removed;
}

// Apart from the events of sync messages, nothing that a data word points to is freed. Owners of
// such data should call RemoveRange with a discard function first.
void CVNMessageQueue::Clear() {
    std::lock_guard lock(lock_);
    while (head_ != nullptr) {
        Node* node = head_;
        head_ = node->next;
        Discard(node);
    }
    tail_ = nullptr;
    count_ = 0;
}

int CVNMessageQueue::GetCount() const {
    std::lock_guard lock(lock_);
    return count_;
}

// Messages behind the first quit stay queued even when their id matches. With ids 5, 9, 0, 5 and
// the range [5, 5], the first 5 is returned, quit receives the 0, and 9, 5 remain.
Node* CVNMessageQueue::TakeRangeLocked(DWORD first, DWORD last, Node*& quit) {
    Node* taken = nullptr;
    Node* takenTail = nullptr;
    quit = nullptr;
    Node* node = head_;
    while (node != nullptr && quit == nullptr) {
        Node* next = node->next;
        const DWORD id = node->message.id;
        if (id == MSG_THREAD_QUIT || InRange(id, first, last)) {
            (node->prev ? node->prev->next : head_) = next;
            (next ? next->prev : tail_) = node->prev;
            --count_;
            // Clearing the links makes the returned chain end in null and separates it from the
            // queue.
            node->prev = node->next = nullptr;
            if (id == MSG_THREAD_QUIT) {
                quit = node;
            } else {
                (takenTail ? takenTail->next : taken) = node;
                takenTail = node;
            }
        }
        node = next;
    }
    return taken;
}

// Add takes the lock again, so this relies on the lock letting its holder enter a second time. The
// quit goes to the tail and the thread is woken for it.
void CVNMessageQueue::LinkBackLocked(Node* node) { Add(&node->message); }

// Frees the record but not the event, which the caller still owns and deletes.
bool CVNMessageQueue::RemoveSync(DWORD_PTR data) {
    std::lock_guard lock(lock_);
    for (Node* node = head_; node != nullptr; node = node->next) {
        if (node->message.id != MSG_THREAD_SYNC || node->message.data != data) continue;
        (node->prev ? node->prev->next : head_) = node->next;
        (node->next ? node->next->prev : tail_) = node->prev;
        --count_;
        FreeMessageData(&node->message);
        return true;
    }
    return false;
}

// ---- CVNMsgThread -------------------------------------------------------------------------

const VNMessageMap* CVNMsgThread::GetThisMessageMap() {
    // The root map: its base function returns the map itself, which is how Dispatch knows that the
    // chain ends. Id 0 closes the entry list, so a quit can never be mapped to a handler.
    static const VNMessageMapEntry entries[] = {
        {MSG_THREAD_SYNC, &vn_threads_detail::InvokeHandler<CVNMsgThread, &CVNMsgThread::OnSync>},
        {0, nullptr},
    };
    static const VNMessageMap map{&CVNMsgThread::GetThisMessageMap, entries};
    return &map;
}

const VNMessageMap* CVNMsgThread::GetMessageMap() const { return GetThisMessageMap(); }

CVNMsgThread::CVNMsgThread() : CVNMsgThread(nullptr, true) {}

CVNMsgThread::CVNMsgThread(CVNMessageQueue* queue, bool ownsQueue)
    : queue_(queue ? queue : new CVNMessageQueue), ownsQueue_(queue ? ownsQueue : true) {}

CVNMsgThread::~CVNMsgThread() {
    // The thread uses the queue until its very end, so it must be gone before the queue is
    // deleted. Called from a destructor, this runs this class's own Stop, not an override.
    Stop();
    if (ownsQueue_) delete queue_;
}

bool CVNMsgThread::Start(DWORD creationFlags, std::size_t stackSize, bool alertable,
                         bool initializeCom) {
    std::lock_guard lock(threadMutex_);
    if (thread_ && !thread_->HasEnded()) return false;
    // A thread that ended by itself, for example after a quit message, is still held here and is
    // joined before it is replaced.
    if (thread_) {
        thread_->Join();
        thread_.reset();
    }
    alertable_ = alertable;
    initializeCom_ = initializeCom;
    // An earlier Stop may have left both the flag and the event set; they are cleared before the
    // new thread exists, or it would end at once.
    stopRequested_.store(false);
    stopEvent_.Reset();
    auto options = platform::ThreadOptions()
                       .Suspended((creationFlags & CREATE_SUSPENDED) != 0)
                       .StackSize(stackSize)
                       .Name("VNMsgThread");
    std::unique_ptr<platform::Thread> thread =
        platform::Thread::Start([this] { return ThreadProc(); }, std::move(options));
    if (!thread) return false;
    // ThreadProc stores the same id itself, since it may run before this line does. Storing it
    // here as well makes the id known while the thread is still suspended.
    threadId_.store(thread->Id(), std::memory_order_release);
    thread_ = std::move(thread);
    return true;
}

bool CVNMsgThread::ResumeThread() {
    const std::shared_ptr<platform::Thread> thread = CurrentThread();
    return thread && thread->Resume() > 0;
}

// Returns a shared reference, so callers can wait on the thread without holding threadMutex_ and
// the object survives a concurrent Stop.
std::shared_ptr<platform::Thread> CVNMsgThread::CurrentThread() const {
    std::lock_guard lock(threadMutex_);
    return thread_;
}

bool CVNMsgThread::IsRunning() const {
    const std::shared_ptr<platform::Thread> thread = CurrentThread();
    return thread && !thread->HasEnded();
}

platform::ThreadRef CVNMsgThread::GetThreadRef() const {
    const std::shared_ptr<platform::Thread> thread = CurrentThread();
    return thread ? thread->Ref() : platform::ThreadRef();
}

bool CVNMsgThread::OnOwnThread() const {
    // Id 0 means that no thread is recorded.
    return GetThreadId() != 0 && GetThreadId() == platform::CurrentThreadId();
}

bool CVNMsgThread::Stop() {
    const std::shared_ptr<platform::Thread> thread = CurrentThread();
    if (!thread) return true;
    // The flag ends the loop that drains the queue, and the event ends the wait for messages; the
    // thread can be in either place.
    stopRequested_.store(true);
    stopEvent_.Set();
    // Waiting for itself would never end. The thread object stays in place, to be joined by a
    // later Stop from another thread or by the next Start.
    if (OnOwnThread()) return false;
    // A thread created suspended must still run to its end before its queue can go.
    thread->Resume();
    if (thread->Wait(kStopReportDelay).status == platform::WaitStatus::Timeout) {
        platform::DebugOutput("message thread " + std::to_string(thread->Id()) +
                              " is still in a handler; waiting for it to end\n");
        thread->Wait();
    }
    thread->Join();
    std::lock_guard lock(threadMutex_);
    // The mutex was not held during the wait, so another Stop may have cleared the thread and a
    // Start replaced it; a newer thread must not be dropped.
    if (thread_ == thread) {
        thread_.reset();
        threadId_.store(0, std::memory_order_release);
    }
    return true;
}

bool CVNMsgThread::Post(DWORD id, DWORD_PTR data, DWORD value) {
    return queue_ != nullptr && queue_->Post(id, data, value);
}

bool CVNMsgThread::PostFront(DWORD id, DWORD_PTR data, DWORD value) {
    return queue_ != nullptr && queue_->PostFront(id, data, value);
}

bool CVNMsgThread::Synchronize(DWORD milliseconds) {
    const std::shared_ptr<platform::Thread> thread = CurrentThread();
    // On its own thread the call would wait for a message that only this thread can handle.
    if (queue_ == nullptr || !thread || thread->HasEnded() || OnOwnThread()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // Manual reset keeps the event set once handled, so IsSet below can still see it after the
    // wait has timed out.
    auto* event = new (std::nothrow) platform::Event(platform::ResetMode::Manual);
    if (event == nullptr) return false;
    CVNMessageData* message = AllocMessageData();
    if (message == nullptr) {
        delete event;
        return false;
    }
    *message = {MSG_THREAD_SYNC, reinterpret_cast<DWORD_PTR>(event), 0};
    queue_->Add(message);

    // Waiting on the thread as well keeps an infinite wait from hanging when the thread ends
    // before it reaches the message.
    const platform::WaitResult result =
        platform::WaitAny({event, thread.get()}, platform::FromWin32Timeout(milliseconds));
    if (result.status == platform::WaitStatus::Signaled && result.index == 0) {
        // The handler set it under the lock below and is done with it.
        std::lock_guard lock(Abandoned().mutex);
        delete event;
        return true;
    }
    // Still queued: take it back, and nobody else will touch the event. Found by its event,
    // not by the record: a record the thread has taken is freed before it is handled, and its
    // address may already carry someone else's message.
    if (queue_->RemoveSync(reinterpret_cast<DWORD_PTR>(event))) {
        delete event;
        SetLastError(ERROR_TIMEOUT);
        return false;
    }
    // Already taken by the thread: whoever comes last deletes the event.
    AbandonedSyncEvents& abandoned = Abandoned();
    std::lock_guard lock(abandoned.mutex);
    // Under this mutex OnSync has either set the event already, which counts as success even
    // though the wait had run out, or will find the event in the set and delete it.
    if (event->IsSet()) {
        delete event;
        return true;
    }
    abandoned.events.insert(event);
    SetLastError(ERROR_TIMEOUT);
    return false;
}

void CVNMsgThread::OnSync(DWORD_PTR data, DWORD) {
    auto* event = reinterpret_cast<platform::Event*>(data);
    if (event == nullptr) return;
    AbandonedSyncEvents& abandoned = Abandoned();
    std::lock_guard lock(abandoned.mutex);
    // Set and the look-up share one locked section, so the waiter sees either both done or
    // neither.
    event->Set();
    if (abandoned.events.erase(event) != 0) delete event;
}

int CVNMsgThread::RemoveMessages(DWORD first, DWORD last,
                                 void (*discard)(const CVNMessageData&)) {
    return queue_ == nullptr ? 0 : queue_->RemoveRange(first, last, discard);
}

// Handlers run in the calling thread with the queue's lock held, so posts from other threads wait
// until they finish. A message the thread took earlier may still be in its handler at the same
// time.
void CVNMsgThread::DispatchPending(DWORD first, DWORD last) {
    if (queue_ == nullptr) return;
    std::lock_guard lock(queue_->lock_);
    Node* quit = nullptr;
    Node* node = queue_->TakeRangeLocked(first, last, quit);
    while (node != nullptr) {
        Node* next = node->next;
        // The copy lets the record be freed before the handler runs, so a handler that posts can
        // reuse it.
        const CVNMessageData message = node->message;
        FreeMessageData(&node->message);
        Dispatch(message);
        node = next;
    }
    if (quit != nullptr) queue_->LinkBackLocked(quit);
}

// The most derived map is searched first and the first match ends the search, so a derived entry
// for an id hides the base class's entry for it.
void CVNMsgThread::Dispatch(const CVNMessageData& message) {
    const VNMessageMap* map = GetMessageMap();
    while (map != nullptr) {
        for (const VNMessageMapEntry* entry = map->entries; entry->id != 0; ++entry) {
            if (entry->id != message.id) continue;
            OnBeforeDispatch(message.id);
            entry->handler(*this, message.data, message.value);
            OnAfterDispatch(message.id);
            return;
        }
        const VNMessageMap* base = map->base();
        map = base == map ? nullptr : base;
    }
}

DWORD CVNMsgThread::ThreadProc() {
    threadId_.store(platform::CurrentThreadId(), std::memory_order_release);
    if (queue_ == nullptr) return 2;
    OnStateChange(StateStarting);
    OnInit();
    // The order matters: index 0 is the queue, and any other signalled index ends the loop below.
    // Messages posted before the thread started have left the wake event set, so the first wait
    // returns at once.
    platform::Waitable* const objects[] = {&queue_->WakeEvent(), &stopEvent_};
    bool running = true;
    while (running) {
        OnStateChange(StateWaiting);
        const platform::WaitResult result =
            platform::WaitAny(objects, platform::kInfinite, alertable_);
        // An alertable wait also returns after running a queued procedure; no message is implied,
        // so it waits again.
        if (result.status == platform::WaitStatus::IoCompletion) continue;
        if (result.status != platform::WaitStatus::Signaled || result.index != 0) break;
        OnStateChange(StateProcessing);
        // Everything queued is handled before the next wait, unless the thread is asked to end.
        while (!stopRequested_.load()) {
            CVNMessageData* record = queue_->RemoveHead();
            // Normal on a wake-up whose messages were already taken by DispatchPending or by
            // another thread on the queue.
            if (record == nullptr) break;
            const CVNMessageData message = *record;
            FreeMessageData(record);
            // The quit record is used up here, so on a shared queue each quit ends one thread.
            if (message.id == MSG_THREAD_QUIT) {
                running = false;
                break;
            }
            Dispatch(message);
        }
        if (stopRequested_.load()) running = false;
    }
    // What is left may be for another thread on the same queue.
    if (!queue_->IsEmpty()) queue_->WakeEvent().Set();
    OnStateChange(StateEnding);
    OnExit();
    return 0;
}
