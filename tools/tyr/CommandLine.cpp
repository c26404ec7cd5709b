/*
 * Wraps a QCommandLineParser for one command. parse() handles help, parse errors and a wrong count
 * of positional arguments, and returns the exit status for each; number() then checks one numeric
 * option. Errors go to stderr through message(), while help goes to stdout.
 */
#include "tools/tyr/CommandLine.h"

#include <cstdio>

#include "tools/tyr/ToolSupport.h"

namespace tyr::tool {

CommandLine::CommandLine(const QString& command, const QString& summary) : mCommand(command) {
    mParser.setApplicationDescription(summary);
    mParser.addHelpOption();
}

std::optional<int> CommandLine::parse(const QStringList& arguments, int positionalCount) {
    // The parser takes the first argument as the program: "tyr grab".
    QStringList line = arguments;
    if (!line.isEmpty()) line[0] = QStringLiteral("tyr ") + mCommand;
    // parse() returns false on an unknown option or a missing value instead of ending the program,
    // so the error can be reported in the tool's own one-line form.
    if (!mParser.parse(line)) {
        message(mCommand.toStdString() + ": " + mParser.errorText().toStdString());
        return kUsage;
    }
    if (mParser.isSet(QStringLiteral("help"))) {
        std::fputs(mParser.helpText().toLocal8Bit().constData(), stdout);
        return kDone;
    }
    const QStringList positional = mParser.positionalArguments();
    if (positional.size() != positionalCount) {
        message(mCommand.toStdString() + ": expected " + std::to_string(positionalCount) + " argument" +
                (positionalCount == 1 ? "" : "s") + ", got " + std::to_string(positional.size()) + " (tyr " +
                mCommand.toStdString() + " --help)");
        return kUsage;
    }
    return std::nullopt;
}

bool CommandLine::number(const QString& name, double minimum, double& value, bool orEqual) {
    // An option that was left out keeps the caller's default in value and counts as valid.
    if (!mParser.isSet(name)) return true;
    bool ok = false;
    const double v = mParser.value(name).toDouble(&ok);
    // The value must be above minimum (or equal to it with orEqual) and not above 1e9. The negated
    // comparison also turns down NaN. For example, minimum 0 without orEqual turns down "0" and
    // "-1" but takes "0.5".
    if (!ok || !(v > minimum || (orEqual && v == minimum)) || v > 1e9) {
        message(mCommand.toStdString() + ": " + (name.size() == 1 ? "-" : "--") + name.toStdString() +
                " takes a number " + (orEqual ? "of at least " : "above ") + QString::number(minimum).toStdString() +
                ", not \"" + mParser.value(name).toStdString() + "\"");
        return false;
    }
    value = v;
    return true;
}

} // namespace tyr::tool
