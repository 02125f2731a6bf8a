// The files for Prometheus and its blackbox exporter, checked with the real tools: promtool
// accepts them, Prometheus reads the targets into the right jobs, the alert fires at the
// check after which Quorvil mails, and the exporter gives Quorvil's verdicts on real servers.
#include "../MakeTarget.h"
#include "../TestFolder.h"
#include "../postvane/SmtpServer.h"
#include "../support/Offline.h"
#include "LoopbackServers.h"
#include "ToolRun.h"

#include "export/ExportText.h"
#include "export/PrometheusExport.h"
#include "monitor/CheckVerdict.h"
#include "monitor/DlgCom.h"
#include "platform/VxHttp.h"
#include "targets/CheckExpectations.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// Absolute paths, so which program runs does not hang on PATH. Most tests that need one hand it to
// REQUIRE_TOOL first, and the same string then opens the command line given to RunTool or
// ServerProcess.
const std::string PROMTOOL = "/usr/bin/promtool";
const std::string PROMETHEUS = "/usr/bin/prometheus";
const std::string ALERTMANAGER = "/usr/bin/prometheus-alertmanager";
const std::string AMTOOL = "/usr/bin/amtool";
const std::string BLACKBOX = "/usr/bin/prometheus-blackbox-exporter";

// A target as Quorvil has it, and what it must become there.
struct Sample {
    // What goes into the export. Note, interval and mail count may be out of the form's ranges or
    // ill-formed here; the other fields hold what must come out at the far end.
    TargetInfo target;
    // What the exporter is asked to probe, and so the value of the instance label: address:port
    // with an IPv6 address in brackets, or a whole URL once the target has expectations.
    std::string probeTarget;
    std::string note; // the label: valid UTF-8
    // In minutes, after the export has taken it into range: a target with 0 is expected as 1,
    // while 20000 stays as it is. It also names the job, so 5 gives "quorvil_5m".
    int interval;
    // After the range check as well: the target's -1 is expected as 0 here, and its 500 as 100. A
    // value above 0 means that the target has a mail_after label and an alert of its own.
    int mailAfter; // 0: no mail
};

// Built once and shared by reference. Tests compare by position, so the order must stay that of
// SampleTargets(). Five of the seven mail, and other tests count on that: five rules for promtool,
// five alerts in the firing test, six in Prometheus once one more target is added. A new sample
// that mails changes those numbers, and a new interval also needs its entry in intervalTexts,
// whose at() throws on a missing key.
const std::vector<Sample>& Samples() {
    static const std::vector<Sample> samples = {
        // A byte that is not UTF-8 in a note of a target that mails.
        {MakeTarget("127.0.0.1", "80", "Caf\xe9 \\\"front\\\" page", 5, 3), "127.0.0.1:80",
         "Caf\uFFFD \\\"front\\\" page", 5, 3},
        {MakeTarget("::1", "8080", "C:\\temp\\ # no comment: key: value", 20, 2), "[::1]:8080",
         "C:\\temp\\ # no comment: key: value", 20, 2},
        {MakeTarget("web.example.test", "443", "a\tTAB, {{ $value }} {{ .Labels }} and {{", 60, 1),
         "web.example.test:443", "a\tTAB, {{ $value }} {{ .Labels }} and {{", 60, 1},
        {MakeTarget("fe80::1%eth0", "80", "Grüße aus 東京 😀", 5, -1), "[fe80::1%eth0]:80",
         "Grüße aus 東京 😀", 5, 0},
        {MakeTarget("192.0.2.7", "25", "line\u2028separator, next\u0085line", 1440, 2),
         "192.0.2.7:25", "line\u2028separator, next\u0085line", 1440, 2},
        {MakeTarget("192.0.2.8", "25", "bad \xff byte, cut \xE2\x82", 20000, -1), "192.0.2.8:25",
         "bad \uFFFD byte, cut \uFFFD\uFFFD", 20000, 0},
        // Only a hand-edited file holds these: taken into the form's ranges.
        {MakeTarget("192.0.2.9", "9", "  spaced  ", 0, 500), "192.0.2.9:9", "  spaced  ", 1, 100},
    };
    return samples;
}

// The input half of Samples(), in the same order, so that entry i of an exported list can be held
// against Samples()[i].
TargetList SampleTargets() {
    TargetList targets;
    for (const auto& sample : Samples()) {
        targets.push_back(sample.target);
    }
    return targets;
}

// A double-quoted string written without the code under test, every character beyond
// printable ASCII as an escape: YAML and PromQL read it alike.
std::string TestQuoted(const std::string& text) {
    std::string out = "\"";
    // Going through QString turns ill-formed UTF-8 into U+FFFD, and UTF-32 gives one value per
    // character. Walking UTF-8 bytes or UTF-16 units instead would split "é" or an emoji into
    // pieces and escape each piece wrongly.
    for (char32_t c : QString::fromStdString(text).toStdU32String()) {
        char escape[16];
        if (c == '"' || c == '\\') {
            // A quote or backslash is the one printable character that would end the string or
            // start an escape, so it alone gets a backslash: a"b becomes "a\"b".
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(escape, sizeof escape, c > 0xFFFF ? "\\U%08X" : "\\u%04X",
                          static_cast<unsigned>(c));
            out += escape;
        }
    }
    return out + "\"";
}

// Compact JSON, so that two values can be compared as strings and printed when they differ.
// QJsonObject keeps its keys sorted, so the order of labels in a file makes no difference. A value
// that is neither array nor object, a missing one included, comes out as "{}".
std::string Text(const QJsonValue& value) {
    const QJsonDocument document =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return document.toJson(QJsonDocument::Compact).toStdString();
}

// A temporary folder that already holds the export of SampleTargets() when a test gets it, for
// tests that only read the files or run tools on them. Its default export has no mail settings and
// no expectations.
class ExportFolder : public TestFolder {
public:
    // EXPECT rather than ASSERT, because a fatal assertion of GoogleTest cannot be used in a
    // constructor. A failed export is therefore reported here, but the test goes on and its later
    // checks fail too.
    ExportFolder() {
        const ExportResult result = WritePrometheusExport(Path(), SampleTargets());
        EXPECT_TRUE(result.ok) << result.reason;
    }
    // The log is a name inside the folder, not a path. The tool's exit status and output come back
    // in the ToolRun, and the tests print the output when the status is not 0.
    ToolRun Run(std::vector<std::string> command, const std::string& log = "tool.log") const {
        return RunTool(command, File(log));
    }
};
} // namespace

TEST(ExportText, EveryIllFormedByteBecomesAReplacementCharacter) {
    // The rule is one replacement for each bad byte, not one for each bad sequence: the cut
    // "\xE2\x82" gives two, and a surrogate written in three bytes gives three. Well-formed
    // neighbours survive, so in the last case the euro sign stays and only the lone byte after it
    // is replaced.
    const std::string R = "\uFFFD";
    const std::pair<std::string, std::string> cases[] = {
        {"plain ASCII", "plain ASCII"},
        {"Grüße 東京 😀", "Grüße 東京 😀"},
        {"\xff", R},
        {"a\x80z", "a" + R + "z"},
        {"\xC0\xAF", R + R},                 // an overlong "/"
        {"\xED\xA0\x80", R + R + R},         // a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R}, // beyond U+10FFFF
        {"cut \xE2\x82", "cut " + R + R},
        {"\xE2\x82\xAC\xE2", "\u20AC" + R},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(RepairUtf8(input), expected) << input;
    }
}

// Prometheus parses a rule's query again at each evaluation from its own rendering, which
// keeps U+FFFD as it stands; a matcher on such a value is a regular expression without it.
TEST(ExportText, AMatcherNeverHoldsAReplacementCharacter) {
    // The first value has no ill-formed byte and becomes a plain "=" match with PromQL escapes. In
    // the second the bad byte becomes ".", which matches the one replacement character standing in
    // the label. Everything that is special in a regular expression gets a backslash, doubled
    // since it sits in a quoted string: "(" becomes "\\(". The third shows that a U+FFFD already
    // in the input is treated the same way.
    const std::pair<std::string, std::string> cases[] = {
        {"plain \"quoted\" \\ text", R"(note="plain \"quoted\" \\ text")"},
        {"Caf\xe9 (a.b) [x]*+?{1}|^$",
         R"(note=~"Caf. \\(a\\.b\\) \\[x\\]\\*\\+\\?\\{1\\}\\|\\^\\$")"},
        {"\uFFFD\t\"", R"(note=~".\t\"")"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(PromQlMatcher("note", value), expected) << value;
    }
}

// The texts make a folder of their own, parents too; files of the same names are replaced and
// nothing else there is touched.
TEST(ExportFiles, WritesTheSixFilesIntoAFolderItMakes) {
    TestFolder base;
    // Neither "a" nor "b" exists yet, so the first export has to make three levels. Exporting
    // twice, first without targets and then with the samples, makes the second call replace a set
    // that differs from its own.
    const std::string folder = base.File("a/b/export");
    base.Write("other.txt", "mine");
    ASSERT_TRUE(WritePrometheusExport(folder, TargetList{}).ok);
    ASSERT_TRUE(WritePrometheusExport(folder, SampleTargets()).ok);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    // The whole set is compared, not just the presence of each name, so a temporary file left
    // behind by either export would show up here too.
    EXPECT_EQ(names,
              (std::set<std::string>{"quorvil-targets.json", "blackbox.yml", "prometheus.yml",
                                     "quorvil-alerts.yml", "alertmanager.yml", "README.txt"}));
    // What is on disk is byte for byte what the text functions return, so tests that call those
    // functions directly speak for the written files as well.
    EXPECT_EQ(tool::ReadFile(folder + "/quorvil-targets.json"), MakeTargetsJson(SampleTargets()));
    EXPECT_EQ(tool::ReadFile(folder + "/quorvil-alerts.yml"), MakeAlertsYml(SampleTargets()));
    EXPECT_EQ(base.Read("other.txt"), "mine");
}

TEST(ExportFiles, SaysInOneLineWhatItCouldNotWrite) {
    TestFolder base;
    // A regular file stands where a parent folder is wanted, so the folder cannot be made,
    // whatever rights the user running the test has.
    base.Write("file", "not a folder");
    const ExportResult result = WritePrometheusExport(base.File("file/export"), SampleTargets());
    EXPECT_FALSE(result.ok);
    // The reason has to name the folder that was asked for and stay on one line. The last check
    // covers the empty folder name, which is refused like any other folder that cannot be used.
    EXPECT_NE(result.reason.find(base.File("file/export")), std::string::npos) << result.reason;
    EXPECT_EQ(result.reason.find('\n'), std::string::npos) << result.reason;
    EXPECT_FALSE(WritePrometheusExport("", SampleTargets()).ok);
}

namespace {
// A snapshot of one level, name to content, taken before and after an export and compared as a
// whole, so added, lost and altered entries all show. A subfolder counts only as "folder", and
// access rights are not recorded.
std::map<std::string, std::string> FolderContents(const std::string& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The link test comes first because is_directory() and reading both follow links: a link
        // would otherwise be recorded as whatever it leads to, and one that leads nowhere could
        // not be told from an empty file.
        contents[name] = entry.is_symlink()     ? "-> " + fs::read_symlink(entry.path()).string()
                         : entry.is_directory() ? std::string("folder")
                                                : tool::ReadFile(entry.path().string());
    }
    return contents;
}
} // namespace

