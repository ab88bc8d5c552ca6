// Recording files: which file a recording is known by, which file the writer
// fills, whether the disk can take it, the preallocated ".rec" capture file
// and the switch to a new file while a recording runs.
//
// Files the user may own are never destroyed here: only a ".rec" file is
// ever created, grown or reused as a preallocated file, a ".rec" that is
// itself the recording (the copy option off) is not overwritten by the next
// recording, and one that a killed run left holding a recording becomes that
// recording before it is reused (CaptureLeftovers.h). A recording holds its
// files until it has become its file, so another program's start never takes
// them for leftovers.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "orvex/AsfOutput.h"
#include "orvex/CaptureLeftovers.h"
#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "orvex/devices/TextLists.h"
#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/DiskHelpers.h"
#include "orvex/runtime/RuntimeSyncManager.h"
#include "platform/base/Text.h"
#include "platform/log/Log.h"
#include "platform/media/asf/AsfWriter.h"
#include "platform/shell/FileHold.h"
#include "platform/shell/FreeSpace.h"

namespace quorvid::orvex {

namespace {

const platform::LogCategory kLog("orvex.files");

constexpr std::uint64_t kMiB = 1u << 20;

std::string Quoted(const std::string& Name)
{
    return "\"" + Name + "\"";
}

bool HasRecExtension(const std::string& Name)
{
    std::string Ext = std::filesystem::path(Name).extension().string();
    std::transform(Ext.begin(), Ext.end(), Ext.begin(),
                   [](unsigned char C) { return char(std::tolower(C)); });
    return Ext == ".rec";
}

bool SameFile(const std::string& A, const std::string& B)
{
    if (A.empty() || B.empty())
        return false;
    std::error_code Ec;
    if (std::filesystem::equivalent(A, B, Ec))
        return true;
    const auto Ca = std::filesystem::weakly_canonical(A, Ec);
    const auto Cb = std::filesystem::weakly_canonical(B, Ec);
    return !Ec && Ca == Cb;
}

// Reserves the bytes [From, To) of Fd: fallocate where the file system can,
// else zero blocks written past the file's end (bytes it already has are
// its own and stay).
bool ReserveRange(int Fd, std::uint64_t From, std::uint64_t To, std::uint64_t& FileEnd,
                  const std::vector<char>& Zeros, std::string& Error)
{
    if (::fallocate(Fd, 0, off_t(From), off_t(To - From)) == 0) {
        FileEnd = std::max(FileEnd, To);
        return true;
    }
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
        Error = std::strerror(errno);
        return false;
    }
    std::uint64_t At = std::max(From, FileEnd);
    while (At < To) {
        const std::size_t Length = std::size_t(std::min<std::uint64_t>(To - At, Zeros.size()));
        const ssize_t N = ::pwrite(Fd, Zeros.data(), Length, off_t(At));
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0) {
            Error = N < 0 ? std::strerror(errno) : "the file takes no more data";
            return false;
        }
        At += std::uint64_t(N);
    }
    FileEnd = std::max(FileEnd, To);
    return true;
}

} // namespace

std::string TOrvexEngine::RecordingFileExt() const
{
    std::string Ext(platform::trimBlanks(Settings.CaptureFileExt));
    if (!Ext.empty() && Ext[0] == '.')
        Ext.erase(0, 1);
    if (Ext.empty() || Ext == "default")
        return Build.RecordingMethod == rm_ASF ? "asf" : "avi";
    return Ext;
}

std::string TOrvexEngine::ComponentName() const
{
    const std::string Name = Owner ? Owner->objectName().toStdString() : std::string();
    return Name.empty() ? std::string("Orvex") : Name;
}

void TOrvexEngine::StorageFolder(std::string& Folder)
{
    Folder = Settings.StoragePath;
    // Backslashes of stored Windows paths mean nothing here; "/" ends a folder.
    if (!Folder.empty() && Folder.back() != '/')
        Folder += '/';
    if (StorageFolderChanged) {
        StorageFolderChanged = false;
        if (!ForceDirectories(Folder))
            logWarning(kLog, "the storage folder " + Folder + " cannot be created");
        if (std::shared_ptr<TSyncManager> Sync = SyncManager())
            Sync->ScanSequenceNumbers(Folder, Settings.AutoFilePrefix, RecordingFileExt());
    }
}

