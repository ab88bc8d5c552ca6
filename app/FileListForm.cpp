#include "app/FileListForm.h"

#include "app/MediaFiles.h"
#include "app/controls/ArButton.h"
#include "app/controls/skin/Skin.h"
#include "settings/AppPaths.h"
#include "settings/Globals.h"
#include "settings/ResStr.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QScrollBar>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

namespace quorvid::app {

namespace fs = std::filesystem;
using settings::GlobalVars;
using settings::TWorkMode;

namespace {

constexpr int kImageFileRole = Qt::UserRole + 1;

TArButton* makeButton(QWidget* parent, const char* name)
{
    auto* button = new TArButton(parent);
    button->setObjectName(name);
    button->setFixedHeight(24);
    button->SetDrawBorder(true);
    return button;
}

QString display(settings::LangKey key)
{
    return QString::fromStdString(settings::ToDisplayText(settings::Lang(key)));
}

} // namespace

TFileListForm::TFileListForm(QWidget* owner) : QWidget(owner, Qt::Tool)
{
    setObjectName("FileListForm");
    setWindowTitle("File List");
    setFont(skin::CaptionFont());
    resize(360, 439);

    cmbPath = new QComboBox(this);
    cmbPath->setObjectName("cmbPath");
    btnSelectPath = makeButton(this, "btnSelectPath");
    btnNewPath = makeButton(this, "btnNewPath");
    btnRenamePath = makeButton(this, "btnRenamePath");
    btnDeletePath = makeButton(this, "btnDeletePath");
    txtStoragePath = new QLineEdit(this);
    txtStoragePath->setObjectName("txtStoragePath");
    txtStoragePath->setReadOnly(true);
    imvViewer = new QListWidget(this);
    imvViewer->setObjectName("imvViewer");
    imvViewer->setViewMode(QListView::IconMode);
    imvViewer->setResizeMode(QListView::Adjust);
    imvViewer->setMovement(QListView::Static);
    imvViewer->setSelectionMode(QAbstractItemView::ExtendedSelection);
    imvViewer->setStyleSheet("QListWidget { background: rgb(206, 213, 219); }");
    btnShowAll = makeButton(this, "btnShowAll");
    btnShowImage = makeButton(this, "btnShowImage");
    btnShowVideo = makeButton(this, "btnShowVideo");

    pmSelectDeviceType = new QMenu(this);
    mniSelect_DV = pmSelectDeviceType->addAction("&Digital Video");
    mniSelect_TV = pmSelectDeviceType->addAction("&TV Tuner");
    mniSelect_OD = pmSelectDeviceType->addAction("&Others");
    mniSelect_SR = pmSelectDeviceType->addAction("Screen Capture");

    auto* layout = new QVBoxLayout(this);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(cmbPath, 1);
    folderRow->addWidget(btnSelectPath);
    folderRow->addWidget(btnNewPath);
    folderRow->addWidget(btnRenamePath);
    folderRow->addWidget(btnDeletePath);
    layout->addLayout(folderRow);
    layout->addWidget(txtStoragePath);
    layout->addWidget(imvViewer, 1);
    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(btnShowAll);
    filterRow->addWidget(btnShowImage);
    filterRow->addWidget(btnShowVideo);
    layout->addLayout(filterRow);

    SetThumbnailSize(96, 96);
    ApplyLanguage();
}

TFileListForm::~TFileListForm() = default;

void TFileListForm::ApplyLanguage()
{
    btnNewPath->SetCaption(display(settings::LangKey::IDS_MAIN_BUTTON_NEWPATH));
    btnRenamePath->SetCaption(display(settings::LangKey::IDS_MAIN_BUTTON_RENAMEPATH));
    btnDeletePath->SetCaption(display(settings::LangKey::IDS_MAIN_BUTTON_DELETEPATH));
    btnShowAll->SetCaption(display(settings::LangKey::IDS_MAIN_BUTTON_SHOWALL));
    btnShowImage->SetCaption(display(settings::LangKey::IDS_MAIN_BUTTON_SHOWIMAGE));
    btnShowVideo->SetCaption(display(settings::LangKey::IDS_MAIN_BUTTON_SHOWVIDEO));
    btnSelectPath->SetCaption("...");
}

void TFileListForm::SetThumbnailSize(int width, int height)
{
    imvViewer->setIconSize(QSize(width, height));
    imvViewer->setGridSize(QSize(width + 16, height + 32));
}

void TFileListForm::ShowKind(int kind)
{
    ClearGrid();
    const auto mode = static_cast<TWorkMode>(kind);
    if (kind < 0 || kind > 4)
        return;
    const std::uint8_t filter = GlobalVars.FileFilter.valueOr(mode, settings::ffAll);
    const int index = GlobalVars.FolderIndex.valueOr(mode, 0);
    if (index == 0)
        AddFolderFiles(filter, GlobalVars.RootFolder.valueOr(mode, {}), true);
    else if (index == 1)
        AddFolderFiles(filter, GlobalVars.DefaultFolder.valueOr(mode, {}), false);
    else
        AddFolderFiles(filter, GlobalVars.CurrentFolder.valueOr(mode, {}), false);
}

void TFileListForm::AddFolderFiles(int filter, const std::string& folder, bool recursive)
{
    const std::string base = settings::WithTrailingSeparator(folder);
    std::error_code ec;
    if (base.empty() || !fs::is_directory(base, ec))
        return;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        const std::string path = base + name;
        std::error_code typeError;
        if (recursive && entry.is_directory(typeError)) {
            AddFolderFiles(filter, path, true);
            continue;
        }
        if (filter & settings::ffPictures) {
            std::string video;
            TVideoFileKind kind = vfNone;
            if (MediaKindOf(path) == mkPicture && !FindCompanionVideo(path, video, kind))
                AppendEntry(path, name);
        }
        if (filter & settings::ffVideos) {
            std::string picture;
            if (MediaKindOf(path) == mkVideo && FindCompanionPicture(path, picture))
                AppendEntry(picture, name);
        }
    }
}

