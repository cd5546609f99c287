/*
 * Implements the steps device models share between a connection and the data record. On the input
 * side, counter changes are summed into totals, counts become joint angles, and stored motor
 * angles feed the velocity filter. On the output side, voltages or torques are saturated, turned
 * into DAC counts, checked against the temperature model and sent as six words. The steps call one
 * another through the virtual operations, so a model can replace a stage, and they pass values on
 * through the record, which makes their order matter.
 */
#include "devices/haptic_device.h"

#include <VelgrinIoLib42/velgrin_calibration.h>
#include <VelgrinIoLib42/velgrin_connection.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/diagnostic_log.h"
#include "base/library_clock.h"
#include "base/status_codes.h"
#include "connections/connection_factory.h"
#include "devices/kinematics.h"
#include "devices/motor_temperature.h"

namespace
{

constexpr int kReadyTimeoutMs = 3000;
constexpr uint16_t kDACZero = 32768;

} // namespace

// A word w stands for w - 32768, so 33768 (+1000) becomes 31768 (-1000), and the zero word 32768
// maps to itself.
uint16_t NegateDACWord(uint16_t word)
{
    // 65536 - word, except that word 0 (-32768) would come back as itself.
    return word == 0 ? uint16_t{65535} : static_cast<uint16_t>(65536u - word);
}

int32_t TorqueToDACCount(double torque, double dacPerTorque)
{
    // The half is added whatever the sign, and the cast below truncates toward zero: 2.6 gives 3,
    // while -2.6 gives -2.
    double count = torque * dacPerTorque + 0.5;
    // Must come before the clamp, which does not remove a NaN; converting one to an integer is
    // undefined.
    if (!std::isfinite(count))
    {
        return 0;
    }
    constexpr double kLow = static_cast<double>(std::numeric_limits<int32_t>::min());
    constexpr double kHigh = static_cast<double>(std::numeric_limits<int32_t>::max());
    return static_cast<int32_t>(std::clamp(count, kLow, kHigh));
}

// Only the pointers are kept, so the record and the name string must outlive the device.
CHapticDevice::CHapticDevice(_VELGRIN_DEVICE_DATA* data, const char* deviceName)
    : m_DeviceName(deviceName), m_Data(data), m_Connection(nullptr), m_Calibration(nullptr)
{
}

// Releases nothing itself; an owned connection has to go through DeleteOwnedConnection before this
// point.
CHapticDevice::~CHapticDevice() = default;

int CHapticDevice::GetCalibrationStatus(int&)
{
    return 0;
}

int CHapticDevice::UpdateCalibration()
{
    return 0;
}

int CHapticDevice::ReservedOperation()
{
    return 0;
}

// Uses the card type in the record, not the argument of CreateConnectionFor, so the two have to
// agree for the codes to be translated for the right link.
int CHapticDevice::Translate(int connectionResult) const
{
    return TranslateConnectionError(m_Data->ConnectionConfig.CardType, connectionResult);
}

int CHapticDevice::CreateConnectionFor(int cardType)
{
    ConnectionKind kind;
    bool twoBoards = false;
    switch (cardType)
    {
    case 1:
        kind = ConnectionKind::EPP;
        break;
    case 2:
        kind = ConnectionKind::DoubleEPP;
        twoBoards = true;
        break;
    case 3:
        // Card type 3 uses two boards only for model type 4, and only two-board links are given
        // the pinch type below.
        twoBoards = m_Data->ModelType == 4;
        kind = twoBoards ? ConnectionKind::Double1394 : ConnectionKind::IEEE1394;
        break;
    case 5:
        kind = ConnectionKind::LAN;
        break;
    default:
        // Returns before the existing connection is deleted, so an unknown card type leaves it in
        // place.
        return kVelgrinNoDeviceModel;
    }
    DeleteOwnedConnection();
    m_Connection = CreateLinkConnection(kind, *m_Data);
    if (m_Connection == nullptr)
    {
        return kVelgrinNoDeviceModel;
    }
    // The model and pinch types are set before AllocateConnection runs, so they are available to
    // it.
    m_Connection->m_ModelType = m_Data->ModelType;
    if (twoBoards)
    {
        m_Connection->m_PinchType = static_cast<int32_t>(m_Data->PinchType);
    }
    // If allocation fails, the object still stays in m_Connection; only the returned status tells
    // the caller.
    return Translate(m_Connection->AllocateConnection());
}

void CHapticDevice::DeleteOwnedConnection()
{
    if (m_Connection != nullptr)
    {
        m_Connection->DeleteConnection();
        delete m_Connection;
        // Clearing the pointer makes a second call do nothing and lets the null checks elsewhere
        // see that the link is gone.
        m_Connection = nullptr;
    }
}

int CHapticDevice::ExchangeThroughConnection(int arg, int type, int failedCode)
{
    CIOConnection* io = m_Connection ? m_Connection->GetIOConnection() : nullptr;
    if (io == nullptr)
    {
        return Translate(kConnCommFailed);
    }
    // The exchange reports only success or failure, so the caller chooses the status code that a
    // failure becomes.
    return io->ReadWriteVELGRINData(arg, type) ? kVelgrinOk : failedCode;
}

