#pragma once
// The forms in which programs write a text that the mask must still find:
// percent-encoding as URL writers produce it and mixtures of the forms that
// partial encoders and JSON writers leave.
#include <string>
#include <string_view>

namespace qv::test {

// Every byte outside A-Z a-z 0-9 - . _ ~ and `keep` as "%XX", in upper or
// lower case hex ("jar:file:" URLs keep "/").
std::string percent_encoded(std::string_view text, bool lower_hex = false, std::string_view keep = "");

// `text` with each character written in one of the forms, chosen by `seed`
// and the character's place: as itself, "%XX" per byte (either case), a JSON
// "\uXXXX" escape (surrogate pairs beyond the BMP), or "\/" for "/" and "+"
// for a space.
std::string mixed_written_form(std::string_view text, unsigned seed);

}  // namespace qv::test
