// Postvane's parts that need no server: the message file, the mail it makes, its settings.
#include "../TestFolder.h"

#include "AlertMail.h"
#include "MailSettings.h"
#include "Postvane.h"

#include "monitor/MailExchange.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <algorithm>

#include <gtest/gtest.h>

// A message is two lines, time TAB status and address TAB port, ended by CRLF or a bare LF. The
// first line splits at its first TAB, so "t\tResponse\tFailure" gives the status
// "Response\tFailure". Control characters other than a TAB are removed rather than refused, which
// leaves "svcBcc: victim@x" as one address.
TEST(AlertMessage, ReadByItsLayoutTabsKeptControlsDropped) {
    struct Case {
        const char* bytes;
        const char* time;
        const char* status;
        const char* address;
        const char* port;
    };
    const Case cases[] = {
        {"12/15/2026 06:20'00\tResponse Failure\r\nweb.test\t8080\r\n", "12/15/2026 06:20'00",
         "Response Failure", "web.test", "8080"},
        // A TAB of the address or the status stays theirs: the port follows the last TAB.
        {"t\tResponse Failure\r\nweb\tfront\t.test\t8080\r\n", "t", "Response Failure",
         "web\tfront\t.test", "8080"},
        {"t\tResponse\tFailure\nsvc\t80\n", "t", "Response\tFailure", "svc", "80"},
        {"t\tResponse Failure\nsvc\rBcc: victim@x\x01\x7f\t80\n", "t", "Response Failure",
         "svcBcc: victim@x", "80"},
        {"\t\n\t\n", "", "", "", ""},
    };
    for (const auto& c : cases) {
        const auto alert = ParseAlert(c.bytes);
        // A fatal check, because the lines below dereference the optional. The first message that
        // does not parse ends the whole test, and the cases after it are not tried.
        ASSERT_TRUE(alert) << c.bytes;
        EXPECT_EQ(alert->time, c.time) << c.bytes;
        EXPECT_EQ(alert->status, c.status) << c.bytes;
        EXPECT_EQ(alert->address, c.address) << c.bytes;
        EXPECT_EQ(alert->port, c.port) << c.bytes;
    }
    // In turn: no bytes, no second line, a second line without a TAB, a first line without a TAB,
    // and a third line whose key is unknown. An empty field is still accepted, as the last case
    // above shows; a missing separator is not.
    for (const char* bad :
         {"", "one line only\n", "a\tb\nc\n", "ab\nc\td\n", "a\tb\nc\td\ne\tf\n"}) {
        EXPECT_FALSE(ParseAlert(bad)) << bad;
    }
}

TEST(AlertMessage, RecoveryCarriesItsOutage) {
    // The optional third line starts with the key Outage and carries three values split by TABs:
    // start, end and length. The length is text and is taken over as written.
    const auto alert = ParseAlert("07/03/2024 09:05'02\tAnswers again\r\nweb.test\t8080\r\n"
                                  "Outage\t07/03/2024 08:23'02\t07/03/2024 09:05'02\t42 min\r\n");
    ASSERT_TRUE(alert);
    ASSERT_TRUE(alert->outage);
    EXPECT_EQ(alert->outage->start, "07/03/2024 08:23'02");
    EXPECT_EQ(alert->outage->length, "42 min");
    const MailText text = MakeAlertText(*alert);
    EXPECT_EQ(text.subject, "Quorvil: web.test:8080 answers again");
    // The expected blanks depend on the mail. Values start 10 characters into the line here, but
    // 16 in the mails further down that have the longer label "Failing since:". Adding a longer
    // label to a mail therefore changes strings like this one.
    EXPECT_NE(text.body.find("Outage:   07/03/2024 08:23'02 to 07/03/2024 09:05'02 (42 min)\r\n"),
              std::string::npos)
        << text.body;
    // A failure's message stays as it was: no outage, the failure's words.
    const auto failure = ParseAlert("t\tResponse Failure\r\nweb.test\t8080\r\n");
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->outage);
    EXPECT_EQ(MakeAlertText(*failure).subject, "Quorvil: web.test:8080 Response Failure");
    // A third line that is not an outage is no message.
    EXPECT_FALSE(ParseAlert("t\tAnswers again\r\nweb\t80\r\nOutage\tonly two\r\n"));
}

