// TfrmMain's file commands (open, copy, delete, rename, refresh) and the
// host side of the file browser.

#include "app/FileListForm.h"
#include "app/MainUnit.h"
#include "app/TraviskWrapper.h"

#include <QAction>
#include <QMenu>

#include <filesystem>

namespace quorvid::app {

namespace fs = std::filesystem;
using settings::GlobalVars;

void TfrmMain::ActionOpenExecute()
{
    // Each file command does nothing until a browser exists; the browser acts on its own
    // selection.
    if (FileListForm)
        FileListForm->OpenSelected();
}

void TfrmMain::ActionCopyExecute()
{
    if (FileListForm)
        FileListForm->CopySelected();
}

void TfrmMain::ActionDeleteExecute()
{
    if (FileListForm)
        FileListForm->DeleteSelected();
}

void TfrmMain::ActionRenameExecute()
{
    // Renaming is refused in the home mode, even with a browser present.
    if (FileListForm && GlobalVars.WorkMode != settings::wmHome)
        FileListForm->RenameSelected();
}

void TfrmMain::ActionRefreshExecute()
{
    // Refresh goes through RefreshFileList rather than the browser pointer, so no browser check is
    // made here.
    RefreshFileList();
}

void TfrmMain::CopyFilesToClipboard(const std::vector<std::string>& Files)
{
    PutFilesOnClipboard(Files);
}

// Answers the folder the current recording writes to: the component's storage path while a device
// recording is pending, else the folder of Travisk's file while a screen recording runs or is
// stopping (a FileName of /v/rec.avi gives /v), else an empty string.
std::string TfrmMain::RecordingFolder() const
{
    if (orvex_ && DeviceRecordingPending())
        return orvex_->StoragePath();
    if ((GlobalVars.ScreenRecording || ScreenRecordingStopping()) && Travisk)
        return fs::path(Travisk->FileName).parent_path().string();
    return {};
}

void TfrmMain::BindFileListForm()
{
    // Without a browser nothing is bound, not even the keys and connections below.
    if (!FileListForm)
        return;
    TFileListHost& host = FileListForm->Host;
    // The browser reaches the window only through these host callbacks, each capturing this
    // window.
    host.CopyFilesToClipboard = [this](const std::vector<std::string>& files) {
        CopyFilesToClipboard(files);
    };
    host.ShowFileMenu = [this](const QPoint& pos) { mnuFile->popup(pos); };
    host.SetStoragePath = [this](const std::string& folder) { orvex_->SetStoragePath(folder); };
    host.ChangeStorageRoot = [this](const std::string& folder) { ChangeStorageRoot(folder); };
    host.RecordingFolder = [this] { return RecordingFolder(); };
    host.SetFileListVisible = [this](bool visible) { FileListVisible = visible; };
    host.MinimizeApplication = [this] { btnMinClick(); };

    // The keys of the file commands work in this window and in the browser.
    const QList<QAction*> keyed = {ActionOpen,   ActionCopy, ActionDelete,
                                   ActionRename, ActionPlay, ActionRefresh};
    addActions(keyed);
    FileListForm->addActions(keyed);
    connect(ActionOpen, &QAction::triggered, this, [this] { ActionOpenExecute(); });
    connect(ActionCopy, &QAction::triggered, this, [this] { ActionCopyExecute(); });
    connect(ActionDelete, &QAction::triggered, this, [this] { ActionDeleteExecute(); });
    connect(ActionRename, &QAction::triggered, this, [this] { ActionRenameExecute(); });
    connect(ActionRefresh, &QAction::triggered, this, [this] { ActionRefreshExecute(); });
    // Menu items fire the same actions, so a menu click, a key press in either window and a direct
    // trigger all run one handler.
    connect(mniFile_Open, &QAction::triggered, ActionOpen, &QAction::trigger);
    connect(mniFile_Copy, &QAction::triggered, ActionCopy, &QAction::trigger);
    connect(mniFile_Delete, &QAction::triggered, ActionDelete, &QAction::trigger);
    connect(mniFile_Rename, &QAction::triggered, ActionRename, &QAction::trigger);
    connect(mniFile_Refresh, &QAction::triggered, ActionRefresh, &QAction::trigger);
}

} // namespace quorvid::app
