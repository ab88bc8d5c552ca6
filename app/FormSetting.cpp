/*
 * Builds and runs a settings dialog with four visible pages (codec, shot frame, overlay, video
 * effect) and a hidden page that chooses how automatic file names are made. LoadSettings copies
 * capture component properties and the global vars into the controls with loading_ set, so the
 * handlers bound in bindHandlers flag nothing. After that, each user edit marks its page in
 * PageChanged through changed(), and Apply is enabled only while the current page is flagged.
 * Apply checks and writes the current page; OK checks every flagged page and closes with 1,
 * leaving ApplyChangedPages to the opener. A few controls act at once instead: the compressor
 * lists, the component's dialogs, the picture type and the overlay picture.
 */
#include "app/FormSetting.h"

#include "app/Prompts.h"
#include "app/SettingsStore.h"
#include "app/controls/NamedControl.h"
#include "app/controls/NumberEdit.h"
#include "app/controls/PercentText.h"
#include "platform/log/Log.h"
#include "settings/ResStr.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace quorvid::app {

namespace {

using settings::LangKey;

// Category for the warnings from applyPage and the overlay browse, and for the errors from the ASF
// settings dialog.
const platform::LogCategory kLog{"app.options"};

// Ordinals of the component's enumerations this dialog maps.
constexpr int ct_Video = 0;
constexpr int ct_Audio = 1;
// Also LoadSettings' fallback when the component has no CompressionType, so both compression boxes
// show checked by default unless the mode is no compression.
constexpr int ctAudioVideo = 2;

// A picture whose header asks for more than this is refused before decoding.
constexpr std::int64_t kMaxOverlayPixels = 64LL * 1024 * 1024;

// Looks the key up in the language table and turns it into display text for a Qt control.
QString text(LangKey key)
{
    return QString::fromStdString(settings::ToDisplayText(settings::Lang(key)));
}

// Gives the key offset places after first, so the captions of a radio group are read from
// consecutive keys starting at its _0 key; for example COMPRESSIONMODE_0 with offset 2 gives the
// third mode's caption.
LangKey keyAt(LangKey first, int offset)
{
    return static_cast<LangKey>(static_cast<int>(first) + offset);
}

// Splits a line-feed separated list from the component into items, dropping one carriage return at
// the end of each. For example "a\r\nb" gives {"a","b"}, "a\n\nb" gives {"a","","b"}, and an empty
// string gives no items.
std::vector<std::string> lines(const std::string& list)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    // Stops once start has passed the last character, so a final line feed adds no empty item:
    // "a\n" gives only {"a"}.
    while (start < list.size()) {
        std::size_t end = list.find('\n', start);
        if (end == std::string::npos)
            end = list.size();
        std::string line = list.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(std::move(line));
        // Steps past the line feed; after the last line end equals size, so start becomes size + 1
        // and the loop ends.
        start = end + 1;
    }
    return out;
}

// Replaces every item and selects the stored index. An index outside [0, count) selects nothing:
// the -1 fallbacks from IntProperty do this, and so does 5 when only 3 items were listed.
void fill(QComboBox* combo, const std::vector<std::string>& items, std::int64_t selected)
{
    combo->clear();
    for (const std::string& item : items)
        combo->addItem(QString::fromStdString(item));
    // The range test runs on the 64-bit value before the narrowing cast, so a value too large for
    // int is refused rather than wrapped.
    combo->setCurrentIndex(selected >= 0 && selected < combo->count() ? static_cast<int>(selected) : -1);
}

// Selects the button with the id, or none when no button has it.
void select(QButtonGroup* group, std::int64_t id)
{
    // Needs both a button with that id and a non-negative id; otherwise the group is cleared, so
    // -1 leaves no button checked.
    if (QAbstractButton* button = group->button(static_cast<int>(id)); button && id >= 0) {
        button->setChecked(true);
        return;
    }
    // An exclusive QButtonGroup refuses to uncheck its checked button, so exclusivity is turned
    // off while every button is unchecked and turned back on afterwards.
    group->setExclusive(false);
    for (QAbstractButton* button : group->buttons())
        button->setChecked(false);
    group->setExclusive(true);
}

// The memo holds plain line feeds; the component's template has CR LF.
std::string memoToTemplate(const QString& memo)
{
    // Works byte by byte on UTF-8; bytes of multi-byte characters are never '\n' or '\r', so they
    // pass through untouched. Each line feed becomes CR LF and stray carriage returns are dropped,
    // so "x\r\ny" gives "x\r\ny", not "x\r\r\ny".
    std::string out;
    for (const char c : memo.toStdString()) {
        if (c == '\n')
            out += "\r\n";
        else if (c != '\r')
            out += c;
    }
    return out;
}

// Turns CR LF and a lone CR into one line feed and keeps a lone line feed as it is: "a\r\nb\rc\nd"
// gives "a\nb\nc\nd".
QString templateToMemo(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return QString::fromStdString(out);
}

// The id given here is what idClicked reports and checkedId returns, which is why the dialog's ids
// are the component's own values such as rm_AVI, pfBMP, fn_Sequential or an ordinal.
QRadioButton* radio(const char* name, QButtonGroup* group, int id, QLayout* layout)
{
    auto* button = makeNamed<QRadioButton>(name);
    group->addButton(button, id);
    layout->addWidget(button);
    return button;
}

// page is the step for Page Up/Down and clicks on the groove; the arrow keys move by 1.
QSlider* slider(const char* name, Qt::Orientation orientation, int min, int max, int page)
{
    auto* s = makeNamed<QSlider>(name, orientation);
    s->setRange(min, max);
    s->setPageStep(page);
    s->setSingleStep(1);
    return s;
}

// Text for the label under an effect slider and its tooltip, worked out by SliderPercentTruncated
// from the value and the slider's own range.
QString percentText(const QSlider* s)
{
    return QString::fromStdString(SliderPercentTruncated(s->value(), s->minimum(), s->maximum()));
}

// The auto-shot interval converts strictly: blanks trimmed, then a whole
// number or nothing.
std::optional<std::int64_t> strictInteger(const QString& text)
{
    // Surrounding blanks are dropped before both tests, so " 15 " gives 15 and "" or blanks give
    // nothing.
    const QString trimmed = text.trimmed();
    // The text must pass the edit's own integer rule and also convert; a number too large for 64
    // bits, such as twenty nines, passes the first test but fails toLongLong and gives nothing.
    if (trimmed.isEmpty() || !TNumberEdit::isValidText(TNumberEdit::Kind::Integer, trimmed.toStdU16String()))
        return std::nullopt;
    bool ok = false;
    const qlonglong value = trimmed.toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(value) : std::nullopt;
}

// Message for a refused interval: the field's caption, a new line, then the quoted text, for
// example "'abc' is not a valid integer value".
QString notAnInteger(const QLabel* field, const QString& value)
{
    return field->text() + QStringLiteral("\n'") + value + QStringLiteral("' is not a valid integer value");
}

} // namespace

// Loads an overlay picture, running the cheap checks first and decoding last. On failure it
// returns nothing and, when why is not null, stores the reason there; why is left alone on
// success.
std::optional<QImage> LoadOverlayPicture(const std::string& path, std::string* why)
{
    auto fail = [why](std::string reason) -> std::optional<QImage> {
        if (why)
            *why = std::move(reason);
        return std::nullopt;
    };
    // An empty path is refused here too, with the same reason as a path that is not UTF-8, before
    // the file system is touched.
    if (path.empty() || !settings::IsValidUtf8(path))
        return fail("the path is not UTF-8");
    // stat follows symbolic links, so a link to a regular file is accepted, while a directory, a
    // device or a missing path is refused.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return fail("no such file");
    QImageReader reader(QString::fromStdString(path));
    // QImageReader::size reads only the header, so the dimensions can be checked before any pixels
    // are decoded; an invalid size means the format is unknown or the header is unreadable.
    const QSize size = reader.size();
    if (!size.isValid())
        return fail("not a picture: " + reader.errorString().toStdString());
    // The product is taken in 64 bits so large sides such as 70000 x 70000 do not overflow int.
    // The limit is 67,108,864 pixels and the test is strictly greater, so 8192 x 8192 passes and
    // 8193 x 8192 is refused.
    if (std::int64_t{size.width()} * size.height() > kMaxOverlayPixels)
        return fail("the picture is too large (" + std::to_string(size.width()) + " x " +
                    std::to_string(size.height()) + ")");
    // Decoding can still fail after a valid header, for example on a truncated file; read() then
    // returns a null image.
    QImage picture = reader.read();
    if (picture.isNull())
        return fail("the picture could not be decoded: " + reader.errorString().toStdString());
    return picture;
}