TEST(AlertMessage, MailHasItsHeadersAndItsTextCannotAddAny) {
    // Only the sender and the recipients are set, since composing a mail reads no server. Two
    // recipients are given to show that they share one To field.
    MailSettings settings;
    settings.from = "quorvil@example.test";
    settings.to = {"ops@example.test", "oncall@example.test"};
    // A carriage return inside a field of the message file.
    const auto alert = ParseAlert("t\tResponse Failure\nh\xC3\xA9te\rBcc: x@y\t80\n");
    ASSERT_TRUE(alert);
    const std::string mail = ComposeMail(settings, MakeAlertText(*alert), 1709802302, "abc");
    // The first empty line ends the header. Keeping two characters past headEnd leaves the CRLF of
    // the last field in head, so the loop below sees that field as well.
    const auto headEnd = mail.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    const std::string head = mail.substr(0, headEnd + 2);
    // With position 0, rfind compares only at the start of head, so Date has to be the first
    // field. The fields below are searched with a leading CRLF, which ties each of them to the
    // start of a line.
    EXPECT_EQ(head.rfind("Date: Thu, 07 Mar 2024 09:05:02 +0000\r\n", 0), 0u) << head;
    for (const char* line :
         {"\r\nFrom: Quorvil <quorvil@example.test>\r\n",
          "\r\nTo: ops@example.test, oncall@example.test\r\n", "\r\nMIME-Version: 1.0\r\n",
          "\r\nContent-Type: text/plain; charset=UTF-8\r\n",
          "\r\nMessage-ID: <abc.1709802302@example.test>\r\n",
          "\r\nSubject: =?UTF-8?B?"}) { // a non-ASCII subject travels as one encoded word
        EXPECT_NE(head.find(line), std::string::npos) << line;
    }
    // No line was added: each is one of these fields or the folded rest of one.
    std::size_t start = 0;
    // Walks head one CRLF at a time. Both steps are in the loop header: start moves past the break
    // just found before the next one is looked for.
    for (auto end = head.find("\r\n"); end != std::string::npos;
         start = end + 2, end = head.find("\r\n", start)) {
        const std::string line = head.substr(start, end - start);
        // In a line without a colon, find gives npos and the whole line becomes the name. That is
        // not in the list, so a stray line fails the check unless it starts with a blank.
        const std::string name = line.substr(0, line.find(':'));
        EXPECT_TRUE(line.starts_with(" ") ||
                    QStringList({"Date", "Message-ID", "From", "To", "Subject", "MIME-Version",
                                 "Content-Type", "Content-Transfer-Encoding"})
                        .contains(QString::fromStdString(name)))
            << line;
    }
    // The two bytes of the accented letter in the address are what rule out 7bit here.
    EXPECT_NE(head.find("\r\nContent-Transfer-Encoding: quoted-printable\r\n"), std::string::npos);
    // The carriage return is gone and the text after it stays on the address line, so the words of
    // the would-be field are only body text. The letter's bytes C3 A9 appear as =C3=A9.
    EXPECT_NE(mail.find("\r\nAddress:  h=C3=A9teBcc: x@y\r\n"), std::string::npos);
    // Both field makers drop line breaks themselves, so one field stays one field even for text
    // that did not come through ParseAlert.
    EXPECT_EQ(HeaderField("Subject", "a\r\nBcc: x@y"), "Subject: aBcc: x@y\r\n");
    EXPECT_EQ(AddressField("To", "a@x\r\nBcc: y@z"), "To: a@xBcc: y@z\r\n");
}

