// The compressors' settings: the stored state of a compressor element (the
// "name=value" text of the properties its page changed) and the step that
// puts the stored state, the codec dialog's values and the component's
// compression settings on a video compressor right after it is created.

#include "orvex/OrvexEngine.h"

#include <cmath>
#include <optional>

#include "orvex/Dialogs.h"
#include "orvex/Orvex.h"
#include "orvex/log/ProcessLog.h"
#include "platform/codecs/Codecs.h"
#include "platform/media/EncoderSettings.h"
#include "platform/media/PropertySheet.h"

namespace quorvid::orvex {

namespace {

// A sheet seen as a filter whose state is a byte stream.
class TSheetState : public IFilterStateStream {
public:
    explicit TSheetState(media::PropertySheet& Sheet) : Sheet_(Sheet) {}
    bool SaveState(std::vector<std::uint8_t>& State) override
    {
        const std::string Text = Sheet_.stateText();
        State.assign(Text.begin(), Text.end());
        return true;
    }
    bool LoadState(const std::vector<std::uint8_t>& State) override
    {
        Result = Sheet_.loadStateText(std::string(State.begin(), State.end()));
        return true;
    }
    media::PropertySheet::LoadResult Result;

private:
    media::PropertySheet& Sheet_;
};

std::shared_ptr<TDevices> CompressorList(int ListKind)
{
    return ListKind == dk_AudioCompressor ? AudioCompressors() : VideoCompressors();
}

} // namespace

std::string CompressorStateKey(int ListKind, int Index)
{
    const auto List = CompressorList(ListKind);
    return List ? RegistryKeyOf(*List, Index) : std::string();
}

bool LoadCompressorSheet(media::PropertySheet& Sheet, int ListKind, int Index,
                         std::vector<std::pair<std::string, std::string>>* Rejected)
{
    const std::string Key = CompressorStateKey(ListKind, Index);
    if (Key.empty())
        return false;
    TSheetState State(Sheet);
    if (!LoadFilterState(&State, Key))
        return false;
    if (Rejected)
        *Rejected = State.Result.rejected;
    return true;
}

bool SaveCompressorSheet(media::PropertySheet& Sheet, int ListKind, int Index)
{
    const std::string Key = CompressorStateKey(ListKind, Index);
    if (Key.empty())
        return false;
    TSheetState State(Sheet);
    return SaveFilterState(&State, Key);
}

std::optional<media::PropertySheet> TOrvexEngine::StoredCompressorSheet(const TFilterRef& Compressor,
                                                                        int ListKind, int Index, bool* Stored)
{
    std::string Error;
    auto Sheet = media::PropertySheet::ofFactory(Compressor->factoryName(), &Error);
    if (!Sheet) {
        Report(true, sev_LogOnly, "no settings for " + Compressor->name() + ": " + Error, e_get_interface);
        return std::nullopt;
    }
    std::vector<std::pair<std::string, std::string>> Rejected;
    const bool Loaded = LoadCompressorSheet(*Sheet, ListKind, Index, &Rejected);
    if (Stored)
        *Stored = Loaded;
    // A stored setting this encoder cannot take costs only itself.
    for (const auto& [Line, Why] : Rejected)
        Report(true, sev_Warning,
               "stored setting of " + Compressor->name() + " ignored: " + Line + " (" + Why + ")",
               w_filter_does_not_save_properties);
    return Sheet;
}

bool TOrvexEngine::RestoreCompressorState(const TFilterRef& Compressor, int ListKind, int Index)
{
    if (!Compressor)
        return false;
    bool Stored = false;
    const auto Sheet = StoredCompressorSheet(Compressor, ListKind, Index, &Stored);
    if (!Sheet || !Stored)
        return false;
    std::vector<std::string> Failed;
    Sheet->applyTo(*Compressor, &Failed);
    for (const std::string& Name : Failed)
        Report(true, sev_Warning, Compressor->name() + " refused its stored " + Name,
               w_filter_does_not_save_properties);
    return true;
}

bool TOrvexEngine::SaveCompressorState(const TFilterRef& Compressor, int ListKind, int Index)
{
    if (!Compressor)
        return false;
    auto Sheet = media::PropertySheet::ofFilter(*Compressor);
    return Sheet && SaveCompressorSheet(*Sheet, ListKind, Index);
}

void TOrvexEngine::RaiseCompressionSettings(const TVideoCompressionInfo& Info)
{
    if (OnCompressionSettings)
        OnCompressionSettings(Info);
    if (Owner)
        Owner->Raise(Owner->OnVideoCompressionSettings, Info.CanKeyFrameRate, Info.CanPFramesPerKeyFrame,
                     Info.CanQuality, Info.CanWindowSize, Info.DefaultKeyFrameRate, Info.DefaultPFramesPerKey,
                     Info.DefaultQuality);
}

TOrvexEngine::TVideoCompressionInfo TOrvexEngine::ApplyVideoCompressionSettings(const TFilterRef& Compressor,
                                                                                bool Announce)
{
    TVideoCompressionInfo Info;
    if (!Compressor)
        return Info;
    // The component's VideoCompression_ properties are the values asked for.
    VideoCompression.KeyFrameRate = Surface.VideoCompression_KeyFrameRate;
    VideoCompression.PFramesPerKeyFrame = Surface.VideoCompression_PFramesPerKeyFrame;
    VideoCompression.Quality = Surface.VideoCompression_Quality;
    VideoCompression.WindowSize = Surface.VideoCompression_WindowSize;
    // One sheet gathers the stored state, the codec dialog's values and the
    // component's; the new element gets it in one pass at the end. The
    // element is new, so its values are its defaults: nothing is read back.
    auto Sheet = StoredCompressorSheet(Compressor, dk_VideoCompressor, Settings.VideoCompressor);
    if (!Sheet) {
        if (Announce)
            RaiseCompressionSettings(Info);
        return Info;
    }

    // What the codec dialog chose in this process for a codec-table entry.
    const auto List = VideoCompressors();
    const auto Entry = List ? List->InfoAt(Settings.VideoCompressor) : std::nullopt;
    if (Entry && Entry->Compressor && Entry->Compressor->fromCodecTable) {
        const platform::CodecSettings Chosen = platform::codecSettings(Entry->Compressor->fourcc);
        media::EncoderValues Values;
        Values.quality = Chosen.quality;
        Values.bitRate = Chosen.bitRate;
        media::applyEncoderValues(*Sheet, Values);
    }

    const media::EncoderCapabilities Can = media::encoderCapabilities(*Sheet);
    Info.CanQuality = Can.quality;
    Info.CanKeyFrameRate = Can.keyFrames;
    // Defaults as the encoder's own page starts.
    if (auto Defaults = media::PropertySheet::ofFactory(Compressor->factoryName())) {
        const media::EncoderValues Own = media::readEncoderValues(*Defaults);
        if (Own.keyFrameInterval > 0)
            Info.DefaultKeyFrameRate = Own.keyFrameInterval;
        if (Own.quality >= 0)
            Info.DefaultQuality = Own.quality / 10000.0;
    }
    if (Announce)
        RaiseCompressionSettings(Info);

    // The key-frame rate is the component's alone (the codec dialog has
    // none): seeking, playing backwards and cutting depend on it, so every
    // rate above 0 reaches the encoder, its default too. The quality at its
    // default means "as the compressor's dialog left it": 1.0 would otherwise
    // turn every quality-driven encoder lossless (x264enc at quantizer 0) and
    // undo the dialog's choice at every recording.
    const TVideoCompressionValues Defaults;
    media::EncoderValues Wanted;
    if (Can.keyFrames && VideoCompression.KeyFrameRate > 0)
        Wanted.keyFrameInterval = VideoCompression.KeyFrameRate;
    if (Can.quality && VideoCompression.Quality >= 0 && std::isfinite(VideoCompression.Quality) &&
        VideoCompression.Quality != Defaults.Quality)
        Wanted.quality = int(std::lround(std::min(VideoCompression.Quality, 1.0) * 10000));
    media::applyEncoderValues(*Sheet, Wanted);
    std::vector<std::string> Failed;
    if (!Sheet->applyTo(*Compressor, &Failed))
        for (const std::string& Name : Failed)
            Report(true, sev_Warning, Compressor->name() + " refused " + Name,
                   e_compressor_possibly_not_suited);
    return Info;
}

} // namespace quorvid::orvex
