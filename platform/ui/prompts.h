#pragma once
// Prompts that wait for the user: popup menus, file, folder and colour dialogs and a one-line
// text dialog. Qt-free: the kit's menus and the pages' dialogs ask through IPrompts, the UI module
// answers with real dialogs, tests answer with scripts, and a host without a desktop gets every
// prompt dismissed. Message boxes go through platform::ShowMessageBox.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/types.h"

namespace platform::ui {

// Menu item flags.
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_BITMAP = 0x0004;  // the item shows a colour swatch, not text
inline constexpr UINT MF_SEPARATOR = 0x0800;

// Popup menu placement and behaviour.
inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_RIGHTBUTTON = 0x0002;
inline constexpr UINT TPM_CENTERALIGN = 0x0004;
inline constexpr UINT TPM_RIGHTALIGN = 0x0008;
inline constexpr UINT TPM_RETURNCMD = 0x0100;

// A popup menu's content, filled by whoever offers items.
class CMenu {
public:
    struct Item {
        UINT flags = MF_STRING;
        UINT id = 0;  // 0 for separators and submenus
        std::u16string text;
        std::vector<Item> submenu;  // with MF_POPUP
        COLORREF swatch = 0;        // with MF_BITMAP
    };

    // A separator needs no id or text; a string item needs a non-zero id.
    bool AppendMenu(UINT flags, UINT id = 0, std::u16string_view text = {});
    // An item showing a swatch of color.
    bool AppendColor(UINT id, COLORREF color);
    // A submenu under the text.
    bool AppendPopup(std::u16string_view text, CMenu submenu);
    int GetMenuItemCount() const { return static_cast<int>(items_.size()); }
    const std::vector<Item>& Items() const { return items_; }

private:
    std::vector<Item> items_;
};

struct MenuRequest {
    const void* owner = nullptr;  // the window that gets the command, or null
    POINT screenPoint{0, 0};
    UINT flags = TPM_LEFTALIGN;
};

struct FileRequest {
    const void* owner = nullptr;
    bool save = false;  // a name to write to, else an existing file to read
    std::u16string title;
    // Pairs of description and patterns split by '|', as "Text files (*.txt)|*.txt||".
    std::u16string filter;
    std::u16string defaultExtension;  // without the dot; appended to a name typed without one
    std::u16string initialPath;
};

struct FolderRequest {
    const void* owner = nullptr;
    std::u16string title;
    std::u16string initialFolder;
};

struct ColorRequest {
    const void* owner = nullptr;
    COLORREF initial = 0;
    COLORREF* customColors = nullptr;  // 16, offered and updated by the dialog when given
};

struct TextRequest {
    const void* owner = nullptr;
    std::u16string caption;
    std::u16string label;
    std::u16string text;  // shown selected
    std::u16string okText = u"OK";
    std::u16string cancelText = u"Cancel";
    bool allowEmpty = true;  // false: OK does nothing while the text is empty
};

class IPrompts {
public:
    // The command of the item chosen; 0 when the menu was dismissed or cannot be shown here.
    virtual UINT TrackPopupMenu(const CMenu& menu, const MenuRequest& request) = 0;
    // The path chosen; nothing when cancelled.
    virtual std::optional<std::u16string> ChooseFile(const FileRequest& request) = 0;
    virtual std::optional<std::u16string> ChooseFolder(const FolderRequest& request) = 0;
    virtual std::optional<COLORREF> ChooseColor(const ColorRequest& request) = 0;
    // The text after OK; nothing after Cancel.
    virtual std::optional<std::u16string> AskText(const TextRequest& request) = 0;

protected:
    ~IPrompts() = default;
};

// Passes each prompt to the prompts Target() chooses at that moment (by thread, by script ...).
class CPromptsForwarder : public IPrompts {
public:
    UINT TrackPopupMenu(const CMenu& menu, const MenuRequest& request) override {
        return Target().TrackPopupMenu(menu, request);
    }
    std::optional<std::u16string> ChooseFile(const FileRequest& request) override {
        return Target().ChooseFile(request);
    }
    std::optional<std::u16string> ChooseFolder(const FolderRequest& request) override {
        return Target().ChooseFolder(request);
    }
    std::optional<COLORREF> ChooseColor(const ColorRequest& request) override {
        return Target().ChooseColor(request);
    }
    std::optional<std::u16string> AskText(const TextRequest& request) override {
        return Target().AskText(request);
    }

protected:
    ~CPromptsForwarder() = default;
    virtual IPrompts& Target() = 0;
};

// Dismisses every prompt: what a process without a desktop or without the UI module answers.
IPrompts& HeadlessPrompts();

// The prompts this module's code asks (the library: the UI module's through its seam; the UI
// module: its own dialogs); HeadlessPrompts until one is installed. Install and ask on the user
// interface thread.
IPrompts& Prompts();
// Returns the one installed before; null installs HeadlessPrompts again.
IPrompts* SetPrompts(IPrompts* prompts);

}  // namespace platform::ui
