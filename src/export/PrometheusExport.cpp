#include "export/PrometheusExport.h"

#include "alerts/AlertBook.h"
#include "export/ExportText.h"
#include "platform/AtomicFile.h"
#include "platform/PathText.h"

#include <QString>

#include <algorithm>
#include <filesystem>
#include <set>
#include <utility>

namespace {
// The form's ranges; only a hand-edited settings file holds other values.
constexpr int MIN_INTERVAL = 1;
constexpr int MAX_INTERVAL = 20000;
constexpr int MAX_MAIL_AFTER = 100;
// The export's own temporaries, so that its sweep never takes another program's tmp*.tmp.
constexpr std::string_view EXPORT_TEMP_STEM = "quorvil-export-";

void Append(std::string&) {}

template <typename... Rest>
void Append(std::string& out, std::string_view part, const Rest&... rest) {
    out.append(part);
    Append(out, rest...);
}

std::string Minutes(long long minutes) {
    return std::to_string(minutes) + "m";
}

std::set<int> Intervals(const std::vector<ProbeTarget>& probes) {
    std::set<int> intervals;
    for (const auto& probe : probes) {
        intervals.insert(probe.intervalMinutes);
    }
    return intervals;
}

// The target's series of this metric; extra: more matchers first.
std::string ProbeSelector(const ProbeTarget& probe, std::string_view metric = "probe_success",
                          std::string_view extra = {}) {
    std::string selector(metric);
    Append(selector, "{", extra, PromQlMatcher("job", probe.JobName()), ",",
           PromQlMatcher("instance", probe.target), ",", PromQlMatcher("note", probe.note), ",",
           PromQlMatcher("mail_after", std::to_string(probe.mailAfter)), "}");
    return selector;
}

constexpr std::string_view ALERT_NAME = "QuorvilTargetDown";
// Times in the mail, as the server's clock has them.
constexpr std::string_view TIME_LAYOUT = "\"2006-01-02 15:04:05 MST\"";
// How far back the last answer is looked for: a day, or the mail's wait and two intervals
// when that is longer, at most Prometheus's default retention.
constexpr long long MINUTES_PER_DAY = 1440;
long long LastAnswerMinutes(const ProbeTarget& probe) {
    return std::clamp((probe.mailAfter + 1LL) * probe.intervalMinutes, MINUTES_PER_DAY,
                      15 * MINUTES_PER_DAY);
}

std::string InWords(long long minutes) {
    if (minutes % MINUTES_PER_DAY == 0) {
        const long long days = minutes / MINUTES_PER_DAY;
        return days == 1 ? std::string("day") : std::to_string(days) + " days";
    }
    return minutes % 60 == 0 ? std::to_string(minutes / 60) + " hours"
                             : std::to_string(minutes) + " minutes";
}

// A template action over the samples of a query: body for each, otherwise for none.
std::string ForEachSample(const std::string& query, std::string_view body,
                          std::string_view otherwise = {}) {
    std::string action = "{{ range query ";
    Append(action, PromQlQuoted(query), " }}", body);
    if (!otherwise.empty()) {
        Append(action, "{{ else }}", otherwise);
    }
    Append(action, "{{ end }}");
    return action;
}

std::string SampleTime() {
    std::string action = "{{ (.Value | toTime).Local.Format ";
    Append(action, TIME_LAYOUT, " }}");
    return action;
}

// The facts of Quorvil's mail, as Prometheus knows them when the alert fires and while it lasts
// (the recovery mail has the last of them): why the checks fail, since when, how many in a row,
// the last answer before. Since when is the alert's first active moment (its for-state), or,
// before Prometheus has kept one, now less the alert's wait.
void AppendFactAnnotations(std::string& out, const ProbeTarget& probe) {
    std::string window = "[";
    Append(window, Minutes(probe.intervalMinutes + 1LL), "]");
    const long long intervalSeconds = probe.intervalMinutes * 60LL;
    const long long waitSeconds = (probe.mailAfter - 1) * intervalSeconds;
    std::string alertName = "alertname=";
    Append(alertName, PromQlQuoted(ALERT_NAME), ",");
    std::string activeSince = ProbeSelector(probe, "ALERTS_FOR_STATE", alertName);
    Append(activeSince, " or on() vector(time() - ", std::to_string(waitSeconds), ")");

    // The exporter's own verdicts: a line that is not an HTTP status line fails its regular
    // expression; a probe that takes its whole 10 s had no answer; anything else is quick.
    std::string kind = "last_over_time(";
    Append(kind, ProbeSelector(probe, "probe_failed_due_to_regex"), window,
           ") * 2 + (last_over_time(", ProbeSelector(probe, "probe_duration_seconds"), window,
           ") >= bool 9.5)");
    const std::string reason =
        ForEachSample(kind, "{{ if ge .Value 2.0 }}not HTTP, or closed without an answer"
                            "{{ else if ge .Value 1.0 }}no answer within 10 s"
                            "{{ else }}refused or unreachable{{ end }}");
    const std::string since = ForEachSample(activeSince, SampleTime());
    std::string count = "floor((time() - (";
    Append(count, activeSince, ")) / ", std::to_string(intervalSeconds), ") + 1");
    const std::string failures = ForEachSample(count, "{{ printf \"%.0f\" .Value }}");
    // A success's own time, seen at a step within the lookback after it, before the next
    // probe replaces it.
    const long long lookBack = LastAnswerMinutes(probe);
    std::string answered = "max_over_time((timestamp(";
    Append(answered, ProbeSelector(probe), ") and ", ProbeSelector(probe), " == 1)[",
           Minutes(lookBack), ":", Minutes(std::min(probe.intervalMinutes, 5)), "])");
    const std::string lastAnswer =
        ForEachSample(answered, SampleTime(), "none in the last " + InWords(lookBack));

    Append(out, "          reason: ", YamlQuoted(reason), "\n");
    Append(out, "          failing_since: ", YamlQuoted(since), "\n");
    Append(out, "          failures: ", YamlQuoted(failures), "\n");
    Append(out, "          last_answer: ", YamlQuoted(lastAnswer), "\n");
}

void AppendAlertRule(std::string& out, const ProbeTarget& probe) {
    // Quorvil mails at the mail_after-th failed check in a row: (mail_after - 1) intervals
    // after the first failure, which is when the expression turns true. The window of one
    // interval and a minute always holds the latest probe, where Prometheus by itself would
    // look back only 5 minutes, less than most intervals.
    std::string expr = "last_over_time(";
    Append(expr, ProbeSelector(probe), "[", Minutes(probe.intervalMinutes + 1LL), "]) == 0");
    const long long holdMinutes =
        static_cast<long long>(probe.mailAfter - 1) * probe.intervalMinutes;
    const std::string mailAfter = std::to_string(probe.mailAfter);
    const std::string interval = std::to_string(probe.intervalMinutes);
    std::string where = probe.target;
    Append(where, " (", probe.note, ")");
    std::string summary = "No HTTP answer from ";
    Append(summary, where);
    std::string description = mailAfter;
    Append(description, probe.mailAfter == 1 ? " check has" : " checks in a row have",
           " failed: ", where,
           " did not answer an empty HTTP POST with any HTTP status (checked every ", interval,
           " minute(s)).");

    Append(out, "      # Mail after ", mailAfter, " failed check(s) in a row, one every ", interval,
           " minute(s).\n");
    Append(out, "      - alert: ", ALERT_NAME, "\n");
    Append(out, "        expr: ", YamlQuoted(expr), "\n");
    Append(out, "        for: ", Minutes(holdMinutes), "\n");
    Append(out, "        labels:\n");
    Append(out, "          address: ", YamlQuoted(TemplateLiteral(probe.address)), "\n");
    Append(out, "          port: ", YamlQuoted(TemplateLiteral(probe.port)), "\n");
    Append(out, "          note: ", YamlQuoted(TemplateLiteral(probe.note)), "\n");
    Append(out, "        annotations:\n");
    Append(out, "          summary: ", YamlQuoted(TemplateLiteral(summary)), "\n");
    Append(out, "          description: ", YamlQuoted(TemplateLiteral(description)), "\n");
    AppendFactAnnotations(out, probe);
}

void AppendScrapeJob(std::string& out, int interval) {
    const std::string minutes = std::to_string(interval);
    Append(out, "\n  # The targets checked every ", minutes, " minute(s).\n");
    Append(out, "  - job_name: ", ScrapeJobName(interval), "\n");
    Append(out, "    scrape_interval: ", Minutes(interval), "\n");
    Append(out, "    # The exporter ends a probe half a second before the scrape time-out: 15 s\n",
           "    # leaves the module its whole 10 s.\n", "    scrape_timeout: 15s\n",
           "    metrics_path: /probe\n", "    params:\n", "      module: [quorvil_post]\n",
           "    file_sd_configs:\n");
    Append(out, "      - files: [", TARGETS_FILE, "]\n");
    Append(out, "    relabel_configs:\n", "      - source_labels: [interval_minutes]\n");
    Append(out, "        regex: \"", minutes, "\"\n");
    Append(out, "        action: keep\n", "      - source_labels: [__address__]\n",
           "        target_label: __param_target\n", "      - source_labels: [__param_target]\n",
           "        target_label: instance\n", "      - target_label: __address__\n");
    Append(out, "        replacement: *blackbox_exporter\n");
}
} // namespace

