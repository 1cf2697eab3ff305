#pragma once

// Platform-service interfaces (window, tray, notifications, credential store, clipboard, pickers, ...)
// are declared in this package, one per service, and registered by the runner.
namespace tavik::platform {}
