/*
 * Shows the mail settings as a form, saves them to the ini and the password to the keyring, and
 * sends a test mail from the form as it stands. The constructor fills the form before connecting
 * its boxes, then notes the saved state in m_savedForm and m_savedAccount; a save renews both, and
 * closing and password moves are decided against them. m_busy keeps saving, testing and closing
 * from overlapping. Keyring look-ups have their own pair of flags, since the window's events go on
 * while the keyring is asked and another look-up can be wanted in the middle of one.
 */
#include "PostvaneWindow.h"

#include "Keyring.h"
#include "Postvane.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace {
QLabel* Warning(QWidget* parent, const char* text) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #b00020;"));
    return label;
}

// The keyring's key for these settings; empty when they name no login.
std::string AccountOf(const MailSettings& settings) {
    return settings.user.empty() || settings.host.empty() ? std::string() : settings.Account();
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Cuts at commas, trims each piece and drops the blank ones: "a, ,b," gives "a" and "b". Fill()
// joins the addresses with ", ", which this reads back.
std::vector<std::string> SplitList(const QString& text) {
    std::vector<std::string> items;
    for (const QString& item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (!item.trimmed().isEmpty()) {
            items.push_back(item.trimmed().toStdString());
        }
    }
    return items;
}
} // namespace

