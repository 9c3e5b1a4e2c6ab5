/*
 * Finds the file version string in a PE image by following the headers down to the version
 * resource and then walking the blocks inside it. ReadFileVersionText loads the file and passes
 * its bytes to FileVersionTextOf, which goes from data directory to section table (FileOffsetOf),
 * through three resource directory levels (FirstEntry) and back through the section table to the
 * data. ReadNode and EachChild then walk the block tree twice, first for the translation, then for
 * the string table named after it. Reader's U16 and U32 check no bounds, so ranges must be tested
 * before reading. A failed step ends in an empty optional.
 */
#include "platform/devices/device/version_resource.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace platform::devices {
namespace {

constexpr std::uint32_t kResourceDirectory = 2;
constexpr std::uint32_t kVersionType = 16;  // RT_VERSION
// A version resource far larger than any is not read.
constexpr std::uintmax_t kMaxImage = 64u << 20;

// Little-endian reads at file offsets. It only views the bytes, so the image must outlive it.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    // Compares by subtraction because offset + length could wrap. With 100 bytes, offset 96 and
    // length 8, the test is 8 <= 4 and fails; the first comparison keeps the subtraction from
    // going below zero.
    bool Has(std::uint64_t offset, std::uint64_t length) const {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    // Puts the value together byte by byte, so neither alignment nor the host's byte order
    // matters. The caller must have established that both bytes exist.
    std::uint16_t U16(std::uint64_t offset) const {
        return static_cast<std::uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
    }
    std::uint32_t U32(std::uint64_t offset) const {
        return static_cast<std::uint32_t>(U16(offset)) |
               static_cast<std::uint32_t>(U16(offset + 2)) << 16;
    }
    std::span<const std::uint8_t> bytes_;
};

// The file offset of a relative virtual address of `length` bytes, through the section table.
std::optional<std::uint64_t> FileOffsetOf(const Reader& r, std::uint64_t sections,
                                          std::uint32_t count, std::uint32_t rva,
                                          std::uint32_t length) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t s = sections + std::uint64_t{i} * 40;
        // The count comes from the file, so each header is checked as it is reached.
        if (!r.Has(s, 40)) return std::nullopt;
        const std::uint32_t virtualSize = r.U32(s + 8);
        const std::uint32_t address = r.U32(s + 12);
        const std::uint32_t rawSize = r.U32(s + 16);
        const std::uint32_t rawOffset = r.U32(s + 20);
        // A section may be larger in memory than in the file or the other way round, so the larger
        // size decides whether the address belongs to it.
        const std::uint64_t extent = std::max(virtualSize, rawSize);
        if (rva >= address && std::uint64_t{rva} - address < extent) {
            const std::uint64_t inside = std::uint64_t{rva} - address;
            // Bytes past the raw size exist only in memory, so a range reaching into them has no
            // file offset. With address 0x3000, raw size 0x400 and raw offset 0x1200, rva 0x3058
            // lies 0x58 inside and gives 0x1258; its length may be at most 0x3A8.
            if (inside + length > rawSize) return std::nullopt;
            const std::uint64_t offset = std::uint64_t{rawOffset} + inside;
            if (!r.Has(offset, length)) return std::nullopt;
            return offset;
        }
    }
    return std::nullopt;
}

// The first entry of a resource directory (with `id` when given); its field as written.
std::optional<std::uint32_t> FirstEntry(const Reader& r, std::uint64_t base, std::uint64_t limit,
                                        std::uint64_t directory, std::optional<std::uint32_t> id) {
    // Directory offsets count from the start of the resource data, not from the file, and must
    // stay below its size.
    if (directory >= limit || !r.Has(base + directory, 16)) return std::nullopt;
    const std::uint64_t at = base + directory;
    // Named entries and numbered entries are counted separately but stored as one run. The sum is
    // made in 32 bits, so two large counts do not wrap.
    const std::uint32_t entries = std::uint32_t{r.U16(at + 12)} + r.U16(at + 14);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint64_t e = at + 16 + std::uint64_t{i} * 8;
        if (!r.Has(e, 8) || e + 8 > base + limit) return std::nullopt;
        const std::uint32_t name = r.U32(e);
        // A set high bit means the name is an offset to a string, which cannot match an id. In the
        // field returned, the high bit tells a subdirectory from a data entry; callers test it and
        // mask it off.
        if (!id || ((name & 0x80000000u) == 0 && name == *id)) return r.U32(e + 4);
    }
    return std::nullopt;
}

