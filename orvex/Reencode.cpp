// Re-encoding: a clip copied, trimmed or re-encoded into an AVI file, and
// the copy or compression of a recording after its stop.
//
// The source is never touched. The writer fills a private file beside the
// destination; once the pipeline has ended, that file is read back whole on
// a thread of its own, and only a file that holds every stream asked for and
// every frame the writer was given is renamed over the destination. The
// completion events follow the read-back; until then the engine stays in
// state 4. Whatever fails or is cancelled, the private file goes and the
// destination is left as it was.
//
// After a recording, the ".rec" the capture went into is the only copy of
// it until the compressed file is verified: then its RIFF header is zeroed
// (the next recording reuses it as free space); on any failure it becomes
// the recording itself, under the recording's name.

#include "orvex/Reencode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "orvex/AsfOutput.h"
#include "orvex/CaptureLeftovers.h"
#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "orvex/devices/DeviceLists.h"
#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/DiskHelpers.h"
#include "orvex/runtime/Reports.h"
#include "orvex/runtime/Startup.h"
#include "platform/avifile/AviFile.h"
#include "platform/base/Text.h"
#include "platform/format/FourCC.h"
#include "platform/frame/AtomicFile.h"
#include "platform/media/CodecEncoderElement.h"
#include "platform/media/FileReencoder.h"
#include "platform/media/Pipeline.h"
#include "platform/media/PropertySheet.h"
#include "platform/media/asf/AsfWriter.h"

namespace quorvid::orvex {

namespace fs = std::filesystem;

class TReencodeRun {
public:
    platform::media::FileReencoder Reencoder;
    // The program's own compressor, when the clip is coded with one; the
    // re-encoder's pipeline holds its own reference once it is linked.
    platform::media::OwnedElement OwnEncoder;
    std::string PrivateFile;
    // The ASF writer of an ASF output, made and configured here; released
    // once the re-encoder's pipeline is gone.
    void* AsfWriterElement = nullptr;
    bool Asf = false;
    bool ExactVideoCount = true; // the writer writes every frame it is given
    bool Copy = false;
    bool WantVideo = false;
    bool WantAudio = false;
    // After a recording: the ".rec" and the name the recording is known by.
    bool FromRecording = false;
    std::string RecFile;
    std::string RecordingName;
    std::vector<platform::AviProbeStream> SourceStreams; // copy: what must come out
    std::unique_ptr<QTimer> Watch;
    std::thread ReadBack;
    std::atomic<bool> ReadBackDone{false};
    bool ReadBackOk = false; // written by the read-back thread before ReadBackDone
    std::string ReadBackError;
    bool ReadingBack = false;

