/*
 * Turns what a killed recorder left behind into a finished recording. recordingOfTemporary maps a
 * temporary file's name back to the recording it was for. recoverAviLeftover then checks that
 * nobody uses the leftover and holds it. While holding it, it finishes the AVI in place with
 * aviFinishInterrupted, which decides between two moves through moveIntoPlace: onto the
 * recording's name with the user's new-file mode, or aside to "<recording>.unrecovered". The
 * result says which happened, and why when it did not.
 */
#include "platform/avifile/Leftovers.h"

#include "platform/avifile/AviFile.h"
#include "platform/log/Log.h"
#include "platform/shell/FileHold.h"
#include "platform/shell/FileOps.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvid::platform {

namespace {

namespace fs = std::filesystem;

const LogCategory kLog{"avifile"};

// lstat does not follow links, so a symbolic link to an empty file counts as not empty.
bool emptyRegularFile(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

// The mode every new file of the user gets: 0666 less the umask (read
// where it does not change it).
mode_t newFileMode()
{
    // The umask line is octal: "Umask:\t0022" gives 0666 & ~0022 = 0644. Without the file or the
    // line, 0644 is returned.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(0666 & ~std::stoul(line.substr(6), nullptr, 8));
    return 0644;
}

} // namespace

// Example: "dir/clip-temp-a1B2c3.avi" has tail 6 + 6 + 4 = 16 and gives "dir/clip.avi". The name
// must be longer than the tail, so "-temp-a1B2c3.avi" alone, with no stem, gives "". The ".avi"
// match is case-sensitive.
std::string recordingOfTemporary(const std::string& path)
{
    const fs::path file(path);
    const std::string name = file.filename().string();
    const std::string infix = kTemporaryInfix;
    constexpr std::size_t kUnique = 6;
    const std::size_t tail = infix.size() + kUnique + 4; // "-temp-" XXXXXX ".avi"
    if (name.size() <= tail || name.compare(name.size() - 4, 4, ".avi") != 0 ||
        name.compare(name.size() - tail, infix.size(), infix) != 0)
        return {};
    // Only the six characters just before ".avi" are checked, and each must be an ASCII letter or
    // digit.
    for (std::size_t i = name.size() - 4 - kUnique; i < name.size() - 4; ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return {};
    }
    return (file.parent_path() / (name.substr(0, name.size() - tail) + ".avi")).string();
}

AviLeftover recoverAviLeftover(const std::string& leftover, const std::string& recording, bool keepEmpty)
{
    AviLeftover result;
    // Checked before taking the hold, so a file someone holds is not even opened.
    if (fileInUse(leftover)) {
        result.outcome = AviLeftover::Outcome::InUse;
        return result;
    }
    // The hold lives until return, so it covers both the in-place finish and the move that
    // follows.
    FileHold hold;
    if (!hold.acquire(leftover, &result.why)) {
        // Taken meanwhile by a recording or another program's recovery, or
        // unreadable: either way not ours to change now.
        result.outcome = fileInUse(leftover) ? AviLeftover::Outcome::InUse : AviLeftover::Outcome::Failed;
        return result;
    }
    AviFinished finished;
    std::string error;
    // False both for a file that is no recording of our writer and for one that cannot be
    // finished; either way it goes to the aside path below.
    const bool readable = aviFinishInterrupted(leftover, &finished, &error);
    if (readable && (keepEmpty || finished.videoFrames > 0 || finished.audioBytes > 0)) {
        std::string why;
        const fs::path placed = moveIntoPlace(leftover, recording, &why);
        // On a failed move the outcome stays Failed (its default), and the finished file stays
        // under the leftover's name.
        if (placed.empty()) {
            result.why = "the recording stays in " + leftover + ": " + why;
            return result;
        }
        // A recorder's private temporary file becomes a recording like any
        // other of the user's.
        ::chmod(placed.c_str(), newFileMode());
        result.outcome = AviLeftover::Outcome::Recovered;
        result.file = placed.string();
        result.videoFrames = finished.videoFrames;
        logInfo(kLog, "recovered " + leftover + " as " + result.file + " (" +
                          std::to_string(finished.videoFrames) + " frames)");
        return result;
    }
    // A readable file reaches here only when it holds nothing. An unreadable file that is not
    // empty keeps aviFinishInterrupted's own reason.
    if (!readable && emptyRegularFile(leftover))
        error = "the file is empty";
    else if (readable)
        error = "it holds no frame and no sound";
    std::string why;
    const fs::path aside = moveIntoPlace(leftover, recording + ".unrecovered", &why);
    if (aside.empty()) {
        result.why = error + "; it stays as " + leftover + ": " + why;
        return result;
    }
    // The name reserved for the recording would show an empty file.
    if (emptyRegularFile(recording))
        ::unlink(recording.c_str());
    result.outcome = AviLeftover::Outcome::KeptAside;
    result.file = aside.string();
    result.why = error;
    logWarning(kLog, leftover + " could not be recovered (" + error + "): kept as " + result.file);
    return result;
}

} // namespace quorvid::platform
