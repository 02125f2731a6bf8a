#pragma once

#include "MailSettings.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTimer;

// Postvane's settings window: every key of Postvane.ini, the password (kept in the system
// keyring under the account's key, and moved with the account when Save changes it), and a
// test mail whose outcome the window shows.
class PostvaneWindow : public QDialog {
    Q_OBJECT
public:
    explicit PostvaneWindow(QString iniPath, QWidget* parent = nullptr);

    MailSettings FormSettings() const;
    QString Outcome() const;
    QLineEdit* PasswordBox() const { return m_password; }

    // True when the settings and the typed password are written.
    bool OnSave();
    void OnTestMail();
    // Whether the form holds edits that Save has not written.
    bool HasUnsavedChanges() const;

    // Close, Escape and the window's close box: edits not yet saved are not thrown away
    // without asking.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Fill(const MailSettings& settings);
    void ShowFileProblems(const std::vector<std::string>& problems);
    void UpdateWarnings();
    void LookUpPassword();
    QString SavePassword(const std::string& account);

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
    QLabel* m_fileProblems;
    QLabel* m_passwordState;
    QLabel* m_outcome;
    class QDialogButtonBox* m_buttons;
    QTimer* m_lookUpSoon;
    Security m_lastSecurity = Security::STARTTLS;
    std::string m_savedAccount; // the account of the file as last read or saved
    MailSettings m_savedForm;   // what the form held when last read or saved
    bool m_lookingUp = false;
    bool m_lookUpAgain = false;
    bool m_busy = false;
};
