#pragma once
// The picture program's pieces: each family of controls draws its own pictures.

#include <QDir>
#include <QImage>
#include <QWidget>

#include <functional>

namespace tarn::ui::windows {
class CTarnBaseWnd;
}

namespace tarn::ui::screens {

// Writes image, enlarged zoom times, as NAME.png into folder and prints the file's name.
bool Save(const QDir& folder, const char* name, const QImage& image, int zoom);
// Shows widget and saves what it draws.
bool Widget(const QDir& folder, const char* name, QWidget& widget, int zoom = 2);
// Opens a monitoring window on the frames' views, lets fill give it its figures, saves what it
// shows (widened to `width` pixels when given) and ends it.
bool WindowShot(const QDir& folder, const char* name, windows::CTarnBaseWnd* window,
                const std::function<void()>& fill, int width = 0);
// The face the kit's controls are drawn on (0x00BBGGRR).
inline constexpr unsigned kPanel = 0x303030;
// Fills widget's background with colour (0x00BBGGRR).
void Darken(QWidget& widget, unsigned colour);

bool Buttons(const QDir& folder);
bool Panels(const QDir& folder);
bool LinkPopup(const QDir& folder);
bool LinearValues(const QDir& folder);
bool Sheet(const QDir& folder);
bool Pages(const QDir& folder);
bool Frames(const QDir& folder);
bool ToolTips(const QDir& folder);
bool Meters(const QDir& folder);
bool SwitchTextButtons(const QDir& folder);
bool ScrollBars(const QDir& folder);
bool HighlightsAndPrompt(const QDir& folder);
bool AsioAndRecallPages(const QDir& folder);
bool DualAndTesselPages(const QDir& folder);
bool Cards(const QDir& folder);
bool MadiAndAesEbuPages(const QDir& folder);
bool DspRoutingPages(const QDir& folder);
bool EditList(const QDir& folder);
bool TimeCode(const QDir& folder);
bool Windows(const QDir& folder);
bool Memory(const QDir& folder);
bool Loads(const QDir& folder);
bool Playback(const QDir& folder);
bool Debug(const QDir& folder);
bool IOStatus(const QDir& folder);
bool Charts(const QDir& folder);
bool RtxRoutingPages(const QDir& folder);
bool EventLogger(const QDir& folder);

}  // namespace tarn::ui::screens
