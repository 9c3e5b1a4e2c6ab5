/*
 * Translates Qt key codes into pairs of virtual key and scan code, and Qt's button and modifier
 * state into MK_* flags. KeyFromQt tries the keypad table for keys marked as keypad, then the main
 * table, and then works out letters, digits and function keys from their position in Qt's
 * contiguous ranges. The first match wins. The tables are constant and no state is kept, so a
 * result depends on the arguments alone.
 */
#include "platform/ui/keys.h"

#include <array>

namespace platform::ui {
namespace {

// One table row: the Qt key to match and the two codes it yields. scanCode may carry kExtended on
// top of its low byte.
struct Entry {
    int key;
    UINT virtualKey;
    UINT scanCode;
};

// Lies just above the eight-bit scan code, so keys sharing one stay distinct: the separate Home
// key is 0x147, Home on the keypad 0x47.
constexpr UINT kExtended = 0x100;

// Keys outside the keypad.
constexpr std::array kMain{
    Entry{Qt::Key_Escape, VK_ESCAPE, 0x01},
    Entry{Qt::Key_Minus, 0xBD, 0x0C},
    Entry{Qt::Key_Equal, 0xBB, 0x0D},
    Entry{Qt::Key_Backspace, VK_BACK, 0x0E},
    Entry{Qt::Key_Tab, VK_TAB, 0x0F},
    Entry{Qt::Key_Backtab, VK_TAB, 0x0F},
    Entry{Qt::Key_Return, VK_RETURN, 0x1C},
    Entry{Qt::Key_Control, VK_CONTROL, 0x1D},
    Entry{Qt::Key_Shift, VK_SHIFT, 0x2A},
    Entry{Qt::Key_Alt, VK_MENU, 0x38},
    Entry{Qt::Key_Space, VK_SPACE, 0x39},
    Entry{Qt::Key_Period, 0xBE, 0x34},
    Entry{Qt::Key_Comma, 0xBC, 0x33},
    Entry{Qt::Key_Home, VK_HOME, 0x47 | kExtended},
    Entry{Qt::Key_Up, VK_UP, 0x48 | kExtended},
    Entry{Qt::Key_PageUp, VK_PRIOR, 0x49 | kExtended},
    Entry{Qt::Key_Left, VK_LEFT, 0x4B | kExtended},
    Entry{Qt::Key_Right, VK_RIGHT, 0x4D | kExtended},
    Entry{Qt::Key_End, VK_END, 0x4F | kExtended},
    Entry{Qt::Key_Down, VK_DOWN, 0x50 | kExtended},
    Entry{Qt::Key_PageDown, VK_NEXT, 0x51 | kExtended},
    Entry{Qt::Key_Insert, VK_INSERT, 0x52 | kExtended},
    Entry{Qt::Key_Delete, VK_DELETE, 0x53 | kExtended},
};

// The keypad, with and without Num Lock.
constexpr std::array kKeypad{
    Entry{Qt::Key_7, VK_NUMPAD0 + 7, 0x47},
    Entry{Qt::Key_Home, VK_HOME, 0x47},
    Entry{Qt::Key_8, VK_NUMPAD0 + 8, 0x48},
    Entry{Qt::Key_Up, VK_UP, 0x48},
    Entry{Qt::Key_9, VK_NUMPAD0 + 9, 0x49},
    Entry{Qt::Key_PageUp, VK_PRIOR, 0x49},
    Entry{Qt::Key_Minus, VK_SUBTRACT, 0x4A},
    Entry{Qt::Key_4, VK_NUMPAD0 + 4, 0x4B},
    Entry{Qt::Key_Left, VK_LEFT, 0x4B},
    Entry{Qt::Key_5, VK_NUMPAD0 + 5, 0x4C},
    Entry{Qt::Key_Clear, 0x0C, 0x4C},
    Entry{Qt::Key_6, VK_NUMPAD0 + 6, 0x4D},
    Entry{Qt::Key_Right, VK_RIGHT, 0x4D},
    Entry{Qt::Key_Plus, VK_ADD, 0x4E},
    Entry{Qt::Key_1, VK_NUMPAD0 + 1, 0x4F},
    Entry{Qt::Key_End, VK_END, 0x4F},
    Entry{Qt::Key_2, VK_NUMPAD0 + 2, 0x50},
    Entry{Qt::Key_Down, VK_DOWN, 0x50},
    Entry{Qt::Key_3, VK_NUMPAD0 + 3, 0x51},
    Entry{Qt::Key_PageDown, VK_NEXT, 0x51},
    Entry{Qt::Key_0, VK_NUMPAD0, 0x52},
    Entry{Qt::Key_Insert, VK_INSERT, 0x52},
    Entry{Qt::Key_Period, VK_DECIMAL, 0x53},
    Entry{Qt::Key_Delete, VK_DELETE, 0x53},
    Entry{Qt::Key_Asterisk, VK_MULTIPLY, 0x37},
    Entry{Qt::Key_Slash, VK_DIVIDE, 0x35 | kExtended},
    Entry{Qt::Key_Enter, VK_RETURN, 0x1C | kExtended},
};

// Scan codes of the letter rows, A to Z.
constexpr std::array<UINT, 26> kLetters{0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                        0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                        0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// Linear search in which the first matching row wins. *out is left untouched on a miss, which lets
// KeyFromQt go on to another table with the same variable.
template <std::size_t N>
bool Find(const std::array<Entry, N>& table, int key, KeyStroke* out) {
    for (const Entry& e : table) {
        if (e.key == key) {
            *out = {e.virtualKey, e.scanCode};
            return true;
        }
    }
    return false;
}

}  // namespace

KeyStroke KeyFromQt(int key, Qt::KeyboardModifiers modifiers) {
    KeyStroke out;
    // The keypad goes first because some Qt keys are in both tables: Key_Minus is VK_SUBTRACT with
    // scan code 0x4A here, but 0xBD with 0x0C in the main table. A keypad key without a row falls
    // through to the lookups below.
    if (modifiers.testFlag(Qt::KeypadModifier) && Find(kKeypad, key, &out)) return out;
    if (Find(kMain, key, &out)) return out;
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        // The index serves both codes: Key_C gives 2, hence 'C' and scan code 0x2E.
        const int i = key - Qt::Key_A;
        return {static_cast<UINT>('A' + i), kLetters[static_cast<std::size_t>(i)]};
    }
    // Key_5 gives '5' and 0x02 + 4 = 0x06.
    if (key >= Qt::Key_1 && key <= Qt::Key_9)
        return {static_cast<UINT>('0' + key - Qt::Key_0),
                static_cast<UINT>(0x02 + key - Qt::Key_1)};
    // Zero comes after nine on the keyboard row, so its scan code follows 0x0A and doesn't fit the
    // formula above.
    if (key == Qt::Key_0) return {'0', 0x0B};
    if (key >= Qt::Key_F1 && key <= Qt::Key_F10)
        return {VK_F1 + static_cast<UINT>(key - Qt::Key_F1),
                static_cast<UINT>(0x3B + key - Qt::Key_F1)};
    // F10 ends the run at 0x44; the scan codes of F11 and F12 lie apart from it, though their
    // virtual keys continue.
    if (key == Qt::Key_F11) return {VK_F1 + 10, 0x57};
    if (key == Qt::Key_F12) return {VK_F1 + 11, 0x58};
    // No lookup matched, so this is still the default KeyStroke.
    return out;
}

// Each flag is tested independently and combined: the left button with Shift gives MK_LBUTTON |
// MK_SHIFT. Other buttons and modifiers add nothing.
UINT MouseKeyFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    UINT flags = 0;
    if (buttons.testFlag(Qt::LeftButton)) flags |= MK_LBUTTON;
    if (buttons.testFlag(Qt::RightButton)) flags |= MK_RBUTTON;
    if (buttons.testFlag(Qt::MiddleButton)) flags |= MK_MBUTTON;
    if (modifiers.testFlag(Qt::ShiftModifier)) flags |= MK_SHIFT;
    if (modifiers.testFlag(Qt::ControlModifier)) flags |= MK_CONTROL;
    return flags;
}

}  // namespace platform::ui
