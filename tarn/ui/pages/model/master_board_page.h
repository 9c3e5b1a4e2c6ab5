#pragma once
// CTarnMasterBoardPage: the 75-ohm terminations of the master board's video and word-clock
// inputs. A board that cannot switch them by software shows the jumper to use instead; the
// values are still kept, stored and applied.

#include "tarn/ui/pages/model/dc_base_page.h"

namespace tarn::ui::pages {

inline constexpr UINT kMasterBoardTemplateId = 257;
const platform::ui::DialogTemplate& MasterBoardTemplate();

enum : int {
    kVideoTermination = 1705,
    kWordClockTermination = 1706,
    kWordClockJumper = 1709,
    kVideoJumper = 1710,
    kRS422Note = 1719,
};

class CTarnMasterBoardPage : public CVNPropertyPage {
public:
    explicit CTarnMasterBoardPage(const kernel::BoardPageArgs& args);

    HRESULT IsPageDirty() override;
    HRESULT Apply() override;
    HRESULT Reapply() override;
    HRESULT BeginApply() override;
    HRESULT EndApply() override;
    HRESULT GetCategory(WCHAR** category) override;
    HRESULT ReadXML(const platform::xml::Node& element) override;
    HRESULT WriteXML(platform::xml::SaxContentHandler* handler,
                     platform::xml::SaxAttributes* attributes) override;
    std::u16string GetRootNodeName() override { return u"Tarn_MasterBoardPage"; }
    void OnPageShown() override;
    void OnCommand(int id, UINT notification) override;

    LONG VideoTermination() const { return m_videoTermination; }
    LONG WordClockTermination() const { return m_wordClockTermination; }

private:
    HRESULT ReadFromBoard();
    HRESULT ApplyToBoard(bool interactive);
    void Exchange(bool save);

    CBoardPageLink m_link;
    LONG m_videoTermination = 1;
    LONG m_wordClockTermination = 1;
    // Read when the page opens; nothing shows it.
    LONG m_rs422Direction = 1;
    LONG m_appliedVideoTermination = 1;
    LONG m_appliedWordClockTermination = 1;
};

IPropertyPage* MakeMasterBoardPage(const kernel::BoardPageArgs& args);

}  // namespace tarn::ui::pages
