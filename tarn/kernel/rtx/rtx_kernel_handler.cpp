// The Tessel engine's handler where it differs from the others: channel names and formats come
// from the I/O boards and from Vorak, the peak load from the host insert, and the debug bits
// of the parallel port are kept here.

#include <cstring>
#include <string>

#include "kivo/tmcontrol/host_host_insert.h"
#include "platform/com/task_memory.h"
#include "platform/core/wstring.h"
#include "platform/rtx/hardware.h"
#include "tarn/kernel/kernel_handler.h"
#include "tarn/kernel/rtx/rtx_native_factory.h"
#include "vncommon/channel/io_devices_layout.h"

namespace tarn::kernel {
namespace {

constexpr ULONG kDebugPort = 0x37A;

// A text field of the record, never read past its end.
template <std::size_t Size>
std::string Field(const char (&text)[Size]) {
    // A field filled to its last byte holds no zero, and then all Size bytes are the text;
    // otherwise the text ends before the first zero.
    const void* end = std::memchr(text, 0, Size);
    return std::string(text, end != nullptr ? static_cast<const char*>(end) - text : Size);
}

// Turns UTF-8 into a zero-terminated copy the caller frees with CoTaskMemFree. An empty text still
// gets one unit for its terminator, so null means that memory ran out and nothing else.
LPWSTR Task(const std::string& text) {
    const std::u16string wide = platform::Utf8ToUtf16(text);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(WCHAR)));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, wide.data(), wide.size() * sizeof(WCHAR));
    copy[wide.size()] = 0;
    return copy;
}

// The board that holds channel `index` and the channel's index on it; null beyond the boards,
// with `index` then the rest past them.
CKernelHandler* BoardOf(CKernelHandler& handler, bool inputs, ULONG* index) {
    CRTXNativeFactory* factory = RtxFactoryOf(handler);
    if (factory == nullptr) return nullptr;
    // IoBoards gives a copy of the list, so no list lock is held while the boards are asked. Slots
    // that ForgetBoard has set to null take up no channel numbers.
    for (CKernelHandler* board : factory->IoBoards()) {
        if (board == nullptr) continue;
        // With boards of 8 and 16 inputs, index 10 passes the first board, becomes 2 and names
        // channel 2 of the second. Index 30 becomes 22, then 6, and the answer is null with 6 left
        // for the live channels.
        const ULONG count = inputs ? board->InputCount() : board->OutputCount();
        if (*index < count) return board;
        *index -= count;
    }
    return nullptr;
}

