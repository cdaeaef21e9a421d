#pragma once
// One visitor out of several lambdas, for std::visit over a variant.

namespace qv {

template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Spelled out: clang before 17 deduces no template arguments for aggregates.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace qv
