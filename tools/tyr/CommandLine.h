#pragma once
// A command's options: parsed without leaving the program, so that a wrong
// command line ends with one line on stderr and the usage status.
#include <QCommandLineParser>
#include <optional>
#include <string>

namespace tyr::tool {

class CommandLine {
public:
    /// `summary` heads the help; `positional` names the arguments ("SOURCE").
    CommandLine(const QString& command, const QString& summary);
    QCommandLineParser& parser() { return mParser; }
    /// Parses `arguments`; empty when the command goes on, else the exit
    /// status (help printed, or a wrong command line reported).
    std::optional<int> parse(const QStringList& arguments, int positionalCount);
    /// A number option: false (after reporting it) when it is not a number
    /// above `minimum` (or equal to it, when `orEqual`).
    bool number(const QString& name, double minimum, double& value, bool orEqual = false);

private:
    QString mCommand;
    QCommandLineParser mParser;
};

} // namespace tyr::tool
