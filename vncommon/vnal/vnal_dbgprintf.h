#pragma once
// The shared print buffer: a real-time process writes text lines into a named ring that the
// engine library reads for its debug log.
//
// Layout for a requested size S: a 32-bit data length L = ((S - 12) / 39) * 39, the guard word
// 0x0BADF00D, L bytes of 39-byte cells, the guard word again; L + 12 bytes in all. The ring
// holds zero-terminated lines one after the other, wrapping at its end, and one marker cell
// holding VNAL_DPRINTF_MARKER: the oldest text follows the marker, and the free space (zero
// bytes) lies between the newest text and the marker.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/core/types.h"
#include "platform/ipc/shared_memory.h"
#include "vncommon/vnal/vnal_synchronization.h"

inline constexpr char16_t VNAL_DPRINTF_DEFAULT_NAME[] = u"DPRINF_MEMORY";
inline constexpr DWORD VNAL_DPRINTF_CELL_SIZE = 39;
inline constexpr DWORD VNAL_DPRINTF_GUARD = 0x0BADF00D;
inline constexpr DWORD VNAL_DPRINTF_HEADER_SIZE = 8;  // length and first guard
inline constexpr DWORD VNAL_DPRINTF_OVERHEAD = 12;    // both guards and the length
// What the host that starts a real-time process makes for it: some 1,600 lines of 40
// characters.
inline constexpr DWORD VNAL_DPRINTF_DEFAULT_SIZE = 64 * 1024;
// 38 characters and the terminator: exactly one cell.
inline constexpr char VNAL_DPRINTF_MARKER[] = "{c32fc0c0-d62a-11db-9705-005056c00008}";
static_assert(sizeof(VNAL_DPRINTF_MARKER) == VNAL_DPRINTF_CELL_SIZE);

// The data length L for a requested size; 0 when the size leaves room for fewer than two
// cells (the marker and one cell of text).
DWORD VNAL_DbgPrintfDataLength(DWORD requestedSize);

class CVNAL_DbgPrintfBase {
public:
    virtual ~CVNAL_DbgPrintfBase();
    virtual void Close();

    bool IsOpen() const { return m_pView != nullptr; }
    DWORD DataLength() const { return m_dataLength; }

protected:
    CVNAL_DbgPrintfBase() = default;
    CVNAL_DbgPrintfBase(const CVNAL_DbgPrintfBase&) = delete;
    CVNAL_DbgPrintfBase& operator=(const CVNAL_DbgPrintfBase&) = delete;

    std::unique_ptr<platform::SharedMemory> m_hMemory;
    BYTE* m_pView = nullptr;
    BYTE* m_pStart = nullptr;  // the data area
    BYTE* m_pEnd = nullptr;    // one past it
    DWORD m_dataLength = 0;
};

// The writer. One object serialises the threads of its process.
class CVNAL_TargetDbgPrintf : public CVNAL_DbgPrintfBase {
public:
    CVNAL_TargetDbgPrintf() = default;
    ~CVNAL_TargetDbgPrintf() override;

    // Creates (or takes over) the buffer `name` (default "DPRINF_MEMORY") for a requested
    // size and clears it. False when the size is too small or the memory cannot be had.
    bool Init(DWORD size, const WCHAR* name, bool checkGuards);
    // Lays the ring out over the existing buffer `name` that the reading side made, and never
    // makes one: the buffer goes with its maker even when this process is killed. False when
    // there is none or it is too small for a ring.
    bool Attach(const WCHAR* name, bool checkGuards);
    void Close() override;

    // Formats at most 256 characters and appends them as one line, retiring the oldest lines
    // when room is short. Returns the length written, 0 when nothing was (empty text, a line
    // longer than the whole ring, or a ring found corrupted).
    int Printf(const char* format, ...);
    int PrintfW(const WCHAR* format, ...);
    int Write(std::string_view text);

    // Also print each line on the real-time console.
    void SetEcho(bool echo) { m_bEcho = echo; }
    // False once a guard word was found overwritten: the ring is no longer written.
    bool IsUsable() const { return IsOpen() && !m_bCorrupted; }

private:
    DWORD Offset(const BYTE* p) const { return static_cast<DWORD>(p - m_pStart); }
    DWORD FreeBytes() const;
    // Clears the mapped buffer and writes an empty ring of `length` data bytes into it.
    void Format(DWORD length, bool checkGuards);
    bool GuardsIntact();
    void ClearCutLine();

    BYTE* m_pMarker = nullptr;
    BYTE* m_pWrite = nullptr;
    std::unique_ptr<CVNAL_CriticalSection> m_pLock;
    bool m_bEcho = false;
    bool m_bCheckGuards = false;
    bool m_bCorrupted = false;
};

// The reader. It never changes the buffer.
class CVNAL_HostDbgPrintf : public CVNAL_DbgPrintfBase {
public:
    CVNAL_HostDbgPrintf() = default;
    ~CVNAL_HostDbgPrintf() override = default;

    // Opens the existing buffer `name` (default "DPRINF_MEMORY"). False when there is none or
    // its header does not fit the memory mapped.
    bool Open(const WCHAR* name);

    // With a null buffer: *size = L + 1, true. Otherwise copies the lines that follow the
    // marker, oldest first, into `buffer` (*size bytes, at least L + 1), terminated, and sets
    // *count to the bytes copied (without the terminator). Not open or a buffer too small:
    // an explanation goes into the buffer (as much as fits) and the answer is false.
    bool Read(char* buffer, DWORD* size, DWORD* count);

private:
    DWORD m_readOffset = 0;
};
