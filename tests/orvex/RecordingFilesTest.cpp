// Recording files of the engine: the file pairs CheckStorage decides on, the
// free-space checks of both files' disks, the preallocated ".rec" file and
// the refusals of a file switch.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "platform/shell/FileHold.h"
#include "tests/orvex/EngineTestSupport.h"
#include "tests/platform/media/AviWriterTestSupport.h"
#include "tests/support/TempDir.h"

using namespace quorvid::orvex;
using namespace quorvid::test;
namespace fs = std::filesystem;

namespace {

// One mebibyte, 1,048,576 bytes. The tests use it both to size the ".rec" file
// (PreallocCapFileSizeInMB counts in these units) and to check the sizes that come out.
constexpr std::uint64_t kMiB = 1u << 20;

// Reads the whole file as raw bytes, so the tests can compare a file's contents byte for byte
// before and after a call.
std::string ReadAll(const fs::path& File)
{
    std::ifstream In(File, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// Truncates and then writes, so any earlier content is replaced completely. The tests use it to
// plant a leftover or a foreign file before the engine looks at the folder.
void WriteFile(const fs::path& File, const std::string& Bytes)
{
    std::ofstream Out(File, std::ios::binary | std::ios::trunc);
    Out << Bytes;
}

// Each test gets a fresh component named "Cam1" in its own temporary folder. The name is where the
// default "Cam1.rec" comes from. Events and progress reports are only collected here; the tests
// decide what they mean.
class RecordingFilesTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The application comes first, so the component and its engine exist inside it.
        TestApplication();
        Component = std::make_unique<TOrvex>();
        Component->setObjectName("Cam1");
        Log = std::make_unique<TLogRecorder>(*Component);
        // Counts the disk-full events. They arrive later through the event loop, so the tests pump
        // until the count changes.
        Component->OnDiskFull = [this](TOrvex*) { ++DiskFull; };
        Component->OnCreatePreallocFileCompleted = [this](TOrvex*, const std::string& Name, bool Ok) {
            Completed.push_back({Name, Ok});
        };
        Storage = Dir.path() / "videos";
        Component->SetStoragePath(Storage.string());
        // With 1 MB asked for, a newly created ".rec" file ends up at 2 MiB, which is the size
        // plus one extra MiB.
        Engine().PreallocCapFileSizeInMB = 1;
        // Every free-space question gets FreeBytes, whatever the path. The default of 2^40 passes
        // every check until a test lowers it.
        Engine().FreeBytesProbe = [this](const fs::path&) { return std::optional<std::uint64_t>(FreeBytes); };
        Engine().OnCreatePreallocFileProgress = [this](const TProgressInfo& P) { Progress.push_back(P); };
        // The engine is put into the recording state directly, without starting a graph.
        Engine().EngineState = es_Recording;
    }
    void TearDown() override { Component.reset(); }

    // Gives the engine behind the component, whose settings, build flags and checks the tests
    // drive directly.
    TOrvexEngine& Engine() { return Component->Engine(); }
    // The trailing slash lets "<dir>" in a case be replaced by plain concatenation.
    std::string Folder() const { return Storage.string() + "/"; }
    void Settle() { Pump(50); }

    TempDir Dir;
    fs::path Storage;
    std::unique_ptr<TOrvex> Component;
    std::unique_ptr<TLogRecorder> Log;
    std::uint64_t FreeBytes = 1ull << 40;
    int DiskFull = 0;
    std::vector<std::pair<std::string, bool>> Completed;
    std::vector<TProgressInfo> Progress;
};

// One row of the CheckStorage table. It holds the build flags and settings to apply, the expected
// recording and capture names, and whether the "not suitable" notice is expected.
struct TPairCase {
    const char* Label;
    bool Prealloc;
    bool CopyAfter;
    int Compression;
    int Method;
    const char* Property; // "<dir>" stands for the test's folder
    const char* Recording;
    const char* Capture;
    bool Automatic; // the recording file is an automatic name
    bool NotSuitable;
};

} // namespace

