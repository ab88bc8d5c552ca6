/*
 * Builds the About window's controls at fixed pixel places in the constructor and fills them in
 * again on every show. Each show centres the window on its owner, detaches its direct layered
 * children, takes captions from the language strings and product constants, and loads the skin
 * pictures, with the background last. The link buttons hand an address to the desktop opener,
 * while OK and the close button both carry modal result 1. ShowAboutWindow creates a window for
 * each opening and deletes it once the modal run returns.
 */
#include "app/AboutForm.h"

#include "app/DesktopPrograms.h"
#include "app/ProductInfo.h"
#include "app/controls/skin/Skin.h"
#include "app/controls/skin/SkinPainter.h"
#include "settings/Globals.h"
#include "settings/ResStr.h"

#include <QPointer>

namespace quorvid::app {

namespace {

// Looks up the language string for key, passes it through ToDisplayText and reads the resulting
// std::string as UTF-8 into a QString.
QString display(settings::LangKey key)
{
    return QString::fromStdString(settings::ToDisplayText(settings::Lang(key)));
}

// Every control font starts from the skin's caption font, so controls differ only in size, weight
// and colour; the colour travels beside the font in the ControlFont.
ControlFont textFont(int pointSize, bool bold, QColor colour)
{
    QFont font = skin::CaptionFont();
    font.setPointSize(pointSize);
    font.setBold(bold);
    return {font, colour};
}

const QColor kText(235, 240, 250);
const QColor kLink(150, 200, 255);
const QColor kLinkHover(255, 255, 255);

TLayeredLabel* makeLabel(TAboutForm* form, const char* name, QRect place, const ControlFont& font,
                         TAlignment align)
{
    auto* label = new TLayeredLabel(form);
    label->setObjectName(name);
    label->setGeometry(place);
    label->SetFont(font);
    label->SetTextAlign(align);
    return label;
}

TLayeredButton* makeButton(TAboutForm* form, const char* name, QRect place)
{
    auto* button = new TLayeredButton(form);
    button->setObjectName(name);
    button->setGeometry(place);
    button->SetDrawFocused(false);
    return button;
}

// A separator is a picture only: it takes no focus, and a press on it
// drags the window like one on the body.
TLayeredButton* makeSeparator(TAboutForm* form, const char* name, QRect place)
{
    TLayeredButton* separator = makeButton(form, name, place);
    separator->SetTabStop(false);
    separator->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    return separator;
}

} // namespace

TAboutForm::TAboutForm(QWidget* owner) : TfrmLayered(owner)
{
    setObjectName("AboutForm");
    setModal(true);
    resize(skin::kAboutWidth, skin::kAboutHeight);
    SetFallbackColor(skin::FallbackFaceColor());

    lblTitle = makeLabel(this, "lblTitle", {18, 8, 300, 22}, textFont(9, true, kText), Alignment_MiddleLeft);
    btnClose = makeButton(this, "btnClose", {448, 8, skin::kAboutCloseSize, skin::kAboutCloseSize});
    // Both ways out give result 1, so the caller of ShowModal cannot tell OK from the close
    // button.
    btnClose->SetModalResult(1);
    btnClose->SetCancel(true);
    btnClose->SetTabStop(false);
    // Drawn only when the button's pictures are missing (ApplyPictures).
    btnClose->SetFont(textFont(12, true, kText));
    btnClose->SetFontMouseHover(textFont(12, true, kLinkHover));
    btnClose->SetFontMouseDown(textFont(12, true, kLinkHover));
    btnClose->SetEnableStatesFont(true);
    btnSplite1 = makeSeparator(this, "btnSplite1", {20, 40, skin::kAboutSeparatorLength, 2});

    lblProductTitle = makeLabel(this, "lblProductTitle", {126, 56, 336, 34}, textFont(15, true, kText),
                                Alignment_MiddleLeft);
    lblLegal = makeLabel(this, "lblLegal", {126, 94, 336, 40}, textFont(9, false, kText), Alignment_TopLeft);
    lblLegal->SetMultiLines(true);
    btnSplite2 = makeSeparator(this, "btnSplite2", {20, 184, skin::kAboutSeparatorLength, 2});

    lblWarning =
        makeLabel(this, "lblWarning", {28, 202, 426, 76}, textFont(8, false, kText), Alignment_TopLeft);
    lblWarning->SetMultiLines(true);

    btnHomePage = makeButton(this, "btnHomePage", {24, 298, 320, 20});
    btnEmail = makeButton(this, "btnEmail", {24, 322, 320, 20});
    // Both links share one set of fonts: light blue at rest, white and underlined under the mouse
    // or when pressed, and grey when disabled.
    for (TLayeredButton* link : {btnHomePage, btnEmail}) {
        link->SetTextAlign(Alignment_MiddleLeft);
        link->SetFont(textFont(9, false, kLink));
        ControlFont hover = textFont(9, false, kLinkHover);
        hover.font.setUnderline(true);
        link->SetFontMouseHover(hover);
        link->SetFontMouseDown(hover);
        link->SetFontDisabled(textFont(9, false, QColor(140, 140, 140)));
        link->SetEnableStatesFont(true);
        link->setCursor(Qt::PointingHandCursor);
    }
    btnSplite3 = makeSeparator(this, "btnSplite3", {356, 300, 2, skin::kAboutSeparatorHeight});

    btnOK = makeButton(this, "btnOK", {372, 334, skin::kAboutOthersWidth, skin::kAboutOthersHeight});
    btnOK->SetModalResult(1);
    btnOK->SetDefault(true);
    btnOK->SetFont(textFont(9, true, kText));

    // The form is the context of each connection, so the connections are dropped when the form is
    // destroyed and the lambdas never run on a deleted window.
    connect(btnHomePage, &TLayeredButton::OnClick, this, [this] { btnHomePageClick(); });
    connect(btnEmail, &TLayeredButton::OnClick, this, [this] { btnEmailClick(); });
}

TAboutForm::~TAboutForm() = default;

void TAboutForm::ApplyTexts()
{
    // The window title is set first and the title label copies it, so the two always match.
    setWindowTitle(display(settings::LangKey::IDS_ABOUTFORM_Title));
    lblTitle->SetCaption(windowTitle());
    lblWarning->SetCaption(display(settings::LangKey::IDS_ABOUTFORM_LABEL_Warning));
    btnOK->SetCaption(display(settings::LangKey::IDS_ABOUTFORM_BUTTON_Ok));
    lblLegal->SetCaption(QString::fromUtf8(product::LegalLine));
    lblProductTitle->SetCaption(QString::asprintf("%s %s", product::Name, product::Version));
    btnHomePage->SetCaption(QString::fromUtf8(product::HomePage));
    btnEmail->SetCaption(QString::fromUtf8(product::SupportMail));
}

void TAboutForm::ApplyPictures()
{
    // Each picture path is the folder and the file name joined directly, so SkinFolder must
    // already end with a separator.
    const QString folder = QString::fromStdString(settings::GlobalVars.SkinFolder);
    const auto states = [&](TLayeredButton* button, const QString& normal, const QString& hover,
                            const QString& down) {
        button->SetPicNormal(folder + normal);
        button->SetPicMouseHover(folder + hover);
        button->SetPicMouseDown(folder + down);
    };
    using skin::ButtonState;
    states(btnClose, skin::AboutClosePictureName(ButtonState::Normal),
           skin::AboutClosePictureName(ButtonState::Hover), skin::AboutClosePictureName(ButtonState::Down));
    // The window's only way out by the mouse stays visible without its picture.
    btnClose->SetCaption(btnClose->PicNormal().isEmpty() ? QStringLiteral("\u00d7") : QString());
    states(btnOK, skin::AboutOthersPictureName(ButtonState::Normal),
           skin::AboutOthersPictureName(ButtonState::Hover), skin::AboutOthersPictureName(ButtonState::Down));
    // Separators never react, so each one uses the same picture for all three states: the line
    // picture for the two horizontal ones and the column picture for the vertical one.
    const QString line = skin::AboutSeparatorFileName(false);
    const QString column = skin::AboutSeparatorFileName(true);
    states(btnSplite1, line, line, line);
    states(btnSplite2, line, line, line);
    states(btnSplite3, column, column, column);
    // Last: setting the background repaints the whole window.
    SetBackgroundImage(folder + skin::AboutFileName());
}

void TAboutForm::showEvent(QShowEvent* event)
{
    // Centres the window on the owner's frame. For a 480 by 360 window, rect().center() is (239,
    // 179), so an owner frame centred at (600, 400) moves the window to (361, 221). Without an
    // owner, the window stays where it is.
    if (QWidget* owner = parentWidget())
        move(owner->frameGeometry().center() - rect().center());
    // Every caption and picture a control takes would otherwise compose and
    // reshape the whole window at once; detached, they are drawn together by
    // the window's repaint when the background is set.
    for (auto* control : findChildren<TLayeredControl*>(Qt::FindDirectChildrenOnly))
        control->SetLayeredParent(nullptr);
    // Texts come before pictures, so the repaint that setting the background starts also draws the
    // new captions.
    ApplyTexts();
    ApplyPictures();
    TfrmLayered::showEvent(event);
}

void TAboutForm::btnHomePageClick()
{
    openInDesktop(product::HomePage);
}

void TAboutForm::btnEmailClick()
{
    // The mailto: scheme lets the desktop give the support address to its mail handler.
    openInDesktop(std::string("mailto:") + product::SupportMail);
}

void TAboutForm::openInDesktop(const std::string& address)
{
    // The desktop opener is started with the address as its only argument, and this window is
    // passed along as the caller.
    StartDesktopProgram(DesktopOpener(), {address}, address, this);
}

int ShowAboutWindow(QWidget* owner)
{
    // The window is freed as soon as it has closed: each opening would
    // otherwise keep a window and its two picture surfaces until the owner
    // goes. The guard covers an owner closed while the window runs.
    QPointer<TAboutForm> about = new TAboutForm(owner);
    // ShowModal returns when the window closes. If the owner's destruction deleted the window in
    // the meantime, the QPointer is null and the delete does nothing.
    const int result = about->ShowModal();
    delete about.data();
    return result;
}

} // namespace quorvid::app
