#include "../MakeTarget.h"
// The property dialog as a user meets it: what it shows, what typing does, where Enter and
// Tab go, and the texts it hands back.
#include "ExpectationsPrint.h"
#include "FakeWorld.h"
#include "KeyboardOrder.h"
#include "Settle.h"

#include "targets/DlgProperty.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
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
    // A box of the Check group reached by its label's access key, its text then typed over.
    void TypeAt(Qt::Key accessKey, const QString& text) const {
        Key(accessKey, Qt::AltModifier);
        QTest::keyClicks(Focus(), text);
        Settle();
    }
    void Ok() const {
        HeldClick(dialog->OkButton(), dialog->OkButton()->rect().center());
        Settle();
    }
    std::vector<QWidget*> HttpsOnly() const {
        return {dialog->VerifyBox(), dialog->AuthoritiesBox(), dialog->PinBox(),
                dialog->WarnDaysBox()};
    }
};

// What a target's check expects after OK, starting from what it expected before.
CheckExpectations Applied(const CheckTexts& texts, CheckExpectations before = {}) {
    ApplyCheckTexts(before, texts);
    return before;
}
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
    // A plain check; the certificate's boxes wait for HTTPS.
    EXPECT_EQ(add->SchemeBox()->currentText(), "http");
    EXPECT_EQ(add->SchemeBox()->count(), 2);
    EXPECT_EQ(add->MethodBox()->currentText(), "POST");
    EXPECT_EQ(add->MethodBox()->count(), 3);
    EXPECT_EQ(add->PathBox()->text(), "/");
    EXPECT_EQ(add->StatusesBox()->text(), "");
    EXPECT_EQ(add->StatusesBox()->placeholderText(), "any, or e.g. 200-399");
    EXPECT_EQ(add->SlowBox()->text(), "");
    EXPECT_EQ(add->VerifyBox()->checkState(), Qt::Checked);
    EXPECT_EQ(add->WarnDaysBox()->text(), "14");
    for (QWidget* box : add.HttpsOnly()) {
        EXPECT_FALSE(box->isEnabled()) << box->metaObject()->className();
    }
    // Every box is named by its label.
    const std::pair<QWidget*, const char*> labels[] = {
        {add->AddressBox(), "Address"},
        {add->PortBox(), "Port"},
        {add->NoteBox(), "Note"},
        {add->IntervalBox(), "Update Interval (min.)"},
        {add->MailCounterBox(), "Send mail counter"},
        {add->SchemeBox(), "&Scheme"},
        {add->MethodBox(), "M&ethod"},
        {add->PathBox(), "&Path"},
        {add->StatusesBox(), "S&tatuses that count as up"},
        {add->SlowBox(), "S&low limit (ms)"},
        {add->WarnDaysBox(), "&Warn days before expiry"},
        {add->AuthoritiesBox(), "&Authorities file"},
        {add->PinBox(), "P&inned SHA-256 fingerprint"}};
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
    EXPECT_TRUE(Applied(add->Checks()).IsPlain());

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

// Enter moves on through the boxes as it always did: four presses from the address reach OK, a
// fifth confirms; from the mail fields it goes on to OK.
TEST(DlgProperty, EnterMovesOnThroughTheBoxesToOk) {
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

    Shown mail(new DlgProperty(nullptr));
    mail.Tick();
    mail->SendMailBox()->setFocus();
    mail.Key(Qt::Key_Return); // the check box: on to its count
    EXPECT_EQ(mail.Focus(), mail->MailCounterBox());
    mail.Key(Qt::Key_Return);
    EXPECT_EQ(mail.Focus(), mail->OkButton());
    mail->CancelButton()->setFocus();
    mail.Key(Qt::Key_Return);
    EXPECT_EQ(mail->result(), QDialog::Rejected);

    Shown escape(new DlgProperty(nullptr));
    escape.Key(Qt::Key_Escape);
    EXPECT_FALSE(escape->isVisible());
    EXPECT_EQ(escape->result(), QDialog::Rejected);
}

