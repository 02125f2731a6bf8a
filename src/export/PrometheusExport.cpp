/*
 * Builds the six files of a Prometheus export from the targets, their expectations and the mail
 * settings, and writes them as one set. MakeProbeTargets is the common ground: the makers of the
 * targets, exporter, Prometheus and alert files each call it anew, so they need the same targets
 * and expectations for jobs, labels and module names to fit together. The alert rules find their
 * series by the labels that the targets file and the scrape jobs set. WritePrometheusExport makes
 * every text in memory before it hands them to WriteFileSet; the two Load functions fetch the mail
 * settings and expectations it is given.
 */
#include "export/PrometheusExport.h"

#include "alerts/AlertBook.h"
#include "export/ExportText.h"
#include "monitor/CheckVerdict.h"
#include "monitor/DlgCom.h"
#include "platform/AtomicFile.h"
#include "platform/PathText.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

namespace {
// The form's ranges; only a hand-edited settings file holds other values.
constexpr int MIN_INTERVAL = 1;
constexpr int MAX_INTERVAL = 20000;
// With both upper limits a rule waits (100 - 1) * 20000 = 1980000 minutes, the longest hold that
// AppendAlertRule can write for a target from MakeProbeTargets.
constexpr int MAX_MAIL_AFTER = 100;
// The export's own temporaries, so that its sweep never takes another program's tmp*.tmp.
constexpr std::string_view EXPORT_TEMP_STEM = "quorvil-export-";

// Ends the recursion of the template below. It has to be declared first: the arguments are std
// types, so a later overload in this namespace would not be found from inside the template.
void Append(std::string&) {}

// Adds the parts in order. Each must convert to a string_view, so numbers go through
// std::to_string first; a temporary string given as a part lives until the whole call is done.
template <typename... Rest>
void Append(std::string& out, std::string_view part, const Rest&... rest) {
    out.append(part);
    Append(out, rest...);
}

std::string Minutes(long long minutes) {
    return std::to_string(minutes) + "m";
}

// The set gives each interval once and in rising order: Prometheus refuses two jobs of one name,
// and the order of the targets does not change the order of the jobs.
std::set<int> Intervals(const std::vector<ProbeTarget>& probes) {
    std::set<int> intervals;
    for (const auto& probe : probes) {
        intervals.insert(probe.intervalMinutes);
    }
    return intervals;
}

// Statuses that count as up when any does: every final status line, as Quorvil's check takes
// it (the exporter's client passes over interim 1xx answers by itself).
constexpr StatusRange ANY_STATUS{200, 999};
constexpr std::size_t CODES_PER_LINE = 20;

std::string StatusWords(const std::vector<StatusRange>& statuses) {
    return statuses.empty() ? std::string("any status") : "a status in " + StatusesText(statuses);
}

// What a check with expectations asks, for the alert's description.
std::string CheckWords(const CheckExpectations& e) {
    // The article depends on the method, and only POST is described as empty: "an empty POST with
    // any status", but "a GET over HTTPS with a status in ...".
    std::string words = e.method == CheckMethod::POST ? "an empty POST" : "a ";
    if (e.method != CheckMethod::POST) {
        words += MethodName(e.method);
    }
    Append(words, e.https ? " over HTTPS" : "", " with ", StatusWords(e.statuses));
    // The same order of cases as in HttpModuleBody, a pin before verify before authorities, so
    // that the alert's words describe the module that really probes the target. With verify off
    // and no pin, the certificate is not mentioned.
    if (e.https && !e.pinSha256.empty()) {
        Append(words, ", its certificate the pinned one (which the exporter cannot check)");
    } else if (e.https && e.verify) {
        Append(words, e.authorities.empty()
                          ? ", its certificate trusted by the system"
                          : ", its certificate signed by an authority of " + e.authorities);
    }
    return words;
}

// The module's settings below its name. The exporter takes each accepted code on its own, no
// ranges, so they are listed.
std::string HttpModuleBody(const CheckExpectations& e) {
    // A set, so that overlapping ranges list a code once and in order: 200-204 and 204-206 give
    // the seven codes 200 to 206. No statuses at all means ANY_STATUS, which is 800 codes.
    std::set<int> codes;
    for (const auto& range :
         e.statuses.empty() ? std::vector<StatusRange>{ANY_STATUS} : e.statuses) {
        for (int code = range.low; code <= range.high; ++code) {
            codes.insert(code);
        }
    }
    // The name line is left out on purpose: the name is a hash of this text and can only be made
    // afterwards. The indentation is that of a module's contents below its name in blackbox.yml.
    std::string out = "    prober: http\n    timeout: 10s\n    http:\n";
    Append(out, "      method: ", MethodName(e.method), "\n");
    Append(out, "      # Up for ", StatusWords(e.statuses), ", each code listed.\n");
    out += "      valid_status_codes: [";
    std::size_t n = 0;
    for (int code : codes) {
        if (n > 0) {
            // Breaks the list after every 20 codes, where n counts the codes already written: the
            // 21st is written with n = 20 and starts a new line. The 800 codes of "any status"
            // fill 40 lines.
            out += n % CODES_PER_LINE == 0 ? ",\n        " : ", ";
        }
        out += std::to_string(code);
        ++n;
    }
    out += "]\n";
    Append(out, "      # Quorvil judges the first answer, not where a redirection points.\n",
           "      follow_redirects: false\n", "      preferred_ip_protocol: ip4\n",
           "      ip_protocol_fallback: true\n");
    if (!e.https) {
        return out;
    }
    out += "      fail_if_not_ssl: true\n";
    // A pin is looked at first and wins over verify and the authorities. With verify on and no
    // authorities none of the branches applies, and without a tls_config the exporter verifies
    // against the system's authorities, which is what is wanted.
    if (!e.pinSha256.empty()) {
        Append(out, "      tls_config:\n",
               "        # Quorvil takes only the certificate with the SHA-256 fingerprint\n",
               "        # ", e.pinSha256, ".\n",
               "        # The exporter cannot pin a certificate: it takes any here, and only\n",
               "        # Quorvil's own check tells another one apart.\n",
               "        insecure_skip_verify: true\n");
    } else if (!e.verify) {
        Append(out, "      tls_config:\n",
               "        # Not verified, as Quorvil does not verify it (verify is off).\n",
               "        insecure_skip_verify: true\n");
    } else if (!e.authorities.empty()) {
        Append(out, "      tls_config:\n", "        insecure_skip_verify: false\n",
               "        ca_file: ", YamlQuoted(RepairUtf8(e.authorities)), "\n");
    }
    return out;
}

// FNV-1a: the same on every machine and build, which std::hash need not be.
std::uint64_t Fnv1a(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : text) {
        // The cast keeps bytes from 0x80 up from being sign-extended where char is signed, which
        // would make the hash depend on the platform. The product wraps modulo 2^64, as unsigned
        // arithmetic does.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

// Named by what it does and a hash of its settings, so that every export names it alike,
// whatever the targets' order; 48 bits keep two modules of one export apart.
std::string HttpModuleName(const CheckExpectations& e, const std::string& body) {
    char hash[20];
    // The shift drops the low 16 of 64 bits; the other 48 fill exactly 12 hex digits, padded with
    // zeros. The hash covers the whole body with its comment lines, so a reworded comment in
    // HttpModuleBody renames the modules too. That needs a new export of blackbox.yml and the
    // targets file together, since the one defines the names that the other uses.
    std::snprintf(hash, sizeof hash, "%012llx", static_cast<unsigned long long>(Fnv1a(body) >> 16));
    std::string name = "quorvil_";
    // MethodName's capitals become small letters: a GET over HTTPS gives quorvil_get_https_ and
    // the hash, a GET over HTTP quorvil_get_ and the hash.
    for (const char* c = MethodName(e.method); *c != '\0'; ++c) {
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    }
    Append(name, e.https ? "_https_" : "_", hash);
    return name;
}

// The target's series of this metric; extra: more matchers first.
std::string ProbeSelector(const ProbeTarget& probe, std::string_view metric = "probe_success",
                          std::string_view extra = {}) {
    // These four labels must carry the values that MakeTargetsJson and AppendScrapeJob give the
    // series, or the query finds nothing and the alert stays silent. A target without mail has no
    // mail_after label there, and PromQL's match on an empty string selects just the series that
    // lack the label. extra stands before the others and must bring its own comma at the end, as
    // in alertname="...", .
    std::string selector(metric);
    Append(selector, "{", extra, PromQlMatcher("job", probe.JobName()), ",",
           PromQlMatcher("instance", probe.target), ",", PromQlMatcher("note", probe.note), ",",
           PromQlMatcher("mail_after", probe.mailAfter > 0 ? std::to_string(probe.mailAfter) : ""),
           "}");
    return selector;
}

// The latest of the target's series of this metric, within the window of one interval and a
// minute, which always holds the latest probe where Prometheus by itself would look back only
// 5 minutes, less than most intervals.
std::string Latest(const ProbeTarget& probe, std::string_view metric = "probe_success",
                   std::string_view extra = {}) {
    std::string latest = "last_over_time(";
    // An interval of 5 gives last_over_time(probe_success{...}[6m]). The extra minute covers a
    // probe that comes slightly later than its interval.
    Append(latest, ProbeSelector(probe, metric, extra), "[", Minutes(probe.intervalMinutes + 1LL),
           "])");
    return latest;
}

// A limit of 0 days turns the warning off. AppendWarningRules and HasWarningRules both ask here,
// so that the rule and Alertmanager's route for warnings appear together.
bool WarnsOfExpiry(const CheckExpectations& e) {
    return e.https && e.expiryWarnDays > 0;
}

// The name also stands written out in the silence command of MAIL_TEMPLATES and in the README
// text, so a change here has to be made there as well.
constexpr std::string_view ALERT_NAME = "QuorvilTargetDown";
// The targets file's label of a module other than the job's; Prometheus drops it with the other
// labels that begin with "__" once the jobs have relabelled their targets.
constexpr std::string_view MODULE_LABEL = "__tmp_module";
// Times in the mail, as the server's clock has them.
constexpr std::string_view TIME_LAYOUT = "\"2006-01-02 15:04:05 MST\"";
// How far back the last answer is looked for: a day, or the mail's wait and two intervals
// when that is longer, at most Prometheus's default retention.
constexpr long long MINUTES_PER_DAY = 1440;
// Three failures every 5 minutes need (3 + 1) * 5 = 20 minutes, which is raised to the day of
// 1440. Ten every 720 minutes give 7920, used as it is. Three every 20000 minutes would give 80000
// and are cut to 21600, 15 days.
long long LastAnswerMinutes(const ProbeTarget& probe) {
    return std::clamp((probe.mailAfter + 1LL) * probe.intervalMinutes, MINUTES_PER_DAY,
                      15 * MINUTES_PER_DAY);
}

// Completes "none in the last ...", hence "day" without a number for 1440. 7920 minutes are no
// whole number of days and become "132 hours". LastAnswerMinutes gives at least a day, so "1
// hours" does not arise.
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
    // The query becomes a string literal inside the template, so its own quotes and backslashes
    // are escaped once here, and YamlQuoted escapes the whole action again later. body and
    // otherwise go in as template text, unescaped: inside body the dot is the sample, so .Value is
    // its number. The else part is used when the query returns no sample at all.
    std::string action = "{{ range query ";
    Append(action, PromQlQuoted(query), " }}", body);
    if (!otherwise.empty()) {
        Append(action, "{{ else }}", otherwise);
    }
    Append(action, "{{ end }}");
    return action;
}

std::string SampleTime() {
    // For use inside ForEachSample, with a sample whose value is a time in Unix seconds; toTime
    // turns that number into a time that Format can write.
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
    // For an interval of 5 and mail after 3 failures these are 300 and 600 seconds. mailAfter has
    // to be at least 1 here, which MakeAlertsYml sees to; the product is made in long long.
    const long long intervalSeconds = probe.intervalMinutes * 60LL;
    const long long waitSeconds = (probe.mailAfter - 1) * intervalSeconds;
    std::string alertName = "alertname=";
    Append(alertName, PromQlQuoted(ALERT_NAME), ",");
    // ALERTS_FOR_STATE is the series in which Prometheus keeps the moment an alert became active,
    // as its value. It carries the alert's labels, which include those of the probed series, so
    // the usual selector finds it once the alert's name is added.
    std::string activeSince = ProbeSelector(probe, "ALERTS_FOR_STATE", alertName);
    // The right side of "or on()" counts only when the left has no sample at all, since an empty
    // label list makes any two samples match. In the example it is now less 600 seconds, the
    // moment the wait must have begun if the alert fires now.
    Append(activeSince, " or on() vector(time() - ", std::to_string(waitSeconds), ")");

    std::string reason;
    // The two kinds of module leave different traces: the plain one is a tcp probe with a regular
    // expression, the others are http probes that report a status code. Each branch therefore asks
    // for metrics of its own prober.
    if (probe.module == PLAIN_MODULE) {
        // The exporter's own verdicts: a line that is not an HTTP status line fails its regular
        // expression; a probe that takes its whole 10 s had no answer; anything else is quick.
        std::string kind = "last_over_time(";
        // Packs two yes-or-no facts into one number: 2 when the regular expression failed, plus 1
        // when the probe took 9.5 s or more. So 2 and 3 read "not HTTP", 1 "no answer within 10 s"
        // and 0 "refused or unreachable". "bool" makes the comparison give 0 or 1; without it a
        // quick probe would drop out of the result and leave no reason. 9.5 rather than 10 leaves
        // room for a time-out measured a little short.
        Append(kind, ProbeSelector(probe, "probe_failed_due_to_regex"), window,
               ") * 2 + (last_over_time(", ProbeSelector(probe, "probe_duration_seconds"), window,
               ") >= bool 9.5)");
        reason = ForEachSample(kind, "{{ if ge .Value 2.0 }}not HTTP, or closed without an answer"
                                     "{{ else if ge .Value 1.0 }}no answer within 10 s"
                                     "{{ else }}refused or unreachable{{ end }}");
    } else {
        // An answer with another status, in Quorvil's words; otherwise the exporter's metrics
        // tell a refused connection from a refused certificate or a reply that is not HTTP
        // only by the time taken (its log says which).
        const auto& e = probe.expectations;
        // The sample's value is a floating-point number, so it is printed without decimals: 503
        // with the expected range 200-399 reads "HTTP 503, expected 200-399".
        std::string status = "HTTP {{ printf \"%.0f\" .Value }}";
        if (!e.statuses.empty()) {
            Append(status, ", expected ", StatusesText(e.statuses));
        }
        // Again a 0 or 1 through "bool", so that a quick failure still yields a sample for the
        // inner query and gets its words.
        std::string slow = Latest(probe, "probe_duration_seconds");
        slow += " >= bool 9.5";
        const std::string quick = e.https ? "refused, unreachable, closed, not HTTP, or its "
                                            "certificate refused (the exporter's log says which)"
                                          : "refused, unreachable, closed, or not HTTP (the "
                                            "exporter's log says which)";
        std::string otherwise = "{{ if ge .Value 1.0 }}no answer within 10 s{{ else }}";
        Append(otherwise, quick, "{{ end }}");
        // The exporter reports status 0 when no answer came. Go's templates refuse to compare a
        // float with an integer, so the constants in these conditions are written 0.0, 1.0 and
        // 2.0.
        std::string body = "{{ if gt .Value 0.0 }}";
        // One query nested in another: the outer dot is the status code, and the inner range sets
        // the dot to the slow flag, so .Value means something else in each. The inner action is
        // part of the body and is not quoted again here.
        Append(body, status, "{{ else }}", ForEachSample(slow, otherwise), "{{ end }}");
        reason = ForEachSample(Latest(probe, "probe_http_status_code"), body);
    }
    const std::string since = ForEachSample(activeSince, SampleTime());
    std::string count = "floor((time() - (";
    // Whole intervals since the first failure, plus that failure itself: 600 seconds after it,
    // with an interval of 300, floor(2) + 1 = 3, the third failed check and the one that brings
    // the mail in the example.
    Append(count, activeSince, ")) / ", std::to_string(intervalSeconds), ") + 1");
    const std::string failures = ForEachSample(count, "{{ printf \"%.0f\" .Value }}");
    // A success's own time, seen at a step within the lookback after it, before the next
    // probe replaces it.
    const long long lookBack = LastAnswerMinutes(probe);
    std::string answered = "max_over_time((timestamp(";
    // timestamp() gives the time of the probe itself, "and" keeps it only where that probe
    // succeeded (== binds tighter than "and"), and the maximum over the steps is the latest
    // success. The step is the interval but at most 5 minutes: a sample stays visible for
    // Prometheus's default lookback of 5 minutes, and a wider step could pass over it. An interval
    // of 60 is thus looked at every 5 minutes, one of 2 every 2.
    Append(answered, ProbeSelector(probe), ") and ", ProbeSelector(probe), " == 1)[",
           Minutes(lookBack), ":", Minutes(std::min(probe.intervalMinutes, 5)), "])");
    const std::string lastAnswer =
        ForEachSample(answered, SampleTime(), "none in the last " + InWords(lookBack));

    // These four go into the file without TemplateLiteral, unlike the summary and the description,
    // because Prometheus has to expand them. MAIL_TEMPLATES reads them by these names; a renamed
    // annotation would vanish from the mail.
    Append(out, "          reason: ", YamlQuoted(reason), "\n");
    Append(out, "          failing_since: ", YamlQuoted(since), "\n");
    Append(out, "          failures: ", YamlQuoted(failures), "\n");
    Append(out, "          last_answer: ", YamlQuoted(lastAnswer), "\n");
}

// Needs mailAfter of at least 1, as a 0 would make the hold below negative; MakeAlertsYml calls it
// only for targets with mail on.
void AppendAlertRule(std::string& out, const ProbeTarget& probe) {
    // Quorvil mails at the mail_after-th failed check in a row: (mail_after - 1) intervals
    // after the first failure, which is when the expression turns true. The window of one
    // interval and a minute always holds the latest probe, where Prometheus by itself would
    // look back only 5 minutes, less than most intervals.
    std::string expr = "last_over_time(";
    // For an interval of 5 this is last_over_time(probe_success{...}[6m]) == 0. The comparison has
    // no "bool", so it filters: a succeeding probe leaves no sample, and that ends the alert or
    // starts its wait over.
    Append(expr, ProbeSelector(probe), "[", Minutes(probe.intervalMinutes + 1LL), "]) == 0");
    // Mail after 3 failures every 5 minutes holds for 10m: the first failure makes the expression
    // true, the third comes 10 minutes later. Mail after 1 gives 0m, and the alert fires at the
    // first evaluation that sees the failure.
    const long long holdMinutes =
        static_cast<long long>(probe.mailAfter - 1) * probe.intervalMinutes;
    const std::string mailAfter = std::to_string(probe.mailAfter);
    const std::string interval = std::to_string(probe.intervalMinutes);
    std::string where = probe.target;
    Append(where, " (", probe.note, ")");
    const bool plain = probe.module == PLAIN_MODULE;
    std::string summary = plain ? "No HTTP answer from " : "No expected answer from ";
    Append(summary, where);
    std::string description = mailAfter;
    Append(description, probe.mailAfter == 1 ? " check has" : " checks in a row have",
           " failed: ", where, " did not answer ",
           plain ? "an empty HTTP POST with any HTTP status" : CheckWords(probe.expectations),
           " (checked every ", interval, " minute(s)).");

    Append(out, "      # Mail after ", mailAfter, " failed check(s) in a row, one every ", interval,
           " minute(s).\n");
    Append(out, "      - alert: ", ALERT_NAME, "\n");
    Append(out, "        expr: ", YamlQuoted(expr), "\n");
    Append(out, "        for: ", Minutes(holdMinutes), "\n");
    Append(out, "        labels:\n");
    // The order of the two calls follows how the file is read, from the outside in: Prometheus
    // first undoes the YAML quoting and then expands what is left as a template. TemplateLiteral
    // must therefore work on the raw text and YamlQuoted on its result.
    Append(out, "          address: ", YamlQuoted(TemplateLiteral(probe.address)), "\n");
    Append(out, "          port: ", YamlQuoted(TemplateLiteral(probe.port)), "\n");
    Append(out, "          note: ", YamlQuoted(TemplateLiteral(probe.note)), "\n");
    Append(out, "        annotations:\n");
    Append(out, "          summary: ", YamlQuoted(TemplateLiteral(summary)), "\n");
    Append(out, "          description: ", YamlQuoted(TemplateLiteral(description)), "\n");
    AppendFactAnnotations(out, probe);
}

// Exact decimal seconds of milliseconds, for a query: 2500 as "2.5".
std::string Seconds(int ms) {
    std::string text = std::to_string(ms / 1000);
    // The fraction is made from whole numbers, without rounding: 2500 gives "2" and ".500", and
    // dropping zeros leaves "2.5"; 1050 gives "1.05". A whole number of seconds skips this, so the
    // 0 of "10" is not taken away, and since the fraction is not zero the loop stops before the
    // point.
    if (ms % 1000 != 0) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%03d", ms % 1000);
        text += fraction;
        while (text.back() == '0') {
            text.pop_back();
        }
    }
    return text;
}

