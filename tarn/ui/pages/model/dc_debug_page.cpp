/*
 * Sends one raw command to the daughter card when the user clicks Send and shows the answer. Send
 * parses both boxes, stores the numbers, runs the command through the board link and lets Exchange
 * write all three boxes back. Nothing waits for an Apply, and Exchange goes one way, from the
 * values to the controls.
 */
#include "tarn/ui/pages/model/dc_debug_page.h"

#include <optional>

#include "platform/core/format.h"
#include "tarn/ui/pages/model/page_kinds.h"

namespace tarn::ui::pages {
namespace {

// An unsigned decimal number, blanks around it allowed; nothing else.
std::optional<ULONG> ParseUnsigned(std::u16string_view text) {
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    unsigned long long value = 0;
    for (char16_t c : text) {
        // A sign, a hex prefix or a blank between digits ends the parse: -1, 0x10 and 1 2 are no
        // numbers here.
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - u'0');
        // Checked after every digit, so the 64-bit value cannot overflow however long the text is:
        // 4294967295 passes, 4294967296 is refused, and leading zeros change nothing.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<ULONG>(value);
}

}  // namespace

CTarnDCDebugPage::CTarnDCDebugPage(const kernel::BoardPageArgs& args)
    : CVNPropertyPage(kDCDebugTemplateId, args.parentWindow, DCDebugTemplate().size), m_link(args) {
    Controls().Build(DCDebugTemplate());
    SetPageId(PageKindId(kKindDCDebug));
    SetTitle(platform::FormatW(u"Debug(#%d)", static_cast<int>(m_link.BoardNumber())));
    Exchange();
}

HRESULT CTarnDCDebugPage::GetCategory(WCHAR** category) {
    return CategoryText(u"I/O Interfaces\\Debug", category);
}

void CTarnDCDebugPage::OnCommand(int id, UINT notification) {
    if (id == kDebugSend && notification == platform::ui::BN_CLICKED) Send();
}

void CTarnDCDebugPage::Exchange() {
    CDialogControls& c = Controls();
    c.SetWindowText(kDebugCommand, platform::FormatW(u"%u", static_cast<unsigned>(m_command)));
    c.SetWindowText(kDebugArgument, platform::FormatW(u"%u", static_cast<unsigned>(m_argument)));
    c.SetWindowText(kDebugResult, platform::FormatW(u"%u", static_cast<unsigned>(m_result)));
}

// A box that holds no number sends nothing: the values of an earlier exchange would be a command
// the user did not ask for.
void CTarnDCDebugPage::Send() {
    CDialogControls& c = Controls();
    const std::optional<ULONG> command = ParseUnsigned(c.GetWindowText(kDebugCommand));
    const std::optional<ULONG> argument = ParseUnsigned(c.GetWindowText(kDebugArgument));
    if (!command || !argument) {
        // With both boxes wrong, the command's is the one named.
        c.SetWindowText(kDebugResult, command ? u"Param is not an unsigned decimal number"
                                              : u"IOCTRL is not an unsigned decimal number");
        return;
    }
    m_command = *command;
    m_argument = *argument;
    HRESULT hr = S_OK;
    if (m_link.HasBoard())
        hr = m_link.OnBoard([&](kernel::IBoardPageServices& board) {
            return board.SendDCCommand(m_command, m_argument, &m_result);
        });
    // This also rewrites the two input boxes from the parsed numbers, so 007 becomes 7. It has to
    // come before the failure text, which it would otherwise overwrite in the result box.
    Exchange();
    // A failed command has no answer: the old one would read as this command's.
    if (FAILED(hr))
        c.SetWindowText(kDebugResult,
                        platform::FormatW(u"Failed (0x%08X)", static_cast<unsigned>(hr)));
}

IPropertyPage* MakeDCDebugPage(const kernel::BoardPageArgs& args) {
    return MakeBoardPage<CTarnDCDebugPage>(args);
}

}  // namespace tarn::ui::pages
