// The raw writer: every buffer's bytes in order and nothing else; the file
// emptied only at the first open after a new name, so a stop and a run
// append; a full disk is an error on the bus and the writer leaves stopping
// to the application; names it refuses.
#include "tests/orvex/filters/ElementTestSupport.h"
#include "tests/support/TempDir.h"

#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace quorvid::orvex::filters::test;
using quorvid::test::readFile;

namespace {

// Fixture for the raw-writer tests. SetUp asserts that the plugin loads, so a test stops before
// any element is made if it is missing, and each test gets its own temporary folder in Dir.
class RawWriter : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(LoadTorvexPlugin()); }
    quorvid::test::TempDir Dir;
};

// A writer named before it starts, fed from the test's thread.
struct TWriter {
    // The writer element, created from the raw-writer factory and then handed to the harness built
    // on its "sink" pad.
    GstElement* Element = nullptr;
    // The file-naming interface looked up on Element; tests call SetFileName and GetCurFile
    // through it.
    IFileSinkFilter* Control = nullptr;
    GstHarness* H = nullptr;

    // The name is set before the harness is built, so a named writer already knows its file when
    // the first buffer arrives. An empty name leaves the writer unnamed, for tests that name it
    // later or check that buffers are dropped.
    explicit TWriter(const std::string& FileName)
    {
        Element = gst_element_factory_make(kTorvexRawWriterFactory, nullptr);
        Control = InterfaceOf<IFileSinkFilter>(Element, IID_IFileSinkFilter);
        if (!FileName.empty()) {
            EXPECT_EQ(Control->SetFileName(Control, FileName.c_str(), nullptr), TORVEX_S_OK);
        }
        H = gst_harness_new_with_element(Element, "sink", nullptr);
        // The harness sends caps ahead of any buffer; plain octet-stream caps carry no format,
        // only bytes.
        gst_harness_set_src_caps_str(H, "application/octet-stream");
    }
    ~TWriter() { gst_harness_teardown(H); }
    TWriter(const TWriter&) = delete;
    TWriter& operator=(const TWriter&) = delete;

