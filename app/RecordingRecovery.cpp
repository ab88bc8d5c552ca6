/*
 * Walks the given folders, gathers each regular file once, then sends it by kind to one of three
 * recoverers: a ".rec" capture file to the capture leftovers, a screen-recorder temporary to the
 * AVI leftovers, and an ".asf" or ".wmv" file to the ASF finisher. Each recoverer turns its
 * outcome into a TRecoveredRecording, or into nothing for a file that is no leftover or is in use.
 * A recovered recording without a companion picture then gets a JPEG thumbnail, and RecoveryReport
 * turns the list into the user's text.
 */
#include "app/RecordingRecovery.h"

#include "app/MediaFiles.h"
#include "orvex/CaptureLeftovers.h"
#include "platform/avifile/Leftovers.h"
#include "platform/frame/AtomicFile.h"
#include "platform/jpeg/Jpeg.h"
#include "platform/log/Log.h"
#include "platform/media/VideoPicture.h"
#include "platform/media/asf/AsfPackets.h"
#include "platform/shell/FileHold.h"
#include "settings/ResStr.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

namespace quorvid::app {

namespace {

namespace fs = std::filesystem;
using platform::AviLeftover;

const platform::LogCategory kLog{"app"};
// A directory at iterator depth 4 or more is not entered, so files are looked at from depth 0 (the
// folder's own) down to depth 4.
constexpr int kMaxDepth = 4;

// Lower-cased byte by byte, so "CLIP.REC" matches ".rec".
std::string lowerExtension(const fs::path& file)
{
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// The recording's thumbnail, from its first picture, when it has none.
void makeThumbnail(const std::string& video)
{
    std::string existing;
    if (FindCompanionPicture(video, existing))
        return;
    std::string why;
    const platform::Frame picture = platform::media::FirstVideoPicture(video, &why);
    if (picture.isNull()) {
        platform::logWarning(kLog, "no thumbnail for the recovered " + video + ": " + why);
        return;
    }
    if (!platform::writeJpegFile(picture, BaseWithoutExtension(video) + ".jpg", {},
                                 platform::ExistingFile::Keep, &why))
        platform::logWarning(kLog, "no thumbnail for the recovered " + video + ": " + why);
}

// InUse gives nothing, so the file stays out of the report; Failed, and any outcome the switch
// does not name, falls through to a warning and an entry whose File is the leftover itself.
std::optional<TRecoveredRecording> fromLeftover(const std::string& leftover, const AviLeftover& left)
{
    switch (left.outcome) {
    case AviLeftover::Outcome::InUse:
        platform::logInfo(kLog, leftover + " is in use by a recording: left alone");
        return std::nullopt;
    case AviLeftover::Outcome::Recovered:
        return TRecoveredRecording{leftover, left.file, true, {}};
    case AviLeftover::Outcome::KeptAside:
        return TRecoveredRecording{leftover, left.file, false, left.why};
    case AviLeftover::Outcome::Failed:
        break;
    }
    platform::logWarning(kLog, leftover + " could not be recovered: " + left.why);
    return TRecoveredRecording{leftover, leftover, false, left.why};
}

// An ASF recording whose muxer never finished it: its header and index.
std::optional<TRecoveredRecording> finishAsf(const std::string& file)
{
    // A file that is not an interrupted ASF, or is in use, is not reported at all; neither is one
    // whose hold cannot be acquired.
    if (!platform::media::asf::IsInterruptedAsf(file) || platform::fileInUse(file))
        return std::nullopt;
    platform::FileHold hold;
    if (!hold.acquire(file))
        return std::nullopt;
    platform::media::asf::AsfFinished finished;
    std::string why;
    if (!platform::media::asf::FinishInterruptedAsf(file, &finished, &why)) {
        platform::logWarning(kLog, "the interrupted recording " + file + " could not be finished: " + why);
        return TRecoveredRecording{file, file, false, why};
    }
    platform::logInfo(kLog, "finished the interrupted recording " + file + " (" +
                                std::to_string(finished.durationMs) + " ms)");
    return TRecoveredRecording{file, file, true, {}};
}

std::optional<TRecoveredRecording> recoverOne(const fs::path& file)
{
    const std::string path = file.string();
    const std::string ext = lowerExtension(file);
    // A ".rec" file that the capture leftovers do not recognise is not offered to the other
    // recoverers.
    if (ext == ".rec") {
        const std::optional<AviLeftover> left = orvex::RecoverCaptureFile(path);
        return left ? fromLeftover(path, *left) : std::nullopt;
    }
    // A non-empty result marks a screen-recorder temporary and names the recording it was meant
    // for.
    const std::string recording = platform::recordingOfTemporary(path);
    if (!recording.empty())
        return fromLeftover(path, platform::recoverAviLeftover(path, recording));
    if (ext == ".asf" || ext == ".wmv")
        return finishAsf(path);
    return std::nullopt;
}

} // namespace

std::vector<TRecoveredRecording> RecoverInterruptedRecordings(const std::vector<std::string>& Folders,
                                                              bool WithSubFolders)
{
    // Gathered first: recovering renames files while the folders are walked.
    std::vector<fs::path> files;
    // Keyed by canonical path, so a file reached twice through overlapping folders is recovered
    // only once.
    std::set<fs::path> seen;
    for (const std::string& folder : Folders) {
        std::error_code ec;
        if (folder.empty() || !fs::is_directory(folder, ec))
            continue;
        // An error ends only this folder's walk.
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            // With WithSubFolders false, recursion is disabled for every directory, leaving only
            // the folder's own files; a link to a directory goes on to the next test and is
            // skipped there.
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                if (!WithSubFolders || it.depth() >= kMaxDepth)
                    it.disable_recursion_pending();
                continue;
            }
            if (it->is_symlink(ec) || !it->is_regular_file(ec))
                continue;
            const fs::path canonical = fs::weakly_canonical(it->path(), ec);
            if (!ec && seen.insert(canonical).second)
                files.push_back(it->path());
        }
    }
    // Path order fixes the order of the report.
    std::sort(files.begin(), files.end());
    std::vector<TRecoveredRecording> items;
    for (const fs::path& file : files) {
        std::optional<TRecoveredRecording> item = recoverOne(file);
        if (!item)
            continue;
        if (item->Recovered)
            makeThumbnail(item->File);
        items.push_back(std::move(*item));
    }
    return items;
}

// Kept-aside lines carry their reason in parentheses; a blank line separates the two sections only
// when both exist, and an empty list gives an empty string.
std::string RecoveryReport(const std::vector<TRecoveredRecording>& Items)
{
    std::string recovered, kept;
    for (const TRecoveredRecording& item : Items) {
        if (item.Recovered)
            recovered += "\n" + item.File;
        else
            kept += "\n" + item.File + " (" + item.Why + ")";
    }
    std::string report;
    if (!recovered.empty())
        report += settings::Lang(settings::LangKey::IDS_RECOVERY_RECOVERED) + recovered;
    if (!kept.empty())
        report +=
            (report.empty() ? "" : "\n\n") + settings::Lang(settings::LangKey::IDS_RECOVERY_KEPTASIDE) + kept;
    return report;
}

} // namespace quorvid::app
