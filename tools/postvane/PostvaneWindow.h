#pragma once

#include "MailSettings.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

// Postvane's settings window: every key of Postvane.ini, the password (kept in the system
// keyring), and a test mail whose outcome the window shows.
class PostvaneWindow : public QDialog {
    Q_OBJECT
public:
    explicit PostvaneWindow(QString iniPath, QWidget* parent = nullptr);

    MailSettings FormSettings() const;
    QString Outcome() const;
    QLineEdit* PasswordBox() const { return m_password; }

    void OnSave();
    void OnTestMail();

private:
    void Fill(const MailSettings& settings);
    void UpdateWarnings();
    bool StorePassword();

    QString m_iniPath;
    QLineEdit* m_host;
    QSpinBox* m_port;
    QComboBox* m_security;
    QCheckBox* m_verify;
    QLabel* m_verifyWarning;
    QLineEdit* m_caFile;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QLabel* m_plainWarning;
    QLineEdit* m_from;
    QLineEdit* m_to;
    QSpinBox* m_timeout;
    QLabel* m_outcome;
    Security m_lastSecurity = Security::STARTTLS;
};
