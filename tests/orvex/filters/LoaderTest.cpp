// Loading the program's filter library: one image written once and shared by
// every filter, registered with GStreamer in this process only, gone with the
// process; exports limited to the factories and the plugin descriptor.
#include "tests/orvex/filters/LoaderTestSupport.h"

#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/Reports.h"
#include "orvex/runtime/Startup.h"
#include "orvex/runtime/TempFiles.h"
#include "platform/shell/ChildProcess.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

using namespace quorvid::orvex;
using namespace quorvid::orvex::filters;
using namespace quorvid::orvex::filters::test;

namespace {

// Splits child output into key=value pairs at the first '=' of each line. Lines without '=' are
// dropped, and a repeated key keeps its last value; for example "file=/a=b" gives key "file" and
// value "/a=b".
std::map<std::string, std::string> ParseLines(const std::string& Output)
{
    std::map<std::string, std::string> Values;
    std::istringstream In(Output);
    std::string Line;
    while (std::getline(In, Line))
        if (const auto Eq = Line.find('='); Eq != std::string::npos)
            Values[Line.substr(0, Eq)] = Line.substr(Eq + 1);
    return Values;
}

// Two grabbers of different kinds are created from one image. The library must be written once but
// counted as used twice, and each handler must still get its own control block.
TEST_F(LoaderTest, TwoGrabbersShareOneRegisteredLibrary)
{
    TFilterHandler Frames;
    TFilterHandler Samples;
    ASSERT_TRUE(CreateGrabber(Engine.get(), GRB_RGB, "TOrvex", Frames, TorvexFilterImage)) << LoggedText();
    ASSERT_TRUE(CreateGrabber(Engine.get(), GRB_Sample, "TOrvexNM", Samples, TorvexFilterImage))
        << LoggedText();
    EXPECT_TRUE(Reports().empty());
    EXPECT_EQ(FilterImageWriteCount(), 1);
    EXPECT_EQ(FilterLibraryUseCount(), 2);

    // The modifying export for kind 8, the other one below it.
    EXPECT_STREQ(G_OBJECT_TYPE_NAME(Frames.Filter()), "TorvexGrabber");
    EXPECT_STREQ(G_OBJECT_TYPE_NAME(Samples.Filter()), "TorvexGrabberNM");
    ASSERT_NE(Frames.Block(), nullptr);
    ASSERT_NE(Samples.Block(), nullptr);
    // Each filter has a separate control block, so a setting written through one handler cannot
    // reach the other.
    EXPECT_NE(Frames.Block(), Samples.Block());
    const GrabberControlBlock& B = *Frames.Block();
    // The fields are read through TorvexLoad and compared with the values the block holds right
    // after creation.
    EXPECT_EQ(TorvexLoad(B.Version), 7035);
    EXPECT_EQ(TorvexLoad(B.DibBufferCount), 1);
    EXPECT_EQ(TorvexLoad(B.AcceptAnyRGB), 1);
    EXPECT_EQ(TorvexLoad(B.RGBFormat), fgf_Default);
    EXPECT_EQ(Frames.Kind(), GRB_RGB);

    // Registered in this process: the factories exist, their plugin has no file
    // the registry could cache.
    for (const char* Name : {kTorvexGrabberFactory, kTorvexGrabberNoModifyFactory}) {
        // gst_element_factory_find and gst_plugin_feature_get_plugin each return a new reference,
        // which is why both are unreferenced before the next name.
        GstElementFactory* Factory = gst_element_factory_find(Name);
        ASSERT_NE(Factory, nullptr) << Name;
        GstPlugin* Plugin = gst_plugin_feature_get_plugin(GST_PLUGIN_FEATURE(Factory));
        ASSERT_NE(Plugin, nullptr);
        // A plugin registered from inside the process has no file name, so the registry has
        // nothing on disk to record for it.
        EXPECT_EQ(gst_plugin_get_filename(Plugin), nullptr);
        gst_object_unref(Plugin);
        gst_object_unref(Factory);
    }

    // Releasing a handler only counts; the library stays for later filters.
    Samples.Release();
    EXPECT_EQ(FilterLibraryUseCount(), 1);
    EXPECT_TRUE(FilterLibraryLoaded());
    // The released handler is reused for another kind of grabber. The image is not written again,
    // because the loaded library is still in place.
    ASSERT_TRUE(CreateGrabber(Engine.get(), GRB_Clear, "TOrvexNM", Samples, TorvexFilterImage));
    EXPECT_EQ(FilterImageWriteCount(), 1);
}

// Asking the library for an export it does not have must fail with exactly one e_load_filter
// report and a log line that names the missing export.
TEST_F(LoaderTest, MissingExportIsReportedAndLaterCreationsStillWork)
{
    TFilterHandler Handler;
    EXPECT_FALSE(LoadLocalFilter(Engine.get(), kFilterTempTag, "TOrvexTransform", Handler,
                                 "CreateLocalNoSuchInstance", TorvexFilterImage));
    // After a failed load the handler stays uncreated, so the same handler can take the next load
    // below.
    EXPECT_FALSE(Handler.Created());
    const auto R = Reports();
    ASSERT_EQ(R.size(), 1u);
    EXPECT_EQ(R[0].first, e_load_filter);
    EXPECT_EQ(R[0].second, "ERROR|cannot load filter TOrvexTransform");
    EXPECT_NE(LoggedText().find("no export CreateLocalNoSuchInstance"), std::string::npos) << LoggedText();

    // A real export into the same handler now succeeds, so the earlier failure left nothing behind
    // that blocks later creations.
    EXPECT_TRUE(
        LoadLocalFilter(Engine.get(), kFilterTempTag, "TOrvex", Handler, kGrabberExport, TorvexFilterImage));
    EXPECT_NE(QueryGrabberControl(Handler.Unknown()), nullptr);
}

// For each export, the element must come from the factory that FactoryNameOfExport maps it to and
// must expose that export's control interface. queryInterface returns the interface itself for its
// own IID, the handler's IUnknown for TORVEX_IID_UNKNOWN, and null for every other case's IID.
TEST_F(LoaderTest, EveryFilterComesFromItsExportWithItsControlInterface)
{
    struct TCase {
        const char* Export;
        const char* Iid;
    };
    const TCase Cases[] = {
        {kGrabberExport, IID_IGrabberControl},     {kGrabberNoModifyExport, IID_IGrabberControl},
        {kTransformExport, IID_ITransformControl}, {kPushSourceExport, IID_IPushSourceControl},
        {kClockExport, IID_IClockRateControl},     {kRawWriterExport, IID_IFileSinkFilter},
    };
    // Keeps Cases in step with kLocalFilterNames, so a filter added to the library without a case
    // here fails the test.
    ASSERT_EQ(std::size(Cases), std::size(kLocalFilterNames));
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Export);
        TFilterHandler Handler;
        ASSERT_TRUE(
            LoadLocalFilter(Engine.get(), kFilterTempTag, "filter", Handler, C.Export, TorvexFilterImage))
            << LoggedText();
        GstElementFactory* Factory = gst_element_get_factory(static_cast<GstElement*>(Handler.Filter()));
        ASSERT_NE(Factory, nullptr);
        EXPECT_STREQ(GST_OBJECT_NAME(Factory), FactoryNameOfExport(C.Export));
        EXPECT_NE(QueryControlInterface(Handler.Unknown(), C.Iid), nullptr);
        // Every interface answers for the others' IIDs with null, for its own
        // and IUnknown's with itself.
        auto* Own = static_cast<TorvexUnknown*>(QueryControlInterface(Handler.Unknown(), C.Iid));
        EXPECT_EQ(Own->queryInterface(Own, C.Iid), Own);
        EXPECT_EQ(Own->queryInterface(Own, TORVEX_IID_UNKNOWN), Handler.Unknown());
        // Both grabber cases use IID_IGrabberControl, so the skip compares IID texts and not
        // cases; otherwise a grabber would be expected to answer null for its own IID.
        for (const TCase& Other : Cases) {
            if (std::string(Other.Iid) != C.Iid) {
                EXPECT_EQ(Own->queryInterface(Own, Other.Iid), nullptr) << Other.Iid;
            }
        }
    }
    // Six filters have been loaded, yet the image has still been written only once.
    EXPECT_EQ(FilterImageWriteCount(), 1);

    // The clock filter's clock, ready for gst_pipeline_use_clock.
    TFilterHandler Clock;
    ASSERT_TRUE(LoadLocalFilter(Engine.get(), kFilterTempTag, "TOrvexCustClck", Clock, kClockExport,
                                TorvexFilterImage));
    // The test releases the returned clock with gst_object_unref, so FilterClock hands the caller
    // a reference.
    void* Provided = FilterClock(Clock.Filter());
    ASSERT_NE(Provided, nullptr);
    EXPECT_TRUE(GST_IS_CLOCK(Provided));
    gst_object_unref(Provided);
    EXPECT_EQ(FilterClock(nullptr), nullptr);
    EXPECT_STREQ(FactoryNameOfExport("CreateLocalNoSuchInstance"), "");
}