constexpr std::string_view EXPIRY_ALERT_NAME = "QuorvilCertificateExpires";
constexpr std::string_view SLOW_ALERT_NAME = "QuorvilSlowAnswer";

// A warning: Quorvil shows it on the target's row and never mails it (alertmanager.yml sends
// the severity nowhere).
void AppendWarningRule(std::string& out, const ProbeTarget& probe, std::string_view alert,
                       std::string_view comment, const std::string& expr, std::string_view words,
                       const std::string& description) {
    std::string where = probe.target;
    Append(where, " (", probe.note, ")");
    // Only the target's name is protected from expansion, since words is itself a template in
    // which $value stands for the query's result. description, in contrast, is plain text and is
    // protected as a whole below.
    std::string summary = TemplateLiteral(where);
    Append(summary, ": ", words);
    Append(out, "      # ", comment, "\n");
    Append(out, "      - alert: ", alert, "\n");
    Append(out, "        expr: ", YamlQuoted(expr), "\n");
    // No "for" is written before the labels, so a warning fires at the first evaluation in which
    // its expression holds, where a failure alert waits for its checks in a row.
    Append(out, "        labels:\n");
    // The route in MakeAlertmanagerYml matches this very label to keep warnings out of the mail,
    // so the two have to change together.
    Append(out, "          severity: warning\n");
    Append(out, "          address: ", YamlQuoted(TemplateLiteral(probe.address)), "\n");
    Append(out, "          port: ", YamlQuoted(TemplateLiteral(probe.port)), "\n");
    Append(out, "          note: ", YamlQuoted(TemplateLiteral(probe.note)), "\n");
    Append(out, "        annotations:\n");
    Append(out, "          summary: ", YamlQuoted(summary), "\n");
    Append(out, "          description: ", YamlQuoted(TemplateLiteral(description)), "\n");
}