    GstFlowReturn Write(const std::string& Bytes) const
    {
        // Copies the string's bytes into a new buffer and pushes it, returning the writer's flow
        // result, e.g. GST_FLOW_ERROR when a write fails.
        return gst_harness_push(H, gst_buffer_new_memdup(Bytes.data(), Bytes.size()));
    }
    // Stop (the file closes) and run again.
    void StopAndRun() const
    {
        // Going down to READY must finish at once. Going to PLAYING may complete later, so only
        // failure is ruled out there.
        ASSERT_EQ(gst_element_set_state(Element, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
        ASSERT_NE(gst_element_set_state(Element, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        // Dropping to READY deactivates the pads, which clears the caps event sent earlier, so
        // caps are sent again before the next push.
        gst_harness_set_src_caps_str(H, "application/octet-stream");
    }
};

// Three buffers, one of them 10000 bytes, then a stop and run, then one more buffer. The file must
// hold them all back to back, so reopening after a stop appends instead of emptying.
TEST_F(RawWriter, BytesInOrderAndStopThenRunAppends)
{
    const auto File = Dir / "capture.mpg";
    {
        // W lives in an inner scope so the harness teardown closes the file before it is read.
        TWriter W(File.string());
        const std::string Parts[] = {"first ", "second ", std::string(10000, 'x')};
        for (const std::string& Bytes : Parts)
            ASSERT_EQ(W.Write(Bytes), GST_FLOW_OK);
        W.StopAndRun();
        ASSERT_EQ(W.Write(" after the stop"), GST_FLOW_OK);
        char* Name = nullptr;
        // Type starts filled with non-null values so the test can see GetCurFile overwrite them:
        // Caps must come back null and MajorType 0.
        TorvexMediaType Type{"x", nullptr, 7};
        ASSERT_EQ(W.Control->GetCurFile(W.Control, &Name, &Type), TORVEX_S_OK);
        ASSERT_NE(Name, nullptr);
        EXPECT_EQ(std::string(Name), File.string());
        // The returned name is a heap copy that the caller releases with free.
        std::free(Name);
        EXPECT_EQ(Type.Caps, nullptr);
        EXPECT_EQ(Type.MajorType, 0);
    }
    EXPECT_EQ(readFile(File), "first second " + std::string(10000, 'x') + " after the stop");
}

// Naming does not truncate, but the first open after naming does. Later reopens append, and
// setting the same name again arms the truncation once more.
TEST_F(RawWriter, ANewNameEmptiesTheFileOnceAtTheNextOpen)
{
    const auto File = Dir.write("capture.mpg", "an earlier recording");
    // Unnamed, so the constructor opens and names nothing before the pre-filled file is in place.
    TWriter W("");
    ASSERT_EQ(W.Control->SetFileName(W.Control, File.c_str(), nullptr), TORVEX_S_OK);
    // Naming alone keeps what is there.
    EXPECT_EQ(readFile(File), "an earlier recording");
    // This run is the first open after the name, so it empties "an earlier recording" before "new"
    // is written.
    W.StopAndRun();
    ASSERT_EQ(W.Write("new"), GST_FLOW_OK);
    W.StopAndRun();
    ASSERT_EQ(W.Write(" more"), GST_FLOW_OK);
    // The old contents are gone and " more" was appended by the second run.
    EXPECT_EQ(readFile(File), "new more");
    // The same name again is a new recording.
    ASSERT_EQ(W.Control->SetFileName(W.Control, File.c_str(), nullptr), TORVEX_S_OK);
    W.StopAndRun();
    ASSERT_EQ(W.Write("again"), GST_FLOW_OK);
    // Only "again" remains, so even an identical name counts as a new recording at the next open.
    EXPECT_EQ(readFile(File), "again");
}

TEST_F(RawWriter, WithoutANameBuffersAreDropped)
{
    TWriter W("");
    EXPECT_EQ(W.Write("nowhere"), GST_FLOW_OK);
    // Name is seeded with a non-null value so that the null check below proves GetCurFile wrote
    // it. A null type pointer is accepted.
    char* Name = reinterpret_cast<char*>(1);
    ASSERT_EQ(W.Control->GetCurFile(W.Control, &Name, nullptr), TORVEX_S_OK);
    EXPECT_EQ(Name, nullptr);
}

// The element is used without a harness. ref_sink takes over the floating reference, so the single
// unref at the end destroys it.
TEST_F(RawWriter, NamesItRefuses)
{
    GstElement* Element = gst_element_factory_make(kTorvexRawWriterFactory, nullptr);
    gst_object_ref_sink(Element);
    auto* Control = InterfaceOf<IFileSinkFilter>(Element, IID_IFileSinkFilter);
    struct TCase {
        std::string Name;
        std::int32_t Result;
    };
    // An empty name; a name of PATH_MAX characters, which leaves no room for the terminating zero;
    // a missing parent folder; and an existing folder instead of a file.
    const TCase Cases[] = {
        {"", TORVEX_E_INVALID_NAME},
        {std::string(PATH_MAX, 'a'), TORVEX_E_FILENAME_TOO_LONG},
        {(Dir / "no such folder" / "capture.mpg").string(), TORVEX_E_PATH_NOT_FOUND},
        {Dir.path().string(), TORVEX_E_ACCESS_DENIED},
    };
    for (const TCase& C : Cases)
        EXPECT_EQ(Control->SetFileName(Control, C.Name.c_str(), nullptr), C.Result) << C.Name.substr(0, 80);
    // A null pointer is reported as a pointer error, apart from the empty name's invalid-name
    // error.
    EXPECT_EQ(Control->SetFileName(Control, nullptr, nullptr), TORVEX_E_POINTER);
    char* Name = nullptr;
    ASSERT_EQ(Control->GetCurFile(Control, &Name, nullptr), TORVEX_S_OK);
    EXPECT_EQ(Name, nullptr) << "a refused name is not kept";
    gst_object_unref(Element);
}

// Naming succeeds while the folder exists. The folder is then removed, so the open at the pause
// fails: the state change reports failure and an open-for-write resource error reaches the bus.
TEST_F(RawWriter, ANamedFileThatCannotBeOpenedFailsThePause)
{
    const auto Folder = Dir / "gone";
    std::filesystem::create_directories(Folder);
    GstElement* Pipeline = Launch("fakesrc num-buffers=1 ! torvexfrw name=w");
    ASSERT_NE(Pipeline, nullptr);
    auto* Control = InterfaceOf<IFileSinkFilter>(ByName(Pipeline, "w"), IID_IFileSinkFilter);
    ASSERT_EQ(Control->SetFileName(Control, (Folder / "capture.mpg").c_str(), nullptr), TORVEX_S_OK);
    std::filesystem::remove_all(Folder);
    EXPECT_EQ(gst_element_set_state(Pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    // Bounded to one second, since the error is posted during the failed state change.
    const TEnd End = WaitForEnd(Pipeline, GST_SECOND);
    EXPECT_TRUE(End.Error);
    EXPECT_EQ(End.Domain, GST_RESOURCE_ERROR);
    EXPECT_EQ(End.Code, GST_RESOURCE_ERROR_OPEN_WRITE);
    gst_element_set_state(Pipeline, GST_STATE_NULL);
    gst_object_unref(Pipeline);
}

// Opening /dev/full succeeds but every write to it fails with "no space left". The writer must
// post that error under its own name "w" and stay in PLAYING until the application stops it.
TEST_F(RawWriter, AFullDiskIsAnErrorOnTheBusAndTheWriterDoesNotStopItself)
{
    // Twenty fixed 4096-byte zero buffers, so writing starts at once and the first write already
    // fails.
    GstElement* Pipeline =
        Launch("fakesrc num-buffers=20 sizetype=fixed sizemax=4096 filltype=zero ! torvexfrw name=w");
    ASSERT_NE(Pipeline, nullptr);
    GstElement* Writer = ByName(Pipeline, "w");
    auto* Control = InterfaceOf<IFileSinkFilter>(Writer, IID_IFileSinkFilter);
    ASSERT_EQ(Control->SetFileName(Control, "/dev/full", nullptr), TORVEX_S_OK);
    // The result is not checked because the change may complete later; the bus wait below covers
    // it.
    gst_element_set_state(Pipeline, GST_STATE_PLAYING);
    const TEnd End = WaitForEnd(Pipeline);
    ASSERT_TRUE(End.Error) << End.Text;
    EXPECT_EQ(End.Domain, GST_RESOURCE_ERROR);
    EXPECT_EQ(End.Code, GST_RESOURCE_ERROR_NO_SPACE_LEFT);
    EXPECT_EQ(End.Source, "w");
    // Stopping is the application's: the writer is still running.
    GstState State = GST_STATE_NULL;
    // Waits out a change to playing still under way on a loaded machine.
    gst_element_get_state(Writer, &State, nullptr, 5 * GST_SECOND);
    // State starts as NULL, so this check passes only if get_state reports PLAYING.
    EXPECT_EQ(State, GST_STATE_PLAYING);
    gst_element_set_state(Pipeline, GST_STATE_NULL);
    gst_object_unref(Pipeline);
}

// A file-size limit stands for a disk that fills up: the write stops at the
// limit and the next one fails.
class FileSizeLimit {
public:
    // Saves the current limit and the SIGXFSZ handler, then lowers only the soft limit. Set()
    // reports whether the lowering worked, and the test asserts it.
    explicit FileSizeLimit(rlim_t Bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &Saved_);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of the signal
        // ending the process.
        Previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit Limit = Saved_;
        // Only the soft limit changes and the hard limit stays, so the destructor can raise it
        // back without privilege.
        Limit.rlim_cur = Bytes;
        Set_ = ::setrlimit(RLIMIT_FSIZE, &Limit) == 0;
    }
    // Restores the saved limit first, then the previous handler, so no write can go past the old
    // limit while SIGXFSZ is back in force.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &Saved_);
        std::signal(SIGXFSZ, Previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool Set() const { return Set_; }

private:
    rlimit Saved_{};
    // The handler that was in place before; it is put back on destruction.
    void (*Previous_)(int) = nullptr;
    bool Set_ = false;
};

// With a 2500-byte limit, "a" and "b" fit (2000 bytes), and the third write stores 500 'c' bytes
// and then fails. A reopen while the file is still limited appends, so its "d" fails too. Once the
// limit is lifted, the next run keeps the 2500 bytes and "d" makes 2501, so a full disk does not
// arm truncation.
TEST_F(RawWriter, WhatAFullDiskLeftSurvivesTheNextRun)
{
    const auto File = Dir / "capture.mpg";
    // Declared outside the limit's scope so the same writer continues after the limit is lifted.
    TWriter W(File.string());
    {
        FileSizeLimit Limit(2500);
        ASSERT_TRUE(Limit.Set());
        ASSERT_EQ(W.Write(std::string(1000, 'a')), GST_FLOW_OK);
        ASSERT_EQ(W.Write(std::string(1000, 'b')), GST_FLOW_OK);
        EXPECT_EQ(W.Write(std::string(1000, 'c')), GST_FLOW_ERROR);
        // A run after the full disk opens the file again, appending.
        W.StopAndRun();
        EXPECT_EQ(W.Write("d"), GST_FLOW_ERROR);
    }
    EXPECT_EQ(readFile(File), std::string(1000, 'a') + std::string(1000, 'b') + std::string(500, 'c'));
    W.StopAndRun();
    ASSERT_EQ(W.Write("d"), GST_FLOW_OK);
    EXPECT_EQ(readFile(File).size(), 2501u);
}

} // namespace
