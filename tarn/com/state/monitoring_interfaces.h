#pragma once
// The manager's interfaces for the engine's load figures and its monitoring and debug windows.
// Abstract classes with no virtual destructor, methods in declared order. A Show method takes
// a show flag (0 closes) and the parent window; an Is method writes 1 while its window is open.

#include "platform/com/unknown.h"

using HWND = void*;

// The Tessel engine's loads and figures.
class ITarnTessel : public IUnknown {
public:
    // Real-time load clamped to 1.0, background load as read, overload 1 from 10.0 on.
    virtual HRESULT GetCoreLoad(ULONG uCore, LONG bResetPeak, FLOAT* pfLoad,
                                FLOAT* pfBackgroundLoad, LONG* pbOverload) = 0;
    virtual HRESULT GetCoreCount(ULONG* puCount) = 0;
    virtual HRESULT GetTesselLatency(LONG* pnLatency) = 0;
    virtual HRESULT GetHostInsertThreadLoad(ULONG uWorker, LONG bResetPeak, FLOAT* pfLoad,
                                            LONG* pbOverload) = 0;
    virtual HRESULT GetHostInsertThreadCount(ULONG* puCount) = 0;
    virtual HRESULT AreProcessorsReserved(LONG* pbReserved) = 0;

protected:
    ~ITarnTessel() = default;
};

class ITarnDebug : public IUnknown {
public:
    virtual HRESULT DebugCommand(ULONG uValue1, ULONG uValue2) = 0;
    virtual HRESULT SetDebugOption(ULONG uValue1, ULONG uValue2) = 0;
    // new control bits = bits | (current & ~mask)
    virtual HRESULT SetDebugControlBits(ULONG uBits, ULONG uMask) = 0;

protected:
    ~ITarnDebug() = default;
};

#define TARN_DECLARE_WINDOW_INTERFACE(Interface, Show, Is)     \
    class Interface : public IUnknown {                        \
    public:                                                    \
        virtual HRESULT Show(LONG bShow, HWND hParentWnd) = 0; \
        virtual HRESULT Is(LONG* pbShown) = 0;                 \
                                                               \
    protected:                                                 \
        ~Interface() = default;                                \
    };

TARN_DECLARE_WINDOW_INTERFACE(ITarnDebugKivo, ShowDebugKivoDialog, IsDebugKivoDialogShown)
TARN_DECLARE_WINDOW_INTERFACE(ITarnCommunicationMeter, ShowCommunicationMeterWindow,
                              IsCommunicationMeterWindowShown)
TARN_DECLARE_WINDOW_INTERFACE(ITarnBoardMonitoring, ShowBoardMonitoringWindow,
                              IsBoardMonitoringWindowShown)
TARN_DECLARE_WINDOW_INTERFACE(ITarnMemoryUsage, ShowMemoryUsageWindow, IsMemoryUsageWindowShown)
TARN_DECLARE_WINDOW_INTERFACE(ITarnDebugLog, ShowDebugLogDialog, IsDebugLogDialogShown)
TARN_DECLARE_WINDOW_INTERFACE(ITarnDSPLoad, ShowDSPLoadWindow, IsDSPLoadWindowShown)
TARN_DECLARE_WINDOW_INTERFACE(ITarnDMALoad, ShowDMALoadWindow, IsDMALoadWindowShown)
TARN_DECLARE_WINDOW_INTERFACE(ITarnHostInsertLoad, ShowHostInsertLoadWindow,
                              IsHostInsertLoadWindowShown)
TARN_DECLARE_WINDOW_INTERFACE(ITarnInputCheck, ShowInputCheckWindow, IsInputCheckWindowShown)
TARN_DECLARE_WINDOW_INTERFACE(ITarnIOStatus, ShowIOStatusWindow, IsIOStatusWindowShown)
#undef TARN_DECLARE_WINDOW_INTERFACE
