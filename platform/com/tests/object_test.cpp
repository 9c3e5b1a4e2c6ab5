/*
 * Exercises object creation, interface maps, aggregation, class tables and the static class
 * factory inside one process, without loading a server. The probe classes record construction,
 * final release and destruction in g_counters, while ModuleLockCount shows what still holds the
 * module. Most tests create an object through MakeObject or CreateInstance, query it through its
 * map, drop the references and then compare both records. The fixture clears the counters and
 * notes the lock count before each test, so the tests do not depend on their order.
 */
#include "platform/com/object.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "platform/com/class_table.h"
#include "platform/com/com_ptr.h"
#include "platform/com/module.h"
#include "platform/com/static_class_factory.h"

namespace {

// {0C9E3B52-1F0A-4E5B-B3C7-5D2A8E6F7A01} and following.
inline constexpr IID IID_IProbe{
    0x0C9E3B52, 0x1F0A, 0x4E5B, {0xB3, 0xC7, 0x5D, 0x2A, 0x8E, 0x6F, 0x7A, 0x01}};
inline constexpr IID IID_IProbe2{
    0x0C9E3B52, 0x1F0A, 0x4E5B, {0xB3, 0xC7, 0x5D, 0x2A, 0x8E, 0x6F, 0x7A, 0x02}};
inline constexpr IID IID_IGated{
    0x0C9E3B52, 0x1F0A, 0x4E5B, {0xB3, 0xC7, 0x5D, 0x2A, 0x8E, 0x6F, 0x7A, 0x03}};
// Listed in no interface map here, which makes it the identifier for queries that must end in
// E_NOINTERFACE.
inline constexpr IID IID_IUnlisted{
    0x0C9E3B52, 0x1F0A, 0x4E5B, {0xB3, 0xC7, 0x5D, 0x2A, 0x8E, 0x6F, 0x7A, 0x04}};
inline constexpr CLSID CLSID_Probe{
    0x0C9E3B52, 0x1F0A, 0x4E5B, {0xB3, 0xC7, 0x5D, 0x2A, 0x8E, 0x6F, 0x7B, 0x01}};
inline constexpr CLSID CLSID_Aggregatable{
    0x0C9E3B52, 0x1F0A, 0x4E5B, {0xB3, 0xC7, 0x5D, 0x2A, 0x8E, 0x6F, 0x7B, 0x02}};

}  // namespace

class IProbe : public IUnknown {
public:
    virtual HRESULT Ping(LONG* answer) = 0;

protected:
    ~IProbe() = default;
};
TARN_DECLARE_IID(IProbe, IID_IProbe);

// Extends IProbe by single inheritance, so one pointer value serves both versions of the
// interface.
class IProbe2 : public IProbe {
public:
    virtual HRESULT Ping2(LONG* answer) = 0;

protected:
    ~IProbe2() = default;
};
TARN_DECLARE_IID(IProbe2, IID_IProbe2);

// The number written by Which tells who answered: 1 for CProbe itself, 2 for its embedded part, 3
// for COuter.
class IGated : public IUnknown {
public:
    virtual HRESULT Which(LONG* who) = 0;

protected:
    ~IGated() = default;
};
TARN_DECLARE_IID(IGated, IID_IGated);

