// SPDX-License-Identifier: MIT
// The writer where the file system has its say: a file system that fills
// up, one that is read-only, an input that cannot be read, and the
// permission bits of what it writes. A folder of packs and inputs is compared
// whole before and after each failure: the old pack as it was, nothing beside
// it.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kvlpack/kvlpack.h>

#include "layout_pack.h"
#include "program_paths.h"
#include "test_support.h"
#include "tmpfs_mount.h"

using namespace kvltest;

namespace {

// A fresh folder for each test, removed after it.
class KvlWriterFs : public testing::Test {
public:
    void SetUp() override {
        m_Dir = MakeTempFolder("kvl-writer-fs-");
        ASSERT_FALSE(m_Dir.empty());
    }
    void TearDown() override { RemoveFolder(m_Dir); }

    std::string At(const std::string& s_Name) const { return m_Dir + "/" + s_Name; }

    static Tree Folder(const std::string& s_Dir) {
        return Snapshot(s_Dir, [](const std::string& s_Path) { return ReadFile(s_Path); });
    }

    std::string m_Dir;
    char m_Fault[1024] = {};
};

// From the same files under the same names in the same order, the writer
// and kvlpack write the same bytes, whatever the files hold.
TEST_F(KvlWriterFs, WritesWhatKvlpackWrites) {
    std::vector<std::string> a_Names = {"a.txt", "empty", "a.txt", std::string(128, 'n'), "large"};
    WriteFile(At("a.txt"), "abc\n");
    WriteFile(At("empty"), "");
    WriteFile(At(a_Names[3]), std::string("\0\1\2\xFF", 4));
    WriteFile(At("large"), std::string((5 << 20) + 7, 'l'));
    kvl_writer* p_Writer = kvl_writer_open(At("writer.kvl").c_str(), m_Fault, sizeof m_Fault);
    ASSERT_NE(p_Writer, nullptr) << m_Fault;
    for (const std::string& s_Name : a_Names)
        ASSERT_EQ(kvl_writer_add_file(p_Writer, s_Name.data(), s_Name.size(), At(s_Name).c_str()), 0)
            << kvl_writer_fault(p_Writer);
    ASSERT_EQ(kvl_writer_commit(p_Writer, m_Fault, sizeof m_Fault), 0) << m_Fault;

    RunSpec str_Spec;
    str_Spec.Program = c_KvlpackPath;
    str_Spec.Args = a_Names;
    str_Spec.Cwd = m_Dir;
    str_Spec.Out = At("stdout");
    str_Spec.Err = At("stderr");
    RunResult str_Run = kvltest::Run(str_Spec);
    ASSERT_EQ(str_Run.Status, 0) << str_Run.Err;
    EXPECT_EQ(ReadFile(At("writer.kvl")), ReadFile(At("out.kvl")));
}

// A file system that fills up fails the commit with the system's reason;
// the old pack stays whole and no part of the new one is left.
TEST_F(KvlWriterFs, FullFileSystemKeepsTheOldPack) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root";
    ASSERT_EQ(mkdir(At("small").c_str(), 0755), 0);
    TmpfsMount str_Small(At("small"), 0, "size=1m,mode=755");
    ASSERT_TRUE(str_Small.Mounted) << std::strerror(errno);
    std::string s_Pack = At("small/out.kvl");
    WriteFile(s_Pack, PackOf({{"old", "the old pack"}}));
    WriteFile(At("big"), std::string(3 << 20, 'b'));
    Tree a_Before = Folder(At("small"));

    for (bool b_FromFile : {false, true}) {
        SCOPED_TRACE(b_FromFile ? "from a file" : "from memory");
        kvl_writer* p_Writer = kvl_writer_open(s_Pack.c_str(), m_Fault, sizeof m_Fault);
        ASSERT_NE(p_Writer, nullptr) << m_Fault;
        std::string s_Bytes(2 << 20, 'm');
        ASSERT_EQ(b_FromFile ? kvl_writer_add_file(p_Writer, "big", 3, At("big").c_str())
                             : kvl_writer_add(p_Writer, "big", 3, s_Bytes.data(), s_Bytes.size()),
                  0);
        EXPECT_EQ(kvl_writer_commit(p_Writer, m_Fault, sizeof m_Fault), -1);
        EXPECT_EQ(std::string(m_Fault), "'" + s_Pack + "' can not be saved: No space left on device");
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_EQ(Folder(At("small")), a_Before);
    }
}

