#pragma once
// The test pages' GUI tests: a window on the offscreen platform against the real library, in
// a temporary configuration folder holding a simulated Kestal on the parallel port (the
// library's simulated EPP driver serves the model's arm preset and clocks the servo loop)
// and a null device, with the three access codes of the bench.
#include "qtVelgrinTest.h"
#include "qtVelgrinTest_pagestate.h"

#include "config/access_code.h"

#include <VelgrinIoLib42/VelgrinIoLib42.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <memory>

class PageBench
{
public:
    PageBench()
    {
        m_Config = m_Root.path() + "/config";
        QDir().mkpath(m_Config);
        QDir().mkpath(m_Root.path() + "/docs");
        QDir().mkpath(m_Root.path() + "/run");
        qputenv("VELGRIN_CONFIG_DIRECTORY", m_Config.toLocal8Bit());
        qputenv("XDG_DOCUMENTS_DIR", (m_Root.path() + "/docs").toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", (m_Root.path() + "/run").toLocal8Bit());
        qputenv("ZQV_ALLOW_NULL_VELGRIN", "1");
        const QString hardware = m_Root.path() + "/hardware.ini";
        std::ofstream(hardware.toStdString()) << "[epp]\nport = 1\nmodel = 5\n";
        qputenv("VELGRIN_SIMULATED_HARDWARE", hardware.toLocal8Bit());
        Write("Bench Kestal", "ModelType=KESTAL\nCardType=EPP\nChannel=0\nEPPDevice=1\n");
        Write("Null Arm", "ModelType=NULL\nCardType=NULL\nNominalMaxForce=3.300000\n");
        const QString codes = m_Root.path() + "/codes.conf";
        std::ofstream(codes.toStdString())
            << "testapp.manufacturing_code = " << HashAccessCode("bench-A", 20) << "\n"
            << "testapp.encoder_check_code = " << HashAccessCode("bench-B", 20) << "\n"
            << "testapp.performance_password = " << HashAccessCode("bench-P", 20) << "\n";
        qputenv("VELGRIN_INSTALLATION_SETTINGS", codes.toLocal8Bit());
        QDir::setCurrent(m_Root.path());
    }

    void Write(const QString& name, const char* text)
    {
        const std::string path = QString(m_Config + "/" + name + ".config").toStdString();
        std::ofstream(path) << text;
        QFile::setPermissions(QString::fromStdString(path),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // A window in the mode of `code` ("" for user mode) with `device` open and its tabs in.
    std::unique_ptr<qtVelgrinTest> Open(const QString& device, const QString& code = "")
    {
        auto w = std::make_unique<qtVelgrinTest>();
        w->show();
        if (!code.isEmpty())
        {
            w->form.manuf_radioButton->click();
            w->form.manuf_password->setText(code);
            QTest::keyClick(w->form.manuf_password, Qt::Key_Return);
        }
        const int entry = w->form.m_cmbVELGRIN->findText(device);
        if (entry < 0)
            return nullptr;
        w->form.m_cmbVELGRIN->setCurrentIndex(entry);
        w->form.tabWidget->setCurrentIndex(1);
        if (w->deviceHandle < 0)
        {
            qWarning("%s: %s", qPrintable(device),
                     qPrintable(w->form.textBrowser->toPlainText() +
                                w->form.error_browser->toPlainText()));
            return nullptr;
        }
        return w;
    }

    static bool Enter(qtVelgrinTest& w, const QString& title)
    {
        for (int i = 0; i < w.form.tabWidget->count(); ++i)
            if (w.form.tabWidget->tabText(i) == title)
            {
                w.form.tabWidget->setCurrentIndex(i);
                return true;
            }
        return false;
    }

    // The servo loop has brought the device's first readings: a page that reads the arm when
    // it starts (as an operator would, on a device that has been running) reads the arm, not
    // the zeros of a device no tick has updated yet.
    static bool Ticked(qtVelgrinTest& w)
    {
        return QTest::qWaitFor(
            [&]
            {
                long counts[6] = {};
                return get_encoder_values(w.deviceHandle, counts) == 0 &&
                       (counts[0] != 0 || counts[1] != 0 || counts[2] != 0);
            },
            10000);
    }

    // Every device request queued so far has run in a tick.
    static bool MailboxEmpty(qtVelgrinTest& w) { return w.dispatcher().Mailbox().Pending() == 0; }

    QString Root() const { return m_Root.path(); }

private:
    QTemporaryDir m_Root;
    QString m_Config;
};