// Modal and kept above other windows. Nothing is loaded here; LoadSettings fills the controls.
TfrmSetting::TfrmSetting(SettingDialogContext context, QWidget* owner)
    : QDialog(owner), context_(std::move(context))
{
    setObjectName("frmSetting");
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setModal(true);
    // The default picker returns the chosen path in the local 8-bit file name encoding, or nothing
    // when the user cancels the file dialog.
    picker_ = [](QWidget* parent, const QString& title, const QString& filter) -> std::optional<std::string> {
        const QString chosen = QFileDialog::getOpenFileName(parent, title, QString(), filter);
        if (chosen.isEmpty())
            return std::nullopt;
        return std::string(QFile::encodeName(chosen).constData());
    };
    // Widgets must exist before handlers are connected and captions set. The hidden page's radio
    // buttons are still loaded and applied, but under the shot frame page.
    buildControls();
    bindHandlers();
    ApplyLanguage();
    PageControl->setTabVisible(pgGenerateMode, false);
    PageControl->setCurrentIndex(pgCodec);
    resize(422, 447);
}

TfrmSetting::~TfrmSetting() = default;

// The order of the addTab calls fixes the tab indices that pgCodec, pgShotFrame, pgOverlay,
// pgVideoEffect and pgGenerateMode are used as elsewhere, so it must not change without those.
void TfrmSetting::buildControls()
{
    auto* outer = new QVBoxLayout(this);
    PageControl = makeNamed<QTabWidget>("PageControl1");
    outer->addWidget(PageControl);

    // ---- Codec ----
    tabCodec = makeNamed<QWidget>("tabCodec");
    {
        auto* page = new QVBoxLayout(tabCodec);
        rdgCodecType = makeNamed<QGroupBox>("rdgCodecType");
        codecType_ = new QButtonGroup(this);
        auto* typeRow = new QHBoxLayout(rdgCodecType);
        rdgCodecType0 = radio("rdgCodecType0", codecType_, rm_AVI, typeRow);
        rdgCodecType1 = radio("rdgCodecType1", codecType_, rm_ASF, typeRow);
        // Sits in the type row and is enabled only while ASF is chosen (see enableCodecControls).
        btnASFSetting = makeDialogButton("btnASFSetting");
        typeRow->addWidget(btnASFSetting);
        page->addWidget(rdgCodecType);

        grpAVICodec = makeNamed<QGroupBox>("grpAVICodec");
        auto* codecs = new QGridLayout(grpAVICodec);
        lblVideoCodec = makeNamed<QLabel>("lblVideoCodec");
        cmbVideoCodec = makeNamed<QComboBox>("cmbVideoCodec");
        btnVideoCodecSetting = makeDialogButton("btnVideoCodecSetting");
        lblAudioCodec = makeNamed<QLabel>("lblAudioCodec");
        cmbAudioCodec = makeNamed<QComboBox>("cmbAudioCodec");
        btnAudioCodecSetting = makeDialogButton("btnAudioCodecSetting");
        // Compressor names run long: each list has the group's width, under
        // its caption, and is never narrower than its longest name.
        for (QComboBox* list : {cmbVideoCodec, cmbAudioCodec})
            list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        // Each caption sits in column 0 with its settings button right-aligned in column 1; the
        // list spans both columns on the row below.
        codecs->addWidget(lblVideoCodec, 0, 0);
        codecs->addWidget(btnVideoCodecSetting, 0, 1, Qt::AlignRight);
        codecs->addWidget(cmbVideoCodec, 1, 0, 1, 2);
        codecs->addWidget(lblAudioCodec, 2, 0);
        codecs->addWidget(btnAudioCodecSetting, 2, 1, Qt::AlignRight);
        codecs->addWidget(cmbAudioCodec, 3, 0, 1, 2);
        chkEnaleVideoCompression = makeNamed<QCheckBox>("chkEnaleVideoCompression");
        chkEnableAudioCompression = makeNamed<QCheckBox>("chkEnableAudioCompression");
        codecs->addWidget(chkEnaleVideoCompression, 4, 0, 1, 2);
        codecs->addWidget(chkEnableAudioCompression, 5, 0, 1, 2);
        rdgCompressionMode = makeNamed<QGroupBox>("rdgCompressionMode");
        compressionMode_ = new QButtonGroup(this);
        auto* modes = new QVBoxLayout(rdgCompressionMode);
        rdgCompressionModeButtons = {radio("rdgCompressionMode0", compressionMode_, 0, modes),
                                     radio("rdgCompressionMode1", compressionMode_, 1, modes),
                                     radio("rdgCompressionMode2", compressionMode_, 2, modes)};
        codecs->addWidget(rdgCompressionMode, 6, 0, 1, 2);
        page->addWidget(grpAVICodec);

        GroupBoxAudioForma = makeNamed<QGroupBox>("GroupBoxAudioForma");
        auto* format = new QHBoxLayout(GroupBoxAudioForma);
        lblAudioformat = makeNamed<QLabel>("lblAudioformat");
        cmbAudioFormat = makeNamed<QComboBox>("cmbAudioFormat");
        cmbAudioFormat->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        format->addWidget(lblAudioformat);
        format->addWidget(cmbAudioFormat, 1);
        page->addWidget(GroupBoxAudioForma);
        page->addStretch();
    }
    PageControl->addTab(tabCodec, QString());

    // ---- Shot Frame ----
    tabShotFrame = makeNamed<QWidget>("tabShotFrame");
    {
        auto* page = new QVBoxLayout(tabShotFrame);
        grpShotFramesCapture = makeNamed<QGroupBox>("grpShotFramesCapture");
        auto* shots = new QGridLayout(grpShotFramesCapture);
        lblPrefix = makeNamed<QLabel>("lblPrefix");
        txtPrefix = makeNamed<QLineEdit>("txtPrefix");
        // Defaults shown until LoadSettings overwrites them with the component's values.
        txtPrefix->setText("File");
        lblNumberOfFrames = makeNamed<QLabel>("lblNumberOfFrames");
        txtCaptureCount = makeNamed<TNumberEdit>("txtCaptureCount", TNumberEdit::Kind::Integer);
        txtCaptureCount->setText("1");
        lblNumberOfSkip = makeNamed<QLabel>("lblNumberOfSkip");
        txtSkipNumber = makeNamed<TNumberEdit>("txtSkipNumber", TNumberEdit::Kind::Integer);
        txtSkipNumber->setText("0");
        lblAutoShotInterval = makeNamed<QLabel>("lblAutoShotInterval");
        txtAutoShotInterval = makeNamed<TNumberEdit>("txtAutoShotInterval", TNumberEdit::Kind::Integer);
        txtAutoShotInterval->setText("10");
        shots->addWidget(lblPrefix, 0, 0);
        shots->addWidget(txtPrefix, 0, 1);
        shots->addWidget(lblNumberOfFrames, 1, 0);
        shots->addWidget(txtCaptureCount, 1, 1);
        shots->addWidget(lblNumberOfSkip, 2, 0);
        shots->addWidget(txtSkipNumber, 2, 1);
        shots->addWidget(lblAutoShotInterval, 3, 0);
        shots->addWidget(txtAutoShotInterval, 3, 1);
        // Frames to skip between shots is kept but not offered.
        lblNumberOfSkip->hide();
        txtSkipNumber->hide();
        page->addWidget(grpShotFramesCapture);

        auto* row = new QHBoxLayout;
        rdgPictureType = makeNamed<QGroupBox>("rdgPictureType");
        pictureType_ = new QButtonGroup(this);
        auto* types = new QVBoxLayout(rdgPictureType);
        rdgPictureType0 = radio("rdgPictureType0", pictureType_, settings::pfBMP, types);
        rdgPictureType1 = radio("rdgPictureType1", pictureType_, settings::pfJPG, types);
        types->addStretch();
        row->addWidget(rdgPictureType);
        rdgBitmapFormat = makeNamed<QGroupBox>("rdgBitmapFormat");
        bitmapFormat_ = new QButtonGroup(this);
        auto* formats = new QGridLayout(rdgBitmapFormat);
        static const char* const formatNames[] = {"rdgBitmapFormat0", "rdgBitmapFormat1", "rdgBitmapFormat2",
                                                  "rdgBitmapFormat3", "rdgBitmapFormat4", "rdgBitmapFormat5"};
        // Six formats in a three-row grid: i % 3 is the row and i / 3 the column, so formats 0 to
        // 2 fill the first column and 3 to 5 the second.
        for (int i = 0; i < 6; ++i) {
            auto* b = new QRadioButton;
            b->setObjectName(formatNames[i]);
            bitmapFormat_->addButton(b, i);
            formats->addWidget(b, i % 3, i / 3);
            // Kept so ApplyLanguage can caption the buttons by index.
            rdgBitmapFormatButtons[static_cast<std::size_t>(i)] = b;
        }
        row->addWidget(rdgBitmapFormat, 1);
        page->addLayout(row);

        grpPictureSize = makeNamed<QGroupBox>("grpPictureSize");
        auto* size = new QHBoxLayout(grpPictureSize);
        // Capture.ini and the component take sizes from 1 %.
        trkPictureSize = slider("trkPictureSize", Qt::Horizontal, 1, 300, 10);
        txtSize = makeNamed<QLabel>("txtSize");
        btnReset = makeDialogButton("btnReset");
        size->addWidget(trkPictureSize, 1);
        size->addWidget(txtSize);
        size->addWidget(btnReset);
        page->addWidget(grpPictureSize);
        page->addStretch();
    }
    PageControl->addTab(tabShotFrame, QString());

    // ---- Overlay ----
    tabOverlay = makeNamed<QWidget>("tabOverlay");
    {
        auto* page = new QVBoxLayout(tabOverlay);
        grpTextOverlay = makeNamed<QGroupBox>("grpTextOverlay");
        auto* textBox = new QGridLayout(grpTextOverlay);
        mmoText = makeNamed<QPlainTextEdit>("mmoText");
        mmoText->setMaximumHeight(80);
        textBox->addWidget(mmoText, 0, 0, 1, 6);
        lblTextLeft = makeNamed<QLabel>("lblTextLeft");
        // Signed edits, so overlay positions may be negative.
        txtTextLeft = makeNamed<TNumberEdit>("txtTextLeft", TNumberEdit::Kind::SignedInteger);
        lblTextTop = makeNamed<QLabel>("lblTextTop");
        txtTextTop = makeNamed<TNumberEdit>("txtTextTop", TNumberEdit::Kind::SignedInteger);
        lblTextWidth = makeNamed<QLabel>("lblTextWidth");
        txtTextWidth = makeNamed<TNumberEdit>("txtTextWidth", TNumberEdit::Kind::SignedInteger);
        textBox->addWidget(lblTextLeft, 1, 0);
        textBox->addWidget(txtTextLeft, 1, 1);
        textBox->addWidget(lblTextTop, 1, 2);
        textBox->addWidget(txtTextTop, 1, 3);
        textBox->addWidget(lblTextWidth, 1, 4);
        textBox->addWidget(txtTextWidth, 1, 5);
        chkIsTextTransparent = makeNamed<QCheckBox>("chkIsTextTransparent");
        textBox->addWidget(chkIsTextTransparent, 2, 0, 1, 2);
        rdgTextAlign = makeNamed<QGroupBox>("rdgTextAlign");
        textAlign_ = new QButtonGroup(this);
        auto* aligns = new QHBoxLayout(rdgTextAlign);
        rdgTextAlignButtons = {radio("rdgTextAlign0", textAlign_, 0, aligns),
                               radio("rdgTextAlign1", textAlign_, 1, aligns),
                               radio("rdgTextAlign2", textAlign_, 2, aligns)};
        textBox->addWidget(rdgTextAlign, 2, 2, 1, 4);
        page->addWidget(grpTextOverlay);

        grpBitmapOverlay = makeNamed<QGroupBox>("grpBitmapOverlay");
        auto* bitmapBox = new QGridLayout(grpBitmapOverlay);
        pnlBitmap = makeNamed<QWidget>("pnlBitmap");
        auto* panel = new QVBoxLayout(pnlBitmap);
        panel->setContentsMargins(0, 0, 0, 0);
        imgOverlayBitmap = makeNamed<QLabel>("imgOverlayBitmap");
        // Fixed preview size; every preview is scaled into it with its aspect ratio kept.
        imgOverlayBitmap->setFixedSize(96, 72);
        imgOverlayBitmap->setFrameShape(QFrame::Box);
        imgOverlayBitmap->setAlignment(Qt::AlignCenter);
        // Lets a click on the preview open the picker too (see eventFilter).
        imgOverlayBitmap->installEventFilter(this);
        panel->addWidget(imgOverlayBitmap);
        bitmapBox->addWidget(pnlBitmap, 0, 0, 3, 1);
        btnOverlayBrowse = makeDialogButton("btnOverlayBrowse");
        bitmapBox->addWidget(btnOverlayBrowse, 0, 1, 1, 2);
        lblBitmapLeft = makeNamed<QLabel>("lblBitmapLeft");
        txtBitmapLeft = makeNamed<TNumberEdit>("txtBitmapLeft", TNumberEdit::Kind::SignedInteger);
        lblBitmapTop = makeNamed<QLabel>("lblBitmapTop");
        txtBitmapTop = makeNamed<TNumberEdit>("txtBitmapTop", TNumberEdit::Kind::SignedInteger);
        bitmapBox->addWidget(lblBitmapLeft, 1, 1);
        bitmapBox->addWidget(txtBitmapLeft, 1, 2);
        bitmapBox->addWidget(lblBitmapTop, 2, 1);
        bitmapBox->addWidget(txtBitmapTop, 2, 2);
        chkIsBitmapTransparent = makeNamed<QCheckBox>("chkIsBitmapTransparent");
        bitmapBox->addWidget(chkIsBitmapTransparent, 3, 0);
        rgpBitmapSize = makeNamed<QGroupBox>("rgpBitmapSize");
        auto* size = new QHBoxLayout(rgpBitmapSize);
        trkBitmapSize = slider("trkBitmapSize", Qt::Horizontal, 1, 300, 10);
        txtBitmapSize = makeNamed<QLabel>("txtBitmapSize");
        btnOverlayReset = makeDialogButton("btnOverlayReset");
        size->addWidget(trkBitmapSize, 1);
        size->addWidget(txtBitmapSize);
        size->addWidget(btnOverlayReset);
        bitmapBox->addWidget(rgpBitmapSize, 4, 0, 1, 3);
        page->addWidget(grpBitmapOverlay);
        page->addStretch();
    }
    PageControl->addTab(tabOverlay, QString());

    // ---- Video Effect ----
    tabVideoEffect = makeNamed<QWidget>("tabVideoEffect");
    {
        auto* page = new QGridLayout(tabVideoEffect);
        grpImageAdjust = makeNamed<QGroupBox>("grpImageAdjust");
        auto* adjust = new QGridLayout(grpImageAdjust);
        // Brightness, contrast and saturation are held negated in their sliders (LoadSettings and
        // applyPage flip the sign), so 0..128 on screen stands for component values 0 down to
        // -128; hue is held as it is.
        trkBright = slider("trkBright", Qt::Vertical, 0, 128, 30);
        trkContrast = slider("trkContrast", Qt::Vertical, 0, 128, 30);
        trkSaturation = slider("trkSaturation", Qt::Vertical, -64, 64, 15);
        trkHue = slider("trkHue", Qt::Vertical, -180, 180, 30);
        lblBright = makeNamed<QLabel>("lblBright");
        lblContrast = makeNamed<QLabel>("lblContrast");
        lblSaturation = makeNamed<QLabel>("lblSaturation");
        lblHue = makeNamed<QLabel>("lblHue");
        lblBrightPercent = makeNamed<QLabel>("lblBrightPercent");
        lblContrastPercent = makeNamed<QLabel>("lblContrastPercent");
        lblSaturationPercent = makeNamed<QLabel>("lblSaturationPercent");
        lblHuePercent = makeNamed<QLabel>("lblHuePercent");
        const std::array<std::tuple<QLabel*, QSlider*, QLabel*>, 4> columns{
            {{lblBright, trkBright, lblBrightPercent},
             {lblContrast, trkContrast, lblContrastPercent},
             {lblSaturation, trkSaturation, lblSaturationPercent},
             {lblHue, trkHue, lblHuePercent}}};
        for (int c = 0; c < 4; ++c) {
            const auto& [name, s, percent] = columns[static_cast<std::size_t>(c)];
            s->setMinimumHeight(90);
            // The minimum sits at the top, so pushing a slider up makes the
            // picture brighter, richer in contrast and colour.
            s->setInvertedAppearance(true);
            // Keys then move the handle the way it looks, with Up raising the value like dragging
            // up.
            s->setInvertedControls(true);
            adjust->addWidget(name, 0, c, Qt::AlignHCenter);
            adjust->addWidget(s, 1, c, Qt::AlignHCenter);
            adjust->addWidget(percent, 2, c, Qt::AlignHCenter);
        }
        chkFlipVertical = makeNamed<QCheckBox>("chkFlipVertical");
        chkGreyColor = makeNamed<QCheckBox>("chkGreyColor");
        chkFlipHorizontal = makeNamed<QCheckBox>("chkFlipHorizontal");
        chkInvertColors = makeNamed<QCheckBox>("chkInvertColors");
        adjust->addWidget(chkFlipVertical, 3, 0, 1, 2);
        adjust->addWidget(chkGreyColor, 3, 2, 1, 2);
        adjust->addWidget(chkFlipHorizontal, 4, 0, 1, 2);
        adjust->addWidget(chkInvertColors, 4, 2, 1, 2);
        page->addWidget(grpImageAdjust, 0, 0, 2, 1);

        rdgRotation = makeNamed<QGroupBox>("rdgRotation");
        rotation_ = new QButtonGroup(this);
        auto* rotations = new QVBoxLayout(rdgRotation);
        // No spacing, so eight rotation buttons fit in one column.
        rotations->setSpacing(0);
        static const char* const rotationNames[] = {"rdgRotation0", "rdgRotation1", "rdgRotation2",
                                                    "rdgRotation3", "rdgRotation4", "rdgRotation5",
                                                    "rdgRotation6", "rdgRotation7"};
        // Ids 0 to 7, the range LoadSettings clamps the component's rotation to.
        for (int i = 0; i < 8; ++i)
            rdgRotationButtons[static_cast<std::size_t>(i)] =
                radio(rotationNames[i], rotation_, i, rotations);
        page->addWidget(rdgRotation, 0, 1);

        rdgDeinterlace = makeNamed<QGroupBox>("rdgDeinterlace");
        deinterlace_ = new QButtonGroup(this);
        auto* deinterlaces = new QVBoxLayout(rdgDeinterlace);
        deinterlaces->setSpacing(0);
        rdgDeinterlaceButtons = {radio("rdgDeinterlace0", deinterlace_, 0, deinterlaces),
                                 radio("rdgDeinterlace1", deinterlace_, 1, deinterlaces),
                                 radio("rdgDeinterlace2", deinterlace_, 2, deinterlaces)};
        page->addWidget(rdgDeinterlace, 1, 1);
        btnResetAll = makeDialogButton("btnResetAll");
        page->addWidget(btnResetAll, 2, 0, 1, 2, Qt::AlignRight);
    }
    PageControl->addTab(tabVideoEffect, QString());

    // ---- the hidden page: how automatic file names are made ----
    TabSheet1 = makeNamed<QWidget>("TabSheet1");
    {
        auto* page = new QVBoxLayout(TabSheet1);
        rdgGenerateMode = makeNamed<QGroupBox>("rdgGenerateMode");
        generateMode_ = new QButtonGroup(this);
        auto* modes = new QVBoxLayout(rdgGenerateMode);
        rdgGenerateMode0 = radio("rdgGenerateMode0", generateMode_, fn_Sequential, modes);
        rdgGenerateMode1 = radio("rdgGenerateMode1", generateMode_, fn_DateTime, modes);
        // Fixed captions: ApplyLanguage does not caption this page.
        rdgGenerateMode0->setText("Sequential");
        rdgGenerateMode1->setText("Date and time");
        page->addWidget(rdgGenerateMode);
        grpFileNamesGenerated = makeNamed<QGroupBox>("grpFileNamesGenerated");
        page->addWidget(grpFileNamesGenerated);
        page->addStretch();
    }
    PageControl->addTab(TabSheet1, QStringLiteral("TabSheet1"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    btnOK = makeDialogButton("btnOK");
    // Enter in the dialog clicks OK.
    btnOK->setDefault(true);
    btnOK->setAutoDefault(true);
    btnCancel = makeDialogButton("btnCancel");
    // Disabled until UpdateApplyButton finds the current page flagged.
    btnApply = makeDialogButton("btnApply");
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnApply);
    outer->addLayout(buttons);
}

void TfrmSetting::bindHandlers()
{
    // Apply reflects only the current page's flag, so it is re-evaluated whenever the tab changes.
    connect(PageControl, &QTabWidget::currentChanged, this, [this] { UpdateApplyButton(); });
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    // Closes with 2 and applies nothing; what already acted at once (compressor lists, codec
    // dialogs, picture type, overlay picture) stays.
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(2); });
    connect(btnApply, &QPushButton::clicked, this, [this] { btnApplyClick(); });

    // Builds a slot that only flags the given page, for controls that need nothing more.
    auto onPage = [this](int page) { return [this, page] { changed(page); }; };

    // Codec
    connect(codecType_, &QButtonGroup::idClicked, this, [this](int id) {
        // AVI enables the compressor controls and disables the ASF button; ASF does the reverse.
        enableCodecControls(id == rm_AVI);
        changed(pgCodec);
    });
    connect(compressionMode_, &QButtonGroup::idClicked, this, [this](int id) {
        // Choosing no compression unchecks both boxes, so applyPage then leaves CompressionType as
        // it was.
        if (id == cm_NoCompression) {
            chkEnaleVideoCompression->setChecked(false);
            chkEnableAudioCompression->setChecked(false);
        }
        changed(pgCodec);
    });
    connect(chkEnaleVideoCompression, &QCheckBox::clicked, this, onPage(pgCodec));
    connect(chkEnableAudioCompression, &QCheckBox::clicked, this, onPage(pgCodec));
    connect(cmbAudioFormat, &QComboBox::activated, this, onPage(pgCodec));
    // The compressor lists act at once, without a flag.
    connect(cmbVideoCodec, &QComboBox::activated, this,
            [this](int index) { context_.component->SetProperty("VideoCompressor", std::int64_t{index}); });
    // The index is the position in the AudioCompressors list; the codec page sets it again when
    // applied.
    connect(cmbAudioCodec, &QComboBox::activated, this,
            [this](int index) { context_.component->SetProperty("AudioCompressor", std::int64_t{index}); });
    // The page is flagged before the dialog opens, then this window is raised and activated again
    // because the component's dialog may leave it behind.
    connect(btnVideoCodecSetting, &QPushButton::clicked, this, [this] {
        changed(pgCodec);
        context_.component->ShowDialog(1);
        raise();
        activateWindow();
    });
    connect(btnAudioCodecSetting, &QPushButton::clicked, this, [this] {
        changed(pgCodec);
        context_.component->ShowDialog(2);
        raise();
        activateWindow();
    });
    // Does nothing when no ASF callback was given. Any exception is logged here so none leaves the
    // slot into Qt's event loop.
    connect(btnASFSetting, &QPushButton::clicked, this, [this] {
        if (!context_.showAsfSetting)
            return;
        try {
            context_.showAsfSetting(this);
        } catch (const std::exception& e) {
            platform::logError(kLog, std::string("the ASF settings dialog failed: ") + e.what());
        } catch (...) {
            platform::logError(kLog, "the ASF settings dialog failed");
        }
    });

    // Shot Frame
    connect(txtPrefix, &QLineEdit::textEdited, this, onPage(pgShotFrame));
    // Flags the page only when the edited text gives a number, so emptying or spoiling a field
    // leaves the flag as it was.
    for (TNumberEdit* edit : {txtCaptureCount, txtSkipNumber, txtAutoShotInterval})
        connect(edit, &QLineEdit::textEdited, this, [this, edit] {
            if (edit->intValue())
                changed(pgShotFrame);
        });
    // Writes ShotImageType to the global vars at once, not on Apply; bitmap formats are offered
    // only for BMP.
    connect(pictureType_, &QButtonGroup::idClicked, this, [this](int id) {
        context_.vars->ShotImageType = id == settings::pfBMP ? settings::pfBMP : settings::pfJPG;
        rdgBitmapFormat->setEnabled(id == settings::pfBMP);
        changed(pgShotFrame);
    });
    connect(bitmapFormat_, &QButtonGroup::idClicked, this, onPage(pgShotFrame));
    connect(generateMode_, &QButtonGroup::idClicked, this, onPage(pgShotFrame));
    // Also fires for setValue during LoadSettings, where changed() ignores it because loading_ is
    // set.
    connect(trkPictureSize, &QSlider::valueChanged, this, [this](int value) {
        txtSize->setText(QString::number(value) + "%");
        changed(pgShotFrame);
    });
    // setValue emits nothing when the slider is already at 100, so the page is flagged explicitly.
    connect(btnReset, &QPushButton::clicked, this, [this] {
        trkPictureSize->setValue(100);
        changed(pgShotFrame);
    });

    // Overlay
    connect(mmoText, &QPlainTextEdit::textChanged, this, onPage(pgOverlay));
    // The overlay positions and width flag their page only when the text gives a number.
    for (TNumberEdit* edit : {txtTextLeft, txtTextTop, txtTextWidth, txtBitmapLeft, txtBitmapTop})
        connect(edit, &QLineEdit::textEdited, this, [this, edit] {
            if (edit->intValue())
                changed(pgOverlay);
        });
    connect(chkIsTextTransparent, &QCheckBox::clicked, this, onPage(pgOverlay));
    connect(chkIsBitmapTransparent, &QCheckBox::clicked, this, onPage(pgOverlay));
    connect(textAlign_, &QButtonGroup::idClicked, this, onPage(pgOverlay));
    connect(trkBitmapSize, &QSlider::valueChanged, this, [this](int value) {
        txtBitmapSize->setText(QString::number(value) + "%");
        changed(pgOverlay);
    });
    connect(btnOverlayReset, &QPushButton::clicked, this, [this] {
        trkBitmapSize->setValue(100);
        changed(pgOverlay);
    });
    connect(btnOverlayBrowse, &QPushButton::clicked, this, [this] { btnOverlayBrowseClick(); });

    // Video Effect
    connect(rotation_, &QButtonGroup::idClicked, this, onPage(pgVideoEffect));
    connect(deinterlace_, &QButtonGroup::idClicked, this, onPage(pgVideoEffect));
    for (QCheckBox* box : {chkFlipVertical, chkFlipHorizontal, chkGreyColor, chkInvertColors})
        connect(box, &QCheckBox::clicked, this, onPage(pgVideoEffect));
    // A slider counts as moved only outside LoadSettings; these flags decide whether applyPage
    // writes brightness and contrast at all.
    for (QSlider* s : {trkBright, trkContrast, trkSaturation, trkHue})
        connect(s, &QSlider::valueChanged, this, [this, s] {
            if (!loading_) {
                if (s == trkBright)
                    brightMoved_ = true;
                if (s == trkContrast)
                    contrastMoved_ = true;
            }
            updateEffectLabels();
            changed(pgVideoEffect);
        });
    connect(btnResetAll, &QPushButton::clicked, this, [this] { btnResetAllClick(); });
}

