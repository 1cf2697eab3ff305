#pragma once

// The one entry point of the App library. The runner creates the application object, the main window and
// the registry of platform services, then hands them to the app here.

#include <QtCore/qglobal.h>

#if defined(TAVIK_APP_BUILDING)
#define TAVIK_APP_EXPORT Q_DECL_EXPORT
#else
#define TAVIK_APP_EXPORT Q_DECL_IMPORT
#endif

class QMainWindow;

namespace tavik::platform {
class PlatformRegistry;
}

// Fills the main window with the app's user interface. The registry must outlive the app. Returns 0 on
// success.
extern "C" TAVIK_APP_EXPORT int tavik_app_start(QMainWindow* window,
                                                tavik::platform::PlatformRegistry* services, int argc,
                                                char** argv);