// A read-only file system is refused at open, with the system's reason.
TEST_F(KvlWriterFs, ReadOnlyFileSystemIsRefusedAtOpen) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root";
    ASSERT_EQ(mkdir(At("ro").c_str(), 0755), 0);
    TmpfsMount str_ReadOnly(At("ro"), MS_RDONLY);
    ASSERT_TRUE(str_ReadOnly.Mounted) << std::strerror(errno);
    std::string s_Pack = At("ro/out.kvl");
    EXPECT_EQ(kvl_writer_open(s_Pack.c_str(), m_Fault, sizeof m_Fault), nullptr);
    EXPECT_EQ(std::string(m_Fault), "'" + s_Pack + "' can not be written: Read-only file system");
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(Folder(At("ro")), Tree());
}

// An input that has become a folder by the commit cannot be read: the commit
// fails naming it, and the old pack stays as it was.
TEST_F(KvlWriterFs, InputThatCannotBeReadKeepsTheOldPack) {
    WriteFile(At("out.kvl"), "the old pack");
    WriteFile(At("input"), "12345");
    kvl_writer* p_Writer = kvl_writer_open(At("out.kvl").c_str(), m_Fault, sizeof m_Fault);
    ASSERT_NE(p_Writer, nullptr) << m_Fault;
    ASSERT_EQ(kvl_writer_add_file(p_Writer, "input", 5, At("input").c_str()), 0) << kvl_writer_fault(p_Writer);
    ASSERT_EQ(unlink(At("input").c_str()), 0);
    ASSERT_EQ(mkdir(At("input").c_str(), 0755), 0);
    // Where the system has no unnamed files the new pack is written under a
    // hidden name from the start, which must be gone after the failure.
    Tree a_Before = Folder(m_Dir);
    for (auto it = a_Before.begin(); it != a_Before.end();)
        it = it->first.rfind(".out.kvl.", 0) == 0 ? a_Before.erase(it) : std::next(it);
    EXPECT_EQ(kvl_writer_commit(p_Writer, m_Fault, sizeof m_Fault), -1);
    EXPECT_EQ(std::string(m_Fault),
              "'" + At("input") + "' can not be read whole: it is shorter than when it was added, or a read failed");
    EXPECT_EQ(Folder(m_Dir), a_Before);
}

// A new pack takes the permission bits of any new file under the umask, and
// the writer leaves the process's umask as it found it; a pack replaced keeps
// its old bits.
TEST_F(KvlWriterFs, PermissionBitsAreThoseOfANewFileOrTheOldOne) {
    mode_t u_Old = umask(027);
    kvl_writer* p_Writer = kvl_writer_open(At("new.kvl").c_str(), m_Fault, sizeof m_Fault);
    ASSERT_NE(p_Writer, nullptr) << m_Fault;
    EXPECT_EQ(kvl_writer_commit(p_Writer, m_Fault, sizeof m_Fault), 0) << m_Fault;
    EXPECT_EQ(umask(u_Old), 027U);
    struct stat str_Stat;
    ASSERT_EQ(stat(At("new.kvl").c_str(), &str_Stat), 0);
    EXPECT_EQ(str_Stat.st_mode & 07777, 0640U);

    WriteFile(At("old.kvl"), "old", 0604);
    ASSERT_EQ(chmod(At("old.kvl").c_str(), 0604), 0);
    p_Writer = kvl_writer_open(At("old.kvl").c_str(), m_Fault, sizeof m_Fault);
    ASSERT_NE(p_Writer, nullptr) << m_Fault;
    EXPECT_EQ(kvl_writer_commit(p_Writer, m_Fault, sizeof m_Fault), 0) << m_Fault;
    ASSERT_EQ(stat(At("old.kvl").c_str(), &str_Stat), 0);
    EXPECT_EQ(str_Stat.st_mode & 07777, 0604U);
    EXPECT_EQ(ReadFile(At("old.kvl")), PackOf({}));
}

}  // namespace