// As Quorvil warns, only of a check that succeeded.
void AppendWarningRules(std::string& out, const ProbeTarget& probe) {
    const auto& e = probe.expectations;
    std::string succeeded = " and ";
    // "and" keeps a sample on its left only if a sample with the same labels stands on its right.
    // The left side must therefore end up with exactly the labels of probe_success, and its value
    // is the one that survives as $value.
    Append(succeeded, Latest(probe), " == 1");
    if (WarnsOfExpiry(e)) {
        const std::string days = std::to_string(e.expiryWarnDays);
        // The days left as the value, so that the words can say them.
        std::string expr = "(";
        // The metric is the end of the certificate in Unix seconds. With 777600 seconds left the
        // value is 777600 / 86400 = 9 days, which passes a limit of 14 and stays as the alert's
        // value, since the comparison filters without changing it.
        Append(expr, Latest(probe, "probe_ssl_earliest_cert_expiry"),
               " - time()) / 86400 <= ", days, succeeded);
        std::string description = "The certificate of ";
        Append(description, probe.target, " expires within ", days,
               " days, when Quorvil starts to warn.");
        // The words follow the value: 0.8 gives "expires within a day", 1.2 "expires in 1 day",
        // and from 1.5 the number is rounded, so that 9.3 reads "expires in 9 days" and the plural
        // is right from 2 on.
        AppendWarningRule(out, probe, EXPIRY_ALERT_NAME,
                          "A warning while the certificate has " + days + " days or fewer left.",
                          expr,
                          "{{ if lt $value 1.0 }}expires within a day"
                          "{{ else if lt $value 1.5 }}expires in 1 day"
                          "{{ else }}expires in {{ printf \"%.0f\" $value }} days{{ end }}",
                          description);
    }
    if (e.slowMs > 0) {
        // Until the answer began, as Quorvil times it: without the phase that reads the body.
        std::string expr = "sum without (phase) (";
        // The http prober reports one series per phase of the request. Adding them up without the
        // phase label gives the time until the answer began, and also removes the one label that
        // probe_success lacks and that would keep "and" from finding a match. The comma ends the
        // extra matcher, as ProbeSelector expects.
        Append(expr, Latest(probe, "probe_http_duration_seconds", "phase!=\"transfer\","), ")");
        const bool seconds = e.slowMs >= 1000;
        // The unit of the comparison is that of the words, as $value is the left side: a limit of
        // 2500 ms compares seconds, "> 2.5", while one of 800 multiplies first, "* 1000 > 800",
        // and the summary can then speak of milliseconds.
        Append(expr, seconds ? " > " + Seconds(e.slowMs) : " * 1000 > " + std::to_string(e.slowMs),
               succeeded);
        const std::string limit = DurationWords(e.slowMs, e.slowMs >= 1000);
        std::string words = seconds
                                ? "slow: {{ reReplaceAll `\\.0$` \"\" (printf \"%.1f\" $value) }} s"
                                : "slow: {{ printf \"%.0f\" $value }} ms";
        // In the words for seconds above, one decimal is printed and a ".0" taken off: 2.4 stays
        // "2.4 s", and 2.04 is printed as "2.0" and becomes "2 s". The back quotes make the
        // pattern a raw string in Go, so its backslash needs no escape there.
        Append(words, ", limit ", limit);
        std::string description = "The answer of ";
        Append(description, probe.target, " began later than ", limit, " after the request.");
        AppendWarningRule(out, probe, SLOW_ALERT_NAME,
                          "A warning when an answer comes later than " + limit + ".", expr, words,
                          description);
    }
}

