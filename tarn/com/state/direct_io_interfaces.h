#pragma once
// Direct I/O and the board timers of the DSP cards: what the host calls and the client it hands
// in. Interface pointers follow the reference rules: one handed out is AddRef'd for the
// receiver; one the manager keeps (the direct-I/O client) is AddRef'd and released once the
// manager no longer calls it.

#include <cstdint>

#include "platform/com/unknown.h"

// The 64-byte exchange record of direct I/O, sixteen 32-bit words: 0 the block event, 3 and 4
// the two sample buffers, 5 the index of the buffer the client fills, 6 its sample count; the
// other words belong to the board.
struct tagTarnDirectIODescriptor {
    std::uint32_t dwWords[16];
};
static_assert(sizeof(tagTarnDirectIODescriptor) == 64);

// The host's direct-I/O client: called once per block on the direct-I/O thread.
class ITarnDirectIOClient : public IUnknown {
public:
    virtual HRESULT OnDirectIOBlock(tagTarnDirectIODescriptor* pDescriptor) = 0;

protected:
    ~ITarnDirectIOClient() = default;
};

class ITarnDirectIO : public IUnknown {
public:
    virtual HRESULT GetBlockSize(ULONG* puSamples) = 0;
    virtual HRESULT SetBufferSize(ULONG uSamples) = 0;
    virtual HRESULT GetDirectIOBlockSize(ULONG* puSize) = 0;
    virtual HRESULT GetBufferSizeRange(ULONG* puMinimum, ULONG* puMaximum) = 0;
    virtual HRESULT OpenDirectIO(tagTarnDirectIODescriptor* pDescriptor) = 0;
    virtual HRESULT CloseDirectIO() = 0;
    virtual HRESULT GetDirectIOInfo(tagTarnDirectIODescriptor* pDescriptor) = 0;
    // Keeps a reference on the client until the run ends.
    virtual HRESULT StartDirectIO(ITarnDirectIOClient* pClient) = 0;
    virtual HRESULT StopDirectIO() = 0;

protected:
    ~ITarnDirectIO() = default;
};

class ITarnTimer : public IUnknown {
public:
    virtual HRESULT StartTimer(ULONG uBoard, ULONG uPeriod) = 0;
    virtual HRESULT StopTimer(ULONG uBoard) = 0;
    virtual HRESULT SetTimerPeriod(ULONG uBoard, ULONG uPeriod) = 0;
    virtual HRESULT GetTimerEvent(ULONG uBoard, ULONG_PTR* pEvent) = 0;

protected:
    ~ITarnTimer() = default;
};

// {6C1D6E42-3F0B-4C8E-9A51-2B7D0E94A3C6}
inline constexpr IID IID_ITarnDirectIOClient{
    0x6C1D6E42, 0x3F0B, 0x4C8E, {0x9A, 0x51, 0x2B, 0x7D, 0x0E, 0x94, 0xA3, 0xC6}};
TARN_DECLARE_IID(ITarnDirectIOClient, IID_ITarnDirectIOClient);
