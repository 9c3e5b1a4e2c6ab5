// The effect module loader with small libraries built beside the tests.

#include "vorak/effect_loader.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/core/wstring.h"
#include "platform/rtx/console.h"
#include "vorak/command_table.h"
#include "vorak/rtx_controller.h"
#include "vorak/tests/fake_io_devices_manager.h"

namespace vorak {
namespace {

using testing::HasSubstr;

const std::string kEffect = VORAK_TEST_EFFECT;
const std::string kNoMain = VORAK_TEST_EFFECT_WITHOUT_MAIN;

std::u16string Wide(const std::string& text) {
    return platform::Utf8ToUtf16(text);
}

// Whether the library at `path` is loaded in this process, and how often its entry ran.
bool IsLoaded(const std::string& path, int* calls = nullptr) {
    // RTLD_NOLOAD only finds a library that is already resident, so asking never loads it. When
    // nothing is found, `calls` keeps whatever the caller put there.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    if (calls != nullptr) {
        // The count comes from the library's own export. A library without that export gives -1,
        // which cannot be mistaken for an entry that ran zero times.
        auto* count = reinterpret_cast<int (*)()>(dlsym(handle, "TestEffectCalls"));
        *calls = count != nullptr ? count() : -1;
    }
    // A successful dlopen adds a reference even with RTLD_NOLOAD. Without this close the library
    // would stay resident after its module list is gone, and the later checks that it was unloaded
    // would fail.
    dlclose(handle);
    return true;
}

class EffectLoaderTest : public ::testing::Test {
protected:
    // The sink captures this fixture, so TearDown has to put the previous one back before
    // `console_` is destroyed.
    void SetUp() override {
        previous_ = platform::rtx::SetConsoleSink(
            [this](std::string_view text) { console_ += std::string(text); });
    }
    void TearDown() override { platform::rtx::SetConsoleSink(previous_); }

