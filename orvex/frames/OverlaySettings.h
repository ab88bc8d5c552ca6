// The overlay settings the frame callback draws with, published whole.
//
// The GUI thread changes them (the component's property setters); the
// streaming thread reads them once per frame. Each change builds a new
// immutable TOverlaySettings and publishes the pointer to it, so a frame
// always sees one consistent set (template, font, rectangle and colours
// together), a change never waits for a frame, and no change is ever
// dropped: two changes in a row, or from two threads, both land.
//
// The pointer itself is copied and replaced under a lock held for just that
// copy. GCC 12's std::atomic<std::shared_ptr> does the same with a spin bit
// but releases it with a relaxed store, which is a data race by the memory
// model (ThreadSanitizer reports it).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPen>

#include "orvex/frames/CaptureTypes.h"
#include "orvex/frames/TextOverlayTemplate.h"

namespace quorvid::orvex {

// The template text the component holds at construction. It is stored but
// not parsed: no text is drawn until a template is set.
extern const char* const kDefaultTextOverlayString;

// A shape control's drawing attributes, copied so that the streaming thread
// never touches a widget.
struct TShapeOverlay {
    TShapeType Shape = stRectangle;
    int Left = 0;
    int Top = 0;
    int Width = 65;
    int Height = 65;
    QPen Pen{Qt::black, 1};
    QBrush Brush{Qt::white};
};

struct TOverlaySettings {
    bool TextEnabled = false;
    int TextLeft = 0;
    int TextTop = 0;
    int TextRight = 320;
    TTextOverlayAlign TextAlign = tf_Left;
    bool TextTransparent = true;
    QColor TextBkColor{255, 255, 255};
    QFont TextFont;
    QColor TextFontColor{0, 255, 255};
    // The template as last set, and its parse (null until one is set).
    std::string TemplateText = kDefaultTextOverlayString;
    std::shared_ptr<const TTextOverlayTemplate> Template;
    TCustomTexts CustomTexts;

    bool ShapeEnabled = false;
    std::optional<TShapeOverlay> Shape;
};

// A colour as the component's properties store it (0x00BBGGRR); the top byte
// is not a colour and is ignored.
QColor ColorFromTColor(std::uint32_t Color);

class TOverlaySettingsPublisher {
public:
    TOverlaySettingsPublisher();

    // The settings in force; any thread. Keep the pointer for the whole frame.
    std::shared_ptr<const TOverlaySettings> Current() const
    {
        std::lock_guard<std::mutex> Lock(PointerMutex);
        return Current_;
    }

    // Applies Change to a copy of the current settings and publishes the
    // copy. Changes are applied one at a time, in call order.
    void Update(const std::function<void(TOverlaySettings&)>& Change);

    // Parses Text (outside the writers' lock) and publishes it with its parse.
    void SetTemplateText(std::string_view Text);
    // The custom texts have no property in the component; the application
    // may fill them here. Indices outside 0..9 are ignored.
    void SetCustomText(int Index, std::string Text);

private:
    std::shared_ptr<const TOverlaySettings> Current_;
    mutable std::mutex PointerMutex; // guards Current_ only
    std::mutex WriteMutex;           // one change at a time
};

} // namespace quorvid::orvex
