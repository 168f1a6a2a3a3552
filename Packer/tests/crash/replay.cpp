// SPDX-License-Identifier: MIT
// The replayer of the crash test: rebuilds a disk from the recorder's log (see
// recorder.cpp for its records). The log is cut at its flushes into epochs:
// epoch 0 is every write before the first flush, epoch k every write between
// flush k and flush k+1, the last epoch the writes after the last flush. A
// crash may leave, on top of every epoch before the current one, any subset of
// the current epoch's writes, in flight when it struck.
//
//   replay epochs LOG               one line per epoch: its number of writes
//   replay apply LOG IMAGE K        writes all of epoch K onto IMAGE
//   replay subset LOG IMAGE K SEED  writes a subset of epoch K, chosen by SEED
//                                   (neither empty nor whole where the epoch
//                                   has two writes or more), and prints it
//   replay fill SIZE SEED           SIZE pseudo-random bytes on standard output
//   replay classify FILE NEW        what FILE holds of the file NEW: "new"
//                                   (all of it), "empty", "zeros" (as long,
//                                   all zeros), "new with zero blocks" (as
//                                   long, each 4 KiB block NEW's or zeros) or
//                                   "other"
#include <fcntl.h>
#include <linux/falloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

const int c_HeadSize = 17;

struct LogRecord {
    char Kind;
    std::uint64_t Offset;
    std::uint64_t Length;
    const unsigned char* Data;  // the bytes of a 'W', else null
};

std::uint64_t GetLe64(const unsigned char* p_At) {
    std::uint64_t u_Value = 0;
    for (int i = 7; i >= 0; --i)
        u_Value = (u_Value << 8) | p_At[i];
    return u_Value;
}

[[noreturn]] void Fail(const std::string& str_Why) {
    fprintf(stderr, "replay: %s\n", str_Why.c_str());
    exit(1);
}

// Maps the whole log and cuts it into epochs of writes; a truncated or
// unknown record fails the run.
std::vector<std::vector<LogRecord>> ReadEpochs(const char* c_Log) {
    int h_Log = open(c_Log, O_RDONLY | O_CLOEXEC);
    struct stat str_Stat;
    if (h_Log < 0 || fstat(h_Log, &str_Stat) != 0)
        Fail(std::string("cannot open ") + c_Log);
    std::uint64_t u_Size = static_cast<std::uint64_t>(str_Stat.st_size);
    const unsigned char* p_Log = nullptr;
    if (u_Size > 0) {
        void* p_Map = mmap(nullptr, u_Size, PROT_READ, MAP_PRIVATE, h_Log, 0);
        if (p_Map == MAP_FAILED)
            Fail(std::string("cannot map ") + c_Log);
        p_Log = static_cast<const unsigned char*>(p_Map);
    }
    close(h_Log);
    std::vector<std::vector<LogRecord>> v_Epochs(1);
    std::uint64_t u_At = 0;
    while (u_At < u_Size) {
        if (u_Size - u_At < c_HeadSize)
            Fail("the log ends inside a record");
        LogRecord str_Record = {static_cast<char>(p_Log[u_At]), GetLe64(p_Log + u_At + 1), GetLe64(p_Log + u_At + 9),
                                nullptr};
        u_At += c_HeadSize;
        if (str_Record.Kind == 'F') {
            v_Epochs.emplace_back();
            continue;
        }
        if (str_Record.Kind == 'W') {
            if (u_Size - u_At < str_Record.Length)
                Fail("the log ends inside a write");
            str_Record.Data = p_Log + u_At;
            u_At += str_Record.Length;
        } else if (str_Record.Kind != 'Z') {
            Fail("the log holds an unknown record");
        }
        v_Epochs.back().push_back(str_Record);
    }
    return v_Epochs;
}

void ApplyRecord(int h_Image, const LogRecord& str_Record) {
    if (str_Record.Kind == 'Z') {
        if (fallocate(h_Image, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(str_Record.Offset),
                      static_cast<off_t>(str_Record.Length)) != 0)
            Fail("cannot zero a range of the image");
        return;
    }
    std::uint64_t u_Done = 0;
    while (u_Done < str_Record.Length) {
        ssize_t i_Put = pwrite(h_Image, str_Record.Data + u_Done, str_Record.Length - u_Done,
                               static_cast<off_t>(str_Record.Offset + u_Done));
        if (i_Put <= 0)
            Fail("cannot write the image");
        u_Done += static_cast<std::uint64_t>(i_Put);
    }
}

int OpenImage(const char* c_Image) {
    int h_Image = open(c_Image, O_RDWR | O_CLOEXEC);
    if (h_Image < 0)
        Fail(std::string("cannot open ") + c_Image);
    return h_Image;
}

void CloseImage(int h_Image) {
    if (fsync(h_Image) != 0 || close(h_Image) != 0)
        Fail("cannot finish the image");
}

std::size_t EpochNumber(const std::vector<std::vector<LogRecord>>& v_Epochs, const char* c_Number) {
    char* p_End = nullptr;
    unsigned long long u_Number = strtoull(c_Number, &p_End, 10);
    if (*c_Number == '\0' || *p_End != '\0' || u_Number >= v_Epochs.size())
        Fail(std::string("no epoch ") + c_Number);
    return static_cast<std::size_t>(u_Number);
}