namespace platform::com {
namespace {

// Shared by the probe classes and reset by the fixture. COuter does not count itself, so in the
// aggregation test the numbers speak for the inner object alone.
struct Counters {
    int constructed = 0;
    int destroyed = 0;
    int finalReleased = 0;
};
Counters g_counters;

// Chooses how a CProbe behaves: what FinalConstruct returns, what its gate answers, whether it has
// a marshaler, whether it touches itself in FinalRelease, and whether its constructor throws. The
// defaults give an object that is created normally.
struct ProbeOptions {
    HRESULT finalConstruct = S_OK;
    HRESULT gate = S_OK;
    bool marshaler = true;
    bool touchWhileDestroyed = false;
    int throwInConstructor = 0;  // 1: std::bad_alloc, 2: std::runtime_error
};

// IGated as answered by a part embedded in the object (the search after a gate said S_FALSE):
// its IUnknown calls go to the object that holds it.
class EmbeddedGated final : public IGated {
public:
    // Only stores the reference: it runs in the member initializers of CProbe, when the owner is
    // not yet fully constructed.
    explicit EmbeddedGated(ObjectRoot& owner) : owner_(owner) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        // Answers its own interface here and sends the rest to the owner. The order matters: the
        // owner's map delegates IID_IGated back to this object, so forwarding that identifier too
        // could go round in circles.
        if (iid == IID_IGated) {
            AddRef();
            *out = static_cast<IGated*>(this);
            return S_OK;
        }
        return owner_.ControllingUnknown()->QueryInterface(iid, out);
    }
    // The part is a member of its owner and cannot outlive it, so a reference to the part has to
    // be a reference to the owner.
    ULONG AddRef() override { return owner_.ControllingUnknown()->AddRef(); }
    ULONG Release() override { return owner_.ControllingUnknown()->Release(); }
    HRESULT Which(LONG* who) override {
        *who = 2;
        return S_OK;
    }

private:
    ObjectRoot& owner_;
};

class CProbe : public ObjectRoot, public IProbe2, public IGated {
public:
    // The throws come before the count. A constructor that throws gets no destructor call, so
    // counting earlier would leave constructed ahead of destroyed.
    explicit CProbe(ProbeOptions options = {}) : options_(options), embedded_(*this) {
        if (options_.throwInConstructor == 1) throw std::bad_alloc();
        if (options_.throwInConstructor == 2) throw std::runtime_error("no");
        ++g_counters.constructed;
    }
    ~CProbe() { ++g_counters.destroyed; }

    // The marshaler is made first, so when options_.finalConstruct holds an error, the failed
    // creation also has to clean up a marshaler that already exists.
    HRESULT FinalConstruct() {
        if (options_.marshaler) {
            const HRESULT hr = CreateFreeThreadedMarshaler();
            if (FAILED(hr)) return hr;
        }
        return options_.finalConstruct;
    }
    // With touchWhileDestroyed set, this takes and drops references although the last one has
    // already been released. The two local pointers bring the count up and down again, which must
    // not start a second destruction.
    void FinalRelease() {
        ++g_counters.finalReleased;
        if (options_.touchWhileDestroyed) {
            ComPtr<IUnknown> self(ControllingUnknown());
            ComPtr<IProbe> again;
            self.As(&again);
        }
    }

    HRESULT Ping(LONG* answer) override {
        *answer = 1;
        return S_OK;
    }
    HRESULT Ping2(LONG* answer) override {
        *answer = 2;
        return S_OK;
    }
    HRESULT Which(LONG* who) override {
        *who = 1;
        return S_OK;
    }

    // Decides for the first IGated entry of the map. S_OK lets that entry answer, S_FALSE moves
    // the search on to the delegated entry after it, and an error ends the query with that error.
    HRESULT Gate() { return options_.gate; }
    HRESULT QueryEmbedded(REFIID iid, void** out) { return embedded_.QueryInterface(iid, out); }

    using Interfaces =
        InterfaceMap<InterfaceEntry<IProbe2>, InterfaceEntry<IProbe>,
                     GatedEntry<&CProbe::Gate, InterfaceEntry<IGated>>,
                     DelegatedEntry<IID_IGated, &CProbe::QueryEmbedded>, MarshalerEntry>;

private:
    ProbeOptions options_;
    EmbeddedGated embedded_;
};

class CAggregatable : public ObjectRoot, public IProbe {
public:
    // Opts in to aggregation. CProbe declares nothing of the kind and is refused when an outer
    // object is passed.
    static constexpr Aggregation kAggregation = Aggregation::Allowed;
    using Interfaces = InterfaceMap<InterfaceEntry<IProbe>, MarshalerEntry>;

