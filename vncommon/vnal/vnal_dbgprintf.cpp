#include "vncommon/vnal/vnal_dbgprintf.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

#include "platform/core/hresult.h"
#include "platform/core/wstring.h"
#include "platform/rtx/console.h"
#include "vncommon/vnal/vnal_print.h"

namespace {

constexpr DWORD kCell = VNAL_DPRINTF_CELL_SIZE;
// Longest line the reader takes in one piece.
constexpr DWORD kMaxLine = 256;

DWORD LoadWord(const BYTE* p) {
    DWORD value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

void StoreWord(BYTE* p, DWORD value) { std::memcpy(p, &value, sizeof value); }

const char16_t* NameOrDefault(const WCHAR* name) {
    return name != nullptr ? name : VNAL_DPRINTF_DEFAULT_NAME;
}

// Copies as much of `text` as fits, terminated.
void CopyMessage(char* buffer, DWORD size, const char* text) {
    if (buffer == nullptr || size == 0) return;
    platform::StrCopyTruncate(buffer, size, text);
}

}  // namespace

DWORD VNAL_DbgPrintfDataLength(DWORD requestedSize) {
    if (requestedSize < VNAL_DPRINTF_OVERHEAD) return 0;
    const DWORD length = (requestedSize - VNAL_DPRINTF_OVERHEAD) / kCell * kCell;
    return length >= 2 * kCell ? length : 0;
}

// CVNAL_DbgPrintfBase

CVNAL_DbgPrintfBase::~CVNAL_DbgPrintfBase() = default;

void CVNAL_DbgPrintfBase::Close() {
    m_pView = m_pStart = m_pEnd = nullptr;
    m_dataLength = 0;
    m_hMemory.reset();
}

// CVNAL_TargetDbgPrintf

CVNAL_TargetDbgPrintf::~CVNAL_TargetDbgPrintf() { Close(); }

bool CVNAL_TargetDbgPrintf::Init(DWORD size, const WCHAR* name, bool checkGuards) {
    Close();
    const DWORD length = VNAL_DbgPrintfDataLength(size);
    if (length == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    m_hMemory = platform::SharedMemory::Create(NameOrDefault(name), length + VNAL_DPRINTF_OVERHEAD);
    if (!m_hMemory) return false;
    Format(length, checkGuards);
    return true;
}

bool CVNAL_TargetDbgPrintf::Attach(const WCHAR* name, bool checkGuards) {
    Close();
    m_hMemory = platform::SharedMemory::Open(NameOrDefault(name));
    if (!m_hMemory) return false;
    // The block's size is whatever its maker gave it: the ring is laid out over it, never past.
    const std::size_t mapped = m_hMemory->Size();
    const DWORD length = VNAL_DbgPrintfDataLength(
        static_cast<DWORD>(std::min<std::size_t>(mapped, 0xFFFFFFFFu)));
    if (length == 0) {
        m_hMemory.reset();
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    Format(length, checkGuards);
    return true;
}

void CVNAL_TargetDbgPrintf::Format(DWORD length, bool checkGuards) {
    m_pLock = std::make_unique<CVNAL_CriticalSection>();
    m_pView = static_cast<BYTE*>(m_hMemory->Data());
    std::memset(m_pView, 0, length + VNAL_DPRINTF_OVERHEAD);
    m_dataLength = length;
    m_pStart = m_pView + VNAL_DPRINTF_HEADER_SIZE;
    m_pEnd = m_pStart + length;
    StoreWord(m_pView, length);
    StoreWord(m_pView + 4, VNAL_DPRINTF_GUARD);
    StoreWord(m_pEnd, VNAL_DPRINTF_GUARD);
    std::memcpy(m_pStart, VNAL_DPRINTF_MARKER, kCell);
    m_pMarker = m_pStart;
    m_pWrite = m_pStart + kCell;
    m_bCheckGuards = checkGuards;
    m_bCorrupted = false;
}

void CVNAL_TargetDbgPrintf::Close() {
    CVNAL_DbgPrintfBase::Close();
    m_pMarker = m_pWrite = nullptr;
    m_pLock.reset();
}

DWORD CVNAL_TargetDbgPrintf::FreeBytes() const {
    return (Offset(m_pMarker) + m_dataLength - Offset(m_pWrite)) % m_dataLength;
}

bool CVNAL_TargetDbgPrintf::GuardsIntact() {
    if (LoadWord(m_pView + 4) != VNAL_DPRINTF_GUARD) {
        platform::rtx::RtPrintf("Circular buffer corrupted: before\n");
        return false;
    }
    if (LoadWord(m_pEnd) != VNAL_DPRINTF_GUARD) {
        platform::rtx::RtPrintf("Circular buffer corrupted: after\n");
        return false;
    }
    return true;
}

// The marker has just overwritten a cell in the middle of a line: clear that line's rest, so
// that the oldest text a reader finds is a whole line.
void CVNAL_TargetDbgPrintf::ClearCutLine() {
    DWORD offset = (Offset(m_pMarker) + kCell) % m_dataLength;
    for (DWORD n = 0; n < m_dataLength - kCell && m_pStart[offset] != 0; ++n) {
        m_pStart[offset] = 0;
        offset = (offset + 1) % m_dataLength;
    }
}

int CVNAL_TargetDbgPrintf::Write(std::string_view text) {
    if (text.size() > VNAL_PRINT_MAX - 1) text = text.substr(0, VNAL_PRINT_MAX - 1);
    if (const auto zero = text.find('\0'); zero != text.npos) text = text.substr(0, zero);
    if (text.empty() || m_pLock == nullptr) return 0;
    CVNAL_ScopedLock lock(m_pLock.get());
    if (!IsUsable()) return 0;
    if (m_bEcho) platform::rtx::RtPrintf("%s", std::string(text).c_str());
    if (m_bCheckGuards && !GuardsIntact()) {
        // Something wrote over the ring's bounds: writing on could only spread the damage.
        m_bCorrupted = true;
        return 0;
    }

    const DWORD needed = static_cast<DWORD>(text.size()) + 1;
    if (needed > m_dataLength - kCell) {
        // It could not fit even in an empty ring: keep what is there rather than retire it all
        // for nothing.
        return 0;
    }
    if (FreeBytes() < needed) {
        // Retire whole cells from the oldest text on, moving the marker forward, until the line
        // fits. The marker never passes the write position: once it reaches that cell the
        // ring holds no text and the line goes right after the marker.
        const DWORD cells = m_dataLength / kCell;
        for (DWORD step = 0; step < cells && FreeBytes() < needed; ++step) {
            std::memset(m_pMarker, 0, kCell);
            m_pMarker += kCell;
            if (m_pMarker == m_pEnd) m_pMarker = m_pStart;
            if (m_pWrite >= m_pMarker && m_pWrite < m_pMarker + kCell) {
                m_pWrite = m_pMarker + kCell;
                if (m_pWrite == m_pEnd) m_pWrite = m_pStart;
            }
        }
        const bool cutsLine = m_pMarker[kCell - 1] != 0;
        std::memcpy(m_pMarker, VNAL_DPRINTF_MARKER, kCell);
        if (cutsLine) ClearCutLine();
        if (FreeBytes() < needed) return 0;  // cannot happen after the length test above
    }

    DWORD offset = Offset(m_pWrite);
    for (char c : text) {
        m_pStart[offset] = static_cast<BYTE>(c);
        offset = (offset + 1) % m_dataLength;
    }
    m_pStart[offset] = 0;
    offset = (offset + 1) % m_dataLength;
    m_pWrite = m_pStart + offset;
    return static_cast<int>(text.size());
}

int CVNAL_TargetDbgPrintf::Printf(const char* format, ...) {
    char text[VNAL_PRINT_MAX];
    va_list args;
    va_start(args, format);
    const int n = VNAL_Format(text, sizeof text, format, args);
    va_end(args);
    if (n <= 0) return 0;
    return Write(std::string_view(text, static_cast<std::size_t>(n)));
}

int CVNAL_TargetDbgPrintf::PrintfW(const WCHAR* format, ...) {
    char16_t text[VNAL_PRINT_MAX];
    va_list args;
    va_start(args, format);
    const int n = VNAL_FormatW(text, VNAL_PRINT_MAX, format, args);
    va_end(args);
    if (n <= 0) return 0;
    return Write(platform::WideToNarrow(std::u16string_view(text, static_cast<std::size_t>(n))));
}

// CVNAL_HostDbgPrintf

bool CVNAL_HostDbgPrintf::Open(const WCHAR* name) {
    Close();
    m_hMemory = platform::SharedMemory::Open(NameOrDefault(name));
    if (!m_hMemory) return false;
    BYTE* view = static_cast<BYTE*>(m_hMemory->Data());
    const std::size_t mapped = m_hMemory->Size();
    // The length comes from another process: it must describe a ring that lies inside what
    // is mapped here.
    const DWORD length = mapped >= VNAL_DPRINTF_HEADER_SIZE ? LoadWord(view) : 0;
    if (length < 2 * kCell || length % kCell != 0 ||
        static_cast<std::size_t>(length) + VNAL_DPRINTF_OVERHEAD > mapped) {
        m_hMemory.reset();
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    m_pView = view;
    m_dataLength = length;
    m_pStart = view + VNAL_DPRINTF_HEADER_SIZE;
    m_pEnd = m_pStart + length;
    m_readOffset = 0;
    return true;
}

bool CVNAL_HostDbgPrintf::Read(char* buffer, DWORD* size, DWORD* count) {
    if (count != nullptr) *count = 0;
    const DWORD bufferSize = size != nullptr ? *size : 0;
    if (!IsOpen()) {
        CopyMessage(buffer, bufferSize, "Tessel Dump buffer not found\r\n");
        return false;
    }
    if (buffer == nullptr) {
        if (size == nullptr) return false;
        *size = m_dataLength + 1;
        return true;
    }
    if (bufferSize < m_dataLength + 1) {
        CopyMessage(buffer, bufferSize, "Buffer Size too small\r\n");
        return false;
    }
    buffer[0] = 0;

    const DWORD cells = m_dataLength / kCell;
    DWORD marker = m_dataLength;
    for (DWORD i = 0; i < cells; ++i) {
        const DWORD offset = (m_readOffset + i * kCell) % m_dataLength;
        if (std::memcmp(m_pStart + offset, VNAL_DPRINTF_MARKER, kCell) == 0) {
            marker = offset;
            break;
        }
    }
    if (marker == m_dataLength) return true;
    m_readOffset = marker;

    // Everything but the marker cell, at most, from just after it.
    DWORD remaining = m_dataLength - kCell;
    DWORD offset = (marker + kCell) % m_dataLength;
    auto step = [&] {
        offset = (offset + 1) % m_dataLength;
        --remaining;
    };
    // Zero bytes right after the marker are the rest of a line cut by it.
    while (remaining > 0 && m_pStart[offset] == 0) step();
    DWORD produced = 0;
    while (remaining > 0 && m_pStart[offset] != 0) {
        DWORD line = 0;
        while (remaining > 0 && line < kMaxLine) {
            const char c = static_cast<char>(m_pStart[offset]);
            step();
            if (c == 0) break;
            buffer[produced++] = c;
            ++line;
        }
    }
    buffer[produced] = 0;
    if (count != nullptr) *count = produced;
    return true;
}
