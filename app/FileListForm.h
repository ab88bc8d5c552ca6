#pragma once
// TFileListForm: the file browser beside the main window: the folder combo,
// the thumbnail grid of the current mode's pictures and recordings under the
// thumbnail rule, the folder and filter buttons, the kind menu, and the file
// actions the main window's file menu calls.
//
// Listing is synchronous and opens no picture: entries are sorted by name
// (case-insensitively), "All" walks the sub-folders without following
// folder links, and the thumbnails arrive from the grid's workers.
//
// Every path is raw bytes; a name that is not UTF-8 is shown as lossy text
// but every operation uses its own bytes. Folder commands only ever touch a
// direct child of the mode's root, refuse a folder a recording goes into,
// and deleting moves to the trash (asking first, in every mode). Files are
// renamed without replacing anything, and a video's thumbnail follows it.
//
// A skinned tool window of its own: no window manager's frame; its title
// drags it, its buttons minimise the program and close it, and its magnet
// snaps it to the work area's edges and to the main window after a move.
//
// What the browser needs of the main window comes through TFileListHost;
// the boxes and the name dialog go through hooks tests can answer.

#include "settings/Globals.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;

namespace quorvid::app {

class TArButton;
class TFormMagnet;
class ThumbnailGrid;

// The main window's side of the browser. Unset members do nothing.
struct TFileListHost {
    // Browse mode: double click and Enter play the selection in order.
    std::function<void()> PlaySelectedFiles;
    // An entry was selected.
    std::function<void()> PreviewSingleSelection;
    // Browse mode: a click shows the clicked file (a video waits paused at
    // its start, a picture is shown).
    std::function<void(const std::string& mediaPath, bool isVideo)> ShowFile;
    // The file menu at a screen position.
    std::function<void(const QPoint& globalPos)> ShowFileMenu;
    // Copies files for a file manager; unset: the browser's own clipboard lists.
    std::function<void(const std::vector<std::string>& files)> CopyFilesToClipboard;
    // Where the capture component records (modes 0 to 3).
    std::function<void(const std::string& folder)> SetStoragePath;
    // A new storage root chosen in the browser.
    std::function<void(const std::string& folder)> ChangeStorageRoot;
    // The folder a recording is going into right now; empty: none.
    std::function<std::string()> RecordingFolder;
    // The browser was shown or closed.
    std::function<void(bool visible)> SetFileListVisible;
    // Minimises the program (the browser's minimise button).
    std::function<void()> MinimizeApplication;
};

// Puts the files on the clipboard as text/uri-list,
// x-special/gnome-copied-files and text/plain. Nothing for an empty list.
void PutFilesOnClipboard(const std::vector<std::string>& files);

class TFileListForm : public QWidget {
    Q_OBJECT
public:
    // workers: thumbnail decoding threads (0: one a core).
    explicit TFileListForm(QWidget* owner, int workers = 0);
    ~TFileListForm() override;

    QLabel* lblTitle = nullptr; // drags the window
    TArButton* btnMin = nullptr;
    TArButton* btnClose = nullptr;
    TFormMagnet* FormMagnet1 = nullptr;
    QComboBox* cmbPath = nullptr;
    TArButton* btnSelectPath = nullptr;
    TArButton* btnNewPath = nullptr;
    TArButton* btnRenamePath = nullptr;
    TArButton* btnDeletePath = nullptr;
    TArButton* btnBrowse = nullptr;
    TArButton* btnShowAll = nullptr;
    TArButton* btnShowImage = nullptr;
    TArButton* btnShowVideo = nullptr;
    QLineEdit* txtStoragePath = nullptr;
    ThumbnailGrid* imvViewer = nullptr;
    QMenu* pmSelectDeviceType = nullptr;
    QAction* mniSelect_DV = nullptr;
    QAction* mniSelect_TV = nullptr;
    QAction* mniSelect_OD = nullptr;
    QAction* mniSelect_SR = nullptr;

    TFileListHost Host;
    // The name dialog: (caption, proposed name) -> the name, or nothing for
    // Cancel. Unset: TfrmRename, modal.
    std::function<std::optional<std::string>(const std::string& caption, const std::string& name)> AskName;
    // The storage-root picker: the chosen folder, or nothing. Unset: the
    // toolkit's folder dialog.
    std::function<std::optional<std::string>(const std::string& title)> ChooseFolder;

    // ---- listing ----------------------------------------------------------------
    // Clears the grid and lists the kind's folder under its filter.
    void ShowKind(int kind);
    void AddFolderFiles(int filter, const std::string& folder, bool recursive);
    // Browse mode: shows the media of a capture kind (0, 1, 2 or 4).
    void SelectKind(int kind);
    void FillFolderCombo(int kind);
    // The folder shown for a kind.
    void UpdatePathText(int kind);
    // The combo's choice: the mode's folder index and current folder.
    void cmbPathChange();

    // ---- folders and filters ------------------------------------------------------
    void NewFolder();
    void RenameFolder();
    void DeleteFolder();
    void btnBrowseClick();
    void ShowImages();
    void ShowVideos();
    void ShowAll();

    // ---- file actions on the selected entries ---------------------------------------
    void OpenSelected();
    void CopySelected();
    void DeleteSelected();
    void RenameSelected();

    // ---- grid events --------------------------------------------------------------
    void imvViewerClick();
    void imvViewerDblClick();
    void imvViewerMouseUp(int row, const QPoint& globalPos);
    void imvViewerImageSelect();

    // ---- the grid ----------------------------------------------------------------
    // An entry whose picture is loaded from imageFile and whose caption is
    // the media file's name.
    void AppendEntry(const std::string& imageFile, const std::string& caption);
    // Takes out the entries of a media file that was renamed or removed
    // behind the list's back (a recording listed while it ran, then named).
    void RemoveEntriesFor(const std::string& mediaPath);
    void ClearGrid();
    void ScrollToEnd();
    int EntryCount() const;
    std::string EntryImageFile(int index) const;
    std::string EntryCaption(int index) const;
    // The media file an entry stands for: its image file's folder + its caption.
    std::string EntryMediaPath(int index) const;
    // Grid look set at start-up: thumbnail cells of the given size.
    void SetThumbnailSize(int width, int height);
    void ApplyLanguage();

    // ---- the window ----------------------------------------------------------------
    // Minimises the program; the browser comes back with it.
    void btnMinClick();
    void btnCloseClick() { close(); }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::optional<std::string> askName(const std::string& caption, const std::string& name);
    bool confirm(const std::string& text, const std::string& caption);
    void message(const std::string& text, const std::string& caption, bool error);
    std::string comboFolderName(int index) const;
    bool folderInUse(const std::string& folder) const;
    void setFilter(std::uint8_t filter);
    void addFolderFiles(int filter, const std::string& folder, bool recursive, int depth,
                        std::vector<std::pair<std::string, std::string>>& out);
};

} // namespace quorvid::app
