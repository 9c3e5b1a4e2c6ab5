#pragma once
// Numbers in the system's texts, files and registry values always use the C locale's decimal
// point, whatever locale the host (a Qt application sets the user's) made current.

#include <cstddef>
#include <string_view>

namespace platform {

// Makes the C locale current on the calling thread for the scope's duration. Allocates
// nothing after the first use in the process.
class CNumericScope {
public:
    CNumericScope();
    ~CNumericScope();
    CNumericScope(const CNumericScope&) = delete;
    CNumericScope& operator=(const CNumericScope&) = delete;

private:
    void* previous_;
};

// strtod in the C locale: leading blanks, then the longest prefix that reads as a number.
// *end receives the characters read (0 when none).
double ParseDoubleC(std::string_view text, std::size_t* read = nullptr);

}  // namespace platform
