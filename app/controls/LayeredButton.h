#pragma once
// A button of a TfrmLayered window: four state pictures (from files or from
// program resources) and a caption, drawn into the window's composed image.
// Dialog behaviour as the picture buttons: Default, Cancel, accelerators,
// Space and Enter, ModalResult handed to the window on every click.

#include "app/controls/DialogKeys.h"
#include "app/controls/LayeredControl.h"

#include <QImage>

class QAction;

namespace quorvid::app {

class TLayeredButton : public TLayeredControl, public DialogButton {
    Q_OBJECT
public:
    explicit TLayeredButton(QWidget* parent = nullptr);
    ~TLayeredButton() override;

    bool Cancel() const { return cancel_; }
    void SetCancel(bool value) { cancel_ = value; }
    bool Default() const { return default_; }
    void SetDefault(bool value);
    int ModalResult() const { return modalResult_; }
    void SetModalResult(int value) { modalResult_ = value; }
    TAlignment PictureAlign() const { return pictureAlign_; }
    void SetPictureAlign(TAlignment value);
    int PictureX() const { return pictureX_; }
    void SetPictureX(int value);
    int PictureY() const { return pictureY_; }
    void SetPictureY(int value);
    bool Stretch() const { return stretch_; }
    void SetStretch(bool value);

    // Picture files of the four states. An empty name drops the picture;
    // a file that does not load leaves picture and name as they were.
    QString PicNormal() const { return picNames_[0]; }
    void SetPicNormal(const QString& file) { setPictureFile(0, file); }
    QString PicMouseHover() const { return picNames_[1]; }
    void SetPicMouseHover(const QString& file) { setPictureFile(1, file); }
    QString PicMouseDown() const { return picNames_[2]; }
    void SetPicMouseDown(const QString& file) { setPictureFile(2, file); }
    QString PicDisabled() const { return picNames_[3]; }
    void SetPicDisabled(const QString& file) { setPictureFile(3, file); }

    // Pictures from program resources: set the type first, then the names.
    QString ResourcesTypeName() const { return resourcesTypeName_; }
    void SetResourcesTypeName(const QString& type);
    QString ImageResourcesNameNormal() const { return resourceNames_[0]; }
    void SetImageResourcesNameNormal(const QString& name) { setPictureResource(0, name); }
    QString ImageResourcesNameHover() const { return resourceNames_[1]; }
    void SetImageResourcesNameHover(const QString& name) { setPictureResource(1, name); }
    QString ImageResourcesNameMouseDown() const { return resourceNames_[2]; }
    void SetImageResourcesNameMouseDown(const QString& name) { setPictureResource(2, name); }
    QString ImageResourcesNameDisabled() const { return resourceNames_[3]; }
    void SetImageResourcesNameDisabled(const QString& name) { setPictureResource(3, name); }

    // The picture of the current state (null: none).
    QImage CurrentPicture() const;
    bool Active() const { return active_; }

    QAction* Action() const { return action_; }
    void SetAction(QAction* action);

    // What a mouse click does: ends the press, writes ModalResult into the
    // window, raises OnClick, triggers the action, then ends a modal window
    // whose result is not 0.
    void Click();

    // DialogButton
    QWidget* dialogWidget() override { return this; }
    bool isDialogDefault() const override { return default_; }
    bool isActiveDefault() const override { return active_; }
    void setActiveDefault(bool active) override { active_ = active; }
    bool isDialogCancel() const override { return cancel_; }
    QString dialogCaption() const override { return Caption(); }
    void dialogClick() override { Click(); }

protected:
    void PaintContent(QPainter& painter) override;
    virtual void PaintPicture(QPainter& painter, const QImage& picture);
    bool FocusFrameNeedsTabStop() const override { return true; }
    bool CaptionFollowsPress() const override { return true; }

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void setPictureFile(int state, const QString& file);
    void setPictureResource(int state, const QString& name);

    bool cancel_ = false;
    bool default_ = false;
    bool active_ = false;
    int modalResult_ = 0;
    TAlignment pictureAlign_ = Alignment_TopLeft;
    int pictureX_ = 0;
    int pictureY_ = 0;
    bool stretch_ = false;
    QImage pictures_[4]; // normal, hover, mouse down, disabled
    QString picNames_[4];
    QString resourceNames_[4];
    QString resourcesTypeName_;
    bool clickArmed_ = false;
    QPointer<QAction> action_;
};

} // namespace quorvid::app
