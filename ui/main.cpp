/*
 * Runs the window until its event loop ends; an exception from building it is shown, and 0
 * returned regardless.
 */
#include "Application.h"
#include "SerialOs.h"
#include "WMain.h"

int main(int argc, char** argv)
{
    SerialOs::RestoreLinesOnTermination();
    KasetronApplication application(argc, argv);
    try {
        TMainWin window;
        window.show();
        application.exec();
    } catch (...) {
        application.ShowException(CurrentExceptionText());
    }
    return 0;
}
