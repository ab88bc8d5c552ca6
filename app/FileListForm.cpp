/*
 * A frameless tool window that lists one work mode's videos and pictures as a thumbnail grid and
 * manages the folders and files behind them. A combo picks the folder: its first two fixed items
 * stand for the root, listed recursively, and the default folder; later items are subfolders of
 * the root carrying their raw name bytes. Every per-mode setting (filter, folder index, root,
 * default and current folder) lives in GlobalVars. ShowKind reads these settings; the folder
 * handlers write them and then relist and call UpdatePathText, so grid, combo and path text agree.
 * The main window is reached only through Host callbacks, each tested before use; the destructor
 * empties them and cuts the grid's signals. File actions work on grid rows, whose media path is
 * rebuilt from the thumbnail's folder and the caption.
 */
#include "app/FileListForm.h"

#include "app/DesktopPrograms.h"
#include "app/MediaFiles.h"
#include "app/Prompts.h"
#include "app/RenameForm.h"
#include "app/SettingsStore.h"
#include "app/controls/ArButton.h"
#include "app/controls/FormMagnet.h"
#include "app/controls/LayeredUtils.h"
#include "app/controls/ThumbnailGrid.h"
#include "app/controls/WindowDrag.h"
#include "app/controls/skin/Skin.h"
#include "platform/log/Log.h"
#include "platform/media/VideoPicture.h"
#include "platform/shell/DetachedStart.h"
#include "platform/shell/FileClipboard.h"
#include "platform/shell/FileOps.h"
#include "platform/shell/Trash.h"
#include "settings/AppPaths.h"
#include "settings/Globals.h"
#include "settings/ResStr.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include <unistd.h>

