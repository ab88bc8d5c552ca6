// The start-up's stages as info lines (QUORVID_LOG=app=info), each with the
// time since the one before, for the start-up benchmark.
#pragma once

#include "platform/log/Log.h"

#include <QElapsedTimer>
#include <QString>

#include <string>

namespace quorvid::app {

class StartUpStage {
public:
    StartUpStage() { since_.start(); }
    void operator()(const char* what)
    {
        static const platform::LogCategory log{"app"};
        platform::logInfo(log, std::string("start-up: ") + what + " " +
                                   QString::number(since_.nsecsElapsed() / 1e6, 'f', 1).toStdString() +
                                   " ms");
        since_.restart();
    }

private:
    QElapsedTimer since_;
};

} // namespace quorvid::app
