#pragma once
// The COM face of Vorak's I/O devices manager as Tarn's components see it: the manager, its
// monitoring windows' statistics, one object per device node, and the sink the manager tells
// when the devices changed. Abstract classes with no virtual destructor; slot order is the
// declared order.

#include "platform/com/unknown.h"
#include "tarn/typelib/component_base.h"
#include "vncommon/channel/io_devices_layout.h"

class IIODeviceNode;

// Told when leaving configuration mode changed the devices.
class IIODevicesManagerAdviseSink : public IUnknown {
public:
    virtual HRESULT OnIODevicesChanged() = 0;

protected:
    ~IIODevicesManagerAdviseSink() = default;
};

class IIODevicesManager : public IUnknown {
public:
    // Keeps `sink` (a reference taken) and lets the previous one go; null clears it.
    virtual HRESULT SetAdviseSink(IIODevicesManagerAdviseSink* sink) = 0;
    // A task-allocator array of the nodes (each with a reference) and its length.
    virtual HRESULT GetNodes(IIODeviceNode*** nodes, ULONG* count) = 0;
    virtual HRESULT StartAudioStream() = 0;
    virtual HRESULT StopAudioStream() = 0;
    // Brackets nest, also across threads: only the outermost pair reaches the engine. A leave
    // that is not the outermost answers S_FALSE.
    virtual HRESULT EnterConfigurationMode() = 0;
    virtual HRESULT LeaveConfigurationMode(LONG* changed) = 0;
    virtual HRESULT IsSupported(ULONG id, LONG* supported) = 0;
    // Rates are rate types (IODevicesRateTypeToHz).
    virtual HRESULT SetSamplingRate(ULONG rateType) = 0;
    virtual HRESULT GetSamplingRate(ULONG* rateType) = 0;
    // Samples per period at the current rate.
    virtual HRESULT GetFrameSize(ULONG* frameSize) = 0;
    virtual HRESULT Reserved() = 0;
    // `pairB` and `pairC` hold two words each.
    virtual HRESULT GetStatus(LONG* a, LONG* pairB, LONG* pairC, BYTE* flag) = 0;
    // The clock's name (task-allocator text) and its lock state.
    virtual HRESULT GetClockLockState(LPWSTR* name, ULONG* state) = 0;
    // The node whose address words are these, with a reference; E_FAIL when none is.
    virtual HRESULT FindNode(ULONG word1, ULONG word2, IIODeviceNode** node) = 0;

protected:
    ~IIODevicesManager() = default;
};

// The network node's stream and PTP statistics.
class IIODeviceManagerMonitoring : public IUnknown {
public:
    virtual HRESULT GetSinkCount(BYTE* count) = 0;
    virtual HRESULT GetSinkPeriodStatistic(BYTE sink, ULONG* value) = 0;
    virtual HRESULT GetMinSinkMargin(LONG* margin) = 0;
    virtual HRESULT GetArrivalJitterRange(LONG* low, LONG* high) = 0;
    virtual HRESULT GetSinkStatistics(LONG* first, LONG* second) = 0;
    virtual HRESULT GetSendPassTimes(LONG* first, LONG* second) = 0;
    virtual HRESULT GetTICIntervals(LONG* low, LONG* high) = 0;
    // One float and nine words, in the order the node answers them.
    virtual HRESULT GetPTPStatistics(FLOAT* value0, LONG* value1, LONG* value2, LONG* value3,
                                     LONG* value4, LONG* value5, LONG* value6, LONG* value7,
                                     LONG* value8, LONG* value9) = 0;
    // What each sink lost since it was added; `count` of the answer is within its table.
    virtual HRESULT GetSinkLosses(channel::SinkLossRecord* losses) = 0;
    // What the node's periods and sources did not carry as they should have since it started:
    // periods caught up and lost, the sources' spans not sent. E_NOTIMPL where no node answers.
    virtual HRESULT GetNodeDeviations(channel::NodeDeviationRecord* record) {
        return record == nullptr ? E_INVALIDARG : E_NOTIMPL;
    }

protected:
    ~IIODeviceManagerMonitoring() = default;
};

class IIODeviceNode : public IUnknown {
public:
    // Two words; the first six bytes are the network card's MAC address.
    virtual HRESULT GetAddress(ULONG* address) = 0;
    // The MAC address as "00:1D:C1:0A:0B:0C" (task-allocator text).
    virtual HRESULT GetName(LPWSTR* name) = 0;
    virtual HRESULT Init(BYTE index, const BYTE* address) = 0;
    virtual HRESULT Reserved() = 0;

protected:
    ~IIODeviceNode() = default;
};

// {72552BFA-905E-4772-98CB-EAA9425B1ED6}
inline constexpr IID IID_IIODevicesManager{
    0x72552BFA, 0x905E, 0x4772, {0x98, 0xCB, 0xEA, 0xA9, 0x42, 0x5B, 0x1E, 0xD6}};
// {B809FF65-BA00-4388-9BCA-A6F0047BAD26}
inline constexpr IID IID_IIODeviceManagerMonitoring{
    0xB809FF65, 0xBA00, 0x4388, {0x9B, 0xCA, 0xA6, 0xF0, 0x04, 0x7B, 0xAD, 0x26}};
// {F7776530-6215-4F18-919B-DD458BF0043D}
inline constexpr IID IID_IIODeviceNode{
    0xF7776530, 0x6215, 0x4F18, {0x91, 0x9B, 0xDD, 0x45, 0x8B, 0xF0, 0x04, 0x3D}};

TARN_DECLARE_IID(IIODevicesManager, IID_IIODevicesManager);
TARN_DECLARE_IID(IIODeviceManagerMonitoring, IID_IIODeviceManagerMonitoring);
TARN_DECLARE_IID(IIODeviceNode, IID_IIODeviceNode);
