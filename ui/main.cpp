#include "Application.h"
#include "WMain.h"

int main(int argc, char** argv)
{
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