namespace {
// The field's value as a reader sees it: lines unfolded, adjacent encoded words decoded (by
// Qt's Base64, not ours) and joined.
std::string Unfolded(const std::string& field, std::size_t nameLength) {
    // Cuts off the name, the ": " after it and the closing CRLF. For Subject the value starts at 7
    // + 2 = 9 and is 7 + 4 = 11 shorter than the field. The field must end in CRLF, which the
    // caller asserts first.
    std::string value = field.substr(nameLength + 2, field.size() - nameLength - 4);
    // Only the CRLF is erased. The blank that starts a folded line belongs to the text, so "xx\r\n
    // yy" reads as "xx yy" again.
    for (auto at = value.find("\r\n"); at != std::string::npos; at = value.find("\r\n")) {
        value.erase(at, 2);
    }
    // An encoded value is encoded from its first byte. Text that merely holds such a mark further
    // in is returned as it stands.
    if (!value.starts_with("=?UTF-8?B?")) {
        return value;
    }
    std::string decoded;
    for (std::size_t at = 0; at < value.size();) {
        // The 10 is the length of "=?UTF-8?B?". Base64 has no question mark, so the next "?=" is
        // the end of this word.
        const auto start = value.find("=?UTF-8?B?", at) + 10;
        const auto end = value.find("?=", start);
        decoded +=
            QByteArray::fromBase64(QByteArray::fromStdString(value.substr(start, end - start)))
                .toStdString();
        // Blanks between two encoded words separate the words and are not part of the text, so
        // they are skipped. After the last word the result is npos, which is past the size and
        // ends the loop.
        at = value.find_first_not_of(' ', end + 2);
    }
    return decoded;
}

// Each call has a decoder of its own, so bytes left over from one word are not completed by the
// next. A character cut in two shows up as stray continuation bytes at the start of the following
// word.
bool IsUtf8(const std::string& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The decoder does its work when its result is turned into a QString. The variable is
    // otherwise unused, but without it hasError would have nothing to report on.
    [[maybe_unused]] const QString text = decoder(QByteArray::fromStdString(bytes));
    return !decoder.hasError();
}
} // namespace

// Every line within 78 characters, every encoded word within 75 and whole characters, and the
// text read back as it was given (a TAB read as a space).
TEST(AlertMessage, HeaderFieldsFoldAndEncodeWithinTheLimits) {
    // A plain value can be folded only at its blanks. The runs of 40, 60 and 70 characters each
    // fit on a line but not all together, so folds are forced, and the double blank must survive
    // them.
    const std::string longPlain = "Quorvil: " + std::string(40, 'x') + " " + std::string(60, 'y') +
                                  "  two blanks " + std::string(70, 'z');
    const std::string umlauts = "Quorvil: h\xC3\xB4te-\xC3\xBC.example:8080 \xE2\x82\xAC " + [] {
        std::string s;
        // Mixes 40 characters of four bytes with 80 of two. A word of 75 characters has 12 for its
        // marks, leaving room for 60 of Base64 or 45 bytes of text. Cutting at every 45 bytes
        // would land inside a character, so the encoder has to look for character ends.
        for (int i = 0; i < 120; ++i) {
            s += i % 3 ? "\xC3\xBC" : "\xF0\x9F\x93\xAC";
        }
        return s;
    }();
    struct Case {
        std::string text;
        bool encoded;
    };
    // Plain ASCII stays plain, even with a TAB. Two ASCII texts must be encoded all the same: 1100
    // letters without a blank offer no place to fold, and a text that already looks like an
    // encoded word would otherwise be shown to the reader as ABC.
    const Case cases[] = {
        {"Quorvil: web.example.test:8080 Response Failure", false},
        {"Quorvil: web\tfront:80 Response Failure", false},
        {longPlain, false},
        {"Quorvil: " + std::string(1100, 'a') + ":8080 Response Failure", true},
        {"Quorvil: =?UTF-8?B?QUJD?= reads as ABC", true},
        {umlauts, true},
    };
    for (const auto& c : cases) {
        const std::string field = HeaderField("Subject", c.text);
        ASSERT_TRUE(field.ends_with("\r\n")) << c.text;
        std::size_t start = 0;
        for (auto end = field.find("\r\n"); end != std::string::npos;
             start = end + 2, end = field.find("\r\n", start)) {
            const std::string line = field.substr(start, end - start);
            // The CRLF is not counted, but the first line includes "Subject: ".
            EXPECT_LE(line.size(), 78u) << line;
            // An empty line would end the mail's header, and a line of blanks alone could be
            // mistaken for one.
            EXPECT_NE(line.find_first_not_of(' '), std::string::npos) << "a blank line";
            EXPECT_TRUE(start == 0 || line.starts_with(" ")) << "a fold without a blank";
            // Looks at every encoded word on the line. The body sets w to the closing "?=", so the
            // next search starts just behind it.
            for (auto w = line.find("=?"); c.encoded && w != std::string::npos;
                 w = line.find("=?", w + 2)) {
                const auto close = line.find("?=", w + 10);
                // The limit covers the whole word, with the 10 characters before the Base64 and
                // the 2 after it.
                EXPECT_LE(close + 2 - w, 75u) << line;
                // Each word is decoded by itself, because a reader may do so too: its Base64 must
                // be complete and its bytes whole characters.
                const QByteArray word = QByteArray::fromBase64(
                    QByteArray::fromStdString(line.substr(w + 10, close - w - 10)));
                EXPECT_TRUE(IsUtf8(word.toStdString())) << "a character split: " << line;
                w = close;
            }
        }
        EXPECT_EQ(field.find("=?") != std::string::npos, c.encoded) << field;
        std::string expected = c.text;
        // Only the expectation is changed. A TAB in the given text comes back as a single blank,
        // while every other character has to match.
        std::replace(expected.begin(), expected.end(), '\t', ' ');
        EXPECT_EQ(Unfolded(field, 7), expected);
    }
    // On one line this would be 4 + 38 + 2 + 42 = 86 characters, over the limit of 78. The fold
    // comes after the comma, and the blank behind the comma starts the next line, so no address is
    // broken.
    const std::string to = AddressField("To", "ops-team-with-a-long-name@example.test, "
                                              "oncall-with-another-long-name@example.test");
    EXPECT_EQ(to, "To: ops-team-with-a-long-name@example.test,\r\n "
                  "oncall-with-another-long-name@example.test\r\n");
}