    CAggregatable() { ++g_counters.constructed; }
    ~CAggregatable() { ++g_counters.destroyed; }
    HRESULT FinalConstruct() { return CreateFreeThreadedMarshaler(); }
    HRESULT Ping(LONG* answer) override {
        *answer = 7;
        return S_OK;
    }
};

// Aggregates a CAggregatable and hands out its IProbe and IMarshal as its own.
class COuter : public ObjectRoot, public IGated {
public:
    // Runs while the outer object is being created and gives it the inner object's own unknown, so
    // the delegated map entries have something to ask from then on.
    HRESULT FinalConstruct() {
        return CreateInstance<CAggregatable>(ControllingUnknown(), IID_IUnknown,
                                             inner_.ReleaseAndGetVoidAddressOf());
    }
    HRESULT QueryInner(REFIID iid, void** out) { return inner_->QueryInterface(iid, out); }
    HRESULT Which(LONG* who) override {
        *who = 3;
        return S_OK;
    }
    // Lends the pointer without adding a reference; it is valid only while the outer object lives.
    IUnknown* Inner() const { return inner_.Get(); }

    using Interfaces =
        InterfaceMap<InterfaceEntry<IGated>, DelegatedEntry<IID_IProbe, &COuter::QueryInner>,
                     DelegatedEntry<IID_IMarshal, &COuter::QueryInner>>;

private:
    ComPtr<IUnknown> inner_;
};

class ObjectTest : public ::testing::Test {
protected:
    void SetUp() override { g_counters = {}; }
    // Initialized when the fixture is constructed, before SetUp and the test body. The tests
    // compare against it because locks held elsewhere in the process would make absolute numbers
    // unreliable.
    const LONG locksAtStart_ = ModuleLockCount();
};

TEST_F(ObjectTest, IdentityIsOnePointerFromEveryInterface) {
    ComPtr<IProbe> probe;
    ASSERT_EQ(CreateInstance<CProbe>(nullptr, IID_IProbe, probe.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ComPtr<IProbe2> probe2;
    ComPtr<IGated> gated;
    ComPtr<IMarshal> marshal;
    ASSERT_EQ(probe.As(&probe2), S_OK);
    ASSERT_EQ(probe.As(&gated), S_OK);
    ASSERT_EQ(probe.As(&marshal), S_OK);
    EXPECT_EQ(static_cast<IProbe*>(probe2.Get()), probe.Get());  // a version chain, one table

    ComPtr<IUnknown> a, b, c, d;
    probe->QueryInterface(IID_IUnknown, a.ReleaseAndGetVoidAddressOf());
    probe2->QueryInterface(IID_IUnknown, b.ReleaseAndGetVoidAddressOf());
    gated->QueryInterface(IID_IUnknown, c.ReleaseAndGetVoidAddressOf());
    marshal->QueryInterface(IID_IUnknown, d.ReleaseAndGetVoidAddressOf());
    // This comparison fixes which pointer is the identity; the ones after it only require that the
    // other routes agree.
    EXPECT_EQ(a.Get(), static_cast<IUnknown*>(probe2.Get()));  // the map's first entry
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(a, d);

    ComPtr<IUnknown> none;
    EXPECT_EQ(probe->QueryInterface(IID_IUnlisted, none.ReleaseAndGetVoidAddressOf()),
              E_NOINTERFACE);
    EXPECT_EQ(probe->QueryInterface(IID_IProbe, nullptr), E_POINTER);
}

TEST_F(ObjectTest, OneCountForAllInterfacesAndOneModuleLockPerObject) {
    ComPtr<Object<CProbe>> object;
    ASSERT_EQ(MakeObject<CProbe>(object), S_OK);
    EXPECT_EQ(ModuleLockCount(), locksAtStart_ + 1);
    IGated* gated = object.Get();
    // MakeObject leaves one reference in the smart pointer, so two AddRefs through different
    // interfaces give 2 and 3, and the releases go back to 2 and 1. Separate counts per interface
    // would show 2 twice.
    EXPECT_EQ(gated->AddRef(), 2u);
    EXPECT_EQ(static_cast<IProbe*>(object.Get())->AddRef(), 3u);
    EXPECT_EQ(gated->Release(), 2u);
    EXPECT_EQ(static_cast<IProbe*>(object.Get())->Release(), 1u);
    object.Reset();
    EXPECT_EQ(g_counters.destroyed, 1);
    EXPECT_EQ(g_counters.finalReleased, 1);
    EXPECT_EQ(ModuleLockCount(), locksAtStart_);
}

TEST_F(ObjectTest, ReferencesTakenWhileBeingDestroyedAreHarmless) {
    ComPtr<Object<CProbe>> object;
    ProbeOptions options;
    options.touchWhileDestroyed = true;
    ASSERT_EQ(MakeObject<CProbe>(object, options), S_OK);
    object.Reset();
    EXPECT_EQ(g_counters.destroyed, 1);
    EXPECT_EQ(ModuleLockCount(), locksAtStart_);
}

TEST_F(ObjectTest, GatesDecideInMapOrder) {
    struct Case {
        HRESULT gate;
        HRESULT expected;
        LONG who;  // 1: the object's own IGated, 2: the embedded one after it
    };
    // The four cases cover the three outcomes of a gate: answer here, go on to the next entry, or
    // stop with an error. E_NOINTERFACE and E_FAIL both stop the search and come back unchanged,
    // although a later entry could have answered.
    for (const Case c : {Case{S_OK, S_OK, 1}, Case{S_FALSE, S_OK, 2},
                         Case{E_NOINTERFACE, E_NOINTERFACE, 0}, Case{E_FAIL, E_FAIL, 0}}) {
        SCOPED_TRACE(c.gate);
        ComPtr<Object<CProbe>> object;
        ASSERT_EQ(MakeObject<CProbe>(object, ProbeOptions{.gate = c.gate}), S_OK);
        ComPtr<IGated> gated;
        EXPECT_EQ(object->QueryInterface(IID_IGated, gated.ReleaseAndGetVoidAddressOf()),
                  c.expected);
        // Stays 0 when the query was refused, which is what the two error cases expect.
        LONG who = 0;
        if (gated) {
            gated->Which(&who);
            EXPECT_TRUE(IsSameObject(gated.Get(), static_cast<IProbe*>(object.Get())));
        }
        EXPECT_EQ(who, c.who);
    }
    // One for each case: the counters are cleared before the test and not between the rounds of
    // the loop.
    EXPECT_EQ(g_counters.destroyed, 4);
}

TEST_F(ObjectTest, FailedCreationDestroysTheObjectAndAnswersWhy) {
    struct Case {
        ProbeOptions options;
        const IID* iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {ProbeOptions{.finalConstruct = E_ACCESSDENIED}, &IID_IProbe, E_ACCESSDENIED},
        {ProbeOptions{}, &IID_IUnlisted, E_NOINTERFACE},
        {ProbeOptions{.throwInConstructor = 1}, &IID_IProbe, E_OUTOFMEMORY},
        {ProbeOptions{.throwInConstructor = 2}, &IID_IProbe, E_FAIL},
    };
    for (const auto& c : cases) {
        g_counters = {};
        // A marker that shows whether the query was reached at all: it stays 1 when MakeObject
        // failed, and becomes null when the object was made but refused the interface.
        void* out = reinterpret_cast<void*>(1);
        HRESULT hr;
        {
            // Declared in an inner scope so that an object which was made, but lacks the
            // interface, is gone before the counters are read.
            ComPtr<Object<CProbe>> made;
            hr = MakeObject<CProbe>(made, c.options);
            if (SUCCEEDED(hr)) hr = made->QueryInterface(*c.iid, &out);
        }
        EXPECT_EQ(hr, c.expected);
        EXPECT_EQ(out, c.options.throwInConstructor || FAILED(c.options.finalConstruct)
                           ? reinterpret_cast<void*>(1)
                           : nullptr);
        // Holds for the throwing cases as 0 and 0 and for the others as 1 and 1, so a leaked
        // object shows in each of them.
        EXPECT_EQ(g_counters.destroyed, g_counters.constructed);
        EXPECT_EQ(ModuleLockCount(), locksAtStart_);
    }
    // Through the class factory's path the answer is the same, with the object gone.
    g_counters = {};
    void* out = reinterpret_cast<void*>(1);
    // Unlike MakeObject followed by a query, this one call clears the out pointer itself and
    // releases the object when the query fails.
    EXPECT_EQ(CreateInstance<CProbe>(nullptr, IID_IUnlisted, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(g_counters.constructed, 1);
    EXPECT_EQ(g_counters.destroyed, 1);
    EXPECT_EQ(g_counters.finalReleased, 1);
}

TEST_F(ObjectTest, AggregationFollowsTheClassAndTheRules) {
    ComPtr<Object<COuter>> outer;
    ASSERT_EQ(MakeObject<COuter>(outer), S_OK);
    IUnknown* controlling = outer->ControllingUnknown();

    void* out = reinterpret_cast<void*>(1);
    // CProbe does not allow aggregation, so it is refused even though IID_IUnknown is asked for.
    // The next creation is the reverse: the class allows it but the interface is wrong.
    EXPECT_EQ(CreateInstance<CProbe>(controlling, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateInstance<CAggregatable>(controlling, IID_IProbe, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);

    // The inner interface counts and answers for the outer object.
    ComPtr<IProbe> probe;
    ASSERT_EQ(controlling->QueryInterface(IID_IProbe, probe.ReleaseAndGetVoidAddressOf()), S_OK);
    LONG answer = 0;
    EXPECT_EQ(probe->Ping(&answer), S_OK);
    EXPECT_EQ(answer, 7);
    // If the outer count becomes n here, an AddRef through the inner interface must give n + 1,
    // which shows that both work on one counter. The two releases that follow restore the balance.
    const ULONG outerCount = controlling->AddRef();
    EXPECT_EQ(probe->AddRef(), outerCount + 1);
    probe->Release();
    controlling->Release();
    ComPtr<IUnknown> identity;
    probe->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddressOf());
    EXPECT_EQ(identity.Get(), controlling);
    ComPtr<IGated> back;
    EXPECT_EQ(probe.As(&back), S_OK);

    // The inner marshaler is aggregated on the outer object too.
    ComPtr<IMarshal> marshal;
    ASSERT_EQ(controlling->QueryInterface(IID_IMarshal, marshal.ReleaseAndGetVoidAddressOf()),
              S_OK);
    marshal->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddressOf());
    EXPECT_EQ(identity.Get(), controlling);
    EXPECT_EQ(marshal->MarshalInterface(nullptr, IID_IProbe, nullptr, 0, nullptr, 0), E_NOTIMPL);

    // The inner unknown is the inner object's own identity.
    ComPtr<IUnknown> innerIdentity;
    // Asked through the inner unknown, IUnknown must not lead to the outer object; the outer
    // object depends on this pointer to hold and release the part it aggregates.
    outer->Inner()->QueryInterface(IID_IUnknown, innerIdentity.ReleaseAndGetVoidAddressOf());
    EXPECT_EQ(innerIdentity.Get(), outer->Inner());

    probe.Reset();
    marshal.Reset();
    identity.Reset();
    back.Reset();
    innerIdentity.Reset();
    // Dropping the borrowed interfaces must leave the inner object alive, because the outer one
    // still holds it. After outer.Reset the single destruction counted is that of the
    // CAggregatable.
    EXPECT_EQ(g_counters.destroyed, 0);
    outer.Reset();
    EXPECT_EQ(g_counters.destroyed, 1);
    EXPECT_EQ(ModuleLockCount(), locksAtStart_);
}

TEST_F(ObjectTest, WithoutAMarshalerIMarshalIsNotAnswered) {
    ComPtr<Object<CProbe>> object;
    // Without the option FinalConstruct creates no marshaler, so the map still lists IMarshal but
    // has nothing to answer it with.
    ASSERT_EQ(MakeObject<CProbe>(object, ProbeOptions{.marshaler = false}), S_OK);
    ComPtr<IMarshal> marshal;
    EXPECT_EQ(object->QueryInterface(IID_IMarshal, marshal.ReleaseAndGetVoidAddressOf()),
              E_NOINTERFACE);
}

class ClassTableTest : public ObjectTest {
protected:
    ClassTable table_{ClassEntry::Of<CProbe>(CLSID_Probe),
                      ClassEntry::Of<CAggregatable>(CLSID_Aggregatable)};
};

TEST_F(ClassTableTest, ServesItsClassesThroughOneCachedClassObjectEach) {
    ComPtr<IClassFactory> first, second;
    ASSERT_EQ(
        table_.GetClassObject(CLSID_Probe, IID_IClassFactory, first.ReleaseAndGetVoidAddressOf()),
        S_OK);
    ASSERT_EQ(table_.GetClassObject(CLSID_Probe, IID_IUnknown, second.ReleaseAndGetVoidAddressOf()),
              S_OK);
    // Two requests under different interfaces must reach the same class object, so both are
    // compared as IUnknown.
    EXPECT_EQ(static_cast<IUnknown*>(first.Get()), static_cast<IUnknown*>(second.Get()));

    ComPtr<IUnknown> none;
    // An interface identifier stands in for an unknown class: both are plain GUIDs, and the table
    // has no entry for this one.
    EXPECT_EQ(
        table_.GetClassObject(IID_IProbe, IID_IClassFactory, none.ReleaseAndGetVoidAddressOf()),
        CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(table_.GetClassObject(CLSID_Probe, IID_IProbe, none.ReleaseAndGetVoidAddressOf()),
              E_NOINTERFACE);
    EXPECT_EQ(table_.GetClassObject(CLSID_Probe, IID_IClassFactory, nullptr), E_POINTER);

    ComPtr<IProbe> probe;
    EXPECT_EQ(first->CreateInstance(nullptr, IID_IProbe, probe.ReleaseAndGetVoidAddressOf()), S_OK);
    EXPECT_EQ(first->CreateInstance(nullptr, IID_IProbe, nullptr), E_POINTER);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(first->CreateInstance(probe.Get(), IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
}

TEST_F(ClassTableTest, ClassObjectsHeldOutsideAndServerLocksHoldTheModule) {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(table_.GetClassObject(CLSID_Aggregatable, IID_IClassFactory,
                                    factory.ReleaseAndGetVoidAddressOf()),
              S_OK);
    // The count over the start goes 1 for the held class object, 2 with the server lock, and back
    // to 1 when the class object is released. It is 2 again after the second fetch, 1 after the
    // unlock and 0 after the last release.
    EXPECT_EQ(ModuleLockCount(), locksAtStart_ + 1);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(ModuleLockCount(), locksAtStart_ + 2);
    factory.Reset();
    EXPECT_EQ(ModuleLockCount(), locksAtStart_ + 1);
    EXPECT_EQ(ModuleCanUnloadNow(), S_FALSE);

    ASSERT_EQ(table_.GetClassObject(CLSID_Aggregatable, IID_IClassFactory,
                                    factory.ReleaseAndGetVoidAddressOf()),
              S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    // An unlock without a lock would take the lock of a live object.
    EXPECT_EQ(factory->LockServer(FALSE), E_UNEXPECTED);
    factory.Reset();
    EXPECT_EQ(ModuleLockCount(), locksAtStart_);
}

// Passes no outer object, because StaticClassFactory has already refused one before it calls this
// function.
HRESULT CreateProbe(REFIID iid, void** out) {
    return CreateInstance<CProbe>(nullptr, iid, out);
}

TEST_F(ObjectTest, StaticClassFactoryHoldsNothingAndRefusesAggregationBeforeCreating) {
    StaticClassFactory factory{&CreateProbe};
    // A raw pointer is enough here: this factory counts no references, so there is nothing to
    // release afterwards.
    void* out = nullptr;
    ASSERT_EQ(factory.QueryInterface(IID_IClassFactory, &out), S_OK);
    EXPECT_EQ(out, static_cast<IClassFactory*>(&factory));
    EXPECT_EQ(factory.QueryInterface(IID_IProbe, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory.LockServer(TRUE), S_OK);
    EXPECT_EQ(ModuleLockCount(), locksAtStart_);

    ComPtr<IProbe> probe;
    ASSERT_EQ(factory.CreateInstance(nullptr, IID_IProbe, probe.ReleaseAndGetVoidAddressOf()),
              S_OK);
    EXPECT_EQ(g_counters.constructed, 1);
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory.CreateInstance(probe.Get(), IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    // Still 1 after the refused call, which proves that the factory turned the outer object away
    // without calling CreateProbe.
    EXPECT_EQ(g_counters.constructed, 1);
    EXPECT_EQ(factory.CreateInstance(nullptr, IID_IProbe, nullptr), E_POINTER);
}

}  // namespace
}  // namespace platform::com
