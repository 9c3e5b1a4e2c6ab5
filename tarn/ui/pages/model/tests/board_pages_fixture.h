/*
 * Gives tests a manager whose boards are CardsFactory objects, and makes board pages on top of it
 * through the library's page factory. SetUp installs MakeCardsFactory, so a test first fills
 * NextCards, then calls Attach to make the boards, adjusts a board's answers through Card, and
 * only then calls Open; Fit does this for the plain case of one card. Make then builds a page on
 * that board's handler, on the formats page and on the manager. User changes go through PickOn and
 * ClickOn, documents through LoadSheet and SavedElement, and the effect is read back from the
 * vectors the board fills.
 */
#pragma once
// A board's pages over a real manager: DSP boards whose daughter card (TDIF, ADAT or SDIF) keeps
// what it is sent and answers its readings from it, with every card command recorded; the
// selections the card offers, the setters that fail and the terminations are the test's.

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/wstring.h"
#include "platform/xml/document.h"
#include "platform/xml/sax_writer.h"
#include "tarn/com/storage/xml_objects.h"
#include "tarn/kernel/daughter_cards.h"
#include "tarn/kernel/dc_commands.h"
#include "tarn/ui/pages/model/dc_card_pages.h"
#include "tarn/ui/pages/model/dc_debug_page.h"
#include "tarn/ui/pages/model/master_board_page.h"
#include "tarn/ui/pages/model/page_factory.h"
#include "tarn/ui/pages/model/tests/formats_sync_fixture.h"

namespace tarn::ui::pages::testing {

// Stands in for one board and its card. Setters and commands are recorded before any failure is
// decided, so a refused call still shows up in the vectors while the kept value stays as it was.
class CardsFactory : public FormatsFactory {
public:
    using Command = std::pair<ULONG, ULONG>;

    // The first board made is the master board.
    HRESULT Init(const kernel::FactoryInitArgs& given) override {
        // The arguments come in as const, so a copy carries the change. The serial decides: 1234
        // is the first board made, 1235 and later ones are not first.
        kernel::FactoryInitArgs args = given;
        args.firstBoard = serial == 1234 ? 1 : 0;
        return FormatsFactory::Init(args);
    }
    // A setting is kept and the command after it reads it back.
    HRESULT SendDCCommand(ULONG command, ULONG argument, ULONG* result) override {
        // Recording comes before the failure test, so tests can count the attempts a card refused.
        // On failure the result is left unwritten.
        if (command != kernel::kDCCommandIsPresent) commands.emplace_back(command, argument);
        if (failCommands.count(command) != 0) return E_FAIL;
        ULONG answer = 0;
        if (command == kernel::kDCCommandIsPresent) {
            // For a presence query the argument is the presence code asked about, and the answer
            // is 1 if the test put that code in the cards set.
            answer = cards.count(argument) != 0 ? 1 : 0;
        } else if (auto it = words.find(command); it != words.end()) {
            // A fixed word wins over the kept settings, and the argument sent with such a command
            // is not stored.
            answer = it->second;
        } else {
            settings[command] = argument;
            // Setter and getter are taken to be neighbours: after command n was sent with 1,
            // command n + 1 answers 1. The getter's own argument is stored under n + 1 too, and a
            // command with nothing kept before it answers 0.
            if (auto s = settings.find(command - 1); s != settings.end()) answer = s->second;
        }
        if (result != nullptr) *result = answer;
        return S_OK;
    }
    HRESULT IsInputSupported(tagTarnDCInputSelection s, LONG* yes) override {
        askedInputs.push_back(s);
        *yes = inputs.count(s) != 0 ? 1 : 0;
        return S_OK;
    }
    HRESULT IsOutputSupported(tagTarnDCOutputSelection s, LONG* yes) override {
        askedOutputs.push_back(s);
        *yes = outputs.count(s) != 0 ? 1 : 0;
        return S_OK;
    }
    HRESULT SetInputSelection(tagTarnDCInputSelection s) override {
        inputSets.push_back(s);
        // The attempt is already in inputSets here; returning before the assignment keeps the old
        // input, as a card that refuses would.
        if (FAILED(Result("SetInputSelection"))) return E_FAIL;
        input = s;
        return S_OK;
    }
    HRESULT SetOutputSelection(tagTarnDCOutputSelection s) override {
        outputSets.push_back(s);
        if (FAILED(Result("SetOutputSelection"))) return E_FAIL;
        output = s;
        return S_OK;
    }
    HRESULT IsBoardRevisionMonitored(ULONG, LONG* monitored) override {
        *monitored = switchable ? 1 : 0;
        return S_OK;
    }
    HRESULT GetVideoInputTermination(LONG* on) override {
        *on = video;
        return S_OK;
    }
    HRESULT SetVideoInputTermination(LONG on) override {
        videoSets.push_back(on);
        video = on;
        return S_OK;
    }
    HRESULT GetWordClockTermination(LONG* on) override {
        *on = wordClock;
        return S_OK;
    }
    HRESULT SetWordClockTermination(LONG on) override {
        wordClockSets.push_back(on);
        wordClock = on;
        return S_OK;
    }
    HRESULT GetRS422Direction(LONG* direction) override {
        *direction = 0;
        return S_OK;
    }

