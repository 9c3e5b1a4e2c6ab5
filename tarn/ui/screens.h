#pragma once
// The picture program's pieces: each family of controls draws its own pictures.

#include <QDir>
#include <QImage>
#include <QWidget>

namespace tarn::ui::screens {

// Writes image, enlarged zoom times, as NAME.png into folder and prints the file's name.
bool Save(const QDir& folder, const char* name, const QImage& image, int zoom);
// Shows widget and saves what it draws.
bool Widget(const QDir& folder, const char* name, QWidget& widget, int zoom = 2);

bool Buttons(const QDir& folder);
bool Panels(const QDir& folder);
bool LinkPopup(const QDir& folder);
bool LinearValues(const QDir& folder);
bool Sheet(const QDir& folder);
bool Pages(const QDir& folder);
bool Frames(const QDir& folder);
bool Memory(const QDir& folder);

}  // namespace tarn::ui::screens