bool TOrvexEngine::CheckStorage(std::string& CaptureFile)
{
    CaptureFile.clear();
    if (!SyncManager())
        return false;
    std::string Folder;
    StorageFolder(Folder);

    bool Prealloc = Build.PreallocCapFileEnabled;
    const std::string PreallocName =
        !PreallocCapFileName.empty() ? PreallocCapFileName : Folder + ComponentName() + ".rec";
    if (Prealloc) {
        if (Build.RecordingMethod != rm_AVI || IsEncodedStreamDevice()) {
            Report(true, sev_Warning,
                   "the preallocated recording file is not compatible with ASF or MPEG2 recording",
                   i_preallocated_file_not_suitable);
            Prealloc = false;
        } else {
            // The drive of the file this recording will fill, not of the last one.
            const int Kind = DriveKind(std::filesystem::path(PreallocName).parent_path());
            if (IsDeviceSource() && Kind == dk_Network)
                Report(true, sev_Warning,
                       "PreallocCapFile= " + PreallocName +
                           "\r\nNetwork drives or slow drives may produce high rate of dropped frames",
                       w_storage_path_on_network);
            if (Kind == dk_ReadOnlyMedia)
                Report(true, sev_Error,
                       "PreallocCapFile= " + Folder +
                           "\r\npreallocated recording file set on read-only drive",
                       e_storage_path_read_only);
        }
    }

    RecordingFileName.clear();
    CaptureFileName.clear();
    ReservedFileNumber = -1;
    ReservedRecordingName = {};
    // The ASF writer compresses while it records, and a ".rec" only ever
    // holds AVI for the copy after the stop: an ASF recording goes straight
    // to its file, so it is never left behind under the capture file's name.
    const bool CompressAfter =
        Build.CompressionMode == cm_CompressAfterRecording && Build.RecordingMethod == rm_AVI;
    const bool UsesRecFile = Prealloc || CompressAfter;
    if (UsesRecFile) {
        const bool Separate = Build.PreallocCapFileCopiedAfterRecording;
        if (!ClaimCaptureFile(PreallocName, !PreallocCapFileName.empty(), Separate, CaptureFileName))
            return false;
        if (!Separate)
            RecordingFileName = CaptureFileName;
    } else {
        ReleaseRecordingHolds();
    }
    bool Automatic = false;
    if (RecordingFileName.empty()) {
        const std::string& Requested = Settings.RecordingFileName;
        if (!Requested.empty() && Requested != "RENEW") {
            // The writer creates the file, not its folder: a folder that
            // cannot be made fails the start here, before any device opens.
            const std::filesystem::path Parent = std::filesystem::path(Requested).parent_path();
            if (!Parent.empty() && !ForceDirectories(Parent)) {
                Report(true, sev_Error, "cannot create directory: " + Parent.string(),
                       e_failed_to_create_directory);
                ReleaseRecordingHolds(true);
                return false;
            }
            RecordingFileName = Requested;
        } else {
            TReservedFileName Name;
            if (!BuildAutoFileName(AutoNameSettings(), kFileKindOther, RecordingFileExt(), Name,
                                   ReportFunction())) {
                ReleaseRecordingHolds(true);
                return false;
            }
            Automatic = true;
            ReservedRecordingName = Name;
            RecordingFileName = Name.File.string();
            SequenceIndex = Name.Reservation.Index;
        }
    }
    if (CaptureFileName.empty())
        CaptureFileName = RecordingFileName;
    if (Automatic)
        ReservedFileNumber = ReservedRecordingName.SequenceNumber;

    auto GiveNameBack = [this] {
        GiveReservedNameBack(false);
        ReleaseRecordingHolds(true);
    };

    // The ".rec" is the recording itself when the copy option is off: a
    // second recording would overwrite the first.
    if (UsesRecFile && RecordingFileName == CaptureFileName && CaptureFileHoldsRecording(CaptureFileName)) {
        Report(true, sev_Error,
               "the preallocated file " + Quoted(CaptureFileName) +
                   " holds the last recording; move it away or switch PreallocCapFileCopiedAfterRecording on",
               e_failed_to_create_file);
        GiveNameBack();
        return false;
    }

    // Free space: the recording file's disk, and the disk of the file the
    // writer fills, which must also take what is still to be reserved. What
    // did not fit is kept, so the host can say how much is needed.
    StorageShortfall.reset();
    const auto Refused = [this](const std::string& File, std::optional<std::uint64_t> Free,
                                std::uint64_t Needed, bool ForCaptureFile) {
        StorageShortfall = TStorageShortfall{std::filesystem::path(File).parent_path().string(), Free, Needed,
                                             ForCaptureFile};
        return false;
    };
    const auto Measured = [this, &Refused](const std::string& File) {
        const TFreeSpaceCheck Space = CheckFreeSpace(File, FreeBytesProbe);
        if (Space.State == TFreeSpace::Enough)
            return true;
        return Refused(File,
                       Space.State == TFreeSpace::Low ? std::optional<std::uint64_t>(Space.FreeBytes)
                                                      : std::nullopt,
                       kMinimumFreeBytes, false);
    };
    bool Enough = Measured(RecordingFileName);
    if (Enough && CaptureFileName != RecordingFileName)
        Enough = Measured(CaptureFileName);
    if (Enough && UsesRecFile) {
        const std::int64_t Existing = FileSize64(CaptureFileName);
        const std::uint64_t Wanted = std::uint64_t(std::max(PreallocCapFileSizeInMB, 0) + 1) * kMiB;
        const bool LargeEnough = Existing >= 0 && (Existing >> 20) >= PreallocCapFileSizeInMB;
        if (!LargeEnough) {
            // The minimum must still be free once the file is reserved, or
            // the free-space poll would end the recording as soon as it runs.
            const std::uint64_t Needed =
                Wanted - std::min<std::uint64_t>(Wanted, std::uint64_t(std::max<std::int64_t>(Existing, 0))) +
                kMinimumFreeBytes;
            const std::optional<std::uint64_t> Free =
                FreeBytesProbe ? FreeBytesProbe(CaptureFileName) : platform::freeBytesAt(CaptureFileName);
            Enough = (Free && *Free >= Needed) || Refused(CaptureFileName, Free, Needed, true);
        }
    }
    if (!Enough) {
        PostEvent(TOrvexEvent::OnDiskFull);
        GiveNameBack();
        return false;
    }

    const int FolderKind =
        DriveKind(Folder.empty() ? std::filesystem::path(".") : std::filesystem::path(Folder));
    if (IsDeviceSource() && FolderKind == dk_Network)
        Report(true, sev_Warning,
               "StoragePath= " + Folder +
                   "\r\nNetwork drives or slow drives may produce high rate of dropped frames",
               w_storage_path_on_network);
    if (FolderKind == dk_ReadOnlyMedia)
        Report(true, sev_Error, "StoragePath= " + Folder + "\r\nstorage set on read-only drive",
               e_storage_path_read_only);

    CompressAfterRecording = CompressAfter;
    if (UsesRecFile && !CreatePreallocFile(CaptureFileName)) {
        GiveNameBack();
        return false;
    }
    std::string NoteError;
    if (UsesRecFile && RecordingFileName != CaptureFileName &&
        !WriteCaptureNote(CaptureFileName, RecordingFileName, &NoteError))
        Report(true, sev_Warning,
               "the name of the recording cannot be kept beside " + Quoted(CaptureFileName) + ": " +
                   NoteError,
               w_information);
    std::error_code Exists;
    if (RecordingFileName != CaptureFileName && std::filesystem::is_regular_file(RecordingFileName, Exists))
        RecordingHold_.acquire(RecordingFileName);
    CaptureFile = CaptureFileName;
    return true;
}