// One node of a version block tree: [length][value length][type][key][pad][value][pad][children]
struct Node {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::u16string key;
    std::uint64_t value = 0;
    std::uint32_t valueLength = 0;  // as written: words for text, bytes for binary
    std::uint16_t type = 0;
    std::uint64_t children = 0;
};

// Rounds up to a multiple of four counted from base, since the resource data itself may start at
// any file offset. With base 0x1262 and offset 0x1284 the distance 0x22 becomes 0x24, giving
// 0x1286.
std::uint64_t Align4(std::uint64_t offset, std::uint64_t base) {
    return base + ((offset - base + 3) & ~std::uint64_t{3});
}

std::optional<Node> ReadNode(const Reader& r, std::uint64_t base, std::uint64_t at,
                             std::uint64_t limit) {
    if (at + 6 > limit || !r.Has(at, 6)) return std::nullopt;
    Node node;
    node.start = at;
    const std::uint16_t length = r.U16(at);
    // Six bytes is the fixed header alone. The limit is the parent's end, so a child cannot claim
    // bytes beyond its parent.
    if (length < 6 || at + length > limit) return std::nullopt;
    node.end = at + length;
    node.valueLength = r.U16(at + 2);
    node.type = r.U16(at + 4);
    std::uint64_t p = at + 6;
    for (;;) {
        // The key's terminator must lie inside the block; without this test an unterminated key
        // would be read on into whatever follows.
        if (p + 2 > node.end) return std::nullopt;
        const char16_t c = static_cast<char16_t>(r.U16(p));
        p += 2;
        if (c == 0) break;
        node.key.push_back(c);
    }
    // For the root, 6 header bytes and 32 for "VS_VERSION_INFO" with its terminator make 38, so
    // the value starts at 40.
    node.value = Align4(p, base);
    const std::uint64_t valueBytes =
        node.type == 1 ? std::uint64_t{node.valueLength} * 2 : node.valueLength;
    // A block may end right after its key, with the padding left out of its length. The aligned
    // position then passes the end and is pulled back, which is valid only if no value is
    // announced.
    if (node.value > node.end) {
        node.value = node.end;
        if (valueBytes != 0) return std::nullopt;
    }
    if (valueBytes > node.end - node.value) {
        // Text values whose length counts bytes, as some tools write them.
        if (node.type != 1 || node.valueLength > node.end - node.value) return std::nullopt;
    }
    // The inner minimum handles text lengths counted in bytes. With 30 bytes left and a length of
    // 20, the doubled 40 is cut to 30, so the value takes the rest of the block and no children
    // remain.
    node.children = std::min(Align4(node.value + std::min(valueBytes, node.end - node.value), base),
                             node.end);
    return node;
}

template <class Visit>
bool EachChild(const Reader& r, std::uint64_t base, const Node& parent, Visit visit) {
    std::uint64_t at = parent.children;
    while (at + 6 <= parent.end) {
        const auto child = ReadNode(r, base, at, parent.end);
        if (!child) return false;
        if (visit(*child)) return true;
        const std::uint64_t next = Align4(child->end, base);
        if (next <= at) return false;
        at = next;
    }
    return false;
}