PostvaneWindow::PostvaneWindow(QString iniPath, QWidget* parent)
    : QDialog(parent), m_iniPath(std::move(iniPath)) {
    setWindowTitle(QStringLiteral("Postvane: alert mail settings"));
    m_host = new QLineEdit(this);
    m_host->setPlaceholderText(QStringLiteral("smtp.example.org"));
    m_port = new QSpinBox(this);
    m_port->setRange(1, 65535);
    m_security = new QComboBox(this);
    // Each entry carries its Security value as data, since the order shown differs from the
    // enum's: STARTTLS is entry 0 here but 1 in the enum. Read currentData(), not the index.
    m_security->addItem(QStringLiteral("STARTTLS"), static_cast<int>(Security::STARTTLS));
    m_security->addItem(QStringLiteral("TLS"), static_cast<int>(Security::TLS));
    m_security->addItem(QStringLiteral("None (plain text)"), static_cast<int>(Security::NONE));
    m_verify = new QCheckBox(QStringLiteral("&Verify the server's certificate"), this);
    m_verifyWarning = Warning(this, "Without verification, a machine between you and the server "
                                    "can pose as the server and read the mail and the password.");
    m_caFile = new QLineEdit(this);
    m_caFile->setPlaceholderText(QStringLiteral("The system's certificate authorities"));
    m_user = new QLineEdit(this);
    m_user->setPlaceholderText(QStringLiteral("No login"));
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    m_passwordState = new QLabel(this);
    m_passwordState->setWordWrap(true);
    m_plainWarning = Warning(this, "Without encryption the password crosses the network as "
                                   "plain text.");
    m_from = new QLineEdit(this);
    m_from->setPlaceholderText(QStringLiteral("quorvil@example.org"));
    m_to = new QLineEdit(this);
    m_to->setPlaceholderText(QStringLiteral("ops@example.org, oncall@example.org"));
    m_timeout = new QSpinBox(this);
    m_timeout->setRange(MIN_TIMEOUT_SECONDS, MAX_TIMEOUT_SECONDS);
    m_timeout->setSuffix(QStringLiteral(" s"));
    m_fileProblems = Warning(this, "");
    m_outcome = new QLabel(this);
    m_outcome->setWordWrap(true);
    m_outcome->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Server"), m_host);
    form->addRow(QStringLiteral("&Port"), m_port);
    form->addRow(QStringLiteral("S&ecurity"), m_security);
    form->addRow(QString(), m_verify);
    form->addRow(QString(), m_verifyWarning);
    form->addRow(QStringLiteral("&CA file"), m_caFile);
    form->addRow(QStringLiteral("&User"), m_user);
    form->addRow(QStringLiteral("Pass&word"), m_password);
    form->addRow(QString(), m_passwordState);
    form->addRow(QString(), m_plainWarning);
    form->addRow(QStringLiteral("&From"), m_from);
    form->addRow(QStringLiteral("&To"), m_to);
    form->addRow(QStringLiteral("T&ime-out"), m_timeout);
    // A label's width is measured with kerning, but the access key's underline splits the text
    // where it is drawn, and "To" would lose its last pixels: measure and draw alike.
    for (int row = 0; row < form->rowCount(); ++row) {
        // Rows added with an empty QString get no label, so itemAt() returns null for them.
        if (QLayoutItem* item = form->itemAt(row, QFormLayout::LabelRole)) {
            if (auto* label = qobject_cast<QLabel*>(item->widget())) {
                QFont font = label->font();
                font.setKerning(false);
                label->setFont(font);
            }
        }
    }

    // The test on its own at the left; Save and Close, the window's closers, at the right in the
    // order the desktop's style gives them, and last for Tab.
    auto* test = new QPushButton(QStringLiteral("Send test &mail"), this);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Close, this);
    // Access keys of their own beside the form's: S is the server's, C the CA file's.
    QPushButton* save = m_buttons->button(QDialogButtonBox::Save);
    QPushButton* close = m_buttons->button(QDialogButtonBox::Close);
    save->setText(QStringLiteral("S&ave"));
    close->setText(QStringLiteral("C&lose"));
    connect(save, &QPushButton::clicked, this, &PostvaneWindow::OnSave);
    connect(test, &QPushButton::clicked, this, &PostvaneWindow::OnTestMail);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(test);
    buttons->addWidget(m_buttons, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_fileProblems);
    layout->addLayout(form);
    layout->addWidget(m_outcome);
    layout->addLayout(buttons);
    m_host->setMinimumWidth(320);
    // Names for finding them, as an accessibility tool or a test would.
    m_host->setObjectName(QStringLiteral("host"));
    m_user->setObjectName(QStringLiteral("user"));
    m_password->setObjectName(QStringLiteral("password"));
    m_passwordState->setObjectName(QStringLiteral("passwordState"));
    m_timeout->setObjectName(QStringLiteral("timeout"));
    m_to->setObjectName(QStringLiteral("to"));
    m_fileProblems->setObjectName(QStringLiteral("fileProblems"));
    m_outcome->setObjectName(QStringLiteral("outcome"));
    test->setObjectName(QStringLiteral("testMail"));
    save->setObjectName(QStringLiteral("save"));
    close->setObjectName(QStringLiteral("close"));

    const LoadedMailSettings loaded = LoadMailSettings(m_iniPath);
    // Done before the boxes are connected below: filling them must not start a look-up or let the
    // security slot change the port that was just loaded.
    Fill(loaded.settings);
    ShowFileProblems(loaded.problems);
    m_savedAccount = AccountOf(loaded.settings);
    // Taken from the form, not from the loaded settings: the boxes may alter a value, by trimming
    // for instance, and that must not count as a change made by the user.
    m_savedForm = FormSettings();

    // Typing a server or user name looks the keyring up once the typing pauses.
    m_lookUpSoon = new QTimer(this);
    m_lookUpSoon->setSingleShot(true);
    m_lookUpSoon->setInterval(300);
    connect(m_lookUpSoon, &QTimer::timeout, this, &PostvaneWindow::LookUpPassword);
    // start() on a running timer begins its 300 ms again, so a name typed quickly leads to one
    // look-up after the last key.
    connect(m_host, &QLineEdit::textChanged, m_lookUpSoon, qOverload<>(&QTimer::start));
    connect(m_user, &QLineEdit::textChanged, m_lookUpSoon, qOverload<>(&QTimer::start));
    // After the window is up: the keyring may take a moment.
    QTimer::singleShot(0, this, &PostvaneWindow::LookUpPassword);
    connect(m_verify, &QCheckBox::toggled, this, &PostvaneWindow::UpdateWarnings);
    connect(m_user, &QLineEdit::textChanged, this, &PostvaneWindow::UpdateWarnings);
    connect(m_security, &QComboBox::currentIndexChanged, this, [this] {
        const auto security = static_cast<Security>(m_security->currentData().toInt());
        // A port left at the old default follows the kind of connection.
        if (m_port->value() == DefaultPort(m_lastSecurity)) {
            m_port->setValue(DefaultPort(security));
        }
        // The signal tells only the new choice, so the old one is remembered here for the next
        // comparison. A port that differs from the old default stays as typed.
        m_lastSecurity = security;
        UpdateWarnings();
    });
    UpdateWarnings();
}