std::string ScrapeJobName(int intervalMinutes) {
    return std::string("quorvil_") + Minutes(intervalMinutes);
}

std::string ProbeTarget::JobName() const {
    return ScrapeJobName(intervalMinutes);
}

std::vector<ProbeTarget> MakeProbeTargets(const TargetList& targets) {
    std::vector<ProbeTarget> probes;
    probes.reserve(targets.size());
    for (const auto& target : targets) {
        ProbeTarget probe;
        probe.address = RepairUtf8(target.m_address);
        probe.port = RepairUtf8(target.m_port);
        probe.note = RepairUtf8(target.m_note);
        probe.target = IsIpv6Address(probe.address) ? "[" + probe.address + "]" : probe.address;
        probe.target += ':';
        probe.target += probe.port;
        probe.intervalMinutes = static_cast<int>(
            std::clamp<std::uint32_t>(target.m_interval, MIN_INTERVAL, MAX_INTERVAL));
        probe.mailAfter =
            target.m_mailCounter > 0 ? std::min(target.m_mailCounter, MAX_MAIL_AFTER) : 0;
        probes.push_back(std::move(probe));
    }
    return probes;
}

std::string MakeTargetsJson(const TargetList& targets) {
    const auto probes = MakeProbeTargets(targets);
    if (probes.empty()) {
        return "[]\n";
    }
    std::string out = "[\n";
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const ProbeTarget& probe = probes[i];
        Append(out, "  {\"targets\": [", JsonQuoted(probe.target), "], \"labels\": {");
        Append(out, "\"note\": ", JsonQuoted(probe.note));
        Append(out, ", \"interval_minutes\": \"", std::to_string(probe.intervalMinutes), "\"");
        if (probe.mailAfter > 0) {
            Append(out, ", \"mail_after\": \"", std::to_string(probe.mailAfter), "\"");
        }
        out += i + 1 < probes.size() ? "}},\n" : "}}\n";
    }
    out += "]\n";
    return out;
}

