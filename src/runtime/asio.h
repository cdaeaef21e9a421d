#pragma once
// Every translation unit that needs Asio includes this header, never Asio
// directly: Boost 1.74's awaitable.hpp uses std::exchange without including
// <utility>, which g++ 12 in C++23 mode rejects.
#include <utility>
#include <boost/asio.hpp>