// Only a to z are folded, independent of locale, so a table key written "040904b0" matches the
// wanted "040904B0".
bool KeyIs(const std::u16string& key, std::u16string_view wanted) {
    if (key.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c; };
        if (up(key[i]) != up(wanted[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<std::u16string> FileVersionTextOf(std::span<const std::uint8_t> image) {
    const Reader r(image);
    // The 64 bytes cover the whole DOS header, including the field at 0x3C read next.
    if (!r.Has(0, 64) || r.U16(0) != 0x5A4D) return std::nullopt;  // "MZ"
    const std::uint32_t pe = r.U32(0x3C);
    if (!r.Has(pe, 24) || r.U32(pe) != 0x00004550) return std::nullopt;  // "PE\0\0"
    const std::uint32_t sectionCount = r.U16(pe + 6);
    const std::uint32_t optionalSize = r.U16(pe + 20);
    const std::uint64_t optional = std::uint64_t{pe} + 24;
    if (!r.Has(optional, optionalSize) || optionalSize < 2) return std::nullopt;
    const std::uint16_t magic = r.U16(optional);
    std::uint64_t directories;
    std::uint64_t countField;
    // The 64-bit optional header (0x20B) has wider fields, which move the directory count from 92
    // to 108.
    if (magic == 0x10B) {
        countField = optional + 92;
        directories = optional + 96;
    } else if (magic == 0x20B) {
        countField = optional + 108;
        directories = optional + 112;
    } else {
        return std::nullopt;
    }
    if (countField + 4 > optional + optionalSize) return std::nullopt;
    // The count must exceed the index, or the slot read below would not be a directory entry.
    if (r.U32(countField) <= kResourceDirectory) return std::nullopt;
    const std::uint64_t entry = directories + kResourceDirectory * 8;
    if (entry + 8 > optional + optionalSize) return std::nullopt;
    const std::uint32_t resourceRva = r.U32(entry);
    const std::uint32_t resourceSize = r.U32(entry + 4);
    if (resourceRva == 0 || resourceSize < 16) return std::nullopt;
    // The section table follows the optional header at its stated size, not at a size assumed from
    // the magic.
    const std::uint64_t sections = optional + optionalSize;
    const auto base = FileOffsetOf(r, sections, sectionCount, resourceRva, resourceSize);
    if (!base) return std::nullopt;

    // Type RT_VERSION, then its first name and its first language.
    auto type = FirstEntry(r, *base, resourceSize, 0, kVersionType);
    // The type and name levels must lead to subdirectories, while the language level must lead to
    // a data entry, hence the opposite test there.
    if (!type || (*type & 0x80000000u) == 0) return std::nullopt;
    auto name = FirstEntry(r, *base, resourceSize, *type & 0x7FFFFFFFu, std::nullopt);
    if (!name || (*name & 0x80000000u) == 0) return std::nullopt;
    auto language = FirstEntry(r, *base, resourceSize, *name & 0x7FFFFFFFu, std::nullopt);
    if (!language || (*language & 0x80000000u) != 0) return std::nullopt;
    const std::uint64_t dataEntry = *base + *language;
    if (*language + std::uint64_t{16} > resourceSize || !r.Has(dataEntry, 16)) return std::nullopt;
    // The data entry holds a relative virtual address, not an offset from the resource base, so it
    // goes through the section table again.
    const auto data = FileOffsetOf(r, sections, sectionCount, r.U32(dataEntry), r.U32(dataEntry + 4));
    if (!data) return std::nullopt;
    const std::uint64_t limit = *data + r.U32(dataEntry + 4);

    const auto root = ReadNode(r, *data, *data, limit);
    if (!root || !KeyIs(root->key, u"VS_VERSION_INFO")) return std::nullopt;

    // The first translation: language in the low word, code page in the high word.
    std::optional<std::uint32_t> translation;
    // Returning false moves on to the next sibling, so a VarFileInfo block without a usable
    // translation does not end the search.
    EachChild(r, *data, *root, [&](const Node& block) {
        if (!KeyIs(block.key, u"VarFileInfo")) return false;
        return EachChild(r, *data, block, [&](const Node& var) {
            if (!KeyIs(var.key, u"Translation") || var.valueLength < 4 ||
                var.value + 4 > var.end) {
                return false;
            }
            translation = r.U32(var.value);
            return true;
        });
    });
    if (!translation) return std::nullopt;
    char table[9];
    // The bytes 09 04 B0 04 read as 0x04B00409 and give "040904B0": eight digits, with the ninth
    // char for the terminator.
    std::snprintf(table, sizeof table, "%04X%04X", *translation & 0xFFFFu, *translation >> 16);
    const std::u16string wantedTable(table, table + 8);

    std::optional<std::u16string> text;
    EachChild(r, *data, *root, [&](const Node& block) {
        if (!KeyIs(block.key, u"StringFileInfo")) return false;
        return EachChild(r, *data, block, [&](const Node& strings) {
            if (!KeyIs(strings.key, wantedTable)) return false;
            return EachChild(r, *data, strings, [&](const Node& value) {
                if (!KeyIs(value.key, u"FileVersion")) return false;
                std::u16string found;
                // Reads up to the terminator or the block's end instead of using the value length,
                // whose unit varies. An empty string still counts as found.
                for (std::uint64_t p = value.value; p + 2 <= value.end; p += 2) {
                    const char16_t c = static_cast<char16_t>(r.U16(p));
                    if (c == 0) break;
                    found.push_back(c);
                }
                text = std::move(found);
                return true;
            });
        });
    });
    return text;
}

std::optional<std::u16string> ReadFileVersionText(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    // The size is tested before the buffer is allocated.
    if (error || size > kMaxImage) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    // A short read, as when the file shrank after its size was taken, counts as failure.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        return std::nullopt;
    }
    return FileVersionTextOf(bytes);
}

}  // namespace platform::devices
