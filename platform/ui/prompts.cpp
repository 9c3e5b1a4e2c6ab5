/*
 * Builds the content of popup menus and keeps the one pointer to the prompts that answer requests.
 * Menu items are values appended in order, with a submenu nested as a list inside its item. While
 * the pointer is null, Prompts answers with a shared object that dismisses everything. Installed
 * prompts are not owned here and must stay alive until they are replaced.
 */
#include "platform/ui/prompts.h"

#include <utility>

namespace platform::ui {

bool CMenu::AppendMenu(UINT flags, UINT id, std::u16string_view text) {
    // A submenu needs an item list, which only AppendPopup takes.
    if ((flags & MF_POPUP) != 0) return false;
    if ((flags & MF_SEPARATOR) == 0 && id == 0) return false;
    Item item;
    item.flags = flags;
    if ((flags & MF_SEPARATOR) == 0) {
        // A separator's id and text are dropped even when the caller gives them.
        item.id = id;
        item.text = text;
    }
    items_.push_back(std::move(item));
    return true;
}

bool CMenu::AppendColor(UINT id, COLORREF color) {
    if (id == 0) return false;
    Item item;
    item.flags = MF_BITMAP;
    item.id = id;
    item.swatch = color;
    items_.push_back(std::move(item));
    return true;
}

bool CMenu::AppendPopup(std::u16string_view text, CMenu submenu) {
    Item item;
    item.flags = MF_POPUP;
    item.text = text;
    item.submenu = std::move(submenu.items_);
    items_.push_back(std::move(item));
    return true;
}

namespace {

class Headless final : public IPrompts {
public:
    UINT TrackPopupMenu(const CMenu&, const MenuRequest&) override { return 0; }
    std::optional<std::u16string> ChooseFile(const FileRequest&) override { return {}; }
    std::optional<std::u16string> ChooseFolder(const FolderRequest&) override { return {}; }
    std::optional<COLORREF> ChooseColor(const ColorRequest&) override { return {}; }
    std::optional<std::u16string> AskText(const TextRequest&) override { return {}; }
};

}  // namespace

IPrompts& HeadlessPrompts() {
    static Headless prompts;
    return prompts;
}

namespace {
IPrompts* g_installed = nullptr;
}  // namespace

IPrompts& Prompts() {
    return g_installed != nullptr ? *g_installed : HeadlessPrompts();
}

IPrompts* SetPrompts(IPrompts* prompts) {
    IPrompts* previous = g_installed;
    g_installed = prompts;
    // Null when none was installed, so passing the result back restores the earlier state either
    // way.
    return previous;
}

}  // namespace platform::ui