std::string MakeBlackboxYml() {
    return R"(# The blackbox exporter's module for Quorvil's targets (made by Quorvil; see README.txt).
# A probe is what Quorvil's check is: an empty HTTP POST to address:port, up when any HTTP
# status line comes back (an interim 1xx one aside), down on anything else.
modules:
  quorvil_post:
    prober: tcp
    # Quorvil allows 5 s to connect and 10 s in all; this prober has one limit for the whole
    # probe, so it gets the 10 s. Prometheus's jobs give a scrape 15 s, since the exporter ends
    # a probe half a second before the scrape time-out.
    timeout: 10s
    tcp:
      # Quorvil's check tries a name's IPv6 and IPv4 addresses alike and takes the first that
      # answers. The exporter connects to one family only: IPv4 when the name has an IPv4
      # address (the one more often served), IPv6 when it has none.
      preferred_ip_protocol: ip4
      ip_protocol_fallback: true
      query_response:
        # "POST / HTTP/1.0", an empty body, then the blank line: the exporter adds the final
        # "\n" to what it sends.
        - send: "POST / HTTP/1.0\r\nContent-Length: 0\r\n\r"
        # The exporter tries this on each line in turn, so a status line after other lines
        # counts too, where Quorvil reads only the first line (see README.txt).
        - expect: "^HTTP/1\\.[01] [2-9][0-9]{2}"
)";
}

