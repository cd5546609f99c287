// qtVelgrinTest: the device test application.
#include "qtVelgrinTest.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    auto* app = new QApplication(argc, argv);
    setTestApplicationFont();
    auto* window = new qtVelgrinTest();
    window->setWindowTitle("Bravik Velgrin Test");
    window->show();
    const int result = app->exec();
    // The window goes first: Qt needs the application object to outlive every widget.
    delete window;
    delete app;
    return result;
}
