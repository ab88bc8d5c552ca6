// The build phases: after the source side exists they connect the source
// pins to the grabbers, displays, compressors and the recording writer, and
// render the sound. Each phase logs its begin and end and returns false on
// its first failing step; the restart then clears the whole graph.

#include "orvex/OrvexEngine.h"

#include <algorithm>

#include "orvex/AsfOutput.h"
#include "orvex/Orvex.h"
#include "orvex/devices/PinHelpers.h"
#include "orvex/frames/CaptureFileNames.h"
#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/Startup.h"
#include "platform/base/Text.h"
#include "platform/format/FourCC.h"
#include "platform/media/CodecEncoderElement.h"

namespace quorvid::orvex {

namespace {

// Where user filters go (the order of the user-filter lists).
enum TThirdPartyLocation : int {
    tpf_VideoSource = 0,
    tpf_VideoPreview,
    tpf_VideoCapture,
    tpf_AudioSource,
    tpf_AudioRender,
    tpf_AudioRecording,
};

const std::string& InfTee()
{
    static const std::string Kind = media::GuidToText(media::CLSID_InfTee);
    return Kind;
}
const std::string& SmartTee()
{
    static const std::string Kind = media::GuidToText(media::CLSID_SmartTee);
    return Kind;
}
// True when every type the pin offers has this subtype.
bool OffersOnlySubtype(const TPinRef& Pin, const Guid& Subtype)
{
    const std::vector<MediaType> Types = Pin ? Pin->offeredTypes() : std::vector<MediaType>{};
    return !Types.empty() && std::all_of(Types.begin(), Types.end(),
                                         [&](const MediaType& Type) { return Type.subtype == Subtype; });
}

const std::string& DVDecoder()
{
    static const std::string Kind = media::GuidToText(media::CLSID_DVVideoCodec);
    return Kind;
}

// Runs a phase between its begin and end lines; the end line only on success.
template <class Body> bool Phase(const char* Name, Body&& Run)
{
    WriteLog('\0', kLogBlue, std::string("BEGIN ") + Name);
    const bool Built = Run();
    if (Built)
        WriteLog('\0', kLogBlue, std::string("END ") + Name);
    return Built;
}

// The codec table's encoder element set to code FourCC with the program's own
// compressor, added as "VIDC"; null (and Error) when it cannot be made.
TFilterRef AddOwnEncoder(media::Graph& Graph, std::uint32_t FourCC, std::string* Error)
{
    const media::OwnedElement Encoder = media::MakeCodecEncoder(FourCC, Error);
    // The graph keeps its own reference; ours goes with Encoder here.
    return Encoder ? Graph.addElement(Encoder.get(), "VIDC", Error) : nullptr;
}

} // namespace

// --- predicates ------------------------------------------------------------------

bool TOrvexEngine::VideoCompressorNeeded() const
{
    const int State = EngineState.load();
    const bool OnTheFly =
        (State == es_Recording || State == es_Preview) && Build.CompressionMode == cm_CompressOnTheFly;
    return (OnTheFly || State == es_Reencoding) &&
           (Build.CompressionType == ct_Video || Build.CompressionType == ct_AudioVideo) &&
           MPEGWriterName.empty() && CompressorClsidText.empty() && Build.RecordingMethod == rm_AVI;
}

bool TOrvexEngine::AudioCompressorNeeded() const
{
    const int State = EngineState.load();
    const bool OnTheFly =
        (State == es_Recording || State == es_Preview) && Build.CompressionMode == cm_CompressOnTheFly;
    return (OnTheFly || State == es_Reencoding) &&
           (Build.CompressionType == ct_Audio || Build.CompressionType == ct_AudioVideo) &&
           MPEGWriterName.empty() && CompressorClsidText.empty() && Build.RecordingMethod == rm_AVI;
}

// --- small pieces ------------------------------------------------------------------

bool TOrvexEngine::InsertGrabberTee(TPinRef& PinVar, const std::string& IntermediateKind)
{
    TFilterRef Tee;
    if (!InsertFilterInline(InfTee(), RandomName("Inf Tee Vid"), PinVar, nullptr, Tee))
        return false;
    if (!IntermediateKind.empty()) {
        TFilterRef Intermediate;
        if (!InsertFilterInline(IntermediateKind, RandomName("Interm Filter"), PinVar,
                                &media::MEDIATYPE_Video, Intermediate))
            return false;
        SetDVDecoderResolution(Intermediate);
    }
    if (!InsertGrabber(PinVar, GRB_RGB, nullptr, slot_FrameGrabber, Build.GrabberRGBFormat))
        return false;
    if (!InsertNullRenderer(PinVar))
        return false;
    PinVar = FirstFreePin(Tee, PinDirection::Output);
    return PinVar != nullptr;
}

void TOrvexEngine::ApplyDVFrameRateReduction(const TFilterRef& Splitter)
{
    if (!Splitter)
        return;
    // Our DV splitter drops every second frame itself when told to.
    if (Splitter->property("discard-alternate"))
        Splitter->setProperty("discard-alternate", Settings.DVReduceFrameRate ? "true" : "false");
}

void TOrvexEngine::ConfigureAviMux(bool SetMasterStream)
{
    if (!MuxFilter || !MPEGWriterName.empty())
        return;
    // Our writer interleaves chunks as they come and always writes both
    // indexes; what is left to say is which stream leads the timing.
    if (SetMasterStream && MuxFilter->property("master-stream")) {
        const int Master = AviMasterStream == 1 ? 1 : AviMasterStream == 2 ? -1 : 0;
        Report(!MuxFilter->setProperty("master-stream", std::to_string(Master)), sev_Error,
               "set master stream", e_set_master_stream);
    }
}

void TOrvexEngine::ApplyMuteAudioRendering()
{
    if (AudioVolumeFilter)
        AudioVolumeFilter->setProperty("mute", Settings.MuteAudioRendering ? "true" : "false");
}

// --- preview -------------------------------------------------------------------------

bool TOrvexEngine::BuildPreview()
{
    const bool Built = Phase("build preview", [&] {
        if (Report(!VideoSourcePin, sev_LogOnly, "preview pin not assigned", e_pin_not_found))
            return false;
        TPinRef Pin = VideoSourcePin;
        InsertThirdPartyFilter(tpf_VideoSource, Pin);
        if (!InsertLocalTransforms(Pin))
            return false;
        switch (Build.FrameGrabber) {
        case fg_BothStreams:
        case fg_PreviewStream:
            if (!InsertGrabber(Pin, GRB_RGB, nullptr, slot_FrameGrabber, Build.GrabberRGBFormat))
                return false;
            break;
        case fg_CaptureStream:
            if (!InsertGrabberTee(Pin, {}))
                return false;
            break;
        default:
            break;
        }
        InsertThirdPartyFilter(tpf_VideoPreview, Pin);
        if (AsfOutput->WriterFilter) {
            // A streaming preview: the writer gets every frame, the display
            // what it can show.
            TPinRef Capture, Preview;
            if (!InsertFilter2(SmartTee(), RandomName("Smart Tee"), Capture, Preview, Pin))
                return false;
            Pin = Preview;
            if (!StreamVideoIntoWriter(Capture))
                return false;
        }
        InsertGrabber(Pin, GRB_Dummy, nullptr, slot_PreviewDummy, fgf_Default);
        // The display windows put in the renderer (a null one for vr_None).
        if (!InsertVideoDisplay(Pin))
            return false;
        ReadVideoSize(Pin);
        return true;
    });
    WriteLog('\0', kLogBlue, "building preview ended");
    return Built;
}

bool TOrvexEngine::BuildNotNativeDVPreview()
{
    return Phase("build not native DV preview", [&] {
        if (!VideoSourcePin)
            return false;
        TPinRef Pin = VideoSourcePin;
        if (Build.FrameGrabber == fg_CaptureStream && !InsertGrabberTee(Pin, DVDecoder()))
            return false;
        const bool FullSizeUntouched =
            (Build.FrameGrabber == fg_CaptureStream || Build.FrameGrabber == fg_Disabled) &&
            Settings.VideoSize == 4;
        if (!FullSizeUntouched) {
            TFilterRef Decoder;
            if (!InsertFilterInline(DVDecoder(), RandomName("DV Codec"), Pin, &media::MEDIATYPE_Video,
                                    Decoder))
                return false;
            SetDVDecoderResolution(Decoder);
            ApplyVideoFormat();
        }
        InsertThirdPartyFilter(tpf_VideoSource, Pin);
        if (!InsertLocalTransforms(Pin))
            return false;
        if ((Build.FrameGrabber == fg_BothStreams || Build.FrameGrabber == fg_PreviewStream) &&
            !InsertGrabber(Pin, GRB_RGB, nullptr, slot_FrameGrabber, Build.GrabberRGBFormat))
            return false;
        InsertThirdPartyFilter(tpf_VideoPreview, Pin);
        TPinRef Capture, Preview;
        if (!InsertFilter2(SmartTee(), RandomName("Smart Tee"), Capture, Preview, Pin))
            return false;
        VideoCapturePin = Capture;
        Pin = Preview;
        InsertGrabber(Pin, GRB_Dummy, nullptr, slot_PreviewDummy, fgf_Default);
        if (!InsertVideoDisplay(Pin))
            return false;
        ReadVideoSize(Pin);
        // Nothing records in a preview: the capture side ends in the
        // streaming writer, or else in a null renderer.
        if (AsfOutput->WriterFilter) {
            TPinRef Stream = VideoCapturePin;
            VideoCapturePin.reset();
            return StreamVideoIntoWriter(Stream);
        }
        return !VideoCapturePin || InsertNullRenderer(VideoCapturePin);
    });
}

// --- recordings ----------------------------------------------------------------------

bool TOrvexEngine::BuildRawRecording()
{
    return Phase("build raw recording", [&] {
        if (Report(WriterFileName.empty(), sev_Error, "file name not specified", e_file_name_not_specified))
            return false;
        if (!VideoCapturePin && VideoSourcePin && PreviewWanted()) {
            TPinRef Capture, Preview;
            TPinRef Source = VideoSourcePin;
            if (!InsertFilter2(SmartTee(), RandomName("RecTee"), Capture, Preview, Source))
                return false;
            VideoCapturePin = Capture;
            VideoSourcePin = Preview;
        }
        if (!VideoCapturePin)
            return false;
        if (Build.PauseAllowed &&
            !InsertGrabber(VideoCapturePin, GRB_LockAndShift, nullptr, slot_VideoHold, fgf_Default))
            return false;
        TOwnFilter& Own = OwnFilters_[std::size_t(slot_RawWriter)];
        ReleaseOwnFilter(slot_RawWriter);
        if (!filters::LoadLocalFilter(this, filters::kFilterTempTag, RandomName("RwCapFilter"), Own.Handler,
                                      filters::kRawWriterExport, ImageSource))
            return false;
        std::string Error;
        Own.Filter = FilterGraph->addElement(Own.Handler.Filter(),
                                             RandomName("FGrabberHandlers[gh_RwCap].Grabber"), &Error);
        if (Report(!Own.Filter, sev_Error, "raw writer: " + Error, e_add_filter)) {
            Own.Clear();
            return false;
        }
        IFileSinkFilter* Sink = filters::QueryFileSinkFilter(Own.Handler.Unknown());
        if (Report(!Sink || Sink->SetFileName(Sink, WriterFileName.c_str(), nullptr) != 0, sev_Error,
                   "set file name of the raw writer", e_set_output_file_name))
            return false;
        const TPinRef Input = FirstFreePin(Own.Filter, PinDirection::Input);
        if (!Input || !ConnectPins(VideoCapturePin, Input))
            return false;
        VideoCapturePin.reset();
        AviMasterStream = 2;
        return true;
    });
}

bool TOrvexEngine::BuildCaptureDVMode1()
{
    const bool Built = Phase("build capture DV mode 1", [&] {
        TPinRef Pin = VideoCapturePin;
        if (!Pin)
            return false;
        // Held before any split, so a hold keeps picture and sound together.
        if (Build.PauseAllowed && !InsertGrabber(Pin, GRB_LockAndShift, nullptr, slot_VideoHold, fgf_Default))
            return false;
        // Interleaved frames are written as two streams every reader takes:
        // the whole DV frames as DVSD video and their sound as PCM. The
        // sound is split off the recorded frames themselves, not the
        // preview's, which may drop frames.
        std::shared_ptr<media::Pin> Interleaved;
        TPinRef SoundPin;
        if (VideoSourceFilter &&
            FindPinByMediaType(VideoSourceFilter.get(), PinDirection::Output, media::MEDIATYPE_Interleaved,
                               Interleaved) &&
            Interleaved->connectedTo()) {
            TFilterRef Splitter;
            TPinRef Input;
            if (!AddFilterGetInput(media::GuidToText(media::CLSID_DVSplitter), RandomName("DV Splitter rec"),
                                   Splitter, Input) ||
                !ConnectPins(Pin, Input))
                return false;
            Pin = Splitter->findPin("vids");
            SoundPin = Splitter->findPin("auds");
        }
        if (!ConnectStreamToWriter(false, Pin, nullptr, VideoStreamControl, media::MEDIATYPE_Video,
                                   MuxFilter))
            return false;
        if (SoundPin) {
            if (Build.AudioRecording) {
                if (!ConnectStreamToWriter(false, SoundPin, nullptr, AudioStreamControl,
                                           media::MEDIATYPE_Audio, MuxFilter))
                    return false;
            } else if (!InsertNullRenderer(SoundPin)) {
                return false;
            }
        }
        AviMasterStream = 2;
        return true;
    });
    if (!Built)
        WriteLog('\0', kLogRed, "ERROR: video connection to file mux failed");
    return Built;
}

bool TOrvexEngine::BuildCaptureAndPreview()
{
    RecordingStarted = false;
    bool AudioConnected = false;
    const bool Built = Phase("build capture and preview", [&] {
        if (Report(!VideoSourcePin, sev_LogOnly, "Capture pin not assigned", e_pin_not_found))
            return false;
        const bool Recording = EngineState.load() == es_Recording;
        TPinRef Pin = VideoSourcePin;
        InsertThirdPartyFilter(tpf_VideoSource, Pin);
        if (!InsertLocalTransforms(Pin))
            return false;

        // A grabber on the recorded stream takes its pictures before the
        // split: the recorded frames carry its work.
        GrabberBeforeSplit =
            (Build.FrameGrabber == fg_BothStreams || Build.FrameGrabber == fg_CaptureStream) &&
            !Build.RecordingInNativeFormat;
        if (GrabberBeforeSplit) {
            if (IsDVDevice()) {
                TFilterRef Decoder;
                if (!InsertFilterInline(DVDecoder(), RandomName("DV Codec"), Pin, &media::MEDIATYPE_Video,
                                        Decoder))
                    return false;
                SetDVDecoderResolution(Decoder);
            }
            if (!InsertGrabber(Pin, GRB_RGB, nullptr, slot_FrameGrabber, Build.GrabberRGBFormat))
                return false;
        }
        // Else a recording's Motion JPEG is decoded once, in front of the
        // split: behind it the recording and the preview would each decode
        // every frame for itself. (That grabber decodes it in front of the
        // split already, a stream recorded as it comes keeps its JPEG, and a
        // preview alone decodes only on the side that shows it.)
        const bool DecodeBeforeSplit = Recording && !GrabberBeforeSplit && !Build.RecordingInNativeFormat &&
                                       !IsDVDevice() && OffersOnlySubtype(Pin, media::MEDIASUBTYPE_MJPG);
        if (DecodeBeforeSplit) {
            TFilterRef Decoder;
            if (!InsertFilterInline("jpegdec", RandomName("MJPEG Decompressor"), Pin, &media::MEDIATYPE_Video,
                                    Decoder))
                return false;
        }

        TPinRef Capture, Preview;
        if (DecodeBeforeSplit) {
            // The split's two branches share one picture format, yet the
            // decoder could give each a different one (the grabber asks for
            // RGB, an encoder for YUV) and the first frame would find none in
            // common. Its own planar output is held, and each branch converts.
            TFilterRef Split;
            TPinRef Input;
            MediaType Planar;
            Planar.majorType = media::MEDIATYPE_Video;
            Planar.subtype = media::GuidFromFourCC(platform::makeFourCC('I', '4', '2', '0'));
            if (!AddFilterGetInput2Outputs(SmartTee(), RandomName("Smart Tee"), Split, Input, Capture,
                                           Preview))
                return false;
            if (!FilterGraph->connectDirect(Pin, Input, &Planar)) {
                WriteLog('\0', kLogRed, "ERROR: cannot connect the decoded pictures to the Smart Tee");
                FilterGraph->removeFilter(Split);
                return false;
            }
            Pin.reset();
        } else if (!InsertFilter2(SmartTee(), RandomName("Smart Tee"), Capture, Preview, Pin)) {
            return false;
        }

        std::string Subtype;
        SelectedSubtypeText(Subtype);
        if (IsDVDevice() && !GrabberBeforeSplit &&
            !IsDVSubtypeName(std::string(platform::trimBlanks(Subtype)))) {
            TFilterRef Rec, Pre;
            if (!InsertFilterInline(DVDecoder(), RandomName("DV Codec rec"), Capture, &media::MEDIATYPE_Video,
                                    Rec))
                return false;
            SetDVDecoderResolution(Rec);
            DVDecodedType = Capture->offeredTypes().empty()
                                ? std::nullopt
                                : std::optional<MediaType>(Capture->offeredTypes()[0]);
            if (!InsertFilterInline(DVDecoder(), RandomName("DV Codec pre"), Preview, &media::MEDIATYPE_Video,
                                    Pre))
                return false;
            SetDVDecoderResolution(Pre);
        }
        if (!Capture->supportsStreamControl()) {
            TPinRef Second, Unused;
            if (!InsertFilter2(SmartTee(), RandomName("Smart Tee 2"), Second, Unused, Capture))
                return false;
            Capture = Second;
            if (Unused)
                InsertNullRenderer(Unused);
        }
        // Stream control in front of the compressor: a held start keeps the
        // encoder idle, so the file begins with the encoder's first frame.
        const TPinRef SplitControl = Capture;
        InsertThirdPartyFilter(tpf_VideoPreview, Preview);
        InsertThirdPartyFilter(tpf_VideoCapture, Capture);

        if ((Build.FrameGrabber == fg_PreviewStream ||
             (Build.FrameGrabber == fg_BothStreams && Build.RecordingInNativeFormat)) &&
            !InsertGrabber(Preview, GRB_RGB, nullptr, slot_FrameGrabber, Build.GrabberRGBFormat))
            return false;
        if (!InsertVideoDisplay(Preview))
            return false;
        ReadVideoSize(Preview);

        // Streaming beside an AVI recording: the uncompressed frames also go
        // to the writer, which encodes them for the network.
        if (Recording && Build.RecordingMethod == rm_AVI && AsfOutput->WriterFilter &&
            !InsertStreamBranch(Capture, media::MEDIATYPE_Video, "Str Inf Tee"))
            return false;

        if (VideoCompressorNeeded()) {
            WriteLog('\0', kLogGrey, "inserting video compressor");
            if (Build.PauseAllowed &&
                !InsertGrabber(Capture, GRB_Clear, nullptr, slot_VideoClear, fgf_Default))
                return false;
            if (!InsertCompressor(true, Capture))
                return false;
            if (Settings.SampleCapture_Video == sc_AfterCompression)
                InsertGrabber(Capture, GRB_Sample, nullptr, slot_VideoSample, fgf_Default);
        }
        if (Recording && Build.PauseAllowed &&
            !InsertGrabber(Capture, GRB_LockAndShift, nullptr, slot_VideoHold, fgf_Default))
            return false;
        if (!Recording) {
            if (!InsertNullRenderer(Capture))
                return false;
        } else if (Build.RecordingMethod == rm_AVI) {
            const MediaType* Kept = DVDecodedType ? &*DVDecodedType : nullptr;
            if (!ConnectStreamToWriter(false, Capture, Kept, VideoStreamControl, media::MEDIATYPE_Video,
                                       MuxFilter))
                return false;
            if (SplitControl->supportsStreamControl())
                VideoStreamControl = SplitControl;
        } else if (Build.RecordingMethod == rm_ASF) {
            // A profile without video records none: the branch ends here.
            if (!ASFWriterHasInput(media::MEDIATYPE_Video)) {
                if (!InsertNullRenderer(Capture))
                    return false;
            } else if (!ConnectStreamToWriter(true, Capture, nullptr, VideoStreamControl,
                                              media::MEDIATYPE_Video, AsfOutput->WriterFilter)) {
                return false;
            }
        }

        if (!AudioPin)
            return true;
        if (Settings.SampleCapture_Audio == sc_Native)
            InsertGrabber(AudioPin, GRB_Sample, nullptr, slot_AudioSample, fgf_Default);
        InsertThirdPartyFilter(tpf_AudioSource, AudioPin);
        if (Build.AudioRecording && Build.AudioDeviceRendering) {
            TPinRef Input;
            if (!AddFilterGetInput(InfTee(), RandomName("Audio Tee"), AudioTeeFilter, Input) ||
                !FilterGraph->connectDirect(AudioPin, Input))
                return false;
            AudioPin = FirstFreePin(AudioTeeFilter, PinDirection::Output);
            if (!AudioPin)
                return false;
        }
        if (Build.AudioRecording) {
            InsertThirdPartyFilter(tpf_AudioRecording, AudioPin);
            if (Recording && Build.RecordingMethod == rm_AVI && AsfOutput->WriterFilter &&
                !InsertStreamBranch(AudioPin, media::MEDIATYPE_Audio, "Str Aud Inf Tee"))
                return false;
            if (AudioCompressorNeeded()) {
                WriteLog('\0', kLogGrey, "inserting audio compressor");
                if (Build.PauseAllowed &&
                    !InsertGrabber(AudioPin, GRB_Clear, nullptr, slot_AudioClear, fgf_Default))
                    return false;
                if (!InsertCompressor(false, AudioPin))
                    return false;
                if (Settings.SampleCapture_Audio == sc_AfterCompression)
                    InsertGrabber(AudioPin, GRB_Sample, nullptr, slot_AudioSample, fgf_Default);
            }
            if (!IsDVDevice())
                AviMasterStream = 1;
        }
        if (Recording && Build.PauseAllowed &&
            !InsertGrabber(AudioPin, GRB_LockAndShift, nullptr, slot_AudioHold, fgf_Default))
            return false;
        if (Recording && Build.AudioRecording) {
            if (Build.RecordingMethod == rm_AVI) {
                if (!ConnectStreamToWriter(false, AudioPin, nullptr, AudioStreamControl,
                                           media::MEDIATYPE_Audio, MuxFilter))
                    return false;
                AudioConnected = true;
            } else if (Build.RecordingMethod == rm_ASF) {
                if (!ASFWriterHasInput(media::MEDIATYPE_Audio)) {
                    if (!InsertNullRenderer(AudioPin))
                        return false;
                } else {
                    if (!ConnectStreamToWriter(true, AudioPin, nullptr, AudioStreamControl,
                                               media::MEDIATYPE_Audio, AsfOutput->WriterFilter))
                        return false;
                    AudioConnected = true;
                }
            }
        }
        if (AudioTeeFilter && Build.AudioDeviceRendering)
            AudioPin = FirstFreePin(AudioTeeFilter, PinDirection::Output);
        return true;
    });
    if (!AudioConnected)
        AviMasterStream = 2;
    return Built;
}

bool TOrvexEngine::InsertCompressor(bool Video, TPinRef& PinVar)
{
    const std::shared_ptr<TDevices> List = Video ? VideoCompressors() : AudioCompressors();
    const int Index = Video ? Settings.VideoCompressor : Settings.AudioCompressor;
    const int Count = List ? List->DeviceCount() : 0;
    if (CheckDeviceIndex(Index, Count, Video ? "video compressor" : "audio compressor"))
        return false;
    const std::optional<TCapDeviceInfo> Entry = List->InfoAt(Index);
    const std::string Name = Entry ? Entry->ListName : std::string();
    const std::string Prefix = Video ? "video compressor " : "audio compressor ";
    const TLogType Code = Video ? e_video_compressor_not_suitable : e_audio_compressor_not_suitable;
    if (Entry && Entry->Compressor && Entry->Compressor->uncompressed) {
        // Uncompressed frames or sound: the writer stores them as they come.
        Report(true, sev_Info, "using " + List->Title() + ": " + Name, i_binding_device_or_compressor);
        return true;
    }
    // A codec-table compressor coded by the program itself runs in the codec
    // table's encoder element; every other one is its GStreamer element.
    const bool Own = Video && Entry && Entry->Compressor &&
                     media::RunsOnCodecEncoder(Entry->Compressor->fourcc, Entry->Compressor->fromCodecTable,
                                               Entry->Compressor->gstFactory);
    if (Report(!Entry || !Entry->Compressor || (!Own && Entry->Compressor->gstFactory.empty()), sev_Error,
               Prefix + Name + " not suitable", Code))
        return false;
    std::string Error;
    TFilterRef Compressor =
        Own ? AddOwnEncoder(*FilterGraph, Entry->Compressor->fourcc, &Error)
            : FilterGraph->addFilter(Entry->Compressor->gstFactory, Video ? "VIDC" : "AUDC", {}, &Error);
    if (Report(!Compressor, sev_Error, Prefix + Name + " not suitable", Code))
        return false;
    // Its stored state and the settings asked for go on before it links, so
    // the first frame is already encoded with them.
    if (Video)
        ApplyVideoCompressionSettings(Compressor);
    else
        RestoreCompressorState(Compressor, dk_AudioCompressor, Index);
    Report(true, sev_Info, "using " + List->Title() + ": " + Name, i_binding_device_or_compressor);
    if (!InsertExistingFilter(Compressor, PinVar)) {
        FilterGraph->removeFilter(Compressor);
        Report(true, sev_Error, Prefix + Name + " not suitable", Code);
        return false;
    }
    (Video ? VideoCompressorFilter : AudioCompressorFilter) = Compressor;
    return true;
}

// --- sound -------------------------------------------------------------------------------

void TOrvexEngine::BuildAudioRendering()
{
    if (!AudioPin)
        return;
    InsertThirdPartyFilter(tpf_AudioSource, AudioPin);
    InsertThirdPartyFilter(tpf_AudioRender, AudioPin);
    TFilterRef Tee;
    if (!InsertFilterInline(InfTee(), RandomName("ATee"), AudioPin, nullptr, Tee))
        return;
    if (Build.AudioDeviceRendering) {
        Report(EngineState.load() == es_Recording, sev_Warning,
               "AUDIO RENDERING DURING Recording CAN INCREASE DROPPED FRAMES AND CAUSE AUDIO SYNC PROBLEMS",
               w_player_audio_should_be_disabled);
        // The pipeline's own audio branch plays the device: a second graph
        // would open it twice, which ALSA hardware refuses.
        TPinRef Output = AudioPin;
        // Muting is a volume element in front of the renderer, so it can be
        // switched while the graph runs.
        if (InsertFilterInline("volume", RandomName("Audio Volume"), Output, nullptr, AudioVolumeFilter))
            ApplyMuteAudioRendering();
        AudioRendered = InsertAudioRenderer(Output, "Audio Renderer");
        if (AudioRendered)
            AudioPin = FirstFreePin(Tee, PinDirection::Output);
        else
            InsertNullRenderer(AudioPin);
    }
    // A streaming preview's sound: the writer's input is still free (a
    // recording's writers took theirs on the capture side).
    if (AsfOutput->WriterFilter && ASFWriterInputFree(media::MEDIATYPE_Audio)) {
        TPinRef Stream = FirstFreePin(Tee, PinDirection::Output);
        if (!Stream || !ConnectToWriterInput(true, Stream, media::MEDIATYPE_Audio, AsfOutput->WriterFilter))
            Report(true, sev_Error, "the stream gets no sound", e_failed_to_setup_network_streaming);
    }
}

bool TOrvexEngine::StreamVideoIntoWriter(TPinRef& PinVar)
{
    // A profile without video streams the sound alone.
    if (!ASFWriterHasInput(media::MEDIATYPE_Video))
        return InsertNullRenderer(PinVar);
    return ConnectToWriterInput(true, PinVar, media::MEDIATYPE_Video, AsfOutput->WriterFilter);
}

} // namespace quorvid::orvex