// Lists the symbols the built library defines with nm -D --defined-only, reading three tokens
// (address, type, name) per line. Set equality means that any extra exported symbol, or a missing
// factory, fails the test.
TEST_F(LoaderTest, LibraryExportsOnlyItsFactoriesAndTheDescriptor)
{
    const auto Nm = quorvid::platform::findExecutable("nm");
    ASSERT_TRUE(Nm.has_value());
    const auto Run = quorvid::platform::runProgram({Nm->string(), "-D", "--defined-only", TORVEX_LIBRARY});
    ASSERT_TRUE(Run.succeeded()) << Run.errors;
    std::set<std::string> Names;
    std::istringstream In(Run.output);
    std::string Address, Type, Name;
    while (In >> Address >> Type >> Name)
        Names.insert(Name);
    std::set<std::string> Expected{"gst_plugin_torvex_get_desc"};
    for (const TLocalFilterName& Filter : kLocalFilterNames)
        Expected.insert(Filter.Export);
    // Seven names: the six from kLocalFilterNames plus the descriptor. A duplicated export in the
    // table would shrink the set and fail here.
    EXPECT_EQ(Expected.size(), 7u);
    EXPECT_EQ(Names, Expected);
}

// gst-inspect-1.0 finds the library through GST_PLUGIN_PATH, which points at the library's folder,
// and writes to a registry file under Home. Both variables are restored before the first assert,
// so a failure does not leave them changed for later tests.
TEST_F(LoaderTest, BuildTreeLibraryServesGstInspect)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP()
        << "runs once, in the plain build: gst-inspect-1.0 cannot load a library built with a sanitizer";
