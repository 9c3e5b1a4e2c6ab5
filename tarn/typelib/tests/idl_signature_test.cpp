// Every method's parameter list against the interface definition, read as text: direction,
// type and name of each parameter, in order. widl's C header drops the directions and names,
// so this is where a description that marks an out parameter "in", or renames one, shows.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarn/typelib/type_info.h"

namespace {

using namespace tarn::typelib;

// One parameter as the definition's text gives it, in the same three parts that ParamInfo holds.
struct IdlParam {
    std::string direction;  // "in", "out" or "unmarked"
    std::string type;       // without spaces, as the library spells it
    std::string name;
};

struct IdlMethod {
    std::string name;
    std::vector<IdlParam> params;
};

// Blank or empty text gives an empty string; ParseInterfaces relies on that to recognise an empty
// parameter list.
std::string Trim(std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1));
}

// Makes spacing irrelevant when types are compared: "LONG *" and "LONG*" both become "LONG*".
std::string WithoutSpaces(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

// "[out] LONG* pbPresent", "struct tagMSG* pMsg", "[in] BYTE LTCInBuffer[8]".
IdlParam ParseParam(std::string text) {
    IdlParam p{"unmarked", {}, {}};
    text = Trim(text);
    if (text.starts_with("[")) {
        const std::size_t close = text.find(']');
        // Keeps the whole text between the brackets. A list such as "in, out" would stay as it is
        // and match none of the directions Describe prints for the library, so it would be
        // reported.
        p.direction = Trim(text.substr(1, close - 1));
        text = Trim(text.substr(close + 1));
    }
    // The library spells such types without the keyword. The direction has to be gone first, since
    // the test looks only at the start of the text.
    if (text.starts_with("struct ")) text = Trim(text.substr(7));
    std::string bounds;
    // The bounds follow the name in the definition but belong to the type, so they are cut off
    // before the name is looked for and appended to the type afterwards.
    if (text.ends_with("]")) {
        const std::size_t open = text.rfind('[');
        bounds = text.substr(open);
        text = Trim(text.substr(0, open));
    }
    // The name is the run of identifier characters at the end. For "BYTE LTCInBuffer", left after
    // removing "[8]", the walk stops at the space, giving the name "LTCInBuffer" and the type
    // "BYTE" plus "[8]".
    std::size_t start = text.size();
    while (start > 0 && (std::isalnum(static_cast<unsigned char>(text[start - 1])) ||
                         text[start - 1] == '_')) {
        --start;
    }
    p.name = text.substr(start);
    p.type = WithoutSpaces(text.substr(0, start)) + bounds;
    return p;
}

// The methods of each interface the definition declares, in declared order.
std::map<std::string, std::vector<IdlMethod>> ParseInterfaces(const std::string& idl) {
    std::map<std::string, std::vector<IdlMethod>> out;
    // Matches only declarations indented by exactly four spaces; a mention of an interface nested
    // deeper does not match. The definition has to keep this layout to be read.
    const std::string keyword = "\n    interface ";
    for (std::size_t at = idl.find(keyword); at != std::string::npos;
         at = idl.find(keyword, at + 1)) {
        const std::size_t nameStart = at + keyword.size();
        const std::size_t colon = idl.find(" : ", nameStart);
        const std::size_t lineEnd = idl.find('\n', nameStart);
        // The base is named on the declaration's own line. A colon found beyond the line's end
        // belongs to some later interface.
        if (colon == std::string::npos || colon > lineEnd) continue;  // a forward declaration
        const std::string name = idl.substr(nameStart, colon - nameStart);
        const std::size_t open = idl.find('{', lineEnd);
        // The first closing brace ends the interface, so its body must not contain one, not even
        // in a help string.
        const std::size_t close = idl.find('}', open);
        const std::string body = idl.substr(open + 1, close - open - 1);
        auto& methods = out[name];
        // Each method is found by its return type, so attributes and help strings written before
        // it are passed over. The 8 used below is the length of "HRESULT " with its space.
        for (std::size_t m = body.find("HRESULT "); m != std::string::npos;
             m = body.find("HRESULT ", m + 1)) {
            const std::size_t paren = body.find('(', m);
            const std::size_t end = body.find(");", paren);
            IdlMethod method{Trim(body.substr(m + 8, paren - m - 8)), {}};
            const std::string list = body.substr(paren + 1, end - paren - 1);
            std::size_t from = 0;
            int depth = 0;
            // Runs one step past the end so that the last parameter, which no comma follows, is
            // stored too. Commas inside square brackets do not split: "[in, out] LONG* p" stays
            // one parameter.
            for (std::size_t i = 0; i <= list.size(); ++i) {
                if (i < list.size() && list[i] == '[') ++depth;
                if (i < list.size() && list[i] == ']') --depth;
                if (i == list.size() || (list[i] == ',' && depth == 0)) {
                    if (!Trim(list.substr(from, i - from)).empty()) {
                        method.params.push_back(ParseParam(list.substr(from, i - from)));
                    }
                    from = i + 1;
                }
            }
            methods.push_back(std::move(method));
        }
    }
    return out;
}

// The array is indexed by the enumerator's value, so its order must follow that of ParamDirection.
// The result has the same form as the overload below, which lets Differences compare direction,
// type and name as one string.
std::string Describe(const ParamInfo& p) {
    static constexpr const char* kDirections[] = {"in", "out", "unmarked"};
    return std::string(kDirections[static_cast<int>(p.direction)]) + " " + std::string(p.type) +
           " " + std::string(p.name);
}

std::string Describe(const IdlParam& p) {
    return p.direction + " " + p.type + " " + p.name;
}

// What differs between the definition's method and the library's; empty when they agree.
std::vector<std::string> Differences(const IdlMethod& idl, const MethodInfo& ours) {
    std::vector<std::string> out;
    if (idl.name != ours.name) out.push_back("named " + std::string(ours.name));
    if (idl.params.size() != ours.params.size()) {
        out.push_back(std::to_string(ours.params.size()) + " parameters, not " +
                      std::to_string(idl.params.size()));
    }
    // Stops at the shorter list: a missing or extra parameter is already reported by the count,
    // and neither list is read past its end.
    for (std::size_t n = 0; n < std::min(idl.params.size(), ours.params.size()); ++n) {
        if (Describe(ours.params[n]) != Describe(idl.params[n])) {
            out.push_back("parameter " + std::to_string(n) + ": " + Describe(ours.params[n]) +
                          ", not " + Describe(idl.params[n]));
        }
    }
    return out;
}

// Reads and parses the definition once for the whole suite; the tests share the result and only
// read it.
class IdlSignatureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::ifstream in(TARN_IDL_SOURCE);
        ASSERT_TRUE(in) << TARN_IDL_SOURCE;
        std::ostringstream text;
        text << in.rdbuf();
        interfaces_ = new std::map<std::string, std::vector<IdlMethod>>(
            ParseInterfaces(text.str()));
    }
    static void TearDownTestSuite() {
        delete interfaces_;
        interfaces_ = nullptr;
    }

    static const IdlMethod& IdlMethodOf(const std::string& interfaceName,
                                        std::string_view methodName) {
        // An unknown interface makes at() throw and an unknown method reaches the throw below, so
        // a misspelt name in a test fails it instead of comparing nothing. The reference stays
        // valid until the suite is torn down.
        for (const IdlMethod& m : interfaces_->at(interfaceName)) {
            if (m.name == methodName) return m;
        }
        throw std::runtime_error("no method " + std::string(methodName));
    }

    static std::map<std::string, std::vector<IdlMethod>>* interfaces_;
};
std::map<std::string, std::vector<IdlMethod>>* IdlSignatureTest::interfaces_ = nullptr;

