#pragma once

#include <QObject>

#include <sys/types.h>

#include <chrono>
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
// there but fails the check is described in problems ("FOLDER is not usable: WHY"). Only the
// listener makes /tmp/quorvil-UID (makeOwnFolder): a question leaves nothing behind.
std::vector<std::string> ControlSocketPaths(const std::string& programFolder,
                                            std::vector<std::string>* problems = nullptr,
                                            bool makeOwnFolder = false);

// "user NAME (uid N)", or "uid N" for an id without a name.
std::string DescribeUser(uid_t uid);

// Every answer goes out framed: its length in decimal and a line end, then the answer, so that
// one cut short is seen. A listener with no room answers BUSY_FRAME at once instead.
std::string FrameAnswer(const std::string& answer);
inline constexpr const char* BUSY_FRAME = "busy\n";

class ControlServer : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t MAX_REQUEST = 4096; // bytes of one request line
    static constexpr int MAX_CONNECTIONS = 32;       // one more is told it is busy
    static constexpr int REQUEST_MS = 5000;          // from accepting to a whole request
    static constexpr int STALL_MS = 5000;            // an answer not read any further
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
        qint64 deadlineMs = 0; // steady clock: closed unless done or moving on by then
        qint64 order = 0;
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };
    void OnAcceptable();
    void OnReadable(int fd);
    void OnWritable(int fd);
    void Close(int fd);
    void CloseLate();
    void ArmDeadline();

    Answerer m_answer;
    int m_fd = -1;
    std::string m_path;
    std::string m_problem;
    QSocketNotifier* m_acceptNotifier = nullptr;
    QTimer* m_deadlineTimer = nullptr;
    std::map<int, Connection> m_connections;
    qint64 m_accepted = 0;
};

// What a client got from the running monitor.
struct ControlAnswer {
    enum class Kind {
        ANSWERED,    // reply holds the whole answer
        NOT_RUNNING, // nothing listens at any of the paths
        OTHER_USER,  // a listener of another user's, not asked
        UNREACHABLE, // the folder's lock is held by a process of this user's that is not reached
        TIMED_OUT,   // no whole answer by the deadline
        BUSY,        // the listener had no room for us until the deadline
        CUT_SHORT,   // the connection ended inside the answer
        FAILED,      // anything else, said in problem
    } kind = Kind::NOT_RUNNING;
    std::string reply;   // ANSWERED: the whole answer
    std::string problem; // otherwise: why, for one line
    pid_t process = 0;   // the listener asked, when known
};

// Sends one request line to the first of paths where a monitor of this user's listens, and
// reads its framed answer, all before the deadline (connecting included: a listener whose
// queue is full is tried again until then). A listener of another user is not told anything.
ControlAnswer AskControl(const std::vector<std::string>& paths, const std::string& request,
                         std::chrono::steady_clock::time_point deadline);
