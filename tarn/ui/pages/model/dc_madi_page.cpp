/*
 * Keeps a MADI card's settings in two copies: m_values is what the page shows, m_applied what the
 * card last reported or took. ReadFromBoard fills m_applied, copies it to m_values and shows it. A
 * click or a list choice moves the controls into m_values only; the card hears of it when
 * ApplyCard runs. IsCardApplied compares the two copies, so settings the present card cannot take
 * have to stay equal in both. The sampling rate picks the texts and the sense of the word clock
 * box, and the XML methods work on m_values.
 */
#include "tarn/ui/pages/model/dc_madi_page.h"

#include "tarn/ui/pages/model/page_kinds.h"
#include "tarn/ui/pages/model/page_xml.h"

namespace tarn::ui::pages {
namespace {

using platform::ui::BN_CLICKED;
using platform::ui::CBN_SELCHANGE;

// The card's index of each group: inputs skip index 2, outputs follow from 9.
constexpr ULONG InputIndex(int group) {
    // Group 1 gives index 1, group 2 gives 3 and group 7 gives 8, so the inputs end just below the
    // first output index. Reading and sending both go through this mapping and must keep agreeing.
    return group < 2 ? static_cast<ULONG>(group) : static_cast<ULONG>(group) + 1;
}
constexpr ULONG OutputIndex(int group) {
    // Groups 0 to 7 give 9 to 16, without a gap.
    return 9 + static_cast<ULONG>(group);
}

// These are the tails of the XML attribute names, used for reading and writing alike. They keep
// the base-rate channel numbers at every rate, so a stored setup does not depend on the rate;
// changing one would orphan the values stored under it.
constexpr const char16_t* kGroupKeys[8] = {u"1to8",   u"9to16",  u"17to24", u"25to32",
                                           u"33to40", u"41to48", u"49to56", u"57to64"};

// The mode texts and the group labels by rate family.
struct RateTexts {
    const char16_t* standard;
    const char16_t* extended;
    // Indexed by group: a group keeps its index in every rate family and only its channel range
    // changes.
    const char16_t* labels[8];
};
// Standard mode runs seven groups and extended mode eight. Here a group holds 2 channels, giving
// 14 or 16; at the base rates it holds 8, giving 56 or 64.
constexpr RateTexts kQuadRate{
    u"Standard (14 channels)",
    u"Extended (16 channels)",
    {u"1-2", u"3-4", u"5-6", u"7-8", u"9-10", u"11-12", u"13-14", u"15-16"}};
constexpr RateTexts kDoubleRate{
    u"Standard (28 channels)",
    u"Extended (32 channels)",
    {u"1-4", u"5-8", u"9-12", u"13-16", u"17-20", u"21-24", u"25-28", u"29-32"}};
constexpr RateTexts kOctupleRate{u"Standard (7 channels)",
                                 u"Extended (8 channels)",
                                 {u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8"}};
constexpr RateTexts kBaseRate{
    u"Standard (56 channels)",
    u"Extended (64 channels)",
    {u"1-8", u"9-16", u"17-24", u"25-32", u"33-40", u"41-48", u"49-56", u"57-64"}};

// Takes the driver's rate index, not a frequency. Rate 4 gets the double-rate texts and rate 12
// the octuple ones; 6 to 10, and any index outside the ranges tested, fall through to the base
// texts.
const RateTexts& TextsFor(LONG rate) {
    if (rate >= 0 && rate <= 2) return kQuadRate;
    if (rate >= 3 && rate <= 5) return kDoubleRate;
    if (rate >= 11 && rate <= 13) return kOctupleRate;
    return kBaseRate;
}

// Runs `use` on the MADI card interface; the second generation answers the same.
template <typename Use>
HRESULT UseMadi(kernel::IBoardPageServices& board, Use use) {
    // Only E_NOINTERFACE leads to the second try. Another failure goes back to the caller as it
    // is, so a card that refused a call is not asked again through the other interface.
    const HRESULT hr = UseCard<ITarnDC2>(board, use);
    return hr != E_NOINTERFACE ? hr : UseCard<ITarnDC2Ex>(board, use);
}

}  // namespace

CTarnDC2Page::CTarnDC2Page(const kernel::BoardPageArgs& args)
    : CTarnDCBasePage(args, MADITemplate()) {
    SetPageId(PageKindId(kKindMADI));
    // The board count comes from the manager behind the same services object. If that interface is
    // absent or the count does not come back with S_OK, m_boardCount keeps its initial value.
    if (m_link.Services() != nullptr) {
        platform::com::ComPtr<ITarnManager> manager;
        ULONG boards = 0;
        if (SUCCEEDED(platform::com::ComPtr<IUnknown>(m_link.Services()).As(&manager)) &&
            manager->GetNumberOfBoard(&boards) == S_OK)
            m_boardCount = boards;
    }
    // The inner function does nothing but return S_OK: the call is a probe for the
    // second-generation interface. Applying and XML reading rely on the result to leave mute on
    // drift alone on older cards.
    m_isMADI2 = m_link.OnBoard([](kernel::IBoardPageServices& board) {
        return UseCard<ITarnDC2Ex>(board, [](ITarnDC2Ex&) { return S_OK; });
    }) == S_OK;
    CDialogControls& c = Controls();
    FillAudioFormatLists(c);
    OpenPage(u"MADI(#%d)");

    // Without selectable groups the boxes are only for looking at; ReadFromBoard shows them all as
    // running.
    if (!HasGroups()) {
        for (int i = 0; i < 8; ++i)
            for (int id : {kMADIFirstInputGroup + i, kMADIFirstOutputGroup + i, kMADIInputLabels[i],
                           kMADIOutputLabels[i]})
                c.EnableWindow(id, false);
        c.EnableWindow(kMADIInputGroupsBox, false);
        c.EnableWindow(kMADIOutputGroupsBox, false);
    }
    // Mute on drift is the second generation's.
    if (!m_isMADI2) c.EnableWindow(kMADIMuteOnDrift, false);
    if (!m_editable) {
        for (int id : {kMADIStandard, kMADIExtended, kMADIProfessional, kMADIConsumer,
                       kMADICopyInhibit, kMADIHighSampling, kMADIWordClock, kMADIMuteOnDrift,
                       kDCInputAudioFormat, kDCOutputAudioFormat})
            c.EnableWindow(id, false);
        for (int i = 0; i < 8; ++i) {
            c.EnableWindow(kMADIFirstInputGroup + i, false);
            c.EnableWindow(kMADIFirstOutputGroup + i, false);
        }
    }
    // Needs m_values, since the eighth group depends on the mode. It cannot undo the disabling
    // above: it returns early without groups and takes m_editable into account.
    UpdateGroup8();
    c.ShowWindow(kMADICopyInhibit, m_values.aesFormat == 1);
}

HRESULT CTarnDC2Page::ReadFromBoard() {
    const HRESULT hr = CTarnDCBasePage::ReadFromBoard();
    if (FAILED(hr)) return hr;
    m_noChannelGroups = HasNoChannelGroups();
    m_link.OnBoard([&](kernel::IBoardPageServices& board) {
        UseMadi(board, [&](ITarnDC2& card) {
            // The flag is cleared before each checked read, and a read that fails leaves the
            // matching m_applied field as it was.
            LONG flag = 0;
            if (SUCCEEDED(card.GetDCFlag21(&flag))) m_applied.madiMode = flag != 0 ? 1 : 0;
            flag = 0;
            if (SUCCEEDED(card.GetDCFlag25(&flag))) m_applied.highSamplingMode = flag != 0 ? 1 : 0;
            flag = 0;
            // Only exactly 1 means consumer; any other value is taken as professional, unlike the
            // neighbouring flags, where every nonzero value means on.
            if (SUCCEEDED(card.GetDCFlag15(&flag))) m_applied.aesFormat = flag == 1 ? 1 : 0;
            flag = 0;
            if (SUCCEEDED(card.GetDCFlag17(&flag))) m_applied.copyInhibit = flag != 0 ? 1 : 0;
            ULONG word = 0;
            card.GetDCValue27(&word);
            m_applied.wordClockFlag = word != 0 ? 1 : 0;
            for (int g = 0; g < 8; ++g) {
                // A system of several boards, or a card without groups, runs every group.
                if (!HasGroups()) {
                    // Both directions are marked as on in m_applied and reach m_values with the
                    // copy below. ApplyCard skips the groups in this case, so the two copies must
                    // not differ here.
                    m_applied.inputGroup[g] = m_applied.outputGroup[g] = 1;
                    continue;
                }
                word = 0;
                card.GetDCChannelMode23(InputIndex(g), &word);
                m_applied.inputGroup[g] = word != 0 ? 1 : 0;
                word = 0;
                card.GetDCChannelMode23(OutputIndex(g), &word);
                m_applied.outputGroup[g] = word != 0 ? 1 : 0;
            }
            return S_OK;
        });
        // A separate pass, because mute on drift exists only on the second-generation interface.
        // On an older card this does not run and the field keeps its value.
        UseCard<ITarnDC2Ex>(board, [&](ITarnDC2Ex& card) {
            ULONG word = 0;
            if (SUCCEEDED(card.GetDCValue29(&word))) m_applied.muteOnDrift = word != 0 ? 1 : 0;
            return S_OK;
        });
        ITarnDCEx& dc = board.Board();
        ReadAudioFormat(dc, true, m_applied.inputAudioFormat);
        ReadAudioFormat(dc, false, m_applied.outputAudioFormat);
        return S_OK;
    });
    // Copying the whole set discards edits not yet applied and makes the page count as applied
    // again.
    m_values = m_applied;
    Exchange(false);
    return S_OK;
}

// With `save` the controls are read into m_values, otherwise m_values is put on the controls.
void CTarnDC2Page::Exchange(bool save) {
    CTarnDCBasePage::Exchange(save);
    CDialogControls& c = Controls();
    platform::ui::CDataExchange dx{c, save};
    // The exchange helper works on an int while the settings are LONG, hence the detour through a
    // local.
    const auto check = [&](int id, LONG& value) {
        int on = value;
        platform::ui::ExchangeCheck(dx, id, on);
        value = on;
    };
    check(kMADICopyInhibit, m_values.copyInhibit);
    for (int g = 0; g < 8; ++g) {
        check(kMADIFirstInputGroup + g, m_values.inputGroup[g]);
        check(kMADIFirstOutputGroup + g, m_values.outputGroup[g]);
    }
    check(kMADIMuteOnDrift, m_values.muteOnDrift);
    check(kMADIHighSampling, m_values.highSamplingMode);
    // Off the base rates the box shows the multiplier the other way round.
    LONG shown = IsBaseRate() ? m_values.wordClockFlag : (m_values.wordClockFlag != 0 ? 0 : 1);
    check(kMADIWordClock, shown);
    // Turning the value round twice gives it back: off the base rates a flag of 1 shows an empty
    // box, and saving that empty box yields 1 again. This holds only if the rate family is the
    // same when showing and saving, so the box must be shown anew after a rate change.
    if (save) m_values.wordClockFlag = IsBaseRate() ? shown : (shown != 0 ? 0 : 1);
    if (save) {
        m_values.madiMode = CheckedOf(c, kMADIStandard, kMADIExtended, m_values.madiMode);
        m_values.aesFormat = CheckedOf(c, kMADIProfessional, kMADIConsumer, m_values.aesFormat);
    } else {
        CheckOf(c, kMADIStandard, kMADIExtended, m_values.madiMode);
        CheckOf(c, kMADIProfessional, kMADIConsumer, m_values.aesFormat);
    }
    ExchangeListData(c, save, kDCInputAudioFormat, m_values.inputAudioFormat);
    ExchangeListData(c, save, kDCOutputAudioFormat, m_values.outputAudioFormat);
}

// The eighth group exists only in extended mode. Only the enabled state changes: the group's
// stored value stays and is still sent by ApplyCard.
void CTarnDC2Page::UpdateGroup8() {
    if (!HasGroups()) return;
    const bool on = m_editable && m_values.madiMode == 1;
    Controls().EnableWindow(kMADIFirstInputGroup + 7, on);
    Controls().EnableWindow(kMADIFirstOutputGroup + 7, on);
}

void CTarnDC2Page::OnPageShown() {
    if (m_link.FormatsPage() == nullptr) return;
    LONG rate = m_rate;
    // The rate is taken over only on S_OK; otherwise the page goes on with the last one known.
    if (m_link.FormatsPage()->GetCurrentSamplingRate(&rate) == S_OK) m_rate = rate;
    CDialogControls& c = Controls();
    const RateTexts& texts = TextsFor(m_rate);
    c.SetWindowText(kMADIStandard, texts.standard);
    c.SetWindowText(kMADIExtended, texts.extended);
    for (int g = 0; g < 8; ++g) {
        c.SetWindowText(kMADIInputLabels[g], texts.labels[g]);
        c.SetWindowText(kMADIOutputLabels[g], texts.labels[g]);
    }
    // The high-sampling settings are for the double rates; at the base rates they are off.
    if (m_rate >= 3 && m_rate <= 5) {
        c.EnableWindow(kMADIHighSampling, m_editable);
        c.EnableWindow(kMADIWordClock, m_editable);
    } else if (m_rate >= 6 && m_rate <= 10) {
        c.EnableWindow(kMADIHighSampling, false);
        c.EnableWindow(kMADIWordClock, false);
    }
    // The new rate may have turned the meaning of the word clock box round, so it is drawn again
    // from m_values. No edit is lost, because OnCommand has already saved every click.
    Exchange(false);
}

void CTarnDC2Page::OnCommand(int id, UINT notification) {
    const bool group = (id >= kMADIFirstInputGroup && id < kMADIFirstInputGroup + 8) ||
                       (id >= kMADIFirstOutputGroup && id < kMADIFirstOutputGroup + 8);
    if (id == kDCInputAudioFormat || id == kDCOutputAudioFormat) {
        // Other notifications of the two lists are swallowed here and do not reach the base page.
        if (notification == CBN_SELCHANGE) Exchange(true);
        return;
    }
    if (!group && id != kMADIStandard && id != kMADIExtended && id != kMADIProfessional &&
        id != kMADIConsumer && id != kMADICopyInhibit && id != kMADIHighSampling &&
        id != kMADIWordClock && id != kMADIMuteOnDrift)
        return CTarnDCBasePage::OnCommand(id, notification);
    if (notification != BN_CLICKED) return;
    // Must come before UpdateGroup8, which reads the mode from m_values and not from the buttons.
    Exchange(true);
    if (id == kMADIStandard || id == kMADIExtended) UpdateGroup8();
    // Copy inhibit is a consumer-format setting.
    if (id == kMADIProfessional || id == kMADIConsumer)
        Controls().ShowWindow(kMADICopyInhibit, id == kMADIConsumer);
}

bool CTarnDC2Page::IsCardApplied() {
    return m_values == m_applied;
}

void CTarnDC2Page::ApplyCard(kernel::IBoardPageServices& board, bool interactive) {
    UseMadi(board, [&](ITarnDC2& card) {
        ApplyValue(interactive, m_values.madiMode, m_applied.madiMode,
                   [&](LONG mode) { return card.SetDCFlag20(mode == 1 ? 1 : 0); });
        ApplyValue(interactive, m_values.highSamplingMode, m_applied.highSamplingMode,
                   [&](LONG on) { return card.SetDCFlag24(on != 0 ? 1 : 0); });
        ApplyValue(interactive, m_values.aesFormat, m_applied.aesFormat,
                   [&](LONG format) { return card.SetDCFlag14(format == 1 ? 1 : 0); });
        ApplyValue(interactive, m_values.copyInhibit, m_applied.copyInhibit,
                   [&](LONG on) { return card.SetDCValue16(static_cast<ULONG>(on)); });
        ApplyValue(interactive, m_values.wordClockFlag, m_applied.wordClockFlag,
                   [&](LONG on) { return card.SetDCValue26(static_cast<ULONG>(on)); });
        return S_OK;
    });
    const auto sendMute = [&](LONG on) {
        return UseCard<ITarnDC2Ex>(
            board, [&](ITarnDC2Ex& card) { return card.SetDCValue28(static_cast<ULONG>(on)); });
    };
    // A legacy card has no such setting: nothing to send again.
    if (m_isMADI2) ApplyValue(interactive, m_values.muteOnDrift, m_applied.muteOnDrift, sendMute);
    ITarnDCEx& dc = board.Board();
    ApplyValue(interactive, m_values.inputAudioFormat, m_applied.inputAudioFormat,
               [&](LONG format) { return SendAudioFormat(dc, true, format); });
    ApplyValue(interactive, m_values.outputAudioFormat, m_applied.outputAudioFormat,
               [&](LONG format) { return SendAudioFormat(dc, false, format); });
    if (!HasGroups()) return;
    // Every group is sent, inputs then outputs; each is applied once the card took it.
    UseMadi(board, [&](ITarnDC2& card) {
        // An interactive run sends what the page shows, any other run repeats what was last
        // applied: with value 1 and applied 0, the first sends 1 and the second 0. If the card
        // does not answer S_OK, `applied` stays, so a setting that was changed still counts as not
        // applied.
        const auto send = [&](ULONG index, LONG value, LONG& applied) {
            const LONG on = interactive ? value : applied;
            if (card.SetDCChannelMode22(index, on) == S_OK) applied = on;
        };
        for (int g = 0; g < 8; ++g)
            send(InputIndex(g), m_values.inputGroup[g], m_applied.inputGroup[g]);
        for (int g = 0; g < 8; ++g)
            send(OutputIndex(g), m_values.outputGroup[g], m_applied.outputGroup[g]);
        return S_OK;
    });
}

void CTarnDC2Page::ReadCardXML(const platform::xml::Node& element) {
    // Only m_values changes here, so a loaded setup differs from m_applied until it is applied.
    XmlGetFlag(element, u"MADIMode", m_values.madiMode);
    XmlGetFlag(element, u"InterleavedDataMode", m_values.highSamplingMode);
    XmlGetFlag(element, u"OutputAESFormat", m_values.aesFormat);
    XmlGetFlag(element, u"OutputAESCopyInhibit", m_values.copyInhibit);
    XmlGetFlag(element, u"WordClock1_2SR", m_values.wordClockFlag);
    // A legacy card cannot take it; the page would stay unapplied for ever.
    if (m_isMADI2) XmlGetFlag(element, u"MuteInputWhenDrift", m_values.muteOnDrift);
    XmlGetAudioFormat(element, u"InputAudioDataFormat", m_values.inputAudioFormat);
    XmlGetAudioFormat(element, u"OutputAudioDataFormat", m_values.outputAudioFormat);
    // Groups the page does not send would leave it unapplied for ever.
    for (int g = 0; g < 8 && HasGroups(); ++g) {
        XmlGetFlag(element, (u"InputGroup_" + std::u16string(kGroupKeys[g])).c_str(),
                   m_values.inputGroup[g]);
        XmlGetFlag(element, (u"OutputGroup_" + std::u16string(kGroupKeys[g])).c_str(),
                   m_values.outputGroup[g]);
    }
    Controls().ShowWindow(kMADICopyInhibit, m_values.aesFormat == 1);
    UpdateGroup8();
}

HRESULT CTarnDC2Page::WriteCardXML(platform::xml::SaxContentHandler* handler,
                                   platform::xml::SaxAttributes* attributes) {
    // The keys must match those in ReadCardXML. Mute on drift is written for older cards too,
    // though reading skips it there.
    const std::pair<const char16_t*, LONG> values[] = {
        {u"MADIMode", m_values.madiMode},
        {u"InterleavedDataMode", m_values.highSamplingMode},
        {u"OutputAESFormat", m_values.aesFormat},
        {u"OutputAESCopyInhibit", m_values.copyInhibit},
        {u"WordClock1_2SR", m_values.wordClockFlag},
        {u"MuteInputWhenDrift", m_values.muteOnDrift},
        {u"InputAudioDataFormat", m_values.inputAudioFormat},
        {u"OutputAudioDataFormat", m_values.outputAudioFormat},
    };
    HRESULT hr = S_OK;
    // After the first failure nothing more is written, and that failure is what the caller gets.
    for (const auto& [key, value] : values)
        if (SUCCEEDED(hr)) hr = XmlWriteInt(handler, attributes, key, value);
    for (int g = 0; g < 8 && SUCCEEDED(hr); ++g)
        hr = XmlWriteInt(handler, attributes, u"InputGroup_" + std::u16string(kGroupKeys[g]),
                         m_values.inputGroup[g]);
    for (int g = 0; g < 8 && SUCCEEDED(hr); ++g)
        hr = XmlWriteInt(handler, attributes, u"OutputGroup_" + std::u16string(kGroupKeys[g]),
                         m_values.outputGroup[g]);
    return hr;
}

IPropertyPage* MakeMADIPage(const kernel::BoardPageArgs& args) {
    return MakeBoardPage<CTarnDC2Page>(args);
}

}  // namespace tarn::ui::pages