// An empty Capture in a row means the capture file is expected to be the recording file itself.
// "RENEW" asks for an automatic name but "renew" does not, so the match is case-sensitive.
TEST_F(RecordingFilesTest, CheckStorageGivesTheFilePairOfEveryCase)
{
    const std::vector<TPairCase> Cases = {
        {"plain, named", false, true, cm_NoCompression, rm_AVI, "<dir>clip.avi", "<dir>clip.avi",
         "<dir>clip.avi", false, false},
        {"on the fly, named", false, true, cm_CompressOnTheFly, rm_AVI, "<dir>a.avi", "<dir>a.avi",
         "<dir>a.avi", false, false},
        {"RENEW asks for a new name", false, true, cm_NoCompression, rm_AVI, "RENEW", "", "", true, false},
        {"empty asks for a new name", false, true, cm_NoCompression, rm_AVI, "", "", "", true, false},
        {"renew is a file name", false, true, cm_NoCompression, rm_AVI, "renew", "renew", "renew", false,
         false},
        {"preallocated, copied", true, true, cm_NoCompression, rm_AVI, "<dir>b.avi", "<dir>b.avi",
         "<dir>Cam1.rec", false, false},
        {"preallocated, not copied", true, false, cm_NoCompression, rm_AVI, "<dir>b.avi", "<dir>Cam1.rec",
         "<dir>Cam1.rec", false, false},
        {"preallocated, automatic", true, true, cm_NoCompression, rm_AVI, "RENEW", "", "<dir>Cam1.rec", true,
         false},
        {"compress after", false, true, cm_CompressAfterRecording, rm_AVI, "<dir>c.avi", "<dir>c.avi",
         "<dir>Cam1.rec", false, false},
        {"compress after, not copied", false, false, cm_CompressAfterRecording, rm_AVI, "<dir>c.avi",
         "<dir>Cam1.rec", "<dir>Cam1.rec", false, false},
        {"preallocated with ASF", true, true, cm_NoCompression, rm_ASF, "<dir>d.asf", "<dir>d.asf",
         "<dir>d.asf", false, true},
    };
    // rfind with position 0 can only match at the start, so this is a prefix test. For example,
    // "<dir>clip.avi" becomes Folder() + "clip.avi", while "renew" is left as it is.
    auto Expand = [this](std::string Text) {
        if (Text.rfind("<dir>", 0) == 0)
            Text = Folder() + Text.substr(5);
        return Text;
    };
    for (const TPairCase& C : Cases) {
        SCOPED_TRACE(C.Label);
        // The ".rec" file from the previous row is removed, so every preallocating row creates it
        // fresh and the size check below holds.
        fs::remove(Storage / "Cam1.rec");
        Log->Clear();
        Engine().Build.PreallocCapFileEnabled = C.Prealloc;
        Engine().Build.PreallocCapFileCopiedAfterRecording = C.CopyAfter;
        Engine().Build.CompressionMode = C.Compression;
        Engine().Build.RecordingMethod = C.Method;
        Engine().Settings.RecordingFileName = Expand(C.Property);
        std::string Capture;
        // CheckStorage both returns the outcome and fills Capture. On failure the engine's log is
        // printed.
        ASSERT_TRUE(Engine().CheckStorage(Capture)) << Log->Text();
        EXPECT_EQ(Capture, Engine().CaptureFileName);
        // For automatic rows the recording name is only known after the call, so it is compared
        // against the engine's own value.
        EXPECT_EQ(Capture, (std::string(C.Capture).empty() ? Engine().RecordingFileName : Expand(C.Capture)));
        // An automatic name lies in the storage folder, starts with "vg", takes its extension from
        // the recording method, and reserves a file number of 1 or more. A name given by the user
        // keeps the number at -1.
        if (C.Automatic) {
            const fs::path Auto = Engine().RecordingFileName;
            EXPECT_EQ(Auto.parent_path(), Storage);
            EXPECT_EQ(Auto.filename().string().substr(0, 2), "vg");
            EXPECT_EQ(Auto.extension(), C.Method == rm_ASF ? ".asf" : ".avi");
            EXPECT_GE(Engine().ReservedFileNumber, 1);
        } else {
            EXPECT_EQ(Engine().RecordingFileName, Expand(C.Recording));
            EXPECT_EQ(Engine().ReservedFileNumber, -1);
        }
        // Only the ASF row with preallocation enabled logs that the preallocated file is not
        // suitable. That row then records straight into "d.asf".
        EXPECT_EQ(Log->Count(i_preallocated_file_not_suitable), C.NotSuitable ? 1 : 0);
        EXPECT_EQ(Engine().CompressAfterRecording, C.Compression == cm_CompressAfterRecording);
        // The length test comes before substr, so names shorter than four characters, such as
        // "renew", never reach it.
        const bool UsesRec = Capture.size() > 4 && Capture.substr(Capture.size() - 4) == ".rec";
        if (UsesRec) {
            // Each row's ".rec" file was created fresh, so it has the 1 MB asked for plus 1 MiB.
            EXPECT_EQ(fs::file_size(Capture), 2 * kMiB);
        }
    }
}

