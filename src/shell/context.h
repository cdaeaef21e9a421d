#pragma once
#include "shell/rules/app_config.h"

namespace qv::shell {

// Assembles the application context: the configuration, the embedded front
// end and this user's folders. Reads the environment but writes nothing.
ApplicationContext generated_context();

}  // namespace qv::shell
