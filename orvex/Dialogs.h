// The engine's dialogs: a media element's property page, the compressors'
// dialogs, the stream-format page of a capture device, the audio source's
// level and input and the video source's inputs and standards. All are modal
// Qt dialogs on the GUI thread. While one is open the busy cursor is hidden
// and the engine's queued graph tasks wait, so nothing rebuilds the graph
// under the dialog.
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
class QSpinBox;
class QDoubleSpinBox;

namespace quorvid::orvex {

class TOrvexEngine;

// The busy cursor while the engine builds: counted process-wide, shown on the
// first and restored with the last. GUI thread only; elsewhere it does
// nothing (and says so in the log), since the cursor belongs to the GUI.
class TBusyCursor {
public:
    TBusyCursor();
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
    static int Depth();

private:
    bool Counted_ = false;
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

// A video source's "input" and analog "standard" (combo boxes; a list that
// is empty leaves its box disabled).
class TVideoSourceDialog : public QDialog {
public:
    TVideoSourceDialog(const std::vector<std::string>& Inputs, int Input,
                       const std::vector<std::string>& Standards, int Standard, QWidget* Parent = nullptr);
    int Input() const;
    int Standard() const;

private:
    QComboBox* Input_ = nullptr;
    QComboBox* Standard_ = nullptr;
};

// A compressor's stored state (the name=value text of its page) under the
// key of its list entry. Loading starts from the defaults; Rejected gets the
// stored lines the encoder cannot take.
std::string CompressorStateKey(int ListKind, int Index);
bool LoadCompressorSheet(platform::media::PropertySheet& Sheet, int ListKind, int Index,
                         std::vector<std::pair<std::string, std::string>>* Rejected = nullptr);
bool SaveCompressorSheet(platform::media::PropertySheet& Sheet, int ListKind, int Index);

} // namespace quorvid::orvex
