// The compressors the options dialog offers, on the capture component itself:
// only what can record (no still-image encoder, no format the AVI writer
// cannot hold), under readable names; and a compressor chosen in an earlier
// version, whose lists held every encoder, is still the one selected after
// the lists changed, found by its identity.
#include "app/FormSetting.h"
#include "app/MainUnit.h"
#include "app/OrvexCaptureComponent.h"
#include "orvex/Orvex.h"
#include "orvex/devices/DeviceLists.h"
#include "platform/media/Compressors.h"
#include "tests/app/support/MainFixture.h"
#include "tests/orvex/EngineTestSupport.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace quorvid::test {
namespace {

namespace media = platform::media;
using app::TfrmMain;
using app::TfrmSetting;

MainSetup realComponent(const std::string& settingsFile = {})
{
    MainSetup setup;
    setup.fakeClock = false;
    setup.settingsFile = settingsFile;
    setup.makeComponent = [] { return std::make_unique<app::OrvexCaptureComponent>(); };
    return setup;
}

QStringList itemsOf(const QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

// Opens the options dialog with a click on the main window's "Settings"
// button, runs look on it and closes it with its Cancel button.
void inOptionsDialog(TfrmMain& window, const std::function<void(TfrmSetting&)>& look)
{
    bool ran = false;
    QTimer::singleShot(0, &window, [&] {
        auto* dialog = dynamic_cast<TfrmSetting*>(window.findChild<QDialog*>("frmSetting"));
        if (!dialog)
            return;
        ran = true;
        look(*dialog);
        QTest::mouseClick(dialog->btnCancel, Qt::LeftButton);
    });
    QTest::mouseClick(window.btnSetting, Qt::LeftButton, {}, window.btnSetting->rect().center());
    EXPECT_TRUE(ran) << "the click opened no options dialog";
}

// Where an earlier version's list (every encoder, named as each encoder names
// itself, sorted into preferred order once) had the factory: built the way
// those lists were built, from the full set of encoders.
int olderIndexOf(int kind, const std::string& factory)
{
    const auto every = kind == orvex::dk_VideoCompressor
                           ? media::EnumerateVideoCompressors(media::CompressorSet::EveryEncoder)
                           : media::EnumerateAudioCompressors(media::CompressorSet::EveryEncoder);
    orvex::TDevices older(kind, false, "", "", 0, "older", "older", [&] {
        std::vector<orvex::TDeviceMoniker> monikers;
        for (auto compressor : every) {
            compressor.shownName.clear(); // shown as the encoder names itself
            orvex::TDeviceMoniker moniker;
            moniker.DisplayName = compressor.displayName;
            moniker.FriendlyName = compressor.friendlyName;
            moniker.Compressor = compressor;
            monikers.push_back(std::move(moniker));
        }
        return std::optional<std::vector<orvex::TDeviceMoniker>>(std::move(monikers));
    });
    const auto all = older.Snapshot();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].Compressor && all[i].Compressor->gstFactory == factory)
            return int(i);
    return -1;
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class CompressorChoiceTest : public testing::Test {
protected:
    static void SetUpTestSuite() { TestApplication(); }
    void SetUp() override { FreshEngineRegistry(); }
    void TearDown() override { fixture.reset(); }

    void start(const std::string& settingsFile = {})
    {
        fixture = std::make_unique<MainFixture>(realComponent(settingsFile));
        window().show();
    }
    TfrmMain& window() { return fixture->window(); }

    std::unique_ptr<MainFixture> fixture;
};

} // namespace