// Tab goes as the form is laid out, OK and Cancel last, so Tab then Space after the interval
// ticks "Send mail" (the original order went to OK, which saved the target without its mail);
// every button has an access key.
TEST(DlgProperty, TabFollowsTheFormAndSpaceTicksSendMail) {
    Shown d(new DlgProperty(nullptr));
    d.Tick(); // the counter takes its turn while mail is on
    d.Key(Qt::Key_S, Qt::AltModifier);
    d.Key(Qt::Key_Down); // https: so do the certificate's boxes
    d->AddressBox()->setFocus();
    const std::vector<QWidget*> round = TabRound(d.dialog.get());
    EXPECT_EQ(round,
              (std::vector<QWidget*>{d->AddressBox(), d->PortBox(), d->NoteBox(), d->IntervalBox(),
                                     d->SendMailBox(), d->MailCounterBox(), d->SchemeBox(),
                                     d->MethodBox(), d->PathBox(), d->StatusesBox(), d->SlowBox(),
                                     d->VerifyBox(), d->WarnDaysBox(), d->AuthoritiesBox(),
                                     d->PinBox(), d->OkButton(), d->CancelButton()}));
    d->AddressBox()->setFocus();
    ExpectKeyboardWorks(d.dialog.get(), {d->OkButton(), d->CancelButton()});

    Shown add(new DlgProperty(nullptr));
    add->IntervalBox()->setFocus();
    add.Key(Qt::Key_Tab);
    add.Key(Qt::Key_Space);
    EXPECT_TRUE(add->SendMailBox()->isChecked());
    EXPECT_TRUE(add->MailCounterBox()->isEnabled());
    EXPECT_TRUE(add->isVisible());
    add.Key(Qt::Key_Tab);
    EXPECT_EQ(add.Focus(), add->MailCounterBox());
    add.Key(Qt::Key_Return); // on to OK, past the Check group
    add.Key(Qt::Key_Space);
    EXPECT_EQ(add->result(), QDialog::Accepted);
    EXPECT_EQ(add->Texts().mailCounter, "1");
}

TEST(DlgProperty, TextsTheSettingsFileCannotHoldAreRefusedBesideTheirBox) {
    Shown d(new DlgProperty(nullptr));
    struct Case {
        QLineEdit* box;
        const char* text;
        bool refused;
    };
    const Case cases[] = {
        {d->AddressBox(), "web\"1", true},   {d->AddressBox(), "web\\\"1", false},
        {d->NoteBox(), "C:\\share\\", true}, {d->NoteBox(), "C:\\share", false},
        {d->NoteBox(), "two\nlines", true},  {d->PortBox(), "AsIs", false},
    };
    for (const auto& c : cases) {
        c.box->setText(c.text); // pasted, say
        Settle();
        EXPECT_EQ(d->RefusalOf(c.box).isEmpty(), !c.refused) << c.text;
        EXPECT_TRUE(d->OkButton()->isEnabled()) << c.text; // OK never goes away
        c.box->setText(c.refused ? "" : c.text);
    }
}