namespace {
// The export, run in a child whose files cannot grow beyond cap bytes: a disk that fills up.
ExportResult ExportOnAFullDisk(const std::string& folder, const TargetList& targets, rlim_t cap) {
    // The answer travels through a pipe because the limit on file size counts for files and not
    // for pipes, so the child can still report after it has hit the limit.
    int pipe[2];
    if (::pipe(pipe) != 0) {
        return {false, "no pipe"};
    }
    // The limit stays with the child. Set in the test's own process, it would go on cutting files
    // short in later tests, and an ordinary user could not raise the hard limit again.
    const pid_t child = ::fork();
    if (child == 0) {
        // By default this signal ends a process that writes past the limit. Ignored, it lets the
        // write fail with EFBIG instead, whose text "File too large" is what the test looks for in
        // the reason.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{cap, cap};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const ExportResult result = WritePrometheusExport(folder, targets);
        // One character for the verdict and then the reason, taken apart again at the end of this
        // function: "0" followed by the text for a failure, a bare "1" for success with an empty
        // reason.
        const std::string said = (result.ok ? "1" : "0") + result.reason;
        (void)!::write(pipe[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string said;
    char buffer[512];
    // The loop ends when read() returns 0, and that needs the write end closed in both processes:
    // the parent has just closed its copy, the child's goes when it exits. With the parent's copy
    // open this would wait for ever.
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe[0]);
    ::waitpid(child, nullptr, 0);
    // A child that died before it wrote leaves an empty text. It counts as a failure with "no
    // answer", and substr(1) is reached only when there is at least one character to skip.
    return {said.starts_with("1"), said.empty() ? "no answer" : said.substr(1)};
}
} // namespace

// A failed export leaves the old set whole: a read-only file stops it before anything is
// replaced; a disk that fills up at the alert file (the targets file before it fits) stops
// it before the first file is replaced; a folder in the way of the last file makes it put back
// the five it had replaced (a planted symlink among them). No temporary file stays behind, and
// the reason says that nothing changed.
TEST(ExportFiles, AFailedExportLeavesTheOldSetWhole) {
    // Both lists must outlive the table below, which keeps references to them. Each differs from
    // the empty list that makes the old set, so a file replaced by mistake would differ from the
    // snapshot.
    TargetList newTargets = SampleTargets();
    newTargets.push_back(MakeTarget("127.0.0.1", "81", "new interval", 15, 2));
    TargetList longNote{MakeTarget("127.0.0.1", "82", std::string(1500, 'n'), 15, 2)};
    // The premise of the full disk case: with a cap of 4096 bytes the targets file must fit and
    // the alert file must not. If the texts ever shrink or grow past that, these two stop the test
    // rather than let it pass for another reason.
    ASSERT_LT(MakeTargetsJson(longNote).size(), 4096u);
    ASSERT_GT(MakeAlertsYml(longNote).size(), 4096u);
    const struct {
        const char* what;
        // Prepares the folder after the old set has been written and before the snapshot is taken,
        // so the obstacle itself belongs to what has to be unchanged afterwards.
        std::function<void(TestFolder&)> spoil;
        const TargetList& targets;
        // Anything but 0 sends the case through ExportOnAFullDisk() and its child process; with 0
        // the export runs right here.
        rlim_t cap; // 0: none
        const char* says;
    } cases[] = {
        {"read-only prometheus.yml",
         [](TestFolder& f) { ::chmod(f.File("prometheus.yml").c_str(), 0444); }, newTargets, 0,
         "prometheus.yml: the file is read-only"},
        {"full disk", [](TestFolder&) {}, longNote, 4096, "File too large"},
        {"a folder in the last file's place",
         [](TestFolder& f) {
             // A folder cannot be replaced by a file, and this one is not empty either, so putting
             // README.txt in place fails after the earlier files are done. The link in place of
             // prometheus.yml leads nowhere and must come back as a link: the snapshot holds it as
             // "-> elsewhere.yml".
             fs::remove(f.File("README.txt"));
             fs::create_directory(f.File("README.txt"));
             f.Write("README.txt/mine", "x");
             fs::remove(f.File("prometheus.yml"));
             fs::create_symlink("elsewhere.yml", f.File("prometheus.yml"));
         },
         newTargets, 0, "README.txt"},
    };
    for (const auto& c : cases) {
        TestFolder folder;
        ASSERT_TRUE(WritePrometheusExport(folder.Path(), TargetList{}).ok);
        c.spoil(folder);
        // Taken after the obstacle is in place. Compared again at the end of the loop, it shows
        // both that the old contents are back and that no temporary file was added.
        const auto before = FolderContents(folder.Path());
        const ExportResult result = c.cap ? ExportOnAFullDisk(folder.Path(), c.targets, c.cap)
                                          : WritePrometheusExport(folder.Path(), c.targets);
        EXPECT_FALSE(result.ok) << c.what;
        EXPECT_NE(result.reason.find(c.says), std::string::npos) << result.reason;
        EXPECT_NE(result.reason.find("no file in the folder was changed"), std::string::npos)
            << result.reason;
        EXPECT_EQ(FolderContents(folder.Path()), before) << c.what;
    }
}

// Temporaries of an export that was killed are swept by the next one, and only those: another
// program's tmp*.tmp stays. A planted symlink is replaced by a file of the ordinary mode, the
// file it led to untouched; a file the user gave other rights keeps them.
TEST(ExportFiles, SweepsItsLeftoversAndTakesNoModeFromALink) {
    TestFolder folder;
    // The target of the planted link lives in a folder of its own, so writing through the link, or
    // taking over its mode 0755, can be told apart from replacing the link itself.
    TestFolder elsewhere;
    elsewhere.Write("script", "#!/bin/sh\n");
    ::chmod(elsewhere.File("script").c_str(), 0755);
    fs::create_symlink(elsewhere.File("script"), folder.File("README.txt"));
    folder.Write("blackbox.yml", "old");
    ::chmod(folder.File("blackbox.yml").c_str(), 0600);
    folder.Write("quorvil-export-0BADF00D.tmp", "left by a killed export");
    folder.Write("tmp1A2B.tmp", "another program's");
    // New files get their mode from the process's umask, so it is fixed at 022 for the call to
    // make 0644 the expected value, 0666 without the write bits for group and others. It is put
    // back straight after, before an assertion can leave the test.
    const mode_t mask = ::umask(022);
    const ExportResult result = WritePrometheusExport(folder.Path(), SampleTargets());
    ::umask(mask);
    ASSERT_TRUE(result.ok) << result.reason;

    // Uses lstat(), which describes a link itself; stat() would follow it, and README.txt would
    // pass as a regular file even if the link were still there. When the call fails the mode stays
    // 0, so the comparisons fail too.
    const auto mode = [](const std::string& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode;
    };
    EXPECT_TRUE(S_ISREG(mode(folder.File("README.txt"))));
    EXPECT_EQ(mode(folder.File("README.txt")) & 07777, 0644u);
    EXPECT_EQ(mode(folder.File("quorvil-targets.json")) & 07777, 0644u);
    // This file existed with 0600 before the export, and replacing its content must not open it to
    // others, although a new file would get 0644 here.
    EXPECT_EQ(mode(folder.File("blackbox.yml")) & 07777, 0600u);
    EXPECT_EQ(folder.Read("README.txt"), MakeExportReadme());
    EXPECT_EQ(elsewhere.Read("script"), "#!/bin/sh\n");
    EXPECT_EQ(mode(elsewhere.File("script")) & 07777, 0755u);
    EXPECT_FALSE(folder.Exists("quorvil-export-0BADF00D.tmp"));
    EXPECT_EQ(folder.Read("tmp1A2B.tmp"), "another program's");
    // The six exported files and the other program's temporary one. The leftover of the killed
    // export is gone and no new one has been added.
    EXPECT_EQ(FolderContents(folder.Path()).size(), 7u);
}

// Every command README.txt gives to start a server, by hand or as a Debian service, keeps it
// on 127.0.0.1, Alertmanager's cluster port off.
TEST(ExportFiles, ReadmeCommandsListenOnLoopbackOnly) {
    const std::string readme = MakeExportReadme();
    std::size_t servers = 0;
    std::size_t start = 0;
    while (start < readme.size()) {
        // min() turns "no further newline" into the end of the text, so a last line without one is
        // read as well. The next start then lies past the end and stops the loop.
        const std::size_t end = std::min(readme.find('\n', start), readme.size());
        const std::string line = readme.substr(start, end - start);
        start = end + 1;
        // Commands are the lines indented by four spaces. The first prefix covers all three
        // servers, whose program names begin with "prometheus"; the second covers the argument
        // lines of the services.
        if (!line.starts_with("    prometheus") && !line.starts_with("    ARGS=")) {
            continue;
        }
        ++servers;
        EXPECT_NE(line.find("--web.listen-address=127.0.0.1:"), std::string::npos) << line;
        // A service's line holds arguments only and does not name its program, so Alertmanager is
        // also recognised by its port. An empty cluster address switches clustering off; it has to
        // end the line, with the closing quote after it in the services' form, or it would not be
        // empty.
        if (line.find("alertmanager") != std::string::npos ||
            line.find("9093") != std::string::npos) {
            EXPECT_TRUE(line.ends_with("--cluster.listen-address=") ||
                        line.ends_with("--cluster.listen-address=\""))
                << line;
        }
    }
    EXPECT_EQ(servers, 6u); // three by hand, three services
    EXPECT_EQ(readme.find("0.0.0.0"), std::string::npos);
}

// promtool and the exporter accept the files, and the targets' labels come back as they were.
TEST(PrometheusTools, AcceptTheFilesAndReadTheLabelsBack) {
    REQUIRE_TOOL(PROMTOOL);
    REQUIRE_TOOL(BLACKBOX);
    ExportFolder folder;
    ToolRun run = folder.Run({PROMTOOL, "check", "config", folder.File("prometheus.yml")});
    EXPECT_EQ(run.status, 0) << run.output;
    // The count shows that promtool followed the rule file named in prometheus.yml and did not
    // merely parse that one file.
    EXPECT_NE(run.output.find("SUCCESS: 1 rule files found"), std::string::npos) << run.output;
    run = folder.Run({PROMTOOL, "check", "rules", folder.File("quorvil-alerts.yml")});
    EXPECT_EQ(run.status, 0) << run.output;
    // One alert for each of the five samples that mail. The two samples without mail have no rule.
    EXPECT_NE(run.output.find("SUCCESS: 5 rules found"), std::string::npos) << run.output;
    run = folder.Run(
        {BLACKBOX, "--config.check", std::string("--config.file=") + folder.File("blackbox.yml")});
    EXPECT_EQ(run.status, 0) << run.output;

    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(
        QByteArray::fromStdString(folder.Read("quorvil-targets.json")), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonArray groups = json.array();
    // One group for each target, in the order given. The loop below relies on it when it compares
    // by position.
    ASSERT_EQ(groups.size(), static_cast<qsizetype>(Samples().size()));
    for (std::size_t i = 0; i < Samples().size(); ++i) {
        const Sample& sample = Samples()[i];
        const QJsonObject group = groups[static_cast<qsizetype>(i)].toObject();
        EXPECT_EQ(Text(group["targets"]),
                  Text(QJsonArray{QString::fromStdString(sample.probeTarget)}));
        // Compared as a whole, so a label too many fails as much as one missing. The numbers are
        // strings because label values in Prometheus are text.
        QJsonObject expected{{"note", QString::fromStdString(sample.note)},
                             {"interval_minutes", QString::number(sample.interval)}};
        // Only a target that mails has the label at all; it is left out otherwise, not set to "0".
        if (sample.mailAfter > 0) {
            expected["mail_after"] = QString::number(sample.mailAfter);
        }
        EXPECT_EQ(Text(group["labels"]), Text(expected)) << i;
    }
}

namespace {
// A target, Checks.json's entry for it in the file's words, and what the export makes of it.
struct ExpectedCheck {
    // Names the case in a failure's trace. The lists further down hold pieces of text to look for,
    // not whole lines, so the wording around them may change without touching the table.
    const char* what;
    TargetInfo target;
    std::string entry;                  // a JSON object; empty: none
    std::string probeTarget;            // the URL the exporter is to ask, or address:port
    std::set<int> codes;                // empty: the plain module
    std::vector<std::string> moduleHas; // in its module of blackbox.yml
    std::vector<std::string> moduleLacks;
    std::vector<std::string> rulesHave; // in its rules of quorvil-alerts.yml
    // With "alert:" here the target must have no rule whatever, since RulesOf() gives an empty
    // text when no rule watches it.
    std::vector<std::string> rulesLack;
};

// Both ends belong to the range: Codes(200, 399) has 200 members, and Codes(200, 999) stands for
// "any status". A low end above the high end gives an empty set, which the table reads as the
// plain module.
std::set<int> Codes(int low, int high) {
    std::set<int> codes;
    for (int code = low; code <= high; ++code) {
        codes.insert(code);
    }
    return codes;
}

// Thirty-two bytes, as a SHA-256 fingerprint has, written in small letters on purpose: the module
// is expected to show it in capitals, so the table also covers that the pin is normalised.
const std::string PIN = "ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:"
                        "ab:cd:ef:01:23:45:67:89";

// Other tests use places in this table: the first entry is the plain one and the fourth is the
// pinned one. The second and the last differ only in path and have to share a module. Together the
// entries give eight rules: one each for the first three, two for the pinned one, one for the
// limit in milliseconds and two for the one in seconds. A changed entry may change that count in
// the promtool test.
const std::vector<ExpectedCheck>& ExpectedChecks() {
    static const std::vector<ExpectedCheck> checks = {
        {"plain",
         MakeTarget("127.0.0.1", "80", "plain", 5, 3),
         "",
         "127.0.0.1:80",
         {},
         {},
         {},
         {"alert: QuorvilTargetDown", "did not answer an empty HTTP POST with any HTTP status"},
         {"severity"}},
        {"GET 200-399 /healthz",
         MakeTarget("127.0.0.1", "81", "health", 5, 2),
         R"({"path": "/healthz", "method": "GET", "statuses": "200-399"})",
         "http://127.0.0.1:81/healthz",
         Codes(200, 399),
         {"prober: http", "method: GET", "follow_redirects: false", "preferred_ip_protocol: ip4",
          "ip_protocol_fallback: true", "timeout: 10s"},
         {"fail_if_not_ssl", "tls_config"},
         {"alert: QuorvilTargetDown", "did not answer a GET with a status in 200-399",
          "HTTP {{ printf \\\"%.0f\\\" .Value }}, expected 200-399"},
         {"severity"}},
        {"HTTPS verified with a CA file",
         MakeTarget("::1", "8443", "tls", 1, -1),
         R"({"scheme": "https", "authorities": "/etc/quorvil/ca.pem"})",
         "https://[::1]:8443/",
         Codes(200, 999),
         {"method: POST", "fail_if_not_ssl: true", "insecure_skip_verify: false",
          "ca_file: \"/etc/quorvil/ca.pem\""},
         {},
         {"alert: QuorvilCertificateExpires", "severity: warning",
          "probe_ssl_earliest_cert_expiry{job=\\\"quorvil_1m\\\",instance=\\\"https://[::1]:8443/"
          "\\\"",
          "/ 86400 <= 14 and"},
         {"QuorvilTargetDown", "QuorvilSlowAnswer"}},
        {"HTTPS pinned",
         MakeTarget("192.0.2.1", "443", "pinned", 5, 1),
         R"({"scheme": "https", "pinSha256": ")" + PIN + R"("})",
         "https://192.0.2.1:443/",
         Codes(200, 999),
         {"fail_if_not_ssl: true", "insecure_skip_verify: true", "cannot pin",
          "# AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:"
          "23:45:67:89."},
         {"ca_file"},
         {"alert: QuorvilTargetDown", "alert: QuorvilCertificateExpires",
          "the pinned one (which the exporter cannot check)"},
         {"QuorvilSlowAnswer"}},
        {"HTTPS unverified, HEAD, listed codes, no expiry warning",
         MakeTarget("192.0.2.2", "8443", "unchecked", 5, -1),
         R"({"scheme": "https", "verify": false, "method": "HEAD", "statuses": "301,200,204",
             "expiryWarnDays": 0})",
         "https://192.0.2.2:8443/",
         {200, 204, 301},
         {"method: HEAD", "insecure_skip_verify: true"},
         {"ca_file"},
         {},
         {"alert:"}},
        {"slow in milliseconds",
         MakeTarget("127.0.0.1", "82", "slow ms", 5, -1),
         R"({"slowMs": 450})",
         "http://127.0.0.1:82/",
         Codes(200, 999),
         {"method: POST"},
         {"fail_if_not_ssl"},
         {"alert: QuorvilSlowAnswer", "severity: warning", "phase!=\\\"transfer\\\"",
          "* 1000 > 450 and", "slow: {{ printf \\\"%.0f\\\" $value }} ms, limit 450 ms"},
         {"QuorvilTargetDown", "QuorvilCertificateExpires"}},
        {"slow in seconds, expiry after 30 days",
         MakeTarget("web.example.test", "443", "slow s", 60, -1),
         R"({"scheme": "https", "slowMs": 2500, "expiryWarnDays": 30})",
         "https://web.example.test:443/",
         Codes(200, 999),
         {"fail_if_not_ssl: true"},
         {"tls_config"},
         {"alert: QuorvilSlowAnswer", ")) > 2.5 and", ", limit 2.5 s",
          "alert: QuorvilCertificateExpires", "/ 86400 <= 30 and"},
         {"QuorvilTargetDown"}},
        // The path is the URL's, not the module's: the module of the GET above is shared.
        {"GET 200-399 elsewhere",
         MakeTarget("127.0.0.1", "83", "other path", 5, -1),
         R"({"path": "/other?x=1", "method": "GET", "statuses": "200-399"})",
         "http://127.0.0.1:83/other?x=1",
         Codes(200, 399),
         {},
         {},
         {},
         {"alert:"}},
    };
    return checks;
}

// Of any table of targets with their entries.
template <typename Checks> TargetList TargetsOf(const Checks& checks) {
    // Needs nothing but a member named target, so it serves the table above as well as the smaller
    // one in the warnings test. The order is kept.
    TargetList targets;
    for (const auto& check : checks) {
        targets.push_back(check.target);
    }
    return targets;
}

// As the program reads Checks.json.
template <typename Checks> ExpectationsMap ExpectationsOf(const Checks& checks) {
    // Built as text and read by the program's own reader, so the defaults and the normalising of a
    // real Checks.json apply. A malformed entry in a test's table shows up as a problem here
    // rather than as a puzzling failure later.
    std::string json;
    for (const auto& check : checks) {
        // A target without an entry is left out altogether. It is then missing from the map, which
        // is not the same as an empty object: an empty object would still be an entry.
        if (!check.entry.empty()) {
            json += (json.empty() ? "" : ", ") +
                    TestQuoted(ExpectationsKey(check.target.m_address, check.target.m_port)) +
                    ": " + check.entry;
        }
    }
    std::string problem;
    ExpectationsMap map = ExpectationsFile::Read("{\"targets\": {" + json + "}}", problem);
    EXPECT_EQ(problem, "");
    return map;
}

// The lines of a module in blackbox.yml, from its name to the next blank line.
std::string ModuleOf(const std::string& blackbox, const std::string& module) {
    // The line break and two spaces in front, with the colon and line break behind, tie the search
    // to a whole key, so a name that is only part of a longer one is not found.
    const auto at = blackbox.find("\n  " + module + ":\n");
    if (at == std::string::npos) {
        return {};
    }
    const auto end = blackbox.find("\n\n", at + 1);
    // Starts after the leading line break and takes end - at characters, which brings in the first
    // of the two line breaks, so the last line stays complete. The last module in the file has no
    // blank line after it and runs to the end.
    return blackbox.substr(at + 1, end == std::string::npos ? std::string::npos : end - at);
}

std::set<int> ListedCodes(const std::string& module) {
    std::set<int> codes;
    // A module without the list gives an empty set, which fails the comparison with the expected
    // codes instead of passing for "any status".
    const auto from = module.find("valid_status_codes: [");
    if (from == std::string::npos) {
        return codes;
    }
    // The cut stops before the closing bracket, and the key itself has no digits, so the numbers
    // found below are the codes and nothing from later lines. As a set they compare without regard
    // to order: "301,200,204" matches 200, 204, 301.
    const std::string list = module.substr(from, module.find(']', from) - from);
    const std::regex number("\\d+");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), number);
         it != std::sregex_iterator(); ++it) {
        codes.insert(std::stoi(it->str()));
    }
    return codes;
}

