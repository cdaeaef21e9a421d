#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Removes leading and trailing white space in the Unicode sense (ASCII
// white space, NEL, NBSP, the U+2000 block, line/paragraph separators, ...).
std::string_view trim(std::string_view s);

// The pieces of `s` between runs of that same white space; no empty pieces.
std::vector<std::string> split_white_space(std::string_view s);

// Lower-cases for comparisons against ASCII words and patterns: ASCII
// letters, and the two characters whose lower case holds ASCII letters
// (KELVIN SIGN -> "k", CAPITAL I WITH DOT ABOVE -> "i" + combining dot).
std::string lower_for_compare(std::string_view s);

// Lower-cases every character that has a lower-case form (Unicode case
// mapping; "İ" becomes "i" with a combining dot above). Bytes that are not
// valid UTF-8 are kept as they are.
std::string to_lower(std::string_view s);

// Upper-cases every character that has an upper-case form (Unicode case
// mapping, with the common full mappings: "ß" becomes "SS").
std::string to_upper(std::string_view s);

// Case-insensitive comparison of ASCII letters (header names, schemes).
bool ascii_iequals(std::string_view a, std::string_view b);

// Normalization form C (canonical composition) of valid UTF-8 text: "e" and
// a combining diaeresis become "ë", as in the text a Mac or a Java file API
// decomposed. Invalid bytes come back as U+FFFD.
std::string to_nfc(std::string_view utf8);

// Whether form C never joins `cp` with what stands before it, so text can be
// composed piece by piece, cut before each such character.
bool nfc_boundary_before(char32_t cp);

// Whether `cp` stands alone as itself in form C, whatever surrounds it.
bool nfc_inert(char32_t cp);

}  // namespace qv