void PostvaneWindow::Fill(const MailSettings& settings) {
    m_host->setText(QString::fromStdString(settings.host));
    m_port->setValue(settings.port);
    m_security->setCurrentIndex(m_security->findData(static_cast<int>(settings.security)));
    m_lastSecurity = settings.security;
    m_verify->setChecked(settings.verifyCertificate);
    m_caFile->setText(QString::fromStdString(settings.caFile));
    m_user->setText(QString::fromStdString(settings.user));
    m_from->setText(QString::fromStdString(settings.from));
    QStringList to;
    for (const auto& address : settings.to) {
        to << QString::fromStdString(address);
    }
    m_to->setText(to.join(QStringLiteral(", ")));
    m_timeout->setValue(settings.timeoutSeconds);
}

// Reads the boxes without judging them: SendMailNow checks the settings before a test, while
// OnSave passes them on without a check. Disabled boxes are read too, so the certificate choices
// survive a spell with Security::NONE.
MailSettings PostvaneWindow::FormSettings() const {
    MailSettings settings;
    settings.host = m_host->text().trimmed().toStdString();
    settings.port = m_port->value();
    settings.security = static_cast<Security>(m_security->currentData().toInt());
    settings.verifyCertificate = m_verify->isChecked();
    settings.caFile = m_caFile->text().trimmed().toStdString();
    settings.user = m_user->text().trimmed().toStdString();
    settings.from = m_from->text().trimmed().toStdString();
    settings.to = SplitList(m_to->text());
    settings.timeoutSeconds = m_timeout->value();
    return settings;
}

QString PostvaneWindow::Outcome() const {
    return m_outcome->text();
}

// Without encryption there is no certificate to check, so both certificate boxes are disabled and
// their warning is hidden even when the box is not ticked. The plain-text warning needs a user as
// well, as an empty one means no login. Disabling keeps the content: a password typed before the
// user name was cleared stays in its box.
void PostvaneWindow::UpdateWarnings() {
    const bool encrypted = m_security->currentData().toInt() != static_cast<int>(Security::NONE);
    m_verify->setEnabled(encrypted);
    m_caFile->setEnabled(encrypted);
    m_verifyWarning->setVisible(encrypted && !m_verify->isChecked());
    m_plainWarning->setVisible(!encrypted && !m_user->text().trimmed().isEmpty());
    m_password->setEnabled(!m_user->text().trimmed().isEmpty());
}

void PostvaneWindow::ShowFileProblems(const std::vector<std::string>& problems) {
    QStringList lines;
    for (const auto& problem : problems) {
        lines << Q(problem);
    }
    m_fileProblems->setText(lines.join(QLatin1Char('\n')));
    m_fileProblems->setVisible(!lines.isEmpty());
}