// The rules of quorvil-alerts.yml that watch this probe target, each with its comment.
std::string RulesOf(const std::string& alerts, const std::string& probeTarget) {
    std::string rules;
    // The query stands inside a double-quoted YAML string, so in the raw text its quotes carry
    // backslashes. The closing quote is part of the search and keeps one target from matching
    // another whose name merely starts the same.
    const std::string instance = "instance=\\\"" + probeTarget + "\\\"";
    std::size_t at = alerts.find("      # ");
    while (at != std::string::npos) {
        // Each rule is introduced by a comment line at this indentation, so the next such line
        // ends the current one. The last rule has none after it and takes the rest of the text.
        const std::size_t next = alerts.find("\n      # ", at);
        const std::string rule =
            alerts.substr(at, next == std::string::npos ? next : next + 1 - at);
        if (rule.find(instance) != std::string::npos) {
            rules += rule;
        }
        // Steps over the line break found with the next comment, so the next piece starts exactly
        // at its indentation; npos is passed on and ends the loop.
        at = next == std::string::npos ? next : next + 1;
    }
    return rules;
}

// The module named for a probe target in quorvil-targets.json; empty for the job's own.
std::map<std::string, std::string> ModulesByTarget(const std::string& targetsJson) {
    std::map<std::string, std::string> modules;
    for (const QJsonValue group :
         QJsonDocument::fromJson(QByteArray::fromStdString(targetsJson)).array()) {
        // A group without the label gives an empty string, since Qt reads a missing value as one.
        // Two groups with the same target would fall into one entry, which is why the caller
        // checks the size of the map.
        modules[group["targets"][0].toString().toStdString()] =
            group["labels"]["__tmp_module"].toString().toStdString();
    }
    return modules;
}
} // namespace

// Each target is exported as its entry in Checks.json asks: a module of the exporter for each
// distinct set of expectations, named the same in every export, the URL Quorvil asks as the
// probe's target, the warnings Quorvil gives as alerts of severity warning. A target without
// an entry is exported as it always was.
TEST(ExportFiles, EachTargetIsExportedAsItsExpectationsAsk) {
    const auto& checks = ExpectedChecks();
    const TargetList targets = TargetsOf(checks);
    const ExpectationsMap expectations = ExpectationsOf(checks);
    const std::string blackbox = MakeBlackboxYml(targets, expectations);
    const std::string alerts = MakeAlertsYml(targets, expectations);
    const auto modules = ModulesByTarget(MakeTargetsJson(targets, expectations));
    ASSERT_EQ(modules.size(), checks.size());
    // The plain module and the targets file's lines of plain targets as before.
    EXPECT_TRUE(blackbox.starts_with(MakeBlackboxYml())) << blackbox;
    for (const auto& check : checks) {
        SCOPED_TRACE(check.what);
        // Checked before at(), which would throw on a missing key and end the test without saying
        // which target is missing.
        ASSERT_EQ(modules.count(check.probeTarget), 1u);
        const std::string module = modules.at(check.probeTarget);
        const std::string rules = RulesOf(alerts, check.probeTarget);
        for (const auto& line : check.rulesHave) {
            EXPECT_NE(rules.find(line), std::string::npos) << line << "\n" << rules;
        }
        for (const auto& line : check.rulesLack) {
            EXPECT_EQ(rules.find(line), std::string::npos) << line << "\n" << rules;
        }
        if (check.codes.empty()) {
            EXPECT_EQ(module, "");
            // The export of this target alone, without two characters at the front and three at
            // the back, which belong to the array around it. The rest has to occur letter for
            // letter in the file of all targets, so the neighbours with expectations do not alter
            // a plain target's lines.
            const std::string line = MakeTargetsJson({check.target});
            EXPECT_NE(MakeTargetsJson(targets, expectations).find(line.substr(2, line.size() - 5)),
                      std::string::npos);
            continue;
        }
        EXPECT_TRUE(module.starts_with("quorvil_")) << module;
        const std::string text = ModuleOf(blackbox, module);
        ASSERT_NE(text, "") << module << "\n" << blackbox;
        // Compared as whole sets, so a code too many fails as well, not just one missing.
        EXPECT_EQ(ListedCodes(text), check.codes) << text;
        for (const auto& line : check.moduleHas) {
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
        }
        for (const auto& line : check.moduleLacks) {
            EXPECT_EQ(text.find(line), std::string::npos) << line << "\n" << text;
        }
    }
    // One module per distinct set: the two GETs share theirs, every other has its own.
    std::set<std::string> distinct;
    for (const auto& [target, module] : modules) {
        distinct.insert(module);
    }
    // Eight targets give seven values: six modules of their own and the plain one's empty string.
    // The two that share a module make the difference.
    EXPECT_EQ(distinct.size(), checks.size() - 1); // the plain one's "" counts once too
    EXPECT_EQ(modules.at("http://127.0.0.1:81/healthz"),
              modules.at("http://127.0.0.1:83/other?x=1"));
    std::size_t written = 0;
    // Each search starts one character past the last hit, so every module is counted once. The
    // seven found are the plain module and the six made for expectations, which shows that the
    // shared one is written once.
    for (std::size_t at = 0; (at = blackbox.find("\n    prober: ", at + 1)) != std::string::npos;) {
        ++written;
    }
    EXPECT_EQ(written, distinct.size());

    // The names do not hang on the targets' order or company.
    TargetList reversed;
    // The index is unsigned, so the test comes before the decrement: the loop runs from the last
    // target down to 0 and stops there without wrapping round.
    for (std::size_t i = targets.size(); i-- > 0;) {
        reversed.push_back(targets[i]);
    }
    EXPECT_EQ(ModulesByTarget(MakeTargetsJson(reversed, expectations)), modules);
    // The pinned target exported by itself still gets the name it has among the others, so the
    // name depends on the expectations and not on a running number.
    const TargetList alone = {checks[3].target};
    EXPECT_EQ(ModulesByTarget(MakeTargetsJson(alone, expectations)).at(checks[3].probeTarget),
              modules.at(checks[3].probeTarget));
}