    ~TReencodeRun()
    {
        if (Watch)
            Watch->stop();
        if (ReadBack.joinable())
            ReadBack.join();
        Reencoder.close();
        platform::media::asf::ReleaseAsfWriterElement(AsfWriterElement);
    }
};

void TReencodeRunDeleter::operator()(TReencodeRun* Run) const
{
    delete Run;
}

void TReencodingStateDeleter::operator()(TReencodingState* State) const
{
    delete State;
}

std::unique_ptr<TReencodingState, TReencodingStateDeleter> NewReencodingState()
{
    return std::unique_ptr<TReencodingState, TReencodingStateDeleter>(new TReencodingState);
}

namespace {

// An AVI file whose first RIFF list claims more bytes than the file has was
// cut short (copied or downloaded in part): what it holds is not the clip.
bool CutShort(const std::string& File)
{
    const int Fd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        return false;
    unsigned char Head[8];
    const bool Riff =
        ::pread(Fd, Head, sizeof Head, 0) == ssize_t(sizeof Head) && std::memcmp(Head, "RIFF", 4) == 0;
    struct stat Info {};
    const bool Sized = ::fstat(Fd, &Info) == 0;
    ::close(Fd);
    if (!Riff || !Sized)
        return false;
    const std::uint32_t Size = std::uint32_t(Head[4]) | (std::uint32_t(Head[5]) << 8) |
                               (std::uint32_t(Head[6]) << 16) | (std::uint32_t(Head[7]) << 24);
    return 8 + std::int64_t(Size) > std::int64_t(Info.st_size);
}

// A private name beside Dest, created exclusively so nobody else's file is
// ever written, with the mode of any new file of the user's: renamed over
// Dest, the recording is made like every other one.
std::string PrivateNameBeside(const std::string& Dest)
{
    fs::path Created;
    const int Fd = platform::createFileBeside(Dest, ".reencoding-", Created, nullptr);
    if (Fd < 0)
        return {};
    ::close(Fd);
    return Created.string();
}

bool SyncFile(const std::string& File)
{
    const int Fd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        return false;
    const bool Ok = ::fsync(Fd) == 0;
    ::close(Fd);
    return Ok;
}

void SyncFolderOf(const std::string& File)
{
    const fs::path Folder = fs::path(File).has_parent_path() ? fs::path(File).parent_path() : fs::path(".");
    const int Fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd >= 0) {
        ::fsync(Fd);
        ::close(Fd);
    }
}

const platform::AviProbeStream* StreamOfType(const std::vector<platform::AviProbeStream>& Streams,
                                             std::uint32_t Type)
{
    for (const auto& S : Streams)
        if (S.fccType == Type)
            return &S;
    return nullptr;
}

// A re-encoding's (or a capture copy's) end, told once however it ended.
void TellReencodingEnd(TOrvexEngine& E, bool Copy, const std::string& Source, const std::string& Dest,
                       bool Success)
{
    TEventArgs Completed;
    Completed.SourceFile = Source;
    Completed.DestFile = Dest;
    Completed.Success = Success;
    E.PostEventWithArgs(Copy ? TOrvexEvent::OnCopyPreallocDataCompleted : TOrvexEvent::OnReencodingCompleted,
                        Completed);
}

} // namespace

TReencodingSettings TOrvexEngine::ReencodingRequest() const
{
    TReencodingSettings R;
    R.SourceVideoClip = Surface.Reencoding_SourceVideoClip;
    R.NewVideoClip = Surface.Reencoding_NewVideoClip;
    R.Method = Surface.Reencoding_Method;
    R.StartTime = Surface.Reencoding_StartTime;
    R.StopTime = Surface.Reencoding_StopTime;
    R.IncludeVideoStream = Surface.Reencoding_IncludeVideoStream;
    R.IncludeAudioStream = Surface.Reencoding_IncludeAudioStream;
    R.UseFrameGrabber = Surface.Reencoding_UseFrameGrabber;
    R.UseVideoCompressor = Surface.Reencoding_UseVideoCompressor;
    R.UseAudioCompressor = Surface.Reencoding_UseAudioCompressor;
    R.WMVOutput = Surface.Reencoding_WMVOutput;
    return R;
}

bool TOrvexEngine::Reencode()
{
    return Reencode(ReencodingRequest(), false, true);
}

bool TOrvex::StartReencoding()
{
    TOrvexEngine& E = Engine();
    if (!CheckGraphState(&E, StateBit(es_Idle), sev_Error, false))
        return false;
    E.PostTask(tc_Reencode);
    return E.EngineState.load() == es_Reencoding;
}