std::string MakePrometheusYml(const TargetList& targets, std::string_view exporterAddress) {
    std::string out =
        R"(# Prometheus for Quorvil's targets (made by Quorvil; see README.txt): one job per check
# interval, each probing its targets through the blackbox exporter's module quorvil_post.
global:
  evaluation_interval: 1m

rule_files:
  - )";
    Append(out, ALERTS_FILE, R"(

# Alertmanager sends the alerts' mail, with alertmanager.yml.
alerting:
  alertmanagers:
    - static_configs:
        - targets: ["127.0.0.1:9093"]

scrape_configs:
  # The blackbox exporter itself. Its address is named here once; every job below probes
  # through it.
  - job_name: blackbox_exporter
    static_configs:
      - targets:
          - &blackbox_exporter )",
           YamlQuoted(exporterAddress), "\n");
    for (int interval : Intervals(MakeProbeTargets(targets))) {
        AppendScrapeJob(out, interval);
    }
    return out;
}

std::string MakeAlertsYml(const TargetList& targets) {
    std::string out =
        "# Quorvil's alert mails as Prometheus alerts (made by Quorvil; see README.txt).\n"
        "groups:\n"
        "  - name: quorvil\n";
    std::string rules;
    for (const auto& probe : MakeProbeTargets(targets)) {
        if (probe.mailAfter > 0) {
            AppendAlertRule(rules, probe);
        }
    }
    Append(out, rules.empty() ? "    rules: []\n" : "    rules:\n", rules);
    return out;
}

namespace {
// Quorvil's mail as Alertmanager sends it: Quorvil's subject, and a plain-text body with the
// facts the alert rule's annotations give. Each group holds one alert (grouped by every label).
constexpr std::string_view MAIL_TEMPLATES =
    R"(        # Quorvil's subject and a plain-text body, no HTML: filters set up for Quorvil's mail
        # take these too.
        headers:
          Subject: '{{ with index .Alerts 0 }}Quorvil: {{ .Labels.address }}:{{ .Labels.port }} {{ if eq .Status "firing" }}Response Failure{{ else }}answers again{{ end }}{{ end }}'
        html: ""
        text: |
          {{ range .Alerts }}{{ if eq .Status "firing" -}}
          Quorvil could not get an answer from a service it watches (mailed by Alertmanager).

