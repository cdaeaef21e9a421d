#pragma once
// The forms in which programs write a text that the mask must still find:
// percent-encoding as URL writers produce it and mixtures of the forms that
// partial encoders and JSON writers leave.
#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

// Every byte outside A-Z a-z 0-9 - . _ ~ and `keep` as "%XX", in upper or
// lower case hex ("jar:file:" URLs keep "/").
std::string percent_encoded(std::string_view text, bool lower_hex = false, std::string_view keep = "");

// `text` with each character written in one of the forms, chosen by `seed`
// and the character's place: as itself, "%XX" per byte (either case), a JSON
// "\uXXXX" escape (surrogate pairs beyond the BMP), or "\/" for "/" and "+"
// for a space.
std::string mixed_written_form(std::string_view text, unsigned seed);

// One way a program writes a text, for the tables that compose them.
struct TextForm {
    const char* name;
    std::string (*write)(std::string_view);
};

// Percent-encoding of every byte outside A-Z a-z 0-9 - . _ ~; a JSON string's
// escapes ("\/", "\"", "\\", "\n", "\uXXXX" for every character outside
// ASCII); the shell's backslash before every character it treats specially
// (a line break as a continued line); Unicode normalization form D; lower-case
// hex; standard Base64; the text cut into two lines at its middle character.
const std::vector<TextForm>& text_forms();

// Every sequence of one to `depth` forms (repeats allowed), first applied first.
std::vector<std::vector<const TextForm*>> form_compositions(size_t depth);

std::string apply_forms(std::string_view text, const std::vector<const TextForm*>& forms);
std::string form_names(const std::vector<const TextForm*>& forms);

}  // namespace qv::test