TEST_F(RecordingFilesTest, TooLittleFreeSpaceOnEitherDiskStopsTheRecording)
{
    Engine().Settings.RecordingFileName = "RENEW";
    // One byte below the 25,000,000 bytes that the shortfall below reports as needed.
    FreeBytes = 24'999'999;
    std::string Capture;
    EXPECT_FALSE(Engine().CheckStorage(Capture));
    EXPECT_TRUE(Capture.empty());
    // The disk-full event is queued rather than raised inside CheckStorage.
    EXPECT_TRUE(PumpUntil([&] { return DiskFull == 1; }));
    // The name reserved for it is given back, its placeholder removed.
    EXPECT_EQ(Engine().ReservedFileNumber, -1);
    // The folder may not have been created at all. If it was, nothing is left in it.
    EXPECT_TRUE(!fs::exists(Storage) || fs::is_empty(Storage));

    // What did not fit, for the host to tell.
    ASSERT_TRUE(Engine().StorageShortfall);
    EXPECT_EQ(Engine().StorageShortfall->FreeBytes, std::optional<std::uint64_t>(24'999'999));
    EXPECT_EQ(Engine().StorageShortfall->NeededBytes, 25'000'000u);
    EXPECT_FALSE(Engine().StorageShortfall->ForCaptureFile);

    // Exactly 25,000,000 free is enough, so the limit is inclusive, and a passing check clears the
    // earlier shortfall.
    FreeBytes = 25'000'000;
    EXPECT_TRUE(Engine().CheckStorage(Capture));
    EXPECT_FALSE(Engine().StorageShortfall);

    // A preallocated file on another disk: that disk must take the file, and
    // still have the minimum free once it is reserved (the free-space poll
    // would end the recording at once otherwise).
    const fs::path Small = Dir.path() / "small";
    fs::create_directories(Small);
    Engine().PreallocCapFileName = (Small / "cap.rec").string();
    Engine().PreallocCapFileSizeInMB = 100;
    Engine().Build.PreallocCapFileEnabled = true;
    // 100 MB for the file plus 1 MiB of growth, then the 25,000,000 minimum: 104,857,600 +
    // 1,048,576 + 25,000,000 = 130,906,176 bytes.
    const std::uint64_t Needed = 101 * kMiB + 25'000'000;
    // One value far below the need and one a single byte short. Both must fail, so nothing is
    // forgiven at the edge.
    for (const std::uint64_t SmallFree : {std::uint64_t{60'000'000}, Needed - 1}) {
        SCOPED_TRACE(SmallFree);
        // Only paths on the "small" disk see the low figure, so the recording folder still passes
        // and the shortfall must come from the capture file's disk.
        Engine().FreeBytesProbe = [SmallFree](const fs::path& P) {
            return std::optional<std::uint64_t>(P.string().find("/small") != std::string::npos ? SmallFree
                                                                                               : 1ull << 40);
        };
        DiskFull = 0;
        EXPECT_FALSE(Engine().CheckStorage(Capture));
        EXPECT_TRUE(PumpUntil([&] { return DiskFull == 1; }));
        // The ".rec" file is checked before it is created, so a refusal leaves nothing behind on
        // the small disk.
        EXPECT_FALSE(fs::exists(Small / "cap.rec"));
        ASSERT_TRUE(Engine().StorageShortfall);
        EXPECT_EQ(Engine().StorageShortfall->Folder, Small.string());
        EXPECT_EQ(Engine().StorageShortfall->FreeBytes, std::optional<std::uint64_t>(SmallFree));
        EXPECT_EQ(Engine().StorageShortfall->NeededBytes, Needed);
        EXPECT_TRUE(Engine().StorageShortfall->ForCaptureFile);
    }
}

