#pragma once
// The real-time halves of effect plug-ins: shared libraries that run inside Vorak. The host
// names one by its path (command 160); Vorak loads it, calls its entry "main" once with a
// zeroed module table, keeps it loaded until the controller thread ends and answers the
// table's first word. Loading the same path again repeats the saved answer.
//
// Only the controller thread loads and unloads: the list needs no lock.

#include <cstddef>

#include "platform/core/hresult.h"
#include "platform/core/types.h"

namespace dsp {
struct List;
}

namespace vorak {

// The module table: word 0 is handed back to the host; from byte 4 "main" writes the module's
// name as zero-terminated narrow text. The rest is the module's own.
inline constexpr std::size_t kModuleTableWords = 129;
inline constexpr std::size_t kModuleTableSize = kModuleTableWords * 4;
inline constexpr std::size_t kModuleNameOffset = 4;
// A module's path, with its terminator.
inline constexpr std::size_t kModulePathUnits = 256;

// The module's entry, called once with the table.
using ModuleMain = int(DWORD* table);

class CEffectModules {
public:
    // Prints nothing; an empty list that could not be made refuses every load.
    CEffectModules();
    // Unloads every module.
    ~CEffectModules();
    CEffectModules(const CEffectModules&) = delete;
    CEffectModules& operator=(const CEffectModules&) = delete;

    // Loads the library at `path` (absolute, zero-terminated, at most kModulePathUnits units
    // with the terminator) and calls its "main" with `table` (kModuleTableWords words, zeroed
    // by the caller); or, for a path loaded before,
    // copies that load's table into `table`. 0 on success; ERROR_BAD_ARGUMENTS without a table;
    // E_INVALIDARG for a path that is missing, relative or too long; E_FAIL, with two
    // messages and nothing recorded, when the library cannot be loaded or has no "main";
    // E_OUTOFMEMORY when it cannot be recorded.
    HRESULT UsingRtdll(DWORD* table, const char16_t* path);
    // Unloads every module in loading order, each with a message.
    void UnloadAll();

    std::size_t Count() const;

private:
    dsp::List* list_;
};

}  // namespace vorak