bool TOrvexEngine::ReencodeLastRecording()
{
    const bool CompressAfter = CompressAfterRecording;
    CompressAfterRecording = false;
    if (CaptureFileName.empty() || RecordingFileName.empty() || CaptureFileName == RecordingFileName)
        return false;
    TReencodingSettings S;
    S.SourceVideoClip = CaptureFileName;
    S.NewVideoClip = RecordingFileName;
    S.IncludeVideoStream = true;
    S.IncludeAudioStream = Build.AudioRecording;
    S.UseFrameGrabber = S.UseVideoCompressor = S.UseAudioCompressor = false;
    S.Method = Build.RecordingMethod;
    bool CopyMode = false;
    if (Build.PreallocCapFileEnabled && !CompressAfter && Build.PreallocCapFileCopiedAfterRecording) {
        CopyMode = true;
    } else if (CompressAfter) {
        S.UseVideoCompressor = Build.CompressionType == ct_Video || Build.CompressionType == ct_AudioVideo;
        S.UseAudioCompressor = Build.CompressionType == ct_Audio || Build.CompressionType == ct_AudioVideo;
    } else {
        return false;
    }
    TEventArgs Started;
    Started.SourceFile = S.SourceVideoClip;
    Started.DestFile = S.NewVideoClip;
    PostEventWithArgs(CopyMode ? TOrvexEvent::OnCopyPreallocDataStarted : TOrvexEvent::OnReencodingStarted,
                      Started);
    const std::string Rec = CaptureFileName;
    const std::string Name = RecordingFileName;
    if (Reencode(S, CopyMode, false)) {
        Reencoding->Run->FromRecording = true;
        Reencoding->Run->RecFile = Rec;
        Reencoding->Run->RecordingName = Name;
        return true;
    }
    // Refused before it ran: the capture is still only in the ".rec". Its
    // end is told once, here unless the refusal told it.
    if (!Reencoding->EndTold)
        TellReencodingEnd(*this, CopyMode, Rec, Name, false);
    TEventArgs Recorded;
    Recorded.FileName = KeepUncompressedRecording(Rec, Name);
    Recorded.Success = RecordingSucceeded;
    PostEventWithArgs(TOrvexEvent::OnRecordingCompleted, Recorded);
    return true;
}

std::string TOrvexEngine::KeepUncompressedRecording(const std::string& Rec, const std::string& Name)
{
    // The capture file is let go first: it is made into the recording the
    // way the leftovers of a killed run are, but one stopped before its
    // first frame keeps its empty file instead of being put aside.
    ReleaseRecordingHolds();
    const std::optional<platform::AviLeftover> Left = RecoverCaptureFile(Rec, Name, true);
    if (!Left) {
        Report(true, sev_Error, "the capture file " + Rec + " holds no recording", e_reencoding);
        return Rec;
    }
    switch (Left->outcome) {
    case platform::AviLeftover::Outcome::Recovered:
        Report(true, sev_Warning, "the recording is kept uncompressed in " + Left->file, w_information);
        return Left->file;
    case platform::AviLeftover::Outcome::KeptAside:
        Report(true, sev_Error,
               "the capture file holds no readable recording (" + Left->why + "): kept as " + Left->file,
               e_reencoding);
        return Left->file;
    default:
        Report(true, sev_Error, "the recording stays in the capture file " + Rec + ": " + Left->why,
               e_reencoding);
        return Rec;
    }
}

