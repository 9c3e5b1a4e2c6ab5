#pragma once
// The DUA card's levels: four inputs, four outputs and two monitors in dB, the card's command
// for each, and their mirror in the current user's settings ("Settings\Dua", 4-byte binary
// floats) so that they survive a restart.

#include <array>
#include <functional>

#include "platform/core/hresult.h"
#include "platform/core/types.h"

namespace tarn::com {

enum class DuaLevel { Input, Output, Monitoring };

struct DuaCommand {
    ULONG command;
    ULONG argument;
};

class CDuaLevels {
public:
    static ULONG Count(DuaLevel kind) { return kind == DuaLevel::Monitoring ? 2 : 4; }

    // Keeps the level and gives the card's command for it. E_FAIL for an index out of range;
    // E_INVALIDARG for a level that is not a finite number (nothing kept).
    HRESULT Set(DuaLevel kind, ULONG index, FLOAT level, DuaCommand* command);
    // E_FAIL for an index out of range; E_INVALIDARG for a null out pointer.
    HRESULT Get(DuaLevel kind, ULONG index, FLOAT* level) const;

private:
    std::array<FLOAT, 4> input_{};
    std::array<FLOAT, 4> output_{};
    std::array<FLOAT, 2> monitoring_{};
};

// Writes one level ("Input%d", "Output%d", "Monitoring%d", 1-based) into the user's settings,
// creating the key; silent on failure.
void SaveDuaLevel(DuaLevel kind, ULONG index, FLOAT level);
// Calls `apply` for each level in the user's settings, inputs, then outputs, then monitors;
// a value that is missing or not a 4-byte binary finite float counts as 0.0. Nothing when the
// key does not open.
void LoadDuaLevels(const std::function<void(DuaLevel, ULONG, FLOAT)>& apply);

}  // namespace tarn::com
