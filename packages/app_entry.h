#pragma once

// The one entry point of the App library. The runner creates the application object and the main
// window, then hands both to the app here.

#include <QtCore/qglobal.h>

#if defined(TAVIK_APP_BUILDING)
#define TAVIK_APP_EXPORT Q_DECL_EXPORT
#else
#define TAVIK_APP_EXPORT Q_DECL_IMPORT
#endif

class QMainWindow;

// Fills the main window with the app's user interface. Returns 0 on success.
extern "C" TAVIK_APP_EXPORT int tavik_app_start(QMainWindow* window, int argc, char** argv);
