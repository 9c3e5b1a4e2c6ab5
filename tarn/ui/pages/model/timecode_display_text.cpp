/*
 * Keeps a display's formatted text in step with its time and timecode type. Both setters store
 * their value and run Reformat, whose result tells the caller whether a redraw is due.
 */
#include "tarn/ui/pages/model/timecode_display_text.h"

#include <iterator>

namespace tarn::ui::pages {

CTimeCodeDisplayText::CTimeCodeDisplayText(TimeCodeType type, TimeDisplayStyle style)
    : m_type(type), m_style(style) {
    m_text.reserve(32);
    Reformat();
}

bool CTimeCodeDisplayText::SetTime(const CTimeValue& value) {
    const bool wasValid = m_value != CTimeValue::Invalid;
    m_value = value;
    const bool isValid = m_value != CTimeValue::Invalid;
    // Validity counts too, because Text() switches to the placeholder on it whatever the formatter
    // wrote.
    return Reformat() || wasValid != isValid;
}

bool CTimeCodeDisplayText::SetTimeCodeType(TimeCodeType type) {
    m_type = type;
    return Reformat();
}

std::u16string_view CTimeCodeDisplayText::Text() const {
    if (m_value == CTimeValue::Invalid) return kNoTimeCodeText;
    return m_text;
}

bool CTimeCodeDisplayText::Reformat() {
    char16_t buffer[64];
    const int n = m_value.FormatToBuffer(m_type, m_style, buffer, std::size(buffer));
    // A result of zero or less gives an empty text.
    const std::u16string_view text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (text == m_text) return false;
    m_text.assign(text);
    return true;
}

}  // namespace tarn::ui::pages
