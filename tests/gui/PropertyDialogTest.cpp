#include "../MakeTarget.h"
// The property dialog as a user meets it: what it shows, what typing does, where Enter and
// Tab go, and the texts it hands back.
#include "Settle.h"

#include "targets/DlgProperty.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {
const auto T = MakeTarget;

struct Shown {
    std::unique_ptr<DlgProperty> dialog;
    explicit Shown(DlgProperty* d) : dialog(d) {
        dialog->show();
        dialog->activateWindow();
        Settle();
    }
    DlgProperty* operator->() const { return dialog.get(); }
    QWidget* Focus() const { return QApplication::focusWidget(); }
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const {
        QTest::keyClick(Focus(), key, modifiers);
        Settle();
    }
    // On the box itself, as a user clicks it.
    void Tick() const {
        QCheckBox* box = dialog->SendMailBox();
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
        Settle();
    }
    void Type(QLineEdit* box, const QString& text) const {
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, text);
        Settle();
    }
};
} // namespace

TEST(DlgProperty, AddFormAndItsTexts) {
    Shown add(new DlgProperty(nullptr));
    EXPECT_EQ(add->windowTitle(), "Add");
    EXPECT_EQ(add->m_mode, DlgProperty::PROPERTY_ADD);
    EXPECT_EQ(add->AddressBox()->text(), "");
    EXPECT_EQ(add->PortBox()->text(), "80");
    EXPECT_EQ(add->NoteBox()->text(), "");
    EXPECT_EQ(add->IntervalBox()->text(), "60");
    EXPECT_EQ(add->MailCounterBox()->text(), "1");
    EXPECT_FALSE(add->SendMailBox()->isChecked());
    EXPECT_FALSE(add->MailCounterBox()->isEnabled());
    EXPECT_TRUE(add->CancelButton()->isDefault());
    EXPECT_FALSE(add->OkButton()->isDefault());
    EXPECT_EQ(add.Focus(), add->AddressBox());
    // Every box is named by its label.
    const std::pair<QLineEdit*, const char*> labels[] = {
        {add->AddressBox(), "Address"},
        {add->PortBox(), "Port"},
        {add->NoteBox(), "Note"},
        {add->IntervalBox(), "Update Interval (min.)"},
        {add->MailCounterBox(), "Send mail counter"}};
    for (const auto& [box, text] : labels) {
        bool named = false;
        for (const QLabel* label : add->findChildren<QLabel*>()) {
            named = named || (label->buddy() == box && label->text() == text);
        }
        EXPECT_TRUE(named) << text;
    }

    QTest::mouseClick(add->OkButton(), Qt::LeftButton);
    EXPECT_EQ(add->result(), QDialog::Accepted);
    EXPECT_EQ(add->Texts(), (PropertyTexts{"", "80", "", "60", "-1", false}));

    Shown mail(new DlgProperty(nullptr));
    mail.Tick();
    EXPECT_TRUE(mail->MailCounterBox()->isEnabled());
    QTest::mouseClick(mail->OkButton(), Qt::LeftButton);
    EXPECT_EQ(mail->Texts().mailCounter, "1");
}

TEST(DlgProperty, ModifyFormsFromSelections) {
    struct Case {
        const char* name;
        TargetList selection;
        const char* caption;
        std::vector<QString> texts; // address, port, note, interval, mail counter
        bool sendMail, addressAndPortEnabled;
    };
    const Case cases[] = {
        {"one", {T("a", "81", "n", 5, 3)}, "Modify", {"a", "81", "n", "5", "3"}, true, true},
        {"two, addresses differ",
         {T("a", "80", "n", 5, -1), T("b", "80", "n", 5, -1)},
         "Modify",
         {"AsIs", "80", "n", "5", "1"},
         false,
         false},
        {"interval 0 and 30000 open corrected",
         {T("a", "1", "n", 0, 0)},
         "Modify",
         {"a", "1", "n", "1", "1"},
         false,
         true},
        {"above 20000",
         {T("a", "1", "n", 30000, 150)},
         "Modify",
         {"a", "1", "n", "10080", "100"},
         true,
         true},
        {"AsIs interval stays",
         {T("a", "1", "n", 60, -1), T("a", "1", "n", 30, -1)},
         "Modify",
         {"a", "1", "n", "AsIs", "1"},
         false,
         false},
    };
    for (const auto& c : cases) {
        Shown modify(new DlgProperty(nullptr, c.selection));
        EXPECT_EQ(modify->windowTitle(), c.caption) << c.name;
        const std::vector<QString> texts = {
            modify->AddressBox()->text(), modify->PortBox()->text(), modify->NoteBox()->text(),
            modify->IntervalBox()->text(), modify->MailCounterBox()->text()};
        EXPECT_EQ(texts, c.texts) << c.name;
        EXPECT_EQ(modify->SendMailBox()->isChecked(), c.sendMail) << c.name;
        EXPECT_EQ(modify->MailCounterBox()->isEnabled(), c.sendMail) << c.name;
        EXPECT_EQ(modify->AddressBox()->isEnabled(), c.addressAndPortEnabled) << c.name;
        EXPECT_EQ(modify->PortBox()->isEnabled(), c.addressAndPortEnabled) << c.name;
    }
    // OK with the AsIs texts untouched hands them back as they are.
    Shown many(new DlgProperty(nullptr, {T("a", "1", "n", 60, 3), T("b", "2", "n", 30, 5)}));
    QTest::mouseClick(many->OkButton(), Qt::LeftButton);
    EXPECT_EQ(many->Texts(), (PropertyTexts{"AsIs", "AsIs", "n", "AsIs", "AsIs", true}));
}

