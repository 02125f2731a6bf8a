#include "targets/DlgProperty.h"

#include "targets/TextServices.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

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

DlgProperty::DlgProperty(QWidget* parent, const TargetList& selection) : QDialog(parent) {
    m_mode = selection.size() == 1 ? PROPERTY_MODIFY_ONE : PROPERTY_MODIFY_MANY;
    SetTexts(FillFromSelection(selection));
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
    auto refusal = [this] {
        auto* label = new QLabel(this);
        label->setStyleSheet(QStringLiteral("color: #b00020;"));
        label->setVisible(false);
        return label;
    };
    m_address = new QLineEdit(this);
    m_port = new QLineEdit(this);
    m_note = new QLineEdit(this);
    m_interval = new QLineEdit(this);
    m_address->setMinimumWidth(260);
    m_addressRefusal = refusal();
    m_portRefusal = refusal();
    m_noteRefusal = refusal();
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
    addRow("Port", m_port, m_portRefusal);
    addRow("Note", m_note, m_noteRefusal);
    addRow("Update Interval (min.)", m_interval, nullptr);
    grid->addWidget(m_sendMailBox, row++, 0, 1, 2);
    addRow("Send mail counter", m_mailCounter, nullptr);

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
    setTabOrder(m_mailCounter, m_ok);
    setTabOrder(m_ok, m_cancel);
    for (QWidget* control : std::initializer_list<QWidget*>{m_address, m_port, m_note, m_interval,
                                                            m_mailCounter, m_sendMailBox}) {
        control->installEventFilter(this);
    }

    KeepInRange(m_interval, CorrectIntervalText);
    KeepInRange(m_mailCounter, CorrectMailCounterText);
    for (QLineEdit* text : {m_address, m_port, m_note}) {
        connect(text, &QLineEdit::textChanged, this, &DlgProperty::CheckStorableTexts);
    }
    connect(m_ok, &QPushButton::clicked, this, &DlgProperty::OnOk);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_sendMailBox, &QCheckBox::clicked, this, &DlgProperty::OnSendMailClicked);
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
    // Until OK the texts hold what the dialog was opened with.
    const std::string& opened = box == m_address ? m_addressText
                                : box == m_port  ? m_portText
                                                 : m_noteText;
    if (!box->isEnabled() || box->text() == ToQt(opened)) {
        return {};
    }
    return ToQt(RefuseSettingsText(FromQt(box->text())));
}

QLabel* DlgProperty::RefusalLabel(const QLineEdit* box) const {
    if (box == m_address) {
        return m_addressRefusal;
    }
    return box == m_port ? m_portRefusal : box == m_note ? m_noteRefusal : nullptr;
}

// The note beside a box says why its text cannot be stored, as it is typed. OK stays
// available: a refused text must not send Enter past OK to Cancel, which would cost every edit.
void DlgProperty::CheckStorableTexts() {
    for (QLineEdit* box : {m_address, m_port, m_note}) {
        const QString why = Refusal(box);
        RefusalLabel(box)->setText(why);
        RefusalLabel(box)->setVisible(!why.isEmpty());
    }
}

QString DlgProperty::RefusalOf(const QLineEdit* box) const {
    const QLabel* label = RefusalLabel(box);
    return label ? label->text() : QString();
}

QLineEdit* DlgProperty::FirstRefusedBox() const {
    for (QLineEdit* box : {m_address, m_port, m_note}) {
        if (!Refusal(box).isEmpty()) {
            return box;
        }
    }
    return nullptr;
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
