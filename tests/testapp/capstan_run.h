/*
 * Drives the capstan test through the window's own buttons, as an operator would. The reference
 * run must finish before the verify button is enabled, and the stored results and the three labels
 * are then compared with the expected outcome.
 */
#pragma once
// Both runs of the capstan test, from RUN REFERENCE to the result, on a bench's Kestal.
#include "page_bench.h"

// `pass`: every axis is expected to pass.
inline void CapstanRun(PageBench& bench, bool pass)
{
    auto w = bench.Open("Bench Kestal", "bench-A");
    // A failing QVERIFY returns from this function only, so the calling test goes on unless it
    // checks for the failure itself.
    QVERIFY(w);
    QVERIFY(PageBench::Enter(*w, "Test Capstan"));
    w->form.startCapstanTest_button->click();
    QTRY_VERIFY_WITH_TIMEOUT(w->form.capstan_textBox->toPlainText().contains("Reference complete."),
                             300000);
    QVERIFY(!w->dispatcher().flags.capstanRefActive.load());
    QVERIFY(w->form.verifyCapstanTest_button->isEnabled());
    w->form.verifyCapstanTest_button->click();
    QTRY_VERIFY_WITH_TIMEOUT(
        w->form.capstan_textBox->toPlainText().contains("Capstan Test complete.."), 300000);
    QVERIFY(!w->dispatcher().flags.capstanRefActive.load());
    QVERIFY(!w->dispatcher().flags.capstanVerifyActive.load());
    QVERIFY(w->testResults->capstanMeasured);
    bool all = true;
    QString moved;
    for (int axis = 0; axis < 3; ++axis)
    {
        all = all && w->testResults->capstanPass[axis];
        moved += QString(" %1").arg(w->testResults->capstanEncoderChange[axis]);
    }
    // One failing axis makes the whole run a failure; the encoder changes go into the message.
    QVERIFY2(all == pass, qPrintable("rest positions moved" + moved));
    QCOMPARE(w->form.x_capstan_result->text() == "PASS" &&
                 w->form.y_capstan_result->text() == "PASS" &&
                 w->form.z_capstan_result->text() == "PASS",
             pass);
}
