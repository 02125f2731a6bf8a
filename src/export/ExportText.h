#pragma once

// Quoting a user's text for the languages of the exported files. Each function first makes
// the text valid UTF-8: every byte that does not start a well-formed sequence becomes U+FFFD,
// since Prometheus refuses label values that are not UTF-8.

#include <string>
#include <string_view>

// Length of the well-formed UTF-8 sequence at text[i], or 0 when the byte starts none.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);

// The text with each ill-formed byte replaced by U+FFFD (EF BF BD).
std::string RepairUtf8(std::string_view text);

// A JSON string literal, quotes included.
std::string JsonQuoted(std::string_view text);

// A double-quoted YAML scalar, quotes included: everything a YAML reader would refuse or
// fold (control characters, line separators, a byte-order mark) is escaped.
std::string YamlQuoted(std::string_view text);

// A PromQL string literal, quotes included.
std::string PromQlQuoted(std::string_view text);

// A PromQL label matcher that selects the value exactly: label="value", or, when the value
// holds U+FFFD, a regular expression (label=~"...") in which that character stands for any.
std::string PromQlMatcher(std::string_view label, std::string_view value);

// Text that Go's template engine gives back unchanged: Prometheus expands alert labels and
// annotations as templates, where "{{" would start an action.
std::string TemplateLiteral(std::string_view text);
