#include "shell/startup.h"

#include "platform/widgets/console.h"

#include <QApplication>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

int main(int argc, char* argv[])
{
    // The settings options need no display: handled before the application object exists.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Options print their answer: to the terminal they were typed in, also on Windows.
    if (!arguments.isEmpty())
        widgets::useParentConsole();
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (const std::optional<int> exitCode = runSettingsOption(arguments, out, err))
        return *exitCode;

    QApplication app(argc, argv);
    return runTarmelo(app);
}
