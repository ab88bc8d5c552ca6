// ASF output: the writer of a recording, re-encoding or stream, its profile
// (a built-in one by index, a profile file, or the current one made from the
// source), the component's edits to it, the writer's input settings and its
// network sink.

#include "orvex/AsfOutput.h"

#include "orvex/NetworkStreaming.h"
#include "orvex/OrvexEngine.h"
#include "orvex/Player.h"
#include "orvex/Reencode.h"
#include "orvex/asf/AsfProfiles.h"
#include "orvex/asf/AsfXml.h"
#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/Startup.h"
#include "platform/base/Text.h"
#include "platform/media/FilePlayer.h"
#include "platform/media/asf/AsfWriter.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdlib>

namespace quorvid::orvex {

namespace asf = platform::media::asf;

namespace {

std::string Quoted(const std::string& Text)
{
    return "\"" + Text + "\"";
}

} // namespace

void TAsfOutputStateDeleter::operator()(TAsfOutputState* State) const
{
    delete State;
}

std::unique_ptr<TAsfOutputState, TAsfOutputStateDeleter> NewAsfOutputState()
{
    return std::unique_ptr<TAsfOutputState, TAsfOutputStateDeleter>(new TAsfOutputState);
}

bool TOrvexEngine::CreateASFWriter(const std::string& FileName)
{
    AsfOutput->WriterControl = nullptr;
    AsfOutput->WriterFilter.reset();
    if (!FilterGraph || !asf::RegisterAsfElements())
        return false;
    std::string Error;
    AsfOutput->WriterFilter = FilterGraph->addFilter(asf::kAsfWriterFactory, "ASF Writer", {}, &Error);
    if (AsfOutput->WriterFilter)
        AsfOutput->WriterControl = static_cast<asf::IAsfWriterControl*>(
            AsfOutput->WriterFilter->queryInterface(asf::kAsfWriterControlIid));
    if (!AsfOutput->WriterControl) {
        WriteLog('\0', kLogRed,
                 "ASF writer: " + (Error.empty() ? std::string("no control interface") : Error));
        if (AsfOutput->WriterFilter)
            FilterGraph->removeFilter(AsfOutput->WriterFilter);
        AsfOutput->WriterFilter.reset();
        return false;
    }
    AsfOutput->WriterFileName = FileName;
    return true;
}

bool TOrvexEngine::LoadProfileFile(const std::string& FileName, std::string& Text)
{
    QString Decoded;
    QString Error;
    if (!quorvid::orvex::LoadProfileFile(QString::fromStdString(FileName), Decoded, &Error)) {
        WriteLog('\0', kLogRed, "ASF profile file " + Quoted(FileName) + ": " + Error.toStdString());
        return false;
    }
    Text = Decoded.toStdString();
    return true;
}

namespace {

// Whether the writer has an input for MajorType (when FreeOnly, one that
// nothing feeds yet).
bool WriterHasInput(const TFilterRef& Writer, const Guid& MajorType, bool FreeOnly)
{
    if (!Writer)
        return false;
    for (const auto& Pin : Writer->pins()) {
        if (Pin->direction() != PinDirection::Input || (FreeOnly && Pin->connectedTo()))
            continue;
        for (const MediaType& Type : Pin->offeredTypes())
            if (Type.majorType == MajorType)
                return true;
    }
    return false;
}

} // namespace

bool TOrvexEngine::ASFWriterHasInput(const Guid& MajorType) const
{
    return WriterHasInput(AsfOutput->WriterFilter, MajorType, false);
}

void TOrvexEngine::ASFSourceFormat(int& Width, int& Height, std::int64_t& FrameInterval) const
{
    if (EngineState.load() == es_Reencoding && AsfOutput->SourceWidth > 0 && AsfOutput->SourceHeight > 0) {
        Width = AsfOutput->SourceWidth;
        Height = AsfOutput->SourceHeight;
        FrameInterval = AsfOutput->SourceInterval;
        return;
    }
    Width = Settings.VideoWidth;
    Height = Settings.VideoHeight;
    FrameInterval = Settings.FrameRate > 0 ? std::int64_t(1'000'000'000LL / Settings.FrameRate) : 0;
    if (EngineState.load() == es_Player) {
        // The clip's own picture and rate, as its demuxer tells them.
        const media::PlayerVideoInfo Info =
            media::ReadPlayerVideoInfo(Player->Source ? Player->Source->findPin("Video") : nullptr);
        if (Info.width > 0 && Info.height > 0) {
            Width = Info.width;
            Height = Info.height;
        }
        if (Info.rateNumerator > 0)
            FrameInterval = std::int64_t(10'000'000LL * Info.rateDenominator / Info.rateNumerator);
        return;
    }
    std::optional<MediaType> Type = VideoSourcePin ? VideoSourcePin->connectionType() : std::nullopt;
    if (!Type && VideoSourcePin) {
        for (const MediaType& Offered : VideoSourcePin->offeredTypes())
            if (Offered.bitmap.biWidth > 0) {
                Type = Offered;
                break;
            }
    }
    if (Type && Type->bitmap.biWidth > 0 && Type->bitmap.biHeight != 0) {
        Width = Type->bitmap.biWidth;
        Height = std::abs(Type->bitmap.biHeight);
        if (Type->avgTimePerFrame > 0)
            FrameInterval = Type->avgTimePerFrame;
    }
}

bool TOrvexEngine::ASFWriterInputFree(const Guid& MajorType) const
{
    return WriterHasInput(AsfOutput->WriterFilter, MajorType, true);
}

bool TOrvexEngine::InsertStreamBranch(TPinRef& PinVar, const Guid& MajorType, const std::string& TeeName)
{
    // A profile without this stream takes nothing from the branch.
    if (!ASFWriterHasInput(MajorType))
        return true;
    TFilterRef Tee;
    TPinRef Branch = PinVar;
    if (!InsertFilterInline(media::GuidToText(media::CLSID_InfTee), RandomName(TeeName), Branch, nullptr,
                            Tee))
        return false;
    if (!ConnectToWriterInput(true, Branch, MajorType, AsfOutput->WriterFilter)) {
        WriteLog('\0', kLogRed, "ERROR: " + TeeName + " cannot feed the ASF writer");
        return false;
    }
    PinVar = FirstFreePin(Tee, PinDirection::Output);
    return PinVar != nullptr;
}

bool TOrvexEngine::InsertPlayerStreamingWriter(bool UseSmartTee, TPinRef& Pin)
{
    if (AsfOutput->WriterFilter || !Pin)
        return false;
    TPinRef Capture;
    TFilterRef InfTee;
    if (UseSmartTee) {
        TPinRef Preview;
        if (!InsertFilter2(media::GuidToText(media::CLSID_SmartTee), RandomName("Tee1"), Capture, Preview,
                           Pin))
            return false;
        // The stream takes the side that drops frames rather than hold up the
        // clip; the capture side, which gets every frame, goes on to the display.
        Pin = Preview;
    } else if (!InsertFilterInline(media::GuidToText(media::CLSID_InfTee), RandomName("Tee2"), Pin, nullptr,
                                   InfTee)) {
        return false;
    }
    // The player's graph has already shown its first picture, and a writer
    // is set up only while stopped: it is set up first, then joins the graph.
    std::string Why;
    asf::IAsfWriterControl* Control = nullptr;
    void* Element = LoadWMVCore() ? asf::MakeAsfWriterElement(&Control, &Why) : nullptr;
    if (!Element) {
        Report(true, sev_LogOnly, "cannot create asf output file name" + (Why.empty() ? "" : ": " + Why),
               e_failed_to_create_file);
        return false;
    }
    AsfOutput->WriterControl = Control;
    AsfOutput->WriterFileName.clear();
    const bool Configured = ConfigureASFWriter();
    if (Configured)
        AsfOutput->WriterFilter =
            FilterGraph ? FilterGraph->addElement(Element, "ASF Writer", &Why) : nullptr;
    // The graph holds its own reference.
    asf::ReleaseAsfWriterElement(Element);
    if (!AsfOutput->WriterFilter) {
        AsfOutput->WriterControl = nullptr;
        if (Configured)
            WriteLog('\0', kLogRed, "ASF writer: " + Why);
        return false;
    }
    if (!ConnectToWriterInput(true, Pin, media::MEDIATYPE_Video, AsfOutput->WriterFilter))
        return false;
    Pin = UseSmartTee ? Capture : FirstFreePin(InfTee, PinDirection::Output);
    return Pin != nullptr;
}

bool TOrvexEngine::ApplyASFWriterSettings(asf::AsfWriterSettings& Writer, bool Edited)
{
    const int State = EngineState.load();
    const bool Recording = State == es_Recording || State == es_Reencoding;
    // Only a recording (or re-encoding) into ASF has a file; a writer that
    // serves a preview, an AVI recording or the player streams only.
    Writer.fileName =
        Recording && Build.RecordingMethod == rm_ASF ? AsfOutput->WriterFileName : std::string();
    if (Edited) {
        const int Mode = Surface.ASFDeinterlaceMode;
        Writer.video.deinterlace =
            Mode >= 0 && Mode <= 5 ? asf::AsfDeinterlaceMode(Mode) : asf::AsfDeinterlaceMode::NotInterlaced;
        Writer.video.fixedFrameRate = Surface.ASFFixedFrameRate != 0;
    }
    std::string Error;
    if (!AsfOutput->WriterControl->configure(Writer, &Error)) {
        Report(true, sev_Error, "the ASF writer cannot record: " + Error, e_failed_to_load_ASF_profile);
        return false;
    }
    return true;
}

bool TOrvexEngine::ConfigureASFWriter()
{
    AsfOutput->DirectStreamingHostName.clear();
    AsfOutput->DirectStreamingHostPort = 0;
    AsfOutput->DirectStreamingHostUrl.clear();
    if (!AsfOutput->WriterControl || !LoadWMVCore())
        return true;

    const int State = EngineState.load();
    // The player's writer is made for its video pin. A writer that only
    // streams takes sound only where there is some: a muxer input nothing
    // feeds would hold back the stream and its end.
    const bool StreamsOnly =
        State == es_Preview || (State == es_Recording && Build.RecordingMethod != rm_ASF);
    const bool KeepVideo = State == es_Reencoding ? Reencoding->VideoStreamIncluded
                                                  : (State == es_Player || VideoSourcePin != nullptr);
    const bool KeepAudio = Build.AudioRecording && (!StreamsOnly || AudioPin != nullptr);
    int Width = 0, Height = 0;
    std::int64_t Interval = 0;
    ASFSourceFormat(Width, Height, Interval);

    // The writer's current profile: what it records when the chosen profile
    // cannot be used (a recording with the default beats no recording).
    const auto WithCurrentProfile = [&]() {
        TASFXML Current;
        asf::AsfWriterSettings Writer;
        QStringList Warnings;
        QString Error;
        if (!Current.Parse(BuildCurrentProfile(Width, Height, Interval, KeepAudio)) ||
            !Current.RemoveStream(KeepVideo, KeepAudio) || !Current.Generate() ||
            !ProfileToWriterSettings(Current, Writer, Warnings, &Error)) {
            Report(true, sev_Error, "the ASF writer has no profile for this source",
                   e_failed_to_load_ASF_profile);
            return false;
        }
        WriteLog('\0', kLogGrey, "ASF writer: the current profile");
        return ApplyASFWriterSettings(Writer, false);
    };

    QString Source;
    const std::string CustomFile = Surface.ASFProfileFromCustomFile;
    if (!platform::isBlank(CustomFile)) {
        std::string Text;
        if (LoadProfileFile(CustomFile, Text))
            Source = QString::fromStdString(Text);
    } else if (Surface.ASFProfile == -1) {
        Source = BuildCurrentProfile(Width, Height, Interval, true);
    } else {
        const auto& Profiles = ASFSystemProfiles();
        if (Report(Surface.ASFProfile < 0 || Surface.ASFProfile >= int(Profiles.size()), sev_Error,
                   "ASF profile index out of range", e_index_out_of_range))
            return WithCurrentProfile();
        const TASFSystemProfile& Chosen = Profiles[std::size_t(Surface.ASFProfile)];
        Source = Chosen.Xml;
        Report(true, sev_Info, "using ASF profile: " + Quoted(Chosen.Name.toStdString()),
               i_using_ASF_Profile);
    }
    TASFXML Profile;
    const bool Parsed = !Source.isEmpty() && Profile.Parse(Source);
    if (!Parsed && !Source.isEmpty())
        WriteLog('\0', kLogRed, "ASF profile: " + Profile.LastError.toStdString());
    if (Report(!Parsed, sev_Error, "failed to load ASF profile", e_failed_to_load_ASF_profile))
        return WithCurrentProfile();

    // The profile loses the streams this graph does not record; the edits
    // then reach the streams it keeps.
    if (!Profile.RemoveStream(KeepVideo, KeepAudio)) {
        Report(true, sev_Error, "the ASF profile has no video or audio stream", e_failed_to_load_ASF_profile);
        return WithCurrentProfile();
    }
    TASFProfileEdits Edits;
    Edits.AudioBitRate = Surface.ASFAudioBitRate;
    Edits.AudioChannels = Surface.ASFAudioChannels;
    Edits.VideoBitRate = Surface.ASFVideoBitRate;
    Edits.VideoWidth = Surface.ASFVideoWidth;
    Edits.VideoHeight = Surface.ASFVideoHeight;
    Edits.VideoQuality = Surface.ASFVideoQuality;
    Edits.VideoMaxKeyFrameSpacing = Surface.ASFVideoMaxKeyFrameSpacing;
    ApplyProfileEdits(Profile, Edits);
    // What the writer takes is the edited profile as written out.
    TASFXML Edited;
    if (!Profile.Generate() || !Edited.Parse(Profile.GeneratedText())) {
        Report(true, sev_Error, "failed to load ASF profile", e_failed_to_load_ASF_profile);
        return WithCurrentProfile();
    }
    asf::AsfWriterSettings Writer;
    QStringList Warnings;
    QString Error;
    if (!ProfileToWriterSettings(Edited, Writer, Warnings, &Error)) {
        Report(true, sev_Error, "failed to load ASF profile: " + Error.toStdString(),
               e_failed_to_load_ASF_profile);
        return WithCurrentProfile();
    }
    for (const QString& Warning : Warnings)
        Report(true, sev_Warning, "ASF profile: " + Warning.toStdString(), w_information);

    // A re-encoding runs as fast as it can: it serves no one. A publishing
    // point fails the build (reported there).
    if (State != es_Reencoding && !PrepareNetworkStreaming(*this, Writer.streaming))
        return false;
    if (!ApplyASFWriterSettings(Writer, true)) {
        // The profile and the server are set up together: nothing is served.
        Report(Writer.streaming.enabled, sev_Error, "failed to setup network streaming",
               e_failed_to_setup_network_streaming);
        return false;
    }
    if (Writer.streaming.enabled) {
        // The port served goes back into ASFNetworkPort and the event is
        // posted once; a writer that could not listen is reported there and
        // records without its stream.
        const TDirectStreamingHost Host = PublishNetworkStreaming(*this, *AsfOutput->WriterControl);
        if (Host.Port > 0) {
            AsfOutput->DirectStreamingHostUrl = Host.Url;
            AsfOutput->DirectStreamingHostName = Host.HostName;
            AsfOutput->DirectStreamingHostPort = std::uint16_t(Host.Port);
            WriteLog('\0', kLogGrey, "ASF stream served at " + AsfOutput->WriterControl->streamUrl());
        }
    }
    return true;
}

} // namespace quorvid::orvex
