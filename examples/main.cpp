#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>

#include "examples/ExampleSupport.h"
#include "examples/frmSwitchBoard.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(tyrSwitchBoard::kProgramTitle));

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption source(QStringLiteral("source"),
                                    QStringLiteral("The source every example opens: a slot number, testpattern or "
                                                   "a device's path."),
                                    QStringLiteral("SOURCE"));
    parser.addOption(source);
    parser.process(app);
    if (parser.isSet(source)) {
        const QString text = parser.value(source);
        if (!tyrSwitchBoard::SlotOfSource(text)) {
            std::fprintf(stderr, "tyrSwitchBoard: no device slot is known as \"%s\"\n", text.toLocal8Bit().constData());
            return 2;
        }
        tyrSwitchBoard::CameraSource(text);
    }

    tyrSwitchBoard::frmSwitchBoard switchBoard;
    switchBoard.show();
    return app.exec();
}