// A subset as a mask of the epoch's writes, the same for the same seed on any
// machine (the engine's output is fixed by the standard; no distribution is used).
std::vector<bool> ChooseSubset(std::size_t u_Count, std::uint64_t u_Seed, std::size_t u_Epoch) {
    std::mt19937_64 g_Engine(u_Seed * 1000003U + u_Epoch);
    std::vector<bool> v_Mask(u_Count);
    for (int i_Try = 0; i_Try < 1000; ++i_Try) {
        std::size_t u_Taken = 0;
        for (std::size_t i = 0; i < u_Count; ++i) {
            v_Mask[i] = (g_Engine() >> 63) != 0;
            u_Taken += v_Mask[i] ? 1 : 0;
        }
        if (u_Count < 2 || (u_Taken > 0 && u_Taken < u_Count))
            return v_Mask;
    }
    Fail("no subset found");
}

std::vector<unsigned char> ReadWhole(const char* c_Path) {
    FILE* p_File = fopen(c_Path, "rbe");
    if (p_File == nullptr)
        Fail(std::string("cannot open ") + c_Path);
    std::vector<unsigned char> v_Bytes;
    unsigned char a_Block[1 << 16];
    size_t u_Got;
    while ((u_Got = fread(a_Block, 1, sizeof a_Block, p_File)) > 0)
        v_Bytes.insert(v_Bytes.end(), a_Block, a_Block + u_Got);
    if (ferror(p_File) != 0 || fclose(p_File) != 0)
        Fail(std::string("cannot read ") + c_Path);
    return v_Bytes;
}

const char* Classify(const char* c_File, const char* c_New) {
    const std::vector<unsigned char> v_File = ReadWhole(c_File);
    const std::vector<unsigned char> v_New = ReadWhole(c_New);
    if (v_File == v_New)
        return "new";
    if (v_File.empty())
        return "empty";
    if (v_File.size() != v_New.size())
        return "other";
    const std::size_t c_Block = 4096;
    bool b_AnyNew = false;
    for (std::size_t u_At = 0; u_At < v_File.size(); u_At += c_Block) {
        std::size_t u_End = std::min(u_At + c_Block, v_File.size());
        bool b_Zeros = true;
        for (std::size_t i = u_At; i < u_End && b_Zeros; ++i)
            b_Zeros = v_File[i] == 0;
        if (b_Zeros)
            continue;
        if (!std::equal(v_File.begin() + static_cast<std::ptrdiff_t>(u_At),
                        v_File.begin() + static_cast<std::ptrdiff_t>(u_End),
                        v_New.begin() + static_cast<std::ptrdiff_t>(u_At)))
            return "other";
        b_AnyNew = true;
    }
    return b_AnyNew ? "new with zero blocks" : "zeros";
}

}  // namespace

int main(int i_Argc, char** a_Argv) {
    std::string str_Command = i_Argc > 1 ? a_Argv[1] : "";
    if (str_Command == "epochs" && i_Argc == 3) {
        for (const auto& v_Epoch : ReadEpochs(a_Argv[2]))
            printf("%zu\n", v_Epoch.size());
        return fflush(stdout) == 0 ? 0 : 1;
    }
    if (str_Command == "apply" && i_Argc == 5) {
        auto v_Epochs = ReadEpochs(a_Argv[2]);
        int h_Image = OpenImage(a_Argv[3]);
        for (const LogRecord& str_Record : v_Epochs[EpochNumber(v_Epochs, a_Argv[4])])
            ApplyRecord(h_Image, str_Record);
        CloseImage(h_Image);
        return 0;
    }
    if (str_Command == "subset" && i_Argc == 6) {
        auto v_Epochs = ReadEpochs(a_Argv[2]);
        std::size_t u_Epoch = EpochNumber(v_Epochs, a_Argv[4]);
        const auto& v_Epoch = v_Epochs[u_Epoch];
        std::vector<bool> v_Mask = ChooseSubset(v_Epoch.size(), strtoull(a_Argv[5], nullptr, 10), u_Epoch);
        int h_Image = OpenImage(a_Argv[3]);
        std::string str_Chosen;
        for (std::size_t i = 0; i < v_Epoch.size(); ++i) {
            if (!v_Mask[i])
                continue;
            ApplyRecord(h_Image, v_Epoch[i]);
            str_Chosen += (str_Chosen.empty() ? "" : ",") + std::to_string(i);
        }
        CloseImage(h_Image);
        printf("writes %s of %zu\n", str_Chosen.c_str(), v_Epoch.size());
        return fflush(stdout) == 0 ? 0 : 1;
    }
    if (str_Command == "fill" && i_Argc == 4) {
        std::uint64_t u_Left = strtoull(a_Argv[2], nullptr, 10);
        std::mt19937_64 g_Engine(strtoull(a_Argv[3], nullptr, 10));
        std::vector<unsigned char> v_Block(1 << 16);
        while (u_Left > 0) {
            for (std::size_t i = 0; i < v_Block.size(); i += 8) {
                std::uint64_t u_Word = g_Engine();
                for (int j = 0; j < 8; ++j)
                    v_Block[i + j] = static_cast<unsigned char>(u_Word >> (8 * j));
            }
            std::size_t u_Now = u_Left < v_Block.size() ? static_cast<std::size_t>(u_Left) : v_Block.size();
            if (fwrite(v_Block.data(), 1, u_Now, stdout) != u_Now)
                Fail("cannot write standard output");
            u_Left -= u_Now;
        }
        return fflush(stdout) == 0 ? 0 : 1;
    }
    if (str_Command == "classify" && i_Argc == 4) {
        printf("%s\n", Classify(a_Argv[2], a_Argv[3]));
        return fflush(stdout) == 0 ? 0 : 1;
    }
    fprintf(stderr,
            "usage: replay classify FILE NEW | epochs LOG | apply LOG IMAGE K | subset LOG IMAGE K SEED | fill SIZE "
            "SEED\n");
    return 2;
}
