// A host that names no class of the libraries: it only asks the registry for
// the controls by class name. Linked with --as-needed, its link drops the two
// libraries; the registry must still find the controls.
#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <exception>

#include <tyr/ControlRegistry.h>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    try {
        for (const char* name : {"tyrImaging.tyrImageView", "TYRCAMCONTROLS.TYRCAMORA"}) {
            QWidget* control = tyr::ControlRegistry::create(name, &window);
            if (control == nullptr || control->parent() != &window) {
                std::printf("FAILED: %s made no control\n", name);
                return 1;
            }
            std::printf("%s: %s\n", name, control->metaObject()->className());
        }
        tyr::ControlRegistry::create("tyrImaging.NoSuchControl", &window);
        std::printf("FAILED: an unknown class name made a control\n");
        return 1;
    } catch (const std::exception& e) {
        std::printf("unknown name: %s\n", e.what());
    }
    return 0;
}