    std::string console_;
    platform::rtx::ConsoleSink previous_;
};

TEST_F(EffectLoaderTest, TheSamePathIsLoadedOnceAndAnswersTheSavedTable) {
    {
        // The inner scope ends the module list's life before the test does, because the list's
        // destructor is what unloads the library and prints the message checked below.
        CEffectModules modules;
        DWORD first[kModuleTableWords] = {};
        DWORD second[kModuleTableWords] = {};
        ASSERT_EQ(modules.UsingRtdll(first, Wide(kEffect).c_str()), S_OK);
        EXPECT_EQ(first[0], 0x5EF00001u);
        EXPECT_STREQ(reinterpret_cast<const char*>(first + 1), "TestEffect");
        EXPECT_THAT(console_, HasSubstr("TestEffect - " + kEffect + " Loaded\n"));

        ASSERT_EQ(modules.UsingRtdll(second, Wide(kEffect).c_str()), S_OK);
        // The entry runs only once, as the call count below shows, so the second table must be a
        // copy of what the first load saved. The whole table is compared, not just its first word.
        EXPECT_EQ(std::memcmp(first, second, kModuleTableSize), 0);
        EXPECT_THAT(console_, HasSubstr("[Plugin] module already exist: " + kEffect + "\n"));
        EXPECT_EQ(modules.Count(), 1u);
        int calls = 0;
        ASSERT_TRUE(IsLoaded(kEffect, &calls));
        EXPECT_EQ(calls, 1);
    }
    EXPECT_THAT(console_, HasSubstr("Effect " + kEffect + " unloaded\n"));
    EXPECT_FALSE(IsLoaded(kEffect));
}

TEST_F(EffectLoaderTest, ALibraryWithoutTheEntryIsRefusedAndUnloaded) {
    CEffectModules modules;
    // The second round shows that a refused library leaves nothing behind: were it recorded, the
    // retry would print the "already exist" message instead of the same two error lines.
    for (int attempt = 0; attempt < 2; ++attempt) {
        console_.clear();
        DWORD table[kModuleTableWords] = {};
        EXPECT_EQ(modules.UsingRtdll(table, Wide(kNoMain).c_str()), E_FAIL);
        // Nothing recorded: the next attempt tries again.
        EXPECT_EQ(console_,
                  "UsingRtdll: Error: GetProcAddress() failed.  Get Last Error = 0x7f\n"
                  "The Function main does not exist\n");
        EXPECT_EQ(table[0], 0u);
        EXPECT_EQ(modules.Count(), 0u);
        EXPECT_FALSE(IsLoaded(kNoMain));
    }
}

TEST_F(EffectLoaderTest, PathsThatDifferInCaseAreTwoModulesUnloadedInLoadingOrder) {
    // The process id in the folder name keeps test processes running at the same time out of each
    // other's files.
    const auto dir =
        std::filesystem::temp_directory_path() / ("vorak_effects_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string upper = (dir / "Effect.so").string();
    const std::string lower = (dir / "effect.so").string();
    // Two real copies are needed, since dlopen recognises one file under two names and would
    // return the same library. The folder must also tell case apart: otherwise the second copy
    // would find its target already there and throw.
    std::filesystem::copy_file(kEffect, upper);
    std::filesystem::copy_file(kEffect, lower);
    {
        CEffectModules modules;
        for (const std::string& path : {upper, lower}) {
            DWORD table[kModuleTableWords] = {};
            ASSERT_EQ(modules.UsingRtdll(table, Wide(path).c_str()), S_OK) << path;
            EXPECT_EQ(table[0], 0x5EF00001u) << "each its own module";
        }
        EXPECT_EQ(modules.Count(), 2u);
        // Drops the loading messages, so the exact comparison after the scope sees only what the
        // destructor prints, in its order.
        console_.clear();
    }
    EXPECT_EQ(console_, "Effect " + upper + " unloaded\nEffect " + lower + " unloaded\n");
    std::filesystem::remove_all(dir);
}

TEST_F(EffectLoaderTest, RefusesWhatNamesNoLibraryFile) {
    CEffectModules modules;
    DWORD table[kModuleTableWords] = {};
    // The path is a good one here, so the refusal can only come from the missing table.
    EXPECT_EQ(modules.UsingRtdll(nullptr, Wide(kEffect).c_str()), ERROR_BAD_ARGUMENTS);
    EXPECT_EQ(console_, "[Plugin] pPluginParam == NULL\n");

    // The slash and kModulePathUnits - 2 letters make kModulePathUnits - 1 units, the longest path
    // accepted. One more letter reaches kModulePathUnits and is refused before any load is tried,
    // which is why the two cases expect different results.
    const std::u16string longest = u"/" + std::u16string(kModulePathUnits - 2, u'x');
    struct Case {
        std::u16string path;
        HRESULT result;
    };
    const Case cases[] = {
        {u"", E_INVALIDARG},
        {u"effects/Effect.so", E_INVALIDARG},  // relative: would depend on the working folder
        {longest + u"x", E_INVALIDARG},        // longer than a record keeps
        {longest, E_FAIL},                     // as long as it may be; no such file
        {u"/nonexistent/Effect.so", E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.path));
        console_.clear();
        EXPECT_EQ(modules.UsingRtdll(table, c.path.c_str()), c.result);
        // E_FAIL means the path passed the checks and the load itself failed, so the console must
        // name the path. For paths refused earlier only the result is checked.
        if (c.result == E_FAIL) {
            EXPECT_THAT(console_, HasSubstr("UsingRtdll: ERROR: LoadLibrary() failed.  Get last "
                                            "Error = 0x7e\n" +
                                            platform::Utf16ToUtf8(c.path) +
                                            " maybe corrupt or not registered with RTSS\n"));
        }
    }
    // A null path stands outside the table of cases because a u16string cannot hold one.
    EXPECT_EQ(modules.UsingRtdll(table, nullptr), E_INVALIDARG);
    EXPECT_EQ(modules.Count(), 0u);
}

TEST_F(EffectLoaderTest, TheLoadCommandServesWhileTheControllerThreadRuns) {
    test::FakeIODevicesLog engine;
    CRTXController controller(0, test::FakeIODevicesFactory(engine));
    RtxCommandBlock block{};
    // Zeroing the payload first gives the path its terminator and wipes the answer that the
    // previous command wrote over it. The path must therefore be shorter than the payload.
    auto put = [&block](std::u16string_view path) {
        std::memset(block.payload, 0, sizeof block.payload);
        std::memcpy(block.payload, path.data(), path.size() * sizeof(char16_t));
        block.type = RTX_MSG_CONTROLLER_LOAD_PLUGIN;
    };
    put(Wide(kEffect));
    EXPECT_EQ(DispatchCommand(controller.Context(), block), E_FAIL);  // no thread, no module list

    controller.OnThreadStart();
    EXPECT_THAT(console_, HasSubstr("\tInitPlugin \n"));
    // The second round sends the same path again and must get the same first word, while the count
    // checked further down stays at one.
    for (int i = 0; i < 2; ++i) {
        put(Wide(kEffect));
        ASSERT_EQ(DispatchCommand(controller.Context(), block), S_OK);
        EXPECT_EQ(PayloadWord(block, 0), 0x5EF00001u);
    }
    // A path without its end inside the payload is never read past it.
    for (std::size_t i = 0; i < kRtxPayloadSize; i += 2) {
        // Each byte pair is a UTF-16 slash in little-endian order, so the text looks like an
        // absolute path and no unit in the whole payload is zero. The command type is still the
        // one set by the last `put`.
        block.payload[i] = '/';
        block.payload[i + 1] = 0;
    }
    EXPECT_EQ(DispatchCommand(controller.Context(), block), E_INVALIDARG);
    EXPECT_EQ(controller.EffectModules()->Count(), 1u);

    // A controller that ends without the exit command still has its engine, which may run the
    // effects' code: the engine goes first.
    block.type = RTX_MSG_CONTROLLER_INIT;
    // The slashes from the last command would otherwise be taken for the start command's
    // parameters, a frame size among them.
    std::memset(block.payload, 0, sizeof block.payload);
    // Without a frame size the start stops at the engine; the manager stays.
    EXPECT_EQ(DispatchCommand(controller.Context(), block), E_FAIL);
    ASSERT_NE(controller.IODevicesManager(), nullptr);
    bool engineGoneFirst = false;
    // The order is sampled at the moment the unload message is printed: by then the last call the
    // fake manager logged must be its destruction. Looking only after the thread's end could not
    // tell which of the two came first.
    platform::rtx::SetConsoleSink([&](std::string_view text) {
        console_ += std::string(text);
        if (text.find("unloaded") != std::string_view::npos) {
            engineGoneFirst = !engine.calls.empty() && engine.calls.back() == "destroyed";
        }
    });
    controller.OnThreadEnd();
    // The sink above refers to locals that are destroyed before `controller` is, so it is replaced
    // by one that needs only the fixture, in case the controller's destructor prints.
    platform::rtx::SetConsoleSink([this](std::string_view text) { console_ += std::string(text); });
    EXPECT_TRUE(engineGoneFirst);
    EXPECT_EQ(controller.EffectModules(), nullptr);
    EXPECT_THAT(console_, HasSubstr("Effect " + kEffect + " unloaded\n"));
    EXPECT_FALSE(IsLoaded(kEffect));
}

}  // namespace
}  // namespace vorak