    // The card's commands after construction (presence queries left out).
    std::vector<Command> commands;
    // Commands listed here return E_FAIL until the test clears the set.
    std::set<ULONG> failCommands;
    std::map<ULONG, ULONG> words;  // fixed answers by command
    std::map<ULONG, ULONG> settings;
    // The selection codes the card says it supports; the pages build their lists from these
    // answers, so a test changes them before it makes a page.
    std::set<LONG> inputs{0, 1, 2}, outputs{0, 1, 3, 4};
    std::vector<LONG> askedInputs, askedOutputs, inputSets, outputSets;
    bool switchable = false;
    // Both terminations start switched on, so a test that switches them off sees a real change.
    LONG video = 1, wordClock = 1;
    std::vector<LONG> videoSets, wordClockSets;
};

inline std::unique_ptr<kernel::CAbstractFactory> MakeCardsFactory(tagTarnSamplingRate,
                                                                  tagTarnAudioMode) {
    auto factory = std::make_unique<CardsFactory>();
    // Serial and cards both depend on how many boards exist already, so they are read before
    // push_back: the first board gets 1234 and NextCards()[0], the second 1235 and NextCards()[1].
    factory->serial = 1234 + static_cast<LONG>(MadeFactories().size());
    factory->cards = NextCards()[MadeFactories().size()];
    // Only a plain pointer is kept in the list; the returned unique_ptr owns the board, so the
    // entry is good no longer than that owner keeps it.
    MadeFactories().push_back(factory.get());
    return factory;
}

class BoardPagesTest : public FormatsSyncTest {
protected:
    // The base puts the first maker back.
    void SetUp() override {
        FormatsSyncTest::SetUp();
        // Set after the base's SetUp so that this maker is the one in force when a test calls
        // Attach.
        kernel::SetFactoryMaker(kernel::kPlatformDspCards, &MakeCardsFactory);
    }
    void TearDown() override {
        // Pages go first, since they work on the manager's handler and the formats page; then the
        // fixture's own manager reference, and the base last.
        pages_.clear();
        manager_.Reset();
        FormatsSyncTest::TearDown();
    }

    // One board numbered 1234 carrying the card of presence `code`, and the formats page.
    void Fit(ULONG code) {
        NextCards()[0] = {code};
        Attach(1);
        Open();
        // The handler's start selects the card's input; the tests count from here.
        Card().inputSets.clear();
        Card().outputSets.clear();
    }
    // The cast relies on MakeCardsFactory being the maker for the boards of this fixture; a test
    // that installs another maker must not call Card.
    CardsFactory& Card(size_t i = 0) { return static_cast<CardsFactory&>(Board(i)); }
    kernel::CKernelHandler* Handler(ULONG i = 0) { return Manager().State().BoardHandler(i); }

