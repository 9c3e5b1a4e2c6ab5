#pragma once
// What the in-place prompts and the preset-name dialog decide, apart from their widgets.

#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/messages.h"

namespace tarn::ui {

// The text a value prompt opens with: the value with `decimals` places ("%.2f" for 2), in the
// C locale.
std::u16string FormatPromptValue(double value, int decimals);

// What a value prompt reports for its text when the user accepts it: the leading finite number
// (as a 32-bit float), or nothing when the text has none, which reports as Escape so that a
// typo never sets a value.
std::optional<float> ReadPromptValue(std::u16string_view text);

// The first character a preset name may not hold (a file name could not), or nothing.
std::optional<char16_t> ForbiddenPresetCharacter(std::u16string_view name);

// Why the preset-name dialog refuses a name; empty when it accepts it.
std::u16string PresetNameProblem(std::u16string_view name);

// The bits of a float as a message's lParam, and back.
platform::ui::LPARAM FloatToLParam(float value);
float LParamToFloat(platform::ui::LPARAM bits);

inline constexpr std::u16string_view kPresetDialogTitle = u"Save preset";

}  // namespace tarn::ui
