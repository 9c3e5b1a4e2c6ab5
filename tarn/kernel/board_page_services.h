#pragma once
// What a board's property pages may ask of the board. Pages never hold the kernel handler:
// they reach these through the manager's lease on the board (tarn/com/pages/page_services.h),
// which hands them out for one page operation at a time.

#include <string>

#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "tarn/kernel/dc_interfaces.h"

namespace tarn::kernel {

class CKernelHandler;

class IBoardPageServices {
public:
    // The number the back-end reports (the serial number on the DSP cards); E_FAIL without one.
    virtual HRESULT GetBoardNumber(LONG* number) = 0;
    // The board's place among the manager's boards.
    virtual HRESULT GetBoardIndex(ULONG* index) = 0;
    // Task memory the caller frees.
    virtual HRESULT GetDeviceLabel(WCHAR** label) = 0;
    virtual HRESULT GetInputLatency(ULONG* samples) = 0;
    virtual HRESULT GetOutputLatency(ULONG* samples) = 0;
    // Whether the board switches its video and word-clock terminations by software.
    virtual HRESULT CanSwitchVideoTermination(LONG* can) = 0;
    virtual HRESULT CanSwitchWordClockTermination(LONG* can) = 0;
    virtual HRESULT GetVideoInputTermination(LONG* enabled) = 0;
    virtual HRESULT SetVideoInputTermination(LONG enable) = 0;
    virtual HRESULT GetWordClockTermination(LONG* enabled) = 0;
    virtual HRESULT SetWordClockTermination(LONG enable) = 0;
    virtual HRESULT GetRS422Direction(LONG* direction) = 0;
    // The daughter card's command channel; `result` may be null.
    virtual HRESULT SendDCCommand(ULONG command, ULONG argument, ULONG* result) = 0;
    // An option of the native host's ASIO module; E_FAIL on a board without one.
    virtual HRESULT GetAsioOption(ULONG option, ULONG* value) = 0;
    virtual HRESULT SetAsioOption(ULONG option, ULONG value) = 0;
    // The module's sample format text in task memory the caller frees, and its width in bits;
    // `bits` may be null.
    virtual HRESULT GetAsioSampleFormat(WCHAR** text, ULONG* bits) = 0;
    // The board's sync and card interface, for the one operation only.
    virtual ITarnDCEx& Board() = 0;

protected:
    ~IBoardPageServices() = default;
};

// The services of one handler, the manager's board `index`, for as long as the caller keeps the
// handler alive.
class CBoardPageServices final : public IBoardPageServices {
public:
    CBoardPageServices(CKernelHandler& handler, ULONG index) : handler_(handler), index_(index) {}

    HRESULT GetBoardNumber(LONG* number) override;
    HRESULT GetBoardIndex(ULONG* index) override;
    HRESULT GetDeviceLabel(WCHAR** label) override;
    HRESULT GetInputLatency(ULONG* samples) override;
    HRESULT GetOutputLatency(ULONG* samples) override;
    HRESULT CanSwitchVideoTermination(LONG* can) override;
    HRESULT CanSwitchWordClockTermination(LONG* can) override;
    HRESULT GetVideoInputTermination(LONG* enabled) override;
    HRESULT SetVideoInputTermination(LONG enable) override;
    HRESULT GetWordClockTermination(LONG* enabled) override;
    HRESULT SetWordClockTermination(LONG enable) override;
    HRESULT GetRS422Direction(LONG* direction) override;
    HRESULT SendDCCommand(ULONG command, ULONG argument, ULONG* result) override;
    HRESULT GetAsioOption(ULONG option, ULONG* value) override;
    HRESULT SetAsioOption(ULONG option, ULONG value) override;
    HRESULT GetAsioSampleFormat(WCHAR** text, ULONG* bits) override;
    ITarnDCEx& Board() override;

private:
    CKernelHandler& handler_;
    ULONG index_;
};

}  // namespace tarn::kernel