// promtool, the exporter and amtool accept the files of every kind of expectation, and
// Alertmanager sends warnings, which Quorvil never mails, to a receiver that sends nothing.
TEST(PrometheusTools, AcceptTheFilesOfEveryExpectation) {
    REQUIRE_TOOL(PROMTOOL);
    REQUIRE_TOOL(BLACKBOX);
    REQUIRE_TOOL(AMTOOL);
    TestFolder folder;
    // Enough for alertmanager.yml to have a server to send to. Without a host it has no mail
    // settings, and there would be no real mail route to tell from the one for warnings.
    MailSettings mail;
    mail.host = "127.0.0.1";
    mail.from = "quorvil@example.org";
    mail.to = {"ops@example.org"};
    ASSERT_TRUE(WritePrometheusExport(folder.Path(), TargetsOf(ExpectedChecks()), mail,
                                      ExpectationsOf(ExpectedChecks()))
                    .ok);
    const auto run = [&](const std::vector<std::string>& command) {
        return RunTool(command, folder.File("tool.log"));
    };
    ToolRun result = run({PROMTOOL, "check", "config", folder.File("prometheus.yml")});
    EXPECT_EQ(result.status, 0) << result.output;
    result = run({PROMTOOL, "check", "rules", folder.File("quorvil-alerts.yml")});
    EXPECT_EQ(result.status, 0) << result.output;
    // Counted over the table: three alerts for targets that are down, three for certificates and
    // two for slow answers.
    EXPECT_NE(result.output.find("SUCCESS: 8 rules found"), std::string::npos) << result.output;
    result = run({BLACKBOX, "--config.check", "--config.file=" + folder.File("blackbox.yml")});
    EXPECT_EQ(result.status, 0) << result.output << "\n" << folder.Read("blackbox.yml");
    result = run({AMTOOL, "check-config", folder.File("alertmanager.yml")});
    EXPECT_EQ(result.status, 0) << result.output;
    // The labels an alert would carry and the receiver it has to reach. An alert without a
    // severity goes to the mail, one marked as a warning to the receiver that sends nothing.
    const struct {
        std::vector<std::string> labels;
        const char* receiver;
    } routes[] = {
        {{"alertname=QuorvilTargetDown"}, "quorvil_mail"},
        {{"alertname=QuorvilSlowAnswer", "severity=warning"}, "quorvil_warnings"},
        {{"alertname=QuorvilCertificateExpires", "severity=warning"}, "quorvil_warnings"},
    };
    for (const auto& route : routes) {
        std::vector<std::string> command = {AMTOOL, "config", "routes", "test",
                                            "--config.file=" + folder.File("alertmanager.yml")};
        command.insert(command.end(), route.labels.begin(), route.labels.end());
        result = run(command);
        EXPECT_EQ(result.status, 0) << result.output;
        // amtool prints the name of the receiver it chose. The line break belongs to the search,
        // so a longer name that starts the same does not pass.
        EXPECT_NE(result.output.find(std::string(route.receiver) + "\n"), std::string::npos)
            << route.labels[0] << "\n"
            << result.output;
    }
    // The same folder exported again with the plain target only: nothing there can warn, so the
    // receiver for warnings must be gone from the replaced file.
    const ExpectationsMap plainOnly = ExpectationsOf(std::vector{ExpectedChecks()[0]});
    ASSERT_TRUE(
        WritePrometheusExport(folder.Path(), {ExpectedChecks()[0].target}, mail, plainOnly).ok);
    EXPECT_EQ(folder.Read("alertmanager.yml").find("quorvil_warnings"), std::string::npos);
}

// The warnings fire as Quorvil's do, with its words: an answer slower than its limit, timed up
// to the answer's start (not the body's reading); a certificate within its days, the last day
// said as such; none of either for a check that failed. A failure of a check with expectations
// says the status that came, or whether anything came within the 10 s.
TEST(PrometheusTools, WarningsAndReasonsSayWhatQuorvilSays) {
    REQUIRE_TOOL(PROMTOOL);
    ::setenv("TZ", "UTC0", 1);
    // Just the members TargetsOf() and ExpectationsOf() need. The expected texts are written out
    // below and not taken from the table.
    struct Entry {
        const char* what;
        TargetInfo target;
        std::string entry;
    };
    const std::vector<Entry> checks = {
        {"slow ms", MakeTarget("127.0.0.1", "82", "slow ms", 1, -1), R"({"slowMs": 450})"},
        {"slow s", MakeTarget("127.0.0.1", "8443", "slow s", 1, -1),
         R"({"scheme": "https", "slowMs": 2000, "expiryWarnDays": 0})"},
        {"expiry", MakeTarget("::1", "8443", "tls", 1, -1), R"({"scheme": "https"})"},
        {"status", MakeTarget("127.0.0.1", "81", "health", 1, 1),
         R"({"path": "/healthz", "method": "GET", "statuses": "200-399"})"},
        {"https down", MakeTarget("127.0.0.1", "444", "tls down", 1, 1), R"({"scheme": "https"})"},
    };
    TestFolder folder;
    ASSERT_TRUE(
        WritePrometheusExport(folder.Path(), TargetsOf(checks), {}, ExpectationsOf(checks)).ok);
    // A probe's series, "{}" standing for its labels.
    const auto series = [](const std::string& labels, const std::string& name,
                           const std::string& values, const std::string& more = "") {
        std::string selector = labels;
        // Puts extra labels right behind the opening brace, so they must end with a comma:
        // phase="tls", gives {phase="tls",job=... and so on.
        selector.insert(1, more);
        return "      - series: " + TestQuoted(name + selector) + "\n        values: \"" + values +
               "\"\n";
    };
    const auto labels = [](const std::string& instance, const std::string& note, bool mails) {
        // In PromQL form, as the scraped series carry them. Only a target that mails has
        // mail_after, and the interval is "1" throughout because each target here is checked once
        // a minute.
        return std::string("{job=\"quorvil_1m\",instance=") + TestQuoted(instance) +
               ",note=" + TestQuoted(note) + ",interval_minutes=\"1\"" +
               (mails ? ",mail_after=\"1\"}" : "}");
    };
    const auto expLabels = [](const std::string& instance, const std::string& note,
                              const std::string& port, const std::string& address, bool warning) {
        // The same labels in YAML form as the alert must carry them: address and port are added by
        // the rule, and a warning has its severity where an alert that mails has mail_after.
        return std::string("{job: quorvil_1m, instance: ") + TestQuoted(instance) +
               ", note: " + TestQuoted(note) +
               ", interval_minutes: \"1\", address: " + TestQuoted(address) +
               ", port: " + TestQuoted(port) +
               (warning ? ", severity: warning}" : ", mail_after: \"1\"}");
    };
    const auto alert = [](const std::string& time, const char* name,
                          const std::vector<std::string>& alerts) {
        // An empty list has to be written as "[]" and states that no alert of this name fires at
        // that time. A filled one must be complete, since promtool compares the whole list.
        std::string test = "      - eval_time: " + time + "\n        alertname: " + name +
                           "\n        exp_alerts:" + (alerts.empty() ? " []\n" : "\n");
        for (const auto& a : alerts) {
            test += a;
        }
        return test;
    };
    const auto warning = [&](const std::string& instance, const std::string& note,
                             const std::string& port, const std::string& address,
                             const std::string& words, const std::string& description) {
        // The words after the colon hold the measured value and change from minute to minute; the
        // description holds the limit and stays the same.
        return "          - exp_labels: " + expLabels(instance, note, port, address, true) +
               "\n            exp_annotations: {summary: " +
               TestQuoted(instance + " (" + note + "): " + words) +
               ", description: " + TestQuoted(description) + "}\n";
    };
    const std::string slowMs = labels("http://127.0.0.1:82/", "slow ms", false);
    const std::string slowS = labels("https://127.0.0.1:8443/", "slow s", false);
    const std::string tls = labels("https://[::1]:8443/", "tls", false);
    const auto slowMsAlert = [&](const char* words) {
        return warning("http://127.0.0.1:82/", "slow ms", "82", "127.0.0.1", words,
                       "The answer of http://127.0.0.1:82/ began later than 450 ms after the "
                       "request.");
    };
    const auto slowSAlert = [&](const char* words) {
        return warning("https://127.0.0.1:8443/", "slow s", "8443", "127.0.0.1", words,
                       "The answer of https://127.0.0.1:8443/ began later than 2 s after the "
                       "request.");
    };
    const auto expiryAlert = [&](const char* words) {
        return warning("https://[::1]:8443/", "tls", "8443", "::1", words,
                       "The certificate of https://[::1]:8443/ expires within 14 days, when "
                       "Quorvil starts to warn.");
    };
    std::string tests = std::string("rule_files: [") +
                        TestQuoted(folder.File("quorvil-alerts.yml")) +
                        "]\nevaluation_interval: 1m\ntests:\n  - interval: 1m\n    input_series:\n";
    // Minute by minute, connect and processing add up to 400, 300, 500 and 500 ms against a limit
    // of 450, so the alert is due at minute 2. At minute 3 the answer is as slow, but
    // probe_success is 0 and nothing may fire. The 5 s of the transfer phase would break the limit
    // at once if they were counted.
    tests += series(slowMs, "probe_success", "1 1 1 0");
    tests += series(slowMs, "probe_http_duration_seconds", "0 0 0 0", "phase=\"resolve\",");
    tests += series(slowMs, "probe_http_duration_seconds", "0.1 0.1 0.1 0.1", "phase=\"connect\",");
    tests +=
        series(slowMs, "probe_http_duration_seconds", "0.3 0.2 0.4 0.4", "phase=\"processing\",");
    tests += series(slowMs, "probe_http_duration_seconds", "5 5 5 5", "phase=\"transfer\",");
    // Here tls and processing give 2.5, 3, 1.5 and 1.5 s against a limit of 2 s: alerts at minutes
    // 0 and 1, none after that. The 9 s of transfer are left out again.
    tests += series(slowS, "probe_success", "1 1 1 1");
    tests += series(slowS, "probe_http_duration_seconds", "0.5 0 0 0", "phase=\"tls\",");
    tests += series(slowS, "probe_http_duration_seconds", "2 3 1.5 1.5", "phase=\"processing\",");
    tests += series(slowS, "probe_http_duration_seconds", "9 9 9 9", "phase=\"transfer\",");
    // Days left at minute n: 14 and a minute, 14, 9.4, 1.2, 0.5, then 3 of a failed check.
    tests += series(tls, "probe_success", "1 1 1 1 1 0");
    // The values are points in time, and promtool's clock starts at the Unix epoch, so minute n
    // takes n * 60 s off. At minute 0 there are 1209660 s left, one minute more than 14 days, and
    // nothing fires. At minute 1 it is 1209600 s, exactly 14 days, which already counts.
    tests +=
        series(tls, "probe_ssl_earliest_cert_expiry", "1209660 1209660 812280 103860 43440 259500");
    tests += "    alert_rule_test:\n";
    tests += alert("0m", "QuorvilSlowAnswer", {slowSAlert("slow: 2.5 s, limit 2 s")});
    tests += alert("1m", "QuorvilSlowAnswer", {slowSAlert("slow: 3 s, limit 2 s")});
    tests += alert("2m", "QuorvilSlowAnswer", {slowMsAlert("slow: 500 ms, limit 450 ms")});
    tests += alert("3m", "QuorvilSlowAnswer", {});
    tests += alert("0m", "QuorvilCertificateExpires", {});
    tests += alert("1m", "QuorvilCertificateExpires", {expiryAlert("expires in 14 days")});
    // Days are rounded down: 812280 - 120 = 812160 s are 9.4 days and read as 9. At minute 3 the
    // 1.2 days read as "1 day", and at minute 4 the half day has words of its own instead of "0
    // days".
    tests += alert("2m", "QuorvilCertificateExpires", {expiryAlert("expires in 9 days")});
    tests += alert("3m", "QuorvilCertificateExpires", {expiryAlert("expires in 1 day")});
    tests += alert("4m", "QuorvilCertificateExpires", {expiryAlert("expires within a day")});
    tests += alert("5m", "QuorvilCertificateExpires", {});

    // Failures at the first check, a minute after an answer.
    const std::string health = labels("http://127.0.0.1:81/healthz", "health", true);
    const std::string tlsDown = labels("https://127.0.0.1:444/", "tls down", true);
    // The two failures with status 0 differ only in their duration: 10.004 s used up the whole
    // time limit, 0.003 s ended early. That difference alone picks the reason. When a status did
    // come, it is named beside the expected range.
    const struct {
        std::string labels;
        std::string instance, note, port, did;
        const char* status;
        const char* seconds;
        const char* reason;
    } failures[] = {
        {health, "http://127.0.0.1:81/healthz", "health", "81", "a GET with a status in 200-399",
         "503", "0.01", "HTTP 503, expected 200-399"},
        {health, "http://127.0.0.1:81/healthz", "health", "81", "a GET with a status in 200-399",
         "0", "10.004", "no answer within 10 s"},
        {tlsDown, "https://127.0.0.1:444/", "tls down", "444",
         "an empty POST over HTTPS with any status, its certificate trusted by the system", "0",
         "0.003",
         "refused, unreachable, closed, not HTTP, or its certificate refused (the exporter's log "
         "says which)"},
    };
    // Each failure is a test of its own for promtool, with its own data. The first two have the
    // same labels, and their series would clash in one test.
    for (const auto& f : failures) {
        const std::string where = f.instance + " (" + f.note + ")";
        tests += "  - interval: 1m\n    input_series:\n";
        // Answered at minute 0 and failed at minute 1. With one failure allowed, the alert is due
        // at that first failure, so it says failing since 00:01:00 with the last answer at
        // 00:00:00.
        tests += series(f.labels, "probe_success", "1 0");
        tests += series(f.labels, "probe_http_status_code", std::string("200 ") + f.status);
        tests += series(f.labels, "probe_duration_seconds", std::string("0.01 ") + f.seconds);
        tests += "    alert_rule_test:\n";
        tests +=
            alert("1m", "QuorvilTargetDown",
                  {"          - exp_labels: " +
                   expLabels(f.instance, f.note, f.port, "127.0.0.1", false) +
                   "\n            exp_annotations: {summary: " +
                   TestQuoted("No expected answer from " + where) + ", description: " +
                   TestQuoted("1 check has failed: " + where + " did not answer " + f.did +
                              " (checked every 1 minute(s)).") +
                   ", reason: " + TestQuoted(f.reason) +
                   ", failing_since: \"1970-01-01 00:01:00 UTC\", failures: \"1\", last_answer: "
                   "\"1970-01-01 00:00:00 UTC\"}\n"});
    }
    folder.Write("alerts-test.yml", tests);
    const ToolRun run =
        RunTool({PROMTOOL, "test", "rules", folder.File("alerts-test.yml")}, folder.File("log"));
    // The generated test file is printed with promtool's output, because the folder it was written
    // to is temporary.
    EXPECT_EQ(run.status, 0) << run.output << "\n" << tests;
}