// The boards' channels come first and Vorak's live channels follow them in one numbering. BoardOf
// lowers `index` on the way, so what reaches the controller is already counted from the first live
// channel.
HRESULT LiveChannelName(CKernelHandler& handler, bool inputs, ULONG index, LPWSTR* shortName,
                        LPWSTR* longName) {
    if (shortName == nullptr || longName == nullptr) return E_INVALIDARG;
    *shortName = *longName = nullptr;
    if (CKernelHandler* board = BoardOf(handler, inputs, &index)) {
        return inputs ? board->GetInputChannelName(index, shortName, longName)
                      : board->GetOutputChannelName(index, shortName, longName);
    }
    CRTXNativeFactory* factory = RtxFactoryOf(handler);
    CHostRtxController* control = factory != nullptr ? factory->RtxControl() : nullptr;
    if (control == nullptr) return E_FAIL;
    BYTE bytes[channel::kLiveInfoRecordSize] = {};
    const HRESULT read =
        inputs ? control->GetLiveInInfo(index, bytes) : control->GetLiveOutInfo(index, bytes);
    // Both names are still null here, so a caller that frees them after a failure frees nothing.
    if (read < 0) return E_FAIL;
    channel::LiveInfoRecord record;
    std::memcpy(&record, bytes, sizeof record);
    std::string shortText, longText;
    // A record that is not valid is still answered with S_OK: the short name is "Not usable" and
    // the long one an empty text, not null.
    if (record.valid != 0) {
        const std::string first = Field(record.longName);
        const std::string second = Field(record.secondName);
        // Names "A" and "B" give "A|B"; without a second name there is no bar.
        longText = second.empty() ? first : first + "|" + second;
        shortText = Field(record.shortName);
    } else {
        shortText = "Not usable";
    }
    *shortName = Task(shortText);
    *longName = Task(longText);
    if (*shortName == nullptr || *longName == nullptr) {
        // One of the two may have been allocated. CoTaskMemFree takes null, so both can be passed
        // without a test.
        CoTaskMemFree(*shortName);
        CoTaskMemFree(*longName);
        *shortName = *longName = nullptr;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace

// Resetting names succeeds without doing anything, while the setters and getters below answer
// E_NOTIMPL and leave their out pointers as they were.
HRESULT CRTXKernelHandler::ResetInputNames(LONG) { return S_OK; }
HRESULT CRTXKernelHandler::ResetOutputNames(LONG) { return S_OK; }
HRESULT CRTXKernelHandler::SetInputName(ULONG, LPWSTR) { return E_NOTIMPL; }
HRESULT CRTXKernelHandler::GetInputName(ULONG, LPWSTR*) { return E_NOTIMPL; }
HRESULT CRTXKernelHandler::SetInputBankName(ULONG, LPWSTR) { return E_NOTIMPL; }
HRESULT CRTXKernelHandler::GetInputBankName(ULONG, LPWSTR*) { return E_NOTIMPL; }
HRESULT CRTXKernelHandler::SetOutputName(ULONG, LPWSTR) { return E_NOTIMPL; }
HRESULT CRTXKernelHandler::GetOutputName(ULONG, LPWSTR*) { return E_NOTIMPL; }
HRESULT CRTXKernelHandler::SetOutputBankName(ULONG, LPWSTR) { return E_NOTIMPL; }
HRESULT CRTXKernelHandler::GetOutputBankName(ULONG, LPWSTR*) { return E_NOTIMPL; }

HRESULT CRTXKernelHandler::GetInputChannelName(ULONG index, LPWSTR* shortName, LPWSTR* longName) {
    return LiveChannelName(*this, true, index, shortName, longName);
}

HRESULT CRTXKernelHandler::GetOutputChannelName(ULONG index, LPWSTR* shortName, LPWSTR* longName) {
    return LiveChannelName(*this, false, index, shortName, longName);
}

HRESULT CRTXKernelHandler::GetInputChannelFormat(ULONG index, LONG* format) {
    // BoardOf rewrites `index` to the channel's place on its board. Unlike the names, formats have
    // no fallback to the live channels: an index past the boards is E_FAIL.
    CKernelHandler* board = BoardOf(*this, true, &index);
    return board != nullptr ? board->GetInputChannelFormat(index, format) : E_FAIL;
}

HRESULT CRTXKernelHandler::GetOutputChannelFormat(ULONG index, LONG* format) {
    CKernelHandler* board = BoardOf(*this, false, &index);
    return board != nullptr ? board->GetOutputChannelFormat(index, format) : E_FAIL;
}

HRESULT CRTXKernelHandler::GetPeakLoad(FLOAT* load) {
    if (load == nullptr) return E_INVALIDARG;
    if (Factory() == nullptr) return E_FAIL;
    CRTXNativeFactory* factory = RtxFactoryOf(*this);
    CHostRtxController* control = factory != nullptr ? factory->RtxControl() : nullptr;
    // S_FALSE leaves `*load` unwritten, so a caller has to test for S_OK and not just for success.
    if (control == nullptr || control->HostInsert() == nullptr) return S_FALSE;
    float peak = 0.0f;
    control->HostInsert()->GetLoad(&peak);
    *load = peak;
    return S_OK;
}

HRESULT CRTXKernelHandler::SetParallelPortBits(BYTE set, BYTE clear) {
    std::lock_guard guard(portLock_);
    // Clearing comes before setting, so a bit given in both ends up set. From 0x05, set 0x02 and
    // clear 0x03 give 0x02 | 0x04, which is 0x06.
    portByte_ = static_cast<BYTE>(set | (portByte_ & ~clear));
    // The write stays under the lock, so two callers cannot leave the port with a different byte
    // from portByte_.
    platform::rtx::RtWritePortUchar(reinterpret_cast<platform::rtx::PUCHAR>(static_cast<ULONG_PTR>(kDebugPort)), portByte_);
    return S_OK;
}

BYTE CRTXKernelHandler::ParallelPortByte() const {
    std::lock_guard guard(portLock_);
    // This is the byte kept from the last change; the port itself is not read.
    return portByte_;
}

HRESULT CRTXKernelHandler::LogEvent(LONG a, LONG b, LONG c, LONG d) {
    CRTXNativeFactory* factory = RtxFactoryOf(*this);
    return factory != nullptr ? factory->LogEvent(a, b, c, d) : E_FAIL;
}

HRESULT CRTXKernelHandler::LogEventValue(LONG a, LONG value) {
    CRTXNativeFactory* factory = RtxFactoryOf(*this);
    return factory != nullptr ? factory->LogEventValue(a, value) : E_FAIL;
}

}  // namespace tarn::kernel
