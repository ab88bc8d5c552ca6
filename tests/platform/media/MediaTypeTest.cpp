/*
 * Checks that media identifiers convert to their braced text form and back: fixed identifiers
 * against known text, a round trip for several identifiers, and refusal of malformed text.
 */
#include <gtest/gtest.h>

#include "platform/media/MediaType.h"

namespace media = quorvid::platform::media;

TEST(MediaType, WellKnownIdentifiersHaveTheirTextForm)
{
    EXPECT_EQ(media::GuidToText(media::MEDIATYPE_Video), "{73646976-0000-0010-8000-00AA00389B71}");
    EXPECT_EQ(media::GuidToText(media::MEDIASUBTYPE_YUY2), "{32595559-0000-0010-8000-00AA00389B71}");
    EXPECT_EQ(media::GuidToText(media::MEDIASUBTYPE_RGB24), "{E436EB7D-524F-11CE-9F53-0020AF0BA770}");
    EXPECT_EQ(media::GuidToText(media::FORMAT_VideoInfo), "{05589F80-C356-11CE-BF01-00AA0055595A}");
}

TEST(MediaType, TextRoundTripsAndRejectsMalformedText)
{
    for (const auto& guid : {media::MEDIATYPE_Audio, media::FORMAT_VideoInfo2, media::MEDIASUBTYPE_ARGB32,
                             media::MEDIASUBTYPE_MPEG2_VIDEO, media::Guid{}}) {
        auto parsed = media::GuidFromText(media::GuidToText(guid));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, guid);
    }
    // Lower-case hex digits parse to the same identifier, so the parser does not demand the upper
    // case that GuidToText writes.
    EXPECT_EQ(media::GuidFromText("{e436eb7d-524f-11ce-9f53-0020af0ba770}"), media::MEDIASUBTYPE_RGB24);
    // Each bad text breaks one rule: empty, no digits, no braces, the last group one digit short
    // or one over, a wrong separator, or a non-hex digit.
    for (const char* bad :
         {"", "{}", "E436EB7D-524F-11CE-9F53-0020AF0BA770", "{E436EB7D-524F-11CE-9F53-0020AF0BA77}",
          "{E436EB7D-524F-11CE-9F53-0020AF0BA7700}", "{E436EB7D_524F-11CE-9F53-0020AF0BA770}",
          "{E436EB7G-524F-11CE-9F53-0020AF0BA770}"})
        EXPECT_FALSE(media::GuidFromText(bad)) << bad;
}