void TFileListForm::UpdatePathText(int kind)
{
    if (kind < 0 || kind > 4)
        return;
    const auto mode = static_cast<TWorkMode>(kind);
    const int index = cmbPath->currentIndex();
    std::string text;
    if (index >= 2)
        text = GlobalVars.RootFolder.valueOr(mode, {}) + cmbPath->itemText(index).toStdString() + "/";
    else
        text = GlobalVars.DefaultFolder.valueOr(mode, {});
    txtStoragePath->setText(QString::fromStdString(text));
}

void TFileListForm::AppendEntry(const std::string& imageFile, const std::string& caption)
{
    QImageReader reader(QString::fromStdString(imageFile));
    reader.setAutoTransform(true);
    const QSize cell = imvViewer->iconSize();
    if (reader.size().isValid())
        reader.setScaledSize(reader.size().scaled(cell, Qt::KeepAspectRatio));
    const QImage picture = reader.read();
    auto* item = new QListWidgetItem(QIcon(QPixmap::fromImage(picture)), QString::fromStdString(caption));
    item->setData(kImageFileRole, QString::fromStdString(imageFile));
    imvViewer->addItem(item);
}

void TFileListForm::ClearGrid()
{
    imvViewer->clear();
}

void TFileListForm::ScrollToEnd()
{
    imvViewer->scrollToBottom();
}

int TFileListForm::EntryCount() const
{
    return imvViewer->count();
}

std::string TFileListForm::EntryImageFile(int index) const
{
    const QListWidgetItem* item = imvViewer->item(index);
    return item ? item->data(kImageFileRole).toString().toStdString() : std::string();
}

std::string TFileListForm::EntryCaption(int index) const
{
    const QListWidgetItem* item = imvViewer->item(index);
    return item ? item->text().toStdString() : std::string();
}

} // namespace quorvid::app
