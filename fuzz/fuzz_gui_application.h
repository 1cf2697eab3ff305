#pragma once

// For targets that lay out text: fonts need a QGuiApplication, here on the offscreen platform.
#include <QGuiApplication>

#include "fuzz_application.h"

namespace tavik::fuzz {

inline void needGuiApplication(const char* name) {
    static const bool made = [name] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        needApplication<QGuiApplication>(name);
        return true;
    }();
    (void)made;
}

}  // namespace tavik::fuzz

// Fontconfig's configuration lives until the process ends (Qt never calls FcFini) and loses its last pointer
// then: a leak by design of the libraries, not of ours. Only one file of a target includes this header.
// Visible whatever the build hides by default: the sanitizer runtime looks the function up by name.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