bool TOrvexEngine::Reencode(const TReencodingSettings& Request, bool CopyMode, bool FromProperties)
{
    if (GlobalStartupState() != ss_Done || Reencoding->Run)
        return false;
    Reencoding->CopyingPreallocData = CopyMode;
    Reencoding->EndTold = false;
    LastProgressPercent = -1;
    ProgressRecord = {};
    const std::string Source = Request.SourceVideoClip;
    std::string Dest = Request.NewVideoClip;
    const int Method = Request.Method;
    if (FromProperties && Request.WMVOutput && Method == rm_ASF && !platform::isBlank(Dest))
        Dest = fs::path(Dest).replace_extension(".wmv").string();
    auto Refuse = [&](const std::string& Message) {
        Report(true, sev_Error, Message, e_reencoding);
        return false;
    };
    if (platform::isBlank(Source))
        return Refuse("source video clip not specified");
    if (platform::isBlank(Dest))
        return Refuse("new video clip not specified");
    std::error_code Ec;
    // Names as given: another spelling, a link or a hard link of the source
    // is the source.
    if (Source == Dest || fs::equivalent(Source, Dest, Ec))
        return Refuse("source and destination files must not be identical");
    if (!Request.IncludeVideoStream && !Request.IncludeAudioStream)
        return Refuse("specify either the video stream, the audio stream or both streams");
    Ec.clear();
    const fs::file_status DestStatus = fs::status(Dest, Ec);
    if (fs::exists(DestStatus) && !fs::is_regular_file(DestStatus))
        return Refuse("can't delete old destination file: " + Dest);
    if (!CreateFileFolder(Dest))
        return Refuse("can't create the folder of " + Dest);
    if (FilterGraph)
        ClearGraph(true);
    Reencoding->SourceFile = Source;
    Reencoding->DestFile = Dest;
    if (Method != rm_AVI && Method != rm_ASF)
        return false;

    EngineState = es_Reencoding;
    RecordingFileName = Dest;
    WriterFileName = Dest;
    auto Run = std::unique_ptr<TReencodeRun, TReencodeRunDeleter>(new TReencodeRun);
    auto Fail = [&](const std::string& Message, TLogType Code) {
        Report(true, sev_Error, Message, Code);
        Run.reset();
        EngineState = es_Idle;
        GraphActive = false;
        TellReencodingEnd(*this, CopyMode, Source, Dest, false);
        Reencoding->EndTold = true;
        return false;
    };
    // The ASF writer encodes what it is given: nothing is copied, and the
    // compressor lists are the AVI writer's.
    const bool Asf = Method == rm_ASF;
    if (Asf && !LoadWMVCore())
        return Fail("ASF output needs the Windows Media elements", e_reencoding);
    const bool Copy =
        !Asf && !Request.UseVideoCompressor && !Request.UseAudioCompressor && !Request.UseFrameGrabber;
    // Only the sound compressed: the video goes in as it is, packet for packet.
    const bool CopyVideo = !Asf && !Copy && !Request.UseVideoCompressor && !Request.UseFrameGrabber;
    platform::media::ReencodeSourceInfo Info;
    std::string Why;
    if (!platform::media::ProbeReencodeSource(Source, Copy, Info, &Why))
        return Fail("source not found or not suitable: " + Source + " (" + Why + ")", e_reencoding);
    if (CutShort(Source))
        return Fail("source not found or not suitable: " + Source + " (the file is cut short)", e_reencoding);
    Reencoding->VideoStreamIncluded = Request.IncludeVideoStream && Info.hasVideo;
    const bool AudioIncluded = Request.IncludeAudioStream && Info.hasAudio;
    if (!Reencoding->VideoStreamIncluded && !AudioIncluded)
        return Fail("incompatible settings: no audio or video stream selected!", e_reencoding);

    platform::media::ReencodeJob Job;
    Job.source = Source;
    Job.copy = Copy;
    Job.copyVideo = CopyVideo;
    Job.includeVideo = Reencoding->VideoStreamIncluded;
    Job.includeAudio = AudioIncluded;
    if (Copy || CopyVideo) {
        // Every stream of the source that is asked for must come out whole.
        std::string ProbeError;
        platform::mediaProbe(Source, platform::ProbeContainer::Avi, &Run->SourceStreams, &ProbeError);
    }
    if (Reencoding->VideoStreamIncluded && Request.UseVideoCompressor && !Asf) {
        const std::shared_ptr<TDevices> List = VideoCompressors();
        const std::optional<TCapDeviceInfo> Entry =
            List && Settings.VideoCompressor >= 0 && Settings.VideoCompressor < List->DeviceCount()
                ? List->InfoAt(Settings.VideoCompressor)
                : std::nullopt;
        const std::string Name = Entry ? Entry->ListName : std::to_string(Settings.VideoCompressor);
        // Uncompressed frames need no encoder; the program's own compressors
        // run in the codec table's encoder element, as in a recording.
        const bool Uncompressed = Entry && Entry->Compressor && Entry->Compressor->uncompressed;
        const bool Own =
            Entry && Entry->Compressor && !Uncompressed &&
            platform::media::RunsOnCodecEncoder(Entry->Compressor->fourcc, Entry->Compressor->fromCodecTable,
                                                Entry->Compressor->gstFactory);
        if (!Uncompressed && !Own && (!Entry || !Entry->Compressor || Entry->Compressor->gstFactory.empty()))
            return Fail("video compressor " + Name + " not suitable", e_video_compressor_not_suitable);
        if (Own) {
            std::string Error;
            Run->OwnEncoder = platform::media::MakeCodecEncoder(Entry->Compressor->fourcc, &Error);
            if (!Run->OwnEncoder)
                return Fail("video compressor " + Name + " not suitable: " + Error,
                            e_video_compressor_not_suitable);
            Job.videoEncoderElement = Run->OwnEncoder.get();
        } else if (!Uncompressed) {
            Job.videoEncoder = Entry->Compressor->gstFactory;
        }
        // The compressor encodes as it would in a recording.
        if (!Uncompressed)
            Job.videoEncoderProperties =
                CompressorStartValues(true, Own, Entry->Compressor->fourcc, Entry->Compressor->gstFactory);
    }
    if (AudioIncluded && Request.UseAudioCompressor && !Asf) {
        const std::shared_ptr<TDevices> List = AudioCompressors();
        const std::optional<TCapDeviceInfo> Entry =
            List && Settings.AudioCompressor >= 0 && Settings.AudioCompressor < List->DeviceCount()
                ? List->InfoAt(Settings.AudioCompressor)
                : std::nullopt;
        const std::string Name = Entry ? Entry->ListName : std::to_string(Settings.AudioCompressor);
        // Without its sound the clip is not what was asked for: no success.
        // The uncompressed entry stores 16-bit PCM (no encoder).
        const bool Uncompressed = Entry && Entry->Compressor && Entry->Compressor->uncompressed;
        if (!Uncompressed && (!Entry || !Entry->Compressor || Entry->Compressor->gstFactory.empty()))
            return Fail("audio compressor " + Name + " not suitable", e_audio_compressor_not_suitable);
        if (!Uncompressed) {
            Job.audioEncoder = Entry->Compressor->gstFactory;
            Job.audioEncoderProperties = CompressorStartValues(false, false, 0, Job.audioEncoder);
        }
    }
    if (Reencoding->VideoStreamIncluded && Request.UseFrameGrabber) {
        // Half size first, then the rotation, as the preview chains them.
        Job.halfSize = Settings.VideoProcessing_Deinterlacing == di_HalfSize;
        const int Rotation = Settings.VideoProcessing_Rotation % 4;
        Job.rotation = Rotation * 90;
    }

    // Start and stop.
    Reencoding->Duration = Info.duration;
    Reencoding->ProgressEndPosition = Reencoding->Duration;
    Reencoding->ProgressStartPosition = 0;
    std::int64_t Start = Request.StartTime;
    std::int64_t Stop = Request.StopTime;
    if (Start != -1 || Stop != -1) {
        const bool StopGiven = Stop != -1;
        if (Start == -1)
            Start = 0;
        if (Stop == -1)
            Stop = INT64_MAX;
        if (Start < 0 || Stop < 0)
            return Fail("start time and stop time must have positive values", e_reencoding);
        if (Stop < Start)
            return Fail("stop time must be higher than start time", e_reencoding);
        if (Reencoding->Duration >= 0 && Reencoding->Duration < Start)
            return Fail("start time exceeds duration (" + std::to_string(Reencoding->Duration) + ")",
                        e_reencoding);
        if (StopGiven && Reencoding->Duration >= 0 && Reencoding->Duration < Stop)
            Report(true, sev_Warning,
                   "stop time exceeds duration  (" + std::to_string(Reencoding->Duration) + ")",
                   e_reencoding);
        if (Reencoding->Duration < 0 || Stop < Reencoding->Duration)
            Reencoding->ProgressEndPosition = Stop;
        Reencoding->ProgressStartPosition = Start;
        Job.start = Start;
        Job.stop = StopGiven && Stop < INT64_MAX ? Stop : -1;
        if (Copy && Start > 0)
            Report(true, sev_Info, "copying from the key frame at or before the start time", e_reencoding);
    }

    Run->PrivateFile = PrivateNameBeside(Dest);
    if (Run->PrivateFile.empty())
        return Fail("cannot create a file beside " + Dest, e_reencoding);
    Job.output = Run->PrivateFile;
    if (Asf) {
        // The writer takes the ASF set-up of a recording: profile, edits,
        // input settings; the streams are those this run writes.
        platform::media::asf::IAsfWriterControl* Control = nullptr;
        Run->AsfWriterElement = platform::media::asf::MakeAsfWriterElement(&Control, &Why);
        if (!Run->AsfWriterElement) {
            fs::remove(Run->PrivateFile, Ec);
            return Fail("cannot reencode " + Source + ": " + Why, e_reencoding);
        }
        Build.RecordingMethod = rm_ASF;
        Build.AudioRecording = AudioIncluded;
        AsfOutput->SourceWidth = Info.width;
        AsfOutput->SourceHeight = Info.height;
        AsfOutput->SourceInterval = Info.frameInterval;
        AsfOutput->WriterControl = Control;
        AsfOutput->WriterFileName = Run->PrivateFile;
        const bool Configured = ConfigureASFWriter();
        AsfOutput->WriterControl = nullptr;
        if (!Configured) {
            fs::remove(Run->PrivateFile, Ec);
            return Fail("cannot reencode " + Source + " into ASF", e_reencoding);
        }
        Job.writerElement = Run->AsfWriterElement;
        Run->Asf = true;
        // Frames held to the profile's rate are not the frames given.
        Run->ExactVideoCount = Surface.ASFFixedFrameRate == 0;
    }
    Job.faultAfterBytes = Reencoding->FaultAfterBytes;
    Job.faultErrno = Reencoding->FaultErrno;
    Run->Copy = Copy || CopyVideo;
    Run->WantVideo = Reencoding->VideoStreamIncluded;
    Run->WantAudio = AudioIncluded;
    if (!Run->Reencoder.start(Job, Info, &Why)) {
        Run->Reencoder.close();
        fs::remove(Run->PrivateFile, Ec);
        return Fail("cannot reencode " + Source + ": " + Why, e_reencoding);
    }
    WriteLog('\0', kLogBlue, "reencoding " + Source + " into " + Dest + (Copy ? " (copy)" : ""));
    Run->Watch = std::make_unique<QTimer>();
    Run->Watch->setInterval(20);
    QObject::connect(Run->Watch.get(), &QTimer::timeout, [this] { WatchReencoding(); });
    Run->Watch->start();
    Reencoding->Run = std::move(Run);
    GraphActive = true;
    return true;
}

