// libtravisk.so exports every function and data item of its interface under
// its exact name (misspellings included) and nothing else of its own.

#include "tests/travisk/E2ETestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <set>
#include <sstream>
#include <string>

namespace {

// The names must match exactly, misspellings such as GetCapVideoWhith and GetcapVideoTop included.
const char* const kFunctions[] = {
    "StartCapture",
    "StopCapture",
    "PausedCap",
    "ScreenToBmp",
    "GetCaptureFrameRate",
    "SetCaptureFrameRate",
    "GetCompressKeyFrame",
    "SetCompressKeyFrame",
    "GetPlayRate",
    "SetPlayRate",
    "GetIsCaptureAudio",
    "SetIsCaptureAudio",
    "GetIsCaptureCur",
    "SetIsCaptureCur",
    "GetFileNameFull",
    "SetFileNameFull",
    "SetCapturehwnd",
    "GetAudioCode",
    "SetAudioCode",
    "GetCapVideoWhith",
    "GetCapVideoHigth",
    "GetCapVideoLeft",
    "GetcapVideoTop",
    "SetCapVideoRect",
    "SetAudioFormat",
    "GetAudioFormatIndex",
    "GetAudioFormatStr",
    "GetVideoCodeIndex",
    "SetVideoCodeIndex",
    "GetVideoCodeStr",
    "VCMConfigDlg",
    "SetDefautVideoCodec",
    "LanguageSet_MSGBOX_INFO",
    "LanguageSet_MSGBOX_TITLE",
};
const char* const kData[] = {
    "CompkeyFrame",      "dwVideoRate",   "m_AudioFormatIndex", "m_avi_FPS",
    "m_bCapAUdio",       "m_bCaputerCur", "m_pStrFileNameFull", "m_uAudioCodeIndex",
    "m_uVideoCodeIndex", "uCapHight",     "uCapLeft",           "uCapTop",
    "uCapWhith",
};
// These are names exported beyond the interface list, and both tests expect them.
const char* const kAdditions[] = {"GetCaptureLastError", "GetCaptureLastErrorStr"};

std::string libraryPath()
{
    // TRAVISK_LIBRARY overrides the path; otherwise the bare name is found through the dynamic
    // loader's search path.
    const char* path = std::getenv("TRAVISK_LIBRARY");
    return path ? path : "libtravisk.so";
}

} // namespace

TEST(ExportsSymbols, EveryNameOfTheInterfaceResolves)
{
    // If a name is dropped from or added to either list, the build fails at these counts.
    static_assert(std::size(kFunctions) == 34);
    static_assert(std::size(kData) == 13);
    // RTLD_NOW resolves every symbol at load time, so an unresolved dependency fails here with
    // dlerror's text.
    void* library = dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name : kFunctions)
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    for (const char* name : kData)
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    for (const char* name : kAdditions)
        EXPECT_NE(dlsym(library, name), nullptr) << name;

    // The data items are the settings themselves.
    auto* rate = static_cast<int32_t*>(dlsym(library, "m_avi_FPS"));
    // dlsym returns a plain pointer, so the cast to the function type is needed before the call.
    auto* getRate = reinterpret_cast<int32_t (*)()>(dlsym(library, "GetCaptureFrameRate"));
    ASSERT_TRUE(rate && getRate);
    // The variable and the getter read the same storage, so both show the initial rate of 10.
    EXPECT_EQ(*rate, 10);
    EXPECT_EQ(getRate(), 10);
    dlclose(library);
}

TEST(ExportsSymbols, NothingElseIsExported)
{
    // nm lists only the defined dynamic symbols, one per line as address, type letter and name.
    const auto symbols = quorvid::test::runProgram({"nm", "-D", "--defined-only", libraryPath()});
    ASSERT_EQ(symbols.exitCode, 0);
    const std::string& out = symbols.out;
    std::set<std::string> expected(std::begin(kFunctions), std::end(kFunctions));
    expected.insert(std::begin(kData), std::end(kData));
    expected.insert(std::begin(kAdditions), std::end(kAdditions));
    std::set<std::string> exported;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string address, type, name;
        // A line with fewer than three fields leaves name empty.
        fields >> address >> type >> name;
        if (name.empty() || type == "A")
            continue; // version nodes
        exported.insert(name);
    }
    // Comparing sets catches both a missing name and an extra one; order and duplicates are
    // ignored.
    EXPECT_EQ(exported, expected);
}
