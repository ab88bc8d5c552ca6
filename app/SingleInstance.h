#pragma once
// One program instance per state folder: the first holds an exclusive lock
// on a file there for its whole life and listens on a local socket beside
// it; a second start finds the lock taken, asks the first to raise its
// window and exits before it touches any file.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

class QSocketNotifier;

namespace quorvid::app {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Outcome { First, AnotherRuns, Failed };

    // Takes the lock in stateFolder (which must exist). AnotherRuns: the
    // running instance was asked to raise its window.
    static Outcome Acquire(const std::string& stateFolder, std::unique_ptr<SingleInstance>& instance,
                           std::string& error);
    ~SingleInstance() override;

    // The window raised when another start asks.
    void SetWindow(QWidget* window) { window_ = window; }

    static std::string LockFileOf(const std::string& stateFolder);
    static std::string SocketOf(const std::string& stateFolder);

private:
    SingleInstance(int lockFd, std::string socketPath);
    void listen();
    void raiseWindow();

    int lockFd_ = -1;
    std::string socketPath_;
    int serverFd_ = -1;
    QSocketNotifier* incoming_ = nullptr;
    QPointer<QWidget> window_;
    bool raiseRequested_ = false;
};

} // namespace quorvid::app
