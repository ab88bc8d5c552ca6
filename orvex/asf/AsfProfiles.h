#pragma once
// The ASF profiles the writer can start from, and what a profile means for
// the writer.
//
// System profiles: a fixed table of our own in the profile dialect (several
// sizes and bit rates, one video-only, one audio-only). The order never
// changes, because the component stores a profile by its index.
//
// The current profile: built at each build from the source's picture size and
// frame interval, WMV2 video and WMA2 sound.
//
// Profile files: at most kMaxProfileFileBytes, in UTF-16 (with a byte-order
// mark, or recognised by its first character) or UTF-8; an odd length of
// UTF-16 text, bytes that are no valid text and characters that cannot
// appear in XML are refused.
//
// The writer's settings: codec from the stream's subtype (WMV1, WMV2, MP43;
// WMA1, WMA2, MP3; any other becomes WMV2 or WMA2, with a warning), bit
// rates, picture size, frame interval, the key-frame spacing (100-ns units)
// as the longest run of frames between key frames, the quality (0..100) as
// the quantiser range, channels and sample rate. A value the encoder cannot
// take moves to the nearest one it takes, with a warning naming both.

#include "orvex/asf/AsfXml.h"
#include "platform/media/asf/AsfWriterSettings.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace quorvid::orvex {

inline constexpr qint64 kMaxProfileFileBytes = 1024 * 1024;

struct TASFSystemProfile {
    QString Name;
    QString Xml;
};
// The system profiles, in their fixed order.
const std::vector<TASFSystemProfile>& ASFSystemProfiles();
// Their names, one a line (the component's `ASFProfiles`).
QString ASFProfileNames();

// The writer's current profile for a source of this size and frame interval
// (100-ns units; 0 or less stands for 30 fps). Audio is left out when
// WithAudio is false.
QString BuildCurrentProfile(int Width, int Height, std::int64_t FrameInterval, bool WithAudio = true);

// Reads a profile file (see above). False with a reason; Text untouched then.
bool LoadProfileFile(const QString& FileName, QString& Text, QString* Error);
// The same decoding on bytes already read.
bool DecodeProfileBytes(const QByteArray& Bytes, QString& Text, QString* Error);

// The edits the component's properties make to a profile, in their order;
// -1 (and channels other than 1 and 2) leaves a value as the profile has it.
struct TASFProfileEdits {
    int AudioBitRate = -1;
    int AudioChannels = -1;
    int VideoBitRate = -1;
    int VideoWidth = -1; // the size changes only when both are 0 or above
    int VideoHeight = -1;
    int VideoQuality = -1;
    int VideoMaxKeyFrameSpacing = -1; // 100-ns units
};
// Applies Edits to a profile after RemoveStream; the number of lines changed.
int ApplyProfileEdits(TASFXML& Profile, const TASFProfileEdits& Edits);

// Reads the writer's settings from a parsed profile (its first video and
// first audio stream). False with a reason when the profile has neither.
// Warnings says what was changed on the way. File name and streaming are
// left as Settings had them.
bool ProfileToWriterSettings(const TXML& Profile, platform::media::asf::AsfWriterSettings& Settings,
                             QStringList& Warnings, QString* Error);

} // namespace quorvid::orvex
