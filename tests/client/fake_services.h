// Every shell service as an in-memory double, for tests that build an App.
#pragma once

#include "client/lib/app.h"
#include "platform/doubles.h"

namespace qv::client {

struct FakeServices {
    platform::FakeShell shell;
    platform::FakeWindows windows;
    platform::FakeEvents events;
    platform::FakeTray tray;
    platform::FakeShortcuts shortcuts;
    platform::FakeNotifier notifier;
    platform::FakeOpener opener;
    platform::FakeEnvironment env;

    Services services() { return Services{shell, windows, events, tray, shortcuts, notifier, opener, env}; }
};

}  // namespace qv::client
