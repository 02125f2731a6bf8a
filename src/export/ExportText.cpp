/*
 * Checks and repairs UTF-8, and quotes text for JSON, YAML, PromQL and Go templates. The three
 * quoting functions share one loop, Quoted, which repairs the text first and then hands each
 * character to a callback that either writes an escape or leaves the character to be copied.
 * Utf8SequenceLength is the one judge of what is well-formed, for the repair as for the loop.
 * TemplateLiteral stands apart: it neither repairs nor quotes, so its result still has to go
 * through YamlQuoted before it enters a file.
 */
#include "export/ExportText.h"

#include <cstdint>

namespace {
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Expects one whole well-formed sequence and checks nothing. The masks strip the length bits: C3
// A9 gives 3 << 6 | 0x29, which is U+00E9.
std::uint32_t CodePoint(std::string_view sequence) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(sequence[k]); };
    switch (sequence.size()) {
    case 1:
        return byte(0);
    case 2:
        return (byte(0) & 0x1Fu) << 6 | (byte(1) & 0x3Fu);
    case 3:
        return (byte(0) & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
    default:
        return (byte(0) & 0x07u) << 18 | (byte(1) & 0x3Fu) << 12 | (byte(2) & 0x3Fu) << 6 |
               (byte(3) & 0x3Fu);
    }
}

// Writes exactly the given number of digits, zeros in front: 0x1F with 4 digits is 001F. Higher
// digits would be lost, so callers choose a width that holds the value.
void AppendHex(std::string& out, const char* prefix, std::uint32_t value, int digits) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out += HEX[(value >> shift) & 0xFu];
    }
}

// Calls escape(out, codePoint, sequence) for each character of the repaired text; escape
// returns false to have the character copied as it is.
template <typename Escape> std::string Quoted(std::string_view text, Escape escape) {
    // After the repair the length below is at least 1; without it a bad byte would give 0 and the
    // loop would not advance.
    const std::string valid = RepairUtf8(text);
    std::string out = "\"";
    for (std::size_t i = 0; i < valid.size();) {
        const std::size_t length = Utf8SequenceLength(valid, i);
        const std::string_view sequence(valid.data() + i, length);
        if (!escape(out, CodePoint(sequence))) {
            out += sequence;
        }
        i += length;
    }
    out += '"';
    return out;
}

// The escapes the three languages share.
bool CommonEscape(std::string& out, std::uint32_t c) {
    switch (c) {
    case '"':
        out += "\\\"";
        return true;
    case '\\':
        out += "\\\\";
        return true;
    case '\t':
        out += "\\t";
        return true;
    case '\n':
        out += "\\n";
        return true;
    case '\r':
        out += "\\r";
        return true;
    default:
        return false;
    }
}
} // namespace

std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    // The byte at i is read without a test, so i must lie inside the text.
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80; // the second byte's range excludes overlong forms and surrogates
    unsigned char high = 0xBF;
    // C0 and C1 could only begin overlong forms, leads above F4 would pass U+10FFFF, and 80 to BF
    // are continuation bytes: these end in the 0 below.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After E0 a second byte under A0 would encode less than U+0800, which two bytes can hold;
        // after ED one above 9F would be a surrogate, from U+D800.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // The same for four bytes: F0 needs at least 90 to reach U+10000, and F4 at most 8F to
        // stay within U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test has to come first: it stops a sequence cut off by the end of the text before
    // its second byte is read.
    if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

std::string RepairUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            out += REPLACEMENT;
            // Moves on by one byte, not by the length the lead promised: E2 82 at the end of the
            // text becomes two U+FFFD, and an ASCII byte after a broken lead survives.
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::string JsonQuoted(std::string_view text) {
    return Quoted(text, [](std::string& out, std::uint32_t c) {
        if (CommonEscape(out, c)) {
            return true;
        }
        // A byte-order mark inside a string is dropped by some readers.
        if (c < 0x20 || c == 0xFEFF) {
            AppendHex(out, "\\u", c, 4);
            return true;
        }
        return false;
    });
}

std::string YamlQuoted(std::string_view text) {
    return Quoted(text, [](std::string& out, std::uint32_t c) {
        if (CommonEscape(out, c)) {
            return true;
        }
        // Not printable for YAML, or (U+0085, U+2028, U+2029) a line break it would fold.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            AppendHex(out, "\\x", c, 2);
            return true;
        }
        if (c == 0x2028 || c == 0x2029 || c == 0xFEFF || c == 0xFFFE || c == 0xFFFF) {
            AppendHex(out, "\\u", c, 4);
            return true;
        }
        return false;
    });
}

std::string PromQlQuoted(std::string_view text) {
    return Quoted(text, [](std::string& out, std::uint32_t c) {
        if (CommonEscape(out, c)) {
            return true;
        }
        // In PromQL \x stands for a byte, not a character, so this form suits ASCII only; longer
        // sequences are copied as they are.
        if (c < 0x20 || c == 0x7F) {
            AppendHex(out, "\\x", c, 2);
            return true;
        }
        return false;
    });
}

std::string PromQlMatcher(std::string_view label, std::string_view value) {
    const std::string valid = RepairUtf8(value);
    std::string out(label);
    if (valid.find(REPLACEMENT) == std::string::npos) {
        return out + "=" + PromQlQuoted(valid);
    }
    // The query parser refuses U+FFFD as it stands. Written as an escape it loads, but
    // Prometheus renders a rule's query and parses it again at every evaluation, escape
    // undone, and the rule fails each time: the character is matched as any one instead.
    std::string regex;
    for (std::size_t i = 0; i < valid.size(); ++i) {
        if (valid.compare(i, REPLACEMENT.size(), REPLACEMENT) == 0) {
            regex += '.';
            // Together with the loop's own ++i this passes the three bytes of U+FFFD.
            i += REPLACEMENT.size() - 1;
            continue;
        }
        // The value's own characters must match themselves. a.b followed by U+FFFD becomes the
        // pattern a\.b. and PromQlQuoted then doubles the backslash, so the matcher ends in
        // =~"a\\.b.".
        if (std::string_view("\\.+*?()|[]{}^$").find(valid[i]) != std::string_view::npos) {
            regex += '\\';
        }
        regex += valid[i];
    }
    return out + "=~" + PromQlQuoted(regex);
}

std::string TemplateLiteral(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, 2) == "{{") {
            out += "{{ \"{{\" }}";
            // Passes the second brace too. Of three braces the first two become the action and the
            // third is copied; a copied brace is thus not followed by another that would open an
            // action.
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}