bool TOrvexEngine::ClaimCaptureFile(const std::string& Wanted, bool NameGiven, bool Separate,
                                    std::string& Claimed)
{
    ReleaseRecordingHolds();
    Claimed = Wanted;
    // A name that is no ".rec" is refused where the file would be made.
    if (!HasRecExtension(Wanted))
        return true;
    const std::filesystem::path Path(Wanted);
    std::string Why = "it is in use by another recording";
    for (int N = 1; N <= (NameGiven ? 1 : 9); ++N) {
        const std::string Candidate =
            N == 1
                ? Wanted
                : (Path.parent_path() / (Path.stem().string() + "-" + std::to_string(N) + ".rec")).string();
        if (Separate) {
            const std::optional<platform::AviLeftover> Left = RecoverCaptureFile(Candidate);
            using O = platform::AviLeftover::Outcome;
            if (Left && Left->outcome == O::Recovered)
                Report(true, sev_Warning, "the capture file held an earlier recording: kept as " + Left->file,
                       w_information);
            else if (Left && Left->outcome == O::KeptAside)
                Report(true, sev_Warning,
                       "the capture file held an earlier recording that cannot be read (" + Left->why +
                           "): kept as " + Left->file,
                       w_information);
            else if (Left && Left->outcome == O::Failed)
                Why = "it holds an earlier recording that cannot be moved: " + Left->why;
            if (Left && (Left->outcome == O::InUse || Left->outcome == O::Failed))
                continue;
        }
        // Held while it exists: made empty when it does not yet.
        std::error_code Ec;
        const bool Existed = std::filesystem::exists(std::filesystem::symlink_status(Candidate, Ec));
        const int Fd = ::open(Candidate.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (Fd < 0) {
            Why = std::strerror(errno);
            continue;
        }
        ::close(Fd);
        if (platform::fileInUse(Candidate) || !CaptureHold_.acquire(Candidate))
            continue;
        HeldCaptureFile_ = Candidate;
        CaptureHeldEmpty_ = !CaptureFileHoldsRecording(Candidate);
        CaptureMadeHere_ = !Existed;
        Claimed = Candidate;
        return true;
    }
    Report(true, sev_Error, "the capture file " + Quoted(Wanted) + " cannot be used: " + Why,
           e_failed_to_create_file);
    return false;
}

void TOrvexEngine::ReleaseRecordingHolds(bool NothingRecorded)
{
    // Only what this run wrote into a file that held nothing is given up,
    // and a file it made for nothing goes.
    if (NothingRecorded && CaptureHeldEmpty_ && !HeldCaptureFile_.empty()) {
        std::error_code Ec;
        if (CaptureMadeHere_ && std::filesystem::file_size(HeldCaptureFile_, Ec) == 0 && !Ec)
            ::unlink(HeldCaptureFile_.c_str());
        else
            MarkCaptureFileFree(HeldCaptureFile_);
    }
    CaptureHold_.release();
    RecordingHold_.release();
    DropCaptureNoteIfDone(HeldCaptureFile_);
    HeldCaptureFile_.clear();
    CaptureHeldEmpty_ = false;
    CaptureMadeHere_ = false;
}

void TOrvexEngine::GiveReservedNameBack(bool RemoveFile)
{
    if (ReservedFileNumber >= 0 || !ReservedRecordingName.File.empty()) {
        ReleaseAutoFileName(ReservedRecordingName);
        if (RemoveFile && !ReservedRecordingName.File.empty()) {
            // The name was new to this recording: whatever is there (the
            // writer's header at most) is its own.
            std::error_code Ignored;
            std::filesystem::remove(ReservedRecordingName.File, Ignored);
        }
    }
    ReservedRecordingName = {};
    ReservedFileNumber = -1;
}

bool TOrvexEngine::CreatePreallocFile(const std::string& FileName)
{
    if (FileName.empty()) {
        std::string Folder;
        StorageFolder(Folder);
        PreallocFileName = Folder + ComponentName() + ".rec";
    } else {
        PreallocFileName = FileName;
    }
    const std::string Name = PreallocFileName;
    const int Total = std::max(PreallocCapFileSizeInMB, 0);
    bool Result = false;
    std::string Why;

    if (!HasRecExtension(Name)) {
        // Anything but our own ".rec" may be a file somebody needs.
        Why = "a preallocated file must end in \".rec\"; " + Quoted(Name) + " is left as it is";
    } else {
        const std::int64_t Existing = FileSize64(Name);
        if (Existing >= 0 && (Existing >> 20) >= Total) {
            Report(true, sev_Info, "prealloc. cap. file " + Quoted(Name) + " large enough",
                   i_preallocated_file_size_large_enough);
            PreallocSucceeded = true;
            return true;
        }
        Report(true, sev_Info, "resizing prealloc. cap. file " + Quoted(Name) + "...",
               i_preallocated_file_size_changed);
        const int Fd = ::open(Name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (Fd < 0) {
            Why = std::strerror(errno);
        } else {
            const std::vector<char> Zeros(kMiB, 0);
            std::uint64_t FileEnd = std::uint64_t(std::max<std::int64_t>(Existing, 0));
            int LastPercent = -1;
            Result = true;
            // Total + 1 blocks, so that the next check finds the file large
            // enough even when the size is counted in whole MiB.
            for (int I = 0; I <= Total; ++I) {
                if (!ReserveRange(Fd, std::uint64_t(I) * kMiB, std::uint64_t(I + 1) * kMiB, FileEnd, Zeros,
                                  Why)) {
                    Result = false;
                    break;
                }
                const int Done = I + 1;
                const int Percent =
                    Total > 0 ? std::min(100, int(std::lround(double(Done) * 100.0 / double(Total)))) : 100;
                if (OnCreatePreallocFileProgress && !Destroying && Percent != LastPercent) {
                    LastPercent = Percent;
                    OnCreatePreallocFileProgress(TProgressInfo{Done, Total, Percent});
                }
            }
            if (Result && OnCreatePreallocFileProgress && !Destroying && LastPercent < 100)
                OnCreatePreallocFileProgress(TProgressInfo{Total, Total, 100});
            if (::close(Fd) != 0 && Result) {
                Result = false;
                Why = std::strerror(errno);
            }
        }
    }

    PreallocSucceeded = Result;
    TEventArgs Args;
    Args.FileName = PreallocFileName;
    Args.Success = Result;
    PostEventWithArgs(TOrvexEvent::OnCreatePreallocFileCompleted, Args);
    if (!Result)
        Report(true, sev_Error,
               "failed to create preallocated file  " + Quoted(Name) + (Why.empty() ? "" : ": " + Why),
               e_failed_to_allocate_recording_file);
    return Result;
}

bool TOrvexEngine::WritesPreallocatedFile() const
{
    return PreallocSucceeded && !CaptureFileName.empty() && CaptureFileName == PreallocFileName &&
           WriterFileName == CaptureFileName;
}

bool TOrvexEngine::NewRecordingFile()
{
    const bool Asf = Build.RecordingMethod == rm_ASF;
    if (Build.RecordingMethod != rm_AVI && !Asf)
        return false; // only the AVI and ASF writers write files
    if (!(Asf ? AsfOutput->WriterControl != nullptr : MuxFilter != nullptr) || EngineState != es_Recording ||
        ActivationState != as_Running || GraphState == 0) {
        Report(true, sev_Warning, "a new recording file needs a running recording", e_failed_to_create_file);
        return false;
    }
    if (Report(Build.PreallocCapFileEnabled, sev_Error,
               "creating a new AVI file during recording not allowed when using a preallocated file",
               e_failed_to_create_file))
        return false;
    if (Report(Build.CompressionMode == cm_CompressAfterRecording && !Asf, sev_Error,
               "creating a new AVI file during Recording not allowed when reencoding after recording",
               e_failed_to_create_file))
        return false;

    struct TSaved {
        std::string Recording, Capture, Writer;
        int Index, Reserved;
        TReservedFileName Name;
    };
    const TSaved Old{RecordingFileName, CaptureFileName,    WriterFileName,
                     SequenceIndex,     ReservedFileNumber, ReservedRecordingName};
    auto Restore = [&] {
        RecordingFileName = Old.Recording;
        CaptureFileName = Old.Capture;
        WriterFileName = Old.Writer;
        SequenceIndex = Old.Index;
        ReservedFileNumber = Old.Reserved;
        ReservedRecordingName = Old.Name;
    };

    std::string NewFile;
    if (!CheckStorage(NewFile) || NewFile.empty()) {
        Restore();
        Report(true, sev_Error, "no new recording file: the recording goes on into " + Quoted(Old.Writer),
               e_failed_to_create_file);
        return false;
    }
    if (SameFile(NewFile, Old.Writer)) {
        Restore();
        Report(true, sev_Error, Quoted(NewFile) + " is the file being recorded", e_failed_to_create_file);
        return false;
    }
    // The ASF writer begins the new file at a key frame with times from 0.
    std::string SwitchError;
    const bool Switched = Asf ? AsfOutput->WriterControl->startNewFile(NewFile, &SwitchError)
                              : MuxFilter->setProperty("location", NewFile);
    if (!Switched) {
        if (!SwitchError.empty())
            WriteLog('\0', kLogRed, "new ASF file: " + SwitchError);
        if (!ReservedRecordingName.File.empty())
            ReleaseAutoFileName(ReservedRecordingName);
        Restore();
        Report(true, sev_Error, "the writer cannot switch to " + Quoted(NewFile), e_failed_to_create_file);
        return false;
    }
    TEventArgs Completed;
    Completed.FileName = Old.Recording.empty() ? Old.Writer : Old.Recording;
    Completed.Success = true;
    PostEventWithArgs(TOrvexEvent::OnRecordingCompleted, Completed);
    WriterFileName = NewFile;
    ResetFrameSlots();
    TEventArgs Started;
    Started.FileName = RecordingFileName;
    PostEventWithArgs(TOrvexEvent::OnRecordingStarted, Started);
    return true;
}

} // namespace quorvid::orvex
