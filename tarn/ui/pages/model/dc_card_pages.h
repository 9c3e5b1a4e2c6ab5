#pragma once
// The small daughter-card pages: TDIF (the card's clock reference), ADAT (optical output level,
// output format and copy inhibit) and SDIF (the SDIF2 or SDIF3 format), each over the card page
// base; the card is read once when the page is made and written on Apply.

#include "tarn/ui/pages/model/dc_base_page.h"

namespace tarn::ui::pages {

inline constexpr UINT kTDIFTemplateId = 1044;
inline constexpr UINT kADATTemplateId = 135;
inline constexpr UINT kSDIFTemplateId = 1043;
const platform::ui::DialogTemplate& TDIFTemplate();
const platform::ui::DialogTemplate& ADATTemplate();
const platform::ui::DialogTemplate& SDIFTemplate();

// Control ids of the card pages' own controls.
enum : int {
    kTDIFReferenceList = 1579,
    kADATOpticalLevel = 1504,
    kADATProfessional = 1505,
    kADATConsumer = 1506,
    kADATFormatGroup = 1507,
    kADATCopyInhibit = 1508,
    kSDIF2 = 1652,
    kSDIF3 = 1653,
};

class CTarnDC0Page : public CTarnDCBasePage {
public:
    explicit CTarnDC0Page(const kernel::BoardPageArgs& args);

    void OnPageShown() override;
    void OnCommand(int id, UINT notification) override;
    LONG Reference() const { return m_values.reference; }
    LONG AppliedReference() const { return m_applied.reference; }

private:
    std::u16string GetBaseNodeName() override { return u"Tarn_DC0"; }
    bool IsCardApplied() override { return m_values == m_applied; }
    HRESULT ReadFromBoard() override;
    void ApplyCard(kernel::IBoardPageServices& board, bool interactive) override;
    void ReadCardXML(const platform::xml::Node& element) override;
    HRESULT WriteCardXML(platform::xml::SaxContentHandler* handler,
                         platform::xml::SaxAttributes* attributes) override;
    void Exchange(bool save) override;

    // The card's clock reference (an input-signal code): what the page shows, and what the card
    // was last given or read.
    struct Settings {
        LONG reference = 0;
        bool operator==(const Settings&) const = default;
    };
    Settings m_values;
    Settings m_applied;
};

class CTarnDC1Page : public CTarnDCBasePage {
public:
    explicit CTarnDC1Page(const kernel::BoardPageArgs& args);

    void OnPageShown() override;
    void OnCommand(int id, UINT notification) override;
    LONG OpticalLevel() const { return m_values.opticalLevel; }
    LONG AesFormat() const { return m_values.aesFormat; }
    LONG CopyInhibit() const { return m_values.copyInhibit; }

private:
    std::u16string GetBaseNodeName() override { return u"Tarn_DC1"; }
    bool IsCardApplied() override;
    HRESULT ReadFromBoard() override;
    void ApplyCard(kernel::IBoardPageServices& board, bool interactive) override;
    void ReadCardXML(const platform::xml::Node& element) override;
    HRESULT WriteCardXML(platform::xml::SaxContentHandler* handler,
                         platform::xml::SaxAttributes* attributes) override;
    void Exchange(bool save) override;
    void OnSelectionChanged(int id) override;
    // The output format group is for the SPDIF outputs and input only.
    void UpdateFormatGroup();

    // The card's settings: what the page shows, and what the card was last given or read.
    struct Settings {
        LONG opticalLevel = 0;
        LONG aesFormat = 0;  // 0 professional, 1 consumer
        LONG copyInhibit = 0;
        bool operator==(const Settings&) const = default;
    };
    Settings m_values;
    Settings m_applied;
};

class CTarnDC5Page : public CTarnDCBasePage {
public:
    explicit CTarnDC5Page(const kernel::BoardPageArgs& args);

    LONG SdifFormat() const { return m_values.sdifFormat; }

private:
    std::u16string GetBaseNodeName() override { return u"Tarn_DC5"; }
    bool IsCardApplied() override { return m_values == m_applied; }
    HRESULT ReadFromBoard() override;
    void ApplyCard(kernel::IBoardPageServices& board, bool interactive) override;
    void ReadCardXML(const platform::xml::Node& element) override;
    HRESULT WriteCardXML(platform::xml::SaxContentHandler* handler,
                         platform::xml::SaxAttributes* attributes) override;
    void Exchange(bool save) override;

    // The card's format: what the page shows, and what the card was last given or read. The card
    // is given SDIF3 for every index but 0, so two records compare by that.
    struct Settings {
        LONG sdifFormat = -1;  // 0 SDIF2, 1 SDIF3, -1 none checked
        bool Sdif3() const { return sdifFormat != 0; }
        bool operator==(const Settings& other) const { return Sdif3() == other.Sdif3(); }
    };
    Settings m_values;
    Settings m_applied{0};  // SDIF2 until the card is read
};

// The page makers of the library's page factory: a new page holding one reference, or null.
IPropertyPage* MakeTDIFPage(const kernel::BoardPageArgs& args);
IPropertyPage* MakeADATPage(const kernel::BoardPageArgs& args);
IPropertyPage* MakeSDIFPage(const kernel::BoardPageArgs& args);

}  // namespace tarn::ui::pages
