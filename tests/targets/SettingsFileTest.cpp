#include "targets/SettingsFile.h"
#include "targets/PropertyTexts.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

namespace {
constexpr Time64 NOW = 1700000000;

SettingsData Defaults() {
    SettingsData d;
    d.windowWidth = 111;
    d.windowHeight = 222;
    d.columnWidths = {60, 120, 60, 150, 150, 160};
    d.dateFormat = 1;
    return d;
}

SettingsData Parse(std::string_view content) {
    SettingsData d = Defaults();
    ParseSettings(content, d, NOW);
    return d;
}

TargetInfo Target(std::string address, std::string port, std::uint32_t interval, std::string note,
                  int counter) {
    TargetInfo t;
    t.m_address = std::move(address);
    t.m_port = std::move(port);
    t.m_interval = interval;
    t.m_note = std::move(note);
    t.m_mailCounter = counter;
    t.m_mailRemaining = counter;
    t.m_nextUpdate = NOW;
    return t;
}

const char* const SAMPLE_FILE = "\"800\",\"600\"\r\n"
                                "\"60\",\"120\",\"60\",\"150\",\"150\",\"160\"\r\n"
                                "2\r\n"
                                "\"h\",\"80\",\"60\",\"n\",\"-1\"\r\n";
} // namespace

TEST(SplitQuotedLine, Rules) {
    using V = std::vector<std::string>;
    const std::pair<std::string, V> cases[] = {
        {"", {}},
        {"   \t", {}},
        {"\"a\" , \"b\"", {"a", "b"}},
        {"\"a\"x,\"b\"", {"a"}},
        {"\"a\\\"b\"", {"a\\\"b"}},
        {"\"a\",\"b", {"a"}}, // unfinished field dropped
        {"\"a\",", {"a"}},
        {"\"a\",x", {"a"}},
        {"x\"a\"", {}},
        {"\"\",\"\"", {"", ""}},
        {"\"a b\",\"c,d\"", {"a b", "c,d"}},
        {"\"a\"\n\"b\"", {"a"}},                          // a line feed ends the line
        {std::string("\"a\",\"b\0c\",\"d\"", 13), {"a"}}, // so does a NUL
        {"\"a\\\\\"", {}}, // backslash-quote keeps the field open to the end
        {"\t\"x\"\t,\t\"y\"\t", {"x", "y"}},
    };
    for (const auto& [line, fields] : cases) {
        EXPECT_EQ(SplitQuotedLine(line), fields) << line;
    }
}

TEST(ParseAtoi, FollowsAtoiAndSaturates) {
    const std::pair<const char*, int> cases[] = {
        {"0", 0},
        {"60", 60},
        {"-5", -5},
        {"+7", 7},
        {"  \t42", 42},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"- 5", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"-99999999999999999999", INT_MIN},
        {"4294967291", INT_MAX},
        {"\n\r\v\f 3", 3},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(ParseAtoi(text), value) << text;
    }
}

TEST(SettingsFile, SampleLoadsAndSavesBackByteForByte) {
    const SettingsData d = Parse(SAMPLE_FILE);
    EXPECT_EQ(d.windowWidth, 800);
    EXPECT_EQ(d.windowHeight, 600);
    EXPECT_EQ(d.columnWidths, (std::vector<int>{60, 120, 60, 150, 150, 160}));
    EXPECT_EQ(d.dateFormat, 2);
    ASSERT_EQ(d.targets.size(), 1u);
    EXPECT_EQ(d.targets.front(), Target("h", "80", 60, "n", -1));
    EXPECT_EQ(FormatSettings(d), SAMPLE_FILE);
}

TEST(SettingsFile, EmptyListWritesThreeLines) {
    SettingsData d = Defaults();
    d.windowWidth = 640;
    d.windowHeight = 480;
    EXPECT_EQ(FormatSettings(d),
              "\"640\",\"480\"\r\n\"60\",\"120\",\"60\",\"150\",\"150\",\"160\"\r\n1\r\n");
}

