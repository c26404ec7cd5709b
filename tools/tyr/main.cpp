// tyr: the toolkit's cameras and sources from a shell, with no display.
#include <QCoreApplication>
#include <cstdio>
#include <cstring>

#include "tools/tyr/Commands.h"
#include "tools/tyr/ToolSupport.h"

namespace {

// The text goes to stderr with status kUsage when no command is given, and to stdout with status
// kDone when help is asked for; the exit statuses it names are kDone, kFailed and kUsage.
constexpr const char* kUsageText =
    "Usage: tyr COMMAND [options]\n"
    "\n"
    "Commands:\n"
    "  devices                                  list the capture devices and their formats\n"
    "  grab SOURCE -n N -o DIR [--format WxHxBITS]\n"
    "                                           write N frames as frame-0001.bmp, ... into DIR\n"
    "  record SOURCE -t SECONDS -o FILE [--fps N]\n"
    "                                           record a streaming capture into an AVI file\n"
    "  watch SOURCE [--zones FILE] [--clips DIR] [--exec PROGRAM] ...\n"
    "                                           report motion as JSON lines on stdout\n"
    "\n"
    "SOURCE is a slot number (0 to 9), \"testpattern\", a device path, a video file, a folder\n"
    "or pattern of pictures, or a URL. \"tyr COMMAND --help\" tells more.\n"
    "Exit status: 0 when everything was done, 1 on a failure, 2 for a wrong command line.\n";

// Qt's own notes (a missing runtime folder and the like) would mix with the
// command's one-line errors; TYR_VERBOSE=1 shows them.
void quietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    // Fatal and critical messages always pass; the rest only when TYR_VERBOSE reads as a non-zero
    // integer, so an unset or non-numeric value keeps them hidden.
    if (type == QtFatalMsg || type == QtCriticalMsg || qEnvironmentVariableIntValue("TYR_VERBOSE") != 0)
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char* argv[]) {
    // Installed before QCoreApplication is built, so notes Qt writes while the application starts
    // up are filtered too.
    qInstallMessageHandler(quietQtMessages);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tyr"));
    QStringList arguments = QCoreApplication::arguments();
    // The program name comes first in arguments(); without it the command is at the head, and each
    // run function gets the list still starting with its command's name.
    arguments.removeFirst();
    if (arguments.isEmpty()) {
        std::fputs(kUsageText, stderr);
        return tyr::tool::kUsage;
    }
    const QString command = arguments.first();
    if (command == QLatin1String("--help") || command == QLatin1String("-h") || command == QLatin1String("help")) {
        std::fputs(kUsageText, stdout);
        return tyr::tool::kDone;
    }
    if (command == QLatin1String("--version")) {
        std::printf("tyr %s\n", TYR_VERSION);
        return tyr::tool::kDone;
    }
    // Names match exactly and case-sensitively, so "Devices" or "WATCH" falls through to the
    // message below and exits with kUsage.
    if (command == QLatin1String("devices")) return tyr::tool::runDevices(arguments);
    if (command == QLatin1String("grab")) return tyr::tool::runGrab(arguments);
    if (command == QLatin1String("record")) return tyr::tool::runRecord(arguments);
    if (command == QLatin1String("watch")) return tyr::tool::runWatch(arguments);
    tyr::tool::message("no command \"" + command.toStdString() + "\" (tyr --help)");
    return tyr::tool::kUsage;
}
