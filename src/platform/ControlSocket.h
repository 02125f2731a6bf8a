#pragma once

#include <QObject>

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QSocketNotifier;
class QTimer;

// The local socket through which scripts and later starts ask the running monitor. Only its
// owner can use it: it lives in a folder of the user's own (mode 0700), every peer's user id is
// checked, requests are one bounded line, and idle connections are closed.

// Where this user's socket for a program folder may be, best first: the runtime folder
// ($XDG_RUNTIME_DIR, else /run/user/UID), else /tmp/quorvil-UID, each only when it is a real
// folder of this user's with no access for others. The name comes from the folder's device and
// inode, so a bind mount or a symlink of the folder finds the same socket. A folder that is
// there but fails the check is described in problems.
std::vector<std::string> ControlSocketPaths(const std::string& programFolder,
                                            std::vector<std::string>* problems = nullptr);

// "user NAME (uid N)", or "uid N" for an id without a name.
std::string DescribeUser(uid_t uid);

class ControlServer : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t MAX_REQUEST = 4096; // bytes of one request line
    static constexpr int MAX_CONNECTIONS = 32;       // the oldest goes when one more comes
    static constexpr int IDLE_MS = 5000;             // without a whole request, or not reading
    static constexpr int ACCEPT_PAUSE_MS = 200;      // after running out of descriptors

    // Answers one request line (without its line end) with the whole reply.
    using Answerer = std::function<std::string(const std::string& request)>;

    explicit ControlServer(Answerer answer, QObject* parent = nullptr);
    ~ControlServer() override;
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Listens at path; false with the reason in Problem(). A socket there that still answers is
    // somebody's and is left alone; one nobody answers on is a left-over of ours and replaced.
    bool Listen(const std::string& path);
    const std::string& Problem() const { return m_problem; }
    int Connections() const { return static_cast<int>(m_connections.size()); }

private:
    struct Connection {
        int fd = -1;
        std::string in;
        std::string out;
        std::size_t written = 0;
        qint64 lastMs = 0;
        qint64 order = 0;
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };
    void OnAcceptable();
    void OnReadable(int fd);
    void OnWritable(int fd);
    void Close(int fd);
    void CloseIdle();

    Answerer m_answer;
    int m_fd = -1;
    std::string m_path;
    std::string m_problem;
    QSocketNotifier* m_acceptNotifier = nullptr;
    QTimer* m_idleTimer = nullptr;
    std::map<int, Connection> m_connections;
    qint64 m_accepted = 0;
};

// What a client got from the running monitor.
struct ControlAnswer {
    enum class Kind { ANSWERED, NOT_RUNNING, OTHER_USER, FAILED } kind = Kind::NOT_RUNNING;
    std::string reply;   // ANSWERED: the whole reply
    std::string problem; // otherwise: why, for one line
};

// Sends one request line to the first of paths where a monitor of this user's listens, and
// reads the reply to its end. A listener of another user is not told anything.
ControlAnswer AskControl(const std::vector<std::string>& paths, const std::string& request,
                         int timeoutMs);
