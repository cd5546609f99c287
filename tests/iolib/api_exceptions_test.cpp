// No exception leaves the C interface: a device whose link throws answers the call's error,
// the failure is logged once, and the process and the device carry on.
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include <VelgrinIoLib42/VelgrinIoLib42.h>

#include "api_fixture.h"
#include "base/call_guard.h"
#include "connections/connection_factory.h"
#include "support/captured_log.h"
#include "support/fake_connection.h"

namespace
{

// Each throwing value takes a different way through the guard: an ordinary std::exception,
// bad_alloc with its own result, and a type outside the std::exception family.
enum class Throw
{
    Nothing,
    Runtime,
    NoMemory,
    Other,
};

// The scripted link, throwing from its exchange while `s_Throw` says so.
class ThrowingConnection : public FakeConnection
{
public:
    using FakeConnection::FakeConnection;
    bool ReadWriteVELGRINData(int arg, int kind) override
    {
        switch (s_Throw)
        {
        case Throw::Runtime:
            throw std::runtime_error("link torn down");
        case Throw::NoMemory:
            throw std::bad_alloc();
        case Throw::Other:
            // An int has no what() text, so the log can only say "unknown exception".
            throw 42;
        case Throw::Nothing:
            break;
        }
        return FakeConnection::ReadWriteVELGRINData(arg, kind);
    }
    // Static because the library creates the link through MakeLink and the test holds no pointer
    // to it. Every instance shares the value, so a test can switch the throwing on and off while
    // the device is open.
    static inline Throw s_Throw = Throw::Nothing;
};

class ThrowingArm : public ConfigDirTest
{
protected:
    // Passed as a plain function pointer, so it can only be steered through static members such as
    // s_FailCreation.
    static CIOConnection* MakeLink(_VELGRIN_DEVICE_DATA& data)
    {
        if (s_FailCreation)
            throw std::bad_alloc();
        auto* link = new ThrowingConnection(&data.ConnectionConfig);
        link->QueueInput(FakeConnection::HealthyInput());
        return link;
    }

    void SetUp() override
    {
        ConfigDirTest::SetUp();
        // Statics outlive a test, so both switches are reset before each one.
        ThrowingConnection::s_Throw = Throw::Nothing;
        s_FailCreation = false;
        // The maker is replaced for the whole process; the previous one is kept so that TearDown
        // can put it back.
        m_Previous = SetConnectionMaker(ConnectionKind::EPP, &MakeLink);
        WriteConfig("Arm", "ModelType=A\nCardType=EPP\nL1=139.700000\nL2=139.700000\n"
                           "Gimbal=0\nEPPDevice=0\n");
    }
    void TearDown() override
    {
        // Cleared before the base class tears down, so an exchange made during that step cannot
        // throw.
        ThrowingConnection::s_Throw = Throw::Nothing;
        ConfigDirTest::TearDown();
        SetConnectionMaker(ConnectionKind::EPP, m_Previous);
    }

    static inline bool s_FailCreation = false;
    ConnectionMaker m_Previous = nullptr;
    CapturedLog log;
};

} // namespace

TEST_F(ThrowingArm, ACallWhoseLinkThrowsAnswersItsErrorAndTheDeviceCarriesOn)
{
    const int h = init_velgrin("Arm");
    ASSERT_GE(h, 0);
    ASSERT_EQ(update_velgrin(h), 0);
    // Forces are enabled once, before any throw, so that send_velgrin_force gets as far as the
    // link in each case.
    ASSERT_EQ(enable_velgrin_forces_no_wait(h), 0);

    struct Case
    {
        Throw what;
        int result;
        const char* logged;
    };
    const Case cases[] = {
        {Throw::Runtime, -10, "link torn down"},
        {Throw::NoMemory, -8, "out of memory"},
        {Throw::Other, -10, "unknown exception"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.logged);
        // Drops the previous case's lines, so that the counts below cover this case alone.
        log.Clear();
        ThrowingConnection::s_Throw = c.what;
        EXPECT_EQ(update_velgrin(h), c.result);
        const float force[3] = {0.1f, 0, 0};
        EXPECT_EQ(send_velgrin_force(h, force), c.result);
        float pos[3] = {7, 7, 7};
        EXPECT_EQ(get_velgrin_pos(h, pos), 0) << "a call that reaches no link is unaffected";
        // Two calls reach the throwing link and each logs its failure once; get_velgrin_pos adds
        // nothing.
        EXPECT_EQ(log.Count(c.logged), 2);
        EXPECT_EQ(log.Count("update_velgrin"), 1);
        EXPECT_EQ(log.Count("send_velgrin_force"), 1);

        ThrowingConnection::s_Throw = Throw::Nothing;
        // The same handle works again without being reopened.
        EXPECT_EQ(update_velgrin(h), 0);
    }
    EXPECT_EQ(disable_velgrin(h), 0);
}

TEST_F(ThrowingArm, AnOpenThatRunsOutOfMemoryAnswersItAndLeavesNoDevice)
{
    s_FailCreation = true;
    EXPECT_EQ(init_velgrin("Arm"), -8);
    EXPECT_EQ(log.Count("init_velgrin"), 1);
    // No slot may keep a half-built device after the failed open.
    for (int h = 0; h < VELGRIN_MAX_DEVICES; ++h)
        EXPECT_EQ(get_member_data(h), nullptr) << h;

    s_FailCreation = false;
    // The failed open must not block a later one of the same name.
    const int h = init_velgrin("Arm");
    EXPECT_GE(h, 0);
}

// Every kind of call result has its error and its out-of-memory answer.
TEST(GuardedCall, AnswersTheResultOfTheCallsKind)
{
    CapturedLog log;
    EXPECT_EQ(GuardedCall(-10, -8, []() -> int { throw std::logic_error("bad"); }), -10);
    EXPECT_EQ(GuardedCall(-10, -8, []() -> int { throw std::bad_alloc(); }), -8);
    EXPECT_EQ(GuardedCall(-11.0f, -11.0f, []() -> float { throw std::bad_alloc(); }), -11.0f);
    // The casts give both fallback values the pointer type that the lambda returns.
    EXPECT_EQ(GuardedCall(static_cast<const char*>(nullptr), static_cast<const char*>(nullptr),
                          []() -> const char* { throw "text"; }),
              nullptr);
    // A call that does not throw passes its own result through and logs nothing, so five calls
    // leave four lines.
    EXPECT_EQ(GuardedCall(-10, -8, [] { return 3; }), 3);
    EXPECT_EQ(log.Lines().size(), 4u);
    // No name is passed to GuardedCall, so the test's name in the log has to come from the calling
    // function.
    EXPECT_EQ(log.Count("AnswersTheResultOfTheCallsKind"), 4) << "the call is named";
}
