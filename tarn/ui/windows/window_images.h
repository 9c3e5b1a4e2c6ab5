#pragma once
// The monitoring windows' own images by id (the status lamps), drawn for this project on the
// blue key when first asked for; any other id is the kit's.

#include "tarn/ui/kit/images.h"

namespace tarn::ui::windows {

// Never null; call on the UI thread.
const CImageBitmap* WindowBitmap(int id);

}  // namespace tarn::ui::windows
