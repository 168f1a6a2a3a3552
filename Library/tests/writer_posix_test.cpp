// SPDX-License-Identifier: MIT
// The writer on what POSIX systems have and Windows has not: a FIFO at the
// path, a path through a file, and the system's errno after a refusal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include <kvlpack/kvlpack.h>

namespace fs = std::filesystem;

namespace {

class KvlWriterPosix : public testing::Test {
public:
    void SetUp() override {
        std::string s_Template = (fs::temp_directory_path() / "kvl-writer-posix-XXXXXX").string();
        ASSERT_NE(mkdtemp(s_Template.data()), nullptr);
        m_Dir = s_Template;
    }
    void TearDown() override {
        std::error_code u_Error;
        fs::remove_all(m_Dir, u_Error);
    }
    std::string At(const std::string& s_Name) const { return (m_Dir / s_Name).string(); }

    fs::path m_Dir;
    char m_Fault[1024] = {};
};

struct RefusalCase {
    const char* Name;
    const char* Path;  // below the test's folder, which holds the FIFO "fifo" and the file "plain"
    const char* Reason;
    int Errno;
};

const RefusalCase c_Refusals[] = {
    // A FIFO that no reader has open would block the open without end.
    {"FifoWithoutReader", "fifo", "it is a FIFO that no reader has open", ENXIO},
    {"PathThroughAFile", "plain/x.kvl", "Not a directory", ENOTDIR},
    {"MissingFolder", "none/x.kvl", "No such file or directory", ENOENT},
};

// Each path refused at once, with the system's words and errno, and nothing
// changed in the folder.
TEST_F(KvlWriterPosix, RefusesAtOnceWithTheSystemsError) {
    ASSERT_EQ(mkfifo(At("fifo").c_str(), 0644), 0);
    std::ofstream(At("plain")) << "a file";
    for (const RefusalCase& str_Case : c_Refusals) {
        SCOPED_TRACE(str_Case.Name);
        std::string s_Path = At(str_Case.Path);
        errno = 0;
        EXPECT_EQ(kvl_writer_open(s_Path.c_str(), m_Fault, sizeof m_Fault), nullptr);
        EXPECT_EQ(errno, str_Case.Errno);
        EXPECT_EQ(std::string(m_Fault), "'" + s_Path + "' can not be written: " + str_Case.Reason);
    }
    errno = EINVAL;
    EXPECT_EQ(kvl_writer_open("", m_Fault, sizeof m_Fault), nullptr);
    EXPECT_EQ(errno, 0) << "the writer's own fault";
    EXPECT_EQ(std::distance(fs::directory_iterator(m_Dir), fs::directory_iterator()), 2);
}

// A FIFO that a reader has open is written in place, as kvlpack writes it.
TEST_F(KvlWriterPosix, WritesAFifoThatIsRead) {
    ASSERT_EQ(mkfifo(At("fifo").c_str(), 0644), 0);
    int h_Reader = open(At("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(h_Reader, 0);
    kvl_writer* p_Writer = kvl_writer_open(At("fifo").c_str(), m_Fault, sizeof m_Fault);
    ASSERT_NE(p_Writer, nullptr) << m_Fault;
    ASSERT_EQ(kvl_writer_add(p_Writer, "a", 1, "abc", 3), 0);
    ASSERT_EQ(kvl_writer_commit(p_Writer, m_Fault, sizeof m_Fault), 0) << m_Fault;
    char a_Read[256];
    ssize_t i_Read = read(h_Reader, a_Read, sizeof a_Read);
    close(h_Reader);
    EXPECT_EQ(i_Read, 20 + 136 + 3);
    EXPECT_EQ(std::string(a_Read + i_Read - 3, 3), "abc");
}

}  // namespace
