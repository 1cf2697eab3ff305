#pragma once

// The application object a target needs once some part it drives keeps a timer or posts events; made on
// the first input and kept for the whole run (no event loop runs here).
#include <QCoreApplication>

#include <string>

namespace tavik::fuzz {

// A target that lays out text makes a QGuiApplication instead (fuzz_gui_application.h).
template <typename Application = QCoreApplication>
void needApplication(const char* name) {
    static std::string program(name);
    static int argc = 1;
    static char* argv[] = {program.data(), nullptr};
    static Application* app = new Application(argc, argv);
    (void)app;
}

}  // namespace tavik::fuzz