// modules: whether a target of the interval names a module of its own.
void AppendScrapeJob(std::string& out, int interval, bool modules) {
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
    // Every job reads the same targets file and keeps the targets with its own interval.
    // Prometheus matches the whole label against the pattern, so "5" does not take in 15 or 50.
    Append(out, "        regex: \"", minutes, "\"\n");
    Append(out, "        action: keep\n");
    // The pattern asks for at least one character: a plain target in the same job has no such
    // label, does not match, and keeps the module quorvil_post from params above. Jobs with plain
    // targets alone go without the rule.
    if (modules) {
        // The job's module is set before any relabelling, over a __param_module of the
        // targets file; a label of the file's own is taken over here instead.
        Append(out, "      # A target with expectations names its own module.\n",
               "      - source_labels: [", MODULE_LABEL, "]\n", "        regex: \"(.+)\"\n",
               "        target_label: __param_module\n");
    }
    // The steps depend on their order. The target's address is first saved as the probe's
    // parameter, then copied to the label instance, and only then overwritten with the exporter's
    // address, which is where Prometheus really connects. Overwriting it earlier would have the
    // exporter probe itself.
    Append(out, "      - source_labels: [__address__]\n", "        target_label: __param_target\n",
           "      - source_labels: [__param_target]\n", "        target_label: instance\n",
           "      - target_label: __address__\n");
    // A YAML alias for the address that MakePrometheusYml anchors in the job blackbox_exporter. An
    // alias has to come after its anchor, so that job stays ahead of these.
    Append(out, "        replacement: *blackbox_exporter\n");
}
} // namespace

