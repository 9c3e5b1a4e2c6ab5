#pragma once
// The real-time timecode link: "SM_TimeCode" and "EVT_TimeCode_Interrupt" (layout in
// vncommon/channel/timecode_layout.h). One object on each side. Vorak's writes the status, the
// latest LTC and VLI events and the frame clock at every tick of the node's half-frame timer and
// then sets the event; Tarn's waits on the event, takes a whole copy of the block and writes
// the LTC output word. Either side may create the block first.
//
// Events stored between two frame-boundary publications reach the block at the next mid-frame
// publication, so a reader never sees a record period that is still being filled.

#include <atomic>
#include <memory>
#include <string_view>

#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/shared_memory.h"
#include "vncommon/channel/timecode_layout.h"
#include "vncommon/vnal/vnal_synchronization.h"

class CRTXTimeCode {
public:
    // Copies a reader or a taker makes before giving up on a block that keeps changing.
    static constexpr int kDefaultReadAttempts = 16;

    explicit CRTXTimeCode(int readAttempts = kDefaultReadAttempts);
    ~CRTXTimeCode();
    CRTXTimeCode(const CRTXTimeCode&) = delete;
    CRTXTimeCode& operator=(const CRTXTimeCode&) = delete;

    // Both sides. S_OK when created (or already created); E_FAIL, holding nothing, when the
    // event or the block cannot be had.
    HRESULT Create();
    void Close();
    bool IsCreated() const { return m_bCreated.load(std::memory_order_acquire); }

    // ---- Vorak ---------------------------------------------------------------------------
    void SetReferenceSelection(BYTE selected, const char* name);
    void SetInternalReference(BYTE value);
    void SetReferenceSourcePresent(BYTE value);
    void SetReferenceSignalPresent(BYTE value);
    void SetReferenceRateMismatch(BYTE value);
    void StoreLtcEvent(DWORD positionLow, DWORD positionHigh, const BYTE ltcWord[8]);
    void StoreVliEvent(DWORD positionLow, DWORD positionHigh, const BYTE ltcWord[8]);
    void Publish(BYTE frameTick, DWORD positionLow, DWORD positionHigh, DWORD frameNumber);
    // The host's LTC output word, taken only when two reads agree; false when not created or
    // the word kept changing.
    bool TakeLtcOutputWord(ULONGLONG* word) const;

    // ---- Tarn ----------------------------------------------------------------------------
    // The event to wait on; null until created.
    platform::NamedEvent* InterruptEvent() const { return m_hEvent.get(); }
    // A copy of the block that two consecutive copies agree on; false when not created or the
    // block kept changing.
    bool ReadBlock(channel::TimeCodeSharedBlock* copy) const;
    // Writes the output word in one indivisible store; false when not created.
    bool WriteLtcOutputWord(ULONGLONG word);

private:
    struct Slots {
        DWORD sequence = 0;
        channel::TimeCodeEventRecord slot[2] = {};
        bool stored[2] = {};  // the slot received an event in its record period
    };
    void Store(Slots& slots, DWORD positionLow, DWORD positionHigh, const BYTE ltcWord[8]);
    void Release();
    BYTE* Block() const { return static_cast<BYTE*>(m_pBlock); }

    const int m_readAttempts;
    std::atomic<bool> m_bCreated{false};
    std::unique_ptr<platform::NamedEvent> m_hEvent;
    std::unique_ptr<platform::SharedMemory> m_hMemory;
    void* m_pBlock = nullptr;

    // Orders the writers of Vorak (the timer thread, the threads delivering decoded timecode,
    // the command thread) and keeps Close from unmapping the block under a Publish.
    CVNAL_CriticalSection m_Lock{"CRTXTimeCode_lock"};
    channel::TimeCodeBlockHeader m_Header = {};
    Slots m_Ltc;
    Slots m_Vli;
    BYTE m_ui8Toggle = 0;
};

// What the reader answers on the timecode reference, from a copy of the block.
struct TimeCodeReferenceStatus {
    bool internalInUse;          // the node's timer runs on its own
    std::string_view nameInUse;  // "Internal", or the reference's name (within the copy)
    bool externalSelected;
    bool locked;
    std::string_view statusText;  // empty when locked
};
TimeCodeReferenceStatus ReadReferenceStatus(const channel::TimeCodeSharedBlock& copy);