          Time:           {{ .StartsAt.Local.Format "2006-01-02 15:04:05 MST" }}
          Address:        {{ .Labels.address }}
          Port:           {{ .Labels.port }}
          Status:         Response Failure
          {{ with .Labels.note }}Note:           {{ . }}
          {{ end }}{{ with .Annotations.reason }}Reason:         {{ . }}
          {{ end }}{{ with .Annotations.failing_since }}Failing since:  {{ . }}
          {{ end }}{{ with .Annotations.failures }}Failures:       {{ . }} in a row
          {{ end }}{{ with .Annotations.last_answer }}Last answer:    {{ . }}
          {{ end }}
          To stop these mails for a while, silence the alert in Alertmanager
          (http://127.0.0.1:9093/) or run:
              amtool silence add --alertmanager.url=http://127.0.0.1:9093 --duration=4h alertname=QuorvilTargetDown 'instance="{{ .Labels.instance }}"'
          {{ else -}}
          A service Quorvil watches answers again (mailed by Alertmanager).

          Time:           {{ .EndsAt.Local.Format "2006-01-02 15:04:05 MST" }}
          Address:        {{ .Labels.address }}
          Port:           {{ .Labels.port }}
          Status:         Answers again
          Outage:         {{ .Annotations.failing_since }} to {{ .EndsAt.Local.Format "2006-01-02 15:04:05 MST" }}
          {{ with .Labels.note }}Note:           {{ . }}
          {{ end }}{{ with .Annotations.reason }}Reason:         {{ . }}
          {{ end }}{{ with .Annotations.failures }}Failures:       {{ . }} in a row
          {{ end }}{{ with .Annotations.last_answer }}Last answer:    {{ . }}
          {{ end }}{{ end }}{{ end }}
)";
} // namespace

std::string MakeAlertmanagerYml(const ExportMail& exported, std::string_view passwordFile) {
    const MailSettings& mail = exported.settings;
    std::string out =
        R"(# Alertmanager for Quorvil's alerts (made by Quorvil from Postvane.ini; see README.txt):
# the mail Quorvil would send, through the same server to the same people.
route:
  receiver: quorvil_mail
  # Grouped by every label, each alert of each target is a group of its own: one mail per
  # target and alert, sent as soon as it fires, as Quorvil mails at once. While it lasts,
  # the mail comes again every repeat_interval.
  group_by: ["..."]
  group_wait: 0s
  group_interval: 5m
  repeat_interval: 4h

receivers:
  - name: quorvil_mail
)";
    const std::string host = RepairUtf8(mail.host);
    if (host.empty() || mail.to.empty()) {
        Append(
            out,
            "    # Postvane.ini names no mail server or no recipient yet: once it does, export\n",
            "    # again, and Alertmanager sends the mail.\n", "    email_configs: []\n");
        return out;
    }
    std::string to;
    for (const auto& address : mail.to) {
        Append(to, to.empty() ? "" : ", ", address);
    }
    std::string smarthost = IsIpv6Address(host) ? "[" + host + "]" : host;
    Append(smarthost, ":", std::to_string(mail.port));
    Append(out, "    email_configs:\n", "      - to: ", YamlQuoted(TemplateLiteral(to)), "\n",
           "        from: ", YamlQuoted(TemplateLiteral(mail.from)), "\n",
           "        smarthost: ", YamlQuoted(smarthost), "\n");
    if (!mail.user.empty()) {
        // Alertmanager takes a relative path from where it runs, not from this file.
        Append(out, "        auth_username: ", YamlQuoted(mail.user), "\n",
               "        # The password, in a file of its own that you make (Quorvil never writes\n",
               "        # it): only the password, readable by Alertmanager alone.\n",
               "        auth_password_file: ", YamlQuoted(passwordFile), "\n");
    }
    switch (mail.security) {
    case Security::NONE:
        Append(out, "        # security=none: no encryption, as Postvane.ini says.\n",
               "        require_tls: false\n");
        break;
    case Security::TLS:
        if (mail.port == 465) {
            Append(out,
                   "        # security=tls: Alertmanager speaks TLS from the start on port 465.\n",
                   "        require_tls: false\n");
        } else {
            // Alertmanager speaks TLS from the start on port 465 only; elsewhere it would send
            // in the clear, so STARTTLS is demanded and a server without it gets no mail.
            Append(out,
                   "        # security=tls on a port other than 465: Alertmanager speaks TLS from "
                   "the\n",
                   "        # start only on 465, so it demands STARTTLS here; use port 465 or\n",
                   "        # security=starttls if the server refuses.\n",
                   "        require_tls: true\n");
        }
        break;
    default:
        Append(out, "        # security=starttls.\n", "        require_tls: true\n");
        break;
    }
    if (mail.security != Security::NONE) {
        Append(out, "        tls_config:\n",
               "          insecure_skip_verify: ", mail.verifyCertificate ? "false" : "true", "\n");
        if (!mail.caFile.empty()) {
            Append(out, "          ca_file: ", YamlQuoted(RepairUtf8(mail.caFile)), "\n");
        }
    }
    Append(out, exported.sendResolved
                    ? "        # Mail > Also mail when a target answers again is on in Quorvil.\n"
                      "        send_resolved: true\n"
                    : "        # Mail > Also mail when a target answers again is off in Quorvil.\n"
                      "        send_resolved: false\n");
    Append(out, MAIL_TEMPLATES);
    return out;
}

