#pragma once
// The library's interfaces are described once, in tarnlib_manager.inc and tarnlib_studio.inc,
// and read twice: the headers declare the abstract classes from the descriptions and
// type_info.cpp builds the library's rows from the same text, so the two cannot disagree.
//
//   // What the interface is for.
//   TARN_INTERFACE(ITarnThing, IUnknown, "ITarnThing Interface", majorVersion, minorVersion)
//       TARN_METHOD(GetCount, (out, ULONG*, puCount))
//       TARN_METHOD(SetCount, (in, ULONG, uCount), (unmarked, LONG, bNow))
//       TARN_METHOD_HELP("method Reset", Reset)
//   TARN_END_INTERFACE(ITarnThing)
//
// Every method returns HRESULT; its declared place is its slot, IUnknown's three coming first.
// A parameter is (direction, type, name): the direction is in, out or unmarked, and the type is
// spelled as the library spells it, without spaces ("LONG*", "ITarnDC***", "BYTE[8]").
//
// A reader defines TARN_INTERFACE, TARN_METHOD, TARN_METHOD_HELP and TARN_END_INTERFACE,
// includes a description and undefines them again.

#include <type_traits>

// ---- mapping over a parameter list ----------------------------------------------------------
// TARN_TYPELIB_MAP(F, (a, b, c), (d, e, f)) gives F(a, b, c), F(d, e, f); nothing for no list.

#define TARN_TYPELIB_CAT_(a, b) a##b
#define TARN_TYPELIB_CAT(a, b) TARN_TYPELIB_CAT_(a, b)
#define TARN_TYPELIB_COUNT_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, n, ...) n
#define TARN_TYPELIB_COUNT(...) TARN_TYPELIB_COUNT_(__VA_ARGS__, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)

#define TARN_TYPELIB_MAP_1(F, p) F p
#define TARN_TYPELIB_MAP_2(F, p, ...) F p, TARN_TYPELIB_MAP_1(F, __VA_ARGS__)
#define TARN_TYPELIB_MAP_3(F, p, ...) F p, TARN_TYPELIB_MAP_2(F, __VA_ARGS__)
#define TARN_TYPELIB_MAP_4(F, p, ...) F p, TARN_TYPELIB_MAP_3(F, __VA_ARGS__)
#define TARN_TYPELIB_MAP_5(F, p, ...) F p, TARN_TYPELIB_MAP_4(F, __VA_ARGS__)
#define TARN_TYPELIB_MAP_6(F, p, ...) F p, TARN_TYPELIB_MAP_5(F, __VA_ARGS__)
#define TARN_TYPELIB_MAP_7(F, p, ...) F p, TARN_TYPELIB_MAP_6(F, __VA_ARGS__)
#define TARN_TYPELIB_MAP_8(F, p, ...) F p, TARN_TYPELIB_MAP_7(F, __VA_ARGS__)
#define TARN_TYPELIB_MAP_9(F, p, ...) F p, TARN_TYPELIB_MAP_8(F, __VA_ARGS__)
#define TARN_TYPELIB_MAP_10(F, p, ...) F p, TARN_TYPELIB_MAP_9(F, __VA_ARGS__)
#define TARN_TYPELIB_MAP(F, ...)                                                       \
    __VA_OPT__(TARN_TYPELIB_CAT(TARN_TYPELIB_MAP_, TARN_TYPELIB_COUNT(__VA_ARGS__))(F, \
                                                                                     __VA_ARGS__))

// ---- declaring the classes ------------------------------------------------------------------
// Abstract classes with no virtual destructor. The type is named through type_identity so that
// an array type ("BYTE[8]") declares its parameter as written.

#define TARN_TYPELIB_DECLARE_PARAM(direction, type, name) std::type_identity_t<type> name

#define TARN_TYPELIB_CLASS_BEGIN(Name, Base, helpString, majorVersion, minorVersion) \
    class Name : public Base {                                                       \
    public:
#define TARN_TYPELIB_CLASS_METHOD(Method, ...) \
    virtual HRESULT Method(TARN_TYPELIB_MAP(TARN_TYPELIB_DECLARE_PARAM, __VA_ARGS__)) = 0;
#define TARN_TYPELIB_CLASS_METHOD_HELP(helpString, Method, ...) \
    TARN_TYPELIB_CLASS_METHOD(Method, __VA_ARGS__)
#define TARN_TYPELIB_CLASS_END(Name) \
    protected:                       \
    ~Name() = default;               \
    };
