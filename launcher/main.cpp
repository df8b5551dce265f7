#include "entry.h"
#include "startup_guard.h"

int main(int argc, char* argv[])
{
    GuardStart();
    return LauncherMain(argc, argv);
}
