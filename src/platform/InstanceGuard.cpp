#include "platform/InstanceGuard.h"

#include "platform/PathText.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {
constexpr char SHOW_REQUEST[] = "show\n";
} // namespace

InstanceGuard::InstanceGuard(const std::string& programFolder, QObject* parent)
    : QObject(parent), m_folder(programFolder) {
    const std::string path = JoinPath(programFolder, LOCK_FILE);
    m_lockFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_lockFd < 0) {
        return;
    }
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        m_otherHoldsLock = errno == EWOULDBLOCK;
        ::close(m_lockFd);
        m_lockFd = -1;
        return;
    }
    // Who holds it, for a person who wonders what the file is.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(m_lockFd, 0) == 0) {
        [[maybe_unused]] const auto written = ::pwrite(m_lockFd, pid.data(), pid.size(), 0);
    }
}

InstanceGuard::~InstanceGuard() {
    if (m_server) {
        m_server->close();
    }
    if (m_lockFd >= 0) {
        ::close(m_lockFd); // the lock goes with it; the file stays for the next start
    }
}

QString InstanceGuard::ServerName(const std::string& programFolder) {
    const QString canonical = QFileInfo(QString::fromStdString(programFolder)).canonicalFilePath();
    const QByteArray hash = QCryptographicHash::hash(
        (canonical.isEmpty() ? QString::fromStdString(programFolder) : canonical).toUtf8(),
        QCryptographicHash::Sha256);
    const QString name = QStringLiteral("quorvil-") + QString::fromLatin1(hash.toHex().left(32));
    // In the user's own runtime folder where there is one; elsewhere Qt's temporary folder.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.isEmpty() || !QDir(runtime).exists() ? name : runtime + "/" + name;
}

void InstanceGuard::Listen() {
    if (m_lockFd < 0 || m_server) {
        return;
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = ServerName(m_folder);
    // A socket left by a start that was killed: ours to replace, since we hold the lock.
    QLocalServer::removeServer(name);
    if (!m_server->listen(name)) {
        return; // later starts then say that they cannot reach this one
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            auto read = [this, socket] {
                if (socket->canReadLine() && socket->readLine() == SHOW_REQUEST) {
                    emit ShowRequested();
                }
            };
            connect(socket, &QLocalSocket::readyRead, this, read);
            read();
        }
    });
}

bool InstanceGuard::AskToShow(int timeoutMs) const {
    // The running one may have taken its lock a moment ago and not listen yet: a few tries.
    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(ServerName(m_folder));
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
            break;
        }
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(50);
    }
    socket.write(SHOW_REQUEST);
    const bool sent = socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    return sent;
}
