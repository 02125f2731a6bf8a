#include "PostvaneWindow.h"

#include "Keyring.h"
#include "Postvane.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
QLabel* Warning(QWidget* parent, const char* text) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #b00020;"));
    return label;
}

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
    m_security->addItem(QStringLiteral("STARTTLS"), static_cast<int>(Security::STARTTLS));
    m_security->addItem(QStringLiteral("TLS"), static_cast<int>(Security::TLS));
    m_security->addItem(QStringLiteral("None (plain text)"), static_cast<int>(Security::NONE));
    m_verify = new QCheckBox(QStringLiteral("Verify the server's certificate"), this);
    m_verifyWarning = Warning(this, "Without verification, a machine between you and the server "
                                    "can pose as the server and read the mail and the password.");
    m_caFile = new QLineEdit(this);
    m_caFile->setPlaceholderText(QStringLiteral("The system's certificate authorities"));
    m_user = new QLineEdit(this);
    m_user->setPlaceholderText(QStringLiteral("No login"));
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(QStringLiteral("Unchanged (kept in the system keyring)"));
    m_plainWarning = Warning(this, "Without encryption the password crosses the network as "
                                   "plain text.");
    m_from = new QLineEdit(this);
    m_from->setPlaceholderText(QStringLiteral("quorvil@example.org"));
    m_to = new QLineEdit(this);
    m_to->setPlaceholderText(QStringLiteral("ops@example.org, oncall@example.org"));
    m_timeout = new QSpinBox(this);
    m_timeout->setRange(1, 600);
    m_timeout->setSuffix(QStringLiteral(" s"));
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
    form->addRow(QString(), m_plainWarning);
    form->addRow(QStringLiteral("&From"), m_from);
    form->addRow(QStringLiteral("&To"), m_to);
    form->addRow(QStringLiteral("T&ime-out"), m_timeout);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Close, this);
    QPushButton* test =
        buttons->addButton(QStringLiteral("Send test mail"), QDialogButtonBox::ActionRole);
    connect(buttons->button(QDialogButtonBox::Save), &QPushButton::clicked, this,
            &PostvaneWindow::OnSave);
    connect(test, &QPushButton::clicked, this, &PostvaneWindow::OnTestMail);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_outcome);
    layout->addWidget(buttons);
    m_host->setMinimumWidth(320);

    Fill(LoadMailSettings(m_iniPath));
    connect(m_verify, &QCheckBox::toggled, this, &PostvaneWindow::UpdateWarnings);
    connect(m_user, &QLineEdit::textChanged, this, &PostvaneWindow::UpdateWarnings);
    connect(m_security, &QComboBox::currentIndexChanged, this, [this] {
        const auto security = static_cast<Security>(m_security->currentData().toInt());
        // A port left at the old default follows the kind of connection.
        if (m_port->value() == DefaultPort(m_lastSecurity)) {
            m_port->setValue(DefaultPort(security));
        }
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

void PostvaneWindow::UpdateWarnings() {
    const bool encrypted = m_security->currentData().toInt() != static_cast<int>(Security::NONE);
    m_verify->setEnabled(encrypted);
    m_caFile->setEnabled(encrypted);
    m_verifyWarning->setVisible(encrypted && !m_verify->isChecked());
    m_plainWarning->setVisible(!encrypted && !m_user->text().trimmed().isEmpty());
    m_password->setEnabled(!m_user->text().trimmed().isEmpty());
}

bool PostvaneWindow::StorePassword() {
    const MailSettings settings = FormSettings();
    if (m_password->text().isEmpty() || settings.user.empty()) {
        return true; // nothing typed: the keyring keeps what it has
    }
    const KeyringAnswer stored = WriteSecret(settings.Account(), m_password->text().toStdString());
    if (!stored.ok) {
        m_outcome->setText(QStringLiteral("Password not stored: ") +
                           QString::fromStdString(stored.error));
        return false;
    }
    m_password->clear();
    return true;
}

void PostvaneWindow::OnSave() {
    if (!SaveMailSettings(m_iniPath, FormSettings())) {
        m_outcome->setText(QStringLiteral("The settings could not be written to ") + m_iniPath);
        return;
    }
    if (StorePassword()) {
        m_outcome->setText(QStringLiteral("Saved."));
    }
}

void PostvaneWindow::OnTestMail() {
    if (!StorePassword()) {
        return;
    }
    m_outcome->setText(QStringLiteral("Sending..."));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QApplication::processEvents();
    const SendOutcome outcome = SendTestMail(FormSettings());
    QApplication::restoreOverrideCursor();
    m_outcome->setText(outcome.sent ? QStringLiteral("Test mail sent.")
                                    : QString::fromStdString(WithoutControls(outcome.reason)));
}
