// The ASF profile reader (profile files as bytes, then the XML) and the
// editor's round trip, on any bytes.

#include "orvex/asf/AsfProfiles.h"
#include "orvex/asf/AsfXml.h"
#include "tests/fuzz/FuzzSupport.h"

#include <QByteArray>

using namespace quorvid::orvex;

namespace {

// Generates, reads the output again and expects the same lines.
void CheckRoundTrip(TXML& Xml)
{
    // When generation fails, the tokens must already be empty; otherwise the generated text must
    // parse back into tokens equal to the ones it came from.
    if (!Xml.Generate()) {
        FUZZ_CHECK(Xml.Tokens.isEmpty());
        return;
    }
    TXML Again;
    FUZZ_CHECK(Again.Parse(Xml.GeneratedText()));
    FUZZ_CHECK(Again.Tokens == Xml.Tokens);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // fromRawData wraps the fuzzer's buffer without copying, so Bytes is valid only during this
    // call.
    const QByteArray Bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString Text, Error;
    if (!DecodeProfileBytes(Bytes, Text, &Error)) {
        FUZZ_CHECK(!Error.isEmpty());
        return 0;
    }
    TASFXML Xml;
    if (!Xml.Parse(Text)) {
        FUZZ_CHECK(Xml.Tokens.isEmpty() && !Xml.LastError.isEmpty());
        return 0;
    }
    FUZZ_CHECK(Xml.Depth == 0);
    CheckRoundTrip(Xml);

    // The input's size picks which streams to keep, so the corpus reaches all four combinations:
    // size 6 keeps video and drops audio, size 7 drops video and keeps audio.
    const bool KeepVideo = size % 2 == 0, KeepAudio = size % 3 != 0;
    if (Xml.RemoveStream(KeepVideo, KeepAudio)) {
        // After removal, Data must still hold one entry per token, and no remaining stream config
        // may be of a dropped kind.
        FUZZ_CHECK(Xml.Data.size() == static_cast<size_t>(Xml.Tokens.size()));
        for (const auto& Span : FindStreamConfigs(Xml.Tokens)) {
            FUZZ_CHECK(KeepVideo || Span.Kind != sk_Video);
            FUZZ_CHECK(KeepAudio || Span.Kind != sk_Audio);
        }
        // Edits with fixed values are applied to what survived, and the edited profile must still
        // round-trip.
        TASFProfileEdits Edits;
        Edits.AudioChannels = 1;
        Edits.VideoBitRate = 123'456;
        Edits.VideoWidth = 64;
        Edits.VideoHeight = 48;
        ApplyProfileEdits(Xml, Edits);
        CheckRoundTrip(Xml);
    }

    quorvid::platform::media::asf::AsfWriterSettings Settings;
    QStringList Warnings;
    // Any settings made from the profile must enable at least one stream and keep every value
    // within these bounds, such as even frame sizes from 16 to 4096.
    if (ProfileToWriterSettings(Xml, Settings, Warnings, &Error)) {
        const auto& V = Settings.video;
        const auto& A = Settings.audio;
        FUZZ_CHECK(V.enabled || A.enabled);
        if (V.enabled) {
            FUZZ_CHECK(V.width >= 16 && V.width <= 4096 && V.width % 2 == 0);
            FUZZ_CHECK(V.height >= 16 && V.height <= 4096 && V.height % 2 == 0);
            FUZZ_CHECK(V.frameRateNumerator > 0 && V.frameRateDenominator > 0);
            FUZZ_CHECK(V.gopLength >= 1 && V.bitRate > 0);
            FUZZ_CHECK(V.quantiserMin >= 2 && V.quantiserMin <= V.quantiserMax && V.quantiserMax <= 31);
        }
        if (A.enabled) {
            FUZZ_CHECK(A.channels == 1 || A.channels == 2);
            FUZZ_CHECK(A.sampleRate >= 8000 && A.sampleRate <= 48000 && A.bitRate > 0);
        }
    }
    return 0;
}
