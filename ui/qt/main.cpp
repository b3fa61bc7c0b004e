#include "Application.h"
#include "QtMainForm.h"
#include "SerialOs.h"

int main(int argc, char** argv)
{
    SerialOs::RestoreLinesOnTermination();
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
