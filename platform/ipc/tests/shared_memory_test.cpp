/*
 * Checks named shared memory blocks from creation to removal: sharing between views and processes,
 * placement below 4 GiB, lifetime by holders, and refusal of objects that do not fit or cannot be
 * relied on. Most tests keep one holder open while they try a second access, so that a refusal
 * comes from the property under test and not from a block that has gone. Helper processes supply
 * the cases one process cannot show, such as a holder killed before it could let go. PathOf and
 * Exists look at the file behind a name directly.
 */
#include "platform/ipc/shared_memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/core/hresult.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/tests/ipc_test_support.h"

namespace platform {
namespace {

using namespace ipc_test;
using SharedMemoryTest = IpcTest;

TEST_F(SharedMemoryTest, CreateOrOpenReportsExistenceAndSharesTheBytes) {
    // Starts as the opposite of what is expected, so the check also proves that Create writes the
    // flag.
    bool existed = true;
    auto first = SharedMemory::Create(u"SM_Controller", 4144, &existed);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(existed);
    // The size is the one asked for, not rounded up to the two 4096-byte pages it needs.
    EXPECT_EQ(first->Size(), 4144u);
    // The caller's bytes start on a page boundary, so any bookkeeping kept in the file must not
    // shift them.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first->Data()) % 4096, 0u);
    const auto* bytes = static_cast<const unsigned char*>(first->Data());
    EXPECT_TRUE(std::all_of(bytes, bytes + 4144, [](unsigned char b) { return b == 0; }));

    auto second = SharedMemory::Create(u"SM_Controller", 4144, &existed);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(existed);
    auto opened = SharedMemory::Open(u"SM_Controller");
    ASSERT_NE(opened, nullptr);
    // With its ending zero the text takes bytes 4000 to 4007, well inside the 4144.
    std::strcpy(static_cast<char*>(first->Data()) + 4000, "mailbox");
    EXPECT_STREQ(static_cast<const char*>(second->Data()) + 4000, "mailbox");
    EXPECT_STREQ(static_cast<const char*>(opened->Data()) + 4000, "mailbox");
}

bool WhollyBelow4GiB(const SharedMemory& block) {
    const auto start = reinterpret_cast<std::uintptr_t>(block.Data());
    // The end is exclusive, so a block may finish exactly at the limit: 8 MiB starting at
    // 0xFF800000 adds up to 0x100000000 and passes.
    return start + block.Size() <= (std::uintptr_t{1} << 32);
}

TEST_F(SharedMemoryTest, MapsBelow4GiBWhenAskedWhoeverCreatedTheBlock) {
    constexpr std::size_t kSize = 8u << 20;
    // No placement is given here, so the low views below must not depend on where the creator
    // mapped the block.
    auto created = SharedMemory::Create(u"SMM_Allocator", kSize);
    ASSERT_NE(created, nullptr);
    // One creator mapping anywhere, several low openers side by side, and a low creator.
    auto low = SharedMemory::Open(u"SMM_Allocator", SharedMemory::Placement::Below4GiB);
    auto lowAgain = SharedMemory::Open(u"SMM_Allocator", SharedMemory::Placement::Below4GiB);
    auto lowCreated = SharedMemory::Create(u"SM_Low", 4096, nullptr,
                                           SharedMemory::Placement::Below4GiB);
    ASSERT_NE(low, nullptr);
    ASSERT_NE(lowAgain, nullptr);
    ASSERT_NE(lowCreated, nullptr);
    EXPECT_TRUE(WhollyBelow4GiB(*low));
    EXPECT_TRUE(WhollyBelow4GiB(*lowAgain));
    EXPECT_TRUE(WhollyBelow4GiB(*lowCreated));
    // Both views exist at once and so have different addresses. A pointer into one view therefore
    // means nothing in another; only offsets carry over.
    EXPECT_NE(low->Data(), lowAgain->Data());

    auto unnamed = SharedMemory::Create(u"", 1u << 20, nullptr,
                                        SharedMemory::Placement::Below4GiB);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_TRUE(WhollyBelow4GiB(*unnamed));
    // Writing the last byte shows that the whole 1 MiB is mapped, not just its start.
    static_cast<char*>(unnamed->Data())[(1u << 20) - 1] = 'u';

    // The last and the first byte are each written through one view and read through another,
    // which covers both ends of the 8 MiB.
    static_cast<char*>(created->Data())[kSize - 1] = 'z';
    EXPECT_EQ(static_cast<const char*>(low->Data())[kSize - 1], 'z');
    static_cast<char*>(lowAgain->Data())[0] = 'a';
    EXPECT_EQ(static_cast<const char*>(created->Data())[0], 'a');
}

TEST_F(SharedMemoryTest, LivesWhileAnyHolderRemainsAndGoesWithTheLast) {
    auto creator = SharedMemory::Create(u"SM_TimeCode", 101);
    ASSERT_NE(creator, nullptr);
    auto holder = SharedMemory::Open(u"SM_TimeCode");
    ASSERT_NE(holder, nullptr);
    // Index 100 is the last byte of a 101-byte block.
    static_cast<char*>(creator->Data())[100] = 'x';
    // The creator goes first on purpose: the name and the bytes must hang on any remaining holder,
    // not on the one who made them.
    creator.reset();

    EXPECT_TRUE(Exists(u"SM_TimeCode"));
    EXPECT_EQ(static_cast<const char*>(holder->Data())[100], 'x');
    auto again = SharedMemory::Open(u"SM_TimeCode");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(static_cast<const char*>(again->Data())[100], 'x');
    again.reset();
    holder.reset();

    // The name goes with the last holder, so the open below finds nothing instead of reviving old
    // contents.
    EXPECT_FALSE(Exists(u"SM_TimeCode"));
    SetLastError(0);
    EXPECT_EQ(SharedMemory::Open(u"SM_TimeCode"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(SharedMemoryTest, AnotherProcessSeesTheSameBlock) {
    auto memory = SharedMemory::Create(u"SM_HostInsert", 8192);
    ASSERT_NE(memory, nullptr);
    auto child = StartHelper({"write-memory", "SM_HostInsert", "written by the child"});
    ASSERT_NE(child, nullptr);
    // Finish returns after the child has exited, so the read below cannot run ahead of the child's
    // write, and the bytes must outlast the child's own view.
    EXPECT_EQ(Finish(*child), 0u);
    EXPECT_STREQ(static_cast<const char*>(memory->Data()), "written by the child");
}

TEST_F(SharedMemoryTest, ChecksSizeAndKindOfAnExistingObject) {
    auto memory = SharedMemory::Create(u"block", 100);
    // Events and memory blocks share one set of names, so opening a name as the wrong kind must be
    // noticed; the checks below try it in both directions.
    auto event = NamedEvent::Create(u"event", ResetMode::Auto, false);
    ASSERT_TRUE(memory && event);

    // Larger than the block: using it so would run past its end.
    SetLastError(0);
    EXPECT_EQ(SharedMemory::Create(u"block", 5000), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Smaller is fine and shows the block's own size.
    auto smaller = SharedMemory::Create(u"block", 10);
    ASSERT_NE(smaller, nullptr);
    EXPECT_EQ(smaller->Size(), 100u);

    SetLastError(0);
    EXPECT_EQ(SharedMemory::Create(u"event", 100), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_EQ(NamedEvent::Open(u"block"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    SetLastError(0);
    // A size of zero is refused even for a name that does not exist yet.
    EXPECT_EQ(SharedMemory::Create(u"empty", 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(SharedMemoryTest, IsOwnerOnlyAndRefusesWhatOthersCouldHaveTouched) {
    auto memory = SharedMemory::Create(u"private", 64);
    ASSERT_NE(memory, nullptr);
    struct stat st {};
    ASSERT_EQ(stat(PathOf(u"private").c_str(), &st), 0);
    // Only the owner may read or write the file, whatever the umask of the test run.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());

    // Opened up to the group: no longer trusted.
    ASSERT_EQ(chmod(PathOf(u"private").c_str(), 0660), 0);
    SetLastError(0);
    // The block is still held through the first view, so it is the changed mode alone that causes
    // the refusal.
    EXPECT_EQ(SharedMemory::Open(u"private"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Put back so that the link made next points at a block in good order; its refusal is then due
    // to the link itself.
    ASSERT_EQ(chmod(PathOf(u"private").c_str(), 0600), 0);

    // A link planted under an object's name is never followed.
    ASSERT_EQ(symlink(PathOf(u"private").c_str(), PathOf(u"planted").c_str()), 0);
    SetLastError(0);
    EXPECT_EQ(SharedMemory::Create(u"planted", 64), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    unlink(PathOf(u"planted").c_str());
}

TEST_F(SharedMemoryTest, RefusesACorruptHeader) {
    auto memory = SharedMemory::Create(u"corrupt", 64);
    ASSERT_NE(memory, nullptr);
    const int fd = open(PathOf(u"corrupt").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const std::uint32_t garbage = 0xDEADBEEF;
    // Overwrites the first four bytes of the file, which belong to the header and not to the
    // caller's data. Name, owner and mode stay right, so Open has to notice the content.
    ASSERT_EQ(pwrite(fd, &garbage, sizeof(garbage), 0), static_cast<ssize_t>(sizeof(garbage)));
    close(fd);
    SetLastError(0);
    EXPECT_EQ(SharedMemory::Open(u"corrupt"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
}

TEST_F(SharedMemoryTest, ABlockLeftByAKilledProcessIsReclaimed) {
    auto ready = NamedEvent::Create(u"ready", ResetMode::Auto, false);
    ASSERT_NE(ready, nullptr);
    auto child = StartHelper({"hold-memory", "SMM_Allocator", "65536", "ready"});
    ASSERT_NE(child, nullptr);
    // The event starts unsignaled, so this wait passes only once it has been set; killing the
    // child earlier could leave no block behind to test.
    ASSERT_EQ(WaitOne(*ready, 20s), Signaled());
    // A killed process runs no cleanup, which is how the name comes to outlive its only holder.
    ASSERT_TRUE(child->Terminate(9));
    EXPECT_EQ(Finish(*child), 9u);
    // The dead holder's block is still there, held by nobody.
    ASSERT_TRUE(Exists(u"SMM_Allocator"));

    bool existed = true;
    auto memory = SharedMemory::Create(u"SMM_Allocator", 65536, &existed);
    ASSERT_NE(memory, nullptr);
    // Although the file was there a moment ago, a block without a living holder counts as new, so
    // the caller knows it has to initialize it.
    EXPECT_FALSE(existed);
    const auto* bytes = static_cast<const unsigned char*>(memory->Data());
    // Reclaiming must also wipe the block: nothing the dead process wrote may show through.
    EXPECT_TRUE(std::all_of(bytes, bytes + 65536, [](unsigned char b) { return b == 0; }));
    memory.reset();
    EXPECT_FALSE(Exists(u"SMM_Allocator"));
}

TEST_F(SharedMemoryTest, OpenFindsNoStaleBlock) {
    auto ready = NamedEvent::Create(u"ready", ResetMode::Auto, false);
    auto child = StartHelper({"hold-memory", "SM_VNEventLogger", "4096", "ready"});
    ASSERT_TRUE(ready && child);
    ASSERT_EQ(WaitOne(*ready, 20s), Signaled());
    child->Terminate(1);
    Finish(*child);
    SetLastError(0);
    // Open cannot make a fresh block as Create does, so a leftover one is reported as missing, and
    // the check after it shows that the file is removed as well.
    EXPECT_EQ(SharedMemory::Open(u"SM_VNEventLogger"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(Exists(u"SM_VNEventLogger"));
}

}  // namespace
}  // namespace platform