#endif
    const auto Inspect = quorvid::platform::findExecutable("gst-inspect-1.0");
    ASSERT_TRUE(Inspect.has_value());
    ::setenv("GST_PLUGIN_PATH", fs::path(TORVEX_LIBRARY).parent_path().c_str(), 1);
    const std::string Before = std::getenv("GST_REGISTRY");
    ::setenv("GST_REGISTRY", (Home / "inspect-registry.bin").c_str(), 1);
    const auto Run = quorvid::platform::runProgram({Inspect->string(), kTorvexGrabberNoModifyFactory});
    ::setenv("GST_REGISTRY", Before.c_str(), 1);
    ::unsetenv("GST_PLUGIN_PATH");
    ASSERT_TRUE(Run.succeeded()) << Run.output << Run.errors;
    EXPECT_NE(Run.output.find("TOrvexNM"), std::string::npos) << Run.output;
    EXPECT_NE(Run.output.find("control-interface"), std::string::npos);
}

// Creating a grabber must not add the in-process plugin to the registry file that GST_REGISTRY
// names.
TEST_F(LoaderTest, NoRegistryCacheIsWritten)
{
    TFilterHandler Handler;
    ASSERT_TRUE(CreateGrabber(Engine.get(), GRB_RGB, "TOrvex", Handler, TorvexFilterImage));
    // The registry of this test (GST_REGISTRY) exists, written by GStreamer's
    // own start-up, and knows nothing of the library.
    const char* Registry = std::getenv("GST_REGISTRY");
    ASSERT_NE(Registry, nullptr);
    ASSERT_TRUE(fs::exists(Registry));
    EXPECT_EQ(quorvid::test::readFile(Registry).find("torvex"), std::string::npos);
}

