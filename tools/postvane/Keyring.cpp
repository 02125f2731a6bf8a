/*
 * Reads, writes and deletes one password per account in the system keyring. QtKeychain's jobs are
 * asynchronous; each function prepares a job and hands it to Run, which waits in a local event
 * loop until the job finishes or time runs out. Other events of the thread are handled meanwhile,
 * so a caller may be entered again.
 */
#include "Keyring.h"

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace {
const QString SERVICE = QStringLiteral("Postvane");

// Runs the job to its end or the time-out, whichever comes first. The job deletes itself when
// it finishes, also after a time-out, so a late answer of the keyring touches nothing here.
KeyringAnswer Run(QKeychain::Job* job, int timeoutMs) {
    QEventLoop loop;
    KeyringAnswer answer;
    bool finished = false;
    // The loop is the context object: once it is gone the connection is too, so the lambda cannot
    // touch the locals it refers to after Run has returned.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* done) {
        finished = true;
        if (done->error() == QKeychain::NoError) {
            answer.ok = true;
            // Null for write and delete jobs, which have no secret to return.
            if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done)) {
                answer.secret = read->textData().toStdString();
            }
        } else if (done->error() == QKeychain::EntryNotFound) {
            answer.notFound = true;
            answer.error = "no password is stored in the system keyring for this account";
        } else if (done->error() == QKeychain::NoBackendAvailable ||
                   done->errorString().contains(QStringLiteral("connect"), Qt::CaseInsensitive)) {
            answer.error =
                "no system keyring is reachable (" + done->errorString().toStdString() + ")";
        } else {
            answer.error = "the system keyring refused: " + done->errorString().toStdString();
        }
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    job->setAutoDelete(true);
    job->start();
    // The job may finish within start(). Its quit() would then come before exec() and have no
    // effect, leaving the loop to wait for the whole time-out.
    if (!finished) {
        loop.exec();
    }
    if (!finished) {
        answer.error = "the system keyring did not answer";
    }
    return answer;
}
} // namespace

KeyringAnswer ReadSecret(const std::string& account, int timeoutMs) {
    auto* job = new QKeychain::ReadPasswordJob(SERVICE);
    job->setKey(QString::fromStdString(account));
    return Run(job, timeoutMs);
}

KeyringAnswer WriteSecret(const std::string& account, const std::string& secret, int timeoutMs) {
    auto* job = new QKeychain::WritePasswordJob(SERVICE);
    job->setKey(QString::fromStdString(account));
    job->setTextData(QString::fromStdString(secret));
    return Run(job, timeoutMs);
}

KeyringAnswer DeleteSecret(const std::string& account, int timeoutMs) {
    auto* job = new QKeychain::DeletePasswordJob(SERVICE);
    job->setKey(QString::fromStdString(account));
    KeyringAnswer answer = Run(job, timeoutMs);
    if (answer.notFound) {
        // Nothing to delete is a success; notFound stays set for callers that want to know.
        answer = KeyringAnswer{true, true, {}, {}};
    }
    return answer;
}