// An interval of 5 gives quorvil_5m. The scrape jobs and, through JobName, the alerts' selectors
// both take the name from here; made apart, they could drift, and the rules would select nothing.
std::string ScrapeJobName(int intervalMinutes) {
    return std::string("quorvil_") + Minutes(intervalMinutes);
}

std::string ProbeTarget::JobName() const {
    return ScrapeJobName(intervalMinutes);
}

std::vector<ProbeTarget> MakeProbeTargets(const TargetList& targets,
                                          const ExpectationsMap& expectations) {
    std::vector<ProbeTarget> probes;
    probes.reserve(targets.size());
    for (const auto& target : targets) {
        ProbeTarget probe;
        // The repaired texts go into the files, while the lookup of the expectations below uses
        // the target's own bytes, as its key is made from those. Repairing here once also gives
        // labels and selectors the same characters.
        probe.address = RepairUtf8(target.m_address);
        probe.port = RepairUtf8(target.m_port);
        probe.note = RepairUtf8(target.m_note);
        // An IPv6 address needs its brackets, or its last colon could not be told from the one
        // before the port: ::1 and 8080 give [::1]:8080.
        probe.target = IsIpv6Address(probe.address) ? "[" + probe.address + "]" : probe.address;
        probe.target += ':';
        probe.target += probe.port;
        // The type is named because std::clamp needs all three values to be of one type. An
        // interval of 0 becomes 1 and one of 30000 becomes 20000, so that no job is written with a
        // scrape interval of 0m.
        probe.intervalMinutes = static_cast<int>(
            std::clamp<std::uint32_t>(target.m_interval, MIN_INTERVAL, MAX_INTERVAL));
        // Zero or less becomes 0, which the other functions read as "no mail": no mail_after label
        // and no failure alert. A count of 250 is cut to 100.
        probe.mailAfter =
            target.m_mailCounter > 0 ? std::min(target.m_mailCounter, MAX_MAIL_AFTER) : 0;
        const auto entry = expectations.find(ExpectationsKey(target.m_address, target.m_port));
        // An entry that asks for nothing special counts like no entry: the target stays
        // address:port and is probed by the shared module quorvil_post.
        if (entry != expectations.end() && !entry->second.IsPlain()) {
            probe.expectations = entry->second;
            // The very URL Quorvil asks; the exporter takes it as the probe's target.
            probe.target = RepairUtf8(DlgCom::MakeUrl(target, probe.expectations));
            // The body comes first since the name is a hash of it. Targets whose settings give the
            // same body thus share one name and one module, while the URL, which may differ
            // between them, stays in the target and out of the hash.
            const std::string body = HttpModuleBody(probe.expectations);
            probe.module = HttpModuleName(probe.expectations, body);
            Append(probe.moduleText, "  # ", MethodName(probe.expectations.method),
                   probe.expectations.https ? " over HTTPS" : " over HTTP", ", up for ",
                   StatusWords(probe.expectations.statuses),
                   ": targets with these expectations in Checks.json.\n  ", probe.module, ":\n",
                   body);
        }
        probes.push_back(std::move(probe));
    }
    return probes;
}