std::string MakeExportReadme() {
    return R"(Quorvil's targets for Prometheus, its blackbox exporter and Alertmanager
========================================================================

Made by Quorvil (File > Export for Prometheus..., or quorvil --export-prometheus FOLDER).
A check there means what it means in Quorvil: the exporter's module quorvil_post sends the
target an empty HTTP POST and counts an HTTP status line as up (probe_success 1), and
anything else (refused, no answer within 10 seconds, an answer that is not HTTP) as down
(probe_success 0). Where Quorvil would mail, Alertmanager mails.

The files
---------
quorvil-targets.json  The targets, for Prometheus's file-based discovery: one entry per
                      target, "address:port" (an IPv6 address in brackets) with the labels
                      note, interval_minutes and, when Quorvil mails about the target,
                      mail_after (its number of failed checks in a row).
blackbox.yml          The blackbox exporter's module quorvil_post.
prometheus.yml        Prometheus: one scrape job per check interval (quorvil_5m checks every
                      5 minutes). Each job reads quorvil-targets.json, keeps the targets whose
                      interval_minutes label is its own and has the exporter probe them; the
                      label instance is the target's address:port. A job blackbox_exporter
                      watches the exporter itself. Alerts go to Alertmanager at
                      127.0.0.1:9093.
quorvil-alerts.yml    One alert QuorvilTargetDown per target with mail on. It fires when the
                      target's mail_after-th check in a row has failed, the check after which
                      Quorvil sends its mail: when probe_success has been 0 for
                      (mail_after - 1) x interval_minutes minutes. Its labels and annotations
                      name the address, the port and the note, and give the facts of the
                      mail: the reason, failing since, failures in a row, the last answer.
alertmanager.yml      Alertmanager: the mail server, sender and recipients of Quorvil's
                      Postvane.ini, with its login and TLS settings. One mail per target and
                      alert, sent when the alert fires, again every 4 hours while it lasts,
                      with Quorvil's subject and a plain-text body (its templates are in
                      the file).
README.txt            This text.

Quorvil replaces these six files all together or not at all. It never writes:

smtp-password         The mail password, when Postvane.ini has a user: alertmanager.yml
                      names this file, in this folder, by its full path. Make it yourself,
                      the password alone, without a line end (Alertmanager would take it as
                      part of the password), readable by you alone:

                          umask 077; printf '%s' 'the password' > smtp-password

Keep the files together: prometheus.yml names quorvil-targets.json and quorvil-alerts.yml
without a folder, and Prometheus looks for them beside it.

Installing
----------
On Debian (as root):

    apt-get install prometheus prometheus-blackbox-exporter prometheus-alertmanager

Debian starts all three as services at once, with its own files under /etc/prometheus, and
they listen on every network interface: Prometheus on port 9090, the exporter on 9115,
Alertmanager on 9093 (and 9094 for its cluster). Anyone who reaches the exporter can have
it probe any address, so keep all three on 127.0.0.1, as everything below does. Then either
run the programs by hand in this folder, or give the services these files.

