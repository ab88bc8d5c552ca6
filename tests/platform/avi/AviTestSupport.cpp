/*
 * Helpers for AVI tests. They run ffprobe and ffmpeg through runProgram and parse their text
 * output, draw test frames and predict how they decode, and kill a writing child process partway
 * through. makeDibFrame and expectedBgr24 share the pixelByte pattern: the first lays it out as
 * padded bottom-up DIB rows, the second as tightly packed top-down bgr24. killWriterAfter forks
 * the writer and learns its progress through a pipe. expectReadableUpToAboutTheLastSecond then
 * checks the file that is left.
 */
#include "tests/platform/avi/AviTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvid::test {

// Returns one key/value map per stream index, or nothing if ffprobe exits with an error.
std::vector<ProbeStream> ffprobeStreams(const std::string& path, bool countFrames)
{
    std::vector<std::string> args = {"ffprobe", "-v", "error", "-show_streams", "-of", "flat"};
    if (countFrames)
        args.insert(args.begin() + 3, "-count_frames");
    args.push_back(path);
    const ProgramResult r = runProgram(args);
    std::vector<ProbeStream> streams;
    if (r.exitCode != 0)
        return streams;
    std::istringstream in(r.out);
    std::string line;
    const std::string prefix = "streams.stream.";
    // For example, streams.stream.0.codec_type="video" gives index 0, key codec_type and value
    // video. Lines with another prefix, or whose '=' comes before the second dot, are skipped.
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) != 0)
            continue;
        const size_t dot = line.find('.', prefix.size());
        const size_t eq = line.find('=');
        if (dot == std::string::npos || eq == std::string::npos || eq < dot)
            continue;
        const size_t index = std::stoul(line.substr(prefix.size(), dot - prefix.size()));
        // Resizing fills any skipped indexes with empty maps, so streams[i] always matches stream
        // index i.
        if (streams.size() <= index)
            streams.resize(index + 1);
        std::string value = line.substr(eq + 1);
        // Only a value wrapped in quotes at both ends loses them; inner quotes stay.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        streams[index][line.substr(dot + 1, eq - dot - 1)] = value;
    }
    return streams;
}

std::map<std::string, ProbeStream> ffprobeStreamsByType(const std::string& path)
{
    std::map<std::string, ProbeStream> byType;
    // A later stream of the same type replaces an earlier one, and a stream without codec_type is
    // stored under the empty key.
    for (const ProbeStream& stream : ffprobeStreams(path))
        byType[stream.count("codec_type") ? stream.at("codec_type") : ""] = stream;
    return byType;
}

namespace {

std::vector<long> videoPacketEntries(const std::string& path, const std::string& entry)
{
    // Takes the first video stream only. csv=p=0 prints one bare value per packet line, which is
    // parsed as a number.
    const ProgramResult r = runProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "packet=" + entry, "-of", "csv=p=0", path});
    std::vector<long> values;
    if (r.exitCode != 0)
        return values;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            values.push_back(std::stol(line));
    return values;
}

} // namespace

std::vector<long> videoPacketSizes(const std::string& path)
{
    return videoPacketEntries(path, "size");
}

std::vector<long> videoPacketTimes(const std::string& path)
{
    return videoPacketEntries(path, "pts");
}

std::vector<std::string> decodeFramesBgr24(const std::string& path, int width, int height)
{
    // passthrough keeps one output frame per decoded frame, with none duplicated or dropped, and
    // the raw bytes go to stdout.
    const ProgramResult r = runProgram({"ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0", "-vsync",
                                        "passthrough", "-f", "rawvideo", "-pix_fmt", "bgr24", "-"});
    std::vector<std::string> frames;
    const size_t frameBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    // A trailing partial frame in the output is ignored.
    for (size_t at = 0; at + frameBytes <= r.out.size(); at += frameBytes)
        frames.push_back(r.out.substr(at, frameBytes));
    return frames;
}