std::string MakeTargetsJson(const TargetList& targets, const ExpectationsMap& expectations) {
    const auto probes = MakeProbeTargets(targets, expectations);
    if (probes.empty()) {
        return "[]\n";
    }
    std::string out = "[\n";
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const ProbeTarget& probe = probes[i];
        Append(out, "  {\"targets\": [", JsonQuoted(probe.target), "], \"labels\": {");
        Append(out, "\"note\": ", JsonQuoted(probe.note));
        // The interval is written as a string, like the mail count below, because Prometheus takes
        // label values in a targets file as strings only. The keep rule of the job compares this
        // text with its own interval.
        Append(out, ", \"interval_minutes\": \"", std::to_string(probe.intervalMinutes), "\"");
        // The label is left out when mail is off, which ProbeSelector mirrors by matching an empty
        // value.
        if (probe.mailAfter > 0) {
            Append(out, ", \"mail_after\": \"", std::to_string(probe.mailAfter), "\"");
        }
        // AppendScrapeJob writes the rule that takes this label over under the same condition, so
        // that a job has the rule whenever one of its targets carries the label.
        if (probe.module != PLAIN_MODULE) {
            Append(out, ", \"", MODULE_LABEL, "\": ", JsonQuoted(probe.module));
        }
        out += i + 1 < probes.size() ? "}},\n" : "}}\n";
    }
    out += "]\n";
    return out;
}

std::string MakeBlackboxYml(const TargetList& targets, const ExpectationsMap& expectations) {
    std::string out =
        R"(# The blackbox exporter's module for Quorvil's targets (made by Quorvil; see README.txt).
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
    // Keyed by name, so that targets with the same settings share one module, as a YAML mapping
    // may hold a key once. The map's order also makes the file independent of the targets' order.
    std::map<std::string, std::string> modules;
    for (auto& probe : MakeProbeTargets(targets, expectations)) {
        if (!probe.moduleText.empty()) {
            // The list was made for this loop alone, so a text can be moved out of it. When the
            // name is already there, emplace leaves the first entry in place; the texts are alike
            // anyway, as the name stands for the body.
            modules.emplace(probe.module, std::move(probe.moduleText));
        }
    }
    for (const auto& [name, text] : modules) {
        Append(out, "\n", text);
    }
    return out;
}

std::string MakePrometheusYml(const TargetList& targets, const ExpectationsMap& expectations,
                              std::string_view exporterAddress) {
    std::string out =
        R"(# Prometheus for Quorvil's targets (made by Quorvil; see README.txt): one job per check
# interval, each probing its targets through the blackbox exporter's module quorvil_post.
global:
  evaluation_interval: 1m

rule_files:
  - )";
    // The rules file's name closes the text before it, and the text after it ends just before the
    // anchored address. The exporter's address thus enters the file in this one place, quoted, and
    // the jobs below refer to it.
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
    const auto probes = MakeProbeTargets(targets, expectations);
    for (int interval : Intervals(probes)) {
        // The relabelling rule for modules is asked for per interval: a target with expectations
        // checked every 5 minutes adds it to quorvil_5m and leaves quorvil_60m as it was.
        AppendScrapeJob(
            out, interval, std::any_of(probes.begin(), probes.end(), [&](const ProbeTarget& probe) {
                return probe.intervalMinutes == interval && probe.module != PLAIN_MODULE;
            }));
    }
    return out;
}

