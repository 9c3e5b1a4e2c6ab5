// The example UI host: a Qt window over a studio that plays the programme in a loop and records,
// whose "Windows" menu opens the library's property sheet and every monitoring window the
// platform offers. With --screens it opens each in turn, grabs it to a PNG and ends.
// Exit code 0 when every step held, 1 when one did not or on an interrupt, 2 for bad arguments
// or a machine that cannot carry the platform.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "examples/ui_platforms.h"

namespace {

namespace fs = std::filesystem;

struct Options {
    std::string platform = "native";
    std::string output;   // default out/demo/ui/<platform>
    std::string screens;  // empty: live
};

const char* Usage() {
    return "usage: example_ui_host [--platform native|road|tessel|dspcards] [--out DIR] "
           "[--screens DIR]\n";
}

// False with what was wrong; an empty error asks for the usage.
bool ParseOptions(int argc, char** argv, Options* options, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            error->clear();
            return false;
        }
        std::string* value = arg == "--platform"  ? &options->platform
                             : arg == "--out"     ? &options->output
                             : arg == "--screens" ? &options->screens
                                                  : nullptr;
        if (value == nullptr) {
            *error = "unknown argument " + arg;
            return false;
        }
        if (i + 1 >= argc || argv[i + 1][0] == '\0') {
            *error = arg + " needs a value";
            return false;
        }
        *value = argv[++i];
    }
    const std::string& p = options->platform;
    if (p != "native" && p != "road" && p != "tessel" && p != "dspcards") {
        *error = "unknown platform " + p;
        return false;
    }
    if (options->output.empty()) options->output = "out/demo/ui/" + p;
    return true;
}

ui_host::Paths DefaultPaths() {
    ui_host::Paths paths;
    paths.library = TARN_DEMO_LIBRARY;
    paths.uiModule = TARN_DEMO_UI_MODULE;
    paths.managerLibraries = TARN_DEMO_MANAGER_LIBRARIES;
    paths.driverFiles = TARN_DEMO_DRIVER_FILES;
    paths.vorak = TARN_DEMO_VORAK;
    paths.nicDriver = TARN_DEMO_NIC_DRIVER;
    paths.jackDriver = TARN_DEMO_JACK_DRIVER;
    return paths;
}

std::unique_ptr<ui_host::Platform> MakePlatform(const std::string& name,
                                                const ui_host::Paths& paths) {
    if (name == "native") return ui_host::MakeNativePlatform(paths);
    if (name == "road") return ui_host::MakeRoadPlatform(paths);
    if (name == "tessel") return ui_host::MakeTesselPlatform(paths);
    return ui_host::MakeDspCardsPlatform(paths);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error)) {
        if (error.empty()) return std::fputs(Usage(), stdout), 0;
        std::fprintf(stderr, "example_ui_host: %s\n%s", error.c_str(), Usage());
        return 2;
    }
    std::unique_ptr<ui_host::Platform> platform = MakePlatform(options.platform, DefaultPaths());
    if (!platform) {
        std::fprintf(stderr, "example_ui_host: the %s platform is not built\n",
                     options.platform.c_str());
        return 2;
    }
    std::fprintf(stderr, "example_ui_host: the host is not built yet\n");
    return 1;
}
