#pragma once
// TFileListForm: the file browser beside the main window: the folder combo,
// the thumbnail grid of the current mode's pictures and recordings under the
// thumbnail rule, the folder and filter buttons and the kind menu.
//
// Here are the parts the main window drives (listing a kind, appending an
// entry after a recording, the path text, the button states); the folder
// commands, file actions and its own skin come with the file browser's own
// work.

#include "settings/Globals.h"

#include <QWidget>

#include <string>

class QAction;
class QComboBox;
class QLineEdit;
class QListWidget;
class QMenu;

namespace quorvid::app {

class TArButton;

class TFileListForm : public QWidget {
    Q_OBJECT
public:
    explicit TFileListForm(QWidget* owner);
    ~TFileListForm() override;

    QComboBox* cmbPath = nullptr;
    TArButton* btnSelectPath = nullptr;
    TArButton* btnNewPath = nullptr;
    TArButton* btnRenamePath = nullptr;
    TArButton* btnDeletePath = nullptr;
    TArButton* btnShowAll = nullptr;
    TArButton* btnShowImage = nullptr;
    TArButton* btnShowVideo = nullptr;
    QLineEdit* txtStoragePath = nullptr;
    QListWidget* imvViewer = nullptr;
    QMenu* pmSelectDeviceType = nullptr;
    QAction* mniSelect_DV = nullptr;
    QAction* mniSelect_TV = nullptr;
    QAction* mniSelect_OD = nullptr;
    QAction* mniSelect_SR = nullptr;

    // Clears the grid and lists the kind's folder under its filter.
    void ShowKind(int kind);
    void AddFolderFiles(int filter, const std::string& folder, bool recursive);
    // The folder shown for a kind.
    void UpdatePathText(int kind);
    // Thumbnail grid: an entry whose picture is loaded from imageFile and
    // whose caption is the media file's name.
    void AppendEntry(const std::string& imageFile, const std::string& caption);
    void ClearGrid();
    void ScrollToEnd();
    int EntryCount() const;
    std::string EntryImageFile(int index) const;
    std::string EntryCaption(int index) const;
    // Grid look set at start-up: thumbnail cells of the given size.
    void SetThumbnailSize(int width, int height);
    void ApplyLanguage();
};

} // namespace quorvid::app