// A body goes out unchanged as 7bit if it is ASCII and its lines are short enough; a TAB does not
// prevent that. Anything else becomes quoted-printable, and the test undoes that encoding itself
// to compare with the input.
TEST(AlertMessage, BodyDeclaresItsTransferEncodingTruthfully) {
    const std::string ascii = "Address:  web\tfront\r\nPort: 80\r\n";
    EXPECT_EQ(EncodeBody(ascii).encoding, "7bit");
    EXPECT_EQ(EncodeBody(ascii).text, ascii);
    // 998 characters without the CRLF is the longest line that stays 7bit. The case with 999 below
    // has to switch although it is pure ASCII.
    EXPECT_EQ(EncodeBody(std::string(998, 'a') + "\r\n").encoding, "7bit");
    struct Case {
        std::string body;
        // Empty means that the exact text is not compared, and the case rests on the line checks
        // and the round trip. The long bodies use this, so where their lines break is left open.
        std::string encoded;
    };
    // An equals sign has to become =3D because it starts an escape. A blank or TAB at the end of a
    // line becomes =20 or =09, since such characters can be lost on the way.
    const Case cases[] = {
        {"h\xC3\xB4te = x\r\n", "h=C3=B4te =3D x\r\n"},
        {"blank at the end \r\ntab\t\r\n\xC3\xBC\r\n",
         "blank at the end=20\r\ntab=09\r\n=C3=BC\r\n"},
        {std::string(999, 'a') + "\r\n", ""},
        {std::string(200, 'a') + "\xC3\xBC" + std::string(200, 'b') + "\r\n", ""},
    };
    for (const auto& c : cases) {
        const EncodedBody body = EncodeBody(c.body);
        EXPECT_EQ(body.encoding, "quoted-printable");
        if (!c.encoded.empty()) {
            EXPECT_EQ(body.text, c.encoded);
        }
        std::string decoded;
        std::size_t start = 0;
        for (auto end = body.text.find("\r\n"); end != std::string::npos;
             start = end + 2, end = body.text.find("\r\n", start)) {
            const std::string line = body.text.substr(start, end - start);
            // The 76 includes the equals sign of a soft line break.
            EXPECT_LE(line.size(), 76u);
            for (const unsigned char ch : line) {
                EXPECT_TRUE(ch == '\t' || (ch >= 32 && ch < 127)) << line;
            }
            // Soft line breaks removed, =XX turned back into bytes.
            const bool soft = line.ends_with('=');
            // Lines are decoded one at a time, so an escape such as =C3 split across a soft break
            // would not read back.
            const std::string text = soft ? line.substr(0, line.size() - 1) : line;
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (text[i] == '=') {
                    // Two hexadecimal digits give one byte. The added 2 and the loop's own step
                    // together pass over all three characters.
                    decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else {
                    decoded += text[i];
                }
            }
            // A soft break stands for nothing in the text, while a hard one gives back its CRLF.
            decoded += soft ? "" : "\r\n";
        }
        EXPECT_EQ(decoded, c.body);
    }
}

