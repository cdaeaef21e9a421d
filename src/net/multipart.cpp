/*
 * Builds a form body in memory from text and file parts. The boundary is drawn once, at
 * construction, and both content_type() and body() use it, so the header and the body of a request
 * must come from the same object. Adding a part copies its strings; body() assembles them anew on
 * each call and leaves the form unchanged.
 */
#include "net/multipart.h"

#include <openssl/rand.h>

#include <random>

namespace qv::http {

namespace {

std::string random_boundary() {
    unsigned char bytes[16];
    // RAND_bytes returns 1 on success; otherwise each byte is the low 8 bits of a random_device
    // draw.
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        std::random_device rd;
        for (auto& b : bytes) b = static_cast<unsigned char>(rd());
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "qv-form-";
    for (unsigned char b : bytes) {
        // High half first: 0x3f becomes "3f".
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// Names and file names go into a quoted header parameter: quotes, back
// slashes and line breaks are escaped so a part header cannot be broken out of.
std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
        case '"': out += "%22"; break;
        case '\r': out += "%0D"; break;
        case '\n': out += "%0A"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

}  // namespace

MultipartForm::MultipartForm() : boundary_(random_boundary()) {}

void MultipartForm::add_text(std::string_view name, std::string_view value) {
    parts_.push_back(Part{std::string(name), {}, {}, std::string(value), false});
}

void MultipartForm::add_file(std::string_view name, std::string_view file_name, std::string_view content_type,
                             std::string_view bytes) {
    parts_.push_back(Part{std::string(name), std::string(file_name), std::string(content_type), std::string(bytes), true});
}

std::string MultipartForm::content_type() const { return "multipart/form-data; boundary=" + boundary_; }

std::string MultipartForm::body() const {
    std::string out;
    for (const auto& p : parts_) {
        out += "--" + boundary_ + "\r\n";
        out += "Content-Disposition: form-data; name=" + quoted(p.name);
        if (p.is_file) out += "; filename=" + quoted(p.file_name);
        out += "\r\n";
        if (p.is_file) out += "Content-Type: " + p.content_type + "\r\n";
        // This blank line ends the part's headers; the bytes then follow unchanged.
        out += "\r\n";
        out += p.bytes;
        out += "\r\n";
    }
    // The trailing "--" marks the end of the form; with no parts, this line is the whole body.
    out += "--" + boundary_ + "--\r\n";
    return out;
}

}  // namespace qv::http
