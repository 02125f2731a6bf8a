#pragma once

#include <QObject>

#include <initializer_list>

class QSocketNotifier;

// Turns process signals (a desktop's polite request to end, say) into a Qt signal on the
// GUI thread, where the program can end in order.
class SignalBridge : public QObject {
    Q_OBJECT
public:
    SignalBridge(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
    ~SignalBridge() override;

signals:
    void Raised(int signalNumber);

private:
    void OnReadable();

    QSocketNotifier* m_notifier = nullptr;
};
