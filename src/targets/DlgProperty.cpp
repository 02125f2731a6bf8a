#include "targets/DlgProperty.h"

#include "targets/TextServices.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <functional>
#include <optional>

namespace {
QString ToQt(const std::string& text) {
    return QString::fromStdString(text);
}

std::string FromQt(const QString& text) {
    return text.toStdString();
}

// Boxes that take digits only as the user types (pasted or program-set text is left alone).
class DigitsOnly : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        const QString text = static_cast<QKeyEvent*>(event)->text();
        for (const QChar c : text) {
            if (c.isPrint() && !(c >= u'0' && c <= u'9')) {
                return true; // swallowed, as a number box does
            }
        }
        return false;
    }
};

QLabel* NewRefusalNote(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setStyleSheet(QStringLiteral("color: #b00020;"));
    label->setVisible(false);
    return label;
}

// Combo items are the texts themselves; AsIs is an item only where the targets differ.
void FillCombo(QComboBox* combo, std::initializer_list<const char*> items,
               const std::string& text) {
    for (const char* item : items) {
        combo->addItem(QString::fromUtf8(item));
    }
    if (text == AS_IS) {
        combo->addItem(QString::fromUtf8(AS_IS.data(), AS_IS.size()));
    }
    combo->setCurrentText(QString::fromStdString(text));
}

// After every change of the box, the range rule may replace its whole text.
void KeepInRange(QLineEdit* box, std::function<std::optional<std::string>(std::string_view)> rule) {
    QObject::connect(box, &QLineEdit::textChanged, box, [box, rule](const QString& text) {
        if (const auto corrected = rule(text.toStdString())) {
            box->setText(QString::fromStdString(*corrected)); // itself a change, then in range
            box->selectAll();
        }
    });
}
} // namespace

DlgProperty::DlgProperty(QWidget* parent) : QDialog(parent) {
    m_mode = PROPERTY_ADD;
    SetTexts(PropertyTexts{});
    OnInitDialog();
}

DlgProperty::DlgProperty(QWidget* parent, const TargetList& selection,
                         const std::vector<CheckExpectations>& expectations)
    : QDialog(parent) {
    m_mode = selection.size() == 1 ? PROPERTY_MODIFY_ONE : PROPERTY_MODIFY_MANY;
    SetTexts(FillFromSelection(selection));
    m_checkTexts = FillChecksFromSelection(expectations);
    OnInitDialog();
}

void DlgProperty::SetTexts(const PropertyTexts& texts) {
    m_addressText = texts.address;
    m_portText = texts.port;
    m_noteText = texts.note;
    m_intervalText = texts.interval;
    m_mailCounterText = texts.mailCounter;
    m_sendMail = texts.sendMail;
}

PropertyTexts DlgProperty::Texts() const {
    return {m_addressText, m_portText, m_noteText, m_intervalText, m_mailCounterText, m_sendMail};
}