// Methods are compared by position, so two swapped ones are reported by name even when their
// parameters agree. The sizes are asserted first, which keeps the index valid in both lists, while
// each difference is added as a non-fatal failure so that one run lists them all.
TEST_F(IdlSignatureTest, EveryMethodTakesTheDefinitionsParameters) {
    ASSERT_EQ(interfaces_->size(), TarnLib().interfaces.size());
    for (const InterfaceInfo& i : TarnLib().interfaces) {
        const auto found = interfaces_->find(std::string(i.name));
        ASSERT_NE(found, interfaces_->end()) << i.name;
        const std::vector<IdlMethod>& idl = found->second;
        ASSERT_EQ(idl.size(), i.methods.size()) << i.name;
        for (std::size_t n = 0; n < idl.size(); ++n) {
            for (const std::string& d : Differences(idl[n], i.methods[n])) {
                ADD_FAILURE() << i.name << "::" << idl[n].name << ": " << d;
            }
        }
    }
}

// The comparison itself: a row that strays from the definition in any one way is reported.
TEST_F(IdlSignatureTest, ARowThatStraysIsReported) {
    const InterfaceInfo& manager = *TarnLib().FindInterface("ITarnManager");
    const MethodInfo& original = *manager.FindMethod("IsAudioModeSupported");
    const IdlMethod& idl = IdlMethodOf("ITarnManager", "IsAudioModeSupported");
    // The unchanged row has to agree first; otherwise the altered rows below would differ anyway
    // and prove nothing.
    ASSERT_TRUE(Differences(idl, original).empty());

    struct Case {
        const char* what;
        void (*stray)(MethodInfo&);
    };
    // Each case alters one aspect of a method with three parameters. The lambdas capture nothing,
    // so they convert to the plain function pointer in Case.
    const Case cases[] = {
        {"type", [](MethodInfo& m) { m.params[1].type = "ULONG*"; }},
        {"indirection", [](MethodInfo& m) { m.params[2].type = "LPWSTR"; }},
        {"direction", [](MethodInfo& m) { m.params[1].direction = ParamDirection::In; }},
        {"unmarked", [](MethodInfo& m) { m.params[2].direction = ParamDirection::Out; }},
        {"name", [](MethodInfo& m) { m.params[0].name = "nMode"; }},
        {"one fewer", [](MethodInfo& m) { m.params.pop_back(); }},
        {"one more", [](MethodInfo& m) { m.params.push_back(m.params.back()); }},
        {"order", [](MethodInfo& m) { std::swap(m.params[0], m.params[1]); }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so no change carries over to the next or reaches the shared
        // library data.
        MethodInfo strayed = original;
        c.stray(strayed);
        EXPECT_FALSE(Differences(idl, strayed).empty()) << c.what;
    }
}

// Pins down the parser on real declarations: an array bound moved to the type, a parameter without
// a direction, a dropped struct keyword, an empty list and a method preceded by a help string.
// Without it a parsing slip would be hard to tell from a wrong library row.
TEST_F(IdlSignatureTest, ReadsEveryParameterForm) {
    const IdlMethod& onTc = IdlMethodOf("ITarnTimeCodeAdviseSink", "OnTcInterrupt");
    ASSERT_EQ(onTc.params.size(), 6u);
    EXPECT_EQ(Describe(onTc.params[3]), "in BYTE[8] LTCInBuffer");
    EXPECT_EQ(Describe(onTc.params[5]), "unmarked ULONG uTCIntCount");
    const IdlMethod& translate = IdlMethodOf("ITarnManager", "PreTranslateMessage");
    ASSERT_EQ(translate.params.size(), 1u);
    EXPECT_EQ(Describe(translate.params[0]), "unmarked tagMSG* pMsg");
    EXPECT_TRUE(IdlMethodOf("ITarnManager", "UpdateResourcesName").params.empty());
    // After its help string.
    EXPECT_EQ(Describe(IdlMethodOf("ITarnKernel", "ChangeEffectPriority").params[1]),
              "in ULONG pulPriority");
}

}  // namespace