// Enter from box to box as the user types, a refused address among the texts: the fifth Enter
// presses OK, which keeps the dialog and every edit, and puts the user back in the address,
// its text selected, the note beside it saying why. Typed over, the next round confirms.
TEST(DlgProperty, RefusedTextCostsNoOtherEdit) {
    Shown d(new DlgProperty(nullptr));
    auto typeAndEnter = [&](const QString& text) {
        QTest::keyClicks(d.Focus(), text);
        d.Key(Qt::Key_Return);
    };
    d->AddressBox()->selectAll();
    typeAndEnter("web\"1");
    d->PortBox()->selectAll();
    typeAndEnter("8080");
    typeAndEnter("front page");
    d->IntervalBox()->selectAll();
    typeAndEnter("15");
    ASSERT_EQ(d.Focus(), d->OkButton());
    d.Key(Qt::Key_Return);
    EXPECT_TRUE(d->isVisible());
    EXPECT_NE(d->result(), QDialog::Accepted);
    EXPECT_EQ(d.Focus(), d->AddressBox());
    EXPECT_EQ(d->AddressBox()->selectedText(), "web\"1");
    EXPECT_FALSE(d->RefusalOf(d->AddressBox()).isEmpty());
    EXPECT_EQ(d->NoteBox()->text(), "front page");
    EXPECT_EQ(d->IntervalBox()->text(), "15");

    typeAndEnter("web1"); // replaces the selected text
    EXPECT_TRUE(d->RefusalOf(d->AddressBox()).isEmpty());
    d.Key(Qt::Key_Return);
    d.Key(Qt::Key_Return);
    d.Key(Qt::Key_Return);
    ASSERT_EQ(d.Focus(), d->OkButton());
    d.Key(Qt::Key_Return);
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(d->Texts(), (PropertyTexts{"web1", "8080", "front page", "15", "-1", false}));

    // A click on OK does the same.
    Shown click(new DlgProperty(nullptr));
    click.Type(click->NoteBox(), "ends\\");
    QTest::mouseClick(click->OkButton(), Qt::LeftButton);
    EXPECT_TRUE(click->isVisible());
    EXPECT_EQ(click.Focus(), click->NoteBox());
}

// What came from the file and was not changed is stored as it was, and a box the user cannot
// change is never in the way: such texts are not refused. Several targets open in the note box.
TEST(DlgProperty, StoredTextsAndDisabledBoxesAreNotRefused) {
    Shown many(
        new DlgProperty(nullptr, {T("a", "1\\\"2", "n", 60, -1), T("b", "1\\\"2", "n", 30, -1)}));
    EXPECT_EQ(many.Focus(), many->NoteBox());
    EXPECT_EQ(many->PortBox()->text(), "1\\\"2");
    EXPECT_FALSE(many->PortBox()->isEnabled());
    many.Key(Qt::Key_End);
    QTest::keyClicks(many.Focus(), " more");
    QTest::mouseClick(many->OkButton(), Qt::LeftButton);
    EXPECT_EQ(many->result(), QDialog::Accepted);
    EXPECT_EQ(many->Texts().note, "n more");

    // A stored note this dialog would not take if typed (a carriage return in a hand-edited
    // file): unchanged, it does not keep the interval from being changed.
    Shown one(new DlgProperty(nullptr, {T("a", "80", "odd\rnote", 60, -1)}));
    EXPECT_TRUE(one->RefusalOf(one->NoteBox()).isEmpty());
    one.Type(one->IntervalBox(), "5");
    QTest::mouseClick(one->OkButton(), Qt::LeftButton);
    EXPECT_EQ(one->result(), QDialog::Accepted);
    EXPECT_EQ(one->Texts().note, "odd\rnote");
    EXPECT_EQ(one->Texts().interval, "5");
    // Changed, it is refused like any typed text.
    Shown changed(new DlgProperty(nullptr, {T("a", "80", "odd\rnote", 60, -1)}));
    changed->NoteBox()->setText("odd\rnote!"); // pasted
    QTest::mouseClick(changed->OkButton(), Qt::LeftButton);
    EXPECT_TRUE(changed->isVisible());
}