TEST(DlgProperty, TypingIsCorrectedIntoRangeAndNumberBoxesTakeDigitsOnly) {
    Shown d(new DlgProperty(nullptr));
    d.Tick();
    const struct {
        QLineEdit* box;
        const char* typed;
        const char* shown;
    } cases[] = {
        {d->IntervalBox(), "25000", "10080"}, {d->IntervalBox(), "20000", "20000"},
        {d->IntervalBox(), "0", "1"},         {d->MailCounterBox(), "150", "100"},
        {d->MailCounterBox(), "42", "42"},    {d->PortBox(), "8a0x", "80"},
        {d->IntervalBox(), "1-5", "15"},
    };
    for (const auto& c : cases) {
        d.Type(c.box, c.typed);
        EXPECT_EQ(c.box->text(), c.shown) << c.typed;
    }
    // Deleting every digit leaves 1, never an empty box.
    d->IntervalBox()->setFocus();
    d->IntervalBox()->end(false);
    d.Key(Qt::Key_Backspace);
    d.Key(Qt::Key_Backspace);
    EXPECT_EQ(d->IntervalBox()->text(), "1");
}

TEST(DlgProperty, EnterMovesOnLikeTabUntilOkOrCancel) {
    Shown d(new DlgProperty(nullptr));
    QWidget* order[] = {d->AddressBox(), d->PortBox(), d->NoteBox(), d->IntervalBox(),
                        d->OkButton()};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(d.Focus(), order[i]) << i;
        d.Key(i == 1 ? Qt::Key_Enter : Qt::Key_Return,
              i == 1 ? Qt::KeypadModifier : Qt::NoModifier);
    }
    EXPECT_EQ(d.Focus(), order[4]);
    EXPECT_TRUE(d->isVisible());
    d.Key(Qt::Key_Return); // the fifth press, on OK
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_FALSE(d->isVisible());

    // Tab from the interval: OK, Cancel, the mail counter (when on), the check box.
    Shown tab(new DlgProperty(nullptr));
    tab.Tick();
    tab->IntervalBox()->setFocus();
    QWidget* tabOrder[] = {tab->OkButton(), tab->CancelButton(), tab->MailCounterBox(),
                           tab->SendMailBox(), tab->AddressBox()};
    for (QWidget* next : tabOrder) {
        tab.Key(Qt::Key_Tab);
        EXPECT_EQ(tab.Focus(), next);
    }
    tab->MailCounterBox()->setFocus();
    tab.Key(Qt::Key_Return); // a box: moves on
    EXPECT_EQ(tab.Focus(), tab->SendMailBox());
    tab->CancelButton()->setFocus();
    tab.Key(Qt::Key_Return);
    EXPECT_EQ(tab->result(), QDialog::Rejected);

    Shown escape(new DlgProperty(nullptr));
    escape.Key(Qt::Key_Escape);
    EXPECT_FALSE(escape->isVisible());
    EXPECT_EQ(escape->result(), QDialog::Rejected);
}

TEST(DlgProperty, TextsTheSettingsFileCannotHoldAreRefusedBesideTheirBox) {
    Shown d(new DlgProperty(nullptr));
    struct Case {
        QLineEdit* box;
        const char* text;
        bool refused;
    };
    const Case cases[] = {
        {d->AddressBox(), "web\"1", true},   {d->AddressBox(), "web1", false},
        {d->NoteBox(), "C:\\share\\", true}, {d->NoteBox(), "C:\\share", false},
        {d->PortBox(), "AsIs", false},
    };
    for (const auto& c : cases) {
        c.box->setText(c.text); // pasted, say
        Settle();
        EXPECT_EQ(d->RefusalOf(c.box).isEmpty(), !c.refused) << c.text;
        EXPECT_EQ(d->OkButton()->isEnabled(), !c.refused) << c.text;
    }
    d->NoteBox()->setText("two\nlines");
    EXPECT_FALSE(d->OkButton()->isEnabled() && d->NoteBox()->text().contains('\n'));
    d->NoteBox()->setText("fine");
    EXPECT_TRUE(d->OkButton()->isEnabled());
    d->AddressBox()->setText("a\"");
    d->OkButton()->click(); // not available
    EXPECT_TRUE(d->isVisible());
}
