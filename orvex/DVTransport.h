#pragma once
// What the engine keeps of a DV camcorder's tape transport
// (TOrvexEngine::DVTransport, made with the engine): the reader whose
// thread keeps the deck's mode fresh for the task worker's poll. The
// transport's code, the reader's class included, is in DVTransport.cpp.

#include <memory>
#include <mutex>

namespace quorvid::orvex {

class TTapeModeReader;

struct TDVTransportState {
    // Swapped on the GUI thread (a build on the camcorder starts a reader,
    // the source side's release ends it); read by the task worker's poll.
    // A reader swapped out is let go outside the lock, as its thread ends
    // there.
    std::mutex ReaderMutex;
    std::shared_ptr<TTapeModeReader> ModeReader; // under ReaderMutex
};

} // namespace quorvid::orvex