void TOrvexEngine::WatchReencoding()
{
    TReencodeRun* Run = Reencoding->Run.get();
    if (!Run)
        return;
    using Phase = platform::media::FileReencoder::Phase;
    if (Run->ReadingBack) {
        if (!Run->ReadBackDone.load())
            return;
        Run->ReadBack.join();
        Run->ReadingBack = false;
        if (!Run->ReadBackOk) {
            FinishReencoding(false, "the new clip does not read back whole: " + Run->ReadBackError);
            return;
        }
        std::error_code Ec;
        fs::rename(Run->PrivateFile, Reencoding->DestFile, Ec);
        if (Ec) {
            FinishReencoding(false,
                             "cannot rename the new clip to " + Reencoding->DestFile + ": " + Ec.message());
            return;
        }
        SyncFolderOf(Reencoding->DestFile);
        Run->PrivateFile.clear();
        FinishReencoding(true, {});
        return;
    }
    if (Run->Reencoder.phase() == Phase::Running)
        return;
    // The writer finishes its file when the pipeline goes, and may fail then.
    Run->Reencoder.close();
    if (Run->Reencoder.phase() == Phase::Failed) {
        FinishReencoding(false, Run->Reencoder.failure());
        return;
    }
    if (Reencoding->BeforeReadBack)
        Reencoding->BeforeReadBack(Run->PrivateFile);
    Run->ReadingBack = true;
    const std::int64_t Video = Run->Reencoder.videoBuffers();
    const std::int64_t Audio = Run->Reencoder.audioBuffers();
    Run->ReadBack = std::thread([Run, Video, Audio] {
        std::vector<platform::AviProbeStream> Streams;
        std::string Error;
        bool Ok = platform::mediaProbe(
            Run->PrivateFile, Run->Asf ? platform::ProbeContainer::Asf : platform::ProbeContainer::Avi,
            &Streams, &Error);
        const std::uint32_t VideoType = platform::makeFourCC('v', 'i', 'd', 's');
        const std::uint32_t AudioType = platform::makeFourCC('a', 'u', 'd', 's');
        const platform::AviProbeStream* V = StreamOfType(Streams, VideoType);
        const platform::AviProbeStream* A = StreamOfType(Streams, AudioType);
        const std::int64_t VideoWanted = Run->ExactVideoCount ? std::max<std::int64_t>(Video, 1) : 1;
        if (Ok && Run->WantVideo && (!V || V->packets < VideoWanted)) {
            Ok = false;
            Error = "video frames missing (" + std::to_string(V ? V->packets : 0) + " of " +
                    std::to_string(Video) + ")";
        }
        if (Ok && Run->WantAudio && (Audio == 0 || !A || A->packets == 0)) {
            Ok = false;
            Error = "the sound is missing (" + std::to_string(A ? A->packets : 0) + " blocks of " +
                    std::to_string(Audio) + ")";
        }
        if (Ok && Run->Copy && Run->WantVideo) {
            const platform::AviProbeStream* SV = StreamOfType(Run->SourceStreams, VideoType);
            if (SV && V && V->packets < SV->packets) {
                Ok = false;
                Error = "video frames missing (" + std::to_string(V->packets) + " of the source's " +
                        std::to_string(SV->packets) + ")";
            }
        }
        if (Ok && !SyncFile(Run->PrivateFile)) {
            Ok = false;
            Error = "the new clip cannot be made durable";
        }
        Run->ReadBackError = Error;
        Run->ReadBackOk = Ok;
        Run->ReadBackDone = true;
    });
}

