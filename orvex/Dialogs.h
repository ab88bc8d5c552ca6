// The engine's dialogs: a media element's property page, the compressors'
// dialogs, the stream-format page of a capture device, the audio source's
// level and input, and the video device's own pages (its crossbar's video
// and sound routing, its TV tuner and its analog video decoder) in a frame
// of tabs. All are modal Qt dialogs on the GUI thread. While one is open the
// busy cursor is hidden and the engine's queued graph tasks wait, so nothing
// rebuilds the graph under the dialog behind its back.
//
// Every dialog's widgets carry object names (a property page: the property
// names; the others as listed at each class), so tests and callers can find
// them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>

#include "platform/media/PropertySheet.h"

class QComboBox;
class QSlider;
class QTabWidget;
class QSpinBox;
class QDoubleSpinBox;

namespace quorvid::orvex {

class TOrvexEngine;

// The busy cursor while the engine builds: counted process-wide, shown on the
// first and taken away with the last. The shapes are the engine's
// BusyCursor and NormalCursor: the application's cursor is BusyCursor while
// busy (none when it is the arrow, the default), and afterwards NormalCursor
// (the widgets' own cursors when that is the arrow). GUI thread only;
// elsewhere it does nothing (and says so in the log), since the cursor
// belongs to the GUI.
class TBusyCursor {
public:
    explicit TBusyCursor(const TOrvexEngine& Engine);
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
    static int Depth();

private:
    const TOrvexEngine* Engine_ = nullptr;
};

// How a modal dialog runs: exec() unless a runner is installed (tests answer
// dialogs through it). The runner gets the dialog ready to show and returns
// its result code.
using TDialogRunner = std::function<int(QDialog&)>;
void SetDialogRunner(TDialogRunner Runner);
// Runs Dialog modally for Engine: the busy cursor is hidden and the engine's
// graph tasks wait while it is open.
int RunEngineDialog(TOrvexEngine& Engine, QDialog& Dialog);

// A property page over a sheet: one editor per property, named after it.
// Accepting writes the editors back into the sheet.
class TPropertyPageDialog : public QDialog {
public:
    TPropertyPageDialog(platform::media::PropertySheet& Sheet, const QString& Title,
                        QWidget* Parent = nullptr);
    void accept() override;

private:
    platform::media::PropertySheet& Sheet_;
    std::vector<std::pair<std::string, QWidget*>> Editors_;
};

// The stream format of a capture device: "size" and "subtype" (combo boxes
// over the device's lists) and "frameRate" (frames per second).
class TStreamFormatDialog : public QDialog {
public:
    TStreamFormatDialog(const std::vector<std::string>& Sizes, const std::vector<std::string>& Subtypes,
                        int SizeIndex, int SubtypeIndex, double FrameRate, QWidget* Parent = nullptr);
    int SizeIndex() const;
    int SubtypeIndex() const;
    double FrameRate() const;

private:
    QComboBox* Size_ = nullptr;
    QComboBox* Subtype_ = nullptr;
    QDoubleSpinBox* Rate_ = nullptr;
};

// An audio source's capture: "input" (combo box) and "level" (0..65535).
class TAudioSourceDialog : public QDialog {
public:
    TAudioSourceDialog(const std::vector<std::string>& Inputs, int Input, int Level,
                       QWidget* Parent = nullptr);
    int Input() const;
    int Level() const;

private:
    QComboBox* Input_ = nullptr;
    QSlider* Level_ = nullptr;
};

// One page of a property frame: it shows what its device does now
// (Refresh) and hands the device what the user changed on it (Apply).
class TPropertyPage : public QWidget {
public:
    using QWidget::QWidget;
    virtual void Refresh() = 0;
    virtual void Apply() = 0;
};

// Pages in tabs ("pages") with OK, Cancel and Apply ("buttons"). Apply hands
// every page's changes to its device and then lets every page show the
// device again, so the user sees what the device took; the routine that
// shows the frame does the same after OK.
class TPropertyFrame : public QDialog {
public:
    explicit TPropertyFrame(const QString& Title, QWidget* Parent = nullptr);
    // The frame takes the page.
    void AddPage(TPropertyPage* Page, const QString& Title);
    int PageCount() const { return int(Pages_.size()); }
    void ApplyPages();
    // Apply or OK handed changes over at least once.
    bool Applied() const { return Applied_; }

private:
    QTabWidget* Tabs_ = nullptr;
    std::vector<TPropertyPage*> Pages_;
    bool Applied_ = false;
};

// A compressor's stored state (the name=value text of its page) under the
// key of its list entry. Loading starts from the defaults; Rejected gets the
// stored lines the encoder cannot take.
std::string CompressorStateKey(int ListKind, int Index);
bool LoadCompressorSheet(platform::media::PropertySheet& Sheet, int ListKind, int Index,
                         std::vector<std::pair<std::string, std::string>>* Rejected = nullptr);
bool SaveCompressorSheet(platform::media::PropertySheet& Sheet, int ListKind, int Index);

} // namespace quorvid::orvex
