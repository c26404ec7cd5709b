#pragma once
// The commands of `tyr`. Each takes the command line without the program's
// name (its first element is the command) and returns the exit status.
#include <QStringList>

namespace tyr::tool {

int runDevices(const QStringList& arguments);
int runGrab(const QStringList& arguments);
int runRecord(const QStringList& arguments);
int runWatch(const QStringList& arguments);

} // namespace tyr::tool