// The Check group as a person fills it in, by its access keys: HTTPS opens the certificate's
// boxes, and OK hands back what the target's check is to expect.
TEST(DlgProperty, CheckGroupChosenByKeys) {
    Shown d(new DlgProperty(nullptr));
    QTest::keyClicks(d.Focus(), "web1");
    d.Key(Qt::Key_S, Qt::AltModifier);
    ASSERT_EQ(d.Focus(), d->SchemeBox());
    d.Key(Qt::Key_Down);
    EXPECT_EQ(d->SchemeBox()->currentText(), "https");
    for (QWidget* box : d.HttpsOnly()) {
        EXPECT_TRUE(box->isEnabled()) << box->metaObject()->className();
    }
    d.Key(Qt::Key_E, Qt::AltModifier);
    ASSERT_EQ(d.Focus(), d->MethodBox());
    d.Key(Qt::Key_Down);
    d.TypeAt(Qt::Key_P, "/health"); // over the selected "/"
    d.TypeAt(Qt::Key_T, "200-399");
    d.TypeAt(Qt::Key_L, "2500");
    d.Key(Qt::Key_V, Qt::AltModifier); // off: a device's own certificate
    // The access key presses the box, and lets it go a moment later.
    ASSERT_TRUE(WaitUntil([&] { return !d->VerifyBox()->isChecked(); }, 10000));
    d.TypeAt(Qt::Key_W, "30");
    d.Ok();
    ASSERT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(d->Texts().address, "web1");
    CheckExpectations want;
    want.https = true;
    want.method = CheckMethod::GET;
    want.path = "/health";
    want.statuses = {{200, 399}};
    want.slowMs = 2500;
    want.verify = false;
    want.expiryWarnDays = 30;
    EXPECT_EQ(Applied(d->Checks()), want);

    // Back to http: the certificate's boxes close, and what they held of each target stays.
    Shown back(new DlgProperty(nullptr, {T("a", "443", "", 60, -1)}, {want}));
    EXPECT_EQ(back->WarnDaysBox()->text(), "30");
    back.Key(Qt::Key_S, Qt::AltModifier);
    back.Key(Qt::Key_Up);
    for (QWidget* box : back.HttpsOnly()) {
        EXPECT_FALSE(box->isEnabled()) << box->metaObject()->className();
    }
    back.Ok();
    CheckExpectations plainHttp = want;
    plainHttp.https = false;
    EXPECT_EQ(Applied(back->Checks(), want), plainHttp);
}

// A status list no check could use is refused beside its box, as the other boxes refuse: OK
// keeps the dialog and every edit, and puts the user in the box, its text selected.
TEST(DlgProperty, RefusedCheckTextCostsNoOtherEdit) {
    Shown d(new DlgProperty(nullptr));
    QTest::keyClicks(d.Focus(), "web1");
    d.TypeAt(Qt::Key_P, "/status");
    d.TypeAt(Qt::Key_T, "200-99");
    EXPECT_FALSE(d->RefusalOf(d->StatusesBox()).isEmpty());
    EXPECT_TRUE(d->OkButton()->isEnabled());
    d->AddressBox()->setFocus();
    d.Ok();
    ASSERT_TRUE(d->isVisible());
    EXPECT_NE(d->result(), QDialog::Accepted);
    ASSERT_EQ(d.Focus(), d->StatusesBox());
    EXPECT_EQ(d->StatusesBox()->selectedText(), "200-99");
    EXPECT_EQ(d->PathBox()->text(), "/status");
    EXPECT_EQ(d->AddressBox()->text(), "web1");
    QTest::keyClicks(d.Focus(), "200-399"); // over the selected text
    Settle();
    EXPECT_TRUE(d->RefusalOf(d->StatusesBox()).isEmpty());
    d.Ok();
    ASSERT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(Applied(d->Checks()).statuses, (std::vector<StatusRange>{{200, 399}}));

    // A refused fingerprint in a box that HTTP then closes is in no one's way, and not stored.
    Shown pin(new DlgProperty(nullptr));
    pin.Key(Qt::Key_S, Qt::AltModifier);
    pin.Key(Qt::Key_Down);
    pin.TypeAt(Qt::Key_I, "AB:CD");
    EXPECT_FALSE(pin->RefusalOf(pin->PinBox()).isEmpty());
    pin.Key(Qt::Key_S, Qt::AltModifier);
    pin.Key(Qt::Key_Up);
    EXPECT_TRUE(pin->RefusalOf(pin->PinBox()).isEmpty());
    pin.Ok();
    ASSERT_EQ(pin->result(), QDialog::Accepted);
    EXPECT_TRUE(Applied(pin->Checks()).IsPlain());
}

