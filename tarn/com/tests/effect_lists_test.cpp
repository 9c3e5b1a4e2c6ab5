/*
 * Checks how effect factories become arrays of description records, in the plain form and in the
 * extended one with two information texts. Fake factories with fixed identifiers and texts go into
 * a sorted list, either the fixture's own or a manager's, and the listing calls then query them.
 * The tests compare the records, the count, the live task memory and the factories' reference
 * counts. Each array that a call hands out is released with CoTaskMemFree by the test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/task_memory.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/com/effects/effect_lists.h"
#include "tarn/com/manager.h"

namespace tarn::com {
namespace {

using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;

// The text is copied with its terminator into task memory, which the caller must free. The tests
// on live blocks rely on this, since a name that is not freed stays in the count.
LPWSTR TaskText(const std::u16string& text) {
    auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return p;
}

// Identifiers differ in their first field alone, so a test can name one by a small number.
GUID Uid(ULONG n) {
    return GUID{n, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
}

// An effect plug-in's factory; with `info` it also offers the two information texts.
class FakeEffect : public ITarnEffectFactoryEx, public ITarnEffectFactoryInfo {
public:
    FakeEffect(GUID uid, std::u16string name,
               std::optional<std::pair<std::u16string, std::u16string>> info = {})
        : uid_(uid), name_(std::move(name)), info_(std::move(info)) {}

    // The information interface is offered only when the texts were given, which is how a plug-in
    // without them is played. Each base has its own interface pointer, so the cast must name the
    // base that belongs to the requested identifier.
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_ITarnEffectFactoryEx) {
            *out = static_cast<ITarnEffectFactoryEx*>(this);
        } else if (iid == IID_ITarnEffectFactoryInfo && info_) {
            *out = static_cast<ITarnEffectFactoryInfo*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    // Reaching zero deletes nothing: the fixture or the test's stack owns the object, and the
    // count is there to be compared.
    ULONG Release() override { return static_cast<ULONG>(--refs); }
    HRESULT GetUID(GUID* uid) override {
        *uid = uid_;
        return S_OK;
    }
    HRESULT GetName(LPWSTR* name) override {
        *name = TaskText(name_);
        return S_OK;
    }
    HRESULT GetUserInterfaceUID(GUID* uid) override {
        *uid = Uid(uid_.Data1 + 100);
        return S_OK;
    }
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; }
    HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Reserved9() override { return E_NOTIMPL; }
    HRESULT GetInfo1(LPWSTR* text) override {
        *text = TaskText(info_->first);
        return S_OK;
    }
    HRESULT GetInfo2(LPWSTR* text) override {
        *text = TaskText(info_->second);
        return S_OK;
    }

    std::atomic<int> refs{1};

private:
    GUID uid_;
    std::u16string name_;
    std::optional<std::pair<std::u16string, std::u16string>> info_;
};

// Reads up to the first zero unit, so the field must be terminated.
std::u16string Field(const WCHAR* field) {
    return std::u16string(field);
}

class EffectListsTest : public ::testing::Test {
protected:
    // A factory the list holds (it takes over one reference); it outlives the list.
    template <typename... A>
    FakeEffect& Add(A&&... args) {
        effects_.push_back(std::make_unique<FakeEffect>(std::forward<A>(args)...));
        FakeEffect& effect = *effects_.back();
        // The count goes from 1 to 2: one reference for the fixture, one for the list.
        effect.AddRef();
        list_.AddSorted(&effect);
        return effect;
    }

    // Declared before the list so that it is destroyed after it, and the list never holds a
    // factory that is gone.
    std::vector<std::unique_ptr<FakeEffect>> effects_;
    CEffectFactoryExList list_;
};

TEST_F(EffectListsTest, TheHiddenEffectIsLeftOutAndTheBlockHasRoomForEveryFactory) {
    FakeEffect& a = Add(Uid(1), u"A delay");
    // Placed between two visible effects, so the test also shows that the next record closes the
    // gap: factory 3 lands at index 1.
    Add(kHiddenEffectUID, u"B hidden");
    Add(Uid(3), u"C eq");
    const auto before = platform::com::GetTaskMemoryStats();
    tagTarnEffectDescription* records = nullptr;
    ULONG count = 99;
    ASSERT_EQ(ListEffectDescriptions(list_, &records, &count), S_OK);
    const auto after = platform::com::GetTaskMemoryStats();
    EXPECT_EQ(after.liveBlocks, before.liveBlocks + 1) << "every name is freed";
    // The block is sized for all three factories although only two records are filled.
    EXPECT_EQ(after.liveBytes, before.liveBytes + 3 * sizeof(tagTarnEffectDescription));
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(records[0].uidUID, Uid(1));
    EXPECT_EQ(Field(records[0].pwcsName), u"A delay");
    EXPECT_EQ(records[0].uidUserInterfaceUID, Uid(101));
    EXPECT_EQ(records[1].uidUID, Uid(3));
    EXPECT_EQ(Field(records[1].pwcsName), u"C eq");
    EXPECT_EQ(records[1].uidUserInterfaceUID, Uid(103));
    CoTaskMemFree(records);
    EXPECT_EQ(a.refs, 2) << "the list keeps its reference, the call takes none";
}

TEST_F(EffectListsTest, NamesAreCutToTheFieldAndNeverBetweenTheHalvesOfAPair) {
    const std::u16string pair = u"\U0001D11E";  // two units
    struct Case {
        const char* name;
        std::u16string text;
        std::u16string kept;
    };
    // A field of 256 units holds 255 and the terminator. With 254 letters before a pair, the cut
    // would fall after the pair's first half, so 254 units are kept; with 253 letters the pair
    // ends exactly at 255 and stays.
    const Case cases[] = {
        {"255 units fit", std::u16string(255, u'a'), std::u16string(255, u'a')},
        {"256 units are cut", std::u16string(256, u'b'), std::u16string(255, u'b')},
        {"300 units are cut", std::u16string(300, u'c'), std::u16string(255, u'c')},
        {"a pair across the cut goes whole", std::u16string(254, u'd') + pair + u"e",
         std::u16string(254, u'd')},
        {"a pair just inside stays", std::u16string(253, u'f') + pair + u"g",
         std::u16string(253, u'f') + pair},
        {"empty", u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WCHAR field[256];
        // The filler makes a missing terminator or an untouched field show up, above all in the
        // empty case.
        std::fill(std::begin(field), std::end(field), u'#');
        CopyBoundedText(field, 256, c.text.c_str());
        EXPECT_EQ(Field(field), c.kept);
    }
    // Through the list as well, both the name and the information texts.
    Add(Uid(7), std::u16string(300, u'n'),
        std::make_pair(std::u16string(256, u'i'), std::u16string(254, u'j') + pair));
    tagTarnEffectDescriptionEx* records = nullptr;
    ULONG count = 0;
    ASSERT_EQ(ListEffectDescriptionsEx(list_, &records, &count), S_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(Field(records[0].pwcsName), std::u16string(255, u'n'));
    EXPECT_EQ(Field(records[0].pwcsInfo1), std::u16string(255, u'i'));
    EXPECT_EQ(Field(records[0].pwcsInfo2), std::u16string(254, u'j'));
    CoTaskMemFree(records);
}

TEST_F(EffectListsTest, TheExtendedListCarriesTheInformationTextsOrState4) {
    FakeEffect& with =
        Add(Uid(1), u"A with", std::make_pair(std::u16string(u"first"), std::u16string(u"second")));
    Add(Uid(2), u"B without");
    const auto before = platform::com::GetTaskMemoryStats();
    tagTarnEffectDescriptionEx* records = nullptr;
    ULONG count = 0;
    ASSERT_EQ(ListEffectDescriptionsEx(list_, &records, &count), S_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(Field(records[0].pwcsInfo1), u"first");
    EXPECT_EQ(Field(records[0].pwcsInfo2), u"second");
    EXPECT_NE(records[0].dwInfoState, 4u);
    EXPECT_EQ(records[1].uidUID, Uid(2));
    EXPECT_EQ(Field(records[1].pwcsInfo1), u"");
    EXPECT_EQ(Field(records[1].pwcsInfo2), u"");
    EXPECT_EQ(records[1].dwInfoState, 4u);
    CoTaskMemFree(records);
    // Back at the count from before the call, so the information texts were freed as well as the
    // names.
    EXPECT_EQ(platform::com::GetTaskMemoryStats().liveBlocks, before.liveBlocks);
    EXPECT_EQ(with.refs, 2) << "the information interface is released";
}

TEST_F(EffectListsTest, NoFactoryGivesNoRecordsAndLeavesThePointer) {
    // A marker address that is only compared, never read or freed.
    auto* untouched = reinterpret_cast<tagTarnEffectDescription*>(0x1234);
    tagTarnEffectDescription* records = untouched;
    ULONG count = 7;
    EXPECT_EQ(ListEffectDescriptions(list_, &records, &count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(records, untouched);
    EXPECT_EQ(ListEffectDescriptions(list_, nullptr, &count), E_INVALIDARG);
}

TEST_F(EffectListsTest, TheManagerListsItsLoadedFactories) {
    platform::testing::TempRegistry registry;
    FakeEffect a(Uid(1), u"A");  // outlives the manager's list
    ComPtr<Object<CManager>> manager;
    ASSERT_EQ(MakeObject<CManager>(manager), S_OK);
    a.AddRef();
    // The factory is put straight into the manager's state, so no plug-in has to be loaded.
    manager->State().m_lstEffectFactories.AddSorted(&a);
    tagTarnEffectDescriptionEx* records = nullptr;
    ULONG count = 0;
    ASSERT_EQ(manager->ListEffectsEx(&records, &count), S_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(Field(records[0].pwcsName), u"A");
    CoTaskMemFree(records);
    tagTarnEffectDescription* plain = nullptr;
    ASSERT_EQ(manager->ListEffects(&plain, &count), S_OK);
    EXPECT_EQ(count, 1u);
    CoTaskMemFree(plain);
    manager->State().m_lstEffectFactories.RemoveAll();
}

}  // namespace
}  // namespace tarn::com
