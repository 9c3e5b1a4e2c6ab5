// Linked into the library itself: its page factory is in the kernel's seam from load to
// unload, so that hosts without a display still get the routing pages and whole settings
// documents.

#include "tarn/kernel/board_pages.h"
#include "tarn/ui/pages/model/page_factory.h"

namespace tarn::ui::pages {
namespace {

struct LibraryPages {
    kernel::IBoardPageFactory* previous = kernel::SetBoardPageFactory(&LibraryPageFactory());
    ~LibraryPages() { kernel::SetBoardPageFactory(previous); }
};
LibraryPages g_libraryPages;

}  // namespace
}  // namespace tarn::ui::pages
