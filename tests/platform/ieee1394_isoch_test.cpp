// Isochronous resources of the bus and the kit's channel objects, over a node of the test's
// own that talks when asked.
#include "platform/ieee1394_isoch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace platform;

namespace
{

// Stands in for a device on the bus. Asynchronous requests succeed without touching any data;
// isochronous packets are kept in received, or refused while hold is set.
class TalkingNode : public Ieee1394Node
{
public:
    uint32_t ReadBytes(uint64_t, uint8_t*, uint32_t) override { return kVhpdSuccess; }
    uint32_t WriteBytes(uint64_t, const uint8_t*, uint32_t) override { return kVhpdSuccess; }
    std::string TextDescriptor() const override { return {}; }
    bool ReceiveIsochronous(int, const uint8_t* data, uint32_t size) override
    {
        // Refusing a packet is how a test keeps a talk buffer pending for as long as it likes.
        if (hold)
            return false;
        received.assign(data, data + size);
        return true;
    }
    void AttachBus(Ieee1394Bus* b) override { bus = b; }

    Ieee1394Bus* bus = nullptr;
    bool hold = false;
    std::vector<uint8_t> received;
};

// Counts what the listener's worker delivers. A good buffer leaves its first byte in last, any
// other status counts as aborted, and both raise completions.
class CountingListener : public CVhpdIsoListener
{
public:
    // The worker calls the overrides of this class, so it has to be stopped here, before the base
    // destructor runs and they are gone.
    ~CountingListener() override { StopWorker(); }
    void ClearBuffer(VhpdIsoBuffer& b) override { std::fill_n(b.Data(), b.Size(), 0); }
    int OnBufferComplete(VhpdIsoBuffer& b) override
    {
        if (b.Status() == kVhpdSuccess)
            last.store(b.Data()[0]);
        else
            aborted.fetch_add(1);
        // Raised last, so whoever sees the new count also sees the matching last or aborted value.
        completions.fetch_add(1);
        return 1;
    }
    // Atomic because the worker's callback writes these while the test's thread reads them.
    std::atomic<int> completions{0};
    std::atomic<int> aborted{0};
    std::atomic<uint8_t> last{0};
};

// Polls up to 5000 times with a sleep of 1 ms between, so it gives up after roughly five seconds
// or a little more. Returns as soon as the condition holds.
bool WaitFor(const std::function<bool()>& done)
{
    for (int i = 0; i < 5000; ++i)
    {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Gives each test a new bus with one node and installs it as the process-wide bus, which is where
// CreateDeviceList, a static function, finds its devices. Removing it in TearDown keeps one test's
// allocations from the next.
class Isoch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bus = std::make_shared<Ieee1394Bus>();
        node = std::make_shared<TalkingNode>();
        bus->AddNode(node);
        SetIeee1394Bus(bus);
    }
    void TearDown() override { SetIeee1394Bus(nullptr); }

    // Opens the bus's single node, index 0. The list is needed just for the opening and can be
    // destroyed straight after it.
    void Open(CVhpd& d)
    {
        VhpdDeviceList* list = CVhpd::CreateDeviceList(kVhpdVelgrinInterfaceClass);
        ASSERT_EQ(d.Open(0, list, kVhpdVelgrinInterfaceClass), kVhpdSuccess);
        CVhpd::DestroyDeviceList(list);
    }

    std::shared_ptr<Ieee1394Bus> bus;
    std::shared_ptr<TalkingNode> node;
};

TEST_F(Isoch, BusResourcesAnswerTheKitsCodes)
{
    uint32_t a = 0, b = 0;
    EXPECT_EQ(bus->AllocateBandwidth(84, 1024, a), kVhpdSuccess);
    // The request for 84 at 1024 costs 116 units, the figure that the sums below rest on.
    EXPECT_EQ(bus->BandwidthAvailable(), kVhpdBandwidthUnits - 116);
    // With a total of 200 and 116 in use, 84 units remain, too few for another 116. Once a is
    // freed the same request fits.
    bus->SetBandwidthTotal(200);
    EXPECT_EQ(bus->AllocateBandwidth(84, 1024, b), kVhpdNoResources);
    EXPECT_EQ(bus->FreeBandwidth(a), kVhpdSuccess);
    // The handle was used up by the first free, so a second one is an error and gives nothing
    // back.
    EXPECT_EQ(bus->FreeBandwidth(a), kVhpdInvalidParameter);
    EXPECT_EQ(bus->AllocateBandwidth(84, 1024, b), kVhpdSuccess);

    int c = -1;
    EXPECT_EQ(bus->AllocateChannel(5, c), kVhpdSuccess);
    EXPECT_EQ(c, 5);
    EXPECT_EQ(bus->AllocateChannel(5, c), kVhpdNoResources);
    EXPECT_EQ(bus->AllocateChannel(63, c), kVhpdInvalidParameter);
    EXPECT_EQ(bus->AllocateChannel(kVhpdAnyChannel, c), kVhpdSuccess);
    // The search for any channel hands out 0, although 5 was taken first.
    EXPECT_EQ(c, 0);
    // Channels 0 and 5 are taken already, so starting at 2 makes exactly as many requests as there
    // are channels left.
    for (int i = 2; i < kVhpdChannelCount; ++i)
        ASSERT_EQ(bus->AllocateChannel(kVhpdAnyChannel, c), kVhpdSuccess);
    EXPECT_EQ(bus->AllocateChannel(kVhpdAnyChannel, c), kVhpdNoResources);
    EXPECT_EQ(bus->FreeChannel(5), kVhpdSuccess);
    EXPECT_EQ(bus->FreeChannel(5), kVhpdInvalidParameter);
    // -1 is the value of a channel variable that was never assigned, and freeing it is refused.
    EXPECT_EQ(bus->FreeChannel(-1), kVhpdInvalidParameter);
}

// A second release (a failed start, then the clean-up) must not free a channel or bandwidth
// that someone else has allocated since.
TEST_F(Isoch, ResourcesAreReleasedOnce)
{
    CountingListener listener;
    EXPECT_EQ(listener.AllocateBandwidth(84, 1024), kVhpdInvalidHandle); // no device open
    Open(listener);
    ASSERT_EQ(listener.AllocateBandwidth(84, 1024), kVhpdSuccess);
    ASSERT_EQ(listener.AllocateChannel(), kVhpdSuccess);
    ASSERT_EQ(listener.SetupListenEx(listener.Channel(), 40, 84), kVhpdSuccess);
    // A second setup is refused while the first is in place, even with the same arguments.
    EXPECT_EQ(listener.SetupListenEx(listener.Channel(), 40, 84), kVhpdInvalidParameter);
    listener.ReleaseResources();
    EXPECT_EQ(bus->ChannelsAllocated(), 0);
    EXPECT_EQ(bus->BandwidthAvailable(), kVhpdBandwidthUnits);
    EXPECT_EQ(listener.ListenBufferCount(), 0u);

    // Another owner now takes a channel and bandwidth from the freed bus. It may well get the very
    // channel the listener had, so a listener that still remembered its old number would free it
    // in the second release.
    int other = -1;
    uint32_t otherBandwidth = 0;
    ASSERT_EQ(bus->AllocateChannel(kVhpdAnyChannel, other), kVhpdSuccess);
    ASSERT_EQ(bus->AllocateBandwidth(84, 1024, otherBandwidth), kVhpdSuccess);
    listener.ReleaseResources();
    // Still 1, and still 116 units in use below: the second release touched nothing.
    EXPECT_EQ(bus->ChannelsAllocated(), 1);
    EXPECT_EQ(bus->BandwidthAvailable(), kVhpdBandwidthUnits - 116);
}

TEST_F(Isoch, TalkBuffersWaitForAStartedChannelAndANodeThatTakesThem)
{
    VhpdBufferPool pool;
    CVhpdIsoChan talker;
    Open(talker);
    ASSERT_EQ(talker.SetupTalk(8, 1, 4, kVhpdAnyChannel, 1024, &pool), kVhpdSuccess);
    EXPECT_EQ(pool.Count(), 4u);
    VhpdIsoBuffer* b = pool.Get();
    b->Data()[0] = 0x5A;
    b->SetLength(8);
    // Submitting before the channel is started is allowed; the buffer just waits.
    ASSERT_EQ(talker.SubmitTalk(b), kVhpdSuccess);
    EXPECT_TRUE(talker.IsPending(b)); // channel not started
    // A buffer that is already pending cannot be queued a second time.
    EXPECT_EQ(talker.SubmitTalk(b), kVhpdInvalidParameter);
    node->hold = true;
    // The channel starts, but the node refuses the packet, so the buffer stays pending and the
    // wait of 1 ms below runs out.
    ASSERT_EQ(talker.StartChannel(), kVhpdSuccess);
    EXPECT_TRUE(talker.IsPending(b));
    EXPECT_EQ(talker.WaitForCompletion(b, 1), kVhpdTimeout);
    node->hold = false;
    // Nothing is submitted or started again after hold is cleared; the waiting buffer must go out
    // by itself.
    EXPECT_FALSE(talker.IsPending(b));
    EXPECT_EQ(b->Status(), kVhpdSuccess);
    // The node receives the 8 bytes set by SetLength.
    ASSERT_EQ(node->received.size(), 8u);
    EXPECT_EQ(node->received[0], 0x5A);

    node->hold = true;
    ASSERT_EQ(talker.SubmitTalk(b), kVhpdSuccess);
    ASSERT_EQ(talker.AbortIoBuffers(), kVhpdSuccess);
    // An aborted buffer is finished too, with a status of its own that tells it from one that was
    // sent.
    EXPECT_EQ(b->Status(), kVhpdIsoAborted);
    // The buffer goes back to the pool before the release, after which the pool must count none.
    pool.Put(b);
    talker.ReleaseResources();
    EXPECT_EQ(pool.Count(), 0u);
    EXPECT_EQ(bus->ChannelsAllocated(), 0);
}

// The worker hands every completion to the callback, aborted ones too, and a stop ends it
// with nothing pending; start and stop may come in any order and be repeated.
TEST_F(Isoch, ListenerWorkerStartsAndStopsInAnyOrder)
{
    CountingListener listener;
    EXPECT_EQ(listener.StartWorker(), kVhpdInvalidParameter); // no buffers yet
    Open(listener);
    ASSERT_EQ(listener.AllocateChannel(), kVhpdSuccess);
    ASSERT_EQ(listener.SetupListenEx(listener.Channel(), 4, 84), kVhpdSuccess);
    // Read once, before the thread exists, so the talker never calls into the listener while the
    // rounds below change its state.
    const int channel = listener.Channel();

    std::atomic<bool> stop{false};
    std::thread talker(
        [&]
        {
            uint8_t packet[84] = {};
            while (!stop.load())
            {
                // The first byte changes with each packet and wraps from 255 to 0.
                ++packet[0];
                bus->Transmit(channel, packet, sizeof packet);
                std::this_thread::yield();
            }
        });
    for (int round = 0; round < 20; ++round)
    {
        // In round 0 this stops a worker that is not running, and the second start below meets one
        // that is. Both must succeed.
        EXPECT_EQ(listener.StopWorker(), kVhpdSuccess);
        EXPECT_EQ(listener.StartWorker(), kVhpdSuccess);
        EXPECT_EQ(listener.StartWorker(), kVhpdSuccess);
        // Pulls the channel, and below it the buffers, from under a running worker. Rounds 0 and
        // 12 do both; the last round, 19, does neither, so the loop ends with the worker started
        // and undisturbed.
        if (round % 3 == 0)
            listener.StopChannel();
        if (round % 4 == 0)
            listener.AbortIoBuffers();
    }
    // Counting from here shows that packets still arrive after all the rounds; completions from
    // earlier rounds do not help.
    const int before = listener.completions.load();
    ASSERT_TRUE(WaitFor([&] { return listener.completions.load() > before + 10; }));
    EXPECT_EQ(listener.StopWorker(), kVhpdSuccess);
    EXPECT_FALSE(listener.WorkerRunning());
    const int after = listener.completions.load();
    // The talker keeps sending during this pause, so a worker that was still alive would have
    // something to deliver.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(listener.completions.load(), after); // no callback after the stop
    stop = true;
    talker.join();
}

TEST_F(Isoch, PacketsWithoutASubmittedBufferAreCountedAsOverruns)
{
    CountingListener listener;
    Open(listener);
    ASSERT_EQ(listener.AllocateChannel(), kVhpdSuccess);
    ASSERT_EQ(listener.SetupListenEx(listener.Channel(), 2, 84), kVhpdSuccess);
    // Starts the channel without the worker. The buffers are set up but none has been submitted,
    // so the packet finds nowhere to go and is counted.
    ASSERT_EQ(listener.StartChannel(), kVhpdSuccess);
    uint8_t packet[84] = {};
    bus->Transmit(listener.Channel(), packet, sizeof packet);
    EXPECT_EQ(listener.Overruns(), 1u);
}

} // namespace