// Several targets whose checks differ: each field that differs shows AsIs (an AsIs item in a
// list, the box partly checked) and, left so, keeps each target's own value; a field they
// agree on shows the value.
TEST(DlgProperty, SeveralTargetsShowAsIsWhereTheirChecksDiffer) {
    CheckExpectations a;
    a.https = true;
    a.path = "/a";
    a.method = CheckMethod::GET;
    a.statuses = {{200, 299}};
    a.slowMs = 500;
    a.authorities = "/etc/ca.pem";
    a.pinSha256 = *NormalisePin(std::string(64, 'c'));
    a.expiryWarnDays = 30;
    CheckExpectations b = a;
    b.https = false;
    b.method = CheckMethod::HEAD;
    b.slowMs = 0;
    b.verify = false;
    b.authorities.clear();
    b.pinSha256.clear();
    Shown d(new DlgProperty(nullptr, {T("a", "1", "n", 60, -1), T("b", "2", "n", 60, -1)}, {a, b}));
    const std::vector<QString> shown = {d->SchemeBox()->currentText(), d->PathBox()->text(),
                                        d->MethodBox()->currentText(), d->StatusesBox()->text(),
                                        d->SlowBox()->text(),          d->AuthoritiesBox()->text(),
                                        d->PinBox()->text(),           d->WarnDaysBox()->text()};
    EXPECT_EQ(shown, (std::vector<QString>{"AsIs", "/a", "AsIs", "200-299", "AsIs", "AsIs", "AsIs",
                                           "30"}));
    EXPECT_EQ(d->SchemeBox()->count(), 3);
    EXPECT_EQ(d->MethodBox()->count(), 4);
    EXPECT_EQ(d->VerifyBox()->checkState(), Qt::PartiallyChecked);
    for (QWidget* box : d.HttpsOnly()) {
        EXPECT_TRUE(box->isEnabled()) << box->metaObject()->className(); // for the HTTPS one
    }
    d.TypeAt(Qt::Key_P, "/status");
    d.Ok();
    ASSERT_EQ(d->result(), QDialog::Accepted);
    for (CheckExpectations own : {a, b}) {
        const CheckExpectations after = Applied(d->Checks(), own);
        own.path = "/status";
        EXPECT_EQ(after, own) << MethodName(own.method);
    }
}

// A URL pasted into Address, as a person pastes it: its parts go into their boxes, and the form
// says so under the box.
TEST(DlgProperty, PastedUrlGoesIntoItsBoxes) {
    Shown d(new DlgProperty(nullptr));
    QApplication::clipboard()->setText(QStringLiteral("https://127.0.0.1:9443/admin"));
    d->AddressBox()->setFocus();
    d.Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(d->AddressBox()->text(), "127.0.0.1");
    EXPECT_EQ(d->PortBox()->text(), "9443");
    EXPECT_EQ(d->SchemeBox()->currentText(), "https");
    EXPECT_EQ(d->PathBox()->text(), "/admin");
    const auto labels = d->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](const QLabel* label) {
        return label->isVisible() &&
               label->text() ==
                   "From the URL: the scheme, the port and the path went into their boxes";
    }));
    EXPECT_TRUE(d->RefusalOf(d->AddressBox()).isEmpty());
}

// With its Check group the dialog still fits a 1024x600 screen, and 1366x768 at 150 %, with
// room for a window manager's title bar.
TEST(DlgProperty, FitsSmallScreens) {
    Shown d(new DlgProperty(nullptr));
    const int titleBar = 40;
    EXPECT_LE(d->height() + titleBar, 600);
    EXPECT_LE(d->height() * 3 / 2 + titleBar, 768);
    EXPECT_LE(d->width() * 3 / 2, 1366);
}
