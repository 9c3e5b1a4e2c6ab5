#pragma once
// A locale whose decimal point is a comma (German), made the process's locale for the object's
// life, as a Qt application does with the user's: the one the build compiled, else one compiled
// by localedef into a folder of the test's own. Tests call Active() and skip when the machine
// cannot build one.

#include <filesystem>
#include <string>

namespace platform::testing {

class CommaLocale {
public:
    CommaLocale();
    ~CommaLocale();
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool Active() const { return active_; }

private:
    std::filesystem::path folder_;
    std::string previous_;
    bool active_ = false;
};

}  // namespace platform::testing