// Success is "Send OK" and End. A failure gives the full reason, then a Reason line without the
// leading "mail not sent: ", then End.
TEST(Reply, SuccessOrOneLineReasonThenEnd) {
    EXPECT_EQ(ReplyText({true, {}}), "Send OK\r\nEnd\r\n");
    EXPECT_EQ(ReplyText({false, "mail not sent: Login denied (server reply 535)"}),
              "mail not sent: Login denied (server reply 535)\r\n"
              "Reason\tLogin denied (server reply 535)\r\nEnd\r\n");
    // Line breaks in a reason are removed without a blank in their place. That keeps a failure at
    // three lines, whatever the server said.
    EXPECT_EQ(ReplyText({false, "login refused\r\nby server"}),
              "login refusedby server\r\nReason\tlogin refusedby server\r\nEnd\r\n");
    // A failure must not contain the words that mean success, so "Send OK" inside a reason is
    // written "Send-OK".
    EXPECT_EQ(ReplyText({false, "server said Send OK"}),
              "server said Send-OK\r\nReason\tserver said Send-OK\r\nEnd\r\n");
    // An empty reason still yields a readable one, so neither line is left blank.
    EXPECT_EQ(ReplyText({false, ""}), "mail not sent\r\nReason\tmail not sent\r\nEnd\r\n");
}

// The message files Quorvil makes, read by Postvane: the facts in the text, the subject in its
// specified form, and what the operator can do.
TEST(AlertMessage, QuorvilsFactsReachTheMail) {
    constexpr Time64 NOW = 1709802302; // 2024-03-07 09:05:02 UTC
    TargetInfo web;
    web.m_address = "127.0.0.1";
    web.m_port = "8080";
    web.m_note = "web front";
    // The values go by position: reason, failing since, failures in a row, last answer. Counted
    // back from 09:05'02, 120 seconds give 09:03'02 and 180 give 09:02'02 in the mail below.
    const MailFacts facts{"refused", NOW - 120, 3, NOW - 180};

    const auto alert = ParseAlert(MakeMailMessage(1, NOW, web, facts));
    ASSERT_TRUE(alert);
    MailText text = MakeAlertText(*alert);
    EXPECT_EQ(text.subject, "Quorvil: 127.0.0.1:8080 Response Failure");
    // The whole body is compared here, so any change to a label, the order or the spacing shows
    // up. The later mails are checked only in parts.
    EXPECT_EQ(text.body, "Quorvil could not get an answer from a service it watches.\r\n"
                         "\r\n"
                         "Time:           03/07/2024 09:05'02\r\n"
                         "Address:        127.0.0.1\r\n"
                         "Port:           8080\r\n"
                         "Status:         Response Failure\r\n"
                         "Note:           web front\r\n"
                         "Reason:         refused\r\n"
                         "Failing since:  03/07/2024 09:03'02\r\n"
                         "Failures:       3 in a row\r\n"
                         "Last answer:    03/07/2024 09:02'02\r\n"
                         "\r\n"
                         "To stop these mails until it answers again, acknowledge it in Quorvil\r\n"
                         "(its row's menu, or Acknowledge all failing in the tray menu) or run:\r\n"
                         "    quorvil --ack 127.0.0.1:8080\r\n");

    // 2520 seconds are 42 minutes, so the outage starts at 08:23'02. The length is passed as text
    // of its own, and the two have to be kept in step by hand.
    const auto recovery = ParseAlert(MakeRecoveryMessage(1, NOW, web, NOW - 2520, "42 min", facts));
    ASSERT_TRUE(recovery);
    text = MakeAlertText(*recovery);
    EXPECT_EQ(text.subject, "Quorvil: 127.0.0.1:8080 answers again");
    for (const char* line :
         {"\r\nOutage:         03/07/2024 08:23'02 to 03/07/2024 09:05'02 (42 min)\r\n",
          "\r\nReason:         refused\r\n", "\r\nFailures:       3 in a row\r\n"}) {
        EXPECT_NE(text.body.find(line), std::string::npos) << line << text.body;
    }
    // Once the service answers there is nothing left to acknowledge, so the mail must not offer
    // the command.
    EXPECT_EQ(text.body.find("--ack"), std::string::npos) << text.body;

    const auto flapping =
        ParseAlert(MakeFlappingMessage(1, NOW, web, "answered 5 of its last 10 checks", {}));
    ASSERT_TRUE(flapping);
    text = MakeAlertText(*flapping);
    // Unlike the failure's subject, this one names the note beside the address.
    EXPECT_EQ(text.subject,
              "Quorvil: 127.0.0.1:8080 web front is flapping (answered 5 of its last 10 checks)");
    EXPECT_NE(text.body.find("\r\nChecks:   answered 5 of its last 10 checks\r\n"),
              std::string::npos)
        << text.body;
    EXPECT_NE(text.body.find("\r\n    quorvil --snooze 127.0.0.1:8080 1h\r\n"), std::string::npos)
        << text.body;

    // One mail for three: the first target named in the subject, every one in the text, each
    // with its own facts and its own command.
    TargetInfo v6 = web;
    v6.m_address = "::1";
    v6.m_note = "api";
    TargetInfo odd = web;
    odd.m_address = "it's here";
    odd.m_note.clear();
    // The second target has TIME_NEVER for both of its times. The mail then leaves out "Failing
    // since" and "Last answer" instead of printing a date, as the expected text below shows.
    const auto gathered = ParseAlert(
        MakeGatheredMessage(1, {{web, NOW, facts},
                                {v6, NOW + 3, {"no answer within 10 s", TIME_NEVER, 1, TIME_NEVER}},
                                {odd, NOW + 4, {}}}));
    ASSERT_TRUE(gathered);
    // The first target stays in the alert itself and only the others are in also: three targets
    // give 2 here, and "and 2 more" in the subject.
    ASSERT_EQ(gathered->also.size(), 2u);
    text = MakeAlertText(*gathered);
    EXPECT_EQ(text.subject, "Quorvil: 127.0.0.1:8080 Response Failure and 2 more");
    EXPECT_TRUE(text.body.starts_with(
        "Quorvil could not get an answer from 3 services it watches.\r\n\r\nTime:           "
        "03/07/2024 09:05'02\r\n"))
        << text.body;
    // The first part runs from the end of one target through the whole second to the start of the
    // third, which pins their order and the blank line between them. In the commands an IPv6
    // address gets brackets to set it apart from the port, and an address with a blank or a quote
    // is quoted for the shell.
    for (const char* part :
         {"Last answer:    03/07/2024 09:02'02\r\n\r\nTime:           03/07/2024 09:05'05\r\n"
          "Address:        ::1\r\nPort:           8080\r\nStatus:         Response Failure\r\n"
          "Note:           api\r\nReason:         no answer within 10 s\r\n"
          "Failures:       1 in a row\r\n\r\nTime:           03/07/2024 09:05'06\r\n"
          "Address:        it's here\r\n",
          "    quorvil --ack 127.0.0.1:8080\r\n    quorvil --ack [::1]:8080\r\n"
          "    quorvil --ack 'it'\\''s here:8080'\r\n"}) {
        EXPECT_NE(text.body.find(part), std::string::npos) << part << "\n" << text.body;
    }

    // Lines Postvane does not know, or cannot read, make no message.
    const std::string head = "t\tResponse Failure\r\nweb\t80\r\n";
    // The two lines of head have the form of a message that parses, so each refusal is due to what
    // is added. One bad line refuses the whole message; it is not skipped.
    for (const std::string& bad :
         {head + "Colour\tred\r\n", head + "Failures\tmany\r\n", head + "Answered\t5\r\n",
          head + "Also\tt\r\n", head + "Note without a TAB\r\n",
          head + "Note\tx\r\nOutage\ta\tb\tc\r\n"}) {
        EXPECT_FALSE(ParseAlert(bad)) << bad;
    }
}