TEST_F(RecordingFilesTest, APreallocatedFileIsReusedOrGrownNeverReplaced)
{
    const fs::path Rec = Storage / "Cam1.rec";
    fs::create_directories(Storage);

    // Exactly the size asked for: reused as it is, no progress, no event.
    std::string Exact(kMiB, '\0');
    Exact.replace(0, 4, "RIFF");
    WriteFile(Rec, Exact);
    // An empty name falls back to the default "Cam1.rec" in the storage folder, as the next line
    // checks.
    EXPECT_TRUE(Engine().CreatePreallocFile(""));
    EXPECT_EQ(Engine().PreallocFileName, Rec.string());
    EXPECT_TRUE(Log->Has(i_preallocated_file_size_large_enough, "\"" + Rec.string() + "\" large enough"));
    // The bytes are unchanged, so a file of the right size is reused without being rewritten.
    EXPECT_EQ(ReadAll(Rec), Exact);
    EXPECT_TRUE(Progress.empty());

    // A byte short: grown to size + 1 MiB; with 1 MiB a single call says 100.
    WriteFile(Rec, std::string(kMiB - 1, 'x'));
    EXPECT_TRUE(Engine().CreatePreallocFile(Rec.string()));
    EXPECT_TRUE(Log->Has(i_preallocated_file_size_changed, "resizing prealloc. cap. file"));
    EXPECT_EQ(fs::file_size(Rec), 2 * kMiB);
    ASSERT_EQ(Progress.size(), 1u);
    EXPECT_EQ(Progress[0].Percent, 100);
    EXPECT_EQ(Progress[0].Position, 1);
    EXPECT_EQ(Progress[0].Duration, 1);
    // The completion event is queued, so the test pumps until it arrives.
    ASSERT_TRUE(PumpUntil([&] { return !Completed.empty(); }));
    EXPECT_EQ(Completed.back(), std::make_pair(Rec.string(), true));

    // Three MiB: a call per step, each with its own percent.
    Progress.clear();
    // The file is removed and the size raised to 3 MB, so a new file is built in three steps.
    Engine().PreallocCapFileSizeInMB = 3;
    fs::remove(Rec);
    EXPECT_TRUE(Engine().CreatePreallocFile(Rec.string()));
    EXPECT_EQ(fs::file_size(Rec), 4 * kMiB);
    std::vector<int> Percents;
    for (const auto& P : Progress)
        Percents.push_back(P.Percent);
    // Each step reports its share, rounded to the nearest percent: 1/3 gives 33, 2/3 (66.7) gives
    // 67, and 3/3 gives 100.
    EXPECT_EQ(Percents, (std::vector<int>{33, 67, 100}));
}

// Another program's recording (a second instance with a state folder of its
// own, recording into the same folder) holds its capture file: it is never
// taken, not even for a leftover. With the component's own name the next free
// one is used; a name the user gave fails the start. The capture file and
// the reserved recording are held until the recording ends, and the note
// names the recording while it runs.
TEST_F(RecordingFilesTest, ACaptureFileAnotherRecordingHoldsIsNeverTaken)
{
    fs::create_directories(Storage);
    const fs::path Rec = Storage / "Cam1.rec";
    WriteFile(Rec, "RIFF of a recording running elsewhere");
    // Holds the file the way another running recording would.
    quorvid::platform::FileHold Elsewhere;
    ASSERT_TRUE(Elsewhere.acquire(Rec.string()));
    Engine().Build.CompressionMode = cm_CompressAfterRecording;
    Engine().Build.PreallocCapFileCopiedAfterRecording = true;
    Engine().Settings.RecordingFileName = "RENEW";

    std::string Capture;
    ASSERT_TRUE(Engine().CheckStorage(Capture)) << Log->Text();
    // The held "Cam1.rec" is skipped and the next free name, "Cam1-2.rec", is used.
    EXPECT_EQ(Capture, (Storage / "Cam1-2.rec").string());
    EXPECT_EQ(ReadAll(Rec), "RIFF of a recording running elsewhere");
    // A hidden note file next to the capture file holds the name of the recording.
    EXPECT_EQ(ReadAll(Storage / ".Cam1-2.rec.recording"), Engine().RecordingFileName);
    EXPECT_TRUE(quorvid::platform::fileInUse(Capture));
    EXPECT_TRUE(quorvid::platform::fileInUse(Engine().RecordingFileName));
    // Releases the holds on the capture file and the reserved recording file, as at the end of a
    // recording.
    Engine().ReleaseRecordingHolds();
    EXPECT_FALSE(quorvid::platform::fileInUse(Capture));
    EXPECT_FALSE(quorvid::platform::fileInUse(Engine().RecordingFileName));

    // Naming the held file explicitly leaves no fallback, so the start fails and the file's
    // contents stay as they were.
    Engine().PreallocCapFileName = Rec.string();
    EXPECT_FALSE(Engine().CheckStorage(Capture));
    EXPECT_TRUE(Log->Has(e_failed_to_create_file, "in use by another recording")) << Log->Text();
    EXPECT_EQ(ReadAll(Rec), "RIFF of a recording running elsewhere");
}

