#include "monitor/MailExchange.h"

#include "platform/AtomicFile.h"
#include "platform/PathText.h"
#include "platform/TempFiles.h"
#include "targets/TextServices.h"
#include "targets/TimeText.h"

#include <unistd.h>

namespace {
std::string AsText(std::string bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            continue;
        }
        text += bytes[i];
    }
    return text;
}
} // namespace

std::string MakeMailMessage(int dateFormat, Time64 now, const TargetInfo& target) {
    return FormatTime(dateFormat, now) + "\t" + LoadResString(110) + "\r\n" + target.m_address +
           "\t" + target.m_port + "\r\n";
}

std::string MakeRecoveryMessage(int dateFormat, Time64 now, const TargetInfo& target,
                                Time64 outageStart, const std::string& outageLength) {
    return FormatTime(dateFormat, now) + "\t" + RECOVERY_STATUS + "\r\n" + target.m_address + "\t" +
           target.m_port + "\r\nOutage\t" + FormatTime(dateFormat, outageStart) + "\t" +
           FormatTime(dateFormat, now) + "\t" + outageLength + "\r\n";
}

bool IsReplyComplete(std::string_view reply) {
    return reply.size() >= 5 && reply.substr(reply.size() - 4, 3) == "End";
}

bool ReplyReportsSent(std::string_view reply) {
    return reply.find("Send OK") != std::string_view::npos;
}

int SendMail(const MailSetup& setup, const TargetInfo& target, int dateFormat) {
    return SendMailMessage(setup, MakeMailMessage(dateFormat, setup.now(), target));
}

int SendMailMessage(const MailSetup& setup, const std::string& messageText) {
    // Declared in this order, the reply file goes first on every way out.
    TempFile message = MakeTempFile(setup.folder, "tmp");
    TempFile reply = MakeTempFile(setup.folder, "tmp");
    if (message.Empty() || reply.Empty() || !WriteAll(message.Fd(), messageText) ||
        ::fsync(message.Fd()) != 0) {
        return MAIL_ERR_WRITE;
    }
    Launch mailer = setup.launch(setup.program,
                                 {GetFileNamePart(message.Path()), GetFileNamePart(reply.Path())},
                                 setup.folder);
    if (!mailer.started) {
        return MAIL_ERR_LAUNCH;
    }
    // Whatever ends the wait but a complete reply (which the mail program writes last), it is
    // not to go on sending or writing into files that are gone.
    struct EndUnlessReplied {
        StartedProgram& program;
        bool replied = false;
        ~EndUnlessReplied() {
            if (!replied) {
                program.End();
            }
        }
    } guard{mailer.program};
    int allowance = MAIL_FAILED_OPENS_ALLOWED;
    for (int poll = 0; poll < MAIL_POLLS; ++poll) {
        if (!setup.wait(MAIL_POLL_MS)) {
            return MAIL_ERR_TIMEOUT; // the program is ending: no verdict will be waited for
        }
        std::string bytes;
        if (!ReadWholeFile(reply.Path(), bytes)) {
            if (allowance == 0) {
                return MAIL_ERR_REPLY;
            }
            --allowance;
            continue;
        }
        const std::string text = AsText(std::move(bytes));
        if (IsReplyComplete(text)) {
            guard.replied = true;
            return ReplyReportsSent(text) ? MAIL_OK : MAIL_ERR_TIMEOUT;
        }
    }
    return MAIL_ERR_TIMEOUT;
}