TEST(MailSettingsFile, KeysDefaultsAndChecks) {
    TestFolder folder;
    const QString ini = QString::fromStdString(folder.File("Postvane.ini"));
    folder.Write("Postvane.ini", "[smtp]\nhost=mail.example.test\nsecurity=tls\n"
                                 "verify_certificate=false\nuser=alert\nfrom=q@example.test\n"
                                 "to=a@example.test, b@example.test\ntimeout_seconds=12\n");
    const LoadedMailSettings loaded = LoadMailSettings(ini);
    EXPECT_TRUE(loaded.problems.empty()) << loaded.Problems();
    MailSettings s = loaded.settings;
    EXPECT_EQ(s.host, "mail.example.test");
    EXPECT_EQ(s.port, 465); // the port of TLS when none is given
    EXPECT_EQ(s.security, Security::TLS);
    EXPECT_FALSE(s.verifyCertificate);
    // The account joins user and host, and is not the sender's address.
    EXPECT_EQ(s.Account(), "alert@mail.example.test");
    EXPECT_EQ(s.to, (std::vector<std::string>{"a@example.test", "b@example.test"}));
    EXPECT_EQ(s.timeoutSeconds, 12);
    // An empty string means the settings can be used; otherwise it is the reason they cannot.
    EXPECT_EQ(CheckMailSettings(s), "");

    // 2525 is the default port of neither mode, so reading it back proves that it was written and
    // not filled in.
    s.port = 2525;
    s.security = Security::STARTTLS;
    ASSERT_TRUE(SaveMailSettings(ini, s));
    const MailSettings back = LoadMailSettings(ini).settings;
    EXPECT_EQ(back.port, 2525);
    EXPECT_EQ(back.security, Security::STARTTLS);
    EXPECT_EQ(back.to, s.to);
    EXPECT_EQ(folder.Read("Postvane.ini").find("password"), std::string::npos);

    // A file that does not exist gives the defaults, with certificates verified and port 587.
    // These alone are not enough to send, so the check has to object.
    const MailSettings empty =
        LoadMailSettings(QString::fromStdString(folder.File("none.ini"))).settings;
    EXPECT_TRUE(empty.verifyCertificate);
    EXPECT_EQ(empty.port, 587);
    EXPECT_NE(CheckMailSettings(empty), "");
    // As typed into the window.
    s.host = "mail.example.test:2525";
    EXPECT_EQ(CheckMailSettings(s), "the mail server (host) mail.example.test:2525 cannot be "
                                    "used: give the server alone, and its port as port=2525");
    // Besides a missing half, the refused forms are those that could turn one entry into something
    // else in a header: blanks, angle brackets, a line break and a comma.
    for (const char* bad : {"a b@x", "<a@x>", "a@", "@x", "a@x\r\nBcc: y@z", "a@x,b@y"}) {
        EXPECT_FALSE(IsPlainAddress(bad)) << bad;
    }
    EXPECT_TRUE(IsPlainAddress("first.last+tag@example.test"));
}

