// qtVelgrinTest-screenshots: opens the test window as the program does, walks its tabs the way
// an operator would (Next through the user-mode tabs, then the tabs of manufacturing mode
// with the encoder test and of performance mode) and saves one picture of the window per tab
// into the folder given as the argument, printing each file's path. scripts/demo runs it
// where no display is available.
#include "qtVelgrinTest.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QThread>

#include <cstdio>

namespace
{

void settle(int ms)
{
    for (int i = 0; i < ms / 10; ++i)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
}

void shoot(qtVelgrinTest& window, const QString& folder, int& n)
{
    settle(1200); // the clock and the error display have run
    const QString title = window.form.tabWidget->tabText(window.form.tabWidget->currentIndex());
    QString file = QString("%1/%2-%3.png").arg(folder).arg(n++, 2, 10, QChar('0')).arg(title);
    file.replace(' ', '_');
    window.grab().save(file);
    std::printf("%s\n", QDir(file).absolutePath().toLocal8Bit().constData());
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString("screenshots");
    QDir().mkpath(folder);
    setTestApplicationFont();
    qtVelgrinTest window;
    window.setWindowTitle("Bravik Velgrin Test");
    window.show();
    int n = 0;
    shoot(window, folder, n);
    QTabWidget* tabs = window.form.tabWidget;
    while (tabs->currentIndex() < tabs->count() - 1)
    {
        window.gotoNextTab();
        shoot(window, folder, n);
    }
    // The other modes' pages: the flags as an accepted access code leaves them.
    tabs->setCurrentIndex(0);
    window.manufacturingMode = 1;
    window.encoderCheckMode = 1;
    window.rebuildTabs();
    for (const char* title :
         {"Calibration Details", "Encoder Test", "Test Friction", "Test Capstan", "Summary"})
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == title)
            {
                tabs->setCurrentIndex(i);
                shoot(window, folder, n);
            }
    tabs->setCurrentIndex(0);
    window.performanceMode = 1;
    window.rebuildTabs();
    tabs->setCurrentIndex(tabs->count() - 1);
    shoot(window, folder, n);
    return 0;
}