TEST_F(RecordingFilesTest, OnlyRecFilesArePreallocated)
{
    fs::create_directories(Storage);
    const fs::path Movie = Storage / "holiday.avi";
    WriteFile(Movie, "precious");
    const fs::path Missing = Storage / "new.dat";
    // One existing file that is not ".rec" and one missing file that is not ".rec". Both are
    // refused, neither is changed or created, and each still gets a completion event reporting
    // failure.
    for (const fs::path& Name : {Movie, Missing}) {
        SCOPED_TRACE(Name.string());
        Completed.clear();
        EXPECT_FALSE(Engine().CreatePreallocFile(Name.string()));
        EXPECT_FALSE(Engine().PreallocSucceeded);
        EXPECT_TRUE(Log->Has(e_failed_to_allocate_recording_file, "failed to create preallocated file"));
        ASSERT_TRUE(PumpUntil([&] { return !Completed.empty(); }));
        EXPECT_EQ(Completed.back(), std::make_pair(Name.string(), false));
    }
    EXPECT_EQ(ReadAll(Movie), "precious");
    EXPECT_FALSE(fs::exists(Missing));

    // The same through a build: no recording.
    Engine().Build.PreallocCapFileEnabled = true;
    Engine().PreallocCapFileName = Movie.string();
    Engine().Settings.RecordingFileName = (Storage / "x.avi").string();
    std::string Capture;
    EXPECT_FALSE(Engine().CheckStorage(Capture));
    EXPECT_EQ(ReadAll(Movie), "precious");
}

TEST_F(RecordingFilesTest, ARecFileThatIsTheLastRecordingIsNotOverwritten)
{
    const fs::path Rec = Storage / "Cam1.rec";
    Engine().Build.PreallocCapFileEnabled = true;
    // Without a copy afterwards, "Cam1.rec" itself becomes the recording, as the next two checks
    // show.
    Engine().Build.PreallocCapFileCopiedAfterRecording = false;
    std::string Capture;
    ASSERT_TRUE(Engine().CheckStorage(Capture));
    EXPECT_EQ(Capture, Rec.string());
    EXPECT_EQ(Engine().RecordingFileName, Rec.string());

    // A recording went into it.
    std::string Recorded = ReadAll(Rec);
    // The explicit count of 12 keeps the embedded zero bytes. The file now starts like an AVI
    // file, as a finished recording would.
    Recorded.replace(0, 12, "RIFF\x10\0\0\0AVI ", 12);
    WriteFile(Rec, Recorded);
    Log->Clear();
    // A ".rec" file holding the last recording is refused rather than written over.
    EXPECT_FALSE(Engine().CheckStorage(Capture));
    EXPECT_TRUE(Log->Has(e_failed_to_create_file, "holds the last recording")) << Log->Text();
    EXPECT_EQ(ReadAll(Rec), Recorded);

    // Copied after the stop, the file is only an intermediate: reused.
    Engine().Build.PreallocCapFileCopiedAfterRecording = true;
    Engine().Settings.RecordingFileName = (Storage / "y.avi").string();
    EXPECT_TRUE(Engine().CheckStorage(Capture));
    EXPECT_EQ(Capture, Rec.string());
}

