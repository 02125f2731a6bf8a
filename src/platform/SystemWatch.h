#pragma once

#include "platform/NetworkState.h"

#include <QObject>

// What the desktop's system services say about this computer: the network state as Qt's
// NetworkManager backend reports it, and logind's word that the computer woke from sleep.
// Both are optional; where a service is missing its signs are simply never given.

class SystemWatch : public QObject {
    Q_OBJECT
public:
    explicit SystemWatch(QObject* parent = nullptr);
    DesktopReport Report() const;

signals:
    void NetworkChanged();
    void Resumed();

private slots:
    void OnPrepareForSleep(bool sleeping);
};
