#pragma once
// The calling interface of the DSP cards' manager libraries ("tmman32.dll" and "tmcrt.dll"):
// the twenty functions they export, their records, and the table through which the simulated
// libraries reach the simulated machine of the process (TriMediaMachine). The libraries are
// thin: every call goes to the machine attached to the process, or fails when none is.

#include <cstddef>
#include <cstdint>

extern "C" {

// 0 is success; the other answers are the manager's error codes.
typedef std::uint32_t tmmanStatus;
typedef std::uintptr_t tmmanHandle;

// The DSP information record: word 0 the card memory's host (physical) address, word 1 its
// address as the DSP sees it, word 2 its length, word 3 the register window's physical
// address, word 4 the subsystem id, word 5 the PCI id.
struct tmmanDSPInfo {
    std::uint32_t words[21];
};
static_assert(sizeof(tmmanDSPInfo) == 84);

// What the C-runtime server is handed with a program. The exit event is the host's event
// object, set when the program ends.
struct tmcrtParameters {
    std::int32_t optionFlags;
    std::int32_t standardInput;
    std::int32_t standardOutput;
    std::int32_t standardError;
    std::int32_t consoleValue;
    std::int32_t fixedValue;
    void* exitEvent;
    std::int32_t dspNumber;
};

typedef tmmanStatus tmmanDSPOpen_t(std::uint32_t dspNumber, tmmanHandle* dsp);
typedef tmmanStatus tmmanDSPClose_t(tmmanHandle dsp);
typedef tmmanStatus tmmanDSPLoad_t(tmmanHandle dsp, std::uint32_t loadAddress, const char* path);
typedef tmmanStatus tmmanDSPGetInfo_t(tmmanHandle dsp, tmmanDSPInfo* info);
typedef std::uint32_t tmmanValidateAddressAndLength_t(const tmmanDSPInfo* info,
                                                      std::uint32_t address, std::uint32_t length);
typedef tmmanStatus tmmanDSPGetStatus_t(tmmanHandle dsp, std::uint32_t* status);
typedef tmmanStatus tmmanDSPStart_t(tmmanHandle dsp);
typedef tmmanStatus tmmanDSPStop_t(tmmanHandle dsp);
typedef std::uint32_t tmmanDSPGetNum_t(void);
typedef tmmanStatus tmmanSharedMemoryCreate_t(tmmanHandle dsp, const char* name,
                                              std::uint32_t size, void** hostAddress,
                                              tmmanHandle* block);
typedef tmmanStatus tmmanSharedMemoryDestroy_t(tmmanHandle block);
typedef tmmanStatus tmmanEventCreate_t(tmmanHandle dsp, const char* name, void* hostEvent,
                                       std::uint32_t flags, tmmanHandle* event);
typedef tmmanStatus tmmanEventDestroy_t(tmmanHandle event);
typedef tmmanStatus tmmanEventSignal_t(tmmanHandle event);
// `size` is the room in `path`, its terminating null included.
typedef tmmanStatus tmmanDSPGetTMOndDriverName_t(std::uint32_t dspNumber, char* path,
                                                 std::uint32_t size);
typedef tmmanStatus tmmanDisableDialogBox_t(std::uint32_t value);
typedef std::int32_t cruntimeInit_t(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
typedef void cruntimeExit_t(void);
typedef std::int32_t cruntimeCreate_t(tmmanHandle dsp, std::int32_t argc, char** argv,
                                      tmcrtParameters* parameters, tmmanHandle* server);
typedef std::int32_t cruntimeDestroy_t(tmmanHandle server, std::uint32_t* status);

struct TriMediaEntryTable {
    tmmanDSPOpen_t* dspOpen;
    tmmanDSPClose_t* dspClose;
    tmmanDSPLoad_t* dspLoad;
    tmmanDSPGetInfo_t* dspGetInfo;
    tmmanValidateAddressAndLength_t* validateAddressAndLength;
    tmmanDSPGetStatus_t* dspGetStatus;
    tmmanDSPStart_t* dspStart;
    tmmanDSPStop_t* dspStop;
    tmmanDSPGetNum_t* dspGetNum;
    tmmanSharedMemoryCreate_t* sharedMemoryCreate;
    tmmanSharedMemoryDestroy_t* sharedMemoryDestroy;
    tmmanEventCreate_t* eventCreate;
    tmmanEventDestroy_t* eventDestroy;
    tmmanEventSignal_t* eventSignal;
    tmmanDSPGetTMOndDriverName_t* dspGetTMOndDriverName;
    tmmanDisableDialogBox_t* disableDialogBox;
    cruntimeInit_t* cruntimeInit;
    cruntimeExit_t* cruntimeExit;
    cruntimeCreate_t* cruntimeCreate;
    cruntimeDestroy_t* cruntimeDestroy;
};

// The process's one meeting point between the libraries and the machine: a shared library of
// its own, so that every image of the process sees the same table. Null when no machine is
// attached.
const TriMediaEntryTable* TarnTriMediaMachine(void);
void TarnTriMediaAttach(const TriMediaEntryTable* table);

// A board's register window, by the physical address the information record gives (word 3):
// what a driver reaches as memory-mapped registers. Each answers 1 when a board's window holds
// the 32-bit register at `offset` (a multiple of 4), 0 otherwise.
struct TarnRegisterWindowTable {
    int (*read)(std::uint32_t physical, std::uint32_t offset, std::uint32_t* value);
    int (*write)(std::uint32_t physical, std::uint32_t offset, std::uint32_t value);
};
// Null when no machine is attached.
const TarnRegisterWindowTable* TarnRegisterWindows(void);
void TarnRegisterWindowsAttach(const TarnRegisterWindowTable* table);

}  // extern "C"

namespace platform::devices::dspcard {

inline constexpr tmmanStatus kTmOk = 0;
inline constexpr tmmanStatus kTmNoMachine = 0x100;
inline constexpr tmmanStatus kTmNoSuchDsp = 0x101;
inline constexpr tmmanStatus kTmInvalidHandle = 0x102;
inline constexpr tmmanStatus kTmInvalidArgument = 0x103;
inline constexpr tmmanStatus kTmFileNotFound = 0x104;
inline constexpr tmmanStatus kTmNotReset = 0x105;
inline constexpr tmmanStatus kTmNoProgram = 0x106;
inline constexpr tmmanStatus kTmNameInUse = 0x107;
inline constexpr tmmanStatus kTmBufferTooSmall = 0x108;

inline constexpr std::uint32_t kDspStatusReset = 1;
inline constexpr std::uint32_t kDspStatusRunning = 2;

}  // namespace platform::devices::dspcard
