#pragma once

#include "platform/NetworkState.h"

#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <memory>

class QDBusServiceWatcher;
class QSocketNotifier;

// What this computer's own services say about it: NetworkManager's word on the network, read
// from it over the system bus, the kernel's announcements of changed links and routes, and
// logind's word that the computer woke from sleep. Each is optional; where a service is
// missing its signs are simply never given. NetworkManager's word counts only while it is on
// the bus and answers: once it leaves, or does not answer within ANSWER_MS, its last word
// stops counting.
class SystemWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int ASK_EVERY_MS = 20000;
    static constexpr int ANSWER_MS = 5000;
    // Announcements of the kernel closer together than this are taken as one.
    static constexpr int KERNEL_SETTLE_MS = 100;

    // askEveryMs and answerMs: how often NetworkManager is asked, and how long it may take.
    explicit SystemWatch(QObject* parent = nullptr, int askEveryMs = ASK_EVERY_MS,
                         int answerMs = ANSWER_MS);
    ~SystemWatch() override;
    DesktopReport Report() const;
    // Whether NetworkManager's word counts now.
    bool NetworkManagerAnswers() const { return m_present && m_answering; }

signals:
    void NetworkChanged();       // what Report() says may have changed
    void KernelNetworkChanged(); // a link, an address or a route changed
    void Resumed();

private slots:
    void OnPrepareForSleep(bool sleeping);
    void OnProperties(const QString& interface, const QVariantMap& changed,
                      const QStringList& invalidated);
    void OnState(uint state);

private:
    void AskNetworkManager();
    void Take(const QVariantMap& properties);
    void SetAnswering(bool present, bool answering);
    void Changed(const DesktopReport& before);

    bool m_present = false;
    bool m_answering = false;
    bool m_asking = false;
    int m_answerMs;
    uint m_state = 0;        // NetworkManager's NMState
    uint m_connectivity = 0; // its NMConnectivityState
    QDBusServiceWatcher* m_owner = nullptr;
    QTimer m_ask;
    std::unique_ptr<KernelNetworkEvents> m_kernel;
    QSocketNotifier* m_kernelReady = nullptr;
    QTimer m_kernelSettle;
};
