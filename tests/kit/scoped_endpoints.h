#pragma once
// Points the process-wide endpoints at test values for one scope and puts the
// previous record back afterwards.
//
//     qv::test::ScopedEndpoints ep([&](qv::Endpoints& e) {
//         e.ca_file = qv::test::TestCa::shared().cert_file();
//         e.resolve = {server.resolve_entry("resources.example.net")};
//         e.asset_objects_base = server.origin_for("resources.example.net");
//     });
#include <functional>
#include <memory>

#include "net/endpoints.h"

namespace qv::test {

class ScopedEndpoints {
public:
    // Installs `endpoints` as it is.
    explicit ScopedEndpoints(Endpoints endpoints);
    // Installs the compiled-in defaults changed by `edit`.
    explicit ScopedEndpoints(const std::function<void(Endpoints&)>& edit);
    ~ScopedEndpoints();
    ScopedEndpoints(const ScopedEndpoints&) = delete;
    ScopedEndpoints& operator=(const ScopedEndpoints&) = delete;

private:
    std::shared_ptr<const Endpoints> previous_;
};

}  // namespace qv::test
