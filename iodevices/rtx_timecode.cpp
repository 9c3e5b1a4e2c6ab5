#include "iodevices/rtx_timecode.h"

#include <cstddef>
#include <cstring>

#include "platform/rtx/objects.h"
#include "vncommon/vnal/vnal_print.h"

using channel::TimeCodeBlockHeader;
using channel::TimeCodeEventRecord;
using channel::TimeCodeSharedBlock;

namespace {

constexpr std::size_t kOutputWordOffset = offsetof(TimeCodeSharedBlock, ui64LtcOutputWord);

// The block is shared with another process: every access is an atomic one, byte by byte for
// the fields and whole for the output word.
void LoadBytes(void* dst, const BYTE* src, std::size_t n) {
    BYTE* d = static_cast<BYTE*>(dst);
    for (std::size_t i = 0; i < n; ++i) d[i] = __atomic_load_n(src + i, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
}

void StoreBytes(BYTE* dst, const void* src, std::size_t n) {
    __atomic_thread_fence(__ATOMIC_RELEASE);
    const BYTE* s = static_cast<const BYTE*>(src);
    for (std::size_t i = 0; i < n; ++i) __atomic_store_n(dst + i, s[i], __ATOMIC_RELAXED);
}

template <class T>
void StoreField(BYTE* block, std::size_t offset, const T& value) {
    StoreBytes(block + offset, &value, sizeof value);
}

// While a publication is under way the frame-tick word holds this value instead of 0 or 1, so
// that a reader never takes a block a stalled writer left half written.
constexpr DWORD kPublishing = 0xFFFFFFFF;
constexpr std::size_t kFrameTickOffset = offsetof(TimeCodeSharedBlock, ui32FrameTick);
static_assert(kFrameTickOffset % 64 + sizeof(DWORD) <= 64);

DWORD* FrameTickWord(BYTE* block) {
    return reinterpret_cast<DWORD*>(block + kFrameTickOffset);
}

// The word lies within one cache line of the page-aligned mapping but crosses a 16-byte
// boundary, where some processors make the two halves of a plain 8-byte store or load visible
// one after the other. A locked access within one cache line is indivisible on every x86-64
// (and never a split lock), so both sides go through one.
static_assert(kOutputWordOffset % 64 + sizeof(ULONGLONG) <= 64);

ULONGLONG* OutputWord(BYTE* block) {
    return reinterpret_cast<ULONGLONG*>(block + kOutputWordOffset);
}

void StoreOutputWord(BYTE* block, ULONGLONG value) {
    asm volatile("xchgq %0, %1" : "+r"(value), "+m"(*OutputWord(block)) : : "memory");
}

ULONGLONG LoadOutputWord(BYTE* block) {
    // Compare-exchange of 0 with 0: stores nothing new, answers the whole word at once.
    ULONGLONG expected = 0;
    const ULONGLONG replacement = 0;
    asm volatile("lock cmpxchgq %2, %1"
                 : "+a"(expected), "+m"(*OutputWord(block))
                 : "r"(replacement)
                 : "memory", "cc");
    return expected;
}

}  // namespace

CRTXTimeCode::CRTXTimeCode(int readAttempts)
    : m_readAttempts(readAttempts < 2 ? 2 : readAttempts) {}

CRTXTimeCode::~CRTXTimeCode() {
    Close();
}

HRESULT CRTXTimeCode::Create() {
    CVNAL_ScopedLock lock(m_Lock);
    if (IsCreated()) return S_OK;
    m_hEvent = platform::rtx::RtCreateEventW(FALSE, FALSE, channel::kTimeCodeInterruptEventName);
    m_hMemory = platform::rtx::RtCreateSharedMemoryW(platform::rtx::PAGE_READWRITE, 0,
                                                     sizeof(TimeCodeSharedBlock),
                                                     channel::kTimeCodeMemoryName, &m_pBlock);
    if (m_pBlock == nullptr) {
        VNAL_DebugPrintf("failed to allocate SharedMemory for CRTXTimeCode\n");
        Release();
        return E_FAIL;
    }
    // Without the event a reader would never learn of a publication.
    if (!m_hEvent) {
        VNAL_DebugPrintf("failed to create Event for CRTXTimeCode\n");
        Release();
        return E_FAIL;
    }
    m_bCreated.store(true, std::memory_order_release);
    return S_OK;
}

void CRTXTimeCode::Release() {
    if (m_hEvent) platform::rtx::RtCloseHandle(m_hEvent);
    if (m_hMemory) platform::rtx::RtCloseHandle(m_hMemory);
    m_hEvent.reset();
    m_hMemory.reset();
    m_pBlock = nullptr;
}

void CRTXTimeCode::Close() {
    CVNAL_ScopedLock lock(m_Lock);
    m_bCreated.store(false, std::memory_order_release);
    Release();
}

void CRTXTimeCode::SetReferenceSelection(BYTE selected, const char* name) {
    CVNAL_ScopedLock lock(m_Lock);
    __atomic_store_n(&m_Header.bExternalReferenceSelected, selected, __ATOMIC_RELAXED);
    char copy[sizeof m_Header.szReferenceName] = {};
    if (name) std::strncpy(copy, name, sizeof copy - 1);
    StoreBytes(reinterpret_cast<BYTE*>(m_Header.szReferenceName), copy, sizeof copy);
}

void CRTXTimeCode::SetInternalReference(BYTE v) {
    __atomic_store_n(&m_Header.bInternalReference, v, __ATOMIC_RELAXED);
}
void CRTXTimeCode::SetReferenceSourcePresent(BYTE v) {
    __atomic_store_n(&m_Header.bRefSourcePresent, v, __ATOMIC_RELAXED);
}
void CRTXTimeCode::SetReferenceSignalPresent(BYTE v) {
    __atomic_store_n(&m_Header.bRefSignalPresent, v, __ATOMIC_RELAXED);
}
void CRTXTimeCode::SetReferenceRateMismatch(BYTE v) {
    __atomic_store_n(&m_Header.bRefRateMismatch, v, __ATOMIC_RELAXED);
}

void CRTXTimeCode::Store(Slots& slots, DWORD positionLow, DWORD positionHigh,
                         const BYTE ltcWord[8]) {
    CVNAL_ScopedLock lock(m_Lock);
    TimeCodeEventRecord& r = slots.slot[m_ui8Toggle];
    r.ui64SamplePosition = (static_cast<ULONGLONG>(positionHigh) << 32) | positionLow;
    ULONGLONG word = 0;
    if (ltcWord) std::memcpy(&word, ltcWord, sizeof word);
    r.ui64LtcWord = word;
    r.ui32Sequence = slots.sequence++;
    slots.stored[m_ui8Toggle] = true;
}

void CRTXTimeCode::StoreLtcEvent(DWORD positionLow, DWORD positionHigh, const BYTE ltcWord[8]) {
    Store(m_Ltc, positionLow, positionHigh, ltcWord);
}

void CRTXTimeCode::StoreVliEvent(DWORD positionLow, DWORD positionHigh, const BYTE ltcWord[8]) {
    Store(m_Vli, positionLow, positionHigh, ltcWord);
}

void CRTXTimeCode::Publish(BYTE frameTick, DWORD positionLow, DWORD positionHigh,
                           DWORD frameNumber) {
    if (!IsCreated()) return;
    {
        CVNAL_ScopedLock lock(m_Lock);
        if (!IsCreated()) return;  // closed while we waited
        BYTE* block = Block();
        __atomic_store_n(FrameTickWord(block), kPublishing, __ATOMIC_RELAXED);
        BYTE header[sizeof(TimeCodeBlockHeader)];
        LoadBytes(header, reinterpret_cast<const BYTE*>(&m_Header), sizeof header);
        StoreBytes(block, header, sizeof header);
        StoreField(block, offsetof(TimeCodeSharedBlock, ui32FrameNumber), frameNumber);
        StoreField(block, offsetof(TimeCodeSharedBlock, ui64TickSamplePosition), positionLow);
        StoreField(block, offsetof(TimeCodeSharedBlock, ui64TickSamplePosition) + 4, positionHigh);
        if (frameTick) {
            m_ui8Toggle ^= 1;
        } else {
            // A period without an event of a kind leaves that record as it is: the slot's
            // content is two periods old and would take the block's record backwards.
            const BYTE other = m_ui8Toggle ^ 1;
            if (m_Ltc.stored[other]) {
                StoreField(block, offsetof(TimeCodeSharedBlock, LtcRecord), m_Ltc.slot[other]);
                m_Ltc.stored[other] = false;
            }
            if (m_Vli.stored[other]) {
                StoreField(block, offsetof(TimeCodeSharedBlock, VliRecord), m_Vli.slot[other]);
                m_Vli.stored[other] = false;
            }
        }
        __atomic_store_n(FrameTickWord(block), frameTick ? DWORD{1} : DWORD{0}, __ATOMIC_RELEASE);
    }
    platform::rtx::RtSetEvent(m_hEvent.get());
}

bool CRTXTimeCode::TakeLtcOutputWord(ULONGLONG* word) const {
    if (!IsCreated() || word == nullptr) return false;
    ULONGLONG previous = LoadOutputWord(Block());
    for (int i = 1; i < m_readAttempts; ++i) {
        const ULONGLONG again = LoadOutputWord(Block());
        if (again == previous) {
            *word = again;
            return true;
        }
        previous = again;
    }
    return false;
}

// A copy counts when no publication was under way at its start or its end and it equals the
// copy before it.
bool CRTXTimeCode::ReadBlock(TimeCodeSharedBlock* copy) const {
    if (!IsCreated() || copy == nullptr) return false;
    TimeCodeSharedBlock previous;
    TimeCodeSharedBlock current;
    bool havePrevious = false;
    for (int i = 0; i < m_readAttempts; ++i) {
        const DWORD before = __atomic_load_n(FrameTickWord(Block()), __ATOMIC_ACQUIRE);
        LoadBytes(&current, Block(), sizeof current);
        const DWORD after = __atomic_load_n(FrameTickWord(Block()), __ATOMIC_RELAXED);
        if (before == kPublishing || after != before) {
            havePrevious = false;
            continue;
        }
        if (havePrevious && std::memcmp(&previous, &current, sizeof current) == 0) {
            *copy = current;
            return true;
        }
        previous = current;
        havePrevious = true;
    }
    return false;
}

bool CRTXTimeCode::WriteLtcOutputWord(ULONGLONG word) {
    if (!IsCreated()) return false;
    StoreOutputWord(Block(), word);
    return true;
}

TimeCodeReferenceStatus ReadReferenceStatus(const TimeCodeSharedBlock& copy) {
    const TimeCodeBlockHeader& h = copy.header;
    TimeCodeReferenceStatus s{};
    s.internalInUse = h.bInternalReference != 0;
    s.nameInUse = s.internalInUse
                      ? std::string_view("Internal")
                      : std::string_view(h.szReferenceName,
                                         strnlen(h.szReferenceName, sizeof h.szReferenceName));
    s.externalSelected = h.bExternalReferenceSelected != 0;
    s.locked = false;
    if (h.bRefSourcePresent == 0)
        s.statusText = "Ref Source Missing";
    else if (h.bRefSignalPresent == 0)
        s.statusText = "Ref Signal Missing";
    else if (h.bRefRateMismatch != 0)
        s.statusText = "Ref Frame Rate Mismatch";
    else
        s.locked = true;
    return s;
}
