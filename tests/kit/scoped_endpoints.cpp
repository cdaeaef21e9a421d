/*
 * Swaps the process-wide endpoints. The old record is captured before the new one goes in, so
 * nested scopes must end in reverse order.
 */
#include "kit/scoped_endpoints.h"

namespace qv::test {

ScopedEndpoints::ScopedEndpoints(Endpoints endpoints) : previous_(qv::endpoints()) {
    set_endpoints_for_tests(std::move(endpoints));
}

ScopedEndpoints::ScopedEndpoints(const std::function<void(Endpoints&)>& edit)
    : previous_(qv::endpoints()) {
    Endpoints e = default_endpoints();
    edit(e);
    set_endpoints_for_tests(std::move(e));
}

ScopedEndpoints::~ScopedEndpoints() { set_endpoints_for_tests(*previous_); }

}  // namespace qv::test
