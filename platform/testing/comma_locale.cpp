/*
 * Switches the process to a German locale, whose decimal separator is a comma, and goes back to
 * the former one on destruction. A ready-made locale is tried first where the build names one;
 * otherwise localedef builds one in a temporary folder. The switch can fail, and active_ records
 * the result of setlocale.
 */
#include "platform/testing/comma_locale.h"

#include <clocale>
#include <cstdlib>
#include <string>
#include <system_error>

#include <unistd.h>

namespace platform::testing {
namespace {

constexpr const char* kName = "de_DE.UTF-8";

}  // namespace

CommaLocale::CommaLocale() {
    // A null locale only queries the current name.
    if (const char* now = std::setlocale(LC_ALL, nullptr)) previous_ = now;
    std::error_code ec;
#ifdef TARN_COMMA_LOCALES
    // The build's own, shared by every test: only read, never removed here.
    if (std::filesystem::exists(std::filesystem::path(TARN_COMMA_LOCALES) / kName / "LC_NUMERIC", ec)) {
        ::setenv("LOCPATH", TARN_COMMA_LOCALES, 1);
        active_ = std::setlocale(LC_ALL, kName) != nullptr;
        if (active_) return;
        ::unsetenv("LOCPATH");
    }
#endif
    // The process id keeps test programs running at the same time out of each other's folder.
    folder_ = std::filesystem::temp_directory_path(ec) /
              ("tarn-locale-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_, ec);
    if (ec) return;
    const std::string command = "localedef -i de_DE -f UTF-8 '" + (folder_ / kName).string() +
                                "' >/dev/null 2>&1";
    // localedef warns (exit 1) about locale sources it finds untidy but writes the locale.
    const int status = std::system(command.c_str());
    if (status == -1 || !std::filesystem::exists(folder_ / kName, ec)) return;
    ::setenv("LOCPATH", folder_.c_str(), 1);
    active_ = std::setlocale(LC_ALL, kName) != nullptr;
}

CommaLocale::~CommaLocale() {
    std::setlocale(LC_ALL, previous_.empty() ? "C" : previous_.c_str());
    ::unsetenv("LOCPATH");
    std::error_code ec;
    // Empty when the build's shared locale was used, which must survive.
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

}  // namespace platform::testing
