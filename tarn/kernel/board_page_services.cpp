/*
 * Answers a property page's questions about one board by passing them to the board's kernel
 * handler and returning its HRESULT unchanged. The index is the exception: it is fixed when the
 * object is built and answered from here. No reference is taken on the handler, so an object of
 * this class must not be used after the handler is gone.
 */
#include "tarn/kernel/board_page_services.h"

#include "tarn/kernel/kernel_handler.h"

namespace tarn::kernel {

HRESULT CBoardPageServices::GetBoardNumber(LONG* number) {
    return handler_.GetBoardNumber(number);
}

HRESULT CBoardPageServices::GetBoardIndex(ULONG* index) {
    // Checked here because the index is written here; the forwarding methods pass their pointers
    // on unchecked.
    if (index == nullptr) return E_POINTER;
    *index = index_;
    return S_OK;
}

HRESULT CBoardPageServices::GetDeviceLabel(WCHAR** label) {
    return handler_.GetDeviceLabel(label);
}

HRESULT CBoardPageServices::GetInputLatency(ULONG* samples) {
    return handler_.GetInputLatency(samples);
}

HRESULT CBoardPageServices::GetOutputLatency(ULONG* samples) {
    return handler_.GetOutputLatency(samples);
}

// Ex answers for video and Ex2 for word clock. Both take a LONG pointer, so a swap would still
// compile.
HRESULT CBoardPageServices::CanSwitchVideoTermination(LONG* can) {
    return handler_.IsBoardMonitoringAvailableEx(can);
}

HRESULT CBoardPageServices::CanSwitchWordClockTermination(LONG* can) {
    return handler_.IsBoardMonitoringAvailableEx2(can);
}

HRESULT CBoardPageServices::GetVideoInputTermination(LONG* enabled) {
    return handler_.GetVideoInputTermination(enabled);
}

HRESULT CBoardPageServices::SetVideoInputTermination(LONG enable) {
    return handler_.SetVideoInputTermination(enable);
}

HRESULT CBoardPageServices::GetWordClockTermination(LONG* enabled) {
    return handler_.GetWordClockTermination(enabled);
}

HRESULT CBoardPageServices::SetWordClockTermination(LONG enable) {
    return handler_.SetWordClockTermination(enable);
}

HRESULT CBoardPageServices::GetRS422Direction(LONG* direction) {
    return handler_.GetRS422Direction(direction);
}

HRESULT CBoardPageServices::SendDCCommand(ULONG command, ULONG argument, ULONG* result) {
    return handler_.SendDCCommand(command, argument, result);
}

HRESULT CBoardPageServices::GetAsioOption(ULONG option, ULONG* value) {
    return handler_.GetAsioOption(option, value);
}

HRESULT CBoardPageServices::SetAsioOption(ULONG option, ULONG value) {
    return handler_.SetAsioOption(option, value);
}

HRESULT CBoardPageServices::GetAsioSampleFormat(WCHAR** text, ULONG* bits) {
    return handler_.GetAsioSampleFormat(text, bits);
}

// Adds no reference, so the result is valid only while the handler lives.
ITarnDCEx& CBoardPageServices::Board() {
    return handler_;
}

}  // namespace tarn::kernel