void DlgProperty::BuildControls() {
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    m_address = new QLineEdit(this);
    m_port = new QLineEdit(this);
    m_note = new QLineEdit(this);
    m_interval = new QLineEdit(this);
    m_address->setMinimumWidth(260);
    m_addressRefusal = NewRefusalNote(this);
    m_addressSplit = new QLabel(this);
    m_addressSplit->setVisible(false);
    m_portRefusal = NewRefusalNote(this);
    m_noteRefusal = NewRefusalNote(this);
    m_mailCounter = new QLineEdit(this);
    m_sendMailBox = new QCheckBox(QStringLiteral("Send &mail"), this);
    m_ok = new QPushButton(QStringLiteral("&OK"), this);
    m_cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    m_cancel->setDefault(true); // Enter in a box moves on; on its own it cancels

    auto* digits = new DigitsOnly(this);
    for (QLineEdit* number : {m_port, m_interval, m_mailCounter}) {
        number->installEventFilter(digits);
    }

    auto* grid = new QGridLayout;
    int row = 0;
    auto addRow = [&](const char* text, QLineEdit* edit, QLabel* refusal) {
        auto* label = new QLabel(QString::fromUtf8(text), this);
        label->setBuddy(edit); // names the box for screen readers
        grid->addWidget(label, row, 0);
        grid->addWidget(edit, row++, 1);
        if (refusal) {
            grid->addWidget(refusal, row++, 1);
        }
    };
    addRow("Address", m_address, m_addressRefusal);
    grid->addWidget(m_addressSplit, row++, 1);
    addRow("Port", m_port, m_portRefusal);
    addRow("Note", m_note, m_noteRefusal);
    addRow("Update Interval (min.)", m_interval, nullptr);
    grid->addWidget(m_sendMailBox, row++, 0, 1, 2);
    addRow("Send mail counter", m_mailCounter, nullptr);
    m_refusable.push_back({m_address, m_addressRefusal, RefuseSettingsText, {}});
    m_refusable.push_back({m_port, m_portRefusal, RefusePortText, {}});
    m_refusable.push_back({m_note, m_noteRefusal, RefuseSettingsText, {}});
    BuildCheckGroup();
    grid->addWidget(m_scheme->parentWidget(), row++, 0, 1, 2);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addSpacing(12);
    buttons->addWidget(m_cancel);
    buttons->addStretch();

    auto* layout = new QGridLayout(this);
    layout->addLayout(grid, 0, 0);
    layout->setRowMinimumHeight(1, 8);
    layout->addLayout(buttons, 2, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Tab goes as the form is laid out, OK and Cancel last: the original form went from the
    // interval to OK, and Tab then Space meant to tick "Send mail" saved the target without it.
    setTabOrder(m_address, m_port);
    setTabOrder(m_port, m_note);
    setTabOrder(m_note, m_interval);
    setTabOrder(m_interval, m_sendMailBox);
    setTabOrder(m_sendMailBox, m_mailCounter);
    const std::initializer_list<QWidget*> checks = {m_scheme,   m_method,      m_path,
                                                    m_statuses, m_slowMs,      m_verify,
                                                    m_warnDays, m_authorities, m_pin};
    QWidget* before = m_mailCounter;
    for (QWidget* control : checks) {
        setTabOrder(before, control);
        before = control;
    }
    setTabOrder(before, m_ok);
    setTabOrder(m_ok, m_cancel);
    for (QWidget* control : std::initializer_list<QWidget*>{m_address, m_port, m_note, m_interval,
                                                            m_mailCounter, m_sendMailBox}) {
        control->installEventFilter(this);
    }
    for (QWidget* control : checks) {
        control->installEventFilter(this);
    }

    KeepInRange(m_interval, CorrectIntervalText);
    KeepInRange(m_mailCounter, CorrectMailCounterText);
    for (const Refusable& refusable : m_refusable) {
        connect(refusable.box, &QLineEdit::textChanged, this, &DlgProperty::CheckStorableTexts);
    }
    connect(m_scheme, &QComboBox::currentIndexChanged, this, &DlgProperty::OnSchemeChanged);
    connect(m_address, &QLineEdit::textEdited, this, &DlgProperty::OnAddressEdited);
    connect(m_ok, &QPushButton::clicked, this, &DlgProperty::OnOk);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_sendMailBox, &QCheckBox::clicked, this, &DlgProperty::OnSendMailClicked);
}

// What a check of the targets expects. Its access keys are not those of the form above it.
void DlgProperty::BuildCheckGroup() {
    auto* group = new QGroupBox(QStringLiteral("Check"), this);
    m_scheme = new QComboBox(group);
    m_method = new QComboBox(group);
    m_path = new QLineEdit(group);
    m_statuses = new QLineEdit(group);
    m_statuses->setPlaceholderText(QStringLiteral("any, or e.g. 200-399"));
    m_slowMs = new QLineEdit(group);
    m_slowMs->setPlaceholderText(QStringLiteral("none"));
    m_verify = new QCheckBox(QStringLiteral("&Verify the certificate"), group);
    m_authorities = new QLineEdit(group);
    m_authorities->setPlaceholderText(QStringLiteral("the system's"));
    m_pin = new QLineEdit(group);
    m_pin->setPlaceholderText(QStringLiteral("none"));
    m_warnDays = new QLineEdit(group);
    auto* digits = new DigitsOnly(group);
    m_slowMs->installEventFilter(digits);
    m_warnDays->installEventFilter(digits);

    // Two fields to a row where they are short, so that the dialog fits a 1024x600 screen,
    // and 1366x768 at 150 %; each field's refusal note in the row below it.
    auto* grid = new QGridLayout(group);
    using Rule = std::string (*)(std::string_view);
    auto place = [&](int row, int column, const char* text, QWidget* field, Rule rule,
                     bool wide = false) {
        const int span = wide ? 3 : 1;
        if (text) {
            auto* label = new QLabel(QString::fromUtf8(text), group);
            label->setBuddy(field);
            grid->addWidget(label, row, column);
            grid->addWidget(field, row, column + 1, 1, span);
        } else {
            grid->addWidget(field, row, column, 1, 2);
        }
        if (rule) {
            // On the right, under the label too: the narrow number box would widen the form.
            QLabel* note = NewRefusalNote(group);
            if (column == 0) {
                grid->addWidget(note, row + 1, 1, 1, span);
            } else {
                grid->addWidget(note, row + 1, column, 1, 2);
            }
            m_refusable.push_back({static_cast<QLineEdit*>(field), note, rule, {}});
        }
    };
    place(0, 0, "&Scheme", m_scheme, nullptr);
    place(0, 2, "M&ethod", m_method, nullptr);
    place(
        2, 0, "&Path", m_path,
        [](std::string_view t) { return RefuseCheckText(CheckField::PATH, t); }, true);
    place(4, 0, "S&tatuses that count as up", m_statuses,
          [](std::string_view t) { return RefuseCheckText(CheckField::STATUSES, t); });
    place(4, 2, "S&low limit (ms)", m_slowMs,
          [](std::string_view t) { return RefuseCheckText(CheckField::SLOW_MS, t); });
    place(6, 0, nullptr, m_verify, nullptr);
    place(6, 2, "&Warn days before expiry", m_warnDays,
          [](std::string_view t) { return RefuseCheckText(CheckField::EXPIRY_WARN_DAYS, t); });
    place(
        8, 0, "&Authorities file", m_authorities,
        [](std::string_view t) { return RefuseCheckText(CheckField::AUTHORITIES, t); }, true);
    place(
        10, 0, "P&inned SHA-256 fingerprint", m_pin,
        [](std::string_view t) { return RefuseCheckText(CheckField::PIN, t); }, true);
    // The statuses' example and refusal are read whole, and the form keeps its width when the
    // refusal shows; the numbers on the right are short.
    const QFontMetrics metrics = m_statuses->fontMetrics();
    m_statuses->setMinimumWidth(
        std::max(metrics.horizontalAdvance(m_statuses->placeholderText() + "MM"),
                 metrics.horizontalAdvance(ToQt(RefuseCheckText(CheckField::STATUSES, "?")))));
    grid->setColumnStretch(1, 1);
}