int CHapticDevice::PassSwitchRead(int result) const
{
    // A link that cannot read the switch answers a negative code; that is no press.
    return result < 0 ? 0 : result;
}

void CHapticDevice::UnwrapEncoderCounts(const int16_t counts[6], int axes)
{
    for (int i = 0; i < axes; ++i)
    {
        // The change of a 16-bit counter, whichever way it wrapped.
        int16_t step = static_cast<int16_t>(static_cast<uint16_t>(
            static_cast<uint16_t>(counts[i]) - static_cast<uint16_t>(m_Data->LastRawEncoder[i])));
        // Added as unsigned so that a total passing the int range wraps instead of overflowing a
        // signed integer.
        m_Data->EncoderTotal[i] = static_cast<int32_t>(
            static_cast<uint32_t>(m_Data->EncoderTotal[i]) + static_cast<uint32_t>(step));
        m_Data->LastRawEncoder[i] = counts[i];
    }
}

int CHapticDevice::WaitUntilReady(bool wait)
{
    if (IsNullModel())
    {
        return 0;
    }
    if (m_Connection == nullptr)
    {
        return 1;
    }
    DeviceWaitTimeout timeout(kReadyTimeoutMs);
    bool ready;
    for (;;)
    {
        // Only a status read after a successful exchange can make the device ready.
        ready = ExchangeData(1, 0) == kVelgrinOk && m_Connection->GetDeviceStatus() == kConnOk;
        // Tested after the exchange, so there is at least one attempt even without waiting, and a
        // last attempt that succeeds late still counts as ready.
        if (ready || !wait || timeout.Expired())
        {
            break;
        }
    }
    return ready ? 0 : 1;
}

int CHapticDevice::CalculateJointAnglesCommon(const int32_t counts[6], double angles[6], bool store)
{
    double local[6];
    // With store set, the motor angles land in the record, where UpdateJointVelocityCommon later
    // reads them. Without it, a trial calculation leaves MotorAngle untouched.
    double* motor = store ? m_Data->MotorAngle : local;
    for (int i = 0; i < 6; ++i)
    {
        motor[i] = counts[i] * m_Data->RadiansPerCount[i];
    }
    EncodersToJointAngles(angles, m_Data->ResetAngle, motor, m_Data->Reduction, *m_Data);
    return 0;
}

int CHapticDevice::CalculateEncodersCommon(const double angles[6], int32_t counts[6])
{
    // Zeroed so that an element the conversion does not write is rounded as zero rather than as
    // garbage.
    double motor[6] = {};
    JointAnglesToEncoderValues(motor, m_Data->ResetAngle, angles, m_Data->Reduction, *m_Data);
    RoundEncoderCounts(motor, m_Data->RadiansPerCount, counts);
    return 0;
}

int CHapticDevice::UpdateJointVelocityCommon()
{
    // The filter has to run first, because the scaling reads its FilteredVelocity.
    FilterJointVelocities(*m_Data, m_Data->MotorAngle, m_Data->VelocityFilter,
                          m_Data->PrevMotorAngle);
    ScaleJointVelocities(m_Data->JointVelocity, m_Data->VelocityFilter.FilteredVelocity,
                         m_Data->Reduction, *m_Data);
    return 0;
}

int CHapticDevice::CheckVelocityLimitCommon()
{
    const double* v = m_Data->EndpointVelocity;
    double s = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    // Equality passes: with the default limit, (800, 800, 400) sums to exactly 1,440,000 and is
    // accepted. The limit takes effect only once UpdateCount reaches 101.
    if (s > m_Data->MaxVelocitySquared && m_Data->UpdateCount > 100)
    {
        return kVelgrinVelocityLimit;
    }
    return 0;
}

int CHapticDevice::CalculateMotorTorquesCommon(const double joint[6], double motor[6])
{
    const double* r = m_Data->Reduction;
    // Without gimbal motors, elements 3 to 5 of the output are left as the caller had them.
    int motors = m_Data->HasGimbalMotors ? 6 : 3;
    for (int i = 0; i < motors; ++i)
    {
        motor[i] = r[i] * joint[i];
    }
    // The second motor also carries the third joint's torque through the coupling.
    motor[1] -= m_Data->CoupledThirdJoint ? r[3] * motor[2] : motor[2];
    return 0;
}

