#pragma once
// What a timecode display shows: one tick-time value as the formatter writes it in the display's
// timecode type and style, and "##:##:##:##" for the value that holds no time. The display's
// widget only draws this text; the timecode page keeps one per reader for its view.

#include <string>

#include "vncommon/time/time_value.h"

namespace tarn::ui::pages {

inline constexpr int kTimeCodeDisplayWidth = 96;
inline constexpr int kTimeCodeDisplayHeight = 20;
inline constexpr char16_t kNoTimeCodeText[] = u"##:##:##:##";

class CTimeCodeDisplayText {
public:
    // Shows the default time value.
    CTimeCodeDisplayText(TimeCodeType type, TimeDisplayStyle style);

    // Each answers whether the text shown changed. Reformatting allocates nothing once the
    // text has held a time.
    bool SetTime(const CTimeValue& value);
    bool SetTimeCodeType(TimeCodeType type);

    const CTimeValue& Time() const { return m_value; }
    TimeCodeType Type() const { return m_type; }
    TimeDisplayStyle Style() const { return m_style; }
    // The formatter's text, as it came.
    const std::u16string& FormattedText() const { return m_text; }
    // What the display draws.
    std::u16string_view Text() const;

private:
    bool Reformat();

    TimeCodeType m_type;
    TimeDisplayStyle m_style;
    CTimeValue m_value;
    std::u16string m_text;
};

}  // namespace tarn::ui::pages
