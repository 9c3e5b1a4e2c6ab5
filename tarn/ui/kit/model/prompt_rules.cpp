/*
 * Converts prompt values to text and back, checks preset names and carries floats through integer
 * message parameters. The functions keep no state.
 */
#include "tarn/ui/kit/model/prompt_rules.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/core/format.h"
#include "platform/core/wstring.h"

namespace tarn::ui {

// Going through an unsigned 32-bit integer copies the bits unchanged and avoids sign extension in
// a wider LPARAM: 1.0f becomes 0x3F800000.
platform::ui::LPARAM FloatToLParam(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return static_cast<platform::ui::LPARAM>(bits);
}

float LParamToFloat(platform::ui::LPARAM bits) {
    const auto low = static_cast<std::uint32_t>(bits);
    float value = 0;
    std::memcpy(&value, &low, sizeof value);
    return value;
}

std::u16string FormatPromptValue(double value, int decimals) {
    if (decimals < 0) decimals = 0;
    // The doubled percent sign leaves one behind, so this pass yields the format for the next.
    const std::u16string format = platform::FormatW(u"%%.%df", decimals);
    return platform::FormatW(format.c_str(), value);
}

std::optional<float> ReadPromptValue(std::u16string_view text) {
    const std::optional<double> value = platform::LeadingFiniteNumber(text);
    // Checked before the cast, because converting a double beyond the float range is undefined;
    // 1e39 therefore reports nothing.
    if (!value || std::fabs(*value) > std::numeric_limits<float>::max()) return std::nullopt;
    return static_cast<float>(*value);
}

std::optional<char16_t> ForbiddenPresetCharacter(std::u16string_view name) {
    constexpr std::u16string_view kForbidden = u"\"*/:<>?\\|";
    const std::size_t at = name.find_first_of(kForbidden);
    if (at == std::u16string_view::npos) return std::nullopt;
    return name[at];
}

std::u16string PresetNameProblem(std::u16string_view name) {
    if (name.empty()) return u"Please enter a preset name !";
    if (const std::optional<char16_t> c = ForbiddenPresetCharacter(name))
        return platform::FormatW(u"Symbol '%c' not allowed in preset names !", *c);
    return {};
}

}  // namespace tarn::ui
