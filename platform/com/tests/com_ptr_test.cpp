/*
 * Checks the reference arithmetic of ComPtr against an object whose count can be read directly.
 * Each test puts a Counted on the stack, passes it through one or more smart pointers and compares
 * refs after the steps that matter. Since Release only decrements and deletes nothing, a wrong
 * count shows as a number instead of a crash. The object is declared before the pointers to it, so
 * they let go while it still exists.
 */
#include "platform/com/com_ptr.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

// {D2F7C1A0-7E6B-4C0E-8E52-61A1B7C3D401}
inline constexpr IID IID_ICounted{
    0xD2F7C1A0, 0x7E6B, 0x4C0E, {0x8E, 0x52, 0x61, 0xA1, 0xB7, 0xC3, 0xD4, 0x01}};

}  // namespace

class ICounted : public IUnknown {
public:
    virtual ULONG Count() = 0;

protected:
    ~ICounted() = default;
};
TARN_DECLARE_IID(ICounted, IID_ICounted);

namespace platform::com {
namespace {

// Counts its references; lives on the stack, so a lost or extra Release shows in the count.
class Counted final : public ICounted {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_ICounted) {
            // The reference is taken before the pointer is handed out, because the caller owns
            // what a successful query returns.
            AddRef();
            *out = static_cast<ICounted*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    ULONG Count() override { return refs; }

    ULONG refs = 0;
};

TEST(ComPtrTest, EveryWayOfHoldingKeepsOneReferenceEach) {
    Counted object;
    {
        ComPtr<ICounted> a(&object);
        EXPECT_EQ(object.refs, 1u);
        ComPtr<ICounted> b = a;
        EXPECT_EQ(object.refs, 2u);
        ComPtr<ICounted> c = std::move(b);
        EXPECT_EQ(object.refs, 2u);
        EXPECT_FALSE(b);
        ComPtr<IUnknown> d = c;  // to a base interface
        EXPECT_EQ(object.refs, 3u);
        d = d;  // self-assignment keeps the reference
        EXPECT_EQ(object.refs, 3u);
        c = nullptr;
        EXPECT_EQ(object.refs, 2u);
        // At this point a and d hold the object and c is empty; the swap only moves a's reference
        // to c, so c and d give back the last two at the closing brace.
        a.Swap(c);
        EXPECT_FALSE(a);
        EXPECT_EQ(c.Get(), &object);
    }
    EXPECT_EQ(object.refs, 0u);
}

TEST(ComPtrTest, AttachDetachAndOutParameters) {
    Counted object;
    object.AddRef();  // a reference handed over by a callee
    ComPtr<ICounted> p;
    p.Attach(&object);
    EXPECT_EQ(object.refs, 1u);
    // Detach gives the reference to raw without releasing it, so the count stays 1 until the
    // second Attach takes it over again.
    ICounted* raw = p.Detach();
    EXPECT_EQ(raw, &object);
    EXPECT_EQ(object.refs, 1u);
    p.Attach(raw);

    // Filling an out parameter releases what was held first.
    Counted other;
    ComPtr<ICounted> q(&other);
    ASSERT_EQ(p->QueryInterface(IID_ICounted, q.ReleaseAndGetVoidAddressOf()), S_OK);
    EXPECT_EQ(other.refs, 0u);
    EXPECT_EQ(object.refs, 2u);

    ICounted* copy = nullptr;
    EXPECT_EQ(q.CopyTo(&copy), S_OK);
    EXPECT_EQ(object.refs, 3u);
    copy->Release();
    EXPECT_EQ(q.CopyTo(nullptr), E_POINTER);
}

TEST(ComPtrTest, AsQueriesByTheInterfaceIdentifier) {
    Counted object;
    ComPtr<IUnknown> unknown(&object);
    ComPtr<ICounted> counted;
    EXPECT_EQ(unknown.As(&counted), S_OK);
    EXPECT_EQ(counted.Get(), &object);
    EXPECT_EQ(object.refs, 2u);
    EXPECT_TRUE(IsSameObject(unknown.Get(), counted.Get()));

    ComPtr<ICounted> empty;
    ComPtr<IUnknown> none;
    // An empty source has no object to ask, so As answers E_POINTER and the target stays null.
    EXPECT_EQ(empty.As(&none), E_POINTER);
    EXPECT_FALSE(none);
}

}  // namespace
}  // namespace platform::com