void DlgProperty::ShowCheckTexts() {
    FillCombo(m_scheme, {"http", "https"}, m_checkTexts.scheme);
    FillCombo(m_method, {"POST", "GET", "HEAD"}, m_checkTexts.method);
    m_path->setText(ToQt(m_checkTexts.path));
    m_statuses->setText(ToQt(m_checkTexts.statuses));
    m_slowMs->setText(ToQt(m_checkTexts.slowMs));
    // Partly checked only where the targets differ; a click may then bring that back.
    m_verify->setTristate(!m_checkTexts.verify);
    m_verify->setCheckState(!m_checkTexts.verify   ? Qt::PartiallyChecked
                            : *m_checkTexts.verify ? Qt::Checked
                                                   : Qt::Unchecked);
    m_authorities->setText(ToQt(m_checkTexts.authorities));
    m_pin->setText(ToQt(m_checkTexts.pinSha256));
    m_warnDays->setText(ToQt(m_checkTexts.expiryWarnDays));
    OnSchemeChanged();
}

// The certificate's boxes mean something only over HTTPS: with several targets of both
// schemes left as they are, they stay open for the HTTPS ones.
void DlgProperty::OnSchemeChanged() {
    const bool https = m_scheme->currentText() != QStringLiteral("http");
    for (QWidget* box :
         std::initializer_list<QWidget*>{m_verify, m_authorities, m_pin, m_warnDays}) {
        box->setEnabled(https);
    }
    CheckStorableTexts();
}

void DlgProperty::OnInitDialog() {
    BuildControls();
    setWindowTitle(ToQt(LoadResString(m_mode == PROPERTY_ADD ? 112 : 113)));
    m_address->setText(ToQt(m_addressText));
    m_port->setText(ToQt(m_portText));
    m_note->setText(ToQt(m_noteText));
    m_interval->setText(ToQt(m_intervalText));
    m_mailCounter->setText(ToQt(m_mailCounterText));
    m_sendMailBox->setChecked(m_sendMail);
    m_mailCounter->setEnabled(m_sendMail);
    ShowCheckTexts();
    for (Refusable& refusable : m_refusable) {
        refusable.opened = refusable.box->text();
    }
    // Several targets are never given one address or one port.
    if (m_mode == PROPERTY_MODIFY_MANY) {
        m_address->setEnabled(false);
        m_port->setEnabled(false);
    }
    CheckStorableTexts();
    m_address->setFocus(); // the first control with a tab stop; the port box when it is off
    if (!m_address->isEnabled()) {
        m_note->setFocus();
    }
}