By hand
-------
Stop the packaged services first (they hold the same ports) and keep them from starting
with the machine (as root; "systemctl enable --now ..." brings them back):

    systemctl disable --now prometheus prometheus-blackbox-exporter prometheus-alertmanager

Then, in this folder, each in a terminal of its own:

    prometheus-blackbox-exporter --config.file=blackbox.yml --web.listen-address=127.0.0.1:9115
    prometheus --config.file=prometheus.yml --storage.tsdb.path=data --web.listen-address=127.0.0.1:9090
    prometheus-alertmanager --config.file=alertmanager.yml --storage.path=alertmanager-data --web.listen-address=127.0.0.1:9093 --cluster.listen-address=

(the empty --cluster.listen-address= turns Alertmanager's cluster port off). Prometheus's
page is then at http://127.0.0.1:9090/ (Status > Targets, Alerts), Alertmanager's at
http://127.0.0.1:9093/.

As the packaged services
------------------------
As root, in this folder. The services read their files from /etc/prometheus:
prometheus.yml and alertmanager.yml there replace the packaged ones (keep a copy of them if
you changed them), and the exporter's service reads /etc/prometheus/blackbox.yml.

    cp blackbox.yml prometheus.yml quorvil-targets.json quorvil-alerts.yml alertmanager.yml /etc/prometheus/

With a mail password, the service needs it under /etc/prometheus (it may not read your home
folder), readable by the group prometheus alone, and alertmanager.yml must name it there:

    install -m 640 -g prometheus smtp-password /etc/prometheus/smtp-password
    sed -i 's|^\( *auth_password_file:\).*|\1 /etc/prometheus/smtp-password|' /etc/prometheus/alertmanager.yml

Keep the three services on 127.0.0.1: their options are the line ARGS of a file under
/etc/default. Set, in /etc/default/prometheus:

    ARGS="--web.listen-address=127.0.0.1:9090"

in /etc/default/prometheus-blackbox-exporter:

    ARGS="--config.file=/etc/prometheus/blackbox.yml --web.listen-address=127.0.0.1:9115"

in /etc/default/prometheus-alertmanager:

    ARGS="--web.listen-address=127.0.0.1:9093 --cluster.listen-address="

and restart the three:

    systemctl restart prometheus-blackbox-exporter prometheus-alertmanager prometheus

After a later export, copy the files again. Prometheus reads a new quorvil-targets.json by
itself; a new prometheus.yml (an interval that was not there before) or quorvil-alerts.yml
needs "systemctl reload prometheus", a new alertmanager.yml "systemctl reload
prometheus-alertmanager", a new blackbox.yml "systemctl reload
prometheus-blackbox-exporter". "systemctl status prometheus" (and so on) says whether a
service runs and why it stopped.

The exporter's address
----------------------
Prometheus reaches the exporter at 127.0.0.1:9115. The address is named once, in the job
blackbox_exporter near the top of prometheus.yml (the line with &blackbox_exporter); change
it there when the exporter runs elsewhere.

Mail
----
Alertmanager sends the mail through the server of Postvane.ini, from its sender to its
recipients, with its user (the password from smtp-password) and as its security says: none
sends without encryption (Alertmanager may then refuse to send a password to a server on
another machine), starttls demands STARTTLS, tls speaks TLS from the start, which
Alertmanager does on port 465 only (on another port it demands STARTTLS instead);
verify_certificate=false turns the server's certificate check off. When Postvane.ini names
no server, alertmanager.yml has nowhere to send to: fill in Postvane.ini and export again.
A value Postvane refuses (security=ssl, port=abc, host=mail.example.org:2525, no recipient
...) is refused by the export too, with Postvane's words, and no file is written.

Each alert of each target is a mail of its own, with Quorvil's subject
("Quorvil: 127.0.0.1:8080 Response Failure") and a plain-text body: the time, address, port,
note, the reason (the exporter's: refused or unreachable, no answer within 10 s, or not
HTTP), failing since (when the alert first became active), failures in a row, the last
answer (looked for in the last day, or longer for a long wait: at most 15 days), and how
to silence it. Alertmanager repeats it
every 4 hours while the alert lasts (repeat_interval), where Quorvil mails again after
every further mail_after failures. When the alert ends it mails "Quorvil: 127.0.0.1:8080
answers again" with the outage, as Quorvil does, only if Quorvil's Mail > Also mail when a
target answers again was on at the export (send_resolved); this mail comes at the group's
next turn, up to 5 minutes (group_interval) after the target answers.

Differences
-----------
What the exporter's options cannot make the same as Quorvil's own check:
- One address family per probe. For a name with both IPv4 and IPv6 addresses Quorvil tries
  both and takes the first that answers; the exporter connects over IPv4 only, and over IPv6
  only when the name has no IPv4 address. A service that listens on IPv6 alone, under a name
  that also has an IPv4 address, is up for Quorvil and down here.
- The status line anywhere. Quorvil counts an answer only when its first line is an HTTP
  status line (an interim 1xx answer aside); the exporter looks at each line in turn, so an
  answer such as "garbage", then "HTTP/1.0 200 OK" is up here and not HTTP for Quorvil.
- One time limit. The exporter has 10 s for connecting and answering together; Quorvil gives
  up connecting after 5 s of the 10.
- The first probe. Prometheus spreads its jobs over their intervals: after it starts, a
  target's first probe comes up to one interval later, where Quorvil checks at once.
- While the exporter itself is down, nothing is probed and no alert fires: see the
  blackbox_exporter job (up == 0) on Prometheus's page.
)";
}

