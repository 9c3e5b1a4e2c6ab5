#pragma once
// CDisplayTimeCode: a 96 x 20 display of one time value as timecode, in the style of a hardware
// display: a face picture, white bold text, and a green frame while it has the keyboard focus.
// It composes each picture off screen and copies it in one blit, so that ten redraws a second do
// not flicker. All displays share one face and one font, made by the first and let go by the last.

#include <QImage>
#include <QWidget>

#include <string>

#include "platform/core/types.h"
#include "tarn/ui/pages/model/timecode_display_text.h"

namespace tarn::ui::pages {

inline constexpr int kBitmapTimeCodeFace = 228;  // blue (0xFF0000) where the face colour shows
inline constexpr COLORREF kFocusFrameColour = 0x0000FF00;
inline constexpr COLORREF kDisplayTextColour = 0x00FFFFFF;

// The image with its pixels of the key colour made transparent, as a masked blit draws it.
QImage KeyTransparent(const QImage& image, COLORREF key);

class CDisplayTimeCode : public QWidget {
public:
    // At `topLeft` in the parent, showing the default time value; a zero background is the
    // button face's colour.
    CDisplayTimeCode(QPoint topLeft, QWidget* parent, int id, TimeCodeType type,
                     TimeDisplayStyle style, COLORREF background);
    ~CDisplayTimeCode() override;
    CDisplayTimeCode(const CDisplayTimeCode&) = delete;
    CDisplayTimeCode& operator=(const CDisplayTimeCode&) = delete;

    int Id() const { return m_id; }
    // Each stores, reformats and redraws.
    void SetTime(const CTimeValue& value);
    void SetTimeCodeType(TimeCodeType type);
    const CTimeCodeDisplayText& Shown() const { return m_display; }

    // Composes the picture and copies it to `target` at its origin, or redraws the window now
    // when there is none.
    virtual void Draw(QPainter* target);

    // How many displays share the face and the font now.
    static int SharedUsers();

protected:
    // The text drawn; the display's own by default.
    virtual std::u16string_view ShownText() const { return m_display.Text(); }
    void paintEvent(QPaintEvent* event) override;

private:
    void Compose();

    int m_id;
    CTimeCodeDisplayText m_display;
    COLORREF m_background;
    QImage m_buffer;
};

}  // namespace tarn::ui::pages
