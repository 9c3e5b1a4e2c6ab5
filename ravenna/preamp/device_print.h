#pragma once
// The device model's diagnostics, the preamp manager's among them (so they live here, below the
// device): standard output, flushed at once, each after "In <source file>, line <n>: " with the
// file's name without folder and extension.

#include <cstdio>
#include <string_view>

namespace device::detail {
constexpr std::string_view SourceName(std::string_view path) {
    auto slash = path.find_last_of("/\\");
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    auto dot = path.find('.');
    return dot == std::string_view::npos ? path : path.substr(0, dot);
}
}  // namespace device::detail

#define DEVICE_PRINT(format, ...)                                                              \
    do {                                                                                       \
        constexpr auto device_print_source = ::device::detail::SourceName(__FILE__);           \
        std::printf("In %.*s, line %i: " format, static_cast<int>(device_print_source.size()), \
                    device_print_source.data(), __LINE__ __VA_OPT__(, ) __VA_ARGS__);          \
        std::fflush(stdout);                                                                   \
    } while (0)