TEST(SettingsFile, LoneLineFeedsReadLikeCrLf) {
    std::string unix(SAMPLE_FILE);
    std::erase(unix, '\r');
    const SettingsData d = Parse(unix);
    EXPECT_EQ(FormatSettings(d), SAMPLE_FILE);
}

TEST(SettingsFile, TargetLineVariants) {
    struct Case {
        const char* line;
        TargetInfo expected;
    };
    const Case cases[] = {
        {"\"h\",\"80\",\"60\",\"n\"", Target("h", "80", 60, "n", -1)},
        {"  \"h\" , \"80\",\t\"60\" ,\"n\", \"3\"", Target("h", "80", 60, "n", 3)},
        {"\"h\",\"80\",\"-5\",\"n\",\"2\"", Target("h", "80", 4294967291u, "n", 2)},
        {"\"h\",\"80\",\"x\",\"n\",\"y\"", Target("h", "80", 0, "n", 0)},
        {"\"h\",\"80\",\"1\",\"a\\\"b\",\"1\",\"extra\"", Target("h", "80", 1, "a\\\"b", 1)},
        {"\"h\",\"80\",\"99999999999\",\"n\",\"-99999999999\"",
         Target("h", "80", INT_MAX, "n", INT_MIN)},
    };
    for (const auto& c : cases) {
        const std::string file = std::string("\"1\",\"2\"\r\n\"3\"\r\n0\r\n") + c.line + "\r\n";
        const SettingsData d = Parse(file);
        ASSERT_EQ(d.targets.size(), 1u) << c.line;
        EXPECT_EQ(d.targets.front(), c.expected) << c.line;
    }
}

TEST(SettingsFile, NegativeIntervalIsWrittenBackAsStored) {
    const SettingsData d = Parse("\"1\",\"2\"\r\n\"3\"\r\n1\r\n\"h\",\"80\",\"-5\",\"n\"\r\n");
    EXPECT_EQ(FormatSettings(d).substr(FormatSettings(d).find("\"h\"")),
              "\"h\",\"80\",\"4294967291\",\"n\",\"-1\"\r\n");
}

