/*
 * Tracks recordings left inside capture files. A hidden note beside each capture file holds the
 * path the recording should get, and the capture file's first four bytes show whether it still
 * holds a recording. WriteCaptureNote stores that path, and ReadCaptureNote accepts it only as one
 * whole absolute path. MarkCaptureFileFree zeroes the header so that CaptureFileHoldsRecording
 * turns false. RecoverCaptureFile checks the header, chooses a target name and hands the work to
 * recoverAviLeftover, removing the note once the recording is out or set aside.
 */
#include "orvex/CaptureLeftovers.h"

#include "platform/frame/AtomicFile.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

namespace quorvid::orvex {

namespace fs = std::filesystem;

std::string CaptureNoteOf(const std::string& CaptureFile)
{
    const fs::path Capture(CaptureFile);
    // For "/data/Orvex.rec" this gives "/data/.Orvex.rec.recording", in the same folder as the
    // capture file.
    return (Capture.parent_path() / ("." + Capture.filename().string() + ".recording")).string();
}

bool WriteCaptureNote(const std::string& CaptureFile, const std::string& RecordingFile, std::string* Error)
{
    // The path is written with no terminator or newline, so ReadCaptureNote takes the whole file
    // content as the path.
    return platform::writeFileAtomically(CaptureNoteOf(CaptureFile), RecordingFile.data(),
                                         RecordingFile.size(), platform::ExistingFile::Replace, Error);
}

std::string ReadCaptureNote(const std::string& CaptureFile)
{
    std::ifstream In(CaptureNoteOf(CaptureFile), std::ios::binary);
    // A missing note leaves the stream failed and the string empty, which the check below turns
    // into an empty result.
    std::string Recording((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    // A path, whole: nothing a half-written or foreign note could hold.
    if (Recording.empty() || Recording.size() > 4096 || Recording.find('\0') != std::string::npos ||
        Recording.find('\n') != std::string::npos || Recording.front() != '/')
        return {};
    return Recording;
}

void DropCaptureNoteIfDone(const std::string& CaptureFile)
{
    // An empty name would still produce a note path, so it is refused before anything is unlinked.
    if (!CaptureFile.empty() && !CaptureFileHoldsRecording(CaptureFile))
        ::unlink(CaptureNoteOf(CaptureFile).c_str());
}

bool CaptureFileHoldsRecording(const std::string& CaptureFile)
{
    // O_NOFOLLOW refuses a symbolic link and O_NONBLOCK keeps the open from waiting on a special
    // file; any failure to open counts as no recording.
    const int Fd = ::open(CaptureFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (Fd < 0)
        return false;
    char Head[4] = {};
    const ssize_t N = ::pread(Fd, Head, sizeof Head, 0);
    ::close(Fd);
    // A file shorter than four bytes gives a short read and so counts as holding no recording.
    return N == 4 && std::memcmp(Head, "RIFF", 4) == 0;
}

bool MarkCaptureFileFree(const std::string& CaptureFile)
{
    // Without O_TRUNC only the first four bytes change, and the rest of the file keeps its size
    // and content.
    const int Fd = ::open(CaptureFile.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (Fd < 0)
        return false;
    const char Zero[4] = {};
    // A failed or short write reports false, and the header may then still read as a recording.
    const bool Done = ::pwrite(Fd, Zero, sizeof Zero, 0) == ssize_t(sizeof Zero);
    ::close(Fd);
    return Done;
}

std::optional<platform::AviLeftover> RecoverCaptureFile(const std::string& CaptureFile,
                                                        const std::string& Recording, bool KeepEmpty)
{
    if (!CaptureFileHoldsRecording(CaptureFile)) {
        // The capture file is free, so any note left beside it is stale and goes.
        DropCaptureNoteIfDone(CaptureFile);
        return std::nullopt;
    }
    // A name passed in wins over the note's.
    std::string Name = !Recording.empty() ? Recording : ReadCaptureNote(CaptureFile);
    std::error_code Ec;
    // The recording's folder may be gone (renamed or deleted meanwhile): the
    // recording then stays beside its capture file.
    if (!Name.empty() && !fs::is_directory(fs::path(Name).parent_path(), Ec))
        Name = (fs::path(CaptureFile).parent_path() / fs::path(Name).filename()).string();
    if (Name.empty())
        Name = fs::path(CaptureFile).replace_extension(".avi").string();
    platform::AviLeftover Left = platform::recoverAviLeftover(CaptureFile, Name, KeepEmpty);
    // For any other outcome the note stays, so a later attempt still finds the recording's name.
    if (Left.outcome == platform::AviLeftover::Outcome::Recovered ||
        Left.outcome == platform::AviLeftover::Outcome::KeptAside)
        ::unlink(CaptureNoteOf(CaptureFile).c_str());
    return Left;
}

} // namespace quorvid::orvex