ExportMail LoadExportMailSettings(const std::string& programFolder) {
    const LoadedMailSettings loaded =
        LoadMailSettings(QString::fromStdString(JoinPath(programFolder, SETTINGS_FILE)));
    ExportMail mail(loaded.settings);
    mail.problem = loaded.Problems();
    // Without a server nothing is sent yet, here or there; with one, what Postvane would not
    // send with is not exported either.
    if (mail.problem.empty() && !loaded.settings.host.empty()) {
        mail.problem = CheckMailSettings(loaded.settings);
    }
    // Only read: a damaged file is the running Quorvil's to set aside, and what can be read
    // of it counts.
    AlertBook alerts(programFolder);
    alerts.Peek();
    mail.sendResolved = alerts.RecoveryMail();
    return mail;
}

ExportResult WritePrometheusExport(const std::string& folder, const TargetList& targets,
                                   const ExportMail& mail,
                                   std::string_view exporterAddress) noexcept {
    try {
        if (!mail.problem.empty()) {
            return {false, mail.problem};
        }
        if (folder.empty()) {
            return {false, "no folder given"};
        }
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error || !std::filesystem::is_directory(folder)) {
            return {false, "cannot make the folder " + folder + ": " +
                               (error ? error.message() : std::string("not a folder"))};
        }
        // Every text first: nothing is written unless all of them could be made.
        const std::vector<FileText> files = {
            {std::string(TARGETS_FILE), MakeTargetsJson(targets)},
            {std::string(BLACKBOX_FILE), MakeBlackboxYml()},
            {std::string(PROMETHEUS_FILE), MakePrometheusYml(targets, exporterAddress)},
            {std::string(ALERTS_FILE), MakeAlertsYml(targets)},
            {std::string(ALERTMANAGER_FILE),
             MakeAlertmanagerYml(
                 mail, JoinPath(std::filesystem::absolute(folder).lexically_normal().string(),
                                PASSWORD_FILE))},
            {std::string(README_FILE), MakeExportReadme()},
        };
        FileSetResult written = WriteFileSet(folder, files, EXPORT_TEMP_STEM);
        if (!written.ok) {
            written.reason += written.unchanged ? "; no file in the folder was changed"
                                                : "; some files could not be put back as they were";
            return {false, written.reason};
        }
        return {true, {}};
    } catch (const std::exception& e) {
        return {false, std::string("export failed: ") + e.what()};
    }
}
