/*
 * Writes errors to the event log and, on request, hands their text to a background thread that
 * shows it in message boxes. Report formats the text, passes it to ShowMessage and then writes the
 * event on the caller's thread, whatever became of the box. ShowMessage only appends to a
 * BoxQueue, whose worker runs BoxQueue::Run and takes the boxes in order. The queue's mutex guards
 * the pending list, both flags and the start of the worker, and one condition variable serves both
 * the worker and WaitForMessageBoxes.
 */
#include "vncommon/messages/message.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/core/format.h"
#include "platform/core/wstring.h"
#include "platform/eventlog/message_box.h"
#include "platform/sync/debug_output.h"

namespace {

// Last resort for a box that will not appear: its caption and text go to the debug output with the
// reason, so the message is not lost without trace.
void WriteUnshown(const platform::MessageBoxRequest& box, const char* why) {
    platform::DebugOutput("message box not shown (" + std::string(why) + "): " +
                          platform::Utf16ToUtf8(box.caption) + ": " +
                          platform::Utf16ToUtf8(box.text) + "\n");
}

}  // namespace

// Held by unique_ptr, so its address stays fixed for the worker, which keeps a raw pointer to it
// until the destructor joins.
struct CMessage::BoxQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<platform::MessageBoxRequest> pending;
    bool showing = false;
    bool stopping = false;
    std::thread worker;

    ~BoxQueue() {
        {
            std::lock_guard lock(mutex);
            // Set under the mutex, so the worker cannot miss it between testing its condition and
            // going to sleep.
            stopping = true;
        }
        changed.notify_all();
        // Waits for a box still on display, so destruction lasts until ShowMessageBox returns.
        // After the join no other thread runs the queue, and the leftover boxes are read without
        // the lock.
        if (worker.joinable()) worker.join();
        for (const auto& box : pending) WriteUnshown(box, "shutting down");
    }

    void Run() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stopping || !pending.empty(); });
            if (stopping) return;
            platform::MessageBoxRequest box = std::move(pending.front());
            pending.pop_front();
            // Set under the same lock as the pop; otherwise WaitForMessageBoxes could see an empty
            // list while this box is still on its way to the screen.
            showing = true;
            // ShowMessageBox may block for as long as the user likes, so the lock is dropped to
            // let ShowMessage go on queueing.
            lock.unlock();
            platform::ShowMessageBox(box.owner, box.text, box.caption, box.style);
            lock.lock();
            showing = false;
            changed.notify_all();
        }
    }
};

CMessage::CMessage() : CMessage(kTarnEventSource) {}

CMessage::CMessage(std::u16string_view sourceName)
    : source_(sourceName, TarnMessageTable()), boxes_(std::make_unique<BoxQueue>()) {
    if (!source_.IsOpen()) source_ = platform::EventSource(kTarnEventSource, TarnMessageTable());
}

CMessage::~CMessage() = default;

CMessage& CMessage::Instance() {
    static CMessage message;
    return message;
}

BOOL CMessage::Report(const void* owner, WORD type, DWORD code, BOOL show,
                      std::span<const std::u16string_view> inserts) {
    if (show) {
        std::u16string text = FormatMessage(code, inserts);
        // A code without text still tells the user something.
        if (text.empty()) text = platform::FormatW(u"0x%08X\r\n", code);
        ShowMessage(owner, type, text);
    }
    return source_.Report(type, 0, code, inserts);
}

std::u16string CMessage::FormatMessage(DWORD code, std::span<const std::u16string_view> inserts,
                                       platform::LANGID language) const {
    return source_.FormatMessage(code, inserts, language);
}

UINT CMessage::MessageBoxStyle(WORD type) {
    UINT icon = 0;
    switch (type) {
        case platform::EVENTLOG_SUCCESS:
        case platform::EVENTLOG_INFORMATION_TYPE:
            icon = platform::MB_ICONINFORMATION;
            break;
        case platform::EVENTLOG_ERROR_TYPE:
            icon = platform::MB_ICONERROR;
            break;
        case platform::EVENTLOG_WARNING_TYPE:
            icon = platform::MB_ICONWARNING;
            break;
        default:
            break;
    }
    return icon | platform::MB_TOPMOST;
}

void CMessage::ShowMessage(const void* owner, WORD type, std::u16string_view text) {
    platform::MessageBoxRequest box{owner, std::u16string(text),
                                    std::u16string(kTarnMessageBoxCaption),
                                    MessageBoxStyle(type)};
    {
        std::lock_guard lock(boxes_->mutex);
        // Counts waiting boxes only: with one on display and 32 pending, the next one is refused.
        if (boxes_->pending.size() < kMaxPendingBoxes) {
            // Tested under the mutex, so two first callers cannot both start a worker. The new
            // thread blocks in Run until this lock is released.
            if (!boxes_->worker.joinable()) {
                try {
                    boxes_->worker = std::thread([queue = boxes_.get()] { queue->Run(); });
                } catch (const std::system_error&) {
                    // The box has not been moved into the list yet, so its text is still whole
                    // here. The worker stays unjoinable, and the next box tries to start it again.
                    WriteUnshown(box, "no thread to show it");
                    return;
                }
            }
            boxes_->pending.push_back(std::move(box));
            boxes_->changed.notify_all();
            return;
        }
    }
    WriteUnshown(box, "too many boxes waiting");
}

bool CMessage::WaitForMessageBoxes(std::chrono::milliseconds timeout) {
    std::unique_lock lock(boxes_->mutex);
    return boxes_->changed.wait_for(lock, timeout, [this] {
        return boxes_->pending.empty() && !boxes_->showing;
    });
}

DWORD CMessage::InstallEventSource(std::u16string_view messageFile) {
    return platform::InstallEventSource(
        kTarnEventSource, messageFile,
        platform::EVENTLOG_ERROR_TYPE | platform::EVENTLOG_WARNING_TYPE |
            platform::EVENTLOG_INFORMATION_TYPE);
}

std::u16string FormatModuleMessage(DWORD code, std::span<const std::u16string_view> inserts) {
    const std::u16string* text = TarnMessageTable()->Find(code);
    return text ? platform::FormatMessageText(*text, inserts) : std::u16string{};
}
