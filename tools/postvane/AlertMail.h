#pragma once

#include "MailSettings.h"

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What Quorvil asks to be told: line 1 the time TAB the status, line 2 the address TAB the port.
// A recovery ("Answers again") has a third line: "Outage", its start, its end and its length,
// TAB between them. Lines that tell more may follow, each a word, a TAB and its value; they are
// read only when present:
//   Note TAB the target's note            Reason TAB why its checks fail ("refused")
//   Failing since TAB the first failure   Failures TAB how many in a row
//   Last answer TAB its last answer       Flapping TAB how ("answered 5 of its last 10 checks")
//   Also TAB time TAB address TAB port: one more target with the same status in the same mail;
//     the lines after it tell about that target.
struct AlertFacts {
    std::string note;
    std::string reason;
    std::string failingSince;
    std::string failures;
    std::string lastAnswer;
    std::string flapping; // how a flapping target did: "answered 5 of its last 10 checks"
    bool any = false;     // some line told more: Quorvil asks for the whole mail
};

struct Alert {
    std::string time;
    std::string status;
    std::string address;
    std::string port;
    struct Outage {
        std::string start;
        std::string end;
        std::string length;
    };
    std::optional<Outage> outage;
    AlertFacts facts;
    std::vector<Alert> also; // the further targets of a gathered mail
};

// Null when the text is not such a message. The time ends at line 1's first TAB, the port
// starts after line 2's last TAB; the status and the address keep any TAB of their own.
// Other control characters (line breaks included) are dropped from every field, so nothing
// in the file can reach the mail's header as a line. A line of an unknown word is no message.
std::optional<Alert> ParseAlert(std::string_view bytes);

// Text without control characters (TABs kept when asked).
std::string WithoutControls(std::string_view text, bool keepTabs = false);

struct MailText {
    std::string subject;
    std::string body; // lines ended by CR LF
};

MailText MakeAlertText(const Alert& alert);
MailText MakeTestText(const std::string& hostName);

// "Name: value" and CR LF, folded so that no line passes 78 characters. A TAB becomes a space,
// other control characters are dropped. Plain ASCII stays as it is where it can be folded;
// anything else becomes RFC 2047 encoded words (UTF-8) of at most 75 characters each, one to
// a line, never splitting a character.
std::string HeaderField(std::string_view name, std::string_view utf8);

// The same for addresses, which are never encoded: they are folded after a comma where they
// can be.
std::string AddressField(std::string_view name, std::string_view addresses);

// The body as it travels: "7bit" when it is ASCII in lines of at most 998 characters,
// otherwise "quoted-printable" in lines of at most 76.
struct EncodedBody {
    std::string encoding;
    std::string text;
};
EncodedBody EncodeBody(std::string_view body);

// The whole message as it goes to the server: Date, Message-ID, From, To, Subject, MIME
// headers declaring UTF-8 and the body's transfer encoding, a blank line, the body. CR LF line
// ends.
std::string ComposeMail(const MailSettings& settings, const MailText& text, std::time_t now,
                        const std::string& uniquePart);