void TOrvexEngine::FinishReencoding(bool Success, const std::string& Failure)
{
    std::unique_ptr<TReencodeRun, TReencodeRunDeleter> Run = std::move(Reencoding->Run);
    if (!Run)
        return;
    if (Run->Watch)
        Run->Watch->stop();
    if (Run->ReadBack.joinable())
        Run->ReadBack.join();
    Run->Reencoder.close();
    if (!Run->PrivateFile.empty()) {
        std::error_code Ec;
        fs::remove(Run->PrivateFile, Ec);
    }
    if (!Success)
        Report(true, sev_Error, "reencoding " + Reencoding->SourceFile + " failed: " + Failure, e_reencoding);
    GraphActive = false;
    EngineState = es_Idle;
    if (Success) {
        ProgressRecord.Position = Reencoding->ProgressEndPosition - Reencoding->ProgressStartPosition;
        ProgressRecord.Duration = Reencoding->ProgressEndPosition - Reencoding->ProgressStartPosition;
        ProgressRecord.Percent = 100;
        LastProgressPercent = 100;
        TEventArgs Progress;
        Progress.Progress = ProgressRecord;
        PostEventWithArgs(Reencoding->CopyingPreallocData ? TOrvexEvent::OnCopyPreallocDataProgress
                                                          : TOrvexEvent::OnReencodingProgress,
                          Progress);
    }
    TellReencodingEnd(*this, Reencoding->CopyingPreallocData, Reencoding->SourceFile, Reencoding->DestFile,
                      Success);
    if (Run->FromRecording) {
        TEventArgs Recorded;
        Recorded.Success = RecordingSucceeded;
        if (Success) {
            Recorded.FileName = Run->RecordingName;
            // The capture is safe in the recording: the ".rec" is free space
            // again for the next one.
            if (!MarkCaptureFileFree(Run->RecFile))
                Report(true, sev_Warning,
                       "the capture file " + Run->RecFile + " still looks like a recording", w_information);
            ReleaseRecordingHolds();
        } else {
            Recorded.FileName = KeepUncompressedRecording(Run->RecFile, Run->RecordingName);
        }
        PostEventWithArgs(TOrvexEvent::OnRecordingCompleted, Recorded);
    }
    PostEvent(TOrvexEvent::OnInactive);
}