namespace {
// A text of pieces that the files' languages treat specially, ill-formed UTF-8 among them,
// and bytes at random.
std::string RandomText(std::mt19937& random) {
    static const std::vector<std::string> PIECES = {"\"",
                                                    "\\",
                                                    "{{",
                                                    "}}",
                                                    "{{ $value }}",
                                                    "{{ end }}",
                                                    "\t",
                                                    "\r",
                                                    "\n",
                                                    std::string(1, '\0'),
                                                    "\x7f",
                                                    "\xff",
                                                    "\xc0\xaf",
                                                    "\xed\xa0\x80",
                                                    "\xE2\x82",
                                                    "\xEF\xBF\xBD",
                                                    "\u2028",
                                                    "\u0085",
                                                    "\uFEFF",
                                                    "\xEF\xBF\xBE",
                                                    "\U0001F600",
                                                    "#",
                                                    ": ",
                                                    "- ",
                                                    "&a",
                                                    "*a",
                                                    "'",
                                                    "%",
                                                    "`",
                                                    "$",
                                                    "${1}",
                                                    "[",
                                                    "]",
                                                    "{",
                                                    "}",
                                                    "|",
                                                    ">",
                                                    "!",
                                                    "@",
                                                    "?",
                                                    "=~",
                                                    ",",
                                                    " ",
                                                    "x"};
    std::string text;
    // From none to twelve pieces, so the empty text occurs as well.
    const int count = std::uniform_int_distribution<int>(0, 12)(random);
    for (int i = 0; i < count; ++i) {
        // About one piece in four is a single byte of any value. Next to the fixed pieces it can
        // cut a UTF-8 sequence short or stand alone, in places nobody listed.
        if (random() % 4 == 0) {
            text += static_cast<char>(random() % 256);
        } else {
            text += PIECES[random() % PIECES.size()];
        }
    }
    return text;
}
} // namespace

// Whatever the notes (and addresses) hold, promtool accepts the alert file and the whole
// configuration, and every note comes back from the targets file as its valid UTF-8.
TEST(PrometheusTools, AcceptAnyTextsAtRandom) {
    REQUIRE_TOOL(PROMTOOL);
    // New for each run, so repeated runs try different texts. The trace puts the seed into every
    // failure message, and using it here in place of the random one brings the same texts back.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int round = 0; round < 4; ++round) {
        TargetList targets;
        for (int i = 0; i < 40; ++i) {
            // Every fourth target has a random address, ten of the forty. The ports run from 1000
            // to 1039, so the targets stay distinct even where the addresses are equal.
            const std::string address = i % 4 == 0 ? RandomText(random) : "127.0.0.1";
            // The interval comes out as 1, 5 or 9 minutes, which spreads the targets over several
            // jobs, and the mail count as 0 to 3.
            targets.push_back(MakeTarget(address, std::to_string(1000 + i), RandomText(random),
                                         1 + static_cast<int>(random() % 3) * 4,
                                         static_cast<int>(random() % 4)));
        }
        TestFolder folder;
        const ExportResult result = WritePrometheusExport(folder.Path(), targets);
        ASSERT_TRUE(result.ok) << result.reason;
        ToolRun run = RunTool({PROMTOOL, "check", "rules", folder.File("quorvil-alerts.yml")},
                              folder.File("tool.log"));
        EXPECT_EQ(run.status, 0) << run.output << "\n" << folder.Read("quorvil-alerts.yml");
        run = RunTool({PROMTOOL, "check", "config", folder.File("prometheus.yml")},
                      folder.File("tool.log"));
        EXPECT_EQ(run.status, 0) << run.output;

        const QJsonArray groups =
            QJsonDocument::fromJson(QByteArray::fromStdString(folder.Read("quorvil-targets.json")))
                .array();
        ASSERT_EQ(groups.size(), static_cast<qsizetype>(targets.size()));
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const QJsonObject labels = groups[static_cast<qsizetype>(i)]["labels"].toObject();
            // The comparison uses RepairUtf8() itself, whose results are checked against texts
            // written by hand in the ExportText test above.
            EXPECT_EQ(labels["note"].toString().toStdString(), RepairUtf8(targets[i].m_note));
        }
        // EXPECT does not end the test, so this does: one failing round prints enough, and further
        // rounds would bury it.
        if (HasFailure()) {
            return;
        }
    }
}

// The alert of a target that mails fires at the mail_after-th failed check in a row, as the mail
// would go out, and not a minute before; its labels and annotations keep the texts as they are,
// "{{" included, and give the mail's facts: the exporter's reason, since when, how many in a
// row, the last answer. Probes come once per interval, farther apart than Prometheus looks back
// by itself.
TEST(PrometheusTools, AlertFiresAtTheCheckAfterWhichQuorvilMails) {
    REQUIRE_TOOL(PROMTOOL);
    ::setenv("TZ", "UTC0", 1); // promtool's times, as the mail shows them
    // The time as the alert's annotations show it, counted from the Unix epoch, where promtool's
    // clock starts: utc(5) is "1970-01-01 00:05:00 UTC". The text has 23 characters, well within
    // the buffer.
    const auto utc = [](int minutes) {
        const std::time_t t = minutes * 60;
        std::tm tm{};
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", ::gmtime_r(&t, &tm));
        return std::string(text);
    };
    // The exporter's verdicts: a line that is not HTTP, the whole 10 s, or a quick failure.
    const struct {
        const char* regex;
        const char* seconds;
        const char* reason;
    } verdicts[] = {{"1", "0.002", "not HTTP, or closed without an answer"},
                    {"0", "10.004", "no answer within 10 s"},
                    {"0", "0.002", "refused or unreachable"}};
    ExportFolder folder;
    std::string tests = std::string("rule_files: [") +
                        TestQuoted(folder.File("quorvil-alerts.yml")) +
                        "]\nevaluation_interval: 1m\ntests:\n";
    int alerts = 0;
    for (const Sample& sample : Samples()) {
        if (sample.mailAfter == 0) {
            continue;
        }
        // Counted before it picks a verdict, so the five samples take verdicts 1, 2, 0, 1 and 2,
        // and each of the three kinds is used at least once.
        ++alerts;
        const std::string interval = std::to_string(sample.interval);
        const std::string job = "quorvil_" + interval + "m";
        const std::string mailAfter = std::to_string(sample.mailAfter);
        const std::string labels =
            std::string("{job=") + TestQuoted(job) + ",instance=" + TestQuoted(sample.probeTarget) +
            ",note=" + TestQuoted(sample.note) + ",interval_minutes=" + TestQuoted(interval) +
            ",mail_after=" + TestQuoted(mailAfter) + "}";
        const auto& verdict = verdicts[alerts % 3];
        // Up at 0, then failed checks at 1, 2, ... intervals: the mail_after-th at this time.
        const int mailAt = sample.mailAfter * sample.interval;
        const std::string where = sample.probeTarget + " (" + sample.note + ")";
        const std::string description =
            mailAfter + (sample.mailAfter == 1 ? " check has" : " checks in a row have") +
            " failed: " + where +
            " did not answer an empty HTTP POST with any HTTP status (checked every " + interval +
            " minute(s)).";
        tests += "  - interval: " + interval + "m\n";
        tests += "    input_series:\n";
        tests += std::string("      - series: ") + TestQuoted("probe_success" + labels) + "\n";
        // One sample per interval in promtool's short form: "1 0x3" is an answer followed by
        // zeros, as many as the alert needs and one more.
        tests += "        values: \"1 0x" + mailAfter + "\"\n";
        tests += std::string("      - series: ") +
                 TestQuoted("probe_failed_due_to_regex" + labels) + "\n";
        tests += std::string("        values: \"0 ") + verdict.regex + "x" + mailAfter + "\"\n";
        tests +=
            std::string("      - series: ") + TestQuoted("probe_duration_seconds" + labels) + "\n";
        tests +=
            std::string("        values: \"0.001 ") + verdict.seconds + "x" + mailAfter + "\"\n";
        tests += "    alert_rule_test:\n";
        // A minute before the last failed check only mail_after - 1 failures are in. In the first
        // sample that is minute 14, after those at 5 and 10, so the list of alerts must still be
        // empty.
        tests += std::string("      - eval_time: ") + std::to_string(mailAt - 1) + "m\n";
        tests += "        alertname: QuorvilTargetDown\n";
        tests += "        exp_alerts: []\n";
        tests += std::string("      - eval_time: ") + std::to_string(mailAt) + "m\n";
        tests += "        alertname: QuorvilTargetDown\n";
        tests += "        exp_alerts:\n";
        tests += std::string("          - exp_labels: {job: ") + TestQuoted(job) +
                 ", instance: " + TestQuoted(sample.probeTarget) +
                 ", note: " + TestQuoted(sample.note) +
                 ", interval_minutes: " + TestQuoted(interval) +
                 ", mail_after: " + TestQuoted(mailAfter) +
                 ", address: " + TestQuoted(sample.target.m_address) +
                 ", port: " + TestQuoted(sample.target.m_port) + "}\n";
        // The outage began at the first failed check, one interval after the answer at 0, not when
        // the alert fired. That tells failing_since from the time of the mail.
        tests += std::string("            exp_annotations: {summary: ") +
                 TestQuoted("No HTTP answer from " + where) +
                 ", description: " + TestQuoted(description) +
                 ", reason: " + TestQuoted(verdict.reason) +
                 ", failing_since: " + TestQuoted(utc(sample.interval)) +
                 ", failures: " + TestQuoted(mailAfter) + ", last_answer: " + TestQuoted(utc(0)) +
                 "}\n";
    }
    // Keeps the loop from passing with nothing to check. It has to follow any change in how many
    // samples mail.
    ASSERT_EQ(alerts, 5);
    folder.Write("alerts-test.yml", tests);
    const ToolRun run = folder.Run({PROMTOOL, "test", "rules", folder.File("alerts-test.yml")});
    EXPECT_EQ(run.status, 0) << run.output << "\n" << tests;
}

