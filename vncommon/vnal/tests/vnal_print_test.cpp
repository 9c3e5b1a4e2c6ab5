/*
 * Checks the printf-style formatter in its narrow and wide forms, the debug print calls built on
 * such formats, and the linked list with its block allocator. Small variadic wrappers turn a
 * format call into a string, or into a marker when the format is refused, so that cases fit on one
 * line. Debug output is read back through PrintCapture, which is cleared between steps.
 */
#include <cstdarg>
#include <string>

#include "vncommon/vnal/tests/vnal_test_support.h"
#include "vncommon/vnal/vnal_list.h"
#include "vncommon/vnal/vnal_print.h"

namespace {

using vnal_test::PrintCapture;

// At most 63 characters fit beside the terminator. The buffer is not read after a negative result,
// so the marker stands for a refusal whatever was written.
std::string Format(const char* format, ...) {
    char text[64];
    va_list args;
    va_start(args, format);
    const int n = VNAL_Format(text, sizeof text, format, args);
    va_end(args);
    return n < 0 ? "<invalid>" : std::string(text);
}

TEST(VnalFormat, ConversionsIncludingNullStringsAnd64BitIntegers) {
    const char* nullText = nullptr;
    const char16_t* nullWide = nullptr;
    EXPECT_EQ(Format("[%s]", nullText), "[<NULL>]");
    EXPECT_EQ(Format("[%8s|%-8S]", nullText, nullWide), "[  <NULL>|<NULL>  ]");
    EXPECT_EQ(Format("%s %S %ls", "narrow", u"wide", u"wide"), "narrow wide wide");
    EXPECT_EQ(Format("%I64d %lld %I64u", -5000000000LL, 5000000000LL, 18446744073709551615ULL),
              "-5000000000 5000000000 18446744073709551615");
    // The h modifier keeps the low 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(Format("%ld %lu %hd", LONG{-1}, ULONG{4000000000u}, 70000), "-1 4000000000 4464");
    EXPECT_EQ(Format("%d%% %5.2f %c %x %#06X", 42, 3.14159, 'z', 255u, 255u), "42%  3.14 z ff 0X00FF");
    // Width and precision come from the arguments in order: 6 and 3 keep three letters and pad
    // them to six on the right.
    EXPECT_EQ(Format("%*d|%-*.*s|", 4, 7, 6, 3, "abcdef"), "   7|abc   |");
    EXPECT_EQ(Format("%n", nullptr), "<invalid>");
    EXPECT_EQ(Format("%"), "<invalid>");
    // Cut to fit, always terminated.
    EXPECT_EQ(Format("%s", std::string(100, 'x').c_str()), std::string(63, 'x'));
    // 62 letters leave room for one more character, so only the first digit of 12345 survives.
    EXPECT_EQ(Format("%s%d", std::string(62, 'x').c_str(), 12345), std::string(62, 'x') + "1");
}

// The count is in 16-bit units, includes the terminator and must not exceed the 64 of the local
// buffer.
std::u16string FormatW(std::size_t count, const char16_t* format, ...) {
    char16_t text[64];
    va_list args;
    va_start(args, format);
    const int n = VNAL_FormatW(text, count, format, args);
    va_end(args);
    return n < 0 ? u"<invalid>" : std::u16string(text);
}

TEST(VnalFormat, CutWideTextKeepsWhatFitsWithoutSplittingAPair) {
    // Room for six units: the pair would be split, so the cut falls before it.
    EXPECT_EQ(FormatW(7, u"abc%s", u"de\U0001F600x"), u"abcde");
    EXPECT_EQ(FormatW(7, u"%s", u"abcde\U0001F600"), u"abcde");
    EXPECT_EQ(FormatW(7, u"abcde\U0001F600%d", 1), u"abcde");
    EXPECT_EQ(FormatW(8, u"abc%s", u"de\U0001F600x"), u"abcde\U0001F600");
}

TEST(VnalFormat, ConversionTooLongForOneSpecIsRefused) {
    // A width of 40 digits: refused whole, never cut to something else or written past.
    const std::string width = std::string(39, '0') + "5";
    const char* nullText = nullptr;
    EXPECT_EQ(Format(("%" + width + "s").c_str(), nullText), "<invalid>");
    EXPECT_EQ(Format(("%" + width + "d").c_str(), 7), "<invalid>");
    EXPECT_EQ(Format(("[%-" + std::string(20, '0') + "6s]").c_str(), nullText), "[<NULL>]");
}

TEST(VnalDebugPrintf, PrintsAtMost256Characters) {
    PrintCapture capture;
    VNAL_DebugPrintf("value %d of %s\n", 3, "four");
    EXPECT_EQ(capture.Messages(), "value 3 of four\n");
    capture.Clear();
    VNAL_DebugPrintfW(u"%s = %I64u\n", u"wide", 7ULL);
    EXPECT_EQ(capture.Messages(), "wide = 7\n");
    capture.Clear();
    VNAL_DebugPrintf("%s", std::string(400, 'y').c_str());
    // One place of the limit goes to the terminator.
    EXPECT_EQ(capture.Messages(), std::string(VNAL_PRINT_MAX - 1, 'y'));
    capture.Clear();
    VNAL_DebugPrintf("%s", "");
    VNAL_DebugPrintf("%n", nullptr);
    EXPECT_EQ(capture.Messages(), "");
}

TEST(VnalListBlocks, ChainBlocksAndReportEmptyRequests) {
    PrintCapture capture;
    void* chain = nullptr;
    // The start of a block holds a pointer to the block allocated before it, and the chain
    // variable points to the newest, so freeing can walk from there to the first.
    void* first = VNAL_ListNewBlock(&chain, 4, 16);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(chain, first);
    EXPECT_EQ(*static_cast<void**>(first), nullptr);
    void* second = VNAL_ListNewBlock(&chain, 1, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(chain, second);
    EXPECT_EQ(*static_cast<void**>(second), first);
    EXPECT_EQ(capture.Messages(), "");
    // A request for no elements is reported but still yields a linked block, which has to be freed
    // with the rest.
    void* empty = VNAL_ListNewBlock(&chain, 0, 8);
    EXPECT_EQ(capture.Messages(), "Assert in VNAL_List.cpp line 13\n");
    EXPECT_EQ(*static_cast<void**>(empty), second);
    EXPECT_EQ(VNAL_ListNewBlock(nullptr, 1, 1), nullptr);
    FreeBlockChain(chain);  // the sanitizer checks that all three went
    FreeBlockChain(nullptr);
}

TEST(VnalList, KeepsOrderAtBothEndsAndReusesItsNodes) {
    VNAL_List<int> list(2);
    EXPECT_TRUE(list.IsEmpty());
    list.AddTail(2);
    list.AddTail(3);
    list.AddHead(1);
    list.AddTail(4);
    ASSERT_EQ(list.GetCount(), 4u);
    EXPECT_EQ(list.GetHead(), 1);
    EXPECT_EQ(list.GetTail(), 4);
    std::vector<int> forward;
    // GetNext() returns the element at the position and then moves it on; after the last one the
    // position tests false and ends the loop.
    for (auto pos = list.GetHeadPosition(); pos;) forward.push_back(list.GetNext(pos));
    EXPECT_EQ(forward, (std::vector<int>{1, 2, 3, 4}));
    std::vector<int> backward;
    for (auto pos = list.GetTailPosition(); pos;) backward.push_back(list.GetPrev(pos));
    EXPECT_EQ(backward, (std::vector<int>{4, 3, 2, 1}));
    EXPECT_EQ(list.RemoveHead(), 1);
    EXPECT_EQ(list.RemoveTail(), 4);
    // The list is 2, 3 now, so one step forward puts the position on 3.
    auto pos = list.GetHeadPosition();
    list.GetNext(pos);
    list.RemoveAt(pos);  // 3
    EXPECT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetHead(), 2);
    EXPECT_EQ(list.GetTail(), 2);
    // The first round drops the old 2, and later rounds drop the number added before, so the list
    // never exceeds two elements and ends with 99.
    for (int i = 0; i < 100; ++i) {
        list.AddHead(i);
        list.RemoveTail();
    }
    EXPECT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetHead(), 99);
    list.RemoveAll();
    EXPECT_TRUE(list.IsEmpty());
}

}  // namespace