// Tells whether a password is stored for the account the form shows. The keyring is asked
// while the window's events go on; a change of the form meanwhile asks again.
void PostvaneWindow::LookUpPassword() {
    // A call that arrives while the keyring is being asked, from the typing timer or OnSave, only
    // leaves a mark; the running loop sees it and starts over with the form as it is then.
    if (m_lookingUp) {
        m_lookUpAgain = true;
        return;
    }
    m_lookingUp = true;
    do {
        m_lookUpAgain = false;
        const std::string account = AccountOf(FormSettings());
        m_password->setPlaceholderText(QString());
        if (account.empty()) {
            m_passwordState->clear();
            // In a do-while, continue jumps to the condition, so this ends the loop unless another
            // look-up was asked for.
            continue;
        }
        m_passwordState->setText(QStringLiteral("Looking in the system keyring..."));
        const KeyringAnswer shown = ReadSecret(account);
        // Moving applies when the form names another account than the last saved one, such as
        // "u@new" after "u@old". The old entry is read only if the new account has none, as only
        // then can Save move it; otherwise a default answer stands in, and its ok must be false.
        const bool moving = !m_savedAccount.empty() && m_savedAccount != account;
        const KeyringAnswer saved =
            moving && shown.notFound ? ReadSecret(m_savedAccount) : KeyringAnswer{};
        // The answers may be for an account the form no longer shows: they are dropped unseen and
        // the loop asks again.
        if (m_lookUpAgain) {
            continue;
        }
        if (shown.ok) {
            m_passwordState->setText(QStringLiteral("Password stored in the system keyring for ") +
                                     Q(account));
            m_password->setPlaceholderText(
                QStringLiteral("Unchanged (kept in the system keyring)"));
        } else if (shown.notFound && saved.ok) {
            m_passwordState->setText(QStringLiteral("No password stored for ") + Q(account) +
                                     QStringLiteral("; Save moves the one of ") +
                                     Q(m_savedAccount) + QStringLiteral(" here"));
            m_password->setPlaceholderText(QStringLiteral("Unchanged (moved on Save)"));
        } else if (shown.notFound) {
            m_passwordState->setText(QStringLiteral("No password stored for ") + Q(account));
            m_password->setPlaceholderText(QStringLiteral("No password stored"));
        } else {
            m_passwordState->setText(
                QStringLiteral("Whether a password is stored cannot be told: ") + Q(shown.error));
        }
    } while (m_lookUpAgain);
    m_lookingUp = false;
}

// Stores a typed password under the account, or moves the stored one along when the account
// changed; the old key goes only once the new one holds the password. Empty when all went
// well, otherwise what went wrong.
QString PostvaneWindow::SavePassword(const std::string& account) {
    const std::string typed = m_password->text().toStdString();
    const std::string old = m_savedAccount;
    const bool changed = !old.empty() && old != account;
    // Without a user or a host there is no key to store under. The old account's entry stays in
    // the keyring, and a typed password stays in its box.
    if (account.empty()) {
        return {};
    }
    const auto notMoved = [&old](const std::string& error) {
        return QStringLiteral("The password of ") + Q(old) + QStringLiteral(" was not moved: ") +
               Q(error);
    };
    if (!typed.empty()) {
        const KeyringAnswer stored = WriteSecret(account, typed);
        if (!stored.ok) {
            return QStringLiteral("Password not stored: ") + Q(stored.error);
        }
        m_password->clear();
    } else if (changed) {
        // With nothing typed, the password follows the account, say from "u@old" to "u@new": read
        // the old entry, make sure that the new key is free, write it there. A failure on the way
        // returns early, before the old entry is deleted.
        const KeyringAnswer before = ReadSecret(old);
        if (before.notFound) {
            return {};
        }
        if (!before.ok) {
            return notMoved(before.error);
        }
        const KeyringAnswer present = ReadSecret(account);
        if (present.ok) {
            // Another account's password must not overwrite one stored for this account.
            return QStringLiteral("The password already stored for ") + Q(account) +
                   QStringLiteral(" is kept.");
        }
        // Not found is the only answer that lets the write go ahead; after another error an entry
        // might exist and be overwritten.
        if (!present.notFound) {
            return notMoved(present.error);
        }
        const KeyringAnswer stored = WriteSecret(account, before.secret);
        if (!stored.ok) {
            return notMoved(stored.error);
        }
    }
    // Reached with a changed account only once the new key holds a password, typed or moved, so
    // deleting the old entry cannot leave the new account without one.
    if (changed) {
        const KeyringAnswer gone = DeleteSecret(old);
        if (!gone.ok) {
            return QStringLiteral("The password of ") + Q(old) +
                   QStringLiteral(" could not be removed: ") + Q(gone.error);
        }
    }
    return {};
}