// The real Prometheus reads the files: every target in the job of its interval, probed through
// the exporter with the module quorvil_post, named by its address:port, or, with expectations,
// with a module of its own, named by its URL; every alert loaded. The exporter's address here
// is a closed port, so nothing is probed.
TEST(PrometheusTools, PrometheusPutsEachTargetInTheJobOfItsInterval) {
    REQUIRE_TOOL(PROMETHEUS);
    TestFolder folder;
    const std::string exporter = std::string("127.0.0.1:") + std::to_string(ClosedPort());
    TargetList targets = SampleTargets();
    // The one target with expectations goes to the end, so that back() finds it here and so that
    // the other positions still match Samples().
    targets.push_back(MakeTarget("127.0.0.1", "8081", "health", 5, 2));
    std::string problem;
    const ExpectationsMap expectations = ExpectationsFile::Read(
        R"({"targets": {"127.0.0.1:8081": {"method": "GET", "path": "/healthz"}}})", problem);
    const auto probes = MakeProbeTargets(targets, expectations);
    ASSERT_NE(probes.back().module, PLAIN_MODULE);
    ASSERT_TRUE(WritePrometheusExport(folder.Path(), targets, {}, expectations, exporter).ok);
    const std::string web = std::string("127.0.0.1:") + std::to_string(ClosedPort());
    ServerProcess prometheus(
        {PROMETHEUS, std::string("--config.file=") + folder.File("prometheus.yml"),
         "--web.listen-address=" + web, std::string("--storage.tsdb.path=") + folder.File("data"),
         "--log.level=warn"},
        folder.File("prometheus.log"));
    const std::string api = "http://" + web + "/api/v1/";
    QJsonArray active;
    // The server needs a moment to read its target files, so its API is asked until the list is
    // long enough. The list has one active target more than were exported.
    const bool read = WaitWhileRunning(prometheus, [&] {
        const HttpReply reply = HttpGet(api + "targets?state=active");
        const QJsonDocument json = QJsonDocument::fromJson(QByteArray::fromStdString(reply.body));
        active = json.object()["data"].toObject()["activeTargets"].toArray();
        return active.size() >= static_cast<qsizetype>(targets.size() + 1);
    });
    ASSERT_TRUE(read) << prometheus.Log();
    // The wait accepts more than the expected number, so the exact count is checked afterwards.
    ASSERT_EQ(active.size(), static_cast<qsizetype>(targets.size() + 1)) << Text(active);

    // How Prometheus writes the intervals back: 20000 minutes are 13 days (18720 minutes), 21
    // hours (1260) and 20 minutes.
    const std::map<int, std::string> intervalTexts = {
        {1, "1m"}, {5, "5m"}, {20, "20m"}, {60, "1h"}, {1440, "1d"}, {20000, "13d21h20m"}};
    std::vector<Sample> samples = Samples();
    // Appended last like its target, so samples, targets and probes have the same order and
    // probes[i] below belongs to samples[i].
    samples.push_back({targets.back(), "http://127.0.0.1:8081/healthz", "health", 5, 2});
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Sample& sample = samples[i];
        // Looked up by instance and note together, since the API need not list the targets in the
        // order of the file. A note altered on its way would make the target unfindable.
        const auto found = std::find_if(active.begin(), active.end(), [&](const QJsonValue& t) {
            const QJsonObject labels = t.toObject()["labels"].toObject();
            return labels["instance"].toString().toStdString() == sample.probeTarget &&
                   labels["note"].toString().toStdString() == sample.note;
        });
        ASSERT_NE(found, active.end()) << sample.probeTarget;
        const QJsonObject target = (*found).toObject();
        const std::string job = std::string("quorvil_") + std::to_string(sample.interval) + "m";
        EXPECT_EQ(target["labels"].toObject()["job"].toString().toStdString(), job);
        EXPECT_EQ(target["scrapeInterval"].toString().toStdString(),
                  intervalTexts.at(sample.interval));
        const QUrl url(target["scrapeUrl"].toString());
        EXPECT_EQ(url.authority().toStdString(), exporter);
        EXPECT_EQ(url.path(), "/probe");
        const QUrlQuery query(url);
        EXPECT_EQ(query.queryItemValue("module").toStdString(), probes[i].module);
        // Fully decoded, because brackets, percent signs and whole URLs are escaped inside a
        // query. What the exporter will see after decoding is what counts.
        EXPECT_EQ(query.queryItemValue("target", QUrl::FullyDecoded).toStdString(),
                  sample.probeTarget);
    }

    const QJsonDocument rules =
        QJsonDocument::fromJson(QByteArray::fromStdString(HttpGet(api + "rules").body));
    const QJsonArray groups = rules.object()["data"].toObject()["groups"].toArray();
    ASSERT_EQ(groups.size(), 1) << rules.toJson().toStdString();
    // The five alerts of the samples and the one for the target added here, all in a single group.
    EXPECT_EQ(groups[0].toObject()["rules"].toArray().size(), 6);
    prometheus.Stop();
}

namespace {
// The blackbox exporter with the exported module, on a loopback port of its own.
struct Exporter {
    // With the modules of these targets' expectations beside quorvil_post.
    explicit Exporter(const TargetList& targets = {}, const ExpectationsMap& expectations = {})
        : written(WritePrometheusExport(folder.Path(), targets, {}, expectations).ok) {}
    // The order of these members matters, as C++ initialises them in the order they are declared:
    // the folder exists first, then the files are written into it, then the port is chosen, and
    // only then does the process start and read blackbox.yml. Moving process up would start it
    // without its configuration.
    TestFolder folder;
    // Holds the export's success until Ready() can report it; a constructor has no result to
    // return.
    bool written;
    std::string listen = std::string("127.0.0.1:") + std::to_string(ClosedPort());
    ServerProcess process{{BLACKBOX, std::string("--config.file=") + folder.File("blackbox.yml"),
                           "--web.listen-address=" + listen},
                          folder.File("exporter.log")};
    // A failed export gives false at once, without waiting. Otherwise the exporter is asked for
    // its start page until it answers, which shows that its port is open before a test probes
    // through it.
    bool Ready() {
        return written && WaitWhileRunning(
                              process, [&] { return HttpGet("http://" + listen + "/").answered; });
    }
    // True for probe_success 1, false for 0; fails the test on anything else.
    bool Up(const std::string& target, const std::string& module = std::string(PLAIN_MODULE)) {
        const HttpReply probe = HttpGet("http://" + listen + "/probe?module=" + module +
                                        "&target=" + UrlEscaped(target));
        EXPECT_EQ(probe.status, 200) << target << "\n" << probe.body;
        // The line break in front ties the match to a whole line, so the metric's help and type
        // lines, which also hold its name, do not count.
        const bool up = probe.body.find("\nprobe_success 1\n") != std::string::npos;
        // Exactly one of the two lines must be there. With both or neither the two values are
        // equal and the check fails, so a probe that never ran does not pass for "down".
        EXPECT_NE(up, probe.body.find("\nprobe_success 0\n") != std::string::npos) << probe.body;
        return up;
    }
};
} // namespace

// The exporter, with the module as written, judges real servers as Quorvil's own check does,
// and sends them the same request: an empty POST to "/".
TEST(PrometheusTools, ExporterGivesQuorvilsVerdicts) {
    REQUIRE_TOOL(BLACKBOX);
    Exporter exporter;
    ASSERT_TRUE(exporter.Ready()) << exporter.process.Log();

    LoopbackServer ok(LoopbackServer::Kind::HTTP);
    LoopbackServer unavailable(LoopbackServer::Kind::HTTP);
    // Up all the same: a target without expectations counts as answering with any HTTP status, a
    // server error included.
    unavailable.SetStatus(503);
    LoopbackServer garbage(LoopbackServer::Kind::GARBAGE);
    LoopbackServer emptyReply(LoopbackServer::Kind::EMPTY_REPLY);
    LoopbackServer okIpv6(LoopbackServer::Kind::HTTP, true);
    const struct {
        const char* what;
        std::string address;
        int port;
        bool up;
        // Null where no complete HTTP request is to be compared: two of these servers do not speak
        // HTTP properly, and at the closed port nobody listens.
        LoopbackServer* server; // for its requests
    } cases[] = {
        {"200", "127.0.0.1", ok.Port(), true, &ok},
        {"503", "127.0.0.1", unavailable.Port(), true, &unavailable},
        {"IPv6 200", "::1", okIpv6.Port(), true, &okIpv6},
        {"garbage", "127.0.0.1", garbage.Port(), false, nullptr},
        {"empty reply", "127.0.0.1", emptyReply.Port(), false, nullptr},
        {"closed port", "127.0.0.1", ClosedPort(), false, nullptr},
    };
    for (const auto& c : cases) {
        const TargetInfo target = MakeTarget(c.address, std::to_string(c.port), "", 5, -1);
        // A code of 0 means that an HTTP answer came, whatever its status, as the case with 503
        // shows.
        const bool quorvilUp = HttpPost(DlgCom::MakeUrl(target).c_str(), "").code == 0;
        const bool exporterUp = exporter.Up(MakeProbeTargets(TargetList{target})[0].target);
        EXPECT_EQ(quorvilUp, c.up) << c.what;
        EXPECT_EQ(exporterUp, c.up) << c.what;
        if (c.server) {
            const auto requests = c.server->Requests();
            // One request from Quorvil and one from the exporter. The count is exact because each
            // such case has a server of its own, so no retry or stray request goes unnoticed.
            ASSERT_EQ(requests.size(), 2u) << c.what;
            for (const auto& request : requests) {
                EXPECT_EQ(request.method, "POST") << c.what;
                EXPECT_EQ(request.path, "/") << c.what;
                EXPECT_EQ(request.Header("Content-Length"), "0") << c.what;
                EXPECT_EQ(request.body, "") << c.what;
            }
        }
    }
    exporter.process.Stop();
}

namespace {
// A self-signed certificate for 127.0.0.1 and its key in folder, made by openssl; its SHA-256
// fingerprint, "AB:CD:…", or empty when it could not be made.
std::string MakeCertificate(const TestFolder& folder) {
    // The address goes into the subject's alternative names as an IP entry because clients check
    // an address against those and not against the common name. Without it the case with the CA
    // file would fail even though the certificate is trusted.
    const ToolRun made =
        RunTool({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                 "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", folder.File("key.pem"),
                 "-out", folder.File("cert.pem"), "-days", "30", "-subj", "/CN=127.0.0.1",
                 "-addext", "subjectAltName=IP:127.0.0.1"},
                folder.File("openssl.log"));
    EXPECT_EQ(made.status, 0) << made.output;
    const ToolRun print = RunTool({"/usr/bin/openssl", "x509", "-in", folder.File("cert.pem"),
                                   "-noout", "-fingerprint", "-sha256"},
                                  folder.File("fingerprint.log"));
    const auto equals = print.output.find('=');
    // Returns an empty text and marks the failure here; the caller then stops on the empty text.
    if (print.status != 0 || equals == std::string::npos) {
        ADD_FAILURE() << print.output;
        return {};
    }
    // openssl prints a label, "=" and the fingerprint on one line, so the part between "=" and the
    // line break is taken. Normalising gives it the form in which pins are compared.
    return NormalisePin(print.output.substr(equals + 1, print.output.find('\n') - equals - 1))
        .value_or("");
}

// Quorvil's own verdict on a target: its check, judged against the expectations.
bool QuorvilUp(const TargetInfo& target, const CheckExpectations& expectations) {
    HttpResult result = HttpCheck(DlgCom::MakeRequest(target, expectations));
    // HttpCheck() only gets the answer. Whether its status is one of those expected is settled
    // here, on the result itself, so the outcome must be read after this call.
    JudgeStatus(result, expectations);
    return result.outcome == HttpOutcome::ANSWERED;
}
} // namespace