// Has to name the same conditions as AppendWarningRules. If a rule were written while this says
// false, alertmanager.yml would lack the route for warnings, and they would fall to the main route
// and be mailed.
bool HasWarningRules(const TargetList& targets, const ExpectationsMap& expectations) {
    const auto probes = MakeProbeTargets(targets, expectations);
    return std::any_of(probes.begin(), probes.end(), [](const ProbeTarget& probe) {
        return WarnsOfExpiry(probe.expectations) || probe.expectations.slowMs > 0;
    });
}

std::string MakeAlertsYml(const TargetList& targets, const ExpectationsMap& expectations) {
    std::string out =
        "# Quorvil's alert mails as Prometheus alerts (made by Quorvil; see README.txt).\n"
        "groups:\n"
        "  - name: quorvil\n";
    // Collected apart from the header, because an empty list has to be written as [] where a
    // filled one begins on the next line.
    std::string rules;
    for (const auto& probe : MakeProbeTargets(targets, expectations)) {
        if (probe.mailAfter > 0) {
            AppendAlertRule(rules, probe);
        }
        // Outside the test for mail: a target with mail off still gets its warnings, which are not
        // mailed in any case.
        AppendWarningRules(rules, probe);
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

std::string MakeAlertmanagerYml(const ExportMail& exported, std::string_view passwordFile,
                                bool warnings) {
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
)";
    if (warnings) {
        // Alertmanager tries these routes before it settles for the receiver at the top, so an
        // alert with the label severity="warning" leaves here and the rest goes on to
        // quorvil_mail.
        Append(out, "  routes:\n",
               "    # Warnings (a certificate near its end, a slow answer) are shown, as Quorvil\n",
               "    # shows them on the target's row, and not mailed.\n",
               "    - matchers: ['severity=\"warning\"']\n", "      receiver: quorvil_warnings\n");
    }
    Append(out, "\nreceivers:\n");
    if (warnings) {
        // A receiver with a name and nothing else sends nothing. It must still be declared, as
        // Alertmanager refuses a file whose route names an unknown receiver; hence the same
        // condition as for the route.
        Append(out, "  - name: quorvil_warnings\n");
    }
    Append(out, "  - name: quorvil_mail\n");
    const std::string host = RepairUtf8(mail.host);
    // Without a server or a recipient the file still ends as a whole one, with an empty list of
    // mail settings, so that Alertmanager can load it and show the alerts without mailing them.
    if (host.empty() || mail.to.empty()) {
        Append(
            out,
            "    # Postvane.ini names no mail server or no recipient yet: once it does, export\n",
            "    # again, and Alertmanager sends the mail.\n", "    email_configs: []\n");
        return out;
    }
    std::string to;
    for (const auto& address : mail.to) {
        // The choice of the separator is made before Append changes the list, so the first address
        // gets none and the later ones a comma and a space in front.
        Append(to, to.empty() ? "" : ", ", address);
    }
    std::string smarthost = IsIpv6Address(host) ? "[" + host + "]" : host;
    Append(smarthost, ":", std::to_string(mail.port));
    // Alertmanager expands the recipients and the sender as templates, so they pass through
    // TemplateLiteral first; the server is not expanded and is only quoted for YAML.
    Append(out, "    email_configs:\n", "      - to: ", YamlQuoted(TemplateLiteral(to)), "\n",
           "        from: ", YamlQuoted(TemplateLiteral(mail.from)), "\n",
           "        smarthost: ", YamlQuoted(smarthost), "\n");
    // Without a user no login is written at all, and no password file is then needed.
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
        // On port 465 the connection is encrypted before the first word of SMTP, so there is
        // nothing left for STARTTLS to do and it must not be demanded.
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
        // STARTTLS is the default branch, so a security value that the cases above do not name
        // gets encryption demanded rather than dropped.
        Append(out, "        # security=starttls.\n", "        require_tls: true\n");
        break;
    }
    if (mail.security != Security::NONE) {
        // The two settings have opposite senses: verifying on in Postvane.ini means
        // insecure_skip_verify: false. Without encryption there is no certificate, and the whole
        // block is left out.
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
    // Comes last because its lines continue the same mail entry: the eight spaces in front of
    // headers, html and text are those of the settings above, and a change of indentation here or
    // there would break the YAML.
    Append(out, MAIL_TEMPLATES);
    return out;
}

// The text repeats figures that the code above sets: the exporter's 10 s, the repeat after 4
// hours, the group's 5 minutes, the look back of at most 15 days, and the number of files. None of
// them is taken from a constant, so a change to one has to be made here by hand.
std::string MakeExportReadme() {
    return R"(Quorvil's targets for Prometheus, its blackbox exporter and Alertmanager
========================================================================

Made by Quorvil (File > Export for Prometheus..., or quorvil --export-prometheus FOLDER).
A check there means what it means in Quorvil: the exporter's module quorvil_post sends the
target an empty HTTP POST and counts an HTTP status line as up (probe_success 1), and
anything else (refused, no answer within 10 seconds, an answer that is not HTTP) as down
(probe_success 0). Where Quorvil would mail, Alertmanager mails. A target with an entry in
Quorvil's Checks.json (HTTPS, a path, a method, the statuses that count) is probed as that
entry asks, with a module of its own: see Expectations below.

The files
---------
quorvil-targets.json  The targets, for Prometheus's file-based discovery: one entry per
                      target, "address:port" (an IPv6 address in brackets) with the labels
                      note, interval_minutes and, when Quorvil mails about the target,
                      mail_after (its number of failed checks in a row). A target with
                      expectations is the URL Quorvil asks, its module named by the label
                      __tmp_module, which its job takes over.
blackbox.yml          The blackbox exporter's module quorvil_post, and one module for each
                      set of expectations.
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
                      Of targets with expectations, Quorvil's warnings too (severity
                      warning, never mailed).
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

Expectations
------------
A target with an entry in Quorvil's Checks.json is checked there as the entry says. The
probe's target is the URL Quorvil asks (https://address:port/healthz), and each distinct set
of method, statuses and certificate settings is a module of the exporter's http prober in
blackbox.yml, named by what it does and a hash of its settings (quorvil_get_1a2b3c4d5e6f),
the same at every export. The module sends the method, counts the statuses listed as up
(each code on its own, since the exporter takes no ranges; "any status" is 200 to 999) and
follows no redirection, as Quorvil judges the first answer. Over HTTPS it demands TLS and
verifies the certificate against the system's authorities, or the entry's CA file (ca_file),
or not at all when verify is off.

A pinned certificate cannot be pinned there: the exporter has no way to compare a
certificate's fingerprint, so the module takes any certificate (insecure_skip_verify), and a
probe succeeds with a certificate Quorvil refuses. Quorvil's own check stays the judge of the
pin; blackbox.yml names the fingerprint beside the module.

Quorvil's warnings are alerts of severity warning, which Alertmanager sends to a receiver
that mails nothing (quorvil_warnings), as Quorvil only shows them: QuorvilCertificateExpires
while the certificate has expiryWarnDays days or fewer left ("expires in 9 days"),
QuorvilSlowAnswer when the answer began later than slowMs after the request ("slow: 2.4 s,
limit 1 s"); both only while the probe succeeds. Prometheus's page shows them under Alerts.
The mail of a failed check gives the status that came ("HTTP 503, expected 200-399"), or no
answer within 10 s; anything else (refused, a refused certificate, not HTTP) the exporter's
log tells apart.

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
- A pinned certificate: any certificate is taken there (see Expectations).
- The certificate's end. QuorvilCertificateExpires looks at the earliest end among the
  certificates the server sends, Quorvil at the server's own certificate.
- The whole answer. A module of expectations reads the answer to its end, where Quorvil stops
  at the status line: an answer whose body never ends is no answer within 10 s there.
- A certificate that names its host only in its Common Name (no Subject Alternative Name) is
  refused there ("relies on legacy Common Name field"); Quorvil takes it, with the warning
  "the certificate names its host only in its Common Name, which browsers refuse".
- A server error (500-599) from a target without statuses is up in both; Quorvil adds a
  warning, which the exporter has no way to give.
)";
}

