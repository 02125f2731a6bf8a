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
#include "monitor/DlgCom.h"
#include "platform/VxHttp.h"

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
#include <map>
#include <random>
#include <regex>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
const std::string PROMTOOL = "/usr/bin/promtool";
const std::string PROMETHEUS = "/usr/bin/prometheus";
const std::string ALERTMANAGER = "/usr/bin/prometheus-alertmanager";
const std::string AMTOOL = "/usr/bin/amtool";
const std::string BLACKBOX = "/usr/bin/prometheus-blackbox-exporter";

// A target as Quorvil has it, and what it must become there.
struct Sample {
    TargetInfo target;
    std::string probeTarget;
    std::string note; // the label: valid UTF-8
    int interval;
    int mailAfter; // 0: no mail
};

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
    for (char32_t c : QString::fromStdString(text).toStdU32String()) {
        char escape[16];
        if (c == '"' || c == '\\') {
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

std::string Text(const QJsonValue& value) {
    const QJsonDocument document =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return document.toJson(QJsonDocument::Compact).toStdString();
}

class ExportFolder : public TestFolder {
public:
    ExportFolder() {
        const ExportResult result = WritePrometheusExport(Path(), SampleTargets());
        EXPECT_TRUE(result.ok) << result.reason;
    }
    ToolRun Run(std::vector<std::string> command, const std::string& log = "tool.log") const {
        return RunTool(command, File(log));
    }
};
} // namespace

TEST(ExportText, EveryIllFormedByteBecomesAReplacementCharacter) {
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
    const std::string folder = base.File("a/b/export");
    base.Write("other.txt", "mine");
    ASSERT_TRUE(WritePrometheusExport(folder, TargetList{}).ok);
    ASSERT_TRUE(WritePrometheusExport(folder, SampleTargets()).ok);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names,
              (std::set<std::string>{"quorvil-targets.json", "blackbox.yml", "prometheus.yml",
                                     "quorvil-alerts.yml", "alertmanager.yml", "README.txt"}));
    EXPECT_EQ(tool::ReadFile(folder + "/quorvil-targets.json"), MakeTargetsJson(SampleTargets()));
    EXPECT_EQ(tool::ReadFile(folder + "/quorvil-alerts.yml"), MakeAlertsYml(SampleTargets()));
    EXPECT_EQ(base.Read("other.txt"), "mine");
}

TEST(ExportFiles, SaysInOneLineWhatItCouldNotWrite) {
    TestFolder base;
    base.Write("file", "not a folder");
    const ExportResult result = WritePrometheusExport(base.File("file/export"), SampleTargets());
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.reason.find(base.File("file/export")), std::string::npos) << result.reason;
    EXPECT_EQ(result.reason.find('\n'), std::string::npos) << result.reason;
    EXPECT_FALSE(WritePrometheusExport("", SampleTargets()).ok);
}

