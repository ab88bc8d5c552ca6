/*
 * Holds the default template text, the colour conversion and the publisher's copy-on-write
 * changes. Each change copies the settings in force under the writers' lock and applies the
 * caller's edit to that copy. It then swaps the new pointer in under the short pointer lock, so
 * readers holding the old pointer keep a complete, unchanged set.
 */
#include "orvex/frames/OverlaySettings.h"

namespace quorvid::orvex {

const char* const kDefaultTextOverlayString = "Note: the date/time formats \r\n"
                                              "can be easily modified.\r\n"
                                              "\r\n"
                                              "system date/time: %sys_time[dd/mm/yy hh:nn:ss]%\r\n"
                                              "DV time code: %time_code%\r\n"
                                              "DV date/time: %dv_time[dd/mm/yy hh:nn:ss]%\r\n"
                                              "frame count: %frame_count%\r\n"
                                              "time (full): %time_full%\r\n"
                                              "time (sec): %time_sec%\r\n"
                                              "time (ns): %time_100ns%";

QColor ColorFromTColor(std::uint32_t Color)
{
    // The low byte is red, the next green, the third blue; for example 0x00FF8000 gives red 0,
    // green 128, blue 255.
    return QColor(static_cast<int>(Color & 0xFF), static_cast<int>((Color >> 8) & 0xFF),
                  static_cast<int>((Color >> 16) & 0xFF));
}

TOverlaySettingsPublisher::TOverlaySettingsPublisher() : Current_(std::make_shared<const TOverlaySettings>())
{
}

void TOverlaySettingsPublisher::Update(const std::function<void(TOverlaySettings&)>& Change)
{
    std::lock_guard<std::mutex> Lock(WriteMutex);
    // The copy is taken inside the writers' lock, so each change starts from the result of the one
    // before it and two quick changes cannot both start from the same old set and lose one.
    auto Next = std::make_shared<TOverlaySettings>(*Current());
    Change(*Next);
    std::shared_ptr<const TOverlaySettings> Published = std::move(Next);
    {
        std::lock_guard<std::mutex> PointerLock(PointerMutex);
        Current_.swap(Published);
    }
    // The previous settings go here, outside the pointer lock (or later, with
    // the last frame that still holds them).
}

void TOverlaySettingsPublisher::SetTemplateText(std::string_view Text)
{
    std::shared_ptr<const TTextOverlayTemplate> Parsed = TTextOverlayTemplate::Parse(Text);
    Update([&](TOverlaySettings& S) {
        // The text must be read from Parsed before the next line moves it out; swapping the two
        // lines would dereference an empty pointer.
        S.TemplateText = Parsed->Text();
        S.Template = std::move(Parsed);
    });
}

void TOverlaySettingsPublisher::SetCustomText(int Index, std::string Text)
{
    // Rejecting the index before Update means a bad index publishes nothing, not even an unchanged
    // copy.
    if (Index < 0 || Index >= kCustomTextCount)
        return;
    Update([&](TOverlaySettings& S) { S.CustomTexts[static_cast<size_t>(Index)] = std::move(Text); });
}

} // namespace quorvid::orvex