std::string decodeAudio(const std::string& path, const std::string& format)
{
    // Returns whatever ffmpeg wrote to stdout, whatever its exit code; a failure shows only as
    // empty or short output.
    return runProgram({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a:0", "-f", format, "-"}).out;
}

namespace {
// The channel is the byte's offset within a pixel. Both layouts use the same index, and the casts
// wrap the values modulo 256.
uint8_t pixelByte(int n, int x, int y, int channel)
{
    switch (channel) {
    case 0:
        return static_cast<uint8_t>(n * 37 + x * 3);
    case 1:
        return static_cast<uint8_t>(n * 11 + y * 5);
    default:
        return static_cast<uint8_t>(n);
    }
}
} // namespace

std::string makeDibFrame(int width, int height, int n)
{
    // Each 24-bit row is rounded up to a multiple of 4 bytes. Width 64 gives 192 bytes; width 5
    // gives (120+31)/32*4 = 16 bytes, not 15.
    const int stride = ((width * 24 + 31) / 32) * 4;
    std::string frame(static_cast<size_t>(stride) * static_cast<size_t>(height), '\0');
    for (int y = 0; y < height; ++y) {
        // Image row y is stored at row height-1-y, the bottom-up order of a DIB.
        char* row = frame.data() + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(stride);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                row[x * 3 + c] = static_cast<char>(pixelByte(n, x, y, c));
    }
    return frame;
}

std::string expectedBgr24(int width, int height, int n)
{
    // No row padding, and rows run top-down, as ffmpeg writes rawvideo bgr24.
    std::string frame(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, '\0');
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                frame[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3 +
                      static_cast<size_t>(c)] = static_cast<char>(pixelByte(n, x, y, c));
    return frame;
}

// Returns the last frame count the child reported, but only if the child died by a signal. It
// returns 0 when the pipe or fork fails or when the child ended by itself.
uint32_t killWriterAfter(uint32_t frames, const std::function<void(const FrameReport& report)>& writer,
                         bool* killed)
{
    if (killed)
        *killed = false;
    int fds[2];
    if (pipe(fds) != 0)
        return 0;
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    if (child == 0) {
        close(fds[0]);
        // The child's report callback writes the count to the pipe and reports false once that
        // write fails.
        writer([fd = fds[1]](uint32_t written) {
            return write(fd, &written, sizeof written) == sizeof written;
        });
        // If the writer returns, _exit ends the forked copy without running exit handlers. A
        // normal exit is not a signal, so the result becomes 0.
        _exit(3);
    }
    // The parent must close its write end. Otherwise the drain loop below would never see end of
    // file and would block.
    close(fds[1]);
    uint32_t written = 0;
    // Reads at least one report, then keeps reading until written reaches frames. It stops early
    // at end of file, for example when the child has exited.
    for (bool reported = false; !reported || written < frames; reported = true) {
        uint32_t value;
        if (read(fds[0], &value, sizeof value) != sizeof value)
            break;
        written = value;
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // Picks up any reports written before the kill took effect. read returns 0 once the reaped
    // child's write end is gone.
    for (uint32_t value; read(fds[0], &value, sizeof value) == sizeof value;)
        written = value;
    close(fds[0]);
    if (killed)
        *killed = WIFSIGNALED(status);
    return WIFSIGNALED(status) ? written : 0;
}

std::vector<std::string>
expectReadableUpToAboutTheLastSecond(const std::string& path, uint32_t written, int width, int height,
                                     int step, const std::function<std::string(int n)>& expected)
{
    const auto streams = ffprobeStreams(path);
    if (streams.empty()) {
        ADD_FAILURE() << "ffprobe reads no stream from " << path;
        return {};
    }
    const int readable = std::stoi(streams[0].at("nb_read_frames"));
    EXPECT_LE(readable, static_cast<int>(written));
    // The file may hold up to 60 frames fewer than were written, but never more.
    EXPECT_GE(readable, static_cast<int>(written) - 60) << "written " << written;
    auto frames = decodeFramesBgr24(path, width, height);
    if (frames.size() != static_cast<size_t>(readable)) {
        ADD_FAILURE() << "decoded " << frames.size() << " frames, ffprobe counted " << readable;
        return {};
    }
    // Checks every step-th decoded frame against expected(n), starting at frame 0.
    for (int n = 0; n < readable; n += step)
        EXPECT_TRUE(frames[static_cast<size_t>(n)] == expected(n)) << "frame " << n;
    return frames;
}

} // namespace quorvid::test