// The exporter, with the modules the expectations give, judges real servers as Quorvil does and
// asks them what Quorvil asks: the method and path, the statuses listed and no redirection
// followed, HTTPS with the certificate verified against a CA file, or not at all. A pinned
// certificate is the one difference: the exporter takes any, as README.txt says.
TEST(PrometheusTools, ExporterFollowsTheExpectations) {
    REQUIRE_TOOL(BLACKBOX);
    TestFolder tls;
    const std::string pin = MakeCertificate(tls);
    ASSERT_NE(pin, "");
    // A pin that surely differs in its first byte: "00" is put there, or "11" when the real one
    // already starts with "00".
    const std::string otherPin =
        std::string(pin).replace(0, 2, pin.starts_with("00") ? "11" : "00");
    // One port for each of the five HTTPS cases. Expectations are filed under address and port, so
    // cases sharing a port would also share an entry. The two servers that answer 503 are kept
    // apart for the same reason.
    constexpr int HTTPS_PORTS = 5;
    ServerProcess httpsServers({"/usr/bin/python3", HTTPS_SERVER, tls.File("cert.pem"),
                                tls.File("key.pem"), std::to_string(HTTPS_PORTS),
                                tls.File("ports")},
                               tls.File("https.log"));
    std::vector<int> tlsPorts;
    // The helper writes its ports to a file once it has them. The file may be missing or half
    // written at first, so the list is read afresh each time until it has all five.
    ASSERT_TRUE(WaitWhileRunning(httpsServers, [&] {
        std::istringstream ports(tls.Read("ports"));
        tlsPorts.assign(std::istream_iterator<int>(ports), std::istream_iterator<int>());
        return tlsPorts.size() == HTTPS_PORTS;
    })) << httpsServers.Log();

    LoopbackServer ok(LoopbackServer::Kind::HTTP);
    LoopbackServer unavailable(LoopbackServer::Kind::HTTP);
    unavailable.SetStatus(503);
    LoopbackServer unavailablePlain(LoopbackServer::Kind::HTTP);
    unavailablePlain.SetStatus(503);
    LoopbackServer moved(LoopbackServer::Kind::HTTP);
    moved.SetStatus(301); // to /elsewhere, which answers 301 again
    LoopbackServer created(LoopbackServer::Kind::HTTP);
    LoopbackServer notTls(LoopbackServer::Kind::GARBAGE);
    const std::string get = R"("method": "GET", "path": "/healthz", "statuses": "200-399")";
    const std::string https = R"("scheme": "https")";
    const struct {
        const char* what;
        int port;
        std::string entry; // inside the braces; empty: none
        bool quorvilUp;
        // Differs from Quorvil's verdict in the last case only, where the certificate is not the
        // pinned one: Quorvil refuses it and the exporter accepts it.
        bool exporterUp;
        LoopbackServer* server; // for its requests
        const char* method;
        const char* path;
    } cases[] = {
        {"503 without expectations", unavailablePlain.Port(), "", true, true, &unavailablePlain,
         "POST", "/"},
        {"503, 200-399 expected", unavailable.Port(), get, false, false, &unavailable, "GET",
         "/healthz"},
        {"200, 200-399 expected", ok.Port(), get, true, true, &ok, "GET", "/healthz"},
        {"301 not followed", moved.Port(), R"("method": "HEAD", "statuses": "300-399")", true, true,
         &moved, "HEAD", "/"},
        {"200, only 201 expected", created.Port(), R"("statuses": "201", "path": "/new")", false,
         false, &created, "POST", "/new"},
        {"no TLS where HTTPS is expected", notTls.Port(), https, false, false, nullptr, "", ""},
        {"HTTPS, the CA file", tlsPorts[0],
         https + R"(, "authorities": ")" + tls.File("cert.pem") + "\"", true, true, nullptr, "",
         ""},
        {"HTTPS, the system's authorities", tlsPorts[1], https, false, false, nullptr, "", ""},
        {"HTTPS unverified", tlsPorts[2], https + R"(, "verify": false)", true, true, nullptr, "",
         ""},
        {"HTTPS pinned", tlsPorts[3], https + R"(, "pinSha256": ")" + pin + "\"", true, true,
         nullptr, "", ""},
        {"HTTPS pinned to another", tlsPorts[4], https + R"(, "pinSha256": ")" + otherPin + "\"",
         false, true, nullptr, "", ""},
    };
    TargetList targets;
    std::string json;
    for (const auto& c : cases) {
        // Every case becomes a target, also the one without an entry, so cases, targets and probes
        // can be walked with one index.
        targets.push_back(MakeTarget("127.0.0.1", std::to_string(c.port), c.what, 5, -1));
        if (!c.entry.empty()) {
            json += std::string(json.empty() ? "" : ", ") +
                    "\"127.0.0.1:" + std::to_string(c.port) + "\": {" + c.entry + "}";
        }
    }
    std::string problem;
    const ExpectationsMap expectations =
        ExpectationsFile::Read("{\"targets\": {" + json + "}}", problem);
    ASSERT_EQ(problem, "");
    Exporter exporter(targets, expectations);
    ASSERT_TRUE(exporter.Ready()) << exporter.process.Log();
    const auto probes = MakeProbeTargets(targets, expectations);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // The case without an entry is missing from the map, where at() would throw, so it gets
        // the default expectations.
        const CheckExpectations expected =
            expectations.count(ExpectationsKey("127.0.0.1", std::to_string(c.port)))
                ? expectations.at(ExpectationsKey("127.0.0.1", std::to_string(c.port)))
                : CheckExpectations{};
        EXPECT_EQ(QuorvilUp(targets[i], expected), c.quorvilUp) << c.what;
        EXPECT_EQ(exporter.Up(probes[i].target, probes[i].module), c.exporterUp) << c.what;
        if (c.server) {
            const auto requests = c.server->Requests();
            // For the redirecting server this also proves that nobody followed: asking for
            // /elsewhere would make a third request.
            ASSERT_EQ(requests.size(), 2u) << c.what; // Quorvil's and the exporter's, no more
            for (const auto& request : requests) {
                EXPECT_EQ(request.method, c.method) << c.what;
                EXPECT_EQ(request.path, c.path) << c.what;
                // A POST without a body still has to state its length; the GET and HEAD requests
                // have none to state.
                if (request.method == "POST") {
                    EXPECT_EQ(request.Header("Content-Length"), "0") << c.what;
                }
            }
        }
    }
    exporter.process.Stop();
    httpsServers.Stop();
}