QString DlgProperty::Refusal(const QLineEdit* box) const {
    for (const Refusable& refusable : m_refusable) {
        if (refusable.box == box) {
            if (!box->isEnabled() || box->text() == refusable.opened) {
                return {};
            }
            return ToQt(refusable.rule(FromQt(box->text())));
        }
    }
    return {};
}

QLabel* DlgProperty::RefusalLabel(const QLineEdit* box) const {
    for (const Refusable& refusable : m_refusable) {
        if (refusable.box == box) {
            return refusable.note;
        }
    }
    return nullptr;
}

// The note beside a box says why its text cannot be stored, as it is typed. OK stays
// available: a refused text must not send Enter past OK to Cancel, which would cost every edit.
void DlgProperty::CheckStorableTexts() {
    for (const Refusable& refusable : m_refusable) {
        const QString why = Refusal(refusable.box);
        refusable.note->setText(why);
        refusable.note->setVisible(!why.isEmpty());
    }
}

QString DlgProperty::RefusalOf(const QLineEdit* box) const {
    const QLabel* label = RefusalLabel(box);
    return label ? label->text() : QString();
}

QLineEdit* DlgProperty::FirstRefusedBox() const {
    for (const Refusable& refusable : m_refusable) {
        if (!Refusal(refusable.box).isEmpty()) {
            return refusable.box;
        }
    }
    return nullptr;
}

// A URL pasted into Address: each of its parts goes where the form keeps it, and the note under
// the box says so, rather than a check of a name that cannot exist.
void DlgProperty::OnAddressEdited(const QString& text) {
    const std::optional<AddressUrl> url = SplitAddressUrl(FromQt(text));
    if (!url) {
        return;
    }
    m_address->setText(ToQt(url->host));
    m_port->setText(ToQt(url->port));
    QString moved = QStringLiteral("the port");
    if (m_scheme->isEnabled()) {
        m_scheme->setCurrentText(ToQt(url->scheme));
        m_path->setText(ToQt(url->path));
        moved = QStringLiteral("the scheme, the port and the path");
    }
    m_addressSplit->setText(QStringLiteral("From the URL: ") + moved +
                            QStringLiteral(" went into their boxes"));
    m_addressSplit->setVisible(true);
}

void DlgProperty::OnSendMailClicked() {
    m_mailCounter->setEnabled(m_sendMailBox->isChecked());
}

void DlgProperty::OnOk() {
    if (QLineEdit* refused = FirstRefusedBox()) {
        // The dialog stays, every edit with it; the box to mend is ready to be typed over.
        CheckStorableTexts();
        refused->setFocus(Qt::OtherFocusReason);
        refused->selectAll();
        return;
    }
    m_addressText = FromQt(m_address->text());
    m_portText = FromQt(m_port->text());
    m_noteText = FromQt(m_note->text());
    m_intervalText = FromQt(m_interval->text());
    m_mailCounterText = m_sendMailBox->isChecked() ? FromQt(m_mailCounter->text()) : "-1";
    m_checkTexts.scheme = FromQt(m_scheme->currentText());
    m_checkTexts.method = FromQt(m_method->currentText());
    m_checkTexts.path = FromQt(m_path->text());
    m_checkTexts.statuses = FromQt(m_statuses->text());
    m_checkTexts.slowMs = FromQt(m_slowMs->text());
    if (m_verify->isEnabled()) {
        m_checkTexts.verify = m_verify->checkState() == Qt::PartiallyChecked
                                  ? std::nullopt
                                  : std::optional<bool>(m_verify->isChecked());
        m_checkTexts.authorities = FromQt(m_authorities->text());
        m_checkTexts.pinSha256 = FromQt(m_pin->text());
        m_checkTexts.expiryWarnDays = FromQt(m_warnDays->text());
    } else {
        // Over plain HTTP they are left as each target has them, for a return to HTTPS.
        m_checkTexts.verify.reset();
        m_checkTexts.authorities = m_checkTexts.pinSha256 = m_checkTexts.expiryWarnDays = AS_IS;
    }
    accept();
}

// Where Enter in a control goes: on through the boxes as it always went, so that four presses
// from the address reach OK and a fifth confirms; from the mail fields on to OK.
QWidget* DlgProperty::EnterTarget(const QObject* control) const {
    if (control == m_address) {
        return m_port;
    }
    if (control == m_port) {
        return m_note;
    }
    if (control == m_note) {
        return m_interval;
    }
    if (control == m_sendMailBox && m_mailCounter->isEnabled()) {
        return m_mailCounter;
    }
    return m_ok;
}

// Enter in any control but OK and Cancel moves on instead of pressing the default button.
bool DlgProperty::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && watched != m_ok &&
            watched != m_cancel) {
            QWidget* next = EnterTarget(watched);
            next->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
