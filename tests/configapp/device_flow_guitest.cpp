// From the configuration utility to a device: a device added in the dialog (Add, a name,
// Tabrel, parallel port 1, Apply) is opened by its name through the device library on the
// simulated parallel port, whose driver then clocks its servo loop.
#include "dlg_velgrin_config.h"
#include "scripted_prompts.h"

#include <VelgrinIoLib42/VelgrinIoLib42.h>
#include <VelgrinIoLib42/servo_loop.h>

#include <QComboBox>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

namespace
{

// Searches all descendants for an object of type T with this name. A miss ends the whole test
// program through qFatal, so callers use the result without a null check.
template <typename T> T* child(QObject& parent, const char* name)
{
    T* w = parent.findChild<T*>(name);
    if (!w)
        qFatal("no widget %s", name);
    return w;
}

// Picks an entry by its text, so the test does not depend on the order of the rows. findText gives
// -1 for a missing text, and the test then ends at once instead of clearing the combo box.
void choose(DlgVelgrinConfig& d, const char* combo, const QString& text)
{
    auto* c = child<QComboBox>(d, combo);
    const int row = c->findText(text);
    if (row < 0)
        qFatal("%s has no entry %s", combo, qPrintable(text));
    c->setCurrentIndex(row);
}

// Shared by the test and the servo loop's callback. handle is set before the loop starts and just
// read afterwards; the counters change while the test polls them, hence the atomics.
struct Servo
{
    int handle = -1;
    std::atomic<int> ticks{0};
    std::atomic<int> good{0};
};

// Counts calls and successful updates apart, so the failure message can tell a loop that did not
// run (0 of 0 ticks) from one whose updates failed (0 of 5000).
int ServoTick(void* user)
{
    auto* s = static_cast<Servo*>(user);
    ++s->ticks;
    if (update_velgrin(s->handle) == 0)
        ++s->good;
    return 0;
}

} // namespace

class DeviceFlowTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir configDir;

private slots:
    void initTestCase()
    {
        QVERIFY(configDir.isValid());
        qputenv("VELGRIN_CONFIG_DIRECTORY", configDir.path().toLocal8Bit());
        // The servo loop's lock file goes here too, away from tests running in parallel.
        qputenv("XDG_RUNTIME_DIR", configDir.path().toLocal8Bit());
        const QString hardware = configDir.path() + "/hardware.ini";
        QFile f(hardware);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // "LPT 1" of the dialog is the driver's first port, 0.
        f.write("# a Tabrel on LPT 1\n[epp]\nport = 0\nmodel = 3\n");
        f.close();
        qputenv("VELGRIN_SIMULATED_HARDWARE", hardware.toLocal8Bit());
        setConfigUtilityFont();
    }

    void aDeviceAddedInTheDialogOpensThroughTheLibrary()
    {
        {
            // The dialog lives in this inner block and is gone before the library opens the
            // device, so the settings can reach the library just through the file.
            ScriptedPrompts prompts;
            DlgVelgrinConfig d({}, &prompts);
            d.show();
            child<QListWidget>(d, "listWidget_content")->setCurrentRow(0);
            prompts.texts = {"Bench Arm"};
            QTest::mouseClick(child<QPushButton>(d, "push_cfg_add"), Qt::LeftButton);
            QCOMPARE(child<QComboBox>(d, "combo_cfg_Name")->currentText(), QString("Bench Arm"));
            choose(d, "combo_cfg_Model", "Tabrel");
            choose(d, "combo_cfg_Interface", "Parallel port");
            choose(d, "combo_cfg_Adapter", "LPT 1");
            const QString dir = qEnvironmentVariable("VELGRIN_SCREENSHOT_DIR");
            if (!dir.isEmpty())
                d.grab().save(dir + "/config-hardware-tabrel.png");
            QTest::mouseClick(child<QPushButton>(d, "push_Apply"), Qt::LeftButton);
            QVERIFY(QFile::exists(configDir.path() + "/Bench Arm.config"));
        }

        Servo servo;
        servo.handle = init_velgrin("Bench Arm");
        QVERIFY2(servo.handle >= 0, qPrintable(QString::number(servo.handle)));
        QCOMPARE(createServoLoop(), 0);
        QCOMPARE(startServoLoop(ServoTick, &servo), 0);
        // The result is kept and checked after the loop is destroyed: a failing QVERIFY2 returns
        // at once, and servo, a local that the callback writes to, must outlive the loop.
        const bool driven = QTest::qWaitFor([&] { return servo.good >= 100; }, 10000);
        stopServoLoop();
        destroyServoLoop();
        QVERIFY2(driven, qPrintable(QString("%1 good updates of %2 ticks")
                                        .arg(servo.good.load())
                                        .arg(servo.ticks.load())));
        QCOMPARE(disable_velgrin(servo.handle), 0);
    }
};

QTEST_MAIN(DeviceFlowTest)
#include "device_flow_guitest.moc"