    kernel::BoardPageArgs Args(kernel::BoardPageKind kind, ULONG board = 0) {
        kernel::BoardPageArgs args;
        args.kind = kind;
        args.handler = Handler(board);
        args.formatsPage = static_cast<IVNPropertyPage*>(page.Get());
        if (!manager_) {
            void* unknown = nullptr;
            EXPECT_EQ(Manager().QueryInterface(IID_IUnknown, &unknown), S_OK);
            // QueryInterface already counted a reference, so Attach takes it over without adding
            // one. It is fetched once and shared by later pages until TearDown.
            manager_.Attach(static_cast<IUnknown*>(unknown));
        }
        args.manager = manager_.Get();
        return args;
    }
    // A board page made by the library's factory, kept by the test.
    template <typename Page>
    Page& Make(kernel::BoardPageKind kind, ULONG board = 0) {
        // The template type is not checked against the kind: the caller must name the class the
        // factory makes for it, or the cast below is undefined. The returned reference lasts as
        // long as the entry in pages_.
        IPropertyPage* made = LibraryPageFactory().CreatePage(Args(kind, board));
        EXPECT_NE(made, nullptr);
        ComPtr<IPropertyPage> held;
        held.Attach(made);
        pages_.push_back(held);
        return *static_cast<Page*>(static_cast<IVNPropertyPage*>(made));
    }

    // The user's changes on a board page.
    void PickOn(CVNPropertyPage& p, int id, std::u16string_view text) {
        // Entries are found by text because their positions depend on what the card supports.
        // ASSERT and FAIL only leave this helper, so the calling test runs on after a failed pick.
        CComboModel* combo = p.Controls().Combo(id);
        ASSERT_NE(combo, nullptr);
        for (int i = 0; i < combo->GetCount(); ++i)
            if (combo->GetText(i) == text) {
                p.Controls().UserSelect(id, i);
                p.OnCommand(id, platform::ui::CBN_SELCHANGE);
                return;
            }
        FAIL() << "no entry " << platform::Utf16ToUtf8(text);
    }
    void ClickOn(CVNPropertyPage& p, int id, UINT check = platform::ui::BST_CHECKED) {
        p.Controls().UserCheck(id, check);
        p.OnCommand(id, platform::ui::BN_CLICKED);
    }
    static std::u16string Selected(CVNPropertyPage& p, int id) {
        const CComboModel* combo = p.Controls().Combo(id);
        return combo->GetText(combo->GetCurSel());
    }

    // Loads a sheet holding `elements` into the page through IVNPersistXML.
    static HRESULT LoadSheet(CVNPropertyPage& p, std::u16string_view elements) {
        // The node object is given the shared document along with its root, so the tree can
        // outlive this function's own pointer. The page's result is returned unchecked, because
        // tests expect S_OK, S_FALSE and E_FAIL from it.
        auto document = std::make_shared<platform::xml::Document>();
        EXPECT_EQ(document->LoadText(u"<VNPropertySheet>" + std::u16string(elements) +
                                     u"</VNPropertySheet>"),
                  S_OK);
        IUnknown* made = nullptr;
        EXPECT_EQ(com::MakeDomNodeObject(document->Root(), document, &made), S_OK);
        ComPtr<IUnknown> node;
        node.Attach(made);
        return static_cast<IVNPersistXML&>(p).Load(node.Get());
    }
    // The page's element as Save writes it.
    static std::u16string SavedElement(CVNPropertyPage& p) {
        auto writer = std::make_shared<platform::xml::SaxWriter>();
        IUnknown* made = nullptr;
        EXPECT_EQ(com::MakeContentHandlerObject(writer, &made), S_OK);
        ComPtr<IUnknown> handler;
        handler.Attach(made);
        writer->StartDocument();
        // Save writes only the page's element, so the document is started and ended around it.
        EXPECT_EQ(static_cast<IVNPersistXML&>(p).Save(handler.Get()), S_OK);
        writer->EndDocument();
        return writer->Output();
    }

    std::vector<ComPtr<IPropertyPage>> pages_;

private:
    ComPtr<IUnknown> manager_;
};

}  // namespace tarn::ui::pages::testing
