#pragma once

#include <QObject>

#include <string>

class QLocalServer;

// One monitor per program folder. The first start holds a lock on a file in the folder (the
// kernel lets go of it when the process ends, however it ends) and listens on a local socket
// named after the folder's canonical path; a later start finds the lock taken and may ask the
// first, through that socket, to show its window.
class InstanceGuard : public QObject {
    Q_OBJECT
public:
    static constexpr const char* LOCK_FILE = "Quorvil.lock";

    // Tries to take the folder's lock.
    explicit InstanceGuard(const std::string& programFolder, QObject* parent = nullptr);
    ~InstanceGuard() override;
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // False when another process holds the folder's lock. A folder where no lock can be kept
    // (a file system without locks, say) does not keep the program from running.
    bool IsFirst() const { return m_lockFd >= 0 || !m_otherHoldsLock; }

    // The first start: answers later starts' requests from now on.
    void Listen();

    // A later start: asks the running one to show its window; false when it cannot be reached
    // (another user's instance on a shared folder, say). The running one may have taken its
    // lock only a moment ago on a busy machine, so it is given a few seconds to listen.
    bool AskToShow(int timeoutMs = 3000) const;

    // The socket's name: the runtime folder's socket for this program folder.
    static QString ServerName(const std::string& programFolder);

signals:
    void ShowRequested();

private:
    std::string m_folder;
    int m_lockFd = -1;
    bool m_otherHoldsLock = false;
    QLocalServer* m_server = nullptr;
};