// A name with an IPv6 and an IPv4 address, served on IPv4 only: Quorvil's check finds the
// server, and so does the exporter. The name is made up in a hosts file of the test's own,
// inside a private namespace where no lookup can leave the machine.
TEST(PrometheusTools, ExporterFindsAServerOnOneFamilyOfADualName) {
    REQUIRE_TOOL(BLACKBOX);
    RUN_OFFLINE_OR_SKIP();
    TestFolder hosts;
    // The IPv6 address comes first, though nothing listens there, so a client that tried one
    // address and gave up could miss the server.
    hosts.Write("hosts", "::1 quorvil-dual\n127.0.0.1 quorvil-dual\n");
    // A mount namespace of its own keeps the changed hosts file from the rest of the machine. The
    // order of the next three steps matters: leave the shared namespace, cut the propagation, then
    // mount.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    // A new namespace may still pass its mounts on to the one it came from. Making the whole tree
    // private stops that before anything is mounted.
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
        << std::strerror(errno);
    ASSERT_EQ(::mount(hosts.File("hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);

    LoopbackServer ipv4Only(LoopbackServer::Kind::HTTP);
    const TargetInfo target =
        MakeTarget("quorvil-dual", std::to_string(ipv4Only.Port()), "", 5, -1);
    EXPECT_EQ(HttpPost(DlgCom::MakeUrl(target).c_str(), "").code, 0);
    // Started after the mount on purpose: a child process takes over its parent's namespace and so
    // finds the made-up name in the same hosts file.
    Exporter exporter;
    ASSERT_TRUE(exporter.Ready()) << exporter.process.Log();
    EXPECT_TRUE(exporter.Up(MakeProbeTargets(TargetList{target})[0].target));
    exporter.process.Stop();
}

namespace {
MailSettings Mail(const std::string& host, int port, Security security, const std::string& user) {
    MailSettings mail;
    mail.host = host;
    mail.port = port;
    mail.security = security;
    mail.user = user;
    mail.from = "quorvil@example.org";
    // Two recipients, so that the tests can see how they are joined into one field and that both
    // reach the envelope.
    mail.to = {"ops@example.org", "me@example.org"};
    return mail;
}
} // namespace

// amtool accepts alertmanager.yml for every kind of Postvane.ini, and the file says what the
// settings say: the server, the login with its password in a file, TLS as asked.
TEST(PrometheusTools, AmtoolAcceptsTheMailSettings) {
    REQUIRE_TOOL(AMTOOL);
    MailSettings unverified = Mail("smtp.example.org", 587, Security::STARTTLS, "me");
    unverified.verifyCertificate = false;
    unverified.caFile = "/etc/ssl/our-ca.pem";
    // Braces mean a template to Alertmanager, and quotes and an IPv6 address need care in YAML.
    // amtool has to accept all of them in one file, and no TLS settings may appear when security
    // is none.
    MailSettings hostile = Mail("::1", 25, Security::NONE, "a \"quoted\" {{ user }}");
    hostile.from = "{{ .Status }}@example.org";
    MailSettings noServer;
    // Built from plain mail settings, then given the one thing they do not hold: whether a mail is
    // sent when a target answers again.
    ExportMail recovery = Mail("smtp.example.org", 587, Security::STARTTLS, "me");
    recovery.sendResolved = true;
    const struct {
        const char* what;
        ExportMail mail;
        // "@/" stands for the export's folder, which is known only when the case runs.
        std::vector<std::string> has; // lines the file must hold
        // The TLS cases differ by port: on 465 the file must say require_tls: false, on 2465 it
        // must say true, although both ask for TLS in the settings.
        std::vector<std::string> lacks;
    } cases[] = {
        {"starttls, login",
         Mail("smtp.example.org", 587, Security::STARTTLS, "me"),
         {"smarthost: \"smtp.example.org:587\"", "auth_username: \"me\"",
          "auth_password_file: \"@/smtp-password\"", "require_tls: true",
          "insecure_skip_verify: false", "to: \"ops@example.org, me@example.org\"",
          "from: \"quorvil@example.org\"", "group_by: [\"...\"]", "send_resolved: false",
          "Subject: '{{ with index .Alerts 0 }}Quorvil: ", "html: \"\""},
         {"ca_file"}},
        {"recovery mail on", recovery, {"send_resolved: true"}, {"send_resolved: false"}},
        {"starttls, certificate unchecked",
         unverified,
         {"insecure_skip_verify: true", "ca_file: \"/etc/ssl/our-ca.pem\""},
         {}},
        {"tls on 465",
         Mail("smtp.example.org", 465, Security::TLS, "me"),
         {"smarthost: \"smtp.example.org:465\"", "require_tls: false"},
         {}},
        {"tls elsewhere",
         Mail("smtp.example.org", 2465, Security::TLS, ""),
         {"require_tls: true"},
         {"auth_username", "auth_password_file"}},
        {"none, IPv6, texts with braces",
         hostile,
         {"smarthost: \"[::1]:25\"", "require_tls: false"},
         {"tls_config"}},
        {"no server", noServer, {"email_configs: []"}, {"smarthost"}},
    };
    for (const auto& c : cases) {
        TestFolder folder;
        ASSERT_TRUE(WritePrometheusExport(folder.Path(), SampleTargets(), c.mail).ok);
        const std::string text = folder.Read("alertmanager.yml");
        const ToolRun run =
            RunTool({AMTOOL, "check-config", folder.File("alertmanager.yml")}, folder.File("log"));
        EXPECT_EQ(run.status, 0) << c.what << "\n" << run.output << "\n" << text;
        // Taken by value, because the line is changed when it holds the placeholder. Mail
        // addresses keep their "@", as no slash follows it there.
        for (std::string line : c.has) {
            if (const auto at = line.find("@/"); at != std::string::npos) {
                line.replace(at, 1, folder.Path()); // the export's folder
            }
            EXPECT_NE(text.find(line), std::string::npos) << c.what << ": " << line << "\n" << text;
        }
        for (const auto& line : c.lacks) {
            EXPECT_EQ(text.find(line), std::string::npos) << c.what << ": " << line << "\n" << text;
        }
        // The export names the password file but does not make it: the password is left for the
        // user to fill in.
        EXPECT_FALSE(folder.Exists("smtp-password")) << c.what;
    }
}

// What Postvane refuses in Postvane.ini, the export refuses in Postvane's words: nothing is
// made or changed. Without a server nothing is refused (nowhere to send to yet); the recovery
// mail option comes from Alerts.json.
TEST(ExportFiles, RefusesWhatPostvaneRefuses) {
    // Ends with a line break inside the [smtp] section, so a line added behind it belongs to that
    // section and overrides the earlier key.
    const std::string valid = "[smtp]\nhost=127.0.0.1\nfrom=q@example.org\nto=a@example.org\n";
    const struct {
        const char* ini; // after valid's lines: later keys win
        const char* problem;
    } cases[] = {
        {"security=ssl", "security=ssl in Postvane.ini: use none, starttls or tls"},
        {"port=abc", "port=abc in Postvane.ini: use a whole number from 1 to 65535"},
        {"port=70000", "port=70000 in Postvane.ini: use a whole number from 1 to 65535"},
        {"host=mail.example.org:2525", "host=mail.example.org:2525 in Postvane.ini: give the "
                                       "server alone, and its port as port=2525"},
        {"timeout_seconds=soon",
         "timeout_seconds=soon in Postvane.ini: use a whole number of seconds from 5 to 90"},
        {"to=", "no recipient (to) is set in Postvane.ini"},
        {"from=", "the sender (from) is not a mail address"},
    };
    TestFolder program;
    TestFolder exported;
    program.Write("Postvane.ini", valid);
    ASSERT_TRUE(WritePrometheusExport(exported.Path(), SampleTargets(),
                                      LoadExportMailSettings(program.Path()))
                    .ok);
    // The set made with valid settings. Every refused export below asks for an empty target list
    // instead of the samples, so a single file written in spite of the refusal would differ.
    const auto before = FolderContents(exported.Path());
    for (const auto& c : cases) {
        // Written anew from the valid lines each time, so a case has its own fault and not those
        // of the cases before.
        program.Write("Postvane.ini", valid + c.ini + "\n");
        const ExportMail mail = LoadExportMailSettings(program.Path());
        EXPECT_EQ(mail.problem, c.problem) << c.ini;
        const ExportResult result = WritePrometheusExport(exported.Path(), TargetList{}, mail);
        EXPECT_FALSE(result.ok) << c.ini;
        EXPECT_EQ(result.reason, c.problem) << c.ini;
        EXPECT_EQ(FolderContents(exported.Path()), before) << c.ini;
        // The refusal has to come before the folder is made, or a folder without files would be
        // left behind.
        EXPECT_FALSE(WritePrometheusExport(exported.File("new"), TargetList{}, mail).ok);
        EXPECT_FALSE(exported.Exists("new")) << c.ini;
    }
    // A port without a host: no server is set, so the missing sender and recipient are no problem
    // yet, and the recovery mail is off without Alerts.json.
    program.Write("Postvane.ini", "[smtp]\nport=2525\n");
    EXPECT_EQ(LoadExportMailSettings(program.Path()).problem, "");
    EXPECT_FALSE(LoadExportMailSettings(program.Path()).sendResolved);
    program.Write("Alerts.json", "{\"recoveryMail\": true}");
    EXPECT_TRUE(LoadExportMailSettings(program.Path()).sendResolved);
    // Only read: a damaged file stays where it is, for the running Quorvil to set aside.
    program.Write("Alerts.json", "{\"recoveryMail\": tru");
    // Text that cannot be parsed counts as the default, off.
    EXPECT_FALSE(LoadExportMailSettings(program.Path()).sendResolved);
    EXPECT_EQ(program.Read("Alerts.json"), "{\"recoveryMail\": tru");
    // The two files written here and nothing else, so reading the damaged one made no copy and
    // renamed nothing.
    EXPECT_EQ(std::distance(fs::directory_iterator(program.Path()), fs::directory_iterator()), 2);
}

namespace {
// A mail as Python's email package reads it (tests/postvane/read-mail): subject, plain-text
// body, the types of its parts.
QJsonObject ReadMail(const TestFolder& folder, const std::string& mailFile) {
    // The script prints its findings as JSON. If it fails, the object is empty and Field() gives
    // empty texts, which the comparisons then report.
    const ToolRun run = RunTool({"/usr/bin/python3", READ_MAIL, mailFile}, folder.File("read.log"));
    EXPECT_EQ(run.status, 0) << run.output;
    return QJsonDocument::fromJson(QByteArray::fromStdString(run.output)).object();
}

std::string Field(const QJsonObject& mail, const char* key) {
    return mail.value(QLatin1String(key)).toString().toStdString();
}
} // namespace

// The whole way, on loopback: the exporter probes, Prometheus fires the alerts, Alertmanager
// sends them through the SMTP server of Postvane.ini with its login, one mail per failing
// target and none for the one that answers, each with Quorvil's subject and a plain-text body
// with the facts; with the recovery mail on, a target that answers again brings its mail too.
// Only the test's copies are made quick: in prometheus.yml a check and an evaluation every
// second and the ports of this run (its Prometheus sends the alerts again every second), in
// alertmanager.yml a group's next turn after a second rather than 5 minutes.
TEST(PrometheusTools, AlertmanagerMailsAsQuorvilDoes) {
    REQUIRE_TOOL(PROMETHEUS);
    REQUIRE_TOOL(BLACKBOX);
    REQUIRE_TOOL(ALERTMANAGER);
    SmtpServer smtp("plain", nullptr, "quorvil", "s3cret pass", {"--exclude-auth", "LOGIN"});
    LoopbackServer answering(LoopbackServer::Kind::HTTP);
    LoopbackServer returning(LoopbackServer::Kind::HTTP);
    returning.SetStatus(100);    // an interim answer only: down, until it answers 200
    const RefusingPort refusing; // held: no other test's server may take it meanwhile
    const std::string down = std::to_string(refusing.Port());
    const std::string back = std::to_string(returning.Port());
    // Checked every minute and mailed at the first failure, so one failed probe is enough. Two of
    // them start out down and one answers throughout.
    const TargetList targets = {
        MakeTarget("127.0.0.1", down, "first down", 1, 1),
        MakeTarget("127.0.0.1", back, "comes back", 1, 1),
        MakeTarget("127.0.0.1", std::to_string(answering.Port()), "up", 1, 1),
    };
    // Started before the export it serves, because its address must be written into that export's
    // prometheus.yml. Its own files hold the plain module, which is all these targets need.
    Exporter exporter;
    ASSERT_TRUE(exporter.Ready()) << exporter.process.Log();

    TestFolder folder;
    ExportMail mail = Mail("127.0.0.1", smtp.Port(), Security::NONE, "quorvil");
    mail.sendResolved = true;
    ASSERT_TRUE(WritePrometheusExport(folder.Path(), targets, mail, {}, exporter.listen).ok);
    // As README.txt has the user fill it in: Alertmanager takes a final newline as a character.
    folder.Write("smtp-password", "s3cret pass");
    const std::string alertmanager = "127.0.0.1:" + std::to_string(ClosedPort());
    const auto quicken = [&](const char* file,
                             const std::vector<std::pair<std::string, std::string>>& changes) {
        std::string config = folder.Read(file);
        for (const auto& [from, to] : changes) {
            const auto at = config.find(from);
            // A text that is no longer in the file stops the change with a message; otherwise the
            // test would run at the ordinary speed and only time out. Only the first occurrence is
            // replaced.
            ASSERT_NE(at, std::string::npos) << from;
            config.replace(at, from.size(), to);
        }
        folder.Write(file, config);
    };
    quicken("prometheus.yml", {{"evaluation_interval: 1m", "evaluation_interval: 1s"},
                               {"scrape_interval: 1m", "scrape_interval: 1s"},
                               {"scrape_timeout: 15s", "scrape_timeout: 1s"},
                               {"127.0.0.1:9093", alertmanager}});
    quicken("alertmanager.yml", {{"group_interval: 5m", "group_interval: 1s"}});
    const ToolRun check = RunTool({AMTOOL, "check-config", folder.File("alertmanager.yml")},
                                  folder.File("amtool.log"));
    EXPECT_EQ(check.status, 0) << check.output;

    // Started before Prometheus, so that the first alerts find a receiver.
    ServerProcess manager({ALERTMANAGER, "--config.file=" + folder.File("alertmanager.yml"),
                           "--storage.path=" + folder.File("am-data"),
                           "--web.listen-address=" + alertmanager,
                           "--cluster.listen-address=", "--log.level=warn"},
                          folder.File("alertmanager.log"));
    const std::string web = "127.0.0.1:" + std::to_string(ClosedPort());
    ServerProcess prometheus({PROMETHEUS, "--config.file=" + folder.File("prometheus.yml"),
                              "--web.listen-address=" + web,
                              "--storage.tsdb.path=" + folder.File("data"),
                              "--rules.alert.resend-delay=1s", "--log.level=warn"},
                             folder.File("prometheus.log"));
    // Waits until that many mails have arrived and the last of them is stored, so its file can be
    // read. Both servers are watched: a stopped Prometheus keeps the condition false, since no
    // mail could follow.
    const auto mailsAre = [&](int count) {
        return WaitWhileRunning(manager, [&] {
            return prometheus.Running() && smtp.Count() >= count && smtp.Stored(count);
        });
    };
    ASSERT_TRUE(mailsAre(2)) << "mails: " << smtp.Count() << "\n"
                             << manager.Log() << "\n"
                             << prometheus.Log();
    // Prometheus sends the firing alerts again every second here: still one mail each.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // Alerts sent again and group turns a second long would have brought more mails within these
    // three seconds if repeats were mailed.
    ASSERT_EQ(smtp.Count(), 2);
    // The interim answer gives way to a real one, the alert is resolved, and the third mail must
    // be about this target.
    returning.SetStatus(200);
    ASSERT_TRUE(mailsAre(3)) << manager.Log() << "\n" << prometheus.Log();

    const std::regex time("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\S+");
    std::map<std::string, std::string> bodies; // by subject
    for (int n = 1; n <= 3; ++n) {
        const QJsonObject read = ReadMail(folder, smtp.MailFile(n));
        // The plain text is the only part: with its HTML text set to empty, Alertmanager adds no
        // second one.
        EXPECT_EQ(read.value(QLatin1String("parts")).toArray(),
                  QJsonArray{QStringLiteral("text/plain")})
            << Field(read, "subject");
        // Kept by subject because the first two mails may arrive in either order. Three different
        // subjects also prove that no mail came twice.
        bodies[Field(read, "subject")] = Field(read, "body");
        const std::string envelope = smtp.Envelope(n);
        EXPECT_NE(envelope.find("\"from\": \"quorvil@example.org\""), std::string::npos)
            << envelope;
        EXPECT_NE(envelope.find("\"ops@example.org\", \"me@example.org\""), std::string::npos)
            << envelope;
        EXPECT_NE(envelope.find("\"login\": true"), std::string::npos) << envelope;
    }
    const std::string failed = "Quorvil: 127.0.0.1:" + down + " Response Failure";
    const std::string failedBack = "Quorvil: 127.0.0.1:" + back + " Response Failure";
    const std::string answers = "Quorvil: 127.0.0.1:" + back + " answers again";
    ASSERT_EQ(bodies.size(), 3u);
    // Checked before the loop reads with [], which would quietly add an empty body for a missing
    // subject.
    ASSERT_TRUE(bodies.count(failed) && bodies.count(failedBack) && bodies.count(answers))
        << bodies.begin()->first;
    const struct {
        std::string subject;
        std::vector<std::string> lines; // "@" stands for a time
    } expected[] = {
        {failed,
         {"Quorvil could not get an answer from a service it watches (mailed by Alertmanager).", "",
          "Time:           @", "Address:        127.0.0.1", "Port:           " + down,
          "Status:         Response Failure", "Note:           first down",
          "Reason:         refused or unreachable", "Failing since:  @",
          "Failures:       1 in a row", "Last answer:    none in the last day", "",
          "To stop these mails for a while, silence the alert in Alertmanager"}},
        {failedBack,
         {"Note:           comes back", "Reason:         not HTTP, or closed without an answer"}},
        {answers,
         {"A service Quorvil watches answers again (mailed by Alertmanager).", "",
          "Time:           @", "Address:        127.0.0.1", "Port:           " + back,
          "Status:         Answers again", "Outage:         @ to @", "Note:           comes back",
          "Reason:         not HTTP, or closed without an answer"}},
    };
    for (const auto& e : expected) {
        // Each expected line, in order, times matched by their form.
        const std::string body = std::regex_replace(bodies[e.subject], time, "@");
        std::size_t at = 0;
        for (const auto& line : e.lines) {
            // Each search starts behind the line found before, so the order is checked as well,
            // while other lines may stand between.
            const auto found = body.find(line + "\n", at);
            ASSERT_NE(found, std::string::npos) << e.subject << ": " << line << "\n" << body;
            at = found + line.size() + 1;
        }
    }
    // The advice on silencing belongs to a failure; once the target answers there is nothing to
    // silence.
    EXPECT_EQ(bodies[answers].find("silence"), std::string::npos) << bodies[answers];
    // Stopped against the flow of data, Prometheus first, so that it does not go on sending to
    // servers that have already gone.
    prometheus.Stop();
    manager.Stop();
    exporter.process.Stop();
}
