#pragma once
// The MADI card page (legacy MADI 1 card or the second generation): the frame mode of 56 or 64
// channels, the per-group channel enables of a legacy card alone in its system, mute on drift,
// the AES3 output format, the interleaved high-sampling mode, the word-clock multiplier and the
// audio data format of DSD and DXD projects. The mode texts and group labels follow the formats
// page's rate each time the page is shown.

#include <array>
#include <string>

#include "tarn/ui/pages/model/dc_base_page.h"
#include "tarn/ui/pages/model/dc_card_formats.h"

namespace tarn::ui::pages {

inline constexpr UINT kMADITemplateId = 137;
const platform::ui::DialogTemplate& MADITemplate();

inline constexpr int kMADIModeGroup = 1519;
inline constexpr int kMADIStandard = 1520;
inline constexpr int kMADIExtended = 1521;
inline constexpr int kMADIProfessional = 1523;
inline constexpr int kMADIConsumer = 1524;
inline constexpr int kMADICopyInhibit = 1525;
inline constexpr int kMADIFirstInputGroup = 1526;   // 1526 … 1533
inline constexpr int kMADIFirstOutputGroup = 1534;  // 1534 … 1541
inline constexpr int kMADIHighSampling = 1542;
inline constexpr int kMADIWordClock = 1543;
inline constexpr int kMADIInputGroupsBox = 1700;
inline constexpr int kMADIOutputGroupsBox = 1701;
inline constexpr int kMADIInputOptionGroup = 1702;
inline constexpr int kMADIAudioFormatGroup = 1704;
inline constexpr int kMADIMuteOnDrift = 1705;
// The labels of the input groups (1552 … 1558, then 1560) and of the output groups.
inline constexpr int kMADIInputLabels[8] = {1552, 1553, 1554, 1555, 1556, 1557, 1558, 1560};
inline constexpr int kMADIOutputLabels[8] = {1544, 1545, 1546, 1547, 1548, 1549, 1550, 1551};

class CTarnDC2Page : public CTarnDCBasePage {
public:
    explicit CTarnDC2Page(const kernel::BoardPageArgs& args);

    void OnPageShown() override;
    void OnCommand(int id, UINT notification) override;

    // Takes what the controls show into the values (the routing pages read them after it).
    void SaveControls() { Exchange(true); }
    LONG MadiMode() const { return m_values.madiMode; }
    LONG HighSamplingMode() const { return m_values.highSamplingMode; }
    LONG AesFormat() const { return m_values.aesFormat; }
    LONG CopyInhibit() const { return m_values.copyInhibit; }
    LONG WordClockFlag() const { return m_values.wordClockFlag; }
    LONG MuteOnDrift() const { return m_values.muteOnDrift; }
    LONG InputGroup(int i) const { return m_values.inputGroup[i]; }
    LONG OutputGroup(int i) const { return m_values.outputGroup[i]; }
    LONG InputAudioFormat() const { return m_values.inputAudioFormat; }
    LONG OutputAudioFormat() const { return m_values.outputAudioFormat; }
    ULONG BoardCount() const { return m_boardCount; }
    bool IsMADI2() const { return m_isMADI2; }

private:
    std::u16string GetBaseNodeName() override { return u"Tarn_DC2"; }
    bool IsCardApplied() override;
    HRESULT ReadFromBoard() override;
    void ApplyCard(kernel::IBoardPageServices& board, bool interactive) override;
    void ReadCardXML(const platform::xml::Node& element) override;
    HRESULT WriteCardXML(platform::xml::SaxContentHandler* handler,
                         platform::xml::SaxAttributes* attributes) override;
    void Exchange(bool save) override;
    // Whether the page sends and shows the channel groups: one board, a card that has them.
    bool HasGroups() const { return m_boardCount == 1 && !m_noChannelGroups; }
    // Group 8 (channels 57-64) exists in the extended mode only.
    void UpdateGroup8();
    bool IsBaseRate() const { return m_rate >= 6 && m_rate <= 8; }

    // The card's settings: what the page shows, and what the card was last given or read.
    struct Settings {
        LONG madiMode = 0;  // 0 standard, 1 extended
        LONG copyInhibit = 0;
        std::array<LONG, 8> inputGroup{};
        std::array<LONG, 8> outputGroup{};
        LONG muteOnDrift = 0;
        LONG aesFormat = 0;  // 0 professional, 1 consumer
        LONG highSamplingMode = 0;
        LONG wordClockFlag = 0;  // the card's flag; the "* 2" box shows it inverted off base rates
        LONG inputAudioFormat = kFormatDXD;
        LONG outputAudioFormat = kFormatDXD;
        bool operator==(const Settings&) const = default;
    };
    Settings m_values;
    Settings m_applied;
    ULONG m_boardCount = 0;
    bool m_noChannelGroups = false;
    bool m_isMADI2 = false;
    LONG m_rate = 7;  // the formats page's rate when the page was last shown
};

IPropertyPage* MakeMADIPage(const kernel::BoardPageArgs& args);

}  // namespace tarn::ui::pages
