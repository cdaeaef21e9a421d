#pragma once
// What a command body may reach besides its arguments: the application. The
// modules take it from here, below them, rather than from the dispatcher.
#include "port/shell.h"

namespace qv {

struct AppContext {
    Shell& shell;
};

}  // namespace qv
