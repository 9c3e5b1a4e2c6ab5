/*
 * Text is encoded to bytes, and bytes are written to a uniquely named temporary file that is
 * flushed, closed and then renamed over the target, in that order. Reading checks the type and
 * size of the opened file first, then reads to its end without passing the limit. Both directions
 * hold descriptors in an owning wrapper and turn errno into HRESULTs, and the caller's target or
 * string changes only on success.
 */
#include "platform/xml/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/core/wstring.h"

namespace platform::xml {
namespace {

// ENOENT means a missing file here, which suits reading. WriteFileBytes handles it before calling
// this, because when creating a file it means that the directory is missing.
HRESULT FromErrno(int error) {
    switch (error) {
        case ENOENT:
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        case ENOTDIR:
            return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        case EACCES:
        case EPERM:
        case EROFS:
            return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
        case EISDIR:
            return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
        case ENOMEM:
            return E_OUTOFMEMORY;
        default:
            return E_FAIL;
    }
}

// Sole owner of a descriptor; copying is disabled so that one number is not closed twice. A
// negative value owns nothing, so the result of a failed open can be wrapped before it is checked.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// write may accept fewer bytes than asked: if 4 of 10 are taken, the loop goes on with the
// remaining 6. An interrupted call is retried. On false, errno still holds the cause for the
// caller.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string EncodeText(std::u16string_view text, TextEncoding encoding) {
    if (encoding == TextEncoding::Utf8) return Utf16ToUtf8(text);
    std::string bytes;
    bytes.reserve(2 + text.size() * 2);
    bytes += '\xFF';
    bytes += '\xFE';
    for (const char16_t c : text) {
        // Low byte first: U+20AC becomes AC 20. Surrogates pass through as two separate units, so
        // no pairing is needed.
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

HRESULT WriteTextFile(const std::filesystem::path& path, std::u16string_view text,
                      TextEncoding encoding) {
    return WriteFileBytes(path, EncodeText(text, encoding));
}

HRESULT WriteFileBytes(const std::filesystem::path& path, std::string_view bytes) {
    // A unique name beside the target keeps the rename on one file system; O_EXCL settles
    // any collision with another writer.
    static std::atomic<unsigned> serial{0};
    std::filesystem::path temp;
    int fd = -1;
    // Only a name that already exists leads to another attempt, each with a new serial number;
    // after 16 taken names the write gives up with E_FAIL.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%ld.%u.tmp", static_cast<long>(::getpid()),
                      serial.fetch_add(1, std::memory_order_relaxed));
        temp = path;
        temp += suffix;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == ENOENT) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        if (fd < 0 && errno != EEXIST) return FromErrno(errno);
    }
    if (fd < 0) return E_FAIL;
    Fd file(fd);

    HRESULT hr = S_OK;
    // The data is flushed to disk before the rename, so that the target's name does not come to
    // refer to unwritten content. If WriteAll fails, fsync is skipped and errno keeps the write's
    // error.
    if (!WriteAll(file.get(), bytes.data(), bytes.size()) || ::fsync(file.get()) != 0)
        hr = FromErrno(errno);
    // Closed by hand because close can report a late write error. release keeps the destructor
    // from closing it again, and an earlier error in hr takes precedence.
    if (::close(file.release()) != 0 && SUCCEEDED(hr)) hr = FromErrno(errno);
    if (SUCCEEDED(hr) && ::rename(temp.c_str(), path.c_str()) != 0) hr = FromErrno(errno);
    // hr was already derived from errno, so unlink cannot disturb the reported cause.
    if (FAILED(hr)) ::unlink(temp.c_str());
    return hr;
}

HRESULT ReadFileBytes(const std::filesystem::path& path, std::string& bytes, std::size_t maxBytes) {
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return FromErrno(errno);
    struct stat st {};
    // Asking the open descriptor rather than the path ensures that the checks apply to the very
    // file that is read.
    if (::fstat(file.get(), &st) != 0) return FromErrno(errno);
    if (!S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > maxBytes)
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

    std::string data;
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t used = 0;
    // Throughout the loop used <= data.size() <= maxBytes. The end is recognised by a read of zero
    // bytes, not by the size from fstat, so a file that shrinks or grows is handled too.
    for (;;) {
        // The file may grow while it is read; never past the limit.
        if (used == data.size()) {
            if (data.size() >= maxBytes) {
                // The buffer is full at the limit, so one extra byte is requested to tell an exact
                // fit from a file that is too long. Ten bytes with a limit of 10 end here with n
                // == 0.
                char probe;
                const ssize_t n = ::read(file.get(), &probe, 1);
                if (n == 0) break;
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return FromErrno(errno);
                return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
            }
            data.resize(std::min(maxBytes, data.size() + 4096));
        }
        const ssize_t n = ::read(file.get(), data.data() + used, data.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FromErrno(errno);
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    // Cuts off the part of the buffer that was grown but not filled; the caller's string is
    // replaced only after this.
    data.resize(used);
    bytes = std::move(data);
    return S_OK;
}

}  // namespace platform::xml
