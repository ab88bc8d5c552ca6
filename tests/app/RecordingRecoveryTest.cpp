// Leftovers of interrupted recordings in a storage folder, as a start finds
// them: each becomes the recording it was to be, under its reserved name,
// with a thumbnail (made from it when it had none); one that holds nothing
// readable is put aside and named in the report; one a running recording
// holds, and every file of the user's, is left exactly as it was.

#include "app/RecordingRecovery.h"
#include "orvex/CaptureLeftovers.h"
#include "platform/avi/AviWriter.h"
#include "platform/avifile/AviFile.h"
#include "platform/jpeg/Jpeg.h"
#include "platform/media/asf/AsfPackets.h"
#include "platform/shell/ChildProcess.h"
#include "platform/shell/FileHold.h"
#include "platform/shell/ProgramPaths.h"
#include "settings/ResStr.h"

#include "tests/platform/avi/AviTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

using namespace quorvid;
using namespace quorvid::test;
namespace fs = std::filesystem;

namespace {

// What a recorder killed after `frames` frames of 32 x 24 leaves in path.
void killedAvi(const fs::path& path, int frames)
{
    const fs::path writing = path.string() + ".writing";
    platform::avi_output* avi = platform::AVI_create_output_file(writing.c_str());
    ASSERT_NE(avi, nullptr);
    platform::AVI_set_video_params(avi, 32, 24, 25.0, "DIB ");
    for (int n = 0; n < frames; ++n) {
        const std::string frame = makeDibFrame(32, 24, n);
        ASSERT_EQ(platform::AVI_put_video_frame(avi, frame.data(), static_cast<long>(frame.size())), 0);
    }
    fs::copy_file(writing, path);
    platform::AVI_close_file(avi);
    fs::remove(writing);
}

// An ASF recording as its killed muxer leaves it: the header counts no
// packets, and there is no index after them.
void killedAsf(const fs::path& path)
{
    const auto ffmpeg = platform::findExecutable("ffmpeg");
    ASSERT_TRUE(ffmpeg) << "ffmpeg comes with scripts/install-deps.sh";
    ASSERT_TRUE(platform::runProgram({ffmpeg->string(), "-v", "error", "-f", "lavfi", "-i",
                                      "testsrc=s=64x48:r=10:d=2", "-c:v", "wmv2", path.string()})
                    .succeeded());
    std::string bytes = readFile(path);
    const uint64_t headerSize = le64(reinterpret_cast<const uint8_t*>(bytes.data()) + 16);
    const char fileProperties[] = "\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65";
    const size_t at = bytes.find(std::string(fileProperties, 16));
    ASSERT_LT(at, headerSize);
    std::memset(bytes.data() + at + 40, 0, 8); // file size
    std::memset(bytes.data() + at + 56, 0, 8); // packets
    const uint64_t dataSize = le64(reinterpret_cast<const uint8_t*>(bytes.data()) + headerSize + 16);
    bytes.resize(headerSize + dataSize);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ASSERT_TRUE(platform::media::asf::IsInterruptedAsf(path.string()));
}

void writeJpeg(const fs::path& path)
{
    platform::Frame frame = platform::Frame::allocate(32, 24, platform::PixelFormat::BGR24, false);
    ASSERT_TRUE(platform::writeJpegFile(frame, path, {}, platform::ExistingFile::Keep));
}

int64_t videoPackets(const fs::path& file)
{
    std::vector<platform::AviProbeStream> streams;
    std::string error;
    return platform::aviProbe(file.string(), &streams, &error) && !streams.empty() ? streams[0].packets : -1;
}

TEST(RecordingRecovery, EveryLeftoverBecomesItsRecordingOrIsPutAsideAndNamed)
{
    TempDir dir;
    const fs::path webcam = dir / "OtherDevices/Default";
    const fs::path sub = dir / "OtherDevices/Garden";
    const fs::path screen = dir / "ScreenRecord/Default";
    for (const fs::path& folder : {webcam, sub, screen})
        fs::create_directories(folder);

    // Killed while compressing after recording would have come: the capture
    // file, its note, the empty placeholder and the thumbnail of its start.
    killedAvi(webcam / "Orvex.rec", 12);
    std::ofstream(webcam / ".Orvex.rec.recording") << (webcam / "File1.avi").string();
    std::ofstream(webcam / "File1.avi").flush();
    writeJpeg(webcam / "File1.jpg");
    const std::string thumbnail = readFile(webcam / "File1.jpg");
    // A capture file a killed run left unreadable, in a sub-folder.
    std::ofstream(sub / "Orvex.rec") << "RIFF and nothing a recording has";
    std::ofstream(sub / ".Orvex.rec.recording") << (sub / "File2.avi").string();
    std::ofstream(sub / "File2.avi").flush();
    // The screen recorder killed before its thumbnail was written, and once
    // where another file has the recording's name.
    killedAvi(screen / "SRFile1-temp-abc123.avi", 7);
    killedAvi(screen / "SRFile2-temp-def456.avi", 5);
    std::ofstream(screen / "SRFile2.avi") << "someone else's";
    // An ASF recording killed while it ran.
    killedAsf(webcam / "File3.asf");
    writeJpeg(webcam / "File3.jpg");
    // A recording running in another program: its temporary file is held.
    killedAvi(screen / "SRFile4-temp-ghi789.avi", 3);
    platform::FileHold running;
    ASSERT_TRUE(running.acquire((screen / "SRFile4-temp-ghi789.avi").string()));
    const std::string runningBytes = readFile(screen / "SRFile4-temp-ghi789.avi");

    const std::vector<app::TRecoveredRecording> items =
        app::RecoverInterruptedRecordings({(dir / "OtherDevices").string(), (dir / "ScreenRecord").string()});

    std::map<std::string, app::TRecoveredRecording> byFile;
    for (const app::TRecoveredRecording& item : items)
        byFile[fs::path(item.File).filename().string()] = item;
    ASSERT_EQ(items.size(), 5u);
    for (const char* name : {"File1.avi", "SRFile1.avi", "SRFile2-2.avi", "File3.asf"})
        EXPECT_TRUE(byFile.count(name) && byFile[name].Recovered) << name;
    ASSERT_TRUE(byFile.count("File2.avi.unrecovered"));
    EXPECT_FALSE(byFile["File2.avi.unrecovered"].Recovered);

    // Each recording in its place, whole, with its thumbnail.
    EXPECT_EQ(videoPackets(webcam / "File1.avi"), 12);
    EXPECT_EQ(readFile(webcam / "File1.jpg"), thumbnail) << "the thumbnail of its start stays";
    EXPECT_FALSE(orvex::CaptureFileHoldsRecording((webcam / "Orvex.rec").string()));
    EXPECT_FALSE(fs::exists(webcam / ".Orvex.rec.recording"));
    EXPECT_EQ(videoPackets(screen / "SRFile1.avi"), 7);
    EXPECT_EQ(videoPackets(screen / "SRFile2-2.avi"), 5);
    EXPECT_EQ(readFile(screen / "SRFile2.avi"), "someone else's");
    for (const char* made : {"SRFile1.jpg", "SRFile2-2.jpg"}) {
        platform::Frame picture;
        ASSERT_TRUE(platform::readJpegFile(screen / made, picture)) << made;
        EXPECT_EQ(picture.width(), 32);
        EXPECT_EQ(picture.height(), 24);
    }
    EXPECT_FALSE(platform::media::asf::IsInterruptedAsf((webcam / "File3.asf").string()));
    // The unreadable one is kept, under a name nothing reuses or lists, and
    // the empty name it had goes.
    EXPECT_EQ(readFile(sub / "File2.avi.unrecovered"), "RIFF and nothing a recording has");
    EXPECT_FALSE(fs::exists(sub / "File2.avi"));
    EXPECT_FALSE(fs::exists(sub / "Orvex.rec"));
    // The running recording's file is as it was.
    EXPECT_EQ(readFile(screen / "SRFile4-temp-ghi789.avi"), runningBytes);
    EXPECT_FALSE(fs::exists(screen / "SRFile4.avi"));

    // The user is told which recordings came back and what could not.
    const std::string report = app::RecoveryReport(items);
    const std::string recovered = settings::Lang(settings::LangKey::IDS_RECOVERY_RECOVERED);
    const std::string kept = settings::Lang(settings::LangKey::IDS_RECOVERY_KEPTASIDE);
    ASSERT_NE(report.find(recovered), std::string::npos) << report;
    ASSERT_NE(report.find(kept), std::string::npos) << report;
    for (const char* name : {"File1.avi", "SRFile1.avi", "SRFile2-2.avi", "File3.asf"}) {
        const size_t at = report.find(name);
        EXPECT_TRUE(at != std::string::npos && at < report.find(kept)) << name << "\n" << report;
    }
    EXPECT_GT(report.find("File2.avi.unrecovered"), report.find(kept)) << report;

    // A second start finds nothing more to do.
    running.release();
    running.acquire((screen / "SRFile4-temp-ghi789.avi").string());
    EXPECT_TRUE(app::RecoverInterruptedRecordings({dir.path().string()}).empty());
    EXPECT_TRUE(app::RecoveryReport({}).empty());
}

} // namespace
