#pragma once

#include "targets/PropertyTexts.h"
#include "targets/TargetList.h"

#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The dialog in which the user enters a new target (Add) or changes one or several (Modify).
// It is given copies to show and hands back texts; it never touches a target of the list.
class DlgProperty : public QDialog {
    Q_OBJECT
public:
    enum Mode { PROPERTY_ADD = 0, PROPERTY_MODIFY_ONE = 1, PROPERTY_MODIFY_MANY = 2 };

    // The Add form.
    explicit DlgProperty(QWidget* parent);
    // The Modify form for copies of the selected targets (at least one), in list order, with
    // what a check of each expects (none given: plain checks).
    DlgProperty(QWidget* parent, const TargetList& selection,
                const std::vector<CheckExpectations>& expectations = {});

    // The texts as OK left them.
    PropertyTexts Texts() const;
    // The Check group's texts as OK left them; those of a disabled HTTPS box are AsIs.
    const CheckTexts& Checks() const { return m_checkTexts; }

    QLineEdit* AddressBox() const { return m_address; }
    QLineEdit* PortBox() const { return m_port; }
    QLineEdit* NoteBox() const { return m_note; }
    QLineEdit* IntervalBox() const { return m_interval; }
    QLineEdit* MailCounterBox() const { return m_mailCounter; }
    QCheckBox* SendMailBox() const { return m_sendMailBox; }
    QComboBox* SchemeBox() const { return m_scheme; }
    QComboBox* MethodBox() const { return m_method; }
    QLineEdit* PathBox() const { return m_path; }
    QLineEdit* StatusesBox() const { return m_statuses; }
    QLineEdit* SlowBox() const { return m_slowMs; }
    QCheckBox* VerifyBox() const { return m_verify; }
    QLineEdit* AuthoritiesBox() const { return m_authorities; }
    QLineEdit* PinBox() const { return m_pin; }
    QLineEdit* WarnDaysBox() const { return m_warnDays; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }
    // The refusal shown beside a box; empty when its text can be stored.
    QString RefusalOf(const QLineEdit* box) const;

    std::string m_addressText;
    std::string m_portText;
    std::string m_noteText;
    std::string m_intervalText;
    std::string m_mailCounterText;
    bool m_sendMail = false;
    CheckTexts m_checkTexts;
    int m_mode = PROPERTY_ADD;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetTexts(const PropertyTexts& texts);
    void BuildControls();
    void BuildCheckGroup();
    void ShowCheckTexts();
    void OnSchemeChanged();
    void OnInitDialog();
    void OnOk();
    void OnSendMailClicked();
    void OnAddressEdited(const QString& text);
    void CheckStorableTexts();
    // Why the box's text cannot be stored; empty when it can. A disabled box, and a text as it
    // came from the file, are never refused: storing them changes nothing.
    QString Refusal(const QLineEdit* box) const;
    QLabel* RefusalLabel(const QLineEdit* box) const;
    // The first box whose text cannot be stored, or null.
    QLineEdit* FirstRefusedBox() const;
    QWidget* EnterTarget(const QObject* control) const;

    QLineEdit* m_address = nullptr;
    QLineEdit* m_port = nullptr;
    QLineEdit* m_note = nullptr;
    QLineEdit* m_interval = nullptr;
    QLineEdit* m_mailCounter = nullptr;
    QCheckBox* m_sendMailBox = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QLabel* m_addressRefusal = nullptr;
    QLabel* m_addressSplit = nullptr; // what became of a URL pasted into Address
    QLabel* m_portRefusal = nullptr;
    QLabel* m_noteRefusal = nullptr;

    // The Check group.
    QComboBox* m_scheme = nullptr;
    QComboBox* m_method = nullptr;
    QLineEdit* m_path = nullptr;
    QLineEdit* m_statuses = nullptr;
    QLineEdit* m_slowMs = nullptr;
    QCheckBox* m_verify = nullptr;
    QLineEdit* m_authorities = nullptr;
    QLineEdit* m_pin = nullptr;
    QLineEdit* m_warnDays = nullptr;

    // Every box whose text can be refused, in the order of the form, with its rule and note.
    struct Refusable {
        QLineEdit* box;
        QLabel* note;
        std::string (*rule)(std::string_view);
        QString opened; // as the dialog was opened: never refused, storing it changes nothing
    };
    std::vector<Refusable> m_refusable;
};
