/*
 * Turns levels in dB into command words for the card and mirrors the levels as raw floats in the
 * registry. Set checks and stores a level, then builds the command from what is stored; sending it
 * and saving the level are left to the caller. The two registry functions keep no state and share
 * only the key and the value names, so a saved level is found again by its kind and index.
 */
#include "tarn/com/cards/dua_levels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string>

#include "platform/registry/registry.h"
#include "tarn/kernel/dc_commands.h"

namespace tarn::com {

namespace {

constexpr std::u16string_view kDuaKey = u"SOFTWARE\\Corvane\\Tarn\\Settings\\Dua";
// The card's codes top out here; every larger or negative step value is sent as this.
constexpr long long kMaxStep = 227;

std::u16string ValueName(DuaLevel kind, ULONG index) {
    const char16_t* base = kind == DuaLevel::Input    ? u"Input"
                           : kind == DuaLevel::Output ? u"Output"
                                                      : u"Monitoring";
    std::u16string name = base;
    // Registry names count from 1 while indexes count from 0: input 0 is "Input1". The digits are
    // plain ASCII, so widening them one by one is exact.
    for (char c : std::to_string(index + 1)) name.push_back(static_cast<char16_t>(c));
    return name;
}

// Truncates toward zero after clamping into a range any level fits, so that the conversion
// is always defined.
long long Truncated(double value) {
    return static_cast<long long>(std::trunc(std::clamp(value, -1.0e6, 1.0e6)));
}

ULONG Step(long long value) {
    return static_cast<ULONG>(value < 0 || value > kMaxStep ? kMaxStep : value);
}

// Two bits per input: (level - c) / 6 in double precision, c being 0.0001 in single precision.
ULONG InputWord(const std::array<FLOAT, 4>& levels) {
    // The small offset puts an exact multiple of 6 dB into the step below: 12.0 gives 1.99998 and
    // so code 1, while 12.1 gives code 2. Levels 0, 12, 18 and 24 yield codes 0, 1, 2 and 3, and
    // the word 0 + 4 + 32 + 192 = 228.
    const double c = static_cast<double>(0.0001f);
    ULONG word = 0;
    for (ULONG i = 0; i < 4; ++i) {
        const long long code =
            std::clamp<long long>(Truncated((static_cast<double>(levels[i]) - c) / 6.0), 0, 3);
        word |= static_cast<ULONG>(code) << (2 * i);
    }
    return word;
}

}  // namespace

HRESULT CDuaLevels::Set(DuaLevel kind, ULONG index, FLOAT level, DuaCommand* command) {
    if (index >= Count(kind)) return E_FAIL;
    if (!std::isfinite(level)) return E_INVALIDARG;
    DuaCommand out{};
    switch (kind) {
        case DuaLevel::Input:
            // One command carries all four inputs, so the new level must be stored before the word
            // is built.
            input_[index] = level;
            out = {kernel::kDCCommandDuaInputs, InputWord(input_)};
            break;
        case DuaLevel::Output: {
            static constexpr ULONG kCommands[4] = {
                kernel::kDCCommandDuaOutput1, kernel::kDCCommandDuaOutput2,
                kernel::kDCCommandDuaOutput3, kernel::kDCCommandDuaOutput4};
            output_[index] = level;
            // The fraction is dropped before doubling, so 0.0 and -0.5 dB both give 48, and 24.0
            // gives 0. A level of 30.0 yields -12, which Step turns into 227.
            out = {kCommands[index], Step(2 * (24 - Truncated(level)))};
            break;
        }
        case DuaLevel::Monitoring:
            monitoring_[index] = level;
            // Here doubling comes before truncation, so half decibels count: -10.5 gives 21. A
            // level of 3.0 gives -6 and is sent as 227.
            out = {index == 0 ? kernel::kDCCommandDuaMonitor1 : kernel::kDCCommandDuaMonitor2,
                   Step(Truncated(-2.0 * static_cast<double>(level)))};
            break;
    }
    if (command != nullptr) *command = out;
    return S_OK;
}

HRESULT CDuaLevels::Get(DuaLevel kind, ULONG index, FLOAT* level) const {
    if (index >= Count(kind)) return E_FAIL;
    if (level == nullptr) return E_INVALIDARG;
    *level = kind == DuaLevel::Input    ? input_[index]
             : kind == DuaLevel::Output ? output_[index]
                                        : monitoring_[index];
    return S_OK;
}

void SaveDuaLevel(DuaLevel kind, ULONG index, FLOAT level) {
    if (index >= CDuaLevels::Count(kind)) return;
    auto key = platform::RegistryKey::CurrentUser().Create(kDuaKey);
    if (!key) return;
    BYTE bytes[sizeof(FLOAT)];
    std::memcpy(bytes, &level, sizeof bytes);
    key.value.SetBinary(ValueName(kind, index), std::span<const BYTE>(bytes, sizeof bytes));
}

void LoadDuaLevels(const std::function<void(DuaLevel, ULONG, FLOAT)>& apply) {
    auto key = platform::RegistryKey::CurrentUser().Open(kDuaKey, platform::KEY_READ);
    if (!key) return;
    for (DuaLevel kind : {DuaLevel::Input, DuaLevel::Output, DuaLevel::Monitoring}) {
        for (ULONG i = 0; i < CDuaLevels::Count(kind); ++i) {
            FLOAT level = 0.0f;
            auto value = key.value.QueryValue(ValueName(kind, i));
            if (value && value.value.type == platform::REG_BINARY &&
                value.value.data.size() == sizeof level) {
                std::memcpy(&level, value.value.data.data(), sizeof level);
                if (!std::isfinite(level)) level = 0.0f;
            }
            // Missing values are applied too, so an open key leads to ten calls.
            apply(kind, i, level);
        }
    }
}

}  // namespace tarn::com
