// SPDX-License-Identifier: MIT
#include "extract_print.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <kvlpack/kvlpack.h>

#include "extract_file.h"
#include "extract_path.h"
#include "name_escape.h"
#include "pack_handle.h"
#include "unpack_messages.h"

namespace {

// What the reports need besides the report itself.
struct Said {
    const kvl_pack* Pack = nullptr;
    const Options* Run = nullptr;
    bool Removed = false;  // the leading part removed from names was said
};

// Says, once per pack, the leading part removed from the first name that
// lost one and is extracted (a path was made for it), so that no line speaks
// of removing what is then refused whole.
void SayRemoved(Said& str_Said, long i_Index) {
    if (str_Said.Removed)
        return;
    std::size_t u_Size = 0;
    const char* p_Name = kvl_name(str_Said.Pack, static_cast<std::size_t>(i_Index), &u_Size);
    ExtractPath str_Path = MapStoredName(p_Name, u_Size, c_WindowsNameRules);
    if (str_Path.Removed[0] == '\0')
        return;
    SayNamed("KVL:\tRemoving leading '", str_Path.Removed, "' from file names!\n");
    str_Said.Removed = true;
}

// Writes an extracted path on standard output, escaped as a listing is, or
// as made, ended by a zero byte, under -0.
void PutPath(const char* c_Path, bool b_Raw) {
    if (!b_Raw) {
        PutNamed(stdout, "", c_Path, std::strlen(c_Path), "\n");
        return;
    }
    std::fputs(c_Path, stdout);
    std::fputc('\0', stdout);
}

void Report(void* p_Said, long i_Index, kvl_outcome e_Outcome, const char* c_Path, const char* c_Reason) {
    Said& str_Said = *static_cast<Said*>(p_Said);
    if (i_Index >= 0 && c_Path != nullptr)
        SayRemoved(str_Said, i_Index);
    if (e_Outcome == KVL_EXTRACTED && c_Path != nullptr && str_Said.Run->Verbose)
        PutPath(c_Path, str_Said.Run->Raw);
    if (c_Reason != nullptr) {
        // What was listed before goes out before the line that follows it.
        if (str_Said.Run->Verbose)
            std::fflush(stdout);
        std::fprintf(stderr, "KVL:\t%s\n", c_Reason);
    }
}

}  // namespace

bool ExtractPack(PackFile32& str_File, const Options& str_Options) {
    kvl_pack* p_Pack = AdoptPackFile32(str_File);
    if (p_Pack == nullptr) {
        std::fputs("KVL:\tNot enough memory, aborting!\n", stderr);
        return false;
    }
    // kvlunpack's own temporary files go on Ctrl+C too.
    GuardExtractTemps();
    kvl_extract_options str_Extract = {};
    str_Extract.size = sizeof str_Extract;
    str_Extract.jobs = static_cast<unsigned>(str_Options.Workers);
    str_Extract.replace = str_Options.Overwrite ? 1 : 0;
    str_Extract.sync = str_Options.Sync ? 1 : 0;
    str_Extract.names = str_Options.Names;
    str_Extract.names_count = static_cast<std::size_t>(str_Options.NameCount);
    Said str_Said;
    str_Said.Pack = p_Pack;
    str_Said.Run = &str_Options;
    // The fault names the folder, escaped: four bytes for each of its own.
    std::size_t u_FaultSize = 4 * std::strlen(str_Options.Folder) + 64;
    char* c_Fault = static_cast<char*>(std::malloc(u_FaultSize));
    int i_Status = kvl_extract(p_Pack, str_Options.Folder, &str_Extract, Report, &str_Said, c_Fault,
                               c_Fault == nullptr ? 0 : u_FaultSize);
    if (i_Status < 0)
        std::fprintf(stderr, "KVL:\t%s\n", c_Fault == nullptr ? "Not enough memory, aborting!" : c_Fault);
    std::free(c_Fault);
    kvl_close(p_Pack);
    bool b_Written = !str_Options.Verbose || OutputWritten();
    return i_Status == 0 && b_Written;
}
