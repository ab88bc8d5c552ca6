#pragma once
// Text needs a QGuiApplication (fonts come from its platform). Tests call
// this on the main thread before they draw; CTest runs them offscreen.

#include <QGuiApplication>

namespace quorvid::test {

inline void EnsureGuiApplication()
{
    if (QGuiApplication::instance())
        return;
    static int Argc = 1;
    static char Name[] = "orvex_frames_test";
    static char* Argv[] = {Name, nullptr};
    static QGuiApplication App(Argc, Argv);
}

} // namespace quorvid::test
