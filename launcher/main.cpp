/*
 * Prepares start-up before the toolkit exists, then runs the launcher.
 */
#include "entry.h"
#include "startup.h"

int main(int argc, char* argv[])
{
    quibrel::Startup startup = quibrel::PrepareStartup(argc, argv);
    return LauncherMain(startup);
}
