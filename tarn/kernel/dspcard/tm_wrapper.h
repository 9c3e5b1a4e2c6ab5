#pragma once
// The process-wide binding of the DSP cards' manager libraries ("tmman32.dll" and "tmcrt.dll"),
// loaded from the folder of "Software\Corvane\Tarn\Trimedia" "DllPath" by absolute path,
// with a count of users. Loading is serialised: Load answers 1 only once every entry point is
// resolved. The entry-point calls do not check the pointers: use them only between a Load that
// answered 1 and its Unload.

#include <cstdint>

#include "platform/core/types.h"
#include "platform/devices/dspcard/trimedia_abi.h"

namespace tarn::kernel {

class TMWrapper {
public:
    // 1 when the libraries are usable (one more use), 0 when no card's device opens, the folder
    // is missing, not absolute or too long, or a library or entry point is missing (nothing is
    // counted then). `value` goes to tmmanDisableDialogBox on the load that resolves the libraries.
    static int Load(DWORD value = 1);
    // Gives one use back; 1 when that freed the libraries.
    static int Unload();
    static bool IsLoaded();
    static LONG Users();
    // Every entry point resolved (what a caller of Load may rely on).
    static bool AllEntryPointsSet();
    // The value last given to tmmanDisableDialogBox.
    static DWORD DialogBoxValue();

    static tmmanStatus tmmanDSPOpen(std::uint32_t dspNumber, tmmanHandle* dsp);
    static tmmanStatus tmmanDSPClose(tmmanHandle dsp);
    static tmmanStatus tmmanDSPLoad(tmmanHandle dsp, std::uint32_t loadAddress, const char* path);
    static tmmanStatus tmmanDSPGetInfo(tmmanHandle dsp, tmmanDSPInfo* info);
    static std::uint32_t tmmanValidateAddressAndLength(const tmmanDSPInfo* info,
                                                       std::uint32_t address,
                                                       std::uint32_t length);
    static tmmanStatus tmmanDSPGetStatus(tmmanHandle dsp, std::uint32_t* status);
    static tmmanStatus tmmanDSPStart(tmmanHandle dsp);
    static tmmanStatus tmmanDSPStop(tmmanHandle dsp);
    static std::uint32_t tmmanDSPGetNum();
    static tmmanStatus tmmanSharedMemoryCreate(tmmanHandle dsp, const char* name,
                                               std::uint32_t size, void** hostAddress,
                                               tmmanHandle* block);
    static tmmanStatus tmmanSharedMemoryDestroy(tmmanHandle block);
    static tmmanStatus tmmanEventCreate(tmmanHandle dsp, const char* name, void* hostEvent,
                                        std::uint32_t flags, tmmanHandle* event);
    static tmmanStatus tmmanEventDestroy(tmmanHandle event);
    static tmmanStatus tmmanEventSignal(tmmanHandle event);
    static tmmanStatus tmmanDSPGetTMOndDriverName(std::uint32_t dspNumber, char* path,
                                                  std::uint32_t size);
    static tmmanStatus tmmanDisableDialogBox(std::uint32_t value);
    static std::int32_t cruntimeInit(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                     std::uint32_t d);
    static void cruntimeExit();
    static std::int32_t cruntimeCreate(tmmanHandle dsp, std::int32_t argc, char** argv,
                                       tmcrtParameters* parameters, tmmanHandle* server);
    static std::int32_t cruntimeDestroy(tmmanHandle server, std::uint32_t* status);
};

}  // namespace tarn::kernel
