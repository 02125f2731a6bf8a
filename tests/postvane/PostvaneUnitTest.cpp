// Postvane's parts that need no server: the message file, the mail it makes, its settings.
#include "../TestFolder.h"

#include "AlertMail.h"
#include "MailSettings.h"
#include "Postvane.h"

#include <QString>

#include <algorithm>

#include <gtest/gtest.h>

TEST(AlertMessage, ParsesQuorvilsTwoLinesAndDropsControlCharacters) {
    const auto alert = ParseAlert("12/15/2026 06:20'00\tResponse Failure\r\nweb.test\t8080\r\n");
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->time, "12/15/2026 06:20'00");
    EXPECT_EQ(alert->status, "Response Failure");
    EXPECT_EQ(alert->address, "web.test");
    EXPECT_EQ(alert->port, "8080");

    const auto evil = ParseAlert("t\tResponse Failure\nsvc\rBcc: victim@x\x01\x7f\t80\n");
    ASSERT_TRUE(evil);
    EXPECT_EQ(evil->address, "svcBcc: victim@x");

    for (const char* bad :
         {"", "one line only\n", "a\tb\nc\n", "a\tb\nc\td\ne\tf\n", "a\tb\tc\nd\te\n"}) {
        EXPECT_FALSE(ParseAlert(bad)) << bad;
    }
}

TEST(AlertMessage, MailHasItsHeadersAndItsTextCannotAddAny) {
    MailSettings settings;
    settings.from = "quorvil@example.test";
    settings.to = {"ops@example.test", "oncall@example.test"};
    // A carriage return inside a field of the message file.
    const auto alert = ParseAlert("t\tResponse Failure\nh\xC3\xA9te\rBcc: x@y\t80\n");
    ASSERT_TRUE(alert);
    const std::string mail = ComposeMail(settings, MakeAlertText(*alert), 1709802302, "abc");
    const auto headEnd = mail.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    const std::string head = mail.substr(0, headEnd + 2);
    EXPECT_EQ(head.rfind("Date: Thu, 07 Mar 2024 09:05:02 +0000\r\n", 0), 0u) << head;
    for (const char* line :
         {"\r\nFrom: Quorvil <quorvil@example.test>\r\n",
          "\r\nTo: ops@example.test, oncall@example.test\r\n", "\r\nMIME-Version: 1.0\r\n",
          "\r\nContent-Type: text/plain; charset=UTF-8\r\n",
          "\r\nMessage-ID: <abc.1709802302@example.test>\r\n",
          "\r\nSubject: =?UTF-8?B?"}) { // a non-ASCII subject travels as one encoded word
        EXPECT_NE(head.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(std::count(head.begin(), head.end(), '\n'), 8) << head; // no line was added
    EXPECT_NE(mail.find("\r\nAddress:  h\xC3\xA9teBcc: x@y\r\n"), std::string::npos);
    EXPECT_EQ(EncodeHeaderValue("a\r\nBcc: x@y"), "aBcc: x@y");
    EXPECT_EQ(EncodeHeaderValue("plain"), "plain");
}

TEST(Reply, SuccessOrOneLineReasonThenEnd) {
    EXPECT_EQ(ReplyText({true, {}}), "Send OK\r\nEnd\r\n");
    EXPECT_EQ(ReplyText({false, "login refused\r\nby server"}),
              "login refusedby server\r\nEnd\r\n");
    EXPECT_EQ(ReplyText({false, "server said Send OK"}), "server said Send-OK\r\nEnd\r\n");
    EXPECT_EQ(ReplyText({false, ""}), "mail not sent\r\nEnd\r\n");
}

TEST(MailSettingsFile, KeysDefaultsAndChecks) {
    TestFolder folder;
    const QString ini = QString::fromStdString(folder.File("Postvane.ini"));
    folder.Write("Postvane.ini", "[smtp]\nhost=mail.example.test\nsecurity=tls\n"
                                 "verify_certificate=false\nuser=alert\nfrom=q@example.test\n"
                                 "to=a@example.test, b@example.test\ntimeout_seconds=12\n");
    MailSettings s = LoadMailSettings(ini);
    EXPECT_EQ(s.host, "mail.example.test");
    EXPECT_EQ(s.port, 465); // the port of TLS when none is given
    EXPECT_EQ(s.security, Security::TLS);
    EXPECT_FALSE(s.verifyCertificate);
    EXPECT_EQ(s.Account(), "alert@mail.example.test");
    EXPECT_EQ(s.to, (std::vector<std::string>{"a@example.test", "b@example.test"}));
    EXPECT_EQ(s.timeoutSeconds, 12);
    EXPECT_EQ(CheckMailSettings(s), "");

    s.port = 2525;
    s.security = Security::STARTTLS;
    ASSERT_TRUE(SaveMailSettings(ini, s));
    const MailSettings back = LoadMailSettings(ini);
    EXPECT_EQ(back.port, 2525);
    EXPECT_EQ(back.security, Security::STARTTLS);
    EXPECT_EQ(back.to, s.to);
    EXPECT_EQ(folder.Read("Postvane.ini").find("password"), std::string::npos);

    const MailSettings empty = LoadMailSettings(QString::fromStdString(folder.File("none.ini")));
    EXPECT_TRUE(empty.verifyCertificate);
    EXPECT_EQ(empty.port, 587);
    EXPECT_NE(CheckMailSettings(empty), "");
    for (const char* bad : {"a b@x", "<a@x>", "a@", "@x", "a@x\r\nBcc: y@z", "a@x,b@y"}) {
        EXPECT_FALSE(IsPlainAddress(bad)) << bad;
    }
    EXPECT_TRUE(IsPlainAddress("first.last+tag@example.test"));
}
