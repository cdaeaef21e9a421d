#pragma once
// multipart/form-data bodies (RFC 7578) with text parts and file parts.
#include <string>
#include <string_view>
#include <vector>

namespace qv::http {

class MultipartForm {
public:
    // A fresh random boundary.
    MultipartForm();

    void add_text(std::string_view name, std::string_view value);
    void add_file(std::string_view name, std::string_view file_name, std::string_view content_type,
                  std::string_view bytes);

    // "multipart/form-data; boundary=..."
    std::string content_type() const;
    // The whole body, parts in the order added.
    std::string body() const;

private:
    struct Part {
        std::string name;
        std::string file_name;  // empty for a text part
        std::string content_type;
        std::string bytes;
        bool is_file = false;
    };
    std::string boundary_;
    std::vector<Part> parts_;
};

}  // namespace qv::http