TEST_F(CompressorChoiceTest, TheOptionsDialogOffersOnlyWhatRecordsUnderReadableNames)
{
    start();
    inOptionsDialog(window(), [](TfrmSetting& d) {
        for (const QComboBox* combo : {d.cmbVideoCodec, d.cmbAudioCodec}) {
            const QStringList items = itemsOf(combo);
            SCOPED_TRACE(combo->objectName().toStdString());
            ASSERT_FALSE(items.isEmpty());
            EXPECT_LT(items.size(), 25) << items.join(" | ").toStdString();
            for (const QString& item : items) {
                EXPECT_FALSE(item.contains("image encoder", Qt::CaseInsensitive)) << item.toStdString();
                for (const char* still : {"APNG", "PNG", "OpenEXR", "PGM", "Vorbis", "Opus", "FLAC"})
                    EXPECT_FALSE(item.contains(still)) << item.toStdString();
                EXPECT_FALSE(item.startsWith("libav ")) << item.toStdString();
                const QStringList words = item.split(' ', Qt::SkipEmptyParts);
                for (int w = 1; w < words.size(); ++w)
                    EXPECT_NE(words[w].toLower(), words[w - 1].toLower()) << item.toStdString();
            }
        }
        EXPECT_TRUE(itemsOf(d.cmbVideoCodec).contains("MPEG-4 Part 2"));
        EXPECT_TRUE(itemsOf(d.cmbVideoCodec).contains("Windows Media Video 8 encoder"));
        EXPECT_TRUE(itemsOf(d.cmbAudioCodec).contains("PCM"));
    });
}

// A Capture.ini of an earlier version holds indices into lists of every
// encoder; a later one holds each choice's id beside its index. Either way the
// dialog shows the encoder that was chosen, an encoder that cannot record
// gives way to the first entry (with a finding), and the next save writes the
// ids.
TEST_F(CompressorChoiceTest, AStoredChoiceStillSelectsTheSameEncoder)
{
    const int olderWmv = olderIndexOf(orvex::dk_VideoCompressor, "avenc_wmv2");
    const int olderApng = olderIndexOf(orvex::dk_VideoCompressor, "avenc_apng");
    const int olderMp3 = olderIndexOf(orvex::dk_AudioCompressor, "lamemp3enc");
    ASSERT_GE(olderWmv, 0);
    ASSERT_GE(olderApng, 0);
    ASSERT_GE(olderMp3, 0);
    const std::string wmvId = "gst avenc{5F}wmv2 libav Windows Media Video 8 encoder";
    struct TCase {
        const char* name;
        std::string codecSection;
        const char* video; // shown selected
        const char* audio;
        bool finding;
    };
    const TCase cases[] = {
        {"earlier version's indices",
         "VideoCodec=" + std::to_string(olderWmv) + "\r\nAudioCodec=" + std::to_string(olderMp3) + "\r\n",
         "Windows Media Video 8 encoder", "L.A.M.E. mp3 encoder", false},
        {"an earlier choice that cannot record", "VideoCodec=" + std::to_string(olderApng) + "\r\n", nullptr,
         "PCM", true},
        {"an id beside a stale index", "VideoCodec=0\r\nVideoCodecId=" + wmvId + "\r\n",
         "Windows Media Video 8 encoder", "PCM", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        start("[Codec]\r\n" + c.codecSection);
        const auto video = orvex::VideoCompressors();
        ASSERT_TRUE(video);
        inOptionsDialog(window(), [&](TfrmSetting& d) {
            EXPECT_EQ(d.cmbVideoCodec->currentText().toStdString(), c.video ? c.video : video->NameAt(0));
            EXPECT_EQ(d.cmbAudioCodec->currentText().toStdString(), c.audio);
        });
        bool found = false;
        for (const auto& finding : window().Settings().Findings())
            found = found || (finding.section == "Codec" && finding.key == "VideoCodec");
        EXPECT_EQ(found, c.finding);

        ASSERT_TRUE(window().Settings().SaveGlobalSettings());
        const std::string saved = fileText(fixture->settingsFile());
        const auto selected = video->InfoAt(int(window().Orvex().IntProperty("VideoCompressor", -1)));
        ASSERT_TRUE(selected);
        EXPECT_NE(saved.find("VideoCodecId=" + selected->Id + "\r\n"), std::string::npos) << saved;
        EXPECT_NE(saved.find("AudioCodecId="), std::string::npos) << saved;
        fixture.reset();
    }
}

} // namespace quorvid::test
