/*
 * Starts the example program. It reads an optional --source option and hands its value to
 * CameraSource. It then shows the switchboard window and runs the Qt event loop until the
 * application quits.
 */
#include <QApplication>
#include <QCommandLineParser>

#include "examples/ExampleSupport.h"
#include "examples/frmSwitchBoard.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(tyrSwitchBoard::kProgramTitle));

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption source(QStringLiteral("source"),
                                    QStringLiteral("The source every example opens: a slot number, testpattern, "
                                                   "a device's path, a video file, a folder or pattern of pictures, "
                                                   "or an RTSP or HTTP URL."),
                                    QStringLiteral("SOURCE"));
    parser.addOption(source);
    parser.process(app);
    if (parser.isSet(source)) {
        // Runs only when --source is given, and before the switchboard is constructed.
        tyrSwitchBoard::CameraSource(parser.value(source));
    }

    tyrSwitchBoard::frmSwitchBoard switchBoard;
    switchBoard.show();
    return app.exec();
}
