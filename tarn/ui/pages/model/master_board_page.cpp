/*
 * Shows the two input terminations of a master board as check boxes and sends changed values to
 * the board. The constructor fills the values and their applied copies from the board; after that
 * a click, a dirty check or a save pulls the controls into the values, and the page is dirty while
 * a value differs from its applied copy. Apply and Reapply differ only in the interactive flag
 * they pass on. All board access goes through callbacks given to m_link.
 */
#include "tarn/ui/pages/model/master_board_page.h"

#include "platform/com/task_memory.h"
#include "tarn/ui/pages/model/page_kinds.h"
#include "tarn/ui/pages/model/page_xml.h"

namespace tarn::ui::pages {

CTarnMasterBoardPage::CTarnMasterBoardPage(const kernel::BoardPageArgs& args)
    : CVNPropertyPage(kMasterBoardTemplateId, args.parentWindow, MasterBoardTemplate().size),
      m_link(args) {
    // The controls must exist before the code below enables, shows or fills them by id.
    Controls().Build(MasterBoardTemplate());
    SetPageId(PageKindId(kKindMasterBoard));
    std::u16string label;
    m_link.OnBoard([&](kernel::IBoardPageServices& board) {
        WCHAR* text = nullptr;
        const HRESULT hr = board.GetDeviceLabel(&text);
        // The label is copied before the task memory is freed, and a null text leaves it empty,
        // which makes the title "Master Board()".
        if (text != nullptr) {
            label = text;
            CoTaskMemFree(text);
        }
        return hr;
    });
    SetTitle(u"Master Board(" + label + u")");
    m_link.OnBoard([&](kernel::IBoardPageServices& board) {
        // Where software cannot switch a termination, its jumper says how.
        LONG can = 0;
        // A failed query counts as "cannot switch": the box is disabled and the jumper note shown.
        if (FAILED(board.CanSwitchVideoTermination(&can))) can = 0;
        Controls().EnableWindow(kVideoTermination, can != 0);
        Controls().ShowWindow(kVideoJumper, can == 0);
        can = 0;
        if (FAILED(board.CanSwitchWordClockTermination(&can))) can = 0;
        Controls().EnableWindow(kWordClockTermination, can != 0);
        Controls().ShowWindow(kWordClockJumper, can == 0);
        return S_OK;
    });
    ReadFromBoard();
}

HRESULT CTarnMasterBoardPage::ReadFromBoard() {
    return m_link.OnBoard([&](kernel::IBoardPageServices& board) {
        LONG value = 0;
        // A getter that fails leaves the member at its initial 1. The applied copy then takes the
        // same 1, so the failure alone does not make the page dirty.
        if (SUCCEEDED(board.GetVideoInputTermination(&value))) m_videoTermination = value;
        value = 0;
        if (SUCCEEDED(board.GetWordClockTermination(&value))) m_wordClockTermination = value;
        m_appliedVideoTermination = m_videoTermination;
        m_appliedWordClockTermination = m_wordClockTermination;
        value = 0;
        if (SUCCEEDED(board.GetRS422Direction(&value))) m_rs422Direction = value;
        Controls().SetWindowText(kRS422Note, u"");
        Exchange(false);
        return S_OK;
    });
}

// Any nonzero value shows as checked, but only a save writes back, and then as 0 or 1: a 5 from
// the board is kept until the next save makes it 1.
void CTarnMasterBoardPage::Exchange(bool save) {
    platform::ui::CDataExchange dx{Controls(), save};
    int video = m_videoTermination != 0 ? 1 : 0;
    int wordClock = m_wordClockTermination != 0 ? 1 : 0;
    platform::ui::ExchangeCheck(dx, kVideoTermination, video);
    platform::ui::ExchangeCheck(dx, kWordClockTermination, wordClock);
    if (!save) return;
    m_videoTermination = video;
    m_wordClockTermination = wordClock;
}

void CTarnMasterBoardPage::OnPageShown() {
    Exchange(false);
}

void CTarnMasterBoardPage::OnCommand(int id, UINT notification) {
    if ((id == kVideoTermination || id == kWordClockTermination) &&
        notification == platform::ui::BN_CLICKED)
        Exchange(true);
}

HRESULT CTarnMasterBoardPage::IsPageDirty() {
    // The values are refreshed from the controls first, and Apply and Reapply count on this when
    // they send them.
    Exchange(true);
    return m_videoTermination == m_appliedVideoTermination &&
                   m_wordClockTermination == m_appliedWordClockTermination
               ? S_FALSE
               : S_OK;
}

HRESULT CTarnMasterBoardPage::Apply() {
    if (IsPageDirty() == S_OK) ApplyToBoard(true);
    return S_OK;
}

HRESULT CTarnMasterBoardPage::Reapply() {
    if (IsPageDirty() == S_OK) ApplyToBoard(false);
    return S_OK;
}

HRESULT CTarnMasterBoardPage::ApplyToBoard(bool interactive) {
    return m_link.OnBoard([&](kernel::IBoardPageServices& board) {
        // The setter goes in as a callback, and the outcome for video does not keep the word clock
        // from its turn.
        ApplyValue(interactive, m_videoTermination, m_appliedVideoTermination,
                   [&](LONG on) { return board.SetVideoInputTermination(on); });
        ApplyValue(interactive, m_wordClockTermination, m_appliedWordClockTermination,
                   [&](LONG on) { return board.SetWordClockTermination(on); });
        return S_OK;
    });
}

// The master board's edit bracket is the sinks' own, not the manager's page-edit counter.
HRESULT CTarnMasterBoardPage::BeginApply() {
    // EndApply must name the same bracket kind as this call, so that what is opened here is what
    // gets closed.
    return m_link.BeginApply(IsPageDirty() == S_OK, CBoardPageLink::Bracket::SinkNotices);
}

HRESULT CTarnMasterBoardPage::EndApply() {
    return m_link.EndApply(CBoardPageLink::Bracket::SinkNotices);
}

HRESULT CTarnMasterBoardPage::GetCategory(WCHAR** category) {
    return CategoryText(u"I/O Interfaces", category);
}

HRESULT CTarnMasterBoardPage::ReadXML(const platform::xml::Node& element) {
    XmlGetFlag(element, u"VideoTermination", m_videoTermination);
    XmlGetFlag(element, u"WrdClkTermination", m_wordClockTermination);
    // The loaded values must reach the controls now, or the next IsPageDirty would overwrite them
    // with the old check marks. The applied copies stay, so a differing document makes the page
    // dirty until it is applied.
    Exchange(false);
    return S_OK;
}

HRESULT CTarnMasterBoardPage::WriteXML(platform::xml::SaxContentHandler* handler,
                                       platform::xml::SaxAttributes* attributes) {
    // Stores what the page shows, applied or not. The second key is written only if the first
    // succeeded.
    Exchange(true);
    HRESULT hr = XmlWriteInt(handler, attributes, u"VideoTermination", m_videoTermination);
    if (SUCCEEDED(hr))
        hr = XmlWriteInt(handler, attributes, u"WrdClkTermination", m_wordClockTermination);
    return hr;
}

IPropertyPage* MakeMasterBoardPage(const kernel::BoardPageArgs& args) {
    return MakeBoardPage<CTarnMasterBoardPage>(args);
}

}  // namespace tarn::ui::pages