TEST_F(RecordingFilesTest, NoFileSwitchWithoutARunningRecording)
{
    // No recording has been started in this test, so the switch is refused and "next.avi" is never
    // created.
    Engine().Settings.RecordingFileName = (Storage / "next.avi").string();
    EXPECT_FALSE(Engine().NewRecordingFile());
    EXPECT_TRUE(Log->Has(e_failed_to_create_file, "needs a running recording"));
    EXPECT_FALSE(fs::exists(Storage / "next.avi"));
    // Drains anything the refusal queued before the fixture is torn down.
    Pump(50);
}

namespace {

// A running recording of the engine: a live test picture into the writer the
// engine's own output step adds, as a build leaves it.
bool StartRecording(TOrvexEngine& Engine, std::string& Error)
{
    std::string Capture;
    // The storage check chooses the capture file the writer will get.
    if (!Engine.CheckStorage(Capture)) {
        Error = "no storage";
        return false;
    }
    // The name must be set before SetOutputFileName, which adds the writer whose input pin is
    // requested below.
    Engine.WriterFileName = Capture;
    Engine.FilterGraph = quorvid::platform::media::Graph::create("recording", &Error);
    if (!Engine.FilterGraph || !Engine.SetOutputFileName())
        return false;
    auto& Graph = *Engine.FilterGraph;
    // A live 160x120 BGR test picture at 15 frames per second. FramesWritten relies on this frame
    // size.
    auto Source = Graph.addFilter("videotestsrc", "Video Source", {{"is-live", "true"}}, &Error);
    auto Caps =
        Graph.addFilter("capsfilter", "Video Caps",
                        {{"caps", "video/x-raw,format=BGR,width=160,height=120,framerate=15/1"}}, &Error);
    auto Input = Engine.MuxFilter->requestPin("vids", &Error);
    if (!Source || !Caps || !Input || !Graph.connect(Source->findPin("src"), Caps->findPin("sink"), &Error) ||
        !Graph.connect(Caps->findPin("src"), Input, &Error) || !Graph.run())
        return false;
    // These states are set by hand, so that NewRecordingFile sees a running recording.
    Engine.ActivationState = as_Running;
    Engine.GraphState = 2;
    return true;
}

// The frames the writer has put into a recording of StartRecording's
// pictures so far: chunks of 160x120 BGR (8 bytes of chunk header each)
// after the AVI writer's 2048-byte header area.
std::uintmax_t FramesWritten(const fs::path& File)
{
    std::error_code Error;
    const std::uintmax_t Size = fs::file_size(File, Error);
    // A chunk is 8 + 160*120*3 = 57,608 bytes. For example, a file of 2048 + 3*57,608 = 174,872
    // bytes counts as 3 frames.
    constexpr std::uintmax_t kHeader = 2048, kChunk = 8 + 160 * 120 * 3;
    // A file that is missing, unreadable or still shorter than the header counts as 0 frames.
    return Error || Size < kHeader ? 0 : (Size - kHeader) / kChunk;
}

} // namespace

