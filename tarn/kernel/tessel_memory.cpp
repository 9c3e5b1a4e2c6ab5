/*
 * Checks the version of the driver's file, opens the driver's device, reads an 18-word record from
 * it and turns that record into block addresses and sizes for the caller. ReadTesselMemoryConfig
 * runs the sequence: Open, a first read, a second query, another read, then IsTrustworthyRecord; a
 * failure on the way gives an empty config. Both queries go through Control, which needs the
 * device handle that Open stored and fails without it. Record words are signed, so address
 * arithmetic first widens them, unsigned, to 64 bits.
 */
#include "tarn/kernel/tessel_memory.h"

#include <algorithm>
#include <cstring>

#include "platform/devices/device/version_resource.h"

namespace tarn::kernel {
namespace {

constexpr DWORD kGetInfo = 0x80432040;
constexpr DWORD kQuery24 = 0x80432044;
constexpr std::u16string_view kDevicePath = u"\\\\.\\TesselMemory";
constexpr std::size_t kMaxPath = 260;
constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;

struct Range {
    std::uint64_t start, end;
};
// Ends are exclusive, so blocks that only touch, such as 0x1000-0x2000 and 0x2000-0x3000, do not
// overlap.
bool Overlap(Range a, Range b) { return a.start < b.end && b.start < a.end; }

}  // namespace

// Each part is shifted in from the right: "1, 4, 0, 0" goes through 0x1, 0x104 and 0x10400 to
// 0x01040000.
std::optional<DWORD> PackFileVersion(std::u16string_view text) {
    DWORD packed = 0;
    int parts = 0;
    std::size_t i = 0;
    while (true) {
        while (i < text.size() && text[i] == u' ') ++i;
        DWORD value = 0;
        std::size_t digits = 0;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
            value = value * 10 + (text[i] - u'0');
            // A part above 255 makes the text unreadable, never a smaller version.
            if (value > 255) return std::nullopt;
            ++i;
            ++digits;
        }
        while (i < text.size() && text[i] == u' ') ++i;
        // An empty part is refused rather than read as 0, so "1..2.3" and an empty text both end
        // here.
        if (digits == 0) return std::nullopt;
        packed = packed << 8 | value;
        if (++parts == 4) break;
        if (i >= text.size() || (text[i] != u'.' && text[i] != u',')) return std::nullopt;
        ++i;
    }
    // The loop leaves after the fourth number without looking for a separator, so a fifth part, as
    // in "1.2.3.4.5", is caught here.
    if (i != text.size()) return std::nullopt;
    return packed;
}

HRESULT CTesselMemory::Open() {
    if (device_) return S_OK;
    const auto windows = platform::devices::WindowsDirectory();
    if (!windows) return RPC_E_VERSION_MISMATCH;
    const auto file = *windows / "system32" / "drivers" / "TesselMemory.sys";
    if (file.native().size() > kMaxPath) return RPC_E_VERSION_MISMATCH;
    const auto text = platform::devices::ReadFileVersionText(file);
    const std::optional<DWORD> version = text ? PackFileVersion(*text) : std::nullopt;
    if (!version || *version < kTesselMemoryRequiredVersion) return RPC_E_VERSION_MISMATCH;
    device_ = platform::devices::CreateFileW(kDevicePath, 0, 0, 4 /* open always */,
                                             platform::devices::FILE_FLAG_OVERLAPPED);
    return device_ ? S_OK : E_FAIL;
}