// Captions every control from the language table; radio groups take consecutive keys through
// keyAt.
void TfrmSetting::ApplyLanguage()
{
    setWindowTitle(text(LangKey::IDS_SETTING_TITLE));
    btnOK->setText(text(LangKey::IDS_SETTING_BUTTON_OK));
    btnApply->setText(text(LangKey::IDS_SETTING_BUTTON_APPLY));
    btnCancel->setText(text(LangKey::IDS_SETTING_BUTTON_CANCEL));
    PageControl->setTabText(pgCodec, text(LangKey::IDS_SETTING_CODEC_CAPTION));
    PageControl->setTabText(pgShotFrame, text(LangKey::IDS_SETTING_SHOTFRAME_CAPTION));
    PageControl->setTabText(pgOverlay, text(LangKey::IDS_SETTING_OVERLAY_CAPTION));
    PageControl->setTabText(pgVideoEffect, text(LangKey::IDS_SETTING_VIDEOEFFECT_CAPTION));
    lblVideoCodec->setText(text(LangKey::IDS_SETTING_CODEC_LABEL_VIDEOCODEC));
    lblAudioCodec->setText(text(LangKey::IDS_SETTING_CODEC_LABEL_AUDIOCODEC));
    lblAudioformat->setText(text(LangKey::IDS_SETTING_CODEC_LABEL_AUDIOFORMAT));
    // The audio format caption serves both the label and its group box.
    GroupBoxAudioForma->setTitle(text(LangKey::IDS_SETTING_CODEC_LABEL_AUDIOFORMAT));
    btnVideoCodecSetting->setText(text(LangKey::IDS_SETTING_CODEC_BUTTON_VIDEOCODECSETTING));
    btnAudioCodecSetting->setText(text(LangKey::IDS_SETTING_CODEC_BUTTON_AUDIOCODECSETTING));
    btnASFSetting->setText(text(LangKey::IDS_SETTING_CODEC_BUTTON_ASFSETTING));
    chkEnaleVideoCompression->setText(text(LangKey::IDS_SETTING_CODEC_CHECK_ENABLEVIDEOCOMPRESSION));
    chkEnableAudioCompression->setText(text(LangKey::IDS_SETTING_CODEC_CHECK_ENABLEAUDIOCOMPRESSION));
    rdgCompressionMode->setTitle(text(LangKey::IDS_SETTING_CODEC_GROUP_COMPRESSIONMODE));
    for (int i = 0; i < 3; ++i)
        rdgCompressionModeButtons[static_cast<std::size_t>(i)]->setText(
            text(keyAt(LangKey::IDS_SETTING_CODEC_GROUP_COMPRESSIONMODE_0, i)));
    rdgCodecType->setTitle(text(LangKey::IDS_SETTING_CODEC_GROUP_CODECTYPE));
    rdgCodecType0->setText(text(LangKey::IDS_SETTING_CODEC_GROUP_CODECTYPE_0));
    rdgCodecType1->setText(text(LangKey::IDS_SETTING_CODEC_GROUP_CODECTYPE_1));
    grpAVICodec->setTitle(text(LangKey::IDS_SETTING_CODEC_GROUP_AVIMPEG));
    lblPrefix->setText(text(LangKey::IDS_SETTING_SHOTFRAME_LABEL_PREFIX));
    lblNumberOfFrames->setText(text(LangKey::IDS_SETTING_SHOTFRAME_LABEL_FRAMESEACHTIME));
    lblAutoShotInterval->setText(text(LangKey::IDS_SETTING_SHOTFRAME_LABEL_AUTOSHOTINTERVAL));
    lblNumberOfSkip->setText(text(LangKey::IDS_SETTING_SHOTFRAME_LABEL_FRAMESTOSKIP));
    btnReset->setText(text(LangKey::IDS_SETTING_SHOTFRAME_BUTTON_RESET));
    grpFileNamesGenerated->setTitle(text(LangKey::IDS_SETTING_SHOTFRAME_GROUP_FILENAMESGENERATED));
    grpShotFramesCapture->setTitle(text(LangKey::IDS_SETTING_SHOTFRAME_GROUP_SHOTFRAMECAPTURE));
    rdgPictureType->setTitle(text(LangKey::IDS_SETTING_SHOTFRAME_GROUP_PICTURETYPE));
    rdgPictureType0->setText(text(LangKey::IDS_SETTING_SHOTFRAME_GROUP_PICTURETYPE_0));
    rdgPictureType1->setText(text(LangKey::IDS_SETTING_SHOTFRAME_GROUP_PICTURETYPE_1));
    rdgBitmapFormat->setTitle(text(LangKey::IDS_SETTING_SHOTFRAME_GROUP_BITMAPFORMAT));
    for (int i = 0; i < 6; ++i)
        rdgBitmapFormatButtons[static_cast<std::size_t>(i)]->setText(
            text(keyAt(LangKey::IDS_SETTING_SHOTFRAME_GROUP_BITMAPFORMAT_0, i)));
    grpPictureSize->setTitle(text(LangKey::IDS_SETTING_SHOTFRAME_GROUP_PICTURESIZE));
    lblTextLeft->setText(text(LangKey::IDS_SETTING_OVERLAY_LABEL_TEXTLEFT));
    lblTextTop->setText(text(LangKey::IDS_SETTING_OVERLAY_LABEL_TEXTTOP));
    lblTextWidth->setText(text(LangKey::IDS_SETTING_OVERLAY_LABEL_WIDTH));
    lblBitmapLeft->setText(text(LangKey::IDS_SETTING_OVERLAY_LABEL_BITMAPLEFT));
    lblBitmapTop->setText(text(LangKey::IDS_SETTING_OVERLAY_LABEL_BITMAPTOP));
    btnOverlayReset->setText(text(LangKey::IDS_SETTING_OVERLAY_BUTTON_BITMAPRESET));
    btnOverlayBrowse->setText(text(LangKey::IDS_SETTING_OVERLAY_BUTTON_BROWSE));
    chkIsTextTransparent->setText(text(LangKey::IDS_SETTING_OVERLAY_CHECK_TEXTTRANSPARENT));
    chkIsBitmapTransparent->setText(text(LangKey::IDS_SETTING_OVERLAY_CHECK_BITMAPTRANSPARENT));
    grpTextOverlay->setTitle(text(LangKey::IDS_SETTING_OVERLAY_GROUP_TEXTOVERLAY));
    rdgTextAlign->setTitle(text(LangKey::IDS_SETTING_OVERLAY_GROUP_TEXTALIGN));
    for (int i = 0; i < 3; ++i)
        rdgTextAlignButtons[static_cast<std::size_t>(i)]->setText(
            text(keyAt(LangKey::IDS_SETTING_OVERLAY_GROUP_TEXTALIGN_0, i)));
    grpBitmapOverlay->setTitle(text(LangKey::IDS_SETTING_OVERLAY_GROUP_BITMAPOVERLAY));
    rgpBitmapSize->setTitle(text(LangKey::IDS_SETTING_OVERLAY_GROUP_BITMAPSIZE));
    lblBright->setText(text(LangKey::IDS_SETTING_VIDEOEFFECT_LABEL_BRIGHT));
    lblContrast->setText(text(LangKey::IDS_SETTING_VIDEOEFFECT_LABEL_CONTRAST));
    lblSaturation->setText(text(LangKey::IDS_SETTING_VIDEOEFFECT_LABEL_SATURATION));
    lblHue->setText(text(LangKey::IDS_SETTING_VIDEOEFFECT_LABEL_HUE));
    btnResetAll->setText(text(LangKey::IDS_SETTING_VIDEOEFFECT_BUTTON_RESETALL));
    chkFlipVertical->setText(text(LangKey::IDS_SETTING_VIDEOEFFECT_CHECK_FLIPVERTICAL));
    chkGreyColor->setText(text(LangKey::IDS_SETTING_VIDEOEFFECT_CHECK_GREYCOLOR));
    chkFlipHorizontal->setText(text(LangKey::IDS_SETTING_VIDEOEFFECT_CHECK_FLIPHORIZONTAL));
    chkInvertColors->setText(text(LangKey::IDS_SETTING_VIDEOEFFECT_CHECK_INVERTCOLOR));
    grpImageAdjust->setTitle(text(LangKey::IDS_SETTING_VIDEOEFFECT_GROUP_IMAGEADJUST));
    rdgRotation->setTitle(text(LangKey::IDS_SETTING_VIDEOEFFECT_GROUP_ROTATION));
    for (int i = 0; i < 8; ++i)
        rdgRotationButtons[static_cast<std::size_t>(i)]->setText(
            text(keyAt(LangKey::IDS_SETTING_VIDEOEFFECT_GROUP_ROTATION_0, i)));
    rdgDeinterlace->setTitle(text(LangKey::IDS_SETTING_VIDEOEFFECT_GROUP_DEINTERLACE));
    for (int i = 0; i < 3; ++i)
        rdgDeinterlaceButtons[static_cast<std::size_t>(i)]->setText(
            text(keyAt(LangKey::IDS_SETTING_VIDEOEFFECT_GROUP_DEINTERLACE_0, i)));
    // Refreshes the percent labels after the captions.
    updateEffectLabels();
}

