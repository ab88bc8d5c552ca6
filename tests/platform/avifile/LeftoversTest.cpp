// A killed recorder's AVI made into its recording: under the name reserved
// for it (the empty placeholder there replaced, nothing else ever), finished
// with every frame; an empty or unreadable leftover put aside once; one that
// a running recording holds left alone.

#include "platform/avifile/Leftovers.h"
#include "platform/avi/AviWriter.h"
#include "platform/avifile/AviFile.h"
#include "platform/shell/FileHold.h"

#include "tests/platform/avi/AviTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include <sys/stat.h>

using namespace quorvid::platform;
using namespace quorvid::test;
namespace fs = std::filesystem;

namespace {

// What a recorder killed after `frames` frames leaves: the file as it was
// before its writer's close.
void killedRecording(const fs::path& path, int frames)
{
    // The frames go to a side file first, so the copy below can be taken while the writer is still
    // open. The side file is then closed and deleted, leaving only the leftover in the folder.
    const fs::path writing = path.string() + ".writing";
    avi_output* avi = AVI_create_output_file(writing.c_str());
    // A failed ASSERT here returns only from this helper, not from the calling test.
    ASSERT_NE(avi, nullptr);
    AVI_set_video_params(avi, 16, 16, 25.0, "DIB ");
    for (int n = 0; n < frames; ++n) {
        const std::string frame = makeDibFrame(16, 16, n);
        ASSERT_EQ(AVI_put_video_frame(avi, frame.data(), static_cast<long>(frame.size())), 0);
    }
    // Copied before AVI_close_file, so nothing the close writes reaches the leftover.
    fs::copy_file(writing, path);
    // Private, as the screen recorder makes its temporary files.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    AVI_close_file(avi);
    fs::remove(writing);
}

// Lists only the entry names of the one folder, without entering subfolders, so a test can compare
// the whole folder at once.
std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(AviLeftover, BecomesTheRecordingOrIsPutAsideOnce)
{
    using O = AviLeftover::Outcome;
    // One scenario: make fills the folder, recoverAviLeftover runs on it, and its outcome,
    // reported path and the remaining names are compared with these fields.
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> make; // leaves Orvex.rec and what lies beside it
        O outcome;
        std::set<std::string> after; // the folder's names afterwards
        const char* file;            // where the leftover went
        bool keepEmpty = false;      // a recording of this run that just ended
    };
    // Every case uses the same leftover and placeholder paths; only the folder contents and
    // keepEmpty differ. A leftover put aside ends under the placeholder's name plus
    // ".unrecovered", with the placeholder gone.
    const Case cases[] = {
        {"a killed recording and its placeholder",
         [](const TempDir& d) {
             killedRecording(d / "Orvex.rec", 12);
             d.write("File1.avi", "");
         },
         O::Recovered,
         {"File1.avi"},
         "File1.avi"},
        {"no placeholder",
         [](const TempDir& d) { killedRecording(d / "Orvex.rec", 12); },
         O::Recovered,
         {"File1.avi"},
         "File1.avi"},
        {"another file has the name",
         [](const TempDir& d) {
             killedRecording(d / "Orvex.rec", 12);
             // A non-empty file under the reserved name is kept, and the recording takes the next
             // free name with "-2".
             d.write("File1.avi", "someone else's");
         },
         O::Recovered,
         {"File1.avi", "File1-2.avi"},
         "File1-2.avi"},
        {"an empty leftover",
         [](const TempDir& d) {
             // A zero-byte leftover.
             d.write("Orvex.rec", "");
             d.write("File1.avi", "");
         },
         O::KeptAside,
         {"File1.avi.unrecovered"},
         "File1.avi.unrecovered"},
        {"killed before its first frame",
         [](const TempDir& d) {
             // A valid file without frames is put aside unless keepEmpty is set.
             killedRecording(d / "Orvex.rec", 0);
             d.write("File1.avi", "");
         },
         O::KeptAside,
         {"File1.avi.unrecovered"},
         "File1.avi.unrecovered"},
        {"unreadable",
         [](const TempDir& d) { d.write("Orvex.rec", "RIFF and then nothing an AVI has"); },
         O::KeptAside,
         {"File1.avi.unrecovered"},
         "File1.avi.unrecovered"},
        {"stopped before its first frame, kept empty",
         [](const TempDir& d) {
             // The same folder as the previous case; only keepEmpty differs, and it turns the
             // frameless leftover into a recording of zero frames.
             killedRecording(d / "Orvex.rec", 0);
             d.write("File1.avi", "");
         },
         O::Recovered,
         {"File1.avi"},
         "File1.avi",
         true},
        {"unreadable, even when empty ones are kept",
         [](const TempDir& d) { d.write("Orvex.rec", "RIFF and then nothing an AVI has"); },
         O::KeptAside,
         {"File1.avi.unrecovered"},
         "File1.avi.unrecovered",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case.
        TempDir dir;
        c.make(dir);
        const AviLeftover left =
            recoverAviLeftover((dir / "Orvex.rec").string(), (dir / "File1.avi").string(), c.keepEmpty);
        // The reason is printed if the outcome differs.
        EXPECT_EQ(left.outcome, c.outcome) << left.why;
        EXPECT_EQ(left.file, (dir / c.file).string());
        EXPECT_EQ(namesIn(dir.path()), c.after);
        if (c.outcome == O::Recovered) {
            // Every recovered case writes 12 frames except the keepEmpty one, which writes none.
            const uint32_t frames = c.keepEmpty ? 0 : 12;
            EXPECT_EQ(left.videoFrames, frames);
            // A private temporary file becomes a recording like any other.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            // umask is read above by setting it and putting it back. With a umask of 022 the
            // expected mode is 0666 & ~022 = 0644, so the owner-only mode given in killedRecording
            // must not remain.
            EXPECT_EQ(fs::status(left.file).permissions(), fs::perms(0666 & ~mask));
            std::vector<AviProbeStream> streams;
            std::string error;
            // The recovered file must parse as an AVI whose first stream holds one packet per
            // frame written.
            ASSERT_TRUE(aviProbe(left.file, &streams, &error)) << error;
            EXPECT_EQ(streams.at(0).packets, static_cast<int>(frames));
        } else {
            // A leftover put aside always comes with a reason.
            EXPECT_FALSE(left.why.empty());
        }
        // Only the case with the taken name leaves File1-2.avi; there the other file must keep its
        // own bytes.
        if (c.after.count("File1-2.avi")) {
            EXPECT_EQ(readFile((dir / "File1.avi").string()), "someone else's");
        }
    }
}

TEST(AviLeftover, TemporaryFilesNameTheirRecording)
{
    // Each pair is a temporary file path and the recording path it yields, or an empty string when
    // it yields none. A match needs a non-empty name, "-temp-", exactly six letters or digits and
    // a lower-case ".avi". Only the last "-temp-" part is removed, so "x-temp-temp-ABCDEF.avi"
    // yields "x-temp.avi".
    const std::pair<const char*, const char*> cases[] = {
        {"/v/SRFile2026_1_2_3_4_5_6-temp-a1B2c3.avi", "/v/SRFile2026_1_2_3_4_5_6.avi"},
        {"/v/x-temp-temp-ABCDEF.avi", "/v/x-temp.avi"},
        {"/v/SRFile-temp-abc12.avi", ""},  // five, not six
        {"/v/SRFile-temp-abc_12.avi", ""}, // not a letter or digit
        {"/v/SRFile-temp-abc123.AVI", ""}, // not the recorder's extension
        {"/v/-temp-abc123.avi", ""},       // no recording's name
        {"/v/SRFile.avi", ""},
    };
    for (const auto& [path, recording] : cases)
        EXPECT_EQ(recordingOfTemporary(path), recording) << path;
}

TEST(AviLeftover, OneARecordingHoldsIsLeftAlone)
{
    // The hold taken below stands for a recording still writing the leftover. recoverAviLeftover
    // must then report InUse, leave the bytes as they were, and neither rename nor remove
    // anything, the placeholder included.
    TempDir dir;
    killedRecording(dir / "Orvex.rec", 5);
    dir.write("File1.avi", "");
    const std::string before = readFile((dir / "Orvex.rec").string());
    FileHold recording;
    ASSERT_TRUE(recording.acquire((dir / "Orvex.rec").string()));
    // Called without the keepEmpty argument, which therefore has a default.
    const AviLeftover left = recoverAviLeftover((dir / "Orvex.rec").string(), (dir / "File1.avi").string());
    EXPECT_EQ(left.outcome, AviLeftover::Outcome::InUse);
    EXPECT_EQ(readFile((dir / "Orvex.rec").string()), before);
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"File1.avi", "Orvex.rec"}));
}

} // namespace