namespace {
std::map<std::string, std::string> FolderContents(const std::string& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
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
    int pipe[2];
    if (::pipe(pipe) != 0) {
        return {false, "no pipe"};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{cap, cap};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const ExportResult result = WritePrometheusExport(folder, targets);
        const std::string said = (result.ok ? "1" : "0") + result.reason;
        (void)!::write(pipe[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe[0]);
    ::waitpid(child, nullptr, 0);
    return {said.starts_with("1"), said.empty() ? "no answer" : said.substr(1)};
}
} // namespace

// A failed export leaves the old set whole: a read-only file stops it before anything is
// replaced; a disk that fills up at the alert file (the targets file before it fits) stops
// it before the first file is replaced; a folder in the way of the last file makes it put back
// the five it had replaced (a planted symlink among them). No temporary file stays behind, and
// the reason says that nothing changed.
TEST(ExportFiles, AFailedExportLeavesTheOldSetWhole) {
    TargetList newTargets = SampleTargets();
    newTargets.push_back(MakeTarget("127.0.0.1", "81", "new interval", 15, 2));
    TargetList longNote{MakeTarget("127.0.0.1", "82", std::string(1500, 'n'), 15, 2)};
    ASSERT_LT(MakeTargetsJson(longNote).size(), 4096u);
    ASSERT_GT(MakeAlertsYml(longNote).size(), 4096u);
    const struct {
        const char* what;
        std::function<void(TestFolder&)> spoil;
        const TargetList& targets;
        rlim_t cap; // 0: none
        const char* says;
    } cases[] = {
        {"read-only prometheus.yml",
         [](TestFolder& f) { ::chmod(f.File("prometheus.yml").c_str(), 0444); }, newTargets, 0,
         "prometheus.yml: the file is read-only"},
        {"full disk", [](TestFolder&) {}, longNote, 4096, "File too large"},
        {"a folder in the last file's place",
         [](TestFolder& f) {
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
    TestFolder elsewhere;
    elsewhere.Write("script", "#!/bin/sh\n");
    ::chmod(elsewhere.File("script").c_str(), 0755);
    fs::create_symlink(elsewhere.File("script"), folder.File("README.txt"));
    folder.Write("blackbox.yml", "old");
    ::chmod(folder.File("blackbox.yml").c_str(), 0600);
    folder.Write("quorvil-export-0BADF00D.tmp", "left by a killed export");
    folder.Write("tmp1A2B.tmp", "another program's");
    const mode_t mask = ::umask(022);
    const ExportResult result = WritePrometheusExport(folder.Path(), SampleTargets());
    ::umask(mask);
    ASSERT_TRUE(result.ok) << result.reason;

    const auto mode = [](const std::string& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode;
    };
    EXPECT_TRUE(S_ISREG(mode(folder.File("README.txt"))));
    EXPECT_EQ(mode(folder.File("README.txt")) & 07777, 0644u);
    EXPECT_EQ(mode(folder.File("quorvil-targets.json")) & 07777, 0644u);
    EXPECT_EQ(mode(folder.File("blackbox.yml")) & 07777, 0600u);
    EXPECT_EQ(folder.Read("README.txt"), MakeExportReadme());
    EXPECT_EQ(elsewhere.Read("script"), "#!/bin/sh\n");
    EXPECT_EQ(mode(elsewhere.File("script")) & 07777, 0755u);
    EXPECT_FALSE(folder.Exists("quorvil-export-0BADF00D.tmp"));
    EXPECT_EQ(folder.Read("tmp1A2B.tmp"), "another program's");
    EXPECT_EQ(FolderContents(folder.Path()).size(), 7u);
}

// Every command README.txt gives to start a server, by hand or as a Debian service, keeps it
// on 127.0.0.1, Alertmanager's cluster port off.
TEST(ExportFiles, ReadmeCommandsListenOnLoopbackOnly) {
    const std::string readme = MakeExportReadme();
    std::size_t servers = 0;
    std::size_t start = 0;
    while (start < readme.size()) {
        const std::size_t end = std::min(readme.find('\n', start), readme.size());
        const std::string line = readme.substr(start, end - start);
        start = end + 1;
        if (!line.starts_with("    prometheus") && !line.starts_with("    ARGS=")) {
            continue;
        }
        ++servers;
        EXPECT_NE(line.find("--web.listen-address=127.0.0.1:"), std::string::npos) << line;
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
    EXPECT_NE(run.output.find("SUCCESS: 1 rule files found"), std::string::npos) << run.output;
    run = folder.Run({PROMTOOL, "check", "rules", folder.File("quorvil-alerts.yml")});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("SUCCESS: 5 rules found"), std::string::npos) << run.output;
    run = folder.Run(
        {BLACKBOX, "--config.check", std::string("--config.file=") + folder.File("blackbox.yml")});
    EXPECT_EQ(run.status, 0) << run.output;

    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(
        QByteArray::fromStdString(folder.Read("quorvil-targets.json")), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonArray groups = json.array();
    ASSERT_EQ(groups.size(), static_cast<qsizetype>(Samples().size()));
    for (std::size_t i = 0; i < Samples().size(); ++i) {
        const Sample& sample = Samples()[i];
        const QJsonObject group = groups[static_cast<qsizetype>(i)].toObject();
        EXPECT_EQ(Text(group["targets"]),
                  Text(QJsonArray{QString::fromStdString(sample.probeTarget)}));
        QJsonObject expected{{"note", QString::fromStdString(sample.note)},
                             {"interval_minutes", QString::number(sample.interval)}};
        if (sample.mailAfter > 0) {
            expected["mail_after"] = QString::number(sample.mailAfter);
        }
        EXPECT_EQ(Text(group["labels"]), Text(expected)) << i;
    }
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
    const int count = std::uniform_int_distribution<int>(0, 12)(random);
    for (int i = 0; i < count; ++i) {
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
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int round = 0; round < 4; ++round) {
        TargetList targets;
        for (int i = 0; i < 40; ++i) {
            const std::string address = i % 4 == 0 ? RandomText(random) : "127.0.0.1";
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
            EXPECT_EQ(labels["note"].toString().toStdString(), RepairUtf8(targets[i].m_note));
        }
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
        tests += "        values: \"1 0x" + mailAfter + "\"\n";
        tests += std::string("      - series: ") +
                 TestQuoted("probe_failed_due_to_regex" + labels) + "\n";
        tests += std::string("        values: \"0 ") + verdict.regex + "x" + mailAfter + "\"\n";
        tests +=
            std::string("      - series: ") + TestQuoted("probe_duration_seconds" + labels) + "\n";
        tests +=
            std::string("        values: \"0.001 ") + verdict.seconds + "x" + mailAfter + "\"\n";
        tests += "    alert_rule_test:\n";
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
        tests += std::string("            exp_annotations: {summary: ") +
                 TestQuoted("No HTTP answer from " + where) +
                 ", description: " + TestQuoted(description) +
                 ", reason: " + TestQuoted(verdict.reason) +
                 ", failing_since: " + TestQuoted(utc(sample.interval)) +
                 ", failures: " + TestQuoted(mailAfter) + ", last_answer: " + TestQuoted(utc(0)) +
                 "}\n";
    }
    ASSERT_EQ(alerts, 5);
    folder.Write("alerts-test.yml", tests);
    const ToolRun run = folder.Run({PROMTOOL, "test", "rules", folder.File("alerts-test.yml")});
    EXPECT_EQ(run.status, 0) << run.output << "\n" << tests;
}

// The real Prometheus reads the files: every target in the job of its interval, probed through
// the exporter with the module quorvil_post, named by its address:port; every alert loaded.
// The exporter's address here is a closed port, so nothing is probed.
TEST(PrometheusTools, PrometheusPutsEachTargetInTheJobOfItsInterval) {
    REQUIRE_TOOL(PROMETHEUS);
    TestFolder folder;
    const std::string exporter = std::string("127.0.0.1:") + std::to_string(ClosedPort());
    ASSERT_TRUE(WritePrometheusExport(folder.Path(), SampleTargets(), {}, exporter).ok);
    const std::string web = std::string("127.0.0.1:") + std::to_string(ClosedPort());
    ServerProcess prometheus(
        {PROMETHEUS, std::string("--config.file=") + folder.File("prometheus.yml"),
         "--web.listen-address=" + web, std::string("--storage.tsdb.path=") + folder.File("data"),
         "--log.level=warn"},
        folder.File("prometheus.log"));
    const std::string api = "http://" + web + "/api/v1/";
    QJsonArray active;
    const bool read = WaitWhileRunning(prometheus, [&] {
        const HttpReply reply = HttpGet(api + "targets?state=active");
        const QJsonDocument json = QJsonDocument::fromJson(QByteArray::fromStdString(reply.body));
        active = json.object()["data"].toObject()["activeTargets"].toArray();
        return active.size() >= static_cast<qsizetype>(Samples().size() + 1);
    });
    ASSERT_TRUE(read) << prometheus.Log();
    ASSERT_EQ(active.size(), static_cast<qsizetype>(Samples().size() + 1)) << Text(active);

    const std::map<int, std::string> intervalTexts = {
        {1, "1m"}, {5, "5m"}, {20, "20m"}, {60, "1h"}, {1440, "1d"}, {20000, "13d21h20m"}};
    for (const Sample& sample : Samples()) {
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
        EXPECT_EQ(query.queryItemValue("module").toStdString(), "quorvil_post");
        EXPECT_EQ(query.queryItemValue("target", QUrl::FullyDecoded).toStdString(),
                  sample.probeTarget);
    }

    const QJsonDocument rules =
        QJsonDocument::fromJson(QByteArray::fromStdString(HttpGet(api + "rules").body));
    const QJsonArray groups = rules.object()["data"].toObject()["groups"].toArray();
    ASSERT_EQ(groups.size(), 1) << rules.toJson().toStdString();
    EXPECT_EQ(groups[0].toObject()["rules"].toArray().size(), 5);
    prometheus.Stop();
}

namespace {
// The blackbox exporter with the exported module, on a loopback port of its own.
struct Exporter {
    TestFolder folder;
    bool written = WritePrometheusExport(folder.Path(), TargetList{}).ok;
    std::string listen = std::string("127.0.0.1:") + std::to_string(ClosedPort());
    ServerProcess process{{BLACKBOX, std::string("--config.file=") + folder.File("blackbox.yml"),
                           "--web.listen-address=" + listen},
                          folder.File("exporter.log")};
    bool Ready() {
        return written && WaitWhileRunning(
                              process, [&] { return HttpGet("http://" + listen + "/").answered; });
    }
    // True for probe_success 1, false for 0; fails the test on anything else.
    bool Up(const std::string& target) {
        const HttpReply probe =
            HttpGet("http://" + listen + "/probe?module=quorvil_post&target=" + UrlEscaped(target));
        EXPECT_EQ(probe.status, 200) << target << "\n" << probe.body;
        const bool up = probe.body.find("\nprobe_success 1\n") != std::string::npos;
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
    unavailable.SetStatus(503);
    LoopbackServer garbage(LoopbackServer::Kind::GARBAGE);
    LoopbackServer emptyReply(LoopbackServer::Kind::EMPTY_REPLY);
    LoopbackServer okIpv6(LoopbackServer::Kind::HTTP, true);
    const struct {
        const char* what;
        std::string address;
        int port;
        bool up;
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
        const bool quorvilUp = HttpPost(DlgCom::MakeUrl(target).c_str(), "").code == 0;
        const bool exporterUp = exporter.Up(MakeProbeTargets(TargetList{target})[0].target);
        EXPECT_EQ(quorvilUp, c.up) << c.what;
        EXPECT_EQ(exporterUp, c.up) << c.what;
        if (c.server) {
            const auto requests = c.server->Requests();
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

// A name with an IPv6 and an IPv4 address, served on IPv4 only: Quorvil's check finds the
// server, and so does the exporter. The name is made up in a hosts file of the test's own,
// inside a private namespace where no lookup can leave the machine.
TEST(PrometheusTools, ExporterFindsAServerOnOneFamilyOfADualName) {
    REQUIRE_TOOL(BLACKBOX);
    RUN_OFFLINE_OR_SKIP();
    TestFolder hosts;
    hosts.Write("hosts", "::1 quorvil-dual\n127.0.0.1 quorvil-dual\n");
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
        << std::strerror(errno);
    ASSERT_EQ(::mount(hosts.File("hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);

    LoopbackServer ipv4Only(LoopbackServer::Kind::HTTP);
    const TargetInfo target =
        MakeTarget("quorvil-dual", std::to_string(ipv4Only.Port()), "", 5, -1);
    EXPECT_EQ(HttpPost(DlgCom::MakeUrl(target).c_str(), "").code, 0);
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
    MailSettings hostile = Mail("::1", 25, Security::NONE, "a \"quoted\" {{ user }}");
    hostile.from = "{{ .Status }}@example.org";
    MailSettings noServer;
    ExportMail recovery = Mail("smtp.example.org", 587, Security::STARTTLS, "me");
    recovery.sendResolved = true;
    const struct {
        const char* what;
        ExportMail mail;
        std::vector<std::string> has; // lines the file must hold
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
        for (std::string line : c.has) {
            if (const auto at = line.find("@/"); at != std::string::npos) {
                line.replace(at, 1, folder.Path()); // the export's folder
            }
            EXPECT_NE(text.find(line), std::string::npos) << c.what << ": " << line << "\n" << text;
        }
        for (const auto& line : c.lacks) {
            EXPECT_EQ(text.find(line), std::string::npos) << c.what << ": " << line << "\n" << text;
        }
        EXPECT_FALSE(folder.Exists("smtp-password")) << c.what;
    }
}

// What Postvane refuses in Postvane.ini, the export refuses in Postvane's words: nothing is
// made or changed. Without a server nothing is refused (nowhere to send to yet); the recovery
// mail option comes from Alerts.json.
TEST(ExportFiles, RefusesWhatPostvaneRefuses) {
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
    const auto before = FolderContents(exported.Path());
    for (const auto& c : cases) {
        program.Write("Postvane.ini", valid + c.ini + "\n");
        const ExportMail mail = LoadExportMailSettings(program.Path());
        EXPECT_EQ(mail.problem, c.problem) << c.ini;
        const ExportResult result = WritePrometheusExport(exported.Path(), TargetList{}, mail);
        EXPECT_FALSE(result.ok) << c.ini;
        EXPECT_EQ(result.reason, c.problem) << c.ini;
        EXPECT_EQ(FolderContents(exported.Path()), before) << c.ini;
        EXPECT_FALSE(WritePrometheusExport(exported.File("new"), TargetList{}, mail).ok);
        EXPECT_FALSE(exported.Exists("new")) << c.ini;
    }
    program.Write("Postvane.ini", "[smtp]\nport=2525\n");
    EXPECT_EQ(LoadExportMailSettings(program.Path()).problem, "");
    EXPECT_FALSE(LoadExportMailSettings(program.Path()).sendResolved);
    program.Write("Alerts.json", "{\"recoveryMail\": true}");
    EXPECT_TRUE(LoadExportMailSettings(program.Path()).sendResolved);
    // Only read: a damaged file stays where it is, for the running Quorvil to set aside.
    program.Write("Alerts.json", "{\"recoveryMail\": tru");
    EXPECT_FALSE(LoadExportMailSettings(program.Path()).sendResolved);
    EXPECT_EQ(program.Read("Alerts.json"), "{\"recoveryMail\": tru");
    EXPECT_EQ(std::distance(fs::directory_iterator(program.Path()), fs::directory_iterator()), 2);
}

namespace {
// A mail as Python's email package reads it (tests/postvane/read-mail): subject, plain-text
// body, the types of its parts.
QJsonObject ReadMail(const TestFolder& folder, const std::string& mailFile) {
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
    returning.SetStatus(100); // an interim answer only: down, until it answers 200
    const int closed = ClosedPort();
    const std::string down = std::to_string(closed);
    const std::string back = std::to_string(returning.Port());
    const TargetList targets = {
        MakeTarget("127.0.0.1", down, "first down", 1, 1),
        MakeTarget("127.0.0.1", back, "comes back", 1, 1),
        MakeTarget("127.0.0.1", std::to_string(answering.Port()), "up", 1, 1),
    };
    Exporter exporter;
    ASSERT_TRUE(exporter.Ready()) << exporter.process.Log();

    TestFolder folder;
    ExportMail mail = Mail("127.0.0.1", smtp.Port(), Security::NONE, "quorvil");
    mail.sendResolved = true;
    ASSERT_TRUE(WritePrometheusExport(folder.Path(), targets, mail, exporter.listen).ok);
    // As README.txt has the user fill it in: Alertmanager takes a final newline as a character.
    folder.Write("smtp-password", "s3cret pass");
    const std::string alertmanager = "127.0.0.1:" + std::to_string(ClosedPort());
    const auto quicken = [&](const char* file,
                             const std::vector<std::pair<std::string, std::string>>& changes) {
        std::string config = folder.Read(file);
        for (const auto& [from, to] : changes) {
            const auto at = config.find(from);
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
    ASSERT_EQ(smtp.Count(), 2);
    returning.SetStatus(200);
    ASSERT_TRUE(mailsAre(3)) << manager.Log() << "\n" << prometheus.Log();

    const std::regex time("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\S+");
    std::map<std::string, std::string> bodies; // by subject
    for (int n = 1; n <= 3; ++n) {
        const QJsonObject read = ReadMail(folder, smtp.MailFile(n));
        EXPECT_EQ(read.value(QLatin1String("parts")).toArray(),
                  QJsonArray{QStringLiteral("text/plain")})
            << Field(read, "subject");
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
            const auto found = body.find(line + "\n", at);
            ASSERT_NE(found, std::string::npos) << e.subject << ": " << line << "\n" << body;
            at = found + line.size() + 1;
        }
    }
    EXPECT_EQ(bodies[answers].find("silence"), std::string::npos) << bodies[answers];
    prometheus.Stop();
    manager.Stop();
    exporter.process.Stop();
}