HRESULT CTesselMemory::Control(DWORD code, void* output, DWORD length) {
    if (!device_ || output == nullptr) return E_FAIL;
    std::memset(output, 0, length);
    platform::Event done(platform::ResetMode::Manual);
    platform::devices::Overlapped request;
    request.event = &done;
    DWORD returned = 0;
    if (!platform::devices::DeviceIoControl(device_.get(), code, nullptr, 0, output, length,
                                            &returned, &request)) {
        // The request and its event live in this stack frame, so a pending request has to be
        // waited for (TRUE) before the function returns.
        if (GetLastError() != platform::devices::ERROR_IO_PENDING ||
            !platform::devices::GetOverlappedResult(device_.get(), &request, &returned, TRUE)) {
            std::memset(output, 0, length);
            return E_FAIL;
        }
    }
    // A short answer counts as a failure, and the buffer is cleared again so that no partial data
    // reaches the caller.
    if (returned != length) {
        std::memset(output, 0, length);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CTesselMemory::GetInfo(TesselMemoryRecord* record) {
    if (record == nullptr) return E_FAIL;
    return Control(kGetInfo, record->data(), sizeof(*record));
}

HRESULT CTesselMemory::Query24(BYTE (*buffer)[24]) {
    if (buffer == nullptr) return E_FAIL;
    return Control(kQuery24, *buffer, sizeof(*buffer));
}

// Words 1 to 9 are three blocks of core address, host address and size; 10 to 13 are region starts
// and 14 to 17 region sizes in units of 1024 bytes.
bool IsTrustworthyRecord(const TesselMemoryRecord& record) {
    // The step through DWORD prevents sign extension: 0x90000000 would otherwise become
    // 0xFFFFFFFF90000000.
    auto word = [&](int i) { return static_cast<std::uint64_t>(static_cast<DWORD>(record[i])); };
    Range regions[4];
    for (int r = 0; r < 4; ++r) regions[r] = {word(10 + r), word(10 + r) + word(14 + r) * 1024};
    Range core[3], host[3];
    for (int b = 0; b < 3; ++b) {
        const std::uint64_t c = word(1 + 3 * b), h = word(2 + 3 * b), size = word(3 + 3 * b);
        // The sums are 64-bit, so they cannot wrap. A block at 0xFFFFF000 of size 0x1000 ends
        // exactly at 4 GiB and passes.
        if (size == 0 || c == 0 || h == 0 || c + size > k4GiB || h + size > k4GiB) return false;
        core[b] = {c, c + size};
        host[b] = {h, h + size};
        const bool inside = std::any_of(std::begin(regions), std::end(regions), [&](Range r) {
            return r.start != 0 && r.start <= core[b].start && core[b].end <= r.end;
        });
        if (!inside) return false;
        // Comparing with earlier blocks only still meets each pair once.
        for (int other = 0; other < b; ++other) {
            if (Overlap(core[b], core[other]) || Overlap(host[b], host[other])) return false;
        }
    }
    return true;
}

TesselControlConfig ReadTesselMemoryConfig(CTesselMemory& driver, TesselMemoryRecord* record,
                                           HRESULT* versionResult) {
    TesselMemoryRecord local{};
    TesselMemoryRecord& info = record != nullptr ? *record : local;
    info.fill(0);
    const HRESULT opened = driver.Open();
    if (versionResult != nullptr) *versionResult = opened;
    if (opened != S_OK) return {};
    bool usable = driver.GetInfo(&info) == S_OK && info[0] != 0;
    if (usable) {
        // The answer's bytes are not used; only the success of the query counts. The record is
        // then read again, and that second reading is the one checked and used.
        BYTE answer[24];
        usable = driver.Query24(&answer) == S_OK && driver.GetInfo(&info) == S_OK &&
                 info[0] != 0 && IsTrustworthyRecord(info);
    }
    if (!usable) {
        info.fill(0);
        driver.Close();
        return {};
    }
    auto host = [&](int i) {
        return reinterpret_cast<BYTE*>(static_cast<std::uintptr_t>(static_cast<DWORD>(info[i])));
    };
    TesselControlConfig config;
    config.heapCoreAddress = static_cast<ULONG>(info[1]);
    config.heapHostAddress = host(2);
    config.heapSize = static_cast<ULONG>(info[3]);
    config.hostInsertBlock = host(5);
    config.hostInsertSize = static_cast<ULONG>(info[6]);
    return config;
}

}  // namespace tarn::kernel