ExportMail LoadExportMailSettings(const std::string& programFolder) {
    const LoadedMailSettings loaded =
        LoadMailSettings(QString::fromStdString(JoinPath(programFolder, SETTINGS_FILE)));
    ExportMail mail(loaded.settings);
    // Problems found while reading come first and are kept; the check of the settings' sense below
    // runs only when there were none. WritePrometheusExport refuses to write as long as this text
    // is not empty.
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
    // Decides send_resolved in alertmanager.yml, so recovery mails follow the choice made in
    // Quorvil at the time of the export.
    mail.sendResolved = alerts.RecoveryMail();
    return mail;
}

ExpectationsMap LoadExportExpectations(const std::string& programFolder,
                                       std::string* refused) {
    ExpectationsFile file(programFolder);
    file.Refresh();
    // refused may be null, and then the problem goes unreported. The map is returned either way,
    // so a caller that must not export after a refused file has to pass the string and look at it;
    // WritePrometheusExport sees just the map.
    if (refused && !file.Current()) {
        *refused = std::string(ExpectationsFile::FILE_NAME) + ": " + file.Problem();
    }
    return file.Map();
}

ExportResult WritePrometheusExport(const std::string& folder, const TargetList& targets,
                                   const ExportMail& mail, const ExpectationsMap& expectations,
                                   std::string_view exporterAddress) noexcept {
    try {
        // Tested before the folder is touched, so refused mail settings leave no new, empty folder
        // behind.
        if (!mail.problem.empty()) {
            return {false, mail.problem};
        }
        if (folder.empty()) {
            return {false, "no folder given"};
        }
        std::error_code error;
        // With an error code the call reports instead of throwing, and a folder that is already
        // there is no error. The second test makes sure that the path really is a folder before
        // anything is written into it.
        std::filesystem::create_directories(folder, error);
        if (error || !std::filesystem::is_directory(folder)) {
            return {false, "cannot make the folder " + folder + ": " +
                               (error ? error.message() : std::string("not a folder"))};
        }
        // Every text first: nothing is written unless all of them could be made.
        const std::vector<FileText> files = {
            {std::string(TARGETS_FILE), MakeTargetsJson(targets, expectations)},
            {std::string(BLACKBOX_FILE), MakeBlackboxYml(targets, expectations)},
            {std::string(PROMETHEUS_FILE),
             MakePrometheusYml(targets, expectations, exporterAddress)},
            {std::string(ALERTS_FILE), MakeAlertsYml(targets, expectations)},
            {std::string(ALERTMANAGER_FILE),
             MakeAlertmanagerYml(
                 mail,
                 JoinPath(std::filesystem::absolute(folder).lexically_normal().string(),
                          PASSWORD_FILE),
                 HasWarningRules(targets, expectations))},
            {std::string(README_FILE), MakeExportReadme()},
        };
        // The files refer to one another by name, label and module, so a mix of old and new ones
        // would not fit together; hence one call for the whole set instead of six writes.
        FileSetResult written = WriteFileSet(folder, files, EXPORT_TEMP_STEM);
        if (!written.ok) {
            // The reason tells which of two ends a failure had: the folder as it was before, or
            // one in which some files are new and the user has to look.
            written.reason += written.unchanged ? "; no file in the folder was changed"
                                                : "; some files could not be put back as they were";
            return {false, written.reason};
        }
        return {true, {}};
    } catch (const std::exception& e) {
        // The function is noexcept, so an exception such as a failed allocation while the texts
        // are made has to become a failed result here rather than leave it.
        return {false, std::string("export failed: ") + e.what()};
    }
}
