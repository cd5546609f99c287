// The "Test Forces" page: six sliders give the DAC words the servo tick commands on its
// default path, the display shows the words and the stylus force they make, and in a
// manufacturing run each motor is marked once it was driven both ways. The Box Test tab's
// force bars and PASS mark live here too.
#include "qtVelgrinHapticRenderer.h"
#include "qtVelgrinTest.h"
#include "qtVelgrinTest_pagestate.h"

#include <VelgrinIoLib42/VelgrinIoLib42.h>

namespace
{

std::array<QSlider*, 6> Sliders(const Ui_qtVelgrinTestClass& f)
{
    return {f.slider_X, f.slider_Y, f.slider_Z, f.slider_TX, f.slider_TY, f.slider_TZ};
}

std::array<QLabel*, 6> DacLabels(const Ui_qtVelgrinTestClass& f)
{
    return {f.force_x, f.force_y, f.force_z, f.force_gx, f.force_gy, f.force_gz};
}

} // namespace

void qtVelgrinTest::onTestForcesTab()
{
    PageState& p = *pageState;
    for (float& t : p.normalizedTemperatures)
        t = 0.0f;
    requestDeviceChange(ForcesRequest(testapp::DeviceRequestKind::EnableForces, deviceHandle));
    // The tab change turns forces off again after this; the first slider move turns them on.
    p.sliderForcesEnabled = false;
    forceDisplayTimer->start(1000);
    if (manufacturingMode)
        forcePassTimer->start(100);

    const CVELGRINDevice* record = selectedRecord();
    const bool sixDof = record != nullptr && record->ModelType == kModelVantor6DOF;
    for (QWidget* w : std::initializer_list<QWidget*>{
             form.slider_TX, form.slider_TY, form.slider_TZ, form.label_Tx, form.label_Ty,
             form.label_Tz,  form.force_gx,  form.force_gy,  form.force_gz, form.temp_TX,
             form.temp_TY,   form.temp_TZ,   form.label_51,  form.label_52, form.label_53,
             form.RB_FGX_P,  form.RB_FGY_P,  form.RB_FGZ_P,  form.RB_FGX_F, form.RB_FGY_F,
             form.RB_FGZ_F})
        w->setVisible(sixDof);
}

void qtVelgrinTest::onForceSlidersChange()
{
    PageState& p = *pageState;
    // Once per visit: the tick runs the enable, and a slider drag must not queue one per step.
    if (!p.sliderForcesEnabled)
    {
        requestDeviceChange(ForcesRequest(testapp::DeviceRequestKind::EnableForces, deviceHandle));
        p.sliderForcesEnabled = true;
    }
    std::array<int, 6> values{};
    const std::array<QSlider*, 6> sliders = Sliders(form);
    for (int i = 0; i < 6; ++i)
        values[i] = sliders[i]->value();
    const CVELGRINDevice* record = selectedRecord();
    const DacWords words = sliderDacWords(values, record != nullptr ? record->ModelType : 0);
    std::lock_guard<std::mutex> guard(m_Dispatcher.DataLock());
    for (int i = 0; i < 6; ++i)
        m_Dispatcher.Exchange().sliderDacValues[i] = words[i];
}

void qtVelgrinTest::onClickResetForces()
{
    for (QSlider* s : Sliders(form))
        s->setValue(0);
}

void qtVelgrinTest::updateForceDisplay()
{
    const CVELGRINDevice* record = selectedRecord();
    const int model = record != nullptr ? record->ModelType : 0;
    const std::array<double, 4> reductions =
        record != nullptr ? std::array<double, 4>{record->Reduction1, record->Reduction2,
                                                  record->Reduction3, record->Reduction4}
                          : std::array<double, 4>{};
    const ForceConversion conversion =
        forceConversionFor(model, get_velgrin_model_type(deviceHandle), reductions);

    DacWords dac{};
    {
        std::lock_guard<std::mutex> guard(m_Dispatcher.DataLock());
        for (int i = 0; i < 6; ++i)
            dac[i] = m_Dispatcher.Exchange().sliderDacValues[i];
    }
    ForceSolution solution;
    double jacobian[6][6] = {};
    if (get_velgrin_jacobian(deviceHandle, jacobian) == 0)
        solution = forceFromJacobian(jacobian, jointTorques(dac, conversion));

    const std::array<QLabel*, 6> labels = DacLabels(form);
    for (int i = 0; i < 6; ++i)
        labels[i]->setText(QString::number(dac[i]));
    form.force_label->setText(QString::fromStdString(forceLabelText(solution)));

    long counts[6] = {0, 0, 0, 0, 0, 0};
    get_encoder_values(deviceHandle, counts);
    float pos[3] = {0, 0, 0};
    get_velgrin_pos(deviceHandle, pos);
    QLabel* const countLabels[3] = {form.label_103, form.label_104, form.label_105};
    QLabel* const posLabels[3] = {form.label_106, form.label_107, form.label_108};
    for (int i = 0; i < 3; ++i)
    {
        countLabels[i]->setText(QString::number(counts[i]));
        posLabels[i]->setText(QString::number(static_cast<double>(pos[i])));
    }
}

void qtVelgrinTest::checkForcePass()
{
    PageState& p = *pageState;
    std::array<float, 6> shown{};
    const std::array<QLabel*, 6> labels = DacLabels(form);
    for (int i = 0; i < 6; ++i)
        shown[i] = labels[i]->text().toFloat();
    p.forcePass.update(shown);

    const CVELGRINDevice* record = selectedRecord();
    const int model = record != nullptr ? record->ModelType : 0;
    p.forcePass.store(*testResults, model);
    const std::array<QSlider*, 6> sliders = Sliders(form);
    for (int i = 0; i < ForcePassTracker::motorCount(model); ++i)
        sliders[i]->setStyleSheet(p.forcePass.pass(i) ? kGreenStyle : kPinkStyle);

    QRadioButton* const manual[6] = {form.RB_FX_P,  form.RB_FY_P,  form.RB_FZ_P,
                                     form.RB_FGX_P, form.RB_FGY_P, form.RB_FGZ_P};
    for (int i = 0; i < ForcePassTracker::motorCount(model); ++i)
        testResults->forceManualPass[i] = manual[i]->isChecked();
}

void qtVelgrinTest::forceProgressUpdate()
{
    const float maxForce = get_velgrin_nominal_max_force(deviceHandle);
    const BoxState box = pageState->laws.boxState();
    QProgressBar* const bars[3] = {form.xForceBar, form.yForceBar, form.zForceBar};
    QLabel* const texts[3] = {form.x_force, form.y_force, form.z_force};
    for (int i = 0; i < 3; ++i)
    {
        bars[i]->setValue(boxForceBarValue(box.boxForce[i], maxForce));
        texts[i]->setText(QString::fromStdString(boxForceText(box.boxForce[i])));
    }
    // The box view raises its flags in a manufacturing run only; without a view the law's
    // counters, which are the ones the view shows, are judged the same way.
    const bool allWalls = boxView != nullptr
                              ? boxView->allWalls()
                              : manufacturingMode && boxAllWallsDone(box.wallCounters);
    form.boxTest_status->setText(allWalls ? "PASS" : "");
    form.boxTest_status->setStyleSheet(allWalls ? kGreenStyle : kPinkStyle);
    testResults->boxPass = allWalls;
}
