#pragma once

#include "platform/ControlSocket.h"

#include <QObject>

#include <string>

// One monitor per program folder. The first start holds a lock on a file in the folder (the
// kernel lets go of it when the process ends, however it ends) and listens on this user's
// control socket for the folder; a later start finds the lock taken and asks the first, through
// that socket.
class InstanceGuard : public QObject {
    Q_OBJECT
public:
    static constexpr const char* LOCK_FILE = "Quorvil.lock";

    // Tries to take the folder's lock.
    explicit InstanceGuard(const std::string& programFolder, QObject* parent = nullptr);
    ~InstanceGuard() override;
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // False when another process holds the folder's lock, or the lock file is one this user
    // cannot open, a symlink or not a regular file at all (a FIFO, a device, a folder: refused
    // without opening it, so never waited on); then it may be another user's doing, and no
    // monitor starts beside it.
    // A folder where no lock can be kept (a file system without locks, say) does not keep the
    // program from running.
    bool IsFirst() const { return m_lockFd >= 0 || !m_otherHoldsLock; }

    // Whose the lock is when it is not ours: "user NAME (uid N), process P", or what is known.
    const std::string& Holder() const { return m_holder; }
    // Why no monitor of this user's can run here, when the lock is another user's or its file
    // a symlink or not a regular file (then there is none to ask either); empty otherwise.
    const std::string& Refusal() const { return m_refusal; }

    // The first start (or one where no lock can be kept): answers requests from now on. False, with
    // the reason in Problem(), when it cannot listen (the monitor runs on; scripts cannot reach
    // it).
    bool Listen(ControlServer::Answerer answer);
    const std::string& Problem() const { return m_problem; }

    // Asks the monitor of the folder: its whole answer within timeoutMs, connecting included,
    // or why not in problem, for one line. While starting it may hold its lock and not listen
    // yet: it is looked for again for up to listenWaitMs. NOT_RUNNING only when nobody holds
    // the folder's lock; when this user's process holds it and cannot be reached, UNREACHABLE
    // with the process and why ("its socket folder ... is not usable: ..."); a time-out names
    // the process and its state ("is stopped") where it can be read.
    // Nothing is made on the way: no folder, no file.
    static ControlAnswer Ask(const std::string& programFolder, const std::string& request,
                             int timeoutMs, int listenWaitMs = 0);

private:
    std::string m_folder;
    int m_lockFd = -1;
    bool m_otherHoldsLock = false;
    std::string m_refusal;
    std::string m_holder;
    std::string m_problem;
    ControlServer* m_server = nullptr;
};
