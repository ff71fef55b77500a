// Kestrano's entry point: the application object runs the main dialog on the Qt window system.
#include <langinfo.h>

#include <clocale>
#include <cstring>

#include "app/kestrano_app.h"
#include "platform/qt/qt.h"
#include "res/resource.h"

namespace {

CKestranoApp theApp;

// Texts are bytes in the locale's code page. A locale that names no character set at all (C, POSIX)
// would leave every Chinese text unshowable, so it is taken as UTF-8, as Qt takes it.
void SetCharacterTypeFromEnvironment() {
    if (!std::setlocale(LC_CTYPE, "") || std::strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
}

}  // namespace

int main(int /*argc*/, char** argv) {
    SetCharacterTypeFromEnvironment();
    AfxSetResourceModule(&KestranoResources());
    QtPlatform windowSystem(argv[0]);
    return AfxWinMain(theApp);
}