TEST(SettingsFile, HeaderLines) {
    // First word not exactly two fields: nothing at all is taken.
    for (const char* foreign :
         {"", "\r\n\r\n", "\"1\",\"2\",\"3\"\r\n\"5\"\r\n0\r\n\"h\",\"80\",\"1\",\"n\"\r\n",
          "\"1\", \"2\"\r\n\"5\"\r\n0\r\n", "hello world\r\n", "\"1\"\r\n"}) {
        const SettingsData d = Parse(foreign);
        EXPECT_EQ(d.windowWidth, 111) << foreign;
        EXPECT_EQ(d.columnWidths, Defaults().columnWidths) << foreign;
        EXPECT_EQ(d.dateFormat, 1) << foreign;
        EXPECT_TRUE(d.targets.empty()) << foreign;
    }
    // Leading blank lines are skipped; three widths change only the first three.
    SettingsData d = Parse("\r\n  \"5\",\"6\"\r\n\"1\",\"2\",\"3\"\r\n0\r\n");
    EXPECT_EQ(d.windowWidth, 5);
    EXPECT_EQ(d.columnWidths, (std::vector<int>{1, 2, 3, 150, 150, 160}));
    EXPECT_EQ(d.dateFormat, 0);
    // More than six widths: six are taken.
    d = Parse("\"5\",\"6\"\r\n\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\"\r\n0\r\n");
    EXPECT_EQ(d.columnWidths, (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST(SettingsFile, FormatLine) {
    const std::pair<const char*, int> cases[] = {{"0", 0}, {"1", 1},  {"2", 2},
                                                 {"7", 1}, {"-2", 1}, {"+2", 2}};
    for (const auto& [text, format] : cases) {
        SettingsData d = Parse(std::string("\"1\",\"2\"\r\n\"3\"\r\n") + text +
                               "\r\n\"h\",\"80\",\"1\",\"n\"\r\n");
        EXPECT_EQ(d.dateFormat, format) << text;
        EXPECT_EQ(d.targets.size(), 1u) << text;
    }
    // An unreadable or missing format line: format 1 and no targets.
    for (const char* file : {"\"1\",\"2\"\r\n\"3\"\r\nx\r\n\"h\",\"80\",\"1\",\"n\"\r\n",
                             "\"1\",\"2\"\r\n\"3\"\r\n99999999999\r\n\"h\",\"80\",\"1\",\"n\"\r\n",
                             "\"1\",\"2\"\r\n\"3\"\r\n", "\"1\",\"2\"\r\n"}) {
        SettingsData d = Defaults();
        d.dateFormat = 2;
        ParseSettings(file, d, NOW);
        EXPECT_EQ(d.dateFormat, 1) << file;
        EXPECT_TRUE(d.targets.empty()) << file;
    }
}

TEST(SettingsFile, ShortLinesAreSkippedNotRepeated) {
    const SettingsData d = Parse("\"1\",\"2\"\r\n\"3\"\r\n2 \r\n" // stray blank after the format
                                 "\"a\",\"1\",\"1\",\"n\"\r\n"
                                 "\r\n"
                                 "\"b\",\"2\",\"2\"\r\n"
                                 "garbage\r\n"
                                 "\"c\",\"3\",\"3\",\"n\",\"4\""); // no final line end
    ASSERT_EQ(d.targets.size(), 2u);
    EXPECT_EQ(d.targets.front().m_address, "a");
    EXPECT_EQ(d.targets.back(), Target("c", "3", 3, "n", 4));
}

TEST(SettingsFile, LongLineIsReadWholeAndLaterTargetsSurvive) {
    const std::string longNote(5000, 'x');
    SettingsData d = Defaults();
    d.targets = {Target("first", "1", 1, longNote, -1), Target("second", "2", 2, "n", 3)};
    const SettingsData back = Parse(FormatSettings(d));
    EXPECT_EQ(back.targets, d.targets);
}

TEST(SettingsFile, ByteOrderMarkIsSkippedAndForeignFilesAreRefused) {
    const SettingsData d = Parse(std::string(UTF8_BOM) + SAMPLE_FILE);
    EXPECT_EQ(d.targets.size(), 1u);
    EXPECT_EQ(d.windowWidth, 800);
    // A mark further in, or twice, is no settings file.
    const std::string bom(UTF8_BOM);
    for (const std::string& content :
         {bom + bom + SAMPLE_FILE, std::string(" ").append(bom) + SAMPLE_FILE,
          std::string("\"80,\"600\"\r\n") + SAMPLE_FILE}) {
        SettingsData untouched = Defaults();
        EXPECT_FALSE(ParseSettings(content, untouched, NOW)) << content;
        EXPECT_EQ(untouched.windowWidth, Defaults().windowWidth);
        EXPECT_TRUE(untouched.targets.empty());
    }
}

// Any target whose texts hold no double quote, no line break and do not end in a backslash
// comes back from a save and a load as it was.
TEST(SettingsFile, RoundTripProperty) {
    std::mt19937 random(20261215);
    const std::string alphabet =
        std::string("abcXYZ019 \t,\\'.:/-_") + "\xC3\xA9\xE6\x97\xA5\r\x01";
    auto text = [&](std::size_t maxLength) {
        std::string s(std::uniform_int_distribution<std::size_t>(0, maxLength)(random), ' ');
        for (auto& c : s) {
            c = alphabet[std::uniform_int_distribution<std::size_t>(0,
                                                                    alphabet.size() - 1)(random)];
        }
        while (s.ends_with('\\')) {
            s.pop_back();
        }
        return s;
    };
    std::uniform_int_distribution<std::uint32_t> interval(0, INT_MAX);
    std::uniform_int_distribution<int> counter(INT_MIN, INT_MAX);
    for (int round = 0; round < 200; ++round) {
        SettingsData d = Defaults();
        d.windowWidth = counter(random);
        d.windowHeight = counter(random);
        d.dateFormat = round % 3;
        for (auto& w : d.columnWidths) {
            w = counter(random);
        }
        for (int i = 0; i < 5; ++i) {
            d.targets.push_back(Target(text(40), text(8), interval(random),
                                       text(round % 10 == 0 ? 3000 : 60), counter(random)));
        }
        const std::string bytes = FormatSettings(d);
        const SettingsData back = Parse(bytes);
        ASSERT_EQ(back.targets, d.targets) << bytes;
        EXPECT_EQ(back.windowWidth, d.windowWidth);
        EXPECT_EQ(back.windowHeight, d.windowHeight);
        EXPECT_EQ(back.columnWidths, d.columnWidths);
        EXPECT_EQ(back.dateFormat, d.dateFormat);
        EXPECT_EQ(FormatSettings(back), bytes);
    }
}

// Whatever the property dialog lets through (texts it does not refuse, numbers after its range
// corrections) comes back from the settings file unchanged.
TEST(SettingsFile, DialogAcceptedValuesRoundTrip) {
    std::mt19937 random(42);
    const std::string alphabet = std::string("aZ09 \t,\\\"'\n\r.:/-_") + "\xC3\xA9\xE6\x97\xA5";
    auto pick = [&](std::size_t maxLength) {
        std::string s(std::uniform_int_distribution<std::size_t>(0, maxLength)(random), ' ');
        for (auto& c : s) {
            c = alphabet[std::uniform_int_distribution<std::size_t>(0,
                                                                    alphabet.size() - 1)(random)];
        }
        return s;
    };
    // A text the dialog takes: drawn until it is one the dialog does not refuse. Every other
    // one gets a quote after a backslash somewhere, the one way a value holds a quote.
    int withQuote = 0;
    auto accepted = [&](std::size_t maxLength) {
        for (;;) {
            std::string s = pick(maxLength);
            if (random() % 2 == 0) {
                s.insert(std::uniform_int_distribution<std::size_t>(0, s.size())(random), "\\\"");
            }
            if (RefuseSettingsText(s).empty()) {
                withQuote += s.find('"') != std::string::npos ? 1 : 0;
                return s;
            }
        }
    };
    int refusedSeen = 0;
    for (int i = 0; i < 200; ++i) {
        refusedSeen += RefuseSettingsText(pick(20)).empty() ? 0 : 1;
    }
    ASSERT_GT(refusedSeen, 20); // the draw does produce texts the dialog must refuse
    for (int round = 0; round < 300; ++round) {
        PropertyTexts texts;
        texts.address = accepted(30);
        texts.port = accepted(6);
        texts.note = accepted(round % 20 == 0 ? 2000 : 40);
        texts.interval = std::to_string(std::uniform_int_distribution<int>(-5, 30000)(random));
        if (auto corrected = CorrectIntervalText(texts.interval)) {
            texts.interval = *corrected;
        }
        texts.mailCounter = round % 2 ? "-1" : std::to_string(round % 150);
        if (auto corrected = CorrectMailCounterText(texts.mailCounter);
            corrected && round % 2 == 0) {
            texts.mailCounter = *corrected;
        }
        SettingsData d = Defaults();
        d.targets.push_back(MakeTargetFromTexts(texts, NOW));
        d.targets.push_back(Target("after", "1", 1, "n", 1)); // and the line after survives
        const SettingsData back = Parse(FormatSettings(d));
        ASSERT_EQ(back.targets, d.targets) << FormatSettings(d);
    }
    EXPECT_GT(withQuote, 100); // quotes are among what is taken and read back
}
