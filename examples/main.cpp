#include <QApplication>

#include "examples/ExampleSupport.h"
#include "examples/frmSwitchBoard.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(tyrSwitchBoard::kProgramTitle));
    tyrSwitchBoard::frmSwitchBoard switchBoard;
    switchBoard.show();
    return app.exec();
}