// Writes each effect slider's percent into its label and its tooltip.
void TfrmSetting::updateEffectLabels()
{
    const std::array<std::pair<QSlider*, QLabel*>, 4> pairs{{{trkBright, lblBrightPercent},
                                                             {trkContrast, lblContrastPercent},
                                                             {trkSaturation, lblSaturationPercent},
                                                             {trkHue, lblHuePercent}}};
    for (const auto& [s, l] : pairs) {
        const QString percent = percentText(s);
        l->setText(percent);
        s->setToolTip(percent);
    }
}

// The audio format list is not touched, so it stays usable with either recording method.
void TfrmSetting::enableCodecControls(bool avi)
{
    btnASFSetting->setEnabled(!avi);
    for (QWidget* w : std::initializer_list<QWidget*>{cmbVideoCodec, cmbAudioCodec, btnVideoCodecSetting,
                                                      btnAudioCodecSetting, rdgCompressionMode,
                                                      chkEnaleVideoCompression, chkEnableAudioCompression})
        w->setEnabled(avi);
}

// loading_ stays set until the end so no handler flags a page while the controls are filled.
// PageChanged is not cleared here; showEvent does that.
void TfrmSetting::LoadSettings()
{
    CaptureComponent& c = *context_.component;
    const settings::TGlobalVars& v = *context_.vars;
    loading_ = true;

    // Codec
    fill(cmbVideoCodec, lines(c.VideoCompressors()), c.IntProperty("VideoCompressor", -1));
    // A -1 fallback leaves the list with nothing selected.
    fill(cmbAudioCodec, lines(c.AudioCompressors()), c.IntProperty("AudioCompressor", -1));
    std::vector<std::string> formats = lines(c.AudioFormats());
    // Replaces only the first item named "default", in any letter case, with the translated
    // caption; the stored value is the index, so the caption change does not alter what is written
    // back.
    for (std::string& format : formats) {
        if (QString::fromStdString(format).compare(QStringLiteral("default"), Qt::CaseInsensitive) == 0) {
            format = settings::ToDisplayText(settings::Lang(LangKey::IDS_SETTING_CODEC_COMBO_AUDIOFORMAT_0));
            break;
        }
    }
    fill(cmbAudioFormat, formats, c.IntProperty("AudioFormat", -1));
    // Any recording method other than rm_AVI shows as ASF.
    const bool avi = c.IntProperty("RecordingMethod", rm_AVI) == rm_AVI;
    (avi ? rdgCodecType0 : rdgCodecType1)->setChecked(true);
    // With no CompressionMode the group is cleared. The boxes follow the type: ctAudioVideo checks
    // both, ct_Video only video, ct_Audio only audio, any other value neither; no compression
    // clears both whatever the type.
    const std::int64_t mode = c.IntProperty("CompressionMode", -1);
    select(compressionMode_, mode);
    const std::int64_t type = c.IntProperty("CompressionType", ctAudioVideo);
    const bool none = mode == cm_NoCompression;
    chkEnaleVideoCompression->setChecked(!none && (type == ctAudioVideo || type == ct_Video));
    chkEnableAudioCompression->setChecked(!none && (type == ctAudioVideo || type == ct_Audio));
    enableCodecControls(avi);

    // Shot Frame
    txtPrefix->setText(QString::fromStdString(c.StringProperty("AutoFilePrefix")));
    (c.IntProperty("AutoFileName", fn_DateTime) == fn_Sequential ? rdgGenerateMode0 : rdgGenerateMode1)
        ->setChecked(true);
    // Burst count falls back to 1 and the skip count to 0; the auto-shot interval comes from the
    // global vars, not the component.
    txtCaptureCount->setInt(c.IntProperty("BurstCount", 1));
    txtSkipNumber->setInt(c.IntProperty("BurstInterval", 0));
    txtAutoShotInterval->setInt(v.AutoShotInterval);
    (v.ShotImageType == settings::pfBMP ? rdgPictureType0 : rdgPictureType1)->setChecked(true);
    rdgBitmapFormat->setEnabled(v.ShotImageType == settings::pfBMP);
    // A format outside 0..5 shows as the first one.
    const std::int64_t rgb = c.IntProperty("FrameGrabberRGBFormat", 0);
    select(bitmapFormat_, rgb >= 0 && rgb <= 5 ? rgb : 0);
    // QSlider clamps into its 1..300 range, so a stored 500 shows as 300; the label reads the
    // slider after clamping.
    trkPictureSize->setValue(static_cast<int>(c.IntProperty("FrameCaptureZoomSize", 100)));
    txtSize->setText(QString::number(trkPictureSize->value()) + "%");

    // Overlay
    mmoText->setPlainText(templateToMemo(c.StringProperty("TextOverlay_String")));
    txtTextLeft->setInt(c.IntProperty("TextOverlay_Left"));
    txtTextTop->setInt(c.IntProperty("TextOverlay_Top"));
    // The component's right edge is shown in the width field, falling back to 100.
    txtTextWidth->setInt(c.IntProperty("TextOverlay_Right", 100));
    // Transparent text is the fallback when the component has no value.
    chkIsTextTransparent->setChecked(c.BoolProperty("TextOverlay_Transparent", true));
    select(textAlign_, c.IntProperty("TextOverlay_Align", -1));
    // The preview comes from the picture already held in the global vars, or is cleared when there
    // is none.
    if (v.OverlayBitmap && !v.OverlayBitmap->isNull())
        imgOverlayBitmap->setPixmap(QPixmap::fromImage(v.OverlayBitmap->scaled(
            imgOverlayBitmap->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    else
        imgOverlayBitmap->clear();
    txtBitmapLeft->setInt(v.OverlayLeft);
    txtBitmapTop->setInt(v.OverlayTop);
    // Clamped to 1..300 like the picture size.
    trkBitmapSize->setValue(v.OverlaySize);
    txtBitmapSize->setText(QString::number(trkBitmapSize->value()) + "%");
    chkIsBitmapTransparent->setChecked(v.OverlayTransparent);

    // Video Effect (a slider clamps what it cannot show: a positive
    // brightness or contrast shows as 0, and is kept unless the slider moves)
    select(rotation_, [&] {
        // A rotation outside 0..7 shows as the first one.
        const std::int64_t r = c.IntProperty("VideoProcessing_Rotation", 0);
        return r >= 0 && r <= 7 ? r : 0;
    }());
    select(deinterlace_, [&] {
        // A deinterlacing value outside 0..2 shows as the first one.
        const std::int64_t d = c.IntProperty("VideoProcessing_Deinterlacing", 0);
        return d >= 0 && d <= 2 ? d : 0;
    }());
    chkFlipVertical->setChecked(c.BoolProperty("VideoProcessing_FlipVertical"));
    chkFlipHorizontal->setChecked(c.BoolProperty("VideoProcessing_FlipHorizontal"));
    chkGreyColor->setChecked(c.BoolProperty("VideoProcessing_GrayScale"));
    chkInvertColors->setChecked(c.BoolProperty("VideoProcessing_InvertColors"));
    trkBright->setValue(static_cast<int>(-c.IntProperty("VideoProcessing_Brightness")));
    trkContrast->setValue(static_cast<int>(-c.IntProperty("VideoProcessing_Contrast")));
    // Saturation is negated too: a component value of 30 shows as -30 and -70 is clamped to 64.
    trkSaturation->setValue(static_cast<int>(-c.IntProperty("VideoProcessing_Saturation")));
    // Hue goes in with its own sign, clamped to -180..180.
    trkHue->setValue(static_cast<int>(c.IntProperty("VideoProcessing_Hue")));
    updateEffectLabels();
    // Clears moves left from an earlier showing, so only moves made this time make applyPage write
    // these two values.
    brightMoved_ = false;
    contrastMoved_ = false;
    loading_ = false;
}

// Every showing starts with no page flagged, so Apply stays disabled until the user changes
// something.
void TfrmSetting::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    for (int i = 0; i <= pgGenerateMode; ++i)
        PageChanged[static_cast<std::size_t>(i)] = false;
    UpdateApplyButton();
}

// A mouse release on the preview opens the picker and is consumed; every other event goes on as
// usual.
bool TfrmSetting::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == imgOverlayBitmap && event->type() == QEvent::MouseButtonRelease) {
        btnOverlayBrowseClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Ignored while LoadSettings runs, so filling the controls marks nothing.
void TfrmSetting::changed(int page)
{
    if (loading_)
        return;
    PageChanged[static_cast<std::size_t>(page)] = true;
    UpdateApplyButton();
}

// Only the six flag slots are read; any other index leaves Apply disabled.
void TfrmSetting::UpdateApplyButton()
{
    const int page = PageControl->currentIndex();
    btnApply->setEnabled(page >= 0 && page < 6 && PageChanged[static_cast<std::size_t>(page)]);
}

// Returns a message for the first refused value on the page, or nothing when the page passes. With
// no store the rules pass everything, leaving only the interval's own integer test.
std::optional<QString> TfrmSetting::checkPage(int page) const
{
    // An empty reason from CheckValue means the value passes.
    auto rule = [this](std::string_view section, std::string_view key,
                       const ComponentValue& value) -> std::string {
        return context_.store ? context_.store->CheckValue(section, key, value) : std::string();
    };
    auto refused = [](const QLabel* field, const QString& value, const std::string& why) {
        return field->text() + QStringLiteral("\n'") + value + QStringLiteral("': ") +
               QString::fromStdString(why);
    };
    // A number that has one must pass its key's rule; an edit without one
    // takes the fallback the caller gives.
    auto number = [&](const TNumberEdit* edit, const QLabel* field, std::string_view section,
                      std::string_view key) -> std::optional<QString> {
        // An edit without a number passes here; applyPage then writes its fallback.
        const auto value = edit->intValue();
        if (!value)
            return std::nullopt;
        if (const std::string why = rule(section, key, ComponentValue{*value}); !why.empty())
            return refused(field, edit->text(), why);
        return std::nullopt;
    };
    switch (page) {
    // Checked in order: prefix, burst count, then the interval. The interval must first be a plain
    // whole number, so "abc" gets the integer message before any rule runs. The hidden skip count
    // is not checked.
    case pgShotFrame: {
        const std::string prefix = txtPrefix->text().toStdString();
        if (const std::string why = rule("Shot", "ShotFrame", ComponentValue{prefix}); !why.empty())
            return refused(lblPrefix, txtPrefix->text(), why);
        if (auto m = number(txtCaptureCount, lblNumberOfFrames, "Shot", "BurstCount"))
            return m;
        const QString interval = txtAutoShotInterval->text().trimmed();
        if (!strictInteger(interval))
            return notAnInteger(lblAutoShotInterval, interval);
        return number(txtAutoShotInterval, lblAutoShotInterval, "Shot", "AutoShotFrameInterval");
    }
    case pgOverlay:
        // The five overlay positions are checked in this order under the Overlay section; the
        // first refusal is returned.
        for (const auto& [edit, field, key] :
             {std::tuple{txtTextLeft, lblTextLeft, "TextLeft"}, std::tuple{txtTextTop, lblTextTop, "TextTop"},
              std::tuple{txtTextWidth, lblTextWidth, "TextRight"},
              std::tuple{txtBitmapLeft, lblBitmapLeft, "BitmapOverlayLeft"},
              std::tuple{txtBitmapTop, lblBitmapTop, "BitmapOverlayTop"}})
            if (auto m = number(edit, field, "Overlay", key))
                return m;
        return std::nullopt;
    // The codec and video effect pages have nothing to check.
    default:
        return std::nullopt;
    }
}

// Returns the first failing page in the order given, with its message.
std::optional<std::pair<int, QString>> TfrmSetting::checkPages(const std::vector<int>& pages) const
{
    for (const int page : pages)
        if (auto message = checkPage(page))
            return std::pair{page, *message};
    return std::nullopt;
}

// Switches to the failing tab so the user sees the field named in the error box.
void TfrmSetting::refuse(int page, const QString& message)
{
    PageControl->setCurrentIndex(page);
    ShowMessage(message.toStdString(), windowTitle().toStdString(), platform::MessageKind::Error, this);
}

// Checks and writes one page; the caller clears its flag.
bool TfrmSetting::ApplyPage(int page)
{
    if (auto failed = checkPages({page})) {
        refuse(failed->first, failed->second);
        return false;
    }
    applyPage(page);
    return true;
}

// Every flagged page is checked before any is written, so one refusal writes nothing. The flags
// are left as they are.
bool TfrmSetting::ApplyChangedPages()
{
    std::vector<int> pages;
    for (int i = 0; i < 6; ++i)
        if (PageChanged[static_cast<std::size_t>(i)])
            pages.push_back(i);
    if (auto failed = checkPages(pages)) {
        refuse(failed->first, failed->second);
        return false;
    }
    for (const int page : pages)
        applyPage(page);
    return true;
}

// Writes one page to the component and the global vars. A property the component does not take is
// logged and the rest of the page is still written.
void TfrmSetting::applyPage(int page)
{
    CaptureComponent& c = *context_.component;
    settings::TGlobalVars& v = *context_.vars;
    auto set = [&c](std::string_view name, ComponentValue value) {
        if (!c.SetProperty(name, value))
            platform::logWarning(kLog, "the capture component did not take " + std::string(name));
    };
    // Value of the edit, or the fallback when its text gives no number.
    auto intOr = [](const TNumberEdit* edit, std::int64_t fallback) {
        return edit->intValue().value_or(fallback);
    };
    switch (page) {
    case pgCodec: {
        set("AudioFormat", std::int64_t{cmbAudioFormat->currentIndex()});
        set("RecordingMethod", std::int64_t{rdgCodecType0->isChecked() ? rm_AVI : rm_ASF});
        // With no mode checked the component keeps its mode.
        if (const int mode = compressionMode_->checkedId(); mode >= 0)
            set("CompressionMode", std::int64_t{mode});
        const bool video = chkEnaleVideoCompression->isChecked();
        const bool audio = chkEnableAudioCompression->isChecked();
        // With both boxes unchecked CompressionType is left as it was; video alone writes
        // ct_Video, audio alone ct_Audio, both ctAudioVideo.
        if (video || audio)
            set("CompressionType", std::int64_t{video && audio ? ctAudioVideo : video ? ct_Video : ct_Audio});
        set("VideoCompressor", std::int64_t{cmbVideoCodec->currentIndex()});
        set("AudioCompressor", std::int64_t{cmbAudioCodec->currentIndex()});
        break;
    }
    case pgShotFrame:
        set("AutoFilePrefix", txtPrefix->text().toStdString());
        set("AutoFileName", std::int64_t{rdgGenerateMode0->isChecked() ? fn_Sequential : fn_DateTime});
        set("BurstCount", intOr(txtCaptureCount, 1));
        set("BurstInterval", intOr(txtSkipNumber, 1));
        // Checked before: the trimmed text is a number.
        v.AutoShotInterval =
            static_cast<std::int32_t>(strictInteger(txtAutoShotInterval->text()).value_or(1));
        // Written again here, though the picture type handler already set it.
        v.ShotImageType = rdgPictureType0->isChecked() ? settings::pfBMP : settings::pfJPG;
        set("FrameGrabberRGBFormat", std::int64_t{std::max(bitmapFormat_->checkedId(), 0)});
        set("FrameCaptureZoomSize", std::int64_t{trkPictureSize->value()});
        break;
    case pgOverlay: {
        // The text overlay is switched on only while overlays are enabled globally and the memo
        // has text, so clearing the memo turns it off.
        const QString memo = mmoText->toPlainText();
        set("TextOverlay_String", memoToTemplate(memo));
        set("TextOverlay_Enabled", v.EnableOverlay && !memo.isEmpty());
        set("TextOverlay_Left", intOr(txtTextLeft, 0));
        set("TextOverlay_Top", intOr(txtTextTop, 0));
        set("TextOverlay_Right", intOr(txtTextWidth, 100));
        set("TextOverlay_Transparent", chkIsTextTransparent->isChecked());
        if (const int align = textAlign_->checkedId(); align >= 0)
            set("TextOverlay_Align", std::int64_t{align});
        // The bitmap overlay lives in the global vars, not in the component; overlayChanged lets
        // the owner react to the new values.
        v.OverlayLeft = static_cast<std::int32_t>(intOr(txtBitmapLeft, 0));
        v.OverlayTop = static_cast<std::int32_t>(intOr(txtBitmapTop, 0));
        v.OverlaySize = trkBitmapSize->value();
        v.OverlayTransparent = chkIsBitmapTransparent->isChecked();
        if (context_.overlayChanged)
            context_.overlayChanged();
        break;
    }
    case pgVideoEffect:
        set("VideoProcessing_Rotation", std::int64_t{std::max(rotation_->checkedId(), 0)});
        set("VideoProcessing_Deinterlacing", std::int64_t{std::max(deinterlace_->checkedId(), 0)});
        set("VideoProcessing_FlipVertical", chkFlipVertical->isChecked());
        set("VideoProcessing_FlipHorizontal", chkFlipHorizontal->isChecked());
        set("VideoProcessing_GrayScale", chkGreyColor->isChecked());
        set("VideoProcessing_InvertColors", chkInvertColors->isChecked());
        // Written only after the slider was moved, so a positive value clamped to 0 on load
        // survives untouched; slider 40 writes -40.
        if (brightMoved_)
            set("VideoProcessing_Brightness", std::int64_t{-trkBright->value()});
        if (contrastMoved_)
            set("VideoProcessing_Contrast", std::int64_t{-trkContrast->value()});
        set("VideoProcessing_Saturation", std::int64_t{-trkSaturation->value()});
        set("VideoProcessing_Hue", std::int64_t{trkHue->value()});
        break;
    default:
        break; // the hidden page and the sixth flag apply nothing of their own
    }
}

// The flagged pages are collected exactly as in ApplyChangedPages.
void TfrmSetting::btnOKClick()
{
    // Checked here so a page that cannot be applied keeps the dialog open;
    // the opener applies the changed pages after the dialog has closed.
    std::vector<int> pages;
    for (int i = 0; i < 6; ++i)
        if (PageChanged[static_cast<std::size_t>(i)])
            pages.push_back(i);
    if (auto failed = checkPages(pages)) {
        refuse(failed->first, failed->second);
        return;
    }
    // Result 1 tells the opener to apply the flagged pages.
    done(1);
}

// Applies only the current page; its flag is cleared only on success, and other pages stay flagged
// for OK.
void TfrmSetting::btnApplyClick()
{
    const int page = PageControl->currentIndex();
    if (!ApplyPage(page))
        return;
    PageChanged[static_cast<std::size_t>(page)] = false;
    btnApply->setEnabled(false);
}

// Without a picker nothing happens.
void TfrmSetting::btnOverlayBrowseClick()
{
    // The Bitmap filter only narrows the file dialog; LoadOverlayPicture does not check the
    // extension and takes any format Qt can read.
    const std::optional<std::string> chosen =
        picker_ ? picker_(this, text(LangKey::MSG_SETTING_OVERLAY_OPENIMAGEFILE),
                          QStringLiteral("Bitmap (*.bmp)"))
                : std::nullopt;
    // Cancelling keeps the picture there is.
    if (!chosen)
        return;
    // On failure the reason goes to the log and the user sees the bad file message; the current
    // preview and picture stay.
    std::string why;
    std::optional<QImage> picture = LoadOverlayPicture(*chosen, &why);
    if (!picture) {
        platform::logWarning(kLog, "overlay picture refused: " + why);
        // A name that is not UTF-8 is shown as Qt decodes file names.
        const std::string shown = QFile::decodeName(QByteArray::fromStdString(*chosen)).toStdString();
        ShowMessage(settings::ToDisplayText(settings::FormatText(LangKey::MSG_APPLICATION_BADFILE, {shown})),
                    windowTitle().toStdString(), platform::MessageKind::Error, this);
        return;
    }
    // The picture takes effect at once in the global vars and through overlayChanged, so Cancel
    // does not undo it; only the page flag waits.
    imgOverlayBitmap->setPixmap(QPixmap::fromImage(
        picture->scaled(imgOverlayBitmap->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    changed(pgOverlay);
    settings::TGlobalVars& v = *context_.vars;
    v.OverlayBitmapFile = *chosen;
    v.OverlayBitmap = std::make_shared<QImage>(std::move(*picture));
    if (context_.overlayChanged)
        context_.overlayChanged();
}

// Puts every video effect back to its first or zero setting.
void TfrmSetting::btnResetAllClick()
{
    rdgRotationButtons[0]->setChecked(true);
    rdgDeinterlaceButtons[0]->setChecked(true);
    for (QSlider* s : {trkBright, trkContrast, trkSaturation, trkHue})
        s->setValue(0);
    // Reset All is a move of every slider, also of one already at 0.
    brightMoved_ = true;
    contrastMoved_ = true;
    for (QCheckBox* box : {chkFlipVertical, chkFlipHorizontal, chkGreyColor, chkInvertColors})
        box->setChecked(false);
    // setChecked does not emit clicked and a slider already at 0 emits nothing, so the page is
    // flagged explicitly.
    changed(pgVideoEffect);
}

} // namespace quorvid::app
