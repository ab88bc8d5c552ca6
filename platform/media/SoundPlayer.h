#pragma once
// The alarm sound player: one sound file at a time through GStreamer's
// playbin, which finds the decoder by the file's content (WAV through
// wavparse, MP3 through mpegaudioparse and mpg123audiodec, MIDI through
// midiparse and fluiddec with the system's General MIDI sound font).
//
// The player belongs to one thread (the GUI thread). The end of a sound and
// errors are noted on GStreamer's threads and the owner is told, from there,
// that events wait (post yourself an event and return); the owner takes them
// on its own thread with TakeEvents, which also closes a finished sound.
//
// No GStreamer type appears here.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace quorvid::platform::media {

struct SoundEvent {
    enum class Kind {
        Finished, // the sound played to its end
        Failed,   // it could not be decoded or played (text says why)
    };
    Kind kind = Kind::Finished;
    std::string file;
    std::string text;
};

class SoundEventListener {
public:
    virtual ~SoundEventListener() = default;
    // From any thread: events wait. Hand the notice to your own thread and return.
    virtual void soundEventsPending() noexcept = 0;
};

// Where the sound goes: an element factory name (no pipeline text is ever
// parsed), and whether it plays in real time.
struct SoundOutput {
    std::string audioSink = "autoaudiosink";
    bool sync = true;
};

class SoundPlayer {
public:
    explicit SoundPlayer(SoundOutput output = {}, std::weak_ptr<SoundEventListener> listener = {});
    ~SoundPlayer();
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    void SetFileName(const std::string& file) { fileName_ = file; }
    const std::string& FileName() const { return fileName_; }

    // Opens FileName and plays it from the start (a sound still playing is
    // stopped first). False, with the reason, when the file is missing, not a
    // regular readable file, or the player cannot be built; a file that turns
    // out not to be a sound reports Failed through the events.
    bool Play(std::string* error = nullptr);
    // Stops and closes the sound (nothing when none plays).
    void Stop();
    // True from Play until the sound ended, failed or was stopped.
    bool Playing() const;

    std::vector<SoundEvent> TakeEvents();

    struct State;

private:
    SoundOutput output_;
    std::string fileName_;
    std::shared_ptr<State> state_;
    void* playbin_ = nullptr;
    bool started_ = false;
};

} // namespace quorvid::platform::media
