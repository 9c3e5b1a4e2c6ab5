#pragma once
// The AES/EBU card page, for the first card and the second generation ("AES/EBU II"): the
// card's clock reference, the AES3 output format, the four sampling-rate converters with their
// reference pairs, the speed on the physical wire at high rates, the DSD channel mapping and
// the audio data format of DSD and DXD projects.
//
// The converters form a matrix: column k is converter k, its row the converter's mode (0 none,
// 1 input, 2 … 5 the reference pair 1/2 … 7/8). On the first card a converter locked to another
// pair takes that pair away from the other columns; every pair serving as a reference is muted
// on the input, which the note under the page lists.

#include <array>
#include <string>

#include "tarn/ui/pages/model/dc_base_page.h"
#include "tarn/ui/pages/model/dc_card_formats.h"

namespace tarn::ui::pages {

inline constexpr UINT kAESEBUTemplateId = 138;
const platform::ui::DialogTemplate& AESEBUTemplate();

inline constexpr int kAESFormatGroup = 1561;
inline constexpr int kAESProfessional = 1562;
inline constexpr int kAESConsumer = 1563;
inline constexpr int kAESCopyInhibit = 1564;
inline constexpr int kAESReferenceList = 1579;
inline constexpr int kAESFirstRadio = 1610;  // 1610 … 1641: column c (1 … 4), row r (0 … 7)
inline constexpr int kAESResetSRC = 1656;
inline constexpr int kAESDsdInputMapping = 1698;
inline constexpr int kAESDsdOutputMapping = 1699;
inline constexpr int kAESHsrList = 1700;
inline constexpr int kAESHsrGroup = 1702;
inline constexpr int kAESDsdGroup = 1703;
inline constexpr int kAESAudioFormatGroup = 1704;
inline constexpr int kAESColumnGroup = 1724;  // 1724 … 1727

constexpr int AESRadioId(int column, int row) {
    return kAESFirstRadio + 8 * (column - 1) + row;
}

class CTarnDC4Page : public CTarnDCBasePage {
public:
    explicit CTarnDC4Page(const kernel::BoardPageArgs& args);

    void OnPageShown() override;
    void OnCommand(int id, UINT notification) override;

    // Takes what the controls show into the values (the routing pages read them after it).
    void SaveControls() { Exchange(true); }
    bool IsAESEBUII() const { return m_isAESEBUII; }
    bool HasSRC() const { return m_hasSRC; }
    LONG AesFormat() const { return m_values.aesFormat; }
    LONG CopyInhibit() const { return m_values.copyInhibit; }
    LONG Reference() const { return m_values.reference; }
    LONG SrcMode(int converter) const { return m_values.srcMode[converter]; }
    LONG HsrMode() const { return m_values.hsrMode; }
    LONG DsdInputMapping() const { return m_values.dsdInputMapping; }
    LONG DsdOutputMapping() const { return m_values.dsdOutputMapping; }
    LONG InputAudioFormat() const { return m_values.inputAudioFormat; }
    LONG OutputAudioFormat() const { return m_values.outputAudioFormat; }

private:
    std::u16string GetBaseNodeName() override { return m_baseNodeName; }
    bool IsCardApplied() override;
    HRESULT ReadFromBoard() override;
    void ApplyCard(kernel::IBoardPageServices& board, bool interactive) override;
    void ReadCardXML(const platform::xml::Node& element) override;
    HRESULT WriteCardXML(platform::xml::SaxContentHandler* handler,
                         platform::xml::SaxAttributes* attributes) override;
    void Exchange(bool save) override;

    // The group's channel counts and the column titles by rate and wire speed.
    void UpdateHsrText();
    // The matrix rule: mutes, disables and moves radios and writes the note.
    void ApplyConverterRule();
    // Each column's checked row as its converter's mode.
    void ReadModes();
    void CheckModes();
    void FillHsrList();
    void UpdateOutputFormatGroup();
    void UpdateMappingLists();
    LONG CurrentRate() const;

    std::u16string m_baseNodeName;
    std::u16string m_hsrGroupText = u"High Sampling Frequency";
    bool m_hasSRC = false;
    bool m_isAESEBUII = false;
    // The card's settings: what the page shows, and what the card was last given or read.
    struct Settings {
        LONG hsrMode = 0;
        LONG aesFormat = 0;  // 0 professional, 1 consumer
        LONG copyInhibit = 0;
        LONG reference = 0x10000;
        std::array<LONG, 4> srcMode{};
        LONG dsdInputMapping = 0;
        LONG dsdOutputMapping = 0;
        LONG inputAudioFormat = kFormatDSD;
        LONG outputAudioFormat = kFormatDSD;
        bool operator==(const Settings&) const = default;
    };
    Settings m_values;
    Settings m_applied;
};

IPropertyPage* MakeAESEBUPage(const kernel::BoardPageArgs& args);

}  // namespace tarn::ui::pages