TEST_F(RecordingFilesTest, ARunningRecordingSwitchesFilesOrStaysWhereItIs)
{
    std::vector<std::string> Events;
    Component->OnRecordingCompleted = [&](TOrvex*, const std::string& Name, bool Ok) {
        Events.push_back("completed " + Name + (Ok ? " ok" : " failed"));
    };
    Component->OnRecordingStarted = [&](TOrvex*, const std::string& Name) {
        Events.push_back("started " + Name);
    };
    const std::string First = (Storage / "first.avi").string();
    const std::string Second = (Storage / "second.avi").string();
    Engine().Settings.RecordingFileName = First;
    std::string Error;
    ASSERT_TRUE(StartRecording(Engine(), Error)) << Error << Log->Text();
    // The deadlines only end a test that failed already.
    ASSERT_TRUE(PumpUntil([&] { return FramesWritten(First) >= 5; }, 60'000));

    Engine().Settings.RecordingFileName = Second;
    // The switch has to move the writer's "location" to the new name while the graph keeps
    // running.
    ASSERT_TRUE(Engine().NewRecordingFile()) << Log->Text();
    EXPECT_EQ(Engine().WriterFileName, Second);
    EXPECT_EQ(Engine().MuxFilter->property("location"), Second);
    ASSERT_TRUE(PumpUntil([&] { return Events.size() == 2; }));
    // The old file is completed before the new one is reported as started.
    EXPECT_EQ(Events, (std::vector<std::string>{"completed " + First + " ok", "started " + Second}));
    ASSERT_TRUE(PumpUntil([&] { return FramesWritten(Second) >= 5; }, 60'000));

    // Refusals leave the running file as it is.
    struct Refusal {
        const char* Label;
        std::function<void()> Arrange;
        const char* Says;
    };
    // Each Arrange builds on the state left by the one before it, so the order of these rows
    // matters.
    const std::vector<Refusal> Refusals = {
        {"the same name", [&] { Engine().Settings.RecordingFileName = Second; },
         "is the file being recorded"},
        {"a failed storage check",
         [&] {
             Engine().Settings.RecordingFileName = (Storage / "third.avi").string();
             FreeBytes = 1000;
         },
         "the recording goes on into"},
        {"a preallocated file",
         [&] {
             // Free space is restored, so only preallocation causes this refusal.
             FreeBytes = 1ull << 40;
             Engine().Build.PreallocCapFileEnabled = true;
         },
         "not allowed when using a preallocated file"},
        {"compress after recording",
         [&] {
             // Preallocation is turned off again, so only the compression mode refuses.
             Engine().Build.PreallocCapFileEnabled = false;
             Engine().Build.CompressionMode = cm_CompressAfterRecording;
         },
         "not allowed when reencoding after recording"},
    };
    for (const Refusal& R : Refusals) {
        SCOPED_TRACE(R.Label);
        R.Arrange();
        Log->Clear();
        EXPECT_FALSE(Engine().NewRecordingFile());
        EXPECT_TRUE(Log->Has(e_failed_to_create_file, R.Says)) << Log->Text();
        // After every refusal, the writer, the recording name and the writer's location all still
        // point at the second file.
        EXPECT_EQ(Engine().WriterFileName, Second);
        EXPECT_EQ(Engine().RecordingFileName, Second);
        EXPECT_EQ(Engine().MuxFilter->property("location"), Second);
    }
    // Even the failed storage check for the third file left no file behind.
    EXPECT_FALSE(fs::exists(Storage / "third.avi"));
    Engine().FilterGraph->stop();
    Engine().MuxFilter.reset();
    Engine().FilterGraph.reset();
    Pump(50);
    // Neither the refusals nor the stop added any event beyond the two from the switch.
    EXPECT_EQ(Events.size(), 2u);

    // Both halves of the switched recording must be complete AVI files with at least five video
    // frames and no decoding errors.
    const ProbedFile A = ProbeFile(First);
    const ProbedFile B = ProbeFile(Second);
    ASSERT_TRUE(A.ok && B.ok) << A.errors << B.errors;
    ASSERT_TRUE(A.stream("video") && B.stream("video"));
    EXPECT_GE(A.stream("video")->frames, 5);
    EXPECT_GE(B.stream("video")->frames, 5);
    EXPECT_EQ(DecodeErrors(First), "");
    EXPECT_EQ(DecodeErrors(Second), "");
}

TEST_F(RecordingFilesTest, ARecordingIntoThePreallocatedFileReadsBack)
{
    Engine().Build.PreallocCapFileEnabled = true;
    // With the default copy after recording, the writer gets "Cam1.rec" while "kept.avi" stays the
    // recording name.
    Engine().Settings.RecordingFileName = (Storage / "kept.avi").string();
    std::string Error;
    ASSERT_TRUE(StartRecording(Engine(), Error)) << Error << Log->Text();
    const fs::path Rec = Storage / "Cam1.rec";
    EXPECT_EQ(Engine().WriterFileName, Rec.string());
    EXPECT_TRUE(Engine().WritesPreallocatedFile());
    // The writer is told that it is writing into a preallocated file.
    EXPECT_EQ(Engine().MuxFilter->property("preallocated"), "true");
    Pump(800);
    Engine().FilterGraph->stop();
    Engine().MuxFilter.reset();
    Engine().FilterGraph.reset();
    EXPECT_EQ(fs::file_size(Rec), 2 * kMiB); // written over, not cut
    // The file is still 2 MiB, yet it must read back as a valid video with at least five frames.
    const ProbedFile Probed = ProbeFile(Rec);
    ASSERT_TRUE(Probed.ok) << Probed.errors;
    ASSERT_TRUE(Probed.stream("video"));
    EXPECT_GE(Probed.stream("video")->frames, 5);
    EXPECT_EQ(DecodeErrors(Rec), "");
}
