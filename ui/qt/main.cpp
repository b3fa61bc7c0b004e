#include "Application.h"
#include "ProcessExit.h"
#include "QtMainForm.h"

// Before Qt starts its threads. Qt itself ends the program with exit() when its X server has
// gone, in the middle of an upgrade as anywhere: the port is put back then as on a signal.
int main(int argc, char** argv)
{
    RunCleanupsOnEveryExit();
    KasetronApplication application(argc, argv);
    try {
        QtMainForm window;
        window.show();
        application.exec();
    } catch (...) {
        application.ShowException(CurrentExceptionText());
    }
    return 0;
}