// One key at a time: what is taken as it is, what is corrected, what is refused and how.
TEST(MailSettingsFile, ReaderTakesCorrectsOrRefusesEachValue) {
    struct Case {
        const char* line;
        // A plain function pointer, which the lambdas below convert to because they capture
        // nothing. Every field is returned as text, so one comparison serves numbers, names and
        // lists.
        std::string (*field)(const MailSettings&);
        const char* value;   // the field as read (a refused key keeps its default)
        const char* problem; // empty: none
    };
    const auto security = [](const MailSettings& s) { return SecurityName(s.security); };
    const auto port = [](const MailSettings& s) { return std::to_string(s.port); };
    const auto timeout = [](const MailSettings& s) { return std::to_string(s.timeoutSeconds); };
    const auto from = [](const MailSettings& s) { return s.from; };
    const auto host = [](const MailSettings& s) { return s.host; };
    // A bar after each address makes the list's borders visible: "a b|" is one entry and "a|b|" is
    // two.
    const auto to = [](const MailSettings& s) {
        std::string all;
        for (const auto& a : s.to) {
            all += a + "|";
        }
        return all;
    };
    // An unusable port, security or timeout falls back to its default, while from, to and host
    // keep the text as given; each reports a problem. Letter case and outer blanks are corrected
    // silently, and so is a positive whole timeout out of range: 91 becomes 90 and 1 becomes 5. A
    // timeout of 0 or less is refused, not raised to 5. An empty value counts as not given.
    const Case cases[] = {
        {"security=tls", security, "tls", ""},
        {"security=TLS", security, "tls", ""},
        {"security=  StartTLS  ", security, "starttls", ""},
        {"security=None", security, "none", ""},
        {"security=", security, "starttls", ""},
        {"security=ssl", security, "starttls",
         "security=ssl in Postvane.ini: use none, starttls or tls"},
        {"security=tls1.2", security, "starttls",
         "security=tls1.2 in Postvane.ini: use none, starttls or tls"},
        {"port=2525", port, "2525", ""},
        {"port= 25 ", port, "25", ""},
        {"port=65535", port, "65535", ""},
        {"port=", port, "587", ""},
        {"port=0", port, "587", "port=0 in Postvane.ini: use a whole number from 1 to 65535"},
        {"port=65536", port, "587",
         "port=65536 in Postvane.ini: use a whole number from 1 to 65535"},
        {"port=25.5", port, "587", "port=25.5 in Postvane.ini: use a whole number from 1 to 65535"},
        {"port=smtp", port, "587", "port=smtp in Postvane.ini: use a whole number from 1 to 65535"},
        {"port=-25", port, "587", "port=-25 in Postvane.ini: use a whole number from 1 to 65535"},
        {"timeout_seconds=30", timeout, "30", ""},
        {"timeout_seconds=5", timeout, "5", ""},
        {"timeout_seconds=90", timeout, "90", ""},
        {"timeout_seconds=91", timeout, "90", ""},
        {"timeout_seconds=300", timeout, "90", ""},
        {"timeout_seconds=99999999999999999999", timeout, "90", ""},
        {"timeout_seconds=1", timeout, "5", ""},
        {"timeout_seconds=0", timeout, "30",
         "timeout_seconds=0 in Postvane.ini: use a whole number of seconds from 5 to 90"},
        {"timeout_seconds=-4", timeout, "30",
         "timeout_seconds=-4 in Postvane.ini: use a whole number of seconds from 5 to 90"},
        {"timeout_seconds=2.5", timeout, "30",
         "timeout_seconds=2.5 in Postvane.ini: use a whole number of seconds from 5 to 90"},
        {"timeout_seconds=soon", timeout, "30",
         "timeout_seconds=soon in Postvane.ini: use a whole number of seconds from 5 to 90"},
        {"from=q@example.test", from, "q@example.test", ""},
        {"from=Quorvil <q@example.test>", from, "Quorvil <q@example.test>",
         "from=Quorvil <q@example.test> in Postvane.ini: use one plain mail address, such as "
         "quorvil@example.org"},
        {"from=nobody", from, "nobody",
         "from=nobody in Postvane.ini: use one plain mail address, such as quorvil@example.org"},
        {"to=a@example.test,b@example.test", to, "a@example.test|b@example.test|", ""},
        {"to=a@example.test b@example.test", to, "a@example.test b@example.test|",
         "to=a@example.test b@example.test in Postvane.ini: a@example.test b@example.test is "
         "not a plain mail address; separate addresses with commas"},
        {"to=a@example.test, ops team", to, "a@example.test|ops team|",
         "to=a@example.test,ops team in Postvane.ini: ops team is not a plain mail address; "
         "separate addresses with commas"},
        // The port of the server's URL comes from port= alone.
        {"host=mail.example.org:2525", host, "mail.example.org:2525",
         "host=mail.example.org:2525 in Postvane.ini: give the server alone, and its port as "
         "port=2525"},
        {"host=mail.example.org:", host, "mail.example.org:",
         "host=mail.example.org: in Postvane.ini: give a host name or an address alone; the "
         "port goes in port="},
        {"host=[::1]", host, "[::1]",
         "host=[::1] in Postvane.ini: write the IPv6 address without brackets"},
        {"host=smtp://mail.example.org", host, "smtp://mail.example.org",
         "host=smtp://mail.example.org in Postvane.ini: give a host name or an address alone; "
         "the port goes in port="},
        {"host=mail/example", host, "mail/example",
         "host=mail/example in Postvane.ini: give a host name or an address alone, such as "
         "smtp.example.org"},
        {"host=::1", host, "::1", ""},
        {"host=fe80::1%eth0", host, "fe80::1%eth0", ""},
        {"host=192.0.2.25", host, "192.0.2.25", ""},
    };
    TestFolder folder;
    int n = 0;
    for (const auto& c : cases) {
        // A file of its own each: QSettings keeps what it read of a file of the same size.
        const std::string name = "case-" + std::to_string(++n) + ".ini";
        // The valid host comes first, so in the rows about host the key appears twice, and they
        // expect the later line to count.
        folder.Write(name, std::string("[smtp]\nhost=mail.example.test\n") + c.line + "\n");
        const LoadedMailSettings loaded =
            LoadMailSettings(QString::fromStdString(folder.File(name)));
        EXPECT_EQ(c.field(loaded.settings), c.value) << c.line;
        // Compared whole, so a row also fails if some other key is complained about. Most rows
        // have no from or to: leaving a key out is not a problem to the reader, only to
        // CheckMailSettings.
        EXPECT_EQ(loaded.Problems(), c.problem) << c.line;
    }
    // Every problem is told, in one line.
    folder.Write("Postvane.ini", "[smtp]\nsecurity=ssl\nport=x\n");
    // Problems are joined by "; ", here with security before port. One bad key does not stop the
    // reader from checking the next.
    EXPECT_EQ(
        LoadMailSettings(QString::fromStdString(folder.File("Postvane.ini"))).Problems(),
        "security=ssl in Postvane.ini: use none, starttls or tls; port=x in Postvane.ini: use "
        "a whole number from 1 to 65535");
}
