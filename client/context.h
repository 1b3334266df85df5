// The application context: window declarations and the embedded front end.
#pragma once

#include "core/common/result.h"
#include "platform/linux/gtk_shell.h"

namespace qv::client {

Result<platform::desktop::ShellContext> build_app_context();

}  // namespace qv::client