TEST_F(LoaderTest, ImageIsWrittenOnceIntoThePrivateFolderAndGoesWithTheProcess)
{
    // The loader child runs in its own process, prints key=value lines and exits normally. The
    // test checks what the child reported and what it left on disk.
    const auto Run = quorvid::platform::runProgram({LOADER_CHILD, "exit"});
    ASSERT_TRUE(Run.succeeded()) << Run.output << Run.errors;
    auto Values = ParseLines(Run.output);
    EXPECT_EQ(Values["loaded"], "1");
    EXPECT_EQ(Values["writes"], "1");
    EXPECT_EQ(Values["uses"], "2");
    // The reported mode must be octal 700: read, write and execute for the owner only.
    EXPECT_EQ(Values["mode"], "700");
    const fs::path File = Values["file"];
    EXPECT_EQ(File.filename().string().rfind("v~f", 0), 0u) << File;
    // The image sits in a per-process folder, one level below the private temporary root.
    EXPECT_EQ(File.parent_path().parent_path(), PrivateTempRoot());
    EXPECT_FALSE(fs::exists(File.parent_path())) << "the private folder outlived the process";
}

// Runs the child in "hold" mode, with its stdout sent to a pipe. The test reads until the "mode="
// key has arrived and then sends SIGKILL, so none of the child's exit-time removal runs.
TEST_F(LoaderTest, KilledProcessLeavesItsFolderToTheNextStart)
{
    // The child holds its folder until it is killed.
    int Out[2];
    ASSERT_EQ(::pipe(Out), 0);
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        ::dup2(Out[1], 1);
        ::close(Out[0]);
        ::close(Out[1]);
        ::execl(LOADER_CHILD, LOADER_CHILD, "hold", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(Out[1]);
    std::string Output;
    char Buffer[512];
    ssize_t N;
    // The loop also stops at end of pipe or on a read error, so a child that dies early cannot
    // keep the test waiting.
    while (Output.find("mode=") == std::string::npos && (N = ::read(Out[0], Buffer, sizeof Buffer)) > 0)
        Output.append(Buffer, static_cast<std::size_t>(N));
    ::close(Out[0]);
    ::kill(Child, SIGKILL);
    int Status = 0;
    ::waitpid(Child, &Status, 0);

    auto Values = ParseLines(Output);
    ASSERT_EQ(Values["loaded"], "1") << Output;
    const fs::path Folder = fs::path(Values["file"]).parent_path();
    // The lock file is still there because the killed child never removed its own folder.
    EXPECT_TRUE(fs::exists(Folder / ".lock"));
    // Start-up removes folders whose process has ended, and only those.
    CleanupTempFiles();
    EXPECT_FALSE(fs::exists(Folder));
}

TEST_F(LoaderTest, NoexecTemporaryFolderLoadsFromSealedMemory)
{
    // Exit code 77 from the child means a private noexec mount could not be made, and the test is
    // then skipped.
    const auto Run = quorvid::platform::runProgram({LOADER_CHILD, "noexec", (Home / "noexec").string()});
    if (Run.exitCode == 77)
        GTEST_SKIP() << "this machine does not allow a private noexec mount";
    ASSERT_TRUE(Run.succeeded()) << Run.output << Run.errors;
    auto Values = ParseLines(Run.output);
    EXPECT_EQ(Values["loaded"], "1");
    // With the temporary folder mounted noexec, the library is loaded from a memfd instead of a
    // file, and stderr must carry the "refused to map" line.
    EXPECT_EQ(Values["file"], "memfd:v~f");
    EXPECT_NE(Run.errors.find("refused to map"), std::string::npos) << Run.errors;
}

} // namespace