namespace quorvid::app {

namespace fs = std::filesystem;
using settings::GlobalVars;
using settings::LangKey;
using settings::TWorkMode;

namespace {

const platform::LogCategory kLog{"browser"};

// Item data role holding a folder's name as raw bytes. The shown text is a lossy UTF-8 decoding
// and may not lead back to the name on disk.
constexpr int kRawNameRole = Qt::UserRole + 1;
// Deeper than any folder tree of recordings; a guard, not a rule.
constexpr int kMaxDepth = 64;

// The title band: the label that drags the window and its two buttons,
// which wear the main window's pictures of the same names.
constexpr int kTitleHeight = 30;

// Sizes the button from the skin entry and loads its four state pictures. The entry is used
// without a check, so name must be a button the skin knows.
TArButton* makeTitleButton(QWidget* parent, const char* name)
{
    auto* button = new TArButton(parent);
    button->setObjectName(name);
    const skin::SkinButton* entry = skin::findButton(name);
    button->resize(entry->rect.width, entry->rect.height);
    using skin::ButtonState;
    const QString type = skin::ResourceType();
    button->SetPicNormal(LoadImageFromResource(skin::ButtonPictureName(name, ButtonState::Normal), type));
    button->SetPicMouseHover(LoadImageFromResource(skin::ButtonPictureName(name, ButtonState::Hover), type));
    button->SetPicMouseDown(LoadImageFromResource(skin::ButtonPictureName(name, ButtonState::Down), type));
    button->SetPicDisabled(LoadImageFromResource(skin::ButtonPictureName(name, ButtonState::Disabled), type));
    button->SetTransparent(true);
    button->SetDrawFocused(false);
    button->SetTabStop(false);
    return button;
}

// Bordered buttons of fixed height 24; ApplyLanguage gives them their captions.
TArButton* makeButton(QWidget* parent, const char* name)
{
    auto* button = new TArButton(parent);
    button->setObjectName(name);
    button->setFixedHeight(24);
    button->SetDrawBorder(true);
    return button;
}

QString display(LangKey key)
{
    // Looks key up in the language table and converts it to display text.
    return QString::fromStdString(settings::ToDisplayText(settings::Lang(key)));
}

QString lossy(const std::string& bytes)
{
    // Invalid UTF-8 becomes replacement characters, so the QString may not convert back to the
    // same bytes; it serves for showing and comparing only.
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

char lowerAscii(char c)
{
    // Only A to Z change, so the bytes of multi-byte UTF-8 characters pass unchanged.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerAscii(std::string text)
{
    for (char& c : text)
        c = lowerAscii(c);
    return text;
}

// Used to build extension keys: ".Jpg", ".jpg" and ".JPG" all become ".JPG".
std::string upperAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool equalIgnoringCase(const std::string& a, const std::string& b)
{
    // Compares through Qt's case folding rather than the ASCII helpers, so non-ASCII letters match
    // too, such as "Ä" and "ä".
    return QString::compare(lossy(a), lossy(b), Qt::CaseInsensitive) == 0;
}

// By name, case-insensitively, then by bytes, so the order never depends on
// the file system.
bool nameLess(const std::string& a, const std::string& b)
{
    const std::string la = lowerAscii(a), lb = lowerAscii(b);
    // Ties in lower case fall back to bytes: "A.jpg" and "a.jpg" both lower to "a.jpg", then 'A' <
    // 'a' puts "A.jpg" first.
    return la != lb ? la < lb : a < b;
}

bool present(const fs::path& path)
{
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present; so does a path
    // whose status cannot be read, since only not_found means absent.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

bool isWorkKind(int kind)
{
    // Kinds outside 0 to 4 are turned away before any cast to TWorkMode, so callers return early
    // on them.
    return kind >= 0 && kind <= 4;
}

std::string lastFour(const std::string& name)
{
    // The extension with its dot for three-letter extensions (".avi"); names shorter than four
    // bytes give an empty string.
    return name.size() >= 4 ? name.substr(name.size() - 4) : std::string();
}

// One folder's entries for the thumbnail rule's look-ups, read once: the
// rule asks for the same base name with several extensions in any spelling.
class FolderNames {
public:
    // Reads the folder once; a read error ends the loop and keeps the entries already read.
    explicit FolderNames(const fs::path& folder)
    {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            // is_regular_file follows links, so a link to a file is regular; on an error it is
            // false.
            const bool regular = it->is_regular_file(typeError); // links to files count
            const std::string name = it->path().filename().string();
            // symlink_status does not follow links, so a link to a folder is not a realFolder and
            // is never recursed into.
            const bool realFolder = it->symlink_status(typeError).type() == fs::file_type::directory;
            entries_.push_back({name, regular, realFolder});
            // Only regular files of four or more bytes are indexed, keyed by stem plus upper-cased
            // last four bytes: "clip.Jpg" goes under "clip.JPG".
            if (regular && name.size() >= 4)
                byExtension_[name.substr(0, name.size() - 4) + upperAscii(lastFour(name))].push_back(name);
        }
        // The listing order comes from nameLess, not from the order the directory returned.
        std::sort(entries_.begin(), entries_.end(),
                  [](const Entry& a, const Entry& b) { return nameLess(a.name, b.name); });
        // Each key's spellings are sorted bytewise, so Find's fallback to front() gives the same
        // name every time.
        for (auto& [key, names] : byExtension_)
            std::sort(names.begin(), names.end());
    }

    struct Entry {
        std::string name;
        bool regular;
        bool realFolder; // a folder, not a link to one
    };
    const std::vector<Entry>& Entries() const { return entries_; }

    // The regular file named stem + ext in any spelling of ext, the exact
    // spelling first; empty when there is none.
    std::string Find(const std::string& stem, const std::string& ext) const
    {
        // For stem "clip" and ext ".jpg" the key is "clip.JPG". If both "clip.JPG" and "clip.jpg"
        // exist, "clip.jpg" is returned; if only "clip.JPG" exists, that one is.
        const auto found = byExtension_.find(stem + upperAscii(ext));
        if (found == byExtension_.end())
            return {};
        const std::string exact = stem + ext;
        for (const std::string& name : found->second)
            if (name == exact)
                return name;
        return found->second.front();
    }

private:
    // Every entry of the folder, files and folders alike, in nameLess order.
    std::vector<Entry> entries_;
    // Only regular files are in here, so Find never returns a folder.
    std::unordered_map<std::string, std::vector<std::string>> byExtension_;
};

} // namespace

void PutFilesOnClipboard(const std::vector<std::string>& files)
{
    // An empty list leaves the clipboard as it was.
    if (files.empty())
        return;
    std::vector<fs::path> paths(files.begin(), files.end());
    // One list in three forms (a URI list, the GNOME copied-files format and plain text), so file
    // managers and text fields can each paste it.
    const platform::FileClipboard lists = platform::buildFileClipboard(paths);
    auto* mime = new QMimeData;
    auto bytes = [](const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); };
    mime->setData(platform::kUriListMime, bytes(lists.uriList));
    mime->setData(platform::kGnomeCopiedFilesMime, bytes(lists.gnomeCopiedFiles));
    mime->setData(platform::kPlainTextMime, bytes(lists.plainText));
    // The clipboard takes ownership of mime, which is why it is created with new and not deleted
    // here.
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
}

TFileListForm::TFileListForm(QWidget* owner, int workers) : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint)
{
    setObjectName("FileListForm");
    setWindowTitle("File List");
    setFont(skin::CaptionFont());
    resize(360, 439);

    lblTitle = new QLabel("File List", this);
    lblTitle->setObjectName("lblTitle");
    QFont bold = skin::CaptionFont();
    bold.setBold(true);
    lblTitle->setFont(bold);
    lblTitle->setStyleSheet("color: rgb(235, 240, 245);");
    // Dragging the title label moves the whole window.
    lblTitle->installEventFilter(new WindowDragFilter(lblTitle, this));
    // The body between the controls drags it too.
    installEventFilter(new WindowDragFilter(this, this));
    btnMin = makeTitleButton(this, "btnMin");
    btnClose = makeTitleButton(this, "btnClose");
    FormMagnet1 = new TFormMagnet(this);
    if (owner)
        FormMagnet1->AddPartner(owner->window());

    cmbPath = new QComboBox(this);
    cmbPath->setObjectName("cmbPath");
    btnSelectPath = makeButton(this, "btnSelectPath");
    btnNewPath = makeButton(this, "btnNewPath");
    btnRenamePath = makeButton(this, "btnRenamePath");
    btnDeletePath = makeButton(this, "btnDeletePath");
    txtStoragePath = new QLineEdit(this);
    txtStoragePath->setObjectName("txtStoragePath");
    txtStoragePath->setReadOnly(true);
    btnBrowse = makeButton(this, "btnBrowse");
    imvViewer = new ThumbnailGrid(this, workers);
    imvViewer->setObjectName("imvViewer");
    // A video listed without its ".jpg" shows its own first picture.
    imvViewer->Model().Loader().SetPictureSource([](const std::string& path) -> std::optional<QImage> {
        // Returns no value for anything that is not a video, and an empty image when the first
        // picture cannot be read.
        if (MediaKindOf(path) != mkVideo)
            return std::nullopt;
        const platform::Frame picture = platform::media::FirstVideoPicture(path);
        if (picture.isNull())
            return QImage();
        // The frame's bytes are blue, green, red per pixel. copy() gives the QImage its own
        // buffer, since one built over picture's data does not own it and picture goes when the
        // lambda returns.
        return QImage(picture.data(), picture.width(), picture.height(), picture.stride(),
                      QImage::Format_BGR888)
            .copy();
    });
    btnShowAll = makeButton(this, "btnShowAll");
    btnShowImage = makeButton(this, "btnShowImage");
    btnShowVideo = makeButton(this, "btnShowVideo");

    pmSelectDeviceType = new QMenu(this);
    mniSelect_DV = pmSelectDeviceType->addAction("&Digital Video");
    mniSelect_TV = pmSelectDeviceType->addAction("&TV Tuner");
    mniSelect_OD = pmSelectDeviceType->addAction("&Others");
    mniSelect_SR = pmSelectDeviceType->addAction("Screen Capture");

    auto* layout = new QVBoxLayout(this);
    // The top margin keeps the controls below the title band that paintEvent draws kTitleHeight
    // high.
    layout->setContentsMargins(8, kTitleHeight + 4, 8, 8);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(cmbPath, 1);
    folderRow->addWidget(btnSelectPath);
    folderRow->addWidget(btnNewPath);
    folderRow->addWidget(btnRenamePath);
    folderRow->addWidget(btnDeletePath);
    layout->addLayout(folderRow);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(txtStoragePath, 1);
    pathRow->addWidget(btnBrowse);
    layout->addLayout(pathRow);
    layout->addWidget(imvViewer, 1);
    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(btnShowAll);
    filterRow->addWidget(btnShowImage);
    filterRow->addWidget(btnShowVideo);
    layout->addLayout(filterRow);

    connect(btnMin, &TArButton::OnClick, this, [this] { btnMinClick(); });
    connect(btnClose, &TArButton::OnClick, this, [this] { btnCloseClick(); });
    // The user's choice only: the main window fills and sets the combo itself.
    connect(cmbPath, &QComboBox::activated, this, [this] { cmbPathChange(); });
    connect(btnSelectPath, &TArButton::OnClick, this, [this] {
        // The menu opens one pixel below the button's lower edge.
        pmSelectDeviceType->popup(btnSelectPath->mapToGlobal(QPoint(0, btnSelectPath->height() + 1)));
    });
    connect(btnNewPath, &TArButton::OnClick, this, [this] { NewFolder(); });
    connect(btnRenamePath, &TArButton::OnClick, this, [this] { RenameFolder(); });
    connect(btnDeletePath, &TArButton::OnClick, this, [this] { DeleteFolder(); });
    connect(btnBrowse, &TArButton::OnClick, this, [this] { btnBrowseClick(); });
    connect(btnShowAll, &TArButton::OnClick, this, [this] { ShowAll(); });
    connect(btnShowImage, &TArButton::OnClick, this, [this] { ShowImages(); });
    connect(btnShowVideo, &TArButton::OnClick, this, [this] { ShowVideos(); });
    connect(mniSelect_DV, &QAction::triggered, this, [this] { SelectKind(settings::wmDV); });
    connect(mniSelect_TV, &QAction::triggered, this, [this] { SelectKind(settings::wmTV); });
    connect(mniSelect_OD, &QAction::triggered, this, [this] { SelectKind(settings::wmOtherDevices); });
    connect(mniSelect_SR, &QAction::triggered, this, [this] { SelectKind(settings::wmScreenRecord); });
    connect(imvViewer, &ThumbnailGrid::gridClicked, this, [this] { imvViewerClick(); });
    // A double click and Enter both go to imvViewerDblClick.
    connect(imvViewer, &ThumbnailGrid::entryDoubleClicked, this, [this] { imvViewerDblClick(); });
    connect(imvViewer, &ThumbnailGrid::enterPressed, this, [this] { imvViewerDblClick(); });
    connect(imvViewer, &ThumbnailGrid::rightReleased, this,
            [this](int row, QPoint pos) { imvViewerMouseUp(row, pos); });
    connect(imvViewer->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { imvViewerImageSelect(); });

    // Cells start at 96 by 96.
    SetThumbnailSize(96, 96);
    ApplyLanguage();
}

TFileListForm::~TFileListForm()
{
    // The grid and its selection go after this body: whatever they signal
    // then must not reach a main window that may be half gone.
    Host = {};
    // The selection model's signals are cut as well as the grid's, since selection changes also
    // call into Host.
    disconnect(imvViewer->selectionModel(), nullptr, this, nullptr);
    disconnect(imvViewer, nullptr, this, nullptr);
}

void TFileListForm::ApplyLanguage()
{
    // Rereads every caption, so it can run again after the language changes. mniSelect_SR is not
    // set here and keeps the text it was created with.
    setWindowTitle(display(LangKey::IDS_MAIN_BUTTON_FILELIST));
    lblTitle->setText(display(LangKey::IDS_MAIN_BUTTON_FILELIST));
    btnMin->setToolTip(display(LangKey::IDS_MAIN_BUTTON_MIN));
    // Shows the tooltip even while the window is inactive.
    btnMin->setAttribute(Qt::WA_AlwaysShowToolTips, true);
    btnNewPath->SetCaption(display(LangKey::IDS_MAIN_BUTTON_NEWPATH));
    btnRenamePath->SetCaption(display(LangKey::IDS_MAIN_BUTTON_RENAMEPATH));
    btnDeletePath->SetCaption(display(LangKey::IDS_MAIN_BUTTON_DELETEPATH));
    btnNewPath->setToolTip(display(LangKey::IDS_MAIN_BUTTON_NEWPATH));
    btnRenamePath->setToolTip(display(LangKey::IDS_MAIN_BUTTON_RENAMEPATH));
    btnDeletePath->setToolTip(display(LangKey::IDS_MAIN_BUTTON_DELETEPATH));
    // Each filter button has the same text as caption and tooltip.
    for (auto [button, key] : {std::pair{btnShowAll, LangKey::IDS_MAIN_BUTTON_SHOWALL},
                               std::pair{btnShowImage, LangKey::IDS_MAIN_BUTTON_SHOWIMAGE},
                               std::pair{btnShowVideo, LangKey::IDS_MAIN_BUTTON_SHOWVIDEO}}) {
        button->SetCaption(display(key));
        button->setToolTip(display(key));
    }
    mniSelect_DV->setText(display(LangKey::IDS_MAIN_MENU_SELECTDVCAPTURE));
    mniSelect_TV->setText(display(LangKey::IDS_MAIN_MENU_SELECTTVTUNERCAPTURE));
    mniSelect_OD->setText(display(LangKey::IDS_MAIN_MENU_SELECTOTHERDEVICECAPTURE));
    btnSelectPath->SetCaption("...");
    btnBrowse->SetCaption("...");
    btnBrowse->setToolTip(display(LangKey::IDS_CAPTURESETTING_BROWSEDIALOG_TITLE));
}

void TFileListForm::SetThumbnailSize(int width, int height)
{
    imvViewer->SetCellSize(QSize(width, height));
}

// ---- listing ----------------------------------------------------------------------

void TFileListForm::ShowKind(int kind)
{
    // The grid is cleared first, so an unknown kind leaves it empty.
    ClearGrid();
    if (!isWorkKind(kind))
        return;
    const auto mode = static_cast<TWorkMode>(kind);
    // A kind without stored values uses the ffAll filter and folder index 0.
    const std::uint8_t filter = GlobalVars.FileFilter.valueOr(mode, settings::ffAll);
    const int index = GlobalVars.FolderIndex.valueOr(mode, 0);
    std::vector<std::pair<std::string, std::string>> entries;
    // Index 0 lists the root and everything below it, index 1 only the default folder, and any
    // other index only the current folder.
    if (index == 0)
        addFolderFiles(filter, GlobalVars.RootFolder.valueOr(mode, {}), true, 0, entries);
    else if (index == 1)
        addFolderFiles(filter, GlobalVars.DefaultFolder.valueOr(mode, {}), false, 0, entries);
    else
        addFolderFiles(filter, GlobalVars.CurrentFolder.valueOr(mode, {}), false, 0, entries);
    // All entries go in with one AppendMany call rather than row by row.
    imvViewer->Model().AppendMany(std::move(entries));
}

void TFileListForm::AddFolderFiles(int filter, const std::string& folder, bool recursive)
{
    std::vector<std::pair<std::string, std::string>> entries;
    // Appends to the grid without clearing it, starting at depth 0.
    addFolderFiles(filter, folder, recursive, 0, entries);
    imvViewer->Model().AppendMany(std::move(entries));
}

void TFileListForm::addFolderFiles(int filter, const std::string& folder, bool recursive, int depth,
                                   std::vector<std::pair<std::string, std::string>>& out)
{
    // base ends in a separator, so base + name forms each child path.
    const std::string base = settings::WithTrailingSeparator(folder);
    std::error_code ec;
    // The depth guard lets depths 0 to 64 through, so at most 65 levels are read.
    if (base.empty() || !fs::is_directory(base, ec) || depth > kMaxDepth)
        return;
    const FolderNames names{fs::path(base)};
    for (const FolderNames::Entry& entry : names.Entries()) {
        // Each emitted pair is (thumbnail file, caption). EntryMediaPath later rebuilds the media
        // path from the thumbnail's folder and the caption, so both must lie in this folder.
        const std::string path = base + entry.name;
        if (entry.realFolder) {
            // Links to folders are never followed: a link loop would never end.
            if (recursive)
                addFolderFiles(filter, path, true, depth + 1, out);
            continue;
        }
        const TMediaKind kind = MediaKindOf(entry.name);
        const std::string stem = entry.name.size() >= 4 ? entry.name.substr(0, entry.name.size() - 4) : "";
        // A picture is hidden when a video with its stem exists in any spelling of the four
        // extensions: "rec1.jpg" beside "rec1.AVI" is not listed, because the video's row shows
        // it.
        if ((filter & settings::ffPictures) && kind == mkPicture) {
            bool hasVideo = false;
            for (const char* ext : {".avi", ".wmv", ".asf", ".mpg"})
                hasVideo = hasVideo || !names.Find(stem, ext).empty();
            if (!hasVideo)
                out.emplace_back(path, entry.name);
        }
        // An empty file is no video yet: the name a running recording has
        // reserved.
        std::error_code sizeError;
        // file_size gives the value of -1 cast to an unsigned type on error, which is greater than
        // 0. The !sizeError test is what turns away a file whose size cannot be read.
        if ((filter & settings::ffVideos) && kind == mkVideo && entry.regular &&
            fs::file_size(path, sizeError) > 0 && !sizeError) {
            // A video without its thumbnail (one a crash left, or one copied
            // here) is listed all the same, its first picture its thumbnail.
            const std::string picture = names.Find(stem, ".jpg");
            // The caption is always the video's name, while the picture falls back to the video
            // itself when no ".jpg" exists.
            out.emplace_back(picture.empty() ? path : base + picture, entry.name);
        }
    }
}

std::string TFileListForm::comboFolderName(int index) const
{
    // Items that this form added carry their raw bytes, which are returned as they are.
    const QVariant raw = cmbPath->itemData(index, kRawNameRole);
    if (raw.isValid()) {
        const QByteArray bytes = raw.toByteArray();
        return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    // An item filled elsewhere holds only its text: the folder whose name
    // shows as that text keeps its own bytes.
    const QString text = cmbPath->itemText(index);
    // Without raw bytes, the text is matched against the lossy form of each of the current mode's
    // subfolders. If none matches, the text's UTF-8 is used.
    const int kind = GlobalVars.WorkMode;
    if (isWorkKind(kind))
        for (const std::string& name : ModeSubFolders(GlobalVars, static_cast<TWorkMode>(kind)))
            if (lossy(name) == text)
                return name;
    return text.toStdString();
}

void TFileListForm::UpdatePathText(int kind)
{
    if (!isWorkKind(kind))
        return;
    const auto mode = static_cast<TWorkMode>(kind);
    // In file-browse mode the root and default folder are first copied from the kind chosen in the
    // menu, so the text below uses that kind's folders.
    if (mode == settings::wmFileBrowse) {
        // The kind being browsed is the one whose menu item is disabled.
        const std::pair<QAction*, TWorkMode> items[] = {{mniSelect_DV, settings::wmDV},
                                                        {mniSelect_TV, settings::wmTV},
                                                        {mniSelect_OD, settings::wmOtherDevices},
                                                        {mniSelect_SR, settings::wmScreenRecord}};
        // SelectKind disables exactly the chosen kind's item, so the first disabled one is taken;
        // if none is disabled nothing is copied.
        for (const auto& [item, browsed] : items)
            if (!item->isEnabled()) {
                GlobalVars.RootFolder.set(mode, GlobalVars.RootFolder.valueOr(browsed, {}));
                GlobalVars.DefaultFolder.set(mode, GlobalVars.DefaultFolder.valueOr(browsed, {}));
                break;
            }
    }
    const int index = cmbPath->currentIndex();
    std::string text;
    // A subfolder shows root + name + "/"; both fixed items show the default folder.
    if (index >= 2)
        text = GlobalVars.RootFolder.valueOr(mode, {}) + comboFolderName(index) + "/";
    else
        text = GlobalVars.DefaultFolder.valueOr(mode, {});
    txtStoragePath->setText(lossy(text));
}

void TFileListForm::FillFolderCombo(int kind)
{
    // The two fixed items come first, so subfolder n sits at index n + 2.
    cmbPath->clear();
    cmbPath->addItem(display(LangKey::IDS_MAIN_COMBO_PATH_0));
    cmbPath->addItem(display(LangKey::IDS_MAIN_COMBO_PATH_1));
    if (!isWorkKind(kind))
        return;
    const auto mode = static_cast<TWorkMode>(kind);
    for (const std::string& name : ModeSubFolders(GlobalVars, mode))
        cmbPath->addItem(lossy(name), QByteArray(name.data(), static_cast<qsizetype>(name.size())));
    int index = GlobalVars.FolderIndex.valueOr(mode, 0);
    // A stored index beyond the items, as after a subfolder vanished, falls back to 0.
    if (index < 0 || index >= cmbPath->count())
        index = 0;
    std::error_code ec;
    const std::string current = GlobalVars.CurrentFolder.valueOr(mode, {});
    // A current folder that is empty or no longer a directory resets to index 0 and to the default
    // folder.
    if (current.empty() || !fs::is_directory(current, ec)) {
        index = 0;
        GlobalVars.CurrentFolder.set(mode, GlobalVars.DefaultFolder.valueOr(mode, {}));
    }
    // The stored index is written back so settings and combo agree. setCurrentIndex does not emit
    // activated, so cmbPathChange does not run here.
    GlobalVars.FolderIndex.set(mode, index);
    cmbPath->setCurrentIndex(index);
}

void TFileListForm::SelectKind(int kind)
{
    if (!isWorkKind(kind) || kind == settings::wmFileBrowse)
        return;
    const auto mode = static_cast<TWorkMode>(kind);
    const TWorkMode browse = settings::wmFileBrowse;
    // The chosen kind's four folder settings are copied into the file-browse slots before anything
    // reads them.
    GlobalVars.CurrentFolder.set(browse, GlobalVars.CurrentFolder.valueOr(mode, {}));
    GlobalVars.RootFolder.set(browse, GlobalVars.RootFolder.valueOr(mode, {}));
    GlobalVars.DefaultFolder.set(browse, GlobalVars.DefaultFolder.valueOr(mode, {}));
    GlobalVars.FolderIndex.set(browse, GlobalVars.FolderIndex.valueOr(mode, 0));
    // Only the chosen kind's item is disabled; UpdatePathText uses this as the marker of the
    // browsed kind.
    mniSelect_DV->setEnabled(mode != settings::wmDV);
    mniSelect_TV->setEnabled(mode != settings::wmTV);
    mniSelect_OD->setEnabled(mode != settings::wmOtherDevices);
    mniSelect_SR->setEnabled(mode != settings::wmScreenRecord);
    FillFolderCombo(kind);
    const int index = cmbPath->currentIndex();
    // Rename and delete apply only to subfolders, never to the two fixed items.
    btnDeletePath->setEnabled(index >= 2);
    btnRenamePath->setEnabled(index >= 2);
    ShowKind(kind);
    const std::uint8_t filter = GlobalVars.FileFilter.valueOr(mode, settings::ffAll);
    // The button of the filter in force is disabled; with ffAll only the two other buttons can be
    // used.
    btnShowAll->setEnabled(filter != settings::ffAll);
    btnShowImage->setEnabled(filter != settings::ffPictures);
    btnShowVideo->setEnabled(filter != settings::ffVideos);
    UpdatePathText(kind);
}

void TFileListForm::cmbPathChange()
{
    // The kind comes from GlobalVars.WorkMode, not from the kind last passed to SelectKind.
    const int index = cmbPath->currentIndex();
    btnRenamePath->setEnabled(index >= 2);
    btnDeletePath->setEnabled(index >= 2);
    const int kind = GlobalVars.WorkMode;
    if (!isWorkKind(kind))
        return;
    const auto mode = static_cast<TWorkMode>(kind);
    // Work is done only when the index differs from the stored one. DeleteFolder stores -1 to
    // force this.
    if (index != GlobalVars.FolderIndex.valueOr(mode, 0)) {
        GlobalVars.FolderIndex.set(mode, index);
        // Index 0 and 1 both make the default folder current; a subfolder makes root + name + "/"
        // current.
        if (index <= 1)
            GlobalVars.CurrentFolder.set(mode, GlobalVars.DefaultFolder.valueOr(mode, {}));
        else
            GlobalVars.CurrentFolder.set(mode, GlobalVars.RootFolder.valueOr(mode, {}) +
                                                   comboFolderName(index) + "/");
        // Only modes up to wmFileBrowse in enum order hand the new folder to the host.
        if (mode <= settings::wmFileBrowse && Host.SetStoragePath)
            Host.SetStoragePath(GlobalVars.CurrentFolder.valueOr(mode, {}));
        ShowKind(kind);
    }
    // The path text is refreshed even when nothing changed.
    UpdatePathText(kind);
}

// ---- boxes ----------------------------------------------------------------------

std::optional<std::string> TFileListForm::askName(const std::string& caption, const std::string& name)
{
    // When set, AskName stands in for the rename dialog. No value back means the user cancelled.
    if (AskName)
        return AskName(caption, name);
    TfrmRename dialog(this);
    dialog.setWindowTitle(lossy(caption));
    dialog.SetFileName(name);
    // 1 is QDialog::Accepted; anything else counts as a cancel.
    if (dialog.exec() != 1)
        return std::nullopt;
    return dialog.FileName();
}

bool TFileListForm::confirm(const std::string& text, const std::string& caption)
{
    MessageRequest request;
    request.text = text;
    request.caption = caption;
    request.kind = platform::MessageKind::Confirmation;
    request.buttons = platform::ButtonYes | platform::ButtonNo;
    request.captions = {"&Yes", "&No"};
    request.parent = this;
    // True only for Yes; closing the box counts as No.
    return ShowMessage(request) == platform::mrYes;
}

void TFileListForm::message(const std::string& text, const std::string& caption, bool error)
{
    // The box has no parent, so it is not tied to this window.
    ShowMessage(text, caption, error ? platform::MessageKind::Error : platform::MessageKind::Warning,
                nullptr);
}

bool TFileListForm::folderInUse(const std::string& folder) const
{
    // Without a callback or a recording folder, no folder counts as in use.
    if (!Host.RecordingFolder)
        return false;
    const std::string recording = Host.RecordingFolder();
    if (recording.empty())
        return false;
    // The recording's folder is this folder or lies below it.
    const std::string mine = settings::WithTrailingSeparator(fs::path(folder).lexically_normal().string());
    const std::string theirs =
        settings::WithTrailingSeparator(fs::path(recording).lexically_normal().string());
    return theirs.compare(0, mine.size(), mine) == 0;
}

// ---- folders -----------------------------------------------------------------------

void TFileListForm::NewFolder()
{
    const int kind = GlobalVars.WorkMode;
    if (!isWorkKind(kind))
        return;
    const auto mode = static_cast<TWorkMode>(kind);
    const std::string root = GlobalVars.RootFolder.valueOr(mode, {});
    std::string name;
    // The proposal is the prefix + n, with n going up each time a name is refused. A cancel at any
    // point ends without creating anything.
    for (int n = 1;; ++n) {
        const std::optional<std::string> entered =
            askName("New Folder", settings::Lang(LangKey::MSG_MAIN_NEWPAHTPREFIX) + std::to_string(n));
        if (!entered)
            return;
        bool taken = false;
        // The name is compared case-insensitively with every item, including the captions of the
        // two fixed items.
        for (int i = 0; i < cmbPath->count() && !taken; ++i)
            taken =
                equalIgnoringCase(*entered, i >= 2 ? comboFolderName(i) : cmbPath->itemText(i).toStdString());
        if (!taken) {
            name = *entered;
            break;
        }
        ShowMessage("The Folder Name Existed", "New Folder", platform::MessageKind::Warning, this);
    }
    // childPath returns an empty path for a name it will not accept, which counts as a failure
    // below.
    const fs::path path = platform::childPath(root, name, platform::NameUse::Folder);
    std::error_code ec;
    bool made = false;
    if (!root.empty() && !path.empty()) {
        // The root is created first in case it does not exist. Success is judged from
        // create_directory's result and from the new path being a real directory, not a link.
        fs::create_directories(root, ec);
        fs::create_directory(path, ec);
        made = !ec && fs::symlink_status(path, ec).type() == fs::file_type::directory;
    }
    if (!made) {
        // The log gives why the name was checked and refused; the user gets the general failure
        // text.
        platform::logWarning(
            kLog, "the folder " + name + " was not created in " + root + ": " +
                      platform::nameProblemText(platform::checkEntryName(name, platform::NameUse::Folder)));
        message(settings::Lang(LangKey::MSG_MAIN_CREATEPATHFAILED),
                settings::Lang(LangKey::MSG_APPLICATION_ERROR), true);
        return;
    }
    // The new folder is added with its raw bytes and becomes the selected, stored and current
    // folder before the listing.
    cmbPath->addItem(lossy(name), QByteArray(name.data(), static_cast<qsizetype>(name.size())));
    const int index = cmbPath->count() - 1;
    cmbPath->setCurrentIndex(index);
    GlobalVars.FolderIndex.set(mode, index);
    GlobalVars.CurrentFolder.set(mode, path.string() + "/");
    if (mode <= settings::wmFileBrowse && Host.SetStoragePath)
        Host.SetStoragePath(path.string() + "/");
    // The stored index already equals the combo's, so this only enables rename and delete and
    // updates the text; ShowKind then lists the new folder.
    cmbPathChange();
    ShowKind(kind);
    UpdatePathText(kind);
}

void TFileListForm::RenameFolder()
{
    const int kind = GlobalVars.WorkMode;
    const int index = cmbPath->currentIndex();
    // Only subfolders, index 2 and above, can be renamed.
    if (!isWorkKind(kind) || index < 2)
        return;
    const auto mode = static_cast<TWorkMode>(kind);
    const std::string oldName = comboFolderName(index);
    const std::optional<std::string> name = askName(settings::Lang(LangKey::IDS_RENAME_TITLE), oldName);
    // A cancel, or a change that differs only in case, does nothing.
    if (!name || equalIgnoringCase(*name, oldName))
        return;
    const std::string root = GlobalVars.RootFolder.valueOr(mode, {});
    // The stored folder ends in "/", so its normal form has an empty filename; parent_path turns
    // "/rec/a/" into "/rec/a".
    fs::path current = fs::path(GlobalVars.CurrentFolder.valueOr(mode, {})).lexically_normal();
    if (!current.has_filename())
        current = current.parent_path();
    const fs::path target = platform::childPath(root, *name, platform::NameUse::Folder);
    // A folder holding a running recording, directly or below, is refused before any rename.
    if (folderInUse(current.string())) {
        message(settings::Lang(LangKey::MSG_MAIN_FOLDERINUSE),
                settings::Lang(LangKey::MSG_APPLICATION_WARNING), false);
        return;
    }
    // The default text stands when the target is empty or the folder is not a direct child of
    // root; renameNoReplace overwrites it with its own reason.
    std::string error = "the new name is not allowed";
    // renameNoReplace fails rather than overwrite an existing target.
    if (target.empty() || !platform::isDirectChild(root, current) ||
        !platform::renameNoReplace(current, target, &error)) {
        platform::logWarning(kLog, "the folder " + current.string() + " was not renamed: " + error);
        message("Rename Failed!", settings::Lang(LangKey::MSG_APPLICATION_WARNING), false);
        // The path text is refreshed after a failure so it again shows the folder as stored.
        UpdatePathText(kind);
        return;
    }
    // After a successful rename the setting, the host, the combo's text and its raw bytes all take
    // the new name.
    GlobalVars.CurrentFolder.set(mode, target.string() + "/");
    if (mode <= settings::wmFileBrowse && Host.SetStoragePath)
        Host.SetStoragePath(target.string() + "/");
    cmbPath->setItemText(index, lossy(*name));
    cmbPath->setItemData(index, QByteArray(name->data(), static_cast<qsizetype>(name->size())), kRawNameRole);
    cmbPath->setCurrentIndex(index);
    UpdatePathText(kind);
}

void TFileListForm::DeleteFolder()
{
    const int kind = GlobalVars.WorkMode;
    const int index = cmbPath->currentIndex();
    // Only subfolders can be deleted.
    if (!isWorkKind(kind) || index < 2)
        return;
    const auto mode = static_cast<TWorkMode>(kind);
    const std::string root = GlobalVars.RootFolder.valueOr(mode, {});
    fs::path folder = fs::path(GlobalVars.CurrentFolder.valueOr(mode, {})).lexically_normal();
    if (!folder.has_filename())
        folder = folder.parent_path();
    // Only a direct child of the root is ever deleted, whatever the stored current folder says.
    if (!platform::isDirectChild(root, folder)) {
        platform::logWarning(kLog, folder.string() + " is not a folder of " + root + "; nothing is deleted");
        return;
    }
    if (folderInUse(folder.string())) {
        message(settings::Lang(LangKey::MSG_MAIN_FOLDERINUSE),
                settings::Lang(LangKey::MSG_APPLICATION_WARNING), false);
        return;
    }
    if (!confirm(settings::FormatText(LangKey::MSG_MAIN_FOLDERTOTRASH, {folder.filename().string()}),
                 settings::Lang(LangKey::IDS_MAIN_BUTTON_DELETEPATH)))
        return;

    std::vector<fs::path> left;
    std::string reason;
    std::error_code ec;
    // Each entry is moved to the trash on its own. Refused ones are collected, with the last
    // refusal's reason kept for the log.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const platform::TrashResult r = platform::moveToTrash(it->path());
        if (!r.ok) {
            left.push_back(it->path());
            reason = r.error;
        }
    }
    // If the folder could not be read, nothing more is removed and the combo stays.
    if (ec) {
        platform::logWarning(kLog, "the folder " + folder.string() + " could not be read: " + ec.message());
        return;
    }
    if (!left.empty()) {
        platform::logWarning(kLog, "the trash did not take everything in " + folder.string() + ": " + reason);
        // The user is asked once for all refused entries. Permanent deletion stops at the first
        // failure and leaves the folder.
        if (!confirm(settings::FormatText(LangKey::MSG_MAIN_TRASHREFUSEDITEMS,
                                          {left.size(), folder.filename().string()}),
                     settings::Lang(LangKey::IDS_MAIN_BUTTON_DELETEPATH)))
            return;
        for (const fs::path& item : left) {
            std::string error;
            if (!platform::deletePermanently(item, &error)) {
                platform::logWarning(kLog, error);
                return;
            }
        }
    }
    // rmdir removes only an empty folder, so anything still inside makes this fail and leaves the
    // combo unchanged.
    if (::rmdir(folder.c_str()) != 0) {
        platform::logWarning(kLog, "the folder " + folder.string() + " could not be removed");
        return;
    }
    cmbPath->removeItem(index);
    // The last item is selected; with no subfolders left (count 2) that is index 1, the default
    // folder.
    cmbPath->setCurrentIndex(cmbPath->count() - 1);
    // The deleted folder's index may now belong to another folder: always refresh.
    GlobalVars.FolderIndex.set(mode, -1);
    cmbPathChange();
}

void TFileListForm::btnBrowseClick()
{
    const std::string title = settings::Lang(LangKey::IDS_CAPTURESETTING_BROWSEDIALOG_TITLE);
    std::optional<std::string> chosen;
    // When set, ChooseFolder stands in for the folder dialog.
    if (ChooseFolder) {
        chosen = ChooseFolder(title);
    } else {
        const QString folder = QFileDialog::getExistingDirectory(this, lossy(title));
        if (!folder.isEmpty())
            chosen = QFile::encodeName(folder).toStdString();
    }
    std::error_code ec;
    // A cancel, an empty answer or something that is not a directory ends it.
    if (!chosen || chosen->empty() || !fs::is_directory(*chosen, ec))
        return;
    if (Host.ChangeStorageRoot)
        Host.ChangeStorageRoot(settings::WithTrailingSeparator(*chosen));
    UpdatePathText(GlobalVars.WorkMode);
}

void TFileListForm::setFilter(std::uint8_t filter)
{
    const int kind = GlobalVars.WorkMode;
    if (!isWorkKind(kind))
        return;
    // The filter is stored for the current mode, then the grid is relisted and the buttons updated
    // as in SelectKind.
    GlobalVars.FileFilter.set(static_cast<TWorkMode>(kind), filter);
    ShowKind(kind);
    btnShowAll->setEnabled(filter != settings::ffAll);
    btnShowImage->setEnabled(filter != settings::ffPictures);
    btnShowVideo->setEnabled(filter != settings::ffVideos);
}

void TFileListForm::ShowImages()
{
    setFilter(settings::ffPictures);
}

void TFileListForm::ShowVideos()
{
    setFilter(settings::ffVideos);
}

void TFileListForm::ShowAll()
{
    setFilter(settings::ffAll);
}

// ---- file actions -------------------------------------------------------------------

void TFileListForm::OpenSelected()
{
    // The first file that cannot be opened says why; the rest would only
    // say it again.
    for (int row : imvViewer->SelectedRowsInOrder())
        if (!OpenInDesktop(EntryMediaPath(row), this))
            return;
}

void TFileListForm::CopySelected()
{
    std::vector<std::string> files;
    for (int row : imvViewer->SelectedRowsInOrder()) {
        const std::string media = EntryMediaPath(row);
        const TMediaKind kind = MediaKindOf(media);
        // Rows whose file is neither picture nor video are skipped.
        if (kind == mkOther)
            continue;
        files.push_back(media);
        std::string thumbnail;
        // A video's companion picture goes onto the clipboard right after it, so a paste keeps the
        // pair.
        if (kind == mkVideo && FindCompanionPicture(media, thumbnail))
            files.push_back(thumbnail);
    }
    if (files.empty())
        return;
    // The host's copy takes precedence; otherwise the files go onto the system clipboard from
    // here.
    if (Host.CopyFilesToClipboard)
        Host.CopyFilesToClipboard(files);
    else
        PutFilesOnClipboard(files);
}

void TFileListForm::DeleteSelected()
{
    // Moving to the trash can be undone, so it is done without asking; a
    // delete for good is asked for once.
    std::optional<bool> permanent;
    // Returns whether path is gone. If the trash refuses and the file is still there, the user is
    // asked once for the whole run; the answer is kept in permanent and reused for later files.
    auto remove = [&](const std::string& path) {
        const platform::TrashResult r = platform::moveToTrash(path);
        if (r.ok)
            return true;
        platform::logWarning(kLog, r.error);
        // A file that the trash refused but that is no longer there is counted as not removed.
        if (!present(path))
            return false;
        if (!permanent)
            permanent = confirm(settings::FormatText(LangKey::MSG_MAIN_TRASHREFUSEDFILE,
                                                     {fs::path(path).filename().string()}),
                                settings::Lang(LangKey::MSG_APPLICATION_WARNING));
        std::string error;
        if (*permanent && platform::deletePermanently(path, &error))
            return true;
        if (*permanent)
            platform::logWarning(kLog, error);
        return false;
    };
    std::vector<int> removed;
    for (int row : imvViewer->SelectedRowsInOrder()) {
        const std::string media = EntryMediaPath(row);
        std::string thumbnail;
        const bool video = MediaKindOf(media) == mkVideo;
        // The thumbnail is looked up before the video goes, while it can still be found beside it.
        if (video)
            FindCompanionPicture(media, thumbnail);
        if (!remove(media))
            continue; // the entry and the thumbnail stay: the recording is still there
        removed.push_back(row);
        // The thumbnail goes only after its video and only when it is a different file; its
        // failure is not reported further.
        if (!thumbnail.empty() && thumbnail != media)
            remove(thumbnail);
    }
    // Rows are removed from the highest down, so earlier indices stay valid: removing 2 before 5
    // would move 5 to 4.
    std::sort(removed.rbegin(), removed.rend());
    for (int row : removed)
        imvViewer->Model().Remove(row);
}

void TFileListForm::RenameSelected()
{
    // Only the focused row is renamed, whatever else is selected.
    const int row = imvViewer->FocusedRow();
    if (row < 0)
        return;
    const std::string media = EntryMediaPath(row);
    const std::string caption = EntryCaption(row);
    const TMediaKind kind = MediaKindOf(media);
    if (kind == mkOther)
        return;
    const std::optional<std::string> entered = askName(settings::Lang(LangKey::IDS_RENAME_TITLE), caption);
    // A cancel, or a name differing only in case, does nothing.
    if (!entered || equalIgnoringCase(*entered, caption))
        return;
    const fs::path folder = fs::path(media).parent_path();
    auto fail = [&](const std::string& why) {
        platform::logWarning(kLog, media + " was not renamed to " + *entered + ": " + why);
        message(settings::Lang(LangKey::MSG_RENAME_RENAMEFAILED),
                settings::Lang(LangKey::MSG_APPLICATION_WARNING), false);
    };
    // The name is first checked as typed, so a typed name that already exists is refused even when
    // an extension would be added.
    const fs::path typed = platform::childPath(folder, *entered);
    if (typed.empty())
        return fail(platform::nameProblemText(platform::checkEntryName(*entered)));
    if (present(typed))
        return fail("that name is taken");
    // A file keeps its kind: a name without one of the kind's extensions
    // gets the old extension, so a video never loses its thumbnail.
    std::string name = *entered;
    // Caption "clip.avi" and entered "holiday" give "holiday.avi"; a name that MediaKindOf already
    // puts in the same kind is kept as typed.
    if (MediaKindOf(name) != kind)
        name += lastFour(caption);
    const fs::path target = platform::childPath(folder, name);
    if (target.empty() || present(target))
        return fail(target.empty() ? "the name is too long" : "that name is taken");

    std::string error;
    // A picture is a single file: renamed, then the row's caption and image file follow.
    if (kind == mkPicture) {
        if (!platform::renameNoReplace(media, target, &error))
            return fail(error);
        imvViewer->Model().SetCaption(row, name);
        imvViewer->Model().SetImageFile(row, target.string());
        return;
    }
    std::string oldThumbnail;
    FindCompanionPicture(media, oldThumbnail);
    // The video's new thumbnail name is its new base name with ".jpg": target "/rec/holiday.avi"
    // gives "/rec/holiday.jpg".
    const fs::path newThumbnail = BaseWithoutExtension(target.string()) + ".jpg";
    // The thumbnail's name is checked before the video moves, so a taken name stops the rename
    // with nothing changed.
    if (!oldThumbnail.empty() && present(newThumbnail))
        return fail(newThumbnail.string() + " is taken");
    if (!platform::renameNoReplace(media, target, &error))
        return fail(error);
    if (!oldThumbnail.empty() && !platform::renameNoReplace(oldThumbnail, newThumbnail, &error)) {
        // The thumbnail could not follow: put the video back, so that the
        // two stay a pair.
        std::string undoError;
        if (!platform::renameNoReplace(target, media, &undoError))
            platform::logError(kLog,
                               "the video " + target.string() + " could not be named back: " + undoError);
        return fail(error);
    }
    imvViewer->Model().SetCaption(row, name);
    // The row shows the new thumbnail, or the video itself when it had none.
    imvViewer->Model().SetImageFile(row, oldThumbnail.empty() ? target.string() : newThumbnail.string());
}

// ---- grid events -------------------------------------------------------------------

void TFileListForm::imvViewerClick()
{
    // A single click acts only in file-browse mode.
    if (GlobalVars.WorkMode != settings::wmFileBrowse)
        return;
    const std::vector<int> rows = imvViewer->SelectedRowsInOrder();
    if (rows.empty())
        return; // a click on empty space
    // The first selected row in order is the file shown.
    const std::string media = EntryMediaPath(rows.front());
    if (Host.ShowFile)
        Host.ShowFile(media, MediaKindOf(media) == mkVideo);
}

void TFileListForm::imvViewerDblClick()
{
    const TWorkMode mode = GlobalVars.WorkMode;
    // In file-browse mode the host plays the selection; other work kinds except home open it with
    // the desktop's program.
    if (mode == settings::wmFileBrowse) {
        if (Host.PlaySelectedFiles)
            Host.PlaySelectedFiles();
    } else if (mode != settings::wmHome && isWorkKind(mode)) {
        OpenSelected();
    }
}

void TFileListForm::imvViewerMouseUp(int row, const QPoint& globalPos)
{
    const int selected = imvViewer->SelectedCount();
    if (selected == 0)
        return;
    // A right click keeps a multiple selection when it lands on one of its rows; otherwise only
    // the clicked row stays selected.
    if (selected == 1 || !imvViewer->IsRowSelected(row))
        imvViewer->SelectOnly(row);
    if (Host.ShowFileMenu)
        Host.ShowFileMenu(globalPos);
}

void TFileListForm::imvViewerImageSelect()
{
    // Every selection change is passed on; the host decides what a preview shows.
    if (Host.PreviewSingleSelection)
        Host.PreviewSingleSelection();
}

// ---- the grid ----------------------------------------------------------------------

void TFileListForm::AppendEntry(const std::string& imageFile, const std::string& caption)
{
    imvViewer->Model().Append(imageFile, caption);
}

void TFileListForm::RemoveEntriesFor(const std::string& mediaPath)
{
    // Walks from the last row down, so a removal does not shift rows still to be checked.
    for (int row = EntryCount(); row-- > 0;)
        if (EntryMediaPath(row) == mediaPath)
            imvViewer->Model().Remove(row);
}

void TFileListForm::ClearGrid()
{
    imvViewer->Model().Clear();
}

void TFileListForm::ScrollToEnd()
{
    imvViewer->scrollToBottom();
}

int TFileListForm::EntryCount() const
{
    return imvViewer->Model().rowCount();
}

std::string TFileListForm::EntryImageFile(int index) const
{
    // At returns null for an index outside the grid, which gives an empty string.
    const ThumbnailModel::Entry* entry = imvViewer->Model().At(index);
    return entry ? entry->imageFile : std::string();
}

std::string TFileListForm::EntryCaption(int index) const
{
    const ThumbnailModel::Entry* entry = imvViewer->Model().At(index);
    return entry ? entry->caption : std::string();
}

std::string TFileListForm::EntryMediaPath(int index) const
{
    const ThumbnailModel::Entry* entry = imvViewer->Model().At(index);
    if (!entry)
        return {};
    // Thumbnail "/rec/clip.jpg" with caption "clip.avi" gives "/rec/clip.avi"; for a video without
    // a thumbnail the image file is the video, so this gives the video again.
    return (fs::path(entry->imageFile).parent_path() / entry->caption).string();
}

void TFileListForm::btnMinClick()
{
    // The host's minimise takes precedence over minimising only this window. Either way the host
    // is then told the list is visible.
    if (Host.MinimizeApplication)
        Host.MinimizeApplication();
    else
        showMinimized();
    if (Host.SetFileListVisible)
        Host.SetFileListVisible(true);
}

void TFileListForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Placed as on the main window: from the right edge.
    lblTitle->setGeometry(14, 5, std::max(0, width() - 14 - 60), 20);
    btnMin->move(width() - 52, 6);
    btnClose->move(width() - 28, 6);
}

void TFileListForm::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The main window's title band over the grid's light face.
    painter.fillRect(rect(), QColor(213, 220, 225));
    QLinearGradient band(0, 0, 0, kTitleHeight);
    band.setColorAt(0, QColor(70, 82, 100));
    band.setColorAt(1, QColor(46, 54, 68));
    painter.fillRect(QRect(0, 0, width(), kTitleHeight), band);
    painter.setPen(QColor(30, 34, 42));
    // The rectangle is shrunk by one, so the frame's right and bottom lines fall inside the
    // widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TFileListForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Every show, however it comes, reports the list as visible to the host.
    if (Host.SetFileListVisible)
        Host.SetFileListVisible(true);
}

void TFileListForm::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // Closing reports the list as hidden; QWidget's own handling runs first.
    if (Host.SetFileListVisible)
        Host.SetFileListVisible(false);
}

} // namespace quorvid::app
