/*
 * Checks the two translations from Qt input to Windows codes: a key with its modifiers becomes a
 * virtual key and a scan code, and mouse buttons with modifiers become MK_ flags. Both are plain
 * function calls, so no application object is set up.
 */
#include "platform/ui/keys.h"

#include <gtest/gtest.h>

namespace {

using namespace platform::ui;

TEST(KeysTest, QtKeysGiveTheSystemsKeysAndScanCodes) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        UINT virtualKey;
        UINT scanCode;
    };
    // Bit 0x100 of the scan code marks an extended key: the right arrow is 0x14D, while the same
    // arrow on the keypad is 0x04D. Enter goes the other way, 0x11C on the keypad. A key with no
    // counterpart gives 0 for both codes.
    const Case cases[] = {
        {Qt::Key_Right, Qt::NoModifier, VK_RIGHT, 0x14D},
        {Qt::Key_Home, Qt::NoModifier, VK_HOME, 0x147},
        {Qt::Key_PageDown, Qt::ShiftModifier, VK_NEXT, 0x151},
        // The keypad's keys are its own, with and without Num Lock.
        {Qt::Key_Right, Qt::KeypadModifier, VK_RIGHT, 0x04D},
        {Qt::Key_6, Qt::KeypadModifier, VK_NUMPAD0 + 6, 0x04D},
        {Qt::Key_Enter, Qt::KeypadModifier, VK_RETURN, 0x11C},
        {Qt::Key_Return, Qt::NoModifier, VK_RETURN, 0x01C},
        {Qt::Key_F2, Qt::NoModifier, VK_F1 + 1, 0x03C},
        {Qt::Key_F12, Qt::NoModifier, VK_F1 + 11, 0x058},
        {Qt::Key_A, Qt::ControlModifier, 'A', 0x1E},
        {Qt::Key_Z, Qt::NoModifier, 'Z', 0x2C},
        {Qt::Key_0, Qt::NoModifier, '0', 0x0B},
        {Qt::Key_1, Qt::NoModifier, '1', 0x02},
        {Qt::Key_Launch0, Qt::NoModifier, 0, 0},
    };
    for (const Case& c : cases) {
        const KeyStroke stroke = KeyFromQt(c.key, c.modifiers);
        EXPECT_EQ(stroke.virtualKey, c.virtualKey) << std::hex << c.key;
        EXPECT_EQ(stroke.scanCode, c.scanCode) << std::hex << c.key;
    }
}

TEST(KeysTest, MouseFlagsOfButtonsAndModifiers) {
    EXPECT_EQ(MouseKeyFlags(Qt::LeftButton | Qt::RightButton, Qt::ShiftModifier),
              MK_LBUTTON | MK_RBUTTON | MK_SHIFT);
    EXPECT_EQ(MouseKeyFlags(Qt::MiddleButton, Qt::ControlModifier), MK_MBUTTON | MK_CONTROL);
    // Alt has no MK_ flag, so it adds nothing.
    EXPECT_EQ(MouseKeyFlags(Qt::NoButton, Qt::AltModifier), 0u);
}

}  // namespace