bool PostvaneWindow::OnSave() {
    // Asking the keyring lets the window's events through, so a second click can arrive in
    // mid-save; m_busy makes it do nothing.
    if (m_busy) {
        return false;
    }
    m_busy = true;
    const MailSettings settings = FormSettings();
    // The ini goes first: if it cannot be written, the keyring and the saved state stay untouched,
    // and the changes still count as unsaved.
    if (!SaveMailSettings(m_iniPath, settings)) {
        m_outcome->setText(QStringLiteral("The settings could not be written to ") + m_iniPath);
        m_busy = false;
        return false;
    }
    const std::string account = AccountOf(settings);
    const QString trouble = SavePassword(account);
    m_savedAccount = account;
    m_savedForm = settings;
    ShowFileProblems(LoadMailSettings(m_iniPath).problems);
    m_outcome->setText(trouble.isEmpty() ? QStringLiteral("Saved.")
                                         : QStringLiteral("Saved. ") + trouble);
    m_busy = false;
    // Asked anew because the account's entry may have just been stored or moved. If a look-up is
    // already running, this only makes it start over.
    LookUpPassword();
    // A typed password that could not be stored is still in its box, unsaved.
    return m_password->text().isEmpty() || account.empty();
}

bool PostvaneWindow::HasUnsavedChanges() const {
    // A typed password is compared with nothing, as the stored one is not put in the box: any text
    // there counts as a change. Without a user it does not, for it belongs to no account.
    return FormSettings() != m_savedForm ||
           (!m_password->text().isEmpty() && !FormSettings().user.empty());
}

// QDialog sends Escape and the closing of the window here, as well as the Close button's signal.
// While busy it does nothing, so the window cannot go away beneath a running save or test.
void PostvaneWindow::reject() {
    if (m_busy || !HasUnsavedChanges()) {
        if (!m_busy) {
            QDialog::reject();
        }
        return;
    }
    QMessageBox ask(QMessageBox::Question, windowTitle(),
                    QStringLiteral("Save the changed mail settings?"),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    ask.setInformativeText(QStringLiteral("Discard throws the changes away."));
    ask.button(QMessageBox::Save)->setText(QStringLiteral("&Save"));
    ask.button(QMessageBox::Discard)->setText(QStringLiteral("&Discard"));
    ask.button(QMessageBox::Cancel)->setText(QStringLiteral("&Cancel"));
    ask.setDefaultButton(QMessageBox::Save);
    ask.setEscapeButton(QMessageBox::Cancel);
    switch (ask.exec()) {
    case QMessageBox::Save:
        // When OnSave() returns false the window stays open, so what could not be saved is still
        // in the form.
        if (OnSave()) {
            QDialog::reject();
        }
        break;
    case QMessageBox::Discard:
        QDialog::reject();
        break;
    default:
        break;
    }
}

// Tab reaches Save and Close as they stand, whichever order the desktop's style gives them.
void PostvaneWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The x positions are known only once the layout has run, too late for the constructor. With
    // Close at x 10 and Save at x 90, Tab goes from the test button to Close and then to Save.
    QList<QAbstractButton*> closers = m_buttons->buttons();
    std::sort(closers.begin(), closers.end(),
              [](const QWidget* a, const QWidget* b) { return a->x() < b->x(); });
    QWidget* before = findChild<QPushButton*>(QStringLiteral("testMail"));
    for (QAbstractButton* button : closers) {
        setTabOrder(before, button);
        before = button;
    }
}

void PostvaneWindow::OnTestMail() {
    if (m_busy) {
        return;
    }
    m_busy = true;
    // A typed password is tried, not stored: only Save stores it.
    const MailSettings settings = FormSettings();
    // Left null when nothing was typed, which makes SendMailNow take the stored password; an empty
    // string would count as a given one.
    std::optional<std::string> password;
    if (!m_password->text().isEmpty() && !settings.user.empty()) {
        password = m_password->text().toStdString();
    }
    m_outcome->setText(QStringLiteral("Sending..."));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Lets "Sending..." be drawn before the sending, which returns only with its outcome. Clicks
    // delivered here meet m_busy, already set above.
    QApplication::processEvents();
    const SendOutcome outcome = SendTestMail(settings, password);
    QApplication::restoreOverrideCursor();
    m_outcome->setText(outcome.sent ? QStringLiteral("Test mail sent.")
                                    : QString::fromStdString(WithoutControls(outcome.reason)));
    m_busy = false;
}