int CHapticDevice::CommandMotorVoltagesCommon(const double volts[6], double applied[6])
{
    // The command path ends at the link; the null device has none and no motors to guard.
    if (IsNullModel())
    {
        return 0;
    }
    // Keeps the loops inside the six-element arrays whatever count the model returns.
    int motors = std::clamp(GetNumMotors(), 0, 6);
    const MotorTable& table = m_Data->MotorTable;
    for (int i = 0; i < motors; ++i)
    {
        // Inverts the later torque-to-count step: input 1 with scale 0.5 is 16383.5 counts,
        // divided here by counts per torque.
        m_Data->MotorTorque[i] = volts[i] * m_Data->VoltageScale * 32767.0 / table.DACPerTorque[i];
    }
    int saturated = ApplyMotorSaturation();
    if (saturated != 0)
    {
        // Leaves before applied is written and before anything is sent.
        return saturated;
    }
    for (int i = 0; i < motors; ++i)
    {
        // The voltage that the 12-bit word reaching the board stands for: the count held
        // in the 16-bit range as the word is, its low four bits dropped.
        double product = m_Data->MotorTorque[i] * table.DACPerTorque[i];
        int32_t w = std::isfinite(product)
                        ? static_cast<int32_t>(std::clamp(std::trunc(product), -32768.0, 32767.0))
                        : 0;
        // Continuing that example, 16383 becomes 49151, masking gives 49136, and the signed count
        // is 16368, so about 0.999 is reported as applied.
        int32_t received = static_cast<int32_t>(static_cast<uint32_t>(w + 32768) & 0xFFF0u) - 32768;
        double scale = m_Data->VoltageScale;
        applied[i] = scale != 0.0 ? received / 32767.0 / scale : 0.0;
    }
    // Passes false because the torques were already saturated above.
    return CommandMotorDACValues(false);
}

int CHapticDevice::CommandMotorDACValuesCommon(bool saturate)
{
    if (IsNullModel())
    {
        return 0;
    }
    if (saturate)
    {
        int saturated = ApplyMotorSaturation();
        if (saturated != 0)
        {
            return saturated;
        }
    }
    int motors = std::clamp(GetNumMotors(), 0, 6);
    // All motors are checked before any count is written, so one bad product zeroes every output.
    bool finite = true;
    for (int i = 0; i < motors; ++i)
    {
        finite =
            finite && std::isfinite(m_Data->MotorTorque[i] * m_Data->MotorTable.DACPerTorque[i]);
    }
    for (int i = 0; i < motors; ++i)
    {
        // A torque that is not a number says nothing about any motor: all get zero output.
        m_Data->MotorDAC[i] =
            finite ? TorqueToDACCount(m_Data->MotorTorque[i], m_Data->MotorTable.DACPerTorque[i])
                   : 0;
    }
    return WriteMotorDACValues();
}

int CHapticDevice::WriteMotorDACValuesCommon()
{
    if (IsNullModel())
    {
        return 0;
    }
    int motors = std::clamp(GetNumMotors(), 0, 6);
    // A count the DAC cannot output would heat the modelled winding by its square.
    for (int i = 0; i < motors; ++i)
    {
        // The clamp also keeps the later offset of 32768 within an unsigned 16-bit word.
        m_Data->MotorDAC[i] = std::clamp(m_Data->MotorDAC[i], kDACCountMin, kDACCountMax);
    }
    if (m_Data->TempCheckEnabled)
    {
        bool recovery = false;
        // A previous call stopped on heat. The flag is dropped and the saved temperatures are
        // reloaded before the model advances, so the recovery starts from the stored state.
        if (m_Data->MotorsTooWarm)
        {
            m_Data->MotorsTooWarm = 0;
            ReadTemperatureFile(m_Data->MotorThermalState, m_DeviceName);
            recovery = true;
        }
        int step = UpdateMotorTemperature();
        // Checked only on a recovery and after the update, so it judges the temperatures including
        // this step.
        bool stillWarm = recovery && AreMotorsStillTooWarm(*m_Data, motors);
        if (step < 0 || stillWarm)
        {
            // Saved here so that the next call's recovery has these temperatures to read back.
            WriteTemperatureFile(m_Data->MotorThermalState, m_DeviceName);
            if (motors == 2)
            {
                WriteToLogFile("Detected Motor Too Warm error, DAC = %d, %d\n", m_Data->MotorDAC[0],
                               m_Data->MotorDAC[1]);
            }
            else
            {
                WriteToLogFile("Detected Motor Too Warm error, DAC = %d, %d, %d\n",
                               m_Data->MotorDAC[0], m_Data->MotorDAC[1], m_Data->MotorDAC[2]);
            }
            // Raising the flag again sends the next call through recovery; returning here means
            // this call's DAC words are not sent.
            m_Data->MotorsTooWarm = 1;
            return kVelgrinMotorsTooWarm;
        }
    }
    uint16_t words[6];
    for (int i = 0; i < 6; ++i)
    {
        // Counts -32768, 0 and 32767 become words 0, 32768 and 65535. Slots beyond the motor count
        // get zero output, so all six words are defined.
        words[i] = i < motors ? static_cast<uint16_t>(m_Data->MotorDAC[i] + 32768) : kDACZero;
    }
    return SendDACValues(words);
}

int CHapticDevice::ApplyMotorSaturationCommon()
{
    MotorTable& table = m_Data->MotorTable;
    // A budget of -1 selects per-joint limits; any other value selects the vector form with that
    // budget. The two helpers take the limits in opposite order: saturation first here, hard limit
    // first below.
    if (table.DACBudget == -1)
    {
        return LimitJointTorques(*m_Data, m_Data->MotorTorque, table.TorqueSaturation,
                                 table.TorqueHardLimit);
    }
    return SaturateForceVector(table.TorqueHardLimit, table.TorqueSaturation, m_Data->MotorTorque,
                               table.DACPerTorque, table.DACBudget);
}