void TOrvexEngine::CancelReencoding(const std::string& Reason)
{
    if (!Reencoding->Run)
        return;
    Reencoding->Run->Reencoder.cancel(Reason);
    FinishReencoding(false, Reason);
}

bool TOrvexEngine::ReadProgressPosition(std::int64_t& Position, std::int64_t& Duration)
{
    Position = 0;
    Duration = 0;
    if (!Reencoding->Run)
        return false;
    Duration = Reencoding->ProgressEndPosition - Reencoding->ProgressStartPosition;
    if (Duration <= 0)
        return false;
    Position =
        std::max<std::int64_t>(Reencoding->Run->Reencoder.position() - Reencoding->ProgressStartPosition, 0);
    // 100 % comes only with the verified file; percentages never fall.
    const std::int64_t Cap = Duration * 99 / 100;
    Position = std::min(Position, Cap);
    const std::int64_t Reported = ProgressRecord.Duration == Duration ? ProgressRecord.Position : 0;
    Position = std::max(Position, Reported);
    return true;
}

bool TOrvexEngine::IsCopyingPreallocatedFile() const
{
    return Reencoding->CopyingPreallocData;
}

std::vector<std::pair<std::string, std::string>>
TOrvexEngine::CompressorStartValues(bool Video, bool Own, std::uint32_t FourCC, const std::string& Factory)
{
    std::vector<std::pair<std::string, std::string>> Values;
    std::string Error;
    const std::unique_ptr<media::Graph> Scratch = media::Graph::create("compressor settings", &Error);
    TFilterRef Compressor;
    if (Scratch && Own) {
        if (const media::OwnedElement Encoder = media::MakeCodecEncoder(FourCC, &Error))
            Compressor = Scratch->addElement(Encoder.get(), "VIDC", &Error);
    } else if (Scratch)
        Compressor = Scratch->addFilter(Factory, Video ? "VIDC" : "AUDC", {}, &Error);
    if (!Compressor) {
        Report(true, sev_Warning, "the compressor's settings cannot be read: " + Error,
               w_filter_does_not_save_properties);
        return Values;
    }
    if (Video)
        ApplyVideoCompressionSettings(Compressor, false);
    else
        RestoreCompressorState(Compressor, dk_AudioCompressor, Settings.AudioCompressor);
    if (const auto Sheet = media::PropertySheet::ofFilter(*Compressor))
        for (const media::PropertyInfo& Property : Sheet->properties())
            if (Sheet->changed(Property.name))
                Values.emplace_back(Property.name, Sheet->value(Property.name));
    return Values;
}

} // namespace quorvid::orvex
